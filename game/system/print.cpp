// The game's formatted printing, tile text, blank cells and line masks, as
// native functions and as guest routines at their guest addresses. Tables
// and constants come from the program image in guest RAM, read on every
// call; every output byte goes through the guest accessors. The module owns
// fmt_left, its image of the registers the game's formatting code leaves.
//
// Where the game's code would run away (a string without an end, a %e
// search that cannot end, a division by a zero factor, a count of 0 taken
// as 2^32) the routines here stop at a bound instead; each place says how.
#include "game/system/print.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "game/system/fprf.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

constexpr uint32_t k_space = 0x20;
constexpr uint32_t k_zero_pad = '0';
constexpr uint32_t k_line_bytes = 4;   // one mask word a line
constexpr uint32_t k_cell_bytes = 2;
constexpr uint32_t k_pair_bytes = 4;   // two cells share a word
constexpr uint32_t k_second_cell = 2;  // the address bit of a word's second cell
// The blank cell: the little-endian value 0x2000, bytes 0x00 and 0x20.
constexpr uint32_t k_blank_cell = 0x0020;
constexpr uint32_t k_mask_empty_bit = 0x400;
constexpr uint32_t k_mask_groups = 32;
constexpr uint32_t k_group_pixels = 32;
constexpr uint32_t k_hex8_digits = 8;

// The longest guest text one walk reads: a text without its zero ends
// there, or at the end of guest RAM when it starts in RAM.
constexpr uint32_t k_text_limit = 64 * 1024;

// The %e power search steps at most this many times. From a start the
// search accepts and the image's ten and tenth it ends within about 90
// steps (the single-precision range); the bound holds only against an
// image whose ten or tenth would keep it going.
constexpr int k_power_search_limit = 1024;
// The most fraction digits a 32-bit scaled value can carry.
constexpr uint32_t k_max_fraction_digits = 9;

// The exponent of %e: two digits, '0' padded.
constexpr uint32_t k_exponent_form = fmt_form(2, 0, k_zero_pad);
// %f and %e without a width or a precision print eight digits after the
// point.
constexpr uint32_t k_form_size_bits =
    k_form_width_mask | k_form_precision_mask << k_form_precision_shift;
constexpr uint32_t k_default_precision = 8;

fmt_regs fmt_left;

// ---- guest text ------------------------------------------------------------------------------

// A walk along a guest string: it reads at most `left` more bytes and then
// answers 0, as if the text ended there.
struct text_walk {
  uint32_t at;
  uint32_t left;
};

text_walk walk_from(uint32_t address) {
  uint32_t left = k_text_limit;
  if (address < k_ram_size && k_ram_size - address < left) left = k_ram_size - address;
  return {address, left};
}

uint32_t peek(const text_walk& w) { return w.left ? kt_r8(w.at) : 0; }

uint32_t take(text_walk& w) {
  if (!w.left) return 0;
  w.left--;
  return kt_r8(w.at++);
}

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

uint32_t atoi_walk(text_walk& w) {
  uint32_t value = 0;
  while (is_digit(peek(w))) value = value * 10 + (take(w) - '0');
  return value;
}

// ---- the field form word --------------------------------------------------------------

uint32_t width_of(uint32_t form) { return form & k_form_width_mask; }
uint32_t precision_of(uint32_t form) {
  return form >> k_form_precision_shift & k_form_precision_mask;
}
uint32_t pad_of(uint32_t form) {
  uint32_t pad = form >> k_form_pad_shift;
  return pad ? pad : k_space;
}
uint32_t with_width(uint32_t form, uint32_t width) {
  return (form & ~k_form_width_mask) | (width & k_form_width_mask);
}

// Fills the positions below p down to first with the pad character.
void pad_down(uint32_t p, uint32_t first, uint32_t pad) {
  while (p != first) kt_w8(--p, pad);
}

// ---- floating point ------------------------------------------------------------------------

double image_float(uint32_t address) { return kt_rf32(address); }

uint32_t class_of_single(double v) {
  if (std::isnan(v)) return k_fp_nan;
  if (std::isinf(v)) return std::signbit(v) ? k_fp_minus_infinity : k_fp_plus_infinity;
  return k_fp_finite;
}

