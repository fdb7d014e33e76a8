// Trigonometry, roots and random numbers against synthetic ROM tables and
// image constants: each result is compared bit for bit with a reference
// written here from the formulas, over the host's copy of the tables, and
// the table routines are also held to the true functions within a unit so
// that a reference and the routine cannot share one mistake unseen.
#include "game/system/trig.h"

#include <bit>
#include <cmath>
#include <vector>

#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

// The ROM tables and the image's constants are the program window's.
constexpr uint32_t k_sine_at = kt_test::window_at::sine;
constexpr uint32_t k_tangent_at = kt_test::window_at::tangent;
constexpr uint32_t k_atan_at = kt_test::window_at::atan;
constexpr uint32_t k_quarter_turn_at = kt_test::window_at::quarter_turn;
constexpr uint32_t k_serial_at = 0x1005C0;

constexpr double k_pi = kt_test::k_window_pi;
constexpr double k_units_per_radian = kt_test::k_window_units_per_radian;
constexpr float k_quarter_turn = kt_test::k_window_quarter_turn;
constexpr float k_asin_limit = kt_test::k_window_asin_limit;
constexpr const double (&k_rational)[7] = kt_test::k_window_rational;

uint32_t bits(float v) { return kt_float_bits(v); }
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }
// The sign is set, not flipped, so a value that is already negative stays negative and 0 becomes
// -0.
float or_sign(float v) { return kt_bits_float(bits(v) | 0x80000000u); }
double round_single(double v) { return static_cast<float>(v); }
int32_t nearest(double v) { return kt_sat_i32(std::nearbyint(v)); }

using Row = kt_test::window_row;

// The host's copy of the tables the window installs.
const kt_test::window_tables& tables() { return kt_test::program_tables(); }

double sin_coefficient(int k) { return kt_test::window_sin_coefficient(k); }
double cos_coefficient(int k) { return kt_test::window_cos_coefficient(k); }
float arg_scale() { return kt_test::window_arg_scale(); }

// Installs the ROM tables for each test. A test that needs altered entries calls install again
// with a changed window before it calls a routine.
class Trig : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    install(kt_test::program_window());
  }

  // Boots with the window's ROM tables and plants the image's constants.
  void install(const kt_test::program_window& window) {
    window.install();
    kt_test::freeze_registry();
  }
};

// ---- sine, cosine and tangent of 16-bit angles ------------------------------------------------

// By quarter: the position in the quarter counts up in even quarters and
// down in odd ones; the sine is negative in the lower half, the cosine in
// the second and third quarters.
void ref_sincos(uint32_t angle, float* s, float* c) {
  // Bits 14 and 15 pick the quarter and the low 14 bits the place in it. For 0x5000 that is
  // quarter 1 and position 0x1000, so the sine reads entry 0x3000 and the cosine entry 0x1000,
  // with its sign set. Position 0 of an odd quarter reads entry 0x4000, so the table needs 0x4001
  // entries.
  uint32_t position = angle & 0x3FFF;
  uint32_t quarter = angle >> 14 & 3;
  uint32_t index = (quarter & 1) ? 0x4000 - position : position;
  *s = tables().sine[index];
  *c = tables().sine[0x4000 - index];
  if (quarter >= 2) *s = or_sign(*s);
  if (quarter == 1 || quarter == 2) *c = or_sign(*c);
}

TEST_F(Trig, SineAndCosineOfEveryAngleAgreeWithTheQuarterTable) {
  for (uint32_t angle = 0; angle < 0x10000; angle++) {
    float s, c, rs, rc;
    ref_sincos(angle, &rs, &rc);
    // Only the low 16 bits of an angle count.
    vorn_sincos(angle | 0xABCD0000, &s, &c);
    ASSERT_EQ(bits(s), bits(rs)) << std::hex << angle;
    ASSERT_EQ(bits(c), bits(rc)) << std::hex << angle;
    ASSERT_EQ(bits(vorn_sin(angle + 0x30000)), bits(rs)) << std::hex << angle;
    ASSERT_EQ(bits(vorn_cos(angle)), bits(rc)) << std::hex << angle;
  }
}

TEST_F(Trig, SineAndCosineAtTheQuarterEdges) {
  const std::vector<float>& sine = tables().sine;
  struct Case {
    uint32_t angle;
    uint32_t sine_bits;
    uint32_t cosine_bits;
  } cases[] = {
      {0x0000, bits(sine[0]), bits(sine[0x4000])},
      // The sign is set by OR: the cosine of 90 degrees is -0.
      {0x4000, bits(sine[0x4000]), 0x80000000},
      {0x8000, 0x80000000, bits(-sine[0x4000])},
      {0xC000, bits(-sine[0x4000]), bits(sine[0])},
      {0x3FFF, bits(sine[0x3FFF]), bits(sine[1])},
      {0x4001, bits(sine[0x3FFF]), bits(-sine[1])},
      {0xFFFF, bits(-sine[1]), bits(sine[0x3FFF])},
  };
  for (const Case& k : cases) {
    float s, c;
    vorn_sincos(k.angle, &s, &c);
    EXPECT_EQ(bits(s), k.sine_bits) << std::hex << k.angle;
    EXPECT_EQ(bits(c), k.cosine_bits) << std::hex << k.angle;
  }
  // The true values, within the table's float rounding.
  for (uint32_t angle = 0; angle < 0x10000; angle += 0x0777) {
    EXPECT_NEAR(vorn_sin(angle), std::sin(angle * k_pi / 0x8000), 1e-7) << angle;
    EXPECT_NEAR(vorn_cos(angle), std::cos(angle * k_pi / 0x8000), 1e-7) << angle;
  }
}

