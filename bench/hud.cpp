// The race HUD's field: one run of the driver over its 17 parts on the
// synthetic race of hud_race.h, timed from an empty command list. Reported
// beside the time: the parts called by guest address a field and the
// commands the field queued for the vblank.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "hud_race.h"

namespace {

void BM_HudField(benchmark::State& state) {
  bench_hud_race();
  uint32_t queued = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    bench_hud_field();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - begin).count());
    bench_hud_field_end();
    queued = uint32_t(kt_test::vblank_commands().size());
  }
  state.counters["kt_calls"] = double(HUD_PARTS.size());
  state.counters["queued"] = queued;
}
BENCHMARK(BM_HudField)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
