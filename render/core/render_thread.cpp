// The render thread: its loop, its start and stop, the drawing of a
// packet and the targets that follow the size requests. See
// render_thread.h.
#include "render/core/render_thread.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "render/core/arena.h"
#include "render/core/blend.h"
#include "render/core/pacing.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// How long the loop waits for a packet: with a current picture and the
// vsync option off, and with no picture at all.
constexpr int k_idle_wait_ms = 4;
constexpr int k_empty_wait_ms = 50;

const render_device_ops* g_dev = render_device_null();
bool g_have_device = false;
std::thread g_thread;
bool g_thread_runs = false;
const pk_packet* g_inst_owner = nullptr;

// The targets: the canvas size with its two layers, and the offscreen 3D
// target at the internal resolution.
int32_t g_fbw = 0, g_fbh = 0;
rd_texture g_layer[2] = {{0}, {0}};
rd_target g_ot{0};
int32_t g_iw = 0, g_ih = 0;

// ---- diagnostics ----

constexpr uint64_t k_stats_every_us = 5000000;

// KT_RENDER_STATS: what the last report saw, and what the window since has
// presented and blended.
struct stats_window {
  uint64_t start_us;
  pk_stats at_start;
  uint64_t presents, blended;
  double factor_sum;
};
stats_window g_sw{};
kt_switch_kept g_sw_stats;

int stats_on() { return kt_switch_keep(&g_sw_stats, kt_sw::KT_RENDER_STATS, kt_switch_value_on); }

// A switch read as a number, 0 when unset or not positive.
int32_t positive_number(kt_sw key) {
  int32_t value = 0;
  if (!kt_switch_number(key, &value) || value < 0) return 0;
  return value;
}

void note_present(float factor) {
  ++g_sw.presents;
  if (factor >= 0.0f) {
    ++g_sw.blended;
    g_sw.factor_sum += factor;
  }
}

void stats_report(uint64_t now) {
  pk_stats s;
  pk_stats_get(&s);
  const pk_stats& a = g_sw.at_start;
  double seconds = double(now - g_sw.start_us) / 1e6;
  uint64_t submitted = s.submitted - a.submitted;
  kt_log_write("[%s] render: %.1f presents/s, %llu new, %llu repeats, %llu skips, %llu folds, "
               "%llu producer waits, submission %.1f us\n",
               g_dev->tag, double(g_sw.presents) / seconds, (unsigned long long)(s.drawn - a.drawn),
               (unsigned long long)(s.repeats - a.repeats), (unsigned long long)(s.skipped - a.skipped),
               (unsigned long long)(s.folds - a.folds),
               (unsigned long long)(s.producer_waits - a.producer_waits),
               submitted ? double(s.submit_us - a.submit_us) / double(submitted) : 0.0);
  const pk_packet* current = pk_current();
  if (current && current->unlocked) {
    double b = 0.0, period = 0.0;
    fit_eval(rc_fit(), &b, &period);
    kt_log_write("[%s] render: %llu blended, mean factor %.3f, field period %.1f us\n",
                 g_dev->tag, (unsigned long long)g_sw.blended,
                 g_sw.blended ? g_sw.factor_sum / double(g_sw.blended) : 0.0,
                 period);
  }
}

// Every 5 s with KT_RENDER_STATS on: a report of the window, and a new one.
void stats_tick() {
  if (!stats_on()) return;
  uint64_t now = rc_now_us();
  if (g_sw.start_us == 0 || now < g_sw.start_us) {
    g_sw = stats_window{now, {}, 0, 0, 0.0};
    pk_stats_get(&g_sw.at_start);
    return;
  }
  if (now - g_sw.start_us < k_stats_every_us) return;
  stats_report(now);
  g_sw = stats_window{now, {}, 0, 0, 0.0};
  pk_stats_get(&g_sw.at_start);
}

// KT_RENDER_TRACE (a file name): for every picture with a GPU frame, the
// position of each instance that carries an identity (the ones blending
// follows from field to field), as drawn, blended or not.
std::FILE* g_trace = nullptr;
int g_trace_failed = 0;

std::FILE* trace_file() {
  if (g_trace || g_trace_failed) return g_trace;
  const char* path = kt_switch_text(kt_sw::KT_RENDER_TRACE);
  if (!path) return nullptr;
  g_trace = std::fopen(path, "w");
  if (!g_trace) {
    g_trace_failed = 1;
    kt_log_write("[%s] render trace: cannot open %s\n", g_dev->tag, path);
  }
  return g_trace;
}

void trace_close() {
  if (g_trace) std::fclose(g_trace);
  g_trace = nullptr;
  g_trace_failed = 0;
}

void trace_picture(const pk_packet* p, const r3d_frame_t* build, int new_picture, float blend) {
  if (!build || !build->gpu || !build->gpu->meta) return;
  std::FILE* f = trace_file();
  if (!f) return;
  const r3d_gpu_frame_t* g = build->gpu;
  std::fprintf(f, "field %llu serial %llu new %d blend %.3f\n", (unsigned long long)p->field,
               (unsigned long long)p->serial, new_picture, double(blend));
  for (uint32_t k = 0; k < g->ninst; ++k) {
    if (g->meta[k].identity == 0) continue;
    const r3d_gpu_inst_t& in = g->inst[k];
    std::fprintf(f, "  %016llx %.4f %.4f %.4f\n", (unsigned long long)g->meta[k].identity, double(in.r0[3]),
                 double(in.r1[3]), double(in.r2[3]));
  }
  std::fflush(f);
}

