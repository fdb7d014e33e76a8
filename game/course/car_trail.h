// The car trail: while a car slides, spins or bounces on its body, every
// fourth field it records two points of its frame into a four-slot ring,
// and every field it draws an object by age at each recorded point. At
// most three trails a field, only in the attract demo or an outside view;
// a car not drawn loses its trail at once.
#pragma once
#include <cstdint>

#include "game/course/cardraw_map.h"
#include "game/course/course_routines.h"

// A point lives this many fields; the trails a field draws at most.
constexpr uint32_t k_trail_life_full = 16;
constexpr uint32_t k_trail_most = 3;

// ---- the car's fields and the states ---------------------------------------------------------

// The trail's three conditions: the rear slip angle outside this, the
// wheelspin byte set, or the body at or below rest with a body angle about
// y of at least this.
constexpr int32_t k_trail_slip_most = 4095;
constexpr uint32_t k_trail_body_angle_least = 0x1000;
// The states: game over wait (nothing at all), the attract demo (any view).
constexpr uint32_t k_trail_state_none = 27;
constexpr uint32_t k_trail_state_demo = 5;

// ---- routines ------------------------------------------------------------------------------

// Records and draws the car's trail at a detail level (the current matrix
// is the car's frame); resets it when the car may not have one this field.
// The current matrix is as it was on return.
void car_draw_trail(uint32_t car, uint32_t level);
// Level 0 (the car is not drawn): resets the car's trail.
void car_trail_check(uint32_t car, uint32_t level);
// Ring position and life 0, every slot's point A empty.
void car_trail_reset(uint32_t car);
// An object node at a stored point: the current matrix's translation
// becomes the point's three floats.
void node_add_object_at_pos(uint32_t object, uint32_t point);
// car_draw_trail as the car draw task calls it, by guest address with the
// car in r19 and the level in r23; the two registers are put back.
void car_trail_call(uint32_t car, uint32_t level);
