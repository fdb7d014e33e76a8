// The 3D board's memory-test menus on scripted choices: which test each
// choice calls and with what, and when a menu leaves.
#include "game/testmode/pages/r3d_memtest_menu.h"

#include <cstdint>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

constexpr uint32_t k_bypass = 7;

struct test_seen {
  uint32_t test, r3, r4, r5, r10, stack8, stack12, name, quick;
  bool operator==(const test_seen&) const = default;
};
std::vector<test_seen> g_seen;
template <uint32_t Test>
void test_stand_in_abi() {
  const uint32_t sp = kt_ctx.r[1];
  g_seen.push_back({Test, kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5], kt_ctx.r[10], peek32(sp + 8),
                    peek32(sp + 12), peek32(sp + 16), peek32(sp + 20)});
}

class R3dMemtestMenu : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    g_seen.clear();
    kt_test::add_routine(k_fn_memtest_quick, test_stand_in_abi<k_fn_memtest_quick>);
    kt_test::add_routine(k_fn_memtest_polygon, test_stand_in_abi<k_fn_memtest_polygon>);
    kt_test::add_routine(k_fn_memtest_polygon_fifo, test_stand_in_abi<k_fn_memtest_polygon_fifo>);
    kt_test::add_routine(k_fn_memtest_depth, test_stand_in_abi<k_fn_memtest_depth>);
    kt_test::add_routine(k_fn_memtest_video, test_stand_in_abi<k_fn_memtest_video>);
    kt_test::add_routine(k_fn_memtest_texture, test_stand_in_abi<k_fn_memtest_texture>);
    plant32(k_jtag_bypass_bits, k_bypass);
    for (uint32_t n = 0; n < 4; n++) plant32(k_memtest_texture_name_words + 4 * n, 0x5000 + n);
    plant32(k_memtest_cull_name_word, 0x6000);
  }
  static void choices(const std::vector<int32_t>& list) {
    plant32(k_diag_choice_index, 0);
    for (uint32_t i = 0; i < list.size(); i++) plant32(k_diag_choices + 4 * i, uint32_t(list[i]));
  }
};

TEST_F(R3dMemtestMenu, EachChoiceCallsItsTestAndElevenLeaves) {
  choices({1, 2, 3, 4, 5, 6, 7, 10, 11, 0});
  const uint32_t sp = kt_ctx.r[1];
  memtest_menu();
  EXPECT_EQ(peek32(k_diag_choice_index), 9u);  // the 0 after the 11 is not asked for
  EXPECT_EQ(kt_ctx.r[1], sp);
  ASSERT_EQ(g_seen.size(), 8u);
  const uint32_t tests[6] = {k_fn_memtest_polygon, k_fn_memtest_polygon_fifo, k_fn_memtest_depth,
                             k_fn_memtest_depth,   k_fn_memtest_video,        k_fn_memtest_video};
  const uint32_t chips[6] = {0, 0, 0x1E0044, 0x1E01B4, 0x1E0044, 0x1E01B4};
  for (uint32_t i = 0; i < 6; i++) {
    EXPECT_EQ(g_seen[i].test, tests[i]) << i;
    EXPECT_EQ(g_seen[i].r3, chips[i]) << i;
    EXPECT_EQ(g_seen[i].r4, 0u) << i;  // quick 0
  }
  // Texture units 0 and 3: the port record in r3 to r10 and the frame.
  EXPECT_EQ(g_seen[6], (test_seen{k_fn_memtest_texture, 0x80, k_bypass + 24, 0, 0, 0x0B, 0x1E01A4,
                                  0x5000, 0}));
  EXPECT_EQ(g_seen[7].stack12, 0x1E01C4u);
  EXPECT_EQ(g_seen[7].name, 0x5003u);
}

TEST_F(R3dMemtestMenu, TheCullingMenuAsksAgainOnOneAndLeavesOnMinusOne) {
  choices({0, 0, 1, 0, -1, 11});
  memtest_menu();
  EXPECT_EQ(peek32(k_diag_choice_index), 6u);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0], (test_seen{k_fn_memtest_quick, 0x80000, k_bypass + 20, 0, 0, 0x13, 0x1E0478,
                                  0x6000, 0}));
  EXPECT_EQ(g_seen[1], g_seen[0]);
}

}  // namespace
