// Car and body transfer, the view frames, the time-up stop and the sway.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/car_transfer.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/cars/suspension.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

// The game state above which the race runs.
constexpr uint32_t k_racing_state = 19;
// The race clock (fields left) at or below which the player is stopped.
constexpr int32_t k_time_up_fields = 56;
// The speed from which the stopping counter counts.
constexpr int32_t k_stop_count_speed = 64;
// The travel direction's fallback angle.
constexpr uint32_t k_travel_dir_fallback = 0x5CCC;
// The fallback angle of the view frame's angles (what the guest's register
// holds there: the low half of the view frame slot's address).
constexpr uint32_t k_view_angles_fallback = k_view_frame_slot & 0xFFFF;
// The body-to-car angles' fallback: the yaw of a rotation whose Z row has
// no horizontal part.
constexpr uint32_t k_car_angles_fallback = k_travel_dir_fallback;
// The second default that the ground probe of the body-to-car transfer
// gets (what the guest's register holds at that moment).
constexpr int32_t k_transfer_probe_road_default = 0x1800;
// The view yaw offset's decay steps by the angle of the car's forward
// direction in the view frame.
constexpr int32_t k_yaw_band_far = 0x6000;
constexpr int32_t k_yaw_band_wide = 0x5000;
constexpr int32_t k_yaw_band_mid = 0x4000;
constexpr int32_t k_yaw_band_near = 0x3000;

double g_view_dir_len2 = 0;

bool racing() { return kt_r8(k_state_running) > k_racing_state; }

double length(const double v[3]) { return vorn_sqrtf(static_cast<float>(dot(v, v))); }

// The current matrix's rotation from its Y and Z axes (X = Y x Z).
void set_frame(const double y[3], const double z[3]) {
  double x[3];
  cross(y, z, x);
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[k_mtx_first_reg + i] = x[i];
    kt_ctx.f[k_mtx_first_reg + 3 + i] = y[i];
    kt_ctx.f[k_mtx_first_reg + 6 + i] = z[i];
  }
}
void set_translation(double x, double y, double z) {
  kt_ctx.f[k_mtx_first_reg + 9] = x;
  kt_ctx.f[k_mtx_first_reg + 10] = y;
  kt_ctx.f[k_mtx_first_reg + 11] = z;
}
void translation(double out[3]) {
  for (int i = 0; i < 3; i++) out[i] = kt_ctx.f[k_mtx_first_reg + 9 + i];
}

}  // namespace

int32_t view_yaw_offset_eased(int32_t o, double fx, double fz) {
  const int16_t neg = static_cast<int16_t>(-o);
  auto step = [&](int shift) { return static_cast<int16_t>(o + (neg >> shift)); };
  if (std::isnan(fx) || std::isnan(fz) || (fx == 0 && fz == 0)) return step(5);
  int32_t m = vorn_atan2(fx, fz, 0);
  if (m < 0) m = -m;
  if (m > k_yaw_band_far) return step(5);
  if (m > k_yaw_band_wide) return step(3);
  if (m > k_yaw_band_mid) return step(2);
  if (m > k_yaw_band_near) return step(1);
  return 0;
}

double view_dir_len2_get() { return g_view_dir_len2; }
void car_transfer_reset() { g_view_dir_len2 = 0; }

// ---- the angles of a rotation ------------------------------------------------------------

void mtx_to_angles(uint32_t fallback, int32_t* yaw, int32_t* pitch, int32_t* roll) {
  const double* m = &kt_ctx.f[k_mtx_first_reg];
  const double xy = m[1], yy = m[4], zx = m[6], zy = m[7], zz = m[8];
  const int32_t y = vorn_atan2(zx, zz, static_cast<uint32_t>(fallback));
  const int32_t r = vorn_atan2(xy, yy, static_cast<uint32_t>(y));
  float s = 0, c = 0;
  vorn_sincos(static_cast<uint32_t>(r), &s, &c);
  const double h = s != 0 ? quo(xy, s) : quo(yy, c);
  const int32_t p = vorn_atan2(-zy, h, static_cast<uint32_t>(r));
  *yaw = y;
  *pitch = p;
  *roll = r;
}

