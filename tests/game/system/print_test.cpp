// The game's printf, its field formatters, the tile text, the blank cells
// and the line masks, against synthetic program-image tables planted here:
// the hexadecimal digits, their count table, the strings of the values that
// are not finite and the image's float constants. The expected texts were
// worked out by hand from the algorithms (the %e rows with a separate
// single-precision model of the power search).
#include "game/system/print.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "game/system/fprf.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/system/hex_tables.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_bytes;

// The program image's tables and constants.
constexpr uint32_t k_zero_at = 0x1500;
constexpr uint32_t k_one_at = 0x1504;
constexpr uint32_t k_ten_at = 0x150C;
constexpr uint32_t k_tenth_at = 0x1510;
constexpr uint32_t k_class_strings_at = 0x5DD78;
constexpr uint32_t k_digits_at = 0x5DD88;

// Where the tests put their texts.
constexpr uint32_t k_strings = 0x120000;  // the class strings
constexpr uint32_t k_format = 0x121000;
constexpr uint32_t k_output = 0x122000;
constexpr uint32_t k_args = 0x124000;     // the argument pointer: arguments lie below
constexpr uint32_t k_text = 0x125000;     // string arguments
constexpr uint32_t k_table = 0x126000;    // a %n string table
constexpr uint32_t k_guard = 0xEE;        // a byte no routine writes

// The tile generator's memory: the text cells and the line masks.
constexpr uint32_t k_cells = 0xF10F8000;
constexpr uint32_t k_masks = 0xF10F7000;

const char* const k_class_text[4] = {"", "NaN", "+Inf", "-Inf"};

uint32_t bits(float v) { return kt_float_bits(v); }

std::string guest_text(uint32_t address) {
  std::string s;
  for (uint32_t c; (c = kt_r8(address + uint32_t(s.size()))) != 0;) s += char(c);
  return s;
}

void plant_text(uint32_t address, const std::string& s) {
  plant_bytes(address, s.c_str(), uint32_t(s.size() + 1));
}

uint8_t vram8(uint32_t address) { return uint8_t(bus_read8(address)); }

void fill_vram(uint32_t address, uint32_t n, uint8_t value) {
  for (uint32_t i = 0; i < n; i++) bus_write8(address + i, value);
}

// A line's mask word as the tile generator reads it: little-endian.
uint32_t mask_word(uint32_t line) { return __builtin_bswap32(bus_read32(k_masks + 4 * line)); }
void set_mask_word(uint32_t line, uint32_t value) {
  bus_write32(k_masks + 4 * line, __builtin_bswap32(value));
}

class Print : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    print_reset();
    kt_test::plant_hex_tables();
    uint32_t at = k_strings;
    for (uint32_t c = 1; c < 4; c++) {
      plant32(k_class_strings_at + 4 * c, at);
      plant_text(at, k_class_text[c]);
      at += 16;
    }
    plant32(k_zero_at, bits(0.0f));
    plant32(k_one_at, bits(1.0f));
    plant32(k_ten_at, bits(10.0f));
    plant32(k_tenth_at, bits(0.1f));
    kt_test::freeze_registry();
  }

  // Plants the format and the arguments (the first just below the argument
  // pointer), formats, and checks that the result points at the output's
  // terminating zero.
  std::string format(const std::string& f, const std::vector<uint32_t>& args) {
    plant_text(k_format, f);
    for (size_t i = 0; i < args.size(); i++) plant32(k_args - 4 * uint32_t(i + 1), args[i]);
    uint32_t end = vorn_vsprintf(k_output, k_format, k_args);
    std::string out = guest_text(k_output);
    EXPECT_EQ(end, k_output + out.size()) << f;
    return out;
  }
};

// ---- the printf's table of cases -------------------------------------------------------------

struct Case {
  const char* format;
  std::vector<uint32_t> args;
  const char* expected;
};

uint32_t f32(float v) { return bits(v); }
constexpr uint32_t k_ab = k_text;  // "ab"

