// Interpolation between fields: which pairs of poses blend and which are
// rejected (and counted) for what, the blend at a weight with its
// rotation, scale and translation, pairing by identity with duplicates in
// order, a match whose arrays cannot grow, and the camera-cut tests.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/time/r3d_interp.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using vec3 = std::array<float, 3>;

// A pose turned by angle about z, its axes scaled, then translated.
r3d_gpu_inst_t pose(float angle, vec3 scale = {1, 1, 1}, vec3 at = {0, 0, 0}) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  r3d_gpu_inst_t inst{};
  float* rows[3] = {inst.r0, inst.r1, inst.r2};
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) rows[i][k] = r[i][k] * scale[k];
    rows[i][3] = at[i];
  }
  inst.im[0] = 1;
  return inst;
}

r3d_gpu_meta_t meta(uint64_t identity, uint32_t viewport = 0, uint32_t snap = 0) {
  r3d_gpu_meta_t m{};
  m.identity = identity;
  m.viewport = viewport;
  m.snap = snap;
  return m;
}

// A camera 3 x 4: turned by angle about y, at translation t.
std::array<float, 12> camera(vec3 t = {0, 0, 0}, float angle = 0) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, 0, s, t[0], 0, 1, 0, t[1], -s, 0, c, t[2]};
}

r3d_gpu_vp_t viewport_with(const std::array<float, 12>& cam) {
  r3d_gpu_vp_t vp{};
  std::memcpy(vp.camera, cam.data(), sizeof vp.camera);
  return vp;
}

void expect_rows_near(const r3d_gpu_inst_t& got, const r3d_gpu_inst_t& want, float tolerance) {
  const float* g[3] = {got.r0, got.r1, got.r2};
  const float* w[3] = {want.r0, want.r1, want.r2};
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 4; k++) EXPECT_NEAR(g[i][k], w[i][k], tolerance) << "row " << i << " column " << k;
  }
}

class R3dInterp : public ::testing::Test {
 protected:
  void SetUp() override { ip_ = r3d_interp_new(nullptr); }
  void TearDown() override {
    r3d_alloc_reset();
    r3d_interp_free(ip_);
  }
  std::array<uint32_t, k_ip_stat_count> stats() const {
    std::array<uint32_t, k_ip_stat_count> s{};
    r3d_interp_stats(ip_, s.data());
    return s;
  }
  // One pair of one identity, matched.
  void match_pair(const r3d_gpu_inst_t& before, const r3d_gpu_inst_t& now, uint32_t snap = 0) {
    prev_ = {before};
    cur_ = {now};
    const r3d_gpu_meta_t pm[] = {meta(7)}, cm[] = {meta(7, 0, snap)};
    r3d_interp_match(ip_, prev_.data(), pm, 1, cur_.data(), cm, 1, 0);
  }
  r3d_gpu_inst_t blend_at(float w) const {
    r3d_gpu_inst_t out{};
    r3d_interp_apply(ip_, prev_.data(), cur_.data(), 1, w, &out);
    return out;
  }

  r3d_interp_t* ip_ = nullptr;
  std::vector<r3d_gpu_inst_t> prev_, cur_;
};

// ---- configuration ----

TEST_F(R3dInterp, DefaultsHoldUntilASwitchOverridesOneAtCreation) {
  float cfg[k_ip_cfg_count];
  r3d_interp_cfg(ip_, cfg);
  const float defaults[] = {1.2f, 200.0f, 0.6f, 0.1f, 4.0f};
  for (int i = 0; i < k_ip_cfg_count; i++) EXPECT_EQ(cfg[i], defaults[i]) << i;
  kt_test::scoped_switch move("KT_INTERP_MOVE", "50.5");
  r3d_interp_t* other = r3d_interp_new(nullptr);
  ASSERT_NE(other, nullptr);
  r3d_interp_cfg(other, cfg);
  EXPECT_EQ(cfg[k_ip_move], 50.5f);
  EXPECT_EQ(cfg[k_ip_angle], 1.2f);
  r3d_interp_free(other);
  r3d_interp_free(nullptr);
}

