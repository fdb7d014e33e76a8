// The picture packets and the render loop through the recording device:
// what a submission copies, when it folds instead of waiting, what the
// render loop applies and draws, and the device calls each packet makes.
// Most cases run the loop by hand (rt_step) so that the pool's states are
// the test's; the last ones run the real render thread.
#include "render/core/packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "render/core/pacing.h"
#include "render/core/render_thread.h"
#include "runtime/ppc/field_clock.h"
#include "tests/support/render/device_fake.h"
#include "tests/support/r3d/frame_records.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/records.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace {

using kt_test::fake_device;
using kt_test::with_fake;

constexpr int k_canvas_w = 496, k_canvas_h = 384;
constexpr uint64_t k_canvas_pixels = uint64_t(k_canvas_w) * k_canvas_h;
rd_texture g_sheet_texture{0};

// ---- the platform's answers ----

int g_vsync = 0;
int g_unlocked = 0;
uint64_t g_shot_field = ~0ull;
int vsync_on() { return g_vsync; }
int framerate_unlocked() { return g_unlocked; }
int shot_wanted(uint64_t field) { return field == g_shot_field; }
// The level the render thread asked for (-100: not asked).
std::atomic<int> g_priority{-100};
void set_priority(int level) { g_priority.store(level); }
void (*g_priority_hook)(int) = nullptr;

// ---- a synthetic field ----

gm_vertex_t vertex(uint32_t tag) {
  gm_vertex_t v{};
  v.position[0] = float(tag);
  v.texture = tag;
  return v;
}

// A build with its own arrays: a GPU frame over arenas of its own, or CPU
// vertices and batches, with a sheet.
struct field_build {
  std::vector<r3d_vp_t> viewports = std::vector<r3d_vp_t>(2);
  std::vector<gm_vertex_t> arena_v;
  std::vector<uint32_t> arena_i;
  std::vector<gm_dirty_t> dirty;
  std::vector<r3d_gpu_vp_t> gpu_vp = std::vector<r3d_gpu_vp_t>(k_r3d_max_viewports);
  std::vector<r3d_gpu_inst_t> inst = std::vector<r3d_gpu_inst_t>(3);
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<uint32_t> ctab = std::vector<uint32_t>(k_gd_ctab_words, 5);
  std::vector<r3d_vertex_t> cpu_v = std::vector<r3d_vertex_t>(6);
  std::vector<r3d_batch_t> batches;
  std::vector<uint16_t> sheet = std::vector<uint16_t>(size_t(k_r3d_sheet_width) * k_r3d_sheet_rows, 3);
  r3d_gpu_frame_t gpu{};
  r3d_frame_t frame{};

  explicit field_build(uint32_t arena_vertices = 40, uint32_t arena_indices = 60) {
    for (uint32_t k = 0; k < arena_vertices; ++k) arena_v.push_back(vertex(k));
    for (uint32_t k = 0; k < arena_indices; ++k) arena_i.push_back(k);
    draws.push_back(r3d_gpu_draw_t{0, 3, 0, 0, 0, 0, 0, 0});
    draws.push_back(r3d_gpu_draw_t{3, 3, 0, 1, 1, 0, 0, 0});
    batches.push_back(r3d_batch_t{0, 0, 0, 0, 0, {0, 0}, 0, 3, 0});
    batches.push_back(r3d_batch_t{0, 0, 0, 0, 1, {0, 0}, 3, 3, 0});
  }
  // The arenas as the scene model changed them: tag the range's vertices.
  field_build& range(uint32_t first_vertex, uint32_t count, uint32_t first_index, uint32_t index_count,
                     uint32_t tag) {
    for (uint32_t k = 0; k < count; ++k) arena_v[first_vertex + k] = vertex(tag + k);
    dirty.push_back(gm_dirty_t{first_vertex, count, first_index, index_count});
    return *this;
  }
  const r3d_frame_t* gpu_frame(uint32_t arena_gen, int whole, int32_t sheet_gen) {
    gpu = kt_test::gpu_frame_over(*this, arena_gen, whole, 2);
    frame = common(sheet_gen);
    frame.gpu = &gpu;
    return &frame;
  }
  const r3d_frame_t* cpu_frame(int32_t sheet_gen) {
    frame = common(sheet_gen);
    frame.vertices = cpu_v.data();
    frame.vertex_count = uint32_t(cpu_v.size());
    frame.batches = batches.data();
    frame.batch_count = uint32_t(batches.size());
    return &frame;
  }
  r3d_frame_t common(int32_t sheet_gen) {
    r3d_frame_t f{};
    f.viewports = viewports.data();
    f.viewport_count = uint32_t(viewports.size());
    f.sheet = sheet.data();
    f.sheet_generation = sheet_gen;
    f.sheet_rows = k_r3d_sheet_rows;
    return f;
  }
};

