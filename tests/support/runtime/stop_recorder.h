// The stop recorder: runs a test's body until the game program stops, by
// hang() or by the error screen's exception_report, and says which stop it
// reached, with the error number and the guest time there.
//
//   stop_result r = kt_test::run_to_stop([&] { routine(); });
//   EXPECT_EQ(r.by, stop_kind::exception_report);
//   EXPECT_EQ(r.error, 7u);
//
// For the body's run, hang calls the recorder instead of idling, and the
// registry holds a recording routine at exception_report's guest address
// in front of the game's. Both leave the body by longjmp, so every native
// frame between the stop and the body, the body's own included, must be
// trivially destructible (guest routines keep nothing else on their stack)
// and the stop must be reached on the body's own stack, in no coroutine.
//
// exception_report is seen where it is reached by guest address, through
// the run loop (kt_call, guest_bl, vector_bl, call_handler without a
// resolver row); a call that does not go through the registry (a direct
// C++ call of exception_report_abi, a charged thunk's native body) runs the
// real report. Every exception_report seen is a stop, also for a message
// that goes on.
//
// After a stop the run loop is as it was before the body: the run depth,
// the routine depth and kt_cret are put back, and when the stop left an
// outermost run (a kt_call of the body's) its re-entry point, which only
// kt_run_reset clears, is reset with the rest of the run's state (translated
// blocks, the address table, the code alias window and the addresses met
// without a routine): a test that set any of these sets them again.
// A stop inside an interrupt routine ends its dispatch. The charges of the
// calls left (their top-ups) are not taken; kt_ctx keeps the registers of
// the stop (lr, r1 included), for the test to read.
//
// exception_report's entry is put back when the body ends: registered
// again, as a later registration at one address replaces the earlier, with
// the fields it had (kind, minimum cost, statistics) copied; the registry
// is frozen after. Each run takes two entries of the registry until the
// next reset_board, and logs each registration over the other.
#pragma once
#include <cstdint>
#include <type_traits>

#include "game/system/system_routines.h"

namespace kt_test {

enum class stop_kind { none, hang, exception_report };

struct stop_result {
  stop_kind by = stop_kind::none;
  uint32_t error = 0;           // exception_report: r3, the error number
  uint32_t return_address = 0;  // exception_report: lr, its caller's return
  uint64_t guest_insns = 0;     // kt_guest_insns() at the stop
  uint64_t work = 0;            // kt_work (guest microseconds) at the stop

  bool stopped() const { return by != stop_kind::none; }
};

// Runs body(context) to its end or to a stop. A run inside another fails
// the test and runs nothing.
using stop_body = void (*)(void* context);
stop_result run_to_stop_of(stop_body body, void* context);

template <class Body>
stop_result run_to_stop(Body&& body) {
  using body_type = std::remove_reference_t<Body>;
  return run_to_stop_of([](void* context) { (*static_cast<body_type*>(context))(); },
                        const_cast<std::remove_const_t<body_type>*>(&body));
}

}  // namespace kt_test
