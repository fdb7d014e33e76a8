// The device-operations record: everything the picture core asks of a GPU
// back end, as one record of function pointers. A back end (GL on Linux,
// Direct3D 11 on Windows) fills it and decides nothing; the shared core in
// render/core/ holds it and makes every choice of what to create, write,
// draw and present. Objects are named by small handles that the back end
// numbers: a handle of id 0 is none, and every entry accepts it and does
// nothing with it.
#pragma once
#include <cstdint>

// ---- handles ----

struct rd_buffer {
  uint32_t id;
};
struct rd_texture {
  uint32_t id;
};
// A colour target with an optional depth buffer; id 0 is the back buffer.
struct rd_target {
  uint32_t id;
};
struct rd_program {
  uint32_t id;
};
struct rd_query {
  uint32_t id;
};

// ---- kinds and states ----

enum rd_buffer_kind : int {
  k_rd_vertex_arena = 0,  // default usage, vertex binding: written by sub-range
  k_rd_index_arena = 1,   // default usage, index binding (32-bit indices)
  k_rd_dynamic_vertex = 2,  // CPU-writable, rewritten whole with fill_dynamic
  k_rd_constants = 3,       // CPU-writable constant block
  k_rd_upload = 4,          // CPU-writable staging, bound nowhere: the source of copy_buffer
};

enum rd_query_kind : int {
  // Brackets timestamps: its result is the tick frequency and whether the
  // ticks between its begin and end can be trusted.
  k_rd_query_disjoint = 0,
  k_rd_query_timestamp = 1,  // the GPU's tick count when the work before it is done
};

enum rd_texture_format : int {
  k_rd_bgra8 = 0,  // 8-bit blue, green, red, alpha
  k_rd_r16ui = 1,  // the texture sheet
  k_rd_r32ui = 2,  // colour tables
};

enum rd_texture_use : int {
  k_rd_tex_default = 0,  // written by write_texture as a sub-resource update
  k_rd_tex_dynamic = 1,  // CPU-writable, rewritten whole by write_texture
};

enum rd_stage : int { k_rd_vertex_stage = 0, k_rd_pixel_stage = 1 };

enum rd_blend : int { k_rd_blend_off = 0, k_rd_blend_alpha = 1 };

// Depth tests pass on "greater": depth is cleared to 0 and grows nearer.
enum rd_depth : int { k_rd_depth_write = 0, k_rd_depth_nowrite = 1, k_rd_depth_off = 2 };

enum rd_filter : int { k_rd_point = 0, k_rd_linear = 1 };

// The vertex layouts the programs read: the 64-byte CPU vertex, or the
// 88-byte mesh vertex with the 80-byte instance as a second stream.
enum rd_layout : int { k_rd_layout_cpu = 0, k_rd_layout_gpu = 1, k_rd_layout_none = 2 };

// ---- the record ----

struct render_device_ops {
  // The back end's name, which opens its log lines and the core's lines
  // about its device in brackets ("gl" gives "[gl] ...").
  const char* tag;

  // ---- targets ----

  // The back buffer's size: 1, or 0 when there is none.
  int (*back_buffer_size)(int* width, int* height);
  // Unbinds the targets, releases the back buffer's views and depth,
  // resizes the swap chain's buffers and remakes them: 1 when done.
  int (*resize_back_buffer)(int width, int height);
  // A colour target of w x h that can also be sampled, with a depth buffer
  // when with_depth is 1; {0} when it cannot be made.
  rd_target (*create_target)(int width, int height, int with_depth);
  void (*release_target)(rd_target target);
  // Draws go to the target (and its depth when with_depth is 1).
  void (*bind_target)(rd_target target, int with_depth);
  void (*clear_colour)(float red, float green, float blue, float alpha);
  // Clears the bound depth buffer.
  void (*clear_depth)(float depth);
  // Copies the rectangle of the back buffer into target (0, 0).
  void (*copy_back_buffer)(rd_target destination, int x, int y, int width, int height);