// Negating these entries would return a positive value, so the test tells a sign that is set from
// one that is flipped. Angle 0x4005 is quarter 1 at position 5: its sine uses entry 0x3FFB, its
// cosine entry 5 and its tangent entry 0x4000 - 5.
TEST_F(Trig, SettingTheSignKeepsANegativeEntryNegative) {
  install(kt_test::program_window()
              .rom_f32(k_sine_at + 4 * 5, -0.25f)
              .rom_f32(k_tangent_at + 4 * (0x4000 - 5), -0.5f));
  float s, c;
  vorn_sincos(0x8005, &s, &c);
  EXPECT_EQ(s, -0.25f);
  vorn_sincos(0x4005, &s, &c);  // the cosine reads entry 5 in the second quarter
  EXPECT_EQ(c, -0.25f);
  EXPECT_EQ(vorn_sin(0x8005), -0.25f);
  EXPECT_EQ(vorn_tan(0x4005), -0.5f);
}

// Bit 15 plays no part: bit 14 alone decides whether the table is read backwards with the sign
// set, so 0x1000 and 0x9000 give the same bits.
TEST_F(Trig, TangentHasAPeriodOfHalfATurn) {
  for (uint32_t angle = 0; angle < 0x10000; angle++) {
    uint32_t position = angle & 0x3FFF;
    float expected = (angle & 0x4000) ? or_sign(tables().tangent[0x4000 - position])
                                      : tables().tangent[position];
    ASSERT_EQ(bits(vorn_tan(angle)), bits(expected)) << std::hex << angle;
  }
  EXPECT_EQ(bits(vorn_tan(0x4000)), bits(-tables().tangent[0x4000]));
  EXPECT_NEAR(vorn_tan(0x1000), std::tan(k_pi / 8), 1e-7);
  // The tolerance is wider because this tangent is near -2.41, where neighbouring singles are
  // about 2.4e-7 apart.
  EXPECT_NEAR(vorn_tan(0xD000), std::tan(0xD000 * k_pi / 0x8000), 1e-6);
}

TEST_F(Trig, AngleAdaptersLeaveTheirValues) {
  // The angle lies in quarter 2, where sine and cosine are both negative, so a lost sign would
  // show. Results arrive in f1 and f2 widened to double.
  const uint32_t angle = 0x9123;
  float s, c;
  ref_sincos(angle, &s, &c);
  kt_ctx.r[3] = angle;
  kt_call(k_fn_sincos);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(s)));
  EXPECT_EQ(bits(kt_ctx.f[2]), bits(double(c)));
  kt_ctx.r[3] = angle;
  kt_call(k_fn_sin);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(s)));
  kt_ctx.r[3] = angle;
  kt_call(k_fn_cos);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(c)));
  kt_ctx.r[3] = angle;
  kt_call(k_fn_tan);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(vorn_tan(angle))));
}

// ---- arctangent -------------------------------------------------------------------------------

int32_t ref_atan(double x) {
  // Range is decided on the value rounded to single: 1e300 counts as infinite and 1e-300 as zero,
  // although both are normal doubles.
  float b = static_cast<float>(x);
  if (std::isnan(b)) return 0;
  if (std::isinf(b)) return std::signbit(b) ? -0x4000 : 0x4000;
  if (b == 0 || std::fpclassify(b) == FP_SUBNORMAL) return 0;
  double ax = std::fabs(x);
  int32_t angle;
  // This comparison and the arithmetic below use the unrounded double, so 1 - 2^-30, which is 1 as
  // a single, still goes through the table.
  if (ax == 1.0) {
    angle = 0x2000;
  } else {
    // Above 1 the identity atan(x) = 90 degrees - atan(1/x) keeps the table argument at or below
    // 1. For 2.5, e is 0.4 and the row 1638; its line gives about 3969, and 0x4000 - 3969 = 12415.
    double e = ax > 1 ? round_single(1 / ax) : ax;
    // The row is the fraction of ⟨1 + e⟩ in 4096ths; a sum rounded up to 2
    // has fraction 0.
    float sum = static_cast<float>(1.0 + e);
    int row = int(std::ldexp(sum - 1.0, 12)) & 4095;
    const Row& r = tables().atan[row];
    double h = round_single(double(r.offset) + e * double(r.slope));
    if (ax > 1) h = round_single(double(k_quarter_turn) - h);
    angle = nearest(h);
  }
  return x < 0 ? -angle : angle;
}

TEST_F(Trig, ArctangentFollowsTheRowsBothSidesOfOne) {
  const double xs[] = {0.3, 0.75, 0x1p-120, 0.999999, 1.0000001, 2.5, 1e30, -7.0, -0.01, 3.4e38};
  for (double x : xs) {
    EXPECT_EQ(vorn_atan(x), ref_atan(x)) << x;
    EXPECT_NEAR(vorn_atan(x), std::atan(x) * k_units_per_radian, 1.0) << x;
  }
  // Just below 1, 1 + e rounds up to 2 and the row wraps to 0: the board's
  // value there is row 0's line at e, far from 45 degrees.
  EXPECT_EQ(vorn_atan(1 - 0x1p-30), ref_atan(1 - 0x1p-30));
  EXPECT_EQ(vorn_atan(1 - 0x1p-30),
            nearest(round_single(double(tables().atan[0].offset) +
                                 (1 - 0x1p-30) * double(tables().atan[0].slope))));
  kt_ctx.f[1] = -2.5;
  kt_call(k_fn_atan);
  EXPECT_EQ(int32_t(kt_ctx.r[3]), ref_atan(-2.5));
}

