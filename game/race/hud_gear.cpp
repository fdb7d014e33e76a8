// The HUD's gear and speed in the centre of the text page: the gear with a
// short animation at each change of a manual-transmission race, the notice
// of a car standing in neutral, the speed with its unit, and the view
// number, which nothing calls.
#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/race/hud_print.h"
#include "game/race/logo_page.h"
#include "game/system/console.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

constexpr uint8_t k_manual = 1;
constexpr uint8_t k_region_1 = 1;
// Gears 1 to 4 have animation rows; gear 0 is neutral and has none.
constexpr int32_t k_gear_lowest = 1;
constexpr int32_t k_gear_highest = 4;
// A change's animation: rows of 16 frames, 64 bytes a gear changed from;
// it runs 30 fields from frame 15, each frame for two.
constexpr uint32_t k_gear_row_bytes = 16;
// Four rows of 16, one for each gear changed to.
constexpr uint32_t k_gear_from_bytes = 64;
constexpr uint16_t k_gear_change_fields = 30;
constexpr uint32_t k_gear_first_frame = 15;
constexpr uint32_t k_gear_label_tileset = 20;
constexpr uint32_t k_gear_attribute = 5;
// The neutral notice: after this many fields standing, then its frame by
// the field counter's bits and its message 24 fields in 32.
constexpr uint32_t k_standing_fields_before = 170;
// Bits 1 to 5 of the counter form an even byte offset, 0 to 62, into the table of 32 half-words,
// so each entry holds for two fields and the cycle takes 64.
constexpr uint32_t k_neutral_frame_bits = 0x3E;
constexpr uint16_t k_neutral_plain = 0xFFFF;
constexpr uint32_t k_neutral_message_bits = 0x18;
constexpr uint32_t k_speed_attribute = 12;
constexpr uint32_t k_view_attribute = 1;

bool manual() { return kt_r8(k_transmission) == k_manual; }
bool region_1() { return kt_r8(k_region) == k_region_1; }
bool gear_in_range(int32_t gear) { return gear >= k_gear_lowest && gear <= k_gear_highest; }

uint32_t gear_cell() { return tile_cell(k_hud_page, 35, 8); }
uint32_t label_cell() { return tile_cell(k_hud_page, 34, 10); }

// The steady display, also used wherever the animation has no tileset to show. It draws the label
// again because gear_frame blanks it.
void gear_number(int32_t gear) {
  hud_print(gear_cell(), k_gear_format, k_fn_big_text_draw_3x2, k_gear_attribute, gear);
  cmd_tileset_draw(k_gear_label_tileset, label_cell());
}

void gear_frame(uint32_t record, uint32_t frame, int32_t gear) {
  // Two lookups: the row's byte for this frame is an index into the table of signed tilesets. A
  // negative entry means that this frame shows the plain number.
  const uint32_t index = kt_r8(kt_r32(record + k_hud_gear_row) + frame);
  const int32_t tileset = static_cast<int32_t>(kt_r32(k_gear_frame_tilesets + 4 * index));
  if (tileset < 0) {
    gear_number(gear);
    return;
  }
  hud_print(label_cell(), k_gear_label_blank, k_fn_text_draw, 0);
  cmd_tileset_draw(uint32_t(tileset), gear_cell());
}

struct neutral_message {
  uint32_t tileset, cell;
};
// Drawing and blanking both take the pair from here, so what is erased is what was drawn.
neutral_message neutral_message_for_region() {
  if (kt_r8(k_region) != 0) return {199, tile_cell(k_hud_page, 22, 11)};
  return {200, tile_cell(k_hud_page, 28, 11)};
}

void neutral_notice(uint32_t car) {
  const uint32_t flags = kt_r32(car + k_car_flags);
  if (!(flags & k_car_flag_neutral_notice)) {
    // The count is read only until the flag is set. From 0, calls 1 to 171 just count; the next
    // finds 171, sets the flag and draws at once.
    const uint32_t standing = kt_r16(car + k_car_neutral_fields);
    if (standing <= k_standing_fields_before) {
      kt_w16(car + k_car_neutral_fields, standing + 1);
      return;
    }
    kt_w32(car + k_car_flags, flags | k_car_flag_neutral_notice);
  }
  const uint32_t b = kt_r8(k_race_fields_low);
  const uint16_t tileset = kt_r16(k_neutral_tilesets + (b & k_neutral_frame_bits));
  if (tileset == k_neutral_plain) {
    hud_print(gear_cell(), k_neutral_format, k_fn_big_text_draw_3x2, k_gear_attribute);
    cmd_tileset_draw(k_gear_label_tileset, label_cell());
  } else {
    cmd_tileset_blank(k_gear_label_tileset, label_cell());
    cmd_tileset_draw(tileset, gear_cell());
  }
  const neutral_message message = neutral_message_for_region();
  // While the checkpoint timer holds any value other than 0 or k_banner_asked, the message cells
  // are neither drawn nor blanked here.
  const int32_t checkpoint = static_cast<int32_t>(kt_r32(k_checkpoint_timer));
  if (checkpoint == k_banner_asked) {
    cmd_tileset_blank(message.tileset, message.cell);
  } else if (checkpoint == 0) {
    if (b & k_neutral_message_bits) {
      cmd_tileset_draw(message.tileset, message.cell);
    } else {
      cmd_tileset_blank(message.tileset, message.cell);
    }
  }
}

}  // namespace