// ---- car to body --------------------------------------------------------------------------

void body_from_car(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  object_rotation(car);
  double t[3];
  vec_load(car + k_car_x, t);
  if (kt_r32(car + k_car_flags) & k_car_flag_stored_height) t[1] = kt_rf32(car + k_car_stored_height);
  set_translation(t[0], t[1], t[2]);
  double cog[3], origin[3];
  vec_load(body + k_body_cog_offset, cog);
  mtx_apply_point(cog, origin);
  set_translation(origin[0], origin[1], origin[2]);
  mtx_store(body + k_body_matrix);
  for (uint32_t i = 0; i < 3; i++) kt_w32(body + k_body_velocity + 4 * i, kt_r32(car + k_car_vx + 4 * i));
  mtx_restore(saved);
}

void body_note_racing(uint32_t body) {
  const uint32_t flags = kt_r32(body + k_body_flags);
  kt_w32(body + k_body_flags, racing() ? flags | k_body_awake : flags & ~k_body_awake);
}

void car_stop_at_time_up(uint32_t car) {
  if (!(kt_r32(car + k_car_flags) & k_car_flag_stop) &&
      static_cast<int32_t>(kt_r32(k_race_clock)) > k_time_up_fields) {
    return;
  }
  if (static_cast<int32_t>(kt_r32(car + k_car_speed)) >= k_stop_count_speed) {
    const uint32_t n = kt_r8(car + k_car_stop_count);
    if (n < 0xFF) kt_w8(car + k_car_stop_count, static_cast<uint8_t>(n + 1));
  }
  kt_w32(car + k_car_brake, 0xFF);
  kt_w32(car + k_car_accelerator, 0);
}

// ---- body to car --------------------------------------------------------------------------

