// The player car's dynamics step, its two reduced runs and the hand-over
// of the axle forces to the body's wheel records.
//
// The sub-steps are the routines of their modules, called natively in a
// fixed order (each one's guest address is kept beside it for the test
// observer). The hand-over's arithmetic is single precision, each product
// and difference rounded to a float in the order written.
#include "game/cars/dynamics.h"

#include "game/cars/body_forces.h"
#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/controls.h"
#include "game/cars/engine.h"
#include "game/cars/gears.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/cars/tyres.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

using guest_single::mul;
using guest_single::sub;

namespace {

dynamics_observer_fn observer = nullptr;

// One sub-step: its guest address and its native routine on (car, body).
struct substep {
  uint32_t address;
  void (*run)(uint32_t car, uint32_t body);
};

inline void run_substep(const substep &s, uint32_t car, uint32_t body) {
  if (observer) observer(s.address);
  s.run(car, body);
}

// The full step's order: the driven rear axle before the steered front.
constexpr substep k_step[k_dynamics_substeps] = {
    {k_fn_car_update_gear, [](uint32_t c, uint32_t) { car_update_gear(c); }},
    {k_fn_car_controls_apply, [](uint32_t c, uint32_t) { car_controls_apply(c); }},
    {k_fn_car_engine_torque, [](uint32_t c, uint32_t) { car_engine_torque(c); }},
    {k_fn_car_grip_update, [](uint32_t c, uint32_t b) { car_grip_update(c, b); }},
    {k_fn_rear_axle_update, [](uint32_t c, uint32_t b) { rear_axle_update(c, b); }},
    {k_fn_rear_wheels_force, [](uint32_t c, uint32_t) { rear_wheels_force(c); }},
    {k_fn_rear_tyre_update, [](uint32_t c, uint32_t b) { rear_tyre_update(c, b); }},
    {k_fn_drivetrain_update, [](uint32_t c, uint32_t) { drivetrain_update(c); }},
    {k_fn_car_rear_slide, [](uint32_t c, uint32_t b) { car_rear_slide(c, b); }},
    {k_fn_front_axle_update, [](uint32_t c, uint32_t b) { front_axle_update(c, b); }},
    {k_fn_front_wheels_force, [](uint32_t c, uint32_t) { front_wheels_force(c); }},
    {k_fn_front_tyre_update, [](uint32_t c, uint32_t b) { front_tyre_update(c, b); }},
    {k_fn_front_wheels_spin, [](uint32_t c, uint32_t) { front_wheels_spin(c); }},
    {k_fn_front_yaw_update, [](uint32_t c, uint32_t) { front_yaw_update(c); }},
    {k_fn_car_wheel_slip, [](uint32_t c, uint32_t) { car_wheel_slip(c); }},
    {k_fn_car_front_yaw_follow, [](uint32_t c, uint32_t) { car_front_yaw_follow(c); }},
    {k_fn_car_offroad_drag, [](uint32_t c, uint32_t) { car_offroad_drag(c); }},
    {k_fn_car_slope_force, [](uint32_t c, uint32_t b) { car_slope_force(c, b); }},
    {k_fn_car_ride_height, [](uint32_t c, uint32_t) { car_ride_height(c); }},
    {k_fn_car_steer_sense, [](uint32_t c, uint32_t) { car_steer_sense(c); }},
    {k_fn_car_tyre_wear, [](uint32_t c, uint32_t) { car_tyre_wear(c); }},
    {k_fn_car_start_boost, [](uint32_t c, uint32_t) { car_start_boost(c); }},
    {k_fn_car_apply_wheel_forces, [](uint32_t c, uint32_t b) { car_apply_wheel_forces(c, b); }},
};

// The coast's wheel sub-steps (the hand-over follows as a guest call).
constexpr substep k_coast[] = {
    {k_fn_rear_wheels_force, [](uint32_t c, uint32_t) { rear_wheels_force(c); }},
    {k_fn_drivetrain_update, [](uint32_t c, uint32_t) { drivetrain_update(c); }},
    {k_fn_front_wheels_force, [](uint32_t c, uint32_t) { front_wheels_force(c); }},
    {k_fn_front_wheels_spin, [](uint32_t c, uint32_t) { front_wheels_spin(c); }},
};

constexpr substep k_grip_only[] = {
    {k_fn_car_gear_auto, [](uint32_t c, uint32_t) { (void)car_gear_auto(c); }},
    {k_fn_car_controls_apply, [](uint32_t c, uint32_t) { car_controls_apply(c); }},
    {k_fn_car_grip_update, [](uint32_t c, uint32_t b) { car_grip_update(c, b); }},
};

uint32_t wheel_record(uint32_t body, uint32_t k) {
  return body + k_body_wheels + k_body_wheel_bytes * k;
}

double field(uint32_t record, uint32_t offset) { return double(car_f32(record, offset)); }

// f12 to f19 rounded to single precision, as the guest routines that save
// and restore them leave them.
void round_f12_f19() {
  for (int i = 12; i <= 19; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

// Notes of the registered hand-over for its adapter's registers.
struct hand_over_left {
  double rear_drive;  // K(half) x +676
  double drag;        // +336 x K(half)
  double spin[3];
  double velocity[3];  // wheel 3's point velocity through the body
};

}  // namespace

void dynamics_set_observer(dynamics_observer_fn fn) { observer = fn; }

void car_dynamics_step(uint32_t car) {
  for (const substep &s : k_step) run_substep(s, car, k_player_body);
}

void car_dynamics_coast(uint32_t car) {
  for (const substep &s : k_coast) run_substep(s, car, k_player_body);
  if (observer) observer(k_fn_car_apply_wheel_forces);
  kt_dcall(k_fn_car_apply_wheel_forces, [=] {
    kt_ctx.r[12] = car;
    kt_ctx.r[31] = k_player_body;
    car_apply_wheel_forces_abi();
  });
}

void car_dynamics_grip_only(uint32_t car) {
  for (const substep &s : k_grip_only) run_substep(s, car, k_player_body);
}

void wheel_set_drive(uint32_t wheel, double x) {
  for (uint32_t i = 0; i < 3; i++) {
    const double d = kt_rf32(wheel + k_wheel_travel_dir + 4 * i);
    kt_w32(wheel + k_wheel_drive_push + 4 * i, kt_float_bits(float(mul(d, x))));
  }
}

void apply_wheel_forces(uint32_t car, uint32_t body) {
  wheels_update_frames(body);
  wheels_update_travel(body);
  const uint32_t steer = kt_r16(car + k_car_steer_angle);
  kt_w16(wheel_record(body, 0) + k_wheel_steer, steer);
  kt_w16(wheel_record(body, 1) + k_wheel_steer, steer);
  const double half = kt_rf32(k_image_half);
  const double front = mul(half, field(car, k_car_front_drive_force));
  wheel_set_drive(wheel_record(body, 0), front);
  wheel_set_drive(wheel_record(body, 1), front);
  const double rear =
      sub(mul(half, field(car, k_car_rear_drive_force)), mul(field(car, k_car_offroad_drag), half));
  wheel_set_drive(wheel_record(body, 2), rear);
  wheel_set_drive(wheel_record(body, 3), rear);
  kt_w16(body + k_body_front_slip, kt_r16(car + k_car_front_slip));
  kt_w16(body + k_body_rear_slip, kt_r16(car + k_car_rear_slip));
}

void car_apply_wheel_forces(uint32_t car, uint32_t body) { apply_wheel_forces(car, body); }

// ---- adapters
// ----------------------------------------------------------------------------------

void car_dynamics_coast_abi() {
  const uint32_t r31 = kt_ctx.r[31];
  const uint32_t car = kt_ctx.r[12];
  car_dynamics_coast(car);
  if (kt_r32(car + k_car_gear) != 0) {
    kt_ctx.xer |= k_xer_ca;
  } else {
    kt_ctx.xer &= ~k_xer_ca;
  }
  kt_ctx.r[31] = r31;
  round_f12_f19();
}

void car_dynamics_grip_only_abi() {
  const uint32_t car = kt_ctx.r[12];
  car_dynamics_grip_only(car);
  // The grip computation's registers its guest callers may see.
  kt_ctx.r[2] = k_dynamics_grip_r2;
  kt_ctx.r[4] = kt_r32(car + k_car_speed);
  kt_ctx.r[5] = uint32_t(int32_t(int16_t(kt_r16(car + k_car_rear_slip))));
  kt_ctx.r[6] = kt_r16(car + car_wheel_surface(3));
  kt_ctx.f[1] = kt_rf32(k_image_zero);
  kt_ctx.f[2] = field(car, k_car_rear_grip);
  kt_ctx.f[6] = field(car, k_car_rear_brake_force);
  round_f12_f19();
}

void car_apply_wheel_forces_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t body = kt_ctx.r[31];
  const mtx_saved saved = mtx_save();
  apply_wheel_forces(car, body);
  // The registers the guest routine leaves: wheel 3's point velocity
  // under the rotation about the ground axis by its steering angle, and
  // the current matrix as it was on entry (rounded to single precision).
  hand_over_left left{};
  const double half = kt_rf32(k_image_half);
  left.rear_drive = mul(half, field(car, k_car_rear_drive_force));
  left.drag = mul(field(car, k_car_offroad_drag), half);
  vec_load(body + k_body_spin, left.spin);
  const uint32_t w3 = wheel_record(body, 3);
  double axis[3];
  vec_load(body + k_body_ground_axis, axis);
  mtx_identity_rot();
  mtx_rotate_axis(axis[0], axis[1], axis[2], kt_r16(w3 + k_wheel_steer));
  const double r[3] = {kt_rf32(w3 + k_wheel_point), kt_rf32(w3 + k_wheel_ride_height),
                       kt_rf32(w3 + k_wheel_point + 8)};
  body_point_velocity(body, r, left.velocity);
  mtx_restore(saved);
  kt_ctx.f[4] = left.rear_drive;
  kt_ctx.f[5] = left.drag;
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[6 + i] = left.spin[i];
    kt_ctx.f[9 + i] = left.velocity[i];
  }
  kt_ctx.ctr = 0;
}

CARS_DYNAMICS_ROUTINES(KT_ROUTINE_FORMS)