// ---- targets ----

void make_layers(int32_t width, int32_t height) {
  for (rd_texture& layer : g_layer) {
    g_dev->release_texture(layer);
    layer = g_dev->create_texture(k_rd_bgra8, width, height, k_rd_tex_default);
  }
  g_fbw = width;
  g_fbh = height;
}

void do_set_canvas(int32_t width, int32_t height) {
  if (!g_have_device || width < 1 || height < 1) return;
  if (width == g_fbw && height == g_fbh) return;
  make_layers(width, height);
}

void drop_offscreen() {
  g_dev->release_target(g_ot);
  g_ot = rd_target{0};
  g_iw = g_ih = 0;
}

void do_set_internal(int32_t width, int32_t height) {
  if (!g_have_device) return;
  if (width > 0 && height > 0) {
    if (width == g_iw && height == g_ih) return;
    drop_offscreen();
    g_ot = g_dev->create_target(width, height, 1);
    if (g_ot.id == 0) {
      kt_log_write("[%s] internal resolution %dx%d: cannot create the target, drawing direct\n", g_dev->tag, width,
                   height);
      return;
    }
    g_iw = width;
    g_ih = height;
    return;
  }
  if (g_ot.id != 0) drop_offscreen();
}

void follow_window(const pk_packet* p) {
  if (p->window_width <= 0 || p->window_height <= 0) return;
  int width = 0, height = 0;
  g_dev->back_buffer_size(&width, &height);
  if (width != p->window_width || height != p->window_height)
    g_dev->resize_back_buffer(p->window_width, p->window_height);
}

// ---- the loop ----

// Applies, keeps and (the newest, and each that wants a screenshot) draws
// the taken packets in order.
void present_taken(pk_packet** taken, int count) {
  for (int k = 0; k < count; ++k) {
    pk_packet* p = taken[k];
    apply_state(p);
    if (p->unlocked) {
      rc_fit_record(p->field, p->submit_us);
      rc_blend_note_field(p);
    }
    pk_keep(p, p->unlocked);
    g_inst_owner = nullptr;
    if (k == count - 1 || p->shot) {
      rt_draw(p, 1, p->shot);
      pk_count_picture(1, 0, 0);
    } else {
      pk_count_picture(0, 1, 0);
    }
  }
}

// At shutdown: nothing taken is lost to the device, and screenshots are
// still drawn.
void finish_taken(pk_packet** taken, int count) {
  for (int k = 0; k < count; ++k) {
    apply_state(taken[k]);
    if (taken[k]->shot) rt_draw(taken[k], 1, 1);
    pk_release(taken[k]);
  }
}

// With nothing queued: whether to draw the current picture again, after
// taking whatever arrived meanwhile.
bool wait_or_repeat(pk_packet** taken, int* count) {
  pk_packet* current = pk_current();
  const pk_setup& hooks = pk_hooks();
  if (!current) {
    *count = pk_take(taken, k_empty_wait_ms);
    return false;
  }
  if (current->unlocked) return true;
  if (hooks.vsync_on() || rc_pacing_forced()) {
    *count = pk_take(taken, 0);
    return *count == 0;
  }
  *count = pk_take(taken, k_idle_wait_ms);
  return false;
}

// The host sets the thread's priority when it allows that; else the
// thread runs as it is.
void set_priority() {
  int32_t level = -1;
  (void)kt_switch_number(kt_sw::KT_RENDER_PRIO, &level);
  if (pk_hooks().set_thread_priority) pk_hooks().set_thread_priority(level);
}

void render_main() {
  pk_hooks().device_thread(1);
  set_priority();
  while (rt_step()) {
  }
  pk_hooks().device_thread(0);
}

}  // namespace

int rt_step() {
  pk_packet* taken[k_pk_pool];
  int count = pk_take(taken, 0);
  bool repeat = false;
  if (count == 0 && !pk_stopping()) repeat = wait_or_repeat(taken, &count);
  if (pk_stopping()) {
    finish_taken(taken, count);
    return 0;
  }
  if (count > 0) {
    present_taken(taken, count);
  } else if (repeat) {
    rt_draw(pk_current(), 0, 0);
    pk_count_picture(0, 0, 1);
  }
  stats_tick();
  return 1;
}

