// The D9 core's packet and its producer. Each field r3d_d9_submit turns the
// field's build result and the 2D canvas into one packet: the picture's
// parameters, private copies of the lists a picture needs (instances,
// draws, viewports, colour tables, previous poses) and the staged uploads
// that bring a back end's copies of the texture sheet and the arenas up to
// date. What is too large to copy goes by reference, and the producer then
// waits until a consumer has applied it. The packet waits in the queue
// (queue.h) until a consumer takes it. This module owns the producer and
// its memory of what earlier packets carried; it reaches the scene model
// through a record of its calls, which tests replace.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"

// ---- sizes ----

constexpr int k_d9_packets = 8;
constexpr int k_d9_max_uploads = 32;
// The caps of one packet's lists.
constexpr uint32_t k_d9_cap_instances = 6144;
constexpr uint32_t k_d9_cap_draws = 6144;
constexpr uint32_t k_d9_cap_ctabs = 16;
constexpr uint32_t k_d9_cap_viewports = 64;
// The lists buffer each packet slot reserves; the lists at the caps take
// 1,381,888 bytes of it.
constexpr size_t k_d9_lists_bytes = 1382144;
constexpr uint32_t k_d9_sheet_rows = 2048;
constexpr uint32_t k_d9_private_first = 2048, k_d9_private_rows = 1024;
constexpr size_t k_d9_row_bytes = 4096;  // 2,048 texels of 16 bits
// Bit 31 of a staged range's vertex count: only its texture coordinates
// changed.
constexpr uint32_t k_d9_uv_only = 0x80000000u;

// ---- the packet ----

// One staged upload: sheet chunks, and the arena as ranges or whole.
struct r3d_d9_upload_t {
  uint8_t* data;  // the staged bytes: a block of the state pool or of the heap
  int32_t heap;
  int32_t by_ref;      // the arena part goes by reference: the packet is synchronous
  int32_t whole;       // the whole arena goes up
  int32_t ranges_ref;  // the range list and the arenas are the live GPU frame's
  // One u64 a chunk: the first row in the low half, the row count in the
  // high half; their rows back to back after the list.
  const uint64_t* chunks;
  int32_t n_chunks;
  const uint16_t* rows;
  const gm_dirty_t* ranges;
  int32_t n_ranges;
  const gm_vertex_t* vertices;  // the ranges' vertices back to back, or the arena by reference
  const uint32_t* indices;
  const uint8_t* uv_only;  // one flag a range, by reference only
  const gm_vertex_t* arena;
  uint32_t n_vertices;
  const uint32_t* index_arena;
  uint32_t n_indices;
  const gm_mesh_range_t* meshes;  // whole arena in index mode 0
  int32_t n_meshes;
};

// A copy buffer of pixels.
struct r3d_d9_pixels_t {
  uint32_t* data;
  size_t used, capacity;  // bytes
};

enum r3d_d9_status : int32_t { k_d9_free = 0, k_d9_filling = 1, k_d9_queued = 2, k_d9_taken = 3 };

struct r3d_d9_staging_t {
  int32_t status;  // r3d_d9_status; changed under the queue's lock
  r3d_d9_pixels_t canvas, overlay;
  uint8_t* lists;       // k_d9_lists_bytes, reserved at set-up
  uint8_t* lists_heap;  // taken from the heap when the reserved one is missing
  r3d_d9_upload_t uploads[k_d9_max_uploads];
  int32_t n_uploads;
  int32_t has_sheet;
  int32_t whole;
  int32_t sync;  // the producer waits until it is applied
  int32_t applied;
};

struct r3d_d9_packet_t {
  uint64_t field;
  uint64_t serial;  // 1 for the first packet made
  int32_t has_3d;
  int32_t shot;  // drawn exactly: never folded away, blended or skipped
  int32_t canvas_w, canvas_h;
  int32_t view_x, view_y, view_w, view_h;
  int32_t smooth;
  int32_t internal_w, internal_h;
  int32_t bb_w, bb_h;
  double aspect;
  const uint32_t* canvas;  // copies, or null
  const uint32_t* overlay;
  // Only the viewport records and their count are set, pointing into the
  // packet's lists; gpu points at gframe or is null.
  r3d_frame_t frame;
  // The GPU frame's lists in the packet's lists; the arena and range
  // pointers stay null.
  r3d_gpu_frame_t gframe;
  r3d_d9_staging_t* staging;
};

// ---- the producer ----

// Makes and publishes one packet. A null build makes a 2D-only packet; the
// canvas and overlay are copied only when both are given.
void r3d_d9_submit(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay, int canvas_w,
                   int canvas_h, int view_x, int view_y, int view_w, int view_h, int smooth, int internal_w,
                   int internal_h, int bb_w, int bb_h, double aspect, uint64_t field, int shot);

// ---- the scene model as the producer reaches it ----

struct r3d_d9_scene_t {
  // The native texture sheet, or null when textures do not go there.
  const uint16_t* (*native_sheet)();
  // 1 with the changed-rows map (one bit a row) handed over and cleared; 0
  // with the map untouched when the native sheet is not in use.
  int (*rows_take)(uint32_t map[64]);
  int32_t (*private_gen)();
  uint32_t (*meshes)(const gm_mesh_range_t** out);
  // The back end took the GPU frame's changes.
  void (*ack)();
};
// Null: the scene model's own calls.
void r3d_d9_set_scene(const r3d_d9_scene_t* scene);

// ---- the oracle ----

// Fields wanted for a diagnostic shot get their build handed to the
// oracle. Until an oracle is installed no field is wanted.
struct r3d_d9_oracle_t {
  int (*shot_wanted)(uint64_t field);
  void (*oracle)(const r3d_frame_t* build, uint64_t field, int canvas_w, int32_t ranges, uint64_t vertices,
                 int whole, float near_limit);
};
void r3d_d9_set_oracle(const r3d_d9_oracle_t* oracle);
[[nodiscard]] int r3d_d9_shot_wanted(uint64_t field);

// ---- tests ----

// The producer's memory forgotten (generations, serial, the logged-line
// counts) and the scene model's own calls back.
void r3d_d9_producer_reset();
