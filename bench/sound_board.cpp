// The whole sound board a field at a time, on one core: the 68000 driver's
// own routines in their foreground loop on a synthetic program ROM, both
// chips with 32 looping voices each (64 in all), both effect DSPs on plain
// programs of 126 and 112 steps in blocks of 64, the driver resumed a field
// at a time (batch mode), then the mixer with the music board's Z80 program
// booted and its player on a looping MP3. Each reports simulated seconds
// per wall second (real_time_x; the board must keep at least 10). The same
// field's parts are timed alone beside it, a per-part split: the driver on
// silent chips, SSP 1's and SSP 2's voices, the two DSPs, and the mixer
// with the music board. And a state load's replay of the driver's reset,
// about 29,000 slices from the checkpoint it starts with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/sound_board_rig.h"
#include "bench/support/workloads.h"
#include "runtime/core/switches.h"
#include "sound/board/board_records.h"
#include "sound/dmb/dmb.h"
#include "sound/driver/cpu/cycles.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/reset.h"
#include "sound/board/driver_ops.h"
#include "sound/mix/mixer.h"
#include "sound/board/replay.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"
#include "sound/board/sound.h"
#include "tests/support/sound/snd_program.h"

namespace {

constexpr double k_out_hz = 44100.0;
// The board's samples a field: 766.6785 on average.
constexpr double k_field_samples = 766.6785;
kt_test::snd_program g_program;

// Samples a field against the wall time of the loop's iterations.
void report_speed(benchmark::State& state, double seconds, uint64_t samples) {
  state.counters["real_time_x"] = seconds > 0 ? double(samples) / k_out_hz / seconds : 0;
  state.counters["us_per_field"] = state.iterations() ? seconds * 1e6 / double(state.iterations()) : 0;
  state.SetItemsProcessed(int64_t(samples));
}

void run_board(benchmark::State& state, bool playing, bool music) {
  const std::vector<uint8_t> mpeg = music ? bench_sound_chord_mp3() : std::vector<uint8_t>();
  if (music && mpeg.empty()) {
    state.SkipWithError("no encoder");
    return;
  }
  if (!bench_sound_board_up(playing, music ? &mpeg : nullptr)) {
    state.SkipWithError("the board did not come up");
    bench_sound_board_down();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) sound_run_field();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report_speed(state, seconds, uint64_t(double(state.iterations()) * k_field_samples));
  state.counters["active_1"] = snd_chip_active(0);
  state.counters["active_2"] = snd_chip_active(1);
  state.counters["dsp_block"] = snd_dsp_block_get();
  state.counters["dmb_playing"] = music ? dmb_record()->playing : 0;
  bench_sound_board_down();
}

// The whole board and the mixer with the music board.
void BM_SoundBoardField(benchmark::State& state) { run_board(state, true, true); }
BENCHMARK(BM_SoundBoardField)->Unit(benchmark::kMicrosecond);

// ---- the parts alone ----

// The driver's field on chips with nothing playing, no DSP program and no
// music board: the driver and the board's fixed cost.
void BM_SoundBoardPartDriver(benchmark::State& state) { run_board(state, false, false); }
BENCHMARK(BM_SoundBoardPartDriver)->Unit(benchmark::kMicrosecond);

constexpr int k_field = 767;

// One chip's 32 voices a field into a field's rows, its DSP stopped, in
// the board's blocks of 64: the voices play in runs.
void BM_SoundBoardPartSsp(benchmark::State& state) {
  const int block = sn_dsp_block_get();
  sn_dsp_block_set(64);
  sn_chip* chip = bench_ssp_voices(k_bench_voices_a_chip);
  static int32_t out[k_sn_out_rows][2];
  uint64_t samples = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < k_field; i++) sn_sample(chip, out, uint32_t(i));
    sn_dsp_flush(chip);
    benchmark::DoNotOptimize(out[0][0]);
    samples += k_field;
  }
  sn_dsp_block_set(block);
  report_speed(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), samples);
  state.SetLabel(state.range(0) ? "SSP 2" : "SSP 1");
}
BENCHMARK(BM_SoundBoardPartSsp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Both DSPs a field: 767 passes of the 126-step program on one chip and of
// the 112-step one on the other, in blocks of 64.
void BM_SoundBoardPartDsp(benchmark::State& state) {
  sn_chip* chips[2] = {bench_ssp_dsp(126, 0), bench_ssp_dsp(112, 1)};
  int32_t send = 1;
  uint64_t samples = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int done = 0; done < k_field; done += 64) {
      const int n = k_field - done < 64 ? k_field - done : 64;
      for (sn_chip* chip : chips) {
        for (int p = 0; p < n; p++) {
          for (int i = 0; i < 16; i++) chip->st.mixs[i] = send * (i + 1);
          dsp_run(chip, sn_dsp_loop_now());
          send = (send * 75) % 65537;
        }
      }
    }
    benchmark::DoNotOptimize(chips[0]->st.efreg[0]);
    samples += k_field;
  }
  report_speed(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), samples);
}
BENCHMARK(BM_SoundBoardPartDsp)->Unit(benchmark::kMicrosecond);

// The mixer's field with the music board's program booted and its player
// on the MP3.
void BM_SoundBoardPartMixer(benchmark::State& state) {
  const std::vector<uint8_t> mpeg = bench_sound_chord_mp3();
  if (mpeg.empty()) {
    state.SkipWithError("no encoder");
    return;
  }
  bench_sound_host(0);
  bench_dmb_playing(mpeg.data(), mpeg.size());
  snd_field_record* field = bench_sound_field();
  uint64_t samples = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bench_sound_field_refill(field);
    mix_field(field);
    benchmark::ClobberMemory();
    samples += field->samples;
  }
  report_speed(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), samples);
  bench_dmb_down();
  sound_board_reset();
}
BENCHMARK(BM_SoundBoardPartMixer)->Unit(benchmark::kMicrosecond);

// ---- the state load's replay ----

// The driver reset from power-on, run slice by slice until 29,000 slices
// lie behind its checkpoint (the reset's sequence has no point to
// resume at, so the one it starts with stays); then the replay a load
// makes, from that checkpoint over the logged slices, again and again.
void BM_SoundBoardResetReplay(benchmark::State& state) {
  setenv("KT_SOUND_THREAD", "0", 1);
  kt_switches_reset();
  bench_sound_host(0);
  g_program = kt_test::snd_program();
  g_program.own_routines().reset(k_ram_stack_top, k_pc_h_reset).cost_range(0x600000, k_cyc_end, 4);
  // The reset's closing instructions, run from the program.
  g_program.words(k_pc_prog_end, {0x46FC, 0x2000, 0x4E75});
  (void)g_program.up(true);
  // Slice by slice, as the board runs the driver outside batch mode.
  for (int slice = 0; slice < 60000 && snd_rl_slices_since_checkpoint() < 29000; slice++) {
    snd_rl_set_mode(snd_rl_run_mode());
    snd_driver_c()->run();
    snd_rl_set_mode(k_rl_live);
    snd_rl_slice_done();
  }
  const uint64_t slices = snd_rl_slices_since_checkpoint();
  const size_t entries = snd_rl_log_count();
  int exact = 1;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) exact &= replay68(0) ? 1 : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["slices"] = double(slices);
  state.counters["log_entries"] = double(entries);
  state.counters["exact"] = exact;
  state.counters["ms_per_replay"] = state.iterations() ? seconds * 1e3 / double(state.iterations()) : 0;
  bench_sound_board_down();
}
BENCHMARK(BM_SoundBoardResetReplay)->Unit(benchmark::kMillisecond);

}  // namespace
