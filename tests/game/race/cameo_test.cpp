// The attract cameo: when it shows and which variant, the picture's and the
// caption's keyframe moves field by field, its end, and the leader lamp in
// a race and in the attract sequence.
#include <vector>

#include "game/race/attract_screens.h"
#include "game/race/overlays_map.h"
#include "game/race/race_flow.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::closed;
using kt_test::drawn;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::screen_ops;

constexpr uint32_t k_task = 0x180000;
constexpr uint32_t k_pictures = 0x181004;  // the last index at 0x181000
constexpr uint32_t k_captions = 0x182004;
constexpr uint32_t k_car = 0x190000;

class Cameo : public kt_test::FlowTest {
 protected:
  static void run(uint32_t routine) {
    kt_ctx.r[12] = k_task;
    kt_call(routine);
  }
  // Variant v's lists: picture keys {duration, tileset, position} with one
  // position after them, caption keys {duration, position} likewise.
  struct picture_key {
    uint16_t duration, tileset, position;
  };
  static void lists(uint32_t v, const std::vector<picture_key>& pictures, uint16_t after,
                    const std::vector<std::pair<uint16_t, uint16_t>>& captions,
                    uint16_t caption_after) {
    plant32(k_cameo_variants + 8 * v, k_pictures);
    plant32(k_cameo_variants + 8 * v + 4, k_captions);
    plant32(k_pictures - 4, uint32_t(pictures.size() - 1));
    for (size_t i = 0; i < pictures.size(); i++) {
      const uint32_t key = k_pictures + 8 * uint32_t(i);
      plant16(key, pictures[i].duration);
      plant16(key + 2, pictures[i].tileset);
      plant16(key + 4, pictures[i].position);
    }
    plant16(k_pictures + 8 * uint32_t(pictures.size()) + 4, after);
    plant32(k_captions - 4, uint32_t(captions.size() - 1));
    for (size_t i = 0; i < captions.size(); i++) {
      plant16(k_captions + 4 * uint32_t(i), captions[i].first);
      plant16(k_captions + 4 * uint32_t(i) + 2, captions[i].second);
    }
    plant16(k_captions + 4 * uint32_t(captions.size()) + 2, caption_after);
  }
  // The x of a layer's line-table band, from its first line's entry.
  static int32_t band_x(uint32_t table, uint32_t line) {
    const uint32_t word = tilegen_word(table + 2 * line);
    EXPECT_EQ(word >> 16, word & 0xFFFF);
    EXPECT_NE(word & 0x8000, 0u);
    return int32_t(word & 0x1FF);
  }
  static void phase(uint32_t w) { plant32(k_task + k_cameo_phase, w); }
};

