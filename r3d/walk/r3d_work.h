// The scene work state that walks and decoders write into: the memories
// they read, the matrix-table base, the CPU vertices and batches with their
// per-viewport lists, the viewport records, the current viewport's lighting
// values, the colour-table base, the node path and the line-of-sight ray.
// There are two: one for builds and one for line of sight, chosen per
// thread, so a line-of-sight walk never disturbs a build's arrays.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

// The memories a walk reads: each a pointer to 32-bit words as the guest
// wrote them (VROM's in big-endian byte order, as loaded) and its size in
// bytes. A missing memory has a null pointer or size 0.
struct r3d_mem_view_t {
  const uint32_t* cull_lo;
  const uint32_t* cull_hi;
  const uint32_t* poly;
  const uint32_t* vrom;
  uint64_t cull_lo_bytes;
  uint64_t cull_hi_bytes;
  uint64_t poly_bytes;
  uint64_t vrom_bytes;
};

// The state inherited down the scene tree, passed by value.
struct r3d_node_state_t {
  float scale;    // LOD size scale, 1 at a viewport root
  float opacity;  // 1 at the root
  int32_t tex_x;  // texture offset in texels
  int32_t tex_y;
  uint32_t page_bits;  // bit 0 page bit, bit 1 private page
  int32_t no_cull;     // no LOD culling from here down
};

// The lighting values of a viewport, as its decode gives them.
struct r3d_lighting_t {
  float left, right, bottom, top;  // frustum edges at unit distance
  float sun[3];                    // sun direction in view axes
  float sun_level;
  float ambient;
  int32_t no_negative_light;
  float fog_density;
  float fog_offset;
  uint32_t lod_base;  // culling word address of the LOD table
};

// Growing batch arrays double their capacity from a fixed first size.
struct r3d_batch_list_t {
  r3d_batch_t* batches;
  uint32_t count;
  uint32_t capacity;
};

constexpr uint32_t k_r3d_path_words = 96;

// The models the work state's decodes keep (r3d_model.h).
struct r3d_model_cache_t;

struct r3d_work_t {
  r3d_mem_view_t mem;
  uint32_t matbase;  // culling word address of the current matrix table
  r3d_vertex_t* vertices;
  uint32_t vertex_count, vertex_capacity;
  r3d_batch_t* batches;  // the build's final batches, gathered by priority
  uint32_t batch_count, batch_capacity;
  r3d_vp_t viewports[k_r3d_max_viewports];
  uint32_t viewport_count;
  r3d_batch_list_t opaque[k_r3d_max_viewports];
  r3d_batch_list_t translucent[k_r3d_max_viewports];
  uint32_t current_viewport;
  r3d_lighting_t light;
  uint32_t ctab;  // 20-bit polygon-RAM word address of the colour table
  uint32_t node_count, model_count, polygon_count;
  int32_t recording;  // models go to the walk's draw list, not decoded
  uint32_t path[k_r3d_path_words];
  uint32_t path_depth;  // entries past the 96th are counted, not stored
  int32_t los_mode;
  float ray[3];  // view-space direction of the line-of-sight ray
  int32_t canvas_override;  // 0 none, else the canvas width + 1
  r3d_model_cache_t* models;  // made at the first decode
};

// The colour-table base both work states start from.
constexpr uint32_t k_r3d_ctab_start = 1024;

// The work state of the calling thread: the build's unless the thread chose
// another.
r3d_work_t* r3d_work();
// The two work states.
r3d_work_t* r3d_work_main();
r3d_work_t* r3d_work_los();
// Chooses the calling thread's work state (null: the build's).
void r3d_work_use(r3d_work_t* work);

// The board step times ten (21 for step 2.1).
[[nodiscard]] int r3d_step();
void r3d_step_set(int step);

// A work state's arrays and kept models freed, and the state zeroed.
void r3d_work_release(r3d_work_t* w);
// Tests and start-up only: both work states zeroed with their arrays freed,
// the calling thread back on the build's, the step 21.
void r3d_work_reset();
