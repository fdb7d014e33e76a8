// The settings EEPROM's wear warning and its wait.
#include "game/testmode/menu/eeprom_wear.h"

#include "game/system/console.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// Compares the settings EEPROM's commit count with a limit and, once the limit is reached, holds
// the test mode on a page of its own. The check draws the warning and then selects that page; the
// wait, run while the page is up, returns to the checked page when TEST is pressed.
constexpr uint32_t k_wear_title_cell = text_cell(k_text_layer_0, 25, 3);
constexpr uint32_t k_wear_lines_cell = text_cell(k_text_layer_0, 15, 13);
constexpr uint32_t k_wear_leave_cell = text_cell(k_text_layer_0, 20, 18);

}  // namespace

// The three lines follow one another, the last with the limit.
void eeprom_wear_check() {
  // Written before the count is tested, so the early return below already leaves the right page
  // selected.
  kt_w8(k_test_page, k_page_wear_checked);
  // A count equal to the limit already brings the warning.
  if (kt_r16(k_settings_copy1) < k_wear_limit) return;
  (void)cmd_tilemap_clear(k_text_layer_0);
  (void)con_printf_guest(k_wear_title_cell, k_wear_title_format);
  uint32_t cell = con_printf_guest(k_wear_lines_cell, k_wear_line_formats[0]);
  cell = con_printf_guest(cell, k_wear_line_formats[1]);
  (void)con_printf_guest(cell, k_wear_line_formats[2], k_wear_limit);
  (void)con_printf_guest(k_test_foot_cell, k_wear_foot_format, kt_r32(k_exit_text_word));
  kt_w8(k_test_page, k_page_wear_warning);
}

void eeprom_wear_wait() {
  if ((kt_r32(k_switch_pressed) & k_sw_test) == 0) return;
  kt_w8(k_test_page, k_page_wear_checked);
  (void)cmd_tilemap_clear(k_text_layer_0);
  (void)con_printf_guest(k_wear_leave_cell, k_wear_leave_format, kt_r32(k_leave_text_word));
}

TESTMODE_WEAR_ROUTINES(KT_ROUTINE_FORMS)