TEST_F(Trig, ArctangentSpecialValuesReadNoRow) {
  // Every row and the quarter-turn value are NaN: a read would show.
  kt_test::program_window window;
  // The loop overwrites 4096 rows of 8 bytes. Among the cases, 1e-40 is subnormal as a single and
  // 1e300 rounds to infinity, so both are settled before a lookup.
  for (uint32_t i = 0; i < 4096 * 8; i += 4) window.rom_word(k_atan_at + i, 0x7FC00000);
  install(window.word(k_quarter_turn_at, 0x7FC00000));
  struct Case {
    double x;
    int32_t angle;
  } cases[] = {
      {1.0, 0x2000},      {-1.0, -0x2000},      {0.0, 0},        {-0.0, 0},
      {1e-40, 0},         {-1e-40, 0},          {1e-300, 0},     {NAN, 0},
      {INFINITY, 0x4000}, {-INFINITY, -0x4000}, {1e300, 0x4000}, {-1e300, -0x4000},
  };
  for (const Case& k : cases) EXPECT_EQ(vorn_atan(k.x), k.angle) << k.x;
}

// ---- angle of a vector --------------------------------------------------------------------------

int32_t sext16(uint32_t v) { return int16_t(v & 0xFFFF); }

int32_t ref_atan2(double y, double x, uint32_t def) {
  float xs = static_cast<float>(x);
  float ys = static_cast<float>(y);
  if (xs != xs || ys != ys) return sext16(def);
  bool xn = xs < 0, yn = ys < 0;
  // Signs that differ choose 0x6000 over 0x2000, and a negative y adds half a turn: both negative
  // gives 0xA000, which reads as -0x6000 in 16 bits, and y alone negative gives 0xE000, or
  // -0x2000.
  uint32_t diagonal = (xn != yn ? 0x6000 : 0x2000) + (yn ? 0x8000 : 0);
  if (std::isinf(xs) && std::isinf(ys)) return sext16(diagonal);
  if (std::isinf(xs)) return xn != yn ? -0x8000 : 0;
  if (std::isinf(ys)) return xn != yn ? -0x4000 : 0x4000;
  if (xs == 0 && ys == 0) return sext16(def);
  float ax = std::fabs(xs), ay = std::fabs(ys);
  if (ax == ay) return sext16(diagonal);
  float ratio = static_cast<float>(double(std::min(ax, ay)) / double(std::max(ax, ay)));
  // Equal magnitudes have already returned, so the ratio is below 1 and the row at most 4095.
  int row = ratio < 0x1p-23f ? 0 : int(ratio * 4096.0);
  const Row& r = tables().atan[row];
  int32_t v = nearest(round_single(double(r.slope) * ratio + double(r.offset)));
  // The table gives the angle from the nearer axis. When |y| is the larger, that is the y axis, so
  // the angle is taken from 0x4000. For x = -0.1 and y = 0.7 the ratio 1/7 gives about 1480, t is
  // 14904, and the second quadrant makes it 0x8000 - 14904 = 17864.
  int32_t t = ax > ay ? v : 0x4000 - v;
  if (!xn && !yn) return sext16(t);
  // t can be 0, and then 0x8000 wraps to -0x8000: the negative x axis comes out as -180 degrees.
  if (xn && !yn) return sext16(0x8000 - t);
  if (!xn) return sext16(-t);
  return sext16(t - 0x8000);
}

TEST_F(Trig, AngleOfAVectorAtItsSpecialPoints) {
  struct Case {
    double y, x;
    uint32_t def;
    int32_t angle;
  } cases[] = {
      {0.0, 0.0, 0x12345, 0x2345},  // the default's low 16 bits, sign-extended
      {-0.0, 0.0, 0x8001, -0x7FFF},
      {1.0, 1.0, 0, 0x2000},
      {-1.0, -1.0, 0, -0x6000},
      {1.0, -1.0, 0, 0x6000},
      {-1.0, 1.0, 0, -0x2000},
      {NAN, 1.0, 0x1111, 0x1111},
      {1.0, NAN, 0xFFFF, -1},
      {INFINITY, INFINITY, 0, 0x2000},
      {INFINITY, -INFINITY, 0, 0x6000},
      {-INFINITY, INFINITY, 0, -0x2000},
      {-INFINITY, -INFINITY, 0, -0x6000},
      // An infinite x with a finite y: by the signs alone.
      {2.0, -INFINITY, 0, -0x8000},
      {-2.0, INFINITY, 0, -0x8000},
      {2.0, INFINITY, 0, 0},
      {-0.0, -INFINITY, 0, -0x8000},  // a zero counts as non-negative
      {INFINITY, 3.0, 0, 0x4000},
      {-INFINITY, 3.0, 0, -0x4000},
      {INFINITY, -3.0, 0, -0x4000},
      {-INFINITY, -3.0, 0, 0x4000},
      {0.0, -5.0, 0, -0x8000},  // 0x8000 as a signed 16-bit value
      {-0.0, 5.0, 0, 0},
      {7.0, 0.0, 0, 0x4000},
      {1e300, 1e300, 0, 0x2000},  // both round to +infinity
  };
  for (const Case& k : cases) {
    EXPECT_EQ(vorn_atan2(k.y, k.x, k.def), k.angle) << k.y << ", " << k.x;
  }
}

