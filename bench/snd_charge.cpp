// The sound driver's hot paths: a cycle charge on its fast path and on the
// slice-end walk, one resume of the driver's coroutine to its next slice
// end and back, a sound-RAM read while the replay log logs, and a volume
// controller's scan and voice passes, and a sequencer tick of eight tracks.
#include "sound/driver/cpu/charge.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/controls.h"
#include "sound/driver/program/seq.h"
#include "sound/board/driver_ops.h"
#include "sound/board/replay.h"
#include "sound/board/sound.h"
#include "tests/support/sound/snd_program.h"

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

// A volume change on a channel four parts answer, with 16 sounding voices
// of the channel on each chip: the part scan, the multiplies and both
// chips' voice passes, entered at the handler as the queue leaves it.
void BM_SndVolumeController(benchmark::State& state) {
  g_program = kt_test::snd_program();
  g_program.own_routines().reset(k_ram_stack_top, k_pc_fg_entry).cost_range(0x600000, k_cyc_end, 4);
  snd_cpu* cpu = g_program.up();
  for (uint32_t p = 0; p < 4; p++) {
    snd_bus_wr8(k_ram_parts + k_record_bytes * p + part_record::pflags, 0x04);
    snd_bus_wr8(k_ram_parts + k_record_bytes * p + part_record::pchannel, 3);
  }
  for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
    for (uint32_t k = 0; k < k_voices; k++) {
      const uint32_t v = base + k_ram_voices + k_record_bytes * k;
      snd_bus_wr32(v + k_voice_slot, base + k_window_offset + k_record_bytes * k);
      snd_bus_wr8(v + k_voice_flags, 0x40);
      snd_bus_wr8(v + k_voice_channel, 3 + (k & 1));
      snd_bus_wr8(v + k_voice_level, 0x80 + k);
    }
  }
  snd_bus_wr8(k_ram_master_volume, 200);
  const uint32_t message = 0x4800;
  uint32_t i = 0;
  for (auto _ : state) {
    snd_bus_wr8(message, 7);
    snd_bus_wr8(message + 1, 60 + (++i & 63));
    cpu->a[7] = int32_t(k_ram_stack_top);
    cpu->a[3] = int32_t(message);
    cpu->d[5] = 3;
    benchmark::DoNotOptimize(kt_test::snd_run_routine(cpu, k_pc_h_control_change));
  }
  driver_down();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SndVolumeController);


// One timer A tick with all eight tracks due, each playing a note on into
// the command queue and reading its next wait.
void BM_SndSeqTick(benchmark::State& state) {
  g_program = kt_test::snd_program();
  g_program.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
  g_program.words(k_pc_timer_tail, {0x46FC, 0x2700, 0x4E73}).cost_range(0x600000, k_cyc_end, 4);
  snd_cpu* cpu = g_program.up();
  cpu->slice_limit = 0x7FFFFFFF;
  constexpr uint32_t k_stream = 0x4000;
  const uint8_t note[] = {0x90, 0x3C, 0x40, 0x01};
  for (uint32_t i = 0; i < sizeof note; i++) snd_bus_wr8(k_stream + i, note[i]);
  for (auto _ : state) {
    for (uint32_t t = 0; t < k_tracks; t++) {
      const uint32_t track = k_track_table + track_record::bytes * t;
      snd_bus_wr8(track + track_record::tflags, k_tf_active | k_tf_queue);
      snd_bus_wr16(track + track_record::twait, 1);
      snd_bus_wr32(track + track_record::tdata, k_stream);
    }
    snd_bus_wr8(midi_queue::count, 0);
    cpu->a[7] = int32_t(k_ram_stack_top);
    benchmark::DoNotOptimize(kt_test::snd_run_handler(cpu, k_pc_h_timer_a));
  }
  driver_down();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SndSeqTick);

}  // namespace
