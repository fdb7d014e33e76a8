// The D9 picture draw: the previous pose's weight for each t, the blend
// rule, the constants of viewports and instances, the half-pixel offsets,
// and how draws become runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/d9/apply.h"
#include "render/d9/draw.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::D9Core;
using kt_test::d9_field;
using kt_test::d9_ops_record;
using kt_test::g_d9_scene;

// Each test sends a field down the whole path of submit, take, apply and draw, with a recorder in
// place of the back end whose calls are compared as text. The order matters: a draw finds its
// meshes through the slots the apply gave them.
class D9Draw : public D9Core {
 protected:
  void SetUp() override {
    D9Core::SetUp();
    r3d_d9_inline(1);
    // The two meshes cover the default arena exactly: 30 + 34 = 64 vertices and 48 + 48 = 96
    // indices, the second starting where the first ends. Tests that call fresh() for each case
    // switch the inline mode on again after it.
    g_d9_scene.meshes = {{0, 30, 0, 48}, {30, 34, 48, 48}};
  }
  // The field's packet, taken and applied (its whole arena gives the two
  // meshes their slots), the record's calls cleared.
  static r3d_d9_packet_t* applied(d9_field& f, d9_ops_record& rec, uint64_t field = 1, int shot = 0) {
    submit(f.frame(), field, shot, nullptr, nullptr, 496, 384);
    r3d_d9_packet_t* p = take();
    EXPECT_NE(p, nullptr);
    // A failed take is reported above but does not stop the test, so the null is kept from the
    // apply and handed on to the caller.
    if (p) r3d_d9_apply(p, &rec.ops);
    // Calls made by the apply would otherwise come first, and rec.calls[0] would not be the draw's
    // begin.
    rec.calls.clear();
    return p;
  }
};

// ---- the previous pose's weight ----

struct weight_case {
  const char* name;
  float t;
  int shot, poses, blend_off;
  // The end of the expected begin line, where u is the previous pose's weight as the recorder
  // prints it.
  const char* begin;
};

TEST_F(D9Draw, ThePreviousPosesWeightFollowsT) {
  // With a pair to blend, u = 1 - t: t = 0.25 gives 0.75, and t = 2 gives -1, which extrapolates
  // past the current pose. A shot, missing poses or the blend switched off gives 0 in spite of t =
  // 0.25, so the current pose stands alone.
  const weight_case cases[] = {
      {"t = 1", 1.0f, 0, 1, 0, "u 0"},          {"a shot", 0.25f, 1, 1, 0, "u 0"},
      {"t = 0.25", 0.25f, 0, 1, 0, "u 0.75"},   {"t = 0", 0.0f, 0, 1, 0, "u 1"},
      {"t = 2", 2.0f, 0, 1, 0, "u -1"},         {"no previous poses", 0.25f, 0, 0, 0, "u 0"},
      {"the blend off", 0.25f, 0, 1, 1, "u 0"},
  };
  for (const weight_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Serials start again at 1 here, which the expected begin line depends on.
    fresh();
    r3d_d9_inline(1);
    d9_ops_record rec;
    d9_field f;
    if (c.poses) f.with_poses();
    r3d_d9_pose_blend_off(c.blend_off);
    r3d_d9_packet_t* p = applied(f, rec, 1, c.shot);
    r3d_d9_draw_blend(p, &rec.ops, c.t);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls[0], std::string("begin field 1 serial 1 ") + c.begin);
    EXPECT_EQ(rec.calls.back(), "end field 1");
  }
}

// ---- the blend rule ----

// Rows of a rotation by a about z, scaled by s, at translation (x, 0, 0).
std::vector<float> turned(float a, float s, float x) {
  // The result is three rows of four, with the translation in elements 3, 7 and 11. A quarter turn
  // scaled by 2 at x = 20 gives about {0, -2, 0, 20, 2, 0, 0, 0, 0, 0, 2, 0}.
  const float c = std::cos(a) * s, n = std::sin(a) * s;
  return {c, -n, 0, x, n, c, 0, 0, 0, 0, s, 0};
}

