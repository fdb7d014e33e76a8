// The D9 core's mesh slots, vertex packing and index mode. Each live mesh
// of the arena gets a slot number, which lets draws of different meshes
// merge (a packed vertex carries its slot, and finds its instance by it)
// and remembers the textures the mesh uses. The arena's 88-byte vertex
// becomes the 128-byte vertex the Direct3D 9 vertex program reads. Slots
// change only on the consumer's thread.
#pragma once
#include <cstdint>

#include "r3d/gpu/r3d_gpu_mesh.h"

constexpr uint32_t k_d9_slots = 16384;
constexpr uint16_t k_d9_no_slot = 0xFFFF;
constexpr uint32_t k_d9_slot_textures = 16;
constexpr uint32_t k_d9_memo_entries = 4096;

// ---- the index mode ----

// Read once: 2 when KT_D9_IDX16 begins "1" (relative 16-bit indices), else
// 1 when KT_D9_BASE begins "1" (relative indices, a base vertex a draw),
// else 0 (indices rebased to arena vertices; meshes get slots).
[[nodiscard]] int r3d_d9_idx_mode();

// ---- slots ----

// Every slot freed, every vertex owned by none.
void r3d_d9_slots_reset();
// Gives the range a slot, freeing every slot it overlaps; with vertices
// the slot learns the range's textures.
void r3d_d9_slot_range_with(uint32_t first, uint32_t count, const gm_vertex_t* vertices);
void r3d_d9_slot_range(uint32_t first, uint32_t count);
// The live slot that starts exactly at the vertex, or k_d9_no_slot;
// memoised within a picture.
[[nodiscard]] uint16_t r3d_d9_slot_of_mesh(uint32_t vertex);
// The same with -1 for none.
[[nodiscard]] int r3d_d9_mesh_slot(uint32_t vertex);
// The slot whose range holds the vertex, as a float, or -1.
[[nodiscard]] float r3d_d9_vertex_slot(uint32_t vertex);
// A new picture: the memo's entries go stale.
void r3d_d9_memo_advance();

// What a slot holds.
struct r3d_d9_slot_t {
  uint32_t first, count;  // a count of 0: free
};
[[nodiscard]] r3d_d9_slot_t r3d_d9_slot_at(uint32_t slot);
// A slot's texture pairs: the texture word and the wrap code (bit 2 mirror
// in u, bit 1 mirror in v, bit 0 alpha-tested).
struct r3d_d9_tex_pair_t {
  uint32_t texture;
  uint32_t wrap;
};
// The slot's pairs into out (room for k_d9_slot_textures); answers their
// count.
uint32_t r3d_d9_slot_textures(uint32_t slot, r3d_d9_tex_pair_t* out);
// The atlas epoch at which all of the slot's textures were resident.
[[nodiscard]] uint32_t r3d_d9_slot_epoch(uint32_t slot);
void r3d_d9_slot_set_epoch(uint32_t slot, uint32_t epoch);

struct r3d_d9_slot_counts_t {
  uint32_t live, most_live;
  uint64_t failures;         // ranges that found no free slot
  uint64_t textures_past;    // texture pairs a full slot dropped
  uint32_t owners;           // entries of the owner table
};
void r3d_d9_slot_counts(r3d_d9_slot_counts_t* out);

// ---- the 128-byte vertex ----

struct r3d_d9_vertex_t {
  float f[32];
};
static_assert(sizeof(r3d_d9_vertex_t) == 128);

// One vertex with float 31 = 0.
void r3d_d9_pack_vertex(const gm_vertex_t* in, r3d_d9_vertex_t* out);
void r3d_d9_pack_vertices(const gm_vertex_t* in, r3d_d9_vertex_t* out, uint32_t count);
// Each with float 31 = the slot of its arena vertex first + i.
void r3d_d9_pack_vertices_at(const gm_vertex_t* in, r3d_d9_vertex_t* out, uint32_t count, uint32_t first);
// The packing rules checked over 2,000,000 pseudo-random vertices against
// a plain conversion: the vertices whose results differ.
[[nodiscard]] uint32_t r3d_d9_pack_check();
// out[i] = indices[i] + base, wrapping.
void r3d_d9_rebase(uint32_t* out, const uint32_t* indices, uint32_t count, uint32_t base);

// ---- the tables made at start ----

// Makes the core's tables at their working size for this many arena
// vertices, so that nothing grows during the run: 0, and the tables are
// fixed from then on; -1 when some could not be made (they grow as before).
// Beside the slots' own tables: the shadow sheet, the atlas's tables and
// decode buffers, the merge tables and their run records.
int r3d_d9_prealloc(uint32_t vertex_count);
// 1 once r3d_d9_prealloc made every table: none grows from then on.
[[nodiscard]] int r3d_d9_tables_fixed();
// The slots' texture tables exist (the atlas needs them).
[[nodiscard]] int r3d_d9_slot_textures_ready();

// ---- tests ----

// Everything freed and forgotten: the tables, the memo, the index mode,
// the fixing by r3d_d9_prealloc.
void r3d_d9_mesh_reset();
