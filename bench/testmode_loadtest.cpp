// The polygon load test's heaviest frame: 4,096 copies of one object laid
// out on the square spiral through the scene model and its build
// (bench/support/loadtest_frame.h). Reports the time per frame and the
// copies placed.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/loadtest_frame.h"

namespace {

void BM_LoadTestFrame(benchmark::State& state) {
  bench_loadtest_up();
  uint32_t placed = bench_loadtest_frame();  // the scene model's arrays grow once
  for (auto _ : state) placed = bench_loadtest_frame();
  state.counters["copies"] = placed;
  state.SetItemsProcessed(state.iterations() * placed);
}
BENCHMARK(BM_LoadTestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
