// The whole sound board's set-up for its bench and the instruction counts
// (apart from them, since the driver's address map and the game's share
// names).
#include "bench/support/sound_board_rig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/dsp_diag_bench.h"
#include "bench/support/workloads.h"
#include "runtime/core/switches.h"
#include "sound/board/board_records.h"
#include "sound/driver/cpu/cycles.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/reset.h"
#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"
#include "sound/board/sound.h"
#include "tests/support/sound/snd_program.h"

namespace {

constexpr uint32_t k_bench_wave_base = 0x40000;  // above the driver's own RAM
constexpr uint32_t k_bench_ring_rbp = k_ram_dsp_ring / 8192;

uint32_t g_bench_sound_x = 96525006u;
uint32_t bench_sound_random() {
  g_bench_sound_x ^= g_bench_sound_x << 13;
  g_bench_sound_x ^= g_bench_sound_x >> 17;
  g_bench_sound_x ^= g_bench_sound_x << 5;
  return g_bench_sound_x;
}

void bench_sound_reg(int chip, uint32_t address, uint32_t value) { snd_reg_write(chip, address, value, 0xFFFF); }

// 32 slots of a chip playing looping 8-bit waves of noise, each at its own
// pitch and pan, half with both LFOs.
void bench_sound_voices(int chip, const snd_board_memory* m) {
  uint8_t* ram = chip ? m->ram2 : m->ram1;
  for (uint32_t a = k_bench_wave_base; a < k_bench_wave_base + 0x20000; a++) {
    ram[a] = uint8_t(bench_sound_random() >> 24);
  }
  bench_sound_reg(chip, 0x400, 15);
  for (uint32_t n = 0; n < k_bench_voices_a_chip; n++) {
    const uint32_t base = n * 32;
    const uint32_t sa = k_bench_wave_base + 0x1000 * n;
    bench_sound_reg(chip, base + 0x00, 0x0020 | (sa >> 16));  // forward loop
    bench_sound_reg(chip, base + 0x02, sa & 0xFFFF);
    bench_sound_reg(chip, base + 0x04, 0x0100);
    bench_sound_reg(chip, base + 0x06, 0x0F00);
    bench_sound_reg(chip, base + 0x08, 0x081F);  // AR 31, D2R 1
    bench_sound_reg(chip, base + 0x0A, 0x3C0F);
    bench_sound_reg(chip, base + 0x10, (n % 4) << 11 | ((37 * n) & 0x3FF));
    bench_sound_reg(chip, base + 0x12, (n & 1) ? 0x1000 | 0x40 | 0x0A : 0);
    bench_sound_reg(chip, base + 0x14, (n & 0xF) << 3 | 5);
    bench_sound_reg(chip, base + 0x16, 0xE000 | (n & 0x1F) << 8);
    bench_sound_reg(chip, base + 0x00, 0x0820 | (sa >> 16));
  }
  bench_sound_reg(chip, 0x00, snd_reg_read(chip, 0x00) | 0x1000);  // key on every slot
}

// A plain effect program of the given steps: random fields, every input
// below the stop value, memory on the odd steps, the ring the driver's.
void bench_sound_dsp_program(int chip, int steps) {
  bench_sound_reg(chip, 0x402, 1 << 7 | k_bench_ring_rbp);
  for (uint32_t i = 0; i < 64; i++) bench_sound_reg(chip, 0x700 + 2 * i, bench_sound_random() & 0xFFFF);
  for (uint32_t i = 0; i < 32; i++) bench_sound_reg(chip, 0x780 + 2 * i, bench_sound_random() & 0xFFFF);
  for (int k = 0; k < steps; k++) {
    const uint32_t at = 0x800 + 8 * uint32_t(k);
    const uint32_t ira = bench_sound_random() % 50;
    bench_sound_reg(chip, at, (bench_sound_random() | 1) & 0xFFFF);
    bench_sound_reg(chip, at + 2, ((bench_sound_random() & ~0x0FC0u) | ira << 6) & 0xFFFF);
    bench_sound_reg(chip, at + 4, bench_sound_random() & ~0x00CCu & 0xFFFF);
    bench_sound_reg(chip, at + 6, bench_sound_random() & 0xFFFF);
  }
  bench_sound_reg(chip, 0xBF0, snd_reg_read(chip, 0xBF0));  // the program's last word: the chip takes it up
}

kt_test::snd_program g_bench_sound_program;

}  // namespace

// The board inline on this thread over the driver's own routines, every
// halfword 4 cycles, the driver entered at its foreground loop; with
// playing, the voices, the DSP programs and the music board. Under stage
// timing its first field runs the DSP's self-test and benchmarks.
bool bench_sound_board_up(bool playing, const std::vector<uint8_t>* mpeg) {
  setenv("KT_SOUND_THREAD", "0", 1);
  kt_switches_reset();
  bench_sound_host(0);
  g_bench_sound_program = kt_test::snd_program();
  g_bench_sound_program.own_routines().reset(k_ram_stack_top, k_pc_fg_entry).cost_range(0x600000, k_cyc_end, 4);
  (void)g_bench_sound_program.up(false);
  int32_t registers[16] = {};
  registers[14] = int32_t(k_ram_streams);
  registers[15] = int32_t(k_ram_stack_top);
  snd_driver_c()->set_cpu(registers, 0x2000, k_pc_fg_entry);
  sound_set_stage_bench(snd_dsp_bench_boot);
  if (playing) {
    const snd_board_memory* m = sound_board_memory();
    bench_sound_voices(0, m);
    bench_sound_voices(1, m);
    bench_sound_dsp_program(0, 126);
    bench_sound_dsp_program(1, 112);
    if (mpeg) bench_dmb_playing(mpeg->data(), mpeg->size());
  }
  sound_run_field();  // the first field decides the threads and the batch
  return sound_present() != 0;
}

void bench_sound_board_down() {
  bench_dmb_down();
  kt_test::snd_program::down();
  unsetenv("KT_SOUND_THREAD");
  kt_switches_reset();
}

std::vector<uint8_t> bench_chord_mp3() {
  char dir[] = "/tmp/bench_sound_board.XXXXXX";
  std::vector<uint8_t> bytes;
  if (!mkdtemp(dir)) return bytes;
  const std::string wav = std::string(dir) + "/chord.wav", mp3 = std::string(dir) + "/chord.mp3";
  const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 10 sine 440 sine 660 vol 0.4 2>/dev/null && " +
                           "lame --quiet --cbr -b 160 '" + wav + "' '" + mp3 + "' 2>/dev/null";
  if (std::system(make.c_str()) == 0) {
    if (FILE* f = std::fopen(mp3.c_str(), "rb")) {
      uint8_t block[65536];
      for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
      std::fclose(f);
    }
  }
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return bytes;
}
