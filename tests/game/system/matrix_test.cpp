// The current matrix library, called by guest address as the game's code
// calls it, against a reference written here from the formulas: every
// rounded step written out in its order, compared bit for bit. The angle
// routines read their sine and cosine from a synthetic angle table in the
// ROM window.
#include "game/system/matrix.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

constexpr uint32_t k_one_cell = 0x1504;
constexpr uint32_t k_slot_a = 0x2000;
constexpr uint32_t k_slot_b = 0x3000;

// The angle table: sine from 0xFF808000, the 90-degree entry at 0xFF818000
// (cosines read down from it); the window's start shows the CROM image.
constexpr uint32_t k_window = 0xFF800000;
constexpr uint32_t k_sine = 0xFF808000;
constexpr uint32_t k_sine_90 = 0xFF818000;
constexpr uint32_t k_angle = 0x1234;  // in the first quarter: e = 0x48D0
constexpr float k_angle_sine = 0.42755509f;
constexpr float k_angle_cosine = 0.90398929f;

// ⟨e⟩: the double value rounded to single precision.
double R(double v) { return double(float(v)); }

struct Mat {
  double X[3], Y[3], Z[3], T[3];
};

void set_current(const Mat& m) {
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[20 + i] = m.X[i];
    kt_ctx.f[23 + i] = m.Y[i];
    kt_ctx.f[26 + i] = m.Z[i];
    kt_ctx.f[29 + i] = m.T[i];
  }
}

Mat current() {
  Mat m;
  for (int i = 0; i < 3; i++) {
    m.X[i] = kt_ctx.f[20 + i];
    m.Y[i] = kt_ctx.f[23 + i];
    m.Z[i] = kt_ctx.f[26 + i];
    m.T[i] = kt_ctx.f[29 + i];
  }
  return m;
}

// The twelve values in order X, Y, Z, T. A copy, since a pointer to X
// cannot reach the other rows.
using Values = std::array<double, 12>;
static_assert(sizeof(Mat) == sizeof(Values));
Values values(const Mat& m) { return std::bit_cast<Values>(m); }

// The bits of a value; every NaN counts as one value, since the host's
// invalid operations make a NaN with its sign set where the board's is clear.
uint64_t bits(double v) { return std::isnan(v) ? 0x7FF8000000000000 : std::bit_cast<uint64_t>(v); }

void expect_same(const Mat& got, const Mat& want) {
  for (int k = 0; k < 12; k++) {
    EXPECT_EQ(bits(values(got)[k]), bits(values(want)[k]))
        << "value " << k << ": " << values(got)[k] << " want " << values(want)[k];
  }
}

void expect_same3(const double* got, const double* want) {
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(bits(got[i]), bits(want[i])) << "component " << i << ": " << got[i] << " want "
                                           << want[i];
  }
}

uint32_t fprf() { return kt_ctx.fpscr & 0x1F000; }

// Single-precision values: a nearly orthonormal matrix with an offset, one
// of values next to rounding boundaries, and one of mixed magnitudes.
const Mat k_frame = {{0.8f, 0.36f, -0.48f},
                     {-0.6f, 0.48f, -0.64f},
                     {0.0f, 0.8f, 0.6f},
                     {12.5f, -3.25f, 100.125f}};
const Mat k_edges = {{1.00000012f, 0.99999994f, 3.0f},
                     {16777215.0f, -1e-3f, 0.333333343f},
                     {-2.5f, 7.0f, 1.00000012f},
                     {1e-20f, -65504.0f, 0.1f}};
const Mat k_mixed = {{1e10f, -1e-10f, 123.456f},
                     {-7.25e-5f, 3.0e7f, -0.015625f},
                     {2.0f, -1.0e-30f, 6.5e3f},
                     {-1e15f, 0.001f, 42.0f}};
// Full mantissas, so that every product needs rounding.
const Mat k_dense = {{0.70710677f, 1.33333337f, -2.71828175f},
                     {0.57735026f, 3.14159274f, -1.41421354f},
                     {0.92387950f, 0.38268343f, -1.73205078f},
                     {9.86960411f, -2.30258512f, 0.69314718f}};
