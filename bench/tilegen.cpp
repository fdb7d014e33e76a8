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
#include <cstring>
#include <vector>

#include "render/tilegen.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"

namespace {

struct field_state {
  std::vector<uint8_t> vram = std::vector<uint8_t>(k_vram_size);
  uint32_t regs[k_tilegen_regs] = {};
  std::vector<tilegen_hud_row> hud;

  void reg(uint32_t address, uint32_t value) {
    regs[(address - k_tilegen_regs_base) / 4] = __builtin_bswap32(value);
  }
  void u16(uint32_t at, uint32_t v) {
    vram[at] = uint8_t(v);
    vram[at + 1] = uint8_t(v >> 8);
  }
  tilegen_state_view view() const { return {vram.data(), regs, hud.data(), int(hud.size())}; }
};

uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352D;
  v ^= v >> 15;
  return v;
}

// Tiles below 0x400 use palette entries below 1,024, as a field's few
// palettes do; scattered tiles reach every palette, the worst case.
field_state make_field(bool hud, bool line_scroll, bool scattered) {
  field_state f;
  for (uint32_t i = 0; i < k_tilegen_line_scroll; i++) f.vram[i] = uint8_t(mix(i));
  const uint32_t tiles = scattered ? 0x7FFE : 0x83FE;
  for (uint32_t e = 0; e < 64 * 64 * 4; e++) {
    uint32_t r = mix(e + 0x1000);
    f.u16(k_tilegen_name_tables + 2 * e, r % 10 == 0 ? 0 : 1 + (r & tiles));
  }
  for (uint32_t i = 0; i < 32768; i++) {
    uint32_t r = mix(i + 0x9000);
    f.u16(k_tilegen_palette + 4 * i, r % 8 == 0 ? 0x8000 : r & 0x7FFF);
  }
  for (int line = 0; line < k_tilegen_lines; line++) {
    uint32_t at = k_tilegen_line_select + 4 * uint32_t(line);
    f.u16(at, 0xF0F0);
    f.u16(at + 2, 0xCCCC);
    f.u16(k_tilegen_line_scroll + 2 * uint32_t(line), uint32_t(line * 3));
    f.u16(k_tilegen_line_scroll + 2 * k_tilegen_line_scroll_step * 2 + 2 * uint32_t(line), uint32_t(line * 5));
  }
  f.reg(k_tilegen_layer_ctrl, 0x3 << 8 | 0xA << 12);  // pair A above; layers 1 and 3 in 4-bit tiles
  f.reg(k_tilegen_reg16, 0x00100810);
  for (int n = 0; n < 4; n++) {
    uint32_t scroll = 0x80000000u | uint32_t(20 * n) << 16 | uint32_t(37 * n + 5);
    if (line_scroll && n == 2) scroll |= 0x8000;
    f.reg(k_tilegen_scroll + 4 * uint32_t(n), scroll);
  }
  if (hud) {
    f.hud = {{0, 0, 120, 64, k_tilegen_anchor_left, 1},
             {376, 0, 496, 64, k_tilegen_anchor_right, 1},
             {0, 320, 160, 384, k_tilegen_anchor_left, 3},
             {336, 320, 496, 384, k_tilegen_anchor_right, 3}};
  }
  return f;
}

void report(benchmark::State& state) {
  state.counters["ms_per_field"] = benchmark::Counter(
      1e-3 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: canvas width, HUD rows, line scroll, scattered palettes.
void BM_TilegenField(benchmark::State& state) {
  const int w = int(state.range(0)), h = k_tilegen_lines;
  const field_state f = make_field(state.range(1) != 0, state.range(2) != 0, state.range(3) != 0);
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
  const field_state f = make_field(state.range(1) != 0, state.range(2) != 0, state.range(3) != 0);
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
