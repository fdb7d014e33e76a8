// The player car's suspension, wheel loads and motion limits.
#include "game/cars/suspension.h"

#include <cmath>

#include "game/cars/car_record.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::dot;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

// The guest's square root of a single-precision value, as a double.
double root(double x) { return vorn_sqrtf(static_cast<float>(x)); }

// The length of a vector, the square root of its dot product with itself.
double length(const double v[3]) { return root(dot(v, v)); }

// Scales v to length `limit` when it is longer: v x (limit / length).
void limit_length(double v[3], double limit) {
  const double len = length(v);
  // A zero vector is not longer than a limit of zero or more, so it is left alone and the quotient
  // below does not divide by a zero length.
  if (len > limit) {
    const double r = quo(limit, len);
    for (int i = 0; i < 3; i++) v[i] = mul(v[i], r);
  }
}

// The model row's offset of a wheel's suspension value: the front's for
// wheels 0 and 1, the rear's (16 bytes on) for 2 and 3.
uint32_t axle_offset(uint32_t wheel) { return wheel < 2 ? 0 : k_spec_rear; }

}  // namespace

// ---- the controls and the model row -------------------------------------------------------

void car_take_controls(uint32_t car) {
  // The byte is signed: 127 gives 127 x 258 = 32766, the full scale that car_front_yaw_follow
  // divides by, while -128 gives -33024, a little past it.
  const int32_t steering = static_cast<int8_t>(kt_r8(k_control_steering_byte));
  kt_w32(car + k_car_steering, static_cast<uint32_t>(steering * k_car_steering_scale));
  kt_w32(car + k_car_brake, kt_r32(k_control_brake));
  kt_w32(car + k_car_accelerator, kt_r32(k_control_accelerator));
}

void car_set_spec(uint32_t car) { kt_w32(car + k_car_spec, car_spec_row_chosen()); }

// ---- the suspension ----------------------------------------------------------------------

void wheels_suspension(uint32_t car, uint32_t body) {
  // Nothing below loads a matrix, but the save and restore still count: putting the current matrix
  // back rounds it to single precision.
  const mtx_saved saved = mtx_save();
  const uint32_t row = car_spec(car);
  const double rate_factor = kt_rf32(k_travel_rate_k);
  const double divisor = kt_rf32(k_wheel_force_divisor_k);
  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    const uint32_t w = body_wheel(body, i);
    const uint32_t o = axle_offset(i);
    const uint32_t word = kt_r32(w + k_wheel_flags);
    // Both bits start clear in the local copy; the bottomed bit is set again below if the bump
    // stop test asks for it, and the word is stored once after that.
    uint32_t flags = word & ~(k_wheel_cleared | k_wheel_bottomed);

    uint32_t n = kt_r16(w + k_wheel_landing_count);
    // The landing field itself keeps the full 30, so its damper is the weakest; the count starts
    // to fall in the first field without the landed bit.
    if (word & k_wheel_landed) {
      n = k_wheel_landing_fields;
    } else if (n > 0) {
      n -= 1;
    }
    kt_w16(w + k_wheel_landing_count, static_cast<uint16_t>(n));

    const double d = sub(kt_rf32(w + k_wheel_point_y), kt_rf32(w + k_wheel_hang_ref));
    // The old travel must be read before the new one is stored over it, since both the rate and
    // the last travel come from it.
    const double p = kt_rf32(w + k_wheel_travel);
    const double v = mul(sub(d, p), rate_factor);
    kt_wf32(w + k_wheel_travel, d);
    kt_wf32(w + k_wheel_last_travel, p);
    kt_wf32(w + k_wheel_travel_rate, v);

    // With a positive stiffness the spring pushes while the travel is below the rest value: rest
    // 5, travel 3 and stiffness 10 give -(3 - 5) x 10 = 20.
    const double spring =
        -mul(sub(d, kt_rf32(row + k_spec_spring_rest + o)), kt_rf32(row + k_spec_spring_stiffness + o));
    if (sub(d, kt_rf32(row + k_spec_bump_stop + o)) < 0) flags |= k_wheel_bottomed;

    const double speed = std::fabs(v);
    double m = mul(kt_rf32(row + k_spec_damper + o), kt_rf32(k_damper_scale_k));
    // The damper grows with the root of the rate plus the rate itself, so a rate of 4 counts as 2
    // + 4 = 6.
    m = mul(m, add(root(speed), speed));
    m = mul(m, kt_rf32(k_image_half));
    // The division by the divisor further down takes this factor out again, so apart from rounding
    // it is the spring part alone that ends up divided.
    m = mul(m, divisor);
    // The damper acts against the rate; a falling travel has a factor of its own.
    const double damper = v < 0 ? mul(m, kt_rf32(k_damper_falling_k)) : -m;

    kt_w32(w + k_wheel_flags, flags);
    const double one = kt_rf32(k_image_one);
    const double b = quo(one, divisor);
    kt_wf32(w + k_wheel_spring_force, mul(spring, b));
    // The damper is weakened by the step constant for each landing field left.
    const double weakening = sub(one, mul(kt_rf32(k_landing_damper_step_k), static_cast<double>(n)));
    // The sum may be negative and is stored that way; wheels_ground_load raises it to 0 when it
    // reads it.
    kt_wf32(w + k_wheel_force, mul(add(mul(damper, weakening), spring), b));

    // The source is the slot where wheels_update_travel puts the travel direction, so the copy
    // keeps the value from before its next write.
    for (uint32_t k = 0; k < 12; k += 4) kt_w32(w + k_wheel_kept_copy + k, kt_r32(w + k_wheel_kept + k));
  }
  mtx_restore(saved);
}

