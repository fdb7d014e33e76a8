// The GPU mesh cache in a steady scene: 512 models of 16 quads each
// (1,472 bytes of words a model), every one already cached, drawn by 8
// instances each, so a field is one build start and 4,096 mesh uses. In
// polygon RAM each model's words are compared with its copy once a field;
// the same models in VROM are never compared, which gives the cost per
// instance apart from the compare. Reports the time per instance, the
// model bytes compared a field, and the allocations a field makes (counted
// in the arenas' and the cache's allocators); a third figure times the byte
// compare alone per KB, and a fourth the whole GPU frame of the field.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_work.h"

namespace {

constexpr uint32_t k_models = 512;
constexpr uint32_t k_quads = 16;
constexpr uint32_t k_instances_per_model = 8;
constexpr uint32_t k_model_words = k_quads * (7 + 16);
constexpr uint32_t k_vrom_select = 0x100000;

uint64_t g_allocs;
void* counting_realloc(void* old, size_t bytes) {
  g_allocs++;
  return std::realloc(old, bytes);
}

uint32_t coord(int32_t units_2048) { return uint32_t(units_2048) << 8; }

// Textured, direct-colour quads of four new vertices each.
void add_model(std::vector<uint32_t>& words, uint32_t seed) {
  for (uint32_t q = 0; q < k_quads; q++) {
    const uint32_t last = q + 1 == k_quads ? 0x4 : 0;
    const uint32_t header[7] = {0x40,     0x2 | last,        0, 1u << 30, 0xFF808000 | (seed & 0x1F),
                                q & 0x1F, 0x00800000 | 0x400};
    words.insert(words.end(), header, header + 7);
    const int32_t x = int32_t(q) * 64;
    const int32_t corners[4][2] = {{x, 0}, {x + 64, 0}, {x + 64, 64}, {x, 64}};
    for (const auto& c : corners) {
      const uint32_t vertex[4] = {coord(c[0]), coord(c[1]), coord(0), uint32_t(c[0]) << 16 | uint32_t(c[1])};
      words.insert(words.end(), vertex, vertex + 4);
    }
  }
}

struct scene_t {
  std::vector<uint32_t> poly, vrom;
};

const scene_t& scene() {
  static scene_t s = [] {
    scene_t built;
    for (uint32_t m = 0; m < k_models; m++) add_model(built.poly, m);
    built.poly.resize(built.poly.size() + 64, 0);
    // A VROM of 4 MiB puts model address 0x100000 + a at byte 4a.
    built.vrom.assign(0x100000, 0);
    for (size_t i = 0; i < built.poly.size(); i++) built.vrom[i] = __builtin_bswap32(built.poly[i]);
    return built;
  }();
  return s;
}

uint32_t model_address(uint32_t m, bool vrom) { return (vrom ? k_vrom_select : 0) + m * k_model_words; }

void cache_up(bool vrom) {
  r3d_work_reset();
  r3d_gpu_mesh_reset();
  r3d_gpu_cache_reset();
  r3d_work_t* w = r3d_work();
  w->mem.poly = scene().poly.data();
  w->mem.poly_bytes = scene().poly.size() * 4;
  w->mem.vrom = scene().vrom.data();
  w->mem.vrom_bytes = scene().vrom.size() * 4;
  gm_reserve_lists();
  // Two fields build every mesh and grow every list.
  for (int field = 0; field < 2; field++) {
    gm_build_start();
    for (uint32_t m = 0; m < k_models; m++) gm_mesh_use(model_address(m, vrom));
    r3d_gpu_ack();
  }
  r3d_alloc_install({.grow = counting_realloc, .modules = k_r3d_alloc_mesh | k_r3d_alloc_cache});
}

void cache_down() {
  r3d_alloc_reset();
  r3d_gpu_frame_reset();
  r3d_gpu_mesh_reset();
  r3d_gpu_cache_reset();
  r3d_work_reset();
}

void BM_CachedField(benchmark::State& state) {
  const bool vrom = state.range(0) != 0;
  cache_up(vrom);
  g_allocs = 0;
  uint64_t drawable = 0;
  for (auto _ : state) {
    gm_build_start();
    for (uint32_t i = 0; i < k_instances_per_model; i++) {
      for (uint32_t m = 0; m < k_models; m++)
        drawable += gm_mesh_use(model_address(m, vrom))->incomplete == 0;
    }
    r3d_gpu_ack();
  }
  benchmark::DoNotOptimize(drawable);
  const double instances = double(k_models) * k_instances_per_model;
  state.SetLabel(vrom ? "VROM: no compare" : "polygon RAM: one compare a model");
  state.counters["per_instance"] = benchmark::Counter(
      instances, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["compared_kb"] = vrom ? 0 : double(k_models) * k_model_words * 4 / 1024;
  state.counters["allocs_per_field"] = double(g_allocs) / double(state.iterations());
  cache_down();
}
BENCHMARK(BM_CachedField)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same field as the GPU frame makes it from a draw list: per leaf the
// mesh use, an instance with its metadata, the colour-table lookup and the
// draw item, then the draws ordered and the frame filled.
void BM_FrameField(benchmark::State& state) {
  const bool vrom = state.range(0) != 0;
  cache_up(vrom);
  std::vector<r3d_dl_leaf_t> leaves(size_t(k_models) * k_instances_per_model);
  for (size_t i = 0; i < leaves.size(); i++) {
    r3d_dl_leaf_t& leaf = leaves[i];
    leaf.model = model_address(uint32_t(i % k_models), vrom);
    leaf.ctab = 0x1000 * uint32_t(i % 4);
    for (int r = 0; r < 3; r++) leaf.matrix[5 * r] = 1;
    leaf.matrix[11] = -float(i % 100) - 10;
    leaf.state = {1, 1, 0, 0, 0, 0};
  }
  r3d_dl_vp_t viewport{};
  viewport.light = {-1, 1, -1, 1, {0, 0, 1}, 1, 0.5f, 0, 0, 1, 0};
  uint32_t draws = 0;
  for (auto _ : state) {
    gd_begin(1);
    gd_more_v(&viewport, 1, leaves.data(), uint32_t(leaves.size()));
    draws += gd_fill_frame(21)->ndraws;
    r3d_gpu_ack();
  }
  benchmark::DoNotOptimize(draws);
  state.SetLabel(vrom ? "VROM: no compare" : "polygon RAM: one compare a model");
  state.counters["per_instance"] = benchmark::Counter(
      double(leaves.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  cache_down();
}
BENCHMARK(BM_FrameField)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The byte compare of one field's model copies against polygon RAM.
void BM_ModelCompare(benchmark::State& state) {
  const std::vector<uint32_t>& live = scene().poly;
  const std::vector<uint32_t> copy(live);
  const size_t bytes = size_t(k_models) * k_model_words * 4;
  int equal = 0;
  for (auto _ : state) {
    for (uint32_t m = 0; m < k_models; m++) {
      equal += std::memcmp(copy.data() + m * k_model_words, live.data() + m * k_model_words,
                           k_model_words * 4) == 0;
    }
    benchmark::DoNotOptimize(equal);
  }
  state.counters["per_kb"] = benchmark::Counter(
      double(bytes) / 1024, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModelCompare)->Unit(benchmark::kMicrosecond);

}  // namespace
