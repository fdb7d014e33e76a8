// Blended pictures: when a picture is blended, its factor from the fit and
// the clock, the blended instances and projections, matching once per pair
// of fields, and the camera-cut note on packets.
#include "render/core/blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render/core/packets.h"

namespace {

constexpr uint64_t k_origin_us = 1000000;
constexpr double k_grid_us = 16667;

uint64_t g_now;
uint64_t fake_now() { return g_now; }
void fake_sleep(uint32_t) {}
constexpr rc_clock_t k_fake{fake_now, fake_sleep};

// When field f was submitted on the fit's grid.
uint64_t field_time(double f) { return k_origin_us + uint64_t(k_grid_us * f); }

// A fit of eight fields exactly on the grid: its line is field_time.
rc_fit_t grid_fit() {
  rc_fit_t fit{};
  for (int f = 1; f <= 8; ++f) rc_fit_push(&fit, f, double(field_time(f)));
  return fit;
}

// One field's GPU build: two viewports with identity cameras and an
// instance that keeps its identity from field to field, moving along x,
// plus one whose identity is new every field.
struct field_build {
  r3d_vp_t vp[2]{};
  r3d_gpu_vp_t gvp[2]{};
  r3d_gpu_inst_t inst[2]{};
  r3d_gpu_meta_t meta[2]{};
  r3d_gpu_frame_t gpu{};
  r3d_frame_t build{};
  rc_blend_in_t in{};

