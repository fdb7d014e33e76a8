// Single-precision arithmetic as the guest does it, on values held in
// doubles: each sum, difference, product and quotient rounded to a 32-bit
// float, a NaN operand's NaN passed on the way the guest passes it (the
// first NaN operand, else the positive default), and the dot and cross
// products in the guest's order. Every game folder's routines use these: a
// plain float expression gives the host's negative default NaN and, with
// two NaN operands, whichever one the compiler put first. The multiply-adds
// round once, through kt_fmadds (bits.h).
#pragma once
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>

#include "runtime/ppc/bits.h"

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
// The guest's single multiply-adds: a x m + c, a x m - c, and both
// negated. With a and m singles (the guest's instructions take no others)
// each is rounded once from the exact value, as kt_fmadds rounds it; with a
// wider one, the double product and sum rounded to single, as the
// routines' formulas read. A NaN result is the first NaN of a, c and m (the
// instructions' operand order) with its sign, else the positive default:
// the negated forms do not negate a NaN.
//
// The double sum of the product and c, rounded to single, is already that
// value unless it lies halfway between two singles or below the normal
// singles (the product of two singles is exact in a double, and a sum
// rounded up to the overflow threshold is such a halfway one), so only
// those sums and NaNs take the exact rounding and its call to the host's
// fused multiply-add, a slow library routine on a processor without one.
constexpr uint64_t k_half_single = 1ull << 63;  // a double's bits below a single's, shifted up: a tie
enum fused_kind : int { k_madd = 0, k_msub = 1, k_nmadd = 2, k_nmsub = 3 };
[[gnu::noinline]] inline double fused_rest(double a, double m, double c, double sum, int kind) {
  const bool singles = double(static_cast<float>(a)) == a && double(static_cast<float>(m)) == m;
  double r = singles ? kt_fmadds(a, m, kind & k_msub ? -c : c) : kt_single(sum);
  if (r != r) return kt_single(kt_nan_of3(r, a, m, c));
  return kind & k_nmadd ? -r : r;
}
// The common case is a handful of instructions and goes in line in every
// caller (left to itself the compiler calls it from the hot transforms);
// the rare one stays a call.
template <int Kind>
[[gnu::always_inline]] inline double fused(double a, double m, double c) {
  const double s = Kind & k_msub ? a * m - c : a * m + c;
  // False for a NaN as for a sum below the least normal single.
  const bool normal = std::fabs(s) >= 0x1p-126;
  if (normal && std::bit_cast<uint64_t>(s) << 35 != k_half_single) [[likely]] {
    return Kind & k_nmadd ? -kt_single(s) : kt_single(s);
  }
  // A zero sum is the answer either way: the product of two singles is
  // exact, and the wider operands' answer is the double sum.
  if (s == 0) return Kind & k_nmadd ? -s : s;
  return fused_rest(a, m, c, s, Kind);
}
[[gnu::always_inline]] inline double madd(double a, double m, double c) { return fused<k_madd>(a, m, c); }
[[gnu::always_inline]] inline double msub(double a, double m, double c) { return fused<k_msub>(a, m, c); }
[[gnu::always_inline]] inline double nmadd(double a, double m, double c) { return fused<k_nmadd>(a, m, c); }
[[gnu::always_inline]] inline double nmsub(double a, double m, double c) { return fused<k_nmsub>(a, m, c); }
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
