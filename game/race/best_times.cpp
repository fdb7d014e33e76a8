// The best-times tables in backup RAM and in RAM, and the best-times screen.
#include "game/race/best_times.h"

#include "game/cars/car_map.h"
#include "game/race/hud_print.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/backup.h"
#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/system_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// A time entered is entry 5's until the sort places it.
constexpr uint32_t k_last_entry = k_best_block_entries - 1;

uint32_t entry_at(uint32_t block, uint32_t index) { return block + k_best_entry_bytes * index; }

// The logical key of a bank's table for a game mode, from the program
// image's list; false when the mode has no key there.
bool table_key(uint32_t key_list, uint32_t mode, uint32_t* key) {
  if (mode >= k_best_modes) {
    kt_log_write("[race] game mode %u has no best-times table: the tables are left as they are\n",
                 mode);
    return false;
  }
  *key = kt_r32(key_list + 4 * mode);
  return true;
}

// Tests the same word as best_times_table, so a save pairs the RAM block with the keys of its own
// bank. Change the two tests together, or one bank's times land in the other's keys.
uint32_t race_key_list() {
  return kt_r32(k_word_1051A0) == k_rivals_off ? k_best_key_list_alone : k_best_key_list_rivals;
}

// Whether the upper of two neighbouring entries is slower than the lower.
bool slower(uint32_t upper, uint32_t lower) {
  // Whole fields decide first and the corrections only break a tie: 5000 with -0.25 ranks ahead of
  // 5000 with -0.10. Two entries equal in both give false, so the sort leaves them where they are.
  const uint32_t a = kt_r32(upper + k_best_entry_time);
  const uint32_t b = kt_r32(lower + k_best_entry_time);
  if (a != b) return a > b;
  return kt_rf32(upper + k_best_entry_correction) > kt_rf32(lower + k_best_entry_correction);
}

// Swaps bytes +2 to +15 of two entries: the rank bytes stay with the slot.
void swap_times(uint32_t a, uint32_t b) {
  // The swap goes byte by byte, so the name and the float correction move as raw bits without any
  // conversion.
  for (uint32_t at = k_best_entry_car; at < k_best_entry_bytes; at++) {
    const uint32_t x = kt_r8(a + at);
    kt_w8(a + at, kt_r8(b + at));
    kt_w8(b + at, x);
  }
}

}  // namespace

// ---- the tables --------------------------------------------------------------------------------

void best_times_defaults_write() {
  const uint32_t banks[2][2] = {{k_best_keys_rivals, k_best_defaults_rivals},
                                {k_best_keys_alone, k_best_defaults_alone}};
  for (const auto& [bank_key, defaults] : banks) {
    for (uint32_t mode = 0; mode < k_best_modes; mode++) {
      // The three mode tables of a bank lie end to end, 400 bytes each, with a block of 80 bytes
      // for a course: mode 2, course 3 starts 2 x 400 + 3 x 80 = 1040 past the bank's key.
      const uint32_t key = bank_key + k_best_table_bytes * mode;
      for (uint32_t course = 0; course < k_best_courses; course++) {
        const uint32_t row = k_course_rows + k_course_row_bytes * course;
        // The course row's second word points to a list of bytes, one a mode. The defaults
        // themselves have no mode, so this multiplier is the sole difference between the mode
        // tables.
        const uint32_t multiplier = kt_r8(kt_r32(row + 4) + mode);
        const uint32_t from = defaults + k_best_block_bytes * course;
        const uint32_t to = key + k_best_block_bytes * course;
        for (uint32_t e = 0; e < k_best_block_bytes; e += k_best_entry_bytes) {
          bkup_write32(to + e, kt_r32(from + e));
          // Only the time word is scaled; the rank, car and mark before it and the name and
          // correction after it are copied as they are.
          bkup_write32(to + e + 4, kt_r32(from + e + 4) * multiplier);
          bkup_write32(to + e + 8, kt_r32(from + e + 8));
          bkup_write32(to + e + 12, kt_r32(from + e + 12));
        }
      }
    }
  }
}

