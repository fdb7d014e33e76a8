// The player car's wheel effects: the countdowns kept in its record, the
// spray and dust at the rear wheels, the tyre smoke and the locked-wheel
// flag; the backfire and the sparks are sparks.cpp's. The spray and dust
// are placed from the current matrix as the car draw task leaves it (the
// car's drawn body frame), the smoke from the car's matrix slots.
#include "game/course/car_effects.h"

#include "game/course/cardraw_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

double k(uint32_t address) { return kt_rf32(address); }
uint32_t player() { return kt_r32(k_player_car); }
int32_t s8(uint32_t address) { return static_cast<int8_t>(kt_r8(address)); }
int32_t s32(uint32_t address) { return static_cast<int32_t>(kt_r32(address)); }
uint32_t object_of(uint32_t table, int32_t phase) {
  return kt_r32(table + 4 * (static_cast<uint32_t>(phase) & 31));
}

// ---- the backfire's trigger --------------------------------------------------------------

// With a gear in and the car driven, full throttle counts its fields (up
// to 255); easing off to 100 or below after more than 127 of them, above
// 4,999 revolutions and with no backfire running, starts one. Answers
// whether the wheels' effects are started this field.
bool backfire_trigger(uint32_t p) {
  const uint32_t driven = kt_r8(p + k_car_engage_ramp);
  if (s32(p + k_car_gear) == 0) {
    kt_w8(p + k_car_full_throttle, 0);
    return driven != 0;
  }
  if (driven == 0) {
    kt_w8(p + k_car_full_throttle, 0);
    return false;
  }
  const int32_t a = s32(p + k_car_accelerator);
  const uint32_t held = kt_r8(p + k_car_full_throttle);
  if (a == k_throttle_full) {
    if (held != 0xFF) kt_w8(p + k_car_full_throttle, held + 1);
  } else if (held > k_backfire_held_fields && s8(p + k_car_backfire_timer) == 0 &&
             s32(p + k_car_revs) > k_backfire_revs && a <= k_backfire_throttle) {
    kt_w8(p + k_car_backfire_timer, k_backfire_fields);
    kt_w8(p + k_car_full_throttle, 0);
  }
  return true;
}

// ---- the smoke ---------------------------------------------------------------------------

// A fast plume from point q along the view frame: its length by the speed
// (fixed in view 2), not drawn on a spray or dust surface or while wheel 2
// is off the ground (both plumes test wheel 2).
void smoke_fast_plume(uint32_t p, uint32_t id, int32_t speed, const double q[3], uint32_t row,
                      uint32_t surface) {
  mtx_load(k_slot_view_frame);
  for (int i = 0; i < 3; i++) kt_ctx.f[k_mtx_first_reg + 9 + i] = q[i];
  mtx_rotate_x_neg(0x4000);
  mtx_rotate_y_neg(0x8000);
  const double d = kt_r8(k_byte_1042C0) == 2
                       ? k(row + 8)
                       : add(mul(quo(static_cast<double>(speed), k(row)), k(row + 4)),
                             k(k_image_one));
  for (int i = 0; i < 3; i++) {
    double& y = kt_ctx.f[k_mtx_first_reg + 3 + i];
    y = mul(y, d);
  }
  if (kt_r16(p + surface) & (k_surface_spray | k_surface_dust)) return;
  if (kt_r32(p + k_car_contact) & k_wheel2_off) return;
  static_cast<void>(node_add_object(id));
}

void smoke_draw(uint32_t p) {
  if (s8(p + k_car_wheelspin_timer) == 0) {
    kt_w32(p + k_car_smoke_running, 0);
    return;
  }
  if (kt_r32(p + k_car_smoke_running) != 1) {
    kt_w32(p + k_car_smoke_running, 1);
    kt_w32(p + k_car_smoke_speed, kt_r32(p + k_car_speed));
  }
  if (s32(p + k_car_smoke_speed) > k_smoke_fast_speed) {
    car_smoke_fast_draw();
  } else {
    car_smoke_slow_draw();
  }
}

// A point at x, y, z of the program image through the current matrix.
void image_point(double x, double y, double z, double out[3]) {
  const double in[3] = {x, y, z};
  mtx_apply_point(in, out);
}

}  // namespace

// ---- countdowns --------------------------------------------------------------------------

int32_t effect_tick(uint32_t address) {
  const int32_t b = s8(address);
  if (b > 0) kt_w8(address, static_cast<uint32_t>(b - 1));
  return b - 1;
}