TEST_F(Trig, AngleOfAVectorInEveryOctant) {
  for (int i = 0; i < 64; i++) {
    // The offset of 0.37 keeps the 64 directions off the axes and diagonals, eight to an octant.
    // The lengths run from 1.3 / 16 to 1.3 * 16, so a result that depended on scale would show.
    double turn = (i + 0.37) * 2 * k_pi / 64;
    double length = std::ldexp(1.3, i % 9 - 4);
    double x = length * std::cos(turn), y = length * std::sin(turn);
    int32_t angle = vorn_atan2(y, x, 0);
    EXPECT_EQ(angle, ref_atan2(y, x, 0)) << y << ", " << x;
    double truth = std::atan2(double(float(y)), double(float(x))) * k_units_per_radian;
    EXPECT_NEAR(angle, truth, 1.0) << y << ", " << x;
  }
  // A ratio below 2^-23 takes row 0.
  EXPECT_EQ(vorn_atan2(1e-8, 3.0, 0), ref_atan2(1e-8, 3.0, 0));
  EXPECT_EQ(vorn_atan2(-1e-30, -3.0, 0), ref_atan2(-1e-30, -3.0, 0));

  // The guest routine takes x in f1 and y in f2, the reverse of the C++ argument order, and leaves
  // both registers rounded to single.
  kt_ctx.f[1] = -0.1;  // x
  kt_ctx.f[2] = 0.7;   // y
  kt_ctx.r[3] = 0x4444;
  kt_call(k_fn_atan2);
  EXPECT_EQ(int32_t(kt_ctx.r[3]), ref_atan2(0.7, -0.1, 0));
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(round_single(-0.1)));
  EXPECT_EQ(bits(kt_ctx.f[2]), bits(round_single(0.7)));
}

// ---- arcsine ------------------------------------------------------------------------------------

int32_t ref_asin(double x) {
  double a = std::fabs(x);
  double g;
  if (a < 1.0) {
    // The table has ten levels of 256 rows, finer towards 1, where the arcsine is steepest.
    // Leading ones in the 23-bit fraction of a + 1 count the level, each one halving the distance
    // left to 1. For 0.9 the fraction is 0x733333, with three leading ones: level 3.
    uint32_t m = bits(static_cast<float>(a + 1.0)) & 0x7FFFFF;
    int level = 0;
    while (level < 9 && (m >> (22 - level) & 1)) level++;
    // The eight bits start at the zero that ended the count, so below level 9 a row is at most
    // 127. For 0.9 the shift is 12 and the row 0x33, entry 3 * 256 + 51 = 819. At 1 - 2^-22 the
    // level is 9 and the row 255, the last entry.
    int row = m >> (15 - level) & 0xFF;
    const Row& r = tables().asin[level * 256 + row];
    g = round_single(double(r.offset) + a * double(r.slope));
  } else {
    // Magnitudes of 1 and above land here, and so does NaN, since a < 1.0 is false for it.
    g = k_asin_limit;
  }
  if (x < 0) g = -g;
  return nearest(g);
}

TEST_F(Trig, ArcsineRefinesItsLevelsTowardsOne) {
  const double xs[] = {0.0,         0.3,     -0.5,    0.75,        0.9,       0.99,
                       0.999,       -0.9999, 0.99999, 1 - 0x1p-22,
                       1 - 0x1p-24,  // ⟨a + 1⟩ is 2: level 0, row 0
                       1.0,         1.5,     -1.0,    INFINITY,    -INFINITY, NAN};
  for (double x : xs) EXPECT_EQ(vorn_asin(x), ref_asin(x)) << x;
  for (double x : {0.3, -0.6, 0.9, 0.999, 0.9999}) {
    EXPECT_NEAR(vorn_asin(x), std::asin(x) * k_units_per_radian, 1.0) << x;
  }
  EXPECT_EQ(vorn_asin(1.0), 0x4000);
  EXPECT_EQ(vorn_asin(-INFINITY), -0x4000);
  EXPECT_EQ(vorn_asin(NAN), 0x4000);  // NaN is not negative
  kt_ctx.f[1] = -0.999;
  kt_call(k_fn_asin);
  EXPECT_EQ(int32_t(kt_ctx.r[3]), ref_asin(-0.999));
}

// ---- radian sine and cosine ---------------------------------------------------------------------

struct RadResult {
  double first, second;
};

RadResult ref_sincos_rad(double x) {
  double a[6], b[6];
  for (int k = 0; k < 6; k++) a[k] = sin_coefficient(k), b[k] = cos_coefficient(k);
  // y counts quarter turns and q is the nearest whole one, so t, twice the remainder, lies between
  // -1 and 1. For x = 2, y is about 1.273, q is 1 and t about 0.547.
  double y = x * (2 / k_pi);
  double q = std::nearbyint(y);
  double t = (y - q) * 2;
  double u = double(arg_scale()) * (t * t);
  double w = u * u;
  // Both polynomials are summed in exactly this grouping because the results are compared by bits,
  // and another order of the same terms may round differently.
  double p =
      a[5] * (w * (u * w)) + (a[4] * (w * w) + (a[3] * (u * w) + (a[2] * w + (a[1] * u + a[0]))));
  double c =
      (w * (u * w)) * b[5] + ((w * w) * b[4] + ((u * w) * b[3] + (w * b[2] + (u * b[1] + b[0]))));
  long quarter = std::lround(q);
  // An odd quarter swaps the roles: sin(x) is the cosine of the remainder and cos(x) minus its
  // sine. For x = -1, q is -1, whose two low bits are both set, so the signs flip as well: the
  // result is -cos(0.571) and sin(0.571), about -0.841 and 0.540.
  double s = ((quarter & 1) ? -t : t) * p;
  if (quarter & 2) s = -s, c = -c;
  if (quarter & 1) return {c, s};
  return {s, c};
}

