// The direct walk of the display lists in culling RAM: every viewport and
// every node in the board's order, the matrices composed, levels of detail
// culled and blended, and each model handed with its matrix and node state
// to the model hook. Also the primitives with which the call-stream decoder
// reads the same lists. All of it works on the calling thread's work state.
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_work.h"

// Deepest node visit of a walk, most viewports of a chain, longest pointer
// list.
constexpr int k_walk_max_depth = 64;
constexpr uint32_t k_walk_max_viewports = 64;
constexpr uint32_t k_walk_max_list = 4096;
// Most node visits of one walk: lists that branch back on themselves end
// here.
constexpr uint32_t k_walk_max_visits = 1u << 18;

// n consecutive culling words at a culling word address, or null.
const uint32_t* mem_cull(uint32_t address, uint32_t count);
const uint32_t* r3d_sc_cull(uint32_t address, uint32_t count);
// The matrix at base + 12 x index, expanded: 1 when read, else 0 (out
// untouched).
int mem_matrix(uint32_t base, uint32_t index, float out[16]);
int r3d_sc_matrix(uint32_t index, float out[16]);
void r3d_sc_mat_from_words(const uint32_t words[12], float out[16]);
// The camera of a viewport whose matrix table is at base: the view matrix's
// axes exchanged, or the exchange alone when it cannot be read.
void r3d_walk_camera(uint32_t base, float out[16]);

// Walks the whole viewport chain into the work state; in line-of-sight mode
// a cancel answer ends it and is returned, else 0.
int walk_viewports();

// Visits the scene node at address under the parent's matrix and state, its
// address on the work state's node path for the visit; node_impl is the
// visit without the path. Depths above k_walk_max_depth are not visited.
void node(uint32_t address, const float parent[16], r3d_node_state_t state, int depth);
void node_impl(uint32_t address, const float parent[16], r3d_node_state_t state, int depth);
// Follows a link word (a model, a pointer list of nodes, or a node).
void link(uint32_t word, const float matrix[16], r3d_node_state_t state, int depth);

// out = a x b.
void r3d_sc_mul(float out[16], const float a[16], const float b[16]);
// The rotation taken out, the per-row scales kept.
void reset_rotation(float m[16]);
void r3d_sc_reset_rotation(float m[16]);
// The float of a 17-bit word: sign in bit 16, signed 6-bit exponent in bits
// 10-15, mantissa in 0-9.
float r3d_sc_pro_float16(uint32_t word);

void r3d_sc_set_matbase(uint32_t base);
int r3d_sc_step();
uint32_t r3d_sc_ctab();
// Resets the per-build counts as a walk does before it starts.
void r3d_sc_begin();

// The line-of-sight pass's cancel test, installed for one walk (null: none).
using r3d_los_cancel_fn = int (*)();
void r3d_walk_set_cancel(r3d_los_cancel_fn cancel);
// The query pixel of a priority, for the line-of-sight walk: 1 with its
// position when one exists.
using r3d_los_pixel_fn = int (*)(int priority, float* px, float* py);
void r3d_walk_set_los_pixel(r3d_los_pixel_fn pixel);

// Tests and start-up only: both hooks removed and the non-finite matrix
// reports counted from 0 again.
void r3d_walk_reset();
