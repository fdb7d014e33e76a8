// A coroutine round trip: resume, the coroutine yields, back in the
// resumer. The sound drivers make tens of thousands of these a second.
#include "runtime/core/coro.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void yields_forever(kt_coro* coro) {
  for (;;) kt_coro_yield(coro);
}

void BM_CoroResumeYield(benchmark::State& state) {
  kt_coro* coro = kt_coro_create(nullptr, 64 * 1024, yields_forever);
  if (!coro) {
    state.SkipWithError("no coroutine");
    return;
  }
  for (auto _ : state) kt_coro_resume(coro);
  state.SetItemsProcessed(state.iterations());
  (void)kt_coro_destroy(coro);  // not running: resume came back
  std::free(coro);
}
BENCHMARK(BM_CoroResumeYield);

// The stage timing's own measure, a thousand round trips a call.
void BM_CoroBench(benchmark::State& state) {
  constexpr uint64_t k_trips = 1000;
  for (auto _ : state) benchmark::DoNotOptimize(kt_coro_bench(k_trips));
  state.SetItemsProcessed(state.iterations() * int64_t(k_trips));
}
BENCHMARK(BM_CoroBench);

}  // namespace
