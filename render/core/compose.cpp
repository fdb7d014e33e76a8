// The picture composition: draw_frame's steps in order, the UI layer, the
// screenshots, the present and its rate. See compose.h.
#include "render/core/compose.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "render/core/arena.h"
#include "render/core/filters.h"
#include "render/core/pacing.h"
#include "render/core/render_thread.h"
#include "render/core/scene.h"
#include "render/core/shot.h"
#include "render/core/texcache.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

constexpr rd_target k_back_buffer{0};

cp_resources g_res{render_device_null(), nullptr};
cp_stats g_stats{};

// The 2D filter of the last picture (-1: none yet).
int g_f2d_prev = -1;

// The pass description last logged.
char g_pass_line[256] = "";

// The UI layer's texture and its size.
rd_texture g_ui_tex{0};
int32_t g_ui_w = 0, g_ui_h = 0;

// The present rate: pictures presented, and the time and count where the
// measurement window began.
struct rate_window {
  int started;
  uint64_t since_us;
  uint64_t pictures, at_start;
};
rate_window g_rate{};

// KT_R3D_PERF: sums over the pictures with a scene since the last report.
struct perf_window {
  uint32_t pictures;
  uint64_t scene_us, draws, triangles, upload_bytes;
  uint32_t gpu_pictures;
};
perf_window g_perf{};
kt_switch_kept g_sw_perf;

// KT_D3D_CAP "first[:count]": the pictures from the first on, count of
// them, are written as numbered captures.
struct capture_plan {
  uint32_t read_at;
  int on;
  uint64_t first;
  uint32_t count, written;
};
capture_plan g_cap{};

const render_device_ops& dev() { return *g_res.device; }

// ---- the picture's options ----

struct options {
  int plain, smooth;
  int f2d, f3d, tex, crt, curve, bright;
  float gain;
  int post;  // the finishing chain runs
  int mmpx;  // the 2D layers go through MMPX
};

// A plain picture (the front end's) shows unchanged: no filters, no post,
// brightness 1; the texture mode is kept.
options picture_options(int32_t flags, const fx_settings& s) {
  options o{};
  o.plain = (flags & k_pk_plain) ? 1 : 0;
  o.smooth = (flags & k_pk_smooth) ? 1 : 0;
  o.tex = s.tex;
  o.bright = k_fx_bright_unit;
  if (!o.plain) {
    o.f2d = s.f2d;
    o.f3d = s.f3d;
    o.crt = s.crt;
    o.curve = s.curve;
    o.bright = s.bright;
  }
  o.gain = float(o.bright) / float(k_fx_bright_unit);
  o.post = !o.plain && (o.crt != 0 || o.bright != k_fx_bright_unit);
  o.mmpx = !o.plain && (o.f2d == 1 || o.f2d == 3);
  return o;
}

// ---- steps ----

// A change of 2D filter makes both MMPX upscales stale, whether MMPX is
// selected or not.
void mmpx_step(const options& o) {
  if (o.f2d != g_f2d_prev) {
    fx_mmpx_invalidate();
    g_f2d_prev = o.f2d;
  }
  if (o.mmpx && fx_ready(k_fx_fullscreen_vs) && fx_ready(k_fx_mmpx_ps)) fx_mmpx_layers();
}

// The texture cache: set up or torn down as the textures wanted say, then
// the picture's atlas entries planned with the scissor test on, so that
// each upscale stays in its slot. The scene binds the atlas while it
// exists. Without the render thread no packet compared the sheet before
// this picture, so the build's sheet is compared here when it is new.
const sc_atlas* texture_cache_step(const pk_picture* p, int wanted) {
  tc_use(g_res.device, pk_hooks().sheet);
  const r3d_frame_t* b = p->build;
  if (!tc_want(wanted) || !b) return tc_atlas();
  if (p->direct && b->sheet) tc_direct_sheet(b->sheet, b->sheet_rows, b->sheet_generation);
  if (b->gpu && b->gpu->ndraws > 0) {
    dev().set_scissor_test(1);
    tc_plan(b->gpu);
  }
  return tc_atlas();
}

