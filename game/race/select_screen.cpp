// The select screens' shared routines: layout rows, the sliding marker and
// its blinking, the countdown, the speed prints, the no-rivals message, the
// transmission's sound, the VIEW buttons' catch-up latch and the backdrop.
#include "game/cars/car_map.h"
#include "game/race/race_flow.h"
#include "game/race/hud_print.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/console.h"
#include "game/system/matrix.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/port.h"

namespace {

// A layout row: {s32 x, s32 y, u32 tileset}; its cell lies in the first
// tilemap page, 128 bytes a line of 8 pixels, 2 bytes a column.
constexpr uint32_t k_layout_row_bytes = 12;
constexpr uint32_t k_cell_column_mask = 0x7F;
constexpr int32_t k_pixels_a_cell = 8;

// The line masks' right edge.
constexpr uint32_t k_mask_x_last = 496;

// The blinking: an interactive step's marker is off 16 fields of 32 (bit 4
// of the frame counter), a decided one's 2 of 4 (bit 1).
constexpr uint32_t k_blink_shift_interactive = 4;
constexpr uint32_t k_blink_shift_step = 3;
constexpr uint32_t k_shift_most = 31;

// The countdown: fields a second shown, its cell, draw routine attribute.
constexpr int32_t k_fields_a_second = 57;
constexpr uint32_t k_countdown_attribute = 4;
// The speeds' attribute (2 x 2 big text).
constexpr uint32_t k_speed_attribute = 20;

// The text flags the pulse clears, and the count it leaves.
constexpr uint8_t k_text_flags_pulsed = 0x05;
constexpr uint32_t k_pulse_count = 5;



// The no-rivals message: linked (region other, region 0), single (likewise).
constexpr uint32_t k_no_rivals_linked[2] = {378, 381};
constexpr uint32_t k_no_rivals_single[2] = {103, 148};
constexpr uint32_t k_no_rivals_first = 208;
constexpr uint32_t k_no_rivals_last = 280;


float f32_at(uint32_t address) { return static_cast<float>(kt_rf32(address)); }

uint32_t mask_word(uint32_t line, uint32_t x) { return line << 16 | x; }

}  // namespace

// ---- steps and settings ------------------------------------------------------------------------

uint32_t select_step_row(uint32_t task) {
  return k_select_steps + k_select_step_bytes * kt_r32(task + k_sel_step);
}

uint32_t step_has_no_choice(uint32_t task) { return kt_r32(select_step_row(task) + k_row_no_choice); }

int32_t select_time_left() { return static_cast<int32_t>(kt_r32(k_state_timer)); }

bool select_linked_race() { return kt_r8(k_link_setting) != 0 && kt_r8(k_link_racers) != 1; }

bool select_region_other() { return kt_r8(k_region) != 0; }

// ---- layouts -----------------------------------------------------------------------------------

layout_row select_layout_lookup(uint32_t table, uint32_t row) {
  const uint32_t at = table + k_layout_row_bytes * row;
  return {static_cast<int32_t>(kt_r32(at)) / k_pixels_a_cell,
          static_cast<int32_t>(kt_r32(at + 4)) / k_pixels_a_cell, kt_r32(at + 8)};
}

void layout_lookup_abi() {
  const layout_row row = select_layout_lookup(kt_ctx.r[9], kt_ctx.r[10]);
  kt_ctx.r[6] = row.tileset;
  kt_ctx.r[7] = static_cast<uint32_t>(row.line);
  kt_ctx.r[8] = static_cast<uint32_t>(row.column);
}

void layout_row_draw(uint32_t table, uint32_t row) {
  const layout_row r = select_layout_lookup(table, row);
  const uint32_t cell = k_tilemaps + static_cast<uint32_t>(r.line) * k_blit_row_bytes +
                        ((static_cast<uint32_t>(r.column) * 2) & k_cell_column_mask);
  cmd_tileset_draw(r.tileset, cell);
}

void layout_rows_draw(uint32_t table, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) layout_row_draw(table, i);
}

void select_mask_clear(uint32_t first, uint32_t last, uint32_t x_first) {
  cmd_queue(k_fn_tilegen_line_mask_clear, mask_word(first, x_first), mask_word(last, k_mask_x_last));
}

void select_mask_set(uint32_t first, uint32_t last) {
  cmd_queue(k_fn_tilegen_line_mask_set, mask_word(first, 0), mask_word(last, k_mask_x_last));
}

// ---- the marker --------------------------------------------------------------------------------

