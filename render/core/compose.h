// The picture composition: draw_frame composes and presents one picture
// of a GPU back end. The lower 2D layer, the 3D scene and the upper 2D
// layer go into the scene target (the offscreen target at the internal
// resolution, else the view rectangle of the back buffer); then the 3D
// picture is resampled into the view, the finishing chain runs when the
// picture wants it, the front end's UI layer goes over the whole window,
// the screenshots are taken and the picture is presented. The render
// thread calls it for every packet it draws, the submission for every
// picture when there is no render thread. It keeps the present-rate
// measurement, the last pass description and the UI layer's texture, and
// runs the filter sweep the diagnostics ask for.
#pragma once
#include <cstdint>

#include "render/core/filters.h"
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

// ---- the filter sweep ----

// KT_D3D_FXSWEEP "picture@name:f2d,f3d,tex,crt,curve,bright,lines;...":
// when that picture is drawn it is drawn again once per entry (twice when
// the entry turns the upscaled textures on) with the entry's options,
// clamped as the settings are, and written as "d3d_%06llu_%s.ppm" with the
// entry's name, without a present; the texture cache's budget is lifted
// meanwhile. Lines below 1 draw the 3D picture at the view's own size,
// else at lines rows with the width scaled by the view's aspect. The
// player's options and the internal size are left as they were.
constexpr int k_cp_sweep_entries = 32;
constexpr int k_cp_sweep_name_bytes = 32;  // a name of at most 31 characters
// Lines of a sweep's 3D picture are cut to this, and its width to the
// largest side a target takes.
constexpr int k_cp_sweep_max_lines = 4320;
constexpr int k_cp_sweep_max_side = 16384;

struct cp_sweep_entry {
  char name[k_cp_sweep_name_bytes];  // letters, digits, '-' and '_' only
  fx_settings settings;              // clamped
  int lines;
};
struct cp_sweep_plan {
  uint64_t picture;
  int count;
  cp_sweep_entry entries[k_cp_sweep_entries];
};
// Reads the switch's text into plan: 1 when it is well formed, 0 (with one
// log line, plan empty) when it is not. An entry whose name could make a
// file name outside the working folder is refused with a log line and the
// others are kept.
int cp_sweep_parse(const char* text, cp_sweep_plan* plan);
// The internal size an entry's lines give for a view: 0 x 0 (none) for
// lines below 1.
void cp_sweep_internal(int lines, int view_width, int view_height, int* width, int* height);
// 1 while the switch names this field and its sweep has not run: the
// submission holds the game there until the sweep is done.
int cp_sweep_wanted(uint64_t field);
