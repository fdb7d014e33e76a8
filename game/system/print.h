// The game's formatted printing into guest memory (its own small printf and
// one formatter a conversion), the text written straight into tile-map
// cells, the blank-cell fill and the tile generator's line masks. Every
// output is in guest byte order and goes through the guest accessors.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// ---- the field form word ----------------------------------------------------------

// Bits 0-6 the field width (0 = as wide as needed), 8-15 the precision
// (digits after the point of %f and %e), 24-31 the pad character (0 = a
// space).
constexpr uint32_t k_form_width_mask = 0x7F;
constexpr int k_form_precision_shift = 8;
constexpr uint32_t k_form_precision_mask = 0xFF;
constexpr int k_form_pad_shift = 24;

constexpr uint32_t fmt_form(uint32_t width, uint32_t precision = 0, uint32_t pad = 0) {
  return (width & k_form_width_mask) |
         (precision & k_form_precision_mask) << k_form_precision_shift |
         (pad & 0xFF) << k_form_pad_shift;
}

// The classes fp_special answers for a value rounded to single precision.
constexpr uint32_t k_fp_finite = 0;
constexpr uint32_t k_fp_nan = 1;
constexpr uint32_t k_fp_plus_infinity = 2;
constexpr uint32_t k_fp_minus_infinity = 3;

// ---- the registers the formatting code leaves ----------------------------------------------

// The module's image of the guest registers that the game's formatting code
// leaves behind. The adapters copy it from kt_ctx on entry and back on
// return, so a guest caller sees them; between native calls it keeps what
// the last call left. f2 is the value fp_special last rounded, f3 the power
// of ten at which the last %e search ended (a guest's call of the %e field
// itself starts its search from f3), FPSCR's result class that of f2. f0 and f1 pass through unchanged.
struct fmt_regs {
  double f[4];  // f0-f3
  uint32_t fpscr;
};

fmt_regs fmt_left_get();
void fmt_left_set(const fmt_regs& regs);
// Back to the power-on image (all zero), for tests and start-up.
void print_reset();

// ---- formatted printing --------------------------------------------------------------------

// Formats the format string at a guest address into the output buffer at a
// guest address, the arguments being the 32-bit words below the guest
// argument pointer, taken downwards. Returns the guest address of the
// output's terminating zero.
uint32_t vorn_vsprintf(uint32_t output, uint32_t format, uint32_t args);

// The field formatters: each writes its field and a terminating zero at
// output and returns the terminating zero's address.
uint32_t fmt_dec(uint32_t output, uint32_t value, uint32_t form);
uint32_t fmt_hex(uint32_t output, uint32_t value, uint32_t form);
// Always eight digits, most significant first.
uint32_t fmt_hex8(uint32_t output, uint32_t value);
// The string at a guest address.
uint32_t fmt_str(uint32_t output, uint32_t string, uint32_t form);
// Truncated, not rounded, to the precision's digits (at most 9).
uint32_t fmt_fixed(uint32_t output, double value, uint32_t form);
// d.ddd e+nn, the power search starting from the image's one.
uint32_t fmt_exp(uint32_t output, double value, uint32_t form);

// The decimal digits at a guest address as a 32-bit value (wrapping);
// *end gets the address after them.
uint32_t fmt_atoi(uint32_t text, uint32_t* end);

// Rounds *value to single precision, records it as the image's f2 with its
// FPRF, and returns its class (k_fp_finite ...).
uint32_t fp_special(double* value);
// The same for a value the caller does not need back.
uint32_t fmt_fp_class(double value);

// ---- tile text -----------------------------------------------------------------------------

// Writes the string at *string into the tile-map cells from cell on (a cell
// at address p lies at p XOR 2, its code in the first byte); leaves *string
// at the string's terminating zero and returns the next cell.
uint32_t tile_puts(uint32_t* string, uint32_t cell);

// Fills rows x cells_per_row cells with the blank cell (bytes 0x00, 0x20),
// a row stride bytes after the one before. A count of 0 fills nothing.
// Returns first + increment.
uint32_t text_blank_cell(uint32_t first, uint32_t cells_per_row, uint32_t rows, uint32_t stride,
                         uint32_t increment);

// ---- line masks ----------------------------------------------------------------------------

// The mask of 32-pixel column groups of a rectangle given as two words
// (line << 16 | x): groups x0 / 32 to x1 / 32 (group 0 = bit 31); empty
// when x0 or x1 has bit 0x400 set.
uint32_t line_mask_bits(uint32_t start, uint32_t end);

// The registers the game's line loop leaves.
struct line_mask_left {
  uint32_t count;      // r0: end line - first line
  uint32_t end_line;   // r6
  uint32_t next_word;  // r10: the mask word after the last line's
  uint32_t read;       // r7: the last line's word as read (its little-endian value)
  uint32_t written;    // r8: the value written there
  uint32_t mask;       // r9: the mask as carried out of the loop
};

// ORs the mask into the words of lines first to end - 1, each next line
// taking the previous line's new value as its mask. Needs end > first
// (otherwise nothing is written).
line_mask_left tilegen_line_mask_set(uint32_t start, uint32_t end);
// Clears the mask's bits in the words of lines first to end - 1.
line_mask_left tilegen_line_mask_clear(uint32_t start, uint32_t end);