const Mat k_samples[] = {k_frame, k_edges, k_mixed, k_dense};

void plant_float(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

void plant_matrix(uint32_t address, const Mat& m) {
  for (int k = 0; k < 12; k++) plant_float(address + 4 * k, float(values(m)[k]));
}

// ---- reference ---------------------------------------------------------------------------

// New axis j = X n[3j] + Y n[3j+1] + Z n[3j+2]; the first product rounded
// alone.
Mat ref_rotate_by(const Mat& m, const double* n) {
  Mat r = m;
  for (int i = 0; i < 3; i++) {
    r.X[i] = R(R(R(m.X[i] * n[0]) + m.Y[i] * n[1]) + m.Z[i] * n[2]);
    r.Y[i] = R(R(R(m.X[i] * n[3]) + m.Y[i] * n[4]) + m.Z[i] * n[5]);
    r.Z[i] = R(R(R(m.X[i] * n[6]) + m.Y[i] * n[7]) + m.Z[i] * n[8]);
  }
  return r;
}

Mat ref_concat(const Mat& m, const Mat& n) {
  Mat r = m;
  for (int i = 0; i < 3; i++) {
    r.T[i] = R(R(R(m.X[i] * n.T[0] + m.T[i]) + m.Y[i] * n.T[1]) + m.Z[i] * n.T[2]);
  }
  return ref_rotate_by(r, values(n).data());
}


enum Axis { X, Y, Z };

double* axis(Mat& m, Axis a) { return a == X ? m.X : a == Y ? m.Y : m.Z; }

// A turn as its effect reads: plus' = <c plus + <s minus>>, minus' =
// <c minus - <s plus>>, both from the old axes.
Mat ref_turn(const Mat& m, Axis plus, Axis minus, double s, double c) {
  Mat old = m;
  Mat r = m;
  for (int i = 0; i < 3; i++) {
    axis(r, plus)[i] = R(c * axis(old, plus)[i] + R(s * axis(old, minus)[i]));
    axis(r, minus)[i] = R(c * axis(old, minus)[i] - R(s * axis(old, plus)[i]));
  }
  return r;
}

Mat ref_axis_turn(const Mat& m, double a, double b, double c, double s, double k) {
  auto q = [k](double x) { return R(R(x * x) * k - k); };
  double f = -R(k * R(a * b) - R(a * b));
  double g = -R(k * R(b * c) - R(b * c));
  double h = -R(k * R(a * c) - R(a * c));
  const double rot[9] = {R(R(a * a) - q(a)), R(c * s + f),       -R(b * s - h),
                         -R(c * s - f),       R(R(b * b) - q(b)), R(s * a + g),
                         R(b * s + h),        -R(s * a - g),      R(R(c * c) - q(c))};
  Mat r = ref_rotate_by(m, rot);
  for (int i = 0; i < 3; i++) r.T[i] = R(m.T[i]);
  return r;
}

// The inverse, and the unscaled cofactors in c.
Mat ref_invert(const Mat& m, double* c) {
  const double *X = m.X, *Y = m.Y, *Z = m.Z, *T = m.T;
  c[0] = R(Y[1] * Z[2] - R(Y[2] * Z[1]));
  c[1] = R(Z[1] * X[2] - R(Z[2] * X[1]));
  c[2] = R(Y[2] * X[1] - R(Y[1] * X[2]));
  c[3] = R(Y[2] * Z[0] - R(Z[2] * Y[0]));
  c[4] = R(Z[2] * X[0] - R(Z[0] * X[2]));
  c[5] = R(Y[0] * X[2] - R(Y[2] * X[0]));
  c[6] = R(Z[1] * Y[0] - R(Y[1] * Z[0]));
  c[7] = R(Z[0] * X[1] - R(Z[1] * X[0]));
  c[8] = R(Y[1] * X[0] - R(Y[0] * X[1]));
  c[9] = -R(T[2] * c[6] + R(T[1] * c[3] + R(T[0] * c[0])));
  c[10] = -R(T[2] * c[7] + R(T[1] * c[4] + R(T[0] * c[1])));
  c[11] = -R(T[2] * c[8] + R(T[1] * c[5] + R(T[0] * c[2])));
  float d = float(R(R(X[1] * c[3] + R(X[0] * c[0])) + X[2] * c[6]));
  float r = 1.0f / d;
  Values inv;
  for (int k = 0; k < 12; k++) inv[k] = R(c[k] * r);
  return std::bit_cast<Mat>(inv);
}

void ref_apply_point(const Mat& m, const double* p, double* out) {
  for (int i = 0; i < 3; i++) {
    out[i] = R(R(R(m.X[i] * p[0] + m.T[i]) + m.Y[i] * p[1]) + m.Z[i] * p[2]);
  }
}

void ref_apply_dir(const Mat& m, const double* p, double* out) {
  for (int i = 0; i < 3; i++) out[i] = R(R(R(m.X[i] * p[0]) + m.Y[i] * p[1]) + m.Z[i] * p[2]);
}

// Component i: the dot product with axis i, the z term added last.
void ref_unapply_dir(const Mat& m, const double* p, double* out) {
  const double* axes[3] = {m.X, m.Y, m.Z};
  for (int i = 0; i < 3; i++) {
    out[i] = R(axes[i][2] * p[2] + R(R(axes[i][0] * p[0]) + axes[i][1] * p[1]));
  }
}

void ref_unapply_point(const Mat& m, const double* p, double* out) {
  const double local[3] = {R(p[0] - m.T[0]), R(p[1] - m.T[1]), R(p[2] - m.T[2])};
  ref_unapply_dir(m, local, out);
}

// ---- fixture -----------------------------------------------------------------------------

class Matrix : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    plant_float(k_one_cell, 1.0f);
  }

  // The angle table's entries for angle 0 and for k_angle, in a CROM image
  // that the window's start shows; planting guest RAM comes after.
  void plant_angle_table() {
    std::vector<uint8_t> rom(k_sine_90 - k_window + 0x10, 0);
    auto put = [&rom](uint32_t address, float v) {
      uint32_t b = kt_float_bits(v);
      for (int i = 0; i < 4; i++) rom[address - k_window + i] = uint8_t(b >> (24 - 8 * i));
    };
    uint32_t e = k_angle * 4 & 0xFFFF;
    put(k_sine, 0.0f);
    put(k_sine_90, 1.0f);
    put(k_sine + e, k_angle_sine);
    put(k_sine_90 - e, k_angle_cosine);
    kt_test::set_rom(k_rom_crom, rom);
    plant_float(k_one_cell, 1.0f);
  }
};