  field_build(uint64_t field, uint64_t serial, float x, float projection) {
    for (int i = 0; i < 2; ++i) {
      vp[i] = r3d_vp_t{};
      vp[i].width = 496;
      vp[i].height = 384;
      float camera[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
      std::memcpy(gvp[i].camera, camera, sizeof camera);
      for (float& term : gvp[i].proj) term = projection + i;
      inst[i] = pose(i == 0 ? x : 100 + x);
      meta[i].identity = i == 0 ? 0x1111 : 0x9000 + field;
      meta[i].viewport = 0;
    }
    gpu.vp = gvp;
    gpu.inst = inst;
    gpu.meta = meta;
    gpu.ninst = 2;
    build.viewports = vp;
    build.viewport_count = 2;
    build.gpu = &gpu;
    in = rc_blend_in_t{field, serial, 1, 1, 1, 0, &build};
  }
  static r3d_gpu_inst_t pose(float x) {
    r3d_gpu_inst_t i{};
    i.r0[0] = i.r1[1] = i.r2[2] = 1;
    i.r0[3] = x;
    i.im[0] = i.im[1] = 1;
    return i;
  }
  field_build(const field_build&) = delete;
};

class Blend : public testing::Test {
 protected:
  void SetUp() override {
    state = rc_blend_new();
    ASSERT_NE(state.ip, nullptr);
    fit = grid_fit();
  }
  void TearDown() override { rc_blend_free(&state); }
  // The picture at time now between q and p.
  const r3d_frame_t* picture(const field_build& p, const field_build* q, uint64_t now, int shot = 0) {
    g_now = now;
    return rc_blend_prepare(&state, p.in, q ? &q->in : nullptr, shot, &fit, &k_fake);
  }
  uint32_t matches() const {
    uint32_t stats[k_ip_stat_count];
    r3d_interp_stats(state.ip, stats);
    return stats[k_ip_matches];
  }
  rc_blend_t state{};
  rc_fit_t fit{};
};

TEST_F(Blend, WeightLagsTheNewestFieldByOnePeriod) {
  double b, a;
  fit_eval(&fit, &b, &a);
  ASSERT_DOUBLE_EQ(a, k_grid_us);
  double t = b + a * 8;  // the newest field's fitted time
  struct row {
    double at;
    uint64_t q;
    double w;
  } rows[] = {
      {0, 7, 0},   {-a, 7, 0},  {a, 7, 1},    {a / 4, 7, 0.25}, {3 * a, 7, 1},
      {0, 6, 0.5}, {a, 6, 1.0}, {0, 4, 0.75}, {-a / 2, 7, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "at T + " << r.at << ", q = " << r.q);
    EXPECT_NEAR(rc_blend_weight(b, a, uint64_t(t + r.at), 8, r.q), r.w, 1e-4);
  }
  // Never a division by a zero field distance.
  EXPECT_EQ(rc_blend_weight(b, a, uint64_t(t), 8, 8), 0.0);
}

TEST_F(Blend, OnlyAPairOfNearbyUnlockedGpuFieldsIsBlended) {
  struct row {
    const char* what;
    void (*change)(field_build& p, field_build& q, int& shot);
    bool blended;
  } rows[] = {
      {"one field apart", [](field_build&, field_build&, int&) {}, true},
      {"four fields apart", [](field_build& p, field_build&, int&) { p.in.field = 11; }, true},
      {"five fields apart", [](field_build& p, field_build&, int&) { p.in.field = 12; }, false},
      {"the same field", [](field_build& p, field_build&, int&) { p.in.field = 7; }, false},
      {"q newer", [](field_build& p, field_build&, int&) { p.in.field = 6; }, false},
      {"frame rate locked", [](field_build& p, field_build&, int&) { p.in.unlocked = 0; }, false},
      {"a screenshot", [](field_build&, field_build&, int& shot) { shot = 1; }, false},
      {"a camera cut at p", [](field_build& p, field_build&, int&) { p.in.camera_cut = 1; }, false},
      {"q without 3D", [](field_build&, field_build& q, int&) { q.in.has_3d = 0; }, false},
      {"p not a GPU frame", [](field_build& p, field_build&, int&) { p.in.gpu = 0; }, false},
      {"q without metadata", [](field_build&, field_build& q, int&) { q.gpu.meta = nullptr; }, false},
      {"p without instances", [](field_build& p, field_build&, int&) { p.gpu.ninst = 0; }, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    field_build q(7, 1, 0, 1), p(8, 2, 2, 3);
    int shot = 0;
    r.change(p, q, shot);
    const r3d_frame_t* out = picture(p, &q, field_time(8.5), shot);
    EXPECT_EQ(out != nullptr, r.blended);
    if (!r.blended) {
      EXPECT_EQ(state.cap_w, -1.0f);
    }
  }
  field_build p(8, 2, 2, 3);
  EXPECT_EQ(picture(p, nullptr, field_time(8.5)), nullptr);
  rc_blend_t none{};
  none.cap_w = 0.5f;
  field_build q(7, 1, 0, 1);
  EXPECT_EQ(rc_blend_prepare(&none, p.in, &q.in, 0, &fit, &k_fake), nullptr);
  EXPECT_EQ(none.cap_w, -1.0f);
}

TEST_F(Blend, TheCopyBlendsMatchedInstancesAndLeavesThePacketsAlone) {
  field_build q(7, 1, 0, 1), p(8, 2, 2, 3);
  const r3d_frame_t* out = picture(p, &q, field_time(8.5));
  ASSERT_NE(out, nullptr);
  EXPECT_NEAR(state.cap_w, 0.5f, 1e-3);
  ASSERT_NE(out->gpu, nullptr);
  EXPECT_NE(out, &p.build);
  EXPECT_NE(out->gpu->inst, p.inst);
  EXPECT_EQ(out->gpu->ninst, 2u);
  EXPECT_EQ(out->gpu->meta, p.meta);
  EXPECT_EQ(out->viewports, p.vp);
  EXPECT_NEAR(out->gpu->inst[0].r0[3], 1.0f, 1e-3);  // halfway from 0 to 2
  EXPECT_EQ(out->gpu->inst[1].r0[3], 102.0f);        // no partner: as it is
  EXPECT_EQ(p.inst[0].r0[3], 2.0f);
  EXPECT_EQ(q.inst[0].r0[3], 0.0f);
  // Later in the period the pose is the newest field's.
  out = picture(p, &q, field_time(9.5));
  EXPECT_EQ(state.cap_w, 1.0f);
  EXPECT_EQ(std::memcmp(out->gpu->inst, p.inst, sizeof p.inst), 0);
}

TEST_F(Blend, APairIsMatchedOnceHoweverOftenItIsDrawn) {
  field_build q(7, 1, 0, 1), p(8, 2, 2, 3), next(9, 3, 4, 5);
  ASSERT_NE(picture(p, &q, field_time(8.2)), nullptr);
  ASSERT_NE(picture(p, &q, field_time(8.6)), nullptr);
  EXPECT_EQ(matches(), 1u);
  ASSERT_NE(picture(next, &p, field_time(9.5)), nullptr);
  EXPECT_EQ(matches(), 2u);
  EXPECT_NEAR(state.gpu.inst[0].r0[3], 3.0f, 1e-3);
  // A pair with one serial in common is a new pair too, whichever side.
  field_build again(9, 4, 4, 5), older(7, 5, 0, 1);
  ASSERT_NE(picture(again, &p, field_time(9.5)), nullptr);
  EXPECT_EQ(matches(), 3u);
  ASSERT_NE(picture(again, &older, field_time(9.5)), nullptr);
  EXPECT_EQ(matches(), 4u);
}

TEST_F(Blend, ProjectionsOfViewportsThatKeptTheirRectangleAreBlended) {
  struct row {
    const char* what;
    void (*change)(field_build& q);
    float w0, w1;  // the expected projection terms of the two viewports
    bool own;      // the copy has viewport records of its own
  } rows[] = {
      {"the same rectangles", [](field_build&) {}, 2, 3, true},
      {"viewport 1 moved", [](field_build& q) { q.vp[1].x = 8; }, 2, 4, true},
      {"a NaN in viewport 0",
       [](field_build& q) { q.vp[0].height = std::numeric_limits<float>::quiet_NaN(); }, 3, 3, true},
      {"another viewport count", [](field_build& q) { q.build.viewport_count = 1; }, 3, 4, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    field_build q(7, 1, 0, 1), p(8, 2, 2, 3);
    r.change(q);
    const r3d_frame_t* out = picture(p, &q, field_time(8.5));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->gpu->vp != p.gvp, r.own);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(out->gpu->vp[0].proj[k], r.w0, 1e-3);
      EXPECT_NEAR(out->gpu->vp[1].proj[k], r.w1, 1e-3);
    }
    // Everything but the projection is the newest field's.
    EXPECT_EQ(std::memcmp(out->gpu->vp[1].camera, p.gvp[1].camera, sizeof p.gvp[1].camera), 0);
    EXPECT_EQ(p.gvp[0].proj[0], 3.0f);
  }
}

// ---- the render thread's state ----

// A packet whose build is one of the fixture's.
struct fixture_packet {
  pk_packet packet{};
  explicit fixture_packet(const field_build& f) {
    packet.field = f.in.field;
    packet.serial = f.in.serial;
    packet.unlocked = 1;
    packet.has_3d = 1;
    packet.gpu = 1;
    packet.build = f.build;
    packet.gpu_frame = f.gpu;
    packet.build.gpu = &packet.gpu_frame;
  }
};

// A camera that moves one unit a field along x; at field 5 it jumps.
void move_camera(field_build& f) {
  for (r3d_gpu_vp_t& v : f.gvp) v.camera[3] = f.in.field == 5 ? -50.0f : -float(f.in.field);
}

// The render thread's state and clock are the core's: put back after each
// case, whatever it left.
class BlendInstance : public testing::Test {
 protected:
  void TearDown() override {
    rc_blend_stop();
    rc_pacing_reset();
  }
};

TEST_F(BlendInstance, PacketsNoteCutsAndPicturesBlendOverTheFitAndTheClock) {
  rc_set_clock(&k_fake);
  rc_pacing_start();
  for (int f = 1; f <= 8; ++f) rc_fit_record(f, field_time(f));
  rc_blend_start();
  ASSERT_NE(rc_blend_state()->ip, nullptr);

  for (uint64_t field = 2; field <= 6; ++field) {
    field_build f(field, field, 0, 1);
    move_camera(f);
    fixture_packet packet(f);
    packet.packet.camera_cut = 7;
    rc_blend_note_field(&packet.packet);
    EXPECT_EQ(packet.packet.camera_cut, field == 5 || field == 6 ? 1 : 0) << "field " << field;
  }
  // A packet without a GPU frame notes no cut and leaves the history.
  field_build flat(7, 7, 0, 1);
  fixture_packet cpu(flat);
  cpu.packet.gpu = 0;
  rc_blend_note_field(&cpu.packet);
  EXPECT_EQ(cpu.packet.camera_cut, 0);

  field_build q(7, 1, 0, 1), p(8, 2, 2, 3);
  fixture_packet qp(q), pp(p);
  g_now = field_time(8.25);
  float w = 0;
  const r3d_frame_t* out = rc_blend_picture(&pp.packet, &qp.packet, 0, &w);
  ASSERT_NE(out, nullptr);
  EXPECT_NEAR(w, 0.25f, 1e-3);
  EXPECT_EQ(rc_blend_cap_w(), w);
  EXPECT_NEAR(out->gpu->inst[0].r0[3], 0.5f, 1e-3);
  EXPECT_EQ(rc_blend_picture(&pp.packet, nullptr, 0, &w), nullptr);
  EXPECT_EQ(w, -1.0f);
  EXPECT_EQ(rc_blend_cap_w(), -1.0f);

  rc_blend_stop();
  EXPECT_EQ(rc_blend_state()->ip, nullptr);
  EXPECT_EQ(rc_blend_picture(&pp.packet, &qp.packet, 0, &w), nullptr);
}

}  // namespace
