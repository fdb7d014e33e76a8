// The viewport test's values, readout and viewports.
#include "game/testmode/screens/viewport_test.h"

#include "game/cars/controls.h"
#include "game/race/overlay.h"
#include "game/system/io.h"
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

// Runs a per-frame edit, print and draw loop over twelve values kept in guest RAM. The table below
// ties each value to its address, limits and way of changing, and a cursor byte picks the entry
// that the switches act on. A frame reads the controls, edits the picked value, prints the readout
// and then opens three viewports, so a change shows in the frame that made it. The drawing code
// reads the values back from guest RAM, copies them into the render state and marks the changed
// parts dirty before opening a viewport. Defaults are loaded on entry only, so edits last from
// frame to frame.
const vt_item vt_items[k_vt_items] = {
    {k_vt_float, k_vt_window, k_image_zero, k_vt_window_most, k_image_one, 0, 0},
    {k_vt_float, k_vt_window + 4, k_image_zero, k_vt_window_most + 4, k_image_one, 0, 0},
    {k_vt_float, k_vt_window + 8, k_image_zero, k_vt_window_most + 8, k_image_one, 0, 0},
    {k_vt_float, k_vt_window + 12, k_image_zero, k_vt_window_most + 12, k_image_one, 0, 0},
    {k_vt_halfword, k_vt_angles, 0, 0, 0, 0, 0},
    {k_vt_halfword, k_vt_angles + 2, 0, 0, 0, 0, 0},
    {k_vt_halfword, k_vt_angles + 4, 0, 0, 0, 0, 0},
    {k_vt_halfword, k_vt_angles + 6, 0, 0, 0, 0, 0},
    {k_vt_masked, k_vt_node_flag, 0, 0, 0, 1, 1},
    {k_vt_masked, k_vt_first_flags, 0, 0, 0, 3, 0},
    {k_vt_masked, k_vt_third_flags, 0, 0, 0, 3, 0},
    {k_vt_float, k_vt_depth, k_vt_depth_least, k_image_zero, k_vt_depth_step, 0, 0},
};