// Standing takes both gear 0 and a speed strictly below the threshold; a speed equal to it counts
// as moving.
uint32_t car_is_standing(uint32_t car) {
  if (kt_r32(car + k_car_gear) != 0) return 0;
  const double speed = guest_single::mul(kt_rf32(k_speed_factor_k), kt_rf32(car + k_car_pace));
  return kt_rf32(k_standing_threshold_k) > speed ? 1 : 0;
}

// Gear words outside 1..4 show the number and read no animation row.
void hud_gear(uint32_t record, uint32_t car) {
  if (!manual()) return;
  const int32_t gear = static_cast<int32_t>(kt_r32(car + k_car_gear));
  const int32_t shown = static_cast<int32_t>(kt_r32(car + k_car_gear_shown));
  // Gear 0 is not stored as the shown gear, so 2, neutral, 3 animates as a change from 2 to 3, and
  // 2, neutral, 2 is no change.
  if (gear != shown && gear != 0) {
    kt_w32(car + k_car_gear_shown, uint32_t(gear));
    // With no earlier gear there is no row to pick, so the first gear is only recorded.
    if (shown != 0) {
      if (!gear_in_range(gear) || !gear_in_range(shown)) {
        gear_number(gear);
        return;
      }
      // From 2 to 3 the offset is 64 * 1 + 16 * 2 = 96. The row is kept in the record because
      // later fields no longer know the old gear.
      kt_w32(record + k_hud_gear_row, k_gear_change_rows + k_gear_from_bytes * uint32_t(shown - 1) +
                                          k_gear_row_bytes * uint32_t(gear - 1));
      kt_w16(record + k_hud_gear_count, k_gear_change_fields);
      gear_frame(record, k_gear_first_frame, gear);
      return;
    }
  }
  const uint32_t count = kt_r16(record + k_hud_gear_count);
  if (count == 0) {
    gear_number(gear);
    return;
  }
  // The count is lowered in memory, but the frame uses the value read: 30 gives frame 15, 29 and
  // 28 give 14, and 1 gives 0. At 0 the number returns.
  kt_w16(record + k_hud_gear_count, count - 1);
  gear_frame(record, count >> 1, gear);
}

void hud_out_of_gear(uint32_t car) {
  if (car_is_standing(car)) {
    neutral_notice(car);
    return;
  }
  // Any field not standing restarts the wait, so the notice needs an unbroken stand.
  kt_w16(car + k_car_neutral_fields, 0);
  const uint32_t flags = kt_r32(car + k_car_flags);
  // The flag lets the message be blanked once, as the notice ends, and not in every moving field.
  if (!(flags & k_car_flag_neutral_notice)) return;
  kt_w32(car + k_car_flags, flags & ~k_car_flag_neutral_notice);
  const neutral_message message = neutral_message_for_region();
  cmd_tileset_blank(message.tileset, message.cell);
}

void hud_speed(uint32_t car) {
  const bool is_manual = manual();
  uint32_t value;
  uint32_t format;
  // Region 1 works its figure out from the car's pace and rounds it to an integer; the others
  // print the stored speed word.
  if (region_1()) {
    const double scaled = guest_single::mul(kt_rf32(k_speed_factor_k), kt_rf32(car + k_car_pace));
    value = uint32_t(kt_round_i32(guest_single::quo(scaled, kt_rf32(k_speed_region_1_divisor_k))));
    format = is_manual ? k_speed_region_1_manual_format : k_speed_region_1_auto_format;
  } else {
    value = kt_r32(car + k_car_speed);
    format = is_manual ? k_speed_manual_format : k_speed_auto_format;
  }
  // A manual race starts one column further left. The unit keeps its distance of six columns: 25
  // and 31, or 26 and 32.
  hud_print(tile_cell(k_hud_page, is_manual ? 25 : 26, 8), format, k_fn_big_text_draw_2x2,
            k_speed_attribute, value);
  cmd_tileset_draw(region_1() ? 153 : 14, tile_cell(k_hud_page, is_manual ? 31 : 32, 8));
}

void hud_view_number() {
  hud_print(tile_cell(k_hud_page, 1, 35), k_view_number_format, k_fn_big_text_draw_1x2,
            k_view_attribute, kt_r8(k_view_number));
}
