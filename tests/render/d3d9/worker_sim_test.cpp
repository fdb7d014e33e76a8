// The Direct3D 9 back end's build-worker simulation over the memory-backed
// device: when it runs, the sink it installs, the frame call that only
// takes what the worker submitted, the packet flow's report, the 2D-only
// packet of an idle spell, and the refresh clock with its log and CRCs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "r3d/workers/r3d_bt.h"
#include "render/d3d9/frame_state.h"
#include "render/d9/queue.h"
#include "runtime/ppc/field_clock.h"
#include "tests/render/d3d9/d3d9_up_fixture.h"

namespace {

using kt_test::scoped_switch;

r3d_d3d9_sink_fn g_sunk;

class D3d9WorkerSim : public kt_test::D3d9Up {
 protected:
  void SetUp() override {
    D3d9Up::SetUp();
    g_sunk = nullptr;
    r3d_d3d9_set_sink_slot([](r3d_d3d9_sink_fn sink) { g_sunk = sink; });
    kt_field_clock_reset();
  }
  void TearDown() override {
    D3d9Up::TearDown();
    r3d_d3d9_set_sink_slot(nullptr);
    r3d_bt_reset();
    kt_field_clock_reset();
  }
  // Up with the worker in the mode and the GPU layers as a verdict left
  // them; the simulation is decided at the first frame call, whose log
  // this answers.
  std::string up_sim(int mode, int gpu_layers) {
    if (mode) {
      EXPECT_EQ(r3d_bt_start(mode, 0, nullptr, nullptr), 0);
    }
    EXPECT_EQ(up(), 1);
    g_2d_gpu = gpu_layers;
    kt_test::capture_log_begin();
    frame();
    // The test's sink runs on this thread, the consumer's: a synchronous
    // packet must not wait for its apply.
    r3d_d9_inline(1);
    return kt_test::capture_log_end();
  }
  void frame() { r3d_d3d9_frame(f_.frame(), nullptr, nullptr, 10, 20, 300, 200, 1); }
  // The frame call of the next field.
  void next_field() {
    kt_field_count_advance();
    frame();
  }

