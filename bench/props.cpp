// A field of the props: 39 props with 40 cars in the race, none of them
// within reach. BM_PropsAwake: every prop slides on the ground (its motion
// put back before each field, which the time includes); BM_PropsResting:
// every prop at rest, the knock search and the draw alone. Target: at most
// 40 us a field for each.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "props_board.h"

namespace {

void props_bench(benchmark::State& state, bool awake) {
  bench_props_up(awake);
  uint32_t fields = 0;
  for (auto _ : state) bench_props_field(awake, fields);
  state.SetItemsProcessed(state.iterations() * k_bench_props);
}

void BM_PropsAwake(benchmark::State& state) { props_bench(state, true); }
void BM_PropsResting(benchmark::State& state) { props_bench(state, false); }
BENCHMARK(BM_PropsAwake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropsResting)->Unit(benchmark::kMicrosecond);

}  // namespace
