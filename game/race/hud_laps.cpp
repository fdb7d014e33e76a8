// The HUD's numbers of the race: the lap list with the lap being driven
// (left column), the race clock (top centre), the place with its suffix
// and the car or unit count (top right), the car's name plate and the
// frame of the other-cars display. A race without rival cars shows a fixed
// banner in the place's stead and neither the counts nor the frame.
#include "game/race/best_times.h"
#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/race/hud_print.h"
#include "game/race/logo_page.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/sound_cues.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The select word of a race without rival cars.
constexpr uint32_t k_alone_race = 1;
// The page one tilemap size past k_tilemaps. Only the fixed banner is drawn to it here.
constexpr uint32_t k_page_b = k_tilemaps + k_tilemap_size;


// The lap list: nine rows from row 5, two rows apart.
constexpr uint32_t k_list_rows = 9;
// Row j of the list is at 5 + 2 * j, so the ninth is at row 21 and the running lap below a full
// list at row 23.
constexpr uint32_t k_list_first_row = 5;
constexpr uint32_t k_number_attribute = 23;
constexpr uint32_t k_best_attribute = 17;
constexpr uint32_t k_time_attribute = 1;
constexpr uint32_t k_big_attribute = 10;

// The race clock: its palettes and the fields they come at, the blink
// masks above and below that, and the seconds that take the wide cell.
constexpr int32_t k_clock_warn_at = 570;
constexpr int32_t k_clock_hurry_at = 228;
constexpr uint32_t k_clock_warn_palette = 156;
constexpr uint32_t k_clock_hurry_palette = 157;
constexpr uint32_t k_clock_warn_mask = 0x18;
constexpr uint32_t k_clock_hurry_mask = 0x08;
constexpr uint32_t k_clock_wide_seconds = 100;
constexpr int32_t k_clock_most_seconds = 999;
constexpr uint32_t k_clock_attribute = 15;

constexpr uint32_t k_place_attribute = 11;
constexpr uint32_t k_count_label_tileset = 18;
constexpr uint32_t k_alone_tileset = 148;
constexpr uint32_t k_alone_tileset_region_0 = 103;
constexpr uint32_t k_frame_tileset = 280;
constexpr uint32_t k_frame_tileset_region_0 = 102;

// A line-mask window's corner word: x low, the scan line high.
constexpr uint32_t mask_corner(uint32_t x, uint32_t line) { return line << 16 | x; }

bool race_over() { return static_cast<int32_t>(kt_r32(k_race_over)) == k_race_is_over; }
// Shared by the draw and the blank of the frame, which must name the same tileset.
uint32_t frame_tileset() {
  return kt_r8(k_region) != 0 ? k_frame_tileset : k_frame_tileset_region_0;
}
uint32_t cell_a(uint32_t column, uint32_t row) { return tile_cell(k_hud_page, column, row); }

// The three time parts are passed in the order the formats take them: minutes, seconds,
// hundredths.
void time_print(uint32_t cell, uint32_t format, uint32_t attribute, const shown_time& t) {
  hud_print(cell, format, k_fn_big_text_draw_1x2, attribute, t.minutes, t.seconds, t.hundredths);
}

// The clear print comes first so that it cannot overwrite the new digits. The number's column
// depends on its width: 99 starts at column 23, 100 at column 25.
void hud_clock_print(uint32_t seconds, uint32_t clear_format, uint32_t number_format) {
  hud_print(cell_a(25, 4), clear_format, k_fn_big_text_draw_4x4, k_clock_attribute);
  const uint32_t column = seconds < k_clock_wide_seconds ? 23 : 25;
  hud_print(cell_a(column, 4), number_format, k_fn_big_text_draw_4x4, k_clock_attribute, seconds);
}

// The clock shows whole seconds only; the hundredths are taken because the conversion hands them
// out, and are then dropped.
void clock_running_print(int32_t clock) {
  uint32_t hundredths = 0;
  hud_clock_print(fields_to_seconds(uint32_t(clock), &hundredths), k_clock_clear_format,
                  k_clock_number_format);
}

// The tick routine is called in every blank field, not just at the start of a blink.
void clock_blank() {
  hud_print(cell_a(23, 4), k_clock_blank, k_fn_big_text_draw_4x4, k_clock_attribute);
  race_clock_tick_sound();
}

// The place counts from 0. Place 2 prints as 3 and takes its suffix from byte 4 of the half-word
// table. Callers compare the place with the number of racers first.
void hud_place(int32_t place, uint32_t format) {
  hud_print(cell_a(50, 2), format, k_fn_big_text_draw_3x5, k_place_attribute, place + 1);
  cmd_tileset_draw(kt_r16(k_place_suffix_tilesets + 2 * uint32_t(place)), cell_a(56, 5));
}