std::vector<uint32_t> g_layer(k_canvas_pixels, 0xFF102030u);

// Submits one picture (a new field each time).
void submit(const r3d_frame_t* build = nullptr, int flags = 0) {
  kt_field_count_advance();
  pk_frame(build, g_layer.data(), g_layer.data(), g_layer.size(), 0, 0, 800, 600, flags);
}

class Packets : public ::testing::Test {
 protected:
  void start(pk_threading threading) {
    g_vsync = 0;
    g_unlocked = 0;
    g_shot_field = ~0ull;
    pk_setup setup{};
    setup.device = kt_test::fresh_fake_device();
    g_sheet_texture = setup.device->create_texture(k_rd_r16ui, k_r3d_sheet_width, 3072, k_rd_tex_default);
    setup.threading = threading;
    setup.sheet = g_sheet_texture;
    setup.draw_frame = kt_test::fake_draw_frame;
    setup.vsync_on = vsync_on;
    setup.framerate_unlocked = framerate_unlocked;
    setup.shot_wanted = shot_wanted;
    setup.set_thread_priority = g_priority_hook;
    setup.canvas_width = k_canvas_w;
    setup.canvas_height = k_canvas_h;
    rt_start(&setup);
  }
  void SetUp() override { start(k_pk_thread_manual); }
  void TearDown() override {
    kt_test::release_draws();
    rt_shutdown();
    EXPECT_EQ(fake_device().faults, 0) << "a write fell outside its buffer";
  }
  static pk_stats stats() {
    pk_stats s;
    pk_stats_get(&s);
    return s;
  }
  static pk_pool_view pool() {
    pk_pool_view v;
    pk_pool(&v);
    return v;
  }
  static arena_gpu_view gpu() {
    arena_gpu_view v;
    arena_gpu(&v);
    return v;
  }
  static int in_use() {
    pk_pool_view v = pool();
    int n = 0;
    for (int32_t s : v.states) n += s != k_pk_free;
    return n;
  }
  // The packet queued at a position (the pool's order is the queue's while
  // nothing was folded or taken).
  static pk_packet* queued_with_field(uint64_t field) {
    for (int k = 0; k < k_pk_pool; ++k)
      if (pk_slot(k)->state == k_pk_queued && pk_slot(k)->field == field) return pk_slot(k);
    return nullptr;
  }
};

// ---- the device rows ----

TEST(DeviceRows, EveryRowFillsEveryEntryAndTheNullRowMakesNothing) {
  EXPECT_TRUE(kt_test::every_entry_filled(*render_device_null()));
  EXPECT_TRUE(kt_test::every_entry_filled(*kt_test::fresh_fake_device()));
  const render_device_ops* none = render_device_null();
  EXPECT_TRUE(rd_none(none->create_buffer(k_rd_vertex_arena, 64, nullptr, 0)));
  EXPECT_TRUE(rd_none(none->create_texture(k_rd_bgra8, 4, 4, k_rd_tex_default)));
  EXPECT_EQ(none->create_target(4, 4, 1).id, 0u);
  int w = -1, h = -1;
  EXPECT_EQ(none->back_buffer_size(&w, &h), 0);
}

// ---- submission ----