struct scene_rect {
  rd_target target;
  float x, y, width, height;
};

// The offscreen target at the internal resolution, else the view
// rectangle of the back buffer. Depth is cleared by the scene pass.
scene_rect bind_scene_target(const rt_targets_view& t, const pk_picture* p) {
  scene_rect r{k_back_buffer, float(p->view_x), float(p->view_y), float(p->view_width), float(p->view_height)};
  if (t.offscreen.id != 0) r = scene_rect{t.offscreen, 0.0f, 0.0f, float(t.internal_width), float(t.internal_height)};
  dev().bind_target(r.target, 1);
  dev().clear_colour(0.0f, 0.0f, 0.0f, 1.0f);
  dev().set_scissor_test(0);
  return r;
}

void run_scene(const pk_picture* p, const scene_rect& r, int32_t canvas_width, const sc_atlas* atlas) {
  if (!sc_has_scene(p->build)) return;
  int perf = kt_switch_keep(&g_sw_perf, kt_sw::KT_R3D_PERF, kt_switch_value_on);
  sc_stats before{};
  arena_gpu_view gpu_before{};
  uint64_t began = 0;
  if (perf) {
    sc_stats_get(&before);
    arena_gpu(&gpu_before);
    began = rc_now_us();
  }
  sc_scene_pass(p->build, sc_target{r.x, r.y, r.width, r.height, canvas_width}, p->new_picture, p->direct, atlas);
  if (!perf) return;
  uint64_t ended = rc_now_us();
  sc_stats after;
  arena_gpu_view gpu_after;
  sc_stats_get(&after);
  arena_gpu(&gpu_after);
  g_perf.scene_us += ended - began;
  g_perf.draws += after.draws - before.draws;
  g_perf.triangles += after.triangles - before.triangles;
  g_perf.upload_bytes +=
      (gpu_after.upload_bytes - gpu_before.upload_bytes) + (after.vertex_bytes - before.vertex_bytes);
  g_perf.gpu_pictures += p->build->gpu ? 1 : 0;
  if (++g_perf.pictures < k_cp_perf_pictures) return;
  double n = double(g_perf.pictures);
  const char* path = g_perf.gpu_pictures == g_perf.pictures ? "GPU" : g_perf.gpu_pictures ? "GPU and CPU" : "CPU";
  kt_log_write("[%s] perf over %u pictures: scene %.1f us, %.1f draws, %.0f triangles, %.1f KB uploaded a "
               "picture, %s path\n",
               dev().tag, g_perf.pictures, double(g_perf.scene_us) / n, double(g_perf.draws) / n,
               double(g_perf.triangles) / n, double(g_perf.upload_bytes) / 1024.0 / n, path);
  g_perf = perf_window{};
}

// What the resample step leaves for the finishing chain.
struct post_input {
  int present;  // 0: no finishing chain this picture
  fx_source source;
  const char* how;  // the resample used
};

void bind_back_buffer_cleared(int with_depth) {
  dev().bind_target(k_back_buffer, with_depth);
  dev().clear_colour(0.0f, 0.0f, 0.0f, 1.0f);
}

// The 3D picture into the view and the finishing chain's input. A
// view-size target that cannot be made drops the finishing chain for this
// picture; the 3D picture is still resampled into the view.
post_input resample_step(const options& o, const rt_targets_view& t, const pk_picture* p) {
  float x = float(p->view_x), y = float(p->view_y), w = float(p->view_width), h = float(p->view_height);
  fx_rt* vt = fx_view_target();
  if (t.offscreen.id != 0) {
    fx_source picture = fx_of_target(t.offscreen);
    if (o.post && p->view_width == t.internal_width && p->view_height == t.internal_height) {
      pt_mark(3);
      bind_back_buffer_cleared(0);
      return post_input{1, picture, "1:1"};
    }
    if (o.post && fxrt_ensure(vt, p->view_width, p->view_height)) {
      dev().bind_target(vt->target, 0);
      const char* how = f3d_resample(picture, t.internal_width, t.internal_height, fx_bound{vt->target, 0}, 0.0f,
                                     0.0f, w, h, o.smooth, o.f3d);
      pt_mark(3);
      bind_back_buffer_cleared(0);
      return post_input{1, fx_of_target(vt->target), how};
    }
    bind_back_buffer_cleared(1);
    const char* how = f3d_resample(picture, t.internal_width, t.internal_height, fx_bound{k_back_buffer, 1}, x, y,
                                   w, h, o.smooth, o.f3d);
    pt_mark(3);
    return post_input{0, {}, how};
  }
  if (o.post && fxrt_ensure(vt, p->view_width, p->view_height)) {
    dev().copy_back_buffer(vt->target, p->view_x, p->view_y, p->view_width, p->view_height);
    pt_mark(3);
    return post_input{1, fx_of_target(vt->target), "none"};
  }
  pt_mark(3);
  return post_input{0, {}, "none"};
}

