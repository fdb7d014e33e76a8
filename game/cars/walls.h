// The walls of the cars that have no rigid body, the wall geometry that the
// player's body and the props share, and the scrape sparks.
//
// A car in the pit approach or on its drive after the goal meets the walls
// through the surfaces found under its four wheels (car_walls): a steep
// meeting crashes it, a shallow one pushes it back out along the wall edge
// its wheel crossed, turns it a little and throws a spark. A rival car
// samples a fixed set of points of its body shell against the ground
// polygons once per arming (rival_car_walls) and is pushed out of the wall
// face it reached. wall_of_strip / wall_face choose, of a wall strip's two
// long edges, the one facing a point, with its normal and raised point.
// Four spark emitters are used in turn; a new spark needs the emitter used
// last to have decayed.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). Routines that borrow the
// current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_WALL_ROUTINES in car_routines.h); the native routines
// carry the rows' names. car_wall_push_out, wall_angle and wall_of_strip
// have no rows of their own.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// ---- surface classes and limits ------------------------------------------------------------

// Kind masks (1 << surface kind): the road, the two wall kinds, and kind 0
// or nothing found.
constexpr uint32_t k_wall_mask_road = 0x0002;
constexpr uint32_t k_wall_mask_walls = 0x0060;
constexpr uint32_t k_wall_mask_off = 0x0001;
constexpr uint32_t k_wall_mask_any_off = k_wall_mask_walls | k_wall_mask_off;  // 0x0061
// Wall angles (|polygon direction - travel direction|) from which a car
// crashes into the wall rather than glancing along it.
constexpr uint32_t k_wall_crash_angle_low = 0x1000;
constexpr uint32_t k_wall_crash_angle_high = 0x6FFF;
constexpr uint32_t k_wall_sides = 4;

// The sparks: the player's speed above which one is tried, the largest
// difference of the player's view yaw and heading, the largest strength
// of the last emitter that lets a new one start, the new strength's base,
// the speed a fresh emitter adds, the speeds of kinds 3 and 2, the car
// speed above which the crash shake starts, and its length.
constexpr int32_t k_spark_least_speed = 60;
constexpr int32_t k_spark_yaw_window = 5000;
constexpr int32_t k_spark_decayed = 33;
constexpr uint8_t k_spark_strength_base = 43;
constexpr int32_t k_spark_fresh_speed = 95;
constexpr int32_t k_spark_kind3_speed = 249;
constexpr int32_t k_spark_kind2_speed = 149;
constexpr int32_t k_spark_shake_speed = 59;
constexpr uint8_t k_spark_shake_fields = 24;
constexpr uint32_t k_spark_emitters = 4;
// The body's flag byte (+1343) bit that asks for a scrape spark.
constexpr uint32_t k_body_scrape_byte = 1343;
constexpr uint8_t k_body_scrape_bit = 0x08;

// A rival's wall hit faster than this marks it knocked hard and slows it.
constexpr int32_t k_rival_wall_hard_speed = 179;
constexpr uint32_t k_rival_sample_bytes = 12;
constexpr uint32_t k_rival_samples_max = 32;
// Car +720 loses this bit when a rival is pushed off a wall.
constexpr uint16_t k_car_motion_wall_clear = 0x0200;

// ---- native records ------------------------------------------------------------------------

// The depth of a car's wheel point beyond a wall edge: the side (0-3) whose
// wheel point is measured, the edge's direction angle a and its normal
// angle a + 0x4000, and the depth along that normal.
struct wall_edge_record {
  int32_t side = 0;
  int32_t angle = 0;
  int32_t normal = 0;
  double depth = 0;
};

// A wall strip's four corners c0..c3 (x, y, z).
struct wall_strip {
  double c[4][3] = {};
};

// A wall face: E0 the face edge's first end, E1 its other end, N its unit
// horizontal normal, R = E0 + K(raise) N with y = 0.
struct wall_face_record {
  double e0[3] = {}, e1[3] = {}, n[3] = {}, r[3] = {};
};

// What a rival's push-out leaves of its last sample point W.
struct rival_wall_out {
  double w_r[3] = {};   // W - R
  double w_e0[3] = {};  // W - E0
  double n_r = 0;       // N . (W - R)
  double n_e0 = 0;      // N . (W - E0)
};

// ---- register leftovers ------------------------------------------------------------------
//
// Notes taken by the native work for the adapters (switched on only inside
// them); native results never depend on them.
struct walls_left_record {
  int32_t enabled;
  uint32_t quad;       // the wall polygon's quad address
  uint32_t polygon;    // the wall polygon (the speed once a spark was tried)
  uint32_t mask;       // the masks' AND, then the wheel's mask
  uint32_t angle;      // the wall angle
  double x, z;         // the car's position last written
  int32_t sparked;     // a spark was tried (polygon holds the speed)
  int32_t stage;       // 0 nothing, 1 back on road, 2 crash, 3 pushed out
};
void walls_left_begin();
[[nodiscard]] walls_left_record walls_left_get();
// Module state reset for tests.
void walls_reset();

// ---- the routines ------------------------------------------------------------------------

// The walls of a car without a body, from the surfaces under its wheels.
void car_walls(uint32_t car);

// Pushes the car out of the polygon along the edge its wheel crossed
// deepest (edge A on a tie or a depth that is not a number), turns its
// heading; out (may be null) gets the winning edge.
void car_wall_push_out(wall_edge_record* out, uint32_t car, int32_t polygon);

// The push-out, then a scrape spark.
void car_wall_glance(uint32_t car, int32_t polygon);

// |polygon direction (+62) - car travel direction (+72)| as a signed 16-bit
// difference: 0 to 0x8000.
uint32_t wall_angle(uint32_t car, int32_t polygon);

// The depth of the car's wheel point beyond the edge from S to E (def the
// angle when the edge has no direction).
void wall_edge_depth(wall_edge_record* out, uint32_t car, double ex, double ez, double sx,
                     double sz, uint32_t def);

// A scrape spark in the next emitter; returns its strength or 0 when none
// started. Starts the crash shake when the car is fast.
uint32_t car_scrape_sparks(uint32_t car);

// car_scrape_sparks when the body asks for it (+1343 bit 0x08).
void body_scrape_sparks(uint32_t car, uint32_t body);

// The walls of a rival car: 0 when not armed (0x2000 clear), 1 when no wall
// was met, 2 when pushed out (out, may be null, gets the last sample's
// values). The current matrix is kept.
int rival_car_walls(uint32_t car, rival_wall_out* out);

// The face of the strip that (x, z) is measured against.
void wall_of_strip(wall_face_record* out, const wall_strip& strip, double x, double z);
// wall_of_strip with its four vectors handed out one by one.
void wall_face(const wall_strip& strip, double x, double z, double e0[3], double n[3],
               double r[3], double e1[3]);
// The strip of polygon q's ground quad (corners in order 0..3).
wall_strip wall_strip_of(int32_t polygon);