  // ---- buffers ----

  // A buffer of bytes, its first initial_bytes from initial (zero-filled
  // behind them) when initial is given; {0} when it cannot be made.
  rd_buffer (*create_buffer)(rd_buffer_kind kind, uint64_t bytes, const uint8_t* initial,
                             uint64_t initial_bytes);
  void (*release_buffer)(rd_buffer buffer);
  // Writes [offset, offset + bytes) of a default-usage buffer.
  void (*write_buffer)(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes);
  // Maps a CPU-writable buffer with discard and copies bytes to its start:
  // 1, or 0 when the map failed (the buffer keeps its contents).
  int (*fill_dynamic)(rd_buffer buffer, const uint8_t* source, uint64_t bytes);
  // Copies [offset, offset + bytes) of a buffer back: 1, or 0 when it
  // cannot.
  int (*read_buffer)(rd_buffer buffer, uint64_t offset, uint8_t* destination, uint64_t bytes);

  // ---- textures ----

  rd_texture (*create_texture)(rd_texture_format format, int width, int height, rd_texture_use use);
  void (*release_texture)(rd_texture texture);
  // Writes the rectangle from rows of row_pitch bytes: 1, or 0 when a
  // dynamic texture could not be mapped.
  int (*write_texture)(rd_texture texture, int x, int y, int width, int height,
                       const uint8_t* source, uint32_t row_pitch);
  // Copies the rectangle back into rows of row_pitch bytes: 1, or 0 when
  // the rectangle leaves the texture, the rows are shorter than it or the
  // texture cannot be read.
  int (*read_texture)(rd_texture texture, int x, int y, int width, int height, uint8_t* destination,
                      uint32_t row_pitch);

  // ---- programs and states ----

  // The named program of the shared program text for the stage; {0} when
  // it does not compile or is refused.
  rd_program (*create_program)(rd_stage stage, const char* name);
  // Checks the vertex layout against the vertex program's inputs: 1 when
  // the device takes the pair, 0 when it refuses it.
  int (*check_layout)(rd_program vertex, rd_layout layout);
  // The programs of later draws with their vertex layout: 0 when the
  // device refuses them (the draws then draw nothing).
  int (*set_programs)(rd_program vertex, rd_program pixel, rd_layout layout);
  void (*set_blend)(rd_blend blend);
  void (*set_depth)(rd_depth depth);
  void (*set_scissor_test)(int on);
  // Stream 0 and, for the instanced layout, stream 1, with their strides.
  void (*bind_vertices)(rd_buffer stream0, uint32_t stride0, rd_buffer stream1, uint32_t stride1);
  void (*bind_indices)(rd_buffer indices);
  // A texture, or a target's colour, as the stage's resource slot; {0}
  // unbinds the slot.
  void (*bind_texture)(rd_stage stage, uint32_t slot, rd_texture texture);
  void (*bind_target_texture)(rd_stage stage, uint32_t slot, rd_target target);
  void (*bind_sampler)(rd_stage stage, uint32_t slot, rd_filter filter);
  void (*bind_constants)(rd_stage stage, uint32_t slot, rd_buffer constants);

  // ---- drawing ----

  void (*set_viewport)(float x, float y, float width, float height, float depth_min,
                       float depth_max);
  void (*set_scissor)(int x, int y, int width, int height);
  // Triangle lists.
  void (*draw_indexed_instanced)(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                 int32_t base_vertex, uint32_t first_instance);
  void (*draw)(uint32_t vertex_count, uint32_t first_vertex);

  // ---- read-back, fence and present ----

  // The back buffer as width x height pixels (blue in bits 0-7, alpha in
  // 24-31), rows top first: 1, or 0 when it cannot be read.
  int (*read_back)(uint32_t* pixels, int width, int height);
  // Waits until the GPU has done everything asked so far, at most
  // timeout_ms: 1 when it has, 0 when the wait gave up.
  int (*wait_idle)(uint32_t timeout_ms);
  // sync_interval 1 waits for the vertical blank, 0 does not.
  void (*present)(int sync_interval);

