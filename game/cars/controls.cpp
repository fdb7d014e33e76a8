// The player's controls and their first use in a car's dynamics step.
#include "game/cars/controls.h"

#include <cstdlib>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// Steering: the raw centre, the dead zone either side of it, the travel
// past the dead zone that reaches full lock, and the full-lock value.
constexpr int32_t k_steer_centre = 128;
constexpr int32_t k_steer_dead_zone = 5;
constexpr int32_t k_steer_travel = 75;
constexpr int32_t k_steer_scale = 255;
constexpr int32_t k_steer_divisor = 2 * k_steer_travel;

// A pedal's full travel, and the bit whose rise is the pressed edge.
constexpr int32_t k_pedal_full = 255;
constexpr uint32_t k_pedal_edge_shift = 7;

// The rear slip angle beyond which the car moves backwards relative to its
// heading (the accelerator then brakes too), and the one beyond which the
// drive stays disengaged.
constexpr int32_t k_backwards_slip = 0x7000;
constexpr int32_t k_engage_slip = 0x4000;
// The brake peak's fall a field; the engagement ramp's rise a field and its
// top; a standing start engages with the brake at most this and the engine
// above these revolutions.
constexpr int32_t k_brake_peak_fall = 12;
constexpr uint32_t k_engage_step = 6;
constexpr uint32_t k_engage_top = 255;
constexpr int32_t k_engage_brake_most = 49;
constexpr int32_t k_engage_revs_above = 3999;

// What the last pedal_read found, kept for controls_read's adapter (which
// leaves the brake's span in CR0) while it runs.
struct pedal_left {
  bool on;
  int32_t span;  // top minus bottom, before the equal case becomes 1
};
pedal_left g_left;

float curve(uint32_t index) { return car_f32(k_pedal_curve, 4 * index); }

float constant(uint32_t address) { return kt_bits_float(kt_r32(address)); }

int32_t magnitude16(uint32_t halfword) { return std::abs(kt_angle16(halfword)); }

// The divisor of the steering at the car's pace: from the lower bound's
// divisor to the upper bound's as the pace goes between the bounds.
float steer_divisor(float pace) {
  float low = constant(k_steer_pace_low_k);
  float high = constant(k_steer_pace_high_k);
  float p = pace;
  if (p < low) {
    p = low;
  } else if (p > high) {
    p = high;
  }
  float r = (p - low) / (high - low);
  float d_low = constant(k_steer_divisor_low_k);
  float d_high = constant(k_steer_divisor_high_k);
  return d_low + r * (d_high - d_low);
}

}  // namespace

// ---- reading the controls --------------------------------------------------------------------

int32_t pedal_read(int32_t raw, uint32_t current, uint32_t previous, uint32_t edge,
                   uint32_t calibration) {
  int32_t lowest = int32_t(kt_r8(calibration + k_calibration_lowest));
  int32_t highest = int32_t(kt_r8(calibration + k_calibration_highest));
  if (raw > highest) {
    highest = raw;
    kt_w8(calibration + k_calibration_highest, uint32_t(raw));
  }
  int32_t top = highest - int32_t(kt_r8(calibration + k_calibration_top_margin));
  if (raw < lowest) {
    lowest = raw;
    kt_w8(calibration + k_calibration_lowest, uint32_t(raw));
  }
  int32_t bottom = lowest + int32_t(kt_r8(calibration + k_calibration_bottom_margin));

  int32_t span = top - bottom;
  if (g_left.on) g_left.span = span;
  int32_t value = 0;
  if (raw >= bottom && span != 0) {
    int32_t reach = (raw < top ? raw : top) - bottom;
    value = int32_t(uint32_t(reach) * uint32_t(k_pedal_full)) / span;
  }
  uint32_t old = kt_r32(current);
  kt_w32(previous, old);
  kt_w32(current, uint32_t(value));
  kt_w32(edge, (uint32_t(value) & ~old) >> k_pedal_edge_shift);
  return span != 0 ? span : 1;
}

