// The player body's grip target and spin damping: the rates of the trial
// step, the target velocity and spin that two rolling axles would allow
// (written as the body's constant increments +112 and +124, or cleared and
// the body flagged when the car slides too much), the two axles' side
// forces that would cancel the body's sideways force and yaw turn, and the
// field's real step followed by the damping of the spin about the ground
// axis by the rear slip angle.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). The routines that borrow
// the current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_GRIP_ROUTINES in car_routines.h); the native routines
// carry the rows' names. The spin step is the body contact pass's
// (contact_pass.h), called here by its guest address.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/rigid_body.h"

// ---- the fields used here --------------------------------------------------------------
//
// The body's fields are rigid_body.h's (k_body_*), the car record's
// car_map.h's (k_car_contact, k_car_spin_count, k_car_rear_slip,
// k_car_rear_slip_step). A wheel record (body + 228 + 264 k) holds its
// steering angle at +62 (s16) and its point's x and z at +4 and +12.
constexpr uint32_t k_grip_wheel_steer = 62;
constexpr uint32_t k_grip_wheel_x = 4;
constexpr uint32_t k_grip_wheel_z = 12;
// The car body flag set when no grip target was made.
constexpr uint32_t k_body_no_grip_target = 0x00000001;

// The slip window of the rear slip angle (16-bit magnitude) that gives no
// target while the yaw rate is high: above the low bound, below the high.
constexpr int32_t k_grip_slide_low = 0x3800;
constexpr int32_t k_grip_slide_high = 0x5000;
// The rear slip angle (16-bit magnitude) above which the spin is not damped.
constexpr int32_t k_spin_damp_top = 0x4000;
// The slip offset angle when (e, -g) has no angle.
constexpr uint32_t k_grip_slip_default = 0xE428;

// ---- the angle note ----------------------------------------------------------------------
//
// Kept on the host for the register rebuilding of the road-contact
// routines: each target writes slot (count AND 3) of both rings (e, then
// -g, the arguments of the slip offset's angle), counts, and keeps the
// slip offset angle.
struct angle_note_record {
  uint32_t count;
  double e[4];
  double minus_g[4];
  int32_t angle;
};
[[nodiscard]] angle_note_record angle_note_get();
// Module state reset for tests (the angle note).
void grip_reset();

// ---- the routines ------------------------------------------------------------------------

// +1304 = velocity (+80) x K, +1316 = spin (+68) x K (K the rate scale).
void body_rates(uint32_t body);

// The target velocity and spin of the two-axle rolling model into the
// constant increments (+112 world axes, +124 body axes) and the body flag
// cleared; or, with no target (axles on opposite sides of a right angle,
// all four wheels off the ground, or the rear sliding in the slip window at
// a high yaw rate), both increments zero and the flag set. Returns whether
// a target was made. The current matrix is kept.
bool body_grip_target(uint32_t car, uint32_t body);

// The front and rear side forces (+1296, +1300) that cancel the sideways
// force and the yaw turn left to the tyres; returns the front one. A
// singular pair of axles (both side directions' x parts in proportion to
// their axle positions) divides by zero as the guest does. The current
// matrix is left holding the body's rotation (its translation kept).
double body_axle_side_forces(uint32_t body);

// The 2 x 2 solve of body_axle_side_forces: with Pf = mf sfx, Pr = mr srx
// and det = Pf srx - Pr sfx, front = (srx y0 - Pr x) / det / m and
// rear = (x Pf - y0 sfx) / det / m.
void axle_side_solve(double x, double y0, double sfx, double srx, double mf, double mr, double m,
                     double* front, double* rear);

// The spin step of a spinning car (counter +183), the field's real step,
// then the spin about the ground axis damped by the rear slip angle. The
// current matrix is kept.
void body_damp_spin(uint32_t car, uint32_t body, uint32_t list);

// axle_middle of the two wheel records, copied out.
void body_axle_middle(uint32_t a, uint32_t b, double out[3]);