uint32_t wheel_effect_shown(uint32_t car, uint32_t side) {
  const uint32_t off = side == 0 ? k_wheel2_off : k_wheel3_off;
  return kt_r32(car + k_car_shell_height) == 0 && !(kt_r32(car + k_car_contact) & off) ? 1 : 0;
}

void wheel_effect_start(uint32_t car, uint32_t spray, uint32_t dust, uint32_t surface) {
  if (kt_r8(car + spray) != 0 || kt_r8(car + dust) != 0) return;
  const uint32_t bits = kt_r16(car + surface);
  if (bits & k_surface_spray) {
    kt_w8(car + spray, k_spray_fields);
  } else if (bits & k_surface_dust) {
    kt_w8(car + dust, k_dust_fields);
  }
}

void player_car_effects_start() {
  const uint32_t p = player();
  if (kt_r32(p + k_car_speed) == 0) return;
  if (!backfire_trigger(p)) return;
  if (!(kt_r32(p + k_car_flags) & k_car_flag_active)) return;
  wheel_effect_start(p, k_car_spray_timers, k_car_dust_timers, car_wheel_surface(2));
  wheel_effect_start(p, k_car_spray_timers + 1, k_car_dust_timers + 1, car_wheel_surface(3));
}

void car_rear_locked_update(uint32_t car) {
  const uint32_t f = kt_r8(car + k_car_lockup_timer) != 0 ? 1 : 0;
  if (kt_r32(k_locked_flag) != f) kt_w32(k_locked_flag, f);
}

// The car's countdowns and effects in their order; the dust at the right
// wheel goes through its guest entry.
void player_car_effects_draw() {
  const uint32_t p = player();
  for (uint32_t side = 0; side < 2; side++) {
    const int32_t t = effect_tick(p + k_car_spray_timers + side);
    if (t >= 0) car_spray_draw(p, static_cast<uint32_t>(t), side);
  }
  int32_t t = effect_tick(p + k_car_dust_timers);
  if (t >= 0) car_dust_draw(p, static_cast<uint32_t>(t), 0);
  t = effect_tick(p + k_car_dust_timers + 1);
  if (t >= 0) {
    const uint32_t r16 = kt_ctx.r[16], r17 = kt_ctx.r[17];
    kt_ctx.r[16] = p;
    kt_ctx.r[17] = static_cast<uint32_t>(t);
    kt_call(k_fn_car_dust_right);
    kt_ctx.r[16] = r16;
    kt_ctx.r[17] = r17;
  }
  static_cast<void>(effect_tick(p + k_car_lockup_timer));
  const int32_t h = effect_tick(p + k_car_backfire_timer);
  if (h >= 0) car_backfire_draw(static_cast<uint32_t>(h));
  car_rear_locked_update(p);
  smoke_draw(p);
  static_cast<void>(sparks_draw(p));
}

// ---- spray and dust ----------------------------------------------------------------------

// Four blades of the 24-phase cycle a quarter turn apart: t, t - 6, t - 12
// and t - 18, wrapping by 24.
void car_spray_draw(uint32_t car, uint32_t phase, uint32_t side) {
  if (!wheel_effect_shown(car, side)) return;
  const mtx_saved saved = mtx_save();
  const uint32_t at = side == 0 ? k_spray_left_k : k_spray_right_k;
  mtx_translate(k(at), k(k_image_zero), k(at + 4));
  mtx_rotate_x_neg(k_spray_tilt);
  const int16_t drift =
      static_cast<int16_t>(kt_r16(car + k_car_travel_dir) - kt_r16(car + k_car_yaw));
  const uint32_t turn = side == 0 ? k_spray_turn_left : k_spray_turn_right;
  mtx_rotate_y_neg((static_cast<uint32_t>(drift >> 1) + turn) & 0xFFFF);
  int32_t t = static_cast<int32_t>(phase);
  for (int blade = 0; blade < 4; blade++) {
    static_cast<void>(node_add_object(object_of(k_spray_ids, t)));
    t = t - k_spray_blade_phase >= 0 ? t - k_spray_blade_phase
                                     : t + k_spray_phases - k_spray_blade_phase;
    mtx_rotate_z_neg(k_spray_blade_turn);
  }
  mtx_restore(saved);
}

// A puff scaled by the car's speed.
void car_dust_draw(uint32_t car, uint32_t phase, uint32_t side) {
  if (!wheel_effect_shown(car, side)) return;
  const mtx_saved saved = mtx_save();
  const uint32_t at = side == 0 ? k_dust_left_k : k_dust_right_k;
  mtx_translate(k(at), k(k_image_zero), k(at + 4));
  const double s = add(quo(kt_rf32(car + k_car_pace), k(at + 8)), k(k_image_half));
  mtx_scale(s, s, s);
  static_cast<void>(node_add_object(object_of(k_dust_ids, static_cast<int32_t>(phase))));
  mtx_restore(saved);
}

