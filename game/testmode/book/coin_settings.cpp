// The coin settings. The manual page is data like the port's pages: five
// item records of the program image, each with its value descriptor,
// walked by the page's frame and drawing.
#include "game/testmode/book/coin_settings.h"

#include <algorithm>

#include "game/race/race_map.h"
#include "game/system/system_map.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_coin_row = 5, k_coin_column = 20;
constexpr uint32_t k_coin_values_row = 7;
constexpr uint32_t k_coin_bytes_column = 36;
constexpr uint32_t k_coin_second_group_row = 13;
// A preset's row holds two such groups back to back: bytes 0 to 4 print from screen row 7, bytes 5
// to 9 from row 13.
constexpr uint32_t k_coin_group_bytes = 5;
constexpr uint32_t k_title_row = 3, k_footer_row = 33, k_page_column = 20;
constexpr uint32_t k_cursor_column = 8;
constexpr uint32_t k_summary_row = 5, k_summary_column = 20;
constexpr uint32_t k_summary_coin_row = 27, k_summary_coin_column = 18;
// The three coin values are stored 1 to 9 and chosen 0 to 8.
constexpr uint32_t k_coin_values = 3;
constexpr uint32_t k_choice_most = 8;
constexpr uint32_t k_stored_most = 9;
// The cursor's start and its wrap point; with the five items this is 4.
constexpr uint32_t k_last_item = k_manual_items - 1;

// The summary's bytes, line by line.
constexpr uint32_t k_summary_bytes[8] = {k_link_setting, k_car_number,     k_setting_drive_index,
                                         k_difficulty,   k_attract_sound,  k_game_mode,
                                         k_select_drive_setting, k_watch_cabinet_b};

uint32_t cell(uint32_t row, uint32_t column) { return text_cell(k_text_layer_0, column, row); }

uint32_t record_of(uint32_t item) { return k_manual_records + k_item_bytes * item; }
uint32_t cursor() { return kt_r8(k_page_cursor); }

// Drawing only writes text, so the layers are cleared first; otherwise the mark at the old cursor
// row would stay on screen.
void redraw() {
  text_layers_clear();
  manualset_draw();
}

// The descriptor holds the address of the setting's byte, not the value, so the byte is read anew
// on each draw. A non-zero names address is a table of text addresses, one word per value, and the
// byte picks its entry unchecked; a zero one prints the byte as a number.
void draw_value(uint32_t desc, uint32_t row) {
  const uint32_t s = kt_r8(kt_r32(desc + k_desc_setting));
  const uint32_t names = kt_r32(desc + k_desc_names);
  const uint32_t at = cell(row, kt_r8(desc + k_desc_column));
  if (names != 0) {
    (void)con_printf_guest(at, k_manual_name_format, kt_r32(names + 4 * s));
  } else {
    (void)con_printf_guest(at, k_manual_number_format, s);
  }
}

}  // namespace

void coinsetting_next() {
  const uint32_t s = kt_r8(k_setting_coin_preset);
  // The step wraps to 1, not 0, because 0 means the manual setting, which is set by entering the
  // manual page. From 0 the first step gives preset 1.
  kt_w8(k_setting_coin_preset, uint8_t(s < k_coin_settings_last ? s + 1 : 1));
  kt_w8(k_test_page, k_page_coin_menu);
}

void coinsetting_draw() {
  const uint32_t s = kt_r8(k_setting_coin_preset);
  const uint32_t first = cell(k_coin_row, k_coin_column);
  const uint32_t values = cell(k_coin_values_row, k_coin_column);
  if (s == 0) {
    (void)con_printf_guest(first, k_coin_manual_formats[0], k_coin_label_text);
    (void)con_printf_frame(values, k_coin_manual_formats[1], k_coin_column_text,
                           k_coin_manual_text, k_coin_column_text, k_coin_manual_text);
    return;
  }
  (void)con_printf_guest(first, k_coin_preset_formats[0], k_coin_label_text, s);
  (void)con_printf_guest(values, k_coin_preset_formats[1], k_coin_column_text,
                         k_coin_column_text);
  // The preset number indexes the rows directly, with no 1 taken off: preset 1 reads one row
  // length past the table's start.
  const uint32_t row = k_coin_setting_rows + k_coin_setting_row_bytes * s;
  const uint32_t group_rows[2] = {k_coin_values_row, k_coin_second_group_row};
  for (uint32_t g = 0; g < 2; g++) {
    uint32_t at = cell(group_rows[g], k_coin_bytes_column);
    for (uint32_t i = 0; i < k_coin_group_bytes; i++) {
      // Each print starts at the cell where the last one ended, so the five bytes of a group
      // follow one another.
      at = con_printf_guest(at, k_coin_byte_formats[g], kt_r8(row + k_coin_group_bytes * g + i),
                            k_coin_preset_text);
    }
  }
}

// ---- the manual page --------------------------------------------------------------------------

// Entering sets the manual setting even when the page is left unchanged.
void manualset_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  kt_w8(k_page_cursor, uint8_t(k_last_item));
  // Must come before the redraw, which shows the bytes as they stand in the settings. The
  // conversion works in place, so each entry needs exactly one manualset_exit to undo it.
  coinset_to_choices();
  kt_w8(k_setting_coin_preset, 0);
  redraw();
}

