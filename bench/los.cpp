// One line-of-sight query: the walk of a synthetic scene in the board's
// culling RAM (emulated memories, read live) through the pixel at the
// centre of its one viewport. The scene: a root listing 40 groups, each
// listing 50 of 300 objects (2,000 listings and so 2,000 leaves), each
// object a translated node linking one of 40 models of 16 triangles. The
// walk culls the objects the ray cannot reach; the decode skips models and
// groups of polygons by their bounds. Reported per query, with the
// model-bounds cache and without it.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdlib>
#include <vector>

#include "bench/support/model_words.h"
#include "bench/support/workloads.h"
#include "r3d/base/r3d_dl_words.h"
#include "r3d/base/r3d_records.h"
#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_work.h"
#include "r3d/workers/r3d_los.h"
#include "r3d/workers/r3d_los_decode.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

using namespace r3d_dl_words;

constexpr uint32_t k_hi_base = k_cull_hi_word_base;
constexpr uint32_t k_matrices = k_cull_matrix_table;
constexpr uint32_t k_lod_table = k_cull_lod_table;
// Nodes and lists past the game's regions, so the scene may be larger.
constexpr uint32_t k_nodes = 0x808000;
constexpr uint32_t k_lists = 0x80C000;

constexpr uint32_t k_groups = 40;
constexpr uint32_t k_per_group = 50;
constexpr uint32_t k_objects = 300;
constexpr uint32_t k_models = 40;
constexpr uint32_t k_model_stride = 0x200;  // words between models in polygon RAM
constexpr uint32_t k_triangles = 16;

constexpr uint32_t k_visited = 0x01;
constexpr uint32_t k_lod_size_2 = 1u << 26;  // node word 9: LOD size 2
// A fade scale so steep that every node the walk keeps is fully opaque.
constexpr float k_steep_fade = 1e6f;
constexpr uint32_t k_centre_pixel = (192u * 16) << 16 | 248u * 16;

uint32_t fw(float f) { return std::bit_cast<uint32_t>(f); }

struct scene_words {
  uint32_t* hi;
  uint32_t* poly;

  uint32_t& word(uint32_t address) const { return hi[address - k_hi_base]; }
  static uint32_t node_at(uint32_t index) { return k_nodes + 10 * index; }

  void put_node(uint32_t index, uint32_t word0, uint32_t link) const {
    const uint32_t a = node_at(index);
    word(a) = word0;
    word(a + 7) = link;
    word(a + 8) = k_n8_no_sibling;
    word(a + 9) = k_lod_size_2;
  }

  template <class Node>
  void put_list(uint32_t address, uint32_t count, Node node) const {
    for (uint32_t i = 0; i < count; i++) word(address + i) = node_at(node(i)) | (i + 1 == count ? k_list_last : 0);
  }

  // Objects on a grid in front of the eye, 10 to 70 units away.
  void put_object(uint32_t o) const {
    const uint32_t index = 1 + k_groups + o;
    put_node(index, k_visited | k_n0_translate, k_link_model | (k_model_stride * (1 + o % k_models)));
    const uint32_t a = node_at(index);
    word(a + 4) = fw(float(o % 9) - 4);
    word(a + 5) = fw(float((o / 9) % 7) - 3);
    word(a + 6) = fw(-10.0f - float(o % 60));
  }

  // 16 triangles of a 2 x 2 square facing the eye, two groups of 8.
  void put_model(uint32_t m) const {
    std::vector<uint32_t> words;
    for (uint32_t t = 0; t < k_triangles; t++) {
      const int32_t x = int32_t(t % 4) * 1024 - 2048, y = int32_t(t / 4) * 1024 - 2048;
      const uint32_t last = t + 1 == k_triangles ? 0x4 : 0;
      const uint32_t header[7] = {0, 0x2 | last, 0, 1u << 30, 0xFFFFFF00, 0, 0x00800000};
      words.insert(words.end(), header, header + 7);
      bench_add_vertex(words, x, y, 0);
      bench_add_vertex(words, x + 1024, y, 0);
      bench_add_vertex(words, x, y + 1024, 0);
    }
    for (size_t i = 0; i < words.size(); i++) poly[k_model_stride * (1 + m) + i] = words[i];
  }

