// The CRT test.
#include "game/testmode/pages/crt_test.h"

#include <iterator>

#include "game/system/print.h"
#include "game/system/tilegen.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The two screens' text cells.
constexpr uint32_t k_crt_top_cell = text_cell(k_text_layer_0, 21, 3);
constexpr uint32_t k_crt_foot_cell = text_cell(k_text_layer_0, 16, 45);

// A layout: its row's bytes, its rows, the cells of its full rows, and the
// first cell of the frame's right side.
struct crt_layout {
  uint32_t row_bytes, rows, full_cells, right_side;
};
constexpr crt_layout k_standard = {128, 48, 62, 56};
constexpr crt_layout k_wide = {256, 60, 80, 72};
// The frame: six rows top and bottom, eight cells at each side.
constexpr uint32_t k_frame_rows = 6;
constexpr uint32_t k_frame_cells = 8;

bool wide() { return (kt_r16(k_display_mode) & k_display_wide) != 0; }
const crt_layout& layout() { return wide() ? k_wide : k_standard; }

// A pair of cells at an even cell of a row, as the one guest word the
// little-endian tile generator takes.
void cell_pair(uint32_t row, uint32_t cell, uint32_t left, uint32_t right) {
  tilegen_put(k_text_layer_0 + layout().row_bytes * row + 2 * cell, left << 16 | right);
}
// The cells first to end - 1 (an even count) of a row, all one value.
void cell_run(uint32_t row, uint32_t first, uint32_t end, uint32_t value) {
  for (uint32_t cell = first; cell < end; cell += 2) cell_pair(row, cell, value, value);
}

// The four ramps' colours at intensity v: red, green, blue and grey.
constexpr uint32_t k_ramp_colours[4] = {0x0001, 0x0020, 0x0400, 0x0421};
constexpr uint32_t k_ramp_entries = 16;

// The standard bars: four bands of nine rows, each row twelve pairs of
// cells for intensities 0-15 and the same through the bright block.
constexpr uint32_t k_band_rows_standard = 9;
constexpr uint32_t k_band_rows_wide = 12;
constexpr uint32_t k_bands = 4;
constexpr uint32_t k_groups = 4;
constexpr uint32_t k_bars_standard_cells = 24;  // a half's cells
constexpr uint32_t k_bars_wide_cells = 32;

void bars_standard(uint32_t step, uint32_t split) {
  for (uint32_t band = 0; band < k_bands; band++) {
    const uint32_t a = band * step;
    uint32_t cells[k_bars_standard_cells];
    for (uint32_t b = 0; b < k_groups; b++) {
      const uint32_t group[6] = {a + 4 * b,     a + 2 * b + split,     a + 4 * b + 1,
                                 a + 4 * b + 2, a + 2 * b + 1 + split, a + 4 * b + 3};
      for (uint32_t i = 0; i < 6; i++) cells[6 * b + i] = k_crt_cell + group[i];
    }
    for (uint32_t r = 0; r < k_band_rows_standard; r++) {
      const uint32_t row = k_frame_rows + band * k_band_rows_standard + r;
      for (uint32_t half = 0; half < 2; half++) {
        const uint32_t first = k_frame_cells + half * k_bars_standard_cells;
        for (uint32_t i = 0; i < k_bars_standard_cells; i += 2) {
          cell_pair(row, first + i, cells[i] + half * k_crt_bright,
                    cells[i + 1] + half * k_crt_bright);
        }
      }
    }
  }
}

void bars_wide(uint32_t step) {
  for (uint32_t band = 0; band < k_bands; band++) {
    const uint32_t a = band * step;
    for (uint32_t r = 0; r < k_band_rows_wide; r++) {
      const uint32_t row = k_frame_rows + band * k_band_rows_wide + r;
      for (uint32_t half = 0; half < 2; half++) {
        for (uint32_t j = 0; j < k_ramp_entries; j++) {
          const uint32_t value = k_crt_cell + a + j + half * k_crt_bright;
          cell_pair(row, k_frame_cells + half * k_bars_wide_cells + 2 * j, value, value);
        }
      }
    }
  }
}

// The grid's record: a row count and three texts; a row is the left text,
// the middle one sixty times and the right one, the next row two cells on.
constexpr uint32_t k_grid_record_bytes = 16;
constexpr uint32_t k_grid_records = 3;
constexpr uint32_t k_grid_middles = 60;
constexpr uint32_t k_grid_row_gap = 4;  // two cells

uint32_t text_at(uint32_t text, uint32_t cell) { return tile_puts(&text, cell); }

void page_step() { kt_w8(k_crt_step, kt_r8(k_crt_step) + 1); }

// A screen's start: the next step, the text layers cleared, a vblank.
void screen_begin() {
  page_step();
  text_layers_clear();
  wait_vblank();
}

// The tile rows of 4-bit and 8-bit tiles: 8 and 16 words.
constexpr uint32_t k_4bit_words = 8;
constexpr uint32_t k_8bit_words = 16;
constexpr uint32_t k_tile_step = 0x40;
constexpr uint32_t k_ramp_step_4bit = 0x400;
constexpr uint32_t k_ramp_step_8bit = 0x800;
constexpr uint32_t k_split_pairs = 8;
constexpr uint32_t k_split_8bit_first = 0x400;

