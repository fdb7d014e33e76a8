// The picture settings, the presenter program table and the passes: layer
// upload with its change detection, the MMPX layer pass, layer drawing by
// filter, the 3D resample with its halvings and jinc2, and the finishing
// chain. See filters.h.
#include "render/core/filters.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "render/core/arena.h"
#include "render/core/constants.h"
#include "render/core/pacing.h"
#include "render/core/render_thread.h"
#include "runtime/core/log.h"

// The presenter programs in table order.
const fx_program_row k_fx[k_fx_rows] = {
    {"fullscreen_vs", k_rd_vertex_stage, "vs_4_0"}, {"fullscreen_ps", k_rd_pixel_stage, "ps_4_0"},
    {"crt_ps", k_rd_pixel_stage, "ps_4_0"},         {"crt_blur_ps", k_rd_pixel_stage, "ps_4_0"},
    {"crt_bloom_ps", k_rd_pixel_stage, "ps_4_0"},   {"jinc2_ps", k_rd_pixel_stage, "ps_4_0"},
    {"mmpx_ps", k_rd_pixel_stage, "ps_4_0"},
};

const float k_crt_presets[k_fx_crt_presets][k_fx_crt_values] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.35f, 0.9f, 1.6f, 0.3f, 0.0f, 0.2f},
    {0.5f, 0.8f, 1.4f, 0.45f, 1.0f, 0.35f},
};

