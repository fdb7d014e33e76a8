// Hand-built 3D fields for the software rasterizer and the GPU back ends:
// viewports, clip-space vertices, batches and a small sheet put together
// without the scene model, and the one scene every picture test of the CPU
// path draws (golden_scene). The software rasterizer's tests draw it into
// a 64 x 48 canvas; the GL tests draw the same field through the whole GL
// stack and hold the two pictures to each other.
#pragma once
#include <cstdint>
#include <vector>

#include "r3d/base/r3d_types.h"

namespace kt_test::soft {

// The canvas the fields are written for: s = 1/8, so a full viewport of the
// board's 512 x 384 picture covers it.
constexpr int k_canvas_width = 64, k_canvas_height = 48;
// The width of the board's picture that viewport records here are in.
constexpr int k_picture_width = 512, k_picture_height = 384;
// The background golden_scene is drawn over.
constexpr uint32_t k_golden_background = 0x202020;

struct rgba {
  float r, g, b, a;
};
constexpr rgba k_red{1, 0, 0, 1}, k_green{0, 1, 0, 1}, k_blue{0, 0, 1, 1}, k_white{1, 1, 1, 1};

// A vertex at canvas pixel (sx, sy) of the 64 x 48 canvas whose viewport is
// the whole 512 x 384 picture, at depth z/w = z, with clip w.
r3d_vertex_t at(float sx, float sy, float z, rgba c = k_white, float w = 1.0f);

r3d_vp_t viewport(int32_t priority, float x = 0, float y = 0, float w = 512, float h = 384);

// A field built by hand: viewports, vertices, batches and a small sheet.
struct scene {
  std::vector<r3d_vp_t> vps;
  std::vector<r3d_vertex_t> verts;
  std::vector<r3d_batch_t> batches;
  std::vector<uint16_t> sheet;
  int32_t sheet_rows = 0;

  r3d_batch_t& batch(uint32_t flags, uint8_t vp, std::vector<r3d_vertex_t> v);
  // A rectangle of two triangles between canvas corners (x0, y0), (x1, y1).
  r3d_batch_t& rect(uint32_t flags, uint8_t vp, float x0, float y0, float x1, float y1, float z, rgba c);
  void make_sheet(int rows);
  uint16_t& texel(uint32_t x, uint32_t y) { return sheet[size_t(y) * k_r3d_sheet_width + x]; }
  // The field as a build hands it over; it points into this scene.
  r3d_frame_t frame() const;
};

// Pixels the software rasterizer draws into.
struct canvas {
  int w, h;
  std::vector<uint32_t> px;
  canvas(int width = k_canvas_width, int height = k_canvas_height, uint32_t fill = 0)
      : w(width), h(height), px(size_t(width) * height, fill) {}
  uint32_t operator()(int x, int y) const { return px[size_t(y) * w + x]; }
  void draw(const scene& s);
};

// A 32 x 32 texture of format 0 at (0, 0) with its whole mip chain, each
// level a checker of its own tint, so the picture shows where each level
// and the blend between two are used.
void checker_with_mips(scene* s);

// A floor running into the distance (trilinear mips, fog rising with
// distance, the spot light), a contour sprite with a round hole, and a
// translucent triangle over them, in two viewports of different priority.
scene golden_scene();

}  // namespace kt_test::soft
