// The last steps of the player car's contact pass: the lean limit, which
// sets a body leaning too far from the ground normal back onto the limit
// cone (and takes away its spin towards leaning further), and the end of
// the pass: a hard knock for a car flagged knocked hard or pushed out of a
// wall at speed, else the turn of the body's heading a share of the way
// back onto the road direction. Both rebuild the body's rotation from an
// up vector and a forward vector (body_store_axes).
//
// Arithmetic is single precision, each difference, product and sum rounded
// as it is formed, in the order given; constants are read from guest
// memory at run time (car_map.h). The routines that borrow the current
// matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_LEAN_ROUTINES in car_routines.h); the native routines
// carry the rows' names. body_store_axes and body_turn_onto_road have no
// row: the guest calls them only from inside the car code.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// The end of the pass reads the body flags (+1340) k_body_wall_pushed_out
// and k_body_wall_glance (tyres.h), both set by this field's wall pass.
// The bit of the body's flag byte (+1343) set while the body runs against
// the road direction, and the half turn it takes off the road direction.
constexpr uint8_t k_body_against_road = 0x20;
constexpr uint32_t k_lean_half_turn = 0x8000;

// The body's rotation from a unit up vector U and a forward vector F:
// F'' = unit(F - (U . F) U), X axis = U x F'', Y axis = U, Z axis = F''.
// F'' is handed back in forward.
void body_store_axes(uint32_t body, const double up[3], double forward[3]);

// Sets a body whose up axis leans past the limit from the ground normal
// (+1344) back onto the limit, unless it already spins back; its spin about
// the leaning axis is taken away. zero and one are the pool's values as the
// contact pass passes them. The current matrix is kept.
void body_limit_lean(uint32_t body, double zero, double one);

// The end of the contact pass: clears the car's knocked-hard flag; a hard
// knock when it was set, or when the body was pushed out of a wall without
// glancing at a squared speed above the limit; else the turn onto the road.
void body_field_end(uint32_t car, uint32_t body);

// Turns the body's heading 1/n of the way (n = car +142, rounding toward
// zero) onto the road direction (+422, or its opposite while the body runs
// against it) about the ground normal. Returns 1 when it turned the body,
// 0 (and nothing changed) when n is not positive. The current matrix is
// kept.
int body_turn_onto_road(uint32_t car, uint32_t body);

// Tests and start-up: the log of a degenerate lean is said again.
void lean_reset();