namespace {

constexpr uint32_t k_opaque_alpha = 0xFF000000u;
constexpr rd_target k_back_buffer{0};
// Presenter programs read their views at pixel slots 0 and 1 and their
// sampler and block at slot 0.
constexpr uint32_t k_fx_slot_view0 = 0, k_fx_slot_view1 = 1;
constexpr uint32_t k_fx_slot_sampler = 0, k_fx_slot_block = 0;
// The CRT glow works at a quarter of the back buffer each way.
constexpr int k_glow_divisor = 4;

// The settings: written by the platform's thread, read by the picture.
std::atomic<int> g_fx_f2d{0}, g_fx_f3d{0}, g_fx_tex{0}, g_fx_crt{0}, g_fx_curve{0},
    g_fx_bright{k_fx_bright_unit};

fx_resources g_res{render_device_null(), {0}, {0}, {0}};

// The presenter programs: 1 ready, -1 unavailable; and their block.
rd_program g_fx_obj[k_fx_rows];
int g_fx_state[k_fx_rows] = {-1, -1, -1, -1, -1, -1, -1};
rd_buffer g_fx_cb{0};

// The texture cache's budget, lifted by the filter sweep.
int g_tc_force = 0;

// The layer upload's scratch of canvas size; while MMPX is in use, a copy
// of each layer's last upload and its pixel count; and whether each layer
// changed since its MMPX result was made.
uint32_t* g_scratch = nullptr;
uint64_t g_scratch_pixels = 0;
int g_lkeep = 0;
uint32_t* g_lprev[2] = {nullptr, nullptr};
uint64_t g_lprev_n[2] = {0, 0};
int g_lchg[2] = {1, 1};

// The MMPX results of the two layers (twice the canvas size) and whether
// each is valid.
fx_rt g_l2x[2] = {};
int g_l2x_valid[2] = {0, 0};
uint64_t g_mmpx_runs = 0;

// The halvings' pair, the finishing chain's input at view size and the
// CRT glow pair.
fx_rt g_ss[2] = {};
fx_rt g_vt{};
fx_rt g_glow[2] = {};

const render_device_ops& dev() { return *g_res.device; }

int clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

void bind_view(uint32_t slot, const fx_source& source) {
  if (source.is_target)
    dev().bind_target_texture(k_rd_pixel_stage, slot, source.target);
  else
    dev().bind_texture(k_rd_pixel_stage, slot, source.texture);
}

void unbind_view(uint32_t slot) { dev().bind_texture(k_rd_pixel_stage, slot, rd_texture{0}); }

uint32_t* scratch(uint64_t pixels) {
  if (g_scratch_pixels < pixels) {
    void* grown = std::realloc(g_scratch, pixels * 4);
    if (!grown) rc_out_of_memory(pixels * 4);
    g_scratch = static_cast<uint32_t*>(grown);
    g_scratch_pixels = pixels;
  }
  return g_scratch;
}

// ---- layer change detection ----

void forget_layer_copy(int layer) {
  std::free(g_lprev[layer]);
  g_lprev[layer] = nullptr;
  g_lprev_n[layer] = 0;
}

// 1 when the upload differs from the layer's kept copy, which then becomes
// a copy of it (reallocated when the size changed).
int keep_layer_copy(int layer, const uint32_t* pixels, uint64_t count) {
  if (g_lprev[layer] && g_lprev_n[layer] == count && std::memcmp(g_lprev[layer], pixels, count * 4) == 0)
    return 0;
  if (g_lprev_n[layer] != count || !g_lprev[layer]) {
    forget_layer_copy(layer);
    g_lprev[layer] = static_cast<uint32_t*>(std::malloc(count * 4));
    if (!g_lprev[layer]) rc_out_of_memory(count * 4);
    g_lprev_n[layer] = count;
  }
  std::memcpy(g_lprev[layer], pixels, count * 4);
  return 1;
}

// The canvas-size pixels to upload: the caller's as they are when nothing
// changes in them, else the scratch.
const uint32_t* layer_pixels(const uint32_t* pixels, uint64_t have, uint64_t want, int opaque) {
  if (!opaque && have == want) return pixels;
  uint32_t* s = scratch(want);
  if (have) std::memcpy(s, pixels, have * 4);
  if (want > have) std::memset(s + have, 0, (want - have) * 4);
  if (opaque)
    for (uint64_t k = 0; k < want; ++k) s[k] |= k_opaque_alpha;
  return s;
}

void release_mmpx_results() {
  for (int layer = 0; layer < 2; ++layer) {
    fxrt_release(&g_l2x[layer]);
    g_l2x_valid[layer] = 0;
  }
}

// ---- passes over presenter programs ----

// A presenter pass's draw into the bound target's viewport: 1 when drawn,
// 0 when its block could not be written.
int presenter_draw(fx_row pixel, const float* constants, int count, const fx_source& view0,
                   const fx_source& view1, float x, float y, float width, float height, rd_filter sampler,
                   int blend) {
  if (constants && !fx_cb(constants, count)) return 0;
  fx_draw(fx_program(k_fx_fullscreen_vs), fx_program(pixel), view0, view1, x, y, width, height, sampler, blend);
  return 1;
}

// The MMPX 2x result of one layer, remade when its target had the wrong
// size, it was invalid or its layer changed.
void mmpx_layer(int layer, const rt_targets_view& t) {
  fx_rt& result = g_l2x[layer];
  const int width = t.canvas_width * 2, height = t.canvas_height * 2;
  if (result.target.id == 0 || result.width != width || result.height != height) {
    g_l2x_valid[layer] = 0;
    if (!fxrt_ensure(&result, width, height)) return;
  }
  if (g_l2x_valid[layer] && !g_lchg[layer]) return;
  g_l2x_valid[layer] = 0;
  const float w = float(t.canvas_width), h = float(t.canvas_height);
  const float constants[4] = {w, h, 1.0f / w, 1.0f / h};
  dev().bind_target(result.target, 0);
  if (!presenter_draw(k_fx_mmpx_ps, constants, 4, fx_of_texture(t.layers[layer]), fx_source{}, 0.0f, 0.0f,
                      float(width), float(height), k_rd_point, 0))
    return;
  g_l2x_valid[layer] = 1;
  g_lchg[layer] = 0;
  ++g_mmpx_runs;
}

// MMPX result of a layer, while it is valid.
const fx_rt* mmpx_result(int layer) { return g_l2x_valid[layer] && g_l2x[layer].target.id ? &g_l2x[layer] : nullptr; }

int jinc2_ready() { return fx_ready(k_fx_jinc2_ps) && g_res.vs2dc.id != 0; }

// jinc2 from a source of source_width x source_height (the constants say
// its texel size), point sampled: 1 when drawn.
int jinc2_pass(const fx_source& source, int source_width, int source_height, float x, float y, float width,
               float height, int blend) {
  if (!jinc2_ready() || source_width < 1 || source_height < 1) return 0;
  const float w = float(source_width), h = float(source_height);
  const float constants[4] = {w, h, 1.0f / w, 1.0f / h};
  if (!fx_cb(constants, 4)) return 0;
  fx_draw(g_res.vs2dc, fx_program(k_fx_jinc2_ps), source, fx_source{}, x, y, width, height, k_rd_point, blend);
  return 1;
}

// Halvings of a 3D picture at least twice the destination: each draws the
// source linear into the next of the pair at half its size, which averages
// 2 x 2 pixels. Answers how many were drawn; the source then is the last
// half-size target, and the caller's target is bound again.
int halvings(fx_source* from, int* source_width, int* source_height, float width, float height,
             const fx_bound& into) {
  const int wanted = fx_halvings_for(*source_width, *source_height, width, height);
  int made = 0;
  for (; made < wanted; ++made) {
    fx_rt& half = g_ss[made % 2];
    const int w = *source_width / 2, h = *source_height / 2;
    if (!fxrt_ensure(&half, w, h)) break;
    dev().bind_target(half.target, 0);
    draw_srv(*from, 0.0f, 0.0f, float(w), float(h), 1, 0);
    *from = fx_of_target(half.target);
    *source_width = w;
    *source_height = h;
  }
  if (made) dev().bind_target(into.target, into.with_depth);
  return made;
}

int crt_ready() {
  return fx_ready(k_fx_fullscreen_vs) && fx_ready(k_fx_crt_ps) && fx_ready(k_fx_crt_bloom_ps) &&
         fx_ready(k_fx_crt_blur_ps);
}

// The composite's block: the preset, curvature and vignette, then gain,
// the virtual lines and the back buffer's size.
void crt_constants(int crt, int curve, float gain, int back_width, int back_height, float out[k_fx_block_floats]) {
  std::memcpy(out, k_crt_presets[clamp(crt, 0, k_fx_crt_presets - 1)], sizeof(float) * k_fx_crt_values);
  out[6] = curve ? k_fx_curvature : 0.0f;
  out[7] = curve ? k_fx_vignette : 0.0f;
  out[8] = gain;
  out[9] = k_fx_crt_lines;
  out[10] = float(back_width);
  out[11] = float(back_height);
}

// The CRT look: bloom of the bright areas into glow 0, a horizontal and a
// vertical blur through glow 1 back into glow 0, then the composite of the
// input with the glow into the back buffer. 0, with the back buffer bound
// again, when a program or a glow target is missing or a block could not
// be written.
int crt_pass(const fx_source& input, float x, float y, float width, float height, int crt, int curve, float gain) {
  if (crt < 1 || crt >= k_fx_crt_presets || !crt_ready()) return 0;
  int back_width = 0, back_height = 0;
  if (!dev().back_buffer_size(&back_width, &back_height)) return 0;
  if (!fxrt_ensure(&g_glow[0], back_width / k_glow_divisor, back_height / k_glow_divisor) ||
      !fxrt_ensure(&g_glow[1], back_width / k_glow_divisor, back_height / k_glow_divisor))
    return 0;
  const float qw = float(g_glow[0].width), qh = float(g_glow[0].height);
  const fx_source glow0 = fx_of_target(g_glow[0].target), glow1 = fx_of_target(g_glow[1].target);
  const float across[4] = {1.0f / qw, 0.0f, 0.0f, 0.0f};
  const float down[4] = {0.0f, 1.0f / qh, 0.0f, 0.0f};
  float composite[k_fx_block_floats];
  crt_constants(crt, curve, gain, back_width, back_height, composite);
  dev().bind_target(g_glow[0].target, 0);
  presenter_draw(k_fx_crt_bloom_ps, nullptr, 0, input, fx_source{}, 0.0f, 0.0f, qw, qh, k_rd_linear, 0);
  dev().bind_target(g_glow[1].target, 0);
  int drawn = presenter_draw(k_fx_crt_blur_ps, across, 4, glow0, fx_source{}, 0.0f, 0.0f, qw, qh, k_rd_linear, 0);
  dev().bind_target(g_glow[0].target, 0);
  drawn = drawn && presenter_draw(k_fx_crt_blur_ps, down, 4, glow1, fx_source{}, 0.0f, 0.0f, qw, qh, k_rd_linear, 0);
  dev().bind_target(k_back_buffer, 0);
  return drawn && presenter_draw(k_fx_crt_ps, composite, k_fx_block_floats, input, glow0, x, y, width, height,
                                 k_rd_linear, 0);
}

// The brightness gain with fullscreen_ps: 1 when drawn.
int brightness_pass(const fx_source& input, float x, float y, float width, float height, float gain) {
  if (!fx_ready(k_fx_fullscreen_vs) || !fx_ready(k_fx_fullscreen_ps)) return 0;
  const float constants[4] = {gain, 0.0f, 0.0f, 0.0f};
  return presenter_draw(k_fx_fullscreen_ps, constants, 4, input, fx_source{}, x, y, width, height, k_rd_linear, 0);
}

// Layer drawn as it is, with the picture's smoothing.
const char* draw_plain_layer(rd_texture texture, float x, float y, float width, float height, int smooth,
                             int blend) {
  draw_srv(fx_of_texture(texture), x, y, width, height, smooth, blend);
  return smooth ? "bilinear" : "point";
}

}  // namespace