void manualset_frame() {
  const uint32_t edges = kt_r32(k_switch_pressed);
  const uint32_t c = cursor();
  // A cursor move wins over a select on the same frame, and next wins over previous.
  if (edges & (k_sw_next | k_sw_previous)) {
    if (edges & k_sw_next) {
      kt_w8(k_page_cursor, uint8_t(c >= k_last_item ? 0 : c + 1));
    } else {
      // A cursor byte beyond the last item also lands on the last item here, and on item 0 with
      // next. With five items, previous from 0 gives 4.
      kt_w8(k_page_cursor, uint8_t(c == 0 || c > k_last_item ? k_last_item : c - 1));
    }
    redraw();
    return;
  }
  if ((edges & k_sw_select) == 0) return;
  const uint32_t action = kt_r32(record_of(c) + k_item_action);
  // The two known guest addresses run as native calls; another address in the record goes through
  // kt_call.
  if (action == k_fn_manualset_item_next) {
    manualset_item_next();
  } else if (action == k_fn_manualset_exit) {
    manualset_exit();
  } else {
    kt_call(action);
  }
}

void manualset_item_next() {
  const uint32_t desc = kt_r32(record_of(cursor()) + k_item_desc);
  const uint32_t setting = kt_r32(desc + k_desc_setting);
  const uint32_t s = kt_r8(setting);
  // The new choice goes straight into the setting's byte, so there is no cancel. With a count of 3
  // the values run 0, 1, 2, 0; a byte already past the count returns to 0.
  kt_w8(setting, uint8_t(s + 1 < kt_r8(desc + k_desc_count) ? s + 1 : 0));
  redraw();
}

void manualset_exit() {
  // Turns the choices back into stored values before the page changes; skipping it would leave the
  // coin values one too low, and running it twice would raise them again.
  coinset_from_choices();
  kt_w8(k_test_page, k_page_coin_menu);
}

void manualset_draw() {
  (void)con_printf_guest(cell(k_title_row, k_page_column), k_manual_title_format, k_ga_title,
                         k_coin_manual_text);
  (void)con_printf_guest(cell(k_footer_row, k_page_column), k_manual_footer_format,
                         k_ga_footer_texts[0], k_ga_footer_texts[1]);
  for (uint32_t i = 0; i < k_manual_items; i++) {
    const uint32_t record = record_of(i);
    const uint32_t row = kt_r8(record + k_item_row);
    (void)con_printf_guest(cell(row, kt_r8(record + k_item_label_column)), k_manual_label_format,
                           kt_r32(k_manual_labels + 4 * i));
    if (i == cursor()) {
      (void)con_printf_guest(cell(row, k_cursor_column), k_manual_cursor_format, k_cursor_glyph);
    }
    // Only items that step a value have their descriptor read; the exit item shows its label
    // alone.
    if (kt_r32(record + k_item_action) == k_fn_manualset_item_next) {
      draw_value(kt_r32(record + k_item_desc), row);
    }
  }
}

// ---- conversions ------------------------------------------------------------------------------

void coinset_to_choices() {
  for (uint32_t i = 0; i < k_coin_values; i++) {
    const uint32_t v = kt_r8(k_setting_coins + i);
    // Zero is caught first because v - 1 is unsigned: it would wrap and be cut to 8 instead of 0.
    // A stored 1 gives 0, 9 gives 8, and 200 is also held at 8.
    kt_w8(k_setting_coins + i, uint8_t(v == 0 ? 0 : std::min(v - 1, k_choice_most)));
  }
  const uint32_t bonus = kt_r8(k_setting_bonus);
  if (bonus != 0) kt_w8(k_setting_bonus, uint8_t(bonus - 1));
}

void coinset_from_choices() {
  for (uint32_t i = 0; i < k_coin_values; i++) {
    const uint32_t v = kt_r8(k_setting_coins + i);
    // A byte of 0 becomes 1, so a coin value that was stored as 0 leaves the page as 1.
    kt_w8(k_setting_coins + i, uint8_t(std::min(v + 1, k_stored_most)));
  }
  const uint32_t bonus = kt_r8(k_setting_bonus);
  // Bonus 0 stays 0 in both directions, while choice 1 is stored as 2; a stored 1 is therefore
  // never written here.
  if (bonus != 0) kt_w8(k_setting_bonus, uint8_t(bonus + 1));
}

// ---- the summary ------------------------------------------------------------------------------

void settings_draw_summary() {
  uint32_t at = cell(k_summary_row, k_summary_column);
  for (uint32_t i = 0; i < 8; i++) {
    // The formats, labels, bytes and names are parallel arrays, so a line added or moved in one
    // must change in all four.
    at = con_printf_frame(at, k_summary_formats[i], k_summary_labels[i],
                          kt_r8(k_summary_bytes[i]), k_summary_names[i]);
  }
  const uint32_t s = kt_r8(k_setting_coin_preset);
  // The coin line has its own fixed cell and does not follow on from the eight lines above.
  const uint32_t coin = cell(k_summary_coin_row, k_summary_coin_column);
  if (s != 0) {
    (void)con_printf_guest(coin, k_summary_preset_format, k_coin_label_text, s);
  } else {
    (void)con_printf_guest(coin, k_summary_manual_format, k_coin_label_text, k_coin_manual_text);
  }
}

TESTMODE_COIN_ROUTINES(KT_ROUTINE_FORMS)
