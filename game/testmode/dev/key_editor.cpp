// The key editor's page, its drawing, its file item and the sun.
#include "game/testmode/dev/key_editor.h"

#include <iterator>

#include "game/cars/car_map.h"
#include "game/system/car_record_map.h"
#include "game/system/matrix.h"
#include "game/testmode/dev/arrow.h"
#include "game/testmode/dev/editor.h"
#include "game/testmode/dev/key_table.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::madd;
using guest_single::mul;

constexpr uint32_t k_slot_turn_x = 40;
constexpr uint32_t k_slot_turn_y = 42;
constexpr uint32_t k_slot_turn_z = 44;
constexpr uint32_t k_slot_sun = 160;  // x, y, z
constexpr uint32_t k_file_items = 4;
// The selected key moves on every sixteenth field, by a sixteenth of the
// steering.
constexpr uint32_t k_select_fields = 16;
constexpr uint32_t k_value_format_stride = 32;

double f32(uint32_t address) { return kt_rf32(address); }

}  // namespace

// Indexed by the cursor row. The limits are guest addresses read at each edit, not values, and
// rows that are not clamped leave them 0 because they are never read. An offset is a byte, so a
// value must lie within the slot's first 256 bytes.
const keyedit_param KEYEDIT_PARAMS[k_keyedit_rows] = {
    {0, 0, 0, 0, 0, 0},
    {148, 1, 1, 0, k_image_zero, k_image_one},
    {152, 1, 1, 0, k_image_zero, k_image_one},
    {156, 1, 1, 0, k_image_zero, k_image_one},
    {k_slot_turn_x, 0, 0, 0, 0, 0},
    {k_slot_turn_y, 0, 0, 0, 0, 0},
    {k_slot_turn_z, 0, 0, 0, 0, 0},
    {172, 0, 1, 0, k_image_zero, k_key_row7_most},
    {176, 0, 1, 0, k_image_zero, k_key_row8_most},
    {180, 0, 1, 0, k_image_zero, k_key_row9_most},
    {184, 1, 0, 0, 0, 0},
    {188, 1, 1, 0, k_image_zero, k_image_one},
    {192, 1, 1, 0, k_key_row12_least, k_key_row12_most},
};

// One frame of the page: clear the turns, move the cursor, edit the row under it, turn the sun,
// then draw. Drawing last makes the page show this frame's values.
void keyedit_page(uint32_t slot) {
  // The turns are steps for one frame, not stored angles. Without this clearing, the sun would go
  // on turning after the cursor left a turn row, because keyedit_turn_sun runs on every row.
  for (uint32_t turn : {k_slot_turn_x, k_slot_turn_y, k_slot_turn_z}) kt_w16(slot + turn, 0);
  const uint32_t edges = kt_r32(k_switch_pressed);
  uint32_t row = kt_r8(k_editor_cursor);
  // Down is tested first and wins over up. The cursor stops at rows 0 and 12 and does not wrap.
  if (edges & k_sw_down) {
    if (row < k_keyedit_rows - 1) row++;
  } else if ((edges & k_sw_up) && row > 0) {
    row--;
  }
  kt_w8(k_editor_cursor, row);
  const int32_t steering = static_cast<int32_t>(kt_r32(k_wheel_word));
  // A cursor past the rows (guest memory) edits nothing.
  if (row == k_keyedit_row_file) {
    keyedit_file_item(slot);
  } else if (row < k_keyedit_rows) {
    const keyedit_param& p = KEYEDIT_PARAMS[row];
    if (row >= k_keyedit_row_turns && row < k_keyedit_row_turns + 3) {
      // The arithmetic shift keeps the sign and rounds down: steering 5 gives a turn of 2, and -5
      // gives -3.
      kt_w16(slot + p.offset, static_cast<uint32_t>(kt_sar32(steering, 1)));
    } else {
      const double g = f32(k_key_step);
      // A squared step is finer when the constant is below 1: with g = 0.5 the step is 0.25, so a
      // steering of 2 adds 0.5 instead of 1.
      const double step = p.squared ? mul(g, g) : g;
      double v = madd(step, static_cast<double>(steering), f32(slot + p.offset));
      if (p.clamped) {
        if (v < f32(p.least)) v = f32(p.least);
        if (v > f32(p.most)) v = f32(p.most);
      }
      kt_wf32(slot + p.offset, v);
    }
  }
  keyedit_turn_sun(slot);
  keyedit_draw(slot);
}

