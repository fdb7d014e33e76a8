// The row machinery knows no program: a made-up program with forms of its
// own gets its address constants, declarations, adapters, registration and
// rows as data from the same macros as the PowerPC's tables, a form's extra
// arguments after the cost reach it, and the walk finds a repeated address
// or name in any program's rows.
#include "runtime/core/rows.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

enum class toy_form { plain, offset };

// What the toy program's registry keeps of an entered row.
struct toy_entry {
  uint32_t address;
  kt_kind kind;
  toy_form form;
  uint32_t cost;
};

int seven() { return 7; }
int seven_more() { return 7; }
int toy_nine() { return 9; }

}  // namespace

// The toy program's forms. plain: the adapter returns the routine's value;
// offset: the row names a number after the cost, added to it.
#define TOY_ADDRESS(name) k_toy_##name
#define TOY_FORM_ENUM toy_form
#define TOY_DECLARE_plain(name) int name##_toy();
#define TOY_DECLARE_offset(name, by) int name##_toy();
#define TOY_ADAPTER_plain(name, routine) \
  int name##_toy() { return routine(); }
#define TOY_ADAPTER_offset(name, routine, by) \
  int name##_toy() { return routine() + (by); }
#define TOY_ENTER(name, address, kind, form, cost) \
  constexpr toy_entry toy_entered_##name{(address), kt_kind::kind, toy_form::form, (cost)};

#define TOY_ROWS(X)                              \
  X(seven, 0x7100, verified, plain, 12)          \
  X(seven_more, 0x7104, draft, offset, 0, 30)

#define TOY_ROWS_NINE(X) X(nine, 0x7110, verified, plain, 3)

// The neutral macros take the program first; a program spells them for its
// tables as the PowerPC does (KT_ROUTINE_NAMES and the others).
#define TOY_ROUTINE_NAMES(...) KT_ROWS_NAMES(TOY, __VA_ARGS__)
#define TOY_ROUTINE_FORMS(...) KT_ROWS_FORMS(TOY, __VA_ARGS__)
#define TOY_ROUTINE_FORMS_NINE(name, ...) KT_ROWS_FORMS_OF(TOY, name, toy_##name, __VA_ARGS__)
#define TOY_ROUTINE_ROW(...) KT_ROWS_ROW(TOY, __VA_ARGS__)

namespace {

// The header side, then the source side.
TOY_ROWS(TOY_ROUTINE_NAMES)
TOY_ROWS_NINE(TOY_ROUTINE_NAMES)

TOY_ROWS(TOY_ROUTINE_FORMS)
TOY_ROWS_NINE(TOY_ROUTINE_FORMS_NINE)

constexpr kt_row_of<toy_form> k_toy_rows[] = {TOY_ROWS(TOY_ROUTINE_ROW) TOY_ROWS_NINE(TOY_ROUTINE_ROW)};

static_assert(kt_rows_first_repeat(k_toy_rows) == -1, "a table holds itself to the walk as it compiles");

TEST(Rows, TheProgramsFormsMakeItsNamesAdaptersAndEntries) {
  EXPECT_EQ(k_toy_seven, 0x7100u);
  EXPECT_EQ(k_toy_seven_more, 0x7104u);
  EXPECT_EQ(k_toy_nine, 0x7110u);
  EXPECT_EQ(seven_toy(), 7);
  EXPECT_EQ(seven_more_toy(), 37) << "the number after the cost reaches the form";
  EXPECT_EQ(nine_toy(), 9) << "the native routine under a name of its own";

  const toy_entry entered[] = {toy_entered_seven, toy_entered_seven_more, toy_entered_nine};
  ASSERT_EQ(std::size(entered), std::size(k_toy_rows));
  for (size_t i = 0; i < std::size(entered); i++) {
    SCOPED_TRACE(k_toy_rows[i].name);
    EXPECT_EQ(entered[i].address, k_toy_rows[i].address);
    EXPECT_EQ(entered[i].kind, k_toy_rows[i].kind);
    EXPECT_EQ(entered[i].form, k_toy_rows[i].form);
    EXPECT_EQ(entered[i].cost, k_toy_rows[i].cost);
  }
}

TEST(Rows, TheRowsAsDataHoldEachColumn) {
  struct expected_row {
    const char* name;
    uint32_t address;
    kt_kind kind;
    toy_form form;
    uint32_t cost;
  };
  const expected_row expected[] = {
      {"seven", 0x7100, kt_kind::verified, toy_form::plain, 12},
      {"seven_more", 0x7104, kt_kind::draft, toy_form::offset, 0},
      {"nine", 0x7110, kt_kind::verified, toy_form::plain, 3},
  };
  ASSERT_EQ(std::size(k_toy_rows), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(std::string(k_toy_rows[i].name), expected[i].name);
    EXPECT_EQ(k_toy_rows[i].address, expected[i].address);
    EXPECT_EQ(k_toy_rows[i].kind, expected[i].kind);
    EXPECT_EQ(k_toy_rows[i].form, expected[i].form);
    EXPECT_EQ(k_toy_rows[i].cost, expected[i].cost);
  }
}

// The walk names the first row that repeats an earlier row's address or
// name, whichever earlier row it is.
using toy_row = kt_row_of<toy_form>;
constexpr toy_row row(const char* name, uint32_t address) {
  return {name, address, kt_kind::verified, toy_form::plain, 0};
}

constexpr toy_row k_each_once[] = {row("a", 0x10), row("b", 0x14), row("c", 0x18)};
constexpr toy_row k_address_twice[] = {row("a", 0x10), row("b", 0x14), row("c", 0x10), row("d", 0x14)};
constexpr toy_row k_name_twice[] = {row("a", 0x10), row("b", 0x14), row("c", 0x18), row("b", 0x1C)};
constexpr toy_row k_next_twice[] = {row("a", 0x10), row("a", 0x10)};
constexpr toy_row k_one_row[] = {row("a", 0x10)};

static_assert(kt_rows_first_repeat(k_each_once) == -1);
static_assert(kt_rows_first_repeat(k_address_twice) == 2);
static_assert(kt_rows_first_repeat(k_name_twice) == 3);

TEST(Rows, TheWalkFindsTheFirstRepeatedAddressOrName) {
  struct walk_case {
    const char* what;
    int first_repeat;
    int want;
  };
  const walk_case cases[] = {
      {"each row once", kt_rows_first_repeat(k_each_once), -1},
      {"an address twice", kt_rows_first_repeat(k_address_twice), 2},
      {"a name twice, apart", kt_rows_first_repeat(k_name_twice), 3},
      {"the same row twice", kt_rows_first_repeat(k_next_twice), 1},
      {"one row", kt_rows_first_repeat(k_one_row), -1},
  };
  for (const walk_case& c : cases) EXPECT_EQ(c.first_repeat, c.want) << c.what;
}

}  // namespace
