// The guest memory map of the operator test mode: the cells only its
// routines use, named once. The shared cells are in runtime/devices/guest_map.h and
// the game system layer's in game/system/system_map.h.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"

constexpr uint32_t k_frame_hook_word = 0x106A14;  // u32: the test-mode loop's frame hook

// The bookkeeping counters by course (the course byte k_course), 4 apart
// a course: the operator's crashes and the big crashes.
constexpr uint32_t k_bookkeep_crashes = 0x70000184;
constexpr uint32_t k_bookkeep_big_crashes = 0x7000019C;

// ---- switches ---------------------------------------------------------------------------
//
// The test mode reads the held-switch word k_switch_record and the edge word
// k_switch_pressed, bits as the guest sees the word.

constexpr uint32_t k_sw_test = 0x80000004;    // TEST, which also requests the test mode
constexpr uint32_t k_sw_button = 0x40000008;  // the other button of a wait
constexpr uint32_t k_sw_next = 0x40000208;    // a menu's next item
constexpr uint32_t k_sw_previous = 0x00000100;
constexpr uint32_t k_sw_select = 0x80000404;
constexpr uint32_t k_sw_menu = k_sw_next | k_sw_previous | k_sw_select;

// ---- text layers (the tile generator's four tilemaps) -----------------------------------

// Test screens print on layer 0, the developer editors on layer 1.
constexpr uint32_t k_text_layer_0 = k_tilemaps;
constexpr uint32_t k_text_layer_1 = k_tilemaps + k_tilemap_size;
constexpr uint32_t k_text_layer_2 = k_tilemaps + 2 * k_tilemap_size;
constexpr uint32_t k_text_layer_3 = k_tilemaps + 3 * k_tilemap_size;

// ---- the diagnostic console ---------------------------------------------------------------

constexpr uint32_t k_diag_char_text = 0x100068;     // 2 bytes: diag_putc's character and a zero
constexpr uint32_t k_diag_choice_index = 0x10006C;  // u32: the next scripted choice
constexpr uint32_t k_diag_choices = 0x5F5A8;        // u32 each: the scripted choices

// The console routines' formats.
constexpr uint32_t k_diag_putc_format = 0x8CD24;
constexpr uint32_t k_diag_puts_alt_format = 0x8CD28;
constexpr uint32_t k_diag_puts_format = 0x8CD2C;
constexpr uint32_t k_diag_hex_format = 0x8CD30;
constexpr uint32_t k_diag_dec_format = 0x8CD38;
constexpr uint32_t k_diag_sprint_format = 0x8CD3C;
// The report screen: the name's format, the verdict texts of kind 1 and of
// the other kinds, the line that asks for a button, and the line after it.
constexpr uint32_t k_report_name_format = 0x8CCC8;
constexpr uint32_t k_report_kind1_text = 0x8CCCC;
constexpr uint32_t k_report_other_text = 0x8CCD8;
constexpr uint32_t k_report_press_text = 0x8CCEC;
constexpr uint32_t k_report_after_text = 0x8CD0C;

// ---- the list menus ---------------------------------------------------------------------------

// The page numbers the menu engine writes: the list menu's page, the leave
// message's and the return page, from which the main menu is opened again.
constexpr uint8_t k_page_list_menu = 1;
constexpr uint8_t k_page_leave = 3;
constexpr uint8_t k_page_return = 5;

// k_test_cursor is the current menu's cursor (s32).
constexpr uint32_t k_menu_cursor_saved = 0x1069E4;  // s32: the cursor kept while a submenu is open
constexpr uint32_t k_menu_current = 0x1069E8;       // u32: the current menu descriptor
constexpr uint32_t k_menu_selected = 0x106A0C;      // u8, cleared by a selection

// A menu descriptor: +4 the cursor's column, +8 item 0's row (item n on
// row + 2n), +12 the last item's index, +16 the action list (a word an
// item, its low byte the item's page), +20 {position, text} pairs up to a
// position of k_menu_text_end (position = row x 128 + column).
constexpr uint32_t k_menu_column = 4;
constexpr uint32_t k_menu_first_row = 8;
constexpr uint32_t k_menu_last_item = 12;
constexpr uint32_t k_menu_actions = 16;
constexpr uint32_t k_menu_text_end = ~uint32_t{0};

// The menus of the program image.
constexpr uint32_t k_main_menu = 0x89F64;
constexpr uint32_t k_coin_menu = 0x8A000;
constexpr uint32_t k_sound_menu = 0x8A164;

// The cursor glyph and the texts and formats of the menu drawing.
constexpr uint32_t k_cursor_glyph = 0x8E204;
constexpr uint32_t k_menu_next_erase_text = 0x8DC40;
constexpr uint32_t k_menu_next_cursor_format = 0x8DC44;
constexpr uint32_t k_menu_previous_erase_text = 0x8DC48;
constexpr uint32_t k_menu_previous_cursor_format = 0x8DC4C;
constexpr uint32_t k_menu_cursor_format = 0x8DCCC;
constexpr uint32_t k_menu_text_format = 0x8DCD0;
constexpr uint32_t k_eeprom_count_format = 0x8DCD4;

// The leave message, the continue line and the exit line: each a format
// and the word that holds its text's address.
constexpr uint32_t k_leave_format = 0x8DC50;
constexpr uint32_t k_leave_text_word = 0x8A280;
constexpr uint32_t k_continue_format = 0x8DC54;
constexpr uint32_t k_continue_text_word = 0x8A288;
constexpr uint32_t k_exit_format = 0x8DC58;
constexpr uint32_t k_exit_text_word = 0x8A284;
