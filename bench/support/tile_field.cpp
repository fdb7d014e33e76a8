// The 2D benchmarks' synthetic tile field. See tile_field.h.
#include "bench/support/tile_field.h"

#include <algorithm>

#include "runtime/devices/board_regs.h"

namespace {

// Takes the register's byte address and stores the value byte-swapped, the form
// bench_tile_field_put copies out unchanged: the layer control's 0xA300 is stored as 0x00A30000.
void put_reg(bench_tile_field* f, uint32_t address, uint32_t value) {
  f->regs[(address - k_tilegen_regs_base) / 4] = __builtin_bswap32(value);
}

void put_u16(bench_tile_field* f, uint32_t at, uint32_t v) {
  f->vram[at] = uint8_t(v);
  f->vram[at + 1] = uint8_t(v >> 8);
}

// A hash with no state of its own, so the same arguments give the same field on every run.
uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352D;
  v ^= v >> 15;
  return v;
}

const bench_tile_field* g_put;

// Reads the field through g_put at each call and copies no more rows than the caller's array
// holds.
int put_hud_rows(tilegen_hud_row rows[k_tilegen_hud_rows]) {
  const int n = std::min(int(g_put->hud.size()), k_tilegen_hud_rows);
  std::copy(g_put->hud.begin(), g_put->hud.begin() + n, rows);
  return n;
}

}  // namespace

// Tiles below 0x400 use palette entries below 1,024, as a field's few
// palettes do; scattered tiles reach every palette, the worst case.
bench_tile_field bench_tile_field_make(bool hud, bool line_scroll, bool scattered) {
  bench_tile_field f;
  for (uint32_t i = 0; i < k_tilegen_line_scroll; i++) f.vram[i] = uint8_t(mix(i));
  // Both masks clear bit 0, so adding 1 cannot carry and gives an odd, nonzero entry: 1 to 0x7FFF
  // when scattered, else 1 to 0x3FF with bit 15 as it falls. Zero comes only from the tenth left
  // empty.
  const uint32_t tiles = scattered ? 0x7FFE : 0x83FE;
  for (uint32_t e = 0; e < 64 * 64 * 4; e++) {
    uint32_t r = mix(e + 0x1000);
    put_u16(&f, k_tilegen_name_tables + 2 * e, r % 10 == 0 ? 0 : 1 + (r & tiles));
  }
  for (uint32_t i = 0; i < 32768; i++) {
    uint32_t r = mix(i + 0x9000);
    put_u16(&f, k_tilegen_palette + 4 * i, r % 8 == 0 ? 0x8000 : r & 0x7FFF);
  }
  for (int line = 0; line < k_tilegen_lines; line++) {
    uint32_t at = k_tilegen_line_select + 4 * uint32_t(line);
    put_u16(&f, at, 0xF0F0);
    put_u16(&f, at + 2, 0xCCCC);
    put_u16(&f, k_tilegen_line_scroll + 2 * uint32_t(line), uint32_t(line * 3));
    put_u16(&f, k_tilegen_line_scroll + k_tilegen_line_scroll_step * 2 + 2 * uint32_t(line), uint32_t(line * 5));
  }
  put_reg(&f, k_tilegen_layer_ctrl, 0x3 << 8 | 0xA << 12);  // pair A above; layers 1 and 3 in 4-bit tiles
  put_reg(&f, k_tilegen_reg16, 0x00100810);
  for (int n = 0; n < 4; n++) {
    // Layer 2 gets 0x8028004F, or 0x8028804F with line scroll; the line scroll tables above are
    // filled either way.
    uint32_t scroll = 0x80000000u | uint32_t(20 * n) << 16 | uint32_t(37 * n + 5);
    if (line_scroll && n == 2) scroll |= 0x8000;
    put_reg(&f, k_tilegen_scroll + 4 * uint32_t(n), scroll);
  }
  if (hud) {
    f.hud = {{0, 0, 120, 64, k_tilegen_anchor_left, 1},
             {376, 0, 496, 64, k_tilegen_anchor_right, 1},
             {0, 320, 160, 384, k_tilegen_anchor_left, 3},
             {336, 320, 496, 384, k_tilegen_anchor_right, 3}};
  }
  return f;
}

void bench_tile_field_put(const bench_tile_field& field) {
  uint64_t size = 0;
  uint8_t* vram = bus_vram(&size);
  std::copy(field.vram.begin(), field.vram.begin() + std::min<uint64_t>(size, field.vram.size()), vram);
  std::copy(std::begin(field.regs), std::end(field.regs), bus_tilegen_regs());
  // The memory and registers are copied, but the HUD rows stay in the field. The pointer is set
  // before the callback is handed over, since put_hud_rows reads through it.
  g_put = &field;
  tilegen_set_hud_source(put_hud_rows);
}
