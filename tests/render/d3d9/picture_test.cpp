// The Direct3D 9 back end's pictures over the memory-backed device: the
// consumer applies every taken packet and draws the last, a shot field's
// variants come before its normal picture on a magenta background, the
// target follows the declared lines, the window's new size resets the
// device, a lost device waits for its reset, and the screenshots of a
// KT_D3D_SHOT field are written; the 2D layers are uploaded from the
// CPU or drawn on the GPU with their checks, and composited behind and in
// front; shots-only fields still apply their packets; the texture-cache
// line and the merge window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "render/d3d9/cpu_transform.h"
#include "render/d3d9/frame_state.h"
#include "render/tg_snap.h"
#include "render/tilegen.h"
#include "runtime/core/log.h"
#include "tests/render/d3d9/d3d9_up_fixture.h"

namespace {

using kt_test::scoped_switch;

class D3d9Picture : public kt_test::D3d9Up {
 protected:
  void SetUp() override {
    D3d9Up::SetUp();
    ASSERT_EQ(up(), 1);
    r3d_d9_inline(1);
  }
  void submit(uint64_t field) {
    r3d_d9_submit(f_.frame(), nullptr, nullptr, 496, 384, 0, 0, 0, 0, 1, 0, 0, 640, 480, 4.0 / 3.0, field, 0);
  }
  int take(r3d_d9_packet_t** out) { return r3d_d9_take(out, k_d9_packets, 0); }

