// The turned, swinging and lap-signal objects: models that stand turned,
// spin, rock or swing about one axis, a group of four models, a model set
// that drifts along a fixed direction, flags that wave on the chosen laps
// and the lap board. A turn by a about an axis is the matrix's opposite
// turn (mtx_rotate_*_neg).
#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

namespace {

uint32_t field() { return kt_r32(k_frame_counter); }
uint32_t yaw_of(uint32_t object) { return kt_r16(object + k_cobj_yaw); }

// The float at a program-image address times v, rounded to the nearest
// integer, as a 16-bit angle.
uint32_t swing_angle(float v, uint32_t factor) {
  return static_cast<uint32_t>(kt_round_i32(kt_single(kt_fmul(v, kt_rf32(factor))))) & 0xFFFF;
}

// The four models of the list at +20, one node each.
void add_four(uint32_t object) {
  const uint32_t list = kt_r32(object + k_cobj_object);
  for (uint32_t i = 0; i < 4; i++) static_cast<void>(node_add_object(kt_r32(list + 4 * i)));
}

}  // namespace

void object_sight_resolve(uint32_t object) {
  object_sight_table(object);
  static_cast<void>(object_sight_row(object));
}

void object_phase_from_kind(uint32_t object) {
  kt_w8(object + k_cobj_counter, 0);
  kt_w8(object + k_cobj_counter_phase, kt_r8(object + k_cobj_kind));
}

int32_t rocker_angle(uint32_t counter_byte) {
  int32_t a = static_cast<int32_t>(counter_byte & 15) * 72;
  if (counter_byte & 0x10) a = 1092 - a;
  return (counter_byte & 0x20) ? -a : a;
}

// ---- starts ------------------------------------------------------------------------------

void cobj_rocker_start(uint32_t r) { kt_w32(r + k_cobj_routine, k_fn_cobj_rocker_draw); }
void cobj_train_start(uint32_t r) { kt_w32(r + k_cobj_routine, k_fn_cobj_train_draw); }
void cobj_pendulum_start(uint32_t r) { kt_w32(r + k_cobj_routine, k_fn_cobj_pendulum_draw); }
void cobj_spinner_c_start(uint32_t r) { kt_w32(r + k_cobj_routine, k_fn_cobj_spinner_c_draw); }

namespace {

// The sight base and row, then the routine word.
void start_seen(uint32_t r, uint32_t routine) {
  object_sight_resolve(r);
  kt_w32(r + k_cobj_routine, routine);
}

}  // namespace

void cobj_seen_object_start(uint32_t r) { start_seen(r, k_fn_cobj_seen_object_draw); }
void cobj_spinner_a_start(uint32_t r) { start_seen(r, k_fn_cobj_spinner_a_draw); }
void cobj_spinner_b_start(uint32_t r) { start_seen(r, k_fn_cobj_spinner_b_draw); }

void cobj_lap_board_start(uint32_t r) {
  kt_w16(r + k_cobj_counter, 0);
  start_seen(r, k_fn_cobj_lap_board_draw);
}

// Each kind of the group takes the next four ids of one table.
void cobj_group_start(uint32_t r) {
  kt_w32(r + k_cobj_object, kt_r32(r + k_cobj_object) + 16 * kt_r8(r + k_cobj_kind));
  start_seen(r, k_fn_cobj_group_draw);
}

// The wave counter starts at the kind.
void cobj_flag_start(uint32_t r) {
  object_phase_from_kind(r);
  kt_w32(r + k_cobj_routine, k_fn_cobj_flag_draw);
}

// ---- turned models -----------------------------------------------------------------------

void cobj_seen_object_draw(uint32_t r) {
  if (cobj_in_sight(r)) object_draw_turned(r, yaw_of(r));
}

// A turn every 128 fields.
void cobj_spinner_a_draw(uint32_t r) {
  if (cobj_in_sight(r)) object_draw_turned(r, (field() << 9) & 0xFFFF);
}
void cobj_spinner_b_draw(uint32_t r) { cobj_spinner_a_draw(r); }