TEST_F(Packets, ASubmissionCopiesTheFieldIntoItsOwnBuffers) {
  field_build b;
  submit(b.gpu_frame(1, 1, 1));
  uint64_t field = kaltorrecomp_frame_count();
  pk_packet* p = queued_with_field(field);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->has_3d, 1);
  EXPECT_EQ(p->gpu, 1);
  EXPECT_EQ(p->full_arena, 1);
  EXPECT_EQ(p->arena_vertices.length, b.arena_v.size() * sizeof(gm_vertex_t));
  EXPECT_EQ(p->sheet_present, 1);
  EXPECT_EQ(p->sheet.length, size_t(k_r3d_sheet_width) * k_r3d_sheet_rows * 2);
  EXPECT_EQ(p->canvas_width, k_canvas_w);
  EXPECT_EQ(p->window_width, 800);  // the back buffer at start
  // The copies point into the packet, not into the build.
  ASSERT_EQ(p->build.gpu, &p->gpu_frame);
  EXPECT_EQ(p->gpu_frame.ndraws, 2u);
  EXPECT_NE(p->gpu_frame.draws, b.draws.data());
  EXPECT_EQ(p->gpu_frame.draws[1].instance, 1u);
  EXPECT_EQ(p->build.viewports, rb_items<r3d_vp_t>(p->viewports));
  EXPECT_EQ(p->gpu_viewports.length, 2 * sizeof(r3d_gpu_vp_t));
  EXPECT_EQ(p->build.sheet, nullptr);
  // Unchanged sheet and arenas are not copied again.
  b.range(4, 2, 0, 0, 100);
  submit(b.gpu_frame(1, 0, 1));
  pk_packet* q = queued_with_field(field + 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->sheet_present, 0);
  EXPECT_EQ(q->full_arena, 0);
  EXPECT_EQ(q->ranges.length, sizeof(gm_dirty_t));
  EXPECT_EQ(rb_items<gm_vertex_t>(q->range_vertices)[1].texture, 101u);
}

// The layers are copied at the requested canvas size; a caller's layer
// that holds fewer pixels is copied as far as it goes and the rest is black.
TEST_F(Packets, LayersAreCopiedAtTheRequestedSizeButNeverPastTheCallersPixels) {
  std::vector<uint32_t> small(100, 0xFFABCDEFu);
  kt_field_count_advance();
  pk_frame(nullptr, small.data(), small.data(), small.size(), 0, 0, 800, 600, 0);
  pk_packet* p = queued_with_field(kaltorrecomp_frame_count());
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->canvas.length, k_canvas_pixels * 4);
  const uint32_t* px = rb_items<uint32_t>(p->canvas);
  EXPECT_EQ(px[99], 0xFFABCDEFu);
  EXPECT_EQ(px[100], 0u);
  EXPECT_EQ(px[k_canvas_pixels - 1], 0u);
  EXPECT_EQ(p->has_3d, 0);
}

// Draws and batches index the viewport records: one whose index is past the
// packet's count is dropped at submission.
TEST_F(Packets, DrawsAndBatchesPastTheViewportCountAreDropped) {
  field_build b;
  b.draws.push_back(r3d_gpu_draw_t{6, 3, 0, 2, 2, 0, 0, 0});
  b.batches.push_back(r3d_batch_t{0, 0, 0, 0, 9, {0, 0}, 0, 3, 0});
  submit(b.gpu_frame(1, 1, 1));
  submit(b.cpu_frame(1));
  pk_packet* g = queued_with_field(kaltorrecomp_frame_count() - 1);
  pk_packet* c = queued_with_field(kaltorrecomp_frame_count());
  ASSERT_TRUE(g && c);
  EXPECT_EQ(g->gpu_frame.ndraws, 2u);
  EXPECT_EQ(g->draws.length, 2 * sizeof(r3d_gpu_draw_t));
  EXPECT_EQ(c->build.batch_count, 2u);
  EXPECT_EQ(stats().bad_viewport_items, 2u);
}

// ---- folding and waiting ----

TEST_F(Packets, AllSevenInUseWithTwoQueuedFoldsInsteadOfWaiting) {
  for (int k = 0; k < k_pk_pool; ++k) submit();
  ASSERT_EQ(pool().queued, 7);
  submit();
  submit();
  EXPECT_EQ(stats().folds, 2u);
  EXPECT_EQ(stats().producer_waits, 0u);
  EXPECT_EQ(pool().queued, 7);
  EXPECT_EQ(in_use(), 7);
}

