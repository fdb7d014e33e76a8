// The list-menu engine, the submenus and the main, coin settings, sound
// and graphics tests' menus.
#include "game/testmode/menu/list_menu.h"

#include "game/system/console.h"
#include "game/system/tilegen.h"
#include "game/testmode/book/coin_settings.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/menu/port_menus.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_routines.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The cursor of a submenu's entry: past any menu's last item.
constexpr int32_t k_cursor_past_end = 999;
// A text position: the row in bits 7-12, the column in bits 0-5.
constexpr uint32_t k_position_row_shift = 7;
constexpr uint32_t k_position_field = 0x3F;
// Where the settings EEPROM's write count goes.
constexpr uint32_t k_eeprom_count_cell = text_cell(k_text_layer_0, 19, 44);

int32_t cursor() { return static_cast<int32_t>(kt_r32(k_test_cursor)); }
void cursor_set(int32_t c) { kt_w32(k_test_cursor, static_cast<uint32_t>(c)); }

uint32_t menu_word(uint32_t field) { return kt_r32(kt_r32(k_menu_current) + field); }

// The cell of item c's row in the current menu, in its cursor column.
uint32_t item_cell(int32_t c) {
  const uint32_t row = menu_word(k_menu_first_row) + 2 * static_cast<uint32_t>(c);
  return menu_cell(row, menu_word(k_menu_column));
}

// Moves the cursor from c to c_new: the erase text over the old glyph, the
// glyph on the new row.
void cursor_move(int32_t c, int32_t c_new, uint32_t erase_text, uint32_t glyph_format) {
  cursor_set(c_new);
  (void)con_printf_guest(item_cell(c), erase_text);
  (void)con_printf_guest(item_cell(c_new), glyph_format, k_cursor_glyph);
}

}  // namespace

uint32_t menu_cell(uint32_t row, uint32_t column) { return text_cell(k_text_layer_0, column, row); }

void listmenu_draw_text(uint32_t list) {
  for (uint32_t i = 0; i < k_menu_texts_most; i++) {
    const uint32_t pair = list + 4 + 8 * i;
    const uint32_t position = kt_r32(pair);
    if (position == k_menu_text_end) return;
    const uint32_t row = position >> k_position_row_shift & k_position_field;
    (void)con_printf_guest(menu_cell(row, position & k_position_field), k_menu_text_format,
                           kt_r32(pair + 4));
  }
  kt_log_write("[test] menu texts at %08X have no end within %u pairs: the rest not drawn\n",
               list + 4, k_menu_texts_most);
}

void listmenu_draw_cursor() {
  const int32_t last = static_cast<int32_t>(menu_word(k_menu_last_item));
  int32_t c = cursor();
  if (c < 0) c = 0;
  if (c > last) c = last;
  cursor_set(c);
  (void)con_printf_guest(item_cell(c), k_menu_cursor_format, k_cursor_glyph);
}

void listmenu_open(uint32_t menu) {
  kt_w8(k_test_page, k_page_list_menu);
  text_layers_clear();
  listmenu_draw_text(menu + k_menu_actions);
  kt_w32(k_menu_current, menu);
  listmenu_draw_cursor();
}

void submenu_enter() {
  kt_w32(k_menu_cursor_saved, kt_r32(k_test_cursor));
  cursor_set(k_cursor_past_end);
}

void submenu_exit() {
  kt_w8(k_test_page, k_page_return);
  kt_w32(k_test_cursor, kt_r32(k_menu_cursor_saved));
}

void mainmenu_draw_eeprom_count() {
  if ((kt_r32(k_switch_record) & k_sw_button) == 0) return;
  (void)con_printf_guest(k_eeprom_count_cell, k_eeprom_count_format, kt_r16(k_settings_copy1));
}

// ---- routines -------------------------------------------------------------------------------

// Next goes before previous, previous before a selection.
void listmenu_frame() {
  const uint32_t edges = kt_r32(k_switch_pressed);
  if ((edges & k_sw_menu) == 0) return;
  const int32_t last = static_cast<int32_t>(menu_word(k_menu_last_item));
  const int32_t c = cursor();
  if (edges & k_sw_next) {
    const int32_t next = c + 1 > last ? 0 : c + 1;
    cursor_move(c, next, k_menu_next_erase_text, k_menu_next_cursor_format);
  } else if (edges & k_sw_previous) {
    const int32_t previous = c - 1 < 0 ? last : c - 1;
    cursor_move(c, previous, k_menu_previous_erase_text, k_menu_previous_cursor_format);
  } else {
    const uint32_t action = kt_r32(menu_word(k_menu_actions) + 4 * static_cast<uint32_t>(c));
    kt_w8(k_test_page, action & 0xFF);
    kt_w8(k_menu_selected, 0);
  }
}

void mainmenu_open() {
  listmenu_open(port_mainmenu());
  mainmenu_draw_eeprom_count();
}

void coinmenu_enter() {
  submenu_enter();
  coinmenu_open();
}

void coinmenu_open() {
  listmenu_open(k_coin_menu);
  coinsetting_draw();
}

void coinmenu_exit() { submenu_exit(); }

void soundmenu_enter() {
  submenu_enter();
  soundmenu_open();
}

void soundmenu_open() { listmenu_open(k_sound_menu); }

void soundmenu_exit() { submenu_exit(); }

void gfxmenu_enter() {
  submenu_enter();
  gfxmenu_open();
}

// The frame end is the guest's charged call of the framed entry.
void gfxmenu_open() {
  kt_w8(k_test_page, k_page_list_menu);
  screen_normal();
  r3d_frame_begin();
  kt_dcall(k_fn_r3d_frame_end, [] { (void)r3d_frame_end_framed(); });
  listmenu_open(k_gfx_menu);
}

void gfxmenu_exit() { submenu_exit(); }

TESTMODE_MENU_ROUTINES(KT_ROUTINE_FORMS)