const Case k_cases[] = {
    // Decimal: the sign keeps the first place, the pad fills between, a
    // field too narrow drops the high digits.
    {"%5d", {uint32_t(-42)}, "-  42"},
    {"%05d", {uint32_t(-42)}, "-0042"},
    {"%2d", {123}, "23"},
    {"%d", {uint32_t(-42)}, "-42"},
    {"%d", {0}, "0"},
    {"%5d", {0}, "    0"},
    {"%d", {0x80000000u}, "-2147483648"},
    {"%1d", {uint32_t(-7)}, "-"},
    // Hexadecimal: the width of %x comes from the count table.
    {"%x", {0}, "0"},
    {"%x", {0x12345}, "12345"},
    {"%4x", {0x12345}, "2345"},
    {"%08x", {0xBEEF}, "0000BEEF"},
    {"%6x", {0xAB}, "    AB"},
    {"%x", {0xFFFFFFFFu}, "FFFFFFFF"},
    // Strings.
    {"%s", {k_ab}, "ab"},
    {"%3s", {k_ab}, "ab "},
    {"%03s", {k_ab}, "ab0"},
    {"%1s", {k_ab}, "a"},
    // %n: an index, then below it the table of string addresses.
    {"%n", {1, k_table}, "second"},
    {"<%4n>", {0, k_table}, "<firs>"},
    // Fixed point, truncated.
    {"%.2f", {f32(1.999f)}, "1.99"},
    {"%.2f", {f32(-0.5f)}, "-0.50"},
    {"%f", {f32(1.5f)}, "1.50000000"},
    {"%.1f", {f32(2.25f)}, "2.2"},
    {"%5.1f", {f32(3.5f)}, "    3.5"},
    {"%.3f", {f32(-0.0f)}, "0.000"},
    // The '-' of a negative value comes first, then the integer part's
    // magnitude, padded within the rest of the width.
    {"%.1f", {f32(-1.5f)}, "-1.5"},
    {"%5.1f", {f32(-12.25f)}, "-  12.2"},
    // Neither a width nor a precision above 0: precision 8.
    {"%.0f", {f32(2.0f)}, "2.00000000"},
    // The scaled value saturates at the 32-bit limit.
    {"%f", {f32(1e10f)}, "21.47483647"},
    // A 32-bit scaled value carries at most 9 fraction digits: larger
    // precisions print 9, where 10^c would no longer fit (or be 0).
    {"%.12f", {f32(0.3f)}, "0.300000011"},
    {"%.40f", {f32(1.5f)}, "1.500000000"},
    // Values that are not finite: the class string, a width raised by the
    // point and the digits, padded with spaces.
    {"%f", {0x7FC00000}, "NaN"},
    {"%6.2f", {0x7FC00000}, "NaN      "},
    {"%f", {f32(INFINITY)}, "+Inf"},
    {"%e", {f32(-INFINITY)}, "-Inf"},
    {"%2.1e", {f32(INFINITY)}, "+Inf    "},
    // Exponent form, the search from 1.0.
    {"%e", {f32(0.0f)}, "0.00000000e+00"},
    {"%.2e", {f32(0.0f)}, "0.00e+00"},
    {"%.2e", {f32(1234.5f)}, "1.23e+03"},
    {"%e", {f32(-2.5f)}, "-2.50000000e+00"},
    {"%.2e", {f32(1e-3f)}, "1.00e-03"},
    {"%.1e", {f32(3e38f)}, "2.9e+38"},
    {"%.0e", {f32(7.0f)}, "7.00000000e+00"},
    // The single-precision tenths fall below 0.05, and a denormal's power
    // runs past it: truncation shows both.
    {"%.3e", {f32(0.05f)}, "4.999e-02"},
    {"%.2e", {f32(1e-40f)}, "10.00e-41"},
    // Letters outside the table print nothing and take no argument.
    {"a%qb", {}, "ab"},
    {"%q%d", {7}, "7"},
    {"100%%", {}, "100"},
    {"ab%", {}, "ab"},
    {"ab%05", {}, "ab"},
    // Arguments are taken downwards.
    {"%d %d %d", {1, 2, 3}, "1 2 3"},
    {"LAP %d/%d  %02d'%02d\"%02d  %4d KM/H", {2, 3, 1, 5, 7, 187}, "LAP 2/3  01'05\"07   187 KM/H"},
    {"", {}, ""},
};

TEST_F(Print, FormatsTheTableOfCases) {
  plant_text(k_ab, "ab");
  plant32(k_table, k_text + 0x100);
  plant32(k_table + 4, k_text + 0x200);
  plant_text(k_text + 0x100, "first");
  plant_text(k_text + 0x200, "second");
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.format);
    print_reset();  // every %e starts from 1.0
    EXPECT_EQ(format(c.format, c.args), c.expected);
  }
}

