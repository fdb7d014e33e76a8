// The fog test's pages, its parameter block and its scene.
#include "game/testmode/screens/fog_test.h"

#include <cmath>
#include <iterator>

#include "game/cars/controls.h"
#include "game/race/overlay.h"
#include "game/system/io.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/screens/tweak.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// One field of the block: its offset, whether it is a byte, the render
// state's word it fills and the dirty bit it marks.
struct block_field {
  uint32_t offset;
  bool byte;
  uint32_t target;
  uint32_t dirty;
};
// The offsets run without a gap: four bytes, seven words, four bytes, five words, ending at 0x38,
// which is 56. Bytes sit four together, so the words after them stay 4-byte aligned.
constexpr block_field k_block_fields[] = {
    {0x00, true, k_vp_flag_bits8_9, k_dirty_vp_flags},
    {0x01, true, k_fog_red, k_dirty_fog_spot},
    {0x02, true, k_fog_green, k_dirty_fog_spot},
    {0x03, true, k_fog_blue, k_dirty_fog_spot},
    {0x04, false, k_fog_density, k_dirty_fog_spot},
    {0x08, false, k_fog_colour_level, k_dirty_fog_spot},
    {0x0C, false, k_fog_offset, k_dirty_fog_spot},
    {0x10, false, k_spot_fog_level, k_dirty_fog_spot},
    {0x14, false, k_sun_level, k_dirty_sun_level},
    {0x18, false, k_ambient_level, k_dirty_fog_spot},
    {0x1C, false, k_word32_low_level, k_dirty_fog_spot},
    {0x20, true, k_spot_colour, k_dirty_fog_spot},
    {0x21, true, k_spot_fog_colour, k_dirty_fog_spot},
    {0x22, true, k_spot_extent_x, k_dirty_fog_spot},
    {0x23, true, k_spot_extent_y, k_dirty_fog_spot},
    {0x24, false, k_spot_x, k_dirty_fog_spot},
    {0x28, false, k_spot_y, k_dirty_fog_spot},
    {0x2C, false, k_spot_depth, k_dirty_fog_spot},
    {0x30, false, k_spot_attenuation, k_dirty_fog_spot},
    {0x34, false, k_word36_low_level, k_dirty_fog_spot},
};
// Holds only while the last row is a word field, here 0x34 + 4 = 56. It checks the end alone, so a
// gap or overlap among the earlier rows would still compile.
static_assert(k_block_fields[std::size(k_block_fields) - 1].offset + 4 == k_fog_block_bytes);

// The window's place and the legend's cells.
constexpr uint32_t k_window_column = 2;
constexpr uint32_t k_window_row = 1;
constexpr uint32_t k_legend_cells[2] = {text_cell(k_text_layer_0, 3, 23),
                                        text_cell(k_text_layer_0, 10, 45)};

// The scene: the centre object and the rows' objects, the angles whose
// tangents give the rows' height and spread, the spin a field.
constexpr uint32_t k_centre_object = 891;
constexpr uint32_t k_lower_object = 0;
constexpr uint32_t k_upper_object = 2;
constexpr uint32_t k_row_objects = 5;
constexpr uint32_t k_height_angle = 0x0D6C;
constexpr uint32_t k_spread_angle = 0x0AAA;
// The angle is masked to 16 bits, so at 256 a field it comes round again after 256 fields.
constexpr uint32_t k_spin_per_field = 256;
constexpr uint32_t k_angle_mask = 0xFFFF;
constexpr uint32_t k_middle_object = 2;

// The sun from above, the plain field of view, no flag bit 7, the block.
void frame_render_state() {
  copy_word(k_sun_dir, k_image_zero);
  copy_word(k_sun_dir + 4, k_image_zero);
  copy_word(k_sun_dir + 8, k_fog_sun_z);
  render_dirty(k_dirty_sun_dir);
  kt_w32(k_field_of_view, k_screen_field_of_view);
  render_dirty(k_dirty_rect);
  // This bit is cleared by hand, with the word's other bits kept, while the other dirty bits here
  // are set through render_dirty.
  kt_w32(k_render_flags, kt_r32(k_render_flags) & ~k_dirty_explicit_frustum);
  kt_w32(k_vp_flag_bit7, 0);
  render_dirty(k_dirty_vp_flags);
  // Applied anew each frame, changed or not, so an edit made earlier in the same frame already
  // shows in its scene.
  fogtest_apply();
}

