// The D9 check harness on the GPU test scene: fields through the scene
// model, the D9 core and the checker compare without a difference, planted
// faults are caught, and the switches hold, apply, time and size the
// pictures as they say.
#include <gtest/gtest.h>

#include <string>

#include "r3d/base/r3d_build.h"
#include "r3d/time/r3d_prev.h"
#include "render/d9/queue.h"
#include "tests/render/check/check_fixture.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

class D9CheckHarness : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    restart_core();
  }
  // The core and the checker fresh, the scene model's own sheet, meshes
  // and acks; with the board too for a case that writes the scene anew.
  static void restart_core() {
    kt_test::chk_fresh();
    r3d_d9_set_scene(nullptr);
    r3d_gpu_enable(1);
  }
  static void restart() {
    kt_test::reset_board();
    restart_core();
  }
  void TearDown() override {
    kt_test::chk_fresh();
    r3d_gpu_prev(0);
  }
  // Fields 1..n of the scene, its cubes turning, each built and checked.
  static void fields(uint64_t n, uint64_t first = 1) {
    for (uint64_t k = 0; k < n; ++k) {
      ASSERT_NO_FATAL_FAILURE(kt_test::write_gpu_scene(0.05f * float(first + k), first + k == 1));
      r3d_gpu_prev_field(first + k);
      const r3d_frame_t* f = r3d_build();
      ASSERT_NE(f->gpu, nullptr);
      r3d_d9_check_frame_at(f, first + k);
    }
  }
  static void expect_no_difference() {
    const chk_ctx_t* c = chk_context();
    chk_counts_t n;
    chk_counts(&n);
    EXPECT_GT(c->vertices, 0u);
    EXPECT_EQ(c->differing, 0u);
    EXPECT_EQ(c->cull_differs, 0u);
    EXPECT_EQ(c->state_differs, 0u);
    EXPECT_EQ(c->arena_differs, 0u);
    EXPECT_EQ(n.slot_faults, 0u);
    EXPECT_EQ(n.atlas_bad, 0u);
    EXPECT_EQ(c->exact + c->within + c->differing + c->culled + c->cull_differs, c->vertices);
  }
};

TEST_F(D9CheckHarness, MovingFieldsOfTheGpuSceneCompareWithoutADifference) {
  ASSERT_NO_FATAL_FAILURE(fields(4));
  expect_no_difference();
  const chk_ctx_t* c = chk_context();
  chk_counts_t n;
  chk_counts(&n);
  EXPECT_EQ(c->frames, 4u);
  EXPECT_GT(c->culled, 0u);     // the far sides of the cubes and the ball
  EXPECT_GT(n.merged_runs, 0u);  // the instance rows by slot were compared too
  EXPECT_GT(n.textured, 0u);
  chk_harness_t h;
  chk_harness(&h);
  EXPECT_EQ(h.sheet_rows_differing, 0u);
  EXPECT_GT(h.sheet_compares, 0u);
}

TEST_F(D9CheckHarness, PicturesBlendedBetweenPosesCompareWithoutADifference) {
  kt_test::scoped_switch t("KT_D9CHECK_T", "0.5");
  r3d_gpu_prev(1);
  ASSERT_NO_FATAL_FAILURE(fields(4));
  expect_no_difference();
  chk_counts_t n;
  chk_counts(&n);
  EXPECT_GT(n.blend_draws, 0u);
}

// ---- planted faults ----

void reset_without_rebase(r3d_d9_ctx_t* ctx, const gm_vertex_t* v, uint32_t nv, const uint32_t* i, uint32_t ni,
                          const gm_mesh_range_t*, uint32_t) {
  chk_reset(ctx, v, nv, i, ni, nullptr, 0);
}

void viewport_projection_swapped(r3d_d9_ctx_t* ctx, const r3d_vp_t* record, float x, float y, float w, float h,
                                 const r3d_d9_vp_consts_a_t* a, const r3d_d9_vp_consts_b_t* b) {
  r3d_d9_vp_consts_a_t swapped = *a;
  std::swap(swapped.f[0], swapped.f[2]);  // the x and y scales of c_proj
  chk_viewport(ctx, record, x, y, w, h, &swapped, b);
}

