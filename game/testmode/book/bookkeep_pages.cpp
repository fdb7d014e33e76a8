// The two bookkeeping pages. Every text is a format of the program image
// with its values passed word by word; the lines of a block follow one
// another from the cell where the previous print ended.
#include "game/testmode/book/bookkeep_pages.h"

#include "game/system/backup.h"
#include "game/system/field_time.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_title_row = 3, k_title_column = 23;
constexpr uint32_t k_footer_row = 45, k_footer_column = 16;
constexpr uint32_t k_page1_row = 5, k_page1_column = 10;
constexpr uint32_t k_histogram_row = 5, k_histogram_column = 5;
// The histogram shows course slots 0, 2, 1 and 3, in that order.
constexpr uint32_t k_shown_slots[4] = {0, 2, 1, 3};

uint32_t cell(uint32_t row, uint32_t column) { return text_cell(k_text_layer_0, column, row); }

uint32_t print_time(uint32_t at, uint32_t format, uint32_t fields) {
  field_time t{};
  fields_to_time(fields, &t);
  return con_printf_frame(at, format, t.hours, t.minutes, t.seconds, t.hundredths);
}

}  // namespace

void page2_draw() {
  text_layers_clear();
  (void)con_printf_guest(cell(k_title_row, k_title_column), k_page2_title_format);
  (void)bookkeep_draw_histogram(cell(k_histogram_row, k_histogram_column));
  (void)con_printf_guest(cell(k_footer_row, k_footer_column), k_page2_footer_format);
}

// ---- routines ---------------------------------------------------------------------------------

void bookkeep_open() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  kt_w8(k_bookkeep_step, 0);
  bookkeep_draw_page1();
}

// The list's two actions run natively; any other address through the run
// loop.
void bookkeep_frame() {
  if ((kt_r32(k_switch_pressed) & k_sw_select) == 0) return;
  const uint32_t step = kt_r8(k_bookkeep_step);
  const uint32_t action = kt_r32(k_bookkeep_actions + 4 * step);
  kt_w8(k_bookkeep_step, uint8_t(step + 1));
  if (action == k_fn_bookkeep_page2_enter) {
    bookkeep_page2_enter();
  } else if (action == k_fn_bookkeep_leave) {
    bookkeep_leave();
  } else {
    kt_call(action);
  }
}

// The sums wrap at 32 bits; the average is 0 while no game was played.
void bookkeep_draw_page1() {
  (void)con_printf_guest(cell(k_title_row, k_title_column), k_page1_title_format);
  uint32_t coins[4];
  for (uint32_t i = 0; i < 4; i++) coins[i] = bk_get32(k_bookkeep_coins + 4 * i);
  const uint32_t lines[6] = {coins[0], coins[1], coins[0] + coins[1],
                             coins[2], coins[3], coins[2] + coins[3]};
  uint32_t at = cell(k_page1_row, k_page1_column);
  for (uint32_t i = 0; i < 6; i++) at = con_printf_guest(at, k_page1_coin_formats[i], lines[i]);
  const uint32_t games = bk_get32(k_bookkeep_games);
  at = con_printf_guest(at, k_page1_games_format, games);
  const uint32_t total = bk_get32(k_bookkeep_play_total);
  const uint32_t times[5] = {bk_get32(k_bookkeep_power_on), total, games ? total / games : 0,
                             bk_get32(k_bookkeep_play_longest),
                             bk_get32(k_bookkeep_play_shortest)};
  for (uint32_t i = 0; i < 5; i++) at = print_time(at, k_page1_time_formats[i], times[i]);
  (void)con_printf_guest(cell(k_footer_row, k_footer_column), k_page1_footer_format);
}

void bookkeep_page2_enter() { page2_draw(); }

uint32_t bookkeep_draw_histogram(uint32_t start) {
  uint32_t at = start;
  for (uint32_t format : k_histogram_heading_formats) at = con_printf_guest(at, format);
  for (uint32_t bin = 0; bin < k_bookkeep_bins; bin++) {
    uint32_t counts[4];
    for (uint32_t i = 0; i < 4; i++) {
      counts[i] = bk_get32(k_bookkeep_histogram + 4 * (k_shown_slots[i] + k_bookkeep_courses * bin));
    }
    at = con_printf_frame(at, k_histogram_row_formats + k_histogram_row_format_bytes * bin,
                          counts[0], counts[1], counts[2], counts[3]);
  }
  return at;
}

void bookkeep_leave() {
  kt_w8(k_page_step, 0);
  kt_w8(k_test_page, k_page_return);
}

TESTMODE_BOOKKEEP_PAGE_ROUTINES(KT_ROUTINE_FORMS)