void best_times_load() {
  const uint32_t lists[2] = {k_best_key_list_rivals, k_best_key_list_alone};
  const uint32_t tables[2] = {k_best_times_rivals, k_best_times_alone};
  for (uint32_t bank = 0; bank < 2; bank++) {
    uint32_t key = 0;
    // Both banks are asked with the same mode, so a mode without a key returns on the first bank
    // and both RAM tables keep what they held.
    if (!table_key(lists[bank], kt_r8(k_game_mode), &key)) return;
    for (uint32_t at = 0; at < k_best_table_bytes; at += 4) {
      kt_w32(tables[bank] + at, bk_get32(key + at));
    }
  }
}

void best_times_course_select() {
  const uint32_t course = kt_r8(k_course);
  // These words hold addresses inside the RAM tables, not copies, so a later load shows through
  // them. They have to be set again whenever the course changes, since entering, sorting, saving
  // and drawing all go through them.
  kt_w32(k_best_block_rivals, k_best_times_rivals + k_best_block_bytes * course);
  kt_w32(k_best_block_alone, k_best_times_alone + k_best_block_bytes * course);
}

uint32_t best_times_table() {
  return kt_r32(kt_r32(k_word_1051A0) == k_rivals_off ? k_best_block_alone : k_best_block_rivals);
}

void best_times_enter() {
  // Cleared before any test, so that each early return below leaves 0, meaning that no entry was
  // made.
  kt_w32(k_best_times_rank, 0);
  if ((kt_r32(k_race_over) & k_race_over_finished) == 0 || kt_r8(k_linked_finish) != 0) return;
  const uint32_t last = entry_at(best_times_table(), k_last_entry);
  const uint32_t time = kt_r32(k_race_fields);
  // The car's fraction is stored negated: 5000 fields with a fraction of 0.25 stand for 4999.75,
  // so the smaller correction is the faster time.
  const float correction = -static_cast<float>(kt_rf32(kt_r32(k_player_car) + k_car_race_fraction));
  const uint32_t held = kt_r32(last + k_best_entry_time);
  if (held < time) return;
  if (held == time && !(correction < kt_rf32(last + k_best_entry_correction))) return;
  // The old fifth entry is overwritten here and lost; the sort then moves the new one up from its
  // slot.
  kt_w32(last + k_best_entry_time, time);
  kt_wf32(last + k_best_entry_correction, correction);
  kt_w8(last + k_best_entry_mark, kt_r32(k_race_start_cleared));
  kt_w8(last + k_best_entry_car, kt_r8(k_chosen_car));
  kt_w32(k_best_times_rank, best_times_sort());
}

uint32_t best_times_sort() {
  const uint32_t block = best_times_table();
  // The name goes in before the entry moves, because the swaps below carry it along to the final
  // slot.
  kt_w32(entry_at(block, k_last_entry) + k_best_entry_name, kt_r32(k_best_times_name));
  uint32_t at = k_last_entry;
  // One pass is enough only because the four entries above are already in order. A 5000 put under
  // 4800, 4900, 5100 and 5200 swaps twice and rests at index 2, whose own rank byte is returned.
  while (at > 0 && slower(entry_at(block, at - 1), entry_at(block, at))) {
    swap_times(entry_at(block, at - 1), entry_at(block, at));
    at--;
  }
  return kt_r8(entry_at(block, at) + k_best_entry_rank);
}

// Rank 0 reads the 16 bytes before the block, as the game does: the name
// entry runs only after an entry.
uint32_t best_times_player_record(uint32_t* name) {
  const uint32_t rank = kt_r32(k_best_times_rank);
  // Takes the rank number as the slot's index plus one, which holds while the rank bytes count up
  // from 1 in slot order.
  const uint32_t entry = best_times_table() + k_best_entry_bytes * (rank - 1);
  *name = entry + k_best_entry_name;
  return kt_r8(entry + k_best_entry_rank);
}

