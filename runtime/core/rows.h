// Routine tables of any guest program.
//
// A guest program's routines stand in X-macro tables, one row a routine,
// keyed by the routine's address in that program's own address space:
//
//   X(name, address, kind, form, cost, ...)
//
// kind says whether the native routine is verified against the guest
// routine or a draft (kt_kind); form says how the routine's adapter comes
// about, from the forms its program defines; cost is its minimum cost in
// the program's own unit (0 where none is known). A form may take more
// arguments after the cost.
//
// The machinery here knows no program. A program P brings its forms as
// macros named after it, and the rows paste P into them:
//
//   P_ADDRESS(name)                  the name of the constant that holds
//                                    the routine's address
//   P_DECLARE_<form>(name, ...)      what a header declares for a row
//   P_ADAPTER_<form>(name, routine, ...)
//                                    what the routine's source file makes
//                                    (routine: the native routine's name)
//   P_ENTER(name, address, kind, form, cost)
//                                    how the row enters the program's
//                                    registry (empty where a program joins
//                                    its tables as data instead)
//   P_FORM_ENUM                      the program's enum of forms
//
// and each table is used three ways: KT_ROWS_NAMES in the module's header
// (the address constants and declarations), KT_ROWS_FORMS in its source
// file (the adapters and the registration), KT_ROWS_ROW wherever the rows
// are wanted as data (a test's walk, a table joined at run time).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// 2 marks a routine whose native form is verified against the guest
// routine, 1 a draft; both run.
enum class kt_kind : int32_t {
  draft = 1,
  verified = 2,
};

#define KT_ROWS_NAMES(P, name, address, kind, form, cost, ...) \
  inline constexpr uint32_t P##_ADDRESS(name) = (address);    \
  P##_DECLARE_##form(name __VA_OPT__(, ) __VA_ARGS__)

#define KT_ROWS_FORMS(P, name, address, kind, form, cost, ...) \
  KT_ROWS_FORMS_OF(P, name, name, address, kind, form, cost __VA_OPT__(, ) __VA_ARGS__)

// The same with the native routine under a name of its own.
#define KT_ROWS_FORMS_OF(P, name, routine, address, kind, form, cost, ...) \
  P##_ADAPTER_##form(name, routine __VA_OPT__(, ) __VA_ARGS__)             \
  P##_ENTER(name, address, kind, form, cost)

// ---- the rows as data --------------------------------------------------------------

template <class Form>
struct kt_row_of {
  const char* name;
  uint32_t address;
  kt_kind kind;
  Form form;
  uint32_t cost;
};

#define KT_ROWS_ROW(P, name, address, kind, form, cost, ...) \
  kt_row_of<P##_FORM_ENUM>{#name, (address), kt_kind::kind, P##_FORM_ENUM::form, (cost)},

// The walk every table's test makes: the index of the first row whose
// address or name an earlier row has, or -1 when each is one row's. A
// constant expression, so that a table can hold itself to it as it is
// compiled.
template <class Form, size_t N>
constexpr int kt_rows_first_repeat(const kt_row_of<Form> (&rows)[N]) {
  for (size_t i = 1; i < N; i++) {
    for (size_t j = 0; j < i; j++) {
      if (rows[i].address == rows[j].address ||
          std::string_view(rows[i].name) == std::string_view(rows[j].name)) {
        return int(i);
      }
    }
  }
  return -1;
}
