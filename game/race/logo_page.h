// The attract logo page and the credit line.
//
// The logo page task clears the four text pages, puts the full-screen logo
// art on page C, writes the credit line's frame and an optional line of
// text, and then, while the title is shown, plays the title jingle once at
// a fixed point of the state timer. The credit line is the bottom line of
// the attract screens: its frame, the credit state (free play, or the
// coins towards the next credit) and a blinking prompt chosen by that
// state. The attract cameo's bit moves the line one column to the left
// (the prompt one row up).
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The tile cell at column and row of a page.
constexpr uint32_t tile_cell(uint32_t page, uint32_t column, uint32_t row) {
  return page + 128 * row + 2 * column;
}

// The jingle and the state timer value at which the title plays it.
constexpr uint32_t k_jingle_region_1 = 0xA01213;
constexpr int32_t k_jingle_region_1_at = 171;
constexpr uint32_t k_jingle_other = 0xA01212;
constexpr int32_t k_jingle_other_at = 57;

// The start lamp of the lamp byte, lit with the credit line.
constexpr uint8_t k_start_lamp = 0x04;

// The credit line's frame: the left tileset, the frame text and the right
// tileset.
void credit_line_clear();
// The credit state and the prompt; the start lamp stays lit after it only
// in free play and in the prompt's 24-field phase.
void credit_line_draw();
// The jingle of the title, on the field whose state timer is the region's.
void logo_jingle_play();
