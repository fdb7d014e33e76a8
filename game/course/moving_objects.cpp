// The flight-path object, which flies a closed path of 20 points of the
// program image one leg at a time after a start delay, and the two-legged
// walker, which walks to and fro along z between two limits and turns
// round in a pause at each. Neither tests sight; both leave the current
// matrix as they found it.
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

bool player_in_pit() { return kt_r32(kt_r32(k_player_car) + k_car_flags) & k_car_flag_in_pit; }

}  // namespace

void object_move_along(int axis, double d) {
  double* m = &kt_ctx.f[k_mtx_first_reg];
  for (int i = 0; i < 3; i++) {
    m[k_mtx_rot_values + i] = kt_fmadds(m[3 * axis + i], d, m[k_mtx_rot_values + i]);
  }
}

namespace {

// ---- the flight path ----------------------------------------------------------------------

// Starts leg i of the path: its start point and angles, its length and
// its steps a field. Answers the leg's length (its low 16 bits).
uint32_t flight_leg(uint32_t r, uint32_t i) {
  const uint32_t a = kt_r32(r + k_flight_path) + k_flight_row_bytes * i;
  const uint32_t b = a + k_flight_row_bytes;
  kt_w8(r + k_flight_next_leg, i + 1 < k_flight_legs ? i + 1 : 0);
  for (uint32_t k = 0; k < 3; k++) kt_w32(r + k_cobj_position + 4 * k, kt_r32(a + 4 * k));
  kt_w16(r + k_cobj_angle_x, kt_r16(a + k_flight_row_angle_x));
  kt_w16(r + k_cobj_yaw, kt_r16(a + k_flight_row_yaw));
  const uint32_t n = kt_r32(a + k_flight_row_fields);
  const uint32_t c = n & 0xFFFF;
  kt_w16(r + k_flight_left, c);
  kt_w16(r + k_flight_length, c);
  if (c == 0) return 0;
  const double fields = kt_single(static_cast<double>(n));
  for (uint32_t k = 0; k < 3; k++) {
    const double span = kt_single(kt_rf32(b + 4 * k) - kt_rf32(a + 4 * k));
    kt_wf32(r + k_flight_step + 4 * k, kt_single(span / fields));
  }
  const auto angle_step = [n](uint32_t from, uint32_t to) {
    return static_cast<uint32_t>(kt_angle16(to - from) / static_cast<int32_t>(n));
  };
  kt_w16(r + k_flight_step_x,
         angle_step(kt_r16(a + k_flight_row_angle_x), kt_r16(b + k_flight_row_angle_x)));
  kt_w16(r + k_flight_step_yaw,
         angle_step(kt_r16(a + k_flight_row_yaw), kt_r16(b + k_flight_row_yaw)));
  return c;
}

}  // namespace

// The row's yaw is the start delay in fields.
void cobj_flyer_start(uint32_t r) {
  kt_w32(r + k_flight_path, kt_r8(r + k_cobj_kind) == 0 ? k_flight_path_0 : k_flight_path_1);
  kt_w16(r + k_flight_delay, kt_r16(r + k_cobj_yaw));
  kt_w8(r + k_flight_next_leg, 0);
  kt_w16(r + k_flight_left, 0);
  kt_w32(r + k_cobj_routine, k_fn_cobj_flyer_draw);
}