// Uses the force left by wheels_suspension, so it must run after it. The normal's slot (+140) is
// also where wheels_update_frames puts the body's axis, so the last writer decides how the force
// is split.
void wheels_ground_load(uint32_t body) {
  const mtx_saved saved = mtx_save();
  double up[3];
  vec_load(body + k_body_axis_y, up);
  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    const uint32_t w = body_wheel(body, i);
    if (kt_r32(w + k_wheel_flags) & k_wheel_off) {
      kt_w32(w + k_wheel_side_load, 0);
      kt_w32(w + k_wheel_normal_load, 0);
      kt_w32(w + k_wheel_normal_load2, 0);
      continue;
    }
    double f = kt_rf32(w + k_wheel_force);
    if (f < 0) f = 0;
    double force[3], normal[3], across[3];
    for (int a = 0; a < 3; a++) force[a] = mul(f, up[a]);
    vec_load(w + k_wheel_ground_normal, normal);
    // The split relies on a normal of unit length. A force (0, 10, 0) on the normal (0.6, 0.8, 0)
    // gives l = 8 and across = (-4.8, 3.6, 0), a side load of 6.
    const double l = dot(force, normal);
    for (int a = 0; a < 3; a++) across[a] = sub(force[a], mul(l, normal[a]));
    double s = length(across);
    if (s < 0) s = 0;
    const double load = l >= 0 ? l : 0.0;
    kt_wf32(w + k_wheel_side_load, s);
    // car_grip_update takes its wheel loads from the second copy.
    kt_wf32(w + k_wheel_normal_load, load);
    kt_wf32(w + k_wheel_normal_load2, load);
  }
  mtx_restore(saved);
}

void wheels_hang(uint32_t car, uint32_t body) {
  const uint32_t row = car_spec(car);
  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    const uint32_t w = body_wheel(body, i);
    const double hang = kt_rf32(row + k_spec_hang + axle_offset(i));
    // Until the contact pass moves the reference, the travel wheels_suspension would measure from
    // it is exactly the hang length.
    kt_wf32(w + k_wheel_hang_ref, sub(kt_rf32(w + k_wheel_point_y), hang));
  }
}

// ---- the motion limits -------------------------------------------------------------------

