// The field's build as the build worker calls it, and what the builds read
// as the line of sight asks for it. The scene module (r3d_scene.cpp)
// defines them; the stages below it reach them through this header.
#pragma once

struct r3d_frame_t;

// The field's build: a single record rewritten by every build, valid until
// the next. Never null.
const r3d_frame_t* r3d_build();
// The canvas width a build needs (at least 496, at most 2,048); the width
// last found when there is no build or none of its viewports counts.
int r3d_canvas_width(const r3d_frame_t* build);

// Points the current work state at the memories the walk reads: the
// emulated board's (its flush snapshots, or the live memories) when
// emulated is set or the memory mode is 1, else the native copies; VROM in
// both cases.
void select_memories_as(int emulated);
// Set by every flush: the line of sight must walk the scene again.
[[nodiscard]] int r3d_los_dirty();
void r3d_los_dirty_clear();
