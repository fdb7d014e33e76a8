// The fog test: the block's fields in the render state, the two rows'
// opposite spin in the scene's node log, an edit and TEST in one frame, and
// the entry page's text as a picture.
#include "game/testmode/screens/fog_test.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/system/trig.h"
#include "game/testmode/screens/tweak.h"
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

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

constexpr uint32_t k_record = 0x141000;

class FogTest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    r3d_lists_init();              // the 3D board's lists as start-up leaves them
    kt_test::transfers_ready();  // and each frame sent through them
    plant_f32(k_fog_centre_depth, 300.0f);
    for (uint32_t k = 0; k < 5; k++) {
      plant_f32(k_fog_lower_depths + 4 * k, 100.0f + 10 * k);
      plant_f32(k_fog_upper_depths + 4 * k, 200.0f + 10 * k);
    }
    // The window: a caption and the block's red byte, under the cursor.
    plant_text(0x144000, "FOG");
    plant_text(0x144010, "RED");
    plant_text(0x145000, "%d");
    plant_text(0x145010, "%s");
    plant32(k_fog_window + 4, 0x01);
    plant32(k_fog_window + 8, 0x144100);
    plant32(0x144100, 0x144000);
    plant32(k_fog_window + 12, 0x0E);
    plant32(k_fog_window + 16, k_record);
    plant32(k_fog_window + 20, 0);
    plant32(k_fog_window, k_fog_window + 20);
    const uint32_t record[8] = {0x144010, 0x145000, 0, k_fog_block + 1, 0, 255, 1, 0x10};
    for (uint32_t i = 0; i < 8; i++) plant32(k_record + 4 * i, record[i]);
    plant_text(k_tweak_caption_format, "%s");
    plant_text(k_tweak_mark_format, "%s");
    plant_text(k_cursor_glyph, ">");
    plant_text(k_fog_legend_formats[0], "%s");
    plant_text(k_fog_legend_formats[1], "%s");
    plant_text(k_fog_legend_texts[0], "FOG TEST");
    plant_text(k_fog_legend_texts[1], "TEST: EXIT");
    plant32(k_measure_handlers, k_measure_printable);
    plant32(k_measure_handlers + 4, k_measure_end);
    for (uint32_t c = 0; c < 256; c++) plant8(k_measure_classes + c, c == 0 ? 1 : 0);
  }
  // The rotation part (table words 3-11) of each node's matrix.
  static std::vector<std::array<float, 9>> rotations(const kt_test::node_log& log) {
    std::vector<std::array<float, 9>> out;
    for (const kt_test::node_row& row : log.rows()) {
      std::array<float, 9> r;
      std::copy(row.matrix.begin() + 3, row.matrix.end(), r.begin());
      out.push_back(r);
    }
    return out;
  }
};

// Every field goes to its word each time (a byte zero-extended), marking
// the node-flag, sun-level and fog bits.
TEST_F(FogTest, TheBlockFillsItsWordsAndDirtyBits) {
  struct Case {
    uint32_t offset;
    bool byte;
    uint32_t target;
  } cases[] = {
      {0x00, true, k_vp_flag_bits8_9},   {0x01, true, k_fog_red},
      {0x02, true, k_fog_green},         {0x03, true, k_fog_blue},
      {0x04, false, k_fog_density},      {0x08, false, k_fog_colour_level},
      {0x0C, false, k_fog_offset},       {0x10, false, k_spot_fog_level},
      {0x14, false, k_sun_level},        {0x18, false, k_ambient_level},
      {0x1C, false, k_word32_low_level}, {0x20, true, k_spot_colour},
      {0x21, true, k_spot_fog_colour},   {0x22, true, k_spot_extent_x},
      {0x23, true, k_spot_extent_y},     {0x24, false, k_spot_x},
      {0x28, false, k_spot_y},           {0x2C, false, k_spot_depth},
      {0x30, false, k_spot_attenuation}, {0x34, false, k_word36_low_level},
  };
  for (uint32_t block : {k_fog_block, k_fog_block_b}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      for (uint32_t a = 0; a < k_fog_block_bytes; a += 4) plant32(block + a, 0);
      if (c.byte) {
        plant8(block + c.offset, 0xFF);
      } else {
        plant32(block + c.offset, 0x12345678);
      }
      plant32(c.target, 0xDEADBEEF);
      plant32(k_render_flags, 0);
      kt_call(block == k_fog_block ? k_fn_fogtest_apply : k_fn_fogtest_apply_b);
      EXPECT_EQ(peek32(c.target), c.byte ? 0x000000FFu : 0x12345678u);
      EXPECT_EQ(peek32(k_render_flags), 0x25000000u);
    }
  }
}

