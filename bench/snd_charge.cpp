// The sound driver's hot paths: a cycle charge on its fast path and on the
// slice-end walk, one resume of the driver's coroutine to its next slice
// end and back, and a sound-RAM read while the replay log logs.
#include "sound/driver/snd_charge.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/driver_ops.h"
#include "sound/replay.h"
#include "sound/sound.h"
#include "tests/support/snd_program.h"

namespace {

constexpr uint32_t k_run = 0x600100;

// Every halfword costs 4.
const int32_t* four_a_halfword() {
  static std::vector<int32_t> table = [] {
    std::vector<int32_t> t(k_cyc_entries);
    for (uint32_t i = 0; i < k_cyc_entries; i++) t[i] = int32_t(4 * i);
    return t;
  }();
  return table.data();
}

int keep_going() { return 1; }

// A routine that charges a whole slice at a time, forever.
uint32_t slice_a_charge(snd_cpu* cpu) {
  for (;;) snd_cy(cpu, 256);
}

// The board up on a program that resets to k_run, where that routine
// stands, every halfword 4 cycles; the driver reset (its coroutine made,
// not yet run).
kt_test::snd_program g_program;
void driver_up() {
  g_program = kt_test::snd_program();
  g_program.reset(0x7F000, k_run).routine(k_run, slice_a_charge).cost_range(0x600000, k_cyc_end, 4);
  (void)g_program.up();
}
void driver_down() { kt_test::snd_program::down(); }

// Three instructions' worth, far below the limit.
void BM_SndCyrFastPath(benchmark::State& state) {
  snd_cyc_set(four_a_halfword());
  snd_cpu cpu{};
  cpu.slice_limit = 256;
  for (auto _ : state) {
    cpu.cycles = 0;
    snd_cyr(&cpu, k_run, k_run + 6);
    benchmark::DoNotOptimize(cpu.cycles);
  }
  snd_cyc_set(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SndCyrFastPath);

// A run that crosses the limit: the walk, the slice end and the board's
// hook, which keeps the program going.
void BM_SndCyrSliceEnd(benchmark::State& state) {
  driver_up();
  snd_slice_hook = keep_going;
  snd_cpu* cpu = snd_cpu_get();
  for (auto _ : state) {
    cpu->cycles = 250;
    snd_cyr(cpu, k_run, k_run + 8);
  }
  snd_slice_hook = nullptr;
  driver_down();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SndCyrSliceEnd);

// One run of one slice: resume the coroutine, a charge, the slice end's
// yield back.
void BM_SndCoroRoundTrip(benchmark::State& state) {
  driver_up();
  for (auto _ : state) snd_driver_c()->run();
  driver_down();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SndCoroRoundTrip);

// A byte of RAM 1 read with the log logging (the entries cleared now and
// then).
void BM_SndBusLoggedRead(benchmark::State& state) {
  driver_up();
  snd_rl_open_for_test();
  snd_rl_set_mode(k_rl_logging);
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snd_bus_rd8(0x1000 + (i & 0xFF)));
    if ((++i & 0xFFFF) == 0) snd_rl_open_for_test();
  }
  snd_rl_set_mode(k_rl_live);
  snd_rl_reset();
  driver_down();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SndBusLoggedRead);

}  // namespace