void make_tiles_4bit() {
  for (uint32_t m = 0; m < k_bands; m++) {
    for (uint32_t k = 0; k < k_ramp_entries; k++) {
      const uint32_t tile = k_crt_tiles + k_tile_step * k + k_ramp_step_4bit * m;
      for (uint32_t w = 0; w < k_4bit_words; w++) tilegen_put(tile + 4 * w, k * 0x11111111u);
      if (k >= k_split_pairs) continue;
      // Left four pixels nibble 2k, right four 2k + 1.
      const uint32_t row = (2 * k) * 0x11110000u | (2 * k + 1) * 0x1111u;
      for (uint32_t w = 0; w < k_4bit_words; w++) tilegen_put(tile + 32 + 4 * w, row);
    }
  }
}

void make_tiles_8bit() {
  for (uint32_t m = 0; m < k_bands; m++) {
    for (uint32_t t = 0; t < k_ramp_entries; t++) {
      const uint32_t tile = k_crt_tiles + k_tile_step * t + k_ramp_step_8bit * m;
      for (uint32_t w = 0; w < k_8bit_words; w++) tilegen_put(tile + 4 * w, (16 * m + t) * 0x01010101u);
    }
    for (uint32_t s = 0; s < k_split_pairs; s++) {
      const uint32_t tile = k_crt_tiles + k_split_8bit_first + k_tile_step * s + k_ramp_step_8bit * m;
      for (uint32_t w = 0; w < k_8bit_words; w++) {
        tilegen_put(tile + 4 * w, (16 * m + 2 * s + w % 2) * 0x01010101u);
      }
    }
  }
}

}  // namespace

// ---- the routines -----------------------------------------------------------------------------

void crt_test_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
}

void crt_test_frame() {
  static constexpr void (*step_abi[])() = {crt_page1_enter, crt_page1_wait, crt_page2_enter,
                                           crt_page2_wait, crt_test_done};
  const uint32_t step = kt_r8(k_crt_step);
  if (step < std::size(step_abi)) step_abi[step]();
}

void crt_page1_enter() {
  screen_begin();
  crt_draw_bars(0);
  crt_make_palette();
  crt_make_tiles(0);
  (void)con_printf_c(k_crt_top_cell, k_crt_bars_top_text);
  (void)con_printf_c(k_crt_foot_cell, k_crt_bars_foot_text);
}

void crt_draw_bars(uint32_t depth) {
  crt_draw_border();
  const bool four_bit = depth == 0;
  const uint32_t step = four_bit ? 16 : 32;
  if (wide()) {
    bars_wide(step);
  } else {
    bars_standard(step, four_bit ? k_crt_split_4bit : k_crt_split_8bit);
  }
}

void crt_draw_border() {
  const crt_layout& l = layout();
  for (uint32_t row = 0; row < l.rows; row++) {
    if (row < k_frame_rows || row >= l.rows - k_frame_rows) {
      cell_run(row, 0, l.full_cells, k_crt_cell);
    } else {
      cell_run(row, 0, k_frame_cells, k_crt_cell);
      cell_run(row, l.right_side, l.right_side + k_frame_cells, k_crt_cell);
    }
  }
}

void crt_make_palette() {
  for (uint32_t m = 0; m < k_bands; m++) {
    for (uint32_t i = 0; i < k_ramp_entries; i++) {
      const uint32_t n = 4 * (k_ramp_entries * m + i);
      tilegen_put(k_crt_palette + n, k_ramp_colours[m] * i);
      tilegen_put(k_crt_palette_high + n, k_ramp_colours[m] * (k_ramp_entries + i));
    }
  }
}

void crt_make_tiles(uint32_t depth) {
  if (depth == 0) {
    make_tiles_4bit();
  } else {
    make_tiles_8bit();
  }
}

void crt_page1_wait() { crt_page_check(); }

void crt_page2_enter() {
  screen_begin();
  uint32_t cell = k_text_layer_0;
  for (uint32_t r = 0; r < k_grid_records; r++) {
    const uint32_t record = k_crt_grid_records + k_grid_record_bytes * r;
    const uint32_t rows = kt_r32(record);
    for (uint32_t row = 0; row < rows; row++) {
      cell = text_at(kt_r32(record + 4), cell);
      for (uint32_t i = 0; i < k_grid_middles; i++) cell = text_at(kt_r32(record + 8), cell);
      cell = text_at(kt_r32(record + 12), cell) + k_grid_row_gap;
    }
  }
  (void)con_printf_c(k_crt_top_cell, k_crt_grid_top_text);
  (void)con_printf_c(k_crt_foot_cell, k_crt_grid_foot_text);
}

void crt_page2_wait() { crt_page_check(); }

void crt_test_done() {
  kt_w8(k_crt_step, 0);
  kt_w8(k_test_page, k_page_return);
}

void crt_page_check() {
  if ((kt_r32(k_switch_pressed) & k_sw_select) != 0) page_step();
}

// ---- adapters -----------------------------------------------------------------------------------
//
// The screens' prints leave their registers; the second entry of the bars
// returns through the routine's epilogue.

#define CRT_PRINTING_ADAPTER(name) \
  void name##_abi() {              \
    diag_left_drop();              \
    name();                        \
    left_flush();                  \
  }
CRT_PRINTING_ADAPTER(crt_test_frame)
CRT_PRINTING_ADAPTER(crt_page1_enter)
CRT_PRINTING_ADAPTER(crt_page2_enter)
#undef CRT_PRINTING_ADAPTER

void crt_draw_bars_frame_abi() {
  crt_draw_bars(kt_ctx.r[3]);
  frame_pop();
}

TESTMODE_CRT_TEST_ROUTINES(KT_ROUTINE_FORMS)
