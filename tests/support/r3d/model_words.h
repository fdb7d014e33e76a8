// Polygon models written word by word for the tests of the model decode and
// the mesh builder: header and vertex words, the header bits the fixtures
// use, and fixed-point coordinates.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace kt_test {

using header_t = std::array<uint32_t, 7>;
using vertex_words = std::array<uint32_t, 4>;

// Header bits used by the fixtures.
constexpr uint32_t k_quad = 0x40;
constexpr uint32_t k_specular = 0x80;
constexpr uint32_t k_half_alpha = 0x200;
constexpr uint32_t k_direct_colour = 0x2;
constexpr uint32_t k_last = 0x4;
constexpr uint32_t k_smooth = 0x8;
constexpr uint32_t k_double_sided = 0x10;
constexpr uint32_t k_fixed = 0x20;
constexpr uint32_t k_whole_texels = 0x40;
constexpr uint32_t k_opaque = 0x00800000;
constexpr uint32_t k_luminous = 0x10000;
constexpr uint32_t k_textured = 0x400;
constexpr uint32_t k_contour_bit = 0x80000000;
constexpr uint32_t k_white = 0xFFFFFF00;

inline uint32_t fixed24(float v, float units) { return uint32_t(int32_t(v * units)) << 8; }
inline uint32_t coord(float v) { return fixed24(v, 2048); }
inline uint32_t normal(float v) { return fixed24(v, 4194304); }

// A vertex at (x, y, z) with texel coordinates u, v and the three bytes of
// its normal and shade in the coordinates' low bytes.
inline vertex_words vertex(float x, float y, float z, uint32_t u = 0, uint32_t v = 0, uint32_t bytes = 0) {
  return {coord(x) | (bytes & 0xFF), coord(y) | ((bytes >> 8) & 0xFF), coord(z) | ((bytes >> 16) & 0xFF),
          u << 16 | v};
}

// A polygon facing the viewer (normal +z), direct colour, opaque, with the
// flags given added.
inline header_t header(uint32_t w0 = 0, uint32_t w1 = 0, uint32_t w6 = k_opaque, float nz = 1) {
  return {w0, k_direct_colour | w1, 0, normal(nz), k_white, 0, w6};
}

struct model_words {
  std::vector<uint32_t> words;
  model_words& add(const header_t& h, const std::vector<vertex_words>& vertices = {}) {
    words.insert(words.end(), h.begin(), h.end());
    for (const vertex_words& v : vertices) words.insert(words.end(), v.begin(), v.end());
    return *this;
  }
};

}  // namespace kt_test
