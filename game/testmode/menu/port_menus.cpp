// The port's main menu and the switch that turns the port's pages off.
#include "game/testmode/menu/port_menus.h"

#include <cstring>

#include "game/testmode/testmode_map.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/guest_mem.h"

namespace {

// The new items stand after the game's item 7 and lead where it leads.
constexpr uint32_t k_new_items_at = 8;
constexpr uint32_t k_new_items = 2;
// A text position: the row in bits 7-12; one row down is 0x80.
constexpr uint32_t k_position_row_shift = 7;
constexpr uint32_t k_position_row_field = 0x3F;
constexpr uint32_t k_position_row = 0x80;
// The copy's action list and pair list end where the next part of the
// private area begins.
constexpr uint32_t k_actions_most = (k_port_main_menu_input_text - k_port_main_menu_actions) / 4;
constexpr uint32_t k_pairs_end = k_port_main_menu_actions - 8;  // room for the closing pair

// Appends a pair unless the list is full; returns the next pair's address.
uint32_t put_pair(uint32_t at, uint32_t position, uint32_t text) {
  if (at >= k_pairs_end) return at;
  kt_w32(at, position);
  kt_w32(at + 4, text);
  return at + 8;
}

// Returns the number of items copied.
uint32_t copy_actions(uint32_t last) {
  const uint32_t game = kt_r32(k_main_menu + k_menu_actions);
  uint32_t count = last + 1 + k_new_items;
  if (count > k_actions_most) {
    kt_log_write("[test] the main menu's %u items do not fit the widened copy: %u kept\n",
                 unsigned(last + 1), unsigned(k_actions_most - k_new_items));
    count = k_actions_most;
  }
  for (uint32_t i = 0; i < count; i++) {
    uint32_t from = i < k_new_items_at                 ? i
                    : i < k_new_items_at + k_new_items ? k_new_items_at - 1
                                                       : i - k_new_items;
    kt_w32(k_port_main_menu_actions + 4 * i, kt_r32(game + 4 * from));
  }
  return count;
}

// The item texts from item 8 on move four rows down, the new items' texts
// take the two rows item 8 had; titles and footers outside the items' rows
// stay.
void copy_pairs(uint32_t first_row, uint32_t last) {
  uint32_t from = k_main_menu + k_menu_actions + 4;
  uint32_t to = k_port_main_menu_pairs;
  // Each pass writes at least one pair, so the copy's end bounds the walk.
  for (; to < k_pairs_end; from += 8) {
    const uint32_t position = kt_r32(from);
    if (position == k_menu_text_end) break;
    const uint32_t text = kt_r32(from + 4);
    const uint32_t row = position >> k_position_row_shift & k_position_row_field;
    const bool on_items = row >= first_row && row <= first_row + 2 * last;
    const uint32_t offset = row - first_row;
    if (on_items && offset / 2 == k_new_items_at) {
      to = put_pair(to, position, k_port_main_menu_input_text);
      to = put_pair(to, position + 2 * k_position_row, k_port_main_menu_mp_text);
      to = put_pair(to, position + 4 * k_position_row, text);
    } else if (on_items && offset > 2 * k_new_items_at - 1) {
      to = put_pair(to, position + 4 * k_position_row, text);
    } else {
      to = put_pair(to, position, text);
    }
  }
  if (to >= k_pairs_end) {
    kt_log_write("[test] the main menu's texts do not fit the widened copy: the rest left out\n");
  }
  kt_w32(to, k_menu_text_end);
  kt_w32(to + 4, 0);
}

}  // namespace

void port_put_text(uint32_t at, const char* text) {
  const size_t length = std::strlen(text);
  for (size_t i = 0; i <= length; i++) kt_w8(at + uint32_t(i), uint8_t(text[i]));
}

bool port_pages_on() {
  static uint32_t read_at;
  static bool on;
  if (kt_switches_stale(&read_at)) on = !kt_switch_set(kt_sw::KT_DIFF);
  return on;
}

uint32_t port_mainmenu() {
  if (!port_pages_on()) return k_main_menu;
  const uint32_t first_row = kt_r32(k_main_menu + k_menu_first_row);
  const uint32_t last = kt_r32(k_main_menu + k_menu_last_item);
  for (uint32_t word = 0; word <= k_menu_actions; word += 4) {
    kt_w32(k_port_main_menu + word, kt_r32(k_main_menu + word));
  }
  kt_w32(k_port_main_menu + k_menu_actions, k_port_main_menu_actions);
  kt_w32(k_port_main_menu + k_menu_last_item, copy_actions(last) - 1);
  port_put_text(k_port_main_menu_input_text, "INPUT SETTINGS");
  port_put_text(k_port_main_menu_mp_text, "MULTIPLAYER");
  copy_pairs(first_row, last);
  return k_port_main_menu;
}
