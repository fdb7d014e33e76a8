// The viewport range and texture page screens.
#include "game/testmode/screens/range_page.h"

#include <cmath>

#include "game/system/matrix.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The range screen's charge and node flags, its objects, and its prints'
// cells (one a row) and format stride.
constexpr uint32_t k_range_insns = 5003;
constexpr uint32_t k_range_loops = 276;
constexpr uint32_t k_range_offset = 8;
constexpr uint32_t k_range_priority = 0x00000002;
constexpr uint32_t k_slide_object = 3;
constexpr uint32_t k_range_object1 = 1;
constexpr uint32_t k_range_object2 = 2;
constexpr uint32_t k_range_values_count = 4;
constexpr uint32_t k_inverse_cell = text_cell(k_text_layer_0, 3, 40);
constexpr uint32_t k_word_cell = text_cell(k_text_layer_0, 34, 40);
constexpr uint32_t k_row_bytes = 128;
constexpr uint32_t k_format_stride = 24;

// The texture page screen's charge, object and prints; the blocks' and the
// page's ranges and the node word's fields.
constexpr uint32_t k_page_insns = 2322;
constexpr uint32_t k_page_loops = 124;
constexpr uint32_t k_page_offset = 3;
constexpr uint32_t k_page_button_insns = 4;
constexpr uint32_t k_page_object = 1172;
constexpr uint32_t k_x_cell = text_cell(k_text_layer_0, 3, 41);
constexpr uint32_t k_y_cell = text_cell(k_text_layer_0, 3, 42);
constexpr uint32_t k_page_cell = text_cell(k_text_layer_0, 3, 43);
constexpr uint32_t k_x_blocks_mask = 0x3F;
constexpr uint32_t k_y_blocks_mask = 0x1F;
constexpr uint32_t k_node_word_kept = 0xFFFF8000;
constexpr uint32_t k_block_field_mask = 0x7F;
constexpr uint32_t k_page_bit_shift = 14;
constexpr uint32_t k_x_block_shift = 7;

uint32_t word_at(uint32_t address) { return kt_r32(address); }
float float_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }

// A viewport opened, its upload's extra charged for a registered frame.
void open_viewport(bool charged) {
  if (charged) pace_upload();
  viewport_open();
}

void object_at(uint32_t object, float x, float y, float z) {
  mtx_load_translation(x, y, z);
  (void)node_add_object(object);
}

// A viewport under the fog pair at pair with node flag value.
void range_viewport(uint32_t pair, uint32_t flag, bool charged) {
  kt_w32(k_los_pixel_x, word_at(pair));
  kt_w32(k_los_pixel_y, word_at(pair + 4));
  render_dirty(k_dirty_fog_spot);
  kt_w32(k_vp_flag_bits8_9, flag & 0xFF);
  kt_w32(k_vp_priority, k_range_priority);
  render_dirty(k_dirty_vp_flags);
  open_viewport(charged);
}

void range_print() {
  for (uint32_t k = 0; k < k_range_values_count; k++) {
    const uint32_t value = word_at(k_range_values + 4 * k);
    const float inverse = 1.0f / kt_bits_float(value);
    (void)test_printf1(k_inverse_cell + k_row_bytes * k, k_range_inverse_formats + k_format_stride * k,
                       kt_float_bits(inverse));
    (void)test_printf1(k_word_cell + k_row_bytes * k, k_range_word_formats + k_format_stride * k, value);
  }
}

void range_draw(bool charged) {
  const float zero = float_at(k_image_zero);
  r3d_frame_begin();
  mtx_identity();
  test_lights(word_at(k_image_one), word_at(k_image_one), word_at(k_range_light_z));
  view_matrix_reset();
  range_viewport(k_range_pair_first, 2, charged);
  const float period = float_at(k_range_period_a) * float_at(k_range_period_b);
  const float z = vprange_slide_depth(static_cast<int32_t>(kt_r32(k_frame_counter)), period,
                                      float_at(k_range_slide_start), float_at(k_range_slide_end));
  object_at(k_slide_object, zero, zero, z);
  range_viewport(k_range_pair_second, 1, charged);
  object_at(k_range_object1, zero, zero, float_at(k_range_object1_depth));
  object_at(k_range_object2, float_at(k_range_object2_at), float_at(k_range_object2_at + 4),
            float_at(k_range_object2_at + 8));
  range_print();
  range_viewport(k_range_pair_third, 0, charged);
}