// ---- load, store and the stack -------------------------------------------------------------

TEST_F(Matrix, LoadAndStoreKeepTheBigEndianFloatsAndTheirOrder) {
  plant_matrix(k_slot_a, k_edges);
  kt_ctx.r[3] = k_slot_a;
  kt_call(k_fn_mtx_load);
  expect_same(current(), k_edges);

  // A store rounds each register; the last word of a matrix at the end of
  // RAM still lies in RAM.
  kt_ctx.f[31] = 0.1;
  kt_ctx.r[3] = 0x7FFFD0;
  kt_call(k_fn_mtx_store);
  for (int k = 0; k < 11; k++) {
    EXPECT_EQ(peek32(0x7FFFD0 + 4 * k), kt_float_bits(float(values(k_edges)[k]))) << k;
  }
  EXPECT_EQ(peek32(0x7FFFFC), kt_float_bits(0.1f));

  // The rotation alone: T kept on load, the words after it kept on store.
  plant32(k_slot_b + 36, 0xDEADBEEF);
  set_current(k_frame);
  kt_ctx.r[3] = k_slot_b;
  kt_call(k_fn_mtx_store_rot);
  EXPECT_EQ(peek32(k_slot_b + 36), 0xDEADBEEFu);
  set_current(k_mixed);
  kt_call(k_fn_mtx_load_rot);
  Mat want = k_frame;
  for (int i = 0; i < 3; i++) want.T[i] = k_mixed.T[i];
  expect_same(current(), want);
}