// One line of the passes, logged when it changes.
void describe(const options& o, const rt_targets_view& t, const pk_picture* p, const char* layers,
              const post_input& in, const char* post, const sc_atlas* atlas) {
  char scene[96];
  if (t.offscreen.id != 0)
    std::snprintf(scene, sizeof scene, "%dx%d into %dx%d %s", t.internal_width, t.internal_height, p->view_width,
                  p->view_height, in.how);
  else
    std::snprintf(scene, sizeof scene, "direct into %dx%d", p->view_width, p->view_height);
  char line[sizeof g_pass_line];
  std::snprintf(line, sizeof line, "2D %dx%d %s, 3D %s, post %s (brightness %.2f, CRT %d), textures %s",
                t.canvas_width, t.canvas_height, layers, scene, post, double(o.gain), o.crt,
                atlas ? "MMPX 2x" : "sheet");
  if (std::strcmp(line, g_pass_line) == 0) return;
  std::memcpy(g_pass_line, line, sizeof line);
  kt_log_write("[%s] passes: %s\n", dev().tag, line);
}

// The front end's picture over the whole window, only at the back
// buffer's size: one that lags a resize waits until it matches. Its pixels
// are copied under the layer's lock; the draw happens outside it.
void draw_ui_layer(int32_t back_width, int32_t back_height) {
  pk_ui_layer_t& ui = pk_ui_layer();
  bool drawable = false;
  {
    std::lock_guard<std::mutex> hold(ui.lock);
    if (!ui.on || !ui.pixels || ui.width != back_width || ui.height != back_height) return;
    if (rd_none(g_ui_tex) || g_ui_w != ui.width || g_ui_h != ui.height) {
      dev().release_texture(g_ui_tex);
      g_ui_tex = dev().create_texture(k_rd_bgra8, ui.width, ui.height, k_rd_tex_default);
      g_ui_w = rd_none(g_ui_tex) ? 0 : ui.width;
      g_ui_h = rd_none(g_ui_tex) ? 0 : ui.height;
      ui.is_new = 1;
    }
    if (rd_none(g_ui_tex)) return;
    if (ui.is_new) {
      dev().write_texture(g_ui_tex, 0, 0, ui.width, ui.height, reinterpret_cast<const uint8_t*>(ui.pixels),
                          uint32_t(ui.width) * 4);
      ui.is_new = 0;
    }
    drawable = true;
  }
  if (!drawable) return;
  draw_srv(fx_of_texture(g_ui_tex), 0.0f, 0.0f, float(back_width), float(back_height), 0, 1);
  dev().bind_texture(k_rd_pixel_stage, k_rc_slot_layer, rd_texture{0});
}

const capture_plan& capture() {
  if (!kt_switches_stale(&g_cap.read_at)) return g_cap;
  g_cap.on = 0;
  g_cap.written = 0;
  const char* text = kt_switch_text(kt_sw::KT_D3D_CAP);
  if (!text) return g_cap;
  char* end = nullptr;
  g_cap.first = std::strtoull(text, &end, 10);
  if (end == text) return g_cap;
  g_cap.count = k_cp_capture_default;
  if (*end == ':') g_cap.count = uint32_t(std::strtoul(end + 1, nullptr, 10));
  g_cap.on = 1;
  return g_cap;
}

