#include "runtime/ppc/routine.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"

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

// ---- the named-register adapter -------------------------------------------------------
//
// Rows of the regs form, made as the game's tables make theirs: each adapter
// reads exactly the registers its row names, converted as the standard form
// converts them, and writes only the register its row names for the result
// (none for void or drop). A row named otherwise calls the routine that its
// source file names for it.

namespace {

// What the last routine was handed: each argument as the bits of its type.
std::vector<uint64_t> g_handed;

void see_int(uint32_t v) { g_handed.push_back(v); }
void see_float(float v) { g_handed.push_back(kt_float_bits(v)); }
void see_double(double v) { g_handed.push_back(std::bit_cast<uint64_t>(v)); }

constexpr uint32_t k_int_result = 0xC0FFEE01;
constexpr float k_float_result = 0.1f;
constexpr double k_double_result = 0.1;

uint32_t int_from_three(uint32_t a, int32_t b, uint8_t c) {
  see_int(a);
  see_int(uint32_t(b));
  see_int(c);
  return k_int_result;
}
void nothing_from_one(uint32_t car) { see_int(car); }
void nothing_from_none() {}
double double_from_mixed(float y, uint32_t a, double x) {
  see_float(y);
  see_int(a);
  see_double(x);
  return k_double_result;
}
float float_from_double(double x) {
  see_double(x);
  return k_float_result;
}
int16_t int_from_float(float y, uint16_t h) {
  see_float(y);
  see_int(h);
  return -3;
}
// A result that the guest routine leaves in no register.
uint32_t int_dropped(uint32_t car) {
  see_int(car);
  return k_int_result;
}
// The routine of a row named otherwise.
uint32_t routine_of_another_name(uint32_t a, float y) {
  see_int(a);
  see_float(y);
  return k_int_result;
}

}  // namespace

#define NAMED_REGISTER_ROWS(X)                                                 \
  X(int_from_three,    0x0A100, verified, regs, 0, r31, r12, r5, r30)          \
  X(nothing_from_one,  0x0A104, verified, regs, 0, void, r12)                  \
  X(nothing_from_none, 0x0A108, draft,    regs, 0, void)                       \
  X(double_from_mixed, 0x0A10C, verified, regs, 0, f14, f3, r9, f31)           \
  X(float_from_double, 0x0A110, verified, regs, 0, f0, f2)                     \
  X(int_from_float,    0x0A114, verified, regs, 0, r0, f12, r3)                \
  X(int_dropped,       0x0A118, verified, regs, 0, drop, r12)                  \
  X(named_otherwise,   0x0A11C, draft,    regs, 0, r4, r31, f9)

NAMED_REGISTER_ROWS(KT_ROUTINE_NAMES)
#define KT_ROUTINE_OF_named_otherwise KT_NATIVE(routine_of_another_name)
NAMED_REGISTER_ROWS(KT_ROUTINE_FORMS)

// The rule the adapter holds its row to, as it compiles: integers in r
// registers, floats and doubles in f registers.
static_assert(kt_reg_fits<uint32_t, kt_reg::r12>() && kt_reg_fits<uint8_t, kt_reg::r0>());
static_assert(kt_reg_fits<float, kt_reg::f1>() && kt_reg_fits<double, kt_reg::f31>());
static_assert(!kt_reg_fits<float, kt_reg::r3>() && !kt_reg_fits<double, kt_reg::r3>());
static_assert(!kt_reg_fits<uint32_t, kt_reg::f1>() && !kt_reg_fits<int16_t, kt_reg::f0>());
static_assert(!kt_reg_fits<uint64_t, kt_reg::r3>(), "a register holds 32 bits");
// And its result: void for none, drop for one the guest routine does not
// leave (of any type), a register of the result's kind for one it leaves.
static_assert(kt_reg_result_fits<void, void>() && !kt_reg_result_fits<uint32_t, void>());
static_assert(kt_reg_result_fits<uint32_t, kt_reg::drop>() &&
              kt_reg_result_fits<uint64_t, kt_reg::drop>() &&
              !kt_reg_result_fits<void, kt_reg::drop>());
static_assert(kt_reg_result_fits<int16_t, kt_reg::r3>() && kt_reg_result_fits<float, kt_reg::f1>());
static_assert(!kt_reg_result_fits<void, kt_reg::r3>() && !kt_reg_result_fits<float, kt_reg::r3>());