namespace {

constexpr uint32_t k_last_item = k_vt_items - 1;
// These two are positions in vt_items, used by the single-item entries at the end; reordering the
// table means changing them too.
constexpr uint32_t k_window_item = 0;
constexpr uint32_t k_depth_item = 11;
constexpr int32_t k_angle_step = 16;
constexpr int32_t k_halfword_most = 0x7FFF;
constexpr int32_t k_halfword_least = -0x8000;

// The frustum angles' defaults, in the order of the four halfwords.
constexpr uint16_t k_default_angles[4] = {0xE000, 0x2000, 0xE528, 0x1AD8};
constexpr uint8_t k_default_first_flags = 2;
constexpr uint8_t k_default_third_flags = 1;

// The readout's cells: the lines from row 2, column 2, one a row.
constexpr uint32_t k_readout_cell = text_cell(k_text_layer_0, 2, 2);
constexpr uint32_t k_row_bytes = 128;

// The spot and fog words of the first viewport: the fog colour's parts.
constexpr uint32_t k_first_fog_colour = 0x00000040;
constexpr uint32_t k_flag_mask = 3;

// The three models: object, the first one's spin a field.
constexpr uint32_t k_first_object = 446;
constexpr uint32_t k_second_object = 1269;
constexpr uint32_t k_third_object = 2;
constexpr uint32_t k_spin_per_field = 256;

// The callers test this one first, so with both lever bits set the value goes up.
bool raises(uint32_t control) { return (control & k_sw_lever_up) != 0; }
bool lowers(uint32_t control) { return (control & k_sw_lever_down) != 0; }

// Limits and step are read from guest memory through the item's addresses. The clamp runs even
// when the lever is idle, so a value outside its limits is pulled in as soon as the cursor rests
// on it.
void modify_float(const vt_item& item, uint32_t control) {
  float v = kt_bits_float(kt_r32(item.address));
  const float step = kt_bits_float(kt_r32(item.step));
  if (raises(control)) {
    v = v + step;
  } else if (lowers(control)) {
    v = v - step;
  }
  const float least = kt_bits_float(kt_r32(item.least));
  const float most = kt_bits_float(kt_r32(item.most));
  if (v < least) {
    v = least;
  } else if (v >= most) {
    v = most;
  }
  kt_w32(item.address, kt_float_bits(v));
}

// The sum is formed in 32 bits so that it can pass the halfword's range before it is cut back.
// From 0x7FF8, a raise gives 0x8008, which is stored as 0x7FFF; a following lower gives 0x7FEF, so
// the value no longer sits on its old multiples of 16.
void modify_halfword(const vt_item& item, uint32_t control) {
  int32_t v = kt_rs16(item.address);
  if (raises(control)) {
    v = v + k_angle_step > k_halfword_most ? k_halfword_most : v + k_angle_step;
  } else if (lowers(control)) {
    v = v - k_angle_step < k_halfword_least ? k_halfword_least : v - k_angle_step;
  }
  kt_w16(item.address, static_cast<uint32_t>(v));
}

void modify_masked(const vt_item& item, uint32_t control) {
  uint32_t v = kt_r8(item.address);
  if (raises(control)) {
    v = v + 1;
  } else if (lowers(control)) {
    v = v - 1;
  }
  // The mask makes the value wrap instead of saturating: with mask 3, raising 3 gives 4 and stores
  // 0, and lowering 0 gives all ones and stores 3. With mask 1 both directions toggle.
  kt_w8(item.address, v & item.mask);
}

// The first viewport's window, explicit frustum and node flags.
void first_viewport_state() {
  for (uint32_t i = 0; i < 4; i++) copy_word(k_vp_rect + 4 * i, k_vt_window + 4 * i);
  render_dirty(k_dirty_rect);
  // The angle halfwords 0-3 feed the frustum words 1, 0, 3 and 2.
  constexpr uint32_t k_angle_of_word[4] = {1, 0, 3, 2};
  // The halfwords are read unsigned, so 0xE000 goes into its word as 0x0000E000, without sign
  // extension. With the defaults, words 0 to 3 become 0x2000, 0xE000, 0x1AD8 and 0xE528.
  for (uint32_t w = 0; w < 4; w++) kt_w32(k_frustum_angles + 4 * w, kt_r16(k_vt_angles + 2 * k_angle_of_word[w]));
  render_dirty(k_dirty_rect | k_dirty_explicit_frustum);
  kt_w32(k_vp_flag_bits8_9, 0);
  kt_w32(k_vp_flag_bit5, kt_r8(k_vt_node_flag) & 1);
  kt_w32(k_vp_priority, kt_r8(k_vt_first_flags) & k_flag_mask);
  render_dirty(k_dirty_vp_flags);
}

// Float fields are filled by copying the image's own zero and one words, integer fields by writing
// numbers. One dirty mark after the last write covers the whole group.
void first_viewport_fog_spot() {
  for (uint32_t at : {k_spot_y, k_spot_x, k_spot_attenuation, k_spot_depth}) copy_word(at, k_image_zero);
  for (uint32_t at : {k_spot_extent_y, k_spot_extent_x, k_spot_colour, k_spot_fog_colour}) kt_w32(at, 0);
  copy_word(k_word36_low_level, k_image_zero);
  copy_word(k_word32_low_level, k_image_one);
  for (uint32_t at : {k_fog_red, k_fog_green, k_fog_blue}) kt_w32(at, k_first_fog_colour);
  for (uint32_t at : {k_fog_density, k_spot_fog_level, k_fog_offset}) copy_word(at, k_image_zero);
  render_dirty(k_dirty_fog_spot);
}

}  // namespace

// ---- values ----------------------------------------------------------------------------------

void vptest_modify(const vt_item& item, uint32_t control) {
  switch (item.kind) {
    case k_vt_float: modify_float(item, control); break;
    case k_vt_halfword: modify_halfword(item, control); break;
    default: modify_masked(item, control); break;
  }
}

