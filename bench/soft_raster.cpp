// The software rasterizer over a synthetic field: a 40 x 25 grid of quads
// (2,000 textured, fogged triangles with perspective-varying w, sampled
// trilinearly from a 64 x 64 texture with its mip chain) covering the
// 496 x 384 picture once; the same with a second, nearer grid over it
// (overdraw 2); and the single grid on a 992 x 768 canvas. Reports the time
// per field and the time per pixel drawn, for the widest form this processor
// has and, beside it, four lanes and one pixel at a time, all on the calling
// thread alone; and the same fields in as many bands as the processors this
// process may use allow, timed by the wall clock, since the bands' workers
// draw beside the calling thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/grid_field.h"
#include "render/r3d_soft.h"

namespace {

// Args: canvas width, height, layers, lanes (0: the widest this processor
// has), bands (0: as many as the processors allow).
void soft_draw(benchmark::State& state, int bands) {
  int w = int(state.range(0)), h = int(state.range(1)), layers = int(state.range(2));
  if (!r3d_soft_set_lanes(int(state.range(3)))) {
    state.SkipWithError("this processor lacks that form");
    return;
  }
  r3d_soft_set_bands(bands);
  bench_grid_field f = bench_grid_field_make(layers);
  r3d_frame_t frame = bench_grid_frame(f);
  std::vector<uint32_t> canvas(size_t(w) * h);
  r3d_soft_draw(&frame, canvas.data(), w, h);  // the depth buffer grows once
  for (auto _ : state) {
    r3d_soft_draw(&frame, canvas.data(), w, h);
    benchmark::ClobberMemory();
  }
  r3d_soft_set_lanes(0);
  r3d_soft_set_bands(0);
  double pixels = double(w) * h * layers;
  state.counters["triangles"] = double(f.vertices.size() / 3);
  state.counters["ms_per_field"] =
      benchmark::Counter(1e-3 * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                benchmark::Counter::kInvert);
  state.counters["ns_per_pixel"] = benchmark::Counter(
      1e-9 * double(state.iterations()) * pixels,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SoftDraw(benchmark::State& state) { soft_draw(state, 1); }
void BM_SoftDrawBands(benchmark::State& state) { soft_draw(state, 0); }

BENCHMARK(BM_SoftDraw)
    ->Args({496, 384, 1, 0})
    ->Args({496, 384, 2, 0})
    ->Args({992, 768, 1, 0})
    ->Args({496, 384, 1, 4})
    ->Args({496, 384, 1, 1})
    ->ArgNames({"w", "h", "layers", "lanes"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftDrawBands)
    ->Args({496, 384, 1, 0})
    ->Args({496, 384, 2, 0})
    ->Args({992, 768, 1, 0})
    ->ArgNames({"w", "h", "layers", "lanes"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
