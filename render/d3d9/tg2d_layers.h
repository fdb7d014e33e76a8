// The GPU 2D layers of the Direct3D 9 back end, their device half: the
// three tile textures used in turn, the two layer targets (one a pass),
// both passes drawn by ps2d as the decisions of tg2d.h say, the composite
// of a pass over the current target, the read-back of a layer, and the
// CPU layers' upload when the GPU does not draw them. The calls the device
// record of device.h has not (render targets, colour clears, the scissor,
// the read-back, scenes) come through a record of their own, filled by
// the back end's start-up.
#pragma once
#include <cstdint>

#include "render/d3d9/device.h"
#include "render/d3d9/tg2d.h"

struct tg2d_dev_t {
  // Render target 0 (the surface), no depth surface.
  void (*set_target)(d3d9_surf surface);
  // The target's colour alone, in the rectangle (null: whole), to argb.
  void (*clear)(const d3d9_rect* rect, uint32_t argb);
  // The scissor test on with the rectangle, or off (null).
  void (*scissor)(const d3d9_rect* rect);
  // The surface's width x height pixels copied through a system-memory
  // surface (GetRenderTargetData), rows top first: 1, or 0 when it failed.
  int (*read_target)(d3d9_surf surface, uint32_t width, uint32_t height, uint32_t* out);
  void (*begin_scene)();
  void (*end_scene)();
};
// The record the layers use; null forgets it (the layers then make nothing).
void tg2d_dev_set(const tg2d_dev_t* dev);

// The tile textures made when missing (their blocks forgotten), and the
// layer targets (re)made when the size changed: 0, or -1.
int tg_make(uint32_t width, uint32_t height);
// Both passes of the snapshot drawn into the layer targets; forced: the
// full draw of a check. 0, or -1 when a program, texture or target is
// missing (the caller keeps its previous layers).
int tg2d_draw(const tgs_snap_t* snap, uint32_t width, uint32_t height, int forced);
// The pass's source composited over the current target: the caller set
// the quad state and bound the source texture.
void comp_layer(int pass);
// The pass's target read back (width x height, freed by the caller), or null.
uint32_t* tg_read(int pass, uint32_t width, uint32_t height);
// The CPU's layer (0 the canvas, 1 the overlay) uploaded as the pass's source.
void layer_upload(int layer, const uint32_t* pixels, uint32_t width, uint32_t height);
// The texture a pass composites and whether it has content.
d3d9_tex tg2d_source(int pass, int* has_content);
// The sources switched to the GPU layer targets (after a draw) .
void tg2d_use_gpu_sources();
// Everything the layers made released (the CPU layers' textures, the
// layer targets, the tile textures), their state forgotten.
void tg2d_release();
// The layer targets released (a device reset) and both sources
// forgotten; the next picture draws or uploads them again.
void tg2d_release_targets();
// ---- reports (each over the window since its own previous call) ----

// On; passes drawn; video-memory rows uploaded; ms a draw; the checks and
// the failed checks of the run.
void r3d_d3d9_2d_stats(int* on, uint64_t* passes_drawn, uint64_t* rows, double* ms_per_draw, uint64_t* checks,
                       uint64_t* failed_checks);
[[nodiscard]] int r3d_d3d9_2d_gpu();
// Percent of blocks drawn of all blocks, quads a pass, culling on.
void r3d_d3d9_2d_cover(double* blocks_percent, double* quads_per_pass, int* culling);
// Percent of the passes the early decision found unchanged.
[[nodiscard]] double r3d_d3d9_2d_early();
// Percent of blocks changed, of passes unchanged and of passes redrawn
// whole; incremental on; ms of cover and of hashing a draw. Answers the
// blocks counted.
uint64_t r3d_d3d9_2d_inc(double* changed_percent, double* unchanged_percent, double* whole_percent, int* incremental,
                         double* cover_ms, double* hash_ms);
// Percent of passes skipped as empty; percent of the target pixels cleared
// and drawn again; percent of the target pixels composited; composite
// rectangles a composite; blank tiles found (run).
void r3d_d3d9_2d_floor(double* empty_percent, double* region_percent, double* composited_percent,
                       double* rects_per_composite, uint64_t* blank_tiles);
// Rectangles redrawn incrementally, those with an edge off the 8-pixel
// grid, and a count nothing makes (0).
void r3d_d3d9_resolve_align_stats(uint64_t* rects, uint64_t* unaligned, uint64_t* other);
// The 2D lines of the timing report for a canvas of width x height, with
// the render-CPU line the caller writes between them.
void tg2d_timing_lines(int width, int height, void (*parts_line)());

// A run of blocks' quad: pixels [x0, x1) x [y0, y1) of a w x h target, with
// texture coordinates of the pixel over the target, half a pixel moved.
void tg2d_quad_vertices(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t w, uint32_t h, float out[24]);
// What the layers did over the run (never reset but by a test's forget).
struct tg2d_layer_totals_t {
  uint64_t draws, draw_us, rows;               // tg2d_draw calls, their time, video-memory rows uploaded
  uint64_t passes_drawn;                       // passes that drew anything
  uint64_t region_pixels, target_pixels;       // pixels cleared and drawn again, of the passes' targets
  uint64_t composites, comp_rects, comp_pixels, comp_target_pixels;
  uint64_t inc_rects, inc_unaligned;           // incremental rectangles, those off the 8-pixel grid
};
tg2d_layer_totals_t tg2d_layer_totals();
// The early decision's reasons text of both passes (their counters restart).
const char* tg2d_early_why();
// What the start-up verdict draws with on the device: the read-back probe
// through the quad into layer 0's target, both passes drawn in full, the
// layers read back. The verdict: tg2d_verdict(&drawer) in tg2d.h.
tg2d_drawer_t tg2d_device_drawer();
// The tile texture of a slot's bookkeeping (tests).
const tg2d_tile_tex_t* tg2d_tile_tex(int slot);
