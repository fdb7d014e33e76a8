// The engine, the drivetrain and the wheel speeds of the player car.
//
// Every value is single precision: each product, quotient, sum and
// difference is rounded to a 32-bit float in the order written (the
// guest_single helpers), and every tuning constant is read from the program
// image when it is used.
#include "game/cars/engine.h"

#include <cmath>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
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

// The speed band over which the engine braking grows with the car's speed.
constexpr int32_t k_braking_speed_low = 100;
constexpr int32_t k_braking_speed_high = 400;

// The effect timers: wheelspin starts while its timer is at most this, at
// the first or the repeated length; lock-up starts while its timer is at
// most this and the car is faster than the lowest speed.
constexpr int32_t k_wheelspin_open = 4;
constexpr uint32_t k_wheelspin_first = 16;
constexpr uint32_t k_wheelspin_again = 24;
constexpr int32_t k_lockup_open = 3;
constexpr int32_t k_lockup_lowest_speed = 19;
constexpr uint32_t k_lockup_length = 24;

// The start boost: the standing start's highest gear, and the engagement
// ramp's top, which the boost sets.
constexpr int32_t k_boost_highest_gear = 1;
constexpr uint32_t k_boost_ramp = 255;

double konst(uint32_t address) { return double(kt_bits_float(kt_r32(address))); }
double field(uint32_t record, uint32_t offset) { return double(car_f32(record, offset)); }
void set_field(uint32_t record, uint32_t offset, double value) {
  car_set_f32(record, offset, float(value));
}
int32_t s32_field(uint32_t record, uint32_t offset) { return int32_t(kt_r32(record + offset)); }

double zero() { return konst(k_image_zero); }
double unit() { return konst(k_image_one); }
double half() { return konst(k_image_half); }

// The combined ratio of the engaged gear: the gear's ratio times both final
// drive factors.
double gear_ratio(uint32_t spec, int32_t gear) {
  uint32_t ratio_at = k_spec_gear_ratios + k_spec_field_step * (uint32_t(gear) - 1);
  return mul(mul(field(spec, ratio_at), field(spec, k_spec_final_drive)),
             field(spec, k_spec_final_drive2));
}

// The cosine of a 16-bit angle field.
double cos_of(uint32_t car, uint32_t angle_field) {
  return double(vorn_cos(kt_r16(car + angle_field)));
}

// Both rolling angles at `first` (s16 x 2) turn back by the wheel speed's
// rolling step.
void roll_wheels(uint32_t car, uint32_t first, double wheel_speed) {
  uint32_t step = uint32_t(kt_round_i32(mul(konst(k_wheel_roll_scale_k), wheel_speed)));
  kt_w16(car + first, kt_r16(car + first) - step);
  kt_w16(car + first + 2, kt_r16(car + first + 2) - step);
}

// The slip ratio of an axle from its road speed g and wheel speed w (both
// magnitudes): relative to the wheel when the wheel turns faster than the
// road, to the road when slower.
double slip_ratio(double g, double w) {
  double s = sub(g, w);
  if (s < 0.0) return quo(s, w);
  if (s > 0.0) return quo(s, g);
  return zero();
}

// The start boost itself, in a boost field.
void boost(uint32_t car) {
  double drive = field(car, k_car_rear_drive_force);
  if (!(drive > zero()) || s32_field(car, k_car_brake) > k_start_boost_brake) return;
  kt_w8(car + k_car_engage_ramp, k_boost_ramp);
  set_field(car, k_car_rear_drive_force, mul(drive, konst(k_start_boost_k)));
  if (s32_field(car, k_car_speed) > 0) car_trigger_wheelspin(car);
}

}  // namespace

// ---- the engine ------------------------------------------------------------------------------

float car_engine_friction(uint32_t spec, float n) {
  double scale = mul(field(spec, k_spec_engine_friction),
                     mul(field(spec, k_spec_engine_friction + 16),
                         field(spec, k_spec_engine_friction + 16)));
  scale = mul(scale, field(spec, k_spec_engine_friction + 32));
  scale = mul(scale, konst(k_engine_friction_scale_k));
  scale = mul(scale, konst(k_engine_friction_scale2_k));
  double poly = add(add(konst(k_engine_friction_c0_k), mul(konst(k_engine_friction_c1_k), n)),
                    mul(konst(k_engine_friction_c2_k), mul(n, n)));
  return float(mul(scale, poly));
}

