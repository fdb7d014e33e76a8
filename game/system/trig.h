// The game's scalar maths: sine, cosine and tangent of 16-bit angles from
// the program ROM's tables, arcsine and arctangent as 16-bit angles, the
// radian polynomials, square roots by Newton steps, the 2D rotation, the
// serial counter and the pseudo-random hash. Results match the board bit
// for bit: the order of operations and the rounding points are fixed.
//
// Angles are 16-bit words (0x10000 a full turn, 0x4000 a quarter); an input
// angle counts by its low 16 bits only, and an angle result is a signed
// 16-bit value in a 32-bit integer (0x4000 = +90 degrees, -0x4000 = -90).
// The tables are read from the ROM and the constants from the program image
// in guest memory on every call, so they are the ROM set's own.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// ---- angles to values ---------------------------------------------------------------------

// Sine and cosine of a 16-bit angle (only the low 16 bits count), single
// precision values from the ROM tables.
void vorn_sincos(uint32_t angle, float* sine, float* cosine);
float vorn_sin(uint32_t angle);
float vorn_cos(uint32_t angle);
float vorn_tan(uint32_t angle);

// Sine and cosine of x radians by the image's polynomials, in double
// precision: first = the sine, second = the cosine. Returns the number of
// quarter turns x was reduced by (the guest's saturating conversion of it).
int32_t vorn_sincos_rad(double x, double* first, double* second);

// ---- values to angles ---------------------------------------------------------------------

// The arcsine of x as a 16-bit angle; |x| >= 1 and NaN give the image's
// limit value (negated for a negative x).
int32_t vorn_asin(double x);
// The arctangent of x as a 16-bit angle.
int32_t vorn_atan(double x);
// The angle of the vector (x, y); a NaN component or the zero vector gives
// def (its low 16 bits, sign-extended).
int32_t vorn_atan2(double y, double x, uint32_t def);
// The arctangent of x in radians by the image's rational function.
double vorn_atan_rational(double x);

// ---- conversions and roots ----------------------------------------------------------------

double vorn_int_to_double(int32_t value);
// The square root of x by three Newton steps on its reciprocal root. Zero,
// denormals, negatives and -infinity give +0; NaN gives the bits
// 0x7FFF0000; +infinity stays.
float vorn_sqrtf(float x);
// vorn_sqrtf of x rounded to single precision, as a double.
double vorn_sqrt_keep(double x);
// The reciprocal square root of x by three Newton steps. Zero, denormals,
// negatives and -infinity give +infinity; +infinity gives +0; NaN gives
// the bits 0x7FFF0000.
float vorn_rsqrtf(float x);
float vorn_rsqrtf_keep(float x);
// 1 / sqrt(x) by three Newton steps with the given half (h) and three-halves
// (k) constants, in double precision; a negative x gives NaN.
double vorn_rsqrt(double x, double h, double k);
// Two Newton steps from 1 / sqrt(x), each step rounded to single precision.
double vorn_rsqrt_quick(double x, double h, double k);

// ---- the rest ------------------------------------------------------------------------------

// The vector (a, b) turned by a 16-bit angle: *first = a cos - b sin,
// *second = a sin + b cos, each rounded as the guest rounds them. Returns
// the second.
double vorn_rotate2d(uint32_t angle, double a, double b, double* first, double* second);

// The serial counter's value; the counter grows by 1 (wrapping at 32 bits).
uint32_t vorn_next_serial();

// The pseudo-DES hash of a word pair: four rounds with PSDES_C1 and
// PSDES_C2; both words are replaced.
extern const uint32_t PSDES_C1[4];
extern const uint32_t PSDES_C2[4];
void psdes(uint32_t* lword, uint32_t* irword);
// One round of the hash with the round's two constants: *irword gets the
// new word, *lword the old *irword.
void psdes_round(uint32_t* lword, uint32_t* irword, uint32_t c1, uint32_t c2);
// A value in [0, 1) from the hash of the pair (the pair itself is not
// changed: callers count their index themselves).
float ran4(uint32_t lword, uint32_t irword);