int32_t car_from_body(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  mtx_load(body + k_body_matrix);
  const bool race = racing();
  if (!race) {
    mtx_identity_rot();
    mtx_rotate_y_neg(kt_r16(car + k_car_yaw));
    mtx_rotate_x_neg(kt_r16(car + k_car_pitch));
    mtx_rotate_z_neg(kt_r16(car + k_car_roll));
    for (uint32_t i = 0; i < 4; i++) kt_w16(car + k_car_wheel_roll + 2 * i, 0);
  }
  mtx_store_rot(car + k_car_rotation);
  const uint32_t flags =
      car_flags_set(car, k_car_flag_rotation_valid | (race ? k_car_flag_stored_height : 0));
  kt_w32(car + k_car_stored_height, kt_r32(car + k_car_y));

  double v[3];
  if (race) {
    double cog[3], d[3], p[3];
    vec_load(body + k_body_cog_offset, cog);
    mtx_apply_dir(cog, d);
    translation(p);
    for (int i = 0; i < 3; i++) p[i] = sub(p[i], d[i]);
    kt_wf32(car + k_car_stored_height, p[1]);
    // The probe gets the flags word and 0x1800 as its defaults: what the
    // guest's registers hold here. They come back in its results when no
    // ground lies under the point, and nothing here keeps them.
    int32_t polygon = static_cast<int32_t>(flags);
    int32_t road = k_transfer_probe_road_default;
    kt_dcall(k_fn_ground_under, [&] { ground_under_point(&polygon, &road, p, nullptr); });
    vec_store(car + k_car_x, p);
    int32_t yaw = 0, pitch = 0, roll = 0;
    mtx_to_angles(k_car_angles_fallback, &yaw, &pitch, &roll);
    kt_w16(car + k_car_yaw, static_cast<uint16_t>(yaw));
    kt_w16(car + k_car_pitch, static_cast<uint16_t>(pitch));
    kt_w16(car + k_car_roll, static_cast<uint16_t>(roll));
    vec_load(body + k_body_velocity, v);
  } else {
    v[0] = v[1] = v[2] = 0;
    vec_store(body + k_body_velocity, v);
  }

  double n[3], w[3];
  vec_load(body + k_body_ground_axis, n);
  reject(v, n, w);
  const double pace = length(w);
  kt_wf32(car + k_car_pace, pace);
  const int32_t speed = kt_round_i32(mul(kt_rf32(k_car_speed_scale_k), pace));
  kt_w32(car + k_car_speed, static_cast<uint32_t>(speed));
  vec_store(car + k_car_vx, v);

  if (race) {
    double d[3] = {v[0], v[1], v[2]};
    if (pace <= kt_rf32(k_travel_low_pace_k)) {
      const double* z = &kt_ctx.f[k_mtx_first_reg + 6];
      d[0] = -z[0];
      d[1] = z[1];
      d[2] = -z[2];
    }
    const double l = length(d);
    int32_t dir;
    if (l != 0) {
      dir = vorn_atan2(quo(-d[0], l), quo(-d[2], l), k_travel_dir_fallback);
    } else {
      dir = vorn_atan2(0.0, 0.0, static_cast<uint32_t>(speed));
    }
    kt_w16(car + k_car_travel_dir, static_cast<uint16_t>(dir));
  } else {
    kt_w16(car + k_car_travel_dir, kt_r16(car + k_car_yaw));
  }

  car_view_frames(car, body);

  const uint32_t spec = kt_r32(car + k_car_spec);
  const double cog_y = kt_rf32(body + k_body_cog_offset + 4);
  for (uint32_t k = 0; k < k_body_wheel_count; k++) {
    const uint32_t wheel = body_wheel(body, k);
    const double rest = kt_rf32(spec + k_spec_bump_stop + (k < 2 ? 0 : k_spec_rear));
    const double drop = sub(kt_rf32(wheel + k_wheel_point_y), rest);
    const double hang = kt_rf32(wheel + k_wheel_hang_ref);
    kt_wf32(car + k_car_drawn_heights + k_car_drawn_height_stride * k,
              add(cog_y, drop < hang ? drop : hang));
  }

  uint32_t surfaces = 0;
  for (uint32_t k = 0; k < k_body_wheel_count; k++) {
    const uint32_t wheel = body_wheel(body, k);
    const double point[3] = {kt_rf32(wheel + k_wheel_point), kt_rf32(wheel + k_wheel_ride_height),
                             kt_rf32(wheel + k_wheel_point_z)};
    double world[3];
    mtx_apply_point(point, world);
    vec_store(car + k_car_world_points + 12 * k, world);
    kt_w32(car + k_car_wheel_polygons + 4 * k, kt_r32(wheel + k_wheel_polygon));
    const uint32_t surface = kt_r16(wheel + k_wheel_kind_mask);
    kt_w16(car + car_wheel_surface(k), surface);
    surfaces |= surface;
  }
  kt_w16(car + k_car_surface_mask, surfaces);

  mtx_restore(saved);
  return speed;
}

// ---- the view frames ----------------------------------------------------------------------

void view_road_frame(const double n[3], const double f[3], double road_z[3]) {
  reject(f, n, road_z);
  vec_normalise(road_z);
  set_frame(n, road_z);
  set_translation(0, 0, 0);
  mtx_store(k_road_frame_slot);
}

void view_spin_reference(uint32_t car, const double road_z[3], double a[3]) {
  int32_t amount = kt_rs16(car + k_car_spin_amount);
  if (amount < 0) amount = -amount;
  if (amount > k_view_spin_follow) {
    vec_load(k_view_frame_z_row, a);
  } else {
    for (int i = 0; i < 3; i++) a[i] = road_z[i];
  }
}

void view_up_smoothed(const double n[3], double weight, double q[3]) {
  double q_old[3];
  vec_load(k_view_up, q_old);
  for (int i = 0; i < 3; i++) q[i] = add(n[i], mul(weight, q_old[i]));
  vec_normalise(q);
  vec_store(k_view_up, q);
}

