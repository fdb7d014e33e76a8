// The GPU 2D layers' pass decisions against the CPU tile generator on the
// same snapshot (the verdict's sparse state at 682 wide): a pass decided
// unchanged, the usual case; the incremental path with 8 changed blocks;
// and the CPU tile generator drawing both passes, the baseline.
#include <benchmark/benchmark.h>

#include <vector>

#include "render/d3d9/tg2d.h"
#include "render/tilegen.h"
#include "runtime/devices/bus.h"

namespace {

constexpr int k_width = 682, k_height = 384;

struct rig {
  std::vector<uint8_t> vram = std::vector<uint8_t>(k_vram_size);
  tgs_snap_t snap{};
  tg2d_plan_t plan[2];
  tg2d_pass_t pass[2];
  tg2d_decision_t decision;
  rig() {
    snap.vram_copy = vram.data();
    tg2d_lcg_t lcg{k_tg2d_lcg_seed};
    tg2d_case_state(12, k_width, &lcg, &snap);
    decide_both();
  }
  void decide_both() {
    for (int p = 0; p < 2; p++) {
      tg2d_plan_make(&snap, p, k_width, k_height, 1, &plan[p]);
      tg2d_decide(&snap, &plan[p], &pass[p], 0, &decision);
    }
  }
};

void BM_Tg2dUnchanged(benchmark::State& state) {
  static rig r;
  for (auto _ : state) r.decide_both();
  benchmark::DoNotOptimize(r.decision.kind);
}
BENCHMARK(BM_Tg2dUnchanged);

void BM_Tg2dIncremental8(benchmark::State& state) {
  static rig r;
  uint32_t flip = 0;
  for (auto _ : state) {
    // Eight tiles far apart on layer 0 and layer 2 between two entries.
    flip ^= 1;
    for (int i = 0; i < 8; i++) {
      const uint32_t layer = 2 * uint32_t(i & 1), tile = uint32_t(64 * (5 * i + 2) + 7 * i + 3);
      const uint32_t at = k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * (tile ^ 1);
      r.vram[at] = uint8_t(flip ? 0x21 : 0x00);
      r.vram[at + 1] = 0;
      r.snap.block_stamps[at >> 12]++;
    }
    r.decide_both();
  }
  benchmark::DoNotOptimize(r.decision.kind);
}
BENCHMARK(BM_Tg2dIncremental8);

void BM_Tg2dCpuTilegen(benchmark::State& state) {
  static rig r;
  std::vector<uint32_t> pixels(size_t(k_width) * k_height);
  for (auto _ : state)
    for (int p = 0; p < 2; p++) tilegen_render_layer_state(p, pixels.data(), k_width, k_height, &r.snap);
  benchmark::DoNotOptimize(pixels[0]);
}
BENCHMARK(BM_Tg2dCpuTilegen);

}  // namespace
