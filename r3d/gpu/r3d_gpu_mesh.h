// The GPU mesh arenas and the mesh builder. A back end that draws GPU frames
// gets every model decoded once into a mesh: wide vertices in one shared
// vertex arena and triangle indices, relative to the mesh's first vertex, in
// one shared index arena. Fields then only place instances of cached meshes.
// This module owns the mesh vertex, the two arenas with their growth and
// reservation rules, the mesh record, the builder gm_build and the
// operations the back ends call (r3d_gpu_*). Which meshes are kept, moved
// or evicted across fields is the mesh cache's; it reaches the arenas
// through the functions below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_work.h"

// ---- the mesh vertex ----

// The GPU vertex program's input record. Every vertex of one polygon pass
// carries the polygon's face normal, side, position sum, material alpha,
// state and texture words, so vertices are never shared between polygons.
struct gm_vertex_t {
  float position[3];  // model space
  float shade;
  float normal[3];     // the vertex normal when smooth, else the polygon normal
  float vertex_count;  // 3 or 4
  float face_normal[3];
  float side;  // +1 first pass, -1 second pass of a double-sided polygon
  float position_sum[3];
  float material_alpha;  // before the node's opacity
  float uv[2];           // texels, the coordinate scale applied
  uint32_t state;
  uint32_t texture;
  uint32_t colour_index;   // word 4 bits 8-19 when the colour is from the table
  uint32_t direct_colour;  // R bits 16-23, G 8-15, B 0-7 when direct
};
static_assert(sizeof(gm_vertex_t) == 88);
static_assert(offsetof(gm_vertex_t, face_normal) == 32);
static_assert(offsetof(gm_vertex_t, uv) == 64);
static_assert(offsetof(gm_vertex_t, state) == 72);
static_assert(offsetof(gm_vertex_t, direct_colour) == 84);

// State word bits.
constexpr uint32_t k_gm_lit = 1u << 0;
constexpr uint32_t k_gm_fixed = 1u << 1;
constexpr uint32_t k_gm_smooth = 1u << 2;
constexpr uint32_t k_gm_specular = 1u << 3;
constexpr uint32_t k_gm_textured = 1u << 4;
constexpr uint32_t k_gm_mirror_u = 1u << 5;
constexpr uint32_t k_gm_mirror_v = 1u << 6;
constexpr uint32_t k_gm_contour = 1u << 7;
constexpr uint32_t k_gm_tex_alpha = 3u << 8;
constexpr uint32_t k_gm_table_colour = 1u << 10;
constexpr int k_gm_spec_exp_shift = 12;    // 2 bits
constexpr int k_gm_fog_shift = 14;         // 5 bits
constexpr int k_gm_spec_level_shift = 19;  // 6 bits

// Texture word fields.
constexpr int k_gm_tex_y_shift = 11;
constexpr uint32_t k_gm_tex_page = 1u << 21;
constexpr int k_gm_tex_format_shift = 22;
constexpr int k_gm_tex_width_shift = 26;
constexpr int k_gm_tex_height_shift = 29;

// ---- meshes ----

// A stretch of a mesh's translucent indices of one kind.
struct gm_run_t {
  uint32_t first_index;  // in the index arena
  uint32_t count;
  uint8_t kind;  // k_gm_run_*
  uint8_t pad[3];
};
static_assert(sizeof(gm_run_t) == 12);

constexpr uint8_t k_gm_run_alpha = 0;    // polygon alpha below 0.999
constexpr uint8_t k_gm_run_texture = 1;  // texture translucency

// The uv-list mark of a vertex whose texture-coordinate word lies past its
// memory; bit 31 of an entry marks whole-texel coordinates.
constexpr int32_t k_gm_uv_missing = 0x7FFFFFFE;
constexpr uint32_t k_gm_uv_whole = 0x80000000u;

// One cached model. The index range holds the opaque list, then the
// translucent list (covered by the runs), then every triangle in model
// order.
struct gm_mesh_t {
  uint32_t model;  // the key
  uint8_t present;
  uint8_t incomplete;  // set while building; stays set when a build failed
  uint8_t poly_ram;    // the model lies in polygon RAM
  uint32_t stamp;      // build stamp of the last field that used it; 0 never
  uint32_t first_vertex, vertex_count, vertex_range;
  uint32_t first_opaque, opaque_count, first_all, all_count, index_range;
  uint32_t first_run, run_count;
  uint32_t model_start;  // byte offset in polygon RAM
  uint32_t model_bytes;
  uint32_t* copy;  // the model's words when it was built (lp_get)
  int32_t* uv;     // per vertex, its texture-coordinate word (malloc)
  uint32_t uv_count;
  uint8_t uv_valid;
  int32_t newer, older;
  uint8_t in_recency;
  uint8_t has_contour;  // an opaque contour polygon: its draws may discard pixels
};

