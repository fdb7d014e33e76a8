// The mixer's work a field: one field record of 767 samples, with its line
// events, into stereo and into four-channel frames, queued to the headless
// host (the null music board and no custom track, so this is the mixer's
// own arithmetic). And the board's hand-off: the main thread's end-of-field
// call with the board's and the mixer's threads idle, which hands the
// field to the board's thread and returns while it is made and mixed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench/support/workloads.h"
#include "sound/board_records.h"
#include "sound/mixer.h"
#include "sound/sound.h"

namespace {

void mix_one_field(benchmark::State& state, int surround) {
  bench_sound_host(surround);
  snd_field_record* field = bench_sound_field();
  for (auto _ : state) {
    bench_sound_field_refill(field);
    mix_field(field);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * field->samples);
  sound_board_reset();
}

void BM_MixFieldStereo(benchmark::State& state) { mix_one_field(state, 0); }
BENCHMARK(BM_MixFieldStereo)->Unit(benchmark::kMicrosecond);

void BM_MixFieldQuad(benchmark::State& state) { mix_one_field(state, 1); }
BENCHMARK(BM_MixFieldQuad)->Unit(benchmark::kMicrosecond);

// Only the call is timed: before each, the threads finish the field before.
void BM_BoardHandOff(benchmark::State& state) {
  static const uint8_t program[16] = {};
  bench_sound_host(0);
  sound_board_reset();
  sound_init(program, sizeof program, nullptr, 0);
  sound_run_field();  // the first field starts the threads
  for (auto _ : state) {
    sound_idle();
    auto start = std::chrono::steady_clock::now();
    sound_run_field();
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  sound_board_reset();
}
BENCHMARK(BM_BoardHandOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
