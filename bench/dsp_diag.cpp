// The DSP benchmarks the board runs at its first field, on a synthetic
// capture (the race's own capture does not ship): the effect passes of both
// chips' programs (126 and 112 plain steps) by loop, a field's worth an
// iteration, and the board model of both chips with 16 voices each and the
// 68000 driver's stand-in, by block size (0: the DSP stopped). Each reports
// its time a field and whether its result hash equals the reference run's
// (the general loop; blocks of 1). One iteration is one field of 767
// samples, so the time column is the time a field.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/support/workloads.h"
#include "bench/support/dsp_diag_bench.h"
#include "sound/ssp/chip.h"

namespace {

constexpr int k_field = 767;
constexpr uint32_t k_ram = 0x80000;
constexpr uint32_t k_window = 0x70000;
constexpr uint32_t k_window_bytes = 0x10000;

// One chip's capture taken from a synthetic program chip, its ring moved
// into the window at 0x70000, with a field of pseudo-random sends.
struct capture {
  std::array<uint16_t, 64> coef{};
  std::array<uint16_t, 32> madrs{};
  std::array<uint16_t, 512> mpro{};
  std::array<int32_t, 128> temp{};
  std::array<int32_t, 32> mems{};
  std::vector<uint8_t> ram;
  std::vector<int32_t> mixs = std::vector<int32_t>(16 * k_field);
  sn_dsp_fx fx{};

  capture(int steps, int which) {
    const sn_chip* chip = bench_ssp_dsp(steps, which);
    std::memcpy(coef.data(), chip->st.coef, sizeof chip->st.coef);
    std::memcpy(madrs.data(), chip->st.madrs, sizeof chip->st.madrs);
    std::memcpy(mpro.data(), chip->st.mpro, sizeof chip->st.mpro);
    ram.assign(chip->ram + k_window, chip->ram + k_window + k_window_bytes);
    uint32_t x = 75001u + uint32_t(which);
    for (int32_t& m : mixs) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      m = int32_t(x >> 12) - 0x80000;
    }
    fx = {int32_t(k_window >> 13), 1, 0, chip->st.last_step, coef.data(), madrs.data(), mpro.data(), temp.data(),
          mems.data(), 0, k_window, k_window_bytes, ram.data(), k_field, mixs.data()};
  }
};

const sn_dsp_fx* captures() {
  static capture c0(126, 0), c1(112, 1);
  static const sn_dsp_fx fx[2] = {c0.fx, c1.fx};
  return fx;
}

uint64_t g_general_hash;

void BM_DspBenchLoop(benchmark::State& state) {
  const int loop = int(state.range(0));
  const sn_dsp_fx* fx = captures();
  static std::vector<uint8_t> buffer(k_ram);
  uint64_t hash = 0;
  for (auto _ : state) {
    uint64_t t0 = 0;
    uint64_t t1 = 0;
    hash = sn_dsp_bench(&fx[0], loop, k_field, buffer.data(), k_ram, &t0) ^
           sn_dsp_bench(&fx[1], loop, k_field, buffer.data(), k_ram, &t1);
    benchmark::DoNotOptimize(hash);
  }
  if (loop == k_loop_general) g_general_hash = hash;
  state.SetLabel(sn_dsp_loop_name(loop));
  state.counters["hash_same"] = hash == g_general_hash ? 1 : 0;
}
BENCHMARK(BM_DspBenchLoop)->DenseRange(0, k_dsp_loop_count - 1);

uint64_t g_interleaved_hash;

void BM_DspBenchBoard(benchmark::State& state) {
  const int block = int(state.range(0));
  const sn_dsp_fx* fx = captures();
  static std::vector<uint8_t> ram[2] = {std::vector<uint8_t>(k_ram), std::vector<uint8_t>(k_ram)};
  uint8_t* const buffers[2] = {ram[0].data(), ram[1].data()};
  uint64_t hash = 0;
  for (auto _ : state) {
    uint64_t ticks = 0;
    hash = sn_dsp_bench_board(fx, 2, block ? block : 1, block != 0, 16, k_field, buffers, k_ram, standin, &ticks);
    benchmark::DoNotOptimize(hash);
  }
  standin_end();
  if (block == 1) g_interleaved_hash = hash;
  state.SetLabel(block ? "DSP on" : "DSP stopped");
  if (block) state.counters["hash_same"] = hash == g_interleaved_hash ? 1 : 0;
}
BENCHMARK(BM_DspBenchBoard)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