TEST_F(Matrix, LoadFromOutsideRamGoesThroughTheBus) {
  std::vector<uint8_t> rom(0x100, 0);
  for (int k = 0; k < 12; k++) {
    uint32_t b = kt_float_bits(float(values(k_frame)[k]));
    for (int i = 0; i < 4; i++) rom[4 * k + i] = uint8_t(b >> (24 - 8 * i));
  }
  kt_test::set_rom(k_rom_crom, rom);
  mtx_load(k_window);
  expect_same(current(), k_frame);
}

TEST_F(Matrix, PushThenPopRestoresTheMatrixAndTheStack) {
  constexpr uint32_t k_stack = 0x8000;
  Mat m = k_frame;
  m.T[0] = 0.1;  // not single precision: the frame holds it rounded
  set_current(m);
  kt_ctx.r[1] = k_stack;
  kt_call(k_fn_mtx_push);
  EXPECT_EQ(kt_ctx.r[1], k_stack - 48);
  EXPECT_EQ(peek32(k_stack - 48 + 36), kt_float_bits(0.1f));
  EXPECT_EQ(peek32(k_stack - 4), kt_float_bits(100.125f));

  set_current(k_mixed);
  kt_call(k_fn_mtx_pop);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  m.T[0] = R(0.1);
  expect_same(current(), m);
}

// ---- identity and translation ----------------------------------------------------------------

// The ones come from the program image and the zeros are one - one: an
// infinite one makes them NaN.
TEST_F(Matrix, IdentityIsMadeFromTheProgramsOne) {
  struct Case {
    float one;
    double zero;
    uint32_t fprf;
  } cases[] = {
      {1.0f, 0.0, 0x02000},
      {2.0f, 0.0, 0x02000},
      {float(k_inf), k_nan, 0x11000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.one);
    plant_float(k_one_cell, c.one);
    Mat want = {{c.one, c.zero, c.zero}, {c.zero, c.one, c.zero}, {c.zero, c.zero, c.one},
                {c.zero, c.zero, c.zero}};
    set_current(k_frame);
    kt_call(k_fn_mtx_identity);
    expect_same(current(), want);
    EXPECT_EQ(fprf(), c.fprf);

    set_current(k_frame);
    kt_ctx.fpscr = 0;
    kt_call(k_fn_mtx_identity_rot);
    for (int i = 0; i < 3; i++) want.T[i] = k_frame.T[i];
    expect_same(current(), want);
    EXPECT_EQ(fprf(), c.fprf);
  }
}

