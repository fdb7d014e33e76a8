// The player car's dynamics step: once a field, the gear, the controls,
// the engine, the two axles' grip, wheel forces, tyre forces and wheel
// speeds (the driven rear axle before the steered front one), the slip
// ratios and slip angles, the drag, slope, recovery, wear and start-boost
// adjustments, and finally the hand-over of the axle forces and the
// steering angle to the body's four wheel records. Each sub-step is the
// routine of its own module; they meet only in the car record's fields.
// Two reduced runs exist: the coast (wheel forces and spin only, for the
// rolling start) and the grip-only run (gear choice, controls, grip).
//
// The body is the player car's (k_player_body). Arithmetic is single
// precision, rounded in the order given; constants are read from guest
// memory at run time.
//
// Row names and native routines: every row is the routine of its name. The
// routines take the car in r12; the adapters of those that leave registers
// are written by hand.
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"

// ---- the sub-steps
// ------------------------------------------------------------------------

// The number of sub-steps of car_dynamics_step, the hand-over included.
constexpr uint32_t k_dynamics_substeps = 23;

// Seam for tests: when set, called with each sub-step's guest address just
// before the sub-step runs (the three dynamics runs alike). Null in play.
using dynamics_observer_fn = void (*)(uint32_t address);
void dynamics_set_observer(dynamics_observer_fn observer);

// ---- the routines
// -------------------------------------------------------------------------

// The whole step for the car record at `car`, with the player's body.
void car_dynamics_step(uint32_t car);
// Wheel forces and spin only, then the hand-over as a charged guest call.
void car_dynamics_coast(uint32_t car);
// Gear choice (the automatic gearbox), controls and grip limits.
void car_dynamics_grip_only(uint32_t car);

// The wheel's drive force +152 (body_forces.h's k_wheel_drive_push) = its
// rolling direction +104 scaled by x.
void wheel_set_drive(uint32_t wheel, double x);
// The hand-over: wheel frames and travel refreshed, the front steering
// angle into wheels 0 and 1, the front drive force halved onto wheels 0
// and 1, the rear one (less the off-road drag) onto wheels 2 and 3, the
// slip angles into the body.
void apply_wheel_forces(uint32_t car, uint32_t body);
// The registered hand-over (its adapter also leaves the registers the
// guest routine leaves).
void car_apply_wheel_forces(uint32_t car, uint32_t body);
