// The build worker and its line-of-sight thread. Four snapshot sets rotate
// between the game and the worker: the game fills the write set, each
// flush makes it the newest, and the worker builds or walks the newest set
// it takes a reference on. A set is referenced once as the newest and once
// more while a build or walk reads it, so at most two sets are referenced
// and a free write set always exists. The worker holds the resource lock for
// a whole build or walk; the game's changes to the polygon mirror and the
// static scene that find it taken go into the resource journal, which the
// worker applies as it takes the lock and again before it lets go.
//
// Lock order: the resource lock before the worker lock. The worker lets the
// worker lock go before it takes the resource lock and takes the worker
// lock inside its resource section only to store line-of-sight results; the
// line-of-sight thread's lock is taken alone or inside that section. The
// game thread takes the resource lock only through the hooks, never while
// it holds the worker lock.
//
// Threads start through os_thread_create with a 1 MiB stack and are joined
// by r3d_bt_shutdown (the program's shut-down) or r3d_bt_reset; they keep
// the platform's default priority, since raising one needs rights a user's
// program does not have.
#include "r3d/workers/r3d_bt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/os_thread.h"
#include "r3d/base/r3d_build.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/base/r3d_phases.h"
#include "r3d/base/r3d_records.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_viewport.h"
#include "r3d/walk/r3d_work.h"
#include "r3d/workers/r3d_los.h"
#include "r3d/workers/r3d_xbench.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/field_clock.h"

