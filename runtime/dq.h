// Indirect-call resolver.
//
// Game code calls many routines through guest function pointers: the
// routine word of each task record, the game-state table, the interrupt hook
// words. Such a call looks the guest address up in `handlers`, a constant
// table sorted by address, whose rows map the addresses known to be called
// this way to native thunks; each thunk calls the native routine of its
// address directly. An address without a row runs through the run loop
// (kt_call), which finds it in the routine registry. The resolver charges
// nothing itself: callers wrap the thunk in the charged-call protocol, so the
// callee costs what a guest call would.
#pragma once
#include <cstdint>
#include <type_traits>

#include "runtime/ppc.h"

// Every thunk takes one argument: the task record's guest address from the
// task list, 0 from the state dispatch and call_handler.
using dq_thunk_fn = void (*)(uint32_t argument);

struct dq_handler_entry {
  uint32_t address;
  uint32_t restricted;  // low byte 1: answers only callers that pass a task record
  dq_thunk_fn thunk;
};

constexpr int k_dq_handler_count = 184;
extern const dq_handler_entry handlers[k_dq_handler_count];

// The thunk of a guest address, or null when it has no row or its row is
// restricted and allow_restricted is 0.
dq_thunk_fn dq_handler(uint32_t address, int32_t allow_restricted);
// Runs the address as a guest call from native code (kt_call).
void dq_dispatch_fallback(uint32_t address);
// A whole indirect call with no argument, restricted rows refused.
void call_handler(uint32_t address);
// The charged-call protocol: lr holds the host-return address during the
// call and the callee is charged against the minimum cost of its address.
void dq_call_charged(uint32_t address, dq_thunk_fn thunk, uint32_t argument);

// The host view of a task record in guest RAM: kt_ram_base + record when the
// record (its 16-byte header, or its size word's extent when larger) lies
// whole in RAM; null, with a log line, otherwise. Routines that take their
// record as a host pointer get it only through this.
uint8_t* dq_record_pointer(uint32_t record);

// The dispatch log (diagnostic switch KT_DISPATCH_LOG, read once; off by
// default): answered lookups and the addresses that fell back, printed by
// fell_report, which runs at exit while the log is on.
void fell_report();

// Tests and diagnostics: the name of the routine row `row` calls.
const char* dq_handler_routine(int row);
// Tests only: switches the dispatch log on or off without the environment.
void dq_log_enable(int on);
// Tests and start-up only: the log's counters cleared and its switch unread.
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

// ---- forms of the routines the thunks reach ---------------------------------------
//
// Game states take no argument. Task routines take their record's guest
// address; the guest routine finds it in r12, where the task list leaves it,
// so the adapter reads r12 and the charged thunk puts it there. A subsystem
// lists its routines in its header as X(name, address) and expands the
// declarations there and the forms in its source file.

#define DQ_STATE_DECL(name, address) \
  void name();                       \
  void name##_abi();
#define DQ_TASK_DECL(name, address) \
  void name(uint32_t record);       \
  void name##_abi();
#define DQ_TASK_CALL_DECL(name, address) \
  DQ_TASK_DECL(name, address)            \
  void name##_call(uint32_t record);
#define DQ_TASK_POINTER_DECL(name, address) \
  void name(uint8_t* record);               \
  void name##_abi();

// Adapter, charged thunk and registration of a routine written out by hand.
#define DQ_STATE_FORMS(name, address)  \
  void name##_abi() { name(); }        \
  KT_REGISTER(name, address, kt_kind::verified)
#define DQ_TASK_FORMS(name, address)            \
  void name##_abi() { name(kt_ctx.r[12]); }     \
  KT_REGISTER(name, address, kt_kind::verified)
#define DQ_TASK_CALL_FORMS(name, address)                   \
  DQ_TASK_FORMS(name, address)                              \
  void name##_call(uint32_t record) {                       \
    kt_ctx.r[12] = record;                                  \
    kt_dcall((address), [record] { name(record); });        \
  }
#define DQ_TASK_POINTER_FORMS(name, address)                              \
  void name##_abi() {                                                     \
    if (uint8_t* record = dq_record_pointer(kt_ctx.r[12])) name(record); \
  }                                                                       \
  KT_REGISTER(name, address, kt_kind::verified)

// The least forms: the routine returns at once (a task keeps being called
// every field while it is active).
#define DQ_STATE_EMPTY(name, address) \
  void name() {}                      \
  DQ_STATE_FORMS(name, address)
#define DQ_TASK_EMPTY(name, address) \
  void name(uint32_t) {}             \
  DQ_TASK_FORMS(name, address)
#define DQ_TASK_CALL_EMPTY(name, address) \
  void name(uint32_t) {}                  \
  DQ_TASK_CALL_FORMS(name, address)
#define DQ_TASK_POINTER_EMPTY(name, address) \
  void name(uint8_t*) {}                     \
  DQ_TASK_POINTER_FORMS(name, address)
