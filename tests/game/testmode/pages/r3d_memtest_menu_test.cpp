// The 3D board's memory-test menus on scripted choices: which test each
// choice runs (the name it reports, and the chip it tests, told by a bit
// stuck in one chip's register of the test chain), when a menu leaves, the
// culling fill, and whole runs over the board's own chain of each form.
#include "game/testmode/pages/r3d_memtest_menu.h"

#include <algorithm>
#include <cstdint>
#include <utility>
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

// The name each of the choices 1 to 10 reports.
constexpr uint32_t k_choice_names[] = {k_poly,  k_fifo,     k_depth,    k_depth,    k_video,
                                       k_video, k_unit + 0, k_unit + 1, k_unit + 2, k_unit + 3};

// Each test runs once (its own menu's 0) and is left (1); the ones whose
// chip holds the stuck bit fail. On the ten-chip form the records of the
// seven chips it lacks are placed over its first seven, so choices 4, 6, 9
// and 10 test the depth and video chip and texture units 0 and 1 again.
TEST_F(R3dMemtestMenu, EachChoiceRunsItsTestOnItsChipAndElevenLeaves) {
  struct Case {
    int configuration;
    uint32_t chip, insn;  // where a data bit sticks
    std::vector<int32_t> failing;
  } cases[] = {
      {2, 0x1E01B4, 0x0B, {4}},
      {2, 0x1E0044, 0x0D, {5}},
      {2, 0x1E0018, 0x0B, {9}},
      {2, 0x1E01C4, 0x0B, {10}},
      {1, 0x1E0044, 0x0B, {3, 4}},
      {1, 0x1E0044, 0x0D, {5, 6}},
      {1, 0x1E01A4, 0x0B, {7, 9}},
      {1, 0x1E000C, 0x0B, {8, 10}},
  };
  std::vector<int32_t> script;
  for (int32_t c = 1; c <= 10; c++) script.insert(script.end(), {c, 0, 1});
  script.insert(script.end(), {11, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.configuration << std::hex << " " << c.chip << " " << c.insn);
    kt_test::jtag_chain model(c.configuration);
    model_up(model);
    model.stuck.push_back({chip_of(model, c.chip), c.insn, 9, 1});
    std::vector<report> want;
    for (int32_t choice = 1; choice <= 10; choice++) {
      const bool fails = std::count(c.failing.begin(), c.failing.end(), choice) != 0;
      want.push_back({fails ? 1u : 0u, k_choice_names[choice - 1]});
    }
    choices(script);
    g_reports.clear();
    const uint32_t sp = kt_ctx.r[1];
    memtest_menu();
    EXPECT_EQ(peek32(k_diag_choice_index), script.size() - 1);  // the 0 after the 11 is not asked for
    EXPECT_EQ(kt_ctx.r[1], sp);
    EXPECT_EQ(g_reports, want);
  }
}

// Every choice run once on the board's own chain passes on both forms; on
// the ten-chip one the choices of the chips it lacks (4, 6, 9 and 10) test
// the chips their records share.
TEST_F(R3dMemtestMenu, ScriptedRunsOfEveryChoicePassOnTheBoardsChainOfEachForm) {
  // Each test's choice, then 0 to run it and 1 to leave it; the culling
  // menu's port test likewise, then -1 to leave its menu.
  std::vector<int32_t> script = {0, 0, 0, 1, -1};
  std::vector<report> want = {{0, k_cull}};
  for (int32_t c = 1; c <= 10; c++) {
    script.insert(script.end(), {c, 0, 1});
    want.push_back({0, k_choice_names[c - 1]});
  }
  script.push_back(11);
  for (int configuration : {2, 1}) {
    SCOPED_TRACE(configuration);
    chain(configuration);
    choices(script);
    g_reports.clear();
    memtest_menu();
    EXPECT_EQ(peek32(k_diag_choice_index), script.size());
    EXPECT_EQ(g_reports, want);
  }
  const std::pair<uint32_t, uint32_t> shared[] = {
      {k_jtag_chip_q, k_jtag_chip_g}, {k_jtag_chip_o, k_jtag_chip_e}, {k_jtag_chip_n, k_jtag_chip_d}};
  for (const auto& [lacked, placed_over] : shared) {
    EXPECT_EQ(peek32(lacked), peek32(placed_over)) << std::hex << lacked;
    EXPECT_EQ(peek32(lacked + 4), peek32(placed_over + 4)) << std::hex << lacked;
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
