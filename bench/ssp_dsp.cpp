// The effect DSP's general pass on plain programs of 126 and 112 steps, one
// pass of each of the two chips an iteration: the time a program step, and
// a hash of the chips' outputs and work registers, which every loop that
// runs these programs must give alike.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/workloads.h"
#include "sound/snd_native.h"

namespace {

uint32_t fnv_of(const sn_chip* chip, uint32_t h) {
  auto add = [&h](uint32_t v) {
    h ^= v;
    h *= 16777619u;
  };
  for (int16_t e : chip->st.efreg) add(uint32_t(e));
  for (int32_t t : chip->st.temp) add(uint32_t(t));
  for (int32_t m : chip->st.mems) add(uint32_t(m));
  add(uint32_t(chip->st.dec));
  return h;
}

void BM_SspDspGeneral(benchmark::State& state) {
  const int steps = int(state.range(0));
  sn_chip* chips[2] = {bench_ssp_dsp(steps, 0), bench_ssp_dsp(steps, 1)};
  int32_t send = 1;
  for (auto _ : state) {
    for (sn_chip* chip : chips) {
      for (int i = 0; i < 16; i++) chip->st.mixs[i] = send * (i + 1);
      dsp_run(chip, 0);
    }
    send = (send * 75) % 65537;
  }
  uint32_t hash = 2166136261u;
  for (const sn_chip* chip : chips) hash = fnv_of(chip, hash);
  state.counters["hash"] = double(hash);
  state.counters["ns_per_step"] = benchmark::Counter(double(state.iterations()) * 2 * steps,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SspDspGeneral)->Arg(126)->Arg(112);

}  // namespace
