// The older renderer's scene walk: one viewport's node tree followed
// through culling RAM, the node matrices accumulated and the models of
// polygon RAM or VROM decoded into view-space triangles.
#pragma once
#include <cstdint>

// The board's memories as the runtime keeps them: culling and polygon RAM
// in little-endian words, VROM in big-endian words. A null base is a
// memory that is not there.
struct r3dref_mem {
  const uint8_t* cull_lo = nullptr;
  uint64_t cull_lo_bytes = 0;
  const uint8_t* cull_hi = nullptr;
  uint64_t cull_hi_bytes = 0;
  const uint8_t* poly = nullptr;
  uint64_t poly_bytes = 0;
  const uint8_t* vrom = nullptr;
  uint64_t vrom_bytes = 0;
};

// The memories as the runtime has them now.
r3dref_mem r3dref_board_mem();

// A culling-RAM item of count words at word address a: the address of its
// first byte, or null when a is invalid or the item does not lie wholly
// inside its memory.
const uint8_t* r3dref_cull_at(const r3dref_mem& mem, uint32_t a, uint32_t count);

inline uint32_t rd32le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t rd32be(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline float word_float(uint32_t w) {
  float f;
  __builtin_memcpy(&f, &w, 4);
  return f;
}

// One triangle in view space (z grows away from the eye).
struct r3dref_tri_t {
  float pos[3][3];
  float normal[3];
  float vnormal[3][3];
  float uv[3][2];
  uint16_t tex_x, tex_y;
  uint16_t width, height;
  uint8_t page;
  uint8_t textured;
  uint8_t self_lit;
  uint8_t two_sided;
  uint8_t alpha;
  uint8_t format;
  uint8_t alpha_test;
  uint8_t tex_alpha;
  uint8_t mirror;
  uint8_t fog;
  uint8_t specular;
  uint8_t exponent_code;
  uint8_t red, green, blue;
};

constexpr uint32_t k_ref_max_tris = 40000;
constexpr uint32_t k_ref_max_polys = 20000;
constexpr uint32_t k_ref_max_chain = 4096;
constexpr uint32_t k_ref_max_list = 256;
constexpr int k_ref_max_depth = 23;

// 3 rows of 4: the rotation and, in the fourth column, the translation.
struct r3dref_matrix {
  float m[3][4];
};
r3dref_matrix r3dref_identity();
// The affine product a x b.
void mat_mul(r3dref_matrix* out, const r3dref_matrix& a, const r3dref_matrix& b);
// Entry index of the matrix table at word address base; 0 when it cannot
// be read.
int mat_load(const r3dref_mem& mem, uint32_t base, uint32_t index, r3dref_matrix* out);

// What the walk's decode takes from the switches.
struct r3dref_walk_options {
  float vertex_scale = 2048.0f;
  int no_textures = 0;
  int no_specular = 0;
};

// Walk counters for the statistics lines.
struct r3dref_walk_stats {
  uint32_t nodes_translated, nodes_matrix, nodes_plain;
  uint32_t matrix_loads, matrix_max_index, matrix_zero;
  float biggest_t;
  uint32_t biggest_t_index;
  uint32_t nodes, models, polygons;
};

// One viewport's walk: the triangles go to tris (room for k_ref_max_tris),
// their count to *ntris, which the caller set (to 0 for a new viewport).
struct r3dref_walk {
  const r3dref_mem* mem;
  r3dref_walk_options options;
  uint32_t matbase;  // word address of the viewport's matrix table
  r3dref_tri_t* tris;
  uint32_t* ntris;
  r3dref_walk_stats stats;
  uint64_t field;         // the field drawn, for the node and model dumps
  uint32_t node_address;  // the node being walked, for the node dump
};

// Interprets a pointer word: a node, a model or a list.
void follow(r3dref_walk* w, uint32_t pointer, const r3dref_matrix& m, int depth);
// A node and its chain of siblings.
void descend(r3dref_walk* w, uint32_t address, const r3dref_matrix& m, int depth);
// One model's triangles.
void draw_model(r3dref_walk* w, uint32_t address, const r3dref_matrix& m);

// Tests and start-up: the colour-table base, the texture offset and the
// dumps' counts back to their start.
void r3dref_walk_reset();