// One of a row's objects: at the position with no turn, then turned.
void row_object(uint32_t object, float x, float y, float z, uint32_t angle) {
  mtx_load_translation(x, y, z);
  // The mask brings a negated spin back into range: at counter 3 the spin is 0x300, its negation
  // 0xFFFFFD00, and the angle used 0xFD00.
  mtx_rotate_y_neg(angle & k_angle_mask);
  (void)node_add_object(object);
}

}  // namespace

// ---- the block -------------------------------------------------------------------------------

void fogtest_apply_block(uint32_t block) {
  for (const block_field& f : k_block_fields) {
    // The full target word is written in both cases: a byte 0x80 at offset 0x01 makes k_fog_red
    // 0x00000080, with nothing left of its old upper bytes.
    kt_w32(f.target, f.byte ? kt_r8(block + f.offset) : kt_r32(block + f.offset));
    render_dirty(f.dirty);
  }
}

void fogtest_apply() { fogtest_apply_block(k_fog_block); }

// The same field table read from a second block; the frame above applies the first one.
void fogtest_apply_b() { fogtest_apply_block(k_fog_block_b); }

// ---- the pages -------------------------------------------------------------------------------

void fogtest_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  // The reset comes before the window is opened, and so does the legend, which clears the text
  // layers.
  tweak_reset();
  (void)fade_quads_reset();
  fogtest_print_legend();
  (void)tweak_open_window(k_fog_window, k_fog_window_record, k_window_column, k_window_row, 0);
}

void fogtest_print_legend() {
  text_layers_clear();
  for (uint32_t i = 0; i < 2; i++) {
    (void)test_printf1(k_legend_cells[i], k_fog_legend_formats[i], k_fog_legend_texts[i]);
  }
}

void fogtest_field_run(bool charged) {
  adc_update();
  controls_read();
  r3d_frame_begin();
  (void)tweak_focus_next_window();
  (void)tweak_move_cursor();
  // The edit's saved registers are the frame's four control words.
  const uint32_t controls[4] = {kt_r32(k_switch_pressed), kt_r32(k_switch_record),
                                kt_r32(k_control_steering), kt_r32(k_control_accelerator)};
  (void)tweak_edit_value(controls, kt_ctx.r[1] - 80);
  // Printed after the edit, so the figures on screen are the ones this frame is drawn with.
  tweak_print_values();
  frame_render_state();
  view_matrix_reset();
  viewport_open();
  fogtest_draw_scene();
  r3d_frame_end_pushed(charged);
  (void)test_exit_check();
}

void fogtest_field() { fogtest_field_run(true); }

// ---- the scene -------------------------------------------------------------------------------

void fogtest_draw_scene() {
  const mtx_saved saved = mtx_save();
  // The product may overflow 32 bits without harm, since only its low 16 bits reach the rotation.
  const uint32_t spin = kt_r32(k_frame_counter) * k_spin_per_field;
  const float height = std::fabs(vorn_tan(k_height_angle));
  const float spread = vorn_tan(k_spread_angle);
  // These are offsets per unit of depth. Multiplied by d they keep x/d and y/d fixed, so an object
  // twice as deep stands twice as far out, on the same line from the origin.
  const float across[k_row_objects] = {spread + spread, spread, 0.0f, -spread, -(spread + spread)};
  const float zero = kt_bits_float(kt_r32(k_image_zero));

  mtx_identity();
  mtx_translate(zero, zero, kt_rf32(k_fog_centre_depth));
  (void)node_add_object(k_centre_object);
  for (uint32_t k = 0; k < k_row_objects; k++) {
    const float d = kt_bits_float(kt_r32(k_fog_lower_depths + 4 * k));
    row_object(k_lower_object, across[k] * d, -height * d, d, spin);
  }
  for (uint32_t k = 0; k < k_row_objects; k++) {
    const float d = kt_bits_float(kt_r32(k_fog_upper_depths + 4 * k));
    // The middle object takes the loaded word unmultiplied. The lower row does multiply, and there
    // 0.0f times a negative depth gives -0.0f.
    const float x = k == k_middle_object ? zero : across[k] * d;
    row_object(k_upper_object, x, height * d, d, 0u - spin);
  }
  // Puts back the caller's matrix, which the identity and each object's translation have replaced.
  mtx_restore(saved);
}

// ---- adapters -------------------------------------------------------------------------------

void fogtest_field_run_abi() {
  // Unlike fogtest_field, this entry also pops a frame once the run is done, so it has to be
  // entered with that frame in place.
  fogtest_field_run(true);
  frame_pop();
}

void fogtest_print_legend_frame_abi() {
  fogtest_print_legend();
  frame_pop();
}

TESTMODE_FOG_TEST_ROUTINES(KT_ROUTINE_FORMS)
