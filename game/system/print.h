// The game's formatted printing into guest memory, and the text written
// straight into tile-map cells.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// Formats the format string at a guest address into the output buffer at a
// guest address, the arguments being the 32-bit words below the guest
// argument pointer, taken downwards. Returns the guest address of the
// output's terminating zero.
uint32_t vorn_vsprintf(uint32_t output, uint32_t format, uint32_t args);

// Writes the string at *string into the tile-map cells from cell on; leaves
// *string at the string's terminating zero and returns the next cell.
uint32_t tile_puts(uint32_t* string, uint32_t cell);
