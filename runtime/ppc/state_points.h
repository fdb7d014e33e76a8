// Resume points and boundaries: where the run loop may hand over to a
// waiting save or load. The requests and the slot files are the start-up's
// (runtime/startup/savestate.h); it sets the boundary's taker.
#pragma once
#include <cstdint>

// Resume points: guest pcs at which the run loop may unwind nested runs back
// to the outermost one. Returns the count before the call.
int kt_state_resume_point(uint32_t pc);
int kt_state_is_resume_point(uint32_t pc);

// Set by a load taken at a native point; the run loop skips one timing point.
extern int32_t kt_state_skip_turn;

// Set once the run loop has reached a boundary.
extern int32_t kt_state_boundary_seen;

// 1 while a save or a load request waits for a point to take it.
extern int32_t kt_state_waiting;

// Marks that the run loop reaches boundaries and tells whether a save or a
// load waits for one. Inline: the outermost run asks after every routine.
inline int kt_state_pending() {
  kt_state_boundary_seen = 1;
  return kt_state_waiting;
}
// The run loop's hand-over at a boundary: while a request waits, the taker
// takes it and returns the pc to continue at (the loaded state's after a
// load); otherwise pc.
uint32_t kt_state_boundary(uint32_t pc);
using kt_state_boundary_fn = uint32_t (*)(uint32_t pc);
void kt_state_set_boundary(kt_state_boundary_fn take);

// Tests and start-up only: the resume points back to those registered
// before main, the flags cleared. The taker stays.
void kt_state_points_reset();
