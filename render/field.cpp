// The field's picture, composed for the path the host presents by. With a
// GPU presenter the 3D picture lies between the canvas (the layers below
// it) and the overlay (the layers above it), and the presenter draws it;
// otherwise the software rasterizer draws it into the canvas between the
// two passes. The last picture is remembered for the paused passes.
#include "render/field.h"

#include <cstring>

#include "render/r3d_soft.h"
#include "render/soft_old/r3dref.h"
#include "render/tilegen.h"
#include "runtime/core/host_services.h"

namespace {

// How the last picture was shown.
enum shown_by { k_shown_none, k_shown_gpu, k_shown_canvas };

shown_by g_shown = k_shown_none;
const r3d_frame_t* g_shown_build;  // valid until the next build, as builds are
const render_field_recorder* g_recorder;

void tile_pass(int pass) {
  if (g_recorder && g_recorder->tilegen_pass) {
    g_recorder->tilegen_pass(pass);
  } else {
    tilegen_render_pass(pass);
  }
}

void tile_target(uint32_t* pixels, int width, int height) {
  if (g_recorder && g_recorder->tilegen_target) {
    g_recorder->tilegen_target(pixels, width, height);
  } else {
    tilegen_set_target(pixels, width, height);
  }
}

void soft_draw(const r3d_frame_t* build, uint32_t* pixels, int width, int height) {
  if (g_recorder && g_recorder->soft_draw) {
    g_recorder->soft_draw(build, pixels, width, height);
  } else {
    r3d_soft_draw(build, pixels, width, height);
  }
}

void clear(uint32_t* pixels, int width, int height) {
  std::memset(pixels, 0, size_t(width) * size_t(height) * 4);
}

// The overlay exists with the GPU presenter only, and has the canvas's size.
void compose_for_gpu(const kt_host_services* host, const r3d_frame_t* build, int width,
                     int height) {
  tile_pass(0);
  if (uint32_t* overlay = host->overlay()) {
    clear(overlay, width, height);
    tile_target(overlay, width, height);
    tile_pass(1);
    tile_target(nullptr, 0, 0);
  }
  host->present_3d(build);
  g_shown_build = build;
  g_shown = k_shown_gpu;
}

// The canvas's rows cleared and drawn with the layers below the 3D picture,
// or with those above it, by the threads of the 3D picture's bands.
void clear_and_draw_below(void* context, int row0, int row1) {
  const tilegen_rows_job& job = *static_cast<const tilegen_rows_job*>(context);
  clear(job.pixels + size_t(row0) * size_t(job.width), job.width, row1 - row0);
  tilegen_render_rows(job, 0, row0, row1);
}

void draw_above(void* context, int row0, int row1) {
  tilegen_render_rows(*static_cast<const tilegen_rows_job*>(context), 1, row0, row1);
}

void compose_in_software(const kt_host_services* host, const r3d_frame_t* build, int width,
                         int height) {
  uint32_t* canvas = host->framebuffer(nullptr, nullptr);
  static tilegen_rows_job job;  // the field's thread only
  // The layers go with the 3D picture's bands, row by row, unless a
  // recorder watches the steps, the older renderer (KT_OLD3D) draws the 3D
  // picture from the board's memories, or the layers want whole passes.
  if (canvas && !g_recorder && !r3dref_selected() && tilegen_rows_begin(&job, canvas, width, height)) {
    r3d_soft_draw_layered(build, canvas, width, height, r3d_soft_layers{clear_and_draw_below, draw_above, &job});
  } else {
    if (canvas) clear(canvas, width, height);
    tile_pass(0);
    if (r3dref_selected()) {
      r3dref_render();
    } else {
      soft_draw(build, canvas, width, height);
    }
    tile_pass(1);
  }
  host->present();
  g_shown = k_shown_canvas;
}

}  // namespace

void render_field(const r3d_frame_t* build, int canvas_width, int canvas_height) {
  const kt_host_services* host = kt_host();
  host->set_canvas(canvas_width, canvas_height);
  int width = 0, height = 0;
  uint32_t* canvas = host->framebuffer(&width, &height);
  if (host->gpu3d()) {
    if (canvas) clear(canvas, width, height);
    compose_for_gpu(host, build, width, height);
  } else {
    compose_in_software(host, build, width, height);
  }
}

void render_field_again() {
  const kt_host_services* host = kt_host();
  if (g_shown == k_shown_gpu) {
    host->present_3d(g_shown_build);
  } else if (g_shown == k_shown_canvas) {
    host->present();
  }
}

void render_field_reset() {
  g_shown = k_shown_none;
  g_shown_build = nullptr;
}

void render_set_recorder(const render_field_recorder* recorder) { g_recorder = recorder; }