// ---- settings ----

fx_settings fx_clamp(int f2d, int f3d, int tex, int crt, int curve, int bright) {
  return fx_settings{clamp(f2d, 0, 3),  f3d ? 1 : 0,   tex ? 1 : 0,
                     clamp(crt, 0, 2), curve ? 1 : 0, clamp(bright, k_fx_bright_min, k_fx_bright_max)};
}

void rc_set_fx(int f2d, int f3d, int tex, int crt, int curve, int bright) {
  const fx_settings s = fx_clamp(f2d, f3d, tex, crt, curve, bright);
  g_fx_f2d.store(s.f2d);
  g_fx_f3d.store(s.f3d);
  g_fx_tex.store(s.tex);
  g_fx_crt.store(s.crt);
  g_fx_curve.store(s.curve);
  g_fx_bright.store(s.bright);
}

fx_settings fx_current() {
  return fx_settings{g_fx_f2d.load(), g_fx_f3d.load(),   g_fx_tex.load(),
                     g_fx_crt.load(), g_fx_curve.load(), g_fx_bright.load()};
}

void fx_settings_reset() { rc_set_fx(0, 0, 0, 0, 0, k_fx_bright_unit); }

// ---- presenter programs ----

void fx_use(const fx_resources* resources) {
  g_res = resources ? *resources : fx_resources{render_device_null(), {0}, {0}, {0}};
  if (!g_res.device) g_res.device = render_device_null();
}