double view_direction_frame(const double a[3], const double q[3], const double f[3],
                            double look_ahead) {
  double a_perp[3], f_perp[3], view[3];
  reject(a, q, a_perp);
  double k = sub(look_ahead, length(a_perp));
  if (k < 0) k = 0;
  reject(f, q, f_perp);
  vec_normalise(f_perp);
  for (int i = 0; i < 3; i++) view[i] = add(a_perp[i], mul(k, f_perp[i]));
  const double len2 = dot(view, view);
  vec_normalise(view);
  set_frame(q, view);
  set_translation(0, 0, 0);
  return len2;
}

void view_yaw_turn(const double f[3]) {
  double fl[3];
  mtx_unapply_dir(f, fl);
  const int32_t o = view_yaw_offset_eased(kt_rs16(k_view_yaw_offset), fl[0], fl[2]);
  kt_w16(k_view_yaw_offset, static_cast<uint16_t>(o));
  mtx_rotate_y_neg(static_cast<uint32_t>(o));
}

void view_spin_and_steer(uint32_t car, uint32_t spins) {
  if (spins != 0) {
    const int32_t y = vorn_atan2(kt_rf32(k_view_frame_z_row), kt_rf32(k_view_frame_z_row + 8),
                                 k_view_angles_fallback);
    const int32_t diff = static_cast<int16_t>(kt_rs16(car + k_car_spin_target) - y);
    mtx_rotate_y_neg(static_cast<uint32_t>(diff / static_cast<int32_t>(spins)));
  }
  mtx_rotate_y_neg(static_cast<uint32_t>(static_cast<int32_t>(kt_r32(car + k_car_steering)) >> 5));
}

void view_angles_store(uint32_t car) {
  int32_t yaw = 0, pitch = 0, roll = 0;
  mtx_to_angles(k_view_angles_fallback, &yaw, &pitch, &roll);
  kt_w16(car + k_car_view_yaw, static_cast<uint16_t>(yaw));
  kt_w16(car + k_car_view_pitch, static_cast<uint16_t>(pitch));
  kt_w16(car + k_car_view_roll, static_cast<uint16_t>(roll));
}

void car_view_frames(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  double n[3], f[3], road_z[3], q[3];
  vec_load(body + k_body_ground_axis, n);
  vec_load(car + k_car_forward_row, f);
  view_road_frame(n, f, road_z);
  view_up_smoothed(n, kt_rf32(k_view_up_weight_k), q);

  // The reference direction: the previous view frame while the car spins
  // hard, the road's forward direction in a gentle spin, else the way the
  // car moves.
  double a[3];
  const uint32_t spins = kt_r8(car + k_car_spin_count);
  if (spins != 0) {
    view_spin_reference(car, road_z, a);
  } else {
    vec_load(car + k_car_vx, a);
    for (int i = 0; i < 3; i++) a[i] = -a[i];
  }
  g_view_dir_len2 = view_direction_frame(a, q, f, kt_rf32(k_view_look_ahead_k));

  // The yaw offset eases back toward the car's forward direction; a
  // spinning car's view turns a share of the way to the spin target.
  view_yaw_turn(f);
  kt_w32(k_view_cleared_word, 0);
  view_spin_and_steer(car, spins);

  const double lift = sub(kt_rf32(car + k_car_stored_height), kt_rf32(car + k_car_y));
  set_translation(0, mul(lift, kt_rf32(k_view_height_scale_k)), 0);
  mtx_store(k_view_frame_slot);
  view_angles_store(car);
  mtx_restore(saved);
}

// ---- the sway ------------------------------------------------------------------------------

