// An SSP chip's sample with 0, 8 and 32 slots playing looping waves, half
// of them with both LFOs, the DSP stopped: the voices' own cost, reported
// per active slot and sample (and per sample for the empty chip).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/workloads.h"
#include "sound/ssp/chip.h"

namespace {

void BM_SspSample(benchmark::State& state) {
  const int voices = int(state.range(0));
  sn_chip* chip = bench_ssp_voices(voices);
  int32_t out[1][2] = {};
  for (auto _ : state) {
    sn_sample(chip, out, 0);
    benchmark::DoNotOptimize(out[0][0]);
    benchmark::DoNotOptimize(out[0][1]);
  }
  // Every voice loops, so each stays active throughout.
  state.counters["active"] = sn_active(chip);
  state.SetItemsProcessed(state.iterations() * (voices > 0 ? voices : 1));
  state.counters["ns_per_slot_sample"] = benchmark::Counter(
      double(state.iterations() * (voices > 0 ? voices : 1)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SspSample)->Arg(0)->Arg(8)->Arg(32);

}  // namespace
