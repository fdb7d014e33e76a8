// The GPU mesh cache: keeps the meshes of the arenas across fields. It owns
// the mesh table keyed by model address, the build stamps that tell which
// meshes a field used, the revalidation of polygon-RAM models (reuse,
// texture-coordinate patch, rebuild), the free-block lists and the moving of
// meshes into holes, least-recently-used eviction, the limits that drop the
// whole cache, the dirty ranges the back end uploads and the final order of
// a field's draws. The GPU frame drives it leaf by leaf (gm_mesh_use) after
// one gm_build_start per GPU build.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_mesh.h"

// ---- the mesh table ----

// The mesh of the model, found or inserted, made current for this build:
// reused, patched, rebuilt or built, touched in the recency order and its
// dirty ranges added. An incomplete result (a failed build) draws nothing
// this field. The record stays valid until the next call that inserts.
gm_mesh_t* gm_mesh_use(uint32_t model);
// The record of the model, or null; no side effect.
const gm_mesh_t* gm_mesh_find(uint32_t model);
// The table's slots and their number, and the meshes in it.
gm_mesh_t* gm_mesh_table(uint32_t* slots);
[[nodiscard]] uint32_t gm_mesh_count();
// The current build stamp and the arena generation (both start at 1).
[[nodiscard]] uint32_t gm_stamp();
[[nodiscard]] uint32_t gm_arena_gen();
// Orders meshes by stamp, oldest first.
[[nodiscard]] int gm_stamp_cmp(const gm_mesh_t* a, const gm_mesh_t* b);

// ---- a GPU build ----

// Once per GPU build, before its leaves: the next stamp, the pending
// reservation, the drop after a failed growth, eviction above the vertex
// limit and the drop of a cache that stayed too large.
void gm_build_start();
// Frees meshes until that many vertices are free, then trims the arena ends.
void gm_evict(uint32_t wanted);
// Drops every mesh.
void gm_reset();

// ---- free blocks ----

struct gm_block_t {
  uint32_t start, count;
};
// Blocks sorted by start that never touch.
struct gm_free_list_t {
  gm_block_t* at;
  uint32_t count, capacity;
};
gm_free_list_t* gm_free_vertices();
gm_free_list_t* gm_free_indices();
// Best fit: the smallest block that holds count (the earliest among equals),
// shrunk from its front. 0 when none is large enough.
[[nodiscard]] int gfree_take(gm_free_list_t* list, uint32_t count, uint32_t* start);
// Inserts a block, merging it with the blocks it touches.
void gfree_add(gm_free_list_t* list, uint32_t start, uint32_t count);

// ---- dirty ranges ----

// Appends a range for the back end to upload; past 0x8000 ranges in one
// field the whole arenas count as dirty instead.
void gm_dirty_k(uint32_t first_vertex, uint32_t vertex_count, uint32_t first_index, uint32_t index_count,
                uint8_t uv_only);

// ---- draw order ----

// A draw as the back end issues it.
struct r3d_gpu_draw_t {
  uint32_t first_index;
  uint32_t index_count;
  uint32_t base_vertex;  // the mesh's first vertex in the arena
  uint32_t instance;
  uint8_t viewport;
  uint8_t state;  // 0 opaque, 1 blended with depth written, 2 blended without
  uint8_t kill;   // its pixels may be discarded
  uint8_t zero;
};
static_assert(sizeof(r3d_gpu_draw_t) == 20);

constexpr uint32_t k_gm_draw_page = 256;   // draws a page
constexpr uint32_t k_gm_list_pages = 128;  // pages a list may hold

// One viewport's draw list: its draws lie in pages of the GPU frame's pool.
struct gm_draw_list_t {
  uint32_t count;
  uint16_t pages[k_gm_list_pages];
};

// What the GPU frame hands over for ordering: its draw pool, and per
// viewport its priority and its opaque and translucent lists.
struct gm_draw_lists_t {
  const r3d_gpu_draw_t* pool;  // pages of k_gm_draw_page draws
  uint32_t pool_pages;
  const r3d_vp_t* viewports;
  const gm_draw_list_t* opaque;
  const gm_draw_list_t* translucent;
  uint32_t viewport_count;
};

// The GPU frame's side: where its draw lists are. A null row: no lists.
struct gm_frame_hooks_t {
  void (*draw_lists)(gm_draw_lists_t* out);
};
void gm_set_frame_hooks(const gm_frame_hooks_t* hooks);

// Concatenates the per-viewport lists into the frame's draw array: by
// priority 0 to 3, each priority's opaque lists in viewport order, then its
// translucent lists.
void gm_order_draws();
// The frame's draw array, valid until the next gm_order_draws.
const r3d_gpu_draw_t* gm_draws(uint32_t* count);
[[nodiscard]] uint32_t gm_draw_capacity();

// ---- counters ----

struct gm_cache_counts_t {
  uint64_t evicted_meshes, evicted_vertices, evict_scans;
  uint64_t drops;
  uint64_t moved_meshes, moved_vertices;
  uint64_t uv_patches, uv_patched_vertices;
};
void gm_cache_counts(gm_cache_counts_t* out);

// ---- tests, benchmarks and start-up ----

// Everything freed and empty, stamp and generation 1, switches forgotten,
// the table hooks installed again in the mesh arenas.
void r3d_gpu_cache_reset();
