// The routine tables of the music board's Z80 program.
//
// The program's routines stand in X-macro tables of the shape every guest
// program's tables have (runtime/core/rows.h), one row an address the
// program resumes at, keyed by that Z80 address:
//
//   X(name, Z80 address, kind, form, cost, routine)
//
// The name is the address's (the command loop, a handler's entry, a
// script opcode's): DMBP_ADDRESS makes it the constant k_dmbp_<name> that
// the routines return and the tests name. The Z80's one form:
//
//   standard   the routine named after the cost, uint16_t routine(uint16_t
//              entry): it runs from the row's address on the runtime's
//              register file and clock (dmb_driver.h) and returns the
//              address at which the dispatcher goes on. There is no
//              adapter: the routine is what the row enters. A routine the
//              program enters at several addresses (the command loop at its
//              top and where a handler met a command byte) stands in a row
//              for each, and tells them apart by its entry.
//
// The cost is in T-states. The routines charge their own T-states as they
// go, instruction by instruction, so a row gives 0.
//
// DMBP_TABLE makes a set of rows the dispatcher's table (dmbc_set_routines):
// their entries {address, routine} put in the dispatcher's order, by
// address, as the program compiles, and held there to the limits: one row
// a name and an address, every address inside the Z80's 64 KB, and those of
// the dispatcher (dmbc_check_routines: none at the reset vector). The rows
// need no order of their own. Tests make their own tables the same way.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "runtime/core/rows.h"
#include "sound/dmb/dmb_driver.h"

enum class dmbp_form {
  standard,
};

using dmbp_row = kt_row_of<dmbp_form>;

// The Z80's address space.
constexpr uint32_t k_dmbp_address_end = 0x10000;

// The index of the first row whose address lies past 0xFFFF, or -1 when
// none does; a constant expression, for a table to hold itself to as it
// compiles.
template <size_t N>
constexpr int dmbp_rows_first_outside(const dmbp_row (&rows)[N]) {
  for (size_t i = 0; i < N; i++) {
    if (rows[i].address >= k_dmbp_address_end) return int(i);
  }
  return -1;
}

// A table's entries in the dispatcher's order, by address.
template <size_t N>
constexpr std::array<dmbc_entry, N> dmbp_sorted(std::array<dmbc_entry, N> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const dmbc_entry& a, const dmbc_entry& b) { return a.address < b.address; });
  return entries;
}

// ---- the Z80's forms, for the neutral row macros -----------------------------------------

#define DMBP_ADDRESS(name) k_dmbp_##name
#define DMBP_FORM_ENUM dmbp_form
// The routines are the program source's own: a header names their
// addresses only.
#define DMBP_DECLARE_standard(name, routine)

// Header side: the address's k_dmbp_ constant.
#define DMBP_ROUTINE_NAMES(...) KT_ROWS_NAMES(DMBP, __VA_ARGS__)
// The rows as data, for the walks and a table's test.
#define DMBP_ROUTINE_ROW(...) KT_ROWS_ROW(DMBP, __VA_ARGS__)
// The rows as the dispatcher's entries.
#define DMBP_ENTRY(name, address, kind, form, cost, routine) dmbc_entry{uint16_t(address), &routine},

// Defines, where the rows' routines are declared, the dispatcher's table
// `table` of the X-macro ROWS (a std::array of dmbc_entry, by address) and
// table_rows, the rows as data; held to the limits as it compiles.
#define DMBP_TABLE(table, ROWS)                                                                              \
  constexpr dmbp_row table##_rows[] = {ROWS(DMBP_ROUTINE_ROW)};                                             \
  static_assert(kt_rows_first_repeat(table##_rows) == -1, #table ": an address or a name stands in two rows"); \
  static_assert(dmbp_rows_first_outside(table##_rows) == -1, #table ": an address lies past 0xFFFF");         \
  constexpr std::array<dmbc_entry, std::size(table##_rows)> table =                                         \
      dmbp_sorted(std::array<dmbc_entry, std::size(table##_rows)>{{ROWS(DMBP_ENTRY)}});                    \
  static_assert(dmbc_check_routines(table.data(), uint32_t(table.size())).fault != dmbc_table_fault::at_reset, \
                #table ": an address is the reset vector, which the dispatcher performs itself");            \
  static_assert(dmbc_check_routines(table.data(), uint32_t(table.size())).fault !=                           \
                    dmbc_table_fault::out_of_order,                                                          \
                #table ": two rows at one address");                                                         \
  static_assert(dmbc_check_routines(table.data(), uint32_t(table.size())).fault !=                           \
                    dmbc_table_fault::no_routine,                                                            \
                #table ": a row has no routine");
