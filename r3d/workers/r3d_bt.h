// The build worker: a thread that builds the newest flushed snapshot set
// and walks the line of sight over it while the game records the next
// field into another set, optionally with the walk on a thread of its own
// beside the build. Only the diagnostic switch KT_R3D_THREAD ("1" waited
// builds, "2" free-running builds) starts it; otherwise r3d_bt_mode
// answers 0 and the scene is built and walked in-line on the game thread.
//
// The game thread hands each flush over (r3d_bt_flushed), reads the line
// of sight (r3d_bt_los), asks for builds (r3d_bt_build_sync in mode 1,
// r3d_bt_end_frame in mode 2) and changes the polygon mirror and the static
// scene through the resource-lock hooks, which journal a change while a
// build or walk holds the lock.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

// Called on the worker after each build with the build, the field number of
// the request it served and the user pointer given at the start.
using r3d_bt_sink_t = void (*)(const r3d_frame_t* build, uint64_t field, void* user);

// Starts the worker in mode 1 (waited builds) or 2 (free-running builds),
// on a thread of its own or, with own_thread 0, driven by the caller
// through r3d_bt_worker_step. -1 when a mode is already set, the mode is
// neither, the snapshot sets cannot be made or the thread does not start
// (each said in a log line); the frame is then built in-line.
int r3d_bt_start(int mode, int own_thread, r3d_bt_sink_t sink, void* user);
// The mode KT_R3D_THREAD asks for: 1 or 2, else 0.
[[nodiscard]] int r3d_bt_env_mode();
// Starts in that mode, on an own thread, without a sink.
void r3d_bt_start_from_env();
// 0 while the worker is not started, else its mode.
[[nodiscard]] int r3d_bt_mode();

// ---- the game thread ----

// The end of every flush while a mode is set: the set just filled becomes
// the newest, the next write set is chosen, and the worker is woken.
void r3d_bt_flushed();
// 1 while a mode is set: the line of sight comes from the worker.
[[nodiscard]] int r3d_bt_flushed_any();
// The flush generation: 1 at the start, +1 a flush.
[[nodiscard]] uint64_t r3d_bt_flushes();
// Result word n of the newest flush's walk (0 for n above 3). Waits for that
// walk, unless late answers are on and a walk has finished already: then
// the older words are answered. In mode 2 a build of the newest flush is
// asked for as well.
[[nodiscard]] uint32_t r3d_bt_los(uint32_t n);
// Mode 1: builds the newest flushed set and waits for it; the build, or null
// when the worker was stopped before any build or is not started.
const r3d_frame_t* r3d_bt_build_sync();
// Mode 2: asks for a build of the newest flush; nothing waits, the sink
// receives the build.
void r3d_bt_end_frame();
// Returns once no build or walk runs, the builds asked for are done and the
// line of sight is the newest flush's, with the resource journal applied;
// at once when there is no worker. Before a save state is written or read.
void r3d_bt_quiesce();
// The canvas width of the last build (496 before the first).
[[nodiscard]] int r3d_bt_canvas_width();
// The worker's figures since the last report and the build lines, through
// the summary writer, then the counters start again. Without a mode only
// the build lines, and only under KT_R3D_PHASES = "1".
void r3d_bt_report(uint64_t field);

// The resource lock, as the hooks take it: enter waits, leave gives it back.
void r3d_bt_res_enter();
void r3d_bt_res_leave();

// ---- the worker ----

// Stops the worker for good: every waiter is woken and returns, a waited
// build with the last build or null. The mode stays set.
void r3d_bt_stop();
// The program's shut-down: stops the worker and its line-of-sight thread,
// joins both and goes back to the in-line build (mode 0). Does nothing when
// the worker was never started.
void r3d_bt_shutdown();
// How many of the worker's threads are started and not joined yet (0 to 2).
int r3d_bt_threads();
// One build or walk when one is due. With wait, waits up to sleep_limit_ms
// (without limit when it is 0 or less) for one to become due or the stop.
// 1 when a build or walk ran.
int r3d_bt_worker_step(int wait, int sleep_limit_ms);
// The build benchmark when KT_BUILD_BENCH asks for it, then every build and
// walk as it becomes due, until the stop.
void r3d_bt_worker_loop();
// The hardware thread the line-of-sight thread would prefer (only told in
// its start line) and the worker's priority (0 unchanged, negative below
// normal, positive above); the platform's default priority is kept.
void r3d_bt_los_cpu(int hint);
void r3d_bt_thread_cpu(int priority);

// ---- tests ----

// The worker's shared state, copied under its lock.
struct r3d_bt_view_t {
  int newest;       // the newest flushed set, -1 while not started
  int write_set;    // the set the next flush fills
  int reading;      // the set a build or walk reads now, -1 none
  int refs[4];      // references per snapshot set
  uint64_t flushes;
  uint64_t build_wanted, build_done;
  int building;
  uint64_t los_done;      // the flush generation of the line-of-sight words
  uint64_t walk_running;  // the generation of the running walk, 0 none
  int waiters;            // game-thread readers waiting for the line of sight
  int los_thread;         // the line-of-sight thread runs
  uint64_t builds, walks, walks_cancelled, late_answers, los_waits;
};
[[nodiscard]] r3d_bt_view_t r3d_bt_view();
// Called on the worker where the slow-down sleeps, after each build (walk 0)
// and each walk (walk 1), with the resource lock held; null removes it.
using r3d_bt_hold_fn = void (*)(int walk);
void r3d_bt_test_hold(r3d_bt_hold_fn hold);
// Tests and start-up only: the worker and its line-of-sight thread stopped
// and waited for, the hooks removed, both snapshot sets back at 0 and the
// worker not started.
void r3d_bt_reset();
