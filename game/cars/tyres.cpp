// The player car's tyres, grip and slip angles.
//
// Every value is single precision: each product, quotient, sum and
// difference is rounded to a 32-bit float in the order written (the
// guest_single helpers), and every tuning constant and table entry is read
// from the program image when it is used. Angles are 16-bit words; their
// differences wrap to signed 16-bit values where noted.
#include "game/cars/tyres.h"

#include <cmath>
#include <cstdlib>

#include "game/cars/body_forces.h"
#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/cars/suspension.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

namespace {

// Below this speed every surface grips as the road does.
constexpr int32_t k_grip_lowest_speed = 10;
// The courses whose rear load transfer changes while the rear slip stays
// within k_straight_slip.
constexpr uint32_t k_straight_course_a = 0;
constexpr uint32_t k_straight_course_b = 3;
constexpr int32_t k_straight_slip = 2048;
// Beyond this rear slip angle the grip shift is zero.
constexpr int32_t k_shift_slip_limit = 0x3FFF;
// The quarter turn: slip angles beyond it count as the car going backwards.
constexpr int32_t k_quarter = 0x4000;
constexpr int32_t k_half_turn = 0x8000;
// The axle direction stored when the axle's velocity is zero.
constexpr uint32_t k_axle_dir_fallback = 0x5C18;
// The front slip angle keeps 1/5 of its gap to the target (brake below
// its peak), else 1/6; the rear keeps 1/5.
constexpr int32_t k_front_lag = 5;
constexpr int32_t k_front_lag_braking = 6;
constexpr int32_t k_rear_lag = 5;
// The rear slide's damping window: above this speed, between these slip
// angles.
constexpr int32_t k_slide_lowest_speed = 99;
constexpr int32_t k_slide_low = 0x1000;
constexpr int32_t k_slide_high = 0x4000;
// The front slip's follow of a slide: the steering word's full scale.
constexpr int32_t k_steering_full_scale = 32766;
// The slide persistence: below this rear slip it decays by at most
// k_sense_decay a field.
constexpr int32_t k_sense_slip = 1025;
constexpr int32_t k_sense_decay = 2;
// The tyre wear: speed bands, and the steps each event adds.
constexpr int32_t k_wear_speed_low = 100;
constexpr int32_t k_wear_speed_high = 300;
constexpr uint32_t k_wear_cruise = 1;
constexpr uint32_t k_wear_fast_road = 2;
constexpr uint32_t k_wear_fast_rough = 10;
constexpr uint32_t k_wear_wheelspin = 1;
constexpr uint32_t k_wear_slide = 10;
constexpr uint32_t k_wear_crash = 12;
constexpr uint32_t k_wear_sparks = 10;
constexpr uint32_t k_wear_spin = 10;
constexpr int32_t k_wear_slide_low = 0x4001;
constexpr int32_t k_wear_slide_high = 0x6FFF;

bool g_drag_clamp_logged = false;

double konst(uint32_t address) { return double(kt_bits_float(kt_r32(address))); }
double field(uint32_t record, uint32_t offset) { return double(car_f32(record, offset)); }
void set_field(uint32_t record, uint32_t offset, double value) {
  car_set_f32(record, offset, float(value));
}
int32_t s32_field(uint32_t record, uint32_t offset) { return int32_t(kt_r32(record + offset)); }
int32_t s16_field(uint32_t record, uint32_t offset) { return int16_t(kt_r16(record + offset)); }
void set_s16(uint32_t record, uint32_t offset, int32_t value) {
  kt_w16(record + offset, uint16_t(uint32_t(value)));
}
int32_t wrap16(int64_t value) { return int16_t(uint16_t(uint64_t(value))); }
// The guest's round-to-nearest conversion, used as a 16-bit angle.
int32_t round16(double value) { return wrap16(kt_round_i32(value)); }

double zero() { return konst(k_image_zero); }
double unit() { return konst(k_image_one); }
double half() { return konst(k_image_half); }

double max_of(double a, double b) { return a > b ? a : b; }
double min_of(double a, double b) { return a < b ? a : b; }

bool wheel_off(uint32_t body, uint32_t wheel) {
  return (kt_r32(body_wheel(body, wheel) + k_wheel_flags) & k_wheel_off) != 0;
}
double wheel_load(uint32_t body, uint32_t wheel) {
  return double(car_f32(body_wheel(body, wheel), k_wheel_normal_load2));
}
uint32_t surface_word(uint32_t car, uint32_t wheel) { return kt_r16(car + car_wheel_surface(wheel)); }

// The axle's share of the mass in the cornering force: c / wb at the front,
// (wb - c) / wb at the rear.
double front_share(uint32_t spec) {
  return quo(double(cg_from_front(spec)), field(spec, k_spec_wheelbase));
}
double rear_share(uint32_t spec) {
  double wb = field(spec, k_spec_wheelbase);
  return quo(sub(wb, double(cg_from_front(spec))), wb);
}

}  // namespace

