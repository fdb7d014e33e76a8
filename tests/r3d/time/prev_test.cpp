// Previous poses: the switch, which instances keep their previous pose and
// which are drawn at their newest, duplicates of one identity, rebuilt and
// distant fields, camera cuts and the projections to blend from, the
// statistics, allocation failures, and the fused build's poses on one,
// two and three threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_work.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

constexpr uint32_t k_quad_at = 0x100;
constexpr size_t k_table_bytes = 4096 * sizeof(pv_slot_t);
constexpr size_t k_first_pose_bytes = 1024 * 48;

// Refuses allocations of one size (0: none).
size_t g_refused_size;
void* refusing_realloc(void* old, size_t bytes) { return bytes == g_refused_size ? nullptr : std::realloc(old, bytes); }

// A leaf's placement in the view: turned by angle about z, its first axis
// scaled, at (x, 0, 10).
struct placed {
  uint64_t identity;
  float x;
  uint32_t viewport = 0;
  float angle = 0;
  float scale_x = 1;
  uint32_t snap = 0;
};

class R3dPrev : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fresh();
    poly_.assign(0x1000, 0);
    const model_words quad = model_words().add(
        header(k_quad, k_last), {vertex(1, 0, 0, 8, 8), vertex(1, 1, 0), vertex(0, 1, 0), vertex(0, 0, 0)});
    std::copy(quad.words.begin(), quad.words.end(), poly_.begin() + k_quad_at);
    for (uint32_t i = 0; i < 4; i++) items_[i] = item(i);
    r3d_gpu_prev(1);
  }
  void TearDown() override { fresh(); }
  void fresh() {
    g_refused_size = 0;
    r3d_scene_reset();
    r3d_gpu_frame_reset();
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();
    r3d_work()->mem.poly = poly_.data();
    r3d_work()->mem.poly_bytes = poly_.size() * 4;
  }

  static r3d_dl_vp_t item(uint32_t i) {
    r3d_dl_vp_t it{};
    it.address = 0x1000 + i;
    it.record.width = 100;
    it.record.height = 80;
    it.light = {-1, 1, -1, 1, {0, 0, -1}, 1, 0, 0, 0, 0, 0};
    for (int r = 0; r < 3; r++) it.camera[r][r] = 1;
    return it;
  }
  static r3d_dl_leaf_t leaf(const placed& p) {
    r3d_dl_leaf_t l{};
    l.model = k_quad_at;
    l.viewport = p.viewport;
    l.ctab = 0x400;
    const float c = std::cos(p.angle), s = std::sin(p.angle);
    const float m[16] = {c * p.scale_x, -s, 0, p.x, s * p.scale_x, c, 0, 0, 0, 0, 1, 10, 0, 0, 0, 1};
    std::memcpy(l.matrix, m, sizeof m);
    l.state = {1, 1, 0, 0, 0, 0};
    l.identity = p.identity;
    l.snap = p.snap;
    return l;
  }
  // One field built as the choice of output builds it.
  const r3d_gpu_frame_t* field(uint64_t number, const std::vector<placed>& placements, uint32_t nvp = 1) {
    std::vector<r3d_dl_leaf_t> leaves;
    for (const placed& p : placements) leaves.push_back(leaf(p));
    r3d_gpu_prev_field(number);
    gd_begin(1);
    gd_more_v(items_, nvp, leaves.data(), uint32_t(leaves.size()));
    gd_view_t v;
    gd_view(&v);
    pv_more(v.inst, v.meta, v.ninst);
    pv_end(nvp);
    return gd_fill_frame(0);
  }
  // The translation x of instance i's pose to blend from.
  static float from_x(const r3d_gpu_frame_t* f, uint32_t i) { return f->pmv[12 * i + 3]; }

  std::vector<uint32_t> poly_;
  r3d_dl_vp_t items_[4];
};

// ---- the switch ----

TEST_F(R3dPrev, TrackingIsOffUnlessAskedForAndTheSwitchWins) {
  struct Case {
    const char* env;  // KT_R3D_PREV, null: unset
    int call;         // r3d_gpu_prev's argument, -1: not called
    bool tracked;
  } cases[] = {{nullptr, -1, false}, {"1", -1, true}, {nullptr, 1, true}, {"0", 1, false},
               {"", 1, true},        {"1", 0, true},  {nullptr, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "unset") + ", call " + std::to_string(c.call));
    r3d_prev_reset();
    scoped_switch env("KT_R3D_PREV", c.env);
    if (c.call >= 0) r3d_gpu_prev(c.call);
    const r3d_gpu_frame_t* f = field(3, {{1, 0}});
    EXPECT_EQ(f->pmv != nullptr, c.tracked);
    EXPECT_EQ(f->field, c.tracked ? 3u : 0u);
    EXPECT_EQ(f->nnewest, c.tracked ? 1u : 0u);
    EXPECT_EQ(f->pproj != nullptr, c.tracked);
  }
}

