// The game's scalar maths: sine, cosine and tangent of 16-bit angles from
// the program ROM's tables, arcsine and arctangent as 16-bit angles, the
// radian polynomials, square roots by Newton steps, the 2D rotation, the
// serial counter and the pseudo-random hash. Results match the board bit
// for bit: the order of operations and the rounding points are fixed.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// Sine and cosine of a 16-bit angle (only the low 16 bits count), single
// precision values from the ROM tables.
void vorn_sincos(uint32_t angle, float* sine, float* cosine);
float vorn_sin(uint32_t angle);
float vorn_cos(uint32_t angle);
float vorn_tan(uint32_t angle);
