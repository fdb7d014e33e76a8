// The tile generator's layers over a synthetic field: all four layers on,
// pair B below the 3D picture and pair A above it, one layer of each pair in
// 4-bit tiles, a tenth of the tiles empty, select masks that alternate
// layers every few columns. One field is both passes. Measured on the
// native 496 x 384 canvas and a 1184-wide one, with and without HUD rows
// (pinning bands of pair A left and right) and line scroll (on pair B's
// primary), with the palettes of a field or scattered over all of them, and
// the reference renderer's figure beside them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/tile_field.h"
#include "render/tilegen.h"

namespace {

void report(benchmark::State& state) {
  state.counters["ms_per_field"] = benchmark::Counter(
      1e-3 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: canvas width, HUD rows, line scroll, scattered palettes.
void BM_TilegenField(benchmark::State& state) {
  const int w = int(state.range(0)), h = k_tilegen_lines;
  const bench_tile_field f = bench_tile_field_make(state.range(1) != 0, state.range(2) != 0, state.range(3) != 0);
  std::vector<uint32_t> canvas(size_t(w) * h);
  for (auto _ : state) {
    tilegen_render_pass_fast(0, canvas.data(), w, h, f.view(), 0, 1);
    tilegen_render_pass_fast(1, canvas.data(), w, h, f.view(), 0, 1);
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_TilegenField)
    ->Args({496, 0, 0, 0})
    ->Args({496, 1, 0, 0})
    ->Args({496, 0, 1, 0})
    ->Args({496, 1, 1, 0})
    ->Args({496, 1, 1, 1})
    ->Args({1184, 0, 0, 0})
    ->Args({1184, 1, 0, 0})
    ->Args({1184, 0, 1, 0})
    ->Args({1184, 1, 1, 0})
    ->Args({1184, 1, 1, 1})
    ->ArgNames({"w", "hud", "line_scroll", "scattered"})
    ->Unit(benchmark::kMillisecond);

void BM_TilegenFieldReference(benchmark::State& state) {
  const int w = int(state.range(0)), h = k_tilegen_lines;
  const bench_tile_field f = bench_tile_field_make(state.range(1) != 0, state.range(2) != 0, state.range(3) != 0);
  std::vector<uint32_t> canvas(size_t(w) * h);
  for (auto _ : state) {
    tilegen_render_pass_ref(0, canvas.data(), w, h, f.view(), 0);
    tilegen_render_pass_ref(1, canvas.data(), w, h, f.view(), 0);
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_TilegenFieldReference)
    ->Args({496, 1, 1, 0})
    ->Args({1184, 1, 1, 0})
    ->ArgNames({"w", "hud", "line_scroll", "scattered"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