// The screenshot the picture asks for, then the numbered captures.
void take_shots(const pk_picture* p) {
  char path[64];
  if (p->shot) {
    std::snprintf(path, sizeof path, "d3d_%06llu.ppm", (unsigned long long)p->number);
    g_stats.shots += shot_write(path);
  }
  const capture_plan& cap = capture();
  if (!cap.on || p->number < cap.first || cap.written >= cap.count) return;
  std::snprintf(path, sizeof path, "d3d_cap_%04u.ppm", cap.written);
  ++g_cap.written;
  g_stats.shots += shot_write(path);
}

// Waits for vertical blank only on the render thread, where pacing is
// done, and only while nothing asked presents not to wait.
void present(const pk_picture* p) {
  int sync = !p->direct && !rc_present_nosync() && pk_hooks().vsync_on() ? 1 : 0;
  uint64_t began = rc_now_us();
  dev().present(sync);
  g_stats.present_us += rc_now_us() - began;
  ++g_stats.presents;
}

// The first present starts the measurement; a report comes once at least
// a second has passed since the window began.
void note_present_rate() {
  uint64_t now = rc_now_us();
  ++g_rate.pictures;
  if (!g_rate.started || now < g_rate.since_us) {
    g_rate = rate_window{1, now, g_rate.pictures, g_rate.pictures};
    return;
  }
  uint64_t elapsed = now - g_rate.since_us;
  if (elapsed < k_cp_rate_window_us) return;
  double rate = double(g_rate.pictures - g_rate.at_start) * 1e6 / double(elapsed);
  if (g_res.present_rate_set) g_res.present_rate_set(rate);
  g_rate.since_us = now;
  g_rate.at_start = g_rate.pictures;
}

// Steps of one picture up to its screenshots and present, with the
// options and targets given: the layers' upload and MMPX, the texture
// cache, the scene target with the lower layer, the scene and the upper
// layer, the resample, the finishing chain, the description and the UI
// layer.
void compose_picture(const pk_picture* p, const options& o, const rt_targets_view& t, int32_t back_width,
                     int32_t back_height) {
  fx_set_mmpx_in_use(o.mmpx);
  pt_mark(0);
  if (p->new_picture) {
    upload_layer(0, p->canvas, p->layer_pixels, 1);
    upload_layer(1, p->overlay, p->layer_pixels, 0);
  }
  mmpx_step(o);
  const sc_atlas* atlas = texture_cache_step(p, o.tex);
  pt_mark(1);
  const scene_rect r = bind_scene_target(t, p);
  const char* layers = draw_layer_fx(0, r.x, r.y, r.width, r.height, o.smooth, 0, o.f2d);
  run_scene(p, r, t.canvas_width, atlas);
  draw_layer_fx(1, r.x, r.y, r.width, r.height, o.smooth, 1, o.f2d);
  pt_mark(2);
  const post_input in = resample_step(o, t, p);
  const char* post = "none";
  if (in.present) {
    dev().bind_target(k_back_buffer, 0);
    post = fx_finish(in.source, float(p->view_x), float(p->view_y), float(p->view_width), float(p->view_height),
                     o.crt, o.curve, o.gain);
  }
  pt_mark(4);
  dev().bind_target(k_back_buffer, 1);
  if (!o.plain) describe(o, t, p, layers, in, post, atlas);
  draw_ui_layer(back_width, back_height);
}

// ---- the filter sweep ----

// The plan is read once per reading of the switches, by the submitting
// thread (to hold the game at its field) and the drawing thread alike, and
// runs once.
struct sweep_state {
  std::mutex lock;
  uint32_t read_at = 0;
  cp_sweep_plan plan{};
  int done = 0;
};
sweep_state g_sweep;

// Under the lock.
const cp_sweep_plan& sweep_plan_locked() {
  if (kt_switches_stale(&g_sweep.read_at)) {
    g_sweep.done = 0;
    const char* text = kt_switch_text(kt_sw::KT_D3D_FXSWEEP);
    if (!text || !cp_sweep_parse(text, &g_sweep.plan)) g_sweep.plan = cp_sweep_plan{};
  }
  return g_sweep.plan;
}

