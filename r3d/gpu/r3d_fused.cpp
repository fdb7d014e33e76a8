// The fused build. On one thread (the default) the decoder hands every
// finished range of calls to fz_eval_range, which evaluates it into the
// draw list and, for a GPU back end, converts the new leaves to instances
// and draws before the buffer is reused. On two or three threads the
// decoder queues the ranges instead and goes on decoding into another
// buffer of a ring of four while a helper evaluates (and converts, or
// hands the leaves to a second helper that converts). Every shared value
// of the pipeline is guarded by the build lock; a buffer belongs to the
// decoder until it is queued and to the helper until it is freed again,
// and the arrays a helper reads are reserved or retired, never moved.
#include "r3d/gpu/r3d_fused.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/os_thread.h"
#include "r3d/base/r3d_phases.h"
#include "r3d/base/r3d_pose_calls.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_eval.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

// ---- settings ----

constexpr uint32_t k_default_chunk = 512;
constexpr int32_t k_default_spin = 4000;
constexpr uint32_t k_ring = 4;
constexpr uint32_t k_thread_slots = 4;
constexpr uint32_t k_helper_stack = 256 * 1024;
// Viewport items reserved before a threaded build: 64 viewports need 128,
// so the item array never moves while a helper reads it.
constexpr uint32_t k_reserved_items = 160;
constexpr uint32_t k_snapshot_items = k_r3d_max_viewports;

struct settings_t {
  bool read;
  uint32_t chunk;
  bool nested;
  int threads;  // 1, 2 or 3
  int32_t spin;
};
settings_t g_set;
int g_cpu = -1, g_cpu2 = -1;

void read_settings() {
  if (g_set.read) return;
  g_set.read = true;
  int32_t chunk = 0;
  g_set.chunk = kt_switch_number(kt_sw::KT_R3D_CHUNK, &chunk) && chunk >= 0 ? uint32_t(chunk) : k_default_chunk;
  g_set.nested = !kt_switch_is(kt_sw::KT_R3D_CHUNK_NESTED, "0");
  g_set.threads = kt_switch_is(kt_sw::KT_R3D_MT, "1") ? 3 : kt_switch_is(kt_sw::KT_R3D_MT, "2") ? 2 : 1;
  int32_t spin = 0;
  g_set.spin = kt_switch_number(kt_sw::KT_R3D_MT_SPIN, &spin) && spin >= 0 ? spin : k_default_spin;
}

// ---- one build ----

struct build_t {
  r3d_stream_t* stream;
  r3d_drawlist_t* list;
  const r3d_stream_t* reference;
  bool gpu_path;
  bool nested;
  bool reuse;
  uint32_t check_offset;  // calls of the buffers already handed over
  uint64_t eval_ticks;
};
build_t g_b;
bool g_gpu_done;
int g_fuse_reports;

// The self-check's copy of a range.
r3d_call_t* g_scratch;
uint32_t g_scratch_capacity;

// ---- the self-check ----

bool scratch_room(uint32_t count) {
  if (count <= g_scratch_capacity) return true;
  void* p = std::realloc(g_scratch, size_t(count) * sizeof(r3d_call_t));
  if (!p) return false;
  g_scratch = static_cast<r3d_call_t*>(p);
  g_scratch_capacity = count;
  return true;
}

// The range as the reference stream holds it: the ends of groups and LOD
// levels made global again.
void check_range(uint32_t first, uint32_t end) {
  const r3d_stream_t* s = g_b.stream;
  const r3d_stream_t* ref = g_b.reference;
  const uint32_t count = end - first;
  const uint64_t at = uint64_t(g_b.check_offset) + first;
  if (at + count > ref->count) {
    if (g_fuse_reports++ < 5) {
      kt_log_write("[r3d-fuse] the fused stream has calls past the reference's %u\n", ref->count);
    }
    return;
  }
  if (!scratch_room(count)) return;
  for (uint32_t i = 0; i < count; i++) {
    r3d_call_t c = s->calls[first + i];
    if (c.kind == k_call_group_begin || c.kind == k_call_lod_child) c.end += g_b.check_offset;
    g_scratch[i] = c;
  }
  const r3d_stream_t mine{g_scratch, count, count, s->items, s->item_count, s->item_capacity};
  const r3d_stream_t theirs{ref->calls + at, count, count, ref->items, ref->item_count, ref->item_capacity};
  (void)compare_streams_t(&mine, &theirs, "r3d-fuse", &g_fuse_reports);
}

