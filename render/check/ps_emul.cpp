// The texel side of the D9 pixel program on the CPU. See ps_emul.h. The
// steps follow the program's own: floors and powers of two on exact
// floats, the bilinear blend as two lerps across and one down.
#include "render/check/ps_emul.h"

#include <algorithm>
#include <cmath>

namespace {

// Works out a texture's colour at a coordinate by two routes: from the sheet of 16-bit words,
// where four neighbours are wrapped one by one, decoded and blended, and from an atlas of 32-bit
// texels, where the coordinate is wrapped once and a clamped linear filter follows. Both take u
// and v in level-0 texels and keep no state between calls, so they can be evaluated at the same
// point.
constexpr uint32_t k_sheet_w = 2048, k_page_h = 1024;

float lerp(float a, float b, float t) { return a + (b - a) * t; }

r3d_d9_rgba_t lerp(const r3d_d9_rgba_t& a, const r3d_d9_rgba_t& b, float t) {
  return r3d_d9_rgba_t{lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), lerp(a.a, b.a, t)};
}

r3d_d9_rgba_t grey(float level, float alpha) { return r3d_d9_rgba_t{level, level, level, alpha}; }

// Alpha sits in the top byte, then red, green and blue: 0x80FF0000 is full red with alpha 128 /
// 255.
r3d_d9_rgba_t unpack(uint32_t texel) {
  return r3d_d9_rgba_t{float(texel >> 16 & 255) / 255.0f, float(texel >> 8 & 255) / 255.0f,
                       float(texel & 255) / 255.0f, float(texel >> 24) / 255.0f};
}

// The hardware's linear filter at level 0: the four texels around
// (x - 0.5, y - 0.5), the edges clamped.
r3d_d9_rgba_t linear_at(const uint32_t* atlas, uint32_t w, uint32_t h, float x, float y) {
  const float fx = x - 0.5f, fy = y - 0.5f;
  // Texel centres lie at halves, so x = 10.5 gives texel 10 alone and x = 11 an even mix of 10 and
  // 11.
  const float bx = std::floor(fx), by = std::floor(fy);
  const float ax = fx - bx, ay = fy - by;
  const auto at = [&](float cx, float cy) {
    const int64_t i = std::clamp<int64_t>(int64_t(cx), 0, int64_t(w) - 1);
    const int64_t j = std::clamp<int64_t>(int64_t(cy), 0, int64_t(h) - 1);
    return unpack(atlas[size_t(j) * w + size_t(i)]);
  };
  return lerp(lerp(at(bx, by), at(bx + 1, by), ax), lerp(at(bx, by + 1), at(bx + 1, by + 1), ax), ay);
}

}  // namespace

// Format 0 is five bits a channel with the top bit meaning transparent, so 0x7C00 is opaque red.
// Formats 1 to 4 take grey and alpha from a pair of nibbles, 5 and 6 grey from one byte, and 7
// four channels of four bits. The rest read a single nibble. Where there is no alpha field, the
// highest grey value is the transparent one.
r3d_d9_rgba_t r3d_d9_ps_decode(uint32_t format, uint16_t value) {
  const uint32_t v = value, lo = v & 255, hi = v >> 8;
  const uint32_t a = v & 15, b = v >> 4 & 15, c = v >> 8 & 15, d = v >> 12 & 15;
  switch (format) {
    case 0:
      return r3d_d9_rgba_t{float(v >> 10 & 31) / 31.0f, float(v >> 5 & 31) / 31.0f, float(v & 31) / 31.0f,
                           v & 0x8000 ? 0.0f : 1.0f};
    case 1: return grey(float(a) / 15.0f, float(b) / 15.0f);
    case 2: return grey(float(b) / 15.0f, float(a) / 15.0f);
    case 3: return grey(float(c) / 15.0f, float(d) / 15.0f);
    case 4: return grey(float(d) / 15.0f, float(c) / 15.0f);
    case 5: return grey(float(lo) / 255.0f, lo == 255 ? 0.0f : 1.0f);
    case 6: return grey(float(hi) / 255.0f, hi == 255 ? 0.0f : 1.0f);
    case 7: return r3d_d9_rgba_t{float(d) / 15.0f, float(c) / 15.0f, float(b) / 15.0f, float(a) / 15.0f};
    default: {
      const uint32_t n = format == 8 ? a : format == 9 ? b : format == 10 ? c : d;
      return grey(float(n) / 15.0f, n == 15 ? 0.0f : 1.0f);
    }
  }
}

