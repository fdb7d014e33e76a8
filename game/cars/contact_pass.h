// The player body's contact pass and the crashes: the field's pass over
// the body (box corners, the ground under it and its plane, the wheels and
// the box against the ground, the round obstacles, the walls, the lean
// limit and the pass end), and what a crash changes: the bookkeeping's
// crash records, the spin that a wall crash starts and its steps, the
// crash-shake countdown, the crashed-corner bits, the hard knock, and the
// putting back on the road of a car that left it. The cars without a rigid
// body have simpler forms of the crash, the spin step and the put-back.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). Routines that borrow the
// current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_CONTACT_PASS_ROUTINES in car_routines.h); the native
// routines carry the rows' names. car_wall_crash and car_back_on_road have
// no rows: the walls of the bodiless cars call them natively.
#pragma once
#include <cstdint>

#include "game/cars/body_walls.h"
#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/lean.h"
#include "game/cars/rigid_body.h"

// ---- the fields used here --------------------------------------------------------------
//
// The body's (offsets from the body; rigid_body.h, ground_under.h and
// body_walls.h name the rest): the box's extents.
constexpr uint32_t k_body_box_x0 = 1616;  // f32 x 2: the two x extents
constexpr uint32_t k_body_box_x1 = 1620;
constexpr uint32_t k_body_box_y0 = 1628;  // f32: the lower y extent
constexpr uint32_t k_body_box_z0 = 1632;  // f32 x 2: the two z extents
constexpr uint32_t k_body_box_z1 = 1636;
constexpr uint32_t k_body_box_corner_count = 8;

// Car body flags (+1340) written here: the constant force and torque were
// cleared this field (also the grip step's k_body_no_grip_target), and the
// body runs against the road direction (copied from the car's backwards
// flag on a hard knock; lean.h's k_body_against_road in the low byte).
constexpr uint32_t k_body_constants_cleared = 0x00000001;
constexpr uint32_t k_body_backwards = 0x00000020;
static_assert(k_body_backwards == k_body_against_road);

// The spin: fields of spin a crash starts; the divisors of the spin amount
// in the bodiless step (heading) and the body step (turn).
constexpr uint8_t k_crash_spin_fields = 28;
constexpr int32_t k_car_spin_divisor = 42;
constexpr int32_t k_body_spin_divisor = 28;
// The least crash strength (+335) after a body wall crash.
constexpr uint8_t k_body_crash_strength = 32;
// The speed at or below which a spinning body's wall crash restarts the spin.
constexpr int32_t k_spin_restart_speed = 10;
// The crash records' speed bands: from the low bound a crash, above the
// high bound a big crash.
constexpr int32_t k_crash_speed_low = 280;
constexpr int32_t k_crash_speed_high = 299;
// The angle of the wall direction when the contact normal is null.
constexpr uint32_t k_wall_dir_default = 0x5090;
// The polygon values that the put-back's ground search gets as defaults
// (the guest passes the body's matrix address and this word).
constexpr uint32_t k_put_back_road_default = 0xFF808000;

// ---- the routines ------------------------------------------------------------------------

// The contact pass; zero and one are the pool's zero and unit as the
// player car's field routine passes them.
void body_field(uint32_t car, uint32_t body, double zero, double one);

// The eight box corners (+1644, count +1640) about the centre of gravity.
void body_box_corners(uint32_t body);

// The ground and road polygons (car +392, +48), the ground point (+1368)
// and the ground plane (+1344, +1356) under the body; car +422 = the road
// polygon's direction. Returns the road polygon.
int32_t body_find_ground(uint32_t car, uint32_t body);

// Records a crash in the bookkeeping by the speed band (nothing while car
// +238 is nonzero or below the low band).
void car_crash_record(uint32_t car);

// A bodiless car's wall crash against the polygon: nothing against the same
// polygon as the last wall crash; else the spin, the shake and the record.
void car_wall_crash(uint32_t car, int32_t polygon);

// The player body's wall crash: 1 when a crash started (*turn = the signed
// angle between travel and wall direction), 0 when already spinning (the
// spin restarts when nearly stopped; *turn untouched).
int body_wall_crash(uint32_t car, uint32_t body, int32_t polygon, int32_t* turn);

// One spin step of a bodiless car.
void car_spin_step(uint32_t car);

// One spin step of the player's body; the current matrix is kept.
void body_spin_step(uint32_t car, uint32_t body, double zero);

// Car +76 gets the crashed-corner bit of the side that met the wall last.
void car_mark_crashed_corner(uint32_t car);

// The hard knock: the body's backwards flag from the car's, the crash
// thrown and counted, then the turn onto the road, whose result it returns.
int body_knocked_hard(uint32_t car, uint32_t body, uint32_t body_flags, uint32_t car_flags);

// A bodiless car put back on its road polygon's reference point.
void car_back_on_road(uint32_t car);

// The player body put back on its road polygon: position, ground plane,
// axes along the road, speed along it. The current matrix is kept.
void body_back_on_road(uint32_t car, uint32_t body);

// Module state reset for tests (the once-logged put-back without ground).
void contact_pass_reset();
