// The link session's hot paths. The transport's update as a host of four
// meets it in a busy field: 64 waiting DATA datagrams of 512-byte frames,
// each parsed with its two earlier copies, taken into its member's jitter
// buffer and relayed to the two other guests; in datagrams a second. And
// the session's handling of one unit's frame message with a whole block,
// as the host and as a joiner, in frames a second.
#include <benchmark/benchmark.h>

#include "bench/link_host.h"
#include "bench/link_session_rig.h"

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

namespace {

// A 1,048-byte frame message handled: as the host (arg 1) the sender's
// endpoint checked, the frame relayed to two guests and stored; as a joiner
// (arg 0) stored. In frames a second.
void BM_HandleFrame1048(benchmark::State& state) {
  const bool host = state.range(0) != 0;
  bench_session_up(host);
  for (auto _ : state) {
    bench_session_frame();
    benchmark::ClobberMemory();
  }
  const link_frame* stored = link_sess_frame(2, g_bench_session.field);
  if (!stored) {
    state.SkipWithError("the frame was not stored");
  } else {
    state.SetLabel(std::string(host ? "host, relayed to two guests" : "joiner") + ", " +
                   std::to_string(g_bench_session.length) + " bytes");
    state.SetItemsProcessed(int64_t(state.iterations()));
  }
  bench_session_down();
}
BENCHMARK(BM_HandleFrame1048)->Arg(0)->Arg(1);

}  // namespace
