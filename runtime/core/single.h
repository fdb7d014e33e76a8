// Single-precision arithmetic as the guest does it, on values held in
// doubles: each sum, difference, product and quotient rounded to a 32-bit
// float, a NaN operand's NaN passed on the way the guest passes it (the
// first NaN operand, else the positive default), and the dot and cross
// products in the guest's order. Every game folder's routines use these: a
// plain float expression gives the host's negative default NaN and, with
// two NaN operands, whichever one the compiler put first. The multiply-add
// rounded once is kt_fmadds (bits.h).
#pragma once
#include <cmath>
#include <concepts>

#include "runtime/core/bits.h"

namespace guest_single {

inline double add(double a, double b) { return kt_single(kt_fadd(a, b)); }
inline double sub(double a, double b) { return kt_single(kt_nan_of(a - b, a, b)); }
inline double mul(double a, double b) { return kt_single(kt_fmul(a, b)); }
inline double quo(double a, double b) { return kt_single(kt_nan_of(a / b, a, b)); }

// The same four on two floats, for routines that keep their values in
// floats: a float operation is the single rounding of the exact result,
// as the double one rounded to single is, so the values agree and the hot
// loops keep off the trips through double. Only two floats choose these.
template <class A, class B>
concept two_floats = std::same_as<A, float> && std::same_as<B, float>;
inline float nan_of(float r, float a, float b) {
  if (r == r) [[likely]] return r;
  return static_cast<float>(kt_nan_of(r, a, b));
}
template <class A, class B>
  requires two_floats<A, B>
inline float add(A a, B b) { return nan_of(a + b, a, b); }
template <class A, class B>
  requires two_floats<A, B>
inline float sub(A a, B b) { return nan_of(a - b, a, b); }
template <class A, class B>
  requires two_floats<A, B>
inline float mul(A a, B b) { return nan_of(a * b, a, b); }
template <class A, class B>
  requires two_floats<A, B>
inline float quo(A a, B b) { return nan_of(a / b, a, b); }
// The square root rounded to single precision.
inline double root(double a) { return kt_single(std::sqrt(a)); }
// (a.x b.x + a.y b.y) + a.z b.z, each product rounded.
inline double dot(const double a[3], const double b[3]) {
  return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2]));
}

// out = a x b: each component's two products rounded, then their difference
// (out may be a or b).
inline void cross(const double a[3], const double b[3], double out[3]) {
  const double x = sub(mul(a[1], b[2]), mul(a[2], b[1]));
  const double y = sub(mul(a[2], b[0]), mul(a[0], b[2]));
  const double z = sub(mul(a[0], b[1]), mul(a[1], b[0]));
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// out = v - (v . n) n, the part of v square to a unit n (out may be v).
inline void reject(const double v[3], const double n[3], double out[3]) {
  const double d = dot(v, n);
  for (int i = 0; i < 3; i++) out[i] = sub(v[i], mul(d, n[i]));
}

}  // namespace guest_single
