// The CPU model decode: a strip of 4,096 lit, textured quads in polygon RAM
// (each reusing two vertices of the one before, as strips do), decoded into
// a work state whose arrays have already grown; vertices emitted per second.
// kept:1 draws the model the work state kept from the field before (its
// words compared, then only placed, lit and emitted); kept:0 forgets it
// first, so every field decodes it afresh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/model_words.h"
#include "r3d/walk/r3d_model.h"
#include "r3d/walk/r3d_work.h"

namespace {

constexpr uint32_t k_quads = 4096;
constexpr r3d_node_state_t k_root{1.0f, 1.0f, 0, 0, 0, 0};
constexpr float k_ahead[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -10, 0, 0, 0, 1};

// Quads facing the viewer: the first with four new vertices, each later
// one reusing the previous quad's vertices 2 and 3 and adding two.
std::vector<uint32_t> strip() {
  std::vector<uint32_t> words;
  for (uint32_t q = 0; q < k_quads; q++) {
    const uint32_t reuse = q ? 0xC : 0;
    const uint32_t last = q + 1 == k_quads ? 0x4 : 0;
    const uint32_t header[7] = {0x40 | 0x80 | reuse | 32u << 26, 0x2 | 0x8 | last, 0, 1u << 30 | 1u << 3 | 1u,
                                0xFF808000, 0, 0x00800000 | 0x400 | 8u << 11 | 1u << 7};
    words.insert(words.end(), header, header + 7);
    const int32_t x = int32_t(q % 64) * 64, y = int32_t(q / 64) * 64;
    if (!reuse) {
      bench_add_vertex(words, x, y, 0);
      bench_add_vertex(words, x + 64, y, 1u << 16);
    }
    bench_add_vertex(words, x + 64, y + 64, 1u << 16 | 1);
    bench_add_vertex(words, x, y + 64, 1);
  }
  return words;
}

void BM_DecodeQuadStrip(benchmark::State& state) {
  std::vector<uint32_t> poly = strip();
  poly.resize(poly.size() + 64, 0);
  r3d_work_reset();
  r3d_work_t* w = r3d_work();
  w->mem.poly = poly.data();
  w->mem.poly_bytes = poly.size() * 4;
  w->viewport_count = 1;
  w->light.left = -1, w->light.right = 1, w->light.bottom = -1, w->light.top = 1;
  w->light.sun[2] = 1;
  w->light.sun_level = 0.5f;
  w->light.ambient = 0.25f;
  w->light.fog_density = 0.01f;
  const r3d_model_opts_t opts{21, 1};
  const bool kept = state.range(0) != 0;
  for (auto _ : state) {
    if (!kept) r3d_model_cache_drop(w);
    w->vertex_count = 0;
    w->opaque[0].count = 0;
    w->translucent[0].count = 0;
    r3d_model_decode(w, 0, k_ahead, k_root, opts);
    benchmark::DoNotOptimize(w->vertices);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w->vertex_count));
  state.counters["vertices"] = double(w->vertex_count);
  state.counters["batches"] = double(w->opaque[0].count + w->translucent[0].count);
  r3d_work_reset();
}
BENCHMARK(BM_DecodeQuadStrip)->ArgName("kept")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