  // ---- uploads through a staging buffer ----

  // Maps a CPU-writable buffer, with discard when discard is 1 (the old
  // contents may go) or else without overwrite (the caller promises not to
  // touch bytes the GPU may still read), copies bytes at offset and unmaps:
  // 1, or 0 when the map failed.
  int (*map_write)(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes, int discard);
  // Copies bytes between buffers on the GPU.
  void (*copy_buffer)(rd_buffer destination, uint64_t destination_offset, rd_buffer source,
                      uint64_t source_offset, uint64_t bytes);

  // ---- timing ----

  rd_query (*create_query)(rd_query_kind kind);
  void (*release_query)(rd_query query);
  // Begins a disjoint query.
  void (*begin_query)(rd_query query);
  // Ends a disjoint query, or stamps a timestamp.
  void (*end_query)(rd_query query);
  // Without waiting: 1 with the result when it is ready (a timestamp's
  // ticks; a disjoint query's tick frequency and disjoint flag), else 0.
  int (*query_result)(rd_query query, uint64_t* value, int* disjoint);
};

// The row of no device: creation gives {0}, answers are 0, everything else
// does nothing. The core holds it until a back end hands it a device, and
// its lines then carry the core's own tag.
inline const render_device_ops* render_device_null() {
  static const render_device_ops row = {
      "render",
      [](int*, int*) { return 0; },
      [](int, int) { return 0; },
      [](int, int, int) { return rd_target{0}; },
      [](rd_target) {},
      [](rd_target, int) {},
      [](float, float, float, float) {},
      [](float) {},
      [](rd_target, int, int, int, int) {},
      [](rd_buffer_kind, uint64_t, const uint8_t*, uint64_t) { return rd_buffer{0}; },
      [](rd_buffer) {},
      [](rd_buffer, uint64_t, const uint8_t*, uint64_t) {},
      [](rd_buffer, const uint8_t*, uint64_t) { return 0; },
      [](rd_buffer, uint64_t, uint8_t*, uint64_t) { return 0; },
      [](rd_texture_format, int, int, rd_texture_use) { return rd_texture{0}; },
      [](rd_texture) {},
      [](rd_texture, int, int, int, int, const uint8_t*, uint32_t) { return 0; },
      [](rd_texture, int, int, int, int, uint8_t*, uint32_t) { return 0; },
      [](rd_stage, const char*) { return rd_program{0}; },
      [](rd_program, rd_layout) { return 0; },
      [](rd_program, rd_program, rd_layout) { return 0; },
      [](rd_blend) {},
      [](rd_depth) {},
      [](int) {},
      [](rd_buffer, uint32_t, rd_buffer, uint32_t) {},
      [](rd_buffer) {},
      [](rd_stage, uint32_t, rd_texture) {},
      [](rd_stage, uint32_t, rd_target) {},
      [](rd_stage, uint32_t, rd_filter) {},
      [](rd_stage, uint32_t, rd_buffer) {},
      [](float, float, float, float, float, float) {},
      [](int, int, int, int) {},
      [](uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {},
      [](uint32_t, uint32_t) {},
      [](uint32_t*, int, int) { return 0; },
      [](uint32_t) { return 0; },
      [](int) {},
      [](rd_buffer, uint64_t, const uint8_t*, uint64_t, int) { return 0; },
      [](rd_buffer, uint64_t, rd_buffer, uint64_t, uint64_t) {},
      [](rd_query_kind) { return rd_query{0}; },
      [](rd_query) {},
      [](rd_query) {},
      [](rd_query) {},
      [](rd_query, uint64_t*, int*) { return 0; },
  };
  return &row;
}

[[nodiscard]] inline bool rd_none(rd_buffer b) { return b.id == 0; }
[[nodiscard]] inline bool rd_none(rd_texture t) { return t.id == 0; }
[[nodiscard]] inline bool rd_none(rd_query q) { return q.id == 0; }