void car_engine_torque(uint32_t car) {
  uint32_t spec = car_spec(car);
  double n = field(car, k_car_engine_speed);
  double friction = car_engine_friction(spec, float(n));
  int32_t v = s32_field(car, k_car_speed);
  if (v < k_braking_speed_low) v = k_braking_speed_low;
  if (v > k_braking_speed_high) v = k_braking_speed_high;
  double h = mul(mul(double(v), konst(k_engine_braking_k)), friction);

  // The torque curve of the chosen car for the transmission in use. The
  // index is the guest's saturating conversion scaled to a word offset
  // modulo 2^32, so NaN and a negative overflow read entry 0 and a positive
  // overflow the scale word before the curve.
  uint32_t table = kt_r8(k_transmission) != 0 ? k_torque_curves_manual : k_torque_curves_auto;
  uint32_t curve = kt_r32(table + 4 * kt_r8(k_chosen_car));
  double s = double(kt_bits_float(kt_r32(curve - 4)));
  int32_t index = kt_sat_i32(mul(s, n));
  double t = double(kt_bits_float(kt_r32(curve + kt_shl32(uint32_t(index), 2))));

  uint32_t pedal = kt_r32(car + k_car_accelerator);
  double d = mul(add(h, t), double(kt_bits_float(kt_r32(k_pedal_curve + 4 * pedal))));
  if (n < field(spec, k_spec_throttle_cut)) {
    double idle = field(spec, k_spec_idle_speed);
    if (n <= idle) d = add(d, car_engine_friction(spec, float(idle)));
  } else {
    d = zero();
  }
  set_field(car, k_car_torque, sub(d, h));
}

// ---- wheel forces and speeds -----------------------------------------------------------------

float brake_wheel(uint32_t brake, float a, float b, float c) {
  double force = double(kt_bits_float(kt_r32(brake)));
  if (a < 0.0f) kt_w32(brake, kt_float_bits(-float(force)));
  double signed_force = a >= 0.0f ? force : -force;
  double f = quo(quo(signed_force, b), c);
  double limit = std::fabs(double(a));
  if (f < -limit) {
    f = -limit;
  } else if (f > limit) {
    f = limit;
  }
  return float(sub(a, f));
}

void rear_wheels_force(uint32_t car) {
  uint32_t spec = car_spec(car);
  double rr = field(spec, k_spec_rear_wheel_radius);
  double time = konst(k_rear_time_k);
  double u = quo(mul(mul(field(car, k_car_rear_axle_speed), cos_of(car, k_car_rear_slip)), time),
                 rr);
  double load = quo(quo(field(spec, k_spec_mass), add(field(spec, k_spec_load_ratio), unit())),
                    konst(k_rear_load_k));
  double e = mul(load, mul(rr, rr));
  double ie = field(spec, k_spec_engine_inertia);
  double g = add(quo(quo(field(car, k_car_torque), ie), time), field(car, k_car_engine_speed));

  int32_t gear = s32_field(car, k_car_gear);
  double j = zero();
  double i = g;
  if (gear >= 1) {
    double r = gear_ratio(spec, gear);
    j = mul(r, r);
    i = quo(g, r);
  }
  double l = mul(mul(ie, field(car, k_car_engagement)), j);
  double w = konst(k_rear_wheel_inertia_k);
  double sum = add(add(l, w), e);
  double mix = add(add(mul(e, u), mul(w, field(car, k_car_rear_wheel_speed))), mul(l, i));
  double wheel = brake_wheel(car + k_car_rear_brake_force, float(quo(mix, sum)), float(sum),
                             float(time));
  set_field(car, k_car_rear_long_force, quo(mul(mul(e, sub(wheel, u)), time), rr));
}

void front_wheels_force(uint32_t car) {
  uint32_t spec = car_spec(car);
  double rf = field(spec, k_spec_front_wheel_radius);
  double time = konst(k_front_time_k);
  double l = quo(mul(mul(field(car, k_car_front_axle_speed), cos_of(car, k_car_front_slip)), time),
                 rf);
  double g = field(spec, k_spec_load_ratio);
  double e = mul(mul(mul(rf, rf), quo(g, add(unit(), g))), field(spec, k_spec_mass));
  e = quo(e, konst(k_front_load_k));
  double w = konst(k_front_wheel_inertia_k);
  double sum = add(w, e);
  double mix = add(mul(e, l), mul(w, field(car, k_car_front_wheel_speed)));
  double wheel = brake_wheel(car + k_car_front_brake_force, float(quo(mix, sum)), float(sum),
                             float(time));
  set_field(car, k_car_front_long_force, quo(mul(mul(e, sub(wheel, l)), time), rf));
}

