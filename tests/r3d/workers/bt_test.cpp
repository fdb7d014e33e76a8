// The build worker: its start and refusals, the rotation of the snapshot
// sets while a build holds one, waited builds before any flush, the line of
// sight from the worker (the wait for a flush's walk, late answers, walks a
// flush overtakes), quiesce and save states, the report and the build
// benchmark, and field after field of builds and line-of-sight words with
// the worker equal to the in-line ones. Where the order matters the
// worker runs without a thread of its own and a test thread takes its
// steps; a gate in the worker's slow-down hold keeps a build or walk open.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/workers/r3d_bt.h"
#include "r3d/workers/r3d_los.h"
#include "runtime/core/state_stream.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/startup/savestate.h"
#include "tests/support/r3d/drawlist_compare.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace {

using namespace kt_test;

// Models 0x40, 0x80, 0xC0 and 0x100, the second and fourth translucent.
const std::vector<uint32_t> k_models = {0x40, 0x80, 0xC0, 0x100};
// A line-of-sight pixel, as viewport word 28, that meets an opaque object of
// every row: at depth 11 in the first fields, 12 once the rows have moved.
constexpr uint32_t k_hit_pixel = (44u * 16) << 16 | (74u * 16);

void write_models() {
  for (uint32_t address : k_models) write_facing_quad(address, (address / 0x40) % 2 == 0);
}

uint32_t objects_of(int field) { return 12 + 4 * uint32_t(field); }

// Field f: a row of objects that grows and moves from field to field, its
// viewport asking for the line of sight unless told not to.
void write_field(int field, bool los = true) {
  write_object_row(objects_of(field), k_models, 0.25f * float(field), los ? k_hit_pixel : 0);
}

// Far above any step's time; it only turns a hang into a failure.
constexpr int k_step_limit_ms = 60000;

// ---- the gate ----

// The worker's hold waits at the gate while it is closed for that kind of
// job (0 builds, 1 walks).
struct gate_t {
  std::mutex m;
  std::condition_variable cv;
  int closed_for = -1;
  int arrived = 0;
};
gate_t g_gate;

void hold_at_gate(int walk) {
  std::unique_lock<std::mutex> l(g_gate.m);
  if (walk != g_gate.closed_for) return;
  g_gate.arrived++;
  g_gate.cv.wait(l, [walk] { return g_gate.closed_for != walk; });
}

void close_gate(int kind) {
  std::lock_guard<std::mutex> l(g_gate.m);
  g_gate.closed_for = kind;
  g_gate.arrived = 0;
  r3d_bt_test_hold(hold_at_gate);
}

void open_gate() {
  std::lock_guard<std::mutex> l(g_gate.m);
  g_gate.closed_for = -1;
  g_gate.cv.notify_all();
}

bool someone_at_gate() {
  return wait_until([] {
    std::lock_guard<std::mutex> l(g_gate.m);
    return g_gate.arrived > 0;
  });
}

// A thread beside the test's, which plays the game thread: worker steps for
// a worker started without a thread of its own, or a game-thread call that
// waits for them. Joined at the end of its scope; a test that fails before
// that opens the gate and stops the worker, so the thread ends.
class side_thread {
 public:
  template <class Body>
  explicit side_thread(Body body) : thread_(std::move(body)) {}
  ~side_thread() {
    if (!thread_.joinable()) return;
    open_gate();
    r3d_bt_stop();
    thread_.join();
  }
  side_thread(const side_thread&) = delete;
  side_thread& operator=(const side_thread&) = delete;
  void join() { thread_.join(); }

 private:
  std::thread thread_;
};

// Steps until a job of the kind asked for (0 a build, 1 a walk) has run.
void step_until_one(int walk) {
  auto done = [walk] { return walk ? r3d_bt_view().walks : r3d_bt_view().builds; };
  const uint64_t before = done();
  while (done() == before && r3d_bt_worker_step(1, k_step_limit_ms)) {
  }
}

// Steps until the worker has nothing left to do.
void steps_until_idle() {
  while (r3d_bt_worker_step(0, 0)) {
  }
}

int referenced_sets(const r3d_bt_view_t& v) {
  int n = 0;
  for (int r : v.refs) n += r > 0;
  return n;
}

// ---- what the sink saw ----

// The leaves of each build, in order.
struct sunk_t {
  std::mutex m;
  std::vector<uint32_t> leaves;
};
sunk_t g_sunk;

