// The render thread: its loop, its start and stop, the drawing of a
// packet and the targets that follow the size requests. See
// render_thread.h.
#include "render/core/render_thread.h"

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
      kt_log_write("[d3d11] internal resolution %dx%d: cannot create the target, drawing direct\n", width,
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

void render_main() {
  while (rt_step()) {
  }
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
  pk_hooks().draw_frame(&picture);
  rc_pacing_present(pk_hooks().vsync_on());
}

// ---- start and stop ----

int rt_start(const pk_setup* setup) {
  pk_begin(setup);
  g_dev = pk_hooks().device;
  g_have_device = setup->device != nullptr;
  arena_use_device(g_dev);
  make_layers(setup->canvas_width, setup->canvas_height);
  g_inst_owner = nullptr;
  pk_threading threading = setup->threading;
  if (threading == k_pk_thread_auto && kt_switch_is("KT_RENDER_THREAD", "0")) threading = k_pk_thread_off;
  if (threading == k_pk_thread_off) return 0;
  rc_pacing_start();
  rc_blend_start();
  pk_set_threaded(1);
  if (threading == k_pk_thread_manual) return 1;
  try {
    g_thread = std::thread(render_main);
    g_thread_runs = true;
  } catch (const std::system_error&) {
    pk_set_threaded(0);
    kt_log_write("[d3d11] render thread: CreateThread failed, drawing on the game thread\n");
    return 0;
  }
  return 1;
}

void rt_shutdown() {
  pk_stop();
  if (g_thread_runs) {
    g_thread.join();
    g_thread_runs = false;
  }
  pk_end();
  rc_blend_stop();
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
