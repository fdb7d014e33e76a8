// Presentation and frame pacing: the canvas and the overlay, the picture
// shown through the GPU presenter or the SDL renderer (with scan lines, the
// light-gun border, crosshairs and the menus' overlay), the front end's
// full-screen picture, the wait for each field's deadline, and the
// microsecond clock.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/wheel.h"
#include "link/netplay.h"
#include "menus/ui.h"
#include "os/os_clock.h"
#include "render/core/setup.h"
#include "render/gl/gl_presenter.h"
#include "render/presenter.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/input.h"
#include "runtime/ppc/bits.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/port.h"

namespace {

// The board's field rate as the host paces it, and the audio feedback's
// limit (2 % of a field).
constexpr int64_t k_field_period_us = 17384;
constexpr int64_t k_audio_adjust_max_us = 348;
constexpr int64_t k_audio_target_ms = 100;
constexpr uint32_t k_bytes_per_ms_per_channel = 88;
constexpr uint64_t k_stall_us = 100000;
// The wait sleeps to an absolute time this long before the deadline and
// spins the rest, which covers a sleep's usual lateness; while the wheel
// sampler or the link wants service it wakes at least this often.
constexpr uint64_t k_spin_us = 200;
constexpr uint64_t k_service_every_us = 1000;
constexpr uint64_t k_us_per_s = 1000000;
constexpr uint64_t k_ui_resend_fields = 28;

// Gun coordinates span 505 x 385 from (147, 79).
constexpr int k_gun_x0 = 147, k_gun_w = 505;
constexpr int k_gun_y0 = 79, k_gun_h = 385;

// A streaming texture and the picture generation it holds.
struct layer_texture {
  SDL_Texture* tex;
  int w, h;
  int gen;
};

SDL_Window* g_window;
SDL_Renderer* g_ren;
SDL_Texture* g_tex;
// The presenter chosen at start-up: a GPU presenter that started (then
// g_gpu_presenter_runs is 1), else the null row. The offer is the row the
// choice tries; a test offers its own, null offers the build's.
const render_presenter_ops* g_presenter = render_presenter_null();
const render_presenter_ops* g_presenter_offer;
int g_gpu_presenter_runs;
int g_w, g_h;
uint32_t* g_fb;
uint32_t* g_overlay;
int g_ui_canvas;

layer_texture g_menu_layer;  // the menus' overlay on the SDL renderer path
layer_texture g_front;       // the front end's full-screen picture on the SDL renderer path

// The front end's picture on the GPU path: an empty overlay of window size.
struct {
  uint32_t* zero;
  int w, h;
  int gen;
  uint64_t field;
} g_front_gpu;

// Tests that read the window back and benchmarks of the present path draw
// the picture even where nobody can see it.
int g_present_unseen;

uint64_t g_deadline;
// Off, each present returns at once: benchmarks of the host's own work per
// field set it; the program always paces (or not, by its diagnostic switch).
int g_pacing = 1;

int speed_pct() {
  static kt_switch_kept kept;
  return kt_switch_keep(&kept, kt_sw::KT_SPEED_PCT, [](const char* v) {
    int pct = v ? std::atoi(v) : 100;
    return pct >= 5 && pct <= 400 ? pct : 100;
  });
}

uint32_t* alloc_pixels(int w, int h) {
  return static_cast<uint32_t*>(std::calloc(size_t(w) * size_t(h), 4));
}

SDL_Texture* make_texture(int w, int h, uint32_t format, SDL_BlendMode blend,
                          SDL_ScaleMode scale) {
  SDL_Texture* t = SDL_CreateTexture(g_ren, format, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) {
    kt_log_write("[sdl] texture %dx%d: %s\n", w, h, SDL_GetError());
    return nullptr;
  }
  SDL_SetTextureBlendMode(t, blend);
  SDL_SetTextureScaleMode(t, scale);
  return t;
}

SDL_ScaleMode canvas_scaling() {
  return opt()->smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
}

// The canvas texture is opaque whatever the pixels' top bytes hold: its
// format has the canvas's layout with the top byte unused, which is also the
// usual window surface's, so the software renderer copies rows instead of
// converting pixels.
SDL_Texture* make_canvas_texture(int w, int h) {
  return make_texture(w, h, SDL_PIXELFORMAT_RGB888, SDL_BLENDMODE_NONE, canvas_scaling());
}

void drop_layer(layer_texture* layer) {
  if (layer->tex) SDL_DestroyTexture(layer->tex);
  *layer = layer_texture{nullptr, 0, 0, -1};
}

// Fills a layer from pixels of w x h, re-creating it on a size change and
// refilling it only when the generation moved. 1 when it can be drawn.
int refresh_layer(layer_texture* layer, const uint32_t* pixels, int w, int h, int gen) {
  if (!layer->tex || layer->w != w || layer->h != h) {
    drop_layer(layer);
    layer->tex = make_texture(w, h, SDL_PIXELFORMAT_ARGB8888, SDL_BLENDMODE_BLEND,
                              SDL_ScaleModeNearest);
    if (!layer->tex) return 0;
    layer->w = w;
    layer->h = h;
  }
  if (layer->gen != gen) {
    SDL_UpdateTexture(layer->tex, nullptr, pixels, w * 4);
    layer->gen = gen;
  }
  return 1;
}

void fill(int x, int y, int w, int h) {
  SDL_Rect r{x, y, w, h};
  SDL_RenderFillRect(g_ren, &r);
}

// Opaque black beside the picture rectangle (the picture itself covers the
// rest of the output, so nothing else needs clearing).
void letterbox(const view_rect_t& rect, int out_w, int out_h) {
  SDL_SetRenderDrawBlendMode(g_ren, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 255);
  if (rect.x > 0) fill(0, 0, rect.x, out_h);
  if (rect.x + rect.w < out_w) fill(rect.x + rect.w, 0, out_w - rect.x - rect.w, out_h);
  if (rect.y > 0) fill(rect.x, 0, rect.w, rect.y);
  if (rect.y + rect.h < out_h) fill(rect.x, rect.y + rect.h, rect.w, out_h - rect.y - rect.h);
}

void scan_lines(const view_rect_t& rect) {
  if (!opt()->scanlines || rect.h < 2 * g_h) return;
  SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 96);
  for (int i = 0; i < g_h; i++) {
    int b = rect.h * (i + 1) / g_h;
    int a = rect.h * i / g_h;
    int band = (b - a) / 2;
    if (band > 0) fill(rect.x, rect.y + b - band, rect.w, band);
  }
}