// Demos 1 to 3 never show; from the fourth an odd serial shows. The variant
// is (serial & 3) + 1, or from the frame counter before the fourth demo,
// and 0 with the button code entered.
TEST_F(Cameo, TheFourthDemoOnShowsOnAnOddSerial) {
  struct Case {
    uint32_t demos_before, serial, frames;
    uint8_t code;
    uint32_t phase, variant;
  } cases[] = {
      {0, 7, 2, 0, 0, 3},  {2, 7, 1, 0, 0, 2},  {3, 7, 0, 0, 1, 4},
      {3, 6, 0, 0, 0, 3},  {9, 5, 0, 1, 1, 0},  {9, 4, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    plant32(k_task + k_cameo_demos, c.demos_before);
    plant32(k_serial_counter, c.serial);
    plant32(k_frame_counter, c.frames);
    plant8(k_task + k_cameo_code_flag, c.code);
    plant32(k_task + k_cameo_phase, 0xFFFFFFFF);
    run(k_fn_cameo_init);
    EXPECT_EQ(peek32(k_task + k_cameo_demos), c.demos_before + 1);
    EXPECT_EQ(peek32(k_task + k_cameo_phase), c.phase) << c.demos_before << " " << c.serial;
    EXPECT_EQ(peek32(k_task + k_cameo_variant), c.variant) << c.demos_before << " " << c.serial;
    EXPECT_EQ(peek32(k_task + k_task_routine_word), k_fn_cameo_first_frame);
  }
}

// The picture's x a field from key to key: a key of duration e for e + 1
// fields from 464 less its position towards 464 less the next one's (the
// quotient in double rounded to single, ties to even), holding still to a
// key at the same position; a key of duration 0 stands at its start for a
// field. After the last key the next phase begins. Variant 2's tileset is
// the stored one plus 2, and the CROM bank is the caller's again after.
TEST_F(Cameo, ThePictureFollowsItsKeys) {
  lists(2, {{3, 100, 464}, {1, 100, 400}, {0, 100, 400}}, 300, {{9, 44}}, 44);
  plant32(k_task + k_cameo_variant, 2);
  phase(1);
  uint32_t old = 0, word = 0;
  ASSERT_EQ(crom_set_bank(2, &old, &word), 0);
  const int32_t expect[] = {0, 21, 43, 64, 64, 64, 64, 0};
  for (size_t f = 0; f < std::size(expect); f++) {
    kt_test::command_list_reset();
    run(k_fn_cameo_frame);
    EXPECT_EQ(band_x(k_layer_b_lines, 336), expect[f]) << "field " << f;
    EXPECT_EQ(band_x(k_layer_b_lines, 376), expect[f]);
  }
  EXPECT_EQ(peek32(k_task + k_cameo_phase), 2u);
  EXPECT_EQ(screen_ops().back(), drawn(102, k_cameo_picture_cell));
  EXPECT_EQ(kt_r8(k_crom_bank), 2u);
}

// The caption: column c's x 8 (44 - c), moving to the next key's over the
// key's fields, looping without a change of phase.
TEST_F(Cameo, TheCaptionSlidesAndLoops) {
  lists(1, {{50, 1, 464}}, 464, {{2, 44}, {1, 40}}, 44);
  plant32(k_task + k_cameo_variant, 1);
  phase(1);
  const int32_t expect[] = {0, 16, 32, 32, 0, 0, 16};
  for (size_t f = 0; f < std::size(expect); f++) {
    run(k_fn_cameo_frame);
    EXPECT_EQ(band_x(k_layer_c_lines, 328), expect[f]) << "field " << f;
    EXPECT_EQ(band_x(k_layer_c_lines, 424), expect[f]);
  }
  EXPECT_EQ(peek32(k_task + k_cameo_phase), 1u);
}

// Ended: the last picture blanked, the windows closed, the button code
// flag cleared, every field; hidden: nothing but the count.
TEST_F(Cameo, AnEndedCameoClosesItsWindows) {
  phase(4);
  plant8(k_task + k_cameo_code_flag, 1);
  run(k_fn_cameo_frame);
  EXPECT_EQ(screen_ops(), (std::vector<kt_test::screen_op>{
                              kt_test::blanked(k_cameo_ended_cell), closed(352, 328, 496, 376),
                              closed(64, 328, 496, 360)}));
  EXPECT_EQ(kt_r8(k_task + k_cameo_code_flag), 0u);
  kt_test::command_list_reset();
  phase(0);
  run(k_fn_cameo_frame);
  EXPECT_TRUE(screen_ops().empty());
  EXPECT_EQ(peek32(k_task + k_cameo_fields), 2u);
}

// The leader lamp over the fields of the link layer's counter, as the bit
// it leaves a field: one cabinet leaves it; racing, the unit in the lead
// blinks 11 on and 5 off; after the finish only the first place blinks.
TEST_F(Cameo, TheLeaderLampBlinksOnTheLeader) {
  plant32(k_player_car, k_car);
  auto lamps = [](uint8_t start) {
    std::vector<int> out;
    for (uint32_t f = 0; f < 16; f++) {
      plant8(k_lamp_shadow, start);
      plant8(k_link_field_low, uint8_t(0x30 + f));
      kt_call(k_fn_leader_lamp_race);
      out.push_back((kt_r8(k_lamp_shadow) & 0x80) ? 1 : 0);
    }
    return out;
  };
  const std::vector<int> blink = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  const std::vector<int> on(16, 1), off(16, 0);
  plant8(k_link_racers, 1);
  EXPECT_EQ(lamps(0x80), on);
  EXPECT_EQ(lamps(0x00), off);
  plant8(k_link_racers, 3);
  plant8(k_car + k_car_link_place, 0);
  EXPECT_EQ(lamps(0x80), blink);
  plant8(k_car + k_car_link_place, 1);
  EXPECT_EQ(lamps(0x80), off);
  plant32(k_state_mask, 1u << 9);  // a state after the finish
  EXPECT_EQ(lamps(0x00), blink);
  plant8(k_final_place, 2);
  EXPECT_EQ(lamps(0x80), off);
  EXPECT_EQ(kt_r8(k_lamp_shadow), 0u);
}

// In the attract sequence: off once linked units were seen, on at the
// title, else this unit's bit of the pattern byte of the link counter's
// eighth; no bit for a unit number of 8 or more.
TEST_F(Cameo, TheAttractLampFollowsThePattern) {
  plant32(k_link_master_frame, 8 * 0x205);  // pattern byte 5
  plant8(k_lamp_patterns + 5, 0x08);
  struct Case {
    uint8_t seen, state, unit;
    int lamp;
  } cases[] = {
      {0, 9, 3, 1}, {0, 9, 2, 0}, {0, 9, 8, 0}, {0, 11, 2, 1}, {1, 11, 3, 0},
  };
  for (const Case& c : cases) {
    plant8(k_link_group, c.seen);
    plant8(k_state_running, c.state);
    plant8(k_car_number, c.unit);
    plant8(k_lamp_shadow, c.lamp ? 0x01 : 0x81);
    kt_call(k_fn_leader_lamp_attract);
    EXPECT_EQ(kt_r8(k_lamp_shadow), c.lamp ? 0x81u : 0x01u)
        << int(c.seen) << " " << int(c.state) << " " << int(c.unit);
  }
}

}  // namespace
