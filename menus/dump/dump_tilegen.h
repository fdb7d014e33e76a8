// The tile generator's memory and registers as the asset dump reads them:
// which layers are shown and how deep their colours are, the tile-map
// entries of their visible windows, the patterns and palettes the entries
// name, and a pixel's colour. The memory is the board's video memory (its
// 32-bit words in host order, least significant byte first); offsets here
// are guest byte offsets into it, turned into host offsets where a
// halfword or a byte is read. Pure functions over the two spans.
#pragma once
#include <cstdint>

#include "render/tilegen.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"

constexpr int k_dump_layers = 4;
// A layer's tile map: 64 x 64 entries of 16 bits.
constexpr uint32_t k_dump_map_side = 64;
// The tiles of a layer that the 496 x 384 picture can touch, from its
// scroll position on: 63 columns and 49 rows, wrapping at 64.
constexpr uint32_t k_dump_window_columns = 63;
constexpr uint32_t k_dump_window_rows = 49;
// Patterns lie below the line-scroll tables; an entry whose pattern would
// reach past them names no tile.
constexpr uint32_t k_dump_pattern_limit = k_tilegen_line_scroll;

struct dump_layer {
  bool shown;
  bool four_bit;
  uint32_t scroll;  // the register's value: x in bits 0-8, y in 16-24, shown in 31
  uint32_t x, y;    // the picture's top-left pixel on the layer's 512 x 512 plane
};

// Layer n (0..3) from the registers as the guest wrote them.
inline dump_layer dump_layer_of(const uint32_t* regs, int n) {
  const uint32_t scroll = tilegen_reg(regs, k_tilegen_scroll + 4 * uint32_t(n));
  const uint32_t control = tilegen_reg(regs, k_tilegen_layer_ctrl);
  return {(scroll >> 31 & 1) != 0, (control >> (12 + n) & 1) != 0, scroll, scroll & 0x1FF, scroll >> 16 & 0x1FF};
}

// The entry at (row, column) of layer n's map.
inline uint32_t dump_map_entry(const uint8_t* vram, int n, uint32_t row, uint32_t column) {
  const uint32_t at = k_tilegen_name_tables + k_tilegen_name_table_step * uint32_t(n) +
                      2 * (k_dump_map_side * (row % k_dump_map_side) + column % k_dump_map_side);
  return tilegen_le16(vram + (at ^ 2));
}

// What a non-zero entry names: its pattern and its palette.
struct dump_tile {
  uint32_t pattern;         // the pattern's number
  uint32_t pattern_offset;  // 64 (8-bit) or 32 (4-bit) bytes a pattern
  uint32_t pattern_bytes;
  uint32_t palette_base;    // the colour index of the palette's first colour
  uint32_t palette_offset;  // 256 (8-bit) or 16 (4-bit) colours of 4 bytes
  uint32_t palette_bytes;
};

inline dump_tile dump_tile_of(uint32_t entry, bool four_bit) {
  dump_tile t{};
  if (four_bit) {
    t.pattern = ((entry << 1) & 0x7FFE) | (entry >> 15);
    t.pattern_bytes = 32;
    t.palette_base = entry & 0x7FF0;
    t.palette_bytes = 64;
  } else {
    t.pattern = entry & 0x3FFF;
    t.pattern_bytes = 64;
    t.palette_base = entry & 0x7F00;
    t.palette_bytes = 1024;
  }
  t.pattern_offset = t.pattern * t.pattern_bytes;
  t.palette_offset = k_tilegen_palette + 4 * t.palette_base;
  return t;
}

// The colour index of pixel (column p, row r) of the tile.
inline uint32_t dump_colour_index(const uint8_t* vram, const dump_tile& t, bool four_bit, uint32_t r, uint32_t p) {
  if (four_bit) {
    const uint32_t row = tilegen_le32(vram + t.pattern_offset + 4 * r);
    return t.palette_base | (row >> (28 - 4 * p) & 15);
  }
  return t.palette_base | vram[(t.pattern_offset + 8 * r + p) ^ 3];
}

// The colour of an index as the four bytes red, green, blue, alpha packed
// least significant first (so stored as they are, they read in that
// order); 0 when the colour is transparent.
inline uint32_t dump_colour(const uint8_t* vram, uint32_t index) {
  const uint32_t c = tilegen_le16(vram + k_tilegen_palette + 4 * (index & 0x7FFF));
  if (c & 0x8000) return 0;
  auto widen = [](uint32_t v) { return v << 3 | v >> 2; };
  return widen(c & 31) | widen(c >> 5 & 31) << 8 | widen(c >> 10 & 31) << 16 | 0xFF000000u;
}