// ---- grip --------------------------------------------------------------------------------------

float surface_grip(uint32_t car, uint32_t flags) {
  if (s32_field(car, k_car_speed) < k_grip_lowest_speed) return float(unit());
  // The classes in a fixed order; every bit outside the named ones
  // together makes one class.
  constexpr uint32_t named = k_surface_road | k_surface_special | k_surface_half_a | k_surface_half_b;
  double s = zero();
  uint32_t count = 0;
  auto take = [&](bool present, double grip) {
    if (!present) return;
    s = add(s, grip);
    count++;
  };
  take((flags & k_surface_road) != 0, unit());
  take((flags & k_surface_special) != 0, konst(k_grip_special_k));
  take((flags & k_surface_half_a) != 0, half());
  take((flags & k_surface_half_b) != 0, half());
  take((flags & ~named) != 0, konst(k_grip_other_k));
  double n = add(zero(), mul(unit(), double(count)));
  if (n == zero()) return float(zero());
  return float(quo(s, n));
}

void car_grip_update(uint32_t car, uint32_t body) {
  uint32_t spec = car_spec(car);
  int32_t a = s16_field(car, k_car_rear_slip);
  double u = unit();
  double g = field(spec, k_spec_load_ratio);

  double lr = add(wheel_load(body, 2), wheel_load(body, 3));
  double lf = add(wheel_load(body, 0), wheel_load(body, 1));

  // The rear static load and the load transfer factors.
  double f = quo(field(spec, k_spec_mass), add(u, g));
  double m = konst(k_rear_load_transfer_k);
  double o = konst(k_front_load_transfer_k);
  uint32_t course = kt_r8(k_course);
  if ((course == k_straight_course_a || course == k_straight_course_b) &&
      std::abs(a) <= k_straight_slip) {
    m = konst(k_rear_load_transfer_straight_k);
    o = half();
  }

  double lr2 = add(mul(sub(lr, f), m), f);
  double fg = mul(f, g);
  double lf2 = mul(add(mul(sub(lf, fg), o), fg), field(spec, k_spec_front_load_weight));
  double r = mul(field(spec, k_spec_rear_load_weight), lr2);
  double b = add(lf2, r);
  double w = quo(u, add(g, u));

  // The grip shift: the rear axle's dynamic share less its static share.
  double x = quo(sub(mul(sub(u, w), r), mul(lf2, w)), b);
  if (wheel_off(body, 2) || wheel_off(body, 3)) x = konst(k_grip_shift_airborne_k);
  if (std::abs(a) > k_shift_slip_limit) x = zero();
  int64_t sense = int64_t(a) * s32_field(car, k_car_slide_count);
  int64_t steer = int64_t(a) * s16_field(car, k_car_steer_angle);
  if (sense < 0 && steer > 0) x = max_of(x, konst(k_grip_shift_least_k));

  double base = field(spec, k_spec_grip_shift_base);
  if (std::fabs(field(car, k_car_rear_slip_ratio)) > konst(k_grip_slip_ratio_k)) {
    double rise = konst(k_grip_shift_rise_k);
    uint32_t pedal = kt_r32(car + k_car_accelerator);
    double curve = double(car_f32(k_pedal_curve, 4 * pedal));
    base = sub(add(base, rise), mul(curve, rise));
  }
  double shift = min_of(max_of(x, base), field(spec, k_spec_grip_shift_limit));

  double gf = surface_grip(car, surface_word(car, 0) | surface_word(car, 1));
  double gr = surface_grip(car, surface_word(car, 2) | surface_word(car, 3));

  double k = konst(k_grip_smoothing_k);
  double old_front = field(car, k_car_front_grip_limit);
  double front = mul(mul(mul(field(car, k_car_front_grip), sub(sub(u, w), shift)), b), gf);
  front = add(old_front, mul(k, sub(front, old_front)));
  set_field(car, k_car_front_grip_limit, std::fabs(max_of(zero(), front)));
  double old_rear = field(car, k_car_rear_grip_limit);
  double rear = mul(mul(mul(field(car, k_car_rear_grip), add(w, shift)), b), gr);
  rear = add(old_rear, mul(k, sub(rear, old_rear)));
  set_field(car, k_car_rear_grip_limit, std::fabs(max_of(zero(), rear)));
}

