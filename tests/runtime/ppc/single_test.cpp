// The guest's single multiply-adds: rounded once from the exact value for
// single operands (the quick double sum only where it is that value) and
// the double formula for wider ones. Their NaNs are tested beside
// kt_fmadds's.
#include "runtime/ppc/single.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "tests/support/runtime/rng.h"

namespace {

using namespace guest_single;

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

double fused_of(int kind, double a, double m, double c) {
  switch (kind) {
    case k_madd: return madd(a, m, c);
    case k_msub: return msub(a, m, c);
    case k_nmadd: return nmadd(a, m, c);
    default: return nmsub(a, m, c);
  }
}

// The single rounding of the exact value, negated for the negated kinds
// unless it is a NaN.
double exact_of(int kind, double a, double m, double c) {
  const double r = kt_fmadds(a, m, kind & k_msub ? -c : c);
  if (r != r) return kt_single(kt_nan_of3(r, a, m, c));
  return kind & k_nmadd ? -r : r;
}

const char* const k_kind_names[] = {"madd", "msub", "nmadd", "nmsub"};

// Sums a double rounding gets wrong: 1 + 2^-11 + 2^-24 is a tie between two
// singles and 2^-60 beside it decides it; (2^22 + 1) 2^-149 + 2^-150 -
// 2^-196 lies just below a tie of the denormals, which the double sum
// reaches. Just below the overflow threshold the double sum reaches the
// threshold, a tie that rounds to infinity. And a wider operand takes the
// double formula: (1/3) 3 is 1 in a double.
TEST(GuestSingleMultiplyAdd, RoundsOnceWhereTheDoubleSumWouldRoundTwice) {
  const double p = 1.0 + 0x1p-12;
  const double c_odd = (0x1p22 + 1) * 0x1p-149;
  struct Case {
    const char* name;
    int kind;
    double a, m, c;
    uint64_t want;
  } cases[] = {
      {"a tie pushed up", k_madd, p, p, 0x1p-60, 0x3FF0020020000000ull},
      {"a tie pushed up, subtracted", k_msub, p, p, -0x1p-60, 0x3FF0020020000000ull},
      {"a tie pulled down, negated", k_nmadd, p, p, -0x1p-60, 0xBFF0020000000000ull},
      {"a tie pushed up, negated", k_nmsub, p, p, -0x1p-60, 0xBFF0020020000000ull},
      {"below a denormal tie", k_madd, (1 + 0x1p-23) * 0x1p-75, (1 - 0x1p-23) * 0x1p-75, c_odd,
       bits(c_odd)},
      {"an exact tie to even", k_madd, p, p, 0.0, 0x3FF0020000000000ull},
      {"an exact cancellation is plus zero", k_msub, 0.75, 0.5, 0.375, 0x0000000000000000ull},
      {"its negation is minus zero", k_nmsub, 0.75, 0.5, 0.375, 0x8000000000000000ull},
      {"minus zeros stay minus", k_madd, -0.0, 1.0, -0.0, 0x8000000000000000ull},
      {"a wider operand", k_msub, 1.0 / 3.0, 3.0, 1.0, 0x0000000000000000ull},
      {"past the largest single", k_madd, 0x1p127, 4.0, 1.0, 0x7FF0000000000000ull},
      {"just below the overflow threshold", k_madd, 1 + 0x1p-23, 0x1p103 - 0x1p80, 0x1.fffffep127,
       0x47EFFFFFE0000000ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(fused_of(c.kind, c.a, c.m, c.c)), c.want) << c.name;
  }
  // What the double sum rounded again gives for the first, the fifth and
  // the threshold.
  EXPECT_EQ(bits(kt_single(p * p + 0x1p-60)), 0x3FF0020000000000ull);
  EXPECT_NE(bits(kt_single((1 + 0x1p-23) * 0x1p-75 * ((1 - 0x1p-23) * 0x1p-75) + c_odd)), bits(c_odd));
  EXPECT_TRUE(std::isinf(kt_single((1 + 0x1p-23) * (0x1p103 - 0x1p80) + 0x1.fffffep127)));
}

// Against the single rounding of the exact value over singles of every
// size, zeros and denormals among them, and near-ties: products with a set
// bit just past a single's last place, nudged by small addends.
TEST(GuestSingleMultiplyAdd, EqualsTheExactRoundingForSingleOperands) {
  kt_test::rng_t rng(20261217);
  auto any_single = [&rng] {
    switch (rng.bits(3)) {
      case 0: return 0.0;
      case 1: return double(std::bit_cast<float>(rng.bits(23) | rng.bits(1) << 31));  // denormal
      default: {
        const uint32_t exponent = 1 + rng.bits(8) % 254;
        return double(std::bit_cast<float>(rng.bits(23) | exponent << 23 | rng.bits(1) << 31));
      }
    }
  };
  int differed = 0;
  for (int i = 0; i < 200000; i++) {
    double a, m, c;
    if (i % 2) {
      a = any_single();
      m = any_single();
      c = any_single();
    } else {
      const double scale = std::ldexp(1.0, int(rng.bits(6)) - 32);
      a = (1 + rng.bits(12) * 0x1p-12) * scale;
      m = 1 + rng.bits(12) * 0x1p-12;
      c = std::ldexp(double(rng.bits(8)) - 128, -int(30 + rng.bits(5))) * scale;
    }
    const int kind = int(rng.bits(2));
    const double got = fused_of(kind, a, m, c);
    const double want = exact_of(kind, a, m, c);
    if (bits(got) != bits(want) && differed++ < 10) {
      ADD_FAILURE() << k_kind_names[kind] << std::hexfloat << " of " << a << ", " << m << ", " << c << ": "
                    << got << ", want " << want;
    }
  }
  EXPECT_EQ(differed, 0);
}

}  // namespace