// A value that is not finite: its class string, a non-zero width raised by
// the characters the finite form would add beyond the integer part, padded
// with spaces. A width that outgrows its seven bits keeps the low ones.
uint32_t print_special(uint32_t output, uint32_t fp_class, uint32_t form, uint32_t added) {
  uint32_t string = kt_r32(k_fp_class_strings + 4 * fp_class);
  uint32_t width = width_of(form);
  if (width) {
    form = with_width(form, width + added);
    form = (form & ~(0xFFu << k_form_pad_shift)) | k_space << k_form_pad_shift;
  }
  return fmt_str(output, string, form);
}

// A negative value (not -0, which compares equal to the image's zero)
// prints '-' first and takes one place of a non-zero width.
uint32_t print_sign(uint32_t output, double v, uint32_t* form) {
  if (!(v < image_float(k_image_zero))) return output;
  kt_w8(output++, '-');
  if (width_of(*form)) *form -= 1;
  return output;
}

// 10^c for the precisions printed (0-9).
int64_t power_of_ten(uint32_t c) {
  int64_t f = 1;
  for (uint32_t i = 0; i < c; i++) f *= 10;
  return f;
}

// The start of the power search. The search needs a positive value that
// stays positive and finite in single precision: the game's own code loops
// forever from 0, a negative value, NaN, an infinity or a double that
// rounds to 0 or to infinity in single precision. Any of those starts from
// the image's one instead (1.0 if that is no better).
double sane_power(double d) {
  auto usable = [](double v) {
    double s = kt_single(v);
    return s > 0 && std::isfinite(s);
  };
  if (usable(d)) return d;
  double one = image_float(k_image_one);
  return usable(one) ? one : 1.0;
}

// The power of ten d with d <= h < ten x d, each step rounded to single
// precision, and its exponent.
struct power_found {
  double d;
  int32_t n;
};

power_found power_search(double h, double start) {
  double ten = image_float(k_image_ten);
  double tenth = image_float(k_image_tenth);
  double d = sane_power(start);
  int32_t n = 0;
  int steps = 0;
  if (h < d) {
    while (h < d && steps++ < k_power_search_limit) {
      d = guest_single::mul(d, tenth);
      n--;
    }
    return {d, n};
  }
  n = -1;
  while (steps++ < k_power_search_limit) {
    double b = guest_single::mul(d, ten);
    n++;
    if (!(h >= b)) break;
    d = b;
  }
  return {d, n};
}

// ---- line masks ----------------------------------------------------------------------------

uint32_t line_word(uint32_t line) { return k_line_masks + k_line_bytes * line; }

template <class Update>
line_mask_left line_mask_walk(uint32_t start, uint32_t end, Update update) {
  uint32_t first = start >> 16;
  line_mask_left left{};
  left.end_line = end >> 16;
  left.count = left.end_line - first;
  left.mask = line_mask_bits(start, end);
  left.next_word = line_word(first);
  // The game's loop counts end - first down: an end at or before the first
  // line would be 2^32 - n lines, so nothing is written.
  if (left.end_line <= first) return left;
  for (uint32_t line = first; line < left.end_line; line++) {
    left.read = tilegen_word(left.next_word);
    left.written = update(left.read, &left.mask);
    tilegen_put(left.next_word, left.written);
    left.next_word += k_line_bytes;
  }
  return left;
}

void line_mask_to_ctx(const line_mask_left& left) {
  kt_ctx.r[0] = left.count;
  kt_ctx.r[6] = left.end_line;
  kt_ctx.r[7] = left.read;
  kt_ctx.r[8] = left.written;
  kt_ctx.r[9] = left.mask;
  kt_ctx.r[10] = left.next_word;
  kt_ctx.ctr = 0;
}

void fmt_left_from_ctx() {
  for (int i = 0; i < 4; i++) fmt_left.f[i] = kt_ctx.f[i];
  fmt_left.fpscr = kt_ctx.fpscr;
}

void fmt_left_to_ctx() {
  for (int i = 0; i < 4; i++) kt_ctx.f[i] = fmt_left.f[i];
  kt_ctx.fpscr = fmt_left.fpscr;
}

}  // namespace

// ---- the image of the registers ------------------------------------------------------------

fmt_regs fmt_left_get() { return fmt_left; }
void fmt_left_set(const fmt_regs& regs) { fmt_left = regs; }
void print_reset() { fmt_left = fmt_regs{}; }

// ---- field formatters ----------------------------------------------------------------------

