// The texel rules of the D9 texture-cache atlas: a 16-bit sheet texel of
// format 0 to 11 as an A8R8G8B8 word (0xAARRGGBB). One home for them, so
// that the atlas, a shader reference and a checker decode alike. A 4-bit
// value v stands for v x 17; format 0 widens its 5-bit channels by
// v x 255 / 31 rounded to nearest, as a GPU's unorm conversion does (the
// board's own bit replication differs at 3, 7, 24 and 28). The other
// formats are the sheet's own (r3d_tex.h).
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_tex.h"

constexpr uint32_t k_d9_tc_formats = 12;

// v x 255 / 31 rounded to nearest: 31 is odd, so no value lies halfway.
constexpr uint32_t r3d_d9_five_bits(uint32_t v) { return (v * 255 + 15) / 31; }

// A texel of format 0 to 11 (a larger format decodes as 11's neighbours do
// in r3d_texel; the atlas never caches one).
constexpr uint32_t r3d_d9_tc_texel(uint32_t format, uint16_t texel) {
  if (format == 0) {
    const uint32_t t = texel;
    return (t >> 15 & 1 ? 0u : 0xFF000000u) | r3d_d9_five_bits(t >> 10 & 31) << 16 |
           r3d_d9_five_bits(t >> 5 & 31) << 8 | r3d_d9_five_bits(t & 31);
  }
  return r3d_texel(format, texel);
}

static_assert(r3d_d9_tc_texel(0, 0x8000) == 0x00000000u);
static_assert(r3d_d9_tc_texel(0, 0x7FFF) == 0xFFFFFFFFu);
static_assert(r3d_d9_tc_texel(8, 0x000F) == 0x00FFFFFFu);