int32_t r3d_d9_ps_wrap(int32_t i, uint32_t n, int mirror) {
  const int64_t size = n ? int64_t(n) : 1;
  // Division rounded down, for negatives too: i = -1 with n = 8 gives period -1 and m = 7, which a
  // mirrored axis turns into 0. Widening before the negation keeps the lowest int32 from
  // overflowing.
  const int64_t period = i >= 0 ? i / size : -((-int64_t(i) + size - 1) / size);
  const int64_t m = int64_t(i) - size * period;
  const bool odd = (period & 1) != 0;
  return int32_t(mirror && odd ? size - 1 - m : m);
}

uint32_t r3d_d9_ps_level_size(uint32_t size, uint32_t level) {
  // Shifting a 32-bit value by 32 or more is undefined, hence the test; sizes stop at 1.
  const uint32_t s = level < 32 ? size >> level : 0;
  return s ? s : 1;
}

r3d_d9_rgba_t r3d_d9_ps_sheet_level(const uint16_t* sheet, uint32_t rows, const r3d_d9_ps_tex_t& tex, float u,
                                    float v, uint32_t level) {
  const float p = std::ldexp(1.0f, int(level));
  const uint32_t w = r3d_d9_ps_level_size(tex.width, level), h = r3d_d9_ps_level_size(tex.height, level);
  const float fx = u / p - 0.5f, fy = v / p - 0.5f;
  const float bx = std::floor(fx), by = std::floor(fy);
  const float ax = fx - bx, ay = fy - by;
  // Levels lie along the page's diagonal, starting at column 0, 1024, 1536 and row 0, 512, 768. A
  // texture at 64, 32 has its level 1 at 1056, 528.
  const uint32_t lx = k_sheet_w - (k_sheet_w >> level) + (tex.x >> level);
  const uint32_t ly = k_page_h - (k_page_h >> level) + (tex.y >> level);
  r3d_d9_rgba_t t[4];
  for (int k = 0; k < 4; ++k) {
    // Bit 0 of k steps right and bit 1 steps down, the order the final blend expects. Wrapping
    // each neighbour separately makes the filter join opposite edges of a repeating texture.
    const int32_t i = r3d_d9_ps_wrap(int32_t(bx) + (k & 1), w, tex.mirror_u);
    const int32_t j = r3d_d9_ps_wrap(int32_t(by) + (k >> 1), h, tex.mirror_v);
    const uint32_t column = (lx + uint32_t(i)) % k_sheet_w;
    const uint32_t row = tex.page_row + (ly + uint32_t(j)) % k_page_h;
    // Rows past the sheet's end read as transparent black.
    t[k] = row < rows ? r3d_d9_ps_decode(tex.format, sheet[size_t(row) * k_sheet_w + column]) : r3d_d9_rgba_t{};
  }
  if (tex.alpha_test) {
    // The most opaque of the four (the first on ties) lends its colour to
    // the less opaque ones.
    int most = 0;
    for (int k = 1; k < 4; ++k) most = t[k].a > t[most].a ? k : most;
    // Alpha is left alone, so the cut-out's edge is still blended while hidden colours stay out of
    // it.
    for (r3d_d9_rgba_t& x : t)
      if (x.a < t[most].a) x = r3d_d9_rgba_t{t[most].r, t[most].g, t[most].b, x.a};
  }
  return lerp(lerp(t[0], t[1], ax), lerp(t[2], t[3], ax), ay);
}

r3d_d9_rgba_t r3d_d9_ps_atlas_level(const uint32_t* atlas, uint32_t atlas_w, uint32_t atlas_h, uint32_t ox,
                                    uint32_t oy, const r3d_d9_ps_tex_t& tex, float u, float v, uint32_t level) {
  const float w = float(tex.width), h = float(tex.height);
  const float pu = std::floor(u / w), pv = std::floor(v / h);
  float mu = u - w * pu, mv = v - h * pv;
  // The absolute value makes period -1 count as odd. With a width of 8, u = 9 falls in period 1 at
  // 1 and is mirrored to 7.
  if (tex.mirror_u && std::fmod(std::fabs(pu), 2.0f) == 1.0f) mu = w - mu;
  if (tex.mirror_v && std::fmod(std::fabs(pv), 2.0f) == 1.0f) mv = h - mv;
  const float p = std::ldexp(1.0f, int(level));
  float x, y;
  if (level == 0) {
    x = float(ox) + 1.0f;
    y = float(oy) + 1.0f;
  } else {
    // Smaller levels sit in a row beneath level 0, two texels apart. For a width of 64, level 1
    // starts at ox + 1 and is 32 wide, level 2 starts at ox + 35, and level 3 at ox + 53.
    x = float(ox) + w - 1.0f + 2.0f * float(level) - 2.0f * w / p;
    y = float(oy) + h + 3.0f;
  }
  return linear_at(atlas, atlas_w, atlas_h, x + mu / p, y + mv / p);
}