// The line mask over the banner's window is cleared before the tileset is drawn on the second
// page.
void hud_alone_banner() {
  cmd_queue(k_fn_tilegen_line_mask_clear, mask_corner(352, 16), mask_corner(480, 56));
  cmd_tileset_draw(kt_r8(k_region) != 0 ? k_alone_tileset : k_alone_tileset_region_0,
                   tile_cell(k_page_b, 46, 2));
}

// A race without rivals has no count to show, and its banner stands in this part of the page.
void hud_count_setup(uint32_t count, uint32_t format) {
  if (hud_alone_race()) return;
  cmd_tileset_draw(k_count_label_tileset, cell_a(52, 1));
  hud_print(cell_a(54, 8), format, k_fn_big_text_draw_2x3, k_big_attribute, count);
}

// The rows of the lap list: the first lap index listed and the count.
struct list_rows {
  uint32_t first, count;
};
// While the race runs, 5 completed laps give first 0 and 5 rows, laps 1 to 5. With 12, first is 3
// and the nine rows hold laps 4 to 12, so the oldest drop off the top.
list_rows lap_list_rows(int32_t completed) {
  if (completed <= 0) return {0, 0};
  const uint32_t n = uint32_t(completed);
  if (n < k_list_rows) return {0, n};
  return {race_over() ? n - k_list_rows - 1 : n - k_list_rows, k_list_rows};
}

}  // namespace

bool hud_alone_race() { return kt_r32(k_word_1051A0) == k_alone_race; }

// ---- the lap list -------------------------------------------------------------------------------

void hud_lap_list(uint32_t car) {
  // The byte is signed: 0xFF reads as -1 and lists no laps.
  const int32_t completed = static_cast<int8_t>(kt_r8(car + k_car_lap_shown));
  const list_rows rows = lap_list_rows(completed);
  // The best time is two parts, whole fields and a fraction of one. Both are needed to find its
  // row.
  const uint32_t best_whole = kt_r16(car + k_car_best_lap);
  const float best_fraction = kt_bits_float(kt_r32(car + k_car_line_fraction));
  for (uint32_t j = 0; j < rows.count; j++) {
    const uint32_t lap = rows.first + j + 1;
    const uint32_t row = k_list_first_row + 2 * j;
    hud_print(cell_a(1, row), k_lap_number_format, k_fn_big_text_draw_1x2, k_number_attribute,
              lap);
    // The tables are indexed by the lap number itself, which counts from 1: lap 4 is at byte 16 of
    // each.
    const uint32_t whole = kt_r32(k_lap_times + 4 * lap);
    const float fraction = kt_bits_float(kt_r32(k_line_fraction_by_lap + 4 * lap));
    // The fraction tells apart laps of equal whole fields. The comparison is exact, and every
    // listed lap that matches both parts gets the best-lap format.
    if (whole == best_whole && fraction == best_fraction) {
      time_print(cell_a(4, row), k_lap_best_format, k_best_attribute,
                 time_for_display(whole, fraction, k_lap_best_hundredths_k));
    } else {
      time_print(cell_a(4, row), k_lap_other_format, k_time_attribute,
                 time_for_display(whole, fraction, k_lap_other_hundredths_k));
    }
  }
  // A finished race has no lap being driven, so only the list stays. With no lap completed the
  // running lap is still printed.
  if (race_over() && completed > 0) return;
  // The lap after the last one listed: with 12 completed, 3 + 9 + 1 = 13.
  const uint32_t current = rows.first + rows.count + 1;
  // True from lap 10 on: two digits start one column further left, at 3 and not 4.
  if (current - 1 > 8) {
    hud_print(cell_a(3, 2), k_current_lap_wide_format, k_fn_big_text_draw_2x3, k_big_attribute,
              current);
  } else {
    hud_print(cell_a(4, 2), k_current_lap_format, k_fn_big_text_draw_2x3, k_big_attribute,
              current);
  }
  // The running lap takes the row after the last listed one, which is row 5 when the list is
  // empty.
  const uint32_t row = k_list_first_row + 2 * rows.count;
  hud_print(cell_a(1, row), k_running_label_format, k_fn_big_text_draw_1x2, k_number_attribute,
            current);
  // Fields since this lap began: the race's field counter less its value at the lap's start.
  const uint32_t driven = kt_r32(k_race_fields) - kt_r32(car + k_car_lap_start);
  time_print(cell_a(4, row), k_running_time_format, k_time_attribute,
             time_for_display(driven, kt_bits_float(kt_r32(car + k_car_race_fraction)),
                              k_lap_running_hundredths_k));
}

