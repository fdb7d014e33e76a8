// The fixture of the 3D board's memory tests: the test mode's, with
// vertical blanks that count, the JTAG masks and zero buffer planted as
// the bring-up leaves them, the board's chain or the test chain of a board
// form set up and identified, scripted choices, and every report
// diag_report would show noted with its kind and name.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "game/world/jtag.h"
#include "game/world/world_map.h"
#include "runtime/devices/jtag.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/runtime/jtag_chain.h"

namespace kt_test {

struct memtest_report {
  uint32_t kind, name;
  bool operator==(const memtest_report&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const memtest_report& r) {
  return os << r.kind << "/" << std::hex << r.name << std::dec;
}

class R3dMemtestTest : public TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    g_reports.clear();
    add_routine(k_fn_diag_report, report_abi, "diag_report");
    vblanks_on();
    for (uint32_t i = 0; i < k_mask_words; i++) {
      plant32(k_jtag_read_mask + 4 * i, 0);
      plant32(k_jtag_write_mask + 4 * i, 0xFFFFFFFF);
      plant32(k_jtag_zero_data + 4 * i, 0);
    }
  }
  void TearDown() override {
    kt_jtag_set_configuration(1);
    kt_jtag_init(21);
    TestmodeTest::TearDown();
  }
  // The chain of the board form set up and identified as the bring-up does.
  static void chain(int configuration) {
    kt_jtag_set_configuration(configuration);
    kt_jtag_init(21);
    jtag_tap_forget_insn();
    gfx_jtag_identify_chain(kt_ctx.r[1]);
  }
  // The test chain in place and identified as the bring-up does, its
  // updates cleared.
  static void model_up(jtag_chain& model) {
    model.install();
    jtag_tap_forget_insn();
    gfx_jtag_identify_chain(kt_ctx.r[1]);
    model.updates.clear();
  }
  // The test chain's chip of a chip record, by its instruction offset.
  static int chip_of(const jtag_chain& model, uint32_t record) {
    return model.chip_at_ir_offset(peek32(record + 4));
  }
  static void choices(const std::vector<int32_t>& list) {
    plant32(k_diag_choice_index, 0);
    for (uint32_t i = 0; i < list.size(); i++) plant32(k_diag_choices + 4 * i, uint32_t(list[i]));
  }
  // The reports' kinds alone.
  static std::vector<uint32_t> report_kinds() {
    std::vector<uint32_t> kinds;
    for (const memtest_report& r : g_reports) kinds.push_back(r.kind);
    return kinds;
  }

  static inline std::vector<memtest_report> g_reports;

 private:
  static constexpr uint32_t k_mask_words = 81;
  static void report_abi() { g_reports.push_back({kt_ctx.r[3], kt_ctx.r[4]}); }
};

}  // namespace kt_test
