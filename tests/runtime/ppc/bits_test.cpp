#include "runtime/ppc/bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "runtime/ppc/single.h"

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

// The nearest integer rounds halves to even and saturates like the
// truncating conversion.
TEST(NearestConversion, RoundsHalvesToEvenAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {0.5, 0},          {1.5, 2},          {2.5, 2},          {-0.5, 0},
      {-1.5, -2},        {-2.5, -2},        {1.49, 1},         {-1.51, -2},
      {2147483647.4, INT32_MAX},            {2147483647.5, INT32_MAX},
      {-2147483648.5, INT32_MIN},           {std::nan(""), INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(kt_round_i32(c.in), c.out) << c.in;
}

// Shifts by 32 to 63 empty the word (or fill it with its sign); only the low
// six bits of a count count.
TEST(GuestShifts, CountsOf32AndMoreShiftEverythingOut) {
  struct Case {
    uint32_t count;
    uint32_t left, right;
    int32_t arithmetic;
  } cases[] = {
      {0, 0x80000001, 0x80000001, int32_t(0x80000001)},
      {1, 0x00000002, 0x40000000, int32_t(0xC0000000)},
      {31, 0x80000000, 0x00000001, -1},
      {32, 0, 0, -1},
      {63, 0, 0, -1},
      {64, 0x80000001, 0x80000001, int32_t(0x80000001)},  // the count's bit 6 is not read
      {65, 0x00000002, 0x40000000, int32_t(0xC0000000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kt_shl32(0x80000001, c.count), c.left) << c.count;
    EXPECT_EQ(kt_shr32(0x80000001, c.count), c.right) << c.count;
    EXPECT_EQ(kt_sar32(int32_t(0x80000001), c.count), c.arithmetic) << c.count;
  }
  EXPECT_EQ(kt_sar32(0x40000000, 40), 0);
}

// A 16-bit angle difference wraps at half a turn.
TEST(GuestAngles, DifferencesWrapAtHalfATurn) {
  EXPECT_EQ(kt_angle16(0x7FFF), 0x7FFF);
  EXPECT_EQ(kt_angle16(0x8000), -0x8000);
  EXPECT_EQ(kt_angle16(0x1000u - 0xF000u), 0x2000);
  EXPECT_EQ(kt_angle16(0xF000u - 0x1000u), -0x2000);
  EXPECT_EQ(kt_angle16(0x12345678), 0x5678);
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


// Between two NaN operands the first one's wins, whichever order the
// compiler gave the host's instruction; an invalid operation gives the
// guest's positive default NaN; a number passes.
TEST(GuestNaNs, TheFirstNaNOperandWinsAndTheDefaultIsPositive) {
  const double inf = std::numeric_limits<double>::infinity();
  const double neg_nan = std::bit_cast<double>(0xFFF8000000000001ull);
  const double pos_nan = std::bit_cast<double>(0x7FF8000000000002ull);
  const double signalling = std::bit_cast<double>(0x7FF0000000000003ull);
  struct Case {
    double a, b;
    bool multiply;
    uint64_t bits;
  } cases[] = {
      {neg_nan, pos_nan, false, 0xFFF8000000000001ull},
      {pos_nan, neg_nan, false, 0x7FF8000000000002ull},
      {1.0, neg_nan, true, 0xFFF8000000000001ull},
      {signalling, 1.0, false, 0x7FF8000000000003ull},  // quieted
      {inf, -inf, false, 0x7FF8000000000000ull},
      {0.0, inf, true, 0x7FF8000000000000ull},
      {1.5, 2.0, true, std::bit_cast<uint64_t>(3.0)},
  };
  for (const Case& c : cases) {
    double r = c.multiply ? kt_fmul(c.a, c.b) : kt_fadd(c.a, c.b);
    EXPECT_EQ(std::bit_cast<uint64_t>(r), c.bits) << c.a << (c.multiply ? " x " : " + ") << c.b;
  }
}

// The product kept whole and the sum rounded once: 1 + 2^-11 + 2^-24 is a
// tie between two singles, and the 2^-60 beside it, lost by a rounding to
// double first, decides it.
TEST(GuestMultiplyAdd, RoundsTheExactSumOnceToSingle) {
  const double p = 1.0 + std::ldexp(1.0, -12);
  const double tiny = std::ldexp(1.0, -60);
  struct Case {
    const char* name;
    double a, m, c;
    uint64_t bits;
  } cases[] = {
      {"a tie pushed up by the addend", p, p, tiny, 0x3FF0020020000000ull},
      {"its negative twin", -p, p, -tiny, 0xBFF0020020000000ull},
      {"a tie pulled down by the addend", p, p, -tiny, 0x3FF0020000000000ull},
      {"an exact tie goes to even", p, p, 0.0, 0x3FF0020000000000ull},
      {"opposite zeros give plus zero", -0.0, 1.0, 0.0, 0x0000000000000000ull},
      {"past the largest single", 0x1p127, 4.0, 0.0, 0x7FF0000000000000ull},
      {"into the denormals", 0x1p-140, 0x1p-9, 0x1p-149, std::bit_cast<uint64_t>(double(0x1p-148f))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<uint64_t>(kt_fmadds(c.a, c.m, c.c)), c.bits) << c.name;
  }
  // The two roundings the single form replaces give the tie's even side.
  EXPECT_EQ(std::bit_cast<uint64_t>(kt_single(p * p + tiny)), 0x3FF0020000000000ull);
}

// The NaN of a multiply-add: a's, else c's, else m's, quieted and rounded
// to single as the guest leaves it; an invalid operation without a NaN
// operand gives the positive default. The same for the single forms of
// guest_single, whose subtracting forms take c negated (a NaN c as it is)
// and whose negating forms leave a NaN's sign alone.
TEST(GuestMultiplyAdd, TakesTheGuestsNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan_a = std::bit_cast<double>(0xFFF8000020000000ull);
  const double nan_m = std::bit_cast<double>(0x7FF8000040000000ull);
  const double nan_c = std::bit_cast<double>(0xFFF8000060000000ull);
  const double signalling = std::bit_cast<double>(0x7FF0000020000000ull);
  struct Case {
    const char* name;
    double a, m, c;
    uint64_t bits;
  } cases[] = {
      {"all three NaNs: a's", nan_a, nan_m, nan_c, 0xFFF8000020000000ull},
      {"a and m: a's", nan_a, nan_m, 1.0, 0xFFF8000020000000ull},
      {"m and c: c's", 1.0, nan_m, nan_c, 0xFFF8000060000000ull},
      {"m alone", 1.0, nan_m, 1.0, 0x7FF8000040000000ull},
      {"c alone", 1.0, 2.0, nan_c, 0xFFF8000060000000ull},
      {"a signalling NaN quieted", signalling, 1.0, 1.0, 0x7FF8000020000000ull},
      {"a NaN beside zero times infinity", 0.0, inf, nan_c, 0xFFF8000060000000ull},
      {"zero times infinity", 0.0, inf, 1.0, 0x7FF8000000000000ull},
      {"infinity times zero", -inf, 0.0, 1.0, 0x7FF8000000000000ull},
      {"infinity less infinity", inf, 1.0, -inf, 0x7FF8000000000000ull},
      {"a wider operand beside c", 1.0 / 3.0, 3.0, nan_c, 0xFFF8000060000000ull},
  };
  const struct {
    const char* name;
    double (*form)(double, double, double);
    bool subtracts;
  } forms[] = {{"kt_fmadds", kt_fmadds, false},
               {"madd", guest_single::madd, false},
               {"msub", guest_single::msub, true},
               {"nmadd", guest_single::nmadd, false},
               {"nmsub", guest_single::nmsub, true}};
  for (const auto& f : forms) {
    for (const Case& c : cases) {
      const double addend = f.subtracts && c.c == c.c ? -c.c : c.c;
      EXPECT_EQ(std::bit_cast<uint64_t>(f.form(c.a, c.m, addend)), c.bits) << f.name << ": " << c.name;
    }
  }
}

}  // namespace
