// The HUD's messages in the middle of the race screen (the wrong-way
// warning, the pit notice, the checkpoint banner and the lap banner) and
// the sector times of the right column, with their best times in backup
// RAM.
//
// The checkpoint and lap code starts the banners by storing 0x72 into their
// display timers. The checkpoint banner has priority: in the field it
// starts the wrong-way warning and the pit notice are wiped, and while it
// runs they stay as they are.
#include "game/race/best_times.h"
#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/race/hud_print.h"
#include "game/race/logo_page.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/sound_queue.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

constexpr uint32_t k_checkpoint_sound = 0xA0110F;
constexpr uint32_t k_checkpoint_palette = 173;
constexpr uint32_t k_banner_tileset = 106;
constexpr uint32_t k_pit_tileset = 147;
constexpr uint32_t k_lap_best_tileset = 104;
constexpr uint32_t k_lap_other_tileset = 105;
constexpr uint32_t k_lap_attribute = 2;
// The pit notice's timer while the car stays in the pit: an 8-field blink.
constexpr int32_t k_pit_blink = 7;

// The wrong-way count: the first cell up to 454 fields, one field gone,
// then the later cell; the count stops at 456.
constexpr int32_t k_wrong_way_gone = 454;
constexpr int32_t k_wrong_way_late = 455;
constexpr int32_t k_wrong_way_most = 456;
constexpr uint32_t k_wrong_way_step_bits = 0x7;
constexpr uint32_t k_wrong_way_on_bit = 0x8;

// The sector times: the courses that have them and their first slot, the
// display timer's length and the count's top.
constexpr uint8_t k_sect_course_a = 1;
constexpr uint8_t k_sect_course_b = 3;
constexpr uint32_t k_sect_slots_b = 3;
constexpr uint32_t k_sect_slots = 6;
constexpr uint32_t k_sect_slot_bytes = 8;
constexpr int32_t k_sect_shown_fields = 228;
constexpr int32_t k_sect_fields_most = 200000;
constexpr int32_t k_sect_first_start = -285;
constexpr uint32_t k_sect_last_sector = 2;
constexpr uint32_t k_sect_attribute = 1;
constexpr uint32_t k_sect_best_attribute = 17;

int32_t s32(uint32_t address) { return static_cast<int32_t>(kt_r32(address)); }
int32_t checkpoint_timer() { return s32(k_checkpoint_timer); }
bool car_flag(uint32_t car, uint32_t flag) { return (kt_r32(car + k_car_flags) & flag) != 0; }

// The blink rule of the banners and the pit notice, on the timer's value
// after its step.
enum class blink { none, draw, blank };
blink blink_of(int32_t t) {
  if (t < 0 || (t & 3) != 0) return blink::none;
  return (t & 4) ? blink::draw : blink::blank;
}
// The step of a timer word: a negative result ends the display and is not
// stored.
blink timer_step(uint32_t timer) {
  const int32_t t = s32(timer) - 1;
  if (t < 0) return blink::none;
  kt_w32(timer, uint32_t(t));
  return blink_of(t);
}
void tileset_blink(blink b, uint32_t tileset, uint32_t cell) {
  if (b == blink::draw) cmd_tileset_draw(tileset, cell);
  if (b == blink::blank) cmd_tileset_blank(tileset, cell);
}

// The wrong-way warning's tileset and cells by region.
struct wrong_way_art {
  uint32_t tileset, first, late;
};
wrong_way_art wrong_way_for(uint32_t region) {
  if (region != 0) return {48, tile_cell(k_hud_page, 22, 21), tile_cell(k_hud_page, 42, 44)};
  return {99, tile_cell(k_hud_page, 26, 21), tile_cell(k_hud_page, 50, 42)};
}
void wrong_way_wipe(const wrong_way_art& art) {
  cmd_tileset_blank(art.tileset, art.first);
  cmd_tileset_blank(art.tileset, art.late);
}

// ---- the sector lines ----------------------------------------------------------------------------

uint32_t sect_cell(uint32_t row) { return tile_cell(k_hud_page, 49, row); }
void sect_print(uint32_t row, uint32_t format, uint32_t attribute) {
  hud_print(sect_cell(row), format, k_fn_big_text_draw_1x2, attribute);
}
void sect_print_time(uint32_t row, uint32_t format, int32_t fields) {
  field_time split{};
  kt_dcall(k_fn_fields_to_time_by_seconds,
           [&] { fields_to_time_by_seconds(uint32_t(fields), &split); });
  hud_print(sect_cell(row), format, k_fn_big_text_draw_1x2, k_sect_attribute, split.minutes,
            split.seconds, split.hundredths);
}