void gun_border(const view_rect_t& rect) {
  int sinden = opt()->sinden;
  if (!sinden) return;
  int t = (sinden == 1 ? 15 : 30) * rect.h / 1000 + 1;
  SDL_SetRenderDrawColor(g_ren, 255, 255, 255, 255);
  fill(rect.x, rect.y, rect.w, t);
  fill(rect.x, rect.y + rect.h - t, rect.w, t);
  fill(rect.x, rect.y, t, rect.h);
  fill(rect.x + rect.w - t, rect.y, t, rect.h);
}

void crosshair(const view_rect_t& rect, int gx, int gy, uint8_t r, uint8_t g, uint8_t b) {
  int x = rect.x + rect.w * (gx - k_gun_x0) / k_gun_w;
  int y = rect.y + rect.h * (gy - k_gun_y0) / k_gun_h;
  int m = rect.h / 40 + 4;
  SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 160);
  for (int d = -1; d <= 1; d += 2) {
    SDL_RenderDrawLine(g_ren, x - m, y + d, x + m, y + d);
    SDL_RenderDrawLine(g_ren, x + d, y - m, x + d, y + m);
  }
  SDL_SetRenderDrawColor(g_ren, r, g, b, 255);
  SDL_RenderDrawLine(g_ren, x - m, y, x - 2, y);
  SDL_RenderDrawLine(g_ren, x + 2, y, x + m, y);
  SDL_RenderDrawLine(g_ren, x, y - m, x, y - 2);
  SDL_RenderDrawLine(g_ren, x, y + 2, x, y + m);
}

void crosshairs(const view_rect_t& rect, const kt_input_record* in) {
  const opt_record* o = opt();
  bool pad = platform_pad() != nullptr;
  if (o->cursor == 1 || (pad && o->pad == 1)) crosshair(rect, in->gun1_x, in->gun1_y, 255, 64, 64);
  if ((pad && o->pad == 2) || netplay_active()) {
    crosshair(rect, in->gun2_x, in->gun2_y, 64, 160, 255);
  }
}

