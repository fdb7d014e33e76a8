// The link session's hot paths. The transport's update as a host of four
// meets it in a busy field: 64 waiting DATA datagrams of 512-byte frames,
// each parsed with its two earlier copies, taken into its member's jitter
// buffer and relayed to the two other guests; in datagrams a second.
#include <benchmark/benchmark.h>

#include "bench/link_host.h"

namespace {

void BM_TqlinkUpdateDrain64(benchmark::State& state) {
  bench_link_up();
  for (auto _ : state) {
    bench_link_drain_64();
    benchmark::ClobberMemory();
  }
  if (tqlink_get_state(g_bench_link.host) != k_tqlink_connected) {
    state.SkipWithError("the session did not stay connected");
    return;
  }
  tql_jitter_stats stats{};
  tqlink_get_stats(g_bench_link.host, &stats);
  state.SetLabel("relayed " + std::to_string(g_bench_link.sent) + ", arrivals " + std::to_string(stats.arrivals));
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_link_drain);
}
BENCHMARK(BM_TqlinkUpdateDrain64);

}  // namespace
