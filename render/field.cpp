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

void compose_in_software(const kt_host_services* host, const r3d_frame_t* build, int width,
                         int height) {
  tile_pass(0);
  // The older renderer (KT_OLD3D) draws from the board's memories instead.
  if (r3dref_selected()) {
    r3dref_render();
  } else {
    soft_draw(build, host->framebuffer(nullptr, nullptr), width, height);
  }
  tile_pass(1);
  host->present();
  g_shown = k_shown_canvas;
}

}  // namespace

void render_field(const r3d_frame_t* build, int canvas_width, int canvas_height) {
  const kt_host_services* host = kt_host();
  host->set_canvas(canvas_width, canvas_height);
  int width = 0, height = 0;
  if (uint32_t* canvas = host->framebuffer(&width, &height)) clear(canvas, width, height);
  if (host->gpu3d()) {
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