TEST_F(Print, UnknownLetterLeavesTheArgumentForTheNextConversion) {
  EXPECT_EQ(format("%z%d,%d", {4, 5}), "4,5");
}

// ---- the %e search's start -------------------------------------------------------------------

// Every %e of the printf searches from one, so a second shows the same
// exponent as the first.
TEST_F(Print, EveryExponentSearchOfThePrintfStartsFromOne) {
  EXPECT_EQ(format("%.2e %.2e", {f32(1234.5f), f32(1234.5f)}), "1.23e+03 1.23e+03");
  EXPECT_EQ(fmt_left_get().f[3], 1000.0);
}

// The field's own guest entry starts from the caller's f3: one that cannot
// end the search starts from one instead.
TEST_F(Print, AGuestStartThatCannotEndSearchesFromOne) {
  const double starts[] = {0.0,      -0.0,      -1.0,   std::nan(""), INFINITY,
                           -INFINITY, 1e300,     1e-300, 4e38};
  for (double start : starts) {
    SCOPED_TRACE(start);
    kt_ctx.r[10] = k_output;
    kt_ctx.r[5] = fmt_form(0, 2, 0);
    kt_ctx.f[2] = 1234.5;
    kt_ctx.f[3] = start;
    kt_call(k_fn_fmt_exp);
    EXPECT_EQ(guest_text(k_output), "1.23e+03");
    EXPECT_EQ(kt_ctx.f[3], 1000.0);
  }
}

TEST_F(Print, AGuestStartThatIsNotAPowerOfTenCountsFromIt) {
  kt_ctx.r[10] = k_output;
  kt_ctx.r[5] = fmt_form(0, 1, 0);
  kt_ctx.f[2] = 5.0;
  kt_ctx.f[3] = 100.0;
  kt_call(k_fn_fmt_exp);
  EXPECT_EQ(guest_text(k_output), "5.0e-02");
}

// A ten of 1.0 would keep the search at the same power forever: the bound
// ends it after 1,024 steps (exponent 1023, of which two digits show). The
// fixed part scales by the same ten, so 5 shows as 0.5.
TEST_F(Print, AnImageTenThatCannotEndTheSearchIsBounded) {
  plant32(k_ten_at, bits(1.0f));
  EXPECT_EQ(format("%.1e", {f32(5.0f)}), "0.5e+23");
}

// ---- the guest adapter of the printf --------------------------------------------------------

TEST_F(Print, GuestPrintfTakesF3AndLeavesTheSearchsEnd) {
  plant_text(k_format, "%.2e|%x");
  plant32(k_args - 4, bits(1234.5f));
  plant32(k_args - 8, 0xAB);
  kt_ctx.r[10] = k_output;
  kt_ctx.r[5] = k_format;
  kt_ctx.r[4] = k_args;
  kt_ctx.f[3] = 1.0;
  kt_ctx.f[0] = 7.0;
  kt_ctx.f[1] = 8.0;
  kt_ctx.fpscr = 0x000000F8;
  kt_call(k_fn_vorn_vsprintf);
  EXPECT_EQ(guest_text(k_output), "1.23e+03|AB");
  EXPECT_EQ(kt_ctx.r[10], k_output + 11);
  EXPECT_EQ(kt_ctx.f[3], 1000.0);
  EXPECT_EQ(kt_ctx.f[0], 7.0);
  EXPECT_EQ(kt_ctx.f[1], 8.0);
  // The last classification was of the mantissa 1.2345: positive normal.
  EXPECT_EQ(kt_ctx.fpscr, 0x000000F8u | 0x04000u);
}

TEST_F(Print, GuestPrintfSearchesFromOneWhenF3IsZero) {
  plant_text(k_format, "%.2e");
  plant32(k_args - 4, bits(1234.5f));
  kt_ctx.r[10] = k_output;
  kt_ctx.r[5] = k_format;
  kt_ctx.r[4] = k_args;
  kt_ctx.f[3] = 0.0;
  kt_call(k_fn_vorn_vsprintf);
  EXPECT_EQ(guest_text(k_output), "1.23e+03");
}

// ---- the field formatters' adapters -----------------------------------------------------------