// The device gives a program or nothing: it says neither how large the
// program text or its code is, so both are logged as 0, and the time is
// that of the device's creation (for GL, the driver's compile of the
// converted text).
void fx_programs_setup() {
  int ready = 0;
  for (int row = 0; row < k_fx_rows; ++row) {
    g_fx_state[row] = -1;
    const uint64_t began = rc_now_us();
    g_fx_obj[row] = dev().create_program(k_fx[row].stage, k_fx[row].name);
    const double ms = double(rc_now_us() - began) / 1000.0;
    const bool made = g_fx_obj[row].id != 0;
    kt_log_write("[%s] shader %s (%s, %u bytes of HLSL): %s, %lu bytes of code, compiled in %.0f ms\n", dev().tag,
                 k_fx[row].name, k_fx[row].profile, 0u, made ? "ready" : "CREATE FAILED", 0ul, ms);
    if (!made) {
      kt_log_write("[%s] shader %s: compile failed, its pass is left out\n", dev().tag, k_fx[row].name);
      continue;
    }
    g_fx_state[row] = 1;
    ++ready;
  }
  if (!ready) return;
  g_fx_cb = dev().create_buffer(k_rd_constants, k_fx_block_bytes, nullptr, 0);
  if (!rd_none(g_fx_cb)) return;
  kt_log_write("[%s] presenter constant block: cannot create it, every presenter pass is left out\n", dev().tag);
  for (int& state : g_fx_state) state = -1;
}

