// The MODERN back end's hot paths. Dead reckoning's estimator, run for every
// remote car a field and twice when a new sample comes in: a car driving
// straight on the road, one turning, and one in the air; in estimates a
// second. A MODERN field at a host of 8 units with 7 dead-reckoned cars
// (bench/link_modern_rig.h), in fields a second; and the link overlay's
// field with its lines unchanged and with one changing.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/link_dr_rig.h"
#include "bench/link_modern_rig.h"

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

void BM_ModernField(benchmark::State& state) {
  bench_modern_up();
  const uint64_t presented = bench_modern_presented();
  for (auto _ : state) {
    bench_modern_field();
    benchmark::ClobberMemory();
  }
  const uint64_t cars = bench_modern_presented() - presented;
  if (S.cut || cars != 7 * uint64_t(state.iterations())) {
    state.SkipWithError("the ring was cut or a remote car was not dead-reckoned each field");
  } else {
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("8 units, 7 dead-reckoned cars");
  }
  bench_modern_down();
}
BENCHMARK(BM_ModernField);

void BM_OverlayField(benchmark::State& state) {
  const bool changed = state.range(0) != 0;
  bench_overlay_up();
  for (auto _ : state) {
    bench_overlay_field(changed);
    benchmark::ClobberMemory();
  }
  if (M.overlay_rows[32] != 1) {
    state.SkipWithError("the overlay showed no lines");
    return;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(changed ? "a line changes each field" : "unchanged");
}
BENCHMARK(BM_OverlayField)->Arg(0)->Arg(1);

}  // namespace