TEST_F(Print, FormatterAdaptersLeaveTheFieldsEndInR10) {
  kt_ctx.r[10] = k_output;
  kt_ctx.r[4] = uint32_t(-42);
  kt_ctx.r[5] = fmt_form(5);
  kt_call(k_fn_fmt_dec);
  EXPECT_EQ(guest_text(k_output), "-  42");
  EXPECT_EQ(kt_ctx.r[10], k_output + 5);

  kt_ctx.r[10] = k_output;
  kt_ctx.r[4] = 0x12345;
  kt_ctx.r[5] = fmt_form(4);
  kt_call(k_fn_fmt_hex);
  EXPECT_EQ(guest_text(k_output), "2345");
  EXPECT_EQ(kt_ctx.r[10], k_output + 4);

  kt_ctx.r[10] = k_output;
  kt_ctx.r[4] = 0xBEEF;
  kt_call(k_fn_fmt_hex8);
  EXPECT_EQ(guest_text(k_output), "0000BEEF");
  EXPECT_EQ(kt_ctx.r[10], k_output + 8);

  plant_text(k_text, "ab");
  kt_ctx.r[10] = k_output;
  kt_ctx.r[4] = k_text;
  kt_ctx.r[5] = fmt_form(3);
  kt_call(k_fn_fmt_str);
  EXPECT_EQ(guest_text(k_output), "ab ");
  EXPECT_EQ(kt_ctx.r[10], k_output + 3);
}

TEST_F(Print, FramedHexLeavesThePadAndTheDigitTable) {
  kt_ctx.r[10] = k_output;
  kt_ctx.r[4] = 0xAB;
  kt_ctx.r[5] = fmt_form(4, 0, '0');
  kt_call(k_fn_fmt_hex_framed);
  EXPECT_EQ(guest_text(k_output), "00AB");
  EXPECT_EQ(kt_ctx.r[10], k_output + 4);
  EXPECT_EQ(kt_ctx.r[7], uint32_t('0'));
  EXPECT_EQ(kt_ctx.r[8], k_digits_at);
  kt_ctx.r[5] = fmt_form(4);
  kt_call(k_fn_fmt_hex_framed);
  EXPECT_EQ(kt_ctx.r[7], 0x20u);
}

TEST_F(Print, FixedAndExponentAdaptersTakeF2) {
  kt_ctx.r[10] = k_output;
  kt_ctx.f[2] = 1.999;
  kt_ctx.r[5] = fmt_form(0, 2);
  kt_call(k_fn_fmt_fixed);
  EXPECT_EQ(guest_text(k_output), "1.99");
  EXPECT_EQ(kt_ctx.r[10], k_output + 4);

  kt_ctx.r[10] = k_output;
  kt_ctx.f[2] = 0.05;
  kt_ctx.f[3] = 1.0;
  kt_ctx.r[5] = fmt_form(0, 3);
  kt_call(k_fn_fmt_exp);
  EXPECT_EQ(guest_text(k_output), "4.999e-02");
  EXPECT_EQ(kt_ctx.r[10], k_output + 9);
  EXPECT_EQ(kt_ctx.f[3], double(kt_single(kt_single(0.1f) * double(0.1f))));
}

TEST_F(Print, AtoiReadsDigitsAndLeavesThePositionAfterThem) {
  struct AtoiCase {
    const char* text;
    uint32_t value;
    uint32_t digits;
  };
  const AtoiCase cases[] = {{"123x", 123, 3}, {"x", 0, 0}, {"", 0, 0}, {"4294967297", 1, 10}};
  for (const AtoiCase& c : cases) {
    SCOPED_TRACE(c.text);
    plant_text(k_text, c.text);
    uint32_t end = 0;
    EXPECT_EQ(fmt_atoi(k_text, &end), c.value);
    EXPECT_EQ(end, k_text + c.digits);
    kt_ctx.r[5] = k_text;
    kt_call(k_fn_fmt_atoi);
    EXPECT_EQ(kt_ctx.r[3], c.value);
    EXPECT_EQ(kt_ctx.r[5], k_text + c.digits);
  }
}

// ---- fp_special -------------------------------------------------------------------------------