  kt_test::d9_field f_;
};

TEST_F(D3d9Picture, ThreePacketsTakenAreAllAppliedAndOnlyTheLastDrawnAndPresented) {
  for (uint64_t field = 1; field <= 3; ++field) submit(field);
  r3d_d9_packet_t* batch[k_d9_packets];
  ASSERT_EQ(take(batch), 3);
  consume(batch, 3);
  const d3d9_frame_view_t v = r3d_d3d9_view();
  EXPECT_EQ(v.applied, 3u);
  EXPECT_EQ(v.skipped, 2u);
  EXPECT_EQ(v.pictures, 1u);
  EXPECT_EQ(fake_->count("present"), 1);
  EXPECT_EQ(fake_->count("begin_scene"), 1);
  // Black behind the 3D picture, opaque black behind the window's view.
  EXPECT_EQ(fake_->lines("clear"), (std::vector<std::string>{"clear 0 0", "clear 4278190080 1"}));
  EXPECT_EQ(r3d_d9_queued(), 0);
}

TEST_F(D3d9Picture, AShotFieldDrawsItsSelectedVariantsOnMagentaThenTheNormalPicture) {
  scoped_switch vars("KT_D9_SHOTVAR", "ids,nofog");
  r3d_d3d9_forget();
  ASSERT_EQ(up(), 1);
  // Arena and sheet as the packets would have made them.
  ASSERT_EQ(arena_buffers(1024, 2048), 0);
  g_d3d9.sheet = mk_tex_(2048, 2048, k_d3d9_a8l8, "the texture sheet");
  static const r3d_d9_oracle_t k_every{[](uint64_t) { return 1; },
                                       [](const r3d_frame_t*, uint64_t, int, int32_t, uint64_t, int, float) {}};
  r3d_d9_set_oracle(&k_every);
  submit(5);
  r3d_d9_packet_t* batch[k_d9_packets];
  ASSERT_EQ(take(batch), 1);
  kt_test::capture_log_begin();
  const auto cwd = std::filesystem::current_path();
  const auto dir = std::filesystem::temp_directory_path() / ("d3d9_shots_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  consume(batch, 1);
  std::filesystem::current_path(cwd);
  const std::string log = kt_test::capture_log_end();
  r3d_d9_set_oracle(nullptr);
  EXPECT_EQ(fake_->lines("clear 16711935"), (std::vector<std::string>{"clear 16711935 0", "clear 16711935 0"}));
  EXPECT_EQ(fake_->count("present"), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "d9gpuids_000005.ppm"));
  EXPECT_TRUE(std::filesystem::exists(dir / "d9var_nofog_000005.ppm"));
  EXPECT_NE(log.find("[d3d9] KT_D9_SHOT: field 5: d9var_nofog_000005.ppm (496x384, a shot variant: the 3D alone) "
                     "CRC-32 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("pixels magenta (nothing drawn), 0 black, 0 draws seen\n"), std::string::npos) << log;
  // The shot's normal picture reports its draws and the texture cache.
  const size_t draws = log.find("[d9-draws] picture 1 (field 5): ");
  ASSERT_NE(draws, std::string::npos) << log;
  EXPECT_NE(log.find("\n[texcache] ", draws), std::string::npos) << log;
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r3d_d3d9_view().var, 0);
}

int g_lines;
int declared(int32_t*, int32_t* aw, int32_t* ah, int32_t* lines) {
  if (aw) *aw = 4;
  if (ah) *ah = 3;
  if (lines) *lines = g_lines;
  return 1;
}

TEST_F(D3d9Picture, TheTargetFollowsTheDeclaredLinesAndTheViewOtherwise) {
  r3d_d3d9_set_video_source(declared);
  const struct {
    int lines;
    uint32_t w, h;
  } rows[] = {{0, 496, 384}, {1080, 1440, 1080}};
  for (const auto& r : rows) {
    g_lines = r.lines;
    r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_d3d9.rt_w, r.w) << r.lines;
    EXPECT_EQ(g_d3d9.rt_h, r.h) << r.lines;
    EXPECT_EQ(table().target_size.first, r.w);
  }
}

TEST_F(D3d9Picture, ANewWindowSizeResetsTheDeviceOnceAndAFailedResetStopsTheBackEnd) {
  r3d_d3d9_resize(640, 480);  // the back buffer's own size
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  r3d_d3d9_resize(0, 0);
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(fake_->count("reset"), 0);
  r3d_d3d9_resize(800, 600);
  kt_test::capture_log_begin();
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_NE(kt_test::capture_log_end().find("[d3d9] back buffer 800x600 (the window's)\n"), std::string::npos);
  EXPECT_EQ(fake_->lines("reset"), (std::vector<std::string>{"reset 800 600"}));
  EXPECT_EQ(r3d_d3d9_view().bb_w, 800u);
  EXPECT_EQ(fake_->count("present"), 4);

  fake_->reset_result = -1;
  r3d_d3d9_resize(1024, 768);
  kt_test::capture_log_begin();
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(kt_test::capture_log_end(), "[d3d9] Reset to 1024x768 failed\n");
  EXPECT_EQ(r3d_d3d9_ready(), 0);
  fake_->calls.clear();
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(D3d9Picture, ALostDeviceDrawsNothingUntilItCanBeResetAtItsSize) {
  fake_->present_results = {k_d3d9_lost};
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(r3d_d3d9_view().lost, 1);
  fake_->cooperative = {k_d3d9_lost, k_d3d9_not_reset};
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(fake_->count("present"), 1);
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(fake_->lines("reset"), (std::vector<std::string>{"reset 640 480"}));
  EXPECT_EQ(fake_->count("present"), 2);
  EXPECT_EQ(r3d_d3d9_view().lost, 0);
  EXPECT_EQ(r3d_d3d9_ready(), 1);
}

TEST_F(D3d9Picture, AListedFieldWritesTheBackBufferAndWithKtD9TshotTheTarget) {
  scoped_switch shots("KT_D3D_SHOT", "0,9");
  scoped_switch target("KT_D9_TSHOT", "1");
  r3d_d3d9_forget();
  ASSERT_EQ(up(), 1);
  const auto cwd = std::filesystem::current_path();
  const auto dir = std::filesystem::temp_directory_path() / ("d3d9_pc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  kt_test::capture_log_begin();
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  const std::string log = kt_test::capture_log_end();
  std::filesystem::current_path(cwd);
  EXPECT_NE(log.find("[d3d9] wrote d3d9t_000000.ppm (the 496x384 target)\n[d3d9] wrote d3d9_000000.ppm\n"),
            std::string::npos)
      << log;
  // P6, then red, green, blue of the read-back's bytes 2, 1, 0.
  FILE* file = std::fopen((dir / "d3d9_000000.ppm").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char head[32] = {};
  ASSERT_EQ(std::fread(head, 1, 15, file), 15u);
  EXPECT_EQ(std::string(head, 15), "P6\n640 480\n255\n");
  unsigned char rgb[3] = {};
  ASSERT_EQ(std::fread(rgb, 1, 3, file), 3u);
  EXPECT_EQ(rgb[0], 0xFF);
  EXPECT_EQ(rgb[1], 0x00);
  EXPECT_EQ(rgb[2], 0xFF);
  std::fclose(file);
  std::filesystem::remove_all(dir);
}

TEST_F(D3d9Picture, TimedPicturesAreReportedEvery500WithThePresentLeftOut) {
  scoped_switch timing("KT_D9_TIMING", "1");
  r3d_d3d9_forget();
  ASSERT_EQ(up(), 1);
  kt_test::capture_log_begin();
  for (int k = 0; k < 499; ++k) r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(kt_test::capture_log_end().find("[d3d9-pc] 500 pictures"), std::string::npos);
  kt_test::capture_log_begin();
  r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  const std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[d3d9-pc] 500 pictures (field 0): cpu "), std::string::npos) << log;
  EXPECT_NE(log.find("target 496x384; GPU variant base (draws 0 with the discarding shader, 0 without, "),
            std::string::npos)
      << log;
  EXPECT_EQ(fake_->count("present"), 500);
}

TEST_F(D3d9Picture, TheRenderCpuReportOfAnEmptyWindowPrintsZerosAndASlowPictureIsLogged) {
  char text[1024];
  r3d_d3d9_rt_parts(text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("apply 0.00, the 2D passes 0.00, target + clear + composite behind 0.00", 0), 0u)
      << text;
  EXPECT_EQ(std::string(text).find("worst"), std::string::npos);
  double parts[k_d3d9_rp_parts] = {15000.0};
  d3d9_rp_note(&g_d3d9f.rp, 77, parts);
  kt_test::capture_log_begin();
  r3d_d3d9_rt_parts(text, sizeof text);
  EXPECT_EQ(kt_test::capture_log_end().rfind("[slow-pic] field 77: 15.0 ms = apply 15.0", 0), 0u);
  EXPECT_EQ(g_d3d9f.rp.pictures, 0u);
}

// The 2D calls the device row has not, noted; a read-back gives the fill.
struct dev2d_notes {
  int targets = 0, scissors = 0;
  uint32_t fill = 0;
  bool refuse_read = false;
};
dev2d_notes g_2d;
const tg2d_dev_t k_dev2d = {
    [](d3d9_surf) { g_2d.targets++; },
    [](const d3d9_rect*, uint32_t) {},
    [](const d3d9_rect* r) { g_2d.scissors += r != nullptr; },
    [](d3d9_surf, uint32_t w, uint32_t h, uint32_t* out) {
      if (g_2d.refuse_read) return 0;
      std::fill(out, out + size_t(w) * h, g_2d.fill);
      return 1;
    },
    [] {},
    [] {},
};

class D3d9Layers : public D3d9Picture {
 protected:
  void SetUp() override {
    kt_test::reset_board();
    tgs_reset();
    D3d9Picture::SetUp();
    g_2d = {};
  }
  void TearDown() override {
    D3d9Picture::TearDown();
    tgs_reset();
  }
  // The GPU layers on, as a passed verdict leaves them.
  void gpu_layers_on() {
    ASSERT_EQ(tgs_init(), 0);
    tg2d_dev_set(&k_dev2d);
    g_2d_gpu = 1;
  }
  // A picture with the canvas and overlay given; the strips drawn.
  int picture() {
    const int before = fake_->count("strip");
    r3d_d3d9_frame(f_.frame(), canvas_.data(), overlay_.data(), 0, 0, 0, 0, 1);
    return fake_->count("strip") - before;
  }
  // The live objects the accounting books under the label.
  static int booked(const char* label) {
    int n = 0;
    for (const d3d9_mem_entry_t& e : g_d3d9.mem) n += e.object && std::string(e.label) == label;
    return n;
  }
  std::vector<uint32_t> canvas_ = std::vector<uint32_t>(496 * 384, 0x123456);
  std::vector<uint32_t> overlay_ = std::vector<uint32_t>(496 * 384, 0x80FFFFFF);
};

TEST_F(D3d9Layers, TheCpuLayersAreUploadedAndCompositedBehindAndInFrontUnlessNo2d) {
  EXPECT_EQ(r3d_d3d9_view().two_d_gpu, 0);
  fake_->calls.clear();
  // Behind (no blending), in front (blending), then the target into the window.
  EXPECT_EQ(picture(), 3);
  EXPECT_EQ(booked("other textures"), 4);  // two a layer, used in turn
  EXPECT_EQ(fake_->lines("state 3"), (std::vector<std::string>{"state 3 0", "state 3 1", "state 3 0"}));
  {
    scoped_switch no2d("KT_D9_GPUVAR", "no2d");
    r3d_d3d9_forget();
    ASSERT_EQ(up(), 1);
    EXPECT_EQ(picture(), 1);  // the stretch into the window alone
  }
}

TEST_F(D3d9Layers, TheGpuLayersDrawEachNewSnapshotAndAFailedCheckTurnsThemOffForTheNextPicture) {
  scoped_switch check("KT_2D_GPU_CHECK", "1");
  r3d_d3d9_forget();
  ASSERT_EQ(up(), 1);
  gpu_layers_on();
  g_2d.fill = 0x12345678;  // nothing the CPU tile generator draws
  kt_test::capture_log_begin();
  picture();
  const std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[2d] GPU layers vs the CPU tilegen on the field 0 snapshot (496x384, 0 HUD rects): FAIL, "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[2d] GPU layers turned off for the rest of the run"), std::string::npos) << log;
  EXPECT_GT(g_2d.targets, 0);
  EXPECT_EQ(g_2d_gpu, 0);
  // Three tile textures and two layer targets were made; no CPU layer yet.
  EXPECT_EQ(booked("the 2D layers' tile textures"), 3);
  EXPECT_EQ(booked("the 2D layers' targets"), 2);
  EXPECT_EQ(booked("other textures"), 0);
  EXPECT_EQ(picture(), 3);
  EXPECT_EQ(booked("other textures"), 4);
  // A device reset lets the layer targets go.
  r3d_d3d9_resize(800, 600);
  picture();
  EXPECT_EQ(booked("the 2D layers' targets"), 0);
  EXPECT_EQ(booked("the 2D layers' tile textures"), 3);
}

TEST_F(D3d9Layers, AFailedReadBackKeepsTheGpuLayersAndAPassedCheckLeavesThemOn) {
  scoped_switch check("KT_2D_GPU_CHECK", "2");
  scoped_switch inc("KT_2D_INC_CHECK", "1");
  r3d_d3d9_forget();
  ASSERT_EQ(up(), 1);
  gpu_layers_on();
  g_2d.refuse_read = true;
  kt_test::capture_log_begin();
  picture();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("(496x384, 0 HUD rects): no read-back, 0 pixels differ\n"), std::string::npos) << log;
  EXPECT_EQ(g_2d_gpu, 1);
  // The read-back now gives what the CPU tile generator draws of the
  // (empty) snapshot, in both passes.
  const tgs_snap_t* snap = tgs_acquire();
  ASSERT_NE(snap, nullptr);
  std::vector<uint32_t> cpu[2] = {std::vector<uint32_t>(496 * 384), std::vector<uint32_t>(496 * 384)};
  for (int pass = 0; pass < 2; ++pass) tilegen_render_layer_state(pass, cpu[pass].data(), 496, 384, snap);
  tgs_release(snap);
  ASSERT_EQ(cpu[0], cpu[1]);
  ASSERT_EQ(std::count(cpu[0].begin(), cpu[0].end(), cpu[0][0]), 496 * 384);
  g_2d.fill = cpu[0][0];
  g_2d.refuse_read = false;
  kt_test::capture_log_begin();
  // The empty snapshot's passes cover nothing: the layers are not
  // composited, only the target is stretched into the window.
  EXPECT_EQ(picture(), 1);
  log = kt_test::capture_log_end();
  int has = 0;
  const d3d9_tex source = tg2d_source(0, &has);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(fake_->textures.count(source.id), 1u);
  EXPECT_NE(log.find("(496x384, 0 HUD rects): PASS, 0 pixels differ\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[2d-inc]"), std::string::npos) << log;
  EXPECT_EQ(g_2d_gpu, 1);
}

TEST_F(D3d9Layers, EachReportAnswersForTheWindowSinceItsOwnLastCall) {
  gpu_layers_on();
  double a = 0, b = 0, c = 0, d = 0, e = 0;
  uint64_t n0 = 0, n1 = 0, n2 = 0;
  int on = 0, flag = 0;
  auto inc = [&] { return r3d_d3d9_2d_inc(&a, &b, &c, &flag, &d, &e); };
  inc();
  r3d_d3d9_2d_stats(&on, &n0, &n1, &a, &n2, &n2);
  picture();
  picture();
  // Two pictures, two passes each, of 62 x 48 blocks.
  EXPECT_EQ(inc(), 4u * 62 * 48);
  EXPECT_EQ(flag, 1);  // incremental and culling on by default
  EXPECT_EQ(inc(), 0u);
  // The stats' window began before the pictures, the inc window's read did
  // not move it.
  r3d_d3d9_2d_stats(&on, &n0, &n1, &a, &n2, &n2);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(r3d_d3d9_2d_gpu(), 1);
  EXPECT_GT(n1, 0u);  // the first picture uploaded the video memory
  r3d_d3d9_2d_stats(&on, &n0, &n1, &a, &n2, &n2);
  EXPECT_EQ(n1, 0u);
  uint64_t rects = 9, unaligned = 9, other = 9;
  r3d_d3d9_resolve_align_stats(&rects, &unaligned, &other);
  EXPECT_EQ(other, 0u);
  kt_test::capture_log_begin();
  tg2d_timing_lines(496, 384, [] { kt_log_write("[parts]\n"); });
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log.rfind("[d3d9-pc] 2d kept layers: ", 0), 0u) << log;
  EXPECT_NE(log.find("\n[d3d9-pc] 2d early test failed by: pass 0:"), std::string::npos) << log;
  EXPECT_NE(log.find("\n[parts]\n[d3d9-pc] 2d: ps2d on "), std::string::npos) << log;
  EXPECT_NE(log.find("not a multiple of 8 (canvas 496x384)\n"), std::string::npos) << log;
}

