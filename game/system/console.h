// The vblank command list, the text console and the big text.
//
// Game code does not write the tilemaps while a field is built: it appends
// 16-byte commands {routine, r11, r3, r4} to a list in guest RAM, and the
// vblank routine runs the list once a field and empties it. Texts are
// formatted at once into a per-field text buffer and drawn by a queued
// command. The list, the buffer and the character class tables are guest
// data: walks over them stay inside the list's room and inside guest RAM.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The list's room below the text buffer, in 16-byte entries.
constexpr uint32_t k_command_entry_bytes = 16;
constexpr uint32_t k_command_list_room = 160;

// ---- the command list ----------------------------------------------------------------------

// Runs every queued command through its guest routine (r5 the routine, r11,
// r3 and r4 from the entry, r16 the entry's r4 slot, r17 the write pointer
// - 4), then empties the list and resets the text buffer. r16 and r17 are
// the caller's again afterwards.
void cmd_list_run();
// Queues {routine, -, r3_value, r4_value}.
void cmd_queue(uint32_t routine, uint32_t r3_value, uint32_t r4_value);
// Queues a tilemap clear; returns the new write pointer.
uint32_t cmd_tilemap_clear(uint32_t tilemap);
// Queues the draw of a tileset's tilemap block at a tilemap position, with
// the tileset's loaded tile base.
void cmd_tileset_draw(uint32_t tileset, uint32_t position);
// Queues a blank fill of a tileset's tilemap block's rectangle.
void cmd_tileset_blank(uint32_t tileset, uint32_t position);
// The same for a tileset of the extra directory; leaves the main directory
// selected.
void cmd_extra_tileset_blank(uint32_t tileset, uint32_t position);
// Queues a blank fill of width x height entries.
void cmd_blank_fill(uint32_t position, uint32_t width, uint32_t height);

// ---- texts ---------------------------------------------------------------------------------

// Formats the format at a guest address with the guest argument pointer
// into the text buffer and queues {routine, cell, text, extra}; returns the
// position after the text.
uint32_t con_printf(uint32_t cell, uint32_t args, uint32_t format,
                    uint32_t routine = k_fn_text_draw, uint32_t extra = 0);
// The tilemap position after the text at a guest address drawn from
// position.
uint32_t text_advance(uint32_t text, uint32_t position);

// A text drawing's state, which the game keeps in registers between its
// steps (the register of each field in brackets).
struct text_draw_state {
  uint32_t text;        // the last character read (r3)
  uint32_t word;        // the tilemap word being filled (r11)
  uint32_t line_start;  // the position the line began at (r7)
  uint32_t attributes;  // bits 0x4000 and 0x8000 (r6)
  uint32_t wide;        // the display mode's wide bit (r8)
  uint32_t odd_start;   // bit 1 of the start position (r9)
  uint32_t pending;     // the first entry of a pair (r5)
  uint32_t last_word;   // the last tilemap word written (r10)
  uint32_t paired;      // 1 while pending holds an entry (r12)
};

// Draws the text at a guest address into the tilemap from position;
// returns the final position.
uint32_t text_draw(uint32_t text, uint32_t position);
// Sets up a drawing of the text from position: the first row started.
void text_draw_begin(text_draw_state* state, uint32_t text, uint32_t position);
// Continues a drawing with the character c, then the rest of its text;
// returns the final position.
uint32_t text_draw_char(text_draw_state* state, uint32_t c);
// Writes a pending first entry into the upper half of the word at position
// (bit 0x80 cleared), keeping the word's lower entry; returns the word.
uint32_t text_flush(uint32_t position, uint32_t pending);
// Measures the text at a guest address at width entries a line, from the
// caller's column and lines; returns the address of its end code.
uint32_t text_measure(uint32_t* column, uint32_t* lines, uint32_t width, uint32_t text);

// ---- big text ------------------------------------------------------------------------------

// Composes the big text of the text at a guest address into the block at
// 0x102900: width x rows entries a character, from tile number (code -
// first) x width x rows. packed selects the packed numbering of kind 16,
// which ORs in high. Returns the block's width in entries.
uint32_t big_text_compose(uint32_t text, uint32_t first, uint32_t high, uint32_t width,
                          uint32_t rows, uint32_t base, bool packed);
// Composes the text in a font of the big-text font table and blits it at
// position; returns the blit's result.
uint32_t big_text_draw(uint32_t text, uint32_t font, uint32_t position, uint32_t width,
                       uint32_t rows);

// Tests and start-up only: forgets that the list's bound was logged.
void console_reset();
