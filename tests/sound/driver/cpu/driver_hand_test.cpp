// The 68000 program's routine table: handler tables made of rows of the
// 68000's form join in their order into one list ended by a null routine,
// the table finds each routine by its pc and no other, and a pc outside
// the window, odd, or named twice is refused: at compile time within one
// table, when the table is filled across tables.
#include "sound/driver/cpu/driver_hand.h"

#include <array>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/runtime/guest_fixture.h"

// Two made-up handler tables, written as the program's routine families
// write theirs: the rows in the header's place, then the routines, then the
// tables in the source's place.
#define TOY_HAND_A(X)                           \
  X(toy_entry, 0x600000, verified, standard, 0) \
  X(toy_step, 0x6002D8, draft, standard, 0)
#define TOY_HAND_B(X) X(toy_last, 0x603FFE, verified, standard, 0)

TOY_HAND_A(SND_ROUTINE_NAMES)
TOY_HAND_B(SND_ROUTINE_NAMES)

// Each routine leaves a mark in d0 and hands back a pc of its own.
uint32_t toy_entry(snd_cpu* cpu) {
  cpu->d[0] = 1;
  return k_pc_toy_step;
}
uint32_t toy_step(snd_cpu* cpu) {
  cpu->d[0] = 2;
  return k_pc_native_return;
}
uint32_t toy_last(snd_cpu* cpu) {
  cpu->d[0] = 3;
  return k_pc_untranslated;
}

SND_HAND_TABLE(snd_hand_toy_a, TOY_HAND_A)
SND_HAND_TABLE(snd_hand_toy_b, TOY_HAND_B)

