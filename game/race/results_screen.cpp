// The results screen, the staff roll and the link caption.
#include "game/race/results_screen.h"

#include "game/race/best_times.h"
#include "game/race/hud_print.h"
#include "game/race/logo_page.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/race_screens.h"
#include "game/cars/car_map.h"
#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/sound_cues.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// A race without rivals: the timer that ends an unfinished one soon, the
// goal banner's window, tileset, cell and sound.
constexpr int32_t k_alone_unfinished_fields = 171;
constexpr screen_window k_goal_window = {32, 152, 464, 208};
constexpr uint32_t k_goal_tileset = 197;
constexpr uint32_t k_goal_cell = tile_cell(k_page_b, 4, 19);
constexpr uint32_t k_sound_goal = 0xA01200;

// A race with rivals: the two windows, the title, the place's cell and
// attribute, the place picture's cell, the lap watch's sound, and the
// time-left sounds' last row.
constexpr screen_window k_place_window = {128, 64, 376, 112};
constexpr screen_window k_picture_window = {112, 136, 392, 224};
constexpr uint32_t k_results_tileset = 98;
constexpr uint32_t k_results_cell = tile_cell(k_page_b, 16, 8);
constexpr uint32_t k_place_cell = tile_cell(k_page_b, 14, 17);
constexpr uint32_t k_place_attribute = 16;
constexpr uint32_t k_picture_cell = tile_cell(k_page_b, 38, 20);
constexpr uint32_t k_sound_lap_watch = 0xA01207;
constexpr int32_t k_time_left_most = 5;

// The race time's and the best lap's cells and attribute.
constexpr uint32_t k_time_cell = tile_cell(k_page_a, 13, 32);
constexpr uint32_t k_lap_cell = tile_cell(k_page_a, 15, 36);
constexpr uint32_t k_time_attribute = 2;

// The staff roll: its length's scale and base, its bank, an entry's size
// and fields, the end mark, and the lines an entry stays in the picture.
constexpr uint32_t k_roll_fields_each = 8;
constexpr uint32_t k_roll_fields_base = 400;
constexpr uint32_t k_roll_bank = 4;
constexpr uint32_t k_roll_entry_bytes = 8;
constexpr uint32_t k_roll_column = 2;
constexpr uint32_t k_roll_line = 3;
constexpr uint32_t k_roll_position = 4;
constexpr int32_t k_table_end = -1;
constexpr int32_t k_roll_shown_lines = 448;
constexpr uint32_t k_roll_record_bytes = 8;  // +52 to +59
// An index is a byte: the walk stops before it would wrap.
constexpr uint32_t k_roll_index_most = 0xFF;

// The caption: the timers that draw and blank it, the count's cells,
// phase bits, format's draw routine and attribute and its blank's size;
// the rows' size and the most a walk reads.
constexpr int32_t k_caption_shown_at = 1408;
constexpr int32_t k_caption_blanked_at = 128;
constexpr uint32_t k_count_cell_region_0 = tile_cell(k_page_a, 3, 13);
constexpr uint32_t k_count_cell_other = tile_cell(k_page_a, 21, 13);
constexpr uint32_t k_count_phase = 0x38;
constexpr uint32_t k_count_attribute = 25;
constexpr uint32_t k_count_width = 5;
constexpr uint32_t k_count_height = 7;
constexpr uint32_t k_caption_row_bytes = 4;
constexpr uint32_t k_caption_rows_most = 256;
constexpr uint32_t k_caption_column_bits = 0x7E;


// A cell of page A at a column and a line; the caption masks the column.
uint32_t roll_cell(uint32_t column, uint32_t line) { return k_page_a + (2 * column | line << 7); }

// The best lap in fields: the whole fields plus the line fraction, added
// in single precision.
double best_lap_fields(uint32_t car) {
  return guest_single::add(static_cast<double>(kt_r16(car + k_car_best_lap)),
                           kt_rf32(car + k_car_line_fraction));
}

void times_print(uint32_t car) {
  const double race = guest_single::sub(static_cast<double>(static_cast<float>(kt_r32(k_race_fields))),
                                        kt_rf32(car + k_car_race_fraction));
  const shown_time t = clock_from_fields(race, k_results_time_scale);
  hud_print(k_time_cell, k_results_time_format, k_fn_big_text_draw_2x3, k_time_attribute,
            t.minutes, t.seconds, t.hundredths);
  const shown_time lap = clock_from_fields(best_lap_fields(car), k_results_lap_scale);
  hud_print(k_lap_cell, k_results_lap_format, k_fn_big_text_draw_2x3, k_time_attribute,
            lap.minutes, lap.seconds, lap.hundredths);
}

// The place, its picture and its sound: the lap watch's, or for a first
// place the row of the whole seconds left on the clock.
void place_draw(bool finished) {
  const uint32_t place = kt_r8(k_final_place);
  const uint32_t p = place + 1;
  window_open(k_place_window);
  window_open(k_picture_window);
  cmd_tileset_draw(k_results_tileset, k_results_cell);
  hud_print(k_place_cell, k_results_place_format, k_fn_big_text_draw_11x11, k_place_attribute, p);
  cmd_tileset_draw(kt_r16(k_place_tilesets + 2 * p), k_picture_cell);
  if (kt_r32(k_race_start_cleared) == k_lap_watch_mark) {
    if (finished) race_sound(k_sound_lap_watch);
    return;
  }
  if (place != 0 || !finished) return;
  uint32_t hundredths = 0;
  int32_t s = static_cast<int32_t>(fields_to_seconds(kt_r32(k_race_clock), &hundredths));
  if (s < 0) s = 0;
  if (s > k_time_left_most) s = k_time_left_most;
  race_sound(kt_r32(k_time_left_sounds + 4 * static_cast<uint32_t>(s)));
}

}  // namespace