// The elements of a column lie 4 apart. For a matrix from turned(), columns 0 to 2 have the length
// s.
float column_length(const float* rows, int c) {
  return std::sqrt(rows[c] * rows[c] + rows[4 + c] * rows[4 + c] + rows[8 + c] * rows[8 + c]);
}

TEST_F(D9Draw, BlendingTwoPosesKeepsTheirBasisLengthsAndBlendsTheTranslation) {
  const std::vector<float> now = turned(0, 2, 10), before = turned(1.5707964f, 2, 20);
  float out[12];
  r3d_d9_blend_rows(now.data(), before.data(), 0.5f, out);
  // A plain mean would shrink the basis: column 0 is (2, 0, 0) now and (0, 2, 0) before, and their
  // mean (1, 1, 0) is 1.41 long. The blend has to bring it back to 2.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(column_length(out, c), 2.0f, 1e-6f) << c;
  EXPECT_NEAR(out[0], out[4], 1e-6f);  // half way round: 45 degrees
  // The weight is the previous pose's share: 0.5 x 10 + 0.5 x 20.
  EXPECT_EQ(out[3], 15.0f);
  // Lengths of two scales blend between them.
  const std::vector<float> bigger = turned(0, 4, 0);
  // Column lengths 2 and 4 at a weight of 0.25 give 0.75 x 2 + 0.25 x 4 = 2.5.
  r3d_d9_blend_rows(now.data(), bigger.data(), 0.25f, out);
  EXPECT_NEAR(column_length(out, 1), 2.5f, 1e-6f);
  // Weights of 0 or not a number give the current pose, 1 and more the
  // previous.
  r3d_d9_blend_rows(now.data(), before.data(), NAN, out);
  // Compared for exact equality: at either end the chosen pose comes through value for value, with
  // no rounding from a blend.
  EXPECT_EQ(std::vector<float>(out, out + 12), now);
  r3d_d9_blend_rows(now.data(), before.data(), 1.5f, out);
  EXPECT_EQ(std::vector<float>(out, out + 12), before);
  const float p0[4] = {1, 2, 3, 4}, p1[4] = {3, 2, 1, 0};
  float proj[4];
  // A negative weight is not clamped here. The result is 2 x p0 - p1: 2 - 3 = -1, 4 - 2 = 2, 6 - 1
  // = 5 and 8 - 0 = 8.
  r3d_d9_blend_proj(p0, p1, -1.0f, proj);  // extrapolated
  EXPECT_EQ(std::vector<float>(proj, proj + 4), (std::vector<float>{-1, 2, 5, 8}));
}

// ---- viewport and instance constants ----

// What the viewport calls of a picture were given.
struct viewport_seen {
  float x, y, w, h;
  // The constants are held by value, because the pointers handed to the callback need not outlive
  // the call.
  r3d_d9_vp_consts_a_t a;
  r3d_d9_vp_consts_b_t b;
};
// Global because the callback is a plain function that cannot reach a test's locals; the tests
// that use it clear it before they draw.
std::vector<viewport_seen> g_viewports;
void capture_viewport(r3d_d9_ctx_t*, const r3d_vp_t*, float x, float y, float w, float h,
                      const r3d_d9_vp_consts_a_t* a, const r3d_d9_vp_consts_b_t* b) {
  g_viewports.push_back(viewport_seen{x, y, w, h, *a, *b});
}

