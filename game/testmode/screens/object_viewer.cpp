// The object viewer's pages, controls, light, scene and readout.
#include "game/testmode/screens/object_viewer.h"

#include "game/cars/car_map.h"
#include "game/cars/controls.h"
#include "game/race/overlay.h"
#include "game/system/io.h"
#include "game/system/matrix.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "game/world/bringup.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The gamma slot the viewer loads, its item values' step and largest, the
// reference object, the test pose's x angle, the table word's bias, and
// the service switch that marks the shown object's node.
constexpr uint32_t k_gamma_slot = 3;
constexpr int32_t k_item_step = 4;
constexpr int32_t k_item_most = 24;
constexpr uint32_t k_reference_object = 9;
constexpr uint32_t k_quarter_turn = 0x4000;
constexpr uint32_t k_object_word_bias = 0x610000;
constexpr uint8_t k_service_mark_node = 0x08;
constexpr uint32_t k_mark_node_word = 0x00000002;
constexpr uint32_t k_angle_mask = 0xFFFF;

// The readout's cells: column 1 of rows 2-11 (the table word at column 15
// of row 2), the legend's last six at column 2 of rows 40-45, the cursor
// at column 1 of its row.
constexpr uint32_t k_index_cell = text_cell(k_text_layer_0, 1, 2);
constexpr uint32_t k_word_cell = text_cell(k_text_layer_0, 15, 2);
constexpr uint32_t k_angle_cells[3] = {text_cell(k_text_layer_0, 1, 3), text_cell(k_text_layer_0, 1, 4),
                                       text_cell(k_text_layer_0, 1, 5)};
constexpr uint32_t k_light_cell = text_cell(k_text_layer_0, 1, 6);
constexpr uint32_t k_light_cells[2] = {text_cell(k_text_layer_0, 1, 7), text_cell(k_text_layer_0, 1, 8)};
constexpr uint32_t k_position_cell = text_cell(k_text_layer_0, 1, 9);
constexpr uint32_t k_legend_cells[8] = {
    text_cell(k_text_layer_0, 1, 10), text_cell(k_text_layer_0, 1, 11), text_cell(k_text_layer_0, 2, 40),
    text_cell(k_text_layer_0, 2, 41), text_cell(k_text_layer_0, 2, 42), text_cell(k_text_layer_0, 2, 43),
    text_cell(k_text_layer_0, 2, 44), text_cell(k_text_layer_0, 2, 45)};
constexpr uint32_t k_cursor_cell = text_cell(k_text_layer_0, 1, 0);
constexpr uint32_t k_row_bytes = 128;

float float_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }

// The step is the address of a float word, not a number, so the amount is scaled by whatever the
// program image holds there.
void position_add(uint32_t address, int32_t amount, uint32_t step) {
  kt_w32(address, kt_float_bits(float_at(address) + static_cast<float>(amount) * float_at(step)));
}

// The object count of the program ROM's table (the last index shown).
int32_t object_count() { return static_cast<int32_t>(bus_read32(k_model_image_last)); }

// The index runs from 0 to count inclusive and wraps at both ends: with a count of 10, lever up
// goes from 10 to 0 and lever down from 0 to 10. Lever up wins if both bits are set.
int32_t object_step(int32_t index, uint32_t switches) {
  const int32_t count = object_count();
  if (switches & k_sw_lever_up) return index + 1 > count ? 0 : index + 1;
  if (switches & k_sw_lever_down) return index - 1 < 0 ? count : index - 1;
  return index;
}

// Items are multiples of 4 from 0 to 24. VIEW 2 at 24 would give 28 and wraps to 0; VIEW 1 at 0
// would give -4 and wraps to 24. VIEW 2 wins if both are pressed.
int32_t item_step(int32_t item, uint32_t edges) {
  if (edges & k_sw_view_2) return item + k_item_step > k_item_most ? 0 : item + k_item_step;
  if (edges & k_sw_view_1) return item - k_item_step < 0 ? k_item_most : item - k_item_step;
  return item;
}