// The plan, when this picture's sweep is due; it then counts as run.
bool sweep_due(uint64_t picture, cp_sweep_plan* out) {
  std::lock_guard<std::mutex> hold(g_sweep.lock);
  const cp_sweep_plan& plan = sweep_plan_locked();
  if (g_sweep.done || plan.count == 0 || plan.picture != picture) return false;
  g_sweep.done = 1;
  *out = plan;
  return true;
}

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A name that is a plain file-name part: no separator, no dot, nothing
// that could leave the working folder.
bool sweep_name_ok(const char* name, size_t length) {
  if (length == 0 || length >= size_t(k_cp_sweep_name_bytes)) return false;
  return std::all_of(name, name + length, name_character);
}

// A decimal int at *at, which moves past it: false when there is none or
// it does not fit.
bool read_int(const char** at, int* value) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(*at, &end, 10);
  if (end == *at || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = int(v);
  *at = end;
  return true;
}

constexpr int k_sweep_numbers = 7;

// One entry "name:f2d,f3d,tex,crt,curve,bright,lines" of [at, stop): null
// when it is well formed (a refused name only leaves the entry out), else
// what is wrong with the text.
const char* parse_sweep_entry(const char* at, const char* stop, int position, cp_sweep_plan* plan) {
  const char* colon = static_cast<const char*>(std::memchr(at, ':', size_t(stop - at)));
  if (!colon) return "an entry has no ':'";
  int v[k_sweep_numbers];
  const char* next = colon + 1;
  for (int k = 0; k < k_sweep_numbers; ++k) {
    if (k > 0 && *next++ != ',') return "an entry does not hold seven numbers";
    if (next > stop || !read_int(&next, &v[k]) || next > stop) return "an entry does not hold seven numbers";
  }
  if (next != stop) return "an entry does not hold seven numbers";
  if (!sweep_name_ok(at, size_t(colon - at))) {
    kt_log_write("[%s] filter sweep: entry %d refused: a name is 1 to %d letters, digits, '-' or '_'\n",
                 dev().tag, position, k_cp_sweep_name_bytes - 1);
    return nullptr;
  }
  if (plan->count == k_cp_sweep_entries) return "more than 32 entries";
  cp_sweep_entry& e = plan->entries[plan->count++];
  std::memcpy(e.name, at, size_t(colon - at));
  e.name[colon - at] = 0;
  e.settings = fx_clamp(v[0], v[1], v[2], v[3], v[4], v[5]);
  e.lines = v[6];
  return nullptr;
}

// Null when the text is well formed, else what is wrong with it.
const char* parse_sweep(const char* text, cp_sweep_plan* plan) {
  if (*text < '0' || *text > '9') return "it does not begin with a picture number";
  errno = 0;
  char* end = nullptr;
  plan->picture = std::strtoull(text, &end, 10);
  if (errno == ERANGE) return "the picture number is too large";
  if (*end != '@') return "no '@' after the picture number";
  int entries = 0;
  for (const char* at = end + 1; *at;) {
    const char* stop = std::strchr(at, ';');
    if (!stop) stop = at + std::strlen(at);
    if (stop != at)
      if (const char* why = parse_sweep_entry(at, stop, ++entries, plan)) return why;
    at = *stop ? stop + 1 : stop;
  }
  return entries ? nullptr : "no entries after '@'";
}