void rt_draw(pk_packet* packet, int new_picture, int shot) {
  follow_window(packet);
  do_set_internal(packet->internal_width, packet->internal_height);
  do_set_canvas(packet->canvas_width, packet->canvas_height);
  float blend = -1.0f;
  // A blended copy uploads its own instances, and the next picture drawn
  // as it is uploads its packet's again.
  const r3d_frame_t* build = rc_blend_picture(packet, pk_previous(), shot, &blend);
  if (build) {
    if (build->gpu) gpu_frame_upload(build->gpu, new_picture ? 0 : 1);
    g_inst_owner = nullptr;
  } else {
    build = packet->has_3d ? &packet->build : nullptr;
    if (packet->has_3d && packet->gpu && (new_picture || g_inst_owner != packet)) {
      gpu_frame_upload(&packet->gpu_frame, new_picture ? 0 : 1);
      g_inst_owner = packet;
    }
  }
  pk_picture picture{build,
                     rb_items<uint32_t>(packet->canvas),
                     rb_items<uint32_t>(packet->overlay),
                     packet->canvas.length / 4,
                     packet->view_x,
                     packet->view_y,
                     packet->view_width,
                     packet->view_height,
                     packet->flags,
                     packet->field,
                     new_picture,
                     0,
                     shot,
                     blend,
                     packet};
  // Artificial stalls: KT_TEST_STALL milliseconds before every new
  // picture, KT_TEST_PRESENT_DELAY_US microseconds before every present.
  if (int32_t stall_ms = new_picture ? positive_number(kt_sw::KT_TEST_STALL) : 0)
    rc_clock()->sleep_ms(uint32_t(stall_ms));
  if (int32_t delay_us = positive_number(kt_sw::KT_TEST_PRESENT_DELAY_US))
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  trace_picture(packet, build, new_picture, blend);
  pk_hooks().draw_frame(&picture);
  note_present(blend);
  rc_pacing_present(pk_hooks().vsync_on());
}

// ---- start and stop ----

int rt_start(const pk_setup* setup) {
  rt_prepare(setup);
  return rt_run();
}

int rt_prepare(const pk_setup* setup) {
  pk_begin(setup);
  g_dev = pk_hooks().device;
  g_have_device = setup->device != nullptr;
  arena_use_device(g_dev);
  make_layers(setup->canvas_width, setup->canvas_height);
  g_inst_owner = nullptr;
  g_sw = stats_window{};
  return !rd_none(g_layer[0]) && !rd_none(g_layer[1]);
}

int rt_run() {
  pk_threading threading = pk_hooks().threading;
  if (threading == k_pk_thread_auto && kt_switch_is(kt_sw::KT_RENDER_THREAD, "0")) threading = k_pk_thread_off;
  if (threading == k_pk_thread_off) return 0;
  rc_pacing_start();
  rc_blend_start();
  pk_set_threaded(1);
  if (threading == k_pk_thread_manual) return 1;
  pk_hooks().device_thread(0);
  try {
    g_thread = std::thread(render_main);
    g_thread_runs = true;
  } catch (const std::system_error&) {
    pk_hooks().device_thread(1);
    pk_set_threaded(0);
    kt_log_write("[%s] render thread: CreateThread failed, drawing on the game thread\n", g_dev->tag);
    return 0;
  }
  return 1;
}

int rt_thread_running() { return g_thread.joinable() ? 1 : 0; }

void rt_shutdown() {
  pk_stop();
  if (g_thread_runs) {
    g_thread.join();
    g_thread_runs = false;
    pk_hooks().device_thread(1);
  }
  pk_end();
  rc_blend_stop();
  trace_close();
  g_inst_owner = nullptr;
  drop_offscreen();
  for (rd_texture& layer : g_layer) {
    g_dev->release_texture(layer);
    layer = rd_texture{0};
  }
  g_fbw = g_fbh = 0;
  arena_shutdown();
  g_dev = render_device_null();
  g_have_device = false;
}

// ---- size operations ----

namespace {

// With the render thread, a size operation only records its request.
void request_size(int32_t pk_requests_t::*width_field, int32_t pk_requests_t::*height_field, int width,
                  int height) {
  pk_requests_t rq;
  pk_requests_get(&rq);
  rq.*width_field = width;
  rq.*height_field = height;
  pk_requests_set(rq);
}

}  // namespace

void rt_set_canvas(int width, int height) {
  if (pk_threaded())
    request_size(&pk_requests_t::canvas_width, &pk_requests_t::canvas_height, width, height);
  else
    do_set_canvas(width, height);
}

int rt_resize(int width, int height) {
  if (width < 1 || height < 1) return 0;
  if (!pk_threaded()) {
    int current_width = 0, current_height = 0;
    if (!g_dev->back_buffer_size(&current_width, &current_height)) return 0;
    if (current_width == width && current_height == height) return 0;
    return g_dev->resize_back_buffer(width, height);
  }
  pk_requests_t rq;
  pk_requests_get(&rq);
  if (rq.window_width == width && rq.window_height == height) return 0;
  request_size(&pk_requests_t::window_width, &pk_requests_t::window_height, width, height);
  return 1;
}

void rt_set_internal(int width, int height) {
  if (pk_threaded())
    request_size(&pk_requests_t::internal_width, &pk_requests_t::internal_height, width, height);
  else
    do_set_internal(width, height);
}

void rt_targets(rt_targets_view* out) {
  *out = rt_targets_view{g_fbw, g_fbh, {g_layer[0], g_layer[1]}, g_ot, g_iw, g_ih};
}

const pk_packet* rt_instance_owner() { return g_inst_owner; }