TEST_F(Trig, RadianSineAndCosineInEveryQuadrant) {
  for (double x : {0.0, 0.5, 1.0, 2.0, 3.0, 4.0, 5.5, -1.0, -2.5, -4.0, 10.0, 100.0}) {
    double first, second;
    int32_t quarters = vorn_sincos_rad(x, &first, &second);
    RadResult r = ref_sincos_rad(x);
    EXPECT_EQ(bits(first), bits(r.first)) << x;
    EXPECT_EQ(bits(second), bits(r.second)) << x;
    // The return value is the signed number of quarter turns, not reduced to the range 0 to 3:
    // 100.0 gives 64.
    EXPECT_EQ(quarters, std::lround(x * 2 / k_pi)) << x;
    EXPECT_NEAR(first, std::sin(x), 1e-6) << x;
    EXPECT_NEAR(second, std::cos(x), 1e-6) << x;
  }
}

TEST_F(Trig, RadianAdapterRoundsTheCurrentMatrix) {
  // Values such as 2.1 are not exact in single precision, so f20 to f31 show whether the call
  // rounded them.
  for (int i = 20; i <= 31; i++) kt_ctx.f[i] = 0.1 * i;
  kt_ctx.f[1] = 2.0;
  kt_call(k_fn_sincos_rad);
  RadResult r = ref_sincos_rad(2.0);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(r.first));
  EXPECT_EQ(bits(kt_ctx.f[2]), bits(r.second));
  for (int i = 20; i <= 31; i++) EXPECT_EQ(bits(kt_ctx.f[i]), bits(round_single(0.1 * i))) << i;
}

// ---- rational arctangent ------------------------------------------------------------------------

double ref_rational(double x, double* z, double* quotient, double* denominator) {
  // p[0] to p[3] are the cubic numerator in x squared. The denominator is also a cubic, with an
  // implied leading coefficient of 1 followed by p[4] to p[6].
  const double* p = k_rational;
  *z = x * x;
  *denominator = ((p[4] + *z) * *z + p[5]) * *z + p[6];
  *quotient = (((p[0] * *z + p[1]) * *z + p[2]) * *z + p[3]) / *denominator;
  return *quotient * x;
}

// fpscr starts with the result class field, 0x1F000, clear and some other bits set, so the check
// covers both the class and the bits that must survive. The class is that of a double: -1e-310
// counts as a negative denormal, 0x18000.
TEST_F(Trig, RationalArctangentLeavesItsPartsAndADoubleResultClass) {
  struct Case {
    double x;
    uint32_t fprf;
  } cases[] = {
      {0.4, 0x04000},     {-3.0, 0x08000}, {0.0, 0x02000},
      {1e-100, 0x04000},  // normal as a double, below the single-precision range
      {-1e-310, 0x18000}, {NAN, 0x11000},
  };
  for (const Case& k : cases) {
    double z, quotient, denominator;
    double result = ref_rational(k.x, &z, &quotient, &denominator);
    EXPECT_EQ(bits(vorn_atan_rational(k.x)), bits(result)) << k.x;
    kt_ctx.fpscr = 0xA00000FF;
    kt_ctx.f[1] = k.x;
    kt_call(k_fn_atan_rational);
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(result)) << k.x;
    for (int i = 0; i < 7; i++) EXPECT_EQ(bits(kt_ctx.f[2 + i]), bits(k_rational[i])) << i;
    EXPECT_EQ(bits(kt_ctx.f[9]), bits(z));
    EXPECT_EQ(bits(kt_ctx.f[10]), bits(quotient));
    EXPECT_EQ(bits(kt_ctx.f[11]), bits(denominator));
    EXPECT_EQ(kt_ctx.r[3], 0x5EF18u);
    EXPECT_EQ(kt_ctx.fpscr, 0xA00000FF | k.fprf) << k.x;
  }
}

// ---- conversions --------------------------------------------------------------------------------

TEST_F(Trig, IntToDoubleSetsCr0AndTheCarry) {
  // CR0 takes the comparison with zero, 8 for less, 4 for greater and 2 for equal, plus the
  // summary overflow bit copied from xer. The carry is set for the non-zero inputs and cleared for
  // 0, whatever it was before. For 5 with overflow set, cr becomes 0x5FFFFFFF.
  struct Case {
    uint32_t r3;
    double value;
    uint32_t cr0;
    bool carry;
  } cases[] = {
      {0, 0.0, 0x2, false},
      {5, 5.0, 0x4, true},
      {0xFFFFFFFB, -5.0, 0x8, true},
      {0x80000000, -2147483648.0, 0x8, true},
      {0x7FFFFFFF, 2147483647.0, 0x4, true},
  };
  for (const Case& k : cases) {
    for (uint32_t xer : {0u, k_xer_ca | k_xer_so}) {
      kt_ctx.xer = xer;
      kt_ctx.cr = 0x0FFFFFFF;
      kt_ctx.r[3] = k.r3;
      kt_call(k_fn_int_to_double);
      EXPECT_EQ(bits(kt_ctx.f[1]), bits(k.value)) << k.r3;
      EXPECT_EQ(kt_ctx.cr, (k.cr0 | xer >> 31) << 28 | 0x0FFFFFFF) << std::hex << k.r3;
      EXPECT_EQ(kt_ctx.xer, (xer & ~k_xer_ca) | (k.carry ? k_xer_ca : 0)) << k.r3;
    }
  }
}