void convert_new_leaves() {
  const r3d_drawlist_t* l = g_b.list;
  gd_more_v(l->viewports, l->viewport_count, l->leaves, l->leaf_count);
}

// Previous poses for the GPU frame's instances not posed yet.
void pose_new_instances() {
  if (!pv_active()) return;
  gd_view_t v;
  gd_view(&v);
  pv_more(v.inst, v.meta, v.ninst);
}

// ---- the thread layer ----

// The helpers sleep on the condition variable until the program's shut-down
// stops and joins them, and a test process may end with them asleep, so
// neither it nor its lock may be destroyed at exit: both are made once and
// never freed.
std::mutex& build_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::condition_variable_any& build_cv() {
  static std::condition_variable_any* cv = new std::condition_variable_any;
  return *cv;
}
bool g_mt_ready;

void (*g_slots[k_thread_slots])();
std::atomic<uint32_t> g_slots_used;
// The slots' threads, joined by r3d_fused_stop; written by the thread that
// starts them (the builder) and read after the builds have ended.
os_thread g_slot_threads[k_thread_slots];
bool g_slot_running[k_thread_slots];
// Under the build lock: set while r3d_fused_stop ends the helpers.
bool g_stopping;

void trampoline(void* slot) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(slot) % k_thread_slots;
  g_slots[s]();
}

// ---- the threaded pipeline ----

struct ring_entry_t {
  r3d_call_t* calls;
  uint32_t capacity;
  bool busy;
};
struct chunk_t {
  uint32_t buffer, first, end;
  r3d_call_t* calls;
  uint32_t capacity;
  // The stream's viewport items when the range was queued: reserved, so
  // the array does not move while the decoder appends to it.
  r3d_dl_vp_t* items;
  uint32_t item_count, item_capacity;
};

// All below the build lock.
struct pipeline_t {
  int threads;  // 2 or 3 once started
  ring_entry_t ring[k_ring];
  uint32_t current;
  chunk_t queue[k_ring];
  uint32_t head, tail;
  bool end, done;
  // Two threads: the instances the helper has made, for the builder's poses,
  // with the cameras of the viewports converted by then (the helper goes on
  // writing the viewport records while the builder poses).
  bool posing;  // the field's poses are tracked
  uint32_t posed_upto, published;
  const r3d_gpu_inst_t* pose_inst;
  const r3d_gpu_meta_t* pose_meta;
  pv_cams_t pose_cams;
  // Three threads: what the helper publishes for the second helper.
  r3d_dl_vp_t snapshot[k_snapshot_items];
  uint32_t snapshot_count;
  const r3d_dl_leaf_t* leaves;
  uint32_t leaf_count;
  uint64_t publication;
  bool eval_finished;
  // The second helper's own copy of the viewport items.
  r3d_dl_vp_t own[k_snapshot_items];
  uint32_t own_count;
  uint64_t seen;
};
pipeline_t g_p;
std::atomic<uint64_t> g_event;
bool g_helper_started, g_helper2_started, g_helpers_failed;

// Ten timers (ticks) and the counts for r3d_build_mt_take.
enum : int {
  k_t_wall,
  k_t_decode,
  k_t_poses,
  k_t_wait_buffer,
  k_t_wait_join,
  k_t_helper_eval,
  k_t_helper_gpu,
  k_t_helper2_gpu,
  k_t_helper2_poses,
  k_t_helper2_wait,
  k_timers,
};
std::atomic<uint64_t> g_timer[k_timers];
std::atomic<uint64_t> g_mt_builds, g_mt_chunks;
uint64_t g_take_stamp, g_take_us;
bool g_take_once;

uint64_t stamp() { return kt_fine_stamp(); }
void add_time(int timer, uint64_t since) { g_timer[timer].fetch_add(stamp() - since, std::memory_order_relaxed); }