void drivetrain_update(uint32_t car) {
  uint32_t spec = car_spec(car);
  double ie = field(spec, k_spec_engine_inertia);
  double time = konst(k_engine_time_k);
  double n = add(field(car, k_car_engine_speed), quo(quo(field(car, k_car_torque), ie), time));
  set_field(car, k_car_engine_speed, n);

  // Through an engaged gear the engine and the rear wheels are coupled by
  // the drive engagement; without one the coupling terms vanish.
  int32_t gear = s32_field(car, k_car_gear);
  bool engaged = gear >= 1;
  double m = n;
  double h = zero();
  double l = zero();
  if (engaged) {
    double r = gear_ratio(spec, gear);
    m = quo(n, r);
    h = r;
    l = mul(r, r);
  }
  double wheel_inertia = konst(k_rear_wheel_inertia_k);
  double o = mul(mul(ie, field(car, k_car_engagement)), l);
  double t = add(o, wheel_inertia);

  // The wheel's new speed: the coupled mix, less the rear force (already
  // limited by the grip); then the brake, which never reverses it.
  double v = add(mul(field(car, k_car_rear_wheel_speed), wheel_inertia), mul(m, o));
  v = sub(quo(v, t),
          quo(quo(mul(field(spec, k_spec_rear_wheel_radius), field(car, k_car_rear_long_force)), t),
              time));
  double a = sub(v, quo(quo(field(car, k_car_rear_brake_force), t), time));
  if (mul(v, a) < 0.0) a = zero();
  set_field(car, k_car_rear_wheel_speed, a);
  roll_wheels(car, k_car_wheel_roll + 4, a);

  // The engine follows the wheel by the coupling's share.
  double u = engaged ? quo(o, l) : o;
  double big_h = add(n, mul(quo(u, ie), sub(mul(h, a), n)));
  double j = big_h < zero() ? zero() : big_h;
  double top = field(spec, k_spec_top_engine_speed);
  if (j >= top) j = top;
  set_field(car, k_car_engine_speed, j);

  int32_t revs = kt_round_i32(mul(konst(k_engine_revs_scale_k), field(car, k_car_engine_speed)));
  kt_w32(car + k_car_revs, uint32_t(revs));

  // The displayed revolutions move toward the revolutions by the gear's
  // step limits a field.
  uint32_t limits = k_gear_step_limits + k_gear_step_limit_bytes * uint32_t(gear);
  int32_t lo = int32_t(kt_r32(limits));
  int32_t hi = int32_t(kt_r32(limits + 4));
  uint32_t shown = kt_r32(car + k_car_shown_revs);
  int32_t step = int32_t(uint32_t(revs) - shown);
  if (step < lo) {
    step = lo;
  } else if (step > hi) {
    step = hi;
  }
  kt_w32(car + k_car_shown_revs, shown + uint32_t(step));
}

void front_wheels_spin(uint32_t car) {
  uint32_t spec = car_spec(car);
  double inertia = konst(k_front_wheel_inertia_k);
  double time = konst(k_front_spin_time_k);
  double force = mul(field(car, k_car_front_long_force), field(spec, k_spec_front_wheel_radius));
  double h = sub(field(car, k_car_front_wheel_speed), quo(quo(force, inertia), time));
  double l = sub(h, quo(quo(field(car, k_car_front_brake_force), inertia), time));
  double wheel = mul(h, l) >= 0.0 ? l : zero();
  set_field(car, k_car_front_wheel_speed, wheel);
  roll_wheels(car, k_car_wheel_roll, field(car, k_car_front_wheel_speed));
}

// ---- slip and its effects ----------------------------------------------------------------------

void car_wheel_slip(uint32_t car) {
  uint32_t spec = car_spec(car);
  double gf = std::fabs(quo(mul(mul(field(car, k_car_front_axle_speed),
                                    konst(k_front_slip_speed_k)),
                                cos_of(car, k_car_front_slip)),
                            field(spec, k_spec_front_wheel_radius)));
  set_field(car, k_car_front_slip_ratio,
            slip_ratio(gf, std::fabs(field(car, k_car_front_wheel_speed))));
  double gr = std::fabs(quo(mul(mul(field(car, k_car_rear_axle_speed),
                                    konst(k_rear_slip_speed_k)),
                                cos_of(car, k_car_rear_slip)),
                            field(spec, k_spec_rear_wheel_radius)));
  set_field(car, k_car_rear_slip_ratio,
            slip_ratio(gr, std::fabs(field(car, k_car_rear_wheel_speed))));

  if (s32_field(car, k_car_speed) == 0) return;
  double rear = field(car, k_car_rear_slip_ratio);
  if (rear <= konst(k_wheelspin_threshold_k)) car_trigger_wheelspin(car);
  if (rear >= konst(k_image_tenth)) car_trigger_lockup(car);
}

