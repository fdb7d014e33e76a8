// The texture cache's test field: a GPU-frame field of three textured
// quads over a sheet made for it (a checker of four block colours with flat
// mip levels, a staircase, and a floor receding to the horizon with the
// checker mirrored both ways), drawn by the default renderer's texture
// cache test and by the GL row of the Direct3D 9 back end.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_tex.h"
#include "tests/render/core/core_fixture.h"

namespace kt_test {

constexpr int k_texcache_canvas_w = 496, k_texcache_canvas_h = 384;

constexpr uint16_t rgb15(uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r << 10 | g << 5 | b); }
// Four block colours: two blocks that touch only at a corner never share
// one, so MMPX finds no diagonal to join.
constexpr uint16_t k_blocks[4] = {rgb15(31, 16, 4), rgb15(4, 8, 20), rgb15(10, 24, 8), rgb15(24, 6, 22)};
constexpr uint16_t k_average = rgb15(17, 13, 13);
constexpr uint16_t k_light = rgb15(28, 28, 24), k_dark = rgb15(6, 4, 10), k_grey = rgb15(17, 16, 17);

inline uint32_t texture_word(uint32_t x, uint32_t y, uint32_t wc, uint32_t hc) {
  return x | y << k_gm_tex_y_shift | wc << k_gm_tex_width_shift | hc << k_gm_tex_height_shift;
}

// A texture of format 0 at (x, y) of page 0: level 0 from the function,
// every level below it one flat colour.
template <class F>
void put_texture(std::vector<uint16_t>* sheet, uint32_t x, uint32_t y, uint32_t w, uint32_t h, F level0,
                 uint16_t flat) {
  for (uint32_t level = 0; (w >> level) >= 1 && (h >> level) >= 1 && level < k_mip_levels; ++level)
    for (uint32_t j = 0; j < (h >> level); ++j)
      for (uint32_t i = 0; i < (w >> level); ++i) {
        const uint32_t column = k_mip_x[level] + (x >> level) + i, row = k_mip_y[level] + (y >> level) + j;
        (*sheet)[size_t(row) * k_tex_width + column] = level == 0 ? level0(i, j) : flat;
      }
}

struct corner {
  float x, y, z, u, v;
};

// A quad of four view-space corners, textured by the word with the state,
// facing the camera (its normal, side +1).
inline void add_quad(kt_test::scene_build* b, const corner (&c)[4], float nx, float ny, float nz, uint32_t word,
              uint32_t state) {
  const uint32_t base = uint32_t(b->arena_v.size()), first = uint32_t(b->arena_i.size());
  float sum[3] = {0, 0, 0};
  for (const corner& k : c) sum[0] += k.x, sum[1] += k.y, sum[2] += k.z;
  for (const corner& k : c) {
    gm_vertex_t v{};
    v.position[0] = k.x, v.position[1] = k.y, v.position[2] = k.z;
    v.normal[0] = nx, v.normal[1] = ny, v.normal[2] = nz;
    v.vertex_count = 4;
    v.face_normal[0] = nx, v.face_normal[1] = ny, v.face_normal[2] = nz;
    v.side = 1;
    std::memcpy(v.position_sum, sum, sizeof sum);
    v.material_alpha = 1;
    v.uv[0] = k.u, v.uv[1] = k.v;
    v.state = state;
    v.texture = word;
    v.direct_colour = 0xFFFFFF;
    b->arena_v.push_back(v);
  }
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) b->arena_i.push_back(k);
  b->draw(0, 0, first, 6, base, 0);
}

// Top left: a 64 x 64 checker of 16-texel blocks magnified about twice,
// flat mip levels. Top right: a 32 x 32 staircase magnified about four
// times. Bottom: a floor receding to the horizon with the checker mirrored
// both ways, through every mip level.
struct texcache_field {
  kt_test::scene_build b{0, 0};
  const r3d_frame_t* frame = nullptr;

  texcache_field() {
    b.viewport(0, 0, float(k_texcache_canvas_w), float(k_texcache_canvas_h), 0);
    b.gpu_vp[0].proj[0] = 1, b.gpu_vp[0].proj[2] = 1;
    b.inst[0] = r3d_gpu_inst_t{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    b.with_sheet(1);
    std::fill(b.sheet.begin(), b.sheet.end(), k_grey);
    put_texture(
        &b.sheet, 0, 0, 64, 64, [](uint32_t i, uint32_t j) { return k_blocks[(i / 16) % 2 + (j / 16) % 2 * 2]; },
        k_average);
    put_texture(&b.sheet, 64, 0, 32, 32, [](uint32_t i, uint32_t j) { return i >= j ? k_light : k_dark; }, k_grey);
    const uint32_t checker = texture_word(0, 0, 1, 1), staircase = texture_word(64, 0, 0, 0);
    add_quad(&b, {{-2, 2, -2, 0, 0}, {0, 2, -2, 64, 0}, {0, 0, -2, 64, 64}, {-2, 0, -2, 0, 64}}, 0, 0, 1, checker,
             k_gm_textured);
    add_quad(&b, {{0, 2, -2, 0, 0}, {2, 2, -2, 32, 0}, {2, 0, -2, 32, 32}, {0, 0, -2, 0, 32}}, 0, 0, 1, staircase,
             k_gm_textured);
    add_quad(&b, {{-8, -1, -1, 0, 0}, {8, -1, -1, 1024, 0}, {8, -1, -32, 1024, 992}, {-8, -1, -32, 0, 992}}, 0, 1, 0,
             checker, k_gm_textured | k_gm_mirror_u | k_gm_mirror_v);
    frame = b.gpu_frame(1, 1);
  }
};

}  // namespace kt_test
