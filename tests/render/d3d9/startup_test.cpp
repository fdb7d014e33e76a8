// The Direct3D 9 back end's start-up and shut-down over the memory-backed
// device: the back buffer's size, the operations table as start-up leaves
// it, the arena's switches and the vertex limit, the experiment, the 2D
// decision, every failure with its line and nothing left behind, and
// shut-down's order with its accounting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/d3d9/frame_state.h"
#include "render/tg_snap.h"
#include "tests/render/d3d9/d3d9_up_fixture.h"

namespace {

using D3d9Startup = kt_test::D3d9Up;
using kt_test::scoped_switch;

// Checks from two sides: the back end's accounting table must hold no object, and the fake device
// must count nothing of its own still alive. An object that was never booked is missed by the
// first test but caught by the second.
bool nothing_left(const kt_test::d3d9_fake& f) {
  for (const d3d9_mem_entry_t& e : g_d3d9.mem)
    if (e.object) return false;
  return f.textures.empty() && f.buffers.empty() && f.surfaces == 0 && f.shaders == 0 && f.device == 0 &&
         f.object == 0;
}

// Each side falls back on its own: a 0 x 480 client gives 496 x 480, the width from the 496 x 384
// canvas and the height from the client. The rows share one fake, so the back end is also brought
// up again after a shut-down.
TEST_F(D3d9Startup, TheBackBufferTakesTheClientSizeOrTheCanvasWhereASideIsEmpty) {
  const struct {
    uint32_t client_w, client_h, bb_w, bb_h;
  } rows[] = {{640, 480, 640, 480}, {0, 480, 496, 480}, {640, 0, 640, 384}, {0, 0, 496, 384}};
  for (const auto& r : rows) {
    fake_->client_w = r.client_w;
    fake_->client_h = r.client_h;
    std::string log;
    ASSERT_EQ(up(&log), 1) << log;
    const d3d9_frame_view_t v = r3d_d3d9_view();
    EXPECT_EQ(v.bb_w, r.bb_w);
    EXPECT_EQ(v.bb_h, r.bb_h);
    // The fake's calls are not cleared between rows, so the last such line is this row's.
    EXPECT_EQ(fake_->lines("create_device").back(),
              "create_device " + std::to_string(r.bb_w) + " " + std::to_string(r.bb_h));
    EXPECT_EQ(r3d_d3d9_ready(), 1);
    r3d_d3d9_shutdown();
    EXPECT_TRUE(nothing_left(*fake_));
  }
}

TEST_F(D3d9Startup, TheTableIsFilledAsTheCoreExpectsAndTheSwitchesSetItsValues) {
  std::string log;
  ASSERT_EQ(up(&log), 1);
  r3d_d9_ops_t& t = table();
  EXPECT_EQ(t.begin, be_begin);
  EXPECT_EQ(t.end, be_end);
  EXPECT_NE(t.sheet_tiles, nullptr);
  EXPECT_EQ(t.sheet_done, nullptr);
  EXPECT_EQ(t.rows_compact_range_kept.first, 1u);
  EXPECT_EQ(t.tc_ok_budget.second, 0u);
  EXPECT_EQ(t.tc_load_drop.first, 0u);
  EXPECT_EQ(t.half_pixel_depth_k.first, 1.0f);
  EXPECT_EQ(t.half_pixel_depth_k.second, 0.125f);
  EXPECT_NE(log.find("[2d] the CPU's layers (KT_2D_GPU=0)\n"), std::string::npos) << log;
  // The refill mark is the vertex limit less 131,072: 524000 - 131072 = 392928.
  EXPECT_NE(log.find("vertex buffer at most 524000 vertices (64.0 MB), the mesh cache refilled past 392928"),
            std::string::npos)
      << log;
  r3d_d3d9_shutdown();

  // A depth factor of zero or below is not taken and the default 0.125 stands, while 0.5 is used
  // as given. These values are exact in binary, so the floats can be compared for equality.
  const struct {
    const char* depth_k;
    float expect;
  } rows[] = {{"0", 0.125f}, {"-1", 0.125f}, {"0.5", 0.5f}};
  for (const auto& r : rows) {
    scoped_switch depth("KT_D9_DEPTHK", r.depth_k);
    scoped_switch tiles("KT_D9_SHEET_TILES", "0");
    scoped_switch budget("KT_D9_TC_BUDGET", "4096");
    scoped_switch drop("KT_D9_TC_LOADDROP", "1");
    ASSERT_EQ(up(), 1);
    EXPECT_EQ(table().half_pixel_depth_k.second, r.expect) << r.depth_k;
    EXPECT_EQ(table().sheet_tiles, nullptr);
    EXPECT_EQ(table().tc_ok_budget.second, 4096u);
    EXPECT_EQ(table().tc_load_drop.first, 1u);
    r3d_d3d9_shutdown();
  }
}

// The scene model's limit is the switch's value less 131,072: 262144 gives 131072 and 262145 gives
// 131073. Halving with the remainder dropped would give 131072 for both, so the second row tells
// the two rules apart.
TEST_F(D3d9Startup, TheVertexLimitGoesToTheSceneModel) {
  const struct {
    const char* vmax;
    uint32_t limit;
  } rows[] = {{"262144", 131072}, {"262145", 131073}};
  for (const auto& r : rows) {
    scoped_switch vmax("KT_D9_VMAX", r.vmax);
    ASSERT_EQ(up(), 1);
    EXPECT_EQ(gm_vert_limit(), r.limit) << r.vmax;
    r3d_d3d9_shutdown();
  }
}

TEST_F(D3d9Startup, ExperimentsAreLimitedOrTurnedOffByTheirPrograms) {
  {
    scoped_switch exp("KT_D9_EXP", "4");
    std::string log;
    ASSERT_EQ(up(&log), 1);
    // The text searched for below spans two log lines, so it also holds them next to each other
    // and in this order.
    EXPECT_EQ(g_d3d9.draw_limit, 16u);
    EXPECT_NE(log.find("[d3d9] EXPERIMENT KT_D9_EXP=4: the first draws only; the first KT_D9_DRAWS draws per "
                       "picture\n[d3d9] KT_D9_DRAWS=16: draws past the 16-th of each picture are skipped\n"),
              std::string::npos)
        << log;
    r3d_d3d9_shutdown();
  }
  {
    scoped_switch exp("KT_D9_EXP", "1");
    // Must be set before up(), which builds the programs. Without pspass the experiment goes back
    // to 0 but start-up still succeeds.
    kt_test::g_d3d9_refused = {"pspass"};
    std::string log;
    ASSERT_EQ(up(&log), 1);
    EXPECT_EQ(g_d3d9.experiment, 0);
    EXPECT_NE(log.find("[d3d9] KT_D9_EXP=1 needs the diagnostic shaders: off\n"), std::string::npos) << log;
    // The line that turns the experiment off contains KT_D9_EXP but not the word EXPERIMENT, so
    // this search can only find the announcement.
    EXPECT_EQ(log.find("EXPERIMENT"), std::string::npos) << log;
    r3d_d3d9_shutdown();
  }
}

// The 2D calls of a platform: the read-back gives the probe's pattern, or
// nothing when probe_back is off.
bool g_probe_back;
const tg2d_dev_t k_dev2d = {
    [](d3d9_surf) {},
    [](const d3d9_rect*, uint32_t) {},
    [](const d3d9_rect*) {},
    [](d3d9_surf, uint32_t w, uint32_t h, uint32_t* out) {
      // The read-back reports success for the pattern and for zeros alike, so a bad one can only
      // be noticed by comparing pixels.
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out[y * w + x] = g_probe_back ? tg2d_probe_pixel(x, y) : 0;
      return 1;
    },
    nullptr,
    nullptr,
};

// Each row gets one step further than the row before: the program, the 2D calls, the probe, then
// the synthetic cases. In the probe row zeros come back for 496 x 384 = 190464 pixels, yet 190460
// differ, because the pattern itself is zero at four pixels, pixel 0 among them.
TEST_F(D3d9Startup, TheGpu2dLayersNeedTheSwitchPs2dThe2dCallsAndTheVerdict) {
  scoped_switch gpu("KT_2D_GPU", "1");
  const struct {
    const char* what;
    const char* refused;
    const tg2d_dev_t* dev2d;
    bool probe_back;
    std::vector<const char*> lines;
  } rows[] = {
      {"no ps2d", "ps2d", &k_dev2d, true, {"[2d] GPU layers: the shader ps2d did not build -- the CPU's layers\n"}},
      {"no 2D calls", "", nullptr, true,
       {"[2d] GPU layers: the device has no scissor or rectangle clear -- the CPU's layers\n"}},
      {"a probe that reads nothing back", "", &k_dev2d, false,
       {"[2d] the read-back probe at 496x384: 190460 of 190464 pixels differ (pixel 0: 0x00000000, written "
        "0x00000000)\n",
        "[2d] GPU layers: the read-back probe at 496 wide FAILED -- no verdict possible: the CPU's layers\n",
        "[2d] GPU layers off (the self-test did not pass): the CPU's layers from the field snapshot\n"}},
      // The fake draws nothing, so every case differs from the tile generator.
      {"cases the device does not draw", "", &k_dev2d, true,
       {"[2d] GPU layers (ps2d: name table -> pattern -> palette per pixel) vs the CPU tilegen: 0 of 18 synthetic "
        "states identical",
        "[2d] GPU layers off (the self-test did not pass)"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    tgs_reset();
    kt_test::g_d3d9_refused = {r.refused};
    r3d_d3d9_use_2d(r.dev2d);
    g_probe_back = r.probe_back;
    std::string log;
    ASSERT_EQ(up(&log), 1);
    for (const char* line : r.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Losing the GPU layers does not fail start-up: up() gave 1 and only this flag stays 0. The
    // snapshot is off in the ps2d row alone.
    EXPECT_EQ(r3d_d3d9_view().two_d_gpu, 0);
    EXPECT_EQ(tgs_on(), r.refused[0] ? 0 : 1);
    r3d_d3d9_shutdown();
    EXPECT_TRUE(nothing_left(*fake_));
  }
  // The 2D calls and the snapshot state are global and outlive the test, so they are put back for
  // the next one.
  r3d_d3d9_use_2d(nullptr);
  tgs_reset();
}

TEST_F(D3d9Startup, AFailedStartUpGivesItsLineAndLeavesNothingMade) {
  const struct {
    const char* what;
    void (*arrange)(kt_test::d3d9_fake&);
    const char* line;
  } rows[] = {
      {"no Direct3D object", [](kt_test::d3d9_fake& f) { f.refuse_object = true; },
       "[d3d9] Direct3DCreate9 failed\n"},
      {"no device", [](kt_test::d3d9_fake& f) { f.refuse_device = true; }, "[d3d9] CreateDevice 640x480 failed\n"},
      {"a required program", [](kt_test::d3d9_fake&) { kt_test::g_d3d9_refused = {"psquad"}; },
       "[d3d9] shader psquad (ps_3_0) did not compile"},
      {"no back buffer", [](kt_test::d3d9_fake& f) { f.no_back_buffer = true; }, "[d3d9] no back buffer\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::d9_core_fresh();
    fake_ = &kt_test::d3d9_fake_reset();
    // Clearing comes before the row's arrangement; the other way round it would drop the psquad
    // refusal and start-up would not fail there.
    kt_test::g_d3d9_refused.clear();
    r.arrange(*fake_);
    std::string log;
    EXPECT_EQ(up(&log), 0);
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
    EXPECT_EQ(r3d_d3d9_ready(), 0);
    EXPECT_TRUE(nothing_left(*fake_));
    // The lambdas are distinct functions, so comparing pointers singles out the first row, where
    // no Direct3D object exists to release. The other rows fail after it was made and must release
    // it once.
    EXPECT_EQ(fake_->count("release object"), r.arrange == rows[0].arrange ? 0 : 1);
    // The back end is not up: a picture does nothing.
    fake_->calls.clear();
    r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    EXPECT_TRUE(fake_->calls.empty());
  }
}

TEST_F(D3d9Startup, ShutDownReleasesInItsOrderThroughTheAccountingAndSkipsWhatWasNeverMade) {
  ASSERT_EQ(up(), 1);
  // What the pictures make: the target, the arena, the sheet, the atlas and
  // the ring.
  ASSERT_EQ(make_target(496, 384), 0);
  ASSERT_EQ(arena_buffers(1024, 2048), 0);
  g_d3d9.sheet = mk_tex_(2048, 2048, k_d3d9_a8l8, "the texture sheet");
  ASSERT_NE(g_d3d9.sheet.id, 0u);
  ASSERT_EQ(tc_make_tex(), 0);
  ASSERT_EQ(ring_make(), 0);
  // Noted before the shut-down, because the fake's release lines name objects by id.
  const uint32_t rt = g_d3d9.rt.id, ds = g_d3d9.ds.id, rtex = g_d3d9.rtex.id, bb = g_d3d9f.bb.id;
  const uint32_t vb = g_d3d9.vb.id, ib = g_d3d9.ib.id, atlas = g_d3d9.atlas.id, tctl = g_d3d9.tctl.id;
  int booked = 0;
  for (const d3d9_mem_entry_t& e : g_d3d9.mem) booked += e.object != 0;
  // With nothing booked here, the empty accounting table after the shut-down would prove nothing.
  EXPECT_GT(booked, 0);
  fake_->calls.clear();
  r3d_d3d9_shutdown();
  EXPECT_EQ(r3d_d3d9_ready(), 0);
  EXPECT_TRUE(nothing_left(*fake_));
  std::vector<std::string> releases = fake_->lines("release");
  // Gives a line's first place among the releases, or -1 if it is absent. As last starts at -1 and
  // only a greater place passes, a missing release fails as well as one out of order.
  auto at = [&](const std::string& line) {
    for (size_t k = 0; k < releases.size(); ++k)
      if (releases[k] == line) return int(k);
    return -1;
  };
  // Only the relative order is held, so releases not listed, such as the sheet's, may fall in
  // between. What the device made goes before the device, and the device before the Direct3D
  // object.
  const std::vector<std::string> in_order = {
      "release surf " + std::to_string(rt),   "release surf " + std::to_string(ds),
      "release tex " + std::to_string(rtex),  "release surf " + std::to_string(bb),
      "release buf " + std::to_string(vb),    "release buf " + std::to_string(ib),
      "release tex " + std::to_string(atlas), "release tex " + std::to_string(tctl),
      "release device",                       "release object"};
  int last = -1;
  for (const std::string& line : in_order) {
    const int k = at(line);
    EXPECT_GT(k, last) << line;
    last = k;
  }
  EXPECT_EQ(releases.back(), "release object");
  EXPECT_EQ(fake_->count("release surf 0"), 0);  // no resolve surface without multisampling
  // A second shut-down has nothing left to release.
  fake_->calls.clear();
  r3d_d3d9_shutdown();
  EXPECT_TRUE(fake_->lines("release").empty());
}

}  // namespace
