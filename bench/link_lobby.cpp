// The LAN lobby's step while it lists seven sessions: the lobby buttons,
// the answers read (one a step), the expiry and cursor of the seven rows,
// and the lobby query every second; in steps a second.
#include <benchmark/benchmark.h>

#include "bench/link_lobby_rig.h"

namespace {

void BM_LobbyFieldSevenListed(benchmark::State& state) {
  if (bench_lobby_up() != 0) {
    state.SkipWithError("the seven sessions were not listed");
    return;
  }
  for (auto _ : state) {
    bench_lobby_step();
    benchmark::ClobberMemory();
  }
  if (M.count != k_lobby_entries) state.SkipWithError("a session left the list");
  state.SetItemsProcessed(int64_t(state.iterations()));
  link_sess_reset();
}
BENCHMARK(BM_LobbyFieldSevenListed);

}  // namespace
