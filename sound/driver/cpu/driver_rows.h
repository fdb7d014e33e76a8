// The routine tables of the sound board's 68000 program.
//
// The program's routines stand in X-macro tables of the shape every guest
// program's tables have (runtime/core/rows.h), keyed by their 68000 pc:
//
//   X(name, 68000 pc, kind, form, cost)
//
// The 68000's one form:
//
//   standard   the routine itself, uint32_t name(snd_cpu* cpu): it takes
//              the register record and returns the next pc (snd_cpu.h).
//              There is no adapter: the routine is what its row enters.
//
// The cost is in 68000 cycles. The routines charge their own cycles from
// the program's cycle table as they go, instruction by instruction, so a
// row gives 0.
//
// The program joins its tables as data rather than registering rows one by
// one: each table is a constant array of snd_hand_entry rows {pc, routine}
// ended by a row whose routine is null, and the runtime joins them into its
// routine table (driver_hand.h). SND_ROUTINE_NAMES in a module's header
// makes each routine's k_pc_ constant and declares it; SND_HAND_TABLE in its
// source defines the table, held at compile time to one row a pc and a
// name, each pc even and inside the routine window.
#pragma once
#include <cstdint>

#include "runtime/core/rows.h"
#include "sound/driver/cpu/snd_cpu.h"

enum class snd_form {
  standard,
};

// One row of a handler table.
struct snd_hand_entry {
  uint32_t pc;
  snd_routine routine;
};

// The routine window: one slot a halfword of 0x600000-0x603FFF, the part of
// the program ROM that holds the code entered by pc.
constexpr uint32_t k_hand_base = 0x600000;
constexpr uint32_t k_hand_slots = 8192;
constexpr uint32_t k_hand_end = k_hand_base + 2 * k_hand_slots;

// Whether a routine may be keyed by pc: inside the window, and even (the
// 68000 runs no instruction at an odd address).
constexpr bool snd_hand_fits(uint32_t pc) {
  return pc >= k_hand_base && pc < k_hand_end && (pc & 1) == 0;
}

// The index of the first row whose pc does not fit, or -1 when all do; a
// constant expression, for a table to hold itself to as it compiles.
template <size_t N>
constexpr int snd_rows_first_misplaced(const kt_row_of<snd_form> (&rows)[N]) {
  for (size_t i = 0; i < N; i++) {
    if (!snd_hand_fits(rows[i].address)) return int(i);
  }
  return -1;
}

// ---- the 68000's forms, for the neutral row macros ---------------------------------------

#define SND_ADDRESS(name) k_pc_##name
#define SND_FORM_ENUM snd_form
#define SND_DECLARE_standard(name) uint32_t name(snd_cpu* cpu);
#define SND_ROUTINE_OF_standard(name) name

// ---- the 68000's spellings of the row macros ---------------------------------------------

// Header side: the routine's k_pc_ constant and its declaration.
#define SND_ROUTINE_NAMES(...) KT_ROWS_NAMES(SND, __VA_ARGS__)
// The rows as data, for the walks and a table's test.
#define SND_ROUTINE_ROW(...) KT_ROWS_ROW(SND, __VA_ARGS__)
// The rows as handler-table entries.
#define SND_HAND_ROW(name, address, kind, form, cost, ...) \
  snd_hand_entry{(address), SND_ROUTINE_OF_##form(name)},

// Source side: defines the handler table `table` (declared in the header as
// extern const snd_hand_entry table[]) from the X-macro ROWS, ended by the
// null row. Its rows are held to the walks as it compiles: a pc or a name
// twice, or a pc outside the window or odd, does not compile.
#define SND_HAND_TABLE(table, ROWS)                                                     \
  namespace {                                                                          \
  constexpr kt_row_of<snd_form> table##_rows[] = {ROWS(SND_ROUTINE_ROW)};              \
  static_assert(kt_rows_first_repeat(table##_rows) == -1,                              \
                #table ": a pc or a routine stands in two rows");                      \
  static_assert(snd_rows_first_misplaced(table##_rows) == -1,                          \
                #table ": a pc lies outside 0x600000-0x603FFF or is odd");             \
  }                                                                                    \
  extern const snd_hand_entry table[] = {ROWS(SND_HAND_ROW) snd_hand_entry{0, nullptr}};