// The cursor is a byte of guest RAM: one past the last item names no item,
// and nothing is changed then.
void vptest_edit(uint32_t edges, uint32_t second) {
  uint32_t cursor = kt_r8(k_vt_cursor);
  // VIEW 2 wins when both edges arrive together. Any cursor at or past the last item goes to 0,
  // which also brings an out-of-range byte back into the table.
  if (edges & k_sw_view_2) {
    cursor = cursor >= k_last_item ? 0 : cursor + 1;
  } else if (edges & k_sw_view_1) {
    cursor = cursor == 0 ? k_last_item : cursor - 1;
  }
  kt_w8(k_vt_cursor, cursor);
  if (cursor > k_last_item) return;
  const vt_item& item = vt_items[cursor];
  // The item is looked up after the cursor has moved, so a lever edge in the same frame changes
  // the newly selected value. The node flag takes edges only, since a held lever would toggle it
  // on every frame.
  vptest_modify(item, item.edges_only == 1 ? edges : second);
}

void vptest_defaults() {
  kt_w8(k_vt_cursor, 0);
  kt_w8(k_vt_node_flag, 0);
  kt_w8(k_vt_first_flags, k_default_first_flags);
  kt_w8(k_vt_third_flags, k_default_third_flags);
  for (uint32_t i = 0; i < 4; i++) copy_word(k_vt_window + 4 * i, k_vt_default_window + 4 * i);
  // As signed halfwords these are two mirrored pairs: -8192 and 8192, then -6872 and 6872.
  for (uint32_t i = 0; i < 4; i++) kt_w16(k_vt_angles + 2 * i, k_default_angles[i]);
  copy_word(k_vt_depth, k_vt_default_depth);
}

// ---- the pages -------------------------------------------------------------------------------

void vptest_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  (void)fade_quads_reset();
  vptest_defaults();
}

void vprange_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
}

// Item n must be printed on line n, because the cursor mark is placed by multiplying the cursor by
// the row size: cursor 3 lands 384 bytes on, at the fourth window value. Keep these lines in the
// order of vt_items.
void vptest_print() {
  for (uint32_t i = 0; i < 4; i++) {
    (void)test_printf1(k_readout_cell + k_row_bytes * i, FMT_VT_WIN[i], kt_r32(k_vt_window + 4 * i));
  }
  for (uint32_t i = 0; i < 4; i++) {
    (void)test_printf1(k_readout_cell + k_row_bytes * (4 + i), FMT_VT_VIEW[i], kt_r16(k_vt_angles + 2 * i));
  }
  // The flag's byte indexes a table of text addresses, one word a value; the item's mask of 1
  // keeps an edited flag to the first two entries.
  const uint32_t flag_text = kt_r32(k_vt_node_flag_texts + 4 * kt_r8(k_vt_node_flag));
  (void)test_printf1(k_readout_cell + k_row_bytes * 8, k_vt_node_flag_format, flag_text);
  (void)test_printf1(k_readout_cell + k_row_bytes * 9, k_vt_first_flags_format, kt_r8(k_vt_first_flags));
  (void)test_printf1(k_readout_cell + k_row_bytes * 10, k_vt_third_flags_format, kt_r8(k_vt_third_flags));
  (void)test_printf1(k_readout_cell + k_row_bytes * 11, k_vt_depth_format, kt_r32(k_vt_depth));
  (void)test_printf1(k_readout_cell + k_row_bytes * kt_r8(k_vt_cursor), k_vt_cursor_format, k_cursor_glyph);
}

// ---- the viewports ---------------------------------------------------------------------------

void vptest_lights(uint32_t direction) {
  // Each group of words is followed by its own dirty mark; the fog colour level is set here too,
  // which is why the fog and spot group is marked at the end.
  copy_word(k_sun_level, k_image_one);
  render_dirty(k_dirty_sun_level);
  for (uint32_t i = 0; i < 3; i++) copy_word(k_sun_dir + 4 * i, direction + 4 * i);
  render_dirty(k_dirty_sun_dir);
  copy_word(k_ambient_level, k_image_half);
  copy_word(k_fog_colour_level, k_image_one);
  render_dirty(k_dirty_fog_spot);
}

