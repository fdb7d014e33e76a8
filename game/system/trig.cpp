// Trigonometry, roots, the serial counter and the random numbers, as guest
// routines at their guest addresses. Tables come from the program ROM,
// read in place where the bus maps it, and constants from the program
// image in guest RAM, read on every call. Each formula keeps the guest's order of operations, and a
// value is rounded to single precision exactly where the guest's
// single-precision instructions round it; no step may be fused or
// reordered.
#include "game/system/trig.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "game/system/fprf.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

const uint32_t PSDES_C1[4] = {0xBAA96887, 0x1E17D32C, 0x03BCDC3C, 0x0F33D1B2};
const uint32_t PSDES_C2[4] = {0x4B0F3B58, 0xE874F0C3, 0x6955C5A6, 0x55A7CA46};

namespace {

using guest_single::madd;
using guest_single::mul;
using guest_single::nmsub;
using guest_single::quo;
using guest_single::sub;

// ---- guest data ------------------------------------------------------------------------------

constexpr uint32_t k_sign_bit = 0x80000000;
constexpr uint32_t k_angle_mask = 0xFFFF;
constexpr uint32_t k_quarter_bit = 0x4000;
constexpr uint32_t k_half_bit = 0x8000;
// An angle times 4 is the byte offset of its position in a quarter's table.
constexpr uint32_t k_quarter_bytes = k_quarter_bit * 4;

constexpr uint32_t k_atan_rows = 4096;
constexpr uint32_t k_row_bytes = 8;  // {slope, offset}
constexpr uint32_t k_asin_level_bytes = 1024;
constexpr uint32_t k_asin_top_level = 9;

constexpr uint32_t k_mantissa_bits = 23;
constexpr uint32_t k_mantissa_mask = (1u << k_mantissa_bits) - 1;
constexpr uint32_t k_float_one_bits = 0x3F800000;
constexpr uint32_t k_nan_result_bits = 0x7FFF0000;

// The Newton step's constants are the routines' own, not the image's.
constexpr double k_half = 0.5;
constexpr double k_three_halves = 1.5;
constexpr int k_newton_steps = 3;

float be_float(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return kt_bits_float(__builtin_bswap32(word));
}
// A table word of the ROM is plain memory: where the bus maps it directly
// (the program window does), its bytes are read in place through the
// host's view, which is what the bus read would answer; anywhere else the
// read goes through the bus.
float rom_float(uint32_t address) {
  if (const uint8_t* p = bus_read_span(address, 4)) [[likely]] return be_float(p);
  return kt_bits_float(bus_read32(address));
}
double image_double(uint32_t address) {
  return std::bit_cast<double>(uint64_t(kt_r32(address)) << 32 | kt_r32(address + 4));
}
double image_one() { return kt_rf32(k_image_one); }


// Sets the sign by OR, as the guest does: a negative value stays negative.
float with_sign(float v) { return kt_bits_float(kt_float_bits(v) | k_sign_bit); }

int32_t negate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// A {slope, offset} row.
struct slope_row {
  double slope;
  double offset;
};
slope_row rom_row(uint32_t address) {
  if (const uint8_t* p = bus_read_span(address, k_row_bytes)) [[likely]] return {be_float(p), be_float(p + 4)};
  return {rom_float(address), rom_float(address + 4)};
}

bool is_denormal_or_zero(float v) { return std::fabs(v) < 0x1p-126f; }

// ---- Newton steps on the reciprocal root -----------------------------------------------------

// Three steps r = r (-(r r h - k)) from the double-precision 1 / sqrt(x).
double newton_rsqrt(double x, double h, double k) {
  double r = 1.0 / std::sqrt(x);
  for (int i = 0; i < k_newton_steps; i++) r = r * -((r * r) * h - k);
  return r;
}

// ---- the rational arctangent's parts ----------------------------------------------------------

struct atan_rational_parts {
  double p[7];
  double z;
  double quotient;
  double denominator;
  double result;
};

atan_rational_parts atan_rational_eval(double x) {
  atan_rational_parts a;
  for (int i = 0; i < 7; i++) a.p[i] = image_double(k_atan_rational_poly + 8 * i);
  a.z = x * x;
  double numerator = ((a.p[0] * a.z + a.p[1]) * a.z + a.p[2]) * a.z + a.p[3];
  a.denominator = ((a.p[4] + a.z) * a.z + a.p[5]) * a.z + a.p[6];
  a.quotient = numerator / a.denominator;
  a.result = a.quotient * x;
  return a;
}

}  // namespace

// ---- angles to values ---------------------------------------------------------------------------