// ---- the axles -----------------------------------------------------------------------------------

float cg_from_front(uint32_t spec) {
  double wb = field(spec, k_spec_wheelbase);
  return float(sub(wb, quo(wb, add(unit(), field(spec, k_spec_load_ratio)))));
}

void body_frame(uint32_t body) {
  mtx_identity();
  mtx_rotate_y_neg(uint32_t(kt_round_i32(mul(field(body, k_body_spin + 4),
                                             konst(k_slip_angle_scale_k)))));
  mtx_concat(body + k_body_matrix);
  mtx_concat(body + k_body_road_frame);
}

void axle_velocity(uint32_t body, double z, double out[3]) {
  double point[3] = {zero(), zero(), z};
  double world[3];
  body_point_velocity(body, point, world);
  mtx_unapply_dir(world, out);
}

int32_t fold_slip(int32_t s) {
  if (s > k_quarter) return k_half_turn - s;
  if (s < -k_quarter) return -s - k_half_turn;
  return s;
}

float cornering_force(int32_t s, float share, float m, float v, float p) {
  double f = mul(mul(mul(double(v), konst(k_corner_speed_k)), double(m)), double(share));
  double y = mul(double(s), konst(k_corner_slip_k));
  return float(mul(sub(y, quo(mul(f, y), add(f, double(p)))), f));
}

namespace {

// The axle's speed and direction from the velocity of its body point at z;
// returns the direction.
int32_t axle_motion(uint32_t car, uint32_t body, double z, uint32_t speed_field,
                    uint32_t dir_field) {
  body_frame(body);
  double v[3];
  axle_velocity(body, z, v);
  set_field(car, speed_field, guest_single::root(guest_single::dot(v, v)));
  int32_t dir = vorn_atan2(-v[0], -v[2], k_axle_dir_fallback);
  set_s16(car, dir_field, dir);
  return s16_field(car, dir_field);
}

}  // namespace

void front_axle_update(uint32_t car, uint32_t body) {
  uint32_t spec = car_spec(car);
  double c = cg_from_front(spec);
  int32_t dir = axle_motion(car, body, sub(c, field(spec, k_spec_wheelbase)),
                            k_car_front_axle_speed, k_car_front_axle_dir);
  int32_t s = fold_slip(wrap16(int64_t(s16_field(car, k_car_steer_angle)) - dir));
  set_field(car, k_car_front_corner_force,
            cornering_force(s, float(front_share(spec)), car_f32(spec, k_spec_mass),
                            car_f32(car, k_car_front_axle_speed),
                            car_f32(spec, k_spec_front_corner_limit)));
}

