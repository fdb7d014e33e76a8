// The picture settings, the presenter program table and the plain passes:
// layer upload, layer drawing, the 3D resample, the finishing chain's
// plain copy. See filters.h.
//
// The passes that need presenter programs (the MMPX layer pass, the
// halvings of a large 3D picture, jinc2, the brightness pass and the CRT
// chain) stand below as functions that answer "not drawn", so that each
// caller already takes the fallback its filter states.
#include "render/core/filters.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "render/core/arena.h"
#include "render/core/constants.h"
#include "render/core/render_thread.h"
#include "runtime/core/log.h"

// The presenter programs in table order: none of their program texts is in
// this build yet.
const fx_program_row k_fx[k_fx_rows] = {
    {"fullscreen_vs", k_rd_vertex_stage, 0}, {"fullscreen_ps", k_rd_pixel_stage, 0},
    {"crt_ps", k_rd_pixel_stage, 0},         {"crt_blur_ps", k_rd_pixel_stage, 0},
    {"crt_bloom_ps", k_rd_pixel_stage, 0},   {"jinc2_ps", k_rd_pixel_stage, 0},
    {"mmpx_ps", k_rd_pixel_stage, 0},
};

namespace {

constexpr uint32_t k_opaque_alpha = 0xFF000000u;

// The settings: written by the platform's thread, read by the picture.
std::atomic<int> g_fx_f2d{0}, g_fx_f3d{0}, g_fx_tex{0}, g_fx_crt{0}, g_fx_curve{0},
    g_fx_bright{k_fx_bright_unit};

fx_resources g_res{render_device_null(), {0}, {0}, {0}};

// The presenter programs: 1 ready, -1 unavailable; and their block.
rd_program g_fx_obj[k_fx_rows];
int g_fx_state[k_fx_rows] = {-1, -1, -1, -1, -1, -1, -1};
rd_buffer g_fx_cb{0};

// The layer upload's scratch of canvas size, and whether each layer's last
// upload changed it.
uint32_t* g_scratch = nullptr;
uint64_t g_scratch_pixels = 0;
int g_lkeep = 0;
int g_lchg[2] = {1, 1};

// The MMPX results of the two layers (twice the canvas size) and whether
// each is valid.
fx_rt g_l2x[2] = {};
int g_l2x_valid[2] = {0, 0};

// The finishing chain's input at view size.
fx_rt g_vt{};

const render_device_ops& dev() { return *g_res.device; }

int clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

void bind_source(const fx_source& source) {
  if (source.is_target)
    dev().bind_target_texture(k_rd_pixel_stage, k_rc_slot_layer, source.target);
  else
    dev().bind_texture(k_rd_pixel_stage, k_rc_slot_layer, source.texture);
}

void unbind_source() { dev().bind_texture(k_rd_pixel_stage, k_rc_slot_layer, rd_texture{0}); }

uint32_t* scratch(uint64_t pixels) {
  if (g_scratch_pixels < pixels) {
    void* grown = std::realloc(g_scratch, pixels * 4);
    if (!grown) rc_out_of_memory(pixels * 4);
    g_scratch = static_cast<uint32_t*>(grown);
    g_scratch_pixels = pixels;
  }
  return g_scratch;
}

// After an upload: whether MMPX must run again for the layer. The upload
// counts as a change; comparing with the previous upload while g_lkeep is
// set comes with the MMPX pass.
void note_layer_upload(int layer) { g_lchg[layer] = 1; }

// ---- passes that come with the presenter programs ----

// MMPX result of a layer, while it is valid; the pass that makes it comes
// with its program, so none is valid yet.
const fx_rt* mmpx_result(int layer) { return g_l2x_valid[layer] ? &g_l2x[layer] : nullptr; }

// jinc2 from a source of source_width x source_height: 1 when drawn.
int jinc2_pass(const fx_source&, int, int, float, float, float, float, int) { return 0; }

// Halvings of a 3D picture at least twice the destination: how many were
// drawn (the source then is the last half-size target).
int halvings(fx_source*, int*, int*, float, float) { return 0; }

// The CRT composite with its glow, and the brightness gain: 1 when drawn.
int crt_pass(const fx_source&, float, float, float, float, int, int, float) { return 0; }
int brightness_pass(const fx_source&, float, float, float, float, float) { return 0; }

// Layer drawn as it is, with the picture's smoothing.
const char* draw_plain_layer(rd_texture texture, float x, float y, float width, float height, int smooth,
                             int blend) {
  draw_srv(fx_of_texture(texture), x, y, width, height, smooth, blend);
  return smooth ? "bilinear" : "point";
}

}  // namespace