// ---- the results -------------------------------------------------------------------------------

void results_screen_init(uint32_t task) {
  for (uint32_t page = 0; page < k_tilemap_count; page++) {
    static_cast<void>(cmd_tilemap_clear(k_tilemaps + k_tilemap_size * page));
  }
  static_cast<void>(layer_ctrl_set(k_layers_screens));
  static_cast<void>(sound_reset());
  const bool finished = (kt_r32(k_race_over) & k_race_over_finished) != 0;
  if (kt_r32(k_word_1051A0) == k_rivals_off) {
    if (!finished) {
      kt_w32(k_state_timer, static_cast<uint32_t>(k_alone_unfinished_fields));
      kt_w32(task + k_task_routine_word, k_fn_results_screen_frame);
      return;
    }
    window_open(k_goal_window);
    cmd_tileset_draw(k_goal_tileset, k_goal_cell);
    race_sound(k_sound_goal);
  } else {
    place_draw(finished);
  }
  times_print(kt_r32(k_player_car));
  kt_w32(task + k_task_routine_word, k_fn_results_screen_frame);
}

void results_screen_frame(uint32_t) {
  state_skip_on_start();
  if (state_timer() != 0) return;
  window_close(k_place_window);
  window_close(k_picture_window);
}

// ---- the staff roll -------------------------------------------------------------------------------

void staff_roll_init(uint32_t task) {
  kt_w16(task + k_task_counter, 0);
  for (uint32_t i = 0; i < k_roll_record_bytes; i++) kt_w8(task + k_roll_draw_index + i, 0);
  kt_w32(k_state_timer, k_roll_fields_each * kt_r32(k_staff_roll_length) + k_roll_fields_base);
  kt_w32(task + k_task_routine_word, k_fn_staff_roll_frame);
}

namespace {

uint32_t roll_entry(uint32_t index) { return k_staff_roll_entries + k_roll_entry_bytes * index; }
int32_t roll_position(uint32_t index) { return kt_rs16(roll_entry(index) + k_roll_position); }

void roll_entry_put(uint32_t index, bool draw) {
  const uint32_t entry = roll_entry(index);
  const uint32_t cell = roll_cell(kt_r8(entry + k_roll_column), kt_r8(entry + k_roll_line));
  if (draw) {
    cmd_tileset_draw(kt_r16(entry), cell);
  } else {
    cmd_tileset_blank(kt_r16(entry), cell);
  }
}

// Puts the entries from the index byte on while the test holds, moving the
// index past each; a table without its end stops at the last index.
template <class Due>
void roll_walk(uint32_t index_cell, bool draw, Due due) {
  uint32_t index = kt_r8(index_cell);
  while (index < k_roll_index_most && roll_position(index) != k_table_end &&
         due(roll_position(index))) {
    roll_entry_put(index, draw);
    index++;
    kt_w8(index_cell, static_cast<uint8_t>(index));
  }
}

}  // namespace

void staff_roll_frame(uint32_t task) {
  state_skip_on_start();
  const uint32_t n = (kt_r16(task + k_task_counter) + 1) & 0xFFFF;
  kt_w16(task + k_task_counter, n);
  kt_w16(k_layer_a_scroll_y, n);
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_roll_bank, &old_bank, &word));
  const int32_t at = static_cast<int32_t>(n);
  roll_walk(task + k_roll_draw_index, true, [at](int32_t position) { return position <= at; });
  roll_walk(task + k_roll_blank_index, false,
            [at](int32_t position) { return position + k_roll_shown_lines <= at; });
}

// ---- the link caption -----------------------------------------------------------------------------

void attract_link_caption() {
  if (kt_r8(k_link_setting) != 0) link_caption_draw();
}

namespace {

// Every row of the region's caption up to its end mark, 256 at most.
void caption_rows(bool draw) {
  const uint32_t rows = kt_r8(k_region) == 0 ? k_caption_rows_region_0 : k_caption_rows_other;
  for (uint32_t i = 0; i < k_caption_rows_most; i++) {
    const uint32_t row = rows + k_caption_row_bytes * i;
    const int32_t tileset = kt_rs16(row);
    if (tileset == k_table_end) return;
    const uint32_t cell =
        k_page_a + (((2 * kt_r8(row + 2)) & k_caption_column_bits) | kt_r8(row + 3) << 7);
    if (draw) {
      cmd_tileset_draw(static_cast<uint32_t>(tileset), cell);
    } else {
      cmd_tileset_blank(static_cast<uint32_t>(tileset), cell);
    }
  }
}

}  // namespace

void link_caption_draw() {
  const int32_t t = state_timer();
  uint32_t old_bank = 0, word = 0, ignored = 0;
  static_cast<void>(crom_set_bank(k_roll_bank, &old_bank, &word));
  if (t == k_caption_shown_at) {
    caption_rows(true);
  } else if (t == k_caption_blanked_at) {
    caption_rows(false);
  } else if (t > k_caption_blanked_at && t < k_caption_shown_at) {
    const uint32_t q = kt_r8(k_region) == 0 ? k_count_cell_region_0 : k_count_cell_other;
    if (static_cast<uint32_t>(t) & k_count_phase) {
      hud_print(q, k_caption_count_format, k_fn_big_text_draw_5x7, k_count_attribute,
                kt_r8(k_link_count));
    } else {
      cmd_blank_fill(q, k_count_width, k_count_height);
    }
  }
  static_cast<void>(crom_set_bank(old_bank, &ignored, &word));
}

RACE_RESULTS_ROUTINES(KT_ROUTINE_FORMS)
