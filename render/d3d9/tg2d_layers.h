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
// A run of blocks' quad: pixels [x0, x1) x [y0, y1) of a w x h target, with
// texture coordinates of the pixel over the target, half a pixel moved.
void tg2d_quad_vertices(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t w, uint32_t h, float out[24]);
// The composite's counters since the last call: rectangles drawn, pixels
// composited, target pixels counted.
void tg2d_comp_counts(uint64_t* rects, uint64_t* composited, uint64_t* target_pixels);
// What the start-up verdict draws with on the device: the read-back probe
// through the quad into layer 0's target, both passes drawn in full, the
// layers read back. The verdict: tg2d_verdict(&drawer) in tg2d.h.
tg2d_drawer_t tg2d_device_drawer();
// The tile texture of a slot's bookkeeping (tests).
const tg2d_tile_tex_t* tg2d_tile_tex(int slot);