TEST_F(Matrix, LoadTranslationMakesItsZerosFromZ) {
  struct Case {
    double z;
    double zero;
    uint32_t fprf;
  } cases[] = {
      {2.5, 0.0, 0x02000},
      {0.1, 0.0, 0x02000},
      {-k_inf, k_nan, 0x11000},
      {k_inf, k_nan, 0x11000},
      {k_nan, k_nan, 0x11000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    set_current(k_mixed);
    kt_ctx.f[1] = 0.1;  // T stays as given, not rounded
    kt_ctx.f[2] = -7.0;
    kt_ctx.f[3] = c.z;
    kt_call(k_fn_mtx_load_translation);
    Mat want = {{1, c.zero, c.zero}, {c.zero, 1, c.zero}, {c.zero, c.zero, 1}, {0.1, -7.0, c.z}};
    expect_same(current(), want);
    EXPECT_EQ(fprf(), c.fprf);
  }
}

// ---- combining ---------------------------------------------------------------------------------

TEST_F(Matrix, ConcatWithTheIdentityChangesNothing) {
  const Mat identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  plant_matrix(k_slot_a, identity);
  for (const Mat& m : k_samples) {
    set_current(m);
    kt_ctx.r[3] = k_slot_a;
    kt_call(k_fn_mtx_concat);
    expect_same(current(), m);
  }
}

// The argument's transform comes first; the adapter leaves its rotation in
// f0-f8 and the class of the new Z2.
TEST_F(Matrix, ConcatAndRotateByFollowTheReference) {
  for (const Mat& m : k_samples) {
    for (const Mat& n : k_samples) {
      plant_matrix(k_slot_a, n);
      set_current(m);
      kt_ctx.r[3] = k_slot_a;
      kt_call(k_fn_mtx_concat);
      Mat want = ref_concat(m, n);
      expect_same(current(), want);
      for (int k = 0; k < 9; k++) EXPECT_EQ(bits(kt_ctx.f[k]), bits(values(n)[k])) << k;
      EXPECT_EQ(fprf(), std::signbit(want.Z[2]) ? 0x08000u : 0x04000u);

      set_current(m);
      kt_call(k_fn_mtx_rotate_by);
      want = ref_rotate_by(m, values(n).data());
      expect_same(current(), want);

      // The 3 x 3 in registers, given in double precision.
      for (int k = 0; k < 9; k++) kt_ctx.f[k] = values(n)[k] * (1.0 + 0x1p-40);
      double regs[9];
      for (int k = 0; k < 9; k++) regs[k] = kt_ctx.f[k];
      set_current(m);
      kt_call(k_fn_mtx_rotate_by_regs);
      expect_same(current(), ref_rotate_by(m, regs));
    }
  }
}

struct Turn {
  const char* name;
  uint32_t routine;
  Axis plus, minus;
  bool by_angle;
  int fprf_reg;      // the register whose class FPRF takes, 0 = none
  bool leaves_sc;    // f1, f2 = the angle's sine and cosine
  uint32_t inverse;  // the turn that undoes it, 0 = none listed
};

const Turn k_turns[] = {
    {"rotate_x", k_fn_mtx_rotate_x, Z, Y, true, 0, false, k_fn_mtx_rotate_x_neg},
    {"rotate_x_neg", k_fn_mtx_rotate_x_neg, Y, Z, true, 28, true, 0},
    {"rotate_y", k_fn_mtx_rotate_y, X, Z, true, 0, false, k_fn_mtx_rotate_y_neg},
    {"rotate_y_sc", k_fn_mtx_rotate_y_sc, X, Z, false, 22, false, 0},
    {"rotate_y_neg", k_fn_mtx_rotate_y_neg, Z, X, true, 22, true, 0},
    {"rotate_z", k_fn_mtx_rotate_z, Y, X, true, 0, false, k_fn_mtx_rotate_z_neg},
    {"rotate_z_sc", k_fn_mtx_rotate_z_sc, Y, X, false, 0, false, 0},
    {"rotate_z_neg", k_fn_mtx_rotate_z_neg, X, Y, true, 25, true, 0},
};

// The _sc forms use their double sine and cosine unrounded.
TEST_F(Matrix, EveryTurnFollowsItsPair) {
  plant_angle_table();
  const double sc_sine = 0.6 + 0x1p-40, sc_cosine = 0.8;
  for (const Turn& t : k_turns) {
    SCOPED_TRACE(t.name);
    for (const Mat& m : k_samples) {
      set_current(m);
      kt_ctx.fpscr = 0;
      double s = sc_sine, c = sc_cosine;
      if (t.by_angle) {
        kt_ctx.r[3] = k_angle;
        s = k_angle_sine;
        c = k_angle_cosine;
      } else {
        kt_ctx.f[1] = s;
        kt_ctx.f[2] = c;
      }
      kt_call(t.routine);
      Mat want = ref_turn(m, t.plus, t.minus, s, c);
      expect_same(current(), want);
      if (t.fprf_reg) {
        EXPECT_NE(fprf(), 0u);
        EXPECT_EQ(fprf(), std::signbit(kt_ctx.f[t.fprf_reg]) ? 0x08000u : 0x04000u);
        EXPECT_EQ(bits(kt_ctx.f[t.fprf_reg]), bits(values(want)[t.fprf_reg - 20]));
      }
      if (t.leaves_sc) {
        EXPECT_EQ(kt_ctx.f[1], double(k_angle_sine));
        EXPECT_EQ(kt_ctx.f[2], double(k_angle_cosine));
      }
      // The opposite turn by the same angle undoes it up to rounding.
      if (t.inverse && &m == &k_samples[0]) {
        kt_call(t.inverse);
        for (int k = 0; k < 9; k++) EXPECT_NEAR(values(current())[k], values(m)[k], 1e-6) << k;
      }
    }
  }
}

TEST_F(Matrix, TurnByAngleZeroChangesNothing) {
  plant_angle_table();
  for (const Mat& m : k_samples) {
    set_current(m);
    kt_ctx.r[3] = 0;
    kt_call(k_fn_mtx_rotate_y);
    expect_same(current(), m);
  }
}

TEST_F(Matrix, AxisTurnFollowsTheReference) {
  struct Case {
    double a, b, c, s, k;
  } cases[] = {
      {0.6f, 0.0f, 0.8f, 0.5, 0.8660254037844387},
      {0.26726124f, 0.53452247f, 0.80178374f, std::sin(0.3), std::cos(0.3)},
      {-1.0f, 0.0f, 0.0f, -1.0, 0.0},
  };
  for (const Case& c : cases) {
    for (const Mat& m0 : k_samples) {
      Mat m = m0;
      m.T[1] = 0.1;  // rounded by the turn
      set_current(m);
      kt_ctx.f[9] = c.a;
      kt_ctx.f[10] = c.b;
      kt_ctx.f[11] = c.c;
      kt_ctx.f[1] = c.s;
      kt_ctx.f[2] = c.k;
      kt_call(k_fn_mtx_rotate_axis_sc);
      Mat want = ref_axis_turn(m, c.a, c.b, c.c, c.s, c.k);
      expect_same(current(), want);
      EXPECT_EQ(fprf(), std::signbit(want.Z[2]) ? 0x08000u : 0x04000u);
    }
  }

  // By angle: the axis in f1-f3.
  plant_angle_table();
  set_current(k_frame);
  kt_ctx.f[1] = 0.6f;
  kt_ctx.f[2] = 0.0f;
  kt_ctx.f[3] = 0.8f;
  kt_ctx.r[3] = k_angle;
  kt_call(k_fn_mtx_rotate_axis);
  expect_same(current(), ref_axis_turn(k_frame, 0.6f, 0.0f, 0.8f, k_angle_sine, k_angle_cosine));
}

// A quarter turn about Z takes the X axis to Y and Y to -X.
TEST_F(Matrix, AxisQuarterTurnAboutZ) {
  mtx_identity();
  const double z_axis[3] = {0, 0, 1};
  mtx_rotate_axis_sc(z_axis, 1.0, 0.0);
  Mat m = current();
  const double want[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 9; k++) EXPECT_EQ(values(m)[k], want[k]) << k;
}

TEST_F(Matrix, InverseFollowsTheReferenceAndUndoesTheMatrix) {
  for (const Mat& m : k_samples) {
    set_current(m);
    kt_call(k_fn_mtx_invert);
    double c[12];
    expect_same(current(), ref_invert(m, c));

    double got[12];
    set_current(m);
    mat_invert(got);
    for (int k = 0; k < 12; k++) EXPECT_EQ(bits(got[k]), bits(c[k])) << "cofactor " << k;
  }

  // The frame through its inverse comes back where it started.
  const double p[3] = {1.5, -20.0, 7.25};
  double there[3], back[3];
  set_current(k_frame);
  mtx_apply_point(p, there);
  mtx_invert();
  mtx_apply_point(there, back);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], p[i], 1e-3) << i;
}