// ---- roots --------------------------------------------------------------------------------------

double ref_newton(double x) {
  // Each step is r * (1.5 - h * r * r), written in negated multiply-subtract form because the
  // results are compared by bits. The steps stay in double, and callers round once at the end.
  double h = 0.5 * x;
  double r = 1.0 / std::sqrt(x);
  r = r * -((r * r) * h - 1.5);
  r = r * -((r * r) * h - 1.5);
  r = r * -((r * r) * h - 1.5);
  return r;
}

// Values whose results lie near a float midpoint: rounding the reciprocal
// root first, or single-precision steps, would turn them the other way.
const uint32_t k_boundary_values[] = {0x3F800001, 0x3F800003, 0x3F80093F, 0x3F800941, 0x407FFFFF,
                                      0x00800000, 0x7F7FFFFF, 0x40800000, 0x3E800000, 0x4B3C614E};

TEST_F(Trig, RootsOfPositiveNormalsTakeThreeNewtonSteps) {
  for (uint32_t b : k_boundary_values) {
    float x = kt_bits_float(b);
    EXPECT_EQ(bits(vorn_sqrtf(x)), bits(float(double(x) * ref_newton(x)))) << std::hex << b;
    EXPECT_EQ(bits(vorn_rsqrtf(x)), bits(float(ref_newton(x)))) << std::hex << b;
    EXPECT_EQ(bits(vorn_rsqrtf_keep(x)), bits(float(ref_newton(x)))) << std::hex << b;
  }
  // Where the routine differs from single-precision arithmetic.
  EXPECT_EQ(bits(vorn_rsqrtf(kt_bits_float(0x3F800001))), 0x3F7FFFFFu);
  EXPECT_EQ(bits(vorn_sqrtf(kt_bits_float(0x3F80093F))),
            bits(std::sqrt(kt_bits_float(0x3F80093F))));
  EXPECT_EQ(bits(vorn_sqrtf(4.0f)), bits(2.0f));
}

// Zeros, denormals and negatives are handled alike: the root is 0 and the reciprocal root
// +infinity, with no NaN for a negative. Both NaN inputs, whatever their sign and payload, give
// the one pattern 0x7FFF0000.
TEST_F(Trig, RootsOfSpecialValues) {
  const uint32_t inf = 0x7F800000;
  struct Case {
    uint32_t x;
    uint32_t sqrt_bits;
    uint32_t rsqrt_bits;
  } cases[] = {
      {0x00000000, 0, inf},
      {0x80000000, 0, inf},
      {0x00000001, 0, inf},  // denormals of both signs
      {0x807FFFFF, 0, inf},
      {bits(-4.0f), 0, inf},
      {0xFF800000, 0, inf},
      {inf, inf, 0},
      {0x7FC00000, 0x7FFF0000, 0x7FFF0000},
      {0xFFC01234, 0x7FFF0000, 0x7FFF0000},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(bits(vorn_sqrtf(kt_bits_float(k.x))), k.sqrt_bits) << std::hex << k.x;
    EXPECT_EQ(bits(vorn_rsqrtf(kt_bits_float(k.x))), k.rsqrt_bits) << std::hex << k.x;
  }
}

TEST_F(Trig, RootAdaptersRoundTheirArgumentAndKeepTheirRegisters) {
  const double x = 2.0000001;  // not single precision
  float xs = static_cast<float>(x);
  kt_ctx.f[1] = x;
  kt_call(k_fn_sqrt_keep);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(float(double(xs) * ref_newton(xs)))));
  EXPECT_EQ(kt_ctx.f[2], 0.5);
  EXPECT_EQ(kt_ctx.f[3], 1.5);
  EXPECT_EQ(bits(vorn_sqrt_keep(x)), bits(kt_ctx.f[1]));
  kt_ctx.f[1] = x;
  kt_call(k_fn_sqrtf);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(vorn_sqrt_keep(x)));
  kt_ctx.f[1] = x;
  kt_call(k_fn_rsqrtf);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(float(ref_newton(xs)))));

  // CR1 receives the comparison of the rounded argument with zero, with the SO bit added when that
  // argument is infinite or NaN. A NaN is neither less, equal nor greater, so only SO remains.
  struct Case {
    double x;
    uint32_t cr1;
  } cases[] = {
      {x, k_cr_gt},
      {-3.0, k_cr_lt},
      {-0.0, k_cr_eq},
      {1e-300, k_cr_eq},  // rounds to zero
      {INFINITY, k_cr_gt | k_cr_so},
      {-INFINITY, k_cr_lt | k_cr_so},
      {1e300, k_cr_gt | k_cr_so},  // rounds to infinity
      {NAN, k_cr_so},
  };
  for (const Case& k : cases) {
    for (int i = 5; i <= 11; i++) kt_ctx.f[i] = 1.0 / (i + 0.3);
    kt_ctx.cr = 0xF0FFFFFF;
    kt_ctx.f[1] = k.x;
    kt_call(k_fn_rsqrtf_keep);
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(vorn_rsqrtf(float(k.x))))) << k.x;
    EXPECT_EQ(kt_ctx.cr, (0xF0FFFFFF & ~0x0F000000u) | k.cr1 << 24) << k.x;
    for (int i = 5; i <= 11; i++) EXPECT_EQ(bits(kt_ctx.f[i]), bits(round_single(1.0 / (i + 0.3))));
  }
}