void record_sink(const r3d_frame_t*, uint64_t, void*) {
  std::lock_guard<std::mutex> l(g_sunk.m);
  g_sunk.leaves.push_back(r3d_drawlist()->leaf_count);
}

std::vector<uint32_t> sunk_leaves() {
  std::lock_guard<std::mutex> l(g_sunk.m);
  return g_sunk.leaves;
}

class R3dBt : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    r3d_api_prealloc();
    std::lock_guard<std::mutex> l(g_sunk.m);
    g_sunk.leaves.clear();
  }
  void TearDown() override {
    open_gate();
    r3d_bt_reset();
  }
  // A fresh board for one of a pair of runs, the worker free-running on its
  // own thread in the second; the models written. False when the worker
  // does not start.
  bool fresh_run(int worker, r3d_bt_sink_t sink) {
    SetUp();
    if (worker && r3d_bt_start(2, 1, sink, nullptr) != 0) return false;
    write_models();
    return true;
  }
};

// ---- starting ----

TEST_F(R3dBt, StartRefusesASecondStartAndModesOtherThanOneAndTwo) {
  for (int mode : {0, 3, -1}) EXPECT_EQ(r3d_bt_start(mode, 0, nullptr, nullptr), -1) << mode;
  EXPECT_EQ(r3d_bt_mode(), 0);
  EXPECT_EQ(r3d_bt_flushed_any(), 0);
  ASSERT_EQ(r3d_bt_start(1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(r3d_bt_start(2, 0, nullptr, nullptr), -1);
  EXPECT_EQ(r3d_bt_mode(), 1);
  EXPECT_EQ(r3d_bt_flushed_any(), 1);
  const r3d_bt_view_t v = r3d_bt_view();
  EXPECT_EQ(v.newest, 0);
  EXPECT_EQ(v.write_set, 1);
  EXPECT_EQ(v.refs[0], 1);
  EXPECT_EQ(referenced_sets(v), 1);
  EXPECT_EQ(r3d_bt_flushes(), 1u);
  EXPECT_EQ(r3d_bt_canvas_width(), 496);
}

class R3dBtEmulated : public GuestTest {
 protected:
  emulated_memories emulated_;
};

// Without the native copy there are no snapshot sets to rotate: the start
// says so and the line of sight stays on the game thread.
TEST_F(R3dBtEmulated, WithoutTheNativeCopyTheFrameIsBuiltInLine) {
  capture_log_begin();
  EXPECT_EQ(r3d_bt_start(1, 1, nullptr, nullptr), -1);
  EXPECT_EQ(capture_log_end(), "[r3d-thread] no memory for the snapshot sets: the frame is built in-line\n");
  EXPECT_EQ(r3d_bt_mode(), 0);
  EXPECT_EQ(r3d_bt_build_sync(), nullptr);
  r3d_bt_quiesce();  // no worker: at once
}

// ---- the snapshot sets ----

// A build holds its set while two flushes pass: each takes a free set as
// its write set, never the one being built, and the next build takes the
// newest.
TEST_F(R3dBt, TwoFlushesDuringABuildLeaveItsSetAloneAndTheNextBuildTakesTheNewest) {
  ASSERT_EQ(r3d_bt_start(2, 0, record_sink, nullptr), 0);
  write_models();
  write_field(0);
  r3d_bt_end_frame();
  EXPECT_EQ(r3d_bt_worker_step(0, 0), 1);  // the walk comes first
  close_gate(0);
  side_thread builder([] { step_until_one(0); });
  ASSERT_TRUE(someone_at_gate());
  r3d_bt_view_t v = r3d_bt_view();
  const int built = v.reading;
  EXPECT_EQ(built, v.newest);
  EXPECT_EQ(v.refs[built], 2);
  for (int field = 1; field <= 2; field++) {
    SCOPED_TRACE(field);
    write_field(field);
    v = r3d_bt_view();
    EXPECT_EQ(v.reading, built);
    EXPECT_EQ(v.refs[built], 1);
    EXPECT_NE(v.newest, built);
    EXPECT_NE(v.write_set, built);
    EXPECT_NE(v.write_set, v.newest);
    EXPECT_EQ(referenced_sets(v), 2);
  }
  open_gate();
  builder.join();
  v = r3d_bt_view();
  EXPECT_EQ(v.refs[built], 0);
  EXPECT_EQ(referenced_sets(v), 1);
  r3d_bt_end_frame();
  steps_until_idle();
  EXPECT_EQ(sunk_leaves(), (std::vector<uint32_t>{objects_of(0), objects_of(2)}));
  EXPECT_EQ(r3d_bt_view().builds, 2u);
}

// Before any flush a waited build builds set 0 as the flushes before the
// start left it: empty when nothing was flushed.
TEST_F(R3dBt, AWaitedBuildBeforeTheFirstFlushBuildsSetZeroAsItIs) {
  for (bool flushed_before : {true, false}) {
    SCOPED_TRACE(flushed_before ? "a field flushed before the start" : "nothing flushed before");
    SetUp();
    if (flushed_before) {
      write_models();
      write_field(1);
    }
    ASSERT_EQ(r3d_bt_start(1, 1, nullptr, nullptr), 0);
    const r3d_frame_t* b = r3d_bt_build_sync();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(r3d_drawlist()->leaf_count, flushed_before ? objects_of(1) : 0u);
    EXPECT_EQ(r3d_bt_flushes(), 1u);
    EXPECT_EQ(r3d_bt_view().reading, -1);
    TearDown();
  }
}

// ---- the line of sight ----

// The words a walk on this thread gives over the set the worker read last.
std::vector<uint32_t> inline_words() {
  uint32_t words[4] = {};
  EXPECT_EQ(r3d_los_walk(nullptr, words), 1);
  return {words, words + 4};
}

std::vector<uint32_t> read_words() {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 4; i++) words.push_back(r3d_los_reg(i));
  return words;
}

// The words read by a reader that waits for a walk, which a side thread's
// step runs once the reader waits.
std::vector<uint32_t> read_words_waiting() {
  side_thread walker([] {
    EXPECT_TRUE(wait_until([] { return r3d_bt_view().waiters > 0; }));
    (void)r3d_bt_worker_step(1, k_step_limit_ms);
  });
  const std::vector<uint32_t> words = read_words();
  walker.join();
  return words;
}

TEST_F(R3dBt, AReadAfterAFlushWaitsForItsWalkAndASecondReadDoesNot) {
  ASSERT_EQ(r3d_bt_start(1, 0, nullptr, nullptr), 0);
  write_models();
  write_field(0);
  const std::vector<uint32_t> first = read_words_waiting();
  r3d_bt_view_t v = r3d_bt_view();
  EXPECT_EQ(v.los_waits, 1u);
  EXPECT_EQ(v.los_done, v.flushes);
  EXPECT_EQ(first, inline_words());
  EXPECT_NE(first[0], 0u);  // the pixel's slot is claimed
  EXPECT_EQ(read_words(), first);
  EXPECT_EQ(r3d_bt_view().los_waits, 1u);
  EXPECT_EQ(r3d_bt_view().walks, 1u);
}

// Late answers: the first read of the run waits for a walk; after it reads
// answer at once with the words of the last walk, and count as late.
TEST_F(R3dBt, LateReadsWaitOnlyForTheFirstWalkAndThenAnswerTheLastWords) {
  scoped_switch late("KT_R3D_LOS_LATE", "1");
  ASSERT_EQ(r3d_bt_start(2, 0, nullptr, nullptr), 0);
  write_models();
  write_field(0);
  const std::vector<uint32_t> first = read_words_waiting();
  EXPECT_EQ(r3d_bt_view().los_waits, 1u);
  write_field(1, false);  // no pixel: every word 0 once walked
  EXPECT_EQ(read_words(), first);
  r3d_bt_view_t v = r3d_bt_view();
  EXPECT_EQ(v.los_waits, 1u);
  EXPECT_EQ(v.late_answers, 4u);
  steps_until_idle();
  EXPECT_EQ(read_words(), std::vector<uint32_t>(4, 0u));
  v = r3d_bt_view();
  EXPECT_EQ(v.late_answers, 4u);
  EXPECT_EQ(v.builds, 1u);  // the reads asked for the newest flush's build
}

// The program's shut-down joins the worker and the line-of-sight thread and
// leaves the in-line build; a second shut-down finds nothing to do.
TEST_F(R3dBt, ShutdownJoinsBothThreadsAndBuildsInLineAgain) {
  scoped_switch late("KT_R3D_LOS_LATE", "1");
  scoped_switch own("KT_R3D_LOS_THREAD", "1");
  ASSERT_EQ(r3d_bt_start(2, 1, nullptr, nullptr), 0);
  ASSERT_EQ(r3d_bt_threads(), 2);
  write_models();
  write_field(0);
  (void)read_words();  // waits for the first walk, on the threads
  r3d_bt_shutdown();
  EXPECT_EQ(r3d_bt_threads(), 0);
  EXPECT_EQ(r3d_bt_mode(), 0);
  EXPECT_EQ(r3d_bt_flushed_any(), 0);
  r3d_bt_shutdown();
  EXPECT_EQ(r3d_bt_threads(), 0);
}

// A flush during a walk overtakes it: its words are dropped and the next
// read waits for the newest flush's walk. Kept walks (late answers) keep
// their words instead, and reads answer them.
TEST_F(R3dBt, AWalkAFlushOvertakesIsDroppedUnlessWalksAreKept) {
  struct Case {
    const char* name;
    int mode;
    const char* late;
    bool kept;
  } cases[] = {{"dropped", 1, nullptr, false}, {"kept", 2, "1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    scoped_switch late("KT_R3D_LOS_LATE", c.late);
    ASSERT_EQ(r3d_bt_start(c.mode, 0, nullptr, nullptr), 0);
    write_models();
    write_field(0);
    if (c.kept) {
      // Late walks run for readers: a first one waited for, then a field
      // whose late read asks for the walk that is overtaken.
      (void)read_words_waiting();
      write_field(0);
      (void)read_words();
    }
    close_gate(1);
    side_thread walker([] { step_until_one(1); });
    ASSERT_TRUE(someone_at_gate());
    write_field(1, false);
    open_gate();
    walker.join();
    const r3d_bt_view_t v = r3d_bt_view();
    EXPECT_EQ(v.walks, c.kept ? 2u : 1u);
    EXPECT_EQ(v.walks_cancelled, c.kept ? 0u : 1u);
    EXPECT_EQ(v.los_done, c.kept ? v.flushes - 1 : 1u);
    if (c.kept) {
      EXPECT_NE(read_words()[0], 0u);  // field 0's pixel, though field 1 has none
    } else {
      EXPECT_EQ(read_words_waiting(), std::vector<uint32_t>(4, 0u));
    }
    TearDown();
  }
}

// ---- quiesce and save states ----

TEST_F(R3dBt, QuiesceReturnsAtOnceWithNothingPendingAndElseOnlyOnceItIsDone) {
  ASSERT_EQ(r3d_bt_start(2, 0, nullptr, nullptr), 0);
  // Nothing is pending and nothing could do work: returning is the proof.
  r3d_bt_quiesce();
  write_models();
  write_field(0);
  r3d_bt_end_frame();  // a walk and a build pending
  std::atomic<bool> quiet{false};
  side_thread quiescer([&] {
    r3d_bt_quiesce();
    quiet.store(true);
  });
  EXPECT_EQ(r3d_bt_worker_step(1, k_step_limit_ms), 1);
  EXPECT_FALSE(quiet.load());  // the build is still to come
  EXPECT_EQ(r3d_bt_worker_step(1, k_step_limit_ms), 1);
  quiescer.join();
  const r3d_bt_view_t v = r3d_bt_view();
  EXPECT_EQ(v.builds, 1u);
  EXPECT_EQ(v.los_done, v.flushes);
}

// The save state's bytes: the body blocks (the mirror and the native
// copies among them) and the scene model's block.
std::string saved_state() {
  uint32_t size = 0;
  uint8_t* body = kt_state_mem_save(&size);
  EXPECT_NE(body, nullptr);
  std::string bytes(reinterpret_cast<const char*>(body), size);
  std::free(body);
  char* scene = nullptr;
  size_t scene_size = 0;
  FILE* f = open_memstream(&scene, &scene_size);
  kt_state_stream s{f, kt_state_save, 1};
  r3d_scene_state(&s);
  std::fclose(f);
  bytes.append(scene, scene_size);
  std::free(scene);
  return bytes;
}

// A model write made while a build holds the resource lock is journaled;
// the state saved after it holds the write, as the in-line run's does.
TEST_F(R3dBt, ASaveStateTakenWithTheWorkerEqualsOneTakenWithout) {
  const uint32_t words[3] = {0x11, 0x22, 0x33};
  std::string states[2];
  for (int worker : {0, 1}) {
    SCOPED_TRACE(worker ? "with the worker" : "in-line");
    ASSERT_TRUE(fresh_run(worker, nullptr));
    write_field(0);
    if (worker) {
      close_gate(0);
      r3d_bt_end_frame();
      ASSERT_TRUE(someone_at_gate());
    } else {
      (void)r3d_build();
    }
    EXPECT_EQ(r3d_api_model_write(k_model_kind_upload, k_cause_other, 0x2000, words, 3), worker ? 0u : 3u);
    open_gate();
    states[worker] = saved_state();
    TearDown();
  }
  EXPECT_EQ(states[0].size(), states[1].size());
  EXPECT_TRUE(states[0] == states[1]);
}

// ---- the game runs on beside the worker ----

// The last build's list and hash, as the sink or the in-line build gives it.
struct last_build_t {
  std::mutex m;
  owned_list list;
  uint64_t frame_hash = 0;
};
last_build_t g_last;

void keep_last(const r3d_frame_t* build, uint64_t, void*) {
  std::lock_guard<std::mutex> l(g_last.m);
  copy_list(*r3d_drawlist(), &g_last.list);
  g_last.frame_hash = r3d_frame_hash(build);
}

// Free-running builds and walks of earlier fields while the game writes,
// changes models and flushes the next ones without waiting: the model
// writes that find a build holding the lock are journaled, and once quiet
// the last build and the words are the in-line ones of the last field.
TEST_F(R3dBt, WhileTheGameRunsOnFreeRunningBuildsEndWithTheLastFieldsInLineBuild) {
  constexpr int k_run = 16;
  std::vector<uint32_t> words[2];
  uint64_t hashes[2] = {};
  owned_list lists[2];
  for (int worker : {0, 1}) {
    SCOPED_TRACE(worker ? "with the worker" : "in-line");
    ASSERT_TRUE(fresh_run(worker, keep_last));
    for (int f = 0; f < k_run; f++) {
      const std::vector<uint32_t> quad = facing_quad(f % 2 == 1);
      (void)r3d_api_model_write(k_model_kind_upload, k_cause_other, k_models[2], quad.data(), uint32_t(quad.size()));
      write_field(f % 4, f % 3 != 2);
      r3d_bt_end_frame();
    }
    if (worker) {
      r3d_bt_quiesce();
    } else {
      keep_last(r3d_build(), 0, nullptr);
    }
    words[worker] = read_words();
    std::lock_guard<std::mutex> l(g_last.m);
    hashes[worker] = g_last.frame_hash;
    copy_list(g_last.list.list, &lists[worker]);
    TearDown();
  }
  EXPECT_NE(words[0][0], 0u);
  EXPECT_EQ(hashes[1], hashes[0]);
  EXPECT_TRUE(same_lists(lists[0].list, lists[1].list));
  EXPECT_EQ(words[1], words[0]);
}

// ---- the report ----

TEST_F(R3dBt, TheReportTellsTheFieldsSinceTheLastAndStartsItsCountsAgain) {
  ASSERT_EQ(r3d_bt_start(1, 1, nullptr, nullptr), 0);
  write_models();
  write_field(0);
  (void)r3d_bt_build_sync();
  capture_log_begin();
  r3d_bt_report(500);
  const std::string first = capture_log_end();
  EXPECT_NE(first.find("[r3d-thread] f500: mode 1; "), std::string::npos) << first;
  EXPECT_NE(first.find("; 1 builds for 1 requests; 1 walks, 0 of them cancelled\n"), std::string::npos) << first;
  EXPECT_NE(first.find("[r3d-build] f500: 1 builds (fused)"), std::string::npos) << first;
  capture_log_begin();
  r3d_bt_report(1000);
  const std::string second = capture_log_end();
  EXPECT_NE(second.find("; 0 builds for 0 requests; 0 walks, 0 of them cancelled\n"), std::string::npos) << second;
}

// KT_BUILD_BENCH: the worker measures the machine before anything else, in
// a memory line and a processor line, and builds once it has.
TEST_F(R3dBt, TheBuildBenchmarkRunsOnTheWorkerBeforeItsFirstBuild) {
  scoped_switch bench("KT_BUILD_BENCH", "1");
  capture_log_begin();
  ASSERT_EQ(r3d_bt_start(1, 1, nullptr, nullptr), 0);
  EXPECT_NE(r3d_bt_build_sync(), nullptr);
  const std::string log = capture_log_end();
  const size_t memory = log.find("[build-bench] memory: ");
  const size_t processor = log.find("\n[build-bench] processor: ");
  EXPECT_NE(memory, std::string::npos) << log;
  EXPECT_NE(processor, std::string::npos) << log;
  EXPECT_LT(memory, processor);
}

// ---- builds with the worker equal builds without it ----

struct way_t {
  const char* name;
  int mode;  // 0: in-line
  std::vector<std::pair<const char*, const char*>> switches;
};

const way_t k_inline{"in-line", 0, {}};
const way_t k_ways[] = {
    {"waited builds", 1, {}},
    {"free-running builds", 2, {}},
    {"free-running builds, late walks on their own thread",
     2,
     {{"KT_R3D_LOS_LATE", "1"}, {"KT_R3D_LOS_THREAD", "1"}}},
    {"waited builds on three build threads", 1, {{"KT_R3D_MT", "1"}, {"KT_R3D_CHUNK", "16"}}},
};

constexpr int k_fields = 4;

struct field_result {
  owned_list list;
  uint64_t frame_hash = 0, gpu_hash = 0, field = 0;
  uint32_t vertices = 0;
  std::vector<uint32_t> words;
  int builds = 0;
};

void capture(const r3d_frame_t* build, uint64_t field, field_result* out) {
  copy_list(*r3d_drawlist(), &out->list);
  out->frame_hash = r3d_frame_hash(build);
  out->gpu_hash = build->gpu ? gd_frame_hash(build->gpu, 1) : 0;
  out->vertices = build->vertex_count;
  out->field = field;
  out->builds++;
  r3d_gpu_ack();
}

// Free-running builds reach only the sink, which fills the field being run.
field_result* g_into;
void capture_sink(const r3d_frame_t* build, uint64_t field, void*) { capture(build, field, g_into); }

// The fields of one run, from a fresh board: the game writes and flushes a
// field and reads the line of sight, then the field ends with its build.
std::deque<field_result> run_fields(const way_t& way, int backend) {
  reset_board();
  std::vector<std::unique_ptr<scoped_switch>> switches;
  for (const auto& [name, value] : way.switches) switches.push_back(std::make_unique<scoped_switch>(name, value));
  r3d_api_prealloc();
  r3d_gpu_enable(backend);
  r3d_gpu_prev(backend);
  std::deque<field_result> out;
  if (way.mode) {
    EXPECT_EQ(r3d_bt_start(way.mode, 1, way.mode == 2 ? capture_sink : nullptr, nullptr), 0);
  }
  write_models();
  for (int f = 0; f < k_fields; f++) {
    field_result& r = out.emplace_back();
    g_into = &r;
    write_field(f, f % 2 == 0);  // the words differ from field to field
    const std::vector<uint32_t> during = read_words();
    kt_field_count_advance();
    if (way.mode == 0) {
      capture(r3d_build(), kaltorrecomp_frame_count(), &r);
    } else if (way.mode == 1) {
      capture(r3d_bt_build_sync(), kaltorrecomp_frame_count(), &r);
    } else {
      r3d_bt_end_frame();
      r3d_bt_quiesce();
    }
    // Late answers lag a field; after the quiesce every way has the newest.
    r.words = read_words();
    const bool late = way.mode == 2 && !way.switches.empty();
    if (!late) {
      EXPECT_EQ(during, r.words) << way.name << ", field " << f;
    }
  }
  r3d_bt_reset();
  return out;
}

TEST_F(R3dBt, BuildsAndLineOfSightWithTheWorkerEqualTheInLineOnesFieldByField) {
  for (int backend : {0, 1}) {
    SCOPED_TRACE(backend ? "GPU frames" : "CPU batches");
    const std::deque<field_result> in_line = run_fields(k_inline, backend);
    // The fixture shows something: a hit, and what is drawn.
    EXPECT_NE(in_line[0].words[0], 0u);
    EXPECT_NE(in_line[0].words[0], 1u);
    EXPECT_NE(in_line[2].words, in_line[0].words);
    EXPECT_NE(backend ? in_line.back().gpu_hash : in_line.back().vertices, 0u);
    for (const way_t& way : k_ways) {
      SCOPED_TRACE(way.name);
      const std::deque<field_result> worked = run_fields(way, backend);
      ASSERT_EQ(worked.size(), in_line.size());
      for (int f = 0; f < k_fields; f++) {
        SCOPED_TRACE("field " + std::to_string(f));
        const field_result& a = in_line[f];
        const field_result& b = worked[f];
        EXPECT_EQ(b.builds, 1);
        EXPECT_EQ(b.field, a.field);
        EXPECT_TRUE(same_lists(a.list.list, b.list.list));
        EXPECT_EQ(b.frame_hash, a.frame_hash);
        EXPECT_EQ(b.gpu_hash, a.gpu_hash);
        EXPECT_EQ(b.words, a.words);
      }
    }
  }
}

}  // namespace