void best_times_save() {
  uint32_t key = 0;
  if (!table_key(race_key_list(), kt_r8(k_game_mode), &key)) return;
  key += k_best_block_bytes * kt_r8(k_course);
  const uint32_t block = best_times_table();
  bkup_block_begin();
  for (uint32_t at = 0; at < k_best_block_bytes; at += 4) {
    // The value is read as it is queued, so the name's letters must be in the block before the
    // save is called.
    bkup_block_queue({.value = kt_r32(block + at), .second = 0, .target = key + at, .size = 4});
  }
  bkup_block_commit();
}

// ---- the screen ------------------------------------------------------------------------------

namespace {

// Page A, where the screen's rows and texts lie; the titles' tilesets.
constexpr uint32_t k_page_a = k_tilemaps;
constexpr uint32_t k_title_tileset = 79;
constexpr uint32_t k_alone_title_tileset = 148;
constexpr uint32_t k_alone_title_tileset_region_0 = 103;
constexpr uint32_t k_mark_tileset = 74;

// The line-mask window the screen opens: lines 0 to 104, x 0 to 504.
constexpr uint32_t k_window_start = 0 << 16 | 0;
// The line is in the high half and x in the low half: 104 and 504 make 0x006801F8.
constexpr uint32_t k_window_end = 104 << 16 | 504;

// The rows' place and their clock: row i of the first table at timer
// 626 - 4 i, its wipe from 284, row i of the second at 227 - 4 i.
constexpr uint32_t k_rows_column = 11;
constexpr uint32_t k_rows_first_line = 14;
constexpr uint32_t k_rows_line_step = 4;
constexpr int32_t k_first_rows_at = 626;
constexpr int32_t k_wipe_at = 284;
constexpr int32_t k_second_rows_at = 227;
constexpr int32_t k_row_fields = 4;

// The row's columns after its start: the time and name, the car, the mark.
constexpr uint32_t k_time_column = 6;
constexpr uint32_t k_car_column = 15;
constexpr uint32_t k_mark_column = 40;
constexpr uint32_t k_text_attribute = 2;

// A row cell: the column wraps inside the line's 64 cells.
uint32_t row_cell(uint32_t column, uint32_t line) {
  // Without the mask a column past 63 would run into the next line: column 70 gives 140, masked to
  // 12, which is column 6 of the same line.
  return k_page_a + 128 * line + ((2 * column) & 0x7F);
}

// The row of the clock value t among five listed from the first, 4 apart;
// -1 for a value that is not listed.
int32_t listed_row(int32_t t, int32_t first) {
  const int32_t d = first - t;
  // From 626, the value 618 gives d = 8 and row 2, 617 falls between rows, and 606 gives 20, past
  // the last row's 16.
  if (d < 0 || d > k_row_fields * int32_t(k_best_block_entries - 1) || d % k_row_fields != 0) {
    return -1;
  }
  return d / k_row_fields;
}

uint32_t row_line(int32_t row) { return k_rows_first_line + k_rows_line_step * uint32_t(row); }

void table_row(uint32_t block_word, int32_t row) {
  best_time_row_draw(entry_at(kt_r32(block_word), uint32_t(row)), k_rows_column, row_line(row));
}

}  // namespace

shown_time time_for_display(uint32_t fields, float correction, uint32_t scale) {
  return clock_from_fields(guest_single::add(static_cast<double>(fields), correction), scale);
}