TEST_F(D9CheckHarness, PlantedFaultsAreCaught) {
  chk_table_fill();
  chk_table()->reset = reset_without_rebase;
  ASSERT_NO_FATAL_FAILURE(fields(1));
  EXPECT_GT(chk_context()->arena_differs, 0u);

  restart();
  chk_table_fill();
  chk_table()->viewport = viewport_projection_swapped;
  ASSERT_NO_FATAL_FAILURE(fields(1));
  EXPECT_GT(chk_context()->differing, 0u);
  EXPECT_EQ(chk_context()->arena_differs, 0u);
}

// ---- the switches ----

TEST_F(D9CheckHarness, HoldAppliesEveryThirdFieldUnlessAPacketIsSynchronous) {
  kt_test::scoped_switch hold("KT_D9CHECK_HOLD", "3");
  const chk_ctx_t* c = chk_context();
  uint64_t pictures[6];
  int queued[6];
  for (uint64_t k = 0; k < 6; ++k) {
    ASSERT_NO_FATAL_FAILURE(fields(1, k + 1));
    pictures[k] = c->frames;
    queued[k] = r3d_d9_queued();
  }
  // Fields 4 and 5 leave their packets queued, field 6 applies them and
  // draws the last; field 3 did the same for those left before it.
  EXPECT_EQ(pictures[3], pictures[2]);
  EXPECT_EQ(pictures[4], pictures[2]);
  EXPECT_GT(queued[4], 0);
  EXPECT_EQ(pictures[5], pictures[2] + 1);
  EXPECT_EQ(queued[5], 0);
  EXPECT_EQ(queued[2], 0);
  expect_no_difference();
}

struct t_row {
  const char* value;  // null: unset
  float t;
};

TEST_F(D9CheckHarness, PictureTimeIsClampedAndOnlyAnotherThanOneGetsTheBlendLine) {
  const t_row rows[] = {{"2.5", 2.0f}, {"-1", 0.0f}, {nullptr, 1.0f}};
  for (const t_row& r : rows) {
    restart();
    kt_test::set_switch("KT_D9CHECK_T", r.value);
    ASSERT_NO_FATAL_FAILURE(fields(1));
    chk_harness_t h;
    chk_harness(&h);
    EXPECT_EQ(h.t, r.t) << (r.value ? r.value : "unset");
    EXPECT_EQ(h.t_read, 1);
    testing::internal::CaptureStderr();
    chk_report();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.find("round 22 blend") != std::string::npos, r.t != 1.0f) << report;
  }
  kt_test::set_switch("KT_D9CHECK_T", nullptr);
}

TEST_F(D9CheckHarness, TargetIsTakenOnlyWhenBothNumbersArePositive) {
  const struct {
    const char* value;
    uint32_t w, h;
  } rows[] = {{"640x0", 496, 384}, {"640x480", 640, 480}, {"x", 496, 384}};
  for (const auto& r : rows) {
    kt_test::scoped_switch target("KT_D9CHECK_TARGET", r.value);
    restart();
    ASSERT_NO_FATAL_FAILURE(fields(1));
    chk_harness_t h;
    chk_harness(&h);
    EXPECT_EQ(h.target_w, r.w) << r.value;
    EXPECT_EQ(h.target_h, r.h) << r.value;
    EXPECT_EQ(chk_table()->target_size.first, r.w) << r.value;
  }
}

// In thread mode the consumer counts the draws and compares none: its
// DIFFERING 0 says nothing, and the test holds only what it does do.
TEST_F(D9CheckHarness, ThreadModeCountsDrawsAndComparesNone) {
  kt_test::scoped_switch thread("KT_D9CHECK_THREAD", "1");
  ASSERT_NO_FATAL_FAILURE(fields(3));
  r3d_d9_check_stop();  // every queued packet applied, the thread joined
  const chk_ctx_t* c = chk_context();
  chk_harness_t h;
  chk_harness(&h);
  EXPECT_EQ(h.threaded, 1);
  EXPECT_GT(c->frames, 0u);
  EXPECT_GT(c->draws, 0u);
  EXPECT_EQ(c->vertices, 0u);
}

}  // namespace