TEST_F(D3d9Picture, InExperiment3EveryDrawIsTransformedOnTheCpuAndDrawnFromMemory) {
  scoped_switch exp("KT_D9_EXP", "3");
  r3d_d3d9_forget();
  ASSERT_EQ(up(), 1);
  ASSERT_EQ(g_d3d9.experiment, 3);
  r3d_d3d9_frame(f_.frame(), nullptr, nullptr, 0, 0, 0, 0, 0);  // the arena comes up
  g_d3d9.sheet = mk_tex_(2048, 2048, k_d3d9_a8l8, "the texture sheet");
  fake_->calls.clear();
  r3d_d3d9_frame(f_.frame(), nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(fake_->count("draw "), 0);  // nothing from the arena buffers
  const d3d9_xform_counts_t x = x_counts();
  EXPECT_GT(x.drawn + x.culled + x.bad, 0u);
  EXPECT_EQ(x.bad, 0u);
  EXPECT_EQ(uint64_t(fake_->count("list ")) > 0, x.drawn > 0);
  for (const std::string& line : fake_->lines("list ")) EXPECT_EQ(line.substr(line.size() - 3), " 32") << line;
}

TEST_F(D3d9Picture, WithShotsOnlyAndNoListedFieldEveryPacketIsAppliedAndNothingPresented) {
  scoped_switch only("KT_D9_SHOTS_ONLY", "1");
  r3d_d3d9_forget();
  ASSERT_EQ(up(), 1);
  for (int k = 0; k < 3; ++k) r3d_d3d9_frame(f_.frame(), nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(r3d_d3d9_view().applied, 3u);
  EXPECT_EQ(fake_->count("present"), 0);
  EXPECT_EQ(r3d_d9_queued(), 0);
}

TEST_F(D3d9Picture, TheTextureCacheLineAndTheMergeWindow) {
  char text[1024];
  const int n = r3d_d3d9_tc_line(text, sizeof text);
  EXPECT_EQ(std::string(text), "[texcache] off (no atlas): every texture by the old path (ps3d9's own decode)");
  EXPECT_EQ(n, int(std::string(text).size()));
  ASSERT_EQ(tc_make_tex(), 0);
  r3d_d3d9_tc_line(text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("[texcache] 0 regions decoded, 0 KB written into the atlas (4096x", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("(0 texels a picture: no budget) 0 in 0 pictures"), std::string::npos) << text;

  uint64_t pictures = 0, draws = 0, calls = 0, indices = 0;
  int not_fitting = -1, merging = -1;
  r3d_d3d9_frame(f_.frame(), nullptr, nullptr, 0, 0, 0, 0, 0);
  r3d_d3d9_frame(f_.frame(), nullptr, nullptr, 0, 0, 0, 0, 0);
  r3d_d3d9_merge_window(&pictures, &draws, &calls, &indices, &not_fitting, &merging);
  EXPECT_EQ(pictures, 2u);
  EXPECT_EQ(not_fitting, 0);
  r3d_d3d9_merge_window(&pictures, &draws, &calls, &indices, &not_fitting, &merging);
  EXPECT_EQ(pictures, 0u);  // the growth since the last read
}

}  // namespace