// Where an in-place rebuild must stay. The caller has pointed the arena
// ends at the mesh's own ranges (gm_set_ends).
struct gm_limits_t {
  uint32_t vertex_limit;    // the vertex end may not pass it
  uint32_t index_limit;     // past it the indices go to index_real_end
  uint32_t index_real_end;  // the index arena's end outside the mesh
  uint32_t first_run;       // the mesh's own runs
  uint32_t run_room;
};

// gm_build's results.
constexpr int k_gm_built = 1;
constexpr int k_gm_failed = 0;     // an arena could not grow: not drawn this field
constexpr int k_gm_overflow = -1;  // the vertices do not fit inside the limit

// (Re)builds the mesh of the model at address at the arena ends, or inside
// limits when they are given, from the calling thread's work state's
// memories. On failure the vertex end returns to where it was and the mesh
// stays incomplete.
int gm_build(gm_mesh_t* mesh, uint32_t address, const gm_limits_t* limits = nullptr);
// The same over the given memories.
int gm_build_from(const r3d_mem_view_t* view, gm_mesh_t* mesh, uint32_t address, const gm_limits_t* limits);
// Frees the mesh's model copy and uv list.
void gm_release_words(gm_mesh_t* mesh);

// ---- the arenas, as the mesh cache and the GPU frame reach them ----

gm_vertex_t* gm_vertex_arena(uint32_t* end, uint32_t* capacity);
uint32_t* gm_index_arena(uint32_t* end, uint32_t* capacity);
gm_run_t* gm_runs(uint32_t* count);
void gm_set_ends(uint32_t vertex_end, uint32_t index_end, uint32_t run_count);

// The vertex limit above which the cache evicts, and the reservation.
[[nodiscard]] uint32_t gm_vert_limit();
// A failed arena growth asks the cache to drop every mesh at the next build.
[[nodiscard]] int gm_drop_requested();
void gm_drop_done();
// The peak ends, raised to the current ends.
void gm_note_peaks();
// Meshes built and their vertices since the reset.
void gm_built_counts(uint64_t* meshes, uint64_t* vertices);
// The GPU frame counts a draw the draw-chunk pool could not take.
void gm_note_pool_exhausted();
// Grows the working lists to their minimum capacities, ignoring failure.
void gm_reserve_lists();
// The working lists' capacities: the dirty ranges and their uv marks, the
// opaque, translucent and all-triangle index lists, the
// build's runs and the arena's runs.
struct gm_list_caps_t {
  uint32_t dirty, uv, t0, t1, t2, build_runs, runs;
};
void gm_list_capacities(gm_list_caps_t* out);

// The dirty ranges the back end uploads; the mesh cache appends them.
struct gm_dirty_t {
  uint32_t first_vertex, vertex_count, first_index, index_count;
};
static_assert(sizeof(gm_dirty_t) == 16);
struct gm_dirty_list_t {
  gm_dirty_t* ranges;
  uint8_t* uv_only;  // per range: 1 when only texture coordinates changed
  uint32_t count, capacity, uv_capacity;
  int32_t all;  // the whole arenas are dirty
};
gm_dirty_list_t* gm_dirty();

// Ends the program after a working list could not grow to bytes.
[[noreturn]] void gm_oom(const char* list, uint64_t bytes);

// ---- what the mesh cache provides ----

// The mesh table as the cache holds it, and its creation at a first size
// when none exists. A null row: no table.
struct gm_cache_hooks_t {
  gm_mesh_t* (*table)(uint32_t* slots);
  void (*reserve_table)(uint32_t slots);
};
void gm_set_cache_hooks(const gm_cache_hooks_t* hooks);

// ---- the back ends' operations ----

void r3d_gpu_want_batches(int on);
[[nodiscard]] int r3d_gpu_batches_wanted();
void r3d_gpu_set_vert_limit(uint32_t vertices);
void r3d_gpu_reserve();
void r3d_gpu_reserve_sizes(uint32_t* vertices, uint32_t* indices);
void r3d_gpu_ack();
[[nodiscard]] uint64_t r3d_gpu_grow_failures();
void r3d_gpu_arena_peaks(uint32_t* peak_vertices, uint32_t* peak_indices, uint32_t* vertex_capacity,
                         uint32_t* index_capacity, double* mib);
// The present, complete meshes with indices, as {first vertex, vertex range
// size, first index, index range size}; the array is this module's and
// valid until the next call.
struct gm_mesh_range_t {
  uint32_t first_vertex, vertex_range, first_index, index_range;
};
uint32_t r3d_gpu_meshes(const gm_mesh_range_t** out);

// ---- tests, benchmarks and start-up ----

// Everything freed and empty, limits and switches forgotten, no hooks.
void r3d_gpu_mesh_reset();
