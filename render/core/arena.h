// The render side's copy of the mesh arenas and the per-field GPU data. The
// scene model keeps its meshes in two arenas that only grow and tells each
// field which ranges changed; a packet carries either the whole arenas or
// those ranges. Because ranges alone cannot rebuild a buffer, this module
// keeps a CPU mirror of both arenas: a GPU buffer that must grow is made
// anew from the mirror and never loses its contents. It also owns the
// per-field instance buffer and colour-table texture, the buffer-write
// primitive and the growable byte buffers the packets copy into. All of it
// runs on the thread that owns the device (the render thread, or the
// submitting thread when there is none).
#pragma once
#include <cstdint>

#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/device.h"

// ---- growable byte buffers ----

// Bytes with their length and capacity; the capacity stays between uses.
struct rb_t {
  uint8_t* data;
  uint64_t length;
  uint64_t capacity;
};

// Makes room for need bytes in all, growing to need + need/4 + 4096. When
// memory runs out it logs "[<tag>] out of memory (%lu bytes)" (the device's
// tag) and stops the program.
void rb_reserve(rb_t* b, uint64_t need);
// Appends n bytes.
void rb_add(rb_t* b, const uint8_t* source, uint64_t n);
// Appends count records of a plain type.
template <typename T>
void rb_add_items(rb_t* b, const T* items, uint64_t count) {
  rb_add(b, reinterpret_cast<const uint8_t*>(items), count * sizeof(T));
}
// Releases the memory; the buffer is empty with no capacity.
void rb_free(rb_t* b);
// Exchanges two buffers' blocks.
void rb_swap(rb_t* a, rb_t* b);
// The records a buffer holds, as a typed pointer (its blocks come from the
// allocator, aligned for any record).
template <typename T>
const T* rb_items(const rb_t& b) {
  return reinterpret_cast<const T*>(b.data);
}

// ---- the device ----

// The device the GPU copies live on; null puts the null row back. Buffers
// made on the previous device are forgotten, not released.
void arena_use_device(const render_device_ops* device);

// ---- the mirror ----

// Flags of arena_ensure: which buffer was made anew from the mirror.
constexpr int k_arena_new_vertices = 1;
constexpr int k_arena_new_indices = 2;

// The smallest GPU arenas, and the steps by which the mirror and the
// buffers grow beyond half again of the need.
constexpr uint32_t k_arena_min_vertices = 1048576;
constexpr uint32_t k_arena_min_indices = 4194304;
constexpr uint32_t k_arena_vertex_step = 65536;
constexpr uint32_t k_arena_index_step = 262144;
// How long a recreation waits for the GPU to finish with the old buffer.
constexpr uint32_t k_arena_fence_ms = 500;

// The flag byte of a vertex: 0 untextured, else 8 + mirror U x 4 + mirror V
// x 2 + contour.
[[nodiscard]] uint8_t arena_vertex_flags(uint32_t state);

// Copies count vertices into the mirror at first, with their texture words
// and flag bytes (m_verts).
void arena_m_verts(uint32_t first, const gm_vertex_t* source, uint32_t count);
// Copies count indices into the mirror at first (m_idx).
void arena_m_idx(uint32_t first, const uint32_t* source, uint32_t count);
// Makes the mirror hold at least v vertices and i indices (m_grow). Out of
// memory: "[<tag>-tex] out of memory" and the program stops.
void arena_m_grow(uint32_t vertices, uint32_t indices);

// How the GPU arenas grow past a need: to half again of it plus the step
// (k_arena_vertex_step, k_arena_index_step), and at least to the minimum.
// The render thread's buffers start large and wait for the GPU to finish
// with a replaced buffer; the direct path sizes them to the field.
struct arena_growth {
  uint32_t min_vertices, min_indices;
  int wait_for_gpu;
};
constexpr arena_growth k_arena_growth_packets{k_arena_min_vertices, k_arena_min_indices, 1};
constexpr arena_growth k_arena_growth_direct{0, 0, 0};

