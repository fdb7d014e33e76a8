// Bit patterns of single-precision values, as the guest stores them, and
// the guest's float-to-integer conversion.
#pragma once
#include <bit>
#include <cstdint>

inline uint32_t kt_float_bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float kt_bits_float(uint32_t b) { return std::bit_cast<float>(b); }

// v rounded to single precision (nearest, ties to even) and held as a
// double, as the guest's single-precision instructions leave a register.
inline double kt_single(double v) { return static_cast<float>(v); }

// A double to a signed 32-bit integer, truncated toward zero as the guest's
// conversion does, saturating where the guest's does: NaN and values below
// the range give 0x80000000, values above it 0x7FFFFFFF. A plain cast of an
// out-of-range value is undefined, so every conversion goes through here.
inline int32_t kt_sat_i32(double v) {
  if (!(v > -2147483649.0)) return INT32_MIN;  // NaN too
  if (v >= 2147483648.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}
