// The older software renderer: one field of the GPU test scene at 496 x 384
// with 1, 4 and 8 raster threads (read the ratios within one run), and the
// filtered fetch of one texel of the scene's texture.
#include <benchmark/benchmark.h>

#include "bench/soft_old_scene.h"

namespace {

void BM_SoftOldField(benchmark::State& state) {
  soft_old_scene_up(int(state.range(0)));
  for (auto _ : state) {
    r3dref_render();
    benchmark::DoNotOptimize(soft_old_canvas());
  }
  state.counters["tris"] = double(r3dref_last_tri_count());
  state.counters["threads"] = double(r3dref_pool_threads());
  r3dref_shutdown();
}
BENCHMARK(BM_SoftOldField)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOldSampleLevel(benchmark::State& state) {
  soft_old_scene_up(1);
  double u = 0.37, v = 5.11;
  int64_t sink = 0;
  for (auto _ : state) {
    sink += sample_level(0, 0, 32, 32, 0, 0, 0, 0, u, v, 0);
    u += 0.731;
    v += 0.277;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SoftOldSampleLevel);

}  // namespace