TEST_F(D9Draw, AViewportWithoutWidthKeepsTheHalfPixelOffsetsBeforeIt) {
  d9_ops_record rec;
  rec.ops.viewport = capture_viewport;
  rec.ops.half_pixel_depth_k = r3d_d9_float_pair_t{1.0f, 0.125f};
  rec.target_w = 992;  // twice the canvas
  d9_field f(64, 96, 3, 3);
  f.viewports[0] = r3d_vp_t{};
  f.viewports[0].x = 10;
  f.viewports[0].width = 124;
  f.viewports[0].height = 96;
  f.viewports[1] = r3d_vp_t{};  // no width
  f.viewports[1].height = 50;
  f.viewports[2] = f.viewports[0];
  f.viewports[2].priority = 1;
  // By viewport the five draws go 0, 1, 0, 0, 2, which makes four settings. Viewport 2 has
  // priority 1 where the others have 0, and that starts the second depth group.
  f.draws = {{0, 3, 0, 0, 0, 0, 0, 0}, {0, 3, 0, 1, 1, 0, 0, 0}, {0, 3, 0, 2, 0, 0, 0, 0}, {0, 3, 0, 2, 0, 0, 0, 0},
             {0, 3, 0, 2, 2, 0, 0, 0}};
  g_viewports.clear();
  r3d_d9_draw(applied(f, rec), &rec.ops);
  ASSERT_EQ(g_viewports.size(), 4u);  // draws of one viewport in a row set it once
  // The target is 992 wide for a canvas of 496, so x is scaled by 2: 10 becomes 20 and 124 becomes
  // 248.
  EXPECT_EQ(g_viewports[0].x, 20.0f);
  EXPECT_EQ(g_viewports[0].w, 248.0f);
  EXPECT_EQ(g_viewports[0].a.f[16], -1.0f / 248.0f);
  EXPECT_EQ(g_viewports[0].a.f[17], 1.0f / 96.0f);
  EXPECT_EQ(g_viewports[0].a.f[14], 0.125f);
  EXPECT_EQ(g_viewports[0].a.f[12], 7.0f);  // the board step
  EXPECT_EQ(g_viewports[1].w, 0.0f);
  // The offset across is one over the width, which a width of 0 does not allow, so viewport 1
  // still carries the values of viewport 0.
  EXPECT_EQ(g_viewports[1].a.f[16], g_viewports[0].a.f[16]);
  EXPECT_EQ(g_viewports[1].a.f[17], g_viewports[0].a.f[17]);
  EXPECT_EQ(g_viewports[0].b.f[24], 20.0f);
  EXPECT_EQ(g_viewports[0].b.f[26], 248.0f);
  // The depth is cleared at the first draw and where the group changes.
  EXPECT_EQ(rec.count("clear_depth"), 2);
}

TEST_F(D9Draw, TheProjectionIsBlendedTowardThePreviousOne) {
  d9_ops_record rec;
  rec.ops.viewport = capture_viewport;
  d9_field f;
  f.with_poses();  // previous projections of 0.5
  for (float& v : f.gpu_vp[0].proj) v = 1.5f;
  f.draws.resize(1);
  g_viewports.clear();
  // At t = 0.5 both weights are 0.5: 0.5 x 1.5 + 0.5 x 0.5 = 1.
  r3d_d9_draw_blend(applied(f, rec), &rec.ops, 0.5f);
  ASSERT_EQ(g_viewports.size(), 1u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g_viewports[0].a.f[k], 1.0f) << k;
}

