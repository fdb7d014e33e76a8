// The R3D scene model's build and its services to the runtime: start-up,
// the guest's trigger with its flush, the field's build and the canvas
// width it needs (r3d_build.h), the frame hashes and build statistics
// (r3d_phases.h), the report, the build worker, the save-state blocks and
// what a state load invalidates.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_build.h"
#include "r3d/base/r3d_phases.h"
#include "r3d/base/r3d_types.h"
#include "r3d/walk/r3d_tex.h"
#include "r3d/workers/r3d_bt.h"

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
void r3d_board_report();
// Told after a successful state load: re-read what is mirrored from guest
// memory.
void r3d_api_native_state_loaded();
// The scene model's save-state blocks: the colour-table base, then the
// texture sheet's.
void r3d_scene_state(kt_state_stream* s);

// ---- what the builds read ----

// Batch gathering: the per-viewport lists of the work state into its batch
// array in drawing order (by priority, opaque lists before translucent).
void r3d_gather_batches(r3d_work_t* work);

// ---- hashes ----

// 64-bit FNV-1a over the build's counts, records, vertices and batches
// (without their reserved bytes); 0 for null.
[[nodiscard]] uint64_t r3d_frame_hash(const r3d_frame_t* build);
// Eight hashes: counts and viewports, then the vertices' positions, texture
// coordinates, colours, fog factors, speculars, light colours with terms,
// then the batches. All 0 for null. Answers out.
uint64_t* r3d_frame_hash_parts(const r3d_frame_t* build, uint64_t out[8]);

// ---- build statistics ----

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
