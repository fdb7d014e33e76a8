// The player car's suspension and the body's motion limits: the control
// words taken into the car record, the car's model row chosen, the four
// wheels' springs and dampers, each wheel's force split into a load along
// the ground normal and a sideways part, the wheels hung again after the
// contact pass, the body's speed and spin limited, and a body that has
// jumped above the car record's height held down.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). The routines that borrow
// the current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_SUSPENSION_ROUTINES in car_routines.h); the native
// routines carry the rows' names.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"

// ---- the wheel record's suspension fields (k_wheel_ names of ground_under.h too) -------------

// f32: the wheel point's height in the body frame.
constexpr uint32_t k_wheel_point_y = k_wheel_point + 4;
// u16: fields of weakened damping left after a landing (30 in the field the
// wheel came down, then one less a field down to 0).
constexpr uint32_t k_wheel_landing_count = 22;
constexpr uint32_t k_wheel_landing_fields = 30;
constexpr uint32_t k_wheel_travel = 24;        // f32: travel d of this field
constexpr uint32_t k_wheel_last_travel = 28;   // f32: travel of the previous field
constexpr uint32_t k_wheel_travel_rate = 32;   // f32: travel rate
constexpr uint32_t k_wheel_spring_force = 36;  // f32: spring force over the force divisor
constexpr uint32_t k_wheel_force = 40;         // f32: spring and damper over the divisor
constexpr uint32_t k_wheel_side_load = 44;     // f32: load across the ground normal
constexpr uint32_t k_wheel_normal_load = 48;   // f32: load along it, not below 0
// f32: the hang reference (the wheel point's height less the hang length,
// then adjusted by the ground contact): k_wheel_height of ground_under.h.
constexpr uint32_t k_wheel_hang_ref = k_wheel_height;
constexpr uint32_t k_wheel_normal_load2 = 64;  // f32: the normal load again
constexpr uint32_t k_wheel_kept = 104;         // f32 x 3 kept from field to field
constexpr uint32_t k_wheel_kept_copy = 252;    // f32 x 3: the suspension's copy of it
// Flag bits of the wheel's word (+0) written here.
constexpr uint32_t k_wheel_cleared = 0x40000000;   // cleared each field
constexpr uint32_t k_wheel_bottomed = 0x20000000;  // travel below the bump stop this field

static_assert(k_wheel_travel == k_wheel_landing_count + 2);
static_assert(k_wheel_kept_copy + 12 == k_body_wheel_bytes);
static_assert(k_wheel_hang_ref == 52);

// ---- the routines ----------------------------------------------------------------------

// Car +192 = the steering byte x 258, +188..+191 = the brake word's four
// bytes, +228 = the accelerator word.
void car_take_controls(uint32_t car);
// Car +656 = the model row of the chosen car (car_spec_row_chosen).
void car_set_spec(uint32_t car);
// Springs and dampers of the four wheels (the car's model row gives the
// rest travel, bump stop, stiffness and damper, front and rear).
void wheels_suspension(uint32_t car, uint32_t body);
// Each wheel's force (+40, not below 0, along the body's Y axis) split into
// the normal load (+48, +64; 0 when negative) and the sideways load (+44);
// a wheel off the ground gets 0 for all three.
void wheels_ground_load(uint32_t body);
// Each wheel's hang reference: its point's height less the hang length.
void wheels_hang(uint32_t car, uint32_t body);
// Scales the velocity and the spin down to their limits and clamps the spin
// about the ground normal; returns that spin component before the clamp.
double body_limit_motion(uint32_t body);
// Holds down a body that rose more than the unit above the car record's
// height, and takes the spin about the ground normal out of a body whose
// four wheels are off the ground (with a spin kick chosen by the camera
// view when they left it this field).
void body_hold_down(uint32_t car, uint32_t body);
