// The older software renderer's bench scene, as its bench and the
// instruction counts set it up: the project's GPU test scene on a board of
// emulated memories (the tests' guest fixture), its models in polygon RAM
// and its 32 x 32 texture at (0, 0) taken from the FIFO at the flush, the
// camera and light in the renderer's axes (KT_CAM0=1), drawn into the
// recording host's 496 x 384 canvas: two viewports, 273 triangles.
// Each bench is its own program: the functions are inline here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "r3d/front/r3d_rows.h"
#include "render/soft_old/r3dref.h"
#include "runtime/core/host_services.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"

inline constexpr int k_soft_old_width = 496;
inline constexpr int k_soft_old_height = 384;

// The canvas the renderer draws into.
inline uint32_t* soft_old_canvas() { return kt_host()->framebuffer(nullptr, nullptr); }

// The scene written and the renderer started afresh with the raster
// threads given; the texture memory holds the scene's texture.
inline void soft_old_scene_up(int threads) {
  static const r3d_old_renderer_taps taps = {r3dref_fifo_flush, r3dref_vrom_texture};
  char count[8];
  std::snprintf(count, sizeof count, "%d", threads);
  setenv("KT_RENDER_THREADS", count, 1);
  setenv("KT_R3D_EMU", "1", 1);
  setenv("KT_CAM0", "1", 1);
  r3dref_reset();
  kt_test::reset_board();  // the switches read afresh
  if (!kt_host()->init(k_soft_old_width, k_soft_old_height, "bench")) std::abort();
  r3d_set_old_renderer_taps(&taps);
  kt_test::write_gpu_scene(kt_test::gpu_scene_memories::board);
  kt_test::gpu_scene_older_renderer_view();
  r3d_set_old_renderer_taps(nullptr);
  if (r3dref_tex_uploads() != 1) std::abort();
}