shown_time clock_from_fields(double t, uint32_t scale) {
  field_time split{};
  const float fraction = fields_float_to_time(t, &split);
  shown_time out{split.hours, split.minutes, split.seconds,
                 static_cast<uint32_t>(kt_round_i32(guest_single::mul(fraction, kt_rf32(scale))))};
  // Rounding can reach 100: with a scale of 100, 1:59.997 gives 100 hundredths and has to show as
  // 2:00.00. The carry runs on into the minutes and hours; the hours have no limit.
  if (out.hundredths > 99) {
    out.hundredths -= 100;
    out.seconds++;
    if (out.seconds == 60) {
      out.seconds = 0;
      out.minutes++;
      if (out.minutes == 60) {
        out.minutes = 0;
        out.hours++;
      }
    }
  }
  return out;
}

void best_times_screen_start(uint32_t record) {
  cmd_queue(k_fn_tilegen_line_mask_clear, k_window_start, k_window_end);
  cmd_tileset_draw(k_title_tileset, k_best_title_cell);
  cmd_tileset_draw(kt_r16(k_best_title_tilesets + 2 * kt_r8(k_course)), k_best_course_title_cell);
  // Replaces the task's routine, so the window and the titles above are set up once and the step
  // runs from then on.
  kt_w32(record + k_task_routine_word, k_fn_best_times_screen_step);
}

void best_times_screen_step(uint32_t) {
  // Each row is drawn at a single value of the timer, so a value that is skipped leaves its row
  // undrawn or unwiped. The signed reading keeps the second title drawn if the timer goes below 0.
  const int32_t t = static_cast<int32_t>(kt_r32(k_state_timer));
  if (const int32_t row = listed_row(t, k_first_rows_at); row >= 0) {
    table_row(k_best_block_rivals, row);
  }
  if (const int32_t row = listed_row(t, k_wipe_at); row >= 0) {
    // Wipes the same lines the first table used, 14 to 30. The last wipe is at 268, well before
    // the second table starts on those lines at 227.
    hud_print(row_cell(k_rows_column, row_line(row)), k_best_wipe_text, k_fn_big_text_draw_2x3,
              k_text_attribute);
  }
  if (t <= k_second_rows_at) {
    // Unlike the rows, this title is drawn again on each call from 227 down.
    cmd_tileset_draw(kt_r8(k_region) != 0 ? k_alone_title_tileset : k_alone_title_tileset_region_0,
                     k_best_alone_title_cell);
    if (const int32_t row = listed_row(t, k_second_rows_at); row >= 0) {
      table_row(k_best_block_alone, row);
    }
  }
}

void best_time_row_draw(uint32_t entry, uint32_t column, uint32_t line) {
  cmd_tileset_draw(kt_r16(k_best_rank_tilesets + 2 * kt_r8(entry + k_best_entry_rank)),
                   row_cell(column, line));
  const shown_time time =
      time_for_display(kt_r32(entry + k_best_entry_time),
                       static_cast<float>(kt_rf32(entry + k_best_entry_correction)),
                       k_best_fraction_scale);
  // The name is passed as an address and the hours are left out, so a time of an hour or more
  // shows only its minutes and below.
  hud_print(row_cell(column + k_time_column, line), k_best_row_format, k_fn_big_text_draw_2x3,
            k_text_attribute, entry + k_best_entry_name, time.minutes, time.seconds,
            time.hundredths);
  cmd_tileset_draw(kt_r16(k_best_car_tilesets + 2 * kt_r8(entry + k_best_entry_car)),
                   row_cell(column + k_car_column, line));
  if (kt_r8(entry + k_best_entry_mark) == 1) {
    cmd_tileset_draw(k_mark_tileset, row_cell(column + k_mark_column, line));
  }
}

// ---- adapters ----------------------------------------------------------------------------------

void best_times_player_record_abi() {
  uint32_t name = 0;
  // The rank number goes back in r3 and the name's address, an out parameter on the C++ side, in
  // r4.
  kt_ctx.r[3] = best_times_player_record(&name);
  kt_ctx.r[4] = name;
}

RACE_BEST_TIMES_ROUTINES(KT_ROUTINE_FORMS)
