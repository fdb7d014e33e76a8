// The picture composition: draw_frame composes and presents one picture
// of a GPU back end. The lower 2D layer, the 3D scene and the upper 2D
// layer go into the scene target (the offscreen target at the internal
// resolution, else the view rectangle of the back buffer); then the 3D
// picture is resampled into the view, the finishing chain runs when the
// picture wants it, the front end's UI layer goes over the whole window,
// the screenshots are taken and the picture is presented. The render
// thread calls it for every packet it draws, the submission for every
// picture when there is no render thread. It keeps the present-rate
// measurement, the last pass description and the UI layer's texture.
#pragma once
#include <cstdint>

#include "render/core/packets.h"
#include "render/device.h"

// Composes and presents one picture (the core's pk_draw_fn).
void draw_frame(const pk_picture* picture);

// What the composition draws with and where it reports the present rate
// (pictures a second; null reports nothing).
struct cp_resources {
  const render_device_ops* device;
  void (*present_rate_set)(double rate);
};
void cp_use(const cp_resources* resources);
// Releases the UI layer's texture, forgets the pass description, the
// present-rate measurement and the resources (shutdown, and tests).
void cp_release();

// The present rate is measured over at least this long.
constexpr uint64_t k_cp_rate_window_us = 1000000;
// KT_R3D_PERF reports over this many pictures with a scene.
constexpr uint32_t k_cp_perf_pictures = 300;
// KT_D3D_CAP captures this many pictures unless it says otherwise.
constexpr uint32_t k_cp_capture_default = 60;

struct cp_stats {
  uint64_t presents;
  uint64_t present_us;  // time spent in the device's present
  uint64_t shots;       // screenshots and captures written
};
void cp_stats_get(cp_stats* out);
// The last pass description logged ("" before the first).
const char* cp_pass_line();