void raise_event() {
  g_event.fetch_add(1, std::memory_order_release);
  build_cv().notify_all();
}

// Called with the build lock held; returns with it held after the event
// counter moved, a broadcast or a spurious wake. Spins first, unlocked.
void wait_event(int timer = -1) {
  const uint64_t start = stamp();
  const uint64_t seen = g_event.load(std::memory_order_acquire);
  // Read under the lock: a reset may rewrite the settings meanwhile.
  const int32_t spin = g_set.spin;
  build_lock().unlock();
  for (int32_t i = 0; i < spin && g_event.load(std::memory_order_acquire) == seen; i++) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  build_lock().lock();
  if (g_event.load(std::memory_order_acquire) == seen) build_cv().wait(build_lock());
  if (timer >= 0) add_time(timer, start);
}

// The builder's copy of the published cameras, posed against unlocked.
pv_cams_t g_builder_cams;

// The builder's share of the previous poses in the two-thread build: the
// instances published since the last time, posed with the lock released.
// Called and returns with the build lock held; true when it let the lock go
// meanwhile, so that the caller looks at the pipeline again.
bool run_pose_work() {
  if (g_p.posed_upto >= g_p.published) return false;
  const uint32_t count = g_p.published;
  g_p.posed_upto = count;
  if (!g_p.posing) return false;
  const r3d_gpu_inst_t* inst = g_p.pose_inst;
  const r3d_gpu_meta_t* meta = g_p.pose_meta;
  g_builder_cams = g_p.pose_cams;
  build_lock().unlock();
  const uint64_t start = stamp();
  pv_more_cams(inst, meta, count, &g_builder_cams);
  add_time(k_t_poses, start);
  build_lock().lock();
  return true;
}

void helper_eval(const chunk_t& c) {
  const uint64_t start = stamp();
  const r3d_stream_t view{c.calls, c.end, c.capacity, c.items, c.item_count, c.item_capacity};
  r3d_stream_eval_stream(&view, c.first, c.end);
  add_time(k_t_helper_eval, start);
}

// After a chunk, the three-thread helper hands the second helper the
// viewport items and leaves so far; the last item is copied again because
// its camera may have changed. With the build lock held.
void publish_leaves() {
  const r3d_drawlist_t* l = g_b.list;
  const uint32_t count = std::min(l->viewport_count, k_snapshot_items);
  const uint32_t from = g_p.snapshot_count ? g_p.snapshot_count - 1 : 0;
  for (uint32_t i = from; i < count; i++) g_p.snapshot[i] = l->viewports[i];
  g_p.snapshot_count = std::max(g_p.snapshot_count, count);
  g_p.leaves = l->leaves;
  g_p.leaf_count = l->leaf_count;
  g_p.publication++;
}

void mt_helper() {
  build_lock().lock();
  for (;;) {
    while (g_p.head != g_p.tail) {
      const chunk_t c = g_p.queue[g_p.head % k_ring];
      const int threads = g_p.threads;
      build_lock().unlock();
      helper_eval(c);
      if (threads == 2 && g_b.gpu_path) {
        const uint64_t start = stamp();
        convert_new_leaves();
        add_time(k_t_helper_gpu, start);
      }
      build_lock().lock();
      g_p.head++;
      g_p.ring[c.buffer].busy = false;
      if (threads == 2) {
        gd_view_t v;
        gd_view(&v);
        g_p.published = v.ninst;
        g_p.pose_inst = v.inst;
        g_p.pose_meta = v.meta;
        if (g_p.posing) pv_cams_take(&g_p.pose_cams);
      } else {
        publish_leaves();
      }
      raise_event();
    }
    if (g_p.end) {
      g_p.end = false;
      if (g_p.threads == 2) {
        g_p.done = true;
      } else {
        g_p.eval_finished = true;
      }
      raise_event();
      continue;
    }
    if (g_stopping) break;
    wait_event();
  }
  build_lock().unlock();
}

