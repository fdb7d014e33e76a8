// The software 3D rasterizer's entry points: the depth buffer and the
// decoded-texel scratch it keeps between fields, the pick switch, and the
// choice between the four-lane and the eight-lane drawing, which draw the
// same picture.
#include "render/r3d_soft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "r3d/r3d_tex.h"
#include "render/r3d_soft_fill.h"
#include "runtime/core/switches.h"

namespace r3d_soft_lanes4 {
#define R3D_SOFT_LANES 4
#include "render/r3d_soft_fill.inc"
}  // namespace r3d_soft_lanes4

namespace {

// ---- depth buffer -------------------------------------------------------------------------

float* g_depth;
size_t g_depth_capacity;  // floats

// Room for n floats; false (the old buffer kept) when memory runs out.
bool depth_reserve(size_t n) {
  if (n <= g_depth_capacity) return true;
  void* grown = std::realloc(g_depth, n * sizeof(float));
  if (!grown) return false;
  g_depth = static_cast<float*>(grown);
  g_depth_capacity = n;
  return true;
}

// ---- decoded texels -----------------------------------------------------------------------

uint32_t* g_texels;
size_t g_texel_capacity;  // texels

// ---- the drawing's form -------------------------------------------------------------------

int g_lanes;  // tests: 1, 4 or 8 forced; 0 the widest the processor has

bool lanes8() {
  static const bool available = r3d_soft_lanes8::available();
  return available;
}

}  // namespace

uint32_t* r3d_soft_texel_scratch(size_t n) {
  if (n <= g_texel_capacity) return g_texels;
  // Grown by half again at least, so that a batch's tiles are not copied at
  // every level.
  size_t want = n < g_texel_capacity + g_texel_capacity / 2 ? g_texel_capacity + g_texel_capacity / 2 : n;
  void* grown = std::realloc(g_texels, want * sizeof(uint32_t));
  if (!grown) {
    want = n;  // without the margin, then
    grown = std::realloc(g_texels, want * sizeof(uint32_t));
  }
  if (!grown) return nullptr;
  g_texels = static_cast<uint32_t*>(grown);
  g_texel_capacity = want;
  return g_texels;
}

// ---- sampling -----------------------------------------------------------------------------

void r3d_soft_texel4(const uint16_t* sheet, int32_t sheet_rows, uint32_t flags, uint32_t tex_origin,
                     uint32_t width, uint32_t height, uint32_t format, int level, int32_t u, int32_t v,
                     float out[4]) {
  r3d_soft_lanes4::texel4(sheet, sheet_rows, flags, tex_origin, width, height, format, level, u, v, out);
}

void r3d_soft_bilinear(const uint16_t* sheet, int32_t sheet_rows, const r3d_batch_t& batch, int level,
                       float u, float v, float out[4]) {
  r3d_soft_lanes4::bilinear(sheet, sheet_rows, batch, level, u, v, out);
}

// ---- drawing ------------------------------------------------------------------------------

bool r3d_soft_set_lanes(int lanes) {
  if (lanes != 0 && lanes != 1 && lanes != 4 && lanes != 8) return false;
  if (lanes == 8 && !lanes8()) return false;
  g_lanes = lanes;
  return true;
}

void r3d_soft_draw(const r3d_frame_t* build, uint32_t* pixels, int width, int height) {
  if (!build || !pixels || width <= 0 || height <= 0) return;
  size_t n = size_t(width) * size_t(height);
  if (!depth_reserve(n + k_r3d_soft_depth_pad)) return;
  r3d_soft_target target{build, pixels, g_depth, width, height, g_lanes == 1, false, 0, 0};
  const char* pick = kt_switch_value("R3D_PICK");
  if (pick && std::sscanf(pick, "%d,%d", &target.pick_x, &target.pick_y) == 2) {
    // The report comes from the one-pixel-at-a-time form.
    target.pick_on = true;
    target.per_pixel = true;
  }
  bool wide = !target.per_pixel && (g_lanes == 8 || (g_lanes == 0 && lanes8()));
  if (wide) {
    r3d_soft_lanes8::fill(target);
  } else {
    r3d_soft_lanes4::fill(target);
  }
}
