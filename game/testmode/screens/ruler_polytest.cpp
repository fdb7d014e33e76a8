// The text ruler and the polygon test screens.
#include "game/testmode/screens/ruler_polytest.h"

#include <algorithm>

#include "game/system/matrix.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/polyanim.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The ruler's cells: the title and the row labels at column 25, the corner
// and the column labels at row 30; the rows and columns labelled.
constexpr uint32_t k_label_column = 25;
constexpr uint32_t k_label_row = 30;
constexpr uint32_t k_title_cell = text_cell(k_text_layer_0, k_label_column, 0);
constexpr uint32_t k_corner_cell = text_cell(k_text_layer_0, 0, k_label_row);
constexpr uint32_t k_corner2_cell = text_cell(k_text_layer_0, 1, k_label_row);
constexpr uint32_t k_first_labelled_row = 20;
constexpr uint32_t k_first_labelled_column = 40;
constexpr uint32_t k_last_cell = 63;
constexpr uint32_t k_row_bytes = 128;
constexpr uint32_t k_cell_bytes = 2;

// The polygon test's count line (row 28, column 17), its object and the
// turn per field (a full turn of 16 bits every 256 fields).
constexpr uint32_t k_count_cell = text_cell(k_text_layer_0, 17, 28);
constexpr uint32_t k_turning_object = 46;
constexpr uint32_t k_turn_per_field = 256;
constexpr uint32_t k_angle_mask = 0xFFFF;

float float_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }

void polytest_draw() {
  const uint32_t count = polytest_next_count(static_cast<int32_t>(kt_r32(k_pt_sent)));
  kt_w32(k_pt_sent, count);
  (void)test_printf1(k_count_cell, k_pt_format, count);
  poly_ram_send(k_r3d_staging, 0, count);
  r3d_frame_begin();
  mtx_load_translation(float_at(k_image_zero), float_at(k_pt_camera_y), float_at(k_pt_camera_z));
  render_dirty(k_dirty_view_matrix | k_dirty_sun_dir);
  mtx_store(k_view_matrix);
  viewport_open();
  mtx_identity();
  mtx_rotate_y_neg((kt_r32(k_frame_counter) * k_turn_per_field) & k_angle_mask);
  (void)node_add_object(k_turning_object);
}

}  // namespace

uint32_t polytest_next_count(int32_t sent) {
  if (sent < 0) sent = 0;
  return std::min(static_cast<uint32_t>(sent) + k_polytest_step, k_polytest_words);
}

void text_ruler_draw() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  const uint32_t title[2] = {k_ruler_row_text, k_ruler_title_text};
  (void)con_printf_args(k_title_cell, k_ruler_title_format, 2, title);
  (void)con_printf_args(k_corner_cell, k_ruler_corner_format, 1, &k_ruler_column_text);
  (void)con_printf_args(k_corner2_cell, k_ruler_corner2_format, 1, &k_ruler_corner_text);
  for (uint32_t row = k_first_labelled_row; row <= k_last_cell; row++) {
    const uint32_t words[2] = {k_ruler_row_text, row};
    (void)con_printf_args(k_title_cell + k_row_bytes * row, k_ruler_row_format, 2, words);
  }
  for (uint32_t column = k_first_labelled_column; column <= k_last_cell; column++) {
    const uint32_t words[3] = {k_ruler_column_text, column / 10, column % 10};
    (void)con_printf_args(k_corner_cell + k_cell_bytes * column, k_ruler_column_format, 3, words);
  }
}

void text_ruler_enter() { text_ruler_draw(); }

void text_ruler_frame() { (void)test_exit_check(); }

void polytest_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  r3d_render_state_defaults();
  poly_image_from_rom();
  kt_w32(k_pt_sent, 0);
  kt_w32(k_polyanim_time, 0);
}

void polytest_frame() {
  polytest_draw();
  (void)r3d_frame_end();
  (void)test_exit_check();
}

// ---- adapters -------------------------------------------------------------------------------

void polytest_frame_abi() {
  polytest_draw();
  r3d_frame_end_asm();
  (void)test_exit_check();
}

void text_ruler_enter_frame_abi() {
  text_ruler_draw();
  frame_pop();
}

// Only the leave check, with the registers it leaves.
void text_ruler_frame_abi() { test_exit_check_abi(); }

TESTMODE_RULER_POLYTEST_ROUTINES(KT_ROUTINE_FORMS)
