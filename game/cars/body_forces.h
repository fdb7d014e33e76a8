// The forces the player car puts on its rigid body each field, as entries
// of the body's push list: the wheels' drive and second force vectors, the
// wheels' vertical loads, a knock the walls left, the air drag (less in the
// slipstream of a car ahead) and the stopping force after a crash or at
// time-up. Beside them the two frame builders the car uses: the rotation
// from a forward and an up vector, and the body's road frame (its rotation
// relative to the road plane under it).
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). The routines that borrow
// the current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_FORCE_ROUTINES in car_routines.h) and their native
// routines where the names differ:
//   mtx_from_forward_up_nosave   mtx_from_forward_up (entered past the saving)
//   body_road_frame_nosave       body_road_frame (entered past the saving)
// The vector helpers vec_load and vec_store are rigid_body.h's.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/chassis.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/cars/suspension.h"

// ---- the body fields used here (offsets from the body) ------------------------------------

// f32 x 9: the road frame rotation (X, Y, Z axes), written by body_road_frame.
constexpr uint32_t k_body_road_frame = 168;
// f32 x 3: the offset from the body's origin to the road plane along the
// ground axis, body axes.
constexpr uint32_t k_body_road_offset = 204;
static_assert(k_body_road_frame + 36 == k_body_road_offset);
static_assert(k_body_road_offset + 12 == k_body_cog_offset);
// The car body flag (+1340) of a wall crash: the knock turns the body
// without changing its velocity.
constexpr uint32_t k_body_wall_crash = 0x00010000;
// f32 x 3: the knock's point and its two pushes (k_body_knock, +1468, is
// the OR of the field's wall contact masks: nonzero, a knock is pending).
constexpr uint32_t k_body_knock_point = 1484;
constexpr uint32_t k_body_knock_push = 1496;
constexpr uint32_t k_body_knock_push2 = 1508;
static_assert(k_body_knock_point == k_body_knock + 16);
static_assert(k_body_knock_push2 == k_body_knock_push + 12);

// The wheel record's fields read here (the other k_wheel_ names are
// ground_under.h's and suspension.h's).
// f32 x 3: the drive force and the second force vector, world axes.
constexpr uint32_t k_wheel_drive_push = 152;
constexpr uint32_t k_wheel_second_push = 164;
static_assert(k_wheel_second_push == k_wheel_drive_push + 12);
// A wheel flag that keeps the wheel's drive pushes off the body.
constexpr uint32_t k_wheel_no_push = 0x10000000;

// The push kinds made here: bit 0x04 with the move and turn bits.
constexpr uint32_t k_push_kind_move = 5;  // velocity only
constexpr uint32_t k_push_kind_turn = 6;  // turn only
constexpr uint32_t k_push_kind_both = 7;  // both
static_assert((k_push_kind_move & 3) == k_push_moves && (k_push_kind_turn & 3) == k_push_turns);

// ---- appending pushes ------------------------------------------------------------------------

// Appends (kind, push, point) to the list: only the kind's low byte is
// kept, the word after it is not written. The list's room is
// push_list_add's: one entry more than it holds is dropped (logged once).
// Returns 1 when the entry was added, else 0.
int push_add(uint32_t list, uint32_t kind, const double push[3], const double point[3]);
// push_add of kind 7 (moves and turns) with every NaN component of push and
// point replaced by zero.
int push_add_checked(uint32_t list, const double push[3], const double point[3]);

// ---- the car's pushes ------------------------------------------------------------------------

// Each wheel on the ground without k_wheel_no_push pushes its drive force
// and its second force vector (both turned into body axes, times gravity)
// at (point x, ride height, point z); the front wheels push only while both
// rear wheels are on the ground. The current matrix is kept.
void body_add_wheel_forces(uint32_t body, uint32_t list);
// Each wheel on the ground pushes (0, force x gravity, 0) at its point.
void wheels_push_load(uint32_t body, uint32_t list);
// The knock the walls left (k_body_knock nonzero): a wall crash turns with
// the first push and moves with the second, any other knock does both with
// the first.
void body_add_knock(uint32_t body, uint32_t list);
// Air factor (+388) = one.
void car_air_clear(uint32_t car);
// Air factor = one less the strongest slipstream of the active cars ahead.
// The current matrix is rounded to single precision.
void car_find_tow(uint32_t car);
// car_find_tow, then the air drag against the body's velocity in body axes.
// The current matrix is kept.
void body_add_air_drag(uint32_t car, uint32_t body, uint32_t list);
// Counts the stopping counter (+335) down, writes the stopping force
// (+340) and pushes it against the velocity (the entry is appended with a
// zero push too). The current matrix is kept.
void body_add_stopping_force(uint32_t car, uint32_t body, uint32_t list);

// ---- frames ------------------------------------------------------------------------------------

// What forward_up worked with, for the guest registers its entries leave.
struct forward_up_note {
  double cross[3];  // forward x up
  double len2;      // its squared length
  double sine;      // the sine of the turn toward up (0 when parallel)
};

// The current matrix becomes the rotation whose -Z axis lies along forward
// and whose Y axis leans toward up (translation zero). Returns 1, leaving
// the identity, when forward x up is the zero vector, else 0. out_sine and
// out may be null.
int forward_up(const double forward[3], const double up[3], double* out_sine,
               forward_up_note* out);
int mtx_from_forward_up(const double forward[3], const double up[3], double* out_sine);

// The body's road frame: +204 = the offset to the road plane (body axes),
// +168 = the rotation from the body to the road frame. Returns forward_up's
// result (1 when the body's Z axis is parallel to the ground axis). The
// current matrix holds the road frame rotation afterwards.
int road_frame(uint32_t body, forward_up_note* out);
int body_road_frame(uint32_t body);