// The selected item's wheel routine with this frame's steering; an item
// value outside the seven items turns nothing.
void item_steer(uint32_t item, int32_t steering) {
  // Dividing by the step turns the item value into a case number, so item 12 steers the horizontal
  // light angle through case 3.
  switch (item / k_item_step) {
    case 0: objview_wheel_xang(steering); break;
    case 1: objview_wheel_yang(steering); break;
    case 2: objview_wheel_zang(steering); break;
    case 3: objview_wheel_light_h(steering); break;
    case 4: objview_wheel_light_v(steering); break;
    case 5: objview_wheel_xpos(steering); break;
    case 6: objview_wheel_ypos(steering); break;
    default: break;
  }
}

// Every angle 0 but x's, x and y at the image's zero, z the float word at
// z_from.
void pose_reset(uint32_t x_angle, uint32_t z_from) {
  // The selected item and the object choice are not part of the reset, so START in the viewer
  // keeps both.
  kt_w16(k_pose_angle_x, x_angle);
  for (uint32_t angle : {k_pose_angle_y, k_pose_angle_z, k_pose_light_h, k_pose_light_v}) kt_w16(angle, 0);
  copy_word(k_pose_position, k_image_zero);
  copy_word(k_pose_position + 4, k_image_zero);
  copy_word(k_pose_position + 8, z_from);
}

}  // namespace

// ---- the pose ----------------------------------------------------------------------------------

void angle_turn(uint32_t address, int32_t amount) {
  // A negative amount works because the sum is taken in unsigned arithmetic and cut to 16 bits:
  // 0x0010 turned by -0x20 gives 0xFFF0. A full turn is 0x10000, four times the quarter turn
  // above.
  kt_w16(address, (kt_r16(address) + static_cast<uint32_t>(amount)) & k_angle_mask);
}

void objview_wheel_xang(int32_t amount) { angle_turn(k_pose_angle_x, amount); }
void objview_wheel_yang(int32_t amount) { angle_turn(k_pose_angle_y, amount); }
void objview_wheel_zang(int32_t amount) { angle_turn(k_pose_angle_z, amount); }
void objview_wheel_light_h(int32_t amount) { angle_turn(k_pose_light_h, amount); }
void objview_wheel_light_v(int32_t amount) { angle_turn(k_pose_light_v, amount); }
void objview_wheel_xpos(int32_t amount) { position_add(k_pose_position, amount, k_objview_x_step); }
void objview_wheel_ypos(int32_t amount) { position_add(k_pose_position + 4, amount, k_objview_y_step); }

void objview_pose_reset() { pose_reset(0, k_objview_reset_z); }

void test_pose_reset() { pose_reset(k_quarter_turn, k_test_pose_z); }

// The calls build on the current matrix, so the caller must have reset it first, as objview_draw
// does through pose_viewport_open. Rotations do not commute, and another order would show a
// different attitude for the same three angles.
void pose_object_matrix() {
  mtx_translate(float_at(k_pose_position), float_at(k_pose_position + 4), float_at(k_pose_position + 8));
  mtx_rotate_z_neg(kt_r16(k_pose_angle_z));
  mtx_rotate_x_neg(kt_r16(k_pose_angle_x));
  mtx_rotate_y_neg(kt_r16(k_pose_angle_y));
}

// ---- the pages ---------------------------------------------------------------------------------

void objview_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  r3d_render_state_defaults();
  text_layers_clear();
  (void)fade_quads_reset();
  objview_pose_reset();
  // Item and object choice are cleared here because objview_pose_reset leaves them alone.
  kt_w16(k_pose_item, 0);
  kt_w32(k_pose_choice, 0);
  gfx_load_gamma_slot(k_gamma_slot, k_objview_gamma);
}

