// The older renderer's triangle rasterizer: one viewport's triangle list
// drawn into a band of canvas rows, opaque triangles first, against the
// depth buffer, with perspective texturing, per-pixel light, fog and
// blending. Several bands of one viewport run at once on disjoint rows.
#pragma once
#include <cstdint>

#include "render/soft_old/walk.h"

struct r3dref_proj {
  double scale_x, centre_x, scale_y, centre_y;
  int x0, y0, x1, y1;  // clip rectangle, inclusive
};

struct r3dref_fog {
  int on;
  double red, green, blue;  // 0 to 255
  double density, start;
};

constexpr int k_ref_missing_slots = 24;

struct r3dref_missing {
  uint32_t x, y, page, width, height, count;
};

// Counters of one thread.
struct r3dref_raster_stats {
  uint32_t pixels;
  uint32_t back, near, degenerate, off_screen;
  uint32_t textured_tris, textured_pixels, flat_tris, flat_pixels;
  uint32_t texels, transparent, missing;
  uint32_t huge;
  r3dref_missing missing_at[k_ref_missing_slots];
  uint32_t missing_slots;
  // The triangle that last drew the picked pixel (-1: none) and its depth.
  int64_t pick_tri;
  float pick_z;
};

// What every band of one viewport reads; fixed while the bands run.
struct r3dref_view {
  const r3dref_tri_t* tris;
  uint32_t ntris;
  r3dref_proj proj;
  r3dref_fog fog;
  double ambient;
  double light[3];
  double intensity;
  float* zbuf;     // one float per canvas pixel, smaller is nearer
  int no_mips;
  int32_t tri_max;  // largest box drawn in pixels; 0 for no limit
  int pick_x, pick_y;  // the pixel whose last triangle is kept; -1 for none
};

// Draws every triangle of the view into rows r0 to r1 of the canvas.
void raster(const r3dref_view& view, uint32_t* canvas, int width, int height, int r0, int r1,
            r3dref_raster_stats* stats);
