// The device calls of the Direct3D 9 back end, as one record: what its
// operations ask of a Direct3D 9 device (managed textures and buffers with
// their locks, the render target's surfaces, the programs, the render and
// sampler states, the viewport, the depth clear and the drawing calls). The
// back end's logic (draw_ops.cpp, arena.cpp, textures.cpp, shaders.cpp)
// runs over it, so that a Direct3D 9 device, the GL row of the tests and a
// memory-backed fake all fill the same record. Objects are small handles
// the device numbers; id 0 is none, and every call takes it and does
// nothing. Locks take flags 0 and hand back the device's own pointer; the
// back end decides whether to trust it.
#pragma once
#include <cstdint>

struct d3d9_tex {
  uint32_t id;
};
struct d3d9_buf {
  uint32_t id;
};
struct d3d9_surf {
  uint32_t id;
};
struct d3d9_shader {
  uint32_t id;
};

enum d3d9_format : int {
  k_d3d9_argb8 = 0,   // A8R8G8B8: a texel 0xAARRGGBB
  k_d3d9_a8l8 = 1,    // the sheet: low byte L, high byte A
  k_d3d9_rgba32f = 2, // A32B32G32R32F: four floats r, g, b, a
};

// The depth formats in the order the target tries them.
enum d3d9_depth_format : int { k_d3d9_d32f_lockable = 0, k_d3d9_d24fs8 = 1, k_d3d9_d24s8 = 2 };
constexpr int k_d3d9_depth_formats = 3;

enum d3d9_decl : int { k_d3d9_decl_3d = 0, k_d3d9_decl_quad = 1, k_d3d9_decl_colour = 2 };
constexpr int k_d3d9_decls = 3;

enum d3d9_stage : int { k_d3d9_vertex = 0, k_d3d9_pixel = 1 };

// Samplers: pixel samplers 0 to 15, vertex samplers from 257 as the device
// numbers them.
constexpr uint32_t k_d3d9_vsampler = 257;

enum d3d9_rs : int {
  k_d3d9_rs_depth_test = 0,   // 0 or 1
  k_d3d9_rs_depth_write = 1,  // 0 or 1
  k_d3d9_rs_depth_greater = 2,  // 1: the depth test passes on greater
  k_d3d9_rs_blend = 3,        // 0 or 1: source alpha, one less source alpha
};

struct d3d9_rect {
  uint32_t x, y, width, height;
};

struct d3d9_locked {
  uint8_t* bits;
  uint32_t pitch;
};

struct d3d9_dev_ops {
  // ---- textures (one level, usage 0, the managed pool) ----
  d3d9_tex (*create_texture)(uint32_t width, uint32_t height, d3d9_format format);
  void (*release_texture)(d3d9_tex texture);
  // Level 0 locked whole (rect null) or the rectangle: 1 with the pointer
  // and pitch, 0 when the lock failed.
  int (*lock_texture)(d3d9_tex texture, const d3d9_rect* rect, d3d9_locked* out);
  void (*unlock_texture)(d3d9_tex texture);

  // ---- buffers (usage 0, the managed pool) ----
  d3d9_buf (*create_vertex_buffer)(uint32_t bytes);
  // index_bytes 2 or 4.
  d3d9_buf (*create_index_buffer)(uint32_t bytes, uint32_t index_bytes);
  void (*release_buffer)(d3d9_buf buffer);
  // The pointer the lock of [offset, offset + bytes) returns (offset and
  // bytes 0: the whole buffer), or null when it failed.
  uint8_t* (*lock_buffer)(d3d9_buf buffer, uint32_t offset, uint32_t bytes);
  void (*unlock_buffer)(d3d9_buf buffer);

  // ---- the render target (the default pool) ----
  d3d9_tex (*create_target_texture)(uint32_t width, uint32_t height);
  d3d9_surf (*texture_level0)(d3d9_tex texture);
  // 1 when the adapter offers the sample count windowed for A8R8G8B8
  // (depth 0) or D24S8 (depth 1), with the colour format's quality levels.
  int (*multisample_ok)(uint32_t samples, int depth, uint32_t* quality_levels);
  d3d9_surf (*create_ms_target)(uint32_t width, uint32_t height, uint32_t samples);
  d3d9_surf (*create_depth)(uint32_t width, uint32_t height, d3d9_depth_format format, uint32_t samples);
  void (*release_surface)(d3d9_surf surface);

