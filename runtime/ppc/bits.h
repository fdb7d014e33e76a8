// Bit patterns of single-precision values, as the guest stores them, and
// the guest's float-to-integer conversion.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

inline uint32_t kt_float_bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float kt_bits_float(uint32_t b) { return std::bit_cast<float>(b); }

// v rounded to single precision (nearest, ties to even) and held as a
// double, as the guest's single-precision instructions leave a register.
inline double kt_single(double v) { return static_cast<float>(v); }

// The NaN the guest's arithmetic leaves when a result r of operands a and
// b (in the guest instruction's order) is a NaN: a's when a is one, else
// b's, else (an invalid operation) the guest's default NaN, which is
// positive. The host's own choice between two NaN operands depends on the
// order the compiler gave them, which differs between builds; this one
// does not.
inline double kt_nan_of(double r, double a, double b) {
  if (r == r) [[likely]] return r;
  constexpr uint64_t k_quiet = 0x0008000000000000ull;
  if (a != a) return std::bit_cast<double>(std::bit_cast<uint64_t>(a) | k_quiet);
  if (b != b) return std::bit_cast<double>(std::bit_cast<uint64_t>(b) | k_quiet);
  return std::bit_cast<double>(0x7FF8000000000000ull);
}
// a + b and a x b with the guest's NaN.
inline double kt_fadd(double a, double b) { return kt_nan_of(a + b, a, b); }
inline double kt_fmul(double a, double b) { return kt_nan_of(a * b, a, b); }

// The NaN of the guest's multiply-add a x m + c when r is one: a's, else
// c's, else m's (the guest instruction's operand order), else the positive
// default (0 x inf, inf - inf).
inline double kt_nan_of3(double r, double a, double m, double c) {
  if (r == r) [[likely]] return r;
  return a != a ? kt_nan_of(r, a, c) : kt_nan_of(r, c, m);
}

// a x m + c rounded once, to single precision, as the guest's single
// multiply-add leaves it; held as a double. Rounding the product to double
// and the sum to single after it can miss the guest's result by the last
// place, so single operands (the guest's single instructions take no
// others: their result on wider operands is left open) go through the
// host's fmaf, which rounds the exact value once. Wider operands get one
// double fma, then the single rounding.
inline double kt_fmadds(double a, double m, double c) {
  const float fa = static_cast<float>(a), fm = static_cast<float>(m), fc = static_cast<float>(c);
  const bool singles = fa == a && fm == m && fc == c;
  const double r = singles ? double(std::fmaf(fa, fm, fc)) : kt_single(std::fma(a, m, c));
  return kt_single(kt_nan_of3(r, a, m, c));
}

// A double to a signed 32-bit integer, truncated toward zero as the guest's
// conversion does, saturating where the guest's does: NaN and values below
// the range give 0x80000000, values above it 0x7FFFFFFF. A plain cast of an
// out-of-range value is undefined, so every conversion goes through here.
inline int32_t kt_sat_i32(double v) {
  if (!(v > -2147483649.0)) return INT32_MIN;  // NaN too
  if (v >= 2147483648.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The nearest integer of v (ties to even, as the guest's conversion rounds
// in its default mode), saturating as kt_sat_i32 does.
inline int32_t kt_round_i32(double v) { return kt_sat_i32(std::nearbyint(v)); }

// The guest's shifts: only the low six bits of the count count, and a count
// of 32 to 63 shifts everything out (a C++ shift by 32 or more is undefined).
inline uint32_t kt_shl32(uint32_t x, uint32_t n) {
  n &= 63;
  return n >= 32 ? 0 : x << n;
}
inline uint32_t kt_shr32(uint32_t x, uint32_t n) {
  n &= 63;
  return n >= 32 ? 0 : x >> n;
}
// The arithmetic right shift: a count of 32 to 63 leaves only sign bits.
inline int32_t kt_sar32(int32_t x, uint32_t n) {
  n &= 63;
  return x >> (n >= 32 ? 31 : n);
}

// A 16-bit angle (or a difference of two) as the guest's signed halfword:
// the low 16 bits, sign-extended, so that differences wrap at half a turn.
inline int32_t kt_angle16(uint32_t angle) { return static_cast<int16_t>(static_cast<uint16_t>(angle)); }