void menu_overlay() {
  int ow = 0, oh = 0;
  if (SDL_GetRendererOutputSize(g_ren, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
  const uint32_t* pixels = ui_overlay(ow, oh);
  if (!pixels) return;
  if (refresh_layer(&g_menu_layer, pixels, ow, oh, ui_frame_gen())) {
    SDL_RenderCopy(g_ren, g_menu_layer.tex, nullptr, nullptr);
  }
}

int picture_seen() {
  if (g_present_unseen) return 1;
  return g_window && present_seen_for(SDL_GetCurrentVideoDriver(), SDL_GetWindowFlags(g_window));
}

// The counter's frequency; it never changes, so every thread may read and
// keep it. 0 when the counter cannot be had.
uint64_t counter_frequency() {
  static std::atomic<uint64_t> frequency{0};
  uint64_t f = frequency.load(std::memory_order_relaxed);
  if (f == 0) {
    f = os_counter_frequency();
    if (f) frequency.store(f, std::memory_order_relaxed);
  }
  return f;
}

// Whole seconds and the remainder apart, so that neither overflows.
uint64_t counter_at_us(uint64_t us) {
  uint64_t f = counter_frequency();
  return us / k_us_per_s * f + us % k_us_per_s * f / k_us_per_s;
}

uint64_t real_now() { return platform_ticks_us(); }
void real_sleep_until(uint64_t wake_us) { os_sleep_until(counter_at_us(wake_us)); }
int real_service(uint64_t now) {
  int sampler = wheel_live_pump(now);
  int link = kaltorrecomp_link_idle();
  return sampler || link;
}
const pace_clock k_real_clock{real_now, real_sleep_until, real_service};

// The last step of every present: wait for the field's deadline.
void throttle() {
  static kt_switch_kept no_throttle;
  if (kt_switch_keep(&no_throttle, kt_sw::KT_NOTHROTTLE, kt_switch_value_on) || !g_pacing) {
    g_deadline = 0;
    return;
  }
  uint64_t now = platform_ticks_us();
  uint32_t queued = 0;
  int channels = 2;
  int playing = audio_queue_state(&queued, &channels);
  g_deadline = pace_next_deadline(g_deadline, now, pace_period_us(speed_pct(), playing, queued, channels));
  pace_wait(g_deadline, &k_real_clock);
}

void gpu_internal_size() {
  int32_t canvas_w = 0, aw = 4, ah = 3, lines = 0;
  kaltorrecomp_port_video_get(&canvas_w, &aw, &ah, &lines);
  int w = 0, h = 0;
  if (lines >= 1 && ah > 0) {
    h = lines;
    w = lines == 384 && canvas_w >= 1 ? canvas_w : int((int64_t(aw) * lines * 2 + ah) / (2 * ah));
  }
  g_presenter->set_internal(w, h);
}

// What the GPU presenter's render thread asks of the platform.
const rc_platform k_platform_answers{kaltorrecomp_port_vsync_get, kaltorrecomp_port_framerate_get,
                                     kaltorrecomp_present_rate_set, nullptr};

// A presenter a test offers starts on a window record with no context.
int no_context(void*, int) { return 1; }
void no_size(void*, int* width, int* height) { *width = *height = 0; }
render_native_window g_no_surface{no_context, nullptr, no_size, nullptr};

// The GPU presenter on the window: the build's own on a GL context made for
// it, or the one a test offers. 1 when it started; otherwise the reason is
// said once on the console, and the SDL renderer shows the picture.
int start_gpu(SDL_Window* window, int width, int height) {
  rc_set_platform(&k_platform_answers);
  if (g_presenter_offer) return g_presenter_offer->start(&g_no_surface, width, height);
  char why[192] = "";
  render_native_window* surface = gl_surface_open(window, why, int(sizeof why));
  if (surface && render_gl_presenter()->start(surface, width, height)) return 1;
  gl_surface_close();
  if (surface) std::snprintf(why, sizeof why, "the GL back end could not start on this context");
  static int told;
  if (!told) {
    told = 1;
    kt_console_write("[gl] no GPU picture (%s): the SDL renderer shows the picture, with the 3D drawn "
                     "in software\n",
                     why);
  }
  return 0;
}

void present_ui_gpu() {
  int ww = 0, wh = 0;
  SDL_GetWindowSize(g_window, &ww, &wh);
  if (ww <= 0 || wh <= 0) return;
  view_rect_t rect;
  view_rect(&rect);
  kaltorrecomp_present_native_lines(rect.h);
  const uint32_t* picture = ui_frame(ww, wh);
  g_presenter->set_ui_layer(nullptr, 0, 0, 0);
  if (!g_front_gpu.zero || g_front_gpu.w != ww || g_front_gpu.h != wh) {
    std::free(g_front_gpu.zero);
    g_front_gpu.zero = alloc_pixels(ww, wh);
    g_front_gpu.w = g_front_gpu.zero ? ww : 0;
    g_front_gpu.h = g_front_gpu.zero ? wh : 0;
    g_front_gpu.gen = -1;
  }
  if (!picture || !g_front_gpu.zero) return;
  int gen = ui_frame_gen();
  uint64_t field = kaltorrecomp_frame_count();
  if (gen != g_front_gpu.gen || field - g_front_gpu.field > k_ui_resend_fields || !g_ui_canvas) {
    g_presenter->resize(ww, wh);
    g_presenter->set_internal(0, 0);
    g_presenter->set_canvas(ww, wh);
    g_ui_canvas = 1;
    g_presenter->frame(nullptr, picture, g_front_gpu.zero, 0, 0, ww, wh, 2);
    g_front_gpu.gen = gen;
    g_front_gpu.field = field;
  }
}

void present_ui_sdl() {
  int ow = 0, oh = 0;
  if (SDL_GetRendererOutputSize(g_ren, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
  kaltorrecomp_present_native_lines(g_h);
  if (!picture_seen()) return;
  const uint32_t* picture = ui_frame(ow, oh);
  bool drawable = picture && refresh_layer(&g_front, picture, ow, oh, ui_frame_gen());
  SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 255);
  SDL_RenderClear(g_ren);
  if (drawable) SDL_RenderCopy(g_ren, g_front.tex, nullptr, nullptr);
  SDL_RenderPresent(g_ren);
}

}  // namespace

// ---- the presenter -----------------------------------------------------------------

int present_start(SDL_Window* window, int width, int height) {
  present_stop();
  g_window = window;
  g_w = width;
  g_h = height;
  drop_layer(&g_menu_layer);
  drop_layer(&g_front);
  // The GPU presenter first, unless the settings (or the diagnostic switch)
  // ask for the SDL renderer; one that cannot start leaves the SDL renderer
  // to show the picture, with the software rasterizer drawing its 3D.
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window);
  render_set_display_hz(display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0);
  if (platform_gpu_wanted() && start_gpu(window, width, height)) {
    g_presenter = g_presenter_offer ? g_presenter_offer : render_gl_presenter();
    g_gpu_presenter_runs = 1;
    fx_apply();
    g_overlay = alloc_pixels(width, height);
    g_fb = alloc_pixels(width, height);
    return g_fb && g_overlay;
  }
  g_ren = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  if (!g_ren) g_ren = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!g_ren) {
    kt_log_write("[sdl] no renderer: %s\n", SDL_GetError());
    return 0;
  }
  g_tex = make_canvas_texture(width, height);
  if (!g_tex) return 0;
  g_fb = alloc_pixels(width, height);
  return g_fb != nullptr;
}

