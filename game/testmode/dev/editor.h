// The developer editors' switch and overlay: the editors run during play,
// not in the test mode. Held 0x10 with an edge of 0x100 opens the overlay
// on text layer 1, 0x10 closes it, 0x2000 and 0x1000 step through its six
// pages (0 the texture browser, 2 the camera views, which are saved when
// the overlay closes on it, 3 and 4 the key editor's). Every page step and
// the close reload the camera views from backup RAM, so unsaved view edits
// are dropped.
#pragma once
#include <cstdint>

#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_routines.h"

// The editors' switch bits, of the edge word unless said.
constexpr uint32_t k_sw_editor = 0x10;  // held with 0x100 going down: open; going down: close
constexpr uint32_t k_sw_page_next = 0x2000;
constexpr uint32_t k_sw_page_previous = 0x1000;
constexpr uint32_t k_sw_down = 0x800;
constexpr uint32_t k_sw_up = 0x400;
constexpr uint32_t k_sw_action = 0x200;
constexpr uint32_t k_sw_readout = 0x4000;

// The overlay's pages: the texture browser's, the camera views', the key
// editor's two, and the last.
constexpr uint8_t k_editor_page_textures = 0;
constexpr uint8_t k_editor_page_views = 2;
constexpr uint8_t k_editor_page_keys_a = 3;
constexpr uint8_t k_editor_page_keys_b = 4;
constexpr int32_t k_editor_page_last = 5;

// What the switch did this frame.
enum editor_outcome : uint32_t {
  k_editor_ignored = 0,    // the service switch's top bit is set
  k_editor_closed = 1,     // closed, and not opened
  k_editor_opened = 2,
  k_editor_closed_now = 3,
  k_editor_page_changed = 4,
  k_editor_still_open = 5,
};

// The cell of a column and row of the overlay's layer.
constexpr uint32_t editor_cell(uint32_t x, uint32_t y) { return text_cell(k_text_layer_1, x, y); }

// ---- routines (rows TESTMODE_EDITOR_ROUTINES) -------------------------------------------------

uint32_t view_edit_input();
void editor_screen_open();
void editor_screen_close();
void editor_screen_clear();
// The page's number and name, and the help lines under every page.
void view_edit_draw_help();
