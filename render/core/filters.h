// The picture settings and the passes that carry them out: the player's
// choice of 2D filter, 3D filter, upscaled textures, CRT look, curvature
// and brightness; the upload of the two 2D layers with the change
// detection MMPX needs; the MMPX upscale of each layer; drawing a layer
// with its filter; resampling the internal-resolution 3D picture into the
// view (2 x 2 halvings, jinc2, or plain sampling); the finishing chain (the
// CRT composite with its glow, or the brightness gain, else a plain copy);
// and the table of presenter programs those passes need, with their
// 48-byte constant block. A pass whose programs or targets are unavailable
// falls back as its filter says, so the picture is always shown.
// Runs on the thread that holds the device, except rc_set_fx.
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

// The settings as stored: the 2D filter clamped to 0..3, the CRT to 0..2,
// the brightness to 500..2000, the others 0 or 1.
[[nodiscard]] fx_settings fx_clamp(int f2d, int f3d, int tex, int crt, int curve, int bright);
// Stores the clamped settings of later pictures. Called by the platform's
// thread; the next picture reads them.
void rc_set_fx(int f2d, int f3d, int tex, int crt, int curve, int bright);
[[nodiscard]] fx_settings fx_current();
// Tests only: the settings before the first call.
void fx_settings_reset();

// ---- the CRT look ----

// Per preset (row 0 is off): scanline strength, beam width minimum and
// maximum, mask strength, mask type (above 0.5 a shadow mask, else an
// aperture grille), glow strength.
constexpr int k_fx_crt_presets = 3;
constexpr int k_fx_crt_values = 6;
extern const float k_crt_presets[k_fx_crt_presets][k_fx_crt_values];
// Barrel warp and vignette with curvature on (both 0 with it off).
constexpr float k_fx_curvature = 0.12f;
constexpr float k_fx_vignette = 0.25f;
// The scanlines follow a picture of this many lines, whatever the view.
constexpr float k_fx_crt_lines = 384.0f;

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

// A presenter program: the name the device makes it by, its stage and the
// profile its text is written for. Every back end has them ready-made (the
// GL one converts them when the program is built), so there is no run-time
// compiler to fall back to.
struct fx_program_row {
  const char* name;
  rd_stage stage;
  const char* profile;
};
extern const fx_program_row k_fx[k_fx_rows];

// Bytes and floats of the presenter programs' constant block.
constexpr uint64_t k_fx_block_bytes = 48;
constexpr int k_fx_block_floats = 12;

// The objects the passes draw with.
struct fx_resources {
  const render_device_ops* device;
  rd_program vs2d, ps2d;
  rd_program vs2dc;  // {0} when it was not made: jinc2 is then unavailable
};
void fx_use(const fx_resources* resources);
// For each row in order: unavailable, then made by the device by name and
// stage, with one line for it ("... ready" or "... CREATE FAILED"; a failed
// row also says its pass is left out); then, when at least one row is
// ready, the 48-byte constant block, without which every row is
// unavailable.
void fx_programs_setup();
// 1 when the row's program is ready.
[[nodiscard]] int fx_ready(fx_row row);
// Releases the passes' targets, the presenter block, the layer scratch and
// the layer copies, and forgets the resources.
void fx_release();

// While lifted, the texture cache decodes without its per-picture texel
// budget (the filter sweep lifts it for the pictures it writes).
void fx_lift_texel_budget(int on);
[[nodiscard]] int fx_texel_budget_lifted();

// ---- the passes' building blocks ----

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
// blending alpha or off, no depth test. A target's colour is unbound from
// slot 1 after the draw.
void draw_srv(const fx_source& source, float x, float y, float width, float height, int linear, int blend);

// Writes the presenter block: 48 bytes zeroed, the first count (at most 12)
// floats copied in, the buffer's contents replaced. 0 when it could not be
// written: the pass must not draw with what the block held before.
int fx_cb(const float* values, int count);

// One triangle over the viewport with a presenter program pair: view 0 and
// view 1 at pixel slots 0 and 1, the sampler at slot 0, the presenter
// block at slot 0, blending alpha or off, no depth test; both slots are
// unbound after. The rasterizer state is the plain one, or with scissor 1
// the scissor-enabled one with the rectangle the caller set (a draw that
// must not spill past a slot of its target).
void fx_draw(rd_program vertex, rd_program pixel, const fx_source& view0, const fx_source& view1, float x,
             float y, float width, float height, rd_filter sampler, int blend, int scissor = 0);
// The program of a presenter row ({0} while it is unavailable).
[[nodiscard]] rd_program fx_program(fx_row row);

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

// ---- the 2D layers ----

// Uploads a layer (0 below the 3D picture, 1 above it) at the canvas size
// from pixel_count pixels (fewer than the canvas: the rest is black); with
// opaque every alpha becomes 0xFF, else the overlay keeps alpha 0 where no
// 2D layer drew. While MMPX is in use the upload is compared with the
// layer's previous one: only a difference counts as a change.
void upload_layer(int layer, const uint32_t* pixels, uint64_t pixel_count, int opaque);
// Whether the picture's 2D filter uses MMPX. Off frees the layers' kept
// copies and their MMPX results.
void fx_set_mmpx_in_use(int on);
// 1 while the layer changed since its MMPX result was made.
[[nodiscard]] int fx_layer_changed(int layer);

// The MMPX upscales of the two layers, twice the canvas size. Invalid
// after a change of 2D filter; the pass remakes a layer's result when its
// target had the wrong size, it was invalid or the layer changed.
void fx_mmpx_invalidate();
void fx_mmpx_layers();
// MMPX results made so far.
[[nodiscard]] uint64_t fx_mmpx_runs();

// Draws a layer into the current target with the 2D filter, falling back
// as the filter says; answers what it did ("point", "bilinear", "MMPX",
// "JINC2", "MMPX + JINC2").
const char* draw_layer_fx(int layer, float x, float y, float width, float height, int smooth, int blend,
                          int f2d);

// ---- the 3D picture and the finishing chain ----

// A target as bound: the colour target and whether its depth is bound too.
struct fx_bound {
  rd_target target;
  int with_depth;
};

// Resamples the 3D picture (source_width x source_height) into the
// viewport (x, y, width, height) of the target `into`, which is bound: first
// 2 x 2 halvings while the source is at least twice the destination both
// ways (into is bound again after them), then jinc2 with the 3D filter
// when the sizes still differ, else linear when smooth or smaller, else
// point. Answers the description ("1:1", "bilinear", "JINC2",
// "supersampled (2x2 averages) 1:1", ...).
const char* f3d_resample(const fx_source& source, int source_width, int source_height, const fx_bound& into,
                         float x, float y, float width, float height, int smooth, int f3d);
// Halvings of a source_width x source_height picture towards a width x
// height destination.
[[nodiscard]] int fx_halvings_for(int source_width, int source_height, float width, float height);

// The finishing chain from the view-size input into the viewport of the
// back buffer, which is bound: the CRT composite with its glow, else the
// brightness pass, else a plain linear copy. Answers "CRT", "brightness" or
// "copy".
const char* fx_finish(const fx_source& input, float x, float y, float width, float height, int crt, int curve,
                      float gain);

// ---- tests ----

struct fx_targets_view {
  fx_rt l2x[2];
  int l2x_valid[2];
  fx_rt ss[2];
  fx_rt glow[2];
  uint64_t kept_pixels[2];  // pixels of each layer's kept copy (0: none)
};
void fx_targets(fx_targets_view* out);