void mt3_helper() {
  build_lock().lock();
  for (;;) {
    if (g_p.publication != g_p.seen) {
      g_p.seen = g_p.publication;
      const uint32_t from = g_p.own_count ? g_p.own_count - 1 : 0;
      for (uint32_t i = from; i < g_p.snapshot_count; i++) g_p.own[i] = g_p.snapshot[i];
      g_p.own_count = std::max(g_p.own_count, g_p.snapshot_count);
      const r3d_dl_leaf_t* leaves = g_p.leaves;
      const uint32_t nleaf = g_p.leaf_count, nvp = g_p.own_count;
      build_lock().unlock();
      const uint64_t start = stamp();
      gd_more_v(g_p.own, nvp, leaves, nleaf);
      add_time(k_t_helper2_gpu, start);
      const uint64_t posing = stamp();
      pose_new_instances();
      add_time(k_t_helper2_poses, posing);
      build_lock().lock();
      continue;
    }
    if (g_p.eval_finished) {
      g_p.eval_finished = false;
      g_p.done = true;
      raise_event();
      continue;
    }
    if (g_stopping) break;
    wait_event(k_t_helper2_wait);
  }
  build_lock().unlock();
}

// Starts the helpers the thread mode needs, once; answers the threads the
// build may use.
int start_helpers() {
  if (g_helpers_failed) return 1;
  r3d_mt_sys_init();
  if (!g_helper_started) {
    if (r3d_mt_sys_start(mt_helper, g_cpu, k_helper_stack) != 0) {
      kt_log_write("[r3d-mt] the helper thread did not start: the build stays on one thread\n");
      g_helpers_failed = true;
      return 1;
    }
    g_helper_started = true;
  }
  if (g_set.threads == 3 && !g_helper2_started) {
    const int prio = g_cpu2 == 1 ? -1 : 1;
    if (r3d_mt_sys_start_prio(mt3_helper, g_cpu2, k_helper_stack, prio) != 0) {
      kt_log_write("[r3d-mt] the second helper did not start: the build on two threads\n");
      g_set.threads = 2;
    } else {
      g_helper2_started = true;
    }
  }
  return g_set.threads;
}

// Builder side: the first ring buffer that is not busy, waiting for one.
// With the build lock held.
uint32_t free_buffer() {
  for (;;) {
    for (uint32_t i = 0; i < k_ring; i++) {
      if (!g_p.ring[i].busy) return i;
    }
    if (g_p.threads == 2 && run_pose_work()) continue;
    wait_event(k_t_wait_buffer);
  }
}

void mt_build(int threads) {
  const uint64_t wall = stamp();
  r3d_stream_t* s = g_b.stream;
  (void)r3d_stream_vp_reserve(s, k_reserved_items);
  gd_keep_arrays(1);
  build_lock().lock();
  g_p.threads = threads;
  // The stream's buffer is the current ring entry: builds on one thread in
  // between may have moved it.
  g_p.ring[g_p.current] = {s->calls, s->capacity, false};
  for (uint32_t i = 0; i < k_ring; i++) g_p.ring[i].busy = false;
  g_p.head = g_p.tail = 0;
  g_p.end = g_p.done = false;
  gd_view_t v;
  gd_view(&v);
  g_p.posed_upto = g_p.published = v.ninst;
  g_p.posing = pv_active() != 0;
  g_p.pose_inst = v.inst;
  g_p.pose_meta = v.meta;
  g_p.pose_cams.count = 0;
  g_p.snapshot_count = 0;
  g_p.own_count = 0;
  g_p.leaves = nullptr;
  g_p.leaf_count = 0;
  g_p.eval_finished = false;
  g_p.seen = g_p.publication;
  build_lock().unlock();
  if (threads == 3) r3d_stream_leaf_keep(1);

  const uint64_t decode = stamp();
  r3d_stream_decode_chunked(s, 1, fz_mt_hook, g_set.chunk, 1);
  add_time(k_t_decode, decode);

  build_lock().lock();
  g_p.end = true;
  raise_event();
  for (;;) {
    if (threads == 2 && run_pose_work()) continue;
    if (g_p.done) break;
    wait_event(k_t_wait_join);
  }
  g_p.done = false;
  g_p.ring[g_p.current] = {s->calls, s->capacity, false};
  build_lock().unlock();
  if (threads == 3) {
    r3d_stream_leaf_keep(0);
    (void)r3d_stream_leaf_retire();
  }
  // Whatever the helpers made after the last pose work, on the builder.
  pose_new_instances();
  gd_free_retired();
  gd_keep_arrays(0);
  r3d_stream_eval_end();
  g_gpu_done = true;
  g_mt_builds.fetch_add(1, std::memory_order_relaxed);
  add_time(k_t_wall, wall);
}

}  // namespace

