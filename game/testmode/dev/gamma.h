// The gamma table of the developer editors: 256 bytes in guest RAM, reset
// to the identity when the overlay opens, and filled a segment at a time on
// the straight line between two of its entries.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The segments, 16 entries wide but the last, 15 wide.
constexpr uint32_t k_gamma_segments = 16;

// ---- routines (rows TESTMODE_GAMMA_ROUTINES) --------------------------------------------------

// Entry i := i.
void gamma_table_reset();
// Segment k from its first entry p (the program image's byte of the
// segment) to p + w: entry p + j := a + j (b - a) / w for j = w - 1 down to
// 0, a and b the entries at p and p + w, the division truncating toward
// zero; the entry at p + w stays.
void gamma_segment_fill(uint32_t segment);