// With all seven in use and at most one queued (the render side holds the
// rest), or a screenshot at the head of the queue, the submission waits
// until a packet is released, and folds nothing.
TEST_F(Packets, WithNothingToFoldTheSubmissionWaitsForARelease) {
  struct Case {
    const char* what;
    int taken;
    int shot_first;
  } cases[] = {
      {"seven taken", 7, 0},
      {"six taken, one queued", 6, 0},
      {"a screenshot at the head", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt_shutdown();
    start(k_pk_thread_manual);
    pk_packet* taken[k_pk_pool];
    int n = 0;
    g_shot_field = c.shot_first ? kaltorrecomp_frame_count() + 1 : ~0ull;
    for (int k = 0; k < c.taken; ++k) submit();
    if (c.taken) n = pk_take(taken, 0);
    for (int k = c.taken; k < k_pk_pool; ++k) submit();
    std::thread producer([] { submit(); });
    EXPECT_TRUE(kt_test::wait_until([] { return stats().producer_waits >= 2; }));
    EXPECT_EQ(stats().submitted, 7u);
    if (n) {
      pk_release(taken[0]);
    } else {
      // The render side takes the screenshot packet and lets it go.
      n = pk_take(taken, 0);
      pk_release(taken[0]);
    }
    producer.join();
    EXPECT_EQ(stats().submitted, 8u);
    EXPECT_EQ(stats().folds, 0u);
    for (int k = 1; k < n; ++k) pk_release(taken[k]);
  }
}

TEST_F(Packets, ShutdownDuringAWaitDropsThePicture) {
  for (int k = 0; k < k_pk_pool; ++k) submit();
  pk_packet* taken[k_pk_pool];
  ASSERT_EQ(pk_take(taken, 0), k_pk_pool);
  std::thread producer([] { submit(); });
  EXPECT_TRUE(kt_test::wait_until([] { return stats().producer_waits >= 1; }));
  pk_stop();
  producer.join();
  EXPECT_EQ(stats().dropped, 1u);
  EXPECT_EQ(stats().submitted, 7u);
}

// What the older packet carried that the newer lacks survives the fold: a
// full arena (then the newer's ranges still apply after it), ranges (the
// older's first), and the sheet copy.
TEST_F(Packets, FoldingKeepsTheOlderPacketsArenaAndSheet) {
  field_build b;
  submit(b.gpu_frame(1, 1, 1));  // full arena and the sheet
  b.range(2, 3, 0, 3, 200);
  submit(b.gpu_frame(1, 0, 1));  // ranges only
  b.dirty.clear();
  b.range(20, 2, 9, 3, 300);
  submit(b.gpu_frame(1, 0, 1));  // later ranges
  for (int k = 3; k < k_pk_pool; ++k) submit();
  uint64_t second = kaltorrecomp_frame_count() - 5;
  submit();
  pk_packet* p = queued_with_field(second);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(stats().folds, 1u);
  EXPECT_EQ(p->full_arena, 1);
  EXPECT_EQ(p->sheet_present, 1);
  EXPECT_EQ(p->sheet_generation, 1);
  EXPECT_EQ(p->ranges.length, sizeof(gm_dirty_t));
  // The next fold appends the later ranges behind the earlier ones.
  submit();
  p = queued_with_field(second + 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->full_arena, 1);
  ASSERT_EQ(p->ranges.length, 2 * sizeof(gm_dirty_t));
  EXPECT_EQ(rb_items<gm_dirty_t>(p->ranges)[0].first_vertex, 2u);
  EXPECT_EQ(rb_items<gm_dirty_t>(p->ranges)[1].first_vertex, 20u);
  EXPECT_EQ(rb_items<gm_vertex_t>(p->range_vertices)[3].texture, 300u);
  // Applied, the GPU holds the full arena with both ranges over it.
  rt_step();
  uint32_t vertex_buffer = gpu().vertices.id;
  with_fake([&](kt_test::device_fake& fake) {
    std::vector<uint8_t>& v = fake.buffers[vertex_buffer];
    ASSERT_GE(v.size(), 22 * sizeof(gm_vertex_t));
    gm_vertex_t at;
    std::memcpy(&at, v.data() + 3 * sizeof at, sizeof at);
    EXPECT_EQ(at.texture, 201u);
    std::memcpy(&at, v.data() + 21 * sizeof at, sizeof at);
    EXPECT_EQ(at.texture, 301u);
    std::memcpy(&at, v.data() + 30 * sizeof at, sizeof at);
    EXPECT_EQ(at.texture, 30u);
    EXPECT_EQ(fake.count("write_texture " + std::to_string(g_sheet_texture.id) + " at 0,0 2048x2048 pitch 4096"),
              1);
  });
}

// ---- the render loop ----

TEST_F(Packets, ThreeTakenAtOnceGiveThreeAppliedAndOneDrawn) {
  field_build b;
  submit(b.gpu_frame(1, 1, 1));
  submit(b.cpu_frame(1));
  submit(b.gpu_frame(1, 0, 1));
  uint64_t last = kaltorrecomp_frame_count();
  rt_step();
  uint32_t tables = gpu().colour_tables.id;
  pk_stats s = stats();
  EXPECT_EQ(s.applied, 3u);
  EXPECT_EQ(s.skipped, 2u);
  EXPECT_EQ(s.drawn, 1u);
  with_fake([&](kt_test::device_fake& fake) {
    ASSERT_EQ(fake.pictures.size(), 1u);
    EXPECT_EQ(fake.pictures[0].field, last);
    EXPECT_EQ(fake.count("write_texture " + std::to_string(tables) + " "), 1);
    EXPECT_EQ(fake.pictures[0].new_picture, 1);
    EXPECT_EQ(fake.pictures[0].has_3d, 1);
    EXPECT_EQ(fake.pictures[0].first_pixel, 0xFF102030u);
    // Only the drawn packet uploads its instances and colour tables.
    EXPECT_EQ(fake.count("fill_dynamic"), 1);
  });
  EXPECT_EQ(pk_current()->field, last);
  EXPECT_EQ(in_use(), 1);  // the current packet stays for repeats
}

TEST_F(Packets, AScreenshotPacketAmongTheTakenIsDrawnToo) {
  g_shot_field = kaltorrecomp_frame_count() + 1;
  submit();
  submit();
  submit();
  rt_step();
  with_fake([](kt_test::device_fake& fake) {
    ASSERT_EQ(fake.pictures.size(), 2u);
    EXPECT_EQ(fake.pictures[0].shot, 1);
    EXPECT_EQ(fake.pictures[1].shot, 0);
  });
}

// With nothing queued: vsync on repeats the current picture (its GPU
// frame's instances again, not its colour tables); vsync off with the
// frame rate locked draws nothing new.
TEST_F(Packets, AnIdleLoopRepeatsOnlyWithVsyncOrUnlocked) {
  struct Case {
    const char* what;
    int vsync, unlocked;
    size_t pictures;
  } cases[] = {
      {"vsync on", 1, 0, 2},
      {"unlocked", 0, 1, 2},
      {"vsync off and locked", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt_shutdown();
    start(k_pk_thread_manual);
    g_vsync = c.vsync;
    g_unlocked = c.unlocked;
    field_build b;
    submit(b.gpu_frame(1, 1, 1));
    rt_step();
    rt_step();
    with_fake([&](kt_test::device_fake& fake) {
      ASSERT_EQ(fake.pictures.size(), c.pictures);
      if (c.pictures == 2) {
        EXPECT_EQ(fake.pictures[1].new_picture, 0);
        EXPECT_EQ(fake.count("fill_dynamic"), 1) << "the instances were already uploaded for this packet";
      }
    });
  }
}

TEST_F(Packets, SizeRequestsTravelWithTheNextPacket) {
  EXPECT_EQ(rt_resize(640, 480), 1);
  EXPECT_EQ(rt_resize(640, 480), 0);
  rt_set_internal(320, 240);
  rt_set_canvas(512, 384);
  submit();
  EXPECT_EQ(fake_device().count("resize_back_buffer"), 0) << "requests wait for the render side";
  rt_step();
  rt_targets_view t;
  rt_targets(&t);
  EXPECT_EQ(t.canvas_width, 512);
  EXPECT_EQ(t.internal_width, 320);
  EXPECT_NE(t.offscreen.id, 0u);
  with_fake([](kt_test::device_fake& fake) {
    EXPECT_EQ(fake.count("resize_back_buffer 640x480"), 1);
    EXPECT_EQ(fake.count("create_target 320x240 depth 1"), 1);
    EXPECT_EQ(fake.count("create_texture bgra8 512x384"), 2);
  });
  // The same sizes again remake nothing; no internal resolution drops it.
  rt_set_internal(0, 0);
  submit();
  rt_step();
  rt_targets(&t);
  EXPECT_EQ(t.offscreen.id, 0u);
  with_fake([](kt_test::device_fake& fake) {
    EXPECT_EQ(fake.count("resize_back_buffer"), 1);
    EXPECT_EQ(fake.count("create_texture bgra8 512x384"), 2);
    EXPECT_EQ(fake.count("release_target"), 1);
  });
}

TEST_F(Packets, AnInternalTargetThatCannotBeMadeDrawsDirect) {
  rt_set_internal(320, 240);
  submit();
  fake_device().fail_creates = 1;
  rt_step();
  rt_targets_view t;
  rt_targets(&t);
  EXPECT_EQ(t.offscreen.id, 0u);
  EXPECT_EQ(t.internal_width, 0);
}

// ---- the front end's picture ----

TEST_F(Packets, TheFrontEndsPictureIsCopiedOncePerGenerationAndSize) {
  std::vector<uint32_t> px(800 * 600, 1);
  pk_ui_layer_t& ui = pk_ui_layer();
  pk_set_ui_layer(px.data(), 800, 600, 3);
  pk_set_ui_layer(px.data(), 800, 600, 3);
  EXPECT_EQ(ui.copies, 1u);
  pk_set_ui_layer(px.data(), 640, 480, 3);
  pk_set_ui_layer(px.data(), 640, 480, 4);
  EXPECT_EQ(ui.copies, 3u);
  EXPECT_EQ(ui.on, 1);
  pk_set_ui_layer(nullptr, 640, 480, 4);
  EXPECT_EQ(ui.on, 0);
  // Handed back after being turned off, the same generation shows again.
  pk_set_ui_layer(px.data(), 640, 480, 4);
  EXPECT_EQ(ui.on, 1);
  EXPECT_EQ(ui.copies, 4u);
}

// ---- without and with the render thread ----

TEST_F(Packets, WithoutTheRenderThreadAPictureIsDrawnAtOnce) {
  rt_shutdown();
  start(k_pk_thread_off);
  field_build b;
  submit(b.cpu_frame(1));
  EXPECT_EQ(in_use(), 0);
  with_fake([](kt_test::device_fake& fake) {
    ASSERT_EQ(fake.pictures.size(), 1u);
    EXPECT_EQ(fake.pictures[0].direct, 1);
    EXPECT_EQ(fake.pictures[0].has_3d, 1);
  });
}

// The real thread: while it is held in a draw, submissions find free
// packets and never wait; once let go it draws the newest and stops cleanly
// with pictures still queued.
TEST_F(Packets, TheRenderThreadNeverMakesTheGameWaitWhileAPacketIsFree) {
  rt_shutdown();
  start(k_pk_thread_auto);
  field_build b;
  fake_device().hold_draws = 1;
  submit(b.gpu_frame(1, 1, 1));
  ASSERT_TRUE(kt_test::wait_until([] { return with_fake([](auto& f) { return f.draws_waiting == 1; }); }));
  for (int k = 0; k < 5; ++k) submit(b.gpu_frame(1, 0, 1));
  EXPECT_EQ(stats().producer_waits, 0u);
  kt_test::release_draws();
  uint64_t last = kaltorrecomp_frame_count();
  ASSERT_TRUE(kt_test::wait_until([&] {
    return with_fake([&](auto& f) { return !f.pictures.empty() && f.pictures.back().field == last; });
  }));
  for (int k = 0; k < 20; ++k) submit(b.cpu_frame(1));
  rt_shutdown();
  pk_stats s = stats();
  EXPECT_EQ(s.submitted, 26u);
  EXPECT_EQ(s.dropped, 0u);
  start(k_pk_thread_manual);  // for TearDown
}

// The shut-down joins the thread, so the process can end through its static
// destructors (a joinable std::thread there would end it by std::terminate).
TEST_F(Packets, ShutdownJoinsTheRenderThreadBeforeTheProcessEnds) {
  EXPECT_EXIT(
      {
        rt_shutdown();
        start(k_pk_thread_auto);
        if (!rt_thread_running()) std::_Exit(3);
        field_build b;
        submit(b.cpu_frame(1));
        rt_shutdown();
        if (rt_thread_running()) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- diagnostic switches ----

TEST_F(Packets, TheTestTraceLogsSubmissionsAndFolds) {
  kt_test::scoped_switch trace("KT_TEST_TRACE", "1");
  kt_test::capture_log_begin();
  for (int k = 0; k < k_pk_pool + 1; ++k) submit();
  std::string log = kt_test::capture_log_end();
  uint64_t first = kaltorrecomp_frame_count() - k_pk_pool;
  size_t submits = 0;
  for (size_t at = log.find("[fake] submit: field "); at != std::string::npos;
       at = log.find("[fake] submit: field ", at + 1))
    ++submits;
  EXPECT_EQ(submits, size_t(k_pk_pool + 1)) << log;
  size_t fold = log.find("[fake] fold: field " + std::to_string(first) + " (serial ");
  ASSERT_NE(fold, std::string::npos) << log;
  std::string line = log.substr(fold, log.find('\n', fold) - fold);
  EXPECT_NE(line.find(") into field " + std::to_string(first + 1) + " (serial "), std::string::npos) << line;
}

TEST_F(Packets, TheArenaCheckCarriesTheArenasAndComparesThemAfterApplying) {
  kt_test::scoped_switch check("KT_TEST_ARENA_CHECK", "1");
  field_build b;
  submit(b.gpu_frame(1, 1, 1));
  b.range(2, 3, 0, 3, 200);
  submit(b.gpu_frame(1, 0, 1));
  pk_packet* ranges_only = queued_with_field(kaltorrecomp_frame_count());
  ASSERT_NE(ranges_only, nullptr);
  EXPECT_EQ(ranges_only->full_arena, 0);
  EXPECT_EQ(ranges_only->check_vertices.length, 40 * sizeof(gm_vertex_t));
  EXPECT_EQ(ranges_only->check_indices.length, 60 * 4u);
  kt_test::capture_log_begin();
  rt_step();
  std::string log = kt_test::capture_log_end();
  size_t clean = 0;
  for (size_t at = log.find("[fake] arena check vertices: 40 match"); at != std::string::npos;
       at = log.find("[fake] arena check vertices: 40 match", at + 1))
    ++clean;
  EXPECT_EQ(clean, 2u) << log;
  EXPECT_EQ(log.find("differ"), std::string::npos) << log;
}

// The render thread asks the host for its priority once, at its start:
// below normal unless the switch says otherwise; a host that does not allow
// it is not asked.
TEST_F(Packets, TheRenderThreadAsksForItsPriorityWhenTheHostAllowsIt) {
  struct {
    void (*hook)(int);
    const char* value;
    int expected;
  } cases[] = {{set_priority, nullptr, -1}, {set_priority, "2", 2}, {nullptr, "2", -100}};
  for (const auto& c : cases) {
    kt_test::scoped_switch prio("KT_RENDER_PRIO", c.value);
    rt_shutdown();
    g_priority.store(-100);
    g_priority_hook = c.hook;
    start(k_pk_thread_auto);
    field_build b;
    submit(b.cpu_frame(1));
    uint64_t last = kaltorrecomp_frame_count();
    ASSERT_TRUE(kt_test::wait_until([&] {
      return with_fake([&](auto& f) { return !f.pictures.empty() && f.pictures.back().field == last; });
    }));
    EXPECT_EQ(g_priority.load(), c.expected) << (c.value ? c.value : "unset");
  }
  g_priority_hook = nullptr;
  rt_shutdown();
  start(k_pk_thread_manual);  // for TearDown
}

// The render trace follows the instances with an identity, and only those.
TEST_F(Packets, TheRenderTraceWritesThePositionsOfInstancesWithAnIdentity) {
  std::string path = ::testing::TempDir() + "render_trace_test.txt";
  {
    kt_test::scoped_switch trace("KT_RENDER_TRACE", path.c_str());
    field_build b;
    b.gpu_frame(1, 1, 1);
    std::vector<r3d_gpu_meta_t> meta(b.inst.size());
    meta[1].identity = 0xABCDu;
    b.gpu.meta = meta.data();
    b.inst[1].r0[3] = 1.5f;
    b.inst[1].r1[3] = -2.0f;
    b.inst[1].r2[3] = 30.25f;
    b.inst[0].r0[3] = 99.0f;  // no identity: not traced
    submit(&b.frame);
    rt_step();
    rt_shutdown();  // closes the file
    start(k_pk_thread_manual);
  }
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[512] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::remove(path.c_str());
  std::string got(text, n);
  EXPECT_EQ(got.rfind("field " + std::to_string(kaltorrecomp_frame_count()) + " serial ", 0), 0u) << got;
  EXPECT_NE(got.find(" new 1 blend -1.000\n  000000000000abcd 1.5000 -2.0000 30.2500\n"), std::string::npos)
      << got;
  EXPECT_EQ(got.find("99.0000"), std::string::npos) << got;
}

// ---- the render loop's switches, on a clock of the test's ----

uint64_t g_now_us = 1;
std::vector<uint32_t> g_sleeps;
const rc_clock_t k_test_clock = {[] { return g_now_us; }, [](uint32_t ms) { g_sleeps.push_back(ms); }};

class PacketsOnATestClock : public Packets {
 protected:
  void SetUp() override {
    g_now_us = 1;
    g_sleeps.clear();
    rc_set_clock(&k_test_clock);
    Packets::SetUp();
  }
  void TearDown() override {
    Packets::TearDown();
    rc_set_clock(nullptr);
  }
};

// The statistics cover the 5 s since the last report: its counts, not the
// run's.
TEST_F(PacketsOnATestClock, RenderStatsReportEveryFiveSecondsWhatTheWindowSaw) {
  kt_test::scoped_switch stats_switch("KT_RENDER_STATS", "1");
  submit();
  rt_step();  // opens the window
  for (int k = 0; k < 3; ++k) submit();
  kt_test::capture_log_begin();
  g_now_us += 4999999;
  rt_step();
  std::string early = kt_test::capture_log_end();
  EXPECT_EQ(early.find("[fake] render:"), std::string::npos) << early;
  g_now_us += 1;
  submit();
  kt_test::capture_log_begin();
  rt_step();
  std::string log = kt_test::capture_log_end();
  // Two presents in the window: the newest of three taken, then one more.
  EXPECT_NE(log.find("[fake] render: 0.4 presents/s, 2 new, 0 repeats, 2 skips, 0 folds, 0 producer waits"),
            std::string::npos)
      << log;
}

// A stall before every new picture, never before a repeat.
TEST_F(PacketsOnATestClock, TheTestStallHoldsEveryNewPicture) {
  kt_test::scoped_switch stall("KT_TEST_STALL", "7");
  g_vsync = 1;
  submit();
  rt_step();
  size_t after_new = std::count(g_sleeps.begin(), g_sleeps.end(), 7u);
  EXPECT_EQ(after_new, 1u);
  rt_step();  // a repeat
  EXPECT_EQ(fake_device().pictures.size(), 2u);
  EXPECT_EQ(size_t(std::count(g_sleeps.begin(), g_sleeps.end(), 7u)), after_new);
}

}  // namespace