void rear_axle_update(uint32_t car, uint32_t body) {
  uint32_t spec = car_spec(car);
  double c = cg_from_front(spec);
  int32_t dir = axle_motion(car, body, c, k_car_rear_axle_speed, k_car_rear_axle_dir);
  int32_t s = fold_slip(wrap16(-int64_t(dir)));
  set_field(car, k_car_rear_corner_force,
            cornering_force(s, float(rear_share(spec)), car_f32(spec, k_spec_mass),
                            car_f32(car, k_car_rear_axle_speed),
                            car_f32(spec, k_spec_rear_corner_limit)));
}

// ---- the tyre forces -----------------------------------------------------------------------------

tyre_result tyre_force(uint32_t car, uint32_t body, int rear) {
  uint32_t long_field = rear ? k_car_rear_long_force : k_car_front_long_force;
  uint32_t corner_field = rear ? k_car_rear_corner_force : k_car_front_corner_force;
  uint32_t limit_field = rear ? k_car_rear_grip_limit : k_car_front_grip_limit;
  uint32_t angle_field = rear ? k_car_rear_slip : k_car_front_slip;
  double fx = field(car, long_field);
  double fy = field(car, corner_field);

  // The pair through the table rotation of 0 and a quarter turn, then
  // scaled onto the grip circle.
  float s0, c0, sq, cq;
  vorn_sincos(0, &s0, &c0);
  vorn_sincos(uint32_t(k_quarter), &sq, &cq);
  double xr = add(mul(double(cq), fy), mul(double(c0), fx));
  double yr = add(mul(double(sq), fy), mul(double(s0), fx));
  double r = double(vorn_sqrtf(float(add(mul(xr, xr), mul(yr, yr)))));
  r = max_of(r, zero());
  double limit = field(car, limit_field);
  double d = r < limit ? unit() : quo(limit, r);
  fx = mul(fx, d);
  fy = mul(fy, d);

  int32_t angle = s16_field(car, angle_field);
  float sn_f, cs_f;
  vorn_sincos(uint32_t(angle), &sn_f, &cs_f);
  double sn = sn_f;
  double cs = cs_f;
  double side = cs >= 0.0 ? sub(fy, mul(sn, fx)) : sub(-fy, mul(sn, fx));

  double along;
  double share;
  if (!rear) {
    along = mul(cs, fx);
    share = mul(mul(fy, sn), konst(k_front_side_share_k));
  } else {
    double k;
    if (std::abs(angle) <= k_quarter) {
      if (fx >= 0.0) {
        double top = konst(k_slide_pace_top_k);
        double low = konst(k_slide_pace_low_k);
        double pace = min_of(max_of(field(car, k_car_pace), low), top);
        double gain = mul(mul(konst(k_slide_drive_gain_k), std::fabs(sn)), sub(top, pace));
        k = add(unit(), quo(gain, sub(top, low)));
      } else {
        k = unit();
      }
    } else {
      k = cs;
    }
    along = mul(k, fx);
    share = mul(mul(fy, sn), zero());
  }

  uint32_t first = rear ? 2 : 0;
  bool off = wheel_off(body, first) || wheel_off(body, first + 1);
  return {off ? zero() : fx, add(share, along), side, share};
}

void front_tyre_update(uint32_t car, uint32_t body) {
  tyre_result t = tyre_force(car, body, 0);
  set_field(car, k_car_front_long_force, t.longitudinal);
  set_field(car, k_car_front_drive_force, t.drive);
  set_field(car, k_car_front_side_force, t.side);
  set_field(car, k_car_front_side_share, t.share);
}

void rear_tyre_update(uint32_t car, uint32_t body) {
  tyre_result t = tyre_force(car, body, 1);
  set_field(car, k_car_rear_long_force, t.longitudinal);
  set_field(car, k_car_rear_drive_force, t.drive);
  set_field(car, k_car_rear_side_force, t.side);
  set_field(car, k_car_rear_side_share, t.share);
}

// ---- the slip angles ------------------------------------------------------------------------------