void keyedit_draw(uint32_t slot) {
  const uint32_t car = kt_r32(k_player_car);
  const uint32_t next = con_printf_frame(editor_cell(1, 28), k_key_node_format, kt_r16(car + k_car_path_node));
  (void)con_printf_frame(next, k_key_position_format, kt_r32(car + k_car_x), kt_r32(car + k_car_y),
                         kt_r32(car + k_car_z));
  uint32_t cell = con_printf_frame(editor_cell(1, 14), k_key_status_format, kt_r32(k_key_status),
                                   kt_r32(k_key_item_name), kt_r16(k_key_selected), kt_r32(k_key_info));
  for (uint32_t k = 0; k < 12; k++) {
    // Formats lie 32 bytes apart and values 4 bytes apart, both counted by k. The value goes to
    // the printer as its raw word.
    cell = con_printf_frame(cell, k_key_value_formats + k_value_format_stride * k,
                            kt_r32(slot + k_slot_lighting + 4 * k));
  }
  (void)con_printf_frame(editor_cell(1, 14 + kt_r8(k_editor_cursor)), k_key_cursor_format, k_cursor_glyph);
  cell = editor_cell(1, 30);
  for (uint32_t text : k_key_help_texts) cell = con_printf_frame(cell, text);
}

// Items 0 and 1 work with the selected key and show its node; items 2 and 3 show the player car's
// node. The chosen item's routine runs only on an accelerator edge.
void keyedit_file_item(uint32_t slot) {
  // The remainder brings any stored byte into 0 to 3 before it indexes the tables below, and makes
  // the step from item 3 wrap to 0.
  uint32_t item = kt_r8(k_key_file_item) % k_file_items;
  if (kt_r32(k_switch_pressed) & k_sw_action) item = (item + 1) % k_file_items;
  kt_w8(k_key_file_item, item);
  kt_w32(k_key_item_name, kt_r32(k_key_item_names + 4 * item));
  if (item < 2) {
    int32_t selected = static_cast<int32_t>(kt_r16(k_key_selected));
    if (kt_r32(k_frame_counter) % k_select_fields == 0) {
      // The shift rounds down here too: steering 40 moves two keys on, 15 moves none and -1 moves
      // one back. The result is then held between key 0 and the slot's last key.
      selected += kt_sar32(static_cast<int32_t>(kt_r32(k_wheel_word)), 4);
      if (selected < 0) selected = 0;
      if (selected > key_last(slot)) selected = key_last(slot);
      kt_w16(k_key_selected, static_cast<uint32_t>(selected));
    }
    kt_w32(k_key_info, kt_r32(key_at(slot, selected) + k_key_node));
  } else {
    kt_w32(k_key_info, kt_r16(kt_r32(k_player_car) + k_car_path_node));
  }
  kt_w32(k_key_status, kt_r32(k_key_idle_status));
  if (kt_r32(k_control_accelerator_edge) == 0) return;
  // The busy status stays for this frame's drawing, and the next run of the file item puts the
  // idle one back.
  kt_w32(k_key_status, kt_r32(k_key_busy_status));
  // The item routines take the slot in guest register r12, so it must be set before the call.
  kt_ctx.r[12] = slot;
  kt_call(kt_r32(k_key_item_routines + 4 * item));
}

// The turn is applied to the stored sun vector itself, so successive frames add up. The rotation
// is built from an identity so that the current matrix has no part in it, and that matrix is
// restored at the end.
void keyedit_turn_sun(uint32_t slot) {
  const mtx_saved saved = mtx_save();
  mtx_identity();
  mtx_rotate_y_neg(kt_r16(slot + k_slot_turn_y));
  mtx_rotate_x_neg(kt_r16(slot + k_slot_turn_x));
  mtx_rotate_z_neg(kt_r16(slot + k_slot_turn_z));
  const double sun[3] = {f32(slot + k_slot_sun), f32(slot + k_slot_sun + 4), f32(slot + k_slot_sun + 8)};
  double turned[3];
  mtx_apply_dir(sun, turned);
  for (uint32_t i = 0; i < 3; i++) kt_wf32(slot + k_slot_sun + 4 * i, turned[i]);
  mtx_restore(saved);
}

uint32_t keyedit_draw_sun() {
  if ((kt_r32(k_view_editor_flags) & k_editor_open) == 0) return k_keyedit_closed;
  const uint32_t page = kt_r8(k_editor_page);
  // The page must be 3 or 4 before it indexes the slot table below.
  if (page != k_editor_page_keys_a && page != k_editor_page_keys_b) return k_keyedit_not_keys;
  const uint32_t slot = scene_task(kt_r8(k_key_page_slots + page));
  // Used both as the arrow's height above the car and as the factor on the sun vector: with e = 2
  // and a sun of (0, 1, 0), the arrow starts 2 above the car's y and is 2 long.
  const double e = f32(k_key_sun_length);
  const uint32_t car = kt_r32(k_player_car);
  double length = 0;
  const uint32_t drawn =
      arrow_draw(f32(car + k_car_x), add(f32(car + k_car_y), e), f32(car + k_car_z),
                 mul(e, f32(slot + k_slot_sun)), mul(e, f32(slot + k_slot_sun + 4)),
                 mul(e, f32(slot + k_slot_sun + 8)), &length);
  return drawn ? k_keyedit_sun_drawn : k_keyedit_sun_short;
}

TESTMODE_KEY_EDITOR_ROUTINES(KT_ROUTINE_FORMS)
