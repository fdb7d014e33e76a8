// The GPU mesh builder: a synthetic set of 64 polygon-RAM models of 256
// polygons each (textured quad strips reusing two vertices a polygon, with
// every fourth polygon translucent and every eighth double-sided) built into
// arenas that have already grown; polygons built per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/model_words.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_work.h"

namespace {

constexpr uint32_t k_models = 64;
constexpr uint32_t k_polygons = 256;

// Appends one model to the shared word list; seed varies the colour word and which polygons are
// translucent, so neighbouring models differ.
void add_model(std::vector<uint32_t>& words, uint32_t seed) {
  for (uint32_t q = 0; q < k_polygons; q++) {
    // The first polygon has no predecessor to share with, so it carries four vertices; the other
    // 255 carry two, making 514 per model.
    const uint32_t reuse = q ? 0xC : 0;
    const uint32_t last = q + 1 == k_polygons ? 0x4 : 0;
    const uint32_t sides = q % 8 == 7 ? 0x10 : 0;
    // Seed shifts the pattern: model 0 has polygons 3, 7, 11 translucent, model 1 has 2, 6, 10.
    const uint32_t alpha = (q + seed) % 4 == 3 ? 16u << 18 : 0x00800000;
    const uint32_t header[7] = {0x40 | 0x80 | reuse | 32u << 26,   0x2 | 0x8 | last | sides,   0,
                                1u << 30 | 1u << 3 | 1u,           0xFF808000 | (seed & 0x1F), q & 0x1F,
                                alpha | 0x400 | 8u << 11 | 1u << 7};
    words.insert(words.end(), header, header + 7);
    // Polygons lie on a 16 by 16 grid of 64-unit cells: q = 17 gives x = 64, y = 64.
    const int32_t x = int32_t(q % 16) * 64, y = int32_t(q / 16) * 64;
    if (!reuse) {
      bench_add_vertex(words, x, y, 0);
      bench_add_vertex(words, x + 64, y, 1u << 16);
    }
    bench_add_vertex(words, x + 64, y + 64, 1u << 16 | 1);
    bench_add_vertex(words, x, y + 64, 1);
  }
}

void BM_BuildModelSet(benchmark::State& state) {
  std::vector<uint32_t> poly;
  std::vector<uint32_t> starts;
  for (uint32_t m = 0; m < k_models; m++) {
    // Taken before the append, so it is the word index of the model's first header, which gm_build
    // later receives.
    starts.push_back(uint32_t(poly.size()));
    add_model(poly, m);
  }
  poly.resize(poly.size() + 64, 0);
  r3d_work_reset();
  r3d_gpu_mesh_reset();
  r3d_work_t* w = r3d_work();
  // Points into poly's storage, so poly must not grow from here until the work state is reset.
  w->mem.poly = poly.data();
  w->mem.poly_bytes = poly.size() * 4;
  std::vector<gm_mesh_t> meshes(k_models);
  uint64_t vertices = 0;
  for (auto _ : state) {
    gm_set_ends(0, 0, 0);
    // Cleared every pass so that the counter reports one pass's vertices, not a sum over all
    // iterations.
    vertices = 0;
    for (uint32_t m = 0; m < k_models; m++) {
      gm_build(&meshes[m], starts[m]);
      vertices += meshes[m].vertex_count;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * k_models * k_polygons);
  state.counters["vertices"] = double(vertices);
  for (gm_mesh_t& m : meshes) gm_release_words(&m);
  r3d_gpu_mesh_reset();
  r3d_work_reset();
}
BENCHMARK(BM_BuildModelSet)->Unit(benchmark::kMicrosecond);

}  // namespace