// ---- the race clock -----------------------------------------------------------------------------

void hud_race_clock() {
  const int32_t clock = static_cast<int32_t>(kt_r32(k_race_clock));
  // A negative clock draws nothing and leaves the cells as they are.
  if (clock < 0) return;
  if (clock > k_clock_warn_at) {
    clock_running_print(clock);
  } else if (clock == k_clock_warn_at) {
    // The palette is loaded only in a field that sees exactly this value, so it is not loaded
    // again through the blinking that follows. The test for 228 works the same way.
    palette_reload(k_clock_warn_palette, k_hud_palette_slot, 0);
    clock_running_print(clock);
  } else if (clock == k_clock_hurry_at) {
    palette_reload(k_clock_hurry_palette, k_hud_palette_slot, 0);
    clock_blank();
  } else {
    // Between the two limits mask 0x18 shows the number for 24 fields in 32. Below 228 mask 0x08
    // shows it for 8 in 16, and a clock of 0 is blank.
    const uint32_t mask = clock > k_clock_hurry_at ? k_clock_warn_mask : k_clock_hurry_mask;
    if (uint32_t(clock) & mask) {
      clock_running_print(clock);
    } else {
      clock_blank();
    }
  }
}

// The steady form of the clock, without blink, palette change or tick. A clock of -1 reads as 0,
// and the seconds are held to 0..999 to fit three digits.
void hud_race_clock_stopped() {
  const int32_t clock = static_cast<int32_t>(kt_r32(k_race_clock));
  uint32_t hundredths = 0;
  int32_t seconds = int32_t(fields_to_seconds(clock == -1 ? 0 : uint32_t(clock), &hundredths));
  if (seconds < 0) seconds = 0;
  if (seconds > k_clock_most_seconds) seconds = k_clock_most_seconds;
  hud_clock_print(uint32_t(seconds), k_clock_stopped_clear_format, k_clock_stopped_number_format);
}

// ---- the place ----------------------------------------------------------------------------------

void hud_position(uint32_t car) {
  if (hud_alone_race()) {
    hud_alone_banner();
    return;
  }
  hud_print(cell_a(52, 11), k_cars_gone_format, k_fn_text_draw, 0, kt_r8(k_cars_gone));
  const int32_t place = static_cast<int8_t>(kt_r8(car + k_car_place));
  // A place at or past the car count prints nothing, so the last place printed stays.
  if (place < static_cast<int32_t>(kt_r32(k_race_cars))) hud_place(place, k_place_format);
}

void hud_link_position(uint32_t car) {
  if (hud_alone_race()) {
    hud_alone_banner();
    return;
  }
  // A linked race has its own place byte and racer count, and prints no count of cars gone.
  const int32_t place = static_cast<int8_t>(kt_r8(car + k_car_link_place));
  if (place < int32_t(kt_r8(k_link_racers))) hud_place(place, k_link_place_format);
}

// ---- the set-ups and the frame ------------------------------------------------------------------

void hud_car_count_setup() { hud_count_setup(kt_r32(k_race_cars), k_car_count_format); }
// The racer count is a byte, while the car count above is a whole word.
void hud_racer_count_setup() { hud_count_setup(kt_r8(k_link_racers), k_racer_count_format); }

// Car 3 takes the half-word at byte 6 of the plate table.
void hud_car_plate_setup() {
  cmd_tileset_draw(kt_r16(k_car_plate_tilesets + 2 * kt_r8(k_chosen_car)), cell_a(19, 1));
}

// The test for a race without rivals is made here; hud_speedo_frame itself draws unconditionally.
void hud_speedo_setup(uint32_t record) {
  if (!hud_alone_race()) hud_speedo_frame(record);
}

// Drawing the frame also puts the radar height back to its starting value, dropping what the
// player had set with the switches.
void hud_speedo_frame(uint32_t record) {
  kt_w32(record + k_hud_radar_height, kt_r32(k_radar_height_k));
  cmd_tileset_draw(frame_tileset(), cell_a(49, 13));
}

void hud_speedo_frame_clear() {
  if (!hud_alone_race()) cmd_tileset_blank(frame_tileset(), cell_a(49, 13));
}

void hud_band_unmask() {
  cmd_queue(k_fn_tilegen_line_mask_clear, mask_corner(192, 8), mask_corner(312, 64));
}