namespace {

constexpr const snd_hand_entry* k_toy_tables[] = {snd_hand_toy_a, snd_hand_toy_b};

TEST(DriverHand, TheRowsMakeTheirPcsAndTablesEndedByANullRoutine) {
  EXPECT_EQ(k_pc_toy_entry, 0x600000u);
  EXPECT_EQ(k_pc_toy_last, 0x603FFEu);
  ASSERT_EQ(std::size(snd_hand_toy_a_rows), 2u);
  EXPECT_EQ(std::string(snd_hand_toy_a_rows[1].name), "toy_step");
  EXPECT_EQ(snd_hand_toy_a_rows[1].kind, kt_kind::draft);
  EXPECT_EQ(snd_hand_toy_a_rows[1].form, snd_form::standard);
  EXPECT_EQ(snd_hand_toy_a[1].pc, k_pc_toy_step);
  EXPECT_EQ(snd_hand_toy_a[1].routine, &toy_step);
  EXPECT_EQ(snd_hand_toy_a[2].routine, nullptr);
  EXPECT_EQ(snd_hand_toy_b[1].routine, nullptr);
}

TEST(DriverHand, TheJoinedListHoldsEveryTableInOrderAndEndsWithANullRoutine) {
  std::array<snd_hand_entry, 8> list{};
  list.fill({0x600100, toy_last});  // what the join must overwrite
  ASSERT_EQ(snd_hand_join(k_toy_tables, list), 3);
  const uint32_t pcs[] = {k_pc_toy_entry, k_pc_toy_step, k_pc_toy_last};
  for (size_t i = 0; i < std::size(pcs); i++) EXPECT_EQ(list[i].pc, pcs[i]) << i;
  EXPECT_EQ(list[3].routine, nullptr);

  // The program's own list ends too, and its rows fill the table whole.
  const snd_hand_entry* row = snd_hand_list();
  size_t rows = 0;
  while (row[rows].routine && rows <= k_hand_slots) rows++;
  EXPECT_LE(rows, size_t{k_hand_slots});
  EXPECT_EQ(snd_hand_fill(snd_hand_list()), 0);
}

TEST(DriverHand, AJoinLongerThanItsListEndsAtTheListAndSaysSo) {
  std::array<snd_hand_entry, 3> list{};
  kt_test::capture_log_begin();
  EXPECT_EQ(snd_hand_join(k_toy_tables, list), -1);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[snd2] the handler tables hold more than 2 rows: the rest are left out\n");
  EXPECT_EQ(list[1].pc, k_pc_toy_step);
  EXPECT_EQ(list[2].routine, nullptr);
}

// The table answers a routine's own pc with it and every other pc with
// none: a neighbouring halfword, the odd byte inside the routine's slot,
// and the pcs just outside the window.
TEST(DriverHand, TheTableFindsEachRoutineByItsPcAlone) {
  std::array<snd_hand_entry, 8> list{};
  ASSERT_EQ(snd_hand_join(k_toy_tables, list), 3);
  ASSERT_EQ(snd_hand_fill(list.data()), 0);

  struct Case {
    uint32_t pc;
    snd_routine want;
    int32_t d0;     // the routine's mark
    uint32_t next;  // what it hands back
  } cases[] = {
      {0x600000, toy_entry, 1, k_pc_toy_step},
      {0x6002D8, toy_step, 2, k_pc_native_return},
      {0x603FFE, toy_last, 3, k_pc_untranslated},
      {0x600002, nullptr, 0, 0},
      {0x6002D9, nullptr, 0, 0},
      {0x6002D6, nullptr, 0, 0},
      {0x5FFFFE, nullptr, 0, 0},
      {0x604000, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pc);
    snd_routine found = snd_hand_at(c.pc);
    EXPECT_EQ(found, c.want);
    if (!found) continue;
    snd_cpu cpu{};
    EXPECT_EQ(found(&cpu), c.next);
    EXPECT_EQ(cpu.d[0], c.d0);
  }

  // A fill starts from an empty table.
  const snd_hand_entry only_b[] = {snd_hand_toy_b[0], {0, nullptr}};
  ASSERT_EQ(snd_hand_fill(only_b), 0);
  EXPECT_EQ(snd_hand_at(k_pc_toy_entry), nullptr);
  EXPECT_EQ(snd_hand_at(k_pc_toy_last), toy_last);
}

// What no one table can hold itself to: rows that reach the fill with a pc
// it cannot take. Each is refused with its line and the rest are entered;
// of two rows for one pc, the first stays.
TEST(DriverHand, TheFillRefusesAPcOutsideTheWindowOddOrTwice) {
  struct Case {
    const char* what;
    snd_hand_entry bad;
    const char* line;
  } cases[] = {
      {"below the window", {0x5FFFFE, toy_last},
       "[snd2] hand 5FFFFE: outside the routine window 600000-603FFF, not entered\n"},
      {"past the window", {0x604000, toy_last},
       "[snd2] hand 604000: outside the routine window 600000-603FFF, not entered\n"},
      {"odd", {0x600101, toy_last}, "[snd2] hand 600101: an odd pc, not entered\n"},
      {"a pc another table names", {0x600000, toy_last},
       "[snd2] hand 600000: a second row for the pc (the first stays), not entered\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const snd_hand_entry bad_table[] = {c.bad, {0, nullptr}};
    const snd_hand_entry* tables[] = {snd_hand_toy_a, bad_table, snd_hand_toy_b};
    std::array<snd_hand_entry, 8> list{};
    ASSERT_EQ(snd_hand_join(tables, list), 4);
    kt_test::capture_log_begin();
    EXPECT_EQ(snd_hand_fill(list.data()), 1);
    EXPECT_EQ(kt_test::capture_log_end(), c.line);
    EXPECT_EQ(snd_hand_at(k_pc_toy_entry), toy_entry);
    EXPECT_EQ(snd_hand_at(k_pc_toy_last), toy_last) << "the rows after a refused one go in";
  }
}

// Within a table the rows are constant, so the same faults stop its
// compile (SND_HAND_TABLE's static_asserts): the walks over the 68000's
// rows as data name the first row at fault.
using snd_row = kt_row_of<snd_form>;
constexpr snd_row row(const char* name, uint32_t pc) {
  return {name, pc, kt_kind::verified, snd_form::standard, 0};
}
constexpr snd_row k_fits[] = {row("a", 0x600000), row("b", 0x6037FE), row("c", 0x603FFE)};
constexpr snd_row k_low[] = {row("a", 0x600000), row("b", 0x5FFFFE)};
constexpr snd_row k_high[] = {row("a", 0x600000), row("b", 0x603FFE), row("c", 0x604000)};
constexpr snd_row k_odd[] = {row("a", 0x600001)};
constexpr snd_row k_twice[] = {row("a", 0x600010), row("b", 0x600020), row("c", 0x600010)};

static_assert(snd_rows_first_misplaced(k_fits) == -1);
static_assert(snd_rows_first_misplaced(k_low) == 1);
static_assert(snd_rows_first_misplaced(k_high) == 2);
static_assert(snd_rows_first_misplaced(k_odd) == 0);
static_assert(snd_rows_first_misplaced(k_twice) == -1);
static_assert(kt_rows_first_repeat(k_twice) == 2);
static_assert(kt_rows_first_repeat(k_fits) == -1);

}  // namespace
