// The indirect-call resolver's rows: every routine of the routine tables
// (game/testmode/routine_tables.h) that the game calls through a guest
// function pointer (the forms state, task, task_open, record and
// task_by_address),
// sorted by address at compile time and handed to the resolver
// (runtime/ppc/dq.cpp) at start-up. The task list, the state dispatch and the
// interrupt hooks reach them through it. It sees every layer's table, so it
// stands in the highest layer's folder.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "game/testmode/routine_tables.h"
#include "runtime/ppc/dq.h"

namespace {

// The routines whose guest call site builds a 16-byte stack frame around
// the call.
constexpr uint32_t k_framed[] = {
    k_fn_power_on,        k_fn_demo_init,      k_fn_course_select_init, k_fn_course_select_run,
    k_fn_race_start_init, k_fn_race_start_run, k_fn_scene_c_step,
};

constexpr bool framed(uint32_t address) {
  return std::find(std::begin(k_framed), std::end(k_framed), address) != std::end(k_framed);
}

// One charged call of a routine, in the guest's frame where its call site
// builds one.
template <uint32_t Address, dq_thunk_fn Invoke>
constexpr dq_thunk_fn charged() {
  if constexpr (framed(Address)) {
    return dq_charged_thunk<Address, dq_invoke_framed<Invoke>>;
  } else {
    return dq_charged_thunk<Address, Invoke>;
  }
}

struct row {
  dq_handler_entry entry;
  const char* routine;
};

// Task routines answer only the task list, which passes their record;
// game states and the task routines of the open form answer every caller.
constexpr uint32_t k_open = 0;
constexpr uint32_t k_restricted = 1;

#define DQ_ROW(name, address, kind, form, cost, ...) DQ_ROW_##form(name)
#define DQ_ROW_state(name) \
  row{{k_fn_##name, k_open, charged<k_fn_##name, dq_invoke_state<name>>()}, #name},
#define DQ_ROW_state_empty(name) DQ_ROW_state(name)
#define DQ_ROW_task(name) \
  row{{k_fn_##name, k_restricted, charged<k_fn_##name, dq_invoke_task<name>>()}, #name},
#define DQ_ROW_task_empty(name) DQ_ROW_task(name)
#define DQ_ROW_task_open(name) \
  row{{k_fn_##name, k_open, charged<k_fn_##name, dq_invoke_task<name>>()}, #name},
#define DQ_ROW_record(name) \
  row{{k_fn_##name, k_restricted, charged<k_fn_##name, dq_invoke_record<name>>()}, #name},
#define DQ_ROW_record_empty(name) DQ_ROW_record(name)
#define DQ_ROW_task_by_address(name) \
  row{{k_fn_##name, k_restricted, dq_by_address_thunk<k_fn_##name>}, #name},
#define DQ_ROW_standard(name)
#define DQ_ROW_regs(name)
#define DQ_ROW_custom(name)
#define DQ_ROW_empty(name)
#define DQ_ROW_absent(name)

constexpr row k_unsorted[] = {GAME_ROUTINE_TABLES(DQ_ROW)};
static_assert(std::size(k_unsorted) == k_dq_handler_count,
              "the resolver holds every routine the game calls through a function pointer");

constexpr std::array<row, k_dq_handler_count> sorted_rows() {
  std::array<row, k_dq_handler_count> rows{};
  std::copy(std::begin(k_unsorted), std::end(k_unsorted), rows.begin());
  std::sort(rows.begin(), rows.end(),
            [](const row& a, const row& b) { return a.entry.address < b.entry.address; });
  return rows;
}
constexpr std::array<row, k_dq_handler_count> k_rows = sorted_rows();

constexpr bool one_row_per_address() {
  for (size_t i = 1; i < k_rows.size(); i++) {
    if (k_rows[i - 1].entry.address == k_rows[i].entry.address) return false;
  }
  return true;
}
static_assert(one_row_per_address(), "two resolver rows at one address");

template <size_t... I>
constexpr std::array<dq_handler_entry, k_dq_handler_count> entries(std::index_sequence<I...>) {
  return {k_rows[I].entry...};
}
template <size_t... I>
constexpr std::array<const char*, k_dq_handler_count> routines(std::index_sequence<I...>) {
  return {k_rows[I].routine...};
}
constexpr auto k_handlers = entries(std::make_index_sequence<k_dq_handler_count>{});
constexpr auto k_routines = routines(std::make_index_sequence<k_dq_handler_count>{});

__attribute__((constructor)) void dispatch_rows_reg() {
  dq_set_handlers(k_handlers.data(), k_routines.data());
}

}  // namespace