  kt_test::d9_field f_;
};

TEST_F(D3d9WorkerSim, RunsOnlyWithTheFreeRunningWorkerAndTheGpuLayers) {
  scoped_switch sim("KT_D9_BTSIM", "1");
  scoped_switch shots("KT_D3D_SHOT", "120,240");
  const struct {
    int mode, gpu_layers;
    bool on;
  } rows[] = {{0, 1, false}, {1, 1, false}, {2, 0, false}, {2, 1, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << ", GPU layers " << r.gpu_layers);
    const std::string log = up_sim(r.mode, r.gpu_layers);
    const bool said_off =
        log.find("[d3d9-pc] KT_D9_BTSIM=1 needs KT_R3D_THREAD=2 and KT_2D_GPU=1: off\n") != std::string::npos;
    EXPECT_EQ(said_off, !r.on) << log;
    EXPECT_EQ(g_sunk != nullptr, r.on);
    if (r.on) {
      EXPECT_EQ(g_sunk, pc_bt_sink);
      EXPECT_EQ(r3d_d9_queue_max_get(), 1);
      // The frame call submitted nothing of its own: nothing to present.
      EXPECT_EQ(fake_->count("present"), 0);
    } else {
      // The normal path submits, takes and presents the field.
      EXPECT_EQ(fake_->count("present"), 1);
    }
    // A capture field the worker skipped is caught up only under the simulation.
    EXPECT_EQ(pc_shot_wanted(120), 1);
    EXPECT_EQ(pc_shot_wanted(241), r.on ? 1 : 0);
    TearDown();
    SetUp();
  }
}

TEST_F(D3d9WorkerSim, TheSinksPacketsArePresentedAndTheFlowIsReportedEvery500Fields) {
  scoped_switch sim("KT_D9_BTSIM", "1");
  scoped_switch qmax("KT_D9_QMAX", "2");
  scoped_switch idle("KT_D9_IDLE2D", "0");
  up_sim(2, 1);  // field 0: nothing came
  EXPECT_EQ(r3d_d9_queue_max_get(), 2);
  ASSERT_NE(g_sunk, nullptr);
  // Fields 1 to 499: the packet of the field before on every odd field.
  // The sink takes the view of the last frame call.
  g_sunk(f_.frame(), 0);
  next_field();
  EXPECT_EQ(fake_->count("present"), 1);
  EXPECT_EQ(fake_->count("viewport 10 20 300 200"), 1);
  kt_test::capture_log_begin();
  for (uint64_t field = 2; field < 500; ++field) {
    if (field % 2 == 1) g_sunk(f_.frame(), field - 1);
    next_field();
  }
  const std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[d3d9-pc] packet flow (queue max 2: KT_D9_QMAX): 500 fields, 250 pictures, 250 packets "
                     "published, 0 folded (0 of them at publish), 1.00 packets taken a picture, 250 fields without "
                     "a new packet; the drawn packet 1.00 fields old at the field's end (max 1)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(fake_->count("present"), 250);
}

TEST_F(D3d9WorkerSim, AnIdleSpellSubmitsThe2dLayersAlone) {
  scoped_switch sim("KT_D9_BTSIM", "1");
  scoped_switch idle("KT_D9_IDLE2D", "2");
  up_sim(2, 1);
  next_field();
  EXPECT_EQ(fake_->count("present"), 0);
  next_field();  // two fields without a flush
  EXPECT_EQ(fake_->count("present"), 1);
}

TEST_F(D3d9WorkerSim, TheRefreshClockDrawsAPictureARefreshWithItsLineAndCrc) {
  const auto path = std::filesystem::temp_directory_path() / ("d3d9_vr_" + std::to_string(::getpid()) + ".txt");
  scoped_switch sim("KT_D9_BTSIM", "1");
  scoped_switch idle("KT_D9_IDLE2D", "0");
  scoped_switch rate("KT_D9_VREFRESH", "60");
  scoped_switch crc("KT_D9_VREFRESH_CRC", "1");
  scoped_switch log_file("KT_D9_VREFRESH_LOG", path.c_str());
  up_sim(2, 1);  // field 0: refresh 1 is drawn at 0 ms
  EXPECT_EQ(g_d3d9f.vr_k, 1u);
  next_field();  // field 1 ends at 17.384 ms: refresh 2, drawn at 16.667 ms
  EXPECT_EQ(g_d3d9f.vr_k, 2u);
  next_field();  // field 2 ends at 34.768 ms: refresh 3, drawn at 33.333 ms
  EXPECT_EQ(g_d3d9f.vr_k, 3u);
  for (uint64_t field = 3; field < 40; ++field) {
    g_sunk(f_.frame(), field);
    next_field();
  }
  const uint64_t drawn = g_d3d9f.vr_drawn;
  ASSERT_GT(drawn, 10u);
  EXPECT_EQ(uint64_t(fake_->count("present")), drawn);
  // The fake reads every picture back as the same: all consecutive CRCs equal.
  EXPECT_EQ(g_d3d9f.vr_same, drawn - 1);
  std::vector<uint32_t> magenta(640 * 480, fake_->read_fill);
  const uint32_t expect_crc = d3d9_ppm_facts(magenta.data(), 640, 480, 0).crc;
  r3d_d3d9_shutdown();
  std::ifstream in(path);
  std::string line;
  uint64_t lines = 0, last_refresh = 0;
  while (std::getline(in, line)) {
    unsigned long long refresh = 0, field = 0, shown = 0, prev = 0;
    double scan_out = 0, position = 0, t = 0, lead = 0;
    unsigned crc_value = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%llu %llu %lf %llu %llu %lf %lf %08X %lf", &refresh, &field, &scan_out,
                          &shown, &prev, &position, &t, &crc_value, &lead),
              9)
        << line;
    EXPECT_GT(refresh, last_refresh) << line;
    EXPECT_NEAR(scan_out, double(refresh) * 1000.0 / 60.0, 1e-3) << line;
    EXPECT_LE(shown, field) << line;
    EXPECT_EQ(crc_value, expect_crc) << line;
    last_refresh = refresh;
    ++lines;
  }
  EXPECT_EQ(lines, drawn);
  std::filesystem::remove(path);
}

}  // namespace
