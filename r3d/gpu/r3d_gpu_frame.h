// The GPU frame of a field: what a back end that draws on the GPU receives
// instead of CPU vertices and batches. It points at the mesh cache's
// persistent arenas and adds, for this field only, one instance per
// draw-list leaf with its metadata, one GPU viewport record per viewport,
// the colour tables the instances use and the draws in issue order. This
// module owns those records, the per-field set-up gd_begin, the leaf
// conversion gd_more_v and the per-viewport draw-item lists with their
// shared page pool.
#pragma once
#include <cstdint>

#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/walk/r3d_drawlist.h"

// ---- the records ----

// The vertex program's per-instance stream.
struct r3d_gpu_inst_t {
  float r0[4], r1[4], r2[4];  // model-view rows, translation in the fourth float
  // opacity; the reciprocal of the LOD scale (1 when the scale is 0), which
  // scales normals; two zeros
  float im[4];
  // colour-table number; texture x and y offsets; page bits (bit 1 the
  // private page, bit 0 page flip)
  uint32_t iu[4];
};
static_assert(sizeof(r3d_gpu_inst_t) == 80);

// Per instance, what pose matching and blending need to know of its leaf.
struct r3d_gpu_meta_t {
  uint64_t identity;  // 0: none
  uint32_t snap;      // non-zero: never blended
  uint32_t viewport;
  uint64_t owner;
  uint32_t model;  // the mesh key
  uint32_t zero;
};
static_assert(sizeof(r3d_gpu_meta_t) == 32);

// A viewport's constants for the vertex program.
struct r3d_gpu_vp_t {
  float proj[4];  // 2/(r-l), (r+l)/(r-l), 2/(t-b), (t+b)/(t-b)
  float sun[3];
  float sun_level;
  float ambient;
  int32_t no_negative_light;
  float fog_density;
  float fog_offset;
  float camera[12];  // 3 x 4, row-major
};
static_assert(sizeof(r3d_gpu_vp_t) == 96);

// Words of one colour table.
constexpr uint32_t k_gd_ctab_words = 4096;
// Colour tables a field may read; later bases share table 0.
constexpr uint32_t k_gd_max_ctabs = 1024;
// Draw items a viewport list may hold, and pages the pool hands out a field.
constexpr uint32_t k_gd_list_items = k_gm_draw_page * k_gm_list_pages;
constexpr uint32_t k_gd_pool_pages = 128;
// Below this opacity a leaf is drawn blended as a whole.
constexpr float k_gd_opaque = 0.999f;

struct pv_table_t;

// The field's GPU output. One static record, rewritten at every GPU build;
// every pointer stays valid until the next build.
struct r3d_gpu_frame_t {
  const gm_vertex_t* verts;
  uint32_t nverts;
  const uint32_t* idx;
  uint32_t nidx;
  uint32_t arena_gen;  // a new value: upload the whole arenas
  const gm_dirty_t* dirty;
  int32_t ndirty;           // -1: the whole arenas are dirty
  const uint8_t* dirty_uv;  // per range: 1 for a texture-coordinate patch
  const r3d_gpu_vp_t* vp;   // 64 slots, the viewport index is the slot
  const r3d_gpu_inst_t* inst;
  uint32_t ninst;
  const r3d_gpu_meta_t* meta;
  const r3d_gpu_draw_t* draws;  // in issue order
  uint32_t ndraws;
  const uint32_t* ctab;  // table k at word 4096 k
  uint32_t nctab;
  int32_t step;  // the board step value
  // The previous poses, all null or 0 while they are not tracked.
  const float* pmv;    // per instance a 3 x 4 pose to blend from
  const float* pproj;  // per viewport the projection to blend from
  uint64_t field;
  const pv_table_t* prev_tab;  // the previous field's poses; null without one
  uint64_t prev_field;         // the field of those poses; 0 without them
  uint32_t nnewest;            // instances at their newest pose
};

// The instance of a leaf with this pose and node state using colour table
// number table, and the record of a viewport with these lighting values and
// camera rows (null: zeros).
[[nodiscard]] r3d_gpu_inst_t gd_instance_of(const float matrix[16], r3d_node_state_t state, uint32_t table);
[[nodiscard]] r3d_gpu_vp_t gd_viewport_of(const r3d_lighting_t& light, const float camera[3][4]);

// ---- a field ----

// Per-field set-up before any leaf. clear = 1 when the field has no CPU
// batches, 0 when they are built beside the frame.
void gd_begin(int clear);
// Converts the viewports and leaves new since the previous call of this
// field; the counts are totals so far, so it may follow every chunk.
void gd_more_v(const r3d_dl_vp_t* items, uint32_t nvp, const r3d_dl_leaf_t* leaves, uint32_t nleaf);
// Appends an item to a viewport's draw-item list; dropped and counted when
// the list or the pool is full.
void gd_push(gm_draw_list_t* list, const r3d_gpu_draw_t& item);
// Orders the draws and fills the frame record; answers it.
const r3d_gpu_frame_t* gd_fill_frame(int32_t step);
// The frame as last filled.
const r3d_gpu_frame_t* r3d_gpu_frame();
// 64-bit FNV-1a over the frame's counts, this field's viewport records,
// instances, metadata, draws and colour tables; with ranges also over the
// vertices and indices of every dirty range (the whole arenas when all are
// dirty).
[[nodiscard]] uint64_t gd_frame_hash(const r3d_gpu_frame_t* frame, int ranges);

// ---- the field's records, for the comparison and the tests ----

struct gd_view_t {
  const r3d_gpu_inst_t* inst;
  const r3d_gpu_meta_t* meta;
  uint32_t ninst;
  const r3d_gpu_vp_t* vp;  // 64 slots
  uint32_t nvp;            // viewports converted this field
  const uint32_t* ctab;
  uint32_t nctab;
  const uint32_t* ctab_base;  // the base word address of each table
  gm_draw_lists_t lists;      // the per-viewport draw-item lists
};
void gd_view(gd_view_t* out);
// The draw item of a list at a position (below its count and stored).
const r3d_gpu_draw_t* gd_list_item(const gm_draw_list_t* list, uint32_t at);

struct gd_counts_t {
  uint32_t pages_used, pages_peak;
  uint64_t items_past;  // items no page could take
  uint32_t inst_capacity, ctab_capacity;  // in instances and in tables
  uint32_t retired;                       // arrays waiting to be freed
};
void gd_counts(gd_counts_t* out);

// While another thread may still read the instance and metadata arrays,
// growth keeps the old arrays in the retire queue instead of freeing them;
// gd_free_retired frees them once nobody reads them.
void gd_keep_arrays(int on);
void gd_free_retired();

// The build produces GPU frames: the back end's enable flag, or the
// diagnostic switch when it says 0 or 1 (2 counts as 0).
[[nodiscard]] int r3d_gpu_active();
// The capacities of the GPU lists as one line.
void r3d_gpu_lists_text(char* text, uint32_t size);

// ---- tests and start-up ----

// Everything freed and empty.
void r3d_gpu_frame_reset();