// A leg of 0 fields (its count's low 16 bits) would divide its steps by 0
// and then last 65,536 fields: it is skipped to the next leg. A path of no
// leg that lasts a field leaves the object where it is, undrawn.
void cobj_flyer_draw(uint32_t r) {
  const uint32_t delay = kt_r16(r + k_flight_delay);
  if (delay != 0) {
    kt_w16(r + k_flight_delay, delay - 1);
    return;
  }
  uint32_t c = kt_r16(r + k_flight_left);
  for (uint32_t tries = 0; c == 0 && tries < k_flight_legs; tries++) {
    c = flight_leg(r, kt_r8(r + k_flight_next_leg));
  }
  if (c == 0) return;
  kt_w16(r + k_flight_left, c - 1);
  if (player_in_pit()) return;
  const int32_t e = static_cast<int32_t>(kt_r16(r + k_flight_length)) - static_cast<int32_t>(c);
  const double fe = static_cast<double>(e);
  const mtx_saved saved = mtx_save();
  mtx_load_translation(kt_single(kt_fmul(kt_rf32(r + k_flight_step), fe)),
                       kt_single(kt_fmul(kt_rf32(r + k_flight_step + 4), fe)),
                       kt_single(kt_fmul(kt_rf32(r + k_flight_step + 8), fe)));
  object_offset(r);
  const auto times = [e](uint32_t step) {
    return static_cast<uint32_t>(kt_angle16(step) * e) & 0xFFFF;
  };
  mtx_rotate_y_neg(kt_r16(r + k_cobj_yaw));
  mtx_rotate_y_neg(times(kt_r16(r + k_flight_step_yaw)));
  mtx_rotate_x_neg(kt_r16(r + k_cobj_angle_x));
  mtx_rotate_x_neg(times(kt_r16(r + k_flight_step_x)));
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

// ---- the walker ---------------------------------------------------------------------------

float walker_stride() {
  const float s = vorn_sin((kt_r32(k_frame_counter) << 10) & 0xFFFF);
  return static_cast<float>(kt_fmul(s, kt_rf32(k_image_half)));
}

void cobj_walker_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj_walker_draw);
  kt_w32(r + k_walker_direction, 1);
  kt_w32(r + k_walker_pause, 1);
}

namespace {

// One field's walk, or a field of the pause at a limit, in which the
// walker turns round (180 fields of 182 units: half a turn).
void walker_walk(uint32_t r) {
  const int32_t pause = static_cast<int32_t>(kt_r32(r + k_walker_pause)) - 1;
  if (pause >= 1) {
    kt_w32(r + k_walker_pause, static_cast<uint32_t>(pause));
    kt_w16(r + k_cobj_yaw, kt_r16(r + k_cobj_yaw) + k_walker_pause_turn);
    return;
  }
  const uint32_t z_at = r + k_cobj_position + 8;
  const double z = kt_rf32(z_at);
  const double step = kt_rf32(k_walker_step);
  const bool rising = kt_r32(r + k_walker_direction) == 0;
  const double next = kt_single(rising ? z + step : z - step);
  const bool goes_on =
      rising ? next >= kt_rf32(k_walker_limit_0) : next <= kt_rf32(k_walker_limit_1);
  if (goes_on) {
    kt_wf32(z_at, next);
    kt_w16(r + k_cobj_yaw, rising ? 0x8000 : 0);
  } else {
    kt_wf32(z_at, z);
    kt_w32(r + k_walker_direction, rising ? 1 : 0);
    kt_w32(r + k_walker_pause, k_walker_pause_fields);
  }
}

}  // namespace

// The body, then the two legs swinging by 0xAAA plus and minus the swing
// and the two arms sliding by plus and minus the stride along the body's z.
void cobj_walker_draw(uint32_t r) {
  const float s = walker_stride();
  const uint32_t w =
      static_cast<uint32_t>(kt_round_i32(kt_single(kt_fmul(kt_rf32(k_walker_swing), s))));
  walker_walk(r);
  const double zero = kt_rf32(k_image_zero);
  const mtx_saved q0 = mtx_save();
  object_place(r);
  mtx_rotate_y_neg(kt_r16(r + k_cobj_yaw));
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  const mtx_saved q1 = mtx_save();

  mtx_translate(kt_rf32(k_walker_hip_x), kt_rf32(k_walker_hip_y), zero);
  const mtx_saved q2 = mtx_save();
  mtx_rotate_x_neg(k_walker_leg_angle);
  mtx_rotate_x_neg(w & 0xFFFF);
  static_cast<void>(node_add_object(k_walker_leg_a));
  mtx_restore(q2);
  object_move_along(0, kt_rf32(k_walker_legs_apart));
  mtx_rotate_x_neg(k_walker_leg_angle);
  mtx_rotate_x_neg((0u - w) & 0xFFFF);
  static_cast<void>(node_add_object(k_walker_leg_b));
  mtx_restore(q1);

  mtx_translate(kt_rf32(k_walker_arms_x), kt_rf32(k_walker_arms_y), zero);
  const mtx_saved q3 = mtx_save();
  object_move_along(2, s);
  static_cast<void>(node_add_object(k_walker_arm_a));
  mtx_restore(q3);
  object_move_along(0, kt_rf32(k_walker_arms_apart));
  object_move_along(2, -static_cast<double>(s));
  static_cast<void>(node_add_object(k_walker_arm_b));
  mtx_restore(q0);
}

COURSE_MOVING_ROUTINES(KT_ROUTINE_FORMS)