TEST_F(Trig, DoubleReciprocalRoots) {
  for (double x : {0.3, 2.0, 1e10, 7.77e-5}) {
    // 0.5 and 1.5 are arguments of these routines, so a guest caller must load f2 and f3 as well
    // as f1. The full version takes three double-precision steps.
    double hx = 0.5 * x;
    double r = 1 / std::sqrt(x);
    for (int i = 0; i < 3; i++) r = r * -((r * r) * hx - 1.5);
    EXPECT_EQ(bits(vorn_rsqrt(x, 0.5, 1.5)), bits(r)) << x;

    double hq = round_single(0.5 * x);
    double r0 = 1 / std::sqrt(x);
    // The quick form takes two steps and rounds to single after each operation, the
    // multiply-subtract counting as one. The starting value r0 is not rounded.
    double r1 = round_single(-round_single(round_single(r0 * r0) * hq - 1.5) * r0);
    double r2 = round_single(-round_single(round_single(r1 * r1) * hq - 1.5) * r1);
    EXPECT_EQ(bits(vorn_rsqrt_quick(x, 0.5, 1.5)), bits(r2)) << x;
    EXPECT_NEAR(r2 * std::sqrt(x), 1.0, 1e-6) << x;

    kt_ctx.f[1] = x, kt_ctx.f[2] = 0.5, kt_ctx.f[3] = 1.5;
    kt_call(k_fn_rsqrt);
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(r)) << x;
    kt_ctx.f[1] = x, kt_ctx.f[2] = 0.5, kt_ctx.f[3] = 1.5;
    kt_call(k_fn_rsqrt_quick);
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(r2)) << x;
  }
  // A negative argument gives NaN here, unlike vorn_rsqrtf, which returns infinity for -4.
  EXPECT_TRUE(std::isnan(vorn_rsqrt(-4.0, 0.5, 1.5)));
}

// ---- rotation -----------------------------------------------------------------------------------

TEST_F(Trig, RotationTurnsTheVectorByTheAngle) {
  for (uint32_t angle : {0x0000u, 0x1555u, 0x4000u, 0x9ABCu}) {
    float s, c;
    ref_sincos(angle, &s, &c);
    double a = 3.25, b = -1.1;
    // The first component is a * c - b * s, with a * c rounded before the subtraction and b * s
    // not rounded by itself. The second rounds b * c first in the same way. At 0x4000 the vector
    // (3.25, -1.1) becomes about (1.1, 3.25).
    double first_expected = -round_single(b * s - round_single(a * c));
    double second_expected = round_single(a * s + round_single(b * c));
    double first, second;
    EXPECT_EQ(bits(vorn_rotate2d(angle, a, b, &first, &second)), bits(second_expected));
    EXPECT_EQ(bits(first), bits(first_expected)) << angle;
    EXPECT_EQ(bits(second), bits(second_expected)) << angle;

    kt_ctx.r[3] = angle, kt_ctx.f[1] = a, kt_ctx.f[2] = b;
    kt_call(k_fn_rotate2d);
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(first_expected));
    EXPECT_EQ(bits(kt_ctx.f[2]), bits(second_expected));
    EXPECT_EQ(kt_ctx.f[3], a);
    EXPECT_EQ(kt_ctx.f[4], b);
  }
  // A turn by 0 makes the first component -⟨b·0 − a⟩: a itself.
  double first, second;
  vorn_rotate2d(0, 2.0, 5.0, &first, &second);
  EXPECT_EQ(first, 2.0);
  EXPECT_EQ(second, 5.0);
}

// ---- serial counter -----------------------------------------------------------------------------

TEST_F(Trig, SerialCounterWrapsAtThirtyTwoBits) {
  // The routine returns the value it found and stores one more, so the second call returns
  // 0xFFFFFFFF and stores 0. r4 ends with the stored value.
  plant32(k_serial_at, 0xFFFFFFFE);
  EXPECT_EQ(vorn_next_serial(), 0xFFFFFFFEu);
  kt_call(k_fn_next_serial);
  EXPECT_EQ(kt_ctx.r[3], 0xFFFFFFFFu);
  EXPECT_EQ(kt_ctx.r[4], 0u);
  EXPECT_EQ(peek32(k_serial_at), 0u);
  EXPECT_EQ(vorn_next_serial(), 0u);
  EXPECT_EQ(peek32(k_serial_at), 1u);
}

// ---- pseudo-DES and ran4 ------------------------------------------------------------------------

// The published pseudo-DES, as it is usually written.
void ref_psdes(uint32_t* lword, uint32_t* irword) {
  static const uint32_t c1[4] = {0xBAA96887, 0x1E17D32C, 0x03BCDC3C, 0x0F33D1B2};
  static const uint32_t c2[4] = {0x4B0F3B58, 0xE874F0C3, 0x6955C5A6, 0x55A7CA46};
  for (int i = 0; i < 4; i++) {
    // The old right word is saved because it becomes the left word at the end of the round, after
    // the right one has been overwritten.
    uint32_t iswap = *irword;
    uint32_t ia = iswap ^ c1[i];
    uint32_t itmpl = ia & 0xffff;
    uint32_t itmph = ia >> 16;
    uint32_t ib = itmpl * itmpl + ~(itmph * itmph);
    ia = (ib >> 16) | ((ib & 0xffff) << 16);
    *irword = *lword ^ ((ia ^ c2[i]) + itmpl * itmph);
    *lword = iswap;
  }
}

