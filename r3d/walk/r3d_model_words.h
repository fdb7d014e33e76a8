// The polygon models' word format as the CPU decode and the GPU mesh builder
// both read it: the header and vertex sizes, the fixed-point scales, and
// the readers of a model's words. In a namespace of its own, since the
// readers' short names would clash elsewhere.
#pragma once
#include <cstdint>
#include <cstring>

#include "r3d/walk/r3d_model.h"

namespace r3d_model_words {

constexpr uint32_t k_header_words = 7;
constexpr uint32_t k_vertex_words = 4;
constexpr uint32_t k_max_polygons = 65536;
constexpr uint32_t k_vrom_select = 0xF00000;
constexpr float k_position_scale = 1.0f / 2048.0f;   // 2^-11
constexpr float k_normal_scale = 1.0f / 4194304.0f;  // 2^-22
constexpr float k_opaque_alpha = 0.999f;

// Clip-space z of every vertex: depth is tested on z / w.
constexpr float k_clip_z = 0.001f;

// The board's step values (times ten) with lighting rules of their own.
constexpr int k_step_luminous_boost = 21;
constexpr int k_step_light_clamp = 16;

// Specular exponents and their multipliers by the exponent selector.
constexpr int k_exp[4] = {8, 16, 32, 64};
constexpr float k_mult[4] = {1.6f, 1.6f, 2.4f, 3.2f};

// The squarings that raise a value to the power e, a power of two.
constexpr int squarings(int e) {
  int n = 0;
  for (; e > 1; e >>= 1) n++;
  return n;
}

inline int32_t signed24(uint32_t word) { return int32_t(word) >> 8; }
inline float signed_byte(uint32_t word) { return float(int8_t(word & 0xFF)) / 127.0f; }
inline bool bit(uint32_t word, int n) { return (word >> n) & 1; }

// Word index past the model's start; zero past the memory's end.
inline uint32_t model_word(const r3d_model_mem_t& m, uint64_t index) {
  const uint64_t at = m.start + 4 * index;
  if (at + 4 > m.bytes) return 0;
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const uint8_t*>(m.words) + at, 4);
  return m.swap ? __builtin_bswap32(word) : word;
}

inline bool header_fits(const r3d_model_mem_t& m, uint64_t index) {
  return m.start + 4 * (index + k_header_words) <= m.bytes;
}

}  // namespace r3d_model_words