// A turn every 256 fields, seen or not.
void cobj_spinner_c_draw(uint32_t r) { object_draw_turned(r, (field() << 8) & 0xFFFF); }

void cobj_rocker_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_rotate_z_neg(static_cast<uint32_t>(rocker_angle(field() & 0xFF)) & 0xFFFF);
  mtx_rotate_y_neg(yaw_of(r));
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

// A swing every 128 fields.
void cobj_pendulum_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_rotate_z_neg(swing_angle(vorn_sin((field() << 9) & 0xFFFF), k_pendulum_swing));
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

// A yaw that is not 0 shows the flag on the final lap alone, a yaw of 0 on
// every other lap; its wave goes on only while it is shown.
void cobj_flag_draw(uint32_t r) {
  const bool final_lap = player_lap(nullptr) == kt_r8(k_race_laps);
  if (final_lap != (yaw_of(r) != 0)) return;
  const mtx_saved saved = mtx_save();
  object_place(r);
  const uint32_t c = (kt_r16(r + k_cobj_counter) + 1) & 0xFFFF;
  kt_w16(r + k_cobj_counter, c);
  mtx_rotate_x_neg(swing_angle(vorn_sin((c << 10) & 0xFFFF), k_flag_swing));
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

void cobj_group_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_rotate_y_neg(yaw_of(r));
  add_four(r);
  mtx_restore(saved);
}

// The models drift from their place by the field counter's low 10 bits
// and jump back every 1,024 fields; hidden while the player is in the pit.
void cobj_train_draw(uint32_t r) {
  if (kt_r32(kt_r32(k_player_car) + k_car_flags) & k_car_flag_in_pit) return;
  const mtx_saved saved = mtx_save();
  mtx_identity();
  const double t = static_cast<double>(field() & 0x3FF);
  mtx_translate(kt_single(kt_fmul(t, kt_rf32(k_train_drift_x))),
                kt_single(kt_fmul(t, kt_rf32(k_train_drift_y))), kt_rf32(k_image_zero));
  object_offset(r);
  mtx_rotate_y_neg(yaw_of(r));
  mtx_rotate_y_neg(0x7FFF);
  add_four(r);
  mtx_restore(saved);
}

// ---- the lap board -----------------------------------------------------------------------

namespace {

// The laps to go in two digit places at the object's position: the first
// place the tens (or the only digit), the second the units or the
// one-digit model. After the finish the count is below 0, which the digit
// table does not hold: the board shows 0 then.
void lap_board_digits(uint32_t r, int32_t to_go) {
  const uint32_t digits = kt_r32(r + k_cobj_object);
  uint32_t d = to_go < 0 ? 0 : static_cast<uint32_t>(to_go);
  const mtx_saved saved = mtx_save();
  object_offset(r);
  uint32_t second = k_lap_board_one_digit;
  if (d > 9) {
    second = kt_r32(digits + 4 * (d % 10));
    d /= 10;
  }
  static_cast<void>(node_add_object_at(kt_r32(digits + 4 * d)));
  const double zero = kt_rf32(k_image_zero);
  mtx_translate(kt_rf32(k_lap_digit_spacing), zero, zero);
  static_cast<void>(node_add_object_at(second));
  mtx_restore(saved);
}

}  // namespace

// Shown 8 fields and blank 8; the frame models carry their own place.
void cobj_lap_board_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const mtx_saved saved = mtx_save();
  mtx_identity();
  uint32_t frame = k_lap_board_blank;
  if (!(kt_r8(k_frame_counter_low) & k_lap_board_blink)) {
    const int32_t lap = static_cast<int32_t>(player_lap(nullptr));
    const int32_t laps = kt_r8(k_race_laps);
    if (lap == 0) {
      frame = k_lap_board_none;
    } else if (lap == laps) {
      frame = k_lap_board_final;
    } else if (lap == laps - 1) {
      frame = k_lap_board_next_last;
    } else {
      lap_board_digits(r, laps - lap);
      frame = k_lap_board_to_go;
    }
  }
  static_cast<void>(node_add_object_at(frame));
  mtx_restore(saved);
}

COURSE_TURNED_ROUTINES(KT_ROUTINE_FORMS)