// The steps run in a fixed order, each on the words the one before has written. START's reset
// comes first, so the wheel and pedals of the same frame still act on the fresh pose.
uint32_t objview_controls(uint32_t* item, uint32_t* held) {
  const uint32_t edges = kt_r32(k_switch_pressed);
  const uint32_t hold = kt_r32(k_switch_record);
  if (edges & k_sw_start) objview_pose_reset();
  // With VIEW 4 held the lever is read from the held switches and steps the object every frame;
  // otherwise it is read from the press edges and steps once per press.
  const int32_t index =
      object_step(static_cast<int32_t>(kt_r32(k_pose_choice)), hold & k_sw_view_4 ? hold : edges);
  kt_w32(k_pose_choice, static_cast<uint32_t>(index));
  const int32_t value = item_step(kt_rs16(k_pose_item), edges);
  kt_w16(k_pose_item, static_cast<uint32_t>(value));
  // The item is read back after its step, so the wheel already turns the newly selected item in
  // the frame of the press.
  item_steer(kt_r16(k_pose_item), static_cast<int32_t>(kt_r32(k_control_steering)));
  // The unsigned difference is cast to signed: accelerator 10 and brake 30 give -20, which moves z
  // by -20 steps.
  const int32_t pedals = static_cast<int32_t>(kt_r32(k_control_accelerator) - kt_r32(k_control_brake));
  kt_w32(k_pose_position + 8, kt_float_bits(float_at(k_pose_position + 8) +
                                            static_cast<float>(pedals) * float_at(k_objview_z_step)));
  *item = kt_r16(k_pose_item);
  *held = hold;
  return static_cast<uint32_t>(index);
}

// The vector is three registers of a matrix turned by the two light angles, scaled to the given
// length. The matrix is built in the shared current matrix registers, so the caller's matrix is
// saved first and must be restored on every way out. The length is a guest address, while the
// results are float bits ready to be stored or printed.
void light_vector(uint32_t length, uint32_t vector[3]) {
  const mtx_saved saved = mtx_save();
  mtx_identity();
  mtx_rotate_y_neg(kt_r16(k_pose_light_h));
  mtx_rotate_x_neg(kt_r16(k_pose_light_v));
  const float scale = float_at(length);
  for (int i = 0; i < 3; i++) {
    // Entries 6 to 8 of the matrix are read before mtx_restore puts the caller's values back over
    // them.
    vector[i] = kt_float_bits(static_cast<float>(kt_ctx.f[k_mtx_first_reg + 6 + i]) * scale);
  }
  mtx_restore(saved);
}

// The words are written before the dirty flag that covers them is raised. The vector also goes
// back to the caller, so the readout prints the same bits that were stored as the sun's direction.
void objview_lighting(uint32_t vector[3]) {
  light_vector(k_objview_light_length, vector);
  for (int i = 0; i < 3; i++) kt_w32(k_sun_dir + 4 * i, vector[i]);
  render_dirty(k_dirty_sun_dir);
  copy_word(k_sun_level, k_image_one);
  render_dirty(k_dirty_sun_level);
  copy_word(k_ambient_level, k_image_half);
  copy_word(k_fog_colour_level, k_image_one);
  for (uint32_t at : {k_spot_y, k_spot_x, k_spot_attenuation, k_spot_depth, k_fog_density,
                      k_spot_fog_level, k_fog_offset, k_word36_low_level, k_word32_low_level}) {
    // These words take a copy of the image's zero float, while the next group is cleared with a
    // plain integer 0.
    copy_word(at, k_image_zero);
  }
  for (uint32_t at : {k_spot_extent_y, k_spot_extent_x, k_spot_colour, k_spot_fog_colour, k_fog_red,
                      k_fog_green, k_fog_blue}) {
    kt_w32(at, 0);
  }
  // One flag, raised after both loops, stands for the fog and spot words together.
  render_dirty(k_dirty_fog_spot);
}

void pose_viewport_open() {
  render_dirty(k_dirty_rect);
  kt_w32(k_field_of_view, k_screen_field_of_view);
  // The other render flags are kept; just the explicit frustum bit is dropped, so that the field
  // of view set above is what counts.
  kt_w32(k_render_flags, kt_r32(k_render_flags) & ~k_dirty_explicit_frustum);
  view_matrix_reset();
  viewport_open();
}