// ---- judging pairs ----

TEST_F(R3dInterp, EachPairIsBlendedOrCountedUnderTheReasonThatRejectsIt) {
  r3d_gpu_inst_t skewed = pose(0);
  skewed.r0[1] = 0.03f;  // the second axis leans 0.03 towards the first
  skewed.r1[1] = std::sqrt(1 - 0.03f * 0.03f);
  r3d_gpu_inst_t flat = pose(0);
  flat.r0[2] = flat.r1[2] = flat.r2[2] = 0;
  struct Case {
    const char* name;
    r3d_gpu_inst_t before, now;
    int counted;
  } cases[] = {
      {"identical poses", pose(0.3f), pose(0.3f), k_ip_blendable},
      {"a turn below the limit", pose(0), pose(1.15f), k_ip_blendable},
      {"a turn past the limit", pose(0), pose(1.25f), k_ip_angle_rejects},
      {"a half turn", pose(0), pose(3.14159f), k_ip_angle_rejects},
      {"a move of exactly the limit", pose(0), pose(0, {1, 1, 1}, {200, 0, 0}), k_ip_blendable},
      {"a move a hair past the limit", pose(0), pose(0, {1, 1, 1}, {200.0001f, 0, 0}), k_ip_move_rejects},
      {"a growing scale", pose(0, {1, 1, 1}), pose(0, {2, 3, 0.5f}), k_ip_blendable},
      {"mirrored with mirrored", pose(0, {-1, 1, 1}), pose(0.5f, {-1, 1, 1}), k_ip_blendable},
      {"mirrored with unmirrored", pose(0, {-1, 1, 1}), pose(0), k_ip_sign_rejects},
      {"axes 0.03 from square", pose(0), skewed, k_ip_shape_rejects},
      {"an axis without length", flat, pose(0), k_ip_shape_rejects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = stats();
    match_pair(c.before, c.now);
    const auto after = stats();
    EXPECT_EQ(after[c.counted], before[c.counted] + 1);
    EXPECT_EQ(after[k_ip_matched], before[k_ip_matched] + 1);
    EXPECT_EQ(r3d_interp_partner(ip_, 0), c.counted == k_ip_blendable ? 0 : -1);
  }
}

// A snapped instance is paired, so it uses up its partner, but never blends.
TEST_F(R3dInterp, ASnappedInstanceIsPairedButNotBlended) {
  match_pair(pose(0), pose(0.1f), 1);
  const auto s = stats();
  EXPECT_EQ(s[k_ip_matched], 1u);
  EXPECT_EQ(s[k_ip_snap], 1u);
  EXPECT_EQ(s[k_ip_blendable], 0u);
  EXPECT_EQ(r3d_interp_partner(ip_, 0), -1);
}

// The world limit is per field: a jump of 5 world units is too far for one
// field and within the limit for two. Without cameras there is no test.
TEST_F(R3dInterp, WorldMotionIsJudgedPerFieldThroughEachFieldsCamera) {
  const r3d_gpu_vp_t cams[] = {viewport_with(camera())};
  struct Case {
    const char* name;
    bool cameras;
    float dt;
    int counted;
  } cases[] = {{"one field", true, 1, k_ip_world_rejects},
               {"two fields", true, 2, k_ip_blendable},
               {"no cameras", false, 1, k_ip_blendable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cameras) r3d_interp_set_cams(ip_, cams, 1, cams, 1, c.dt);
    const auto before = stats();
    match_pair(pose(0), pose(0, {1, 1, 1}, {5, 0, 0}));
    EXPECT_EQ(stats()[c.counted], before[c.counted] + 1);
  }
  // The cameras served one match only.
  match_pair(pose(0), pose(0, {1, 1, 1}, {5, 0, 0}));
  EXPECT_EQ(r3d_interp_partner(ip_, 0), 0);
}

// ---- pairing ----

TEST_F(R3dInterp, DuplicatesOfOneIdentityPairInOrderPerViewport) {
  const std::vector<r3d_gpu_inst_t> prev = {pose(0, {1, 1, 1}, {0, 0, 0}), pose(0, {1, 1, 1}, {1, 0, 0}),
                                            pose(0, {1, 1, 1}, {2, 0, 0}), pose(0, {1, 1, 1}, {3, 0, 0})};
  const r3d_gpu_meta_t pm[] = {meta(5), meta(5), meta(5), meta(5, 1)};
  const std::vector<r3d_gpu_inst_t> cur(6, pose(0));
  const r3d_gpu_meta_t cm[] = {meta(5), meta(0), meta(5), meta(5), meta(5), meta(9)};
  r3d_interp_match(ip_, prev.data(), pm, 4, cur.data(), cm, 6, 0);
  const int32_t partners[] = {0, -1, 1, 2, -1, -1};
  for (uint32_t j = 0; j < 6; j++) EXPECT_EQ(r3d_interp_partner(ip_, j), partners[j]) << j;
  EXPECT_EQ(r3d_interp_partner(ip_, 6), -1);  // past the results
  const auto s = stats();
  EXPECT_EQ(s[k_ip_matches], 1u);
  EXPECT_EQ(s[k_ip_seen], 6u);
  EXPECT_EQ(s[k_ip_matched], 3u);
  EXPECT_EQ(s[k_ip_unmatched], 2u);  // the fourth of viewport 0, and identity 9
  EXPECT_EQ(s[k_ip_no_identity], 1u);
}

// A match whose arrays cannot grow leaves nothing blendable; the next one
// that can grow pairs again.
TEST_F(R3dInterp, AMatchThatCannotGrowItsArraysBlendsNothing) {
  r3d_alloc_install({.modules = k_r3d_alloc_interp, .succeed = 0});
  match_pair(pose(0), pose(0.1f));
  EXPECT_EQ(r3d_interp_partner(ip_, 0), -1);
  r3d_gpu_inst_t out{};
  r3d_interp_apply(ip_, prev_.data(), cur_.data(), 1, 0.5f, &out);
  EXPECT_EQ(std::memcmp(&out, &cur_[0], sizeof out), 0);
  r3d_alloc_reset();
  match_pair(pose(0), pose(0.1f));
  EXPECT_EQ(r3d_interp_partner(ip_, 0), 0);
}

// ---- blending ----

TEST_F(R3dInterp, TheBlendTurnsScalesAndMovesAtTheWeight) {
  r3d_gpu_inst_t now = pose(1.0f, {3, 3, 3}, {10, -4, 2});
  now.im[1] = 0.5f;
  now.iu[0] = 9;
  match_pair(pose(0, {1, 1, 1}, {0, 0, 0}), now);
  ASSERT_EQ(r3d_interp_partner(ip_, 0), 0);
  // Halfway: half the turn at scale 2 (a lerp of the rows would shrink it).
  const r3d_gpu_inst_t half = blend_at(0.5f);
  expect_rows_near(half, pose(0.5f, {2, 2, 2}, {5, -2, 1}), 1e-5f);
  EXPECT_EQ(half.im[1], 0.5f);  // everything but the rows is the current instance's
  EXPECT_EQ(half.iu[0], 9u);
  expect_rows_near(blend_at(0), prev_[0], 1e-5f);
  expect_rows_near(blend_at(-2), prev_[0], 1e-5f);
  for (float w : {1.0f, 1.5f}) {
    const r3d_gpu_inst_t all = blend_at(w);
    EXPECT_EQ(std::memcmp(&all, &cur_[0], sizeof all), 0) << w;
  }
}

TEST_F(R3dInterp, IdenticalAndMirroredPosesBlendToWhatTheyShould) {
  match_pair(pose(0.7f, {2, 1, 1}, {1, 2, 3}), pose(0.7f, {2, 1, 1}, {1, 2, 3}));
  expect_rows_near(blend_at(0.3f), cur_[0], 1e-5f);
  match_pair(pose(0, {-1, 1, 1}), pose(0.5f, {-1, 1, 1}));
  expect_rows_near(blend_at(0.5f), pose(0.25f, {-1, 1, 1}), 1e-5f);
}

TEST_F(R3dInterp, WithoutAMatchTheApplyIsACopy) {
  cur_ = {pose(0.2f), pose(0.4f)};
  prev_ = cur_;
  std::vector<r3d_gpu_inst_t> out(2);
  r3d_interp_apply(ip_, prev_.data(), cur_.data(), 2, 0.5f, out.data());
  EXPECT_EQ(std::memcmp(out.data(), cur_.data(), 2 * sizeof(r3d_gpu_inst_t)), 0);
}

// ---- camera cuts ----

TEST_F(R3dInterp, ACameraCutIsAJumpInSpeedOrTurnNotASteadyMotion) {
  struct Case {
    const char* name;
    bool older;
    std::array<float, 12> before_prev, prev, cur;
    float dt, dt2;
    int cut;
  } cases[] = {
      {"moving 2.0 a field alone", false, {}, camera(), camera({2, 0, 0}), 1, 1, 0},
      {"moving 3.0 a field alone", false, {}, camera(), camera({3, 0, 0}), 1, 1, 1},
      {"moving 4.0 over two fields", false, {}, camera(), camera({0, 0, 4}), 2, 1, 0},
      {"turning 0.3 a field alone", false, {}, camera(), camera({}, 0.3f), 1, 1, 0},
      {"turning 0.5 a field alone", false, {}, camera(), camera({}, 0.5f), 1, 1, 1},
      {"a steady dolly of 3.0", true, camera(), camera({3, 0, 0}), camera({6, 0, 0}), 1, 1, 0},
      {"a steady dolly over uneven fields", true, camera(), camera({6, 0, 0}), camera({9, 0, 0}), 1, 2, 0},
      {"a dolly that stops", true, camera(), camera({3, 0, 0}), camera({3, 0, 0}), 1, 1, 1},
      {"a steady pan of 0.3", true, camera(), camera({}, 0.3f), camera({}, 0.6f), 1, 1, 0},
      {"a pan that doubles", true, camera(), camera({}, 0.3f), camera({}, 0.9f), 1, 1, 1},
      {"a camera without rows", false, {}, camera(), std::array<float, 12>{}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        r3d_interp_cam_cut(ip_, c.older ? c.before_prev.data() : nullptr, c.prev.data(), c.cur.data(), c.dt, c.dt2),
        c.cut);
  }
}

// The field's cut test keeps each viewport's last two cameras; after a cut
// the motion before it is not trusted, and an empty field forgets the cut.
TEST_F(R3dInterp, TheFieldsCutTestFollowsEachViewportsHistory) {
  struct Step {
    uint64_t field;
    float x;  // viewport 0's camera
    int cut;
  } steps[] = {
      {10, 0, 0},   // no history yet
      {11, 2, 0},   // 2.0 alone is no cut
      {12, 4, 0},   // steady
      {14, 8, 0},   // steady over two fields
      {15, 14, 1},  // a jump
      {16, 20, 1},  // 6.0 again, but judged alone after the cut
      {17, 22, 0},
  };
  for (const Step& s : steps) {
    const r3d_gpu_vp_t vps[] = {viewport_with(camera({s.x, 0, 0})), viewport_with(camera({0, 0, 1}))};
    EXPECT_EQ(r3d_interp_cut_frame(ip_, vps, 2, s.field), s.cut) << "field " << s.field;
  }
  EXPECT_EQ(stats()[k_ip_cuts], 2u);
  EXPECT_EQ(r3d_interp_cut_frame(ip_, nullptr, 0, 18), 0);
}

// ---- keys and world positions ----

TEST_F(R3dInterp, KeysAreOddAndDifferByViewportAndDuplicate) {
  const uint64_t k = r3d_interp_key(0, 0);
  EXPECT_EQ(k & 1, 1u);
  EXPECT_NE(r3d_interp_key(5, 0), r3d_interp_key(5, 1));
  EXPECT_NE(r3d_interp_key(5, 0), r3d_interp_key(5, 0, 1));
  EXPECT_NE(r3d_interp_key(5, 0, 1), r3d_interp_key(5, 0, 2));
}

TEST_F(R3dInterp, AWorldPositionUndoesTheCameraIncludingItsScale) {
  // A camera scaled by 2, turned a quarter about y, at (1, 2, 3).
  std::array<float, 12> cam = camera({1, 2, 3}, 1.5707964f);
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) cam[4 * i + k] *= 2;
  }
  // The view-space point the camera makes of world point (4, 5, 6).
  const float world[3] = {4, 5, 6};
  float view[3];
  for (int i = 0; i < 3; i++)
    view[i] = cam[4 * i] * world[0] + cam[4 * i + 1] * world[1] + cam[4 * i + 2] * world[2] + cam[4 * i + 3];
  const r3d_gpu_inst_t p = pose(0, {1, 1, 1}, {view[0], view[1], view[2]});
  float out[3];
  ASSERT_EQ(r3d_interp_world(cam.data(), p.r0, out), 1);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], world[i], 1e-4f) << i;
  const std::array<float, 12> none{};
  EXPECT_EQ(r3d_interp_world(none.data(), p.r0, out), 0);
}