void car_spray_left(uint32_t car, uint32_t phase) { car_spray_draw(car, phase, 0); }
void car_spray_right(uint32_t car, uint32_t phase) { car_spray_draw(car, phase, 1); }
void car_dust_left(uint32_t car, uint32_t phase) { car_dust_draw(car, phase, 0); }
void car_dust_right(uint32_t car, uint32_t phase) { car_dust_draw(car, phase, 1); }

// ---- smoke -------------------------------------------------------------------------------

uint32_t smoke_frame_draw(uint32_t frame) {
  const uint32_t id = object_of(k_smoke_ids, static_cast<int32_t>(frame));
  static_cast<void>(node_add_object(id));
  return id;
}


// Two plumes lifted while the smoke's direction in the camera's view
// points right; held (the countdown too) while the body has a height
// offset.
void car_smoke_fast_draw() {
  const uint32_t p = player();
  if (kt_r32(p + k_car_shell_height) != 0 || s8(p + k_car_wheelspin_timer) <= 0) return;
  const int32_t n = s8(p + k_car_wheelspin_timer) - 1;
  kt_w8(p + k_car_wheelspin_timer, static_cast<uint32_t>(n));
  const uint32_t id = object_of(k_smoke_ids, n);
  const int32_t speed = s32(p + k_car_speed);
  const mtx_saved saved = mtx_save();
  const double zero = k(k_image_zero);
  double v[3] = {zero, zero, k(k_smoke_dir_z_k)};
  mtx_load(k_slot_car_tilted);
  mtx_apply_dir(v, v);
  mtx_load(k_camera_matrix);
  mtx_apply_dir(v, v);
  const double e = v[0] < zero ? zero : k(k_smoke_lift_k);
  double a[3], b[3];
  mtx_load(k_slot_car_tilted);
  image_point(k(k_smoke_fast_a_k), add(k(k_smoke_fast_a_k + 4), e), k(k_smoke_fast_a_k + 8), a);
  image_point(k(k_smoke_fast_b_k), add(e, k(k_smoke_fast_b_k + 4)), k(k_smoke_fast_b_k + 8), b);
  smoke_fast_plume(p, id, speed, a, k_smoke_plume_a, car_wheel_surface(3));
  smoke_fast_plume(p, id, speed, b, k_smoke_plume_b, car_wheel_surface(2));
  mtx_restore(saved);
}

// Two puffs at the rear wheels drifting along the view frame, facing the
// camera.
void car_smoke_slow_draw() {
  const uint32_t p = player();
  if (s8(p + k_car_wheelspin_timer) <= 0) return;
  const int32_t n = s8(p + k_car_wheelspin_timer) - 1;
  kt_w8(p + k_car_wheelspin_timer, static_cast<uint32_t>(n));
  const uint32_t id = object_of(k_smoke_ids, n);
  const mtx_saved saved = mtx_save();
  const double zero = k(k_image_zero);
  double a[3], b[3];
  mtx_load(k_slot_car_tilted);
  image_point(k(k_smoke_slow_a_k), zero, k(k_smoke_slow_a_k + 4), a);
  image_point(k(k_smoke_slow_b_k), zero, k(k_smoke_slow_b_k + 4), b);
  double g[3] = {zero, zero, k(k_smoke_drift_k)};
  mtx_load(k_slot_view_frame);
  mtx_apply_dir(g, g);
  for (int i = 0; i < 3; i++) {
    a[i] = add(a[i], g[i]);
    b[i] = add(g[i], b[i]);
  }
  mtx_load(k_slot_camera_frame);
  const uint32_t surfaces[2] = {car_wheel_surface(3), car_wheel_surface(2)};
  const double* points[2] = {a, b};
  for (int j = 0; j < 2; j++) {
    if (kt_r16(p + surfaces[j]) & (k_surface_spray | k_surface_dust)) continue;
    for (int i = 0; i < 3; i++) kt_ctx.f[k_mtx_first_reg + 9 + i] = points[j][i];
    static_cast<void>(node_add_object(id));
  }
  mtx_restore(saved);
}

#define KT_ROUTINE_OF_car_smoke_fast KT_NATIVE(car_smoke_fast_draw)
#define KT_ROUTINE_OF_car_smoke_slow KT_NATIVE(car_smoke_slow_draw)
COURSE_EFFECT_ROUTINES(KT_ROUTINE_FORMS)