TEST_F(Print, FpSpecialRoundsClassifiesAndSetsFprf) {
  struct FpCase {
    double value;
    uint32_t fp_class;
    uint32_t fprf;
  };
  const FpCase cases[] = {
      {1.1, k_fp_finite, 0x04000},
      {-1.1, k_fp_finite, 0x08000},
      {0.0, k_fp_finite, 0x02000},
      {-0.0, k_fp_finite, 0x12000},
      {1e-40, k_fp_finite, 0x14000},  // denormal in single precision
      {-1e-40, k_fp_finite, 0x18000},
      {1e-50, k_fp_finite, 0x02000},  // rounds to 0
      {std::nan(""), k_fp_nan, 0x11000},
      {1e40, k_fp_plus_infinity, 0x05000},  // rounds to infinity
      {-INFINITY, k_fp_minus_infinity, 0x09000},
  };
  for (const FpCase& c : cases) {
    SCOPED_TRACE(c.value);
    kt_ctx.f[2] = c.value;
    kt_ctx.fpscr = 0x800000F8;
    kt_call(k_fn_fp_special);
    EXPECT_EQ(kt_ctx.r[3], c.fp_class);
    EXPECT_EQ(kt_ctx.fpscr, 0x800000F8u | c.fprf);
    double rounded = kt_single(c.value);
    if (std::isnan(rounded)) {
      EXPECT_TRUE(std::isnan(kt_ctx.f[2]));
    } else {
      EXPECT_EQ(kt_ctx.f[2], rounded);
      EXPECT_EQ(std::signbit(kt_ctx.f[2]), std::signbit(rounded));
    }
    EXPECT_EQ(fmt_fp_class(c.value), c.fp_class);
    EXPECT_EQ(fmt_left_get().fpscr & k_fprf_mask, c.fprf);
  }
}

// ---- walks that find no end -------------------------------------------------------------------

TEST_F(Print, AFormatWithoutItsZeroEndsAtTheEndOfRam) {
  const uint32_t at = k_ram_size - 4;
  plant_bytes(at, "ABCD", 4);
  uint32_t end = vorn_vsprintf(k_output, at, k_args);
  EXPECT_EQ(guest_text(k_output), "ABCD");
  EXPECT_EQ(end, k_output + 4);
}

TEST_F(Print, AStringArgumentWithoutItsZeroEndsAtTheEndOfRam) {
  const uint32_t at = k_ram_size - 3;
  plant_bytes(at, "xyz", 3);
  EXPECT_EQ(format("[%s]", {at}), "[xyz]");
}

TEST_F(Print, ALongTextStopsAtTheWalksBound) {
  std::vector<uint8_t> run(0x20000, 'x');
  plant_bytes(k_text, run.data(), uint32_t(run.size()));
  plant_text(k_format, "%s");
  plant32(k_args - 4, k_text);
  uint32_t end = vorn_vsprintf(k_output + 0x100000, k_format, k_args);
  EXPECT_EQ(end, k_output + 0x100000 + 0x10000);
}

// ---- tile text ---------------------------------------------------------------------------------

TEST_F(Print, TilePutsPairsCharactersIntoWords) {
  fill_vram(k_cells, 16, k_guard);
  plant_text(k_text, "ABZ");
  uint32_t string = k_text;
  EXPECT_EQ(tile_puts(&string, k_cells), k_cells + 6);
  EXPECT_EQ(string, k_text + 3);
  const uint8_t expected[8] = {'B', 0, 'A', 0, k_guard, k_guard, 'Z', 0};
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(vram8(k_cells + i), expected[i]) << i;
  EXPECT_EQ(vram8(k_cells + 8), k_guard);
}

TEST_F(Print, TilePutsOfAnEvenCountEndsOnAWord) {
  fill_vram(k_cells, 16, k_guard);
  plant_text(k_text, "AB");
  uint32_t string = k_text;
  EXPECT_EQ(tile_puts(&string, k_cells), k_cells + 4);
  EXPECT_EQ(string, k_text + 2);
  EXPECT_EQ(vram8(k_cells + 4), k_guard);
}

TEST_F(Print, TilePutsOfNothingWritesNothing) {
  fill_vram(k_cells, 8, k_guard);
  plant_text(k_text, "");
  uint32_t string = k_text;
  EXPECT_EQ(tile_puts(&string, k_cells), k_cells);
  EXPECT_EQ(string, k_text);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(vram8(k_cells + i), k_guard) << i;
}

// A start in a word's second cell keeps the word's first cell.
TEST_F(Print, TilePutsFromASecondCellKeepsTheFirst) {
  fill_vram(k_cells, 16, k_guard);
  bus_write8(k_cells + 2, 0x33);
  bus_write8(k_cells + 3, 0x44);
  plant_text(k_text, "XY");
  uint32_t string = k_text;
  EXPECT_EQ(tile_puts(&string, k_cells + 2), k_cells + 6);
  EXPECT_EQ(string, k_text + 2);
  const uint8_t expected[8] = {'X', 0, 0x33, 0x44, k_guard, k_guard, 'Y', 0};
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(vram8(k_cells + i), expected[i]) << i;
}

