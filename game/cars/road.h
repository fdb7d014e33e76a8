// Cars on the road by geometry: the four wheel points carried from the
// car's frame into the world, the ground probed under each, the car's
// height the weighted sum of the four ground heights and its pitch and roll
// eased a quarter of the way toward the plane through the wheels each call;
// the car's place inside its road section (the road-measure fields +424 to
// +451); an object's rotation rebuilt from its angles (cached at +80 under
// flag 0x800); and the small geometric helpers of the player car's chassis:
// the wheels' frames and travel directions, the axle directions and middle,
// and the levelling step.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). The routines that borrow
// the current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_ROAD_ROUTINES in car_routines.h); the native routines
// carry the rows' names (the levelling step's row is car_level_step). The
// vector helpers vec_load and vec_store are rigid_body.h's.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"

// ---- the car record's fields used here (car_map.h names them) ----------------------------

constexpr uint32_t k_road_wheels = 4;
constexpr uint32_t k_road_point_bytes = 12;  // a wheel point: f32 x, y, z
// The road-measure fields (+424..+451; +436 is not written here).
constexpr uint32_t k_car_measure_corner1 = k_car_road_measure;        // +424
constexpr uint32_t k_car_measure_corner0 = k_car_road_measure + 4;    // +428
constexpr uint32_t k_car_measure_centre = k_car_road_measure + 8;     // +432
constexpr uint32_t k_car_measure_ahead1 = k_car_road_measure + 16;    // +440
constexpr uint32_t k_car_measure_ahead2 = k_car_road_measure + 20;    // +444
constexpr uint32_t k_car_measure_ahead = k_car_road_measure + 24;     // +448
static_assert(k_car_measure_ahead + 4 == k_car_road_measure + k_car_road_measure_bytes);
// Surface masks that send the pitch and roll to the other axle or side:
// nothing found (bit 0) and the kinds 5 and 6.
constexpr uint32_t k_road_unsure_surfaces = 0x0061;

// A road section (64 bytes a path node): corners P0..P3, f32 x, y, z each.
constexpr uint32_t k_road_section_bytes = 64;
constexpr uint32_t k_road_section_corner_bytes = 12;

// ---- the chassis wheel record's fields used here (body + 228 + 264 k) --------------------

constexpr uint32_t k_wheel_steer = 62;          // s16: steer angle
constexpr uint32_t k_wheel_side_dir = 76;       // f32 x 3: side direction
constexpr uint32_t k_wheel_forward_dir = 88;    // f32 x 3: forward direction
constexpr uint32_t k_wheel_travel_dir = 104;    // f32 x 3: travel direction
constexpr uint32_t k_wheel_planar_speed = 116;  // f32: speed across the axis
constexpr uint32_t k_wheel_axis = k_wheel_ground_normal;  // f32 x 3: copy of the body's axis
static_assert(k_wheel_axis == 140 && k_wheel_planar_speed == k_wheel_travel_dir + 12);

// ---- register leftovers ------------------------------------------------------------------
//
// Notes taken by the native work for the adapters (switched on only inside
// them); native results never depend on them.
struct road_left_record {
  int32_t enabled;
  // car_sit_on_road: the last two wheels' heights and masks.
  double y2, y3;
  uint32_t mask2, mask3;
  // car_measure_road / car_quad_measure: L's sine and cosine, corner 1
  // minus the point, and the quadrant register of L.
  double sl, cl;
  double c1dx, c1dz;
  uint32_t quadrant;
  // object_rotation rebuilt the matrix.
  int32_t rebuilt;
};
void road_left_begin();
[[nodiscard]] road_left_record road_left_get();

// The inputs of the recent angle computations (course headings), four
// kept, the newest last: the guest's inline angle code leaves registers
// that the adapters rebuild from them.
struct road_angle_input {
  double y, x;
  uint32_t def;
  int32_t result;
};
struct road_angle_ring {
  road_angle_input entries[4];
  uint32_t count;  // entries written since the reset
};
[[nodiscard]] road_angle_ring road_angle_ring_get();
// Module state reset for tests.
void road_reset();

// ---- the routines ------------------------------------------------------------------------

// The wheel points (table 0x60AF8 through the car's matrix) into +268..+315;
// the current matrix is kept.
void car_wheel_points(uint32_t car);

// Wheel points, the ground under each wheel, the car's height, pitch and
// roll, the ground under the car's centre, the surface masks and the road
// heading. entry_road is what the guest's r4 held on entry: wheel 0's
// default road polygon when flag 0x800 is set (the rotation routines
// replace it otherwise); it seeds that probe only and is never stored.
void car_sit_on_road(uint32_t car, uint32_t entry_road);

// The point (x, z) against the car's road section (node +250): out[0] the
// centre offset across the section heading, out[1] and out[2] minus the
// distances along it to corners 1 and 2, out[3] minus their mean, out[4]
// and out[5] the offsets of corners 0 and 1 across their side edges.
void car_quad_measure(double out[6], uint32_t car, double x, double z);
// car_quad_measure at the car's position into +424..+451.
void car_measure_road(uint32_t car);

// The rotation part of the current matrix from +80 when flag 0x800 of the
// object's word +0 is set; else rebuilt from the angles, stored to +80 and
// the flag set. Returns whether it was rebuilt.
bool object_rotation(uint32_t object);

// out = (0, 0, half x (a +12 + b +12)), the zeros as half - half.
void axle_middle(double out[3], uint32_t a, uint32_t b);

// The levelling counter +335 and factor +340; returns the factor.
double car_level_step(uint32_t car);

// The axle's side and along directions about the axis v from two wheel
// records (their mean steer angle); the current matrix's rotation is left
// rotated about v.
void axle_directions(uint32_t wheel_a, uint32_t wheel_b, const double v[3], double side[3],
                     double along[3]);
// v scaled to unit length; the zero vector stays zero (its length squared).
void vec_normalise(double v[3]);

// Each wheel's forward and side directions (+88, +76) and its copy of the
// body's axis (+140); the current matrix is kept.
void wheels_update_frames(uint32_t body);
// Each wheel's travel direction (+104) and planar speed (+116).
void wheels_update_travel(uint32_t body);