  // ---- programs ----
  // The program of the compiler's code; {0} with the device's result in
  // *result when it refused it.
  d3d9_shader (*create_shader)(d3d9_stage stage, const uint8_t* code, uint32_t bytes, int32_t* result);
  void (*release_shader)(d3d9_shader shader);
  // 1 when the declaration could be made.
  int (*create_decl)(d3d9_decl decl);
  void (*set_decl)(d3d9_decl decl);
  void (*set_shader)(d3d9_stage stage, d3d9_shader shader);
  // regs registers of four floats from register first.
  void (*set_consts)(d3d9_stage stage, uint32_t first, const float* values, uint32_t regs);

  // ---- states ----
  void (*set_texture)(uint32_t sampler, d3d9_tex texture);
  // Minification and magnification linear (1) or point (0), no mip
  // filter, clamped in u and v.
  void (*set_sampler)(uint32_t sampler, int linear);
  void (*set_state)(d3d9_rs state, uint32_t value);
  // Depth range 0 to 1.
  void (*set_viewport)(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  // The depth buffer alone, in the viewport, to the depth given (stencil 0).
  void (*clear_depth)(float depth);

  // ---- drawing ----
  void (*set_stream)(d3d9_buf vertices, uint32_t stride);
  void (*set_indices)(d3d9_buf indices);
  void (*draw_indexed)(int32_t base_vertex, uint32_t min_vertex, uint32_t vertices, uint32_t first_index,
                       uint32_t triangles);
  // A triangle strip of count vertices from memory, stride bytes each.
  void (*draw_strip_up)(const float* vertices, uint32_t count, uint32_t stride);

  // ---- the device itself (start-up, the picture's frame, shut-down) ----
  // The window's client size (0 x 0 when it cannot be read).
  void (*client_size)(void* window, uint32_t* width, uint32_t* height);
  // The Direct3D 9 object (SDK version 32): 1 when made.
  int (*create_object)();
  void (*release_object)();
  // The device on adapter 0, HAL, hardware vertex processing, with the
  // presentation of d3d9_present (below) at the size given: 1 when made.
  int (*create_device)(void* window, uint32_t width, uint32_t height);
  void (*release_device)();
  // The swap chain's back buffer (a reference the caller releases).
  d3d9_surf (*back_buffer)();
  // Reset with the same presentation at a new size: 0, or the device's
  // failure result.
  int32_t (*reset)(uint32_t width, uint32_t height);
  // The device's cooperative level: 0, k_d3d9_lost or k_d3d9_not_reset.
  int32_t (*cooperative)();
  void (*release_decl)(d3d9_decl decl);
  // BeginScene (cull mode none, lighting off) and EndScene.
  void (*begin_scene)();
  void (*end_scene)();
  // Render target 0 and the depth-stencil surface (0: none).
  void (*set_target)(d3d9_surf colour, d3d9_surf depth);
  // The viewport's colour, depth and stencil 0.
  void (*clear)(uint32_t colour, float depth);
  // The whole of one surface onto another, no filter.
  void (*stretch)(d3d9_surf from, d3d9_surf to);
  // Present (no rectangles, no window override, no region): 0, or the
  // device's result.
  int32_t (*present)();
  // The surface read back into a system-memory surface of its size
  // (GetRenderTargetData) and copied out as width x height pixels
  // 0xAARRGGBB, rows top first: 1 when read.
  int (*read_target)(d3d9_surf from, uint32_t width, uint32_t height, uint32_t* pixels);
  // A triangle list of count vertices from memory, stride bytes each, with
  // the colour declaration (experiment 3); null where a row has none, and
  // those triangles are then not drawn.
  void (*draw_list_up)(const float* vertices, uint32_t count, uint32_t stride);
};

// The device's results the back end tells apart.
constexpr int32_t k_d3d9_lost = int32_t(0x88760868u);       // D3DERR_DEVICELOST
constexpr int32_t k_d3d9_not_reset = int32_t(0x88760869u);  // D3DERR_DEVICENOTRESET