int fx_ready(fx_row row) { return row >= 0 && row < k_fx_rows && g_fx_state[row] == 1; }

rd_program fx_program(fx_row row) { return fx_ready(row) ? g_fx_obj[row] : rd_program{0}; }

void fx_release() {
  release_mmpx_results();
  for (fx_rt& rt : g_ss) fxrt_release(&rt);
  for (fx_rt& rt : g_glow) fxrt_release(&rt);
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
  forget_layer_copy(0);
  forget_layer_copy(1);
  g_lkeep = 0;
  g_lchg[0] = g_lchg[1] = 1;
  g_mmpx_runs = 0;
  g_tc_force = 0;
  fx_use(nullptr);
}

void fx_lift_texel_budget(int on) { g_tc_force = on ? 1 : 0; }

int fx_texel_budget_lifted() { return g_tc_force; }

// ---- the passes' building blocks ----

void draw_srv(const fx_source& source, float x, float y, float width, float height, int linear, int blend) {
  dev().set_viewport(x, y, width, height, 0.0f, 1.0f);
  dev().set_programs(g_res.vs2d, g_res.ps2d, k_rd_layout_none);
  bind_view(k_rc_slot_layer, source);
  dev().bind_sampler(k_rd_pixel_stage, k_rc_sampler_layer, linear ? k_rd_linear : k_rd_point);
  dev().set_blend(blend ? k_rd_blend_alpha : k_rd_blend_off);
  dev().set_depth(k_rd_depth_off);
  dev().draw(3, 0);
  // A target's colour stays bound nowhere, so that it can be drawn into
  // again.
  if (source.is_target) unbind_view(k_rc_slot_layer);
}

int fx_cb(const float* values, int count) {
  if (rd_none(g_fx_cb)) return 0;
  uint8_t block[k_fx_block_bytes] = {};
  count = clamp(count, 0, k_fx_block_floats);
  if (values && count) std::memcpy(block, values, sizeof(float) * size_t(count));
  return dev().fill_dynamic(g_fx_cb, block, k_fx_block_bytes);
}

void fx_draw(rd_program vertex, rd_program pixel, const fx_source& view0, const fx_source& view1, float x,
             float y, float width, float height, rd_filter sampler, int blend, int scissor) {
  dev().set_viewport(x, y, width, height, 0.0f, 1.0f);
  dev().set_scissor_test(scissor ? 1 : 0);
  dev().set_programs(vertex, pixel, k_rd_layout_none);
  bind_view(k_fx_slot_view0, view0);
  bind_view(k_fx_slot_view1, view1);
  dev().bind_sampler(k_rd_pixel_stage, k_fx_slot_sampler, sampler);
  dev().bind_constants(k_rd_pixel_stage, k_fx_slot_block, g_fx_cb);
  dev().set_blend(blend ? k_rd_blend_alpha : k_rd_blend_off);
  dev().set_depth(k_rd_depth_off);
  dev().draw(3, 0);
  unbind_view(k_fx_slot_view0);
  unbind_view(k_fx_slot_view1);
}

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

// ---- the 2D layers ----