void controls_read() {
  kt_w32(k_control_steering_last, kt_r32(k_control_steering));
  int32_t s = int32_t(kt_r32(k_analogue_steering)) - k_steer_centre;
  int32_t m = (s < 0 ? -s : s) - k_steer_dead_zone;
  if (m < 0) m = 0;
  if (m > k_steer_travel) m = k_steer_travel;
  int32_t steering = (s < 0 ? -m : s > 0 ? m : 0) * k_steer_scale / k_steer_divisor;
  kt_w32(k_control_steering, uint32_t(steering));

  (void)pedal_read(int32_t(kt_r32(k_analogue_accelerator)), k_control_accelerator,
                   k_control_accelerator_last, k_control_accelerator_edge,
                   k_accelerator_calibration);
  (void)pedal_read(int32_t(kt_r32(k_analogue_brake)), k_control_brake, k_control_brake_last,
                   k_control_brake_edge, k_brake_calibration);
}

// ---- the controls in the car -----------------------------------------------------------------

void car_controls_apply(uint32_t car) {
  // The front steering angle: the steering word over the pace's divisor.
  float divisor = steer_divisor(car_f32(car, k_car_pace));
  float steering = float(int32_t(kt_r32(car + k_car_steering)));
  float angle = -steering / divisor;
  kt_w16(car + k_car_steer_angle, uint32_t(kt_round_i32(angle)));

  // The brake forces. A car moving backwards relative to its heading
  // brakes with the accelerator too.
  int32_t brake = int32_t(kt_r32(car + k_car_brake));
  uint32_t rear_slip = kt_r16(car + k_car_rear_slip);
  uint32_t brake_index = uint32_t(brake);
  if (magnitude16(rear_slip) > k_backwards_slip) {
    int32_t both = int32_t(uint32_t(brake) + kt_r32(car + k_car_accelerator));
    brake_index = uint32_t(both < 0 ? 0 : both > k_pedal_full ? k_pedal_full : both);
  }
  float f = curve(brake_index);
  uint32_t spec = car_spec(car);
  float mass = car_f32(spec, k_spec_mass);
  car_set_f32(car, k_car_front_brake_force,
              mass * car_f32(spec, k_spec_front_brake_share) *
                  car_f32(spec, k_spec_front_wheel_radius) * f);
  car_set_f32(car, k_car_rear_brake_force,
              mass * car_f32(spec, k_spec_rear_brake_share) *
                  car_f32(spec, k_spec_rear_wheel_radius) * f);

  // The brake peak follows a rising brake at once and falls by a step a
  // field while positive.
  int32_t peak = int32_t(kt_r32(car + k_car_brake_peak));
  if (peak < brake) peak = brake;
  if (peak > 0) peak -= k_brake_peak_fall;
  kt_w32(car + k_car_brake_peak, uint32_t(peak));

  // The drive engagement: disengaged through the race start; otherwise the
  // ramp rises while the car rolls, or stands with the brake off and the
  // engine revved, and drops to nothing as soon as neither holds.
  uint32_t ramp = 0;
  if (kt_r32(k_state_mask) != k_state_mask_race_start) {
    ramp = kt_r8(car + k_car_engage_ramp) + k_engage_step;
    if (ramp > k_engage_top) ramp = k_engage_top;
    kt_w8(car + k_car_engage_ramp, ramp);
    bool rolling = kt_r32(car + k_car_speed) != 0;
    bool revved_start = brake <= k_engage_brake_most &&
                        int32_t(kt_r32(car + k_car_revs)) > k_engage_revs_above;
    if (!(magnitude16(rear_slip) <= k_engage_slip && (rolling || revved_start))) ramp = 0;
  }
  kt_w8(car + k_car_engage_ramp, ramp);
  car_set_f32(car, k_car_engagement, curve(ramp));
}

// ---- adapters ----------------------------------------------------------------------------------

// The guest's read leaves the brake's words in r4-r7 and its new value in
// r8, CR1 from the raw brake against the brake's lowest value before the
// read and CR0 from the brake's span.
void controls_read_abi() {
  int32_t raw_brake = int32_t(kt_r32(k_analogue_brake));
  int32_t lowest = int32_t(kt_r8(k_brake_calibration + k_calibration_lowest));
  g_left.on = true;
  controls_read();
  g_left.on = false;
  kt_ctx.r[4] = k_control_brake;
  kt_ctx.r[5] = k_control_brake_last;
  kt_ctx.r[6] = k_control_brake_edge;
  kt_ctx.r[7] = k_brake_calibration;
  kt_ctx.r[8] = kt_r32(k_control_brake);
  kt_set_crf_cmp(1, raw_brake, lowest);
  kt_set_crf(0, g_left.span);
}

CARS_CONTROLS_ROUTINES(KT_ROUTINE_FORMS)
