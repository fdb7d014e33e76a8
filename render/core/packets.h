// The picture packets: once a field the platform hands over the field's
// build, its canvas and overlay, the view rectangle and the flags, and the
// submission copies all of it into a self-contained packet of a pool of
// seven, so that the game thread never waits for the GPU. The render
// thread takes queued packets, applies their sheet and arena data, and
// draws the newest; when it falls behind, the oldest queued packet is
// folded into the next one instead of blocking the game. This module owns
// the pool, its lock and queue, the submission, the folding, the size
// requests, the front end's picture and the packets' GPU state
// (apply_state). The render loop is render_thread.h's.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "render/core/arena.h"
#include "render/device.h"

// ---- the packet ----

constexpr int k_pk_pool = 7;

enum pk_state : int32_t { k_pk_free = 0, k_pk_filling = 1, k_pk_queued = 2, k_pk_taken = 3 };

// Bits of the flags.
constexpr int32_t k_pk_smooth = 1;  // bilinear scaling of the picture
constexpr int32_t k_pk_plain = 2;   // a front-end picture shown unchanged

// Canvas and overlay blocks above this size are freed after use.
constexpr uint64_t k_pk_keep_layer_bytes = 0x400000;

struct pk_packet {
  int32_t state;
  uint64_t field;
  int32_t shot;  // a screenshot is wanted: never folded or skipped
  int32_t has_3d;
  int32_t gpu;
  int32_t canvas_width, canvas_height;
  int32_t window_width, window_height;
  int32_t internal_width, internal_height;  // 0: none
  int32_t view_x, view_y, view_width, view_height;
  int32_t flags;
  // Pointers into this packet's buffers; the sheet travels in `sheet`.
  r3d_frame_t build;
  // nverts, nidx, ninst, ndraws, nctab, step and pointers into the buffers.
  r3d_gpu_frame_t gpu_frame;
  rb_t viewports, gpu_viewports, instances, draws, colour_tables;
  rb_t canvas, overlay;  // canvas_width x canvas_height pixels each
  rb_t cpu_vertices, cpu_batches;
  rb_t sheet;
  int32_t sheet_present, sheet_rows, sheet_generation;
  int32_t unlocked;    // the game's frame-rate option at submission
  int32_t camera_cut;  // set by the render thread
  uint64_t submit_us;
  uint64_t serial;
  rb_t metadata;
  int32_t full_arena;
  rb_t arena_vertices, arena_indices;
  rb_t range_vertices, range_indices, ranges;
  rb_t check_vertices, check_indices;
};

// ---- set-up ----

// What the front end's picture (drawing) receives.
struct pk_picture {
  const r3d_frame_t* build;  // null: no 3D
  const uint32_t* canvas;
  const uint32_t* overlay;
  uint64_t layer_pixels;  // pixels canvas and overlay hold
  int32_t view_x, view_y, view_width, view_height;
  int32_t flags;
  uint64_t number;  // the field number
  int32_t new_picture;
  int32_t direct;  // drawn on the submitting thread
  int32_t shot;
  float blend;                // -1: not blended
  const pk_packet* packet;    // null on the direct path
};
using pk_draw_fn = void (*)(const pk_picture* picture);

// How pictures reach the device.
enum pk_threading : int {
  k_pk_thread_auto = 0,    // a render thread, unless KT_RENDER_THREAD=0
  k_pk_thread_off = 1,     // every picture drawn on the submitting thread
  k_pk_thread_manual = 2,  // packets queue, and the caller runs the loop (rt_step)
};

struct pk_setup {
  const render_device_ops* device;
  pk_threading threading;
  rd_texture sheet;        // the sheet texture apply_state writes
  pk_draw_fn draw_frame;   // composes and presents one picture
  // The platform's answers; null ones answer vsync on, locked, no shot.
  int (*vsync_on)();
  int (*framerate_unlocked)();
  int (*shot_wanted)(uint64_t field);
  // Sets the calling thread's priority (the render thread asks once at its
  // start, with KT_RENDER_PRIO's level, -1 below normal by default); null
  // when the host does not allow it, and the thread runs as it is.
  void (*set_thread_priority)(int level);
  // The device is used from one thread at a time (a GL context is current
  // on one thread): the thread about to use it takes it (1) and gives it
  // up (0). Null when the device may be used from any thread.
  void (*device_thread)(int on);
  int32_t canvas_width, canvas_height;
  // 1 for the field a filter sweep redraws: its submission holds the game
  // until the sweep is done (null: none is).
  int (*sweep_wanted)(uint64_t field);
};