  void put_viewport() const {
    word(k_hi_base + 1) = 0x01000000;
    word(k_hi_base + 2) = node_at(0);
    word(k_hi_base + 8) = fw(1.0f);
    word(k_hi_base + 9) = fw(1.0f);
    word(k_hi_base + 10) = fw(0.5f);
    word(k_hi_base + 11) = fw(0.5f);
    word(k_hi_base + 20) = (384u * 4) << 16 | 496u * 4;
    word(k_hi_base + 22) = k_matrices;
    word(k_hi_base + 23) = k_lod_table;
    word(k_hi_base + 28) = k_centre_pixel;
    for (uint32_t level = 0; level < 4; level++) word(k_lod_table + 2 * level + 1) = fw(k_steep_fade);
    // A view matrix whose camera is the identity: the eye looks down -z.
    const float view[12] = {0, 0, 0, 0, 0, -1, 1, 0, 0, 0, -1, 0};
    for (uint32_t i = 0; i < 12; i++) word(k_matrices + i) = fw(view[i]);
  }

  void put() const {
    put_node(0, k_visited, k_link_list | k_lists);
    put_list(k_lists, k_groups, [](uint32_t g) { return 1 + g; });
    for (uint32_t g = 0; g < k_groups; g++) {
      const uint32_t list = k_lists + 64 * (g + 1);
      put_node(1 + g, k_visited, k_link_list | list);
      // Each object listed in several groups, as shared scenery is.
      put_list(list, k_per_group, [g](uint32_t i) { return 1 + k_groups + (g * k_per_group + 7 * i) % k_objects; });
    }
    for (uint32_t o = 0; o < k_objects; o++) put_object(o);
    for (uint32_t m = 0; m < k_models; m++) put_model(m);
    put_viewport();
  }
};

void scene_up() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("KT_R3D_EMU", "1", 1);
  kt_switches_reset();
  r3d_board_reset();
  bench_board_up();
  r3d_scene_reset();
  r3d_init(21);
  r3d_los_pool_init();
  scene_words{reinterpret_cast<uint32_t*>(bus_cull_hi(nullptr)), reinterpret_cast<uint32_t*>(bus_poly(nullptr))}
      .put();
}

void query(benchmark::State& state, int cached) {
  scene_up();
  r3d_mb_set_enabled(cached);
  uint32_t words[k_los_result_words];
  (void)r3d_los_walk(nullptr, words);  // the cache is built once
  const r3d_los_counts_t los_before = r3d_los_counts();
  const r3d_mb_counts_t mb_before = r3d_mb_counts();
  for (auto _ : state) {
    benchmark::DoNotOptimize(r3d_los_walk(nullptr, words));
    benchmark::DoNotOptimize(words[0]);
  }
  const double n = double(state.iterations());
  const r3d_los_counts_t los = r3d_los_counts();
  const r3d_mb_counts_t mb = r3d_mb_counts();
  state.counters["nodes"] = 1 + k_groups + k_objects;
  state.counters["leaves"] = k_groups * k_per_group;
  state.counters["node_visits"] = double(r3d_work_los()->node_count);
  state.counters["models"] = double(r3d_work_los()->model_count);
  state.counters["triangles"] = double(los.triangles - los_before.triangles) / n;
  state.counters["polygons"] = double(mb.polygons - mb_before.polygons) / n;
  state.counters["model_rejects"] = double(mb.model_rejects - mb_before.model_rejects) / n;
  state.counters["group_skips"] = double(mb.group_skips - mb_before.group_skips) / n;
  state.counters["hit"] = (words[0] & ~1u) ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
  r3d_mb_set_enabled(1);
}

void BM_LosQueryCached(benchmark::State& state) { query(state, 1); }
void BM_LosQueryUncached(benchmark::State& state) { query(state, 0); }
BENCHMARK(BM_LosQueryCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LosQueryUncached)->Unit(benchmark::kMicrosecond);

}  // namespace