TEST_F(Matrix, SingularInverseGivesNonFiniteValues) {
  const Mat flat = {{1, 2, 3}, {2, 4, 6}, {0, 1, 0}, {5, 6, 7}};
  set_current(flat);
  kt_call(k_fn_mtx_invert);
  Mat m = current();
  for (int k = 0; k < 12; k++) EXPECT_FALSE(std::isfinite(values(m)[k])) << k;
}

TEST_F(Matrix, ScaleAndTranslateFollowTheReference) {
  const double factors[][3] = {{2.0, -0.5, 3.0}, {0.1, 1e-3, -7.0}, {1.0 / 3, 65504.0, 1e-7}};
  for (const Mat& m : k_samples) {
    for (const auto& v : factors) {
      set_current(m);
      kt_ctx.f[1] = v[0];
      kt_ctx.f[2] = v[1];
      kt_ctx.f[3] = v[2];
      kt_call(k_fn_mtx_scale);
      Mat want = m;
      for (int i = 0; i < 3; i++) {
        want.X[i] = R(m.X[i] * v[0]);
        want.Y[i] = R(m.Y[i] * v[1]);
        want.Z[i] = R(m.Z[i] * v[2]);
      }
      expect_same(current(), want);

      set_current(m);
      kt_call(k_fn_mtx_translate);
      want = m;
      for (int i = 0; i < 3; i++) {
        want.T[i] = R(R(R(m.X[i] * v[0] + m.T[i]) + m.Y[i] * v[1]) + m.Z[i] * v[2]);
      }
      expect_same(current(), want);
      EXPECT_EQ(fprf(), std::signbit(want.T[2]) ? 0x08000u : 0x04000u);
    }
  }
}

