// Synthetic board memories for the older renderer's tests: culling RAM,
// polygon RAM and VROM as host byte vectors in the board's word orders,
// with writers for nodes, lists, matrices, viewports and models, and the
// view of them the walk reads.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/soft_old/walk.h"
#include "runtime/devices/bus.h"

namespace kt_test {

inline uint32_t f32_word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// A face-normal component word (units of 2^-22 in bits 8-31) with the low
// byte given.
inline uint32_t normal_word(float n, uint32_t low = 0) {
  return uint32_t(int32_t(std::lrint(double(n) * 4194304.0))) << 8 | (low & 0xFF);
}

// A vertex coordinate word at the default scale, with its normal byte.
inline uint32_t coord_word(float c, int8_t normal = 0) {
  return uint32_t(int32_t(std::lrint(double(c) * 2048.0))) << 8 | uint8_t(normal);
}

struct vertex_words {
  float x, y, z;
  uint32_t uv = 0;  // u in bits 16-31, v in bits 0-15
  int8_t nx = 0, ny = 0, nz = -127;
};

// One polygon: 7 header words then the vertices given (the non-shared ones).
struct polygon_words {
  uint32_t h[7] = {};
  std::vector<vertex_words> verts;
  // A polygon facing -z (towards the eye) with the direct colour rgb.
  static polygon_words facing(uint32_t rgb, bool quad = false) {
    polygon_words p;
    p.h[0] = quad ? 0x40 : 0;
    p.h[1] = normal_word(0) | 0x02;  // direct colour
    p.h[2] = normal_word(0);
    p.h[3] = normal_word(-1.0f);
    p.h[4] = rgb << 8;
    p.h[6] = 0x800000;  // opaque
    return p;
  }
};

class board_words {
 public:
  board_words() : lo_(4u << 20), hi_(1u << 20), poly_(4u << 20) {}

  // A culling word at a word address (low or high culling RAM).
  void cull(uint32_t address, uint32_t word) {
    uint8_t* p = address >= 0x800000 ? &hi_[size_t(address & 0x3FFFF) * 4] : &lo_[size_t(address) * 4];
    std::memcpy(p, &word, 4);  // the host is little-endian, as the board's words
  }
  void cull_words(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) cull(address + uint32_t(i), words[i]);
  }
  // A 10-word node; the words not given are 0.
  void node(uint32_t address, uint32_t w0, uint32_t child, uint32_t sibling, uint32_t w2 = 0, uint32_t w3 = 0) {
    cull_words(address, {w0, 0, w2, w3, 0, 0, 0, child, sibling, 0});
  }
  // A matrix-table entry: translation then the rotation rows.
  void matrix(uint32_t base, uint32_t index, const float t[3], const float r[9]) {
    std::vector<uint32_t> w;
    for (int i = 0; i < 3; i++) w.push_back(f32_word(t[i]));
    for (int i = 0; i < 9; i++) w.push_back(f32_word(r[i]));
    cull_words(base + 12 * index, w);
  }
  void poly_word(uint32_t address, uint32_t word) { std::memcpy(&poly_[size_t(address) * 4], &word, 4); }
  // A model in polygon RAM at a word address; its last polygon gets the
  // last-polygon bit. Answers the words written.
  uint32_t model(uint32_t address, std::vector<polygon_words> polys, bool end = true) {
    std::vector<uint32_t> w = model_words(std::move(polys), end);
    for (size_t i = 0; i < w.size(); i++) poly_word(address + uint32_t(i), w[i]);
    return uint32_t(w.size());
  }
  static std::vector<uint32_t> model_words(std::vector<polygon_words> polys, bool end = true) {
    std::vector<uint32_t> w;
    if (end && !polys.empty()) polys.back().h[1] |= 4;
    for (const polygon_words& p : polys) {
      w.insert(w.end(), p.h, p.h + 7);
      for (const vertex_words& v : p.verts) {
        w.push_back(coord_word(v.x, v.nx));
        w.push_back(coord_word(v.y, v.ny));
        w.push_back(coord_word(v.z, v.nz));
        w.push_back(v.uv);
      }
    }
    return w;
  }
  // A model in VROM at a word address (big-endian words).
  void vrom_model(uint32_t address, std::vector<polygon_words> polys) {
    std::vector<uint32_t> w = model_words(std::move(polys));
    if (vrom_.size() < (size_t(address) + w.size()) * 4) vrom_.resize((size_t(address) + w.size()) * 4);
    for (size_t i = 0; i < w.size(); i++) {
      uint32_t be = __builtin_bswap32(w[i]);
      std::memcpy(&vrom_[(address + i) * 4], &be, 4);
    }
  }

  r3dref_mem view() const {
    r3dref_mem m;
    m.cull_lo = lo_.data(), m.cull_lo_bytes = lo_.size();
    m.cull_hi = hi_.data(), m.cull_hi_bytes = hi_.size();
    m.poly = poly_.data(), m.poly_bytes = poly_.size();
    m.vrom = vrom_.empty() ? nullptr : vrom_.data(), m.vrom_bytes = vrom_.size();
    return m;
  }
  // Copies the memories into the board's (which must be up, with emulated
  // memories).
  void plant_on_board() const {
    std::memcpy(bus_cull_lo(nullptr), lo_.data(), lo_.size());
    std::memcpy(bus_cull_hi(nullptr), hi_.data(), hi_.size());
    std::memcpy(bus_poly(nullptr), poly_.data(), poly_.size());
  }

  const std::vector<uint8_t>& vrom() const { return vrom_; }

 private:
  std::vector<uint8_t> lo_, hi_, poly_, vrom_;
};

}  // namespace kt_test