// At field 1 the lower row turns by 256 and the upper by -256, which is
// where the lower row stands at field 0xFFFF; at field 0 neither turns.
TEST_F(FogTest, TheTwoRowsSpinOppositeWays) {
  const auto scene = [this](uint32_t field) {
    rec->clear();
    plant32(k_frame_counter, field);
    kt_call(k_fn_fogtest_draw_scene);
    return kt_test::node_log(*rec);
  };
  const kt_test::node_log at1 = scene(1);
  ASSERT_EQ(at1.objects(), (std::vector<uint32_t>{891, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2}));
  const auto turned = rotations(at1);
  const auto back = rotations(scene(0xFFFF));
  const auto still = rotations(scene(0));
  const std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(still[0], identity);
  for (uint32_t k = 0; k < 5; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(still[1 + k], identity);
    EXPECT_NE(turned[1 + k], identity);
    EXPECT_EQ(turned[1 + k], back[6 + k]);
    EXPECT_EQ(turned[6 + k], back[1 + k]);
  }
  // The rows' positions: across 2e, e, 0, -e, -2e of the depth, below and
  // above by t of it.
  const float e = vorn_tan(0x0AAA), t = std::fabs(vorn_tan(0x0D6C));
  const float across[5] = {e + e, e, 0, -e, -(e + e)};
  for (uint32_t k = 0; k < 5; k++) {
    const float low = 100.0f + 10 * k, high = 200.0f + 10 * k;
    EXPECT_EQ((std::array<float, 3>{at1.rows()[1 + k].matrix[0], at1.rows()[1 + k].matrix[1],
                                    at1.rows()[1 + k].matrix[2]}),
              (std::array<float, 3>{across[k] * low, -t * low, low}));
    EXPECT_EQ((std::array<float, 3>{at1.rows()[6 + k].matrix[0], at1.rows()[6 + k].matrix[1],
                                    at1.rows()[6 + k].matrix[2]}),
              (std::array<float, 3>{across[k] * high, t * high, high}));
  }
  EXPECT_EQ(at1.rows()[0].matrix[2], 300.0f);
}

TEST_F(FogTest, AnEditAndTestInOneFrameAreDrawnBeforeTheScreenLeaves) {
  plant8(k_test_page, 0x2A);
  kt_call(k_fn_fogtest_enter);
  EXPECT_EQ(peek8(k_test_page), 0x2B);
  EXPECT_EQ(peek8(k_fog_block + 1), 0x10) << "the window's default";
  kt_test::command_list_reset();
  plant32(k_switch_record, 0);
  plant32(k_switch_pressed, 0x00002004);
  kt_call(k_fn_fogtest_field);
  EXPECT_EQ(peek8(k_fog_block + 1), 0x11);
  EXPECT_EQ(peek32(k_fog_red), 0x11u);
  bool drawn = false;
  for (const kt_test::printed_text& p : kt_test::printed()) drawn |= p.text == "17";
  EXPECT_TRUE(drawn);
  EXPECT_EQ(peek8(k_test_page), 60);
  EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
}

TEST_F(FogTest, TheEntryPageShowsTheLegendAndTheWindow) {
  kt_call(k_fn_fogtest_enter);
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = kt_test::page_picture({0, 0, 46}, &width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/fog_test.ppm",
                                              picture.data(), width, height));
}

}  // namespace
