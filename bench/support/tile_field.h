// The tile generator's synthetic field the 2D benchmarks share: all four
// layers on, pair B below the 3D picture and pair A above it, one layer of
// each pair in 4-bit tiles, a tenth of the tiles empty, select masks that
// alternate layers every few columns; optionally HUD rows (pinning bands of
// pair A left and right), line scroll (on pair B's primary) and tiles that
// reach every palette instead of the few a field uses.
#pragma once
#include <cstdint>
#include <vector>

#include "render/tilegen.h"
#include "runtime/devices/bus.h"

struct bench_tile_field {
  std::vector<uint8_t> vram = std::vector<uint8_t>(k_vram_size);
  uint32_t regs[k_tilegen_regs] = {};  // as the guest wrote them
  std::vector<tilegen_hud_row> hud;

  tilegen_state_view view() const { return {vram.data(), regs, hud.data(), int(hud.size())}; }
};

bench_tile_field bench_tile_field_make(bool hud, bool line_scroll, bool scattered);

// Copies the field into the board's video memory and tile generator
// registers and makes its HUD rows the tile generator's, so that the live
// passes draw it; the field must outlive its use.
void bench_tile_field_put(const bench_tile_field& field);