void front_yaw_update(uint32_t car) {
  uint32_t spec = car_spec(car);
  double g = mul(mul(konst(k_corner_speed_k), field(spec, k_spec_mass)), front_share(spec));
  double h = field(car, k_car_front_side_force);
  int32_t rear_slip = std::abs(s16_field(car, k_car_rear_slip));
  if (rear_slip <= k_quarter) h = mul(h, sub(unit(), mul(double(rear_slip), zero())));
  int32_t o = round16(mul(quo(h, mul(g, field(car, k_car_front_axle_speed))),
                          konst(k_slip_angle_scale_k)));

  int32_t u = 0;
  int32_t v = 0;
  if (s32_field(car, k_car_speed) != 0) {
    u = s16_field(car, k_car_front_axle_dir) + o;
    v = s16_field(car, k_car_front_slip);
  }
  int32_t w = wrap16(int64_t(u) - s16_field(car, k_car_steer_angle) - v);
  bool braking = s32_field(car, k_car_brake) >= s32_field(car, k_car_brake_peak);
  int32_t q = w / (braking ? k_front_lag_braking : k_front_lag);
  set_s16(car, k_car_front_slip, v + w - q);
}

void car_rear_slide(uint32_t car, uint32_t body) {
  uint32_t spec = car_spec(car);
  double g = mul(mul(field(spec, k_spec_mass), konst(k_corner_speed_k)), rear_share(spec));
  double h = field(car, k_car_rear_side_force);
  int32_t slip = std::abs(s16_field(car, k_car_rear_slip));
  if (slip < k_quarter + 1) {
    h = mul(h, sub(unit(), mul(double(slip), konst(k_rear_side_falloff_k))));
  }
  int32_t t = round16(mul(quo(h, mul(g, field(car, k_car_rear_axle_speed))),
                          konst(k_slip_angle_scale_k)));

  if (s32_field(car, k_car_speed) == 0) {
    set_s16(car, k_car_rear_slip_step, 0);
    set_s16(car, k_car_rear_slip, 0);
    return;
  }
  int32_t old = s16_field(car, k_car_rear_slip);
  int32_t o = wrap16(int64_t(s16_field(car, k_car_rear_axle_dir)) + t - old);
  int32_t v = o - o / k_rear_lag;
  set_s16(car, k_car_rear_slip_step, v);
  set_s16(car, k_car_rear_slip, old + v);
  int32_t a = s16_field(car, k_car_rear_slip);

  int32_t size = std::abs(a);
  if (s32_field(car, k_car_speed) <= k_slide_lowest_speed || size < k_slide_low ||
      size > k_slide_high) {
    return;
  }

  // The damping of the step just taken: a slide that grows on its own is
  // damped only after a wall; a slide against the steering is stopped.
  double b;
  if (int64_t(v) * a > 0) {
    uint32_t walls = kt_r32(body + k_body_car_flags) & (k_body_wall_glance | k_body_wall_pushed_out);
    if (walls == 0) return;
    double q = mul(double(kt_r8(car + k_car_catch_up_level)), konst(k_slide_damp_catch_up_k));
    b = sub(unit(), mul(mul(q, q), q));
  } else if (int64_t(s16_field(car, k_car_steer_angle)) * a <= 0) {
    b = zero();
  } else {
    double steering = double(std::abs(int64_t(s32_field(car, k_car_steering))));
    double grip = sub(unit(), mul(steering, konst(k_slide_damp_steer_k)));
    double fade = sub(unit(), mul(grip, mul(konst(k_slide_damp_slip_k), double(size))));
    b = mul(fade, add(mul(konst(k_slide_damp_grow_k), double(size)), unit()));
  }
  int32_t f = round16(mul(double(v), b));
  set_s16(car, k_car_rear_slip_step, f);
  set_s16(car, k_car_rear_slip, a - v + f);
}

void car_front_yaw_follow(uint32_t car) {
  int64_t st = s16_field(car, k_car_steer_angle);
  int64_t a = s16_field(car, k_car_rear_slip);
  int64_t b = s16_field(car, k_car_front_slip);
  int64_t gap = a - st - b;
  if (st * a < 1 || a * gap <= 0 || std::abs(a) > k_quarter) return;
  int64_t steering = std::abs(int64_t(s32_field(car, k_car_steering)));
  int64_t step = int64_t(wrap16(gap)) * steering / k_steering_full_scale;
  set_s16(car, k_car_front_slip, int32_t(b + step));
}

