// The scene build's direct walk over a synthetic scene in the board's
// culling RAM (emulated memories, read live): 801 nodes, of which 760
// objects are listed 1,000 times under 40 groups, each object cross-fading
// two models, so a field records 2,000 draw-list leaves and draws them.
// Reports the time per field and the allocations a field makes once the
// arrays have grown (the draw list's, the batch array's and the flush
// snapshots', counted where they grow).
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdlib>

#include "bench/support/workloads.h"
#include "r3d/r3d_board.h"
#include "r3d/r3d_drawlist.h"
#include "r3d/r3d_scene.h"
#include "r3d/r3d_work.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

constexpr uint32_t k_hi_base = 0x800000;
constexpr uint32_t k_matrices = 0x802A80;
constexpr uint32_t k_lod_table = 0x800740;
constexpr uint32_t k_nodes = 0x808000;
constexpr uint32_t k_lists = 0x80C000;
constexpr uint32_t k_lod_lists = 0x80E000;
constexpr uint32_t k_groups = 40;
constexpr uint32_t k_objects = 760;
constexpr uint32_t k_per_group = 25;
constexpr uint32_t k_node_total = 1 + k_groups + k_objects;

constexpr uint32_t k_no_sibling = 0x01000000;
constexpr uint32_t k_model = 0x01000000;
constexpr uint32_t k_list = 0x04000000;
constexpr uint32_t k_last_entry = 0x02000000;
constexpr uint32_t k_visited = 0x01;
constexpr uint32_t k_lod_list = 0x08;
constexpr uint32_t k_translated = 0x10;

uint32_t* g_hi;

uint32_t& word(uint32_t address) { return g_hi[address - k_hi_base]; }
uint32_t node_at(uint32_t index) { return k_nodes + 10 * index; }

void put_node(uint32_t index, uint32_t word0, uint32_t link) {
  uint32_t a = node_at(index);
  word(a) = word0;
  word(a + 7) = link;
  word(a + 8) = k_no_sibling;
}

// Each object at its own distance, its LOD list naming two models; with
// every LOD threshold and fade 0 both levels are drawn.
void put_object(uint32_t o) {
  uint32_t index = 1 + k_groups + o;
  uint32_t lod = k_lod_lists + 4 * o;
  put_node(index, k_visited | k_lod_list | k_translated, lod);
  uint32_t a = node_at(index);
  word(a + 4) = std::bit_cast<uint32_t>(float(o % 7) - 3);
  word(a + 5) = std::bit_cast<uint32_t>(float(o % 5) - 2);
  word(a + 6) = std::bit_cast<uint32_t>(-10.0f - float(o));
  word(lod) = k_model | (2 * o);
  word(lod + 1) = k_model | (2 * o + 1);
}

template <class Entry>
void put_list(uint32_t address, uint32_t count, Entry entry) {
  for (uint32_t i = 0; i < count; i++) word(address + i) = entry(i) | (i + 1 == count ? k_last_entry : 0);
}

void put_scene() {
  put_node(0, k_visited, k_list | k_lists);
  put_list(k_lists, k_groups, [](uint32_t g) { return node_at(1 + g); });
  for (uint32_t g = 0; g < k_groups; g++) {
    uint32_t list = k_lists + 64 * (g + 1);
    put_node(1 + g, k_visited, k_list | list);
    put_list(list, k_per_group,
             [g](uint32_t k) { return node_at(1 + k_groups + (g * k_per_group + k) % k_objects); });
  }
  for (uint32_t o = 0; o < k_objects; o++) put_object(o);
  for (uint32_t i : {3u, 7u, 11u}) word(k_matrices + i) = std::bit_cast<uint32_t>(1.0f);
  // The one viewport: full canvas, priority 0, projection terms set.
  word(k_hi_base + 1) = 0x01000000;
  word(k_hi_base + 2) = node_at(0);
  word(k_hi_base + 8) = std::bit_cast<uint32_t>(1.0f);
  word(k_hi_base + 9) = std::bit_cast<uint32_t>(1.0f);
  word(k_hi_base + 20) = (384u * 4) << 16 | 496u * 4;
  word(k_hi_base + 22) = k_matrices;
  word(k_hi_base + 23) = k_lod_table;
}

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
  g_hi = reinterpret_cast<uint32_t*>(bus_cull_hi(nullptr));
  put_scene();
}

void BM_SceneBuildDirectWalk(benchmark::State& state) {
  scene_up();
  r3d_build();  // the arrays grow to the scene's size once
  uint64_t allocs_before = r3d_scene_allocs();
  for (auto _ : state) benchmark::DoNotOptimize(r3d_build());
  uint64_t allocs = r3d_scene_allocs() - allocs_before;
  const r3d_drawlist_t* list = r3d_drawlist();
  state.counters["nodes"] = k_node_total;
  state.counters["node_visits"] = double(r3d_work()->node_count);
  state.counters["leaves"] = list ? double(list->leaf_count) : 0;
  state.counters["allocs_per_field"] = double(allocs) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SceneBuildDirectWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