// ---- the fused build ----

void fz_eval_range(uint32_t first, uint32_t end) {
  if (end <= first) return;
  if (g_b.reference) check_range(first, end);
  const bool timed = r3d_ph_on() != 0;
  const uint64_t start = timed ? r3d_ph_stamp() : 0;
  if (g_b.nested) {
    r3d_stream_eval_stream(g_b.stream, first, end);
  } else {
    r3d_stream_eval_range(first, end);
  }
  if (timed) g_b.eval_ticks += r3d_ph_stamp() - start;
  if (g_b.gpu_path) {
    convert_new_leaves();
    pose_new_instances();
  }
  // A reusing decode empties the buffer after every hand-over.
  if (g_b.reuse) g_b.check_offset += end;
}

void fz_mt_hook(uint32_t first, uint32_t end) {
  r3d_stream_t* s = g_b.stream;
  g_mt_chunks.fetch_add(1, std::memory_order_relaxed);
  build_lock().lock();
  const uint32_t full = g_p.current;
  g_p.ring[full] = {s->calls, s->capacity, true};
  if (end > first) {
    g_p.queue[g_p.tail % k_ring] = {full,      first, end, s->calls, s->capacity, s->items, s->item_count,
                                    s->item_capacity};
    g_p.tail++;
  } else {
    g_p.ring[full].busy = false;
  }
  raise_event();
  const uint32_t next = free_buffer();
  if (g_p.threads == 2) run_pose_work();
  ring_entry_t& fresh = g_p.ring[next];
  g_p.current = next;
  r3d_call_t* calls = fresh.calls;
  const uint32_t capacity = fresh.capacity;
  build_lock().unlock();
  if (next == full) return;  // the range was empty: the buffer stays
  r3d_call_t* old_calls = nullptr;
  uint32_t old_capacity = 0;
  r3d_stream_swap_buffer(s, calls, capacity, &old_calls, &old_capacity);
}

void fused_build(r3d_stream_t* stream, r3d_drawlist_t* list, int reuse, const r3d_stream_t* reference) {
  read_settings();
  const bool timed = r3d_ph_on() != 0;
  const uint64_t start = timed ? r3d_ph_stamp() : 0;
  const uint64_t gpu_before = timed ? r3d_ph_gpu_ticks() : 0;
  g_b = build_t{};
  g_b.stream = stream;
  g_b.list = list;
  g_b.reference = reference;
  g_b.reuse = reuse != 0;
  g_gpu_done = false;
  g_b.gpu_path = r3d_gpu_active() && !r3d_gpu_batches_wanted();
  if (g_b.gpu_path) gd_begin(1);
  r3d_stream_eval_begin(stream, list);
  g_b.nested = g_set.nested;
  if (!reuse || g_set.chunk == 0) {
    r3d_stream_decode_fused(stream, 1, fz_eval_range, reuse);
  } else {
    const bool nested = g_set.nested && !reference;
    int threads = 1;
    if (g_b.gpu_path && nested && g_set.threads > 1) threads = start_helpers();
    if (threads > 1) {
      mt_build(threads);
      return;
    }
    g_b.nested = nested;
    r3d_stream_decode_chunked(stream, 1, fz_eval_range, g_set.chunk, nested);
  }
  r3d_stream_eval_end();
  g_gpu_done = g_b.gpu_path;
  if (!timed) return;
  r3d_ph_add(k_ph_eval, g_b.eval_ticks);
  const uint64_t spent = r3d_ph_stamp() - start;
  const uint64_t other = g_b.eval_ticks + (r3d_ph_gpu_ticks() - gpu_before);
  if (spent > other) r3d_ph_add(k_ph_decode, spent - other);
}

int r3d_fz_gpu_done() { return g_gpu_done; }
void r3d_fz_gpu_done_clear() { g_gpu_done = false; }