void sect_lines_draw(uint32_t record) {
  const uint32_t e = kt_r8(record + k_hud_sect_shown);
  hud_print(sect_cell(19), k_sect_numbers_format, k_fn_big_text_draw_1x2, k_sect_attribute,
            e != 0 ? e : 3, e + 1);
  if (kt_r16(record + k_hud_sect_new_best) == 1) {
    sect_print(21, k_sect_new_best_format, k_sect_best_attribute);
  } else {
    sect_print(21, k_sect_plain_format, k_sect_attribute);
  }
  sect_print_time(23, k_sect_best_format, s32(record + k_hud_sect_best));
  sect_print(27, k_sect_label_format, k_sect_attribute);
  sect_print_time(29, k_sect_time_format, s32(record + k_hud_sect_last));
}

void sect_lines_blank() {
  sect_print(19, k_sect_blank_1, k_sect_attribute);
  sect_print(21, k_sect_blank_2, k_sect_best_attribute);
  sect_print(23, k_sect_blank_3, k_sect_attribute);
  sect_print(27, k_sect_blank_4, k_sect_best_attribute);
  sect_print(29, k_sect_blank_5, k_sect_attribute);
}

// The checkpoint just passed: the sector's time, the next sector (counted
// the other way round while the car drives the wrong way) and its best.
void sect_checkpoint(uint32_t record, uint32_t car, uint32_t first_slot) {
  kt_w32(record + k_hud_sect_timer, uint32_t(k_sect_shown_fields));
  const int32_t time = s32(record + k_hud_sect_fields);
  kt_w32(record + k_hud_sect_fields, 0);
  kt_w32(record + k_hud_sect_last, uint32_t(time));
  kt_w16(record + k_hud_sect_new_best, 0);
  const uint32_t c = kt_r8(record + k_hud_sect_counter);
  const uint32_t counter = c < k_sect_last_sector ? c + 1 : 0;
  kt_w8(record + k_hud_sect_counter, counter);
  const uint32_t wrong_way = car_flag(car, k_car_flag_wrong_way) ? 1 : 0;
  uint32_t sector = counter;
  if (wrong_way && counter < k_sect_last_sector) sector = 1 - counter;
  kt_w8(record + k_hud_sect_may_show, kt_r8(record + k_hud_sect_wrong_way) == wrong_way ? 1 : 0);
  kt_w8(record + k_hud_sect_wrong_way, wrong_way);
  kt_w8(record + k_hud_sect_shown, sector);
  const uint32_t slot = first_slot + sector;
  const int32_t best = sect_best_read(slot);
  kt_w32(record + k_hud_sect_best, uint32_t(best));
  if (best >= time) {
    sect_best_write(slot, time);
    kt_w32(record + k_hud_sect_best, uint32_t(time));
    kt_w16(record + k_hud_sect_new_best, 1);
  }
}

}  // namespace

// ---- the best sector times ------------------------------------------------------------------------

// Two words a slot, written through the bus: the time with the bytes of
// each half exchanged, then the time byte-reversed.
int32_t sect_best_read(uint32_t slot) {
  const uint32_t at = k_sect_best_slots + k_sect_slot_bytes * slot;
  const uint32_t high = __builtin_bswap32(kt_r32(at)) << 16;
  const uint32_t low = __builtin_bswap32(kt_r32(at + 4)) & 0xFFFF;
  return static_cast<int32_t>(high | low);
}

void sect_best_write(uint32_t slot, int32_t fields) {
  const uint32_t t = uint32_t(fields);
  const uint32_t at = k_sect_best_slots + k_sect_slot_bytes * slot;
  kt_w32(at, (t & 0x00FF00FF) << 8 | ((t >> 8) & 0x00FF00FF));
  kt_w32(at + 4, __builtin_bswap32(t));
}

void sect_best_reset() {
  for (uint32_t k = 0; k < k_sect_slots; k++) {
    sect_best_write(k, s32(k_sect_default_times + 4 * k));
  }
}

// ---- the checkpoint banner and the sector times -----------------------------------------------------

void hud_checkpoint(uint32_t record, uint32_t car) {
  hud_check_banner();
  hud_sect_times(record, car);
}

void hud_check_banner() {
  if (checkpoint_timer() == k_banner_asked) {
    static_cast<void>(sound_queue_command(k_checkpoint_sound));
    palette_reload(k_checkpoint_palette, k_hud_palette_slot, 0);
    kt_w32(k_checkpoint_timer, uint32_t(k_banner_started));
    return;
  }
  tileset_blink(timer_step(k_checkpoint_timer), k_banner_tileset, tile_cell(k_hud_page, 19, 21));
}