void car_trigger_wheelspin(uint32_t car) {
  if (!(field(car, k_car_rear_grip_limit) > zero())) return;
  uint32_t timer = kt_r8(car + k_car_wheelspin_timer);
  if (int8_t(timer) > k_wheelspin_open) return;
  kt_w8(car + k_car_wheelspin_timer, timer == 0 ? k_wheelspin_first : k_wheelspin_again);
}

void car_trigger_lockup(uint32_t car) {
  if (!(field(car, k_car_rear_grip_limit) > zero())) return;
  if (int8_t(kt_r8(car + k_car_lockup_timer)) > k_lockup_open) return;
  if (s32_field(car, k_car_speed) <= k_lockup_lowest_speed) return;
  kt_w8(car + k_car_lockup_timer, k_lockup_length);
}

// ---- adjustments of the drive force -----------------------------------------------------------

void car_slope_force(uint32_t car, uint32_t body) {
  if ((kt_r32(body + k_body_car_flags) & k_body_all_wheels_off) != 0) return;
  double velocity[3] = {field(body, k_body_velocity), field(body, k_body_velocity + 4),
                        field(body, k_body_velocity + 8)};
  double n = std::fabs(guest_single::root(guest_single::dot(velocity, velocity)));
  double s = n > zero() ? quo(velocity[1], n) : zero();
  double l = mul(field(car_spec(car), k_spec_mass), s);
  if (!(l > 0.0)) return;
  double extra = mul(mul(l, half()), half());
  set_field(car, k_car_front_drive_force, add(field(car, k_car_front_drive_force), extra));
  set_field(car, k_car_rear_drive_force, add(field(car, k_car_rear_drive_force), extra));
}

void car_ride_height(uint32_t car) {
  double mass = field(car_spec(car), k_spec_mass);
  double drag = konst(k_side_drag_k);
  double p = field(car, k_car_pace);
  double q = field(car, k_car_prev_pace);
  set_field(car, k_car_prev_pace, p);

  double shares = add(field(car, k_car_front_side_share), field(car, k_car_rear_side_share));
  double d = sub(field(car, k_car_recovery_pace), mul(quo(shares, mass), drag));
  d = add(d, sub(p, q));
  double band = konst(k_recovery_band_k);
  double pull = sub(d, p);
  if (pull < -band) {
    pull = -band;
  } else if (pull > band) {
    pull = band;
  }
  double t = sub(d, pull);
  if (t < p) t = p;
  double top = konst(k_recovery_pace_top_k);
  if (t > top) t = top;
  set_field(car, k_car_recovery_pace, t);

  double drive = field(car, k_car_rear_drive_force);
  if (p < field(car, k_car_recovery_pace) && drive > zero()) {
    double c = mul(half(), drive);
    set_field(car, k_car_rear_drive_force, add(drive, c));
    set_field(car, k_car_recovery_pace,
              sub(field(car, k_car_recovery_pace), mul(quo(c, mass), drag)));
  }
}

void car_start_boost(uint32_t car) {
  bool standing = s32_field(car, k_car_gear) <= k_boost_highest_gear &&
                  s32_field(car, k_car_speed) <= 0 &&
                  s32_field(car, k_car_brake) >= k_start_boost_brake;
  if (standing) {
    uint32_t spec = car_spec(car);
    double scale = konst(k_engine_revs_scale_k);
    int32_t lo = kt_round_i32(mul(field(spec, k_spec_start_low), scale));
    int32_t hi = kt_round_i32(mul(field(spec, k_spec_start_high), scale));
    int32_t mid = int32_t(uint32_t(lo) + ((uint32_t(hi) - uint32_t(lo)) >> 1));
    int32_t shown = s32_field(car, k_car_shown_revs);
    if (lo <= shown && shown <= mid) {
      kt_w8(car + k_car_boost_timer, k_start_boost_fields);
      boost(car);
      return;
    }
    if (shown >= hi) {
      kt_w8(car + k_car_boost_timer, 0);
      return;
    }
  }
  uint32_t timer = kt_r8(car + k_car_boost_timer);
  if (timer == 0) return;
  kt_w8(car + k_car_boost_timer, timer - 1);
  boost(car);
}

// ---- adapters ----------------------------------------------------------------------------------

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_engine_friction KT_NATIVE(car_engine_friction)
CARS_ENGINE_ROUTINES(KT_ROUTINE_FORMS)
