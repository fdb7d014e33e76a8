// The viewport test: the value changes by kind, the cursor's wraps and the
// word each item takes, the three viewports' render state, and the
// readout as a picture.
#include "game/testmode/screens/viewport_test.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::peek_f32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::scene_call;

constexpr uint32_t k_up = 0x2000;
constexpr uint32_t k_down = 0x1000;

class ViewportTest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    const float window[4] = {8, 16, 480, 360};
    for (uint32_t i = 0; i < 4; i++) {
      plant_f32(k_vt_default_window + 4 * i, window[i]);
      plant_f32(k_vt_window_most + 4 * i, 496.0f);
    }
    plant_f32(k_vt_default_depth, -50.0f);
    plant_f32(k_vt_depth_least, -400.0f);
    plant_f32(k_vt_depth_step, 2.0f);
    vptest_defaults();
  }
};

TEST_F(ViewportTest, EachKindChangesItsValueWithinItsRange) {
  struct Case {
    const char* name;
    uint32_t item;
    uint32_t before;
    uint32_t control;
    uint32_t after;
  } cases[] = {
      {"halfword saturates at the top", 4, 0x7FF5, k_up, 0x7FFF},
      {"halfword saturates at the bottom", 5, 0x800B, k_down, 0x8000},
      {"halfword up", 6, 0xFFF0, k_up, 0x0000},
      {"halfword untouched", 7, 0x1234, 0, 0x1234},
      {"up wins over down", 7, 0x0010, k_up | k_down, 0x0020},
      {"mask 3 wraps up", 9, 3, k_up, 0},
      {"mask 3 wraps down", 10, 0, k_down, 3},
      {"mask 1", 8, 1, k_up, 0},
      {"masked even when untouched", 9, 7, 0, 3},
      {"float up", 0, kt_float_bits(8), k_up, kt_float_bits(9)},
      {"float below its minimum", 1, kt_float_bits(0.5f), k_down, kt_float_bits(0)},
      {"float at its maximum", 2, kt_float_bits(495.5f), k_up, kt_float_bits(496)},
      {"float past its maximum held there", 3, kt_float_bits(600), 0, kt_float_bits(496)},
      {"the depth's maximum is the image's zero", 11, kt_float_bits(-1), k_up, kt_float_bits(0)},
      {"the depth's minimum", 11, kt_float_bits(-399), k_down, kt_float_bits(-400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vt_item& item = vt_items[c.item];
    if (item.kind == k_vt_halfword) {
      plant16(item.address, uint16_t(c.before));
    } else if (item.kind == k_vt_masked) {
      plant8(item.address, uint8_t(c.before));
    } else {
      plant32(item.address, c.before);
    }
    vptest_modify(item, c.control);
    const uint32_t after = item.kind == k_vt_halfword ? peek16(item.address)
                           : item.kind == k_vt_masked ? peek8(item.address)
                                                      : peek32(item.address);
    EXPECT_EQ(after, c.after);
  }
  // The registered item entries take their control word in r29.
  plant32(k_vt_window, kt_float_bits(8));
  kt_ctx.r[29] = k_up;
  kt_call(k_fn_vptest_item_win_x0);
  EXPECT_EQ(peek_f32(k_vt_window), 9.0f);
}

TEST_F(ViewportTest, TheCursorWrapsAndTheItemUnderItTakesItsWord) {
  // From the last item VIEW 2 wraps to item 0, which the lever then moves.
  plant8(k_vt_cursor, 11);
  vptest_edit(0x200 | k_up, 0x200 | k_up);
  EXPECT_EQ(peek8(k_vt_cursor), 0);
  EXPECT_EQ(peek_f32(k_vt_window), 9.0f);
  vptest_edit(0x100, 0);
  EXPECT_EQ(peek8(k_vt_cursor), 11);
  // Item 8 takes the edges alone: a held lever under VIEW 4 does not move
  // it, each new lever edge does.
  plant8(k_vt_cursor, 8);
  for (int frame = 0; frame < 3; frame++) vptest_edit(0, 0x800 | k_up);
  EXPECT_EQ(peek8(k_vt_node_flag), 0);
  vptest_edit(k_up, 0x800 | k_up);
  EXPECT_EQ(peek8(k_vt_node_flag), 1);
  // Item 9 takes the second word: it moves every frame the lever is held.
  plant8(k_vt_cursor, 9);
  for (int frame = 0; frame < 3; frame++) vptest_edit(0, 0x800 | k_up);
  EXPECT_EQ(peek8(k_vt_first_flags), (2 + 3) & 3);
  // A cursor byte past the items changes nothing.
  plant8(k_vt_cursor, 40);
  vptest_edit(0, k_up);
  EXPECT_EQ(peek8(k_vt_cursor), 40);
}

TEST_F(ViewportTest, TheThreeViewportsTakeTheirOwnState) {
  plant8(k_vt_node_flag, 1);
  plant8(k_vt_first_flags, 3);
  plant8(k_vt_third_flags, 1);
  plant_f32(k_vt_second_depth, -80.0f);
  plant_f32(k_vt_third_depth, -90.0f);
  for (uint32_t i = 0; i < 3; i++) {
    plant_f32(k_vt_first_light + 4 * i, 0.25f * (i + 1));
    plant_f32(k_vt_third_light + 4 * i, -0.25f * (i + 1));
  }
  plant32(k_frame_counter, 2);
  r3d_frame_begin();
  kt_call(k_fn_vptest_draw);
  const std::vector<kt_test::scene_event> flags = rec->of(scene_call::vp_flags);
  ASSERT_EQ(flags.size(), 3u);
  // priority, bits 8-9, bit 2, bit 5, bit 7
  EXPECT_EQ(flags[0].words[0], 3u);
  EXPECT_EQ(flags[0].words[1], 0u);
  EXPECT_EQ(flags[0].words[3], 1u);
  EXPECT_EQ(flags[1].words[0], 0u);
  EXPECT_EQ(flags[1].words[3], 1u);
  EXPECT_EQ(flags[2].words[0], 1u);
  EXPECT_EQ(flags[2].words[1], 1u);
  EXPECT_EQ(flags[2].words[3], 0u) << "the reset clears the first viewport's flags";
  const std::vector<kt_test::scene_event> suns = rec->of(scene_call::vp_sun_dir);
  ASSERT_EQ(suns.size(), 2u) << "the second viewport keeps the first's sun";
  EXPECT_NE(suns[0].words, suns[1].words);
  // The first viewport's explicit frustum from the angles, word by word.
  EXPECT_EQ(peek32(k_frustum_angles), 0x2000u);
  EXPECT_EQ(peek32(k_frustum_angles + 4), 0xE000u);
  EXPECT_EQ(peek32(k_frustum_angles + 8), 0x1AD8u);
  EXPECT_EQ(peek32(k_frustum_angles + 12), 0xE528u);
  // The models: the first spun by the field, each at its depth.
  std::vector<kt_test::node_row> models;
  const kt_test::node_log log(*rec);
  for (const kt_test::node_row& row : log.rows()) {
    if (row.object == 446 || row.object == 1269 || row.object == 2) models.push_back(row);
  }
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].matrix[2], -50.0f);
  EXPECT_NE(models[0].matrix[3], 1.0f);
  EXPECT_EQ(models[1].matrix[2], -80.0f);
  EXPECT_EQ(models[1].matrix[3], 1.0f);
  EXPECT_EQ(models[2].matrix[2], -90.0f);
  // What stays after the page: the third viewport's state.
  EXPECT_EQ(peek32(k_vp_flag_bits8_9), 1u);
  EXPECT_EQ(peek32(k_field_of_view), 0x4000u);
}