void hud_sect_times(uint32_t record, uint32_t car) {
  const uint8_t course = kt_r8(k_course);
  if (!hud_alone_race() || (course != k_sect_course_a && course != k_sect_course_b)) {
    return;
  }
  if (checkpoint_timer() == k_banner_started) {
    sect_checkpoint(record, car, course == k_sect_course_a ? 0 : k_sect_slots_b);
  }
  const int32_t fields = s32(record + k_hud_sect_fields) + 1;
  kt_w32(record + k_hud_sect_fields, uint32_t(fields < k_sect_fields_most ? fields : k_sect_fields_most));
  const int32_t timer = s32(record + k_hud_sect_timer) - 1;
  if (s32(record + k_hud_sect_last) < k_sect_fields_most && timer > 0) {
    kt_w32(record + k_hud_sect_timer, uint32_t(timer));
    if (kt_r8(record + k_hud_sect_may_show) == 1) {
      sect_lines_draw(record);
      return;
    }
  }
  sect_lines_blank();
}

void hud_sect_setup(uint32_t record) {
  kt_w32(record + k_hud_sect_counter, 0);
  kt_w32(record + k_hud_sect_timer, 0);
  kt_w8(record + k_hud_sect_wrong_way, 0);
  kt_w8(record + k_hud_sect_may_show, 0);
  kt_w32(record + k_hud_sect_fields, uint32_t(k_sect_first_start));
  kt_w32(record + k_hud_sect_last, 0);
}

// ---- the lap banner ---------------------------------------------------------------------------------

void hud_lap_time(uint32_t car) {
  const blink b = timer_step(k_lap_timer);
  const uint32_t label_cell = tile_cell(k_hud_page, 25, 15);
  const uint32_t time_cell = tile_cell(k_hud_page, 24, 17);
  if (b == blink::blank) {
    cmd_tileset_blank(k_lap_best_tileset, label_cell);
    hud_print(time_cell, k_lap_banner_blank, k_fn_big_text_draw_2x3, k_lap_attribute);
    return;
  }
  if (b != blink::draw) return;
  const float last_fraction = kt_bits_float(kt_r32(car + k_car_line_difference));
  const bool best = kt_r16(car + k_car_last_lap) == kt_r16(car + k_car_best_lap) &&
                    last_fraction == kt_bits_float(kt_r32(car + k_car_line_fraction));
  cmd_tileset_draw(best ? k_lap_best_tileset : k_lap_other_tileset, label_cell);
  const double whole = static_cast<int16_t>(kt_r16(car + k_car_last_lap));
  const shown_time t =
      clock_from_fields(guest_single::add(whole, last_fraction), k_lap_banner_hundredths_k);
  hud_print(time_cell, k_lap_banner_format, k_fn_big_text_draw_2x3, k_lap_attribute, t.minutes,
            t.seconds, t.hundredths);
}

// ---- the pit notice and the wrong-way warning ----------------------------------------------------

void hud_pit_notice(uint32_t record, uint32_t car) {
  int32_t t = s32(record + k_hud_pit_timer) - 1;
  if (t < 0) {
    if (!car_flag(car, k_car_flag_in_pit)) return;
    t = k_pit_blink;
  }
  const uint32_t cell = tile_cell(k_hud_page, 26, 21);
  if (checkpoint_timer() == k_banner_asked) {
    cmd_tileset_blank(k_pit_tileset, cell);
    return;
  }
  if (checkpoint_timer() != 0) return;
  kt_w32(record + k_hud_pit_timer, uint32_t(t));
  tileset_blink(blink_of(t), k_pit_tileset, cell);
}

void hud_wrong_way(uint32_t record, uint32_t car) {
  const wrong_way_art art = wrong_way_for(kt_r8(k_region));
  if (checkpoint_timer() == k_banner_asked) {
    wrong_way_wipe(art);
    return;
  }
  if (checkpoint_timer() != 0) return;
  const int32_t n = s32(record + k_hud_wrong_way_count);
  if (!car_flag(car, k_car_flag_wrong_way)) {
    if (n == 0) return;
    kt_w32(record + k_hud_wrong_way_count, 0);
    wrong_way_wipe(art);
    return;
  }
  int32_t next = n + 1;
  if (next < 0) next = 0;
  if (next > k_wrong_way_most) next = k_wrong_way_most;
  kt_w32(record + k_hud_wrong_way_count, uint32_t(next));
  if (n == k_wrong_way_gone) {
    wrong_way_wipe(art);
    return;
  }
  const uint32_t cell = n >= k_wrong_way_late ? art.late : art.first;
  const uint32_t fields = kt_r32(k_race_fields);
  if (fields & k_wrong_way_step_bits) return;
  if (fields & k_wrong_way_on_bit) {
    cmd_tileset_draw(art.tileset, cell);
  } else {
    cmd_tileset_blank(art.tileset, cell);
  }
}

uint32_t hud_wrong_way_at(uint32_t late, uint32_t region) {
  const wrong_way_art art = wrong_way_for(region);
  return late ? art.late : art.first;
}