void vorn_sincos(uint32_t angle, float* sine, float* cosine) {
  uint32_t e = angle * 4 & k_angle_mask;
  if (angle & k_quarter_bit) e = k_quarter_bytes - e;
  // Both words lie in the quarter's table, so one view serves the two.
  const uint8_t* table = bus_read_span(k_sine_table, k_quarter_bytes + 4);
  float s = table ? be_float(table + e) : rom_float(k_sine_table + e);
  float c = table ? be_float(table + k_quarter_bytes - e) : rom_float(k_sine_quarter - e);
  if (angle & k_half_bit) s = with_sign(s);
  uint32_t quarter = angle >> 14 & 3;
  if (quarter == 1 || quarter == 2) c = with_sign(c);
  *sine = s;
  *cosine = c;
}

float vorn_sin(uint32_t angle) {
  uint32_t e = angle * 4 & k_angle_mask;
  float s = rom_float((angle & k_quarter_bit) ? k_sine_quarter - e : k_sine_table + e);
  return (angle & k_half_bit) ? with_sign(s) : s;
}

float vorn_cos(uint32_t angle) { return vorn_sin(angle + k_quarter_bit); }

// The period is half a turn: bit 0x8000 is not looked at.
float vorn_tan(uint32_t angle) {
  uint32_t e = angle * 4 & k_angle_mask;
  if (angle & k_quarter_bit) return with_sign(rom_float(k_tangent_quarter - e));
  return rom_float(k_tangent_table + e);
}

int32_t vorn_sincos_rad(double x, double* first, double* second) {
  double a[6];
  double b[6];
  for (int i = 0; i < 6; i++) {
    a[i] = image_double(k_sin_poly + 8 * i);
    b[i] = image_double(k_cos_poly + 8 * i);
  }
  double y = x * image_double(k_rad_to_quarters);
  double q = std::nearbyint(y);
  double t = (y - q) * 2;
  double u = kt_rf32(k_poly_arg_scale) * (t * t);
  double w = u * u;
  double uw = u * w;
  double p = a[5] * (w * uw) + (a[4] * (w * w) + (a[3] * uw + (a[2] * w + (a[1] * u + a[0]))));
  double c = (w * uw) * b[5] + ((w * w) * b[4] + (uw * b[3] + (w * b[2] + (u * b[1] + b[0]))));
  // The quadrant from the quarter count as the guest converts it.
  int32_t quarters = kt_sat_i32(q);
  bool odd = quarters & 1;
  double s = (odd ? -t : t) * p;
  if (quarters & 2) {
    s = -s;
    c = -c;
  }
  *first = odd ? c : s;
  *second = odd ? s : c;
  return quarters;
}

// ---- values to angles -------------------------------------------------------------------------

// The level is the count of leading 1 bits of ⟨|x| + 1⟩'s mantissa (at most
// 9) and the row the 8 bits after them: the levels refine the table towards
// |x| = 1, where the arcsine is steepest.
int32_t vorn_asin(double x) {
  double a = std::fabs(x);
  double one = image_one();
  double g;
  if (a < one) {
    uint32_t mantissa = kt_float_bits(static_cast<float>(a + one)) & k_mantissa_mask;
    uint32_t ones = std::countl_one(mantissa << (32 - k_mantissa_bits));
    uint32_t level = ones < k_asin_top_level ? ones : k_asin_top_level;
    uint32_t row = mantissa >> (k_mantissa_bits - level - 8) & 0xFF;
    slope_row r = rom_row(k_asin_table + k_asin_level_bytes * level + k_row_bytes * row);
    g = madd(a, r.slope, r.offset);
  } else {
    g = kt_rf32(k_asin_limit);
  }
  if (x < 0) g = -g;
  return kt_round_i32(g);
}

int32_t vorn_atan(double x) {
  float b = static_cast<float>(x);
  if (std::isnan(b)) return 0;
  if (std::isinf(b)) return b < 0 ? -0x4000 : 0x4000;
  if (is_denormal_or_zero(b)) return 0;
  double one = image_one();
  double ax = std::fabs(x);
  int32_t angle;
  if (ax == one) {
    angle = 0x2000;
  } else {
    bool beyond_one = ax > one;
    double e = beyond_one ? quo(1.0, ax) : ax;
    uint32_t row = kt_float_bits(static_cast<float>(one + e)) >> 11 & (k_atan_rows - 1);
    slope_row r = rom_row(k_atan_table + k_row_bytes * row);
    double h = madd(e, r.slope, r.offset);
    if (beyond_one) h = sub(kt_rf32(k_atan_quarter_turn), h);
    angle = kt_round_i32(h);
  }
  return x < 0 ? negate(angle) : angle;
}

