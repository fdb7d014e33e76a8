#include "runtime/bits.h"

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

}  // namespace
