// The GPU 2D layers' pass decisions against the CPU tile generator on the
// same snapshot (the verdict's sparse state at 682 wide): a pass decided
// unchanged, the usual case; the incremental path with 8 changed blocks;
// and the CPU tile generator drawing both passes, the baseline.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/tg2d_rig.h"
#include "render/tilegen.h"

namespace {

void BM_Tg2dUnchanged(benchmark::State& state) {
  bench_tg2d_up();
  int kind = 0;
  for (auto _ : state) kind += bench_tg2d_unchanged();
  benchmark::DoNotOptimize(kind);
}
BENCHMARK(BM_Tg2dUnchanged);

void BM_Tg2dIncremental8(benchmark::State& state) {
  bench_tg2d_up();
  int kind = 0;
  for (auto _ : state) kind += bench_tg2d_incremental8();
  benchmark::DoNotOptimize(kind);
}
BENCHMARK(BM_Tg2dIncremental8);

void BM_Tg2dCpuTilegen(benchmark::State& state) {
  bench_tg2d_up();
  std::vector<uint32_t> pixels(size_t(k_bench_tg2d_width) * k_bench_tg2d_height);
  for (auto _ : state)
    for (int p = 0; p < 2; p++)
      tilegen_render_layer_state(p, pixels.data(), k_bench_tg2d_width, k_bench_tg2d_height, bench_tg2d_snap());
  benchmark::DoNotOptimize(pixels[0]);
}
BENCHMARK(BM_Tg2dCpuTilegen);

}  // namespace
