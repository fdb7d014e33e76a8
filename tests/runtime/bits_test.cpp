#include "runtime/core/bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(SaturatingConversion, TruncatesInRangeAndSaturatesOutside) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {1.99, 1},
      {-1.99, -1},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {1e300, INT32_MAX},
      {inf, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {-inf, INT32_MIN},
      {std::nan(""), INT32_MIN},
      {-std::nan(""), INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(kt_sat_i32(c.in), c.out) << c.in;
}

// Two neighbouring values rounded in a loop, as the matrix routines round a
// row: an optimiser that makes one vector operation of the pair must still
// round both. Out of line, so that the rounding is compiled on its own and
// not folded into the test's constants.
[[gnu::noinline]] void round_pair(double* v) {
  for (int i = 0; i < 2; i++) v[i] = kt_single(v[i]);
}

TEST(SingleRounding, BothValuesOfAPairAreRounded) {
  double v[2] = {0.1, 2.1};
  round_pair(v);
  EXPECT_EQ(v[0], double(0.1f));
  EXPECT_EQ(v[1], double(2.1f));
}

}  // namespace