// ---- settings ----

void r3d_d3d11_set_fx(int f2d, int f3d, int tex, int crt, int curve, int bright) {
  g_fx_f2d.store(clamp(f2d, 0, 3));
  g_fx_f3d.store(f3d ? 1 : 0);
  g_fx_tex.store(tex ? 1 : 0);
  g_fx_crt.store(clamp(crt, 0, 2));
  g_fx_curve.store(curve ? 1 : 0);
  g_fx_bright.store(clamp(bright, k_fx_bright_min, k_fx_bright_max));
}

fx_settings fx_current() {
  return fx_settings{g_fx_f2d.load(), g_fx_f3d.load(),   g_fx_tex.load(),
                     g_fx_crt.load(), g_fx_curve.load(), g_fx_bright.load()};
}

void fx_settings_reset() { r3d_d3d11_set_fx(0, 0, 0, 0, 0, k_fx_bright_unit); }

// ---- presenter programs ----

void fx_use(const fx_resources* resources) {
  g_res = resources ? *resources : fx_resources{render_device_null(), {0}, {0}, {0}};
  if (!g_res.device) g_res.device = render_device_null();
}

void fx_programs_setup() {
  int ready = 0;
  for (int row = 0; row < k_fx_rows; ++row) {
    g_fx_state[row] = -1;
    g_fx_obj[row] = rd_program{0};
    if (!k_fx[row].in_build) continue;
    g_fx_obj[row] = dev().create_program(k_fx[row].stage, k_fx[row].name);
    if (g_fx_obj[row].id == 0) {
      kt_log_write("[d3d11] shader %s: compile failed, its pass is left out\n", k_fx[row].name);
      continue;
    }
    g_fx_state[row] = 1;
    ++ready;
  }
  if (!ready) return;
  g_fx_cb = dev().create_buffer(k_rd_constants, k_fx_block_bytes, nullptr, 0);
  if (rd_none(g_fx_cb))
    for (int& state : g_fx_state) state = -1;
}

int fx_ready(fx_row row) { return row >= 0 && row < k_fx_rows && g_fx_state[row] == 1; }

void fx_release() {
  for (fx_rt& rt : g_l2x) fxrt_release(&rt);
  g_l2x_valid[0] = g_l2x_valid[1] = 0;
  fxrt_release(&g_vt);
  dev().release_buffer(g_fx_cb);
  g_fx_cb = rd_buffer{0};
  for (int row = 0; row < k_fx_rows; ++row) {
    g_fx_state[row] = -1;
    g_fx_obj[row] = rd_program{0};
  }
  std::free(g_scratch);
  g_scratch = nullptr;
  g_scratch_pixels = 0;
  g_lkeep = 0;
  g_lchg[0] = g_lchg[1] = 1;
  fx_use(nullptr);
}

// ---- the passes ----

void draw_srv(const fx_source& source, float x, float y, float width, float height, int linear, int blend) {
  dev().set_viewport(x, y, width, height, 0.0f, 1.0f);
  dev().set_programs(g_res.vs2d, g_res.ps2d, k_rd_layout_none);
  bind_source(source);
  dev().bind_sampler(k_rd_pixel_stage, k_rc_sampler_layer, linear ? k_rd_linear : k_rd_point);
  dev().set_blend(blend ? k_rd_blend_alpha : k_rd_blend_off);
  dev().set_depth(k_rd_depth_off);
  dev().draw(3, 0);
  // A target's colour stays bound nowhere, so that it can be drawn into
  // again.
  if (source.is_target) unbind_source();
}

