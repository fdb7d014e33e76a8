// The scene pass: the 3D scene of one field's build drawn into the target
// the picture composition chose, between its lower and upper 2D layers. A
// build carries its scene as a GPU frame (instances and draws over the
// resident mesh arenas), drawn by draw_gpu with vs3dg/ps3dg, or as CPU
// clip-space vertices and batches, drawn with vs3d/ps3d from a dynamic
// vertex buffer this module owns. On the direct path (no render thread)
// the pass also uploads the field's sheet and arenas itself; with the
// render thread the packets did that before the picture. The mapping of
// viewport records to device viewports and the constant block of a
// viewport are pure functions, so tests check them without a device.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "render/core/constants.h"
#include "render/device.h"

// ---- what the pass draws with ----

// The objects the set-up made for the pass; the arenas, instances and
// colour tables are arena.h's.
struct sc_resources {
  const render_device_ops* device;
  rd_program vs3d, ps3d;    // the CPU path
  rd_program vs3dg, ps3dg;  // the GPU path; vs3dg is {0} on the CPU path
  rd_buffer constants;      // the 192-byte block
  rd_texture sheet;         // 2048 x 3072 16-bit texels
};
// The resources of later passes; null forgets them (nothing is drawn).
void sc_use(const sc_resources* resources);
// Releases the CPU vertex buffer and forgets the resources and the direct
// path's memory of what it uploaded.
void sc_release();

// ---- viewports ----

// Viewport records are measured on the canvas width and on a picture of
// this many lines, whatever the canvas height.
constexpr float k_sc_picture_lines = 384.0f;

// The rectangle the scene is drawn into, in target pixels, and the canvas
// width the viewport records are measured on.
struct sc_target {
  float x, y, width, height;
  int32_t canvas_width;
};

struct sc_rect {
  float x, y, width, height;
};
// A rectangle of canvas pixels as target pixels: scaled by width / canvas
// width and height / 384, moved to the target's corner.
[[nodiscard]] sc_rect sc_map_rect(const sc_target& target, float x, float y, float width, float height);

// The constant block of a viewport on the GPU path: from zero, the fog
// and spot values of the record, the GPU viewport record's projection,
// sun, ambient and fog, and (step, spot on, atlas in use, 0).
[[nodiscard]] rc_cb_t sc_constants_gpu(const r3d_vp_t& viewport, const r3d_gpu_vp_t& gpu_viewport,
                                       const sc_target& target, int32_t step, int atlas_in_use);
// The constant block of a CPU batch: its texture, format and flags with
// the fog and spot values of its viewport; the GPU rows stay zero.
[[nodiscard]] rc_cb_t sc_constants_cpu(const r3d_vp_t& viewport, const r3d_batch_t& batch,
                                       const sc_target& target);
// A stored texture width or height of 0 reads as this.
constexpr int32_t k_sc_zero_size_reads = 32;

// ---- drawing ----

// The texture cache's atlas, while it is in use: its control table (vertex
// stage) and the atlas itself, a target the cache draws into.
struct sc_atlas {
  rd_texture control;
  rd_target atlas;
};

// 1 when the build has something to draw: a GPU frame with draws, or CPU
// batches and vertices.
[[nodiscard]] int sc_has_scene(const r3d_frame_t* build);
// The pass: on the direct path the uploads first, then draw_gpu when the
// build has a GPU frame (CPU batches beside it are left alone), else the
// CPU batches. new_picture: the build was not drawn before (the CPU
// vertices are copied only then). atlas null: no texture cache.
void sc_scene_pass(const r3d_frame_t* build, const sc_target& target, int new_picture, int direct,
                   const sc_atlas* atlas);

// The GPU frame's draws: depth cleared at every change of viewport
// priority (the first draw too), viewport and constants at every change of
// viewport, blending and depth writes by the state byte, one indexed draw
// of one instance per draw item. Nothing when an arena, the instances or
// the colour tables are missing.
void draw_gpu(const r3d_frame_t* build, const sc_target& target, const sc_atlas* atlas);
// The CPU batches, from the vertex buffer that grows to n + n/2 + 1024
// vertices and is filled only for new pictures.
void sc_draw_batches(const r3d_frame_t* build, const sc_target& target, int new_picture);
constexpr uint32_t k_sc_vertex_step = 1024;
// The direct path's uploads: the sheet when its generation moved; the
// arenas whole when the frame says so, its arena generation moved, or a
// range lies outside the arenas, else by its ranges; then the scene model
// is told (r3d_gpu_ack), then the instances and colour tables.
void sc_direct_upload(const r3d_frame_t* build);

// ---- counts ----

struct sc_stats {
  uint64_t draws;         // draws and batches issued
  uint64_t triangles;     // index or vertex counts / 3
  uint64_t vertex_bytes;  // CPU vertices written
  uint64_t skipped;       // items dropped: a viewport past the count, data past the buffers
};
void sc_stats_get(sc_stats* out);

// The CPU vertex buffer, for tests.
struct sc_vertex_view {
  rd_buffer buffer;
  uint32_t capacity;  // vertices
  uint32_t filled;    // vertices of the last picture copied into it
};
void sc_vertices(sc_vertex_view* out);