// One entry: its internal size is a target of the sweep's own, released
// after, so the picture's internal-size target stays as it was.
int sweep_entry(const pk_picture* p, const cp_sweep_entry& e, rt_targets_view t, int32_t back_width,
                int32_t back_height) {
  int width = 0, height = 0;
  cp_sweep_internal(e.lines, p->view_width, p->view_height, &width, &height);
  rd_target own{0};
  t.offscreen = rd_target{0};
  t.internal_width = t.internal_height = 0;
  if (width > 0) {
    own = dev().create_target(width, height, 1);
    if (own.id != 0) {
      t.offscreen = own;
      t.internal_width = width;
      t.internal_height = height;
    } else {
      kt_log_write("[%s] filter sweep %s: cannot create the %dx%d target, the 3D picture is drawn at the "
                   "view's size\n",
                   dev().tag, e.name, width, height);
    }
  }
  const options o = picture_options(p->flags, e.settings);
  // The upscaled textures complete their atlas in the first drawing.
  for (int pass = 0; pass < (o.tex ? 2 : 1); ++pass) compose_picture(p, o, t, back_width, back_height);
  char path[64];
  std::snprintf(path, sizeof path, "d3d_%06llu_%s.ppm", (unsigned long long)p->number, e.name);
  int written = shot_write(path);
  dev().release_target(own);
  return written;
}

// Every entry drawn and written without a present and with the texel
// budget lifted; then the submitting thread may go on.
void run_sweep(const pk_picture* p, const cp_sweep_plan& plan, const rt_targets_view& t, int32_t back_width,
               int32_t back_height) {
  fx_lift_texel_budget(1);
  int written = 0;
  for (int k = 0; k < plan.count; ++k) written += sweep_entry(p, plan.entries[k], t, back_width, back_height);
  fx_lift_texel_budget(0);
  g_stats.shots += uint64_t(written);
  kt_log_write("[%s] filter sweep: picture %llu, %d of %d pictures written\n", dev().tag, (unsigned long long)p->number,
               written, plan.count);
  pk_sweep_done(p->number);
}

}  // namespace

void draw_frame(const pk_picture* p) {
  int32_t back_width = 0, back_height = 0;
  if (!dev().back_buffer_size(&back_width, &back_height) || back_width < 1 || back_height < 1) return;
  rt_targets_view t;
  rt_targets(&t);
  cp_sweep_plan plan;
  if (sweep_due(p->number, &plan)) run_sweep(p, plan, t, back_width, back_height);
  compose_picture(p, picture_options(p->flags, fx_current()), t, back_width, back_height);
  take_shots(p);
  present(p);
  note_present_rate();
}

void cp_use(const cp_resources* resources) {
  g_res = resources ? *resources : cp_resources{render_device_null(), nullptr};
  if (!g_res.device) g_res.device = render_device_null();
}

void cp_release() {
  dev().release_texture(g_ui_tex);
  g_ui_tex = rd_texture{0};
  g_ui_w = g_ui_h = 0;
  g_f2d_prev = -1;
  g_pass_line[0] = 0;
  g_rate = rate_window{};
  g_perf = perf_window{};
  g_stats = cp_stats{};
  g_cap.read_at = 0;
  {
    std::lock_guard<std::mutex> hold(g_sweep.lock);
    g_sweep.read_at = 0;
  }
  cp_use(nullptr);
}

void cp_stats_get(cp_stats* out) { *out = g_stats; }

const char* cp_pass_line() { return g_pass_line; }

// ---- the filter sweep ----

int cp_sweep_parse(const char* text, cp_sweep_plan* plan) {
  *plan = cp_sweep_plan{};
  const char* why = text ? parse_sweep(text, plan) : "no text";
  if (!why) return 1;
  *plan = cp_sweep_plan{};
  kt_log_write("[%s] filter sweep: KT_D3D_FXSWEEP ignored (%s)\n", dev().tag, why);
  return 0;
}

void cp_sweep_internal(int lines, int view_width, int view_height, int* width, int* height) {
  *width = *height = 0;
  if (lines < 1 || view_width < 1 || view_height < 1) return;
  const int64_t rows = std::min(lines, k_cp_sweep_max_lines);
  const int64_t across = (int64_t(view_width) * rows * 2 + view_height) / (int64_t(2) * view_height);
  *width = int(std::clamp<int64_t>(across, 1, k_cp_sweep_max_side));
  *height = int(rows);
}

int cp_sweep_wanted(uint64_t field) {
  std::lock_guard<std::mutex> hold(g_sweep.lock);
  const cp_sweep_plan& plan = sweep_plan_locked();
  return !g_sweep.done && plan.count > 0 && plan.picture == field;
}
