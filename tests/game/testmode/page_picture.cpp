#include "tests/game/testmode/page_picture.h"

#include "game/system/console.h"
#include "game/system/system_map.h"
#include "game/testmode/testmode_map.h"
#include "render/tilegen.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {

// The console's synthetic font: glyph g is words 8g to 8g + 7, the first
// pixel of every row in colour 15, a space empty; colour c of a palette is
// a shade of its own, 0 transparent.
uint32_t font_word(uint32_t i) { return i / 8 == ' ' ? 0 : 0xF0000000 + i; }
uint32_t font_colour(uint32_t c) {
  return c == 0 ? 0x8000 : (2 * c) | (31 - 2 * c) << 5 | (c & 1 ? 31 : 8) << 10;
}

}  // namespace

void page_texts_draw() {
  for (uint32_t g = 0; g < 128; g++) {
    for (uint32_t copy = 0; copy < 2; copy++) {
      for (uint32_t i = 0; i < 8; i++) bus_write32(k_vram_base + 64 * g + 32 * copy + 4 * i, font_word(8 * g + i));
    }
  }
  for (uint32_t n = 0; n < 0x800; n++) bus_write32(k_palette_ram + 4 * n, __builtin_bswap32(font_colour(n & 15)));
  plant32(k_draw_handlers, k_draw_end);              // a zero ends a text
  plant32(k_draw_handlers + 4 * 32, k_draw_printable);  // 32-127 print
  // A line feed goes on at the line's first column a row down.
  plant32(k_draw_handlers + 4 * '\n', k_draw_line_start_new_line);
  for (const vblank_command& c : vblank_commands()) {
    if (c.routine == k_fn_text_draw) (void)text_draw(c.r3, c.r11);
  }
}

std::vector<uint32_t> page_picture(const page_crop& crop, int* width, int* height) {
  for (uint32_t a = 0; a < 0x2000; a += 4) bus_write32(k_text_layer_0 + a, 0);
  page_texts_draw();
  // Tile memory and the registers hold what the guest stored,
  // byte-reversed: every line shows layer 0 rather than layer 1, which is
  // on, not scrolled, 4-bit and below the 3D picture.
  for (uint32_t line = 0; line < 384; line++) bus_write32(k_line_masks + 4 * line, __builtin_bswap32(0xFFFF0000));
  bus_write32(k_tilegen_layer_ctrl, __builtin_bswap32(0x1000));
  bus_write32(k_tilegen_scroll, __builtin_bswap32(0x80000000));
  constexpr int k_w = 496, k_h = 384;
  std::vector<uint32_t> full(size_t(k_w) * k_h);
  tilegen_render_layer(0, full.data(), k_w, k_h);
  const int x0 = int(8 * crop.first_column), y0 = int(8 * crop.first_row);
  *width = (k_w - x0) / 2;
  *height = int(crop.rows) * 8 / 2;
  std::vector<uint32_t> out;
  for (int y = 0; y < *height; y++) {
    for (int x = 0; x < *width; x++) out.push_back(full[size_t(y0 + 2 * y) * k_w + x0 + 2 * x] & 0xFFFFFF);
  }
  return out;
}

}  // namespace kt_test