// ---- threads ----

int r3d_build_mt_threads() {
  read_settings();
  return g_set.threads;
}

void r3d_build_mt_cpu(int index) { g_cpu = index; }
void r3d_build_mt_cpu2(int index) { g_cpu2 = index; }

void r3d_build_mt_take(double times[10], uint32_t* builds, double* chunks) {
  const uint64_t now_stamp = stamp(), now_us = kt_stage_now_us();
  const uint64_t n = g_mt_builds.exchange(0);
  const uint64_t c = g_mt_chunks.exchange(0);
  uint64_t ticks[k_timers];
  for (int i = 0; i < k_timers; i++) ticks[i] = g_timer[i].exchange(0);
  double per_ms = 0;
  if (g_take_once && now_us > g_take_us && now_stamp > g_take_stamp) {
    per_ms = double(now_stamp - g_take_stamp) / (double(now_us - g_take_us) / 1000.0);
  }
  g_take_once = true;
  g_take_stamp = now_stamp;
  g_take_us = now_us;
  for (int i = 0; i < k_timers; i++) {
    if (times) times[i] = n && per_ms > 0 ? double(ticks[i]) / per_ms / double(n) : 0.0;
  }
  if (builds) *builds = uint32_t(n);
  if (chunks) *chunks = n ? double(c) / double(n) : 0.0;
}

void r3d_mt_sys_init() { g_mt_ready = true; }
void r3d_mt_lock() { build_lock().lock(); }
void r3d_mt_unlock() { build_lock().unlock(); }
void r3d_mt_wait() { build_cv().wait(build_lock()); }
void r3d_mt_broadcast() { build_cv().notify_all(); }

int r3d_mt_sys_start(void (*fn)(), int hardware_thread, uint32_t stack_bytes) {
  return r3d_mt_sys_start_prio(fn, hardware_thread, stack_bytes, 1);
}

// The host's scheduler decides priorities here; raising one needs rights a
// user's program does not have, so the priority is not asked for.
int r3d_mt_sys_start_prio(void (*fn)(), int, uint32_t stack_bytes, int) {
  const uint32_t slot = g_slots_used.fetch_add(1);
  if (slot >= k_thread_slots) {
    g_slots_used.store(k_thread_slots);
    return -1;
  }
  g_slots[slot] = fn;
  void* arg = reinterpret_cast<void*>(uintptr_t(slot));
  if (os_thread_create(trampoline, arg, stack_bytes, &g_slot_threads[slot]) != 0) return -1;
  g_slot_running[slot] = true;
  return 0;
}

bool r3d_mt_stopping() { return g_stopping; }

int r3d_mt_threads_running() {
  int n = 0;
  for (bool running : g_slot_running) n += running;
  return n;
}

void r3d_fused_stop() {
  build_lock().lock();
  g_stopping = true;
  raise_event();
  build_lock().unlock();
  for (uint32_t s = 0; s < k_thread_slots; s++) {
    if (!g_slot_running[s]) continue;
    (void)os_thread_join(g_slot_threads[s]);
    g_slot_running[s] = false;
  }
  g_slots_used.store(0);
  build_lock().lock();
  g_stopping = false;
  build_lock().unlock();
  g_helper_started = g_helper2_started = g_helpers_failed = false;
}

// ---- tests and start-up ----

void r3d_fused_reset() {
  // The helpers sleep between builds (until r3d_fused_stop); the ring
  // buffers the stream does not hold are freed (the stream's own may be
  // gone already).
  build_lock().lock();
  for (uint32_t i = 0; i < k_ring; i++) {
    if (i != g_p.current) std::free(g_p.ring[i].calls);
    g_p.ring[i] = ring_entry_t{};
  }
  // Helpers read the spin count under the lock as they start to wait.
  g_set = settings_t{};
  build_lock().unlock();
  g_b = build_t{};
  g_gpu_done = false;
  g_fuse_reports = 0;
  std::free(g_scratch);
  g_scratch = nullptr;
  g_scratch_capacity = 0;
  for (auto& t : g_timer) t.store(0);
  g_mt_builds.store(0);
  g_mt_chunks.store(0);
  g_take_once = false;
}