double body_limit_motion(uint32_t body) {
  const mtx_saved saved = mtx_save();
  double velocity[3], spin[3];
  vec_load(body + k_body_velocity, velocity);
  limit_length(velocity, kt_rf32(k_body_speed_limit_k));
  vec_store(body + k_body_velocity, velocity);
  vec_load(body + k_body_spin, spin);
  limit_length(spin, kt_rf32(k_body_spin_limit_k));

  // The spin about the ground normal, the normal taken into body axes.
  double normal[3];
  vec_load(body + k_body_ground_axis, normal);
  mtx_load_rot(body + k_body_matrix);
  // The spin is held in body axes, so the normal has to be turned into them before the two are
  // multiplied.
  mtx_unapply_dir(normal, normal);
  const double s = dot(normal, spin);
  const double limit = kt_rf32(k_body_normal_spin_limit_k);
  if (std::fabs(s) > limit) {
    const double kept = std::copysign(limit, s);
    // Swaps the part about the normal for the limit with the same sign and leaves the rest: s = -5
    // with a limit of 3 becomes -3.
    for (int a = 0; a < 3; a++) spin[a] = add(sub(spin[a], mul(s, normal[a])), mul(kept, normal[a]));
  }
  vec_store(body + k_body_spin, spin);
  mtx_restore(saved);
  // Measured after the whole spin was cut to its length limit, but before the clamp about the
  // normal.
  return s;
}

void body_hold_down(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  const double unit = kt_rf32(k_image_one);
  const double two = add(unit, unit);
  const double reference = kt_rf32(car + k_car_y);
  double h = sub(kt_rf32(body + k_body_position + 4), reference);
  double velocity[3], normal[3];
  vec_load(body + k_body_velocity, velocity);
  vec_load(body + k_body_ground_axis, normal);
  double speed = length(velocity);
  if (speed < 0) speed = 0;

  if (h > unit) {
    if (h > two) {
      kt_wf32(body + k_body_position + 4, add(reference, two));
      h = two;
    }
    const double vn = dot(velocity, normal);
    // A body already moving back toward the ground keeps its velocity.
    if (vn > 0) {
      // Keeps (2U - h) / U of the part along the normal, at the old speed.
      const double k = mul(quo(sub(two, h), unit), vn);
      double turned[3];
      for (int a = 0; a < 3; a++) {
        turned[a] = add(sub(velocity[a], mul(vn, normal[a])), mul(k, normal[a]));
      }
      const double r = quo(unit, length(turned));
      for (int a = 0; a < 3; a++) {
        // A velocity wholly along the normal at h = 2U leaves a zero vector, whose scaling gives 0
        // x infinity; the NaN is stored as 0 and the body stops.
        const double c = mul(mul(turned[a], r), speed);
        turned[a] = std::isnan(c) ? 0.0 : c;
      }
      vec_store(body + k_body_velocity, turned);
    }
  }

  const uint32_t flags = kt_r32(body + k_body_car_flags);
  if (flags & k_body_all_wheels_off) {
    double spin[3];
    vec_load(body + k_body_spin, spin);
    mtx_load_rot(body + k_body_matrix);
    // Here the spin goes out to world axes to meet the normal, and comes back before it is stored.
    mtx_apply_dir(spin, spin);
    const double about = dot(spin, normal);
    for (int a = 0; a < 3; a++) spin[a] = sub(spin[a], mul(about, normal[a]));
    mtx_unapply_dir(spin, spin);
    if (flags & k_body_took_off) {
      const uint32_t view = kt_r8(k_hold_down_view) & k_hold_down_kick_choice_mask;
      const uint32_t choice = kt_r8(k_hold_down_kick_choice + view) & 1;
      // A positive x spin is dropped first so that it cannot offset the kick: with a kick of 1, a
      // spin of 3 becomes -1 and one of -2 becomes -3.
      const double x = spin[0] > 0 ? 0.0 : spin[0];
      spin[0] = sub(x, kt_rf32(k_hold_down_kick_k + 4 * choice));
    }
    vec_store(body + k_body_spin, spin);
  }
  mtx_restore(saved);
}

// ---- adapters ---------------------------------------------------------------------------
//
// The routines themselves put the current matrix back rounded, so that
// their rows only name the registers of the car record (r12) and the body
// (r31).

CARS_SUSPENSION_ROUTINES(KT_ROUTINE_FORMS)