// The shift is the guest's 32-bit 4 - 3k: a no-choice word of 2 or more
// puts it outside the word, and the marker is never off.
uint32_t menu_marker_off(uint32_t task) {
  const uint32_t shift = k_blink_shift_interactive - k_blink_shift_step * step_has_no_choice(task);
  if (shift > k_shift_most) return 0;
  return (kt_r32(k_frame_counter) >> shift) & 1;
}

// x = base + p (spacing / 5), rounded to single after each step.
float menu_slide_pos(uint32_t task, float spacing, float base) {
  const float fifth = spacing / static_cast<float>(k_marker_fifths);
  const float along = static_cast<float>(static_cast<int32_t>(kt_r32(task + k_sel_marker))) * fifth;
  return base + along;
}

uint32_t marker_state(uint32_t task, uint32_t no_choice, uint32_t trans) {
  if (kt_r32(task + k_sel_moving) == 1) return 0;
  if (trans != 0 && no_choice == 1) return 3;
  if (menu_marker_off(task) != 0) return 1;
  return no_choice == 0 && kt_r8(task + k_sel_touched) != 0 ? 2 : 3;
}

void marker_model_add(uint32_t model, float x, float y, float z) {
  const mtx_saved caller = mtx_save();
  mtx_load_translation(x, y, z);
  static_cast<void>(node_add_object(model));
  mtx_restore(caller);
}

void choice_draw(uint32_t task, uint32_t mode, const marker_place& place, uint32_t choice) {
  if (mode == 1) return;
  if (mode == 2 || mode == 3) layout_row_draw(place.layout, choice);
  if (mode == 3) {
    marker_model_add(place.model, f32_at(place.x_table + 4 * choice), place.y, place.z);
    return;
  }
  marker_model_add(place.model, menu_slide_pos(task, place.spacing, place.base), place.y, place.z);
}

float marker_slide_x(uint32_t task) {
  return menu_slide_pos(task, f32_at(k_course_slide_spacing), f32_at(k_course_slide_base));
}

void marker_draw(float x, uint32_t y_address, uint32_t z_address) {
  marker_model_add(k_marker_model, x, f32_at(y_address), f32_at(z_address));
}

void trans_marker_draw(uint32_t trans, uint32_t y_address, uint32_t z_address) {
  marker_model_add(k_trans_marker_model, f32_at(k_trans_marker_x + 4 * trans), f32_at(y_address),
                   f32_at(z_address));
}

// ---- texts -------------------------------------------------------------------------------------

void menu_print_countdown(uint32_t task) {
  const int32_t seconds = static_cast<int32_t>(kt_r32(task + k_sel_countdown)) / k_fields_a_second;
  hud_print(k_select_countdown_cell, k_select_countdown_format, k_fn_big_text_draw_5x7,
            k_countdown_attribute, seconds);
}

void speed_print_guest(uint32_t cell, uint32_t format, float value) {
  hud_print(cell, format, k_fn_big_text_draw_2x2, k_speed_attribute, kt_float_bits(value));
}

void no_rivals_message(bool region_other, bool linked) {
  select_mask_set(k_no_rivals_first, k_no_rivals_last);
  if (linked) {
    cmd_tileset_draw(k_no_rivals_linked[region_other], k_select_no_rivals_linked_cell);
  } else {
    cmd_tileset_draw(k_no_rivals_single[region_other], k_select_no_rivals_single_cell);
  }
}

uint32_t text_flags_pulse() {
  const uint32_t flags = kt_r8(k_scroll_flags) & ~uint32_t{k_text_flags_pulsed};
  kt_w8(k_scroll_flags, static_cast<uint8_t>(flags));
  return flags;
}

void text_flags_pulse_abi() {
  kt_ctx.r[10] = text_flags_pulse();
  kt_ctx.r[9] = k_pulse_count;
}

// ---- sounds, options and the backdrop --------------------------------------------------------------

void trans_chosen_sound() {
  race_sound(k_sound_chosen);
  race_sound(kt_r32(k_trans_sounds + 4 * kt_r8(k_transmission)));
}

uint32_t all_view_buttons_held() {
  uint32_t flag = 1;
  if ((kt_r32(k_switch_record_main) & k_view_buttons) != k_view_buttons) {
    flag = kaltorrecomp_hooks().link_catchup_off() != 0 ? 1 : 0;
  }
  kt_w32(k_catch_up_off, flag);
  return flag;
}

// Cars 0 to 3, courses 0 to 3 and the two transmissions pick a row; the
// higher numbers fall onto the lower ones.
void select_backdrop_load() {
  const uint32_t index = ((kt_r8(k_transmission) << 2) & 0x04) |
                         ((kt_r8(k_chosen_car) << 3) & 0x18) | ((kt_r8(k_course) << 5) & 0x60);
  static_cast<void>(screen_tiles_load(kt_r32(k_select_backdrops + index)));
}