// The chosen object is placed first with the pose, then the reference object from a fresh matrix.
// Both use the view and viewport opened at the start.
void objview_draw(uint32_t object) {
  pose_viewport_open();
  pose_object_matrix();
  // The mark has to be in the node word before the chosen object's node is added. It is ORed in,
  // so the word's other bits stay as they were.
  if (kt_r8(k_service_record) & k_service_mark_node) kt_w32(k_node_word1, kt_r32(k_node_word1) | k_mark_node_word);
  (void)node_add_object(object);
  // Without this reset the reference object would be placed on top of the pose and move with the
  // chosen object.
  view_matrix_reset();
  mtx_translate(float_at(k_objview_reference_x), float_at(k_image_zero), float_at(k_objview_reference_z));
  (void)node_add_object(k_reference_object);
}

// Values go to fixed cells, and the floats are passed as raw words. The object must be a valid
// index of the word table, which object_step keeps between 0 and the count.
void objview_print(uint32_t object, uint32_t item, const uint32_t vector[3]) {
  (void)test_printf1(k_index_cell, k_objview_index_format, object);
  (void)test_printf1(k_word_cell, k_objview_word_format,
                     bus_read32(k_objview_object_words + 4 * object) - k_object_word_bias);
  const uint32_t angles[3] = {k_pose_angle_x, k_pose_angle_y, k_pose_angle_z};
  for (int i = 0; i < 3; i++) (void)test_printf1(k_angle_cells[i], k_objview_angle_formats[i], kt_r16(angles[i]));
  (void)con_printf_args(k_light_cell, k_objview_light_format, 3, vector);
  (void)test_printf1(k_light_cells[0], k_objview_light_formats[0], kt_r16(k_pose_light_h));
  (void)test_printf1(k_light_cells[1], k_objview_light_formats[1], kt_r16(k_pose_light_v));
  const uint32_t position[3] = {kt_r32(k_pose_position), kt_r32(k_pose_position + 4),
                                kt_r32(k_pose_position + 8)};
  (void)con_printf_args(k_position_cell, k_objview_position_format, 3, position);
  for (int i = 0; i < 8; i++) (void)con_printf_args(k_legend_cells[i], k_objview_legend_formats[i], 0, nullptr);
  // The cursor's row comes from a byte table with one entry per item: item 8 reads the byte at
  // offset 2, and a row of 5 puts the mark 640 bytes past k_cursor_cell.
  const uint32_t row = kt_r8(k_objview_cursor_rows + item / k_item_step);
  (void)con_printf_args(k_cursor_cell + k_row_bytes * row, k_objview_cursor_format, 0, nullptr);
}

// Controls run before the light and the scene, so a turn of the wheel is visible in the same
// frame. The light vector is kept in a local for the readout at the end.
void objview_frame() {
  adc_update();
  controls_read();
  r3d_frame_begin();
  uint32_t item = 0, held = 0;
  const uint32_t object = objview_controls(&item, &held);
  uint32_t vector[3];
  objview_lighting(vector);
  objview_draw(object);
  // The flag is cleared in each frame and set again below while VIEW 3 is held, so letting go of
  // the button needs no separate handling.
  kt_w32(k_vp_flag_bit2, 0);
  render_dirty(k_dirty_vp_flags);
  if (held & k_sw_view_3) {
    // The readout is not printed in this branch, so clearing the layers leaves the object on
    // screen without text until VIEW 3 is released.
    text_layers_clear();
    kt_w32(k_vp_flag_bit2, 1);
    render_dirty(k_dirty_vp_flags);
  } else {
    objview_print(object, item, vector);
  }
  r3d_frame_end_asm();
  (void)test_exit_check();
}

TESTMODE_OBJECT_VIEWER_ROUTINES(KT_ROUTINE_FORMS)
