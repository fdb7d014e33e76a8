// The lockstep ring's field at a host of 2 and of 8 units on the in-memory
// net (bench/link_ring_rig.h): the other units' frames handled and relayed,
// the wait, the token and every block, and the field's end with its sends.
// In fields a second, with the datagrams the host sends a second.
#include <benchmark/benchmark.h>

#include "bench/link_ring_rig.h"

namespace {

void BM_LockstepField(benchmark::State& state) {
  const int units = int(state.range(0));
  bench_ring_up(units);
  uint64_t sent = kt_test::net_fake_count(0).sent;
  for (auto _ : state) {
    bench_ring_field();
    benchmark::ClobberMemory();
  }
  sent = kt_test::net_fake_count(0).sent - sent;
  if (S.cut || S.waits != 0) {
    state.SkipWithError("the ring waited or was cut");
  } else {
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["datagrams"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(units) + " units, " + std::to_string(sent / state.iterations()) +
                   " datagrams a field");
  }
  bench_ring_down();
}
BENCHMARK(BM_LockstepField)->Arg(2)->Arg(8);

}  // namespace
