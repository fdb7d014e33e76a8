// The picture settings and the passes that carry them out: the player's
// choice of 2D filter, 3D filter, upscaled textures, CRT look, curvature
// and brightness; the upload of the two 2D layers; drawing a layer with its
// filter; resampling the internal-resolution 3D picture into the view; the
// finishing chain (CRT composite or brightness gain, else a plain copy);
// and the table of presenter programs those passes need. A pass whose
// programs are unavailable falls back as its filter says, so the picture is
// always shown. The presenter programs are not in this build yet: every
// row of the table is unavailable, and every filter takes its fallback.
// Runs on the thread that holds the device, except r3d_d3d11_set_fx.
#pragma once
#include <cstdint>

#include "render/device.h"

// ---- settings ----

struct fx_settings {
  int f2d;     // 0 plain, 1 MMPX 2x, 2 jinc2, 3 MMPX 2x then jinc2
  int f3d;     // 0 plain resampling, 1 jinc2
  int tex;     // textures upscaled 2x by the texture cache
  int crt;     // 0 off, 1 and 2 the two presets
  int curve;   // screen curvature and vignette
  int bright;  // brightness in thousandths
};
constexpr int k_fx_bright_unit = 1000;
constexpr int k_fx_bright_min = 500;
constexpr int k_fx_bright_max = 2000;

// Stores the settings of later pictures: the 2D filter clamped to 0..3,
// the CRT to 0..2, the brightness to 500..2000, the others 0 or 1. Called
// by the platform's thread; the next picture reads them.
void r3d_d3d11_set_fx(int f2d, int f3d, int tex, int crt, int curve, int bright);
[[nodiscard]] fx_settings fx_current();
// Tests only: the settings before the first call.
void fx_settings_reset();

// ---- presenter programs ----

enum fx_row : int {
  k_fx_fullscreen_vs = 0,
  k_fx_fullscreen_ps,
  k_fx_crt_ps,
  k_fx_crt_blur_ps,
  k_fx_crt_bloom_ps,
  k_fx_jinc2_ps,
  k_fx_mmpx_ps,
  k_fx_rows
};

struct fx_program_row {
  const char* name;
  rd_stage stage;
  int in_build;  // 0: its program text is not in this build, it stays unavailable
};
extern const fx_program_row k_fx[k_fx_rows];

// Bytes of the presenter programs' constant block.
constexpr uint64_t k_fx_block_bytes = 48;

// The objects the passes draw with.
struct fx_resources {
  const render_device_ops* device;
  rd_program vs2d, ps2d;
  rd_program vs2dc;  // {0} when it was not made: jinc2 is then unavailable
};
void fx_use(const fx_resources* resources);
// Makes the presenter programs of the rows in this build ("[d3d11] shader
// %s: compile failed, its pass is left out\n" for one that is refused) and,
// when one is ready, their 48-byte constant block (without it every row is
// unavailable). Every other row stays unavailable.
void fx_programs_setup();
// 1 when the row's program is ready.
[[nodiscard]] int fx_ready(fx_row row);
// Releases the passes' targets, the presenter block and the layer scratch,
// and forgets the resources.
void fx_release();

// ---- the passes ----

// What a pass samples: a texture, or the colour of a target.
struct fx_source {
  rd_texture texture;
  rd_target target;
  int is_target;
};
[[nodiscard]] inline fx_source fx_of_texture(rd_texture texture) { return fx_source{texture, {0}, 0}; }
[[nodiscard]] inline fx_source fx_of_target(rd_target target) { return fx_source{{0}, target, 1}; }

// One triangle over the viewport (x, y, width, height) with vs2d and ps2d:
// the source at pixel slot 1, the sampler at slot 0 linear or point,
// blending alpha or off, no depth test.
void draw_srv(const fx_source& source, float x, float y, float width, float height, int linear, int blend);

// Uploads a layer (0 below the 3D picture, 1 above it) at the canvas size
// from pixel_count pixels (fewer than the canvas: the rest is black); with
// opaque every alpha becomes 0xFF, else the overlay keeps alpha 0 where no
// 2D layer drew. The layer counts as changed.
void upload_layer(int layer, const uint32_t* pixels, uint64_t pixel_count, int opaque);
// While the 2D filter uses MMPX, an upload compares the layer with its last
// upload to tell whether MMPX must run again.
void fx_set_layer_keep(int on);
// 1 when the last upload changed the layer.
[[nodiscard]] int fx_layer_changed(int layer);

// Draws a layer into the current target with the 2D filter; answers what
// it did ("point", "bilinear", ...).
const char* draw_layer_fx(int layer, float x, float y, float width, float height, int smooth, int blend,
                          int f2d);

// The MMPX upscales of the two layers. Invalid after a change of 2D filter;
// the pass runs when the filter uses MMPX and its programs are ready.
void fx_mmpx_invalidate();
void fx_mmpx_layers();

// A render target with its size.
struct fx_rt {
  rd_target target;
  int32_t width, height;
};
// Makes the record's target at that size (at least 1 x 1) unless it has
// it: 1 on success, 0 with the record left empty.
int fxrt_ensure(fx_rt* rt, int width, int height);
void fxrt_release(fx_rt* rt);
// The view-size target the finishing chain reads.
fx_rt* fx_view_target();

// Resamples the 3D picture (source_width x source_height) into the
// viewport of the current target: linear when smooth, else point, while
// the destination is at least the source's size ("1:1" when equal,
// "bilinear", "point"); linear when it is smaller ("bilinear"). Answers the
// description.
const char* f3d_resample(const fx_source& source, int source_width, int source_height, float x, float y,
                         float width, float height, int smooth, int f3d);

// The finishing chain from the view-size input into the viewport of the
// back buffer: the CRT composite, else the brightness pass, else a plain
// linear copy. Answers the description.
const char* fx_finish(const fx_source& input, float x, float y, float width, float height, int crt, int curve,
                      float gain);
