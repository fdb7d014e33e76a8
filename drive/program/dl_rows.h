// The routine tables of the drive board's Z80 program.
//
// The program's routines stand in X-macro tables of the shape every guest
// program's tables have (runtime/core/rows.h), keyed by the Z80 address of
// their first instruction:
//
//   X(name, Z80 address, kind, form, cost)
//
// The Z80's one form:
//
//   standard   the routine itself, void name(): it works on dl_ctx, the
//              memories and the latches by the contract of dl_step.h.
//              There is no adapter: the routine is what its row enters.
//
// The cost is in T-states. The routines charge their own T-states as they
// go, instruction by instruction, so a row gives 0.
//
// Beside its row each routine lists its resume points, the addresses of the
// instructions it performs, the first being the row's own address:
//
//   DL_POINTS(rt_0000, 0x0000, 0x0001, 0x0004)
//
// A program's rows become its runner's tables, DL_FN (the routines in row
// order, which is their index) and DL_FN_OF (for each address
// 0x0000-0x549E the index of the routine whose point it is, or
// k_dl_no_routine), made by dl_table_build as the program compiles and held
// there to the limits: at most 42 routines, every point inside
// 0x0000-0x549E and of one routine only, the row's address among its
// points. DL_TABLE makes such a table; tests make their own the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <array>
#include <iterator>
#include <type_traits>

#include "runtime/core/rows.h"

enum class dl_form {
  standard,
};

using dl_routine = void (*)();

// The limits of the program's registry.
constexpr int32_t k_dl_routines = 42;
constexpr uint32_t k_dl_pc_count = 0x549F;  // pcs 0x0000-0x549E
constexpr uint16_t k_dl_no_routine = 0xFFFF;

// One row with its routine and its resume points.
struct dl_row {
  const char* name;
  uint32_t address;
  kt_kind kind;
  dl_form form;
  uint32_t cost;
  dl_routine routine;
  const uint16_t* points;
  uint32_t point_count;
};

// Why a set of rows makes no table.
enum class dl_table_fault : int32_t {
  none,
  too_many_routines,  // more than k_dl_routines rows
  no_routine,         // a row without its routine
  point_outside,      // a point past 0x549E
  point_twice,        // a point of two routines, or twice of one
  entry_not_a_point,  // the row's address is none of its points
};

// The runner's tables.
struct dl_table {
  dl_routine DL_FN[k_dl_routines];
  uint16_t DL_FN_OF[k_dl_pc_count];
  int32_t count;
  dl_table_fault fault;
  uint32_t fault_row;  // the row the fault was found at
};

// The tables of rows[0..n): a constant expression, so that a program holds
// its table to the limits as it compiles; at run time the same for the
// tables a test injects. A table with a fault has no routine.
constexpr dl_table dl_table_build(const dl_row* rows, size_t n) {
  dl_table t{};
  for (uint32_t pc = 0; pc < k_dl_pc_count; pc++) t.DL_FN_OF[pc] = k_dl_no_routine;
  auto refuse = [&t](dl_table_fault fault, size_t row) {
    t = dl_table{};
    for (uint32_t pc = 0; pc < k_dl_pc_count; pc++) t.DL_FN_OF[pc] = k_dl_no_routine;
    t.fault = fault;
    t.fault_row = uint32_t(row);
    return t;
  };
  if (n > size_t(k_dl_routines)) return refuse(dl_table_fault::too_many_routines, size_t(k_dl_routines));
  for (size_t i = 0; i < n; i++) {
    const dl_row& row = rows[i];
    // A row's routine is &name, never null; only a table made at run time
    // can lack one. (The address of a routine another file defines is no
    // constant to compare, so a compiled table does not ask.)
    if (!std::is_constant_evaluated() && row.routine == nullptr) return refuse(dl_table_fault::no_routine, i);
    bool entry_found = false;
    for (uint32_t p = 0; p < row.point_count; p++) {
      uint32_t pc = row.points[p];
      if (pc >= k_dl_pc_count) return refuse(dl_table_fault::point_outside, i);
      if (t.DL_FN_OF[pc] != k_dl_no_routine) return refuse(dl_table_fault::point_twice, i);
      t.DL_FN_OF[pc] = uint16_t(i);
      if (pc == row.address) entry_found = true;
    }
    if (!entry_found) return refuse(dl_table_fault::entry_not_a_point, i);
    t.DL_FN[i] = row.routine;
  }
  t.count = int32_t(n);
  return t;
}

// ---- the Z80's forms, for the neutral row macros -----------------------------------------

#define DL_ADDRESS(name) k_dl_##name
#define DL_FORM_ENUM dl_form
#define DL_DECLARE_standard(name) void name();

// Header side: the routine's k_dl_ address constant and its declaration.
#define DL_ROUTINE_NAMES(...) KT_ROWS_NAMES(DL, __VA_ARGS__)
// The rows as data, for the walks and a table's test.
#define DL_ROUTINE_ROW(...) KT_ROWS_ROW(DL, __VA_ARGS__)
// The rows with their routines and points (name##_points, from DL_POINTS).
#define DL_ROW(name, address, kind, form, cost, ...) \
  dl_row{#name, (address), kt_kind::kind, dl_form::form, (cost), &name, name##_points, uint32_t(std::size(name##_points))},

// A routine's resume points, after its row's names.
#define DL_POINTS(name, ...) inline constexpr uint16_t name##_points[] = {__VA_ARGS__};

// Defines the tables `table` of the X-macro ROWS (table_rows, the rows
// themselves), held to the limits as it compiles. Two rows of one name do
// not compile; two of one address fail as a point of two routines.
#define DL_COUNT_ROW(...) +1
#define DL_TABLE(table, ROWS)                                                                     \
  constexpr std::array<dl_row, 0 ROWS(DL_COUNT_ROW)> table##_rows{ROWS(DL_ROW)};               \
  constexpr dl_table table = dl_table_build(table##_rows.data(), table##_rows.size());           \
  static_assert(table.fault != dl_table_fault::too_many_routines, #table ": more than 42 routines"); \
  static_assert(table.fault != dl_table_fault::no_routine, #table ": a row has no routine");     \
  static_assert(table.fault != dl_table_fault::point_outside,                                    \
                #table ": a resume point lies past 0x549E");                                     \
  static_assert(table.fault != dl_table_fault::point_twice,                                      \
                #table ": a resume point belongs to two routines");                              \
  static_assert(table.fault != dl_table_fault::entry_not_a_point,                                \
                #table ": a row's address is not one of its resume points");