TEST_F(D9Draw, ViewportConstantsCarryTheSpotLightOnlyWhenItIsOn) {
  r3d_vp_t vp{};
  vp.x = 2;
  vp.width = 10;
  vp.height = 20;
  vp.spot_centre_x = 3;
  vp.spot_extent_y = 4;
  vp.fog_colour[2] = 0.75f;
  r3d_gpu_vp_t gvp{};
  gvp.no_negative_light = 5;
  gvp.fog_offset = 0.5f;
  r3d_d9_vp_consts_a_t a;
  r3d_d9_vp_consts_b_t b;
  // Of the plain numbers, 2 and 0.5 scale across and down, and 1 shifts x: the viewport's x of 2
  // becomes 2 x 2 + 1 = 5, and its height of 20 becomes 10.
  r3d_d9_vp_consts(&vp, &gvp, 3, 2.0f, 0.5f, 1.0f, 0.0f, 0, 0, 0, &a, &b);
  EXPECT_EQ(a.f[9], 1.0f);
  EXPECT_EQ(a.f[11], 0.5f);
  EXPECT_EQ(a.f[13], 0.0f);
  EXPECT_EQ(b.f[4], 0.0f);
  // The colour is already filled in, yet it reads 0 while spot_on is 0, just as the spot's centre
  // does.
  EXPECT_EQ(b.f[22], 0.0f);
  EXPECT_EQ(b.f[24], 5.0f);
  EXPECT_EQ(b.f[27], 10.0f);
  vp.spot_on = 1;
  r3d_d9_vp_consts(&vp, &gvp, 3, 2.0f, 0.5f, 1.0f, 0.0f, 0, 0, 0, &a, &b);
  EXPECT_EQ(a.f[13], 1.0f);
  EXPECT_EQ(b.f[4], 7.0f);  // 3 x 2 + 1
  EXPECT_EQ(b.f[7], 2.0f);
  EXPECT_EQ(b.f[11], 1.0f);
  EXPECT_EQ(b.f[22], 0.75f);
}

TEST_F(D9Draw, InstanceConstantsPlaceTheColourTableAndTheTexturePage) {
  r3d_gpu_inst_t inst{};
  inst.r2[3] = 9;
  inst.im[1] = 0.5f;
  inst.iu[0] = 3;
  inst.iu[1] = 0xFFFF;
  inst.iu[2] = 0x7C00 | 64;
  inst.iu[3] = 3;
  r3d_d9_inst_consts_t c;
  r3d_d9_inst_consts(&inst, 8, &c);
  EXPECT_EQ(c.f[11], 9.0f);
  EXPECT_EQ(c.f[13], 0.5f);
  // The lookup aims at the middle of a table's row: (3 + 0.5) / 8. With no tables, as in the
  // second call below, the result is 0 and not a division by zero.
  EXPECT_EQ(c.f[14], 3.5f / 8.0f);
  // The low 11 bits of 0xFFFF are kept, giving 2047. In the next word the bits of 0x7C00 are
  // dropped and 64 is left.
  EXPECT_EQ(c.f[16], 2047.0f);
  EXPECT_EQ(c.f[17], 64.0f);
  EXPECT_EQ(c.f[18], 2.0f);  // the private page before the flip
  inst.iu[3] = 1;
  r3d_d9_inst_consts(&inst, 0, &c);
  EXPECT_EQ(c.f[14], 0.0f);
  EXPECT_EQ(c.f[18], 1.0f);
}

// ---- runs ----

TEST_F(D9Draw, AMeshDrawnTwiceJoinsARunOnceAndIsDrawnAloneTheSecondTime) {
  d9_ops_record rec;
  rec.merge_ok = 1;
  d9_field f;
  f.draws = {{0, 3, 0, 0, 0, 0, 0, 0},    // mesh 0
             {3, 6, 30, 1, 0, 0, 0, 0},   // mesh 30: joins the run
             {0, 3, 0, 2, 0, 0, 0, 0},    // mesh 0 again
             {9, 3, 12, 2, 0, 0, 0, 0},   // no mesh starts at 12
             {0, 3, 30, 1, 0, 1, 0, 0}};  // another state
  r3d_d9_draw(applied(f, rec), &rec.ops);
  // The first two draws join as one run of 3 + 6 = 9 indices, with two rows of constants. For a
  // run of a single draw the numbers after its own are the first index, one draw, its index count
  // and 0 for not merged.
  const std::vector<std::string> runs = {"prep 4 runs 2 rows", "run 0 0 2 9 1 constants 0",
                                         "run 1 0 1 3 0 constants 1", "run 2 9 1 3 0 constants 1"};
  std::vector<std::string> seen;
  for (const std::string& call : rec.calls)
    if (call.rfind("prep", 0) == 0 || call.rfind("run", 0) == 0) seen.push_back(call);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), runs);
  // Mesh 30 was drawn already: the last draw goes alone.
  EXPECT_EQ(seen[4], "run 3 0 1 3 0 constants 1");
  uint64_t pictures = 0, draws = 0, n_runs = 0, duplicates = 0, no_slot = 0;
  r3d_d9_merge_stats(&pictures, &draws, &n_runs, &duplicates, &no_slot, nullptr, nullptr);
  EXPECT_EQ(pictures, 1u);
  EXPECT_EQ(draws, 5u);
  EXPECT_EQ(n_runs, 4u);
  // The duplicates are the third and the last draw, which repeat meshes 0 and 30. The draw at 12
  // is counted under no_slot instead.
  EXPECT_EQ(duplicates, 2u);
  EXPECT_EQ(no_slot, 1u);
  EXPECT_EQ(rec.count("draw "), 0);
}

