// The sheet quad: one unlit white quad of 32 x 32 pixels textured from the
// A8L8 sheet, a 32 x 32 texture of 15-bit colour texels (format 0, no
// mirror, one level) at (64, 32) of the sheet, on a 64 x 64 target. Its
// edges lie a quarter of a pixel past pixel edges (as the flat quad's do,
// flat_quad.h) and its texture coordinates a quarter of a texel past the
// texture's edges, so every pixel centre inside lands on a texel's centre:
// the real programs' bilinear fetch and a point-sampled fetch give that
// texel alone, pixel (16 + i, 16 + j) texel (i, j). The texels are an
// arbitrary pattern, so a wrong column, row or channel shows. The GL row
// draws it with the real programs into a golden picture
// (tests/render/gl/golden); the Windows test draws it with the assembled
// forms and holds it to that picture. The caller has set up the back end
// and made the target, uploads the sheet and the quad, begins the pass
// (which binds the sheet and the arena's buffers), then draws it.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/d3d9/backend.h"
#include "tests/render/d3d9/flat_quad.h"

namespace kt_test {

constexpr uint32_t k_sheet_quad_side = 64;
constexpr uint32_t k_sheet_quad_background = 0x203040;
constexpr const char* k_sheet_quad_golden = "d9_sheet_quad.ppm";
constexpr uint32_t k_sheet_quad_x = 64, k_sheet_quad_y = 32, k_sheet_quad_texels = 32;
constexpr uint32_t k_sheet_quad_left = 16, k_sheet_quad_top = 16;

// The texture's texel (i, j): 15 bits, red in 10-14, green in 5-9, blue in
// 0-4, the top bit clear (opaque).
inline uint16_t sheet_quad_texel(uint32_t i, uint32_t j) {
  uint32_t x = (j * k_sheet_quad_texels + i) * 2654435761u + 0x9E3779B9u;
  x ^= x >> 15;
  return uint16_t(x * 0x2C1B3C6Du >> 17) & 0x7FFF;
}

// The texel's colour as the target holds it, 0xRRGGBB: each 5-bit channel
// / 31, rounded to a byte.
inline uint32_t sheet_quad_colour(uint16_t texel) {
  const auto byte = [](uint32_t c) { return uint32_t(std::lround(double(c) * 255.0 / 31.0)); };
  return byte(texel >> 10 & 31) << 16 | byte(texel >> 5 & 31) << 8 | byte(texel & 31);
}

// The sheet, empty but for the texture, and the quad reset into the arena.
inline void sheet_quad_upload(r3d_d9_ctx_t* ctx) {
  std::vector<uint16_t> sheet(size_t(k_d3d9_sheet_w) * k_d3d9_sheet_rows, 0);
  for (uint32_t j = 0; j < k_sheet_quad_texels; ++j)
    for (uint32_t i = 0; i < k_sheet_quad_texels; ++i)
      sheet[size_t(k_sheet_quad_y + j) * k_d3d9_sheet_w + k_sheet_quad_x + i] = sheet_quad_texel(i, j);
  be_sheet(ctx, sheet.data());
  // A pixel is 1/32 of clip space across; a quarter of one is 1/128. The
  // quad's u and v run from a quarter of a texel to 32 and a quarter.
  constexpr float q = 1.0f / 128, left = -1.0f + float(k_sheet_quad_left) / 32 + q;
  constexpr float top = 1.0f - float(k_sheet_quad_top) / 32 - q, across = float(k_sheet_quad_texels) / 32;
  const float corners[4][4] = {{left, top, 0.25f, 0.25f},
                               {left + across, top, 32.25f, 0.25f},
                               {left + across, top - across, 32.25f, 32.25f},
                               {left, top - across, 0.25f, 32.25f}};
  std::vector<gm_vertex_t> v(4);
  for (int k = 0; k < 4; ++k) {
    v[size_t(k)] = flat_vertex(corners[k][0], corners[k][1]);
    v[size_t(k)].uv[0] = corners[k][2];
    v[size_t(k)].uv[1] = corners[k][3];
    v[size_t(k)].state = k_gm_textured;
    v[size_t(k)].texture = k_sheet_quad_x | k_sheet_quad_y << k_gm_tex_y_shift;  // 32 x 32: both size codes 0
  }
  const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
  be_reset(ctx, v.data(), 4, indices.data(), 6, nullptr, 0);
}

// The quad drawn in the flat pass with the identity instance.
inline void sheet_quad_draw(const r3d_d9_ops_t* ops) { flat_identity_draw(ops, k_sheet_quad_side); }

}  // namespace kt_test