namespace {

constexpr int k_sets = k_snap_sets;
static_assert(k_sets == 4, "the view and the rotation count four snapshot sets");
constexpr int k_first_canvas = 496;
constexpr size_t k_thread_stack = size_t(1) << 20;
// Waits for the resource lock longer than this are counted.
constexpr uint64_t k_counted_wait_us = 20;
// The flush generation, the results' and the builds' at the start.
constexpr uint64_t k_first_generation = 1;

using ull = unsigned long long;

// ---- state ----

struct counts_t {
  uint64_t builds = 0, requests = 0;
  uint64_t walks = 0, walks_cancelled = 0, late_answers = 0;
  uint64_t los_waits = 0, los_wait_us = 0;
  uint64_t walk_us = 0, build_us = 0, sink_us = 0;
  uint64_t checked_walks = 0, check_differences = 0;
};

// Everything the worker lock guards.
struct shared_t {
  r3d_bt_sink_t sink = nullptr;
  void* user = nullptr;
  int newest = -1;
  int write_set = 0;
  int reading = -1;
  int refs[k_sets] = {};
  int canvas[k_sets] = {};  // the port's canvas width when the set was flushed
  uint64_t flushes = 0;
  uint64_t build_wanted = 0, build_done = 0;
  bool building = false;
  const r3d_frame_t* last = nullptr;
  uint64_t request_field = 0;
  uint32_t los[k_los_result_words] = {};
  uint64_t los_done = 0;      // the flush generation the words belong to
  uint64_t walk_running = 0;  // 0: none
  uint64_t los_wanted = 0;    // late mode: the newest flush a reader asked about
  bool walked_last = false;   // late mode: builds and walks take turns
  bool late = false, keep = false, los_check = false;
  bool los_thread = false;
  int waiters = 0;
  bool quiescing = false;
  int last_canvas = k_first_canvas;
  int32_t slow_ms = 0;
  bool worker_running = false;  // the own thread has not ended yet
  counts_t counts;
  uint64_t report_field = 0;
  uint64_t journal_entries_seen = 0, journal_words_seen = 0;
};

// A walk handed to the line-of-sight thread and its answer; under its lock.
struct los_job_t {
  bool running = false;  // the thread has not ended yet
  bool job = false;      // handed over, not taken yet
  int canvas = 0;
  bool done = false;  // the answer is in
  int ok = 0;
  uint32_t words[k_los_result_words] = {};
  uint64_t us = 0;
};

struct bt_t {
  std::mutex lock;  // the worker lock
  std::condition_variable cv;
  std::mutex res;  // the resource lock
  std::mutex los_lock;
  std::condition_variable los_cv;
  shared_t s;
  los_job_t lt;
  std::atomic<int> mode{0};
  std::atomic<bool> stop{false};
  // Read by the cancel test of a running walk, without a lock.
  std::atomic<uint64_t> walk_tag{0}, cancel_gen{0};
  std::atomic<uint64_t> res_waits{0}, res_wait_us{0};
  std::atomic<r3d_bt_hold_fn> hold{nullptr};
  std::atomic<int> priority{0}, los_hint{-1};
  // The started threads, joined by whoever stops them (the game thread).
  os_thread worker_handle{}, los_handle{};
  bool worker_joinable = false, los_joinable = false;
};

// The threads may outlive every static destructor, so the locks they sleep
// on are made once and never destroyed.
bt_t& bt() {
  static bt_t* state = new bt_t;
  return *state;
}

uint64_t now_us() { return kt_stage_now_us(); }

// ---- the resource-lock hooks ----

// Without a mode nothing holds the lock for long; taking it keeps the
// caller's leave balanced.
int res_try() {
  bt_t& g = bt();
  if (g.mode.load() == 0) {
    g.res.lock();
    return 1;
  }
  return g.res.try_lock() ? 1 : 0;
}

void res_enter() {
  bt_t& g = bt();
  if (g.res.try_lock()) return;
  const uint64_t start = now_us();
  g.res.lock();
  const uint64_t waited = now_us() - start;
  if (waited > k_counted_wait_us) {
    g.res_waits.fetch_add(1, std::memory_order_relaxed);
    g.res_wait_us.fetch_add(waited, std::memory_order_relaxed);
  }
}

void res_leave() { bt().res.unlock(); }

// The worker's own section over a set: the journal in, the set selected for
// reading; and out again with what the game journaled meanwhile.
void enter_set(int set) {
  bt().res.lock();
  r3d_api_res_journal_apply();
  r3d_api_snap_read_set(uint32_t(set));
}

void leave_set() {
  r3d_api_res_journal_apply();
  bt().res.unlock();
}

void slow_down(int walk, int32_t ms) {
  if (r3d_bt_hold_fn hold = bt().hold.load()) hold(walk);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- walks ----

// Cancelled once a newer flush moved the cancel generation past the walk's
// tag, or the worker stops.
int walk_cancelled() {
  const bt_t& g = bt();
  return g.stop.load() || g.cancel_gen.load() != g.walk_tag.load() ? 1 : 0;
}

struct walk_t {
  uint64_t generation;
  int set;
  int canvas;
};

// Under the worker lock: a walk of the newest flush marked as running.
void mark_walk(shared_t& s, const walk_t& w) {
  s.walk_running = w.generation;
  bt().walk_tag.store(w.generation);
  bt().cancel_gen.store(w.generation);
}

// Under the worker lock: the words become the results when the walk ran to
// its end and is still the newest flush's, or every walk's words are kept.
void store_walk(shared_t& s, const walk_t& w, int ok, const uint32_t words[k_los_result_words]) {
  s.walk_running = 0;
  s.counts.walks++;
  if (ok && (w.generation == s.flushes || s.keep)) {
    std::memcpy(s.los, words, sizeof s.los);
    s.los_done = w.generation;
  } else {
    s.counts.walks_cancelled++;
  }
}

// The answer of the line-of-sight thread.
struct los_answer_t {
  int ok;
  uint32_t words[k_los_result_words];
  uint64_t us;
};

void los_hand_over(int canvas) {
  bt_t& g = bt();
  std::lock_guard<std::mutex> l(g.los_lock);
  g.lt.job = true;
  g.lt.canvas = canvas;
  g.lt.done = false;
  g.los_cv.notify_all();
}

// The thread finishes every walk it took (a stop cancels it at once).
los_answer_t los_answer() {
  bt_t& g = bt();
  std::unique_lock<std::mutex> l(g.los_lock);
  g.los_cv.wait(l, [&] { return g.lt.done || !g.lt.running; });
  los_answer_t a{g.lt.done ? g.lt.ok : 0, {}, g.lt.us};
  std::memcpy(a.words, g.lt.words, sizeof a.words);
  g.lt.done = false;
  return a;
}

void los_thread_body(void*) {
  bt_t& g = bt();
  std::unique_lock<std::mutex> l(g.los_lock);
  for (;;) {
    g.los_cv.wait(l, [&] { return g.lt.job || g.stop.load(); });
    if (!g.lt.job) break;
    g.lt.job = false;
    const int canvas = g.lt.canvas;
    l.unlock();
    uint32_t words[k_los_result_words] = {};
    const uint64_t start = now_us();
    const int ok = r3d_los_walk_cw(canvas, walk_cancelled, words);
    const uint64_t spent = now_us() - start;
    l.lock();
    g.lt.ok = ok;
    std::memcpy(g.lt.words, words, sizeof words);
    g.lt.us = spent;
    g.lt.done = true;
    g.los_cv.notify_all();
  }
  g.lt.running = false;
  g.los_cv.notify_all();
}

// KT_R3D_LOS_CHECK: the thread's walk repeated on the worker over the same
// set; 1 when the words differ, 0 when not, -1 when there was nothing to
// compare.
int check_walk(int canvas, const los_answer_t& a) {
  uint32_t again[k_los_result_words] = {};
  if (!a.ok || !r3d_los_walk_cw(canvas, walk_cancelled, again)) return -1;
  return std::memcmp(again, a.words, sizeof again) != 0 ? 1 : 0;
}

// ---- the jobs ----

enum job_t { k_no_job, k_walk, k_build };

// Under the worker lock: what is due next.
job_t next_job(const shared_t& s) {
  if (s.newest < 0) return k_no_job;
  const bool walk_due = s.los_done < s.flushes && s.walk_running == 0;
  const bool build_due = s.build_done < s.build_wanted && !s.building;
  if (s.los_thread) {
    // Walks go with the builds; alone only for someone who waits for one.
    if (build_due) return k_build;
    return walk_due && (s.quiescing || s.waiters > 0) ? k_walk : k_no_job;
  }
  if (!s.late) {
    if (walk_due) return k_walk;
    return build_due ? k_build : k_no_job;
  }
  const bool wanted_walk = walk_due && s.los_wanted > s.los_done;
  if (wanted_walk && build_due) return s.walked_last ? k_build : k_walk;
  if (wanted_walk) return k_walk;
  return build_due ? k_build : k_no_job;
}

// A walk of the newest set on the worker. Entered and left with the worker
// lock held.
void run_walk(std::unique_lock<std::mutex>& lk) {
  bt_t& g = bt();
  shared_t& s = g.s;
  const walk_t w{s.flushes, s.newest, s.canvas[s.newest]};
  mark_walk(s, w);
  s.refs[w.set]++;
  s.reading = w.set;
  const int32_t slow = s.slow_ms;
  lk.unlock();
  enter_set(w.set);
  uint32_t words[k_los_result_words] = {};
  const uint64_t start = now_us();
  const int ok = r3d_los_walk_cw(w.canvas, walk_cancelled, words);
  slow_down(1, slow);
  const uint64_t spent = now_us() - start;
  leave_set();
  lk.lock();
  s.refs[w.set]--;
  s.reading = -1;
  store_walk(s, w, ok, words);
  s.counts.walk_us += spent;
  s.walked_last = true;
  g.cv.notify_all();
}

// The build of a set as the inline build makes it, with the set's canvas
// width and the field of the request.
const r3d_frame_t* build_set(int canvas, uint64_t field) {
  r3d_scene_canvas_override(canvas);
  r3d_gpu_prev_field(field);
  return r3d_build();
}

// What a build takes from the shared state as it begins.
struct build_job_t {
  uint64_t field;
  walk_t walk;     // the set, its canvas width and the flush generation
  bool with_walk;  // the line-of-sight thread walks the set beside the build
  bool check;
  int32_t slow_ms;
  r3d_bt_sink_t sink;
  void* user;
};

// Under the worker lock: a build of the newest set begins, with a walk of
// the same set on the line-of-sight thread when one is due.
build_job_t begin_build(shared_t& s) {
  const walk_t w{s.flushes, s.newest, s.canvas[s.newest]};
  s.build_wanted = std::max(s.build_wanted, w.generation);
  s.refs[w.set]++;
  s.reading = w.set;
  s.building = true;
  const bool with_walk =
      s.los_thread && s.los_done < w.generation && s.walk_running == 0 && s.los_done < s.los_wanted;
  if (with_walk) mark_walk(s, w);
  return build_job_t{s.request_field, w, with_walk, s.los_check, s.slow_ms, s.sink, s.user};
}

// Inside the build's resource section: the walk beside it answered and its
// words stored under the worker lock.
void take_walk_beside(shared_t& s, const build_job_t& job) {
  const los_answer_t a = los_answer();
  const int differs = job.check ? check_walk(job.walk.canvas, a) : -1;
  std::lock_guard<std::mutex> held(bt().lock);
  store_walk(s, job.walk, a.ok, a.words);
  s.counts.walk_us += a.us;
  if (differs >= 0) {
    s.counts.checked_walks++;
    s.counts.check_differences += uint64_t(differs);
  }
}

// Under the worker lock: the build's end published and its set let go.
void end_build(shared_t& s, const build_job_t& job, const r3d_frame_t* result, int width) {
  (void)r3d_build_stats_publish();
  s.refs[job.walk.set]--;
  s.reading = -1;
  s.building = false;
  s.last = result;
  if (result) s.last_canvas = width;
  s.build_done = std::max(s.build_done, job.walk.generation);
  s.counts.builds++;
  s.walked_last = false;
}

// A build of the newest set on the worker. Entered and left with the worker
// lock held.
void run_build(std::unique_lock<std::mutex>& lk) {
  bt_t& g = bt();
  shared_t& s = g.s;
  const build_job_t job = begin_build(s);
  lk.unlock();
  enter_set(job.walk.set);
  if (job.with_walk) los_hand_over(job.walk.canvas);
  const uint64_t start = now_us();
  const r3d_frame_t* result = build_set(job.walk.canvas, job.field);
  slow_down(0, job.slow_ms);
  const uint64_t built_us = now_us() - start;
  if (job.with_walk) take_walk_beside(s, job);
  leave_set();
  const int width = result ? r3d_canvas_width(result) : 0;
  const uint64_t sink_start = now_us();
  if (result && job.sink) job.sink(result, job.field, job.user);
  const uint64_t sink_us = now_us() - sink_start;
  lk.lock();
  end_build(s, job, result, width);
  s.counts.build_us += built_us;
  s.counts.sink_us += sink_us;
  g.cv.notify_all();
}

// ---- starting ----

void print_bench_line(const char* line) { kt_log_write("%s\n", line); }

void worker_body(void*) {
  r3d_bt_worker_loop();
  bt_t& g = bt();
  std::lock_guard<std::mutex> lk(g.lock);
  g.s.worker_running = false;
  g.cv.notify_all();
}

// The switches and the first state; under the worker lock.
void begin_shared(shared_t& s, int mode, r3d_bt_sink_t sink, void* user) {
  s = shared_t{};
  s.sink = sink;
  s.user = user;
  s.newest = 0;
  s.refs[0] = 1;
  s.canvas[0] = r3d_viewport_declared_width();
  s.write_set = 1;
  s.flushes = s.build_wanted = s.build_done = k_first_generation;
  s.los_done = s.los_wanted = k_first_generation;
  s.request_field = kaltorrecomp_frame_count();
  int32_t slow = 0;
  s.slow_ms = kt_switch_number(kt_sw::KT_R3D_BT_SLOW, &slow) && slow > 0 ? slow : 0;
  s.late = mode == 2 && kt_switch_is(kt_sw::KT_R3D_LOS_LATE, "1");
  s.keep = s.late && !kt_switch_is(kt_sw::KT_R3D_LOS_CANCEL, "1");
  s.los_check = kt_switch_is(kt_sw::KT_R3D_LOS_CHECK, "1") != 0;
}

void start_los_thread() {
  bt_t& g = bt();
  {
    std::lock_guard<std::mutex> l(g.los_lock);
    g.lt = los_job_t{};
    g.lt.running = true;
  }
  if (os_thread_create(los_thread_body, nullptr, k_thread_stack, &g.los_handle) != 0) {
    std::lock_guard<std::mutex> l(g.los_lock);
    g.lt.running = false;
    kt_log_write("[r3d-thread] the line-of-sight walk's thread did not start: walks on the worker\n");
    return;
  }
  g.los_joinable = true;
  kt_log_write("[r3d-thread] the line-of-sight walk runs on a thread of its own (hardware thread %d asked for)\n",
               g.los_hint.load());
  std::lock_guard<std::mutex> lk(g.lock);
  g.s.los_thread = true;
}

// After a stop: waits until both threads have left their loops, then joins
// them, so that none outlives its owner's shut-down.
void wait_threads_ended() {
  bt_t& g = bt();
  {
    std::unique_lock<std::mutex> lk(g.lock);
    g.cv.wait(lk, [&] { return !g.s.worker_running; });
  }
  {
    std::unique_lock<std::mutex> l(g.los_lock);
    g.los_cv.wait(l, [&] { return !g.lt.running; });
  }
  if (g.worker_joinable) (void)os_thread_join(g.worker_handle);
  if (g.los_joinable) (void)os_thread_join(g.los_handle);
  g.worker_joinable = g.los_joinable = false;
}

// Back to the in-line build: no hooks, both sets 0, the build's work state
// on the port's canvas width again.
void detach_from_scene() {
  r3d_api_res_hooks(nullptr, nullptr, nullptr);
  r3d_api_snap_write_set(0);
  r3d_api_snap_read_set(0);
  r3d_work_main()->canvas_override = 0;
}

bool start_worker() {
  bt_t& g = bt();
  {
    std::lock_guard<std::mutex> lk(g.lock);
    g.s.worker_running = true;
  }
  if (os_thread_create(worker_body, nullptr, k_thread_stack, &g.worker_handle) == 0) {
    g.worker_joinable = true;
    return true;
  }
  std::lock_guard<std::mutex> lk(g.lock);
  g.s.worker_running = false;
  return false;
}

// Under the worker lock: a game-thread reader waits for the newest flush's
// walk.
void wait_for_walk(std::unique_lock<std::mutex>& lk) {
  bt_t& g = bt();
  shared_t& s = g.s;
  s.waiters++;
  g.cv.notify_all();
  const uint64_t start = now_us();
  g.cv.wait(lk, [&] { return g.stop.load() || s.los_done >= s.flushes; });
  s.waiters--;
  s.counts.los_waits++;
  s.counts.los_wait_us += now_us() - start;
}

// Under the worker lock: a build of the newest flush, unless one is wanted.
void want_newest_build(shared_t& s) {
  if (s.build_wanted >= s.flushes) return;
  s.build_wanted = s.flushes;
  bt().cv.notify_all();
}

// ---- the report ----

double per(uint64_t total, uint64_t n) { return n ? double(total) / double(n) : 0.0; }

// The build driver's phases, the threaded build's times and the previous
// poses, since the last report.
void report_build_lines(uint64_t field) {
  double phase[k_ph_count];
  int32_t builds = 0;
  (void)r3d_build_phase_take(phase, nullptr, &builds);
  const double n = builds > 0 ? double(builds) : 1.0;
  kt_sum_write("[r3d-build] f%llu: %d builds (%s); microseconds a build: decode %.1f, apply %.1f, "
               "evaluation %.1f, GPU draws %.1f, GPU set-up %.1f, output %.1f, GPU frame %.1f, poses %.1f\n",
               ull(field), builds, r3d_build_fused() ? "fused" : "three passes", phase[k_ph_decode] / n,
               phase[k_ph_apply] / n, phase[k_ph_eval] / n, phase[k_ph_gpu_draws] / n, phase[k_ph_gpu_setup] / n,
               phase[k_ph_render] / n, phase[k_ph_gpu_frame] / n, phase[k_ph_poses] / n);
  double mt[10];
  uint32_t mt_builds = 0;
  double chunks = 0;
  r3d_build_mt_take(mt, &mt_builds, &chunks);
  if (mt_builds) {
    kt_sum_write("[r3d-mt] f%llu: %u builds on %d threads, %.1f chunks a build; milliseconds a build: wall %.3f, "
                 "decode %.3f, poses %.3f, buffer waits %.3f, join %.3f, evaluation %.3f, GPU %.3f; second "
                 "helper: GPU %.3f, poses %.3f, waits %.3f\n",
                 ull(field), mt_builds, r3d_build_mt_threads(), chunks, mt[0], mt[1], mt[2], mt[3], mt[4], mt[5],
                 mt[6], mt[7], mt[8], mt[9]);
  }
  uint64_t tracked = 0, instances = 0, newest = 0, cut = 0;
  double pose_us = 0;
  r3d_gpu_prev_stats(&tracked, &instances, &newest, &cut, &pose_us);
  if (tracked) {
    kt_sum_write("[r3d-prev] f%llu: %llu builds tracked, %llu instances (%llu at their newest pose), "
                 "%llu viewports cut, %.1f us posing\n",
                 ull(field), ull(tracked), ull(instances), ull(newest), ull(cut), pose_us);
  }
}

// Under the worker lock.
void report_worker(shared_t& s, uint64_t field) {
  bt_t& g = bt();
  const counts_t& c = s.counts;
  const uint64_t fields = field > s.report_field ? field - s.report_field : 1;
  kt_sum_write("[r3d-thread] f%llu: mode %d; ms a field: walks %.3f, builds %.3f, sink %.3f; %llu builds for "
               "%llu requests; %llu walks, %llu of them cancelled\n",
               ull(field), g.mode.load(), per(c.walk_us, fields) / 1000.0, per(c.build_us, fields) / 1000.0,
               per(c.sink_us, fields) / 1000.0, ull(c.builds), ull(c.requests), ull(c.walks),
               ull(c.walks_cancelled));
  uint64_t entries = 0, words = 0;
  r3d_api_res_journal_stats(&entries, &words, nullptr, nullptr);
  const uint64_t res_waits = g.res_waits.exchange(0), res_us = g.res_wait_us.exchange(0);
  kt_sum_write("[r3d-thread] f%llu: the game waited %llu times for the line of sight (%.3f ms) and %llu times for "
               "the resource lock (%.3f ms); %llu late answers; %llu changes (%llu words) journaled\n",
               ull(field), ull(c.los_waits), double(c.los_wait_us) / 1000.0, ull(res_waits),
               double(res_us) / 1000.0, ull(c.late_answers), ull(entries - s.journal_entries_seen),
               ull(words - s.journal_words_seen));
  if (c.checked_walks) {
    kt_sum_write("[r3d-thread] f%llu: %llu walks checked, %llu differing\n", ull(field), ull(c.checked_walks),
                 ull(c.check_differences));
  }
  s.journal_entries_seen = entries;
  s.journal_words_seen = words;
  s.counts = counts_t{};
  s.report_field = field;
}

}  // namespace

// ---- starting ----

int r3d_bt_start(int mode, int own_thread, r3d_bt_sink_t sink, void* user) {
  bt_t& g = bt();
  if (g.mode.load() != 0 || (mode != 1 && mode != 2)) return -1;
  if (r3d_api_snap_threaded() != 0) {
    kt_log_write("[r3d-thread] no memory for the snapshot sets: the frame is built in-line\n");
    return -1;
  }
  // Decided here, before two threads can ask at once.
  (void)r3d_api_model_active();
  bool los_thread = false;
  {
    std::lock_guard<std::mutex> lk(g.lock);
    begin_shared(g.s, mode, sink, user);
    los_thread = g.s.late && g.s.keep && kt_switch_is(kt_sw::KT_R3D_LOS_THREAD, "1");
  }
  g.stop.store(false);
  g.walk_tag.store(0);
  g.cancel_gen.store(k_first_generation);
  r3d_api_snap_write_set(1);
  r3d_api_snap_read_set(0);
  r3d_api_res_hooks(res_try, res_enter, res_leave);
  g.mode.store(mode);
  if (!own_thread) return 0;
  if (los_thread) start_los_thread();
  if (start_worker()) return 0;
  g.mode.store(0);
  detach_from_scene();
  r3d_bt_stop();
  wait_threads_ended();
  kt_log_write("[r3d-thread] the worker thread did not start: the frame is built in-line\n");
  return -1;
}

int r3d_bt_env_mode() {
  if (kt_switch_is(kt_sw::KT_R3D_THREAD, "1")) return 1;
  return kt_switch_is(kt_sw::KT_R3D_THREAD, "2") ? 2 : 0;
}

void r3d_bt_start_from_env() {
  if (int mode = r3d_bt_env_mode()) (void)r3d_bt_start(mode, 1, nullptr, nullptr);
}

int r3d_bt_mode() { return bt().mode.load(std::memory_order_relaxed); }

// ---- the game thread ----

void r3d_bt_flushed() {
  bt_t& g = bt();
  if (g.mode.load() == 0) return;
  std::lock_guard<std::mutex> lk(g.lock);
  shared_t& s = g.s;
  if (s.newest >= 0) s.refs[s.newest]--;
  s.newest = s.write_set;
  s.refs[s.newest]++;
  s.canvas[s.newest] = r3d_viewport_declared_width();
  s.flushes++;
  // A walk still running on an older flush is overtaken.
  if (!s.keep) g.cancel_gen.store(s.flushes);
  int next = 0;
  while (next < k_sets && (s.refs[next] != 0 || next == s.newest)) next++;
  s.write_set = next;
  r3d_api_snap_write_set(uint32_t(next));
  g.cv.notify_all();
}

int r3d_bt_flushed_any() { return r3d_bt_mode() != 0 ? 1 : 0; }

uint64_t r3d_bt_flushes() {
  std::lock_guard<std::mutex> lk(bt().lock);
  return bt().s.flushes;
}

uint32_t r3d_bt_los(uint32_t n) {
  bt_t& g = bt();
  std::unique_lock<std::mutex> lk(g.lock);
  shared_t& s = g.s;
  if (!s.late) {
    if (s.los_done < s.flushes) wait_for_walk(lk);
  } else {
    if (s.los_wanted < s.flushes) {
      s.los_wanted = s.flushes;
      g.cv.notify_all();
    }
    if (s.los_done < s.flushes) {
      // Once any walk has answered, the older words do.
      if (s.los_done > k_first_generation) {
        s.counts.late_answers++;
      } else {
        wait_for_walk(lk);
      }
    }
  }
  const uint32_t word = n < k_los_result_words ? s.los[n] : 0;
  if (g.mode.load() == 2 && s.build_wanted < s.flushes) {
    // The game reads during the field the flush belongs to; the field count
    // moves on at its end, where the in-line build would run.
    s.request_field = kaltorrecomp_frame_count() + 1;
    want_newest_build(s);
  }
  return word;
}

const r3d_frame_t* r3d_bt_build_sync() {
  bt_t& g = bt();
  std::unique_lock<std::mutex> lk(g.lock);
  shared_t& s = g.s;
  if (s.newest < 0) return nullptr;
  s.request_field = kaltorrecomp_frame_count();
  s.counts.requests++;
  // Done one below wanted: a build runs even when the newest set was built.
  s.build_wanted = s.flushes;
  s.build_done = s.flushes - 1;
  g.cv.notify_all();
  g.cv.wait(lk, [&] { return g.stop.load() || s.build_done >= s.build_wanted; });
  return s.last;
}

void r3d_bt_end_frame() {
  bt_t& g = bt();
  if (g.mode.load() == 0) return;
  std::lock_guard<std::mutex> lk(g.lock);
  g.s.request_field = kaltorrecomp_frame_count();
  g.s.counts.requests++;
  want_newest_build(g.s);
}

void r3d_bt_quiesce() {
  bt_t& g = bt();
  if (g.mode.load() == 0) return;
  {
    std::unique_lock<std::mutex> lk(g.lock);
    shared_t& s = g.s;
    s.los_wanted = std::max(s.los_wanted, s.flushes);
    s.quiescing = true;
    g.cv.notify_all();
    g.cv.wait(lk, [&] {
      return g.stop.load() || (!s.building && s.walk_running == 0 && s.build_done >= s.build_wanted &&
                               s.los_done >= s.flushes);
    });
    s.quiescing = false;
  }
  r3d_api_res_sync();
}

int r3d_bt_canvas_width() {
  std::lock_guard<std::mutex> lk(bt().lock);
  return bt().s.last_canvas;
}

void r3d_bt_report(uint64_t field) {
  bt_t& g = bt();
  if (g.mode.load() == 0) {
    if (!kt_switch_is(kt_sw::KT_R3D_PHASES, "1")) return;
    // The in-line builds run on this thread and publish nothing themselves.
    (void)r3d_build_stats_publish();
    report_build_lines(field);
    return;
  }
  // The worker publishes its build totals under the worker lock.
  std::lock_guard<std::mutex> lk(g.lock);
  report_worker(g.s, field);
  report_build_lines(field);
}

void r3d_bt_res_enter() { res_enter(); }
void r3d_bt_res_leave() { res_leave(); }

// ---- the worker ----

void r3d_bt_stop() {
  bt_t& g = bt();
  g.stop.store(true);
  // Through each lock, so that no waiter between its test and its sleep
  // misses the wake.
  {
    std::lock_guard<std::mutex> lk(g.lock);
    g.cv.notify_all();
  }
  std::lock_guard<std::mutex> l(g.los_lock);
  g.los_cv.notify_all();
}

int r3d_bt_worker_step(int wait, int sleep_limit_ms) {
  bt_t& g = bt();
  std::unique_lock<std::mutex> lk(g.lock);
  job_t job = k_no_job;
  auto ready = [&] {
    if (g.stop.load()) return true;
    job = next_job(g.s);
    return job != k_no_job;
  };
  if (!ready() && wait) {
    if (sleep_limit_ms > 0) {
      (void)g.cv.wait_for(lk, std::chrono::milliseconds(sleep_limit_ms), ready);
    } else {
      g.cv.wait(lk, ready);
    }
  }
  if (g.stop.load() || job == k_no_job) return 0;
  if (job == k_walk) {
    run_walk(lk);
  } else {
    run_build(lk);
  }
  return 1;
}

void r3d_bt_worker_loop() {
  if (kt_xbench_wanted()) kt_xbench_run(print_bench_line);
  while (!bt().stop.load()) (void)r3d_bt_worker_step(1, 0);
}

void r3d_bt_los_cpu(int hint) { bt().los_hint.store(hint); }
void r3d_bt_thread_cpu(int priority) { bt().priority.store(priority); }

// ---- tests ----

r3d_bt_view_t r3d_bt_view() {
  bt_t& g = bt();
  std::lock_guard<std::mutex> lk(g.lock);
  const shared_t& s = g.s;
  r3d_bt_view_t v{};
  v.newest = s.newest;
  v.write_set = s.write_set;
  v.reading = s.reading;
  std::copy(std::begin(s.refs), std::end(s.refs), v.refs);
  v.flushes = s.flushes;
  v.build_wanted = s.build_wanted;
  v.build_done = s.build_done;
  v.building = s.building;
  v.los_done = s.los_done;
  v.walk_running = s.walk_running;
  v.waiters = s.waiters;
  v.los_thread = s.los_thread;
  v.builds = s.counts.builds;
  v.walks = s.counts.walks;
  v.walks_cancelled = s.counts.walks_cancelled;
  v.late_answers = s.counts.late_answers;
  v.los_waits = s.counts.los_waits;
  return v;
}

void r3d_bt_test_hold(r3d_bt_hold_fn hold) { bt().hold.store(hold); }

void r3d_bt_shutdown() {
  bt_t& g = bt();
  if (g.mode.load() == 0 && !g.worker_joinable && !g.los_joinable) return;
  r3d_bt_stop();
  wait_threads_ended();
  if (g.mode.exchange(0) != 0) detach_from_scene();
}

int r3d_bt_threads() {
  bt_t& g = bt();
  return int(g.worker_joinable) + int(g.los_joinable);
}

void r3d_bt_reset() {
  bt_t& g = bt();
  r3d_bt_shutdown();
  {
    std::lock_guard<std::mutex> lk(g.lock);
    g.s = shared_t{};
  }
  {
    std::lock_guard<std::mutex> l(g.los_lock);
    g.lt = los_job_t{};
  }
  g.stop.store(false);
  g.walk_tag.store(0);
  g.cancel_gen.store(0);
  g.res_waits.store(0);
  g.res_wait_us.store(0);
  g.hold.store(nullptr);
  g.priority.store(0);
  g.los_hint.store(-1);
}
