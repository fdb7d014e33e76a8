// The effect DSP's passes on plain programs of 126 and 112 steps, on both
// chips a block of 64 passes each an iteration, by loop: the general pass
// (0) and the fast loops 1-5. Each loop reports its time a program step,
// that time against the general pass's, and whether a fixed run of passes
// gives the general pass's hash of the chips' outputs and work registers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench/support/workloads.h"
#include "sound/ssp/chip.h"

namespace {

constexpr int k_block = 64;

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

// One block of passes on each chip, the sends moving on every pass; the
// EFREG outputs folded in as a flush would mix them.
uint32_t blocks(sn_chip* const chips[2], int loop, int32_t& send, int n) {
  uint32_t out = 0;
  for (int b = 0; b < n; b++) {
    for (int c = 0; c < 2; c++) {
      sn_chip* chip = chips[c];
      for (int p = 0; p < k_block; p++) {
        for (int i = 0; i < 16; i++) chip->st.mixs[i] = send * (i + 1);
        dsp_run(chip, loop);
        out = out * 31 + uint32_t(chip->st.efreg[0] + chip->st.efreg[1]);
        send = (send * 75) % 65537;
      }
    }
  }
  return out;
}

// The hash of 20 blocks from fresh chips.
uint32_t check_hash(int steps, int loop) {
  sn_chip* chips[2] = {bench_ssp_dsp(steps, 0), bench_ssp_dsp(steps, 1)};
  int32_t send = 1;
  uint32_t hash = blocks(chips, loop, send, 20);
  for (const sn_chip* chip : chips) hash = fnv_of(chip, hash);
  return hash;
}

// The general pass's time a step by program length (126, 112), measured
// by its runs, which come first for each length.
double g_general_ns[2];

void BM_SspDspLoop(benchmark::State& state) {
  const int steps = int(state.range(0));
  const int loop = int(state.range(1));
  const uint32_t hash = check_hash(steps, loop);
  sn_chip* chips[2] = {bench_ssp_dsp(steps, 0), bench_ssp_dsp(steps, 1)};
  int32_t send = 1;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(blocks(chips, loop, send, 1));
  const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double step_runs = double(state.iterations()) * 2 * k_block * steps;
  const double ns = step_runs > 0 ? elapsed / step_runs : 0;
  double& general = g_general_ns[steps == 126 ? 0 : 1];
  if (loop == k_loop_general) general = ns;
  state.SetLabel(sn_dsp_loop_name(loop));
  state.counters["ns_per_step"] = ns;
  state.counters["vs_general"] = general > 0 ? ns / general : 0;
  state.counters["hash_same"] = hash == check_hash(steps, k_loop_general) ? 1 : 0;
}
BENCHMARK(BM_SspDspLoop)->ArgsProduct({{126, 112}, {0, 1, 2, 3, 4, 5}});

}  // namespace
