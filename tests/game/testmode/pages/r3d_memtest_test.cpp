// The 3D board's memory tests on the board's own JTAG chain: each passes on
// a sound chain and reports code 1 with one bit of its memory's data
// register stuck; the mode words they leave; scripted runs of the memory
// test menu on both board forms.
#include "game/testmode/pages/r3d_memtest.h"

#include <cstdint>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "game/world/jtag.h"
#include "game/world/world_map.h"
#include "runtime/devices/jtag.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/runtime/jtag_chain.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

constexpr uint32_t k_mask_words = 81;

std::vector<uint32_t> g_reports;
void report_stand_in_abi() { g_reports.push_back(kt_ctx.r[3]); }

class R3dMemtest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    g_reports.clear();
    kt_test::add_routine(k_fn_diag_report, report_stand_in_abi, "diag_report");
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
  static void choices(const std::vector<int32_t>& list) {
    plant32(k_diag_choice_index, 0);
    for (uint32_t i = 0; i < list.size(); i++) plant32(k_diag_choices + 4 * i, uint32_t(list[i]));
  }
};

void cull_quick() { (void)memtest_quick_port(memtest_cull_port(), 0, 1); }
void texture_quick() { (void)memtest_texture_port(memtest_texture_port(k_jtag_chip_e), 0, 1); }
void polygon_quick() { memtest_polygon(1); }
void fifo_quick() { memtest_polygon_fifo(1); }
void depth_quick() { memtest_depth(k_jtag_chip_g, 1); }
void video_quick() { memtest_video(k_jtag_chip_g, 1); }

struct memtest_case {
  const char* what;
  void (*run)();
  uint32_t chip;         // chip record
  uint32_t data_insn;    // the register whose bit sticks
  int bit, level;
  int chip_index;        // of the published mode words
  uint32_t mode_passed, mode_failed;
};

// The culling test starts with the chip's mode word at 0x1234 and leaves it so.
const memtest_case k_cases[] = {
    {"culling", cull_quick, k_jtag_chip_i, 0x13, 5, 1, 0, 0x1234, 0x1234},
    {"texture", texture_quick, k_jtag_chip_e, 0x0B, 3, 1, 3, 0x80, 0x80},
    {"polygon", polygon_quick, k_jtag_chip_h, 0x11, 7, 1, 1, 0x6000, 0},
    {"FIFO", fifo_quick, k_jtag_chip_h, 0x15, 2, 0, 1, 0x28000, 0x28000},
    {"depth", depth_quick, k_jtag_chip_g, 0x0B, 9, 1, 2, 0x8000, 0x8000},
    {"video", video_quick, k_jtag_chip_g, 0x0D, 4, 0, 2, 0x10000, 0x10000},
};

TEST_F(R3dMemtest, EachTestPassesOnASoundChainAndFailsOnOneStuckBit) {
  for (const memtest_case& c : k_cases) {
    for (int stuck = 0; stuck < 2; stuck++) {
      SCOPED_TRACE(testing::Message() << c.what << (stuck ? " stuck" : " sound"));
      chain(1);
      (void)jtag_asic_modeword(0x77, 0x1234, k_jtag_chip_i, kt_ctx.r[1]);
      g_reports.clear();
      kt_test::jtag_stuck_bit fault(peek32(c.chip), peek32(c.chip + 4), c.data_insn, c.bit, c.level);
      if (stuck) fault.install();
      c.run();
      EXPECT_EQ(g_reports, std::vector<uint32_t>{uint32_t(stuck)});
      EXPECT_EQ(kt_jtag_modeword[c.chip_index], stuck ? c.mode_failed : c.mode_passed);
    }
  }
}

TEST_F(R3dMemtest, TheDepthTestsFirstBlockAloneFailsTheRun) {
  // A stuck bit that only the blocks' pattern (0xFFFFFC00 in the first)
  // meets: bit 31 stuck at 0 is never set by the walks.
  chain(1);
  kt_test::jtag_stuck_bit fault(peek32(k_jtag_chip_g), peek32(k_jtag_chip_g + 4), 0x0B, 31, 0);
  fault.install();
  depth_quick();
  EXPECT_EQ(g_reports, std::vector<uint32_t>{1});
}

TEST_F(R3dMemtest, ScriptedMenuRunsPassOnBothBoardForms) {
  // Each test's choice, then 0 to run it and 1 to leave it; the culling
  // menu's port test likewise, then -1 to leave its menu.
  struct Form {
    int configuration;
    std::vector<int32_t> tests;
  };
  const Form forms[] = {{2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {1, {0, 1, 2, 3, 5, 7, 8}}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.configuration);
    chain(f.configuration);
    std::vector<int32_t> script;
    for (int32_t t : f.tests) {
      if (t == 0) {
        script.insert(script.end(), {0, 0, 0, 1, -1});
      } else {
        script.insert(script.end(), {t, 0, 1});
      }
    }
    script.push_back(11);
    choices(script);
    g_reports.clear();
    memtest_menu();
    EXPECT_EQ(peek32(k_diag_choice_index), script.size());
    EXPECT_EQ(g_reports, std::vector<uint32_t>(f.tests.size(), 0));
  }
}

}  // namespace