// A registered frame: the edit, the three viewports and the frame end, the
// caller's current matrix kept, then TEST leaves.
TEST_F(ViewportTest, AFrameEditsDrawsAndKeepsTheCurrentMatrix) {
  r3d_lists_init();
  kt_test::transfers_ready();
  for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = 0.5 * (i + 1);
  plant8(k_test_page, 0x3D);
  plant32(k_switch_record, 0);
  plant32(k_switch_pressed, 0x80000200 | k_up);
  kt_call(k_fn_vptest_step);
  EXPECT_EQ(peek8(k_vt_cursor), 1);
  EXPECT_EQ(peek_f32(k_vt_window + 4), 17.0f);
  EXPECT_EQ(rec->count(scene_call::viewport_commit), 3u);
  EXPECT_EQ(rec->count(scene_call::frame_end), 1u);
  for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.5 * (i + 1)) << i;
  EXPECT_EQ(peek8(k_test_page), 60);
}

TEST_F(ViewportTest, TheReadoutListsTheValuesAndTheCursor) {
  for (uint32_t i = 0; i < 4; i++) {
    plant_text(FMT_VT_WIN[i], "WIN" + std::to_string(i) + " %x");
    plant_text(FMT_VT_VIEW[i], "VIEW" + std::to_string(i) + " %x");
  }
  plant_text(k_vt_node_flag_format, "NODE %s");
  plant_text(0x146000, "OFF");
  plant_text(0x146010, "ON");
  plant32(k_vt_node_flag_texts, 0x146000);
  plant32(k_vt_node_flag_texts + 4, 0x146010);
  plant_text(k_vt_first_flags_format, "FIRST %d");
  plant_text(k_vt_third_flags_format, "THIRD %d");
  plant_text(k_vt_depth_format, "DEPTH %x");
  plant_text(k_vt_cursor_format, "%s");
  plant_text(k_cursor_glyph, ">");
  plant8(k_vt_cursor, 5);
  plant8(k_vt_node_flag, 1);
  kt_call(k_fn_vptest_print);
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = kt_test::page_picture({0, 2, 12}, &width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/viewport_test.ppm",
                                              picture.data(), width, height));
}

}  // namespace
