// The scene build's direct walk over a synthetic scene in the board's
// culling RAM (emulated memories, read live): 801 nodes, of which 760
// objects are listed 1,000 times under 40 groups, each object cross-fading
// two models, so a field records 2,000 draw-list leaves and draws them.
// Reports the time per field and the allocations a field makes once the
// arrays have grown (the draw list's, the batch array's and the flush
// snapshots', counted where they grow).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/support/scene_words.h"
#include "bench/support/workloads.h"
#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

constexpr uint32_t k_objects = 760;

uint32_t g_node_total;

void scene_up() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("KT_R3D_EMU", "1", 1);
  setenv("KT_R3D_DRAWLIST", "1", 1);
  kt_switches_reset();
  r3d_board_reset();
  bench_board_up();
  r3d_scene_reset();
  r3d_init(21);
  g_node_total = bench_scene_put(reinterpret_cast<uint32_t*>(bus_cull_hi(nullptr)), k_objects);
}

void BM_SceneBuildDirectWalk(benchmark::State& state) {
  scene_up();
  r3d_build();  // the arrays grow to the scene's size once
  uint64_t allocs_before = r3d_scene_allocs();
  for (auto _ : state) benchmark::DoNotOptimize(r3d_build());
  uint64_t allocs = r3d_scene_allocs() - allocs_before;
  const r3d_drawlist_t* list = r3d_drawlist();
  state.counters["nodes"] = g_node_total;
  state.counters["node_visits"] = double(r3d_work()->node_count);
  state.counters["leaves"] = list ? double(list->leaf_count) : 0;
  state.counters["allocs_per_field"] = double(allocs) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SceneBuildDirectWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
