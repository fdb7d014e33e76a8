// Indirect-call resolver.
//
// Game code calls many routines through guest function pointers: the
// routine word of each task record, the game-state table, the interrupt hook
// words. Such a call looks the guest address up in the resolver's rows, a
// constant table sorted by address, whose rows map the addresses known to be
// called this way to native thunks; each thunk makes one charged call of the
// native routine of its address (or, for a routine with no native form yet,
// runs its address through the run loop, which charges it). An address
// without a row runs through the run loop (kt_call), which finds it in the
// routine registry.
//
// The rows are the game's: game/testmode/dispatch.cpp makes them from the
// game's routine tables and hands them in at start-up (dq_set_handlers).
// This module is the mechanism: the thunk kinds, the lookup, the fallback,
// the charged-call protocol and the dispatch log.
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"

// Every thunk takes one argument: the task record's guest address from the
// task list, 0 from the state dispatch and call_handler.
using dq_thunk_fn = void (*)(uint32_t argument);

struct dq_handler_entry {
  uint32_t address;
  uint32_t restricted;  // low byte 1: answers only callers that pass a task record
  dq_thunk_fn thunk;
};

constexpr int k_dq_handler_count = 187;

// Hands the resolver its rows, sorted by address with one row per address
// (it keeps a copy), and the name of each row's routine (which stay the
// caller's).
void dq_set_handlers(const dq_handler_entry rows[k_dq_handler_count],
                     const char* const routines[k_dq_handler_count]);
// The rows handed in (empty before that).
std::span<const dq_handler_entry> dq_handler_rows();

// The thunk of a guest address, or null when it has no row or its row is
// restricted and allow_restricted is 0.
dq_thunk_fn dq_handler(uint32_t address, int32_t allow_restricted);
// Runs the address as a guest call from native code (kt_call).
void dq_dispatch_fallback(uint32_t address);
// A whole indirect call with no argument, restricted rows refused.
void call_handler(uint32_t address);
// The charged-call protocol around a thunk that charges nothing itself: lr
// holds the host-return address during the call and the callee is charged
// against the minimum cost of its address. A row's thunk is such a call
// already: its callers call it as it is.
void dq_call_charged(uint32_t address, dq_thunk_fn thunk, uint32_t argument);

// The host view of a task record in guest RAM: kt_ram_base + record when the
// record (its 16-byte header, or its size word's extent when larger) lies
// whole in RAM; null, with a log line (the first 16 in full, the rest only
// counted), otherwise. Routines that take their record as a host pointer
// get it only through this.
[[nodiscard]] uint8_t* dq_record_pointer(uint32_t record);

// The dispatch log (diagnostic switch KT_DISPATCH_LOG, read once; off by
// default): answered lookups and the addresses that fell back, printed by
// fell_report, which runs at exit while the log is on.
void fell_report();

// Tests and diagnostics: the name of the routine row `row` calls.
const char* dq_handler_routine(int row);
// Tests only: switches the dispatch log on or off without the environment.
void dq_log_enable(int on);
// Tests and start-up only: the log's counters cleared and its switch unread,
// the count of refused task records too.
void dq_reset();

// ---- the thunk kinds ------------------------------------------------------------

// Plain: the argument passes on unchanged; a routine run with no argument
// (a game state) takes none.
template <class Routine>
inline void dq_thunk_plain(Routine routine, uint32_t argument) {
  if constexpr (std::is_invocable_v<Routine, uint32_t>) {
    routine(argument);
  } else {
    routine();
  }
}

// Pointer: the routine takes its record as a host pointer into guest RAM; a
// record outside RAM is not run.
template <class Routine>
inline void dq_thunk_pointer(Routine routine, uint32_t argument) {
  if (uint8_t* record = dq_record_pointer(argument)) routine(record);
}

// Frame: the guest's call site builds a 16-byte stack frame around the call.
constexpr uint32_t k_dq_call_frame = 16;

template <class Body>
inline void dq_thunk_frame(Body body) {
  kt_ctx.r[1] -= k_dq_call_frame;
  body();
  kt_ctx.r[1] += k_dq_call_frame;
}

// ---- the thunks of the rows ---------------------------------------------------------------
//
// A row's thunk is one charged call of its routine, the argument passed as
// the routine's form takes it. Task routines find their record in r12,
// where the task list leaves it; the thunk puts it there for any caller.

template <auto Routine>
void dq_invoke_state(uint32_t argument) {
  dq_thunk_plain(Routine, argument);
}

template <auto Routine>
void dq_invoke_task(uint32_t record) {
  kt_ctx.r[12] = record;
  Routine(record);
}

template <auto Routine>
void dq_invoke_record(uint32_t record) {
  dq_thunk_pointer(Routine, record);
}

template <dq_thunk_fn Invoke>
void dq_invoke_framed(uint32_t argument) {
  dq_thunk_frame([argument] { Invoke(argument); });
}

template <uint32_t Address, dq_thunk_fn Invoke>
void dq_charged_thunk(uint32_t argument) {
  dq_call_charged(Address, Invoke, argument);
}

// A routine with no native form yet: the run loop finds what is registered
// at its address and charges the call itself. The registers stay as the
// caller left them (a task has its record in r12).
template <uint32_t Address>
void dq_by_address_thunk(uint32_t) {
  kt_call(Address);
}
