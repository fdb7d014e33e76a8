#include <string>
#include <utility>
#include <vector>

#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/game/hud_test.h"

namespace {

using kt_test::blanked;
using kt_test::drawn;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::screen_op;

// The eight frame tilesets are 500 + the row's byte, except byte 7's, which
// is negative (the plain number); every change row's byte x is x mod 7. The
// neutral notice's frames are the plain number but for tileset 600 at
// field bits 0x0A.
class HudGear : public kt_test::HudTest {
 protected:
  void SetUp() override {
    kt_test::HudTest::SetUp();
    kt_test::program_window w = hud_image();
    std::vector<uint32_t> tilesets;
    for (uint32_t b = 0; b < 7; b++) tilesets.push_back(500 + b);
    tilesets.push_back(0xFFFFFFFF);
    w.table(k_gear_frame_tilesets, tilesets);
    std::vector<uint32_t> neutral(16, 0xFFFFFFFF);
    neutral[2] = 0xFFFF0258;
    w.table(k_neutral_tilesets, neutral);
    w.table(k_speed_factor_k, {kt_float_bits(2.0f)});
    w.table(k_standing_threshold_k, {kt_float_bits(1.0f)});
    w.table(k_speed_region_1_divisor_k, {kt_float_bits(2.0f)});
    w.install();
    flow_ready();
    hud_ready();
    for (uint32_t row = 0; row < 16; row++) {
      for (uint32_t x = 0; x < 16; x++) plant8(k_gear_change_rows + 16 * row + x, uint8_t(x % 7));
    }
    plant8(k_transmission, 1);
  }
  static void gears(int32_t gear, int32_t shown) {
    plant32(k_car + k_car_gear, uint32_t(gear));
    plant32(k_car + k_car_gear_shown, uint32_t(shown));
  }
  // What a field of the gear display shows: the frame's tileset, or -g for
  // the number g, or 0 for nothing.
  static int32_t gear_field() {
    kt_test::command_list_reset();
    hud_gear(k_record, k_car);
    for (const screen_op& op : kt_test::screen_ops()) {
      if (op.kind == 'D' && op.b == at(35, 8)) return int32_t(op.a);
    }
    const texts_t t = texts();
    if (!t.empty() && t[0].first == at(35, 8)) return -std::stoi(t[0].second.substr(1));
    return 0;
  }
};

// A change from 2 to 3: frame 15 in the field of the change and the next,
// 14 to 1 two fields each, 0 for one, then the number.
TEST_F(HudGear, AChangeFrom2To3PlaysItsRow) {
  gears(3, 2);
  std::vector<int32_t> shown;
  for (int i = 0; i < 33; i++) shown.push_back(gear_field());
  std::vector<int32_t> expect = {501, 501};
  for (int32_t f = 14; f >= 1; f--) expect.insert(expect.end(), {500 + f % 7, 500 + f % 7});
  expect.insert(expect.end(), {500, -3, -3});
  EXPECT_EQ(shown, expect);
  EXPECT_EQ(peek32(k_record + k_hud_gear_row), k_gear_change_rows + 64 * 1 + 16 * 2);
  EXPECT_EQ(peek32(k_car + k_car_gear_shown), 3u);
}

// A frame shows its tileset with the label blanked; the number comes with
// the label's tileset.
TEST_F(HudGear, TheFrameAndTheNumberCells) {
  gears(3, 2);
  gear_field();
  EXPECT_EQ(texts(), (texts_t{{at(34, 10), " "}}));
  EXPECT_EQ(kt_test::screen_ops(), (ops_t{{'T', at(34, 10), k_fn_text_draw}, drawn(501, at(35, 8))}));
  kt_test::command_list_reset();
  gears(2, 2);
  plant16(k_record + k_hud_gear_count, 0);
  hud_gear(k_record, k_car);
  EXPECT_EQ(texts(), (texts_t{{at(35, 8), "g2"}}));
  EXPECT_EQ(tiles(), (ops_t{drawn(20, at(34, 10))}));
}

// Neutral to first and neutral itself show the number at once; a frame
// whose tileset is negative and gear words outside 1..4 show it too, the
// latter reading no row; the automatic transmission shows nothing.
TEST_F(HudGear, TheNumberWithoutAnAnimation) {
  struct Case {
    const char* name;
    uint8_t transmission;
    int32_t gear, shown;
    int32_t expect;
  } cases[] = {
      {"neutral to first", 1, 1, 0, -1},
      {"in neutral", 1, 0, 3, 0},
      {"gear 5 from 2", 1, 5, 2, -5},
      {"gear 2 from 7", 1, 2, 7, -2},
      {"automatic", 0, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant8(k_transmission, c.transmission);
    plant16(k_record + k_hud_gear_count, 0);
    plant32(k_record + k_hud_gear_row, 0x12345);
    gears(c.gear, c.shown);
    const int32_t shown = gear_field();
    if (c.expect == 0 && c.transmission == 1) {
      EXPECT_EQ(texts(), (texts_t{{at(35, 8), "g0"}}));
    } else {
      EXPECT_EQ(shown, c.expect);
    }
    if (c.transmission == 0) {
      EXPECT_TRUE(kt_test::screen_ops().empty());
    }
    EXPECT_EQ(peek32(k_record + k_hud_gear_row), 0x12345u);
  }
  // A negative tileset in the frame's place.
  plant8(k_transmission, 1);
  plant8(k_gear_change_rows + 64 + 16 * 2 + 15, 7);
  gears(3, 2);
  EXPECT_EQ(gear_field(), -3);
}

// The neutral notice: after 171 fields standing, its frame by the field
// counter's bits and its message 24 fields in 32; moving off clears it at
// once.
TEST_F(HudGear, TheNeutralNoticeAfter171Fields) {
  plant8(k_region, 1);
  plant8(k_transmission, 0);
  int first = 0;
  for (int field = 1; field <= 200 && first == 0; field++) {
    kt_test::command_list_reset();
    hud_out_of_gear(k_car);
    if (!kt_test::screen_ops().empty()) first = field;
  }
  EXPECT_EQ(first, 172);
  EXPECT_NE(peek32(k_car + k_car_flags) & k_car_flag_neutral_notice, 0u);
  struct Case {
    uint32_t fields, checkpoint;
    ops_t ops;
  } cases[] = {
      {0x00, 0, {{'T', at(35, 8), k_fn_big_text_draw_3x2}, drawn(20, at(34, 10)), blanked(at(22, 11))}},
      {0x0A, 0, {blanked(at(34, 10)), drawn(600, at(35, 8)), drawn(199, at(22, 11))}},
      {0x08, 0x72, {{'T', at(35, 8), k_fn_big_text_draw_3x2}, drawn(20, at(34, 10)), blanked(at(22, 11))}},
      {0x08, 0x30, {{'T', at(35, 8), k_fn_big_text_draw_3x2}, drawn(20, at(34, 10))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    kt_test::command_list_reset();
    plant32(k_race_fields, c.fields);
    plant32(k_checkpoint_timer, c.checkpoint);
    hud_out_of_gear(k_car);
    EXPECT_EQ(kt_test::screen_ops(), c.ops);
  }
  plant32(k_car + k_car_gear, 1);
  kt_test::command_list_reset();
  hud_out_of_gear(k_car);
  EXPECT_EQ(tiles(), (ops_t{blanked(at(22, 11))}));
  EXPECT_EQ(kt_r16(k_car + k_car_neutral_fields), 0u);
  EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_neutral_notice, 0u);
  kt_test::command_list_reset();
  hud_out_of_gear(k_car);
  EXPECT_TRUE(kt_test::screen_ops().empty());
}

// The speed: region 1's scaled value, the other regions' integer speed, in
// the cells and formats of the transmission, with the region's unit.
TEST_F(HudGear, TheSpeedByRegionAndTransmission) {
  plant_f32(k_car + k_car_pace, 10.25f);
  plant32(k_car + k_car_speed, 123);
  struct Case {
    uint8_t region, transmission;
    uint32_t column;
    const char* text;
    uint32_t unit, unit_column;
  } cases[] = {{1, 0, 26, "A10", 153, 32}, {1, 1, 25, "M10", 153, 31},
               {0, 0, 26, "a123", 14, 32}, {2, 1, 25, "m123", 14, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kt_test::command_list_reset();
    plant8(k_region, c.region);
    plant8(k_transmission, c.transmission);
    hud_speed(k_car);
    EXPECT_EQ(texts(), (texts_t{{at(c.column, 8), c.text}}));
    EXPECT_EQ(tiles(), (ops_t{drawn(c.unit, at(c.unit_column, 8))}));
  }
  kt_test::command_list_reset();
  plant8(k_view_number, 3);
  hud_view_number();
  EXPECT_EQ(texts(), (texts_t{{at(1, 35), "V3"}}));
}

}  // namespace
