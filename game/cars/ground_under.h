// The ground under a point, as the rigid-body car needs it: the curved
// probe (ground.h) with a short search round the point when it falls into a
// hole of the grid, the ground plane under a point (unit normal, ground
// point and a point raised above it), the wheels against the ground, the
// lifting of the body out of the ground, and the body's collision box
// against the ground (the contact solver of contacts.h). The link layer's
// dead reckoning asks for the ground under remote cars through
// port_link_ground.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (ground_map.h). Every routine that
// borrows the current matrix (f20-f31) puts it back rounded.
//
// Routine rows (CARS_GROUND_UNDER_ROUTINES in car_routines.h) and their
// native routines where the names differ:
//   ground_under              ground_under_point
//   body_box_on_ground        box_on_ground
//   body_box_on_ground_inner  box_on_ground (with the guest body's leftovers)
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/rigid_body.h"

// ---- the ground plane record (36 bytes, big-endian f32) -------------------------------------

constexpr uint32_t k_ground_plane_normal = 0;   // unit normal x, y, z
constexpr uint32_t k_ground_plane_raised = 12;  // ground point + lift x normal
constexpr uint32_t k_ground_plane_point = 24;   // ground point (x, height, z)
constexpr uint32_t k_ground_plane_bytes = 36;
static_assert(k_ground_plane_point + 12 == k_ground_plane_bytes);

// ---- the body's fields used here (offsets from the body) -----------------------------------

// The body's ground plane record: normal at k_body_ground_axis (+1344).
constexpr uint32_t k_body_ground_plane = k_body_ground_axis;
constexpr uint32_t k_body_ground_raised = k_body_ground_plane + k_ground_plane_raised;  // +1356
constexpr uint32_t k_body_ground_point = k_body_ground_plane + k_ground_plane_point;    // +1368
// u32: the box lift-out's corner mask.
constexpr uint32_t k_body_box_lift_mask = 1380;
// f32 x 3: the box's contact point with the ground (body axes).
constexpr uint32_t k_body_box_contact = 1396;
// f32 x 3: the first push against the ground (times the pool's zero), and
// the second push.
constexpr uint32_t k_body_box_push = 1408;
constexpr uint32_t k_body_box_push2 = 1420;
// The collision box (contacts.h's layout): the u32 corner count (8), then
// the corners (f32 x 3, body axes) from +1644.
constexpr uint32_t k_body_box = 1640;
constexpr uint32_t k_body_box_corners = k_body_box + 4;
static_assert(k_body_ground_raised == 1356 && k_body_ground_point == 1368);
static_assert(k_body_box_push2 == k_body_box_push + 12);

// Car body flags (+1340) written here.
constexpr uint32_t k_body_all_wheels_down = 0x00000002;
constexpr uint32_t k_body_all_wheels_off = 0x00000004;
constexpr uint32_t k_body_took_off = 0x00000040;        // all four left the ground this field
constexpr uint32_t k_body_box_touches = 0x00020000;

// A wheel record (k_body_wheels + k_body_wheel_bytes x i).
constexpr uint32_t k_wheel_flags = 0;          // u32: the k_wheel_ bits below
constexpr uint32_t k_wheel_point = 4;          // f32 x 3: wheel point, body axes
constexpr uint32_t k_wheel_polygon = 16;       // s32: polygon under the wheel
constexpr uint32_t k_wheel_kind_mask = 20;     // u16: low half of the kind mask under it
constexpr uint32_t k_wheel_height = 52;        // f32: y of the contact point before the ride
constexpr uint32_t k_wheel_ride_height = 56;   // f32: +52 minus the ride length
constexpr uint32_t k_wheel_ground_normal = 140;  // f32 x 3
constexpr uint32_t k_wheel_off = 0x80000000;     // off the ground
constexpr uint32_t k_wheel_left = 0x08000000;    // left the ground this field
constexpr uint32_t k_wheel_landed = 0x04000000;  // came down on the ground this field
constexpr uint32_t k_body_wheel_count = 4;