int32_t vorn_atan2(double y, double x, uint32_t def) {
  float xs = static_cast<float>(x);
  float ys = static_cast<float>(y);
  if (std::isnan(xs) || std::isnan(ys)) return kt_angle16(def);
  // A zero counts as non-negative whatever its sign bit.
  bool x_neg = xs < 0;
  bool y_neg = ys < 0;
  bool signs_differ = x_neg != y_neg;
  // The diagonals: 45 or 135 degrees, in the lower half for a negative y.
  uint32_t diagonal = (signs_differ ? 0x6000 : 0x2000) | (y_neg ? k_half_bit : 0);
  if (std::isinf(xs)) {
    if (std::isinf(ys)) return kt_angle16(diagonal);
    return signs_differ ? -0x8000 : 0;
  }
  if (std::isinf(ys)) return signs_differ ? -0x4000 : 0x4000;
  if (xs == 0 && ys == 0) return kt_angle16(def);

  float ax = std::fabs(xs);
  float ay = std::fabs(ys);
  if (ax == ay) return kt_angle16(diagonal);
  float small = ax < ay ? ax : ay;
  float large = ax < ay ? ay : ax;
  float ratio = static_cast<float>(double(small) / double(large));
  // The ratio lies below 1, so its row is below 4096; the bound holds anyway.
  uint32_t row = 0;
  if (ratio >= 0x1p-23f) row = static_cast<uint32_t>(std::floor(double(ratio) * k_atan_rows));
  if (row >= k_atan_rows) row = k_atan_rows - 1;
  slope_row r = rom_row(k_atan_table + k_row_bytes * row);
  uint32_t v = static_cast<uint32_t>(kt_round_i32(madd(r.slope, ratio, r.offset)));
  uint32_t t = ax > ay ? v : 0x4000 - v;
  if (!x_neg && !y_neg) return kt_angle16(t);
  if (x_neg && !y_neg) return kt_angle16(0x8000 - t);
  if (!x_neg) return kt_angle16(0u - t);
  return kt_angle16(t - 0x8000);
}

double vorn_atan_rational(double x) { return atan_rational_eval(x).result; }

// ---- conversions and roots ----------------------------------------------------------------------

double vorn_int_to_double(int32_t value) { return value; }

float vorn_sqrtf(float x) {
  if (std::isnan(x)) return kt_bits_float(k_nan_result_bits);
  if (std::isinf(x)) return x > 0 ? x : 0.0f;
  if (x <= 0 || is_denormal_or_zero(x)) return 0.0f;
  return static_cast<float>(double(x) * newton_rsqrt(x, k_half * x, k_three_halves));
}

double vorn_sqrt_keep(double x) { return vorn_sqrtf(static_cast<float>(x)); }

float vorn_rsqrtf(float x) {
  if (std::isnan(x)) return kt_bits_float(k_nan_result_bits);
  if (x == INFINITY) return 0.0f;
  if (x <= 0 || is_denormal_or_zero(x)) return INFINITY;
  return static_cast<float>(newton_rsqrt(x, k_half * x, k_three_halves));
}

float vorn_rsqrtf_keep(float x) { return vorn_rsqrtf(x); }

double vorn_rsqrt(double x, double h, double k) { return newton_rsqrt(x, h * x, k); }

double vorn_rsqrt_quick(double x, double h, double k) {
  double hx = mul(h, x);
  double r0 = 1.0 / std::sqrt(x);
  double r1 = mul(nmsub(mul(r0, r0), hx, k), r0);
  return mul(nmsub(mul(r1, r1), hx, k), r1);
}

// ---- the rest ---------------------------------------------------------------------------------

double vorn_rotate2d(uint32_t angle, double a, double b, double* first, double* second) {
  float s;
  float c;
  vorn_sincos(angle, &s, &c);
  *first = nmsub(b, s, mul(a, c));
  *second = madd(a, s, mul(b, c));
  return *second;
}

uint32_t vorn_next_serial() {
  uint32_t serial = kt_r32(k_serial_counter);
  kt_w32(k_serial_counter, serial + 1);
  return serial;
}

void psdes_round(uint32_t* lword, uint32_t* irword, uint32_t c1, uint32_t c2) {
  uint32_t old = *irword;
  uint32_t ia = old ^ c1;
  uint32_t lo = ia & 0xFFFF;
  uint32_t hi = ia >> 16;
  uint32_t ib = lo * lo + ~(hi * hi);
  *irword = *lword ^ ((std::rotl(ib, 16) ^ c2) + lo * hi);
  *lword = old;
}

void psdes(uint32_t* lword, uint32_t* irword) {
  for (int i = 0; i < 4; i++) psdes_round(lword, irword, PSDES_C1[i], PSDES_C2[i]);
}

