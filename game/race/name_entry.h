// The name entry after a game whose time entered the best-times table.
//
// The player picks up to three letters from a strip with the steering and
// takes each with the accelerator, within 1,140 fields; the letters go
// straight into the player's new best-times entry, which the end of the
// game saves. The task runs a small state machine in its record (0 start,
// 1 the strip appearing, 2 entering, 3 done, 4 showing the name) and
// reports the letters and the cursor to the host every field, so that a pad
// or a wheel of the host's can drive the same entry.
//
// The guest-callable steps take the task record (r12) and, where they work
// on the name, the name's guest address (r25).
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The task record.
constexpr uint32_t k_name_state = 52;          // u8
constexpr uint32_t k_name_rank = 53;           // u8: the player's rank number
constexpr uint32_t k_name_cursor = 54;         // u16: letter index 0 to 28
constexpr uint32_t k_name_cursor_before = 56;  // u16
constexpr uint32_t k_name_clock = 58;          // u16: fields left
constexpr uint32_t k_name_strip_left = 60;     // u16: letters still to appear
constexpr uint32_t k_name_shown_fields = 62;   // u16
constexpr uint32_t k_name_address = 72;        // u32: the entry's name

// The strip's reachable indexes: 0 to 26 letters, then delete and end.
constexpr uint32_t k_name_delete_index = 27;
constexpr uint32_t k_name_end_index = 28;
constexpr uint8_t k_name_delete_char = 0x7D;
constexpr uint8_t k_name_end_char = 0x7B;
constexpr uint32_t k_name_letters_max = 3;
constexpr uint32_t k_name_clock_fields = 1140;

void name_entry_start(uint32_t record);
void name_entry_step(uint32_t record);
void name_entry_letters_begin(uint32_t record);
void name_entry_letters_on(uint32_t record);
void name_entry_enter(uint32_t record);
void name_entry_done(uint32_t record);
void name_entry_show(uint32_t record);
void name_entry_seconds_draw(uint32_t record);
void name_entry_cursor_move(uint32_t record);
void name_entry_cursor_draw(uint32_t record);
void name_entry_name_draw(uint32_t name);
void name_entry_accept(uint32_t record, uint32_t name);
void name_entry_clock(uint32_t record);
void name_entry_filter(uint32_t name);
