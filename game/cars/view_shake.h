// The view frame of a car without a rigid body, the camera's two shakes and
// a car model's top speed.
//
// car_view_frame_on_course builds the road-aligned frame (matrix slot 15)
// and the view frame (slot 3) of a car that has no body, from the ground
// plane under it (car_find_ground_plane's record) and its travel velocity,
// with the smoothed up vector and the eased view yaw offset that the body
// cars' view frames keep too; in game states 12 and 13 the frame also
// follows the car's spin and steering. car_view_shake steps the shake that
// the camera adds by the player car's speed; crash_shake_step counts down
// the shake that a crash starts. car_model_top_speed is the car select
// screen's estimate: where the torque curve falls below the drag.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). The view frame borrows
// the current matrix (f20-f31) and puts it back rounded to single precision.
//
// Routine rows (CARS_VIEW_ROUTINES in car_routines.h); the native routines
// carry the rows' names, except the row car_view_frame, which is
// car_view_frame_on_course.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// ---- the model row's fields read by the top speed (car_map.h's k_spec_ names) --------------

// The top gear's ratio (gear 4).
constexpr uint32_t k_spec_top_gear_ratio = k_spec_gear_ratios + 3 * k_spec_field_step;
// The second drag-area term.
constexpr uint32_t k_spec_drag_area2 = k_spec_drag_area + k_spec_field_step;
static_assert(k_spec_top_gear_ratio == 544 && k_spec_drag_area2 == 784);

// The torque curve's points searched for the top speed.
constexpr uint32_t k_top_speed_points = 128;

// ---- the view shake ------------------------------------------------------------------------

// Speeds: at or below this nothing changes; from the second the phase step
// is (speed - k_view_shake_fast_base) >> 5 instead of speed >> 6.
constexpr int32_t k_view_shake_still_speed = 2;
constexpr int32_t k_view_shake_fast_speed = 151;
constexpr int32_t k_view_shake_fast_base = 50;
constexpr uint32_t k_view_shake_phases = 32;
constexpr uint32_t k_view_shake_short_phases = 4;

// ---- the routines --------------------------------------------------------------------------

// The road-aligned frame (slot 15), the smoothed up vector, the view yaw
// offset, the view frame (slot 3) and the view angles +132..+137 of a car
// without a body; the ground normal comes from k_car_ground_plane. The
// current matrix is kept.
void car_view_frame_on_course(uint32_t car);

// One step of the view shake; returns the new shake value, or the speed
// (+24) when it is 2 or less and nothing changed.
int32_t car_view_shake(uint32_t car);

// One field of the crash shake: nothing while the countdown is 0.
void crash_shake_step();

// out[0] = the top speed of model (AND 7), out[1] = the engine speed at it;
// flag nonzero picks the manual transmission's torque curve.
void car_model_top_speed(double out[2], uint32_t model, uint32_t flag);
