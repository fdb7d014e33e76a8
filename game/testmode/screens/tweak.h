// The tweak windows: the developer screens' value editors on text layer 0.
//
// Up to 15 windows stand in a table in guest RAM (k_tweak_windows), each a
// descriptor and a cursor record; one has the focus. A descriptor's word 0
// is the address of its list's end (the zero flags word); from +4 its items
// follow, {flags, record} each, the flags' low byte: bit 0 a caption, bit 1
// a value, bit 2 the first cursor line, bit 3 a line the cursor stops on.
// An item's record (32 bytes) holds its label, its value's format, a type
// byte (+11: bits 0-1 u8, u16, float, u32; bits 2-6 a register number R),
// the value's offset, minimum, maximum, step and default. A cursor record
// (4 bytes) holds the window's column, its first row, the cursor line and
// the open call's last argument.
//
// A value with R > 0 lies at its offset plus the word the calling guest
// routine saved for register R on its stack: the word at F + 4R - 80, F
// being the frame address each routine names; the value base also stores
// the caller's r16-r19 at guest addresses R to R + 15 first, as the guest
// does. Walks over a descriptor stop at its zero flags word or after 256
// items; the searches of the focus and of the cursor find at most a full
// round and, finding nothing, answer 0 and leave the cursor as it was.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

constexpr uint32_t k_tweak_windows_most = 15;
constexpr uint32_t k_tweak_free = 0xFFFFFFFF;
constexpr uint32_t k_tweak_window_bytes = 8;
constexpr uint32_t k_tweak_items_most = 256;
// Item flags.
constexpr uint32_t k_tweak_caption = 0x01;
constexpr uint32_t k_tweak_value = 0x02;
constexpr uint32_t k_tweak_first_line = 0x04;
constexpr uint32_t k_tweak_stop = 0x08;
// Item record fields.
constexpr uint32_t k_tweak_label = 0;
constexpr uint32_t k_tweak_format = 4;
constexpr uint32_t k_tweak_type = 11;
constexpr uint32_t k_tweak_offset = 12;
constexpr uint32_t k_tweak_least = 16;
constexpr uint32_t k_tweak_most = 20;
constexpr uint32_t k_tweak_step = 24;
constexpr uint32_t k_tweak_default = 28;
// Value types.
constexpr uint32_t k_tweak_u8 = 0;
constexpr uint32_t k_tweak_u16 = 1;
constexpr uint32_t k_tweak_float = 2;
constexpr uint32_t k_tweak_u32 = 3;

// The table emptied: no focus, no windows.
void tweak_reset();
// Adds a window; answers its index, -1 when 15 are open (nothing changes).
int32_t tweak_add_window(uint32_t descriptor, uint32_t record);
// Adds and draws a window: captions, the first cursor line's mark, every
// value set to its default and printed. 1, or 0 when the table is full
// (nothing drawn).
uint32_t tweak_open_window(uint32_t descriptor, uint32_t record, uint32_t column, uint32_t row,
                           uint32_t last);
// Prints every open window's values.
void tweak_print_values();
// The focus to the next open window on a focus edge: 1 when it moved.
uint32_t tweak_focus_next_window();
// The focused window's cursor down or up on a cursor edge: 1 when it moved.
uint32_t tweak_move_cursor();
// The value under the focused window's cursor raised or lowered by the
// lever: 1 when it changed. saved is the caller's r16-r19, frame its F.
uint32_t tweak_edit_value(const uint32_t saved[4], uint32_t frame);

// The pieces, as their registered entries run them.
void tweak_print_label(uint32_t column, uint32_t row, uint32_t text_word);
void tweak_print_home_cursor(uint32_t column, uint32_t row);
void tweak_cursor_draw(uint32_t record);
void tweak_cursor_erase(uint32_t record);
uint32_t tweak_print_value(uint32_t column, uint32_t row, uint32_t record);
void tweak_set_default(uint32_t record);
// The value's address base for register number reg (0: none).
uint32_t tweak_value_base(uint32_t reg, uint32_t frame, const uint32_t saved[4]);
uint32_t tweak_value_get(uint32_t type, uint32_t address);
void tweak_value_set(uint32_t type, uint32_t address, uint32_t value);
