// The camera-view editor and the debug camera.
#include "game/testmode/dev/view_editor.h"

#include <cstdlib>
#include <iterator>

#include "game/system/matrix.h"
#include "game/testmode/dev/editor.h"
#include "game/world/camera_views.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::madd;
using guest_single::mul;
using guest_single::nmsub;
using guest_single::sub;

// The view record's word that is 0 when the view may not be edited.
constexpr uint32_t k_view_mode = 32;
constexpr uint32_t k_view_angle_count = 4;
// The first item of the angles and of the shifts.
constexpr uint32_t k_item_angles = 3;
constexpr uint32_t k_item_shifts = 7;
// The shown angle: a signed 16-bit angle over this, truncated (degrees).
constexpr int32_t k_angle_units_per_degree = 182;
// The debug camera's flag that moves up and down.
constexpr uint32_t k_debugcam_vertical = 0x800;
// The director record's yaw, which the debug camera drives along (the
// readout shows its k_director_heading).
constexpr uint32_t k_director_yaw = k_dir_angles + 2;

// The strides of the format tables.
constexpr uint32_t k_position_format_stride = 16;
constexpr uint32_t k_angle_format_stride = 20;
constexpr uint32_t k_help_text_stride = 24;
constexpr uint32_t k_readout_format_stride = 16;
constexpr uint32_t k_readout_off_stride = 28;

uint32_t view_record() { return cam_view_at(kt_r8(k_current_view)); }
double f32(uint32_t address) { return kt_rf32(address); }
uint32_t angle_at(uint32_t record, uint32_t k) { return record + k_cam_view_angles + 2 * k; }

// The float an item other than an angle changes.
uint32_t item_float(uint32_t record, uint32_t item) {
  // Only for items outside 3 to 6, since an angle would make the subtraction wrap. Item 2 lies 8
  // bytes past the eye's first float, and item 8 lies 4 bytes past the first shift.
  return item < k_item_angles ? record + k_cam_view_eye + 4 * item
                              : record + k_cam_view_shift_x + 4 * (item - k_item_shifts);
}

void item_edit(uint32_t record, uint32_t item, int32_t steering) {
  if (item >= k_item_angles && item < k_item_shifts) {
    const uint32_t at = angle_at(record, item - k_item_angles);
    // The sum is stored in 16 bits, so an angle wraps round the full turn: a step of -1 from 0
    // gives 0xFFFF.
    kt_w16(at, kt_r16(at) + static_cast<uint32_t>(view_angle_step(steering)));
    return;
  }
  const uint32_t at = item_float(record, item);
  // The product of step and steering is added to the float, so a centred wheel leaves it alone. No
  // range is enforced here.
  kt_wf32(at, madd(f32(k_view_edit_step), static_cast<double>(steering), f32(at)));
}

// Item n must stay on row 15 + n, because the cursor glyph is placed by that sum: positions on 15
// to 17, angles on 18 to 21, shifts on 22 and 23. Cursor 4 thus marks row 19, the second angle.
void view_print(uint32_t record, uint32_t cursor) {
  (void)con_printf_frame(editor_cell(1, 14), k_view_number_format_edit, kt_r8(k_current_view));
  // Floats are passed as their raw 32-bit words, since a print's values are words.
  for (uint32_t i = 0; i < 3; i++) {
    (void)con_printf_frame(editor_cell(1, 15 + i), k_view_position_formats + k_position_format_stride * i,
                           kt_r32(record + k_cam_view_eye + 4 * i));
  }
  for (uint32_t k = 0; k < k_view_angle_count; k++) {
    // Each angle is shown twice, in degrees and as the raw word: 0x4000 prints as 16384 / 182 =
    // 90, and 0xC000 as -90.
    const uint32_t a = kt_r16(angle_at(record, k));
    (void)con_printf_frame(editor_cell(1, 18 + k), k_view_angle_formats + k_angle_format_stride * k,
                           kt_angle16(a) / k_angle_units_per_degree, a);
  }
  for (uint32_t i = 0; i < 2; i++) {
    (void)con_printf_frame(editor_cell(1, 22 + i), k_view_extra_formats + k_position_format_stride * i,
                           kt_r32(record + k_cam_view_shift_x + 4 * i));
  }
  (void)con_printf_frame(editor_cell(1, 15 + cursor), k_view_cursor_format, k_cursor_glyph);
  for (uint32_t i = 0; i < 3; i++) {
    (void)con_printf_frame(editor_cell(1, 31 + i), k_view_help_texts + k_help_text_stride * i);
  }
}

// The debug camera's readout: where the camera's facing matrix puts the
// readout point, and the director's shown value; or the texts in their place.
void debugcam_readout() {
  // The replacement texts fill the same four rows, 24 to 27, that the readout uses, so switching
  // between them overwrites the old lines.
  if ((kt_r32(k_view_editor_flags) & k_editor_readout) == 0) {
    for (uint32_t i = 0; i < 4; i++) {
      (void)con_printf_frame(editor_cell(1, 24 + i), k_debugcam_off_texts + k_readout_off_stride * i);
    }
    return;
  }
  // The facing matrix is loaded over the current one, so the save and restore keep that change
  // from reaching later drawing.
  const mtx_saved saved = mtx_save();
  mtx_load(k_camera_facing_matrix);
  const double point[3] = {f32(k_image_zero), f32(k_debugcam_readout_y), f32(k_debugcam_readout_z)};
  double seen[3];
  mtx_apply_point(point, seen);
  mtx_restore(saved);
  // The coordinates must go in as float bits: the print template casts each value to uint32_t,
  // which would cut a double down to an integer.
  for (uint32_t i = 0; i < 3; i++) {
    (void)con_printf_frame(editor_cell(1, 24 + i), k_debugcam_readout_formats + k_readout_format_stride * i,
                           kt_float_bits(static_cast<float>(seen[i])));
  }
  const uint32_t director = kt_r32(k_camera_director_word);
  (void)con_printf_frame(editor_cell(1, 27), k_debugcam_readout_formats + 3 * k_readout_format_stride,
                         kt_r16(director + k_director_heading));
}

}  // namespace

