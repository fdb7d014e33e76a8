// Tilemap drawing: rectangular blocks of tile numbers copied into the tile
// generator's tilemaps. The tilemaps hold two 16-bit entries a word, the
// entry at the even position in the upper half, each word stored
// byte-reversed; these routines step 128 bytes a row.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// A row of the tilemap is this many bytes apart for the blit.
constexpr uint32_t k_blit_row_bytes = 128;

// Copies a source block (a 4-byte header, then width x height big-endian
// tile numbers row after row) to the tilemap at target, base added to every
// entry; entries outside the rectangle in the first and last word of a row
// are kept. Returns the first row's word address + 128 x height.
uint32_t tilemap_blit(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                      uint32_t target);

// The registers the game's blit leaves behind, for the same arguments: r5
// the last row's start, r6 the words a row touches, r7 0, r8 the source's
// end, r9 the base in both halves, r10 the last tilemap word touched, r11
// the target past the last row; condition field 0 equal. Changes no guest
// memory.
void tilemap_blit_left(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                       uint32_t target);
