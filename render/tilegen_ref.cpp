// The reference renderer of the tile generator's layers: the picture
// composed one native pixel at a time in the plainest form, slow on purpose.
// It is the definition the fast renderer (tilegen.cpp) is held against, by
// the tests and by the diagnostic switches that draw with it.
#include <algorithm>
#include <cstring>

#include "render/tilegen.h"

namespace {

struct pass_params {
  int drawn[4], four_bit[4], x[4], y[4];
  uint32_t offset[2];  // pair A, pair B
};

// The palette index of layer n's pixel at layer coordinates (x, y), or -1
// where its tile's name-table entry is empty.
int layer_pixel(const uint8_t* vram, int layer, int four_bit, int x, int y) {
  uint32_t cell = uint32_t((y >> 3) * 64 + (x >> 3)) ^ 1;
  uint32_t entry = tilegen_le16(vram + k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * cell);
  if (entry == 0) return -1;
  int px = x & 7, py = y & 7;
  if (four_bit) {
    uint32_t tile = (entry & 0x3FFF) * 2 + (entry >> 15);
    uint32_t byte = vram[32 * tile + 4 * py + 3 - px / 2];
    uint32_t nibble = px % 2 == 0 ? byte >> 4 : byte & 15;
    return int((entry & 0x7FF0) | nibble);
  }
  uint32_t tile = entry & 0x3FFF;
  return int((entry & 0x7F00) | vram[64 * tile + 8 * py + (px ^ 3)]);
}

// The canvas offset of native pixel k on the line for the layer: the first
// HUD row that covers it decides, else the picture is centred.
int hud_offset(const tilegen_state_view& state, int hud_count, int layer, int k, int line, int width) {
  const int centred = (width - k_tilegen_width) / 2;
  for (int i = 0; i < hud_count; i++) {
    const tilegen_hud_row& row = state.hud[i];
    if (!(row.layer_mask >> layer & 1)) continue;
    if (k < int16_t(row.x0) || k >= int16_t(row.x1)) continue;
    if (line < int16_t(row.y0) || line >= int16_t(row.y1)) continue;
    if (row.anchor == k_tilegen_anchor_left) return 0;
    if (row.anchor == k_tilegen_anchor_right) return width - k_tilegen_width;
    return centred;
  }
  return centred;
}

// X scroll of the layer on the line, and whether it came from the line's
// scroll table.
int line_x_scroll(const tilegen_state_view& state, const pass_params& p, int layer, int line, bool* per_line) {
  uint32_t scroll = tilegen_reg(state.regs, k_tilegen_scroll + 4 * layer);
  if (!(scroll >> 15 & 1)) return p.x[layer];
  *per_line = true;
  return int(tilegen_le16(state.vram + k_tilegen_line_scroll + k_tilegen_line_scroll_step * layer + 2 * line) & 511);
}

void draw_pair(const tilegen_state_view& state, int hud_count, const pass_params& p, int pair, int line,
               uint32_t* pixels, int width) {
  const int primary = 2 * pair;
  if (!p.drawn[primary] && !p.drawn[primary + 1]) return;
  uint32_t select = tilegen_le32(state.vram + k_tilegen_line_select + 4 * line);
  uint32_t mask = pair == 0 ? select >> 16 : select & 0xFFFF;
  bool per_line = false;
  int x_scroll[2];
  for (int i = 0; i < 2; i++) x_scroll[i] = line_x_scroll(state, p, primary + i, line, &per_line);
  for (int k = 0; k < k_tilegen_width; k++) {
    int column = per_line ? k >> 5 : ((p.x[primary] + k) >> 5) & 15;
    int which = (mask >> (15 - column) & 1) ? 0 : 1;
    int layer = primary + which;
    if (!p.drawn[layer]) continue;
    int index = layer_pixel(state.vram, layer, p.four_bit[layer], (k + x_scroll[which]) & 511,
                            (line + p.y[layer]) & 511);
    if (index < 0) continue;
    uint32_t colour = tilegen_palette_colour(state.vram, uint32_t(index), p.offset[pair]);
    if (colour == 0) continue;
    int x = hud_offset(state, hud_count, layer, k, line, width) + k;
    if (x >= 0 && x < width) pixels[size_t(line) * size_t(width) + size_t(x)] = colour;
  }
}

}  // namespace

void tilegen_render_pass_ref(int pass, uint32_t* pixels, int width, int height,
                             const tilegen_state_view& state, int clear) {
  if (!pixels || width < 1 || height < 1) return;
  if (clear) std::memset(pixels, 0, size_t(width) * size_t(height) * 4);
  if (!state.vram || !state.regs) return;
  pass_params p{};
  tilegen_layer_params(state.regs, pass, p.drawn, p.four_bit, p.x, p.y, p.offset);
  const int hud_count = state.hud ? std::clamp(state.hud_count, 0, k_tilegen_hud_rows) : 0;
  const int lines = std::min(height, k_tilegen_lines);
  for (int line = 0; line < lines; line++) {
    draw_pair(state, hud_count, p, 1, line, pixels, width);  // pair B first, so pair A wins
    draw_pair(state, hud_count, p, 0, line, pixels, width);
  }
}
