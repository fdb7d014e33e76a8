// The result class the guest's floating-point instructions leave in
// FPSCR[FPRF] (bits 0x1F000), for the adapters whose routines end on one.
#pragma once
#include <cmath>
#include <cstdint>

#include "runtime/ppc/ppc.h"

constexpr uint32_t k_fprf_mask = 0x1F000;

// The class bits of v: a value is denormal below 2^-126 when the guest's
// result was single precision, below 2^-1022 when it was double.
inline uint32_t fprf_class(double v, bool double_result) {
  if (std::isnan(v)) return 0x11000;
  bool neg = std::signbit(v);
  if (std::isinf(v)) return neg ? 0x09000 : 0x05000;
  if (v == 0) return neg ? 0x12000 : 0x02000;
  double least_normal = double_result ? 0x1p-1022 : 0x1p-126;
  if (std::fabs(v) < least_normal) return neg ? 0x18000 : 0x14000;
  return neg ? 0x08000 : 0x04000;
}

// The condition bits a floating comparison of a with b leaves (fcmpu): LT,
// GT, EQ, or the fourth bit when either is a NaN.
inline uint32_t fcmp_bits(double a, double b) {
  if (a < b) return k_cr_lt;
  if (a > b) return k_cr_gt;
  if (a == b) return k_cr_eq;
  return k_cr_so;
}

// The bits the guest's square-root routines leave in CR1 for their
// argument: its comparison with zero, and the fourth bit for a value that
// is not finite.
inline uint32_t root_cr1_bits(double x) {
  uint32_t bits = x < 0 ? k_cr_lt : x > 0 ? k_cr_gt : x == 0 ? k_cr_eq : 0;
  if (!std::isfinite(x)) bits |= k_cr_so;
  return bits;
}

// Writes v's class into FPRF; the other FPSCR bits keep their value.
inline void sc_fprf(double v, bool double_result = false) {
  kt_ctx.fpscr = (kt_ctx.fpscr & ~k_fprf_mask) | fprf_class(v, double_result);
}