// A texture the device could not write does not hold what the kept copy
// says, so the copy goes and the layer counts as changed.
void upload_layer(int layer, const uint32_t* pixels, uint64_t pixel_count, int opaque) {
  rt_targets_view t;
  rt_targets(&t);
  if (layer < 0 || layer > 1 || rd_none(t.layers[layer]) || t.canvas_width < 1 || t.canvas_height < 1) return;
  const uint64_t want = uint64_t(t.canvas_width) * uint64_t(t.canvas_height);
  const uint64_t have = pixels ? std::min(pixel_count, want) : 0;
  const uint32_t* source = layer_pixels(pixels, have, want, opaque);
  int changed = 1;
  if (g_lkeep)
    changed = keep_layer_copy(layer, source, want);
  else
    forget_layer_copy(layer);
  if (!dev().write_texture(t.layers[layer], 0, 0, t.canvas_width, t.canvas_height,
                           reinterpret_cast<const uint8_t*>(source), uint32_t(t.canvas_width) * 4)) {
    forget_layer_copy(layer);
    changed = 1;
  }
  // An unchanged upload keeps a change the MMPX pass has not consumed yet.
  if (changed) g_lchg[layer] = 1;
}

void fx_set_mmpx_in_use(int on) {
  g_lkeep = on ? 1 : 0;
  if (g_lkeep) return;
  forget_layer_copy(0);
  forget_layer_copy(1);
  release_mmpx_results();
}

int fx_layer_changed(int layer) { return layer >= 0 && layer <= 1 ? g_lchg[layer] : 0; }

void fx_mmpx_invalidate() { g_l2x_valid[0] = g_l2x_valid[1] = 0; }

void fx_mmpx_layers() {
  if (!fx_ready(k_fx_fullscreen_vs) || !fx_ready(k_fx_mmpx_ps)) return;
  rt_targets_view t;
  rt_targets(&t);
  if (t.canvas_width < 1 || t.canvas_height < 1) return;
  for (int layer = 0; layer < 2; ++layer)
    if (!rd_none(t.layers[layer])) mmpx_layer(layer, t);
}

uint64_t fx_mmpx_runs() { return g_mmpx_runs; }

const char* draw_layer_fx(int layer, float x, float y, float width, float height, int smooth, int blend,
                          int f2d) {
  if (layer < 0 || layer > 1) return "none";
  rt_targets_view t;
  rt_targets(&t);
  const rd_texture texture = t.layers[layer];
  const fx_source plain = fx_of_texture(texture);
  const fx_rt* upscaled = (f2d == 1 || f2d == 3) ? mmpx_result(layer) : nullptr;
  // Both draws from the MMPX result leave its colour unbound.
  if (upscaled) {
    const fx_source twice = fx_of_target(upscaled->target);
    if (f2d == 3 && jinc2_pass(twice, upscaled->width, upscaled->height, x, y, width, height, blend))
      return "MMPX + JINC2";
    // The MMPX result is always drawn bilinear.
    draw_srv(twice, x, y, width, height, 1, blend);
    return "MMPX";
  }
  if ((f2d == 2 || f2d == 3) && jinc2_pass(plain, t.canvas_width, t.canvas_height, x, y, width, height, blend))
    return "JINC2";
  return draw_plain_layer(texture, x, y, width, height, smooth, blend);
}

// ---- the 3D picture and the finishing chain ----

int fx_halvings_for(int source_width, int source_height, float width, float height) {
  if (width < 1.0f || height < 1.0f) return 0;
  int count = 0;
  while (double(source_width) >= 2.0 * double(width) && double(source_height) >= 2.0 * double(height)) {
    source_width /= 2;
    source_height /= 2;
    ++count;
  }
  return count;
}

const char* f3d_resample(const fx_source& source, int source_width, int source_height, const fx_bound& into,
                         float x, float y, float width, float height, int smooth, int f3d) {
  fx_source from = source;
  int sw = source_width, sh = source_height;
  const int halved = halvings(&from, &sw, &sh, width, height, into);
  const bool sizes_differ = float(sw) != width || float(sh) != height;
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

// ---- tests ----

void fx_targets(fx_targets_view* out) {
  *out = fx_targets_view{{g_l2x[0], g_l2x[1]}, {g_l2x_valid[0], g_l2x_valid[1]}, {g_ss[0], g_ss[1]},
                         {g_glow[0], g_glow[1]}, {g_lprev_n[0], g_lprev_n[1]}};
}
