// The engine, the drivetrain and the wheel speeds of the player car: the
// engine as a torque source with speed-dependent friction, the rear-wheel
// drive through the engaged gear, the two axles' wheel speeds with their
// brakes and the longitudinal tyre force that brings each axle's wheel
// speed and road speed together; the slip ratios that start the wheelspin
// and lock-up effects; and three adjustments of the rear drive force (slope
// assistance, speed recovery, start boost). Every routine works on the car
// record; the car's model row (car_spec) is found through car +656.
//
// Row names and native routines: the row engine_friction is the routine
// car_engine_friction (it takes the model row in r16 and the engine speed
// in f1); every other row is the routine of its name and takes the car
// record in r12 (and the body in r31). None leaves registers beyond its
// result, so every row names its registers.
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"

// The engine's friction torque at engine speed n, from the model row at
// `spec`.
float car_engine_friction(uint32_t spec, float n);

// The engine torque +344 from the throttle, the torque curve, the idle
// term and the engine braking.
void car_engine_torque(uint32_t car);

// The wheel speed a after braking with the brake force stored at the
// guest address `brake`, for inertia b and time factor c: the brake slows
// the wheel towards 0 and never turns it the other way; a negative wheel
// speed stores the brake force negated.
float brake_wheel(uint32_t brake, float a, float b, float c);

// The rear longitudinal tyre force +580.
void rear_wheels_force(uint32_t car);
// The front longitudinal tyre force +576.
void front_wheels_force(uint32_t car);
// The engine speed +564, the rear wheel speed +572 and its rolling angles,
// the revolutions +324 and the displayed revolutions +328.
void drivetrain_update(uint32_t car);
// The front wheel speed +568 and its rolling angles.
void front_wheels_spin(uint32_t car);
// The slip ratios +588 and +592, and the effect triggers they start.
void car_wheel_slip(uint32_t car);
// Start the wheelspin (+161) and lock-up (+160) effect timers.
void car_trigger_wheelspin(uint32_t car);
void car_trigger_lockup(uint32_t car);
// The slope assistance: extra drive force on both axles from the body's
// vertical velocity share (body record at `body`).
void car_slope_force(uint32_t car, uint32_t body);
// The speed recovery: the recovery pace +692 and the rear drive force
// that gives back pace lost to the side forces.
void car_ride_height(uint32_t car);
// The start boost (timer +500).
void car_start_boost(uint32_t car);

// The start boost's window in fields.
constexpr uint32_t k_start_boost_fields = 47;
// The brake value at or above which a standing start holds the boost
// window, and at or below which the boost applies.
constexpr int32_t k_start_boost_brake = 250;
