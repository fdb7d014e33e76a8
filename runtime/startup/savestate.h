// Save states: the slot files and their composition from every part's
// blocks, and the host's save and load requests with the points that take
// them.
#pragma once
#include <cstdint>

#include "runtime/core/state_stream.h"
#include "runtime/ppc/state_points.h"

// The device blocks of one place, through the device table: runtime/devices/device.h.

// The top of the game's main loop and test-mode loop: 0 to go on, or a guest
// pc at which the guest must continue.
uint32_t kt_state_native_point(uint32_t pc);
// The host asks the game to continue at pc at its next native point.
void kt_state_request_jump(uint32_t pc);

// The game-side safe point, for builds that configure one: takes the
// waiting requests in the middle of a routine. States saved here are marked
// so, and no load takes them.
void kt_safepoint();
// A back-edge of the guest loop at `loop` in a routine that may take the
// safe point there: the back-edge count, then the safe point when it is
// configured at that loop.
void kt_safepoint_edge(int64_t loop);

// The window commands' save and load of a slot. A request is refused, with
// the reason in the status line and the log, while the game has neither a
// safe point nor boundaries, during netplay, and (a load) for an empty slot;
// otherwise it waits for the next point.
void kt_state_request_save(int slot);
void kt_state_request_load(int slot);

// 1 when the slot's file can be opened.
int kt_state_exists(int slot);

// The body blocks alone (CPU context to JTAG chain), for the run
// diagnostics: a heap copy (free it with free) and its size, or null on any
// failure; and a load of such bytes, checked whole first, 1 when it took.
[[nodiscard]] uint8_t* kt_state_mem_save(uint32_t* out_size);
[[nodiscard]] int kt_state_mem_load(const uint8_t* bytes, uint32_t size);

// A layer above that keeps host memory which a load makes stale (the game's
// online race records) registers a listener at start-up; every load that
// completes calls the listeners in the order they registered. At most
// k_state_load_listeners; a further one is refused (0).
constexpr int k_state_load_listeners = 4;
int kt_state_on_loaded(void (*listener)());

// Tests and start-up only: the resume points and every request too.
void kt_state_reset();