// ---- KT_INTERP_DBG ----

// Rejected pairs stay paired, and the debug switch reports them: shape
// rejections only up to their own small limit, camera cuts each time.
TEST_F(R3dInterp, RejectedPairsKeepTheirPartnerAndTheDebugSwitchReportsThemWithinLimits) {
  kt_test::scoped_switch dbg("KT_INTERP_DBG", "1");
  r3d_gpu_inst_t flat = pose(0);
  flat.r0[0] = flat.r1[0] = flat.r2[0] = 0;
  std::vector<r3d_gpu_inst_t> before, now;
  std::vector<r3d_gpu_meta_t> before_meta, now_meta;
  for (uint64_t id = 1; id <= 45; id++) {
    before.push_back(flat);
    now.push_back(pose(0));
    before_meta.push_back(meta(id));
    now_meta.push_back(meta(id));
  }
  before.push_back(pose(0));
  now.push_back(pose(2.0f));  // turned past the limit
  before_meta.push_back(meta(99));
  now_meta.push_back(meta(99));
  kt_test::capture_log_begin();
  r3d_interp_match(ip_, before.data(), before_meta.data(), uint32_t(before.size()), now.data(), now_meta.data(),
                   uint32_t(now.size()), 0);
  const std::string log = kt_test::capture_log_end();
  size_t shape_lines = 0;
  for (size_t at = log.find("[interp] shape:"); at != std::string::npos; at = log.find("[interp] shape:", at + 1)) {
    shape_lines++;
  }
  EXPECT_EQ(shape_lines, 40u);
  EXPECT_NE(log.find("[interp] angle: identity 0000000000000063 viewport 0"), std::string::npos);
  EXPECT_EQ(r3d_interp_pair(ip_, 45), 45);
  EXPECT_EQ(r3d_interp_partner(ip_, 45), -1);
  EXPECT_EQ(r3d_interp_pair(ip_, 46), -1);  // past the results
  const std::array<float, 12> still = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const std::array<float, 12> jumped = {1, 0, 0, -50, 0, 1, 0, 0, 0, 0, 1, 0};
  kt_test::capture_log_begin();
  EXPECT_EQ(r3d_interp_cam_cut(ip_, nullptr, still.data(), jumped.data(), 1, 1), 1);
  EXPECT_NE(kt_test::capture_log_end().find("[interp] camera cut: step 50.0000"), std::string::npos);
}

}  // namespace