void body_tyre_sway(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  mtx_load(body + k_body_matrix);
  double t[3] = {0, 0, 0};
  for (uint32_t k = 0; k < k_body_wheel_count; k++) {
    const uint32_t wheel = body_wheel(body, k);
    const uint32_t axle = k & ~1u;
    double normal[3], rolling[3], sw[3], s[3];
    vec_load(wheel + k_wheel_ground_normal, normal);
    vec_load(wheel + k_wheel_travel_dir, rolling);
    cross(normal, rolling, sw);
    mtx_unapply_dir(sw, s);
    const double force = kt_rf32(wheel + k_wheel_force);
    const double w = add(kt_rf32(body_wheel(body, axle) + k_wheel_force),
                         kt_rf32(body_wheel(body, axle + 1) + k_wheel_force));
    if (!(w > 0)) continue;
    const double side = kt_rf32(car + (k < 2 ? k_car_front_side_force : k_car_rear_side_force));
    const double d = mul(mul(quo(force, w), vorn_rsqrtf(static_cast<float>(dot(s, s)))), side);
    const double push[3] = {mul(d, s[0]), mul(d, s[1]), mul(d, s[2])};
    const double point[3] = {kt_rf32(wheel + k_wheel_point), kt_rf32(wheel + k_wheel_ride_height),
                             kt_rf32(wheel + k_wheel_point_z)};
    double turn[3];
    cross(point, push, turn);
    for (int i = 0; i < 3; i++) t[i] = add(t[i], turn[i]);
  }

  const double a = mul(kt_rf32(k_sway_torque_scale_k), kt_rf32(body + k_body_inv_mass));
  double q[3], nw[3], nb[3], out[3];
  for (uint32_t i = 0; i < 3; i++) q[i] = mul(mul(a, kt_rf32(body + k_body_ang_response + 4 * i)), t[i]);
  vec_load(body + k_body_ground_axis, nw);
  mtx_unapply_dir(nw, nb);
  reject(q, nb, out);
  for (int i = 0; i < 3; i++) {
    if (std::isnan(out[i])) out[i] = 0;
  }
  vec_store(body + k_body_sway_torque, out);

  const double limit = kt_rf32(k_sway_torque_limit_k);
  double z = out[2];
  if (z < -limit) z = -limit;
  if (z > limit) z = limit;
  const int32_t h = static_cast<int16_t>(kt_round_i32(mul(kt_rf32(k_sway_word_scale_k), z))) >> 2;
  int32_t sway = ((h + kt_rs16(body + k_body_sway)) * 14) >> 4;
  if (sway < -k_sway_limit) sway = -k_sway_limit;
  if (sway > k_sway_limit) sway = k_sway_limit;
  kt_w16(body + k_body_sway, static_cast<uint16_t>(sway));
  mtx_restore(saved);
}

// ---- adapters ------------------------------------------------------------------------------

// The guest's transfer leaves r2 at the program image's base, f0 the speed
// word's conversion image, f5 the last wheel's ride height, r5 the view
// roll scaled to 16 bits, the carry set, CR1 as the reciprocal root of the
// view direction's squared length leaves it (its comparison with zero, the
// fourth bit for a value that is not finite) and the pace's class in the
// floating status.
void car_from_body_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t body = kt_ctx.r[31];
  const int32_t speed = car_from_body(car, body);
  kt_ctx.r[2] = k_car_from_body_r2;
  kt_ctx.f[0] = std::bit_cast<double>(uint64_t{0xFFF80000} << 32 | static_cast<uint32_t>(speed));
  kt_ctx.f[5] = kt_rf32(body_wheel(body, 3) + k_wheel_ride_height);
  const uint32_t roll = kt_r16(car + k_car_view_roll);
  const uint32_t scaled = (roll << 2) & 0xFFFF;
  kt_ctx.r[5] = (roll & 0x40) ? 0x10000 - scaled : scaled;
  kt_ctx.xer |= k_xer_ca;
  kt_set_crf_bits(1, root_cr1_bits(static_cast<float>(g_view_dir_len2)));
  sc_fprf(kt_rf32(car + k_car_pace));
}

CARS_TRANSFER_ROUTINES(KT_ROUTINE_FORMS)
