// A stand-in for the program's restart: a test sees that the guest went on
// at game_restart, how often, and with which r30.
#pragma once
#include <cstdint>

#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

struct restart_seen {
  uint32_t count;
  uint32_t r30;
};
inline restart_seen g_restart_seen;

inline void restart_stand_in_abi() {
  g_restart_seen.count++;
  g_restart_seen.r30 = kt_ctx.r[30];
}

// Registers the stand-in at game_restart, with nothing seen yet.
inline void stand_in_restart() {
  g_restart_seen = {};
  add_routine(k_fn_game_restart, restart_stand_in_abi, "restart");
}

}  // namespace kt_test
