// The viewport range and texture page screens: the slide's depth, the
// texture offset's node word and the one node that takes it, the buttons'
// steps and the registered frame's charge.
#include "game/testmode/screens/range_page.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "game/testmode/screens/screen_kit.h"
#include "game/system/console.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

class RangePage : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    r3d_lists_init();              // the 3D board's lists as start-up leaves them
    kt_test::transfers_ready();  // and each frame sent through them
  }
  // Calls the frame routine directly, with the held switches and the new edges planted separately;
  // the charge test goes through kt_call instead, because it needs the registered entry.
  static void page_frame(uint32_t held, uint32_t edges) {
    plant32(k_switch_record, held);
    plant32(k_switch_pressed, edges);
    texpage_frame();
  }
};

TEST_F(RangePage, TheSlideRestartsEveryWholePeriod) {
  // Neither infinity nor NaN can be converted to an integer in C++ with a defined result, so such
  // periods have to be caught before the whole part is taken; the slide then stays at its start.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // The counter is signed and its remainder keeps the sign: -3 with a period of 10 gives 100 -
    // 30 = 70, in front of the start.
    int32_t c;
    float period;
    float z;
  } cases[] = {
      {0, 10.5f, 100.0f},
      {9, 10.5f, 100.0f + 9 / 10.5f * 100.0f},
      {10, 10.5f, 100.0f},          // the whole period: back at the start
      {25, 10.5f, 100.0f + 5 / 10.5f * 100.0f},
      {-3, 10.0f, 100.0f + -3 / 10.0f * 100.0f},
      {7, 0.5f, 100.0f},            // no whole field: no modulo by zero
      {7, -4.0f, 100.0f},
      {7, inf, 100.0f},
      {7, nan, 100.0f},
  };
  // The remainder is taken by the whole part of the period but divided by the full period. For 25
  // and 10.5 that is 25 mod 10 = 5, then 100 + 5 / 10.5 * 100. The expected values use the same
  // float expression, so they compare exactly.
  for (const Case& c : cases) {
    EXPECT_EQ(vprange_slide_depth(c.c, c.period, 100.0f, 200.0f), c.z) << c.c << " " << c.period;
  }
}

TEST_F(RangePage, TheRangeFrameSlidesItsObjectAndPrintsReciprocals) {
  // The slide's period is the product of these two, 3 * 4 = 12. Counter 15 leaves 3, a quarter of
  // the way from 10 to 34, so the object is at depth 16.
  plant_f32(k_range_period_a, 3.0f);
  plant_f32(k_range_period_b, 4.0f);
  plant_f32(k_range_slide_start, 10.0f);
  plant_f32(k_range_slide_end, 34.0f);
  for (uint32_t k = 0; k < 4; k++) plant_f32(k_range_values + 4 * k, 2.0f * (k + 1));
  for (uint32_t k = 0; k < 4; k++) {
    // Each format has a slot of 24 bytes. With %d the printed number is the float's raw bits read
    // as a signed integer, which the lambda below reproduces.
    plant_text(k_range_inverse_formats + 24 * k, "%d");
    plant_text(k_range_word_formats + 24 * k, "%d");
  }
  plant32(k_frame_counter, 15);
  kt_call(k_fn_vprange_frame);
  std::vector<kt_test::node_row> slid;
  const kt_test::node_log log(*rec);
  for (const kt_test::node_row& row : log.rows()) {
    if (row.object == 3) slid.push_back(row);
  }
  ASSERT_EQ(slid.size(), 1u);
  EXPECT_EQ(slid[0].matrix[2], 10.0f + 3 / 12.0f * 24.0f);
  EXPECT_EQ(rec->count(kt_test::scene_call::viewport_commit), 3u);
  std::vector<kt_test::printed_text> expected;
  for (uint32_t k = 0; k < 4; k++) {
    const float value = 2.0f * (k + 1);
    const auto text = [](float f) { return std::to_string(int32_t(kt_float_bits(f))); };
    // Rows 40 to 43 each hold the reciprocal at byte 6, column 3, and then the value at byte 68,
    // column 34. The whole list is compared, so this order of printing matters too.
    expected.push_back({k_fn_text_draw, 0xF10F8000 + 128 * (40 + k) + 6, text(1.0f / value), 0});
    expected.push_back({k_fn_text_draw, 0xF10F8000 + 128 * (40 + k) + 68, text(value), 0});
  }
  EXPECT_EQ(kt_test::printed(), expected);
}