// Takes the set-up's device and hooks and sets the size requests (the
// canvas as given, the window as the back buffer, no internal resolution).
void pk_begin(const pk_setup* setup);
// 1 while packets are queued for a render loop.
[[nodiscard]] int pk_threaded();
void pk_set_threaded(int on);
// Frees every packet's buffers and clears the pool, the queue and the kept
// packets; the set-up's device and hooks become the null ones, so that a
// late submission reaches no released device.
void pk_end();

// ---- the game thread's operations ----

// Submits one picture. layer_pixels is how many pixels canvas and overlay
// hold: the packet copies at most that many of the requested canvas size
// and leaves the rest of its copy black.
void pk_frame(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay,
              uint64_t layer_pixels, int view_x, int view_y, int view_width, int view_height,
              int flags);
// The size requests every packet carries; written and read by the game
// thread only.
struct pk_requests_t {
  int32_t canvas_width, canvas_height;
  int32_t window_width, window_height;
  int32_t internal_width, internal_height;  // 0 x 0: none
};
void pk_requests_get(pk_requests_t* out);
void pk_requests_set(const pk_requests_t& requests);

// The front end's picture, drawn over everything at the back buffer's size.
struct pk_ui_layer_t {
  std::mutex lock;  // the game thread copies and the drawing uploads under it
  uint32_t* pixels;
  uint64_t capacity;  // pixels
  int32_t width, height;
  uint32_t generation;
  int32_t is_new;  // new pixels wait to be uploaded
  int32_t on;      // there is a picture to draw
  uint64_t copies;
};
// Copies the picture unless one of the same generation and size is held;
// null pixels or a size below 1 turn it off.
void pk_set_ui_layer(const uint32_t* pixels, int width, int height, uint32_t generation);
pk_ui_layer_t& pk_ui_layer();

// ---- the render thread's side ----

// Takes every queued packet in submission order (state taken) into out,
// waiting up to wait_ms for one when none is queued: the count taken.
int pk_take(pk_packet** out, int wait_ms);
// 1 once shutdown has begun.
[[nodiscard]] int pk_stopping();
// Keeps a taken packet as the current one: the one before it stays as the
// previous only while unlocked; packets no longer kept are released.
void pk_keep(pk_packet* packet, int unlocked);
pk_packet* pk_current();
pk_packet* pk_previous();
// Releases a taken packet that is not kept.
void pk_release(pk_packet* packet);
// Applies a packet's sheet, whole arena and dirty ranges, in that order.
void apply_state(const pk_packet* packet);
// The set-up's device and hooks, with the null ones filled.
const pk_setup& pk_hooks();
// Begins shutdown: wakes every waiter of both queues and a submission
// held for a filter sweep.
void pk_stop();

// ---- the filter sweep ----

// The drawing side's mark that the sweep of the field is done: the
// submission held at that field goes on.
void pk_sweep_done(uint64_t field);
// A held submission gives up after this long (the drawing side may never
// reach the field) and says so in the log.
constexpr uint32_t k_pk_sweep_wait_ms = 30000;
// Tests only: the wait's limit (0: the default).
void pk_sweep_wait_limit(uint32_t ms);

// ---- counts ----

struct pk_stats {
  uint64_t submitted, folds, producer_waits, dropped;
  uint64_t applied, drawn, skipped, repeats;
  uint64_t sheet_copies, full_arena_copies;
  uint64_t bad_viewport_items;  // draws and batches dropped for a viewport index past the count
  uint64_t submit_us;           // time spent in submissions, waits included
};
void pk_stats_get(pk_stats* out);
// Counted by the render loop.
void pk_count_picture(int drawn, int skipped, int repeat);
// Counted by the scene pass for the items it drops on the direct path.
void pk_count_bad_viewport_items(uint64_t count);

// ---- tests ----

// The pool as it stands (read under the lock).
struct pk_pool_view {
  int32_t states[k_pk_pool];
  int queued;
};
void pk_pool(pk_pool_view* out);
// The packet of the pool at index.
pk_packet* pk_slot(int index);