TEST_F(Print, TilePutsAdapterLeavesTheNextCellAndTheStringsZero) {
  plant_text(k_text, "ABZ");
  kt_ctx.r[10] = k_text;
  kt_ctx.r[11] = k_cells;
  kt_call(k_fn_tile_puts);
  EXPECT_EQ(kt_ctx.r[11], k_cells + 6);
  EXPECT_EQ(kt_ctx.r[10], k_text + 3);
  EXPECT_EQ(vram8(k_cells + 2), 'A');
}

// ---- blank cells -------------------------------------------------------------------------------

TEST_F(Print, BlankCellFillsEachRowsCells) {
  fill_vram(k_cells, 0x200, k_guard);
  EXPECT_EQ(text_blank_cell(k_cells + 4, 3, 2, 0x80, 0x10), k_cells + 0x14);
  for (uint32_t row : {0u, 0x80u}) {
    SCOPED_TRACE(row);
    uint32_t first = k_cells + 4 + row;
    EXPECT_EQ(vram8(first - 1), k_guard);
    for (uint32_t k = 0; k < 3; k++) {
      EXPECT_EQ(vram8(first + 2 * k), 0x00);
      EXPECT_EQ(vram8(first + 2 * k + 1), 0x20);
    }
    EXPECT_EQ(vram8(first + 6), k_guard);
  }
  EXPECT_EQ(vram8(k_cells + 4 + 0x100), k_guard);
}

TEST_F(Print, BlankCellOfNoCellsOrNoRowsWritesNothing) {
  fill_vram(k_cells, 0x100, k_guard);
  EXPECT_EQ(text_blank_cell(k_cells, 0, 4, 0x20, 8), k_cells + 8);
  EXPECT_EQ(text_blank_cell(k_cells, 4, 0, 0x20, 8), k_cells + 8);
  for (uint32_t i = 0; i < 0x100; i++) ASSERT_EQ(vram8(k_cells + i), k_guard) << i;
}

TEST_F(Print, BlankCellAdapterAdvancesR16ByR22) {
  kt_ctx.r[16] = k_cells;
  kt_ctx.r[6] = 2;
  kt_ctx.r[7] = 1;
  kt_ctx.r[18] = 0x80;
  kt_ctx.r[22] = 0x40;
  kt_call(k_fn_text_blank_cell);
  EXPECT_EQ(kt_ctx.r[16], k_cells + 0x40);
  EXPECT_EQ(vram8(k_cells + 1), 0x20);
  EXPECT_EQ(vram8(k_cells + 3), 0x20);
}

// ---- line masks -------------------------------------------------------------------------------

uint32_t corner(uint32_t line, uint32_t x) { return line << 16 | x; }

TEST_F(Print, LineMaskBitsCoverTheColumnGroups) {
  struct MaskCase {
    uint32_t x0;
    uint32_t x1;
    uint32_t mask;
  };
  const MaskCase cases[] = {
      {0, 504, 0xFFFF0000},     // the whole screen: groups 0-15
      {32, 95, 0x60000000},     // groups 1-2
      {0, 0, 0x80000000},
      {992, 1023, 0x00000001},  // group 31
      {0x400, 504, 0},          // bit 0x400: empty
      {0, 0xFFF8, 0},           // -8 taken as 16 bits has it too
      {128, 64, 0},             // x0 past x1
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.x0);
    EXPECT_EQ(line_mask_bits(corner(3, c.x0), corner(9, c.x1)), c.mask);
  }
}

TEST_F(Print, LineMaskSetCarriesEachLinesBitsIntoTheNext) {
  for (uint32_t line = 0; line < 8; line++) set_mask_word(line, 0);
  set_mask_word(2, 0x00000001);
  set_mask_word(4, 0x00000100);
  line_mask_left left = tilegen_line_mask_set(corner(2, 64), corner(6, 127));
  EXPECT_EQ(mask_word(1), 0u);
  EXPECT_EQ(mask_word(2), 0x30000001u);
  EXPECT_EQ(mask_word(3), 0x30000001u);
  EXPECT_EQ(mask_word(4), 0x30000101u);
  EXPECT_EQ(mask_word(5), 0x30000101u);
  EXPECT_EQ(mask_word(6), 0u);
  // The words are stored byte-reversed: bit 31 is in the word's last byte.
  EXPECT_EQ(vram8(k_masks + 4 * 2 + 3), 0x30);
  EXPECT_EQ(vram8(k_masks + 4 * 2), 0x01);
  EXPECT_EQ(left.count, 4u);
  EXPECT_EQ(left.end_line, 6u);
  EXPECT_EQ(left.next_word, k_masks + 4 * 6);
  EXPECT_EQ(left.read, 0u);
  EXPECT_EQ(left.written, 0x30000101u);
  EXPECT_EQ(left.mask, 0x30000101u);
}

