// The R3D scene model's build and its services to the runtime: start-up,
// the guest's trigger with its flush, the field's build and the canvas
// width it needs, the frame hashes and build statistics, the report, the
// build worker, the save-state blocks and what a state load invalidates.
#pragma once
#include <cstdint>

#include "r3d/r3d_bt.h"
#include "r3d/r3d_tex.h"
#include "r3d/r3d_types.h"

struct kt_state_stream;
struct r3d_drawlist_t;
struct r3d_stream_t;
struct r3d_work_t;

// At start, before the game runs: the native copies of the board's memories.
void r3d_api_prealloc();
// Prepares the model and its texture sheet for the board step (the step
// times ten, 21 for step 2.1); the colour-table bases start at 1024 on the
// first call only. Answers what the sheet's start answers.
int r3d_init(int board_step);
// The sheet started again and the current work state's colour-table base
// back at 1024.
void r3d_reset();
// The field's build: a single record rewritten by every build, valid until
// the next. Never null.
const r3d_frame_t* r3d_build();
// The canvas width a build needs (at least 496, at most 2,048); the width
// last found when there is no build or none of its viewports counts.
int r3d_canvas_width(const r3d_frame_t* build);
void r3d_board_report();
// Told after a successful state load: re-read what is mirrored from guest
// memory.
void r3d_api_native_state_loaded();
// The scene model's save-state blocks: the colour-table base, then the
// texture sheet's.
void r3d_scene_state(kt_state_stream* s);

// ---- what the builds read ----

// Points the current work state at the memories the walk reads: the
// emulated board's (its flush snapshots, or the live memories) when
// emulated is set or the memory mode is 1, else the native copies; VROM in
// both cases.
void select_memories_as(int emulated);
// Batch gathering: the per-viewport lists of the work state into its batch
// array in drawing order (by priority, opaque lists before translucent).
void r3d_gather_batches(r3d_work_t* work);
// Set by every flush: the line of sight must walk the scene again.
[[nodiscard]] int r3d_los_dirty();
void r3d_los_dirty_clear();

// ---- hashes ----

// 64-bit FNV-1a over the build's counts, records, vertices and batches
// (without their reserved bytes); 0 for null.
[[nodiscard]] uint64_t r3d_frame_hash(const r3d_frame_t* build);
// Eight hashes: counts and viewports, then the vertices' positions, texture
// coordinates, colours, fog factors, speculars, light colours with terms,
// then the batches. All 0 for null. Answers out.
uint64_t* r3d_frame_hash_parts(const r3d_frame_t* build, uint64_t out[8]);

// ---- build statistics ----

// Phases of a build, timed in time-stamp ticks while phase timing is on.
enum r3d_phase : int {
  k_ph_decode,
  k_ph_apply,
  k_ph_eval,
  k_ph_gpu_draws,
  k_ph_gpu_setup,
  k_ph_render,  // the rest of the choice of output
  k_ph_gpu_frame,
  k_ph_poses,
  k_ph_count,
};
constexpr int k_ph_stages = 4;

// Phase timing: KT_R3D_PHASES = "1".
[[nodiscard]] int r3d_ph_on();
[[nodiscard]] uint64_t r3d_ph_stamp();
void r3d_ph_add(int phase, uint64_t ticks);
// What the GPU phases (draws, set-up, poses) hold so far this build.
[[nodiscard]] uint64_t r3d_ph_gpu_ticks();
// The build's phase and stage counters and its build count moved into the
// running totals; answers whether the fused build ran in this period.
int r3d_build_stats_publish();
// The running totals handed out (phases in microseconds at the tick rate
// measured since the last take, zeros without one) and cleared; answers
// the time now in microseconds. Any out pointer may be null.
uint64_t r3d_build_phase_take(double phase_us[k_ph_count], uint64_t stages[k_ph_stages], int32_t* builds);
[[nodiscard]] int r3d_build_fused();
// Allocations the builds' growing arrays and the flush snapshots have made.
[[nodiscard]] uint64_t r3d_scene_allocs();

// ---- lists ----

// The list the last build drew from: the walk's while the draw-list switch
// is on, else null (the call stream's own list does not exist yet).
const r3d_drawlist_t* r3d_drawlist();
// The call stream: null until the stream exists.
const r3d_stream_t* r3d_stream();

// Tests and start-up only: the scene model as at power-on (work states,
// draw list, build result, remembered canvas width, modes, snapshots and
// the saved scene state).
void r3d_scene_reset();
