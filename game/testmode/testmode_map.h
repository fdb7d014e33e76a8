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