int32_t view_angle_step(int32_t steering) {
  // Widening to 64 bits first keeps the magnitude of the most negative word from overflowing. The
  // shifts round towards minus infinity, so the two directions differ: 79 gives 2 but -79 gives
  // -3, and 1 to 39 give 0 where -1 to -39 give -1.
  const int64_t size = std::llabs(int64_t{steering});
  if (size > 79) return steering;
  return size >= 40 ? kt_sar32(steering, 5) : kt_sar32(steering, 6);
}

void view_edit_page() {
  const uint32_t record = view_record();
  const uint32_t edges = kt_r32(k_switch_pressed);
  uint32_t cursor = kt_r8(k_editor_cursor);
  // A locked view skips both the cursor and the steering, but its values are still printed below.
  if (kt_r32(record + k_view_mode) == 0) {
    (void)con_printf_frame(editor_cell(3, 24), k_view_locked_text);
  } else {
    (void)con_printf_frame(editor_cell(3, 24), k_view_editable_text);
    // Down wins when both edges arrive together, and the cursor stops at 0 and at
    // k_view_items_last.
    if (edges & k_sw_down) {
      if (cursor < k_view_items_last) cursor++;
    } else if ((edges & k_sw_up) && cursor > 0) {
      cursor--;
    }
    // The cursor is moved before the edit, so the steering already acts on the newly chosen item
    // in this frame.
    kt_w8(k_editor_cursor, cursor);
    item_edit(record, cursor, static_cast<int32_t>(kt_r32(k_wheel_word)));
  }
  // Clears the low byte of all four angles, so 0x12AB becomes 0x1200. It stands outside the test
  // of the view's mode word and therefore applies to a locked view as well.
  if (edges & k_sw_action) {
    for (uint32_t k = 0; k < k_view_angle_count; k++) kt_w16(angle_at(record, k), kt_r16(angle_at(record, k)) & 0xFF00);
  }
  view_print(record, cursor);
}

void debugcam_page(uint32_t flags) {
  const uint32_t edges = kt_r32(k_switch_pressed);
  const uint32_t state = kt_r32(k_view_editor_flags);
  // One flag at most is flipped in a frame, with action first, then up, then the readout switch.
  if (edges & k_sw_action) {
    kt_w32(k_view_editor_flags, state ^ k_editor_readout);
  } else if (edges & k_sw_up) {
    kt_w32(k_view_editor_flags, state ^ k_editor_toggle);
  } else if (edges & k_sw_readout) {
    kt_w32(k_view_editor_flags, state ^ k_editor_readout);
  }
  // The pedals are subtracted as signed numbers, so the brake alone gives a negative value and
  // equal pressure cancels out.
  const double pedals = static_cast<double>(static_cast<int32_t>(kt_r32(k_control_accelerator)) -
                                            static_cast<int32_t>(kt_r32(k_control_brake)));
  const uint32_t steering = kt_r32(k_wheel_word);
  const uint32_t record = view_record();
  if (flags & k_debugcam_vertical) {
    const uint32_t y = record + k_cam_view_eye + 4;
    // nmsub takes the product of step and pedals away from y.
    kt_wf32(y, nmsub(f32(k_debugcam_vertical_step), pedals, f32(y)));
    kt_w16(angle_at(record, 0), kt_r16(angle_at(record, 0)) - steering);
  } else {
    const double zero = f32(k_image_zero);
    const double step[3] = {zero, zero, mul(f32(k_debugcam_forward_step), pedals)};
    // Starting from the identity makes the director's yaw the only turn applied to the step,
    // whatever matrix was current before.
    mtx_identity();
    mtx_rotate_y_neg(kt_r16(kt_r32(k_camera_director_word) + k_director_yaw));
    double moved[3];
    mtx_apply_point(step, moved);
    const uint32_t x = record + k_cam_view_eye;
    const uint32_t z = record + k_cam_view_eye + 8;
    // Only x and z are written back: a turn about y leaves the step's zero height unchanged.
    kt_wf32(x, sub(f32(x), moved[0]));
    kt_wf32(z, sub(f32(z), moved[2]));
    // Driving turns angle 1, while the vertical mode turns angle 0; both wrap in 16 bits.
    kt_w16(angle_at(record, 1), kt_r16(angle_at(record, 1)) - steering);
  }
  // The readout reads the flags again, so a flip made above shows in the same frame.
  debugcam_readout();
  for (uint32_t i = 0; i < std::size(k_debugcam_help_texts); i++) {
    (void)con_printf_frame(editor_cell(1, 29 + i), k_debugcam_help_texts[i]);
  }
}

TESTMODE_VIEW_EDITOR_ROUTINES(KT_ROUTINE_FORMS)
