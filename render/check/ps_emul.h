// The texel side of the D9 pixel program on the CPU: a sheet texel decoded
// by its format, a coordinate wrapped (mirrored on odd periods), the size
// and place of a mip level on the sheet, one level sampled bilinearly from
// the sheet with the alpha-tested bleed, and one level sampled from the
// texture-cache atlas as the hardware's linear filter does, each as the
// program computes it in single precision. The checker and the oracle take
// their texels from here, and the GL row's pictures are held to it. Pure:
// safe on any thread.
#pragma once
#include <cstdint>

struct r3d_d9_rgba_t {
  float r, g, b, a;
};

// A texture as the pixel program receives it from the vertex program.
struct r3d_d9_ps_tex_t {
  uint32_t x, y;     // the origin in its page (x below 2,048, y below 1,024)
  uint32_t page_row;  // the page's first sheet row (0, 1,024 or 2,048)
  uint32_t width, height;
  uint32_t format;  // 0 to 11
  int mirror_u, mirror_v, alpha_test;
};

// The 16-bit value of format 0 to 11 as the program decodes it.
[[nodiscard]] r3d_d9_rgba_t r3d_d9_ps_decode(uint32_t format, uint16_t value);
// i wrapped into 0 .. n - 1 by floor-based periods, mirrored (n - 1 - i)
// on odd periods when mirroring is on; negative periods included.
[[nodiscard]] int32_t r3d_d9_ps_wrap(int32_t i, uint32_t n, int mirror);
// A level's size: max(floor(size / 2^level), 1).
[[nodiscard]] uint32_t r3d_d9_ps_level_size(uint32_t size, uint32_t level);
// Level l of the texture at (u, v) in level-0 texels from the sheet
// (2,048 texels a row, rows rows).
[[nodiscard]] r3d_d9_rgba_t r3d_d9_ps_sheet_level(const uint16_t* sheet, uint32_t rows, const r3d_d9_ps_tex_t& tex,
                                                  float u, float v, uint32_t level);
// Level l of an atlas texture whose block's top-left texel (its border
// included) is (ox, oy), sampled at (u, v) in level-0 texels, from the
// atlas (texels 0xAARRGGBB, width x height).
[[nodiscard]] r3d_d9_rgba_t r3d_d9_ps_atlas_level(const uint32_t* atlas, uint32_t atlas_w, uint32_t atlas_h,
                                                  uint32_t ox, uint32_t oy, const r3d_d9_ps_tex_t& tex, float u,
                                                  float v, uint32_t level);
