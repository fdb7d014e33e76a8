// The R3D scene model's build and its services to the runtime: start-up,
// the field's build and the canvas width it needs, the report, the build
// worker, the save-state blocks and what a state load invalidates.
#pragma once
#include <cstdint>

#include "r3d/r3d_types.h"

struct kt_state_stream;

// At start, before the game runs: the native copies of the board's memories.
void r3d_api_prealloc();
// Prepares the model and its texture sheet for the board step.
void r3d_init(int board_step);
// The current field's build, or null when there is none.
const r3d_frame_t* r3d_build();
// The canvas width a build needs (at least 496, at most 2,048); the width
// last found when there is no build.
int r3d_canvas_width(const r3d_frame_t* build);
void r3d_board_report();
// Returns when the build worker is idle.
void r3d_bt_quiesce();
// Told after a successful state load: re-read what is mirrored from guest
// memory.
void r3d_api_native_state_loaded();
// Drop the cached models and scene (before a load in emulated-memory mode).
void r3d_api_model_invalidate();
void r3d_api_scene_invalidate();
// The scene model's save-state blocks.
void r3d_scene_state(kt_state_stream* s);
// Tests and start-up only: the saved scene state as at power-on.
void r3d_scene_reset();
// The texture sheet (k_r3d_sheet_width texels a row), or null.
uint16_t* r3d_api_tex_sheet();
