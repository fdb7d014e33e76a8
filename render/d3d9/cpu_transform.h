// The Direct3D 9 back end's CPU-transformed drawing (experiment 3): the
// arena's vertices and indices kept as CPU copies where they are uploaded,
// the last viewport's vertex constants and colour tables kept, and each
// draw's triangles transformed by the D9 core's CPU copy of the vertex
// program into a batch of clip-space vertices with their colours, handed
// to the caller's draw from memory whenever the batch fills. A triangle
// with an index or vertex past the copies, or with a culled vertex, is
// dropped and counted. Drawing thread only.
#pragma once
#include <cstdint>

#include "r3d/gpu/r3d_gpu_cache.h"
#include "render/d9/ops.h"

constexpr uint32_t k_x_batch = 1020;         // vertices a batch
constexpr uint32_t k_x_vertex_floats = 8;    // x, y, z, w, red, green, blue, alpha: 32 bytes
constexpr uint32_t k_x_vertex_grow = 4096;   // records past the grown copy's end and a half
constexpr uint32_t k_x_index_grow = 16384;

struct d3d9_xform_counts_t {
  uint64_t drawn, culled, bad;  // triangles
};

// A triangle list of count vertices from memory, 32 bytes apart.
using d3d9_x_flush_fn = void (*)(const float* vertices, uint32_t count);

// Uploaded vertices [first, first + count) kept at their place.
void x_keep_v(uint32_t first, const gm_vertex_t* vertices, uint32_t count);
// Uploaded indices kept at their place with base added to each.
void x_keep_i(uint32_t first, const uint32_t* indices, uint32_t count, uint32_t base);
// The viewport's vertex constants c0-c4, and the colour tables (count
// tables of 4,096 entries, answered with rows).
void x_keep_viewport(const r3d_d9_vp_consts_a_t* constants);
void x_keep_ctab(const uint32_t* tables, uint32_t count, uint32_t rows);
// One draw's triangles transformed and batched; relative: the indices
// count from the mesh's first vertex (index modes 1 and 2).
void x_draw(const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance, int relative, d3d9_x_flush_fn flush);
[[nodiscard]] d3d9_xform_counts_t x_counts();
// Every copy freed, the counts cleared.
void x_forget();
