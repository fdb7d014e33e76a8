// The flat quad: one unlit white quad facing the viewer at depth 1, drawn
// through the Direct3D 9 back end's operations on a 64 x 64 target with the
// instance in the constants. Its edges lie a quarter of a pixel past the
// edges of columns 16 to 39 and rows 16 to 55, so it covers exactly those
// pixels where pixel centres are half-way (GL, or Direct3D 9 with the
// half-pixel move), and the next column and row where they are not (the
// move left out). The GL row draws it with the real programs and
// keeps that picture as a golden file (tests/render/gl/golden); the Windows
// test draws it with the assembled forms and holds it to that picture. The
// caller has set up the back end and made the target, uploads the quad,
// begins the pass (which binds the arena's buffers), then draws it.
#pragma once
#include <cstdint>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/d3d9/backend.h"

namespace kt_test {

constexpr uint32_t k_flat_quad_side = 64;
constexpr uint32_t k_flat_quad_background = 0x203040;
constexpr const char* k_flat_quad_golden = "d9_flat_quad.ppm";

// A vertex of a flat polygon facing the viewer at depth 1 (w 1 under the
// identity instance), unlit and white.
inline gm_vertex_t flat_vertex(float x, float y) {
  gm_vertex_t v{};
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = -1;
  v.vertex_count = 4;
  v.face_normal[2] = 1;
  v.side = 1;
  v.position_sum[2] = -4;
  v.material_alpha = 1;
  v.direct_colour = 0xFFFFFF;
  return v;
}

// The quad's vertices and indices reset into the arena.
inline void flat_quad_upload(r3d_d9_ctx_t* ctx) {
  // A pixel is 1/32 of clip space across; a quarter of one is 1/128.
  constexpr float q = 1.0f / 128;
  const float corners[4][2] = {{-0.5f + q, 0.5f - q}, {0.25f + q, 0.5f - q}, {0.25f + q, -0.75f - q},
                               {-0.5f + q, -0.75f - q}};
  std::vector<gm_vertex_t> v(4);
  for (int k = 0; k < 4; ++k) v[size_t(k)] = flat_vertex(corners[k][0], corners[k][1]);
  const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
  be_reset(ctx, v.data(), 4, indices.data(), 6, nullptr, 0);
}

// The pass of a fixture on a side x side target: the viewport of the
// whole target with clip x and y as the view's, moved by half a pixel left
// and up where the table asks for the move (as the D9 core moves a
// viewport), the state opaque.
inline void flat_pass_begin(const r3d_d9_ops_t* ops, uint32_t side) {
  r3d_d9_vp_consts_a_t a{};
  r3d_d9_vp_consts_b_t b{};
  a.f[0] = a.f[2] = 1;
  a.f[14] = 0.125f;
  if (ops->half_pixel_depth_k.first > 0) {
    a.f[16] = -1.0f / float(side);
    a.f[17] = 1.0f / float(side);
  }
  be_viewport(ops->ctx, nullptr, 0, 0, float(side), float(side), &a, &b);
  be_state(ops->ctx, 0);
}

// The arena's first six indices drawn in that pass with the identity
// instance.
inline void flat_identity_draw(const r3d_d9_ops_t* ops, uint32_t side) {
  flat_pass_begin(ops, side);
  r3d_d9_inst_consts_t instance{};
  instance.f[0] = instance.f[5] = instance.f[10] = 1;
  instance.f[12] = 1;
  instance.f[13] = 1;
  const r3d_gpu_draw_t draw{0, 6, 0, 0, 0, 0, 0, 0};
  be_draw(ops->ctx, &draw, &instance);
}

// The quad drawn so.
inline void flat_quad_draw(const r3d_d9_ops_t* ops) { flat_identity_draw(ops, k_flat_quad_side); }

}  // namespace kt_test