// Makes sure the GPU arenas hold at least the given counts: k_arena_new_*
// flags for the buffers made anew, which already hold the mirror.
int arena_ensure(uint32_t vertices, uint32_t indices, const arena_growth& growth = k_arena_growth_packets);
// 1 when both GPU arenas exist and hold at least the given counts.
[[nodiscard]] int arena_fits(uint32_t vertices, uint32_t indices);

// A packet's whole arenas: the mirror restarts as exactly these contents
// and the GPU buffers follow.
void arena_apply_whole(const rb_t& vertices, const rb_t& indices);
// The same from arrays of n vertices and k indices, growing as told.
void arena_apply_whole_items(const gm_vertex_t* vertices, uint32_t n, const uint32_t* indices, uint32_t k,
                             const arena_growth& growth);
// The direct path's upload of a GPU frame's own arenas: whole (the mirror
// restarts as the frame's arenas), or each dirty range into the mirror and
// the buffers. Buffers too small for the frame's arenas are made anew by
// the direct rule and the upload becomes whole; answers 1 when it went
// whole. A range upload needs ranges inside the frame's arenas (the caller
// checks them).
int arena_upload_frame(const r3d_gpu_frame_t* frame, int whole);
// A packet's dirty ranges (16-byte records, a remainder ignored) with the
// vertex and index data of all ranges concatenated in range order. A range
// whose data the buffers do not hold ends the walk there.
void arena_apply_ranges(const rb_t& ranges, const rb_t& vertices, const rb_t& indices);

// The arena check (KT_TEST_ARENA_CHECK): reads the GPU arenas back and
// compares them element by element with the scene model's arenas as a
// packet carried them, then the mirror's texture words and indices; logs
// the mismatch count, the first mismatch and up to 6 mismatching runs.
// Answers the number of mismatches found (reads that fail count whole).
uint64_t arena_verify(const rb_t& vertices, const rb_t& indices);

// ---- GPU pass timing (KT_D3D_PASS_TIMES=1) ----

// The composition marks its passes: 0 before the first, then the end of
// each of the four. Six sets of queries rotate so that a set is read
// several pictures after it was stamped, without waiting; a set that is not
// ready, or whose ticks are not trustworthy, is dropped. The average of
// every pass over 300 pictures is logged.
constexpr int k_pt_sets = 6;
constexpr int k_pt_marks = 5;
constexpr uint32_t k_pt_average_over = 300;
void pt_mark(int mark);
// What the timing has gathered: sets read, dropped, and the sums of the
// current average window in milliseconds.
struct pt_view {
  uint64_t read, dropped;
  uint32_t in_window;
  double sums_ms[k_pt_marks - 1];
};
void pt_state(pt_view* out);

// Writes the field's instances and, unless instances_only, its colour
// tables, growing their resources first.
void gpu_frame_upload(const r3d_gpu_frame_t* frame, int instances_only);
// Ends the program after the render side could not get bytes of memory.
[[noreturn]] void rc_out_of_memory(uint64_t bytes);

// ---- views for the drawing and the tests ----

struct arena_mirror_view {
  const gm_vertex_t* vertices;
  const uint32_t* texture_words;
  const uint8_t* flags;
  uint32_t vertex_count, vertex_capacity;
  const uint32_t* indices;
  uint32_t index_count, index_capacity;
  uint32_t epoch;  // moves with every write into the mirror
};
void arena_mirror(arena_mirror_view* out);

struct arena_gpu_view {
  rd_buffer vertices;
  uint32_t vertex_capacity;  // 0 while there is no buffer
  rd_buffer indices;
  uint32_t index_capacity;
  rd_buffer instances;
  uint32_t instance_capacity;
  rd_texture colour_tables;
  uint32_t colour_table_capacity;  // rows
  uint64_t upload_bytes;           // written by buffer writes and frame uploads
};
void arena_gpu(arena_gpu_view* out);

// Releases the GPU resources and frees the mirror (shutdown, and tests).
void arena_shutdown();