// The class of a single-precision result, written into FPRF alone: the
// new Z2 of a scale of Z2 = 1e-30.
TEST_F(Matrix, ResultClassCoversEveryKindOfValue) {
  struct Case {
    double factor;
    uint32_t fprf;
  } cases[] = {
      {2.0, 0x04000},   {-2.0, 0x08000},  {0.0, 0x02000},   {-0.0, 0x12000},
      {1e-10, 0x14000}, {-1e-10, 0x18000}, {1e300, 0x05000}, {-1e300, 0x09000},
      {k_nan, 0x11000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    Mat m = k_frame;
    m.Z[2] = 1e-30f;
    set_current(m);
    kt_ctx.fpscr = 0xFFFFFFFF;
    kt_ctx.f[1] = kt_ctx.f[2] = 1.0;
    kt_ctx.f[3] = c.factor;
    kt_call(k_fn_mtx_scale);
    EXPECT_EQ(kt_ctx.fpscr, (0xFFFFFFFFu & ~0x1F000u) | c.fprf);
  }
}

// ---- transforms --------------------------------------------------------------------------------

struct PointCase {
  Mat m;
  double p[3];
};

// (1/3) x 3 - 1 is 0 when the product is rounded before the sum; a fused
// multiply-add would give -2^-54.
const Mat k_thirds = {{3, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};

const PointCase k_points[] = {
    {k_thirds, {1.0 / 3, 0, 0}},
    {k_frame, {1.5, -2.25, 3.0}},
    {k_frame, {0.1, 1e-8, -123456.789}},
    {k_edges, {1.0, 1.0, 1.0}},
    {k_mixed, {1e30, -1e30, 1.0}},
    {k_mixed, {-3.0, k_nan, 0.5}},
};

TEST_F(Matrix, PointsAndDirectionsFollowTheReference) {
  for (const PointCase& c : k_points) {
    SCOPED_TRACE(c.p[0]);
    struct {
      uint32_t routine;
      void (*ref)(const Mat&, const double*, double*);
      bool moves_input;
      bool sets_fprf;
    } forms[] = {
        {k_fn_mtx_apply_point, ref_apply_point, true, true},
        {k_fn_mtx_apply_dir, ref_apply_dir, true, true},
        {k_fn_mtx_unapply_point, ref_unapply_point, false, false},
        {k_fn_mtx_unapply_dir, ref_unapply_dir, true, false},
    };
    for (const auto& form : forms) {
      set_current(c.m);
      kt_ctx.fpscr = 0;
      for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = c.p[i];
      kt_call(form.routine);
      double want[3];
      form.ref(c.m, c.p, want);
      expect_same3(&kt_ctx.f[1], want);
      if (form.moves_input) expect_same3(&kt_ctx.f[4], c.p);
      if (form.sets_fprf) {
        EXPECT_NE(fprf(), 0u);
      }
      expect_same(current(), c.m);
    }
  }
  // The rounding point that tells the sums from a fused multiply-add.
  set_current(k_thirds);
  const double third[3] = {1.0 / 3, 0, 0};
  double out[3];
  mtx_apply_point(third, out);
  EXPECT_EQ(bits(out[0]), bits(0.0));
}

// Where plain double arithmetic would differ: a multiply-add rounded once
// (a tie between two singles that the double sum loses), the guest's
// positive default NaN, the order of two NaN operands, and a negating
// multiply-add that leaves its NaN's sign alone. Bits compared exactly.
TEST_F(Matrix, MultiplyAddsRoundOnceAndNaNsAreTheGuests) {
  const double p = 1.0 + 0x1p-12;  // p p = 1 + 2^-11 + 2^-24, a tie
  const double nan_x = std::bit_cast<double>(0x7FF8000020000000ull);
  const double nan_t = std::bit_cast<double>(0xFFF8000040000000ull);
  const Mat tie = {{p, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0x1p-60, 0, 0}};
  const Mat nan_translation = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {nan_t, 0, 0}};
  const Mat turned_nan = {{0.8f, 0, -0.6f}, {0, 1, 0}, {0.6f, 0, 0.8f}, {0, 0, nan_t}};
  const Mat zero = {};
  struct Case {
    const char* name;
    Mat m;
    uint32_t routine;
    double f1, f2, f3;
    const double* result;
    uint64_t want;
  } cases[] = {
      {"a point's tie pushed up by T", tie, k_fn_mtx_apply_point, p, 0, 0, &kt_ctx.f[1],
       0x3FF0020020000000ull},
      {"a translation's NaN before the argument's", nan_translation, k_fn_mtx_translate, nan_x, 0, 0,
       &kt_ctx.f[29], 0xFFF8000040000000ull},
      {"the zeros of an infinite z", zero, k_fn_mtx_load_translation, 1, 2, k_inf, &kt_ctx.f[21],
       0x7FF8000000000000ull},
      {"zero times the infinite reciprocal", zero, k_fn_mtx_invert, 0, 0, 0, &kt_ctx.f[20],
       0x7FF8000000000000ull},
      {"the inverse's translation keeps its NaN's sign", turned_nan, k_fn_mtx_invert, 0, 0, 0,
       &kt_ctx.f[29], 0xFFF8000040000000ull},
  };
  for (const Case& c : cases) {
    set_current(c.m);
    kt_ctx.f[1] = c.f1;
    kt_ctx.f[2] = c.f2;
    kt_ctx.f[3] = c.f3;
    kt_call(c.routine);
    EXPECT_EQ(std::bit_cast<uint64_t>(*c.result), c.want) << c.name;
  }
}

TEST_F(Matrix, ApplyPointWritesOverItsOwnInput) {
  set_current(k_frame);
  double p[3] = {1.5, -2.25, 3.0};
  double want[3];
  ref_apply_point(k_frame, p, want);
  mtx_apply_point(p, p);
  expect_same3(p, want);
}

// ---- rounding ---------------------------------------------------------------------------------

TEST_F(Matrix, EpilogueRoundsTheMatrixAndRestoresTheSavedRegisters) {
  constexpr uint32_t k_frame_at = 0x9000;
  for (uint32_t k = 0; k < 16; k++) plant32(k_frame_at + 4 * k, 0x1000 + k);
  Mat m = k_mixed;
  m.X[0] = 0.1;
  m.T[2] = 1.0 / 3;
  set_current(m);
  kt_ctx.r[1] = k_frame_at;
  kt_ctx.lr = 0x4444;
  unused_matrix_epilogue_abi();
  for (int k = 0; k < 16; k++) EXPECT_EQ(kt_ctx.r[16 + k], 0x1000u + k) << k;
  EXPECT_EQ(kt_ctx.r[0], 0x4444u);
  EXPECT_EQ(kt_ctx.r[1], k_frame_at + 64);
  m.X[0] = R(0.1);
  m.T[2] = R(1.0 / 3);
  expect_same(current(), m);

  m.Y[1] = 0.1;
  set_current(m);
  mtx_round_single_unused();
  m.Y[1] = R(0.1);
  expect_same(current(), m);
}

}  // namespace