// The magnitude of the most negative value is taken as unsigned, so it
// prints as 2147483648.
uint32_t fmt_dec(uint32_t output, uint32_t value, uint32_t form) {
  bool negative = static_cast<int32_t>(value) < 0;
  uint32_t magnitude = negative ? 0u - value : value;
  uint32_t width = width_of(form);
  if (width == 0) {
    uint8_t digits[10];
    int count = 0;
    do {
      digits[count++] = uint8_t('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    if (negative) kt_w8(output++, '-');
    while (count) kt_w8(output++, digits[--count]);
    kt_w8(output, 0);
    return output;
  }
  uint32_t end = output + width;
  uint32_t first = output;
  if (negative) kt_w8(first++, '-');
  uint32_t p = end;
  while (p != first) {
    kt_w8(--p, '0' + magnitude % 10);
    magnitude /= 10;
    if (!magnitude) break;
  }
  pad_down(p, first, pad_of(form));
  kt_w8(end, 0);
  return end;
}

uint32_t fmt_hex(uint32_t output, uint32_t value, uint32_t form) {
  uint32_t width = width_of(form);
  if (width == 0) width = kt_r8(k_hex_digit_counts + std::countl_zero(value));
  uint32_t end = output + width;
  uint32_t p = end;
  while (p != output) {
    kt_w8(--p, kt_r8(k_hex_digits + (value & 0xF)));
    if (value < 16) break;
    value >>= 4;
  }
  pad_down(p, output, pad_of(form));
  kt_w8(end, 0);
  return end;
}

uint32_t fmt_hex8(uint32_t output, uint32_t value) {
  for (uint32_t i = 0; i < k_hex8_digits; i++) {
    kt_w8(output + i, kt_r8(k_hex_digits + (value >> (28 - 4 * i) & 0xF)));
  }
  kt_w8(output + k_hex8_digits, 0);
  return output + k_hex8_digits;
}

uint32_t fmt_str(uint32_t output, uint32_t string, uint32_t form) {
  text_walk w = walk_from(string);
  uint32_t width = width_of(form);
  if (width == 0) {
    for (uint32_t c; (c = take(w)) != 0;) kt_w8(output++, c);
    kt_w8(output, 0);
    return output;
  }
  uint32_t end = output + width;
  uint32_t p = output;
  for (uint32_t c; p != end && (c = take(w)) != 0;) kt_w8(p++, c);
  uint32_t pad = pad_of(form);
  while (p != end) kt_w8(p++, pad);
  kt_w8(end, 0);
  return end;
}

// n = value x ten^c truncated (saturating: the game's conversion of a value
// beyond the 32-bit range is not defined, the guest's saturating one is
// taken), f = 10^c. The integer part is |n / f| after the sign, so -1.5
// prints as "-1.5". Precisions above 9 print 9 digits: 10^c no longer fits
// 32 bits there (from 32 on it is 0, and the game would divide by it).
uint32_t fmt_fixed(uint32_t output, double value, uint32_t form) {
  uint32_t c = std::min(precision_of(form), k_max_fraction_digits);
  double v = value;
  uint32_t fp_class = fp_special(&v);
  if (fp_class != k_fp_finite) return print_special(output, fp_class, form, c + 1);
  output = print_sign(output, v, &form);
  double ten = image_float(k_image_ten);
  double product = v;
  for (uint32_t i = 0; i < c; i++) product = product * ten;
  int64_t n = kt_sat_i32(product);
  int64_t f = power_of_ten(c);
  int64_t whole = n / f;
  int64_t rest = n % f;
  output = fmt_dec(output, static_cast<uint32_t>(whole < 0 ? -whole : whole), form);
  if (c == 0) return output;
  kt_w8(output++, '.');
  uint32_t fraction = static_cast<uint32_t>(rest < 0 ? -rest : rest);
  return fmt_dec(output, fraction, fmt_form(0, 0, k_zero_pad) | c);
}

namespace {

uint32_t fmt_exp_from(uint32_t output, double value, uint32_t form, double start) {
  uint32_t c = precision_of(form);
  double v = value;
  uint32_t fp_class = fp_special(&v);
  if (fp_class != k_fp_finite) return print_special(output, fp_class, form, c + 5);
  output = print_sign(output, v, &form);
  double h = std::fabs(v);
  double zero = image_float(k_image_zero);
  if (h == zero) {
    output = fmt_fixed(output, zero, form);
    kt_w8(output++, 'e');
    kt_w8(output++, '+');
    return fmt_dec(output, 0, k_exponent_form);
  }
  power_found p = power_search(h, start);
  fmt_left.f[3] = p.d;
  output = fmt_fixed(output, h / p.d, form);
  kt_w8(output++, 'e');
  kt_w8(output++, p.n < 0 ? '-' : '+');
  return fmt_dec(output, static_cast<uint32_t>(p.n < 0 ? -p.n : p.n), k_exponent_form);
}

}  // namespace

// The exponent counts from the start of the search, so a native caller's
// search (and every %e of the printf) starts from the image's one: a start
// left by an earlier search would show the wrong exponent.
uint32_t fmt_exp(uint32_t output, double value, uint32_t form) {
  return fmt_exp_from(output, value, form, image_float(k_image_one));
}

uint32_t fmt_atoi(uint32_t text, uint32_t* end) {
  text_walk w = walk_from(text);
  uint32_t value = atoi_walk(w);
  *end = w.at;
  return value;
}

uint32_t fp_special(double* value) {
  double v = kt_single(*value);
  *value = v;
  fmt_left.f[2] = v;
  fmt_left.fpscr = (fmt_left.fpscr & ~k_fprf_mask) | fprf_class(v, false);
  return class_of_single(v);
}

uint32_t fmt_fp_class(double value) { return fp_special(&value); }

// ---- the printf ----------------------------------------------------------------------------

// The flag, width and precision of a conversion are read as the game reads
// them, by value: "%.0f" and "%0f" count as giving neither, so both take
// the default precision 8. A '%' at the format's end (or before its zero)
// ends the text: the game would skip the zero and read on past it.
uint32_t vorn_vsprintf(uint32_t output, uint32_t format, uint32_t args) {
  text_walk w = walk_from(format);
  auto next_arg = [&args] {
    args -= 4;
    return kt_r32(args);
  };
  for (;;) {
    uint32_t c = take(w);
    if (c != '%') {
      kt_w8(output, c);
      if (c == 0) return output;
      output++;
      continue;
    }
    uint32_t pad = 0;
    if (peek(w) == '0') {
      take(w);
      pad = k_zero_pad;
    }
    uint32_t width = atoi_walk(w);
    uint32_t precision = 0;
    if (peek(w) == '.') {
      take(w);
      precision = atoi_walk(w);
    }
    uint32_t form = fmt_form(width, precision, pad);
    uint32_t letter = take(w);
    switch (letter) {
      case 0:
        kt_w8(output, 0);
        return output;
      case 'd':
        output = fmt_dec(output, next_arg(), form);
        break;
      case 'x':
        output = fmt_hex(output, next_arg(), form);
        break;
      case 's':
        output = fmt_str(output, next_arg(), form);
        break;
      case 'n': {
        uint32_t index = next_arg();
        uint32_t table = next_arg();
        output = fmt_str(output, kt_r32(table + 4 * index), form);
        break;
      }
      case 'f':
      case 'e': {
        if ((form & k_form_size_bits) == 0) form |= fmt_form(0, k_default_precision);
        double value = kt_bits_float(next_arg());
        output = letter == 'f' ? fmt_fixed(output, value, form) : fmt_exp(output, value, form);
        break;
      }
      default:
        break;
    }
  }
}

// ---- tile text -----------------------------------------------------------------------------

// A cell holds the little-endian value of its code: the bytes (code, 0),
// which the accessors write as the big-endian halfword code << 8. A pair
// goes out as one word, the later character in the word's first half.
uint32_t tile_puts(uint32_t* string, uint32_t cell) {
  text_walk w = walk_from(*string);
  uint32_t a = cell;
  uint32_t earlier;
  if (a & k_second_cell) {
    // The word's first cell stays; the first character goes into its second.
    a -= k_second_cell;
    earlier = kt_r16(a + k_second_cell);
  } else {
    uint32_t c = peek(w);
    if (c == 0) {
      *string = w.at;
      return a;
    }
    take(w);
    earlier = c << 8;
  }
  for (;;) {
    uint32_t c = peek(w);
    if (c == 0) {
      kt_w16(a + k_second_cell, earlier);
      *string = w.at;
      return a + k_second_cell;
    }
    take(w);
    kt_w32(a, c << 24 | earlier);
    a += k_pair_bytes;
    c = peek(w);
    if (c == 0) {
      *string = w.at;
      return a;
    }
    take(w);
    earlier = c << 8;
  }
}

// The halfwords are written at the addresses as counted, 16-bit steps from
// the row's first cell (not at p XOR 2 as a cell's text would be): every
// cell gets the same value, so only a row that starts or ends inside a word
// sees the difference, as it does on the board.
uint32_t text_blank_cell(uint32_t first, uint32_t cells_per_row, uint32_t rows, uint32_t stride,
                         uint32_t increment) {
  uint32_t row = first;
  for (uint32_t r = 0; r < rows; r++, row += stride) {
    for (uint32_t k = 0; k < cells_per_row; k++) kt_w16(row + k_cell_bytes * k, k_blank_cell);
  }
  return first + increment;
}

// ---- line masks ----------------------------------------------------------------------------

// Groups beyond the word (an x of 0x800 and more without bit 0x400) give no
// bits; x0 past x1 gives none either.
uint32_t line_mask_bits(uint32_t start, uint32_t end) {
  uint32_t x0 = start & 0xFFFF;
  uint32_t x1 = end & 0xFFFF;
  if ((x0 | x1) & k_mask_empty_bit) return 0;
  uint32_t g0 = x0 / k_group_pixels;
  uint32_t g1 = x1 / k_group_pixels;
  uint32_t mask = 0;
  for (uint32_t g = g0; g <= g1 && g < k_mask_groups; g++) mask |= 0x80000000u >> g;
  return mask;
}

line_mask_left tilegen_line_mask_set(uint32_t start, uint32_t end) {
  return line_mask_walk(start, end, [](uint32_t old, uint32_t* carried) {
    *carried |= old;
    return *carried;
  });
}

line_mask_left tilegen_line_mask_clear(uint32_t start, uint32_t end) {
  return line_mask_walk(start, end, [](uint32_t old, uint32_t* mask) { return old & ~*mask; });
}

// ---- adapters ------------------------------------------------------------------------------

void tilegen_line_mask_set_abi() {
  line_mask_to_ctx(tilegen_line_mask_set(kt_ctx.r[3], kt_ctx.r[4]));
}

void tilegen_line_mask_clear_abi() {
  line_mask_to_ctx(tilegen_line_mask_clear(kt_ctx.r[3], kt_ctx.r[4]));
}

// r11 the cell, r10 the string.
void tile_puts_abi() {
  uint32_t string = kt_ctx.r[10];
  kt_ctx.r[11] = tile_puts(&string, kt_ctx.r[11]);
  kt_ctx.r[10] = string;
}

// r10 the output, r5 the format, r4 the argument pointer.
void vorn_vsprintf_abi() {
  fmt_left_from_ctx();
  kt_ctx.r[10] = vorn_vsprintf(kt_ctx.r[10], kt_ctx.r[5], kt_ctx.r[4]);
  fmt_left_to_ctx();
}

// The entry before fmt_hex loads the pad character into r7 and the digit
// table's address into r8.
void fmt_hex_framed_abi() {
  uint32_t form = kt_ctx.r[5];
  kt_ctx.r[10] = fmt_hex(kt_ctx.r[10], kt_ctx.r[4], form);
  kt_ctx.r[7] = pad_of(form);
  kt_ctx.r[8] = k_hex_digits;
}

// r10 the output, f2 the value, r5 the form (and f3 the start of
// the %e search).
void fmt_fixed_abi() {
  fmt_left_from_ctx();
  kt_ctx.r[10] = fmt_fixed(kt_ctx.r[10], kt_ctx.f[2], kt_ctx.r[5]);
  fmt_left_to_ctx();
}

void fmt_exp_abi() {
  fmt_left_from_ctx();
  kt_ctx.r[10] = fmt_exp_from(kt_ctx.r[10], kt_ctx.f[2], kt_ctx.r[5], fmt_left.f[3]);
  fmt_left_to_ctx();
}

// r5 the text → r3 the value, r5 after the digits.
void fmt_atoi_abi() {
  uint32_t end;
  kt_ctx.r[3] = fmt_atoi(kt_ctx.r[5], &end);
  kt_ctx.r[5] = end;
}

// f2 → f2 rounded to single precision, r3 its class, FPRF its class bits.
void fp_special_abi() {
  fmt_left_from_ctx();
  kt_ctx.r[3] = fmt_fp_class(kt_ctx.f[2]);
  fmt_left_to_ctx();
}

SYSTEM_PRINT_ROUTINES(KT_ROUTINE_FORMS)
