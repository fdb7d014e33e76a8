// Previous poses by instance identity. A back end that draws more pictures
// than the game makes fields blends each instance from the pose it had in
// the previous field to its newest one. This module keeps, for the last two
// fields, a table of poses keyed by instance identity and viewport, gives
// every instance of the field's GPU frame the pose to blend from (its
// newest pose when it may not be blended), tells camera cuts per viewport
// and hands the result on through the frame's pose fields. Tracking is off
// unless a back end asks for it or the diagnostic switch KT_R3D_PREV says
// so. The per-field calls run on the builder; the instance posing may run
// on a helper of the threaded build, never beside another posing call.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_pose_calls.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/time/r3d_interp.h"

// ---- the tables ----

// A pose-table slot: live only while its stamp is its table's, so a new
// field empties a table by giving it a new stamp.
struct pv_slot_t {
  uint64_t key;  // always odd
  uint32_t stamp;
  uint32_t duplicates;  // further instances of this key so far this field
  float pose[12];       // 3 x 4, row-major
};
static_assert(sizeof(pv_slot_t) == 64);

// One field's poses and, per viewport, its camera, projection and the
// placement words (the first four of its build-result record).
struct pv_table_t {
  pv_slot_t* slots;
  uint32_t capacity;  // a power of two, at least 4096
  uint32_t stamp;     // 0: empty
  uint64_t field;
  uint32_t ncam;
  float cam[k_r3d_max_viewports][12];
  float proj[k_r3d_max_viewports][4];
  uint32_t place[k_r3d_max_viewports][4];
};

// ---- switches ----

// Tracking on or off; KT_R3D_PREV, when set and not empty, wins (on unless
// it begins with '0').
void r3d_gpu_prev(int on);
// The next build's field number instead of the runtime's field count.
void r3d_gpu_prev_field(uint64_t field);

// ---- a field ----

// The per-field calls, with the cameras they pose against, are in
// r3d_pose_calls.h.

// The world position of a pose's translation seen from a camera.
inline int pv_world(const float camera[12], const float pose[12], float out[3]) {
  return r3d_interp_world(camera, pose, out);
}

// The same in double precision, for the self-checks.
int world_pos(const float camera[12], const float pose[12], double out[3]);

// ---- diagnostics ----

// The diagnostics of a built GPU frame, all off unless their switches are
// set: KT_R3D_PREV_DBG (a line a field for 200 fields from the one it
// names), KT_R3D_PREV_CHECK (these poses against an independent match of
// the same two fields), KT_R3D_LEAD_CHECK (how far blended instances lead
// or lag on screen) and KT_R3D_INTERP (the interpolation's self-check, with
// the files KT_INTERP_TRACE and KT_INTERP_WLOG and the world-position test
// KT_INTERP_WORLD). The build driver calls it once the frame is filled.
void pv_diagnose(const r3d_gpu_frame_t* frame);
// The screen distance in pixels between two view-space points under one
// projection, for a viewport of the given size; -1 when either point lies
// at z of -1 or above or outside 1.2 of the projected square.
[[nodiscard]] float lc_px(const float a[3], const float b[3], const float proj[4], float width, float height);
// The counts of the previous-pose check and of the interpolation's
// self-check, printed at exit once either ran.
void pv_check_report();
void interp_report();

// ---- statistics ----

// Adds this build's counts to the running totals (the build driver's
// statistics step).
void pv_stats_publish();
// The running totals handed out and cleared: builds tracked, instances,
// instances at their newest pose, viewports cut, and the time spent posing
// in microseconds at the tick rate measured since the last call (0 on the
// first). Any pointer may be null.
void r3d_gpu_prev_stats(uint64_t* builds, uint64_t* instances, uint64_t* newest, uint64_t* cut, double* time_us);

// ---- tests and start-up ----

// The generation the next field's set-up counts on from.
void pv_test_generation(uint32_t generation);
