// The 3D board's memory-test menus on scripted choices over the board's
// seventeen-chip chain: which test each choice runs (the name it reports,
// and the chip it tests, told by a bit stuck in one chip's register), and
// when a menu leaves.
#include "game/testmode/pages/r3d_memtest_menu.h"

#include <cstdint>
#include <vector>

#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/runtime_routines.h"
#include "tests/game/testmode/pages/r3d_memtest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/jtag_chain.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

using report = kt_test::memtest_report;

// The tests' names: the culling RAM's, the polygon RAM's, the FIFO's, the
// depth and video memories' and the texture units'.
constexpr uint32_t k_cull = 0x6000, k_poly = 0x6001, k_fifo = 0x6002, k_depth = 0x6003,
                   k_video = 0x6004, k_unit = 0x5000;

class R3dMemtestMenu : public kt_test::R3dMemtestTest {
 protected:
  void SetUp() override {
    R3dMemtestTest::SetUp();
    for (uint32_t n = 0; n < 4; n++) plant32(k_memtest_texture_name_words + 4 * n, k_unit + n);
    plant32(k_memtest_cull_name_word, k_cull);
    plant32(k_memtest_polygon_name_word, k_poly);
    plant32(k_memtest_fifo_name_word, k_fifo);
    plant32(k_memtest_depth_name_word, k_depth);
    plant32(k_memtest_video_name_word, k_video);
    chain(2);
  }
};

// Each test runs once (its own menu's 0) and is left (1); the one whose
// chip holds the stuck bit fails.
TEST_F(R3dMemtestMenu, EachChoiceRunsItsTestOnItsChipAndElevenLeaves) {
  struct Case {
    uint32_t chip, insn;  // where a data bit sticks
    std::vector<report> reports;
  } cases[] = {
      {0x1E01B4, 0x0B,
       {{0, k_poly}, {0, k_fifo}, {0, k_depth}, {1, k_depth}, {0, k_video}, {0, k_video},
        {0, k_unit}, {0, k_unit + 1}, {0, k_unit + 2}, {0, k_unit + 3}}},
      {0x1E0044, 0x0D,
       {{0, k_poly}, {0, k_fifo}, {0, k_depth}, {0, k_depth}, {1, k_video}, {0, k_video},
        {0, k_unit}, {0, k_unit + 1}, {0, k_unit + 2}, {0, k_unit + 3}}},
      {0x1E0018, 0x0B,
       {{0, k_poly}, {0, k_fifo}, {0, k_depth}, {0, k_depth}, {0, k_video}, {0, k_video},
        {0, k_unit}, {0, k_unit + 1}, {1, k_unit + 2}, {0, k_unit + 3}}},
  };
  std::vector<int32_t> script;
  for (int32_t c = 1; c <= 10; c++) script.insert(script.end(), {c, 0, 1});
  script.insert(script.end(), {11, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " " << c.insn);
    kt_test::jtag_stuck_bit fault(peek32(c.chip), peek32(c.chip + 4), c.insn, 9, 1);
    fault.install();
    choices(script);
    g_reports.clear();
    const uint32_t sp = kt_ctx.r[1];
    memtest_menu();
    EXPECT_EQ(peek32(k_diag_choice_index), script.size() - 1);  // the 0 after the 11 is not asked for
    EXPECT_EQ(kt_ctx.r[1], sp);
    EXPECT_EQ(g_reports, c.reports);
  }
}

TEST_F(R3dMemtestMenu, TheCullingMenuAsksAgainOnOneAndLeavesOnMinusOne) {
  // The culling menu's test, run and left; asked again; the test again;
  // then -1 leaves the culling menu and 11 the memory tests' menu.
  choices({0, 0, 0, 1, 1, 0, 0, 1, -1, 11});
  memtest_menu();
  EXPECT_EQ(peek32(k_diag_choice_index), 10u);
  EXPECT_EQ(g_reports, (std::vector<report>{{0, k_cull}, {0, k_cull}}));
}

// The culling menu's fill: the 4 KB from the zero buffer on, copied to
// every 4 KB block of the low culling memory's first 2 MB, and no further.
TEST_F(R3dMemtestMenu, TheCullingFillCopiesItsSourceToEveryBlockOfTheFirstTwoMegabytes) {
  constexpr uint32_t k_block_words = 1024, k_blocks = 512;
  // The board's memories as the runtime keeps them, the program's own
  // interrupt entry to step the transfers, and every tick a field.
  kt_test::emulated_memories memories;
  kt_test::add_routine(k_fn_external_interrupt, external_interrupt_abi, "external_interrupt");
  kt_test::transfers_ready();
  irq_set_tick_for_test(kt_test::tick_a_field);
  // Past the zero buffer's 81 words the source is whatever follows it.
  for (uint32_t i = 81; i < k_block_words; i++) plant32(k_jtag_zero_data + 4 * i, 0xA5000000 + i);
  for (uint32_t i = 0; i < k_blocks * k_block_words + 4; i++) bus_write32(k_cull_lo_base + 4 * i, 0xFFFFFFFF);
  choices({0, 2, -1, 11});
  memtest_menu();
  EXPECT_EQ(peek32(k_diag_choice_index), 4u);
  EXPECT_TRUE(g_reports.empty());
  for (uint32_t block = 0; block < k_blocks; block++) {
    for (uint32_t i : {0u, 80u, 81u, k_block_words - 1}) {
      // The board takes each guest word byte-reversed.
      EXPECT_EQ(bus_read32(k_cull_lo_base + 4 * (block * k_block_words + i)),
                i < 81 ? 0 : __builtin_bswap32(0xA5000000 + i))
          << block << " " << i;
    }
  }
  EXPECT_EQ(bus_read32(k_cull_lo_base + 4 * k_blocks * k_block_words), 0xFFFFFFFFu);
  irq_set_tick_for_test(nullptr);
}

}  // namespace