// ---- posing ----

TEST_F(R3dPrev, TheFirstFieldIsAllNewestAndTheNextBlendsFromIt) {
  const r3d_gpu_frame_t* f = field(1, {{1, 0}, {2, 10}, {0, 20}});
  EXPECT_EQ(f->prev_tab, nullptr);
  EXPECT_EQ(f->nnewest, 3u);
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(from_x(f, i), 10.0f * float(i));
  f = field(2, {{1, 1}, {2, 11}, {0, 21}});
  ASSERT_NE(f->prev_tab, nullptr);
  EXPECT_EQ(f->prev_tab->field, 1u);
  EXPECT_EQ(from_x(f, 0), 0.0f);
  EXPECT_EQ(from_x(f, 1), 10.0f);
  EXPECT_EQ(from_x(f, 2), 21.0f);  // no identity: always newest
  EXPECT_EQ(f->nnewest, 1u);
  EXPECT_EQ(f->field, 2u);
}

TEST_F(R3dPrev, AnInstanceKeepsItsPreviousPoseOnlyForOneMotion) {
  struct Case {
    const char* name;
    placed now;
    uint64_t second_field;  // the first is field 10
    bool world;             // the world-motion test on
    bool blends;
  } cases[] = {
      {"a move of exactly the limit", {1, 200}, 11, false, true},
      {"a move a hair past the limit", {1, 200.0001f}, 11, false, false},
      {"a turn within the angle limit", {1, 0, 0, 1.15f}, 11, false, true},
      {"a turn past the angle limit", {1, 0, 0, 1.25f}, 11, false, false},
      {"an axis reversed", {1, 0, 0, 0, -1}, 11, false, false},
      {"a snapped instance", {1, 1, 0, 0, 1, 1}, 11, false, false},
      {"another identity", {2, 1}, 11, false, false},
      {"another viewport", {1, 1, 1}, 11, false, false},
      {"fields 4 apart", {1, 1}, 14, false, true},
      {"fields 5 apart", {1, 1}, 15, false, false},
      {"a field number that went back", {1, 1}, 9, false, false},
      {"5 world units in one field", {1, 5}, 11, true, false},
      {"5 world units over two fields", {1, 5}, 12, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r3d_prev_reset();
    scoped_switch world("KT_INTERP_WORLD_MAX", c.world ? nullptr : "0");
    r3d_gpu_prev(1);
    (void)field(10, {{1, 0}}, 2);
    const r3d_gpu_frame_t* f = field(c.second_field, {c.now}, 2);
    EXPECT_EQ(from_x(f, 0), c.blends ? 0.0f : c.now.x);
    EXPECT_EQ(f->nnewest, c.blends ? 0u : 1u);
  }
}

// The second instance of an identity in a viewport pairs with the previous
// field's second, wherever the others stand in between.
TEST_F(R3dPrev, DuplicatesPairWithTheSameNumberedDuplicate) {
  scoped_switch world("KT_INTERP_WORLD_MAX", "0");
  r3d_prev_reset();
  r3d_gpu_prev(1);
  (void)field(1, {{1, 0}, {1, 100}, {2, 50}, {1, 150}});
  const r3d_gpu_frame_t* f = field(2, {{2, 51}, {1, 1}, {1, 101}, {1, 151}, {1, 200}});
  EXPECT_EQ(from_x(f, 0), 50.0f);
  EXPECT_EQ(from_x(f, 1), 0.0f);
  EXPECT_EQ(from_x(f, 2), 100.0f);
  EXPECT_EQ(from_x(f, 3), 150.0f);
  EXPECT_EQ(from_x(f, 4), 200.0f);  // a fourth had no partner
  EXPECT_EQ(f->nnewest, 1u);
}

// Many more instances than the first table holds: the table grows and
// every one still finds its previous pose.
TEST_F(R3dPrev, AFieldLargerThanTheTableGrowsItAndKeepsEveryPose) {
  scoped_switch world("KT_INTERP_WORLD_MAX", "0");
  r3d_prev_reset();
  r3d_gpu_prev(1);
  std::vector<placed> before, after;
  for (uint64_t i = 0; i < 3000; i++) {
    before.push_back({i + 1, float(i % 100)});
    after.push_back({i + 1, float(i % 100) + 1});
  }
  (void)field(1, before);
  const r3d_gpu_frame_t* f = field(2, after);
  EXPECT_EQ(f->nnewest, 0u);
  for (uint32_t i = 0; i < 3000; i++) ASSERT_EQ(from_x(f, i), float(i % 100)) << i;
}

TEST_F(R3dPrev, ARebuiltFieldStillBlendsFromTheFieldBeforeIt) {
  (void)field(1, {{1, 0}});
  (void)field(2, {{1, 1}});
  const r3d_gpu_frame_t* f = field(2, {{1, 2}});
  EXPECT_EQ(from_x(f, 0), 0.0f);
  EXPECT_EQ(f->prev_tab->field, 1u);
}

// After the generation counter wraps, no stale slot of either table reads
// as live: the field is all newest, and the one after it blends again.
TEST_F(R3dPrev, AWrappedGenerationForgetsBothTables) {
  (void)field(1, {{1, 0}});
  pv_test_generation(UINT32_MAX);
  const r3d_gpu_frame_t* f = field(2, {{1, 1}});
  EXPECT_EQ(f->prev_tab, nullptr);
  EXPECT_EQ(f->nnewest, 1u);
  f = field(3, {{1, 2}});
  EXPECT_EQ(from_x(f, 0), 1.0f);
}

// ---- camera cuts and projections ----

// Viewport 0's camera jumps: its instance is drawn newest and its
// projection is the current one. Viewport 1's projection changed in place
// and blends from the previous one; viewport 2 moved on the canvas, so its
// projection is the current one.
TEST_F(R3dPrev, ACutViewportIsNewestAndOnlyAViewportInPlaceBlendsItsProjection) {
  scoped_switch world("KT_INTERP_WORLD_MAX", "0");
  r3d_prev_reset();
  r3d_gpu_prev(1);
  (void)field(1, {{1, 0, 0}, {1, 0, 1}, {1, 0, 2}}, 3);
  const r3d_gpu_frame_t* before = r3d_gpu_frame();
  float proj_before[3];
  for (int i = 0; i < 3; i++) proj_before[i] = before->vp[i].proj[0];
  items_[0].camera[0][3] = 50;
  items_[0].light.left = -3;
  items_[1].light.left = -3;
  items_[2].light.left = -3;
  items_[2].record.x = 8;
  const r3d_gpu_frame_t* f = field(2, {{1, 1, 0}, {1, 1, 1}, {1, 1, 2}}, 3);
  EXPECT_EQ(from_x(f, 0), 1.0f);
  EXPECT_EQ(from_x(f, 1), 0.0f);
  EXPECT_EQ(from_x(f, 2), 0.0f);
  EXPECT_EQ(f->nnewest, 1u);
  EXPECT_EQ(f->pproj[0], f->vp[0].proj[0]);
  EXPECT_EQ(f->pproj[4], proj_before[1]);
  EXPECT_NE(f->pproj[4], f->vp[1].proj[0]);
  EXPECT_EQ(f->pproj[8], f->vp[2].proj[0]);
  EXPECT_NE(f->pproj[8], proj_before[2]);
  uint64_t builds = 0, instances = 0, newest = 0, cut = 0;
  pv_stats_publish();
  r3d_gpu_prev_stats(&builds, &instances, &newest, &cut, nullptr);
  EXPECT_EQ(cut, 1u);
}

// ---- statistics ----

TEST_F(R3dPrev, TheStatisticsArePublishedPerBuildAndHandedOutOnce) {
  (void)field(1, {{1, 0}, {2, 0}, {0, 0}});
  (void)field(2, {{1, 0}, {2, 0}, {0, 0}});
  (void)r3d_build_stats_publish();
  uint64_t builds = 0, instances = 0, newest = 0, cut = 9;
  double time_us = -1;
  r3d_gpu_prev_stats(&builds, &instances, &newest, &cut, &time_us);
  EXPECT_EQ(builds, 2u);
  EXPECT_EQ(instances, 6u);
  EXPECT_EQ(newest, 4u);
  EXPECT_EQ(cut, 0u);
  EXPECT_EQ(time_us, 0.0);  // no rate yet on the first call
  r3d_gpu_prev_stats(&builds, &instances, &newest, &cut, &time_us);
  EXPECT_EQ(builds, 0u);
  EXPECT_EQ(instances, 0u);
}

// ---- failures ----

TEST_F(R3dPrev, TablesThatCannotBeMadeSwitchTrackingOffWithOneLine) {
  const scoped_r3d_alloc refusing({.grow = refusing_realloc, .modules = k_r3d_alloc_prev});
  g_refused_size = k_table_bytes;
  capture_log_begin();
  const r3d_gpu_frame_t* f = field(1, {{1, 0}});
  (void)field(2, {{1, 0}});
  EXPECT_EQ(capture_log_end(), "[r3d-prev] out of memory: the previous poses off\n");
  EXPECT_EQ(f->pmv, nullptr);
  EXPECT_EQ(f->nnewest, 0u);
  g_refused_size = 0;
  r3d_gpu_prev(1);
  EXPECT_NE(field(3, {{1, 0}})->pmv, nullptr);
}

TEST_F(R3dPrev, APoseArrayThatCannotGrowSwitchesTrackingOffQuietly) {
  const scoped_r3d_alloc refusing({.grow = refusing_realloc, .modules = k_r3d_alloc_prev});
  g_refused_size = k_first_pose_bytes;
  capture_log_begin();
  const r3d_gpu_frame_t* f = field(1, {{1, 0}});
  EXPECT_EQ(capture_log_end(), "");
  EXPECT_EQ(f->pmv, nullptr);
  EXPECT_EQ(f->field, 0u);
  g_refused_size = 0;
  EXPECT_EQ(field(2, {{1, 0}})->pmv, nullptr);  // off until switched on again
}

// ---- diagnostics ----

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// Two fields: one instance moves a little, one jumps, one has no identity.
// The poses and the independent match agree on each, and the blend at the
// ends gives back both fields.
TEST_F(R3dPrev, ThePreviousPoseCheckAndTheInterpolationSelfCheckAgreeOnTwoFields) {
  scoped_switch check("KT_R3D_PREV_CHECK", "1");
  scoped_switch interp("KT_R3D_INTERP", "1");
  scoped_switch world("KT_INTERP_WORLD", "1");
  scoped_switch dbg("KT_R3D_PREV_DBG", "2");
  capture_log_begin();
  pv_diagnose(field(1, {{1, 0}, {2, 10}, {0, 20}}));
  pv_diagnose(field(2, {{1, 1}, {2, 510}, {0, 21}}));
  pv_check_report();
  interp_report();
  const std::string log = capture_log_end();
  EXPECT_EQ(log.find("[r3d-prev] field 1"), std::string::npos);  // before the debug range
  EXPECT_NE(log.find("[r3d-prev] field 2: 3 instances, 2 newest, previous field 1, 0 viewports cut\n"),
            std::string::npos);
  EXPECT_NE(log.find("[r3d-prev-check] 1 fields checked, 1 not; 3 instances: 1 blended by both, 2 newest by both, "
                     "0 blended only here, 0 only by the match, 0 from another pose\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[interp-check] 1 fields, 3 instances: 2 matched, 1 blendable, 0 unmatched, 0 snap, 1 no "
                     "identity; rejected 0 angle, 0 move, 0 shape, 0 sign, 1 world; "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("0 differ at weight 1, 0 off at weight 0; 4 world positions, largest float error 0, 0 world "
                     "decisions differ\n"),
            std::string::npos)
      << log;
}

TEST_F(R3dPrev, TheTraceFilesGetALineAPairedFieldAndAFileThatCannotOpenIsSaidOnce) {
  const std::string dir = ::testing::TempDir();
  const std::string trace = dir + "pv_trace.txt", wlog = dir + "pv_wlog.txt";
  {
    scoped_switch interp("KT_R3D_INTERP", "1");
    scoped_switch t("KT_INTERP_TRACE", trace.c_str());
    scoped_switch w("KT_INTERP_WLOG", wlog.c_str());
    pv_diagnose(field(1, {{1, 0}, {2, 10}}));
    pv_diagnose(field(2, {{1, 1}, {2, 11}}));
    pv_diagnose(field(3, {{1, 2}}));
    r3d_prev_reset();  // closes the files
  }
  EXPECT_EQ(read_file(trace),
            "field 2 prev 1 cur 2 matched 2 blendable 2 unmatched 0 snap 0 no-identity 0 angle 0 move 0 shape 0 "
            "sign 0 world 0\n"
            "field 3 prev 2 cur 1 matched 1 blendable 1 unmatched 0 snap 0 no-identity 0 angle 0 move 0 shape 0 "
            "sign 0 world 0\n");
  const std::string lines = read_file(wlog);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  const std::string last = "3 0000000000000001 0 1.0000 0.0000 10.0000 2.0000 0.0000 10.0000 1.0000 1\n";
  EXPECT_EQ(lines.substr(lines.size() - std::min(lines.size(), last.size())), last) << lines;
  std::remove(trace.c_str());
  std::remove(wlog.c_str());

  r3d_gpu_prev(1);
  scoped_switch interp("KT_R3D_INTERP", "1");
  scoped_switch t("KT_INTERP_TRACE", "/nonexistent-dir/trace.txt");
  capture_log_begin();
  for (uint64_t n = 1; n <= 3; n++) pv_diagnose(field(n, {{1, float(n)}}));
  EXPECT_EQ(capture_log_end(),
            "[r3d-prev] /nonexistent-dir/trace.txt cannot be opened (No such file or directory): KT_INTERP_TRACE is "
            "off\n");
}

TEST(R3dPrevLead, ThePixelDistanceNeedsBothPointsInFrontAndNearTheSquare) {
  const float proj[4] = {2, 0, 1, 0};  // x spans half the width of y
  struct Case {
    const char* name;
    float a[3], b[3];
    float px;
  } cases[] = {
      {"a move across", {0, 0, -10}, {1, 0, -10}, 2 * 0.1f * 50},
      {"a move up", {0, 0, -10}, {0, 2, -10}, 0.2f * 40},
      {"no move", {3, 1, -10}, {3, 1, -10}, 0},
      {"a point at the near limit", {0, 0, -1}, {0, 0, -10}, -1},
      {"a point behind", {0, 0, -10}, {0, 0, 5}, -1},
      {"just inside the square", {5.9f, 0, -10}, {0, 0, -10}, 0.1f * 2 * 5.9f * 50},
      {"past the square", {6.1f, 0, -10}, {0, 0, -10}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(lc_px(c.a, c.b, proj, 100, 80), c.px, 1e-4f);
  }
}

TEST(R3dPrevWorld, TheDoublePositionMatchesTheFloatOneAndRefusesTheSameCameras) {
  const float camera[12] = {0, 2, 0, 5, -2, 0, 0, -1, 0, 0, 2, 3};  // turned, scaled by 2
  const float pose[12] = {1, 0, 0, 7, 0, 1, 0, 4, 0, 0, 1, -9};
  float f[3];
  double d[3];
  ASSERT_EQ(pv_world(camera, pose, f), 1);
  ASSERT_EQ(world_pos(camera, pose, d), 1);
  for (int j = 0; j < 3; j++) EXPECT_NEAR(d[j], f[j], 1e-6);
  EXPECT_DOUBLE_EQ(d[0], -2.5);  // (R^T (2, 5, -12)) / 4
  const float flat[12] = {1e-7f, 0, 0, 1};
  EXPECT_EQ(world_pos(flat, pose, d), 0);
  EXPECT_EQ(pv_world(flat, pose, f), 0);
}

// ---- the fused build ----

constexpr uint32_t k_objects = 300;

void write_model() { write_facing_quad(0x40); }

// One viewport of objects in a row; dx moves every object.
void write_scene(float dx) { write_object_row(k_objects, {0x40}, dx); }

struct posed_t {
  std::vector<float> pmv;
  uint32_t ninst, nnewest;
};

// The chunked fused build on one, two and three threads gives every
// instance the same pose to blend from.
TEST_F(R3dPrev, TheFusedBuildPosesAlikeOnOneTwoAndThreeThreads) {
  r3d_api_prealloc();
  write_model();
  scoped_switch chunk("KT_R3D_CHUNK", "16");
  auto two_fields = [&]() {
    fresh();
    r3d_gpu_enable(1);
    r3d_gpu_prev(1);
    write_scene(0);
    r3d_gpu_prev_field(1);
    (void)r3d_build();
    write_scene(0.5f);
    r3d_gpu_prev_field(2);
    const r3d_gpu_frame_t* g = r3d_build()->gpu;
    posed_t out{};
    if (!g || !g->pmv) return out;
    out.pmv.assign(g->pmv, g->pmv + size_t(g->ninst) * 12);
    out.ninst = g->ninst;
    out.nnewest = g->nnewest;
    return out;
  };
  const posed_t single = two_fields();
  ASSERT_EQ(single.ninst, k_objects);
  EXPECT_LT(single.nnewest, k_objects);  // identities reached the poses
  for (const char* mode : {"2", "1"}) {
    SCOPED_TRACE(std::string("KT_R3D_MT=") + mode);
    scoped_switch threads("KT_R3D_MT", mode);
    const posed_t threaded = two_fields();
    EXPECT_EQ(threaded.ninst, single.ninst);
    EXPECT_EQ(threaded.nnewest, single.nnewest);
    EXPECT_EQ(threaded.pmv, single.pmv);
  }
  r3d_gpu_enable(0);
}

}  // namespace