void car_steer_sense(uint32_t car) {
  int32_t a = s16_field(car, k_car_rear_slip);
  int32_t n = s32_field(car, k_car_slide_count);
  if (std::abs(a) < k_sense_slip || int64_t(n) * a < 0) {
    int32_t step = n < -k_sense_decay ? -k_sense_decay : (n > k_sense_decay ? k_sense_decay : n);
    n -= step;
  } else {
    n += a >= 0 ? 1 : -1;
  }
  kt_w32(car + k_car_slide_count, uint32_t(n));
}

// ---- off-road drag and tyre wear ----------------------------------------------------------------

void car_offroad_drag(uint32_t car) {
  uint32_t off = 0;
  for (uint32_t wheel = 0; wheel < k_body_wheel_count; wheel++) {
    if ((surface_word(car, wheel) & k_surface_offroad) != 0) off++;
  }
  double e = zero();
  if (off != 0) {
    // The tables end at k_offroad_drag_entries; a speed beyond them (or
    // below 0) would read the words around them, so it takes the nearest
    // entry instead.
    int32_t speed = s32_field(car, k_car_speed);
    int32_t index = speed;
    if (index < 0) index = 0;
    if (index >= int32_t(k_offroad_drag_entries)) index = int32_t(k_offroad_drag_entries) - 1;
    if (index != speed && !g_drag_clamp_logged) {
      kt_log_write("tyres: off-road drag speed %d outside its table, entry %d used\n", speed,
                   index);
      g_drag_clamp_logged = true;
    }
    uint32_t table = off >= 2 ? k_offroad_drag_many : k_offroad_drag_one;
    e = double(car_f32(table, 4 * uint32_t(index)));
  }
  double level = double(kt_r8(car + k_car_catch_up_level));
  set_field(car, k_car_offroad_drag, sub(e, mul(mul(level, konst(k_offroad_drag_k)), e)));
}

void car_tyre_wear(uint32_t car) {
  if (kt_r8(k_tyre_wear_setting) == 0) return;
  uint32_t w = kt_r32(car + k_car_wear);
  int32_t v = s32_field(car, k_car_speed);
  if (v >= k_wear_speed_low && v < k_wear_speed_high) w += k_wear_cruise;
  if (v >= k_wear_speed_high) {
    bool road = (kt_r16(car + k_car_surface_mask) & k_surface_wear_slow) != 0;
    w += road ? k_wear_fast_road : k_wear_fast_rough;
  }
  if (kt_r8(car + k_car_wheelspin_timer) != 0) w += k_wear_wheelspin;
  int32_t slip = std::abs(s16_field(car, k_car_rear_slip));
  if (slip >= k_wear_slide_low && slip <= k_wear_slide_high) w += k_wear_slide;
  if (kt_r16(car + k_car_crash_off) != 0) w += k_wear_crash;
  if (kt_r8(car + k_car_spark_strength) != 0) w += k_wear_sparks;
  if (kt_r8(car + k_car_spin_count) != 0) w += k_wear_spin;

  // The counter is kept as its magnitude (a signed word).
  uint32_t size = int32_t(w) < 0 ? 0u - w : w;
  kt_w32(car + k_car_wear, size);
  uint32_t index = size >> k_wear_factor_shift;
  if (index > k_wear_factors - 1) index = k_wear_factors - 1;
  uint32_t table = kt_r32(k_tyre_wear_tables + 4 * kt_r8(k_course));
  float factor = car_f32(table, 4 * index);
  car_set_f32(car, k_car_front_grip, factor);
  car_set_f32(car, k_car_rear_grip, factor);
}

void tyres_reset() { g_drag_clamp_logged = false; }

// ---- adapters ----------------------------------------------------------------------------------

CARS_TYRE_ROUTINES(KT_ROUTINE_FORMS)