void upload_layer(int layer, const uint32_t* pixels, uint64_t pixel_count, int opaque) {
  rt_targets_view t;
  rt_targets(&t);
  if (layer < 0 || layer > 1 || rd_none(t.layers[layer]) || t.canvas_width < 1 || t.canvas_height < 1) return;
  uint64_t want = uint64_t(t.canvas_width) * uint64_t(t.canvas_height);
  uint64_t have = pixels ? std::min(pixel_count, want) : 0;
  const uint32_t* source = pixels;
  // The caller's pixels go as they are when nothing changes in them.
  if (opaque || have < want) {
    uint32_t* s = scratch(want);
    if (have) std::memcpy(s, pixels, have * 4);
    if (want > have) std::memset(s + have, 0, (want - have) * 4);
    if (opaque)
      for (uint64_t k = 0; k < want; ++k) s[k] |= k_opaque_alpha;
    source = s;
  }
  dev().write_texture(t.layers[layer], 0, 0, t.canvas_width, t.canvas_height,
                      reinterpret_cast<const uint8_t*>(source), uint32_t(t.canvas_width) * 4);
  note_layer_upload(layer);
}

void fx_set_layer_keep(int on) { g_lkeep = on ? 1 : 0; }

int fx_layer_changed(int layer) { return layer >= 0 && layer <= 1 ? g_lchg[layer] : 0; }

const char* draw_layer_fx(int layer, float x, float y, float width, float height, int smooth, int blend,
                          int f2d) {
  rt_targets_view t;
  rt_targets(&t);
  if (layer < 0 || layer > 1) return "none";
  rd_texture texture = t.layers[layer];
  const fx_source plain = fx_of_texture(texture);
  const fx_rt* upscaled = (f2d == 1 || f2d == 3) ? mmpx_result(layer) : nullptr;
  if (upscaled) {
    const fx_source twice = fx_of_target(upscaled->target);
    const char* how = "MMPX + JINC2";
    if (f2d != 3 ||
        !jinc2_pass(twice, upscaled->width, upscaled->height, x, y, width, height, blend)) {
      // The MMPX result is always drawn bilinear.
      draw_srv(twice, x, y, width, height, 1, blend);
      how = "MMPX";
    }
    unbind_source();
    return how;
  }
  if ((f2d == 2 || f2d == 3) && jinc2_pass(plain, t.canvas_width, t.canvas_height, x, y, width, height, blend))
    return "JINC2";
  return draw_plain_layer(texture, x, y, width, height, smooth, blend);
}

void fx_mmpx_invalidate() { g_l2x_valid[0] = g_l2x_valid[1] = 0; }

// The MMPX layer pass comes with its program: until then no result is
// made and the layers are drawn by their fallbacks.
void fx_mmpx_layers() {}

int fxrt_ensure(fx_rt* rt, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (rt->target.id != 0 && rt->width == width && rt->height == height) return 1;
  fxrt_release(rt);
  rd_target made = dev().create_target(width, height, 0);
  if (made.id == 0) return 0;
  *rt = fx_rt{made, width, height};
  return 1;
}

void fxrt_release(fx_rt* rt) {
  dev().release_target(rt->target);
  *rt = fx_rt{};
}

fx_rt* fx_view_target() { return &g_vt; }

const char* f3d_resample(const fx_source& source, int source_width, int source_height, float x, float y,
                         float width, float height, int smooth, int f3d) {
  fx_source from = source;
  int sw = source_width, sh = source_height;
  int halved = halvings(&from, &sw, &sh, width, height);
  bool sizes_differ = float(sw) != width || float(sh) != height;
  if (f3d == 1 && sizes_differ && jinc2_pass(from, sw, sh, x, y, width, height, 0))
    return halved == 0 ? "JINC2" : halved == 1 ? "supersampled (1 halving) + JINC2" : "supersampled (halvings) + JINC2";
  if (width >= float(sw) && height >= float(sh)) {
    draw_srv(from, x, y, width, height, smooth, 0);
    if (!sizes_differ) return halved ? "supersampled (2x2 averages) 1:1" : "1:1";
    if (smooth) return halved ? "supersampled (2x2 averages) + bilinear" : "bilinear";
    return halved ? "supersampled (2x2 averages) + point" : "point";
  }
  draw_srv(from, x, y, width, height, 1, 0);
  return halved ? "supersampled (2x2 averages) + bilinear" : "bilinear";
}

const char* fx_finish(const fx_source& input, float x, float y, float width, float height, int crt, int curve,
                      float gain) {
  if (crt && crt_pass(input, x, y, width, height, crt, curve, gain)) return "CRT";
  if (brightness_pass(input, x, y, width, height, gain)) return "brightness";
  draw_srv(input, x, y, width, height, 1, 0);
  return "copy";
}
