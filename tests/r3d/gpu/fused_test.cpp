// The fused build, the default road of the scene build: a scene of some
// hundred objects built chunk by chunk gives the three passes' draw list
// and, with a GPU back end, the GPU frame of the whole list converted at
// once; the threaded pipelines give the single-threaded results; the
// self-check and the settings that change how ranges are cut.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_poly.h"
#include "tests/support/r3d/drawlist_compare.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

// Models 0x40, 0x80, 0xC0 and 0x100, the second and fourth translucent.
const std::vector<uint32_t> k_model_set = {0x40, 0x80, 0xC0, 0x100};

void write_models() {
  for (uint32_t address : k_model_set) write_facing_quad(address, (address / 0x40) % 2 == 0);
}

void write_scene(uint32_t objects) { write_object_row(objects, k_model_set); }

class R3dFused : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fresh();
  }
  void TearDown() override { fresh(); }
  // The scene model and the GPU caches as at start-up, the scene kept.
  static void fresh() {
    r3d_scene_reset();
    r3d_gpu_frame_reset();
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();
  }
  // A build from fresh caches: its draw list and, with the back end on,
  // its GPU frame's hash.
  static uint64_t build(owned_list* list, int backend) {
    fresh();
    r3d_gpu_enable(backend);
    const r3d_frame_t* f = r3d_build();
    if (list) copy_list(*r3d_drawlist(), list);
    return f->gpu ? gd_frame_hash(f->gpu, 1) : 0;
  }
};

constexpr uint32_t k_objects = 700;

TEST_F(R3dFused, EveryWayOfCuttingTheRangesGivesTheThreePassesList) {
  r3d_api_prealloc();
  write_models();
  write_scene(k_objects);
  owned_list three;
  {
    scoped_switch road("KT_R3D_STREAM", "4");
    (void)build(&three, 0);
  }
  ASSERT_EQ(three.list.leaf_count, k_objects);
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"KT_R3D_FUSE", "1"},   {"KT_R3D_CHUNK", "0"},        {"KT_R3D_CHUNK", "7"},
               {"KT_R3D_FUSE_REUSE", "0"}, {"KT_R3D_CHUNK_NESTED", "0"}, {"KT_R3D_FUSE", "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    scoped_switch chosen(c.name, c.value);
    capture_log_begin();
    owned_list fused;
    (void)build(&fused, 0);
    EXPECT_EQ(capture_log_end(), "");  // the self-check finds nothing
    EXPECT_TRUE(same_lists(three.list, fused.list));
  }
  // The whole stream is kept only without reuse; a reused buffer holds at
  // most the last range.
  {
    scoped_switch keep("KT_R3D_FUSE_REUSE", "0");
    (void)build(nullptr, 0);
    EXPECT_GT(r3d_stream()->count, k_objects);
  }
  (void)build(nullptr, 0);
  EXPECT_LE(r3d_stream()->count, 512u + 64);
}

// Chunk by chunk the GPU frame grows as the whole list converted at once
// would make it, and the fused build's own frame is the one drawn.
TEST_F(R3dFused, TheGpuFrameMadeChunkByChunkEqualsTheWholeListConverted) {
  r3d_api_prealloc();
  write_models();
  write_scene(k_objects);
  owned_list fused_list, three_list;
  const uint64_t fused = build(&fused_list, 1);
  const r3d_gpu_frame_t* g = r3d_gpu_frame();
  EXPECT_EQ(g->ninst, k_objects);
  EXPECT_EQ(g->ndraws, k_objects);
  uint64_t whole = 0;
  {
    scoped_switch road("KT_R3D_STREAM", "4");
    whole = build(&three_list, 1);
  }
  EXPECT_EQ(fused, whole);
  EXPECT_TRUE(same_lists(three_list.list, fused_list.list));
}

// The threaded pipelines, with small chunks so that the four ring buffers
// run out and the decoder waits, give the single-threaded list and frame.
TEST_F(R3dFused, TwoAndThreeThreadsGiveTheSingleThreadedListAndFrame) {
  r3d_api_prealloc();
  write_models();
  write_scene(k_objects);
  scoped_switch chunk("KT_R3D_CHUNK", "16");
  owned_list single_list;
  const uint64_t single = build(&single_list, 1);
  ASSERT_NE(single, 0u);
  for (const char* mode : {"2", "1"}) {
    SCOPED_TRACE(std::string("KT_R3D_MT=") + mode);
    scoped_switch threads("KT_R3D_MT", mode);
    for (int field = 0; field < 3; field++) {
      owned_list threaded;
      EXPECT_EQ(build(&threaded, 1), single) << field;
      EXPECT_TRUE(same_lists(single_list.list, threaded.list));
    }
    EXPECT_EQ(r3d_build_mt_threads(), mode[0] == '1' ? 3 : 2);
    double times[10];
    uint32_t builds = 0;
    double chunks = 0;
    r3d_build_mt_take(times, &builds, &chunks);
    EXPECT_EQ(builds, 1u);  // the others were counted before a reset
    EXPECT_GT(chunks, 4.0);
  }
}

// The threads of this process as the system lists them.
int process_threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// The stop joins both helpers of the three-thread build, and the system
// lists none of them afterwards; a later threaded build starts them again.
TEST_F(R3dFused, TheStopLeavesNoHelperThread) {
  r3d_fused_stop();
  const int before = process_threads();
  r3d_api_prealloc();
  write_models();
  write_scene(k_objects);
  scoped_switch chunk("KT_R3D_CHUNK", "16");
  scoped_switch threads("KT_R3D_MT", "1");
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    (void)build(nullptr, 1);
    EXPECT_EQ(r3d_mt_threads_running(), 2);
    r3d_fused_stop();
    EXPECT_EQ(r3d_mt_threads_running(), 0);
    // A joined thread leaves the system's list a moment after the join.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_threads() > before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(process_threads(), before);
  }
}

TEST_F(R3dFused, WithoutABackEndOrWithCpuBatchesWantedTheListIsConvertedAfterwards) {
  r3d_api_prealloc();
  write_models();
  write_scene(8);
  owned_list list;
  EXPECT_EQ(build(&list, 0), 0u);
  EXPECT_EQ(list.list.leaf_count, 8u);
  EXPECT_EQ(r3d_gpu_frame()->ninst, 0u);
  fresh();
  r3d_gpu_enable(1);
  r3d_gpu_want_batches(1);
  const r3d_frame_t* f = r3d_build();
  ASSERT_NE(f->gpu, nullptr);
  EXPECT_EQ(f->gpu->ninst, 8u);
  EXPECT_GT(f->batch_count, 0u);  // the CPU batches beside the frame
  r3d_gpu_want_batches(0);
}

}  // namespace
