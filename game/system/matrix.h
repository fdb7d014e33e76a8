// The current matrix, kept in guest registers f20-f31 (X axis, Y axis, Z
// axis, translation; each a single-precision value held as a double), and
// the routines that load, store and combine it. Every routine fixes its
// order of operations and its rounding points, so results match the board
// bit for bit.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// Loads the 12 big-endian floats at a guest address; stores them rounded.
void mtx_load(uint32_t address);
void mtx_store(uint32_t address);
// The point (in[0..2]) through the current matrix, into out[0..2].
void mtx_apply_point(const double* in, double* out);
// Rounds f20-f31 to single precision.
void mtx_round_single();
