#include "runtime/ppc/routine.h"

#include <bit>
#include <cstring>

#include "runtime/ppc/bits.h"
#include "tests/support/guest_fixture.h"

namespace {

using StandardAdapter = kt_test::GuestTest;

uint32_t g_seen[3];

int32_t three_arguments(uint32_t a, int32_t b, uint8_t c) {
  g_seen[0] = a;
  g_seen[1] = uint32_t(b);
  g_seen[2] = c;
  return -2;
}

void no_result(uint32_t a) { g_seen[0] = a; }

uint8_t byte_result() { return 0xAB; }

TEST_F(StandardAdapter, ArgumentsComeFromR3UpAndTheResultGoesToR3) {
  kt_ctx.r[3] = 0x11111111;
  kt_ctx.r[4] = 0xFFFFFFFE;
  kt_ctx.r[5] = 0x12345678;  // a byte argument takes the low byte
  kt_ctx.r[6] = 0x6666;
  kt_abi_standard(three_arguments);
  EXPECT_EQ(g_seen[0], 0x11111111u);
  EXPECT_EQ(g_seen[1], 0xFFFFFFFEu);
  EXPECT_EQ(g_seen[2], 0x78u);
  EXPECT_EQ(kt_ctx.r[3], 0xFFFFFFFEu);  // -2 as the guest holds it
  EXPECT_EQ(kt_ctx.r[6], 0x6666u);

  kt_ctx.r[3] = 0x42;
  kt_abi_standard(no_result);
  EXPECT_EQ(g_seen[0], 0x42u);
  EXPECT_EQ(kt_ctx.r[3], 0x42u);  // no result: r3 is left alone

  kt_abi_standard(byte_result);
  EXPECT_EQ(kt_ctx.r[3], 0xABu);
}

// ---- floating-point arguments and results ---------------------------------------------

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Every register of the context, to show what an adapter left alone.
struct regs_image {
  uint32_t r[32];
  double f[32];
};
regs_image regs_now() {
  regs_image image;
  std::memcpy(image.r, kt_ctx.r, sizeof image.r);
  std::memcpy(image.f, kt_ctx.f, sizeof image.f);
  return image;
}
bool same_regs(const regs_image& a, const regs_image& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

uint32_t g_ints[8];
double g_floats[8];

// Eight integers and eight doubles, interleaved irregularly: the kth of
// each kind is the kth argument register of its kind.
void sixteen_arguments(double f0, uint32_t i0, uint32_t i1, double f1, double f2, uint32_t i2,
                       double f3, uint32_t i3, uint32_t i4, uint32_t i5, double f4, double f5,
                       uint32_t i6, double f6, double f7, uint32_t i7) {
  const uint32_t ints[8] = {i0, i1, i2, i3, i4, i5, i6, i7};
  const double floats[8] = {f0, f1, f2, f3, f4, f5, f6, f7};
  std::memcpy(g_ints, ints, sizeof ints);
  std::memcpy(g_floats, floats, sizeof floats);
}

TEST_F(StandardAdapter, IntegersAndFloatsEachTakeTheirOwnRegistersInOrder) {
  for (int k = 0; k < 32; k++) {
    kt_ctx.r[k] = 0x100 + uint32_t(k);
    kt_ctx.f[k] = 1.25 + k;
  }
  regs_image before = regs_now();
  kt_abi_standard(sixteen_arguments);
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(g_ints[k], 0x100u + 3 + uint32_t(k)) << k;  // r3 to r10
    EXPECT_EQ(g_floats[k], 1.25 + 1 + k) << k;            // f1 to f8
  }
  EXPECT_TRUE(same_regs(regs_now(), before)) << "no result: every register is left as it was";
}

uint32_t g_mixed_int;
int32_t g_mixed_signed;
uint16_t g_mixed_half;
float g_mixed_float;
double g_mixed_double;

float float_result(float y, uint32_t a, double x, int32_t b, uint16_t h) {
  g_mixed_float = y;
  g_mixed_int = a;
  g_mixed_double = x;
  g_mixed_signed = b;
  g_mixed_half = h;
  return 0.1f;
}
double double_result(double x) { return x / 3; }
int32_t integer_result(double x, uint32_t a) { return a == 5 && x == 0.5 ? -7 : 0; }

// A float result widens exactly into f1, a double goes there as it is; an
// integer result goes to r3; the other registers stay.
TEST_F(StandardAdapter, ResultsGoToF1OrR3AndNothingElseChanges) {
  kt_ctx.f[1] = 0.75;
  kt_ctx.r[3] = 0xDEADBEEF;
  kt_ctx.f[2] = 2.5;
  kt_ctx.r[4] = 0xFFFFFFFE;
  kt_ctx.r[5] = 0x12345678;  // a half-word argument takes the low half
  regs_image want = regs_now();
  kt_abi_standard(float_result);
  EXPECT_EQ(g_mixed_float, 0.75f);
  EXPECT_EQ(g_mixed_int, 0xDEADBEEFu);
  EXPECT_EQ(g_mixed_double, 2.5);
  EXPECT_EQ(g_mixed_signed, -2);
  EXPECT_EQ(g_mixed_half, 0x5678u);
  want.f[1] = double(0.1f);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(double(0.1f)));
  EXPECT_TRUE(same_regs(regs_now(), want));

  kt_ctx.f[1] = 0.3;
  want = regs_now();
  kt_abi_standard(double_result);
  want.f[1] = 0.3 / 3;  // not rounded to single precision
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(0.3 / 3));
  EXPECT_NE(bits(kt_ctx.f[1]), bits(kt_single(0.3 / 3)));
  EXPECT_TRUE(same_regs(regs_now(), want));

  kt_ctx.f[1] = 0.5;
  kt_ctx.r[3] = 5;
  want = regs_now();
  kt_abi_standard(integer_result);
  want.r[3] = 0xFFFFFFF9;
  EXPECT_EQ(kt_ctx.r[3], 0xFFFFFFF9u);
  EXPECT_TRUE(same_regs(regs_now(), want));
}

float g_single;
double g_double;

void single_and_double(float y, double x) {
  g_single = y;
  g_double = x;
}

// A float argument is its register rounded to single precision (nearest,
// ties to even, out of range to infinity or zero); a double argument is
// its register unchanged. The register itself is not rewritten.
TEST_F(StandardAdapter, FloatArgumentsAreRoundedDoubleArgumentsAreNot) {
  struct Case {
    double reg;
    uint32_t single_bits;
  } cases[] = {
      {0.75, 0x3F400000},                   // single precision already: exact
      {0.1, 0x3DCCCCCD},                    // rounds up
      {1 + 0x1p-30, 0x3F800000},            // rounds down
      {1 + 0x1p-24, 0x3F800000},            // a tie goes to the even neighbour below
      {1 + 0x3p-24, 0x3F800002},            // a tie goes to the even neighbour above
      {-0.0, 0x80000000},
      {1e300, 0x7F800000},                  // beyond the range: infinity
      {-1e-50, 0x80000000},                 // below the least denormal: signed zero
      {0x1p-140, 0x00000200},               // a single-precision denormal
      {std::bit_cast<double>(uint64_t{0x7FF8000020000000}), 0x7FC00001},  // NaN: high payload
  };
  for (const Case& c : cases) {
    kt_ctx.f[1] = c.reg;
    kt_ctx.f[2] = c.reg;
    kt_abi_standard(single_and_double);
    EXPECT_EQ(kt_float_bits(g_single), c.single_bits) << c.reg;
    EXPECT_EQ(bits(g_double), bits(c.reg)) << c.reg;
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(c.reg)) << c.reg;
  }
}

}  // namespace