struct merge_case {
  const char* name;
  const char* runs;
  const char* merge;
  uint32_t merge_ok;
  bool merged;
  bool checked_off = false;  // the back end's start-up check turned the runs off
};

TEST_F(D9Draw, RunsNeedTheBackEndsLeaveAndTheSwitches) {
  // KT_D9_RUNS decides when it is given: at 1 it keeps the runs even with KT_D9_MERGE at 0. The
  // back end can still refuse a single picture through merge_ok, or all of them through its
  // start-up check.
  const merge_case cases[] = {
      {"default", nullptr, nullptr, 1, true},
      {"not this picture", nullptr, nullptr, 0, false},
      {"runs off", "0", nullptr, 1, false},
      {"merge off", nullptr, "0", 1, false},
      {"runs before merge", "1", "0", 1, true},
      {"off after the start-up check", nullptr, nullptr, 1, false, true},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::scoped_switch runs("KT_D9_RUNS", c.runs);
    kt_test::scoped_switch merge("KT_D9_MERGE", c.merge);
    fresh();
    r3d_d9_runs_off(c.checked_off);
    r3d_d9_inline(1);
    d9_ops_record rec;
    rec.merge_ok = c.merge_ok;
    d9_field f;
    r3d_d9_draw(applied(f, rec), &rec.ops);
    EXPECT_EQ(rec.count("prep"), c.merged ? 1 : 0);
    // Unmerged, the field's two draws go out one by one; a merged picture makes no such call.
    EXPECT_EQ(rec.count("draw "), c.merged ? 0 : 2);
  }
}

TEST_F(D9Draw, APictureWithoutDrawsOrTargetOnlyBeginsAndEnds) {
  d9_ops_record rec;
  submit(nullptr, 1);  // the 2D alone
  r3d_d9_packet_t* p = take();
  ASSERT_NE(p, nullptr);
  r3d_d9_draw(p, &rec.ops);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin field 1 serial 1 u 0", "end field 1"}));
  d9_field f;
  rec.target_w = 0;
  // A target without width ends the picture before any draw, although this field has two. The
  // first picture's calls are gone, since applied() clears the record.
  r3d_d9_draw(applied(f, rec, 2), &rec.ops);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin field 2 serial 2 u 0", "end field 2"}));
}

TEST_F(D9Draw, ADrawPastThePacketsListsIsLeftOut) {
  d9_ops_record rec;
  d9_field f;
  f.draws.push_back(r3d_gpu_draw_t{0, 3, 0, 7, 0, 0, 0, 0});   // no instance 7
  f.draws.push_back(r3d_gpu_draw_t{0, 3, 0, 0, 40, 0, 0, 0});  // no viewport 40
  r3d_d9_draw(applied(f, rec), &rec.ops);
  // The field's own two draws still go out; the bad ones are skipped singly and each is counted.
  EXPECT_EQ(rec.count("draw "), 2);
  EXPECT_EQ(r3d_d9_bad_draws(), 2u);
}

}  // namespace
