// The player's rigid body against the course walls: the eight corners of
// the body's box are looked up among the ground polygons; a body whose
// every corner has left the course is put back on the road, each corner
// over a wall polygon gives a wall plane out of which the box is lifted,
// and the first wall decides from the angle between the body's motion and
// the wall whether the car crashes into it or glances along it.
//
// Also the small pieces the round obstacles share: the body-shell matrix,
// a wall plane along a polygon edge, the box lift against a plane with the
// current matrix as placed, and the plane record copy.
//
// Every product and sum is rounded to single precision in the order the
// routines below give; native vectors are doubles holding single-precision
// values. Constants come from guest memory at run time. Routines that
// borrow the current matrix (f20-f31) put it back rounded to single
// precision.
//
// Routine rows (CARS_BODY_WALL_ROUTINES in car_routines.h):
//   body_walls   body_walls
#pragma once
#include <cstdint>

#include "game/cars/body_forces.h"
#include "game/cars/car_routines.h"
#include "game/cars/tyres.h"
#include "game/cars/walls.h"

// ---- rigid-body fields the wall pass writes ------------------------------------------------
//
// The contact plane record (36 bytes, contacts.h's plane layout): each
// wall's plane in turn, then the first wall's, then its normal laid into
// the ground plane. The box against the ground uses it too.
constexpr uint32_t k_body_contact_plane = 1432;

// Named elsewhere: the knock word k_body_knock (+1468, chassis.h), the OR
// of the wall lifts' contact masks; the knock point and pushes
// k_body_knock_point, k_body_knock_push and k_body_knock_push2
// (body_forces.h); the body flags k_body_wall_glance, k_body_wall_pushed_out
// (tyres.h) and k_body_wall_crash (body_forces.h). The corner kind masks
// are walls.h's: k_wall_mask_off (over nothing or kind 0), k_wall_mask_road
// and k_wall_mask_walls.

// The body flags the wall pass owns, cleared on entry.
constexpr uint32_t k_body_wall_flags =
    k_body_wall_glance | k_body_wall_pushed_out | k_body_wall_crash;

// Wall byte bits: the pair that marks an edge wall (three-sided) or turns
// a four-sided strip by one corner; the low four bits index the code table.
constexpr uint32_t k_wall_byte_edge_pair = 0x02 | 0x08;
constexpr uint32_t k_wall_byte_code_bits = 0x0F;
// Code byte w: (w AND 15) = 2 marks a three-sided wall along edge w >> 6.
constexpr uint32_t k_wall_code_edge_wall = 2;
constexpr uint32_t k_wall_code_edge_shift = 6;

// ---- outcomes ------------------------------------------------------------------------------

enum body_wall_outcome : int32_t {
  k_walls_back_on_road = 0,
  k_walls_none = 1,
  k_walls_no_contact = 2,
  k_walls_glance = 3,
  k_walls_crash = 4,
};

struct body_walls_result {
  int32_t outcome = k_walls_none;
  uint32_t and_mask = 0;     // AND of the eight corner masks
  double contact[3] = {};    // the contact point Pc (body axes), when one was found
  bool moving = false;       // zero < |v|^2 (set once a contact point was found)
  int32_t crash_result = 0;  // body_wall_crash's result on a crash
  int32_t crash_turn = 0;    // its turn on a crash; the glance's turn on a glance
  bool degenerate = false;   // a wall strip with a zero-length edge was skipped
};

// ---- the routines -------------------------------------------------------------------------

// The wall pass. zero is the program's zero as the contact pass passes it;
// out may be null.
void body_walls(uint32_t car, uint32_t body, double zero, body_walls_result* out);

// The body-shell matrix as the current matrix: the body's matrix (+20), its
// translation moved by car +144 along the Y axis, then turned by the
// negated shell angles z (+168), y (+166), x (+164).
void mtx_load_body_shell(uint32_t car, uint32_t body);

// A wall plane along the edge from e0 towards (x1, z1): g = vorn_atan2(e0.x
// - x1, e0.z - z1, default), N = (cos g, 0, -sin g), R = e0 moved by
// distance along N (y kept), out_e0 = e0.
void wall_along_edge(const double e0[3], double x1, double z1, double distance,
                     uint32_t default_angle, double out_e0[3], double n[3], double r[3]);

// The box (guest address) lifted out of the plane record with the current
// matrix as the caller placed it (body_box_lift_out_placed): the contact
// mask, *depth the lift depth.
uint32_t box_push_out(uint32_t body, uint32_t plane, uint32_t box, double* depth);

// Copies a 36-byte plane record word by word.
void plane_copy(uint32_t destination, uint32_t source);

// Forgets that the degenerate-strip message was logged (tests).
void body_walls_reset();