TEST_F(RangePage, TheNodeWordKeepsTheHighBitsAndPacksTheBlocks) {
  struct Case {
    uint32_t word, x, y, page, expected;
  } cases[] = {
      {0, 0, 0, 0, 0x00008000},
      {0xABCD7FFF, 0, 0, 0, 0xABCD8000},
      {0, 0x3F, 0x1F, 1, 0x0000DF9F},
      {0, 0xFF, 0xFF, 3, 0x0000FFFF},  // each field masked to its bits
  };
  // The upper half of the word is kept and the lower half rebuilt: bit 15 set, the page in bit 14,
  // x from bit 7 and y from bit 0. For 0x3F, 0x1F and page 1 that is 0xC000 + 0x1F80 + 0x1F =
  // 0xDF9F.
  for (const Case& c : cases) {
    EXPECT_EQ(texpage_node_word(c.word, c.x, c.y, c.page), c.expected) << std::hex << c.word;
  }
}

TEST_F(RangePage, OnlyTheGroupTakesTheTextureOffset) {
  kt_call(k_fn_texpage_enter);
  // Planted after the entry, so that nothing it stores can replace them before the frame reads
  // them.
  plant32(k_tp_x_block, 5);
  plant32(k_tp_y_block, 6);
  plant32(k_tp_page, 1);
  page_frame(0, 0);
  std::vector<uint32_t> words;
  const kt_test::node_log log(*rec);
  for (const kt_test::node_row& row : log.rows()) {
    if (row.object == 1172 || row.object == 0xFFFF) words.push_back(row.attribute_template & 0xFFFF);
  }
  // This comes to 0xC286. The size check below keeps the loop over the other nodes from passing
  // with nothing to look at; those nodes must have bit 15 clear.
  const uint32_t offset = 0x8000 | 1 << 14 | 5 << 7 | 6;
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[0], offset);
  for (size_t i = 1; i < words.size(); i++) EXPECT_EQ(words[i] & 0x8000, 0u) << i;
}

TEST_F(RangePage, TheButtonsStepTheBlocksAndFlipThePage) {
  plant8(k_test_page, 0x51);
  kt_call(k_fn_texpage_enter);
  EXPECT_EQ(peek8(k_test_page), 0x52);
  // Held 0x100 steps X and held 0x200 steps Y, while the page needs the START edge 0x10.
  page_frame(0x300, 0x10);
  EXPECT_EQ(peek32(k_tp_x_block), 1u);
  EXPECT_EQ(peek32(k_tp_y_block), 1u);
  EXPECT_EQ(peek32(k_tp_page), 1u);
  // With the frame above, X is stepped 64 times and returns to 0, so block numbers run from 0 to
  // 63. Y and the page have no input here and must keep their values.
  for (int frame = 1; frame < 64; frame++) page_frame(0x100, 0);
  EXPECT_EQ(peek32(k_tp_x_block), 0u) << "64 held frames bring X back";
  EXPECT_EQ(peek32(k_tp_y_block), 1u);
  page_frame(0x10, 0x10);
  EXPECT_EQ(peek32(k_tp_page), 0u) << "only a START edge flips the page";
  page_frame(0, 0x80000004);
  EXPECT_EQ(peek8(k_test_page), 60);
}

// The registered frame charges its base, the upload's extras and 4 for each
// button, and the text it printed.
TEST_F(RangePage, TheRegisteredFrameChargesItsButtonsAndUpload) {
  kt_call(k_fn_texpage_enter);
  // Two upload flags are set, worth 46 and 254 extra instructions. X, Y and START add 4 each,
  // which makes the 12 in the sum.
  plant32(k_render_flags, 0x30000000);
  plant32(k_switch_record, 0x300);
  plant32(k_switch_pressed, 0x10);
  kt_call(k_fn_texpage_frame);
  EXPECT_EQ(pace_now().extra_insns, 46u + 254u + 12u);
}

}  // namespace