// The translation is set before the rotation, so the model turns about its own axis at the given
// depth instead of swinging around the origin. Saving and restoring keeps the caller's matrix for
// the next model.
void vptest_draw_model(uint32_t object, uint32_t angle, float depth) {
  const mtx_saved saved = mtx_save();
  const double zero = kt_rf32(k_image_zero);
  mtx_load_translation(zero, zero, depth);
  mtx_rotate_y_neg(angle);
  (void)node_add_object(object);
  mtx_restore(saved);
}

// The third viewport starts from the render-state reset, which keeps the
// return address of its call in a node-flag word whose only bit read is
// bit 0; this routine's own address stands for it.
void vptest_draw() {
  first_viewport_state();
  view_matrix_reset();
  vptest_lights(k_vt_first_light);
  first_viewport_fog_spot();
  viewport_open();
  // The low 16 bits of this angle repeat every 256 counts, as 256 x 256 is 0x10000. The 32-bit
  // product wraps on a multiple of that, so the wrap causes no jump in them.
  vptest_draw_model(k_first_object, kt_r32(k_frame_counter) * k_spin_per_field,
                    kt_bits_float(kt_r32(k_vt_depth)));

  // Only the priority word is written for the second viewport; this routine sets no new window,
  // frustum, lights or fog for it, so changes to the first viewport's set-up can reach this one.
  kt_w32(k_vp_priority, 0);
  render_dirty(k_dirty_vp_flags);
  viewport_open();
  vptest_draw_model(k_second_object, 0, kt_bits_float(kt_r32(k_vt_second_depth)));

  render_state_reset(k_fn_vptest_draw);
  // The third viewport's flags, view matrix and lights have to be written after the reset, which
  // would otherwise be free to replace them.
  kt_w32(k_vp_flag_bits8_9, 1);
  kt_w32(k_vp_priority, kt_r8(k_vt_third_flags) & k_flag_mask);
  render_dirty(k_dirty_vp_flags);
  view_matrix_reset();
  vptest_lights(k_vt_third_light);
  viewport_open();
  vptest_draw_model(k_third_object, 0, kt_bits_float(kt_r32(k_vt_third_depth)));
}

void vptest_frame_run(bool charged) {
  const mtx_saved saved = mtx_save();
  adc_update();
  controls_read();
  r3d_frame_begin();
  const uint32_t edges = kt_r32(k_switch_pressed);
  const uint32_t held = kt_r32(k_switch_record);
  // While VIEW 4 is held the lever's level is passed on, so the value moves on every frame;
  // otherwise it moves once for each lever edge. The cursor takes edges in both cases.
  vptest_edit(edges, held & k_sw_view_4 ? held : edges);
  vptest_print();
  vptest_draw();
  // The matrix saved at the top goes back before the frame is ended, so nothing done while drawing
  // leaks into the frame end.
  mtx_restore(saved);
  r3d_frame_end_pushed(charged);
  (void)test_exit_check();
}

void vptest_step() { vptest_frame_run(true); }

// ---- adapters -------------------------------------------------------------------------------

void vptest_step_abi() { vptest_step(); }

void vptest_frame_abi() {
  vptest_frame_run(true);
  frame_pop();
}

// The control word comes from guest register r29 here, and the item is fixed, so the cursor plays
// no part.
void vptest_item_win_x0_abi() { vptest_modify(vt_items[k_window_item], kt_ctx.r[29]); }

void vptest_item_car_z_abi() { vptest_modify(vt_items[k_depth_item], kt_ctx.r[29]); }

void vptest_print_frame_abi() {
  vptest_print();
  frame_pop();
}

TESTMODE_VIEWPORT_TEST_ROUTINES(KT_ROUTINE_FORMS)