// An empty mask adds no bits of its own, but the set still carries.
TEST_F(Print, LineMaskSetOfAnEmptyMaskStillCarries) {
  for (uint32_t line = 0; line < 8; line++) set_mask_word(line, 0);
  set_mask_word(2, 0x00000100);
  tilegen_line_mask_set(corner(2, 0x400), corner(4, 504));
  EXPECT_EQ(mask_word(2), 0x00000100u);
  EXPECT_EQ(mask_word(3), 0x00000100u);
  EXPECT_EQ(mask_word(4), 0u);
}

TEST_F(Print, LineMaskClearClearsTheRange) {
  for (uint32_t line = 0; line < 8; line++) set_mask_word(line, 0xFFFFFFFF);
  line_mask_left left = tilegen_line_mask_clear(corner(1, 0), corner(3, 40));
  EXPECT_EQ(mask_word(0), 0xFFFFFFFFu);
  EXPECT_EQ(mask_word(1), 0x3FFFFFFFu);
  EXPECT_EQ(mask_word(2), 0x3FFFFFFFu);
  EXPECT_EQ(mask_word(3), 0xFFFFFFFFu);
  EXPECT_EQ(left.mask, 0xC0000000u);
  EXPECT_EQ(left.read, 0xFFFFFFFFu);
  EXPECT_EQ(left.written, 0x3FFFFFFFu);
  // The empty mask clears nothing.
  tilegen_line_mask_clear(corner(0, 0x400), corner(8, 504));
  for (uint32_t line = 4; line < 8; line++) EXPECT_EQ(mask_word(line), 0xFFFFFFFFu) << line;
}

TEST_F(Print, LineMaskWithTheEndAtOrBeforeTheFirstWritesNothing) {
  for (uint32_t line = 0; line < 8; line++) set_mask_word(line, 0x5);
  tilegen_line_mask_set(corner(4, 0), corner(4, 504));
  tilegen_line_mask_clear(corner(5, 0), corner(2, 504));
  for (uint32_t line = 0; line < 8; line++) EXPECT_EQ(mask_word(line), 0x5u) << line;
}

TEST_F(Print, LineMaskAdaptersLeaveTheLoopsRegisters) {
  for (uint32_t line = 0; line < 8; line++) set_mask_word(line, 0);
  kt_ctx.r[3] = corner(1, 0);
  kt_ctx.r[4] = corner(4, 31);
  kt_ctx.ctr = 99;
  kt_call(k_fn_tilegen_line_mask_set);
  EXPECT_EQ(mask_word(3), 0x80000000u);
  EXPECT_EQ(kt_ctx.r[0], 3u);
  EXPECT_EQ(kt_ctx.r[6], 4u);
  EXPECT_EQ(kt_ctx.r[10], k_masks + 16);
  EXPECT_EQ(kt_ctx.ctr, 0u);
  EXPECT_EQ(kt_ctx.r[7], 0u);
  EXPECT_EQ(kt_ctx.r[8], 0x80000000u);
  EXPECT_EQ(kt_ctx.r[9], 0x80000000u);

  kt_ctx.r[3] = corner(2, 0);
  kt_ctx.r[4] = corner(3, 31);
  kt_call(k_fn_tilegen_line_mask_clear);
  EXPECT_EQ(mask_word(1), 0x80000000u);
  EXPECT_EQ(mask_word(2), 0u);
  EXPECT_EQ(kt_ctx.r[0], 1u);
  EXPECT_EQ(kt_ctx.r[6], 3u);
  EXPECT_EQ(kt_ctx.r[10], k_masks + 12);
  EXPECT_EQ(kt_ctx.r[7], 0x80000000u);
  EXPECT_EQ(kt_ctx.r[8], 0u);
  EXPECT_EQ(kt_ctx.r[9], 0x80000000u);
}

}  // namespace
