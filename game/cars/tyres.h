// The player car's tyres: how much force each axle can carry and where it
// goes. The grip limit of each axle follows the wheel loads, the surfaces
// under its two wheels, the tyre wear and a shift of grip between the
// axles; each axle's cornering force follows its slip angle and speed; the
// tyre force combines the longitudinal force with the cornering force and
// scales the pair back onto the grip limit; the two slip angles (front
// +372, rear +374) are integrated from the side forces with a fixed lag and
// stabilising terms. Off-road drag and tyre wear complete the set.
//
// Front is the steered axle (body wheels 0 and 1), rear the driven one
// (wheels 2 and 3). Every routine takes the car record (r12); those that
// read the body take it second (r31). The car's model row (car_spec) is
// found through car +656.
//
// Row names and native routines: every row (CARS_TYRE_ROUTINES in
// car_routines.h) is the routine of its name. All adapters are written by
// hand, since the routines take the car record in r12 (and the body in
// r31); surface_grip leaves the grip in f1, no routine leaves anything else.
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"

// The grip of the set of surface classes in `flags` (an OR of wheels'
// surface words, 1 << surface kind): the mean of the present classes'
// grips; one (the constant pool's) below speed 10; the pool's zero when no
// class is present.
float surface_grip(uint32_t car, uint32_t flags);

// The axle grip limits +376 and +380 from the wheel loads, the grip shift
// between the axles, the surfaces and the grip factors, smoothed from the
// previous field's values.
void car_grip_update(uint32_t car, uint32_t body);

// The distance c from the centre of gravity to the rear axle, from the
// model row at `spec`: wb - wb / (1 + load ratio). The front axle lies at
// body z = c - wb, the rear at z = c.
float cg_from_front(uint32_t spec);

// Sets the current matrix to the body's heading frame: the identity, turned
// about Y by the body's spin about Y as a 16-bit angle, then the body's
// matrix and its road frame (+168).
void body_frame(uint32_t body);

// The velocity of the body point (0, 0, z) expressed in the current
// matrix's axes.
void axle_velocity(uint32_t body, double z, double out[3]);

// The cornering force of an axle with folded slip difference s, load share
// `share`, mass m, axle speed v and stiffness limit p.
float cornering_force(int32_t s, float share, float m, float v, float p);

// A 16-bit slip difference folded into the half-plane: above 0x4000 it
// becomes 0x8000 - s, below -0x4000 it becomes -s - 0x8000.
int32_t fold_slip(int32_t s);

// The axles' speed +660/+664, direction +668/+670 and cornering force
// +544/+548. Both leave the current matrix at the body's heading frame.
void front_axle_update(uint32_t car, uint32_t body);
void rear_axle_update(uint32_t car, uint32_t body);

// What the tyre force gives an axle: the longitudinal force (scaled onto
// the grip circle, or zero when a wheel of the axle is off the ground), the
// drive force along the car, the side force and the side force's share
// along the car.
struct tyre_result {
  double longitudinal;
  double drive;
  double side;
  double share;
};
// The tyre forces of the front (rear = 0) or rear (rear = 1) axle.
tyre_result tyre_force(uint32_t car, uint32_t body, int rear);

// The tyre forces stored: front into +576, +672, +348, +680; rear into
// +580, +676, +352, +684.
void front_tyre_update(uint32_t car, uint32_t body);
void rear_tyre_update(uint32_t car, uint32_t body);

// The front slip angle +372: a fifth (brake below its peak) or a sixth of
// the gap to the target stays after each step.
void front_yaw_update(uint32_t car);

// The rear slip angle +374 and its step +488, with the slide damping.
void car_rear_slide(uint32_t car, uint32_t body);

// The front slip angle follows a rear slide by the steering's share.
void car_front_yaw_follow(uint32_t car);

// The slide persistence counter +452.
void car_steer_sense(uint32_t car);

// The off-road drag +336 from the wheels off the road. Its tables hold
// k_offroad_drag_entries entries by speed; a speed outside them reads the
// nearest entry (logged once).
void car_offroad_drag(uint32_t car);

// The tyre wear counter +696 and the grip factors +724, +728 from the
// course's wear table (only while the game-mode setting byte is nonzero).
void car_tyre_wear(uint32_t car);

// Forgets the once-logged off-road drag clamp (for tests).
void tyres_reset();

// The off-road drag tables' entries, and the wear tables' factors.
constexpr uint32_t k_offroad_drag_entries = 512;
constexpr uint32_t k_wear_factors = 16;
// The wear counter's shift to a factor index.
constexpr uint32_t k_wear_factor_shift = 12;

// The surface words' classes (1 << surface kind).
constexpr uint32_t k_surface_none = 0x0001;    // no ground found (counts as "other")
constexpr uint32_t k_surface_road = 0x0002;    // grip one
constexpr uint32_t k_surface_half_a = 0x0004;  // grip one half
constexpr uint32_t k_surface_half_b = 0x0008;  // grip one half
constexpr uint32_t k_surface_special = 0x0400;  // grip k_grip_special_k
// The classes that count as off road for the drag, and the classes that
// keep the wear slow at speed.
constexpr uint32_t k_surface_offroad = k_surface_half_a | k_surface_half_b;
constexpr uint32_t k_surface_wear_slow = k_surface_road | k_surface_special | 0x0100;

// The car body flags (+1340) the rear slide reads: the body glanced off a
// wall, or was pushed out of one, this field.
constexpr uint32_t k_body_wall_glance = 0x00000008;
constexpr uint32_t k_body_wall_pushed_out = 0x00000010;
