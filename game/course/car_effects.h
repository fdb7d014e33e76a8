// The player car's effects: the countdowns of the rear wheels' spray and
// dust and of the backfire, started from the car simulation's state before
// the car is drawn and counted down and drawn after it (spray, dust, tyre
// smoke in a fast and a slow form), the sparks where the car scrapes a
// wall, the backfire's flames and the scene flash, a spotlight of the 3D
// scene on the screen point of a young spark or of the backfire.
//
// Routine rows: COURSE_EFFECT_ROUTINES (wheel_effects.cpp) and
// COURSE_SPARK_ROUTINES (sparks.cpp) in course_routines.h. The wheel
// entries take the car in r16 and the phase in r17.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"
#include "game/course/effects_map.h"

// ---- the wheel effects (wheel_effects.cpp) -----------------------------------------------

// Turns the car simulation's state into the countdowns: the backfire's
// trigger, then a spray or dust at each rear wheel on its surface.
void player_car_effects_start();
// Counts every countdown down and draws the running effects, the sparks
// last.
void player_car_effects_draw();

// Lowers the signed countdown byte by one when it is above 0; answers the
// old value less one (0 or above exactly when it was running).
int32_t effect_tick(uint32_t address);
// 1 while the body has no height offset and the rear wheel of the side (0
// left, 1 right) is on the ground.
uint32_t wheel_effect_shown(uint32_t car, uint32_t side);
// A new spray (24) or else dust (8) on the wheel's surface, only when both
// of its countdowns are 0.
void wheel_effect_start(uint32_t car, uint32_t spray, uint32_t dust, uint32_t surface);

// One spray (four blades) or dust puff at a rear wheel (side 0 left, 1
// right), drawn only while wheel_effect_shown.
void car_spray_draw(uint32_t car, uint32_t phase, uint32_t side);
void car_dust_draw(uint32_t car, uint32_t phase, uint32_t side);
void car_spray_left(uint32_t car, uint32_t phase);
void car_spray_right(uint32_t car, uint32_t phase);
void car_dust_left(uint32_t car, uint32_t phase);
void car_dust_right(uint32_t car, uint32_t phase);
// Mirrors the locked-wheel countdown into k_locked_flag.
void car_rear_locked_update(uint32_t car);
// The smoke object of a frame.
uint32_t smoke_frame_draw(uint32_t frame);
// The player car's tyre smoke, fast and slow.
void car_smoke_fast_draw();
void car_smoke_slow_draw();

// ---- sparks, backfire and scene flash (sparks.cpp) ---------------------------------------

// The sparks pass's results.
constexpr uint32_t k_sparks_done = 0;
constexpr uint32_t k_sparks_stopped_angle = 1;  // the body angle out of range
constexpr uint32_t k_sparks_stopped_side = 2;   // a side outside 0..3

// Ages the four spark slots, captures a slot's geometry at life 42 and
// draws one object a live slot under scene slot 6, with the flash at lives
// 42 to 40. An early stop answers 1 or 2 with the current matrix restored.
uint32_t sparks_draw(uint32_t car);
void car_sparks_draw(uint32_t car);
// The backfire's flames at the car's exhaust points, facing the camera,
// and its flash; phase 7 down to 0.
void car_backfire_draw(uint32_t phase);
// The flash in scene slots 0 and 1: on at the screen point (x, y) with
// sizes a and b, or off.
void scene_flash_set(double x, double y, double a, double b);

// Forgets the once-logged cut (for tests).
void sparks_reset();
