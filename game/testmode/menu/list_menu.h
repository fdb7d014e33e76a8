// The test mode's list menus: a menu descriptor in guest memory drawn on
// text layer 0, its cursor moved by the switch edges a frame at a time, and
// a selection turned into the page the test-mode loop runs next; the entry
// into and the return from a submenu with the main menu's cursor kept; the
// main, coin settings, sound and graphics tests' menus.
//
// The cursor (k_test_cursor) may stand outside the menu (999 after a
// submenu's entry, 0x7FFF at the test mode's start): drawing a menu clamps
// it to the menu's items.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The cell of a menu row and column on layer 0.
uint32_t menu_cell(uint32_t row, uint32_t column);

// Prints the {position, text} pairs that start at list + 4 up to the end
// position (at most k_menu_texts_most of them).
constexpr uint32_t k_menu_texts_most = 256;
void listmenu_draw_text(uint32_t list);
// Clamps the cursor to the current menu and draws the cursor glyph on its
// item's row.
void listmenu_draw_cursor();
// Draws the menu at a guest address on cleared text layers and makes it the
// current one, on the list menu's page.
void listmenu_open(uint32_t menu);
// Keeps the cursor for the return and puts it past the end, so that the
// submenu opens on its last item.
void submenu_enter();
// Puts the kept cursor back and goes to the return page.
void submenu_exit();
// While the held switches show the other button, prints the settings
// EEPROM's write count.
void mainmenu_draw_eeprom_count();

// ---- routines (rows TESTMODE_MENU_ROUTINES) -------------------------------------------------

void listmenu_frame();
void mainmenu_open();
void coinmenu_enter();
void coinmenu_open();
void coinmenu_exit();
void soundmenu_enter();
void soundmenu_open();
void soundmenu_exit();
// The graphics tests' menu as a submenu: its last item under the cursor.
void gfxmenu_enter();
// The graphics tests' menu over the normal 2D picture, after an empty 3D
// frame, so that no 3D picture stays behind it.
void gfxmenu_open();
void gfxmenu_exit();