void page_draw(bool charged) {
  const float zero = float_at(k_image_zero);
  r3d_frame_begin();
  mtx_identity();
  test_lights(word_at(k_image_zero), word_at(k_image_zero), word_at(k_tp_light_z));
  view_matrix_reset();
  open_viewport(charged);
  const uint32_t x_block = word_at(k_tp_x_block);
  const uint32_t y_block = word_at(k_tp_y_block);
  const uint32_t page = word_at(k_tp_page);
  kt_w32(k_node_word2, texpage_node_word(word_at(k_node_word2), x_block, y_block, page));
  mtx_load_translation(float_at(k_tp_group_x), zero, float_at(k_tp_group_z));
  node_group_begin();
  r3d_list_put_object(k_page_object);
  object_at(k_page_object, zero, float_at(k_tp_object_y), zero);
  (void)node_group_end();
  object_at(k_page_object, float_at(k_tp_reference_x), zero, float_at(k_tp_reference_z));
  (void)test_printf1(k_x_cell, k_tp_x_format, x_block);
  (void)test_printf1(k_y_cell, k_tp_y_format, y_block);
  (void)test_printf1(k_page_cell, k_tp_page_format, page);
  const uint32_t held = kt_r32(k_switch_record);
  if (held & k_sw_view_1) {
    kt_w32(k_tp_x_block, (x_block + 1) & k_x_blocks_mask);
    if (charged) pace_add(k_page_button_insns);
  }
  if (held & k_sw_view_2) {
    kt_w32(k_tp_y_block, (y_block + 1) & k_y_blocks_mask);
    if (charged) pace_add(k_page_button_insns);
  }
  if (kt_r32(k_switch_pressed) & k_sw_start) {
    kt_w32(k_tp_page, 1 - page);
    if (charged) pace_add(k_page_button_insns);
  }
}

}  // namespace

float vprange_slide_depth(int32_t c, float period, float s, float e) {
  if (!std::isfinite(period) || period < 1.0f) return s;
  const int32_t whole = kt_sat_i32(period);
  const int32_t into = c % whole;
  return s + static_cast<float>(into) / period * (e - s);
}

uint32_t texpage_node_word(uint32_t word, uint32_t x_block, uint32_t y_block, uint32_t page) {
  return (word & k_node_word_kept) | k_node_word2_once | (page & 1) << k_page_bit_shift |
         (x_block & k_block_field_mask) << k_x_block_shift | (y_block & k_block_field_mask);
}

void vprange_frame() {
  range_draw(false);
  (void)r3d_frame_end();
  (void)test_exit_check();
}

void texpage_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  kt_w32(k_tp_x_block, 0);
  kt_w32(k_tp_y_block, 0);
  kt_w32(k_tp_page, 0);
}

void texpage_frame() {
  page_draw(false);
  (void)r3d_frame_end();
  (void)test_exit_check();
}

// ---- adapters -------------------------------------------------------------------------------

void vprange_frame_abi() {
  pace_begin();
  range_draw(true);
  r3d_frame_end_asm();
  pace_settle(k_range_insns, k_range_loops, k_range_offset);
  (void)test_exit_check();
}

void texpage_frame_abi() {
  pace_begin();
  page_draw(true);
  r3d_frame_end_asm();
  pace_settle(k_page_insns, k_page_loops, k_page_offset);
  (void)test_exit_check();
}

TESTMODE_RANGE_PAGE_ROUTINES(KT_ROUTINE_FORMS)