namespace {

// How a register is read or written: as a 32-bit integer of a width, or
// as a float or a double.
enum class reg_as { u32, u16, u8, single, whole };
struct named_reg {
  reg_as how;
  bool fpr;
  int number;
};
constexpr named_reg in_r(int number, reg_as how = reg_as::u32) { return {how, false, number}; }
constexpr named_reg in_f(int number, reg_as how) { return {how, true, number}; }

// The bits a routine sees of a register, as the standard form converts it.
uint64_t seen_of(const regs_image& image, named_reg reg) {
  if (!reg.fpr) {
    uint32_t v = image.r[reg.number];
    return reg.how == reg_as::u8 ? (v & 0xFF) : reg.how == reg_as::u16 ? (v & 0xFFFF) : v;
  }
  double v = image.f[reg.number];
  return reg.how == reg_as::single ? kt_float_bits(static_cast<float>(v)) : bits(v);
}

struct NamedCase {
  const char* row;
  uint32_t address;
  kt_routine_fn adapter;
  std::vector<named_reg> arguments;
  bool has_result;
  named_reg result;
  uint32_t int_result;    // the result's bits in an r register
  double float_result;    // the result as an f register holds it
};

const NamedCase k_named_cases[] = {
    {"int_from_three", k_fn_int_from_three, int_from_three_abi,
     {in_r(12), in_r(5), in_r(30, reg_as::u8)}, true, in_r(31), k_int_result, 0},
    {"nothing_from_one", k_fn_nothing_from_one, nothing_from_one_abi, {in_r(12)}, false, {}, 0, 0},
    {"nothing_from_none", k_fn_nothing_from_none, nothing_from_none_abi, {}, false, {}, 0, 0},
    {"double_from_mixed", k_fn_double_from_mixed, double_from_mixed_abi,
     {in_f(3, reg_as::single), in_r(9), in_f(31, reg_as::whole)}, true, in_f(14, reg_as::whole), 0,
     k_double_result},
    {"float_from_double", k_fn_float_from_double, float_from_double_abi,
     {in_f(2, reg_as::whole)}, true, in_f(0, reg_as::single), 0, double(k_float_result)},
    {"int_from_float", k_fn_int_from_float, int_from_float_abi,
     {in_f(12, reg_as::single), in_r(3, reg_as::u16)}, true, in_r(0), 0xFFFFFFFD, 0},
    {"int_dropped", k_fn_int_dropped, int_dropped_abi, {in_r(12)}, false, {}, 0, 0},
    {"named_otherwise", k_fn_named_otherwise, named_otherwise_abi,
     {in_r(31), in_f(9, reg_as::single)}, true, in_r(4), k_int_result, 0},
};

// Every register different, the f registers not single-precision values,
// so that a wrong register or a missed rounding shows.
void fill_every_register() {
  for (int k = 0; k < 32; k++) {
    kt_ctx.r[k] = 0x9E3779B1u * uint32_t(k + 1);
    kt_ctx.f[k] = (k + 1) / 3.0 - 7.0;
  }
}

TEST_F(StandardAdapter, ARegsRowReadsItsNamedRegistersAndWritesOnlyItsResult) {
  for (const NamedCase& c : k_named_cases) {
    SCOPED_TRACE(c.row);
    fill_every_register();
    regs_image before = regs_now();
    g_handed.clear();
    c.adapter();
    std::vector<uint64_t> want;
    for (named_reg reg : c.arguments) want.push_back(seen_of(before, reg));
    EXPECT_EQ(g_handed, want);
    regs_image after_want = before;
    if (c.has_result && c.result.fpr) after_want.f[c.result.number] = c.float_result;
    if (c.has_result && !c.result.fpr) after_want.r[c.result.number] = c.int_result;
    regs_image after = regs_now();
    for (int k = 0; k < 32; k++) {
      EXPECT_EQ(after.r[k], after_want.r[k]) << "r" << k;
      EXPECT_EQ(bits(after.f[k]), bits(after_want.f[k])) << "f" << k;
    }
  }
}

// A regs row is registered like any other: at its address, under its
// adapter's name, with its kind.
TEST_F(StandardAdapter, ARegsRowIsRegisteredAtItsAddress) {
  kt_test::freeze_registry();
  const kt_routine_row rows[] = {NAMED_REGISTER_ROWS(KT_ROUTINE_ROW)};
  ASSERT_EQ(std::size(rows), std::size(k_named_cases));
  EXPECT_EQ(kt_rows_first_repeat(rows), -1);
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].form, kt_form::regs);
    EXPECT_EQ(rows[i].address, k_named_cases[i].address);
    const kt_decomp_entry* entry = kt_hook_entry(rows[i].address);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->routine, k_named_cases[i].adapter);
    EXPECT_EQ(std::string(entry->name), std::string(rows[i].name) + "_abi");
    EXPECT_EQ(entry->kind, rows[i].kind);
  }
}

}  // namespace