void present_stop() {
  drop_layer(&g_menu_layer);
  drop_layer(&g_front);
  if (g_tex) SDL_DestroyTexture(g_tex);
  if (g_ren) SDL_DestroyRenderer(g_ren);
  // The presenter stops its thread and releases its device before its
  // context, and the context goes before the window.
  if (g_gpu_presenter_runs) g_presenter->shutdown();
  gl_surface_close();
  std::free(g_fb);
  std::free(g_overlay);
  std::free(g_front_gpu.zero);
  g_front_gpu = {};
  g_tex = nullptr;
  g_ren = nullptr;
  g_window = nullptr;
  g_presenter = render_presenter_null();
  g_gpu_presenter_runs = 0;
  g_fb = g_overlay = nullptr;
  g_w = g_h = 0;
  g_ui_canvas = 0;
  g_deadline = 0;
}

const render_presenter_ops* present_presenter() { return g_presenter; }

void present_offer_gpu(const render_presenter_ops* row) { g_presenter_offer = row; }

void present_apply_smooth() {
  if (g_tex) SDL_SetTextureScaleMode(g_tex, canvas_scaling());
}

int present_sdl_renderer() { return g_ren != nullptr; }

int present_output_size(int* width, int* height) {
  int w = 0, h = 0;
  int told = g_ren && SDL_GetRendererOutputSize(g_ren, &w, &h) == 0;
  if (width) *width = told ? w : 0;
  if (height) *height = told ? h : 0;
  return told;
}

