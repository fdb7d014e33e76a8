// The MODERN back end's hot paths. Dead reckoning's estimator, run for every
// remote car a field and twice when a new sample comes in: a car driving
// straight on the road, one turning, and one in the air; in estimates a
// second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/link_dr_rig.h"

namespace {

void BM_RawEst(benchmark::State& state) {
  const int kind = int(state.range(0));
  bench_dr_up(kind);
  double sum = 0;
  for (auto _ : state) {
    sum += bench_dr_estimate();
    benchmark::DoNotOptimize(sum);
  }
  if (!std::isfinite(sum) || g_bench_dr.ground_asks != uint64_t(state.iterations())) {
    state.SkipWithError("the estimate was not finite or did not ask the road once");
    return;
  }
  const char* labels[] = {"straight on the road", "turning on the road", "in the air"};
  state.SetLabel(labels[kind]);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RawEst)->Arg(k_bench_dr_straight)->Arg(k_bench_dr_turning)->Arg(k_bench_dr_flying);

}  // namespace