namespace {

// The hashed pair's mantissa under the exponent of 1.0: a value in [1, 2).
uint32_t ran4_word(uint32_t lword, uint32_t irword) {
  psdes(&lword, &irword);
  return (irword & k_mantissa_mask) | k_float_one_bits;
}

}  // namespace

float ran4(uint32_t lword, uint32_t irword) {
  return kt_bits_float(ran4_word(lword, irword)) - 1.0f;
}

// ---- adapters ---------------------------------------------------------------------------------

void sincos_abi() {
  float s;
  float c;
  vorn_sincos(kt_ctx.r[3], &s, &c);
  kt_ctx.f[1] = s;
  kt_ctx.f[2] = c;
}

// The guest routine ends by rounding the current matrix's registers.
void sincos_rad_abi() {
  vorn_sincos_rad(kt_ctx.f[1], &kt_ctx.f[1], &kt_ctx.f[2]);
  for (int i = 20; i <= 31; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

void atan2_abi() {
  double x = kt_ctx.f[1];
  double y = kt_ctx.f[2];
  kt_ctx.r[3] = static_cast<uint32_t>(vorn_atan2(y, x, kt_ctx.r[3]));
  kt_ctx.f[1] = kt_single(x);
  kt_ctx.f[2] = kt_single(y);
}

void atan_rational_abi() {
  atan_rational_parts a = atan_rational_eval(kt_ctx.f[1]);
  kt_ctx.f[1] = a.result;
  for (int i = 0; i < 7; i++) kt_ctx.f[2 + i] = a.p[i];
  kt_ctx.f[9] = a.z;
  kt_ctx.f[10] = a.quotient;
  kt_ctx.f[11] = a.denominator;
  kt_ctx.r[3] = k_atan_rational_last;
  sc_fprf(a.result, true);
}

// The guest's conversion leaves its comparison with zero in cr0 and a carry
// for any non-zero value.
void int_to_double_abi() {
  int32_t value = static_cast<int32_t>(kt_ctx.r[3]);
  kt_ctx.f[1] = vorn_int_to_double(value);
  kt_set_cr0(value);
  kt_ctx.xer = value != 0 ? kt_ctx.xer | k_xer_ca : kt_ctx.xer & ~k_xer_ca;
}

void sqrt_keep_abi() {
  kt_ctx.f[1] = vorn_sqrt_keep(kt_ctx.f[1]);
  kt_ctx.f[2] = k_half;
  kt_ctx.f[3] = k_three_halves;
}

// cr1 holds the argument's comparison with zero, its fourth bit set when
// the argument is not finite.
void rsqrtf_keep_abi() {
  float x = static_cast<float>(kt_ctx.f[1]);
  uint32_t bits = x < 0 ? k_cr_lt : x > 0 ? k_cr_gt : x == 0 ? k_cr_eq : 0;
  if (!std::isfinite(x)) bits |= k_cr_so;
  kt_set_crf_bits(1, bits);
  kt_ctx.f[1] = vorn_rsqrtf_keep(x);
  for (int i = 5; i <= 11; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

void rotate2d_abi() {
  double a = kt_ctx.f[1];
  double b = kt_ctx.f[2];
  vorn_rotate2d(kt_ctx.r[3], a, b, &kt_ctx.f[1], &kt_ctx.f[2]);
  kt_ctx.f[3] = a;
  kt_ctx.f[4] = b;
}

void next_serial_abi() {
  kt_ctx.r[3] = vorn_next_serial();
  kt_ctx.r[4] = kt_ctx.r[3] + 1;
}

// The pair comes as r4 = lword, r3 = irword and goes back the same way.
void psdes_entry_abi() { psdes(&kt_ctx.r[4], &kt_ctx.r[3]); }

void psdes_abi() { psdes(&kt_ctx.r[4], &kt_ctx.r[3]); }

// The guest builds 1.0 and the result's bits in a stack word below r1.
void ran4_abi() {
  uint32_t word = ran4_word(kt_ctx.r[4], kt_ctx.r[3]);
  kt_w32(kt_ctx.r[1] - 16, word);
  kt_ctx.r[3] = word;
  kt_ctx.r[4] = k_float_one_bits;
  kt_ctx.f[2] = 1.0;
  kt_ctx.f[1] = kt_bits_float(word) - 1.0f;
}

// r3 = irword, r4 = lword: afterwards r3 holds the new irword and r4 the old.
void psdes_round_abi() { psdes_round(&kt_ctx.r[4], &kt_ctx.r[3], kt_ctx.r[5], kt_ctx.r[6]); }

SYSTEM_TRIG_ROUTINES(KT_ROUTINE_FORMS_VORN)