int present_seen_for(const char* driver, uint32_t window_flags) {
  // SDL's dummy and offscreen video drivers show nothing.
  if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) {
    return 0;
  }
  return (window_flags & SDL_WINDOW_SHOWN) &&
         !(window_flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

void platform_set_present_unseen(int on) { g_present_unseen = on != 0; }

// ---- the picture rectangle ----------------------------------------------------------

double picture_aspect() {
  if (!opt()->aspect43) return g_h > 0 ? double(g_w) / double(g_h) : 1.0;
  int32_t aw = 0, ah = 0;
  if (kaltorrecomp_port_video_get(nullptr, &aw, &ah, nullptr) && aw > 0 && ah > 0) {
    return double(aw) / double(ah);
  }
  return g_w * (4.0 / 3.0) / 496.0;
}

view_rect_t view_rect_for(int out_w, int out_h, double aspect) {
  view_rect_t r{0, 0, 0, 0};
  if (out_w <= 0 || out_h <= 0 || !(aspect > 0)) return r;
  if (aspect < double(out_w) / double(out_h)) {
    r.h = out_h;
    r.w = kt_sat_i32(out_h * aspect + 0.5);
    r.x = (out_w - r.w) / 2;
  } else {
    r.w = out_w;
    r.h = kt_sat_i32(out_w / aspect + 0.5);
    r.y = (out_h - r.h) / 2;
  }
  return r;
}

void view_rect(view_rect_t* rect) {
  int ow = 0, oh = 0;
  if (g_ren) {
    SDL_GetRendererOutputSize(g_ren, &ow, &oh);
  } else if (platform_window()) {
    SDL_GetWindowSize(platform_window(), &ow, &oh);
  }
  *rect = view_rect_for(ow, oh, picture_aspect());
}

// ---- canvas -----------------------------------------------------------------------------

void platform_set_canvas(int width, int height) {
  if (width == g_w && height == g_h && g_fb) return;
  if (width <= 0 || height <= 0) return;
  // Everything of the new size is made first, so a failure keeps the old
  // canvas, overlay and texture together.
  uint32_t* fb = alloc_pixels(width, height);
  uint32_t* overlay = g_overlay ? alloc_pixels(width, height) : nullptr;
  SDL_Texture* tex = g_ren ? make_canvas_texture(width, height) : nullptr;
  if (!fb || (g_overlay && !overlay) || (g_ren && !tex)) {
    kt_log_write("[platform] canvas %dx%d could not be made; it stays %dx%d\n", width, height, g_w,
                 g_h);
    std::free(fb);
    std::free(overlay);
    if (tex) SDL_DestroyTexture(tex);
    return;
  }
  std::free(g_fb);
  g_fb = fb;
  if (g_overlay) {
    std::free(g_overlay);
    g_overlay = overlay;
  }
  if (g_gpu_presenter_runs) g_presenter->set_canvas(width, height);
  if (g_ren) {
    SDL_DestroyTexture(g_tex);
    g_tex = tex;
  }
  g_w = width;
  g_h = height;
  if (platform_window() && !opt()->live_fullscreen && opt()->aspect43) apply_video();
}

uint32_t* platform_framebuffer(int* width, int* height) {
  if (width) *width = g_w;
  if (height) *height = g_h;
  return g_fb;
}

uint32_t* platform_overlay() { return g_overlay; }

int platform_gpu3d() { return g_gpu_presenter_runs; }

// ---- presenting -------------------------------------------------------------------------

namespace {

// Refreshes SDL's keyboard state, unless the display was lost meanwhile (by
// the render thread's present): SDL's pump would handle the events still
// queued with calls that fail on the dead connection.
void pump_events() {
  if (!platform_display_lost()) SDL_PumpEvents();
}

}  // namespace

// Nothing is shown once the display is lost: SDL's calls on a dead X
// connection fail in ways SDL does not expect. The event pump ends the
// program.
void platform_present() {
  if (!g_ren || !g_tex || !g_fb || platform_display_lost()) return;
  if (!picture_seen()) {
    pump_events();
    throttle();
    return;
  }
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(g_ren, &ow, &oh);
  view_rect_t rect = view_rect_for(ow, oh, picture_aspect());
  const kt_input_record* in = kt_input();

  SDL_UpdateTexture(g_tex, nullptr, g_fb, g_w * 4);
  letterbox(rect, ow, oh);
  SDL_Rect dst{rect.x, rect.y, rect.w, rect.h};
  SDL_RenderCopy(g_ren, g_tex, nullptr, &dst);
  SDL_SetRenderDrawBlendMode(g_ren, SDL_BLENDMODE_BLEND);
  scan_lines(rect);
  gun_border(rect);
  crosshairs(rect, in);
  menu_overlay();
  SDL_RenderPresent(g_ren);
  pump_events();
  throttle();
}

void platform_present_3d(const r3d_frame_t* build) {
  if (platform_display_lost()) return;
  if (!g_gpu_presenter_runs) {
    platform_present();
    return;
  }
  if (g_ui_canvas) {
    g_presenter->set_canvas(g_w, g_h);
    g_ui_canvas = 0;
  }
  view_rect_t rect;
  view_rect(&rect);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(g_window, &ww, &wh);
  kaltorrecomp_present_native_lines(rect.h);
  g_presenter->resize(ww, wh);
  gpu_internal_size();
  g_presenter->set_ui_layer(ui_overlay(ww, wh), ww, wh, uint32_t(ui_frame_gen()));
  g_presenter->frame(build, g_fb, g_overlay, rect.x, rect.y, rect.w, rect.h, opt()->smooth);
  pump_events();
  throttle();
}

void platform_present_ui() {
  if (!platform_started() || platform_display_lost()) return;
  if (g_gpu_presenter_runs) {
    present_ui_gpu();
  } else if (g_ren) {
    present_ui_sdl();
  }
  pump_events();
  throttle();
}

// ---- pacing -----------------------------------------------------------------------------

int64_t pace_period_us(int speed, int audio_playing, uint32_t queued_bytes, int channels) {
  int64_t period = speed == 100 || speed <= 0 ? k_field_period_us : k_field_period_us * 100 / speed;
  if (audio_playing && channels > 0) {
    int64_t queued_ms = int64_t(queued_bytes) / (int64_t(channels) * k_bytes_per_ms_per_channel);
    // Integer division truncates toward zero, as the adjustment should.
    int64_t adjust = (queued_ms - k_audio_target_ms) * k_field_period_us / 2000;
    if (adjust > k_audio_adjust_max_us) adjust = k_audio_adjust_max_us;
    if (adjust < -k_audio_adjust_max_us) adjust = -k_audio_adjust_max_us;
    period += adjust;
  }
  return period;
}

uint64_t pace_next_deadline(uint64_t deadline, uint64_t now, int64_t period) {
  // After a stall the fields start again from now instead of catching up.
  if (deadline == 0 || (now > deadline && now - deadline > k_stall_us)) deadline = now;
  return deadline + uint64_t(period);
}

uint64_t pace_wake_us(uint64_t now, uint64_t deadline, int service_wanted) {
  if (now >= deadline || deadline - now <= k_spin_us) return 0;
  uint64_t wake = deadline - k_spin_us;
  if (service_wanted && wake - now > k_service_every_us) wake = now + k_service_every_us;
  return wake;
}

void pace_wait(uint64_t deadline, const pace_clock* clock) {
  for (;;) {
    uint64_t now = clock->now_us();
    if (now >= deadline) return;
    int wanted = clock->service(now);
    if (uint64_t wake = pace_wake_us(now, deadline, wanted)) clock->sleep_until_us(wake);
  }
}

void platform_set_pacing(int on) {
  g_pacing = on != 0;
  g_deadline = 0;
}

uint64_t platform_ticks_us() {
  uint64_t f = counter_frequency();
  if (f == 0) return 0;
  uint64_t c = os_counter();
  return c / f * k_us_per_s + c % f * k_us_per_s / f;
}