TEST_F(Trig, PseudoDesMatchesThePublishedHash) {
  // The published check values.
  struct Case {
    uint32_t lword, irword, lword_out, irword_out;
  } cases[] = {
      {1, 1, 0x604D1DCE, 0x509C0C23},
      {1, 99, 0xD97F8571, 0xA66CB41A},
      {99, 1, 0x7822309D, 0x64300984},
      {99, 99, 0xD7F376F0, 0x59BA89EB},
  };
  for (const Case& k : cases) {
    uint32_t l = k.lword, ir = k.irword;
    psdes(&l, &ir);
    EXPECT_EQ(l, k.lword_out) << k.lword << " " << k.irword;
    EXPECT_EQ(ir, k.irword_out) << k.lword << " " << k.irword;
  }
  for (uint32_t seed : {0u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    uint32_t l = seed, ir = seed * 7 + 3, rl = l, rir = ir;
    psdes(&l, &ir);
    ref_psdes(&rl, &rir);
    EXPECT_EQ(l, rl);
    EXPECT_EQ(ir, rir);
    EXPECT_NE(l, seed);
    EXPECT_NE(ir, seed * 7 + 3);

    // The guest routine takes the left word in r4 and the right one in r3 and works in place, so
    // both are loaded again before the second entry point is called. That one must give the same
    // pair.
    kt_ctx.r[4] = seed, kt_ctx.r[3] = seed * 7 + 3;
    kt_call(k_fn_psdes);
    EXPECT_EQ(kt_ctx.r[4], rl);
    EXPECT_EQ(kt_ctx.r[3], rir);
    kt_ctx.r[4] = seed, kt_ctx.r[3] = seed * 7 + 3;
    kt_call(k_fn_psdes_entry);
    EXPECT_EQ(kt_ctx.r[4], rl);
    EXPECT_EQ(kt_ctx.r[3], rir);
  }
}

TEST_F(Trig, OneRoundTakesItsConstantsFromRegisters) {
  uint32_t l = 0x13572468, ir = 0xCAFEF00D;
  psdes_round(&l, &ir, 0x11111111, 0x22222222);
  uint32_t ia = 0xCAFEF00D ^ 0x11111111;
  // Here ia is 0xDBEFE11C, with halves 0xE11C and 0xDBEF. Below, ib << 16 loses its upper half in
  // 32 bits, so it needs no mask.
  uint32_t ib = (ia & 0xFFFF) * (ia & 0xFFFF) + ~((ia >> 16) * (ia >> 16));
  uint32_t expected =
      0x13572468 ^ ((((ib >> 16) | (ib << 16)) ^ 0x22222222) + (ia & 0xFFFF) * (ia >> 16));
  EXPECT_EQ(ir, expected);
  EXPECT_EQ(l, 0xCAFEF00Du);

  kt_ctx.r[3] = 0xCAFEF00D, kt_ctx.r[4] = 0x13572468, kt_ctx.r[5] = 0x11111111,
  kt_ctx.r[6] = 0x22222222;
  kt_call(k_fn_psdes_round);
  EXPECT_EQ(kt_ctx.r[3], expected);
  EXPECT_EQ(kt_ctx.r[4], 0xCAFEF00Du);
}

TEST_F(Trig, Ran4IsAFixedFunctionOfThePair) {
  for (uint32_t index : {0u, 1u, 2u, 0x80000000u}) {
    uint32_t l = 0x1234, ir = index;
    ref_psdes(&l, &ir);
    // Keeping 23 fraction bits under the exponent of 1.0 gives a value from 1 up to but not
    // including 2. Taking 1 away leaves a multiple of 2^-23 in [0, 1).
    uint32_t word = (ir & 0x007FFFFF) | 0x3F800000;
    float expected = kt_bits_float(word) - 1.0f;
    float value = ran4(0x1234, index);
    EXPECT_EQ(bits(value), bits(expected)) << index;
    EXPECT_EQ(bits(ran4(0x1234, index)), bits(value)) << index;
    EXPECT_GE(value, 0.0f);
    EXPECT_LT(value, 1.0f);

    kt_ctx.r[1] = 0x7F000;
    // The routine leaves its word 16 bytes below the stack pointer without moving r1. Zeroing that
    // place first shows that this call wrote it, not the one for the previous index.
    plant32(0x7F000 - 16, 0);
    kt_ctx.r[4] = 0x1234, kt_ctx.r[3] = index;
    kt_call(k_fn_ran4);
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(expected)));
    EXPECT_EQ(kt_ctx.f[2], 1.0);
    EXPECT_EQ(kt_ctx.r[4], 0x3F800000u);
    EXPECT_EQ(kt_ctx.r[3], word);
    EXPECT_EQ(peek32(0x7F000 - 16), word);
    EXPECT_EQ(kt_ctx.r[1], 0x7F000u);
  }
  EXPECT_NE(bits(ran4(0x1234, 1)), bits(ran4(0x1234, 2)));
}

}  // namespace