constexpr uint32_t body_wheel(uint32_t body, uint32_t i) {
  return body + k_body_wheels + k_body_wheel_bytes * i;
}

// ---- native records ------------------------------------------------------------------------

// What ground_under found: the point actually probed (the input, or the
// input moved by the retry step), the ground height there, the polygon (or
// the caller's default), the last road polygon (or the caller's default)
// and the kind mask (1 << surface kind; bit 0 set means no ground).
struct ground_under_result {
  double x;
  double height;
  double z;
  int32_t polygon;
  int32_t road_polygon;
  uint32_t kind_mask;
};

// Bit 0 of a kind mask (kind 0, or nothing found) is k_ground_none
// (system_services.h): it counts as no ground.
// The most probes ground_under makes: the point, then +d in x, in z, in both.
constexpr int k_ground_under_probes = 4;

// Notes for the registers the guest routines leave to their guest callers,
// taken only while an adapter has switched them on: the last probe's found
// flag and kind mask, and the last plane's squared normal length before
// normalising.
struct ground_under_trail {
  int32_t enabled;
  int32_t found;
  uint32_t kind_mask;
  double normal_length_sq;
};
[[nodiscard]] ground_under_trail ground_under_trail_get();
void ground_under_trail_set(const ground_under_trail& trail);
// Module state reset for tests.
void ground_under_reset();

// ---- the routines -------------------------------------------------------------------------

// The ground under point {x, y, z} with the given defaults; *count (when
// given) gets the number of probes made (1 to 4).
void ground_under(ground_under_result* result, int32_t default_polygon,
                  int32_t default_road_polygon, const double point[3], int* count);
// ground_under with *polygon and *road_polygon as the defaults, which get
// the results back; the point gets (probed x, height, probed z). Returns
// the kind mask.
uint32_t ground_under_point(int32_t* polygon, int32_t* road_polygon, double point[3], int* count);

// The link layer's probe of the ground under a remote car's predicted
// position: 1 and *height when any ground lies under the point (kind mask
// bit 0 clear: road or not), else 0 with *height untouched. A point that is
// not finite finds nothing. Leaves the trail as it was.
[[nodiscard]] int port_link_ground(double x, double y, double z, double* height);

// Writes the plane record at the guest address: the ground point of g, the
// normal from two more probes at +d in x and in z (d the pool's half), the
// raised point = ground point + lift x normal.
void ground_plane_at(uint32_t plane, const double point[3], const ground_under_result& g,
                     double lift);

// The ground plane of a body being placed (into the body's record): the
// car's polygon and road polygon follow the probe; returns the road
// polygon's direction angle, also kept in the car record.
uint32_t body_find_ground_reset(uint32_t car, uint32_t body);
// The ground plane under the car's position into the car's plane record
// (k_car_ground_plane); the car's own polygon fields are not changed.
void car_find_ground_plane(uint32_t car, int32_t default_polygon, int32_t default_road_polygon);

// The four wheels against the ground (wheel flags, heights, polygons,
// normals; the body's wheel flags); returns the new contact word of the
// car (+76), also stored there. road_polygon is the first wheel's default.
uint32_t body_wheels_on_ground(uint32_t car, uint32_t body, uint32_t spec, int32_t road_polygon);
// Lifts the body along the ground normal by the largest of the wheels'
// values: a wheel bottom in the ground gives its depth, one above the
// plane gives floor (so with every wheel above and floor <= 0 the body
// stays where it is).
void body_lift_off_stops(uint32_t body, uint32_t spec, double floor);
// The collision box against the ground plane: the lift-out, the contact
// point and the two pushes against the world vector at the guest address.
// Returns non-zero when the box touches the ground. The lift-out's scratch
// lies below the guest stack pointer (contacts.h).
int box_on_ground(uint32_t body, uint32_t vector);
