// The scene build's three roads over one synthetic scene: 800 nodes, of
// which 759 objects are listed 1,000 times under 40 groups, each a LOD node
// cross-fading two models of 4 textured quads, so a field makes 2,000
// leaves and 8,000 polygons. The roads: the direct walk recording its draw
// list, the call stream's three passes (decode, then evaluation), and the
// fused build (512-call chunks, nested cuts, the buffer reused); each on the
// GPU road (instances and draws of cached meshes, the frame filled) and on
// the CPU road (every polygon decoded, lit and batched). Warm: the arrays
// and the mesh cache have grown; cold: every cache and array freed first.
// Reports the time a field, the leaves and polygons, and the allocations a
// warm field makes (the draw list's arrays and the GPU frame's).
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdlib>
#include <vector>

#include "bench/support/model_words.h"
#include "bench/support/scene_words.h"
#include "r3d/base/r3d_alloc.h"
#include "r3d/front/r3d_output.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_eval.h"
#include "r3d/walk/r3d_stream.h"
#include "r3d/walk/r3d_walk.h"
#include "r3d/walk/r3d_work.h"

namespace {

constexpr uint32_t k_hi_words = 0x40000;
constexpr uint32_t k_objects = 759;
constexpr uint32_t k_model_stride = 128;  // words between models
constexpr uint32_t k_quads = 4;
constexpr uint32_t k_hi_base = 0x800000;
constexpr uint32_t k_lod_table = 0x800740;

enum road_t : int { k_direct, k_three, k_fused };

std::vector<uint32_t> g_hi, g_poly;
r3d_stream_t g_stream;
r3d_drawlist_t g_list;
uint64_t g_frame_allocs;

void* counting_realloc(void* old, size_t bytes) {
  g_frame_allocs++;
  return std::realloc(old, bytes);
}

// Textured, fogged quads facing the camera.
void put_model(uint32_t at, uint32_t seed) {
  std::vector<uint32_t> words;
  for (uint32_t q = 0; q < k_quads; q++) {
    const uint32_t last = q + 1 == k_quads ? 0x4 : 0;
    const uint32_t header[7] = {0x40,     0x2 | last, 0, 1u << 30 | 1u << 3 | 1u, 0xFF808000 | (seed & 0x1F),
                                q & 0x1F, 0x00800000 | 0x400 | 8u << 11};
    words.insert(words.end(), header, header + 7);
    const int32_t x = int32_t(q) * 64 - 128;
    bench_add_vertex(words, x, -64, 0);
    bench_add_vertex(words, x + 64, -64, 1u << 16);
    bench_add_vertex(words, x + 64, 0, 1u << 16 | 1);
    bench_add_vertex(words, x, 0, 1);
  }
  std::copy(words.begin(), words.end(), g_poly.begin() + at);
}

void memories_up() {
  r3d_work_t* w = r3d_work();
  w->mem.cull_hi = g_hi.data();
  w->mem.cull_hi_bytes = 4ull * k_hi_words;
  w->mem.poly = g_poly.data();
  w->mem.poly_bytes = 4ull * g_poly.size();
}

void scene_up() {
  static bool done = false;
  if (done) return;
  done = true;
  g_hi.assign(k_hi_words, 0);
  (void)bench_scene_put(g_hi.data(), k_objects, k_model_stride);
  // LOD slot 0's node fade (its last level's scale) brings every object in
  // at once, so the objects are drawn opaque.
  g_hi[k_lod_table - k_hi_base + 7] = std::bit_cast<uint32_t>(1e6f);
  g_poly.assign(0x100000, 0);
  for (uint32_t m = 0; m < 2 * k_objects; m++) put_model(m * k_model_stride, m);
}

// Everything the roads grow, freed.
void caches_down() {
  r3d_gpu_frame_reset();
  r3d_gpu_mesh_reset();
  r3d_gpu_cache_reset();
  r3d_stream_free(&g_stream);
  std::free(g_list.viewports);
  std::free(g_list.leaves);
  std::free(g_list.path_words);
  g_list = r3d_drawlist_t{};
  r3d_work_reset();
  r3d_eval_reset();
  r3d_drawlist_reset();
  r3d_fused_reset();
}

void one_field(road_t road, bool gpu) {
  r3d_work_t* w = r3d_work();
  r3d_sc_begin();
  const r3d_drawlist_t* list = &g_list;
  switch (road) {
    case k_direct:
      r3d_dl_clear();
      w->recording = 1;
      (void)walk_viewports();
      w->recording = 0;
      list = r3d_sc_walk_drawlist();
      r3d_sc_walk_drawlist()->final_ctab = w->ctab;
      break;
    case k_three:
      r3d_stream_decode(&g_stream);
      r3d_stream_eval(&g_stream, &g_list);
      break;
    case k_fused:
      fused_build(&g_stream, &g_list, 1, nullptr);
      break;
  }
  render_any(list);
  if (gpu) {
    benchmark::DoNotOptimize(gd_fill_frame(21));
    r3d_gpu_ack();
  } else {
    r3d_gather_batches(w);
  }
}

void setup(bool gpu) {
  caches_down();
  memories_up();
  r3d_gpu_enable(gpu ? 1 : 0);
  r3d_alloc_install({.grow = counting_realloc, .modules = k_r3d_alloc_frame});
}

void BM_SceneRoad(benchmark::State& state) {
  const road_t road = road_t(state.range(0));
  const bool gpu = state.range(1) != 0;
  const bool cold = state.range(2) != 0;
  scene_up();
  setup(gpu);
  one_field(road, gpu);  // the arrays and caches grow once
  const uint64_t list_before = r3d_dl_allocs();
  g_frame_allocs = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      setup(gpu);
      state.ResumeTiming();
    }
    one_field(road, gpu);
    benchmark::ClobberMemory();
  }
  const r3d_work_t* w = r3d_work();
  static const char* const k_names[] = {"direct walk", "three passes", "fused"};
  state.SetLabel(std::string(k_names[road]) + (gpu ? ", GPU" : ", CPU") + (cold ? ", cold" : ", warm"));
  state.counters["leaves"] = double(road == k_direct ? r3d_sc_walk_drawlist()->leaf_count : g_list.leaf_count);
  state.counters["polygons"] = double(w->polygon_count);
  if (gpu) state.counters["instances"] = double(r3d_gpu_frame()->ninst);
  if (!cold) {
    const double fields = double(state.iterations());
    state.counters["allocs_per_field"] = double(r3d_dl_allocs() - list_before + g_frame_allocs) / fields;
  }
  r3d_alloc_reset();
  caches_down();
}

void roads(benchmark::internal::Benchmark* b) {
  for (int gpu : {1, 0}) {
    for (int road : {k_fused, k_three, k_direct}) b->Args({road, gpu, 0});
  }
  b->Args({k_fused, 1, 1});
  b->Args({k_fused, 0, 1});
}
BENCHMARK(BM_SceneRoad)->Apply(roads)->Unit(benchmark::kMicrosecond);

}  // namespace
