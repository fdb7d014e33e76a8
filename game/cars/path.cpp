// The course path: row steps, node tracking, senses, steering, lane points,
// the kinematic path step and the driven cars' field routines.
//
// Arithmetic is single precision: each difference, product, quotient and
// sum is rounded to a float as formed, in the order written. Angles are
// 16-bit; the differences that wrap are taken as s16 before dividing.
#include "game/cars/path.h"

#include <cmath>
#include <limits>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/car_setup.h"
#include "game/cars/contact_pass.h"
#include "game/cars/gears.h"
#include "game/cars/ground.h"
#include "game/cars/ground_under.h"
#include "game/cars/road.h"
#include "game/cars/view_shake.h"
#include "game/course/course_services.h"
#include "game/race/race_cars.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

namespace {

// Keeps only the low 16 bits, so angle sums wrap round a full turn: 0x7FFF + 2 is stored as
// 0x8001, read back as -0x7FFF.
inline void store_s16(uint32_t address, int32_t v) { kt_w16(address, uint16_t(uint32_t(v))); }
inline uint32_t flags(uint32_t car) { return kt_r32(car + k_car_flags); }

// N, the last row index.
inline int64_t last_row() { return int32_t(kt_r32(k_course_length)); }
// The offset is in bytes, not rows: k_car_node_row holds the row index times 28, and the same
// offset also addresses the car's lane table.
inline uint32_t centre_row(uint32_t offset) { return kt_r32(k_centre_rows_word) + offset; }

// Whether the angle difference a - b lies in [0x4000, 0xC000) turns.
inline bool beyond(int32_t a, int32_t b) { return ((uint32_t(a - b) - 0x4000u) & 0x8000u) == 0; }
// Whether the angle difference a - b lies outside (-0x4000, 0x4000].
inline bool against(int32_t a, int32_t b) { return ((uint32_t(a - b) + 0x4000u) & 0x8000u) != 0; }

// The heading of the row line from P to the row after it (Q = P + 28),
// with the default given.
inline int32_t row_heading(uint32_t p, uint32_t dflt) {
  // Subtracting Q from P fits the convention of this code, where a car moves by subtracting sin
  // and cos of its heading; the result therefore points from P towards Q.
  const uint32_t q = p + k_path_row_size;
  return vorn_atan2(sub(kt_rf32(p + k_path_row_x), kt_rf32(q + k_path_row_x)),
                    sub(kt_rf32(p + k_path_row_z), kt_rf32(q + k_path_row_z)), dflt);
}

inline void fill_step(path_step_record *out, uint32_t row, double dx, double dz, bool passed) {
  if (!out) return;
  out->centre_row = row;
  out->dx = float(dx);
  out->dz = float(dz);
  out->one = 1;
  out->passed = passed ? 1 : 0;
}

// follow_path's notes for its adapter.
struct follow_left {
  double d2;       // the squared distance to the target
  bool advanced;   // the row step was a forward one
  path_step_record step;
};
// Overwritten by each call of car_follow_path_kept, so car_follow_path_abi has to read it before
// another car is driven.
follow_left g_follow{};

}  // namespace

// ---- row tracking ----------------------------------------------------------

uint32_t car_path_advance_from(uint32_t car, uint32_t dflt, bool *passed,
                               path_step_record *out) {
  // Tests whether the car has gone past its current row. The direction from the car back to the
  // row is compared with the direction of the row line; a quarter turn or more between them means
  // the row lies behind. A car straight past the row gives a difference of 0x8000 (passed), one
  // straight before it gives 0 (not passed).
  const uint32_t d = kt_r16(car + k_car_node_row);
  const uint32_t p = centre_row(d);
  const double dx = sub(kt_rf32(car + k_car_x), kt_rf32(p + k_path_row_x));
  const double dz = sub(kt_rf32(car + k_car_z), kt_rf32(p + k_path_row_z));
  const int32_t h = vorn_atan2(dx, dz, dflt);
  // h is handed on as the default, so if vorn_atan2 falls back to it the difference is 0 and the
  // car stays on its row.
  const int32_t s = row_heading(p, uint32_t(h));
  const bool past = beyond(h, s);
  if (past) {
    const int64_t next = int64_t(d) + k_path_row_size;
    // Row N itself is still a valid place; only an offset beyond it goes back to 0. With N = 100,
    // 2772 steps to 2800, and 2800 steps to 2828, which exceeds 2800 and becomes 0.
    kt_w16(car + k_car_node_row, last_row() * k_path_row_size < next ? 0 : uint16_t(next));
  }
  // The polygon and the returned lane row both belong to the row that was tested, even when the
  // car has just been moved on to the next one.
  kt_w32(car + k_car_road_polygon, kt_r16(p + k_path_row_quad));
  if (passed) *passed = past;
  fill_step(out, p, dx, dz, past);
  return kt_r32(car + k_car_lane_table) + d;
}

uint32_t car_path_advance(uint32_t car, bool *passed) {
  return car_path_advance_from(car, 0, passed);
}

uint32_t car_path_retreat_from(uint32_t car, uint32_t dflt, bool *passed,
                               path_step_record *out) {
  const uint32_t d = kt_r16(car + k_car_node_row);
  // Tests the row before the car's, and offset 0 wraps to row N. Since offsets are multiples of
  // 28, d > 27 means there is at least one row to go back to.
  const uint32_t c = d > 27 ? d - k_path_row_size : uint32_t(last_row() * k_path_row_size);
  const uint32_t p = centre_row(c);
  // The differences are the mirror of the forward step, row minus car, so the row counts as passed
  // once the car lies before it along the path.
  const double dx = sub(kt_rf32(p + k_path_row_x), kt_rf32(car + k_car_x));
  const double dz = sub(kt_rf32(p + k_path_row_z), kt_rf32(car + k_car_z));
  const int32_t h = vorn_atan2(dx, dz, dflt);
  const int32_t s = row_heading(p, uint32_t(h));
  const bool past = beyond(h, s);
  if (past) kt_w16(car + k_car_node_row, uint16_t(c));
  // The polygon comes from the old row d, while the lane row returned is that of c whether or not
  // the car stepped back. The forward step differs: it takes both from the row it tested.
  kt_w32(car + k_car_road_polygon, kt_r16(centre_row(d) + k_path_row_quad));
  if (passed) *passed = past;
  fill_step(out, p, dx, dz, past);
  return kt_r32(car + k_car_lane_table) + c;
}

uint32_t car_path_retreat(uint32_t car, bool *passed) {
  return car_path_retreat_from(car, 0, passed);
}

uint32_t car_path_node(uint32_t car, uint32_t dflt, path_step_record *out) {
  // This flag, set by car_heading_sense from the car's real movement, picks the direction of the
  // row step. Which way the car aims is a separate flag, k_car_flag_backwards.
  if (flags(car) & k_car_flag_against_path) {
    return kt_dcall(k_fn_car_path_retreat,
                    [=] { return car_path_retreat_from(car, dflt, nullptr, out); });
  }
  return car_path_advance_from(car, dflt, nullptr, out);
}

bool car_track_node(uint32_t car) {
  // Bit 1 is dropped, so a mask of 0x0002 alone counts as no surface. A mask that remains non-zero
  // also serves as the default angle of the row step.
  const uint32_t m = kt_r16(car + k_car_surface_mask) & 0xFFFD;
  bool back = false;
  if (m != 0) {
    if (flags(car) & k_car_flag_against_path) {
      car_path_retreat_from(car, m, nullptr);
      back = true;
    } else {
      kt_dcall(k_fn_car_path_advance, [=] { car_path_advance_from(car, m, nullptr); });
    }
  } else {
    // Without a surface no row is tested: the row is set again from the path node found by the
    // last call, turned from an index into a byte offset (node 5 gives 140).
    kt_w16(car + k_car_node_row, uint16_t(kt_r16(car + k_car_path_node) * k_path_row_size));
  }
  // The old nodes must be copied before the lines below overwrite them.
  kt_w16(car + k_car_prev_path_node, kt_r16(car + k_car_path_node));
  kt_w16(car + k_car_prev_quad_node, kt_r16(car + k_car_quad_node));
  // The nodes are looked up by road polygon, which a row step above has just refreshed; hence the
  // lookup comes last.
  const uint32_t e = kt_r32(k_section_nodes_word) + k_quad_node_size * kt_r32(car + k_car_road_polygon);
  kt_w16(car + k_car_path_node, kt_r16(e));
  kt_w16(car + k_car_quad_node, kt_r16(e + 2));
  return back;
}

// ---- senses ----------------------------------------------------------------

void car_heading_sense(uint32_t car, uint32_t dflt) {
  const double x = kt_rf32(car + k_car_x), z = kt_rf32(car + k_car_z);
  const double px = kt_rf32(car + k_car_prev_x), pz = kt_rf32(car + k_car_prev_z);
  int32_t h;
  // A car that has not moved at all has no direction of movement, so its yaw stands in for it.
  if (x != px || z != pz) {
    h = vorn_atan2(sub(px, x), sub(pz, z), dflt);
  } else {
    h = kt_rs16(car + k_car_yaw);
  }
  // Against the path means a quarter turn or more off the road direction. A difference of exactly
  // 0x4000 counts as against, one of -0x4000 does not.
  const bool back = against(h, kt_rs16(car + k_car_road_dir));
  car_flags_change(car, k_car_flag_against_path, back ? k_car_flag_against_path : 0);
  // The position is kept in both cases, so the next call measures the movement since this one.
  kt_wf32(car + k_car_prev_x, x);
  kt_wf32(car + k_car_prev_z, z);
}

int32_t car_aim_sense(uint32_t car) {
  const int32_t road = kt_rs16(car + k_car_road_dir);
  // Works on the travel direction rather than on movement, so it also gives an answer for a
  // standing car.
  const bool back = against(kt_rs16(car + k_car_travel_dir), road);
  car_flags_change(car, k_car_flag_backwards, back ? k_car_flag_backwards : 0);
  // The result is not wrapped to 16 bits: a road direction of -0x7000 returns -0xB000.
  return road - 0x4000;
}

// ---- steering --------------------------------------------------------------

int32_t car_steer_along_path(uint32_t car, uint32_t dflt, steer_record *out) {
  // Taken before car_path_node, which can change the row offset; the adapter hands out this old
  // row in r5.
  const uint32_t r0 = centre_row(kt_r16(car + k_car_node_row));
  const bool forward = (flags(car) & k_car_flag_against_path) == 0;
  const uint32_t before = kt_r32(car + k_car_steering);
  const uint32_t l = car_path_node(car, dflt);
  // Driving backwards takes the hint of the row before and negates it, since a bend to one side is
  // a bend to the other side when driven the other way.
  const int32_t r = (flags(car) & k_car_flag_backwards)
                        ? -kt_rs16(l - k_path_row_size + k_path_row_hint)
                        : kt_rs16(l + k_path_row_size + k_path_row_hint);
  steer_record note{};
  if (r != 0) {
    const int32_t f = kt_rs16(car + k_car_steer_angle);
    // A smoothing filter that settles near 4 x r, gaining r and losing a quarter of itself each
    // call. With r = 100 it goes 0, 100, 175, 231. Division rounds toward zero, so it stops
    // changing once it is within 3 of the goal.
    const int32_t change = (4 * r - f) / 4;
    const int32_t filter = int16_t(uint16_t(uint32_t(f + change)));
    store_s16(car + k_car_steer_angle, filter);
    // The shift drops the lowest bit, so a filter value of 175 gives 87 and a steering word of
    // -696.
    const int32_t word = -(filter >> 1) * 8;
    kt_w32(car + k_car_steering, uint32_t(word));
    // The fifth value is the carry an arithmetic right shift leaves on PowerPC: set when a
    // negative number loses a one bit.
    note = {uint32_t(word), r0, kt_r16(car + k_car_node_row), uint32_t(change),
            uint32_t(filter < 0 && (filter & 1)), forward};
  } else {
    // With a zero hint the steering comes from the car's own turn rate. The clamp makes the
    // negated rate fit a signed byte, one of the four samples packed into the history word.
    int32_t a = kt_rs16(car + k_car_turn_rate);
    if (a > 127) a = 127;
    if (a < -127) a = -127;
    const uint32_t history = (kt_r32(k_steer_history) << 8) | (uint32_t(-a) & 0xFF);
    // There is one history word, not one per car, so every car steered through this branch adds
    // its sample to the same four.
    kt_w32(k_steer_history, history);
    const int32_t sum = int8_t(history >> 24) + int8_t(history >> 16) + int8_t(history >> 8) +
                        int8_t(history);
    // The shift rounds down rather than toward zero: after a reset, a turn rate of 41 gives a sum
    // of -41 and a mean of -11.
    const int32_t mean = int8_t(uint8_t(uint32_t(sum >> 2)));
    // Averages the mean, scaled by 256, with the previous steering word. A mean of -127 and a
    // previous word of 0 give -16256, and a steer angle of 2032.
    const int32_t word = (mean * 256 + int32_t(before)) >> 1;
    kt_w32(car + k_car_steering, uint32_t(word));
    store_s16(car + k_car_steer_angle, (-word) >> 3);
    // The carry follows the shift of -word by 3: it is set when word is positive and any of its
    // low three bits is lost. The last value is true whatever the path direction, so the adapter
    // writes r5 and r6 after this branch.
    note = {before, history >> 24, uint32_t(int32_t(int8_t(history >> 16))), (history >> 8) & 0xFF,
            uint32_t(word > 0 && (word & 7) != 0), true};
  }
  if (kt_r8(k_frame_counter_low) == 0) car_flags_set(car, k_car_flag_path_step);
  if (out) *out = note;
  return r;
}

void path_steer_history_reset() { kt_w32(k_steer_history, 0); }

// ---- lane points -----------------------------------------------------------

uint32_t path_lane_index(uint32_t car, uint32_t k) {
  // Turns the byte offset into a row index and looks k rows ahead. The wrap takes off N, not N +
  // 1: with N = 100, row 99 and k = 3 give 102, hence row 2. It is done once, so the sum must not
  // exceed 2N.
  int64_t i = int64_t(kt_r16(car + k_car_node_row) / k_path_row_size) + k;
  if (i > last_row()) i -= last_row();
  return uint32_t(i);
}

uint32_t path_lane_point(uint32_t car, uint32_t lane, uint32_t k) {
  const uint32_t table = kt_r32(kt_r32(k_lane_points_word) + 4 * lane);
  return table + k_lane_point_size * path_lane_index(car, k);
}

uint32_t car_lane_of(uint32_t car) {
  // Each course has eight bytes here; the lowest bit of the grid slot picks between two
  // neighbouring ones, so odd and even slots get their own lanes.
  return kt_r8(k_start_bytes + k_start_lane_even + 8 * kt_r8(k_course) +
               (kt_r8(car + k_car_grid_slot) & 1));
}

uint32_t car_lane_point(uint32_t car) { return path_lane_point(car, car_lane_of(car), 3); }

// ---- driving ---------------------------------------------------------------

int32_t car_follow_path_kept(uint32_t car, uint32_t dflt) {
  // Moves the car one step towards the next row. The distance divided by the step length gives the
  // number of steps left, and each angle and the height close that share of their gap. The notes
  // are cleared first so the adapter sees nothing of an earlier car.
  g_follow = follow_left{};
  const uint32_t l = car_path_node(car, dflt, &g_follow.step);
  g_follow.advanced = (flags(car) & k_car_flag_against_path) == 0;
  const bool back = (flags(car) & k_car_flag_backwards) != 0;
  const uint32_t t = back ? l - k_path_row_size : l + k_path_row_size;
  double tx = kt_rf32(t + k_path_row_x), ty = kt_rf32(t + k_path_row_y), tz = kt_rf32(t + k_path_row_z);
  const bool rolling = kt_r8(k_rolling_start_flag) == 1;
  // In a rolling start only the x and z of the target come from the lane point three rows ahead;
  // height, speed, pitch and roll are still those of row t.
  if (rolling) {
    const uint32_t p = car_lane_point(car);
    tx = kt_rf32(p);
    tz = kt_rf32(p + 4);
  }
  kt_wf32(car + k_car_target_speed, mul(kt_rf32(car + k_car_speed_factor), kt_rf32(t + k_path_row_speed)));

  const double x = kt_rf32(car + k_car_x), y = kt_rf32(car + k_car_y), z = kt_rf32(car + k_car_z);
  const double ex = sub(tx, x), ez = sub(tz, z);
  // Height is left out: the distance is measured on the ground plane only.
  const double d2 = add(mul(ex, ex), mul(ez, ez));
  g_follow.d2 = d2;
  const double dist = vorn_sqrtf(float(d2));
  const double step = mul(kt_rf32(k_path_step_scale_word), kt_rf32(car + k_car_pace));
  double q = quo(dist, step);
  const int32_t steps = kt_round_i32(q);
  // The unclamped count is what the caller gets back. Close to the target, n and q are both
  // replaced, so that the angles, divided by n, and the height, divided by q, do not jump in the
  // last steps.
  int32_t n = steps;
  if (n < k_follow_min_steps) {
    n = k_follow_min_steps;
    q = kt_rf32(k_slow_approach_k);
  }

  const int32_t th = vorn_atan2(sub(x, tx), sub(z, tz), k_follow_default_heading);
  const int32_t travel = kt_rs16(car + k_car_travel_dir);
  // The s16 cut takes the shorter way round. From travel 0x7FF0 to a target at -0x7FF0 the raw
  // difference is -65504, which wraps to 32; with n = 8 the car turns by 4.
  int32_t dh = int16_t(uint16_t(uint32_t(th - travel))) / n;
  // Pitch and roll are subtracted without that wrap, so they move through zero rather than across
  // the half turn.
  const int32_t dp = (kt_rs16(t + k_path_row_pitch) - kt_rs16(car + k_car_pitch)) / n;
  const int32_t dr = (kt_rs16(t + k_path_row_roll) - kt_rs16(car + k_car_roll)) / n;
  // The row keeps its heading in quarter units: 0x3000 times 4 is the angle 0xC000.
  const int32_t dy =
      int16_t(uint16_t(4 * kt_r16(t + k_path_row_heading) - uint32_t(kt_rs16(car + k_car_yaw)))) / n;

  if (kt_r32(car + k_car_state_routine) == k_fn_car_pit_out_field &&
      kt_r8(k_state_running) == k_follow_goal_state && !back &&
      int32_t(kt_r32(k_state_timer)) > k_follow_goal_timer) {
    // In this one state of a car leaving the pit, the turn per step is limited to either side;
    // everywhere else dh is used as it is.
    if (dh > k_follow_goal_turn) dh = k_follow_goal_turn;
    if (dh < -k_follow_goal_turn) dh = -k_follow_goal_turn;
  }

  const int32_t heading = int16_t(uint16_t(uint32_t(travel + dh)));
  store_s16(car + k_car_travel_dir, heading);
  // car_steer_along_path reads this turn rate when the row has no hint, so the path step has to
  // run before the steering.
  store_s16(car + k_car_turn_rate, dh);
  // Normally the body turns towards the row's heading while the car travels along its own, and the
  // angle between them is the rear slip. In a rolling start or backwards the body simply points
  // along the travel, without slip.
  if (rolling || back) {
    store_s16(car + k_car_yaw, heading);
    store_s16(car + k_car_rear_slip, 0);
  } else {
    const int32_t yaw = int16_t(uint16_t(uint32_t(kt_rs16(car + k_car_yaw) + dy)));
    store_s16(car + k_car_yaw, yaw);
    store_s16(car + k_car_rear_slip, yaw - heading);
  }
  store_s16(car + k_car_pitch, kt_rs16(car + k_car_pitch) + dp);
  store_s16(car + k_car_roll, kt_rs16(car + k_car_roll) + dr);

  float s, c;
  vorn_sincos(uint32_t(heading), &s, &c);
  const double ms = mul(s, step), mc = mul(c, step);
  kt_wf32(car + k_car_vx, -ms);
  kt_wf32(car + k_car_vz, -mc);
  // The car moves a full step along its new heading, not straight at the target, so it curves in
  // as the heading closes.
  kt_wf32(car + k_car_x, sub(x, ms));
  kt_wf32(car + k_car_z, sub(z, mc));
  // Divides by the unrounded q, unlike the angles: 2 units of height with q = 4 give 0.5 per step.
  kt_wf32(car + k_car_y, add(y, quo(sub(ty, y), q)));
  return steps;
}

int32_t car_follow_path(uint32_t car) { return car_follow_path_kept(car, 0); }

uint32_t car_autodrive(uint32_t car) {
  car_gear_auto(car);
  // The result is used only as the default angle of the row step.
  const uint32_t dflt = car_speed_step(car);
  car_follow_path_kept(car, dflt);
  ground_probe_result r{};
  const double x = kt_rf32(car + k_car_x), y = kt_rf32(car + k_car_y), z = kt_rf32(car + k_car_z);
  // Read after the path step, because that step moves the car and sets its road polygon; both are
  // the starting point of the probe.
  const int32_t polygon = int32_t(kt_r32(car + k_car_ground_polygon));
  const int32_t road = int32_t(kt_r32(car + k_car_road_polygon));
  kt_dcall(k_fn_ground_probe, [&] { ground_probe_car(&r, x, y, z, polygon, road); });
  // The probed ground height replaces the one the path step worked out.
  kt_wf32(car + k_car_y, r.height);
  kt_w32(car + k_car_ground_polygon, uint32_t(r.polygon));
  kt_w32(car + k_car_road_polygon, uint32_t(r.road_polygon));
  // The path step has changed yaw, pitch and roll, so a rotation made from the old angles no
  // longer fits.
  car_flags_clear(car, k_car_flag_rotation_valid);
  car_node_from_section(car);
  car_set_distance(car);
  car_node_record(car);
  car_motion_check_call(car);
  car_motion_update_call(car);
  // car_demo_field passes this byte on as the default angle of the steering.
  return kt_r8(k_racer_index);
}

void car_roll_on(uint32_t car) {
  // Rolls the car straight on along its travel direction. The pace is used without the path step's
  // scale, and height and angles are not touched here.
  if (kt_r8(car + k_car_spin_count) != 0) kt_dcall(k_fn_car_spin_step, [=] { car_spin_step(car); });
  float s, c;
  vorn_sincos(uint32_t(kt_rs16(car + k_car_travel_dir)), &s, &c);
  const double v = kt_rf32(car + k_car_pace);
  const double ms = mul(s, v), mc = mul(c, v);
  kt_wf32(car + k_car_vx, -ms);
  kt_wf32(car + k_car_vz, -mc);
  kt_wf32(car + k_car_x, sub(kt_rf32(car + k_car_x), ms));
  kt_wf32(car + k_car_z, sub(kt_rf32(car + k_car_z), mc));
}

namespace {
// The demo field up to its road measure, which the adapter runs itself.
void demo_field_before_measure(uint32_t car) {
  // Cleared before the drive so that the car aims at the row ahead. The order matters:
  // car_autodrive sets the turn rate and row that car_steer_along_path then uses.
  car_flags_clear(car, k_car_flag_backwards);
  const uint32_t a = car_autodrive(car);
  car_steer_along_path(car, a);
  kt_dcall(k_fn_car_sit_on_road, [=] { car_sit_on_road(car, 0); });
  kt_dcall(k_fn_car_path_sides, [=] { car_path_sides(car); });
  const int32_t v = car_view_shake(car);
  // v and t are the default polygon and road polygon of the ground probe below. Without a short
  // shake, a speed under 3 gives 6, otherwise twice the shake phase: phase 5 gives 10.
  int32_t t;
  if (kt_r32(car + k_car_short_shake) != 0) {
    t = v;
  } else if (int32_t(kt_r32(car + k_car_speed)) < 3) {
    t = 6;
  } else {
    t = 2 * int32_t(kt_r16(car + k_car_shake_phase));
  }
  kt_dcall(k_fn_car_find_ground_plane, [=] { car_find_ground_plane(car, v, t); });
  kt_dcall(k_fn_car_view_frame, [=] { car_view_frame_on_course(car); });
}
}  // namespace

void car_demo_field(uint32_t car) {
  demo_field_before_measure(car);
  car_measure_road(car);
}

uint32_t car_path_sides(uint32_t car) {
  // The lane transforms are built in the current matrix, so the caller's matrix is saved here and
  // put back at the end.
  const mtx_saved saved = mtx_save();
  const uint32_t offset = kt_r16(car + k_car_node_row);
  int32_t e = 0;
  for (uint32_t i = 0; i < k_lane_count; ++i) {
    const uint32_t p = kt_r32(kt_r32(k_lane_list_word) + k_lane_entry_size * i) + offset;
    e = row_heading(p, 0);
    // Moves the row point to the origin and turns the row line onto an axis; the x that comes out
    // is then the car's sideways distance from that lane. The turn is about the vertical, so the
    // height put in does not affect it.
    mtx_identity();
    mtx_rotate_y_neg(uint32_t(-e));
    mtx_translate(-kt_rf32(p + k_path_row_x), -kt_rf32(p + k_path_row_y), -kt_rf32(p + k_path_row_z));
    const double in[3] = {kt_rf32(car + k_car_x), kt_rf32(k_image_zero), kt_rf32(car + k_car_z)};
    double out[3];
    mtx_apply_point(in, out);
    kt_wf32(car + k_car_lane_offsets + 4 * i, out[0]);
  }
  car_slowness(car);
  mtx_restore(saved);
  // The heading of the last lane's row, which car_path_sides_abi leaves in r10.
  return uint32_t(e);
}

void path_recording_begin() {
  // The count and the byte are cleared even when recording is off; only a switch of exactly 1
  // turns it on.
  kt_w16(k_path_recording_count, 0);
  kt_w8(k_path_recording_byte, 0);
  const bool on = kt_r32(k_path_recording_switch) == 1;
  kt_w8(k_path_recording_on, on ? 1 : 0);
  if (!on) return;
  const uint32_t row =
      uint32_t(uint64_t(k_path_recording_rows) + uint64_t(k_path_row_size) * uint64_t(last_row() + 1));
  // Fills the row after row N with ones as an end mark: four words and six halfwords make the 28
  // bytes of a row.
  for (uint32_t w = 0; w < 4; ++w) kt_w32(row + 4 * w, 0xFFFFFFFF);
  for (uint32_t h = 0; h < 6; ++h) kt_w16(row + 16 + 2 * h, 0xFFFF);
}

// ---- lane helpers ----------------------------------------------------------

void car_onto_lane(uint32_t car) {
  const uint32_t p = car_lane_point(car);
  // Copied as raw words, so the floats arrive bit for bit; y keeps its value.
  kt_w32(car + k_car_x, kt_r32(p));
  kt_w32(car + k_car_z, kt_r32(p + 4));
}

void car_lane_speed(uint32_t car) {
  const uint32_t speed = kt_r32(k_lane_start_speed_k);
  kt_w32(car + k_car_prev_pace, speed);
  kt_w32(car + k_car_pace, speed);
  kt_w32(car + k_car_speed_factor, kt_r32(k_lane_start_factor_k));
}

uint32_t car_released(uint32_t car) {
  const uint32_t slot = kt_r8(car + k_car_grid_slot);
  if (slot & 0x20) return 0;
  // The guest's shift takes six bits of the count: 32 and more give 0.
  const uint32_t shift = slot & 0x3F;
  // Returns the whole shifted mask, not 0 or 1; the car's own bit is bit 0. Slot 2 with mask 0x0C
  // gives 3, and with mask 0x08 gives 2, non-zero although its own bit is clear.
  return shift >= 32 ? 0 : kt_r32(k_link_racer_mask) >> shift;
}

void lane_point_left(uint32_t car, bool full) {
  const uint32_t i = path_lane_index(car, 3);
  kt_ctx.r[9] = k_path_row_size;
  kt_ctx.r[10] = k_lane_point_size * i;
  if (full) {
    kt_ctx.r[4] = 3;
    kt_ctx.r[6] = i;
    // car_lane_point uses the same index i, so taking off the point's offset leaves the start of
    // the lane's table.
    kt_ctx.r[5] = car_lane_point(car) - k_lane_point_size * i;
  }
}

void car_lane_left(uint32_t car) {
  kt_ctx.r[2] = k_lane_start_r2;
  kt_ctx.f[1] = kt_rf32(k_lane_start_factor_k);
  kt_ctx.f[2] = kt_rf32(car + k_car_z);
}

void grid_path_taken_left(uint32_t car) {
  kt_ctx.r[2] = k_grid_path_r2;
  kt_ctx.r[6] = 4 * kt_r8(k_course);
  kt_ctx.f[1] = kt_rf32(car + k_car_speed_factor);
  kt_ctx.f[2] = kt_rf32(k_grid_speed_k);
  kt_ctx.r[4] = kt_r8(car + k_car_grid_slot);
  kt_ctx.r[5] = car_released(car);
}

// ---- adapters --------------------------------------------------------------

namespace {
// The registers a row step leaves: the lane row in r3, the row offset in r6.
void step_left(uint32_t lane_row, uint32_t car) {
  kt_ctx.r[3] = lane_row;
  kt_ctx.r[6] = kt_r16(car + k_car_node_row);
}
}  // namespace

void car_path_advance_abi() {
  const uint32_t car = kt_ctx.r[12];
  // r3 carries the default angle in and the lane row out, so it is read before step_left
  // overwrites it.
  step_left(car_path_advance_from(car, kt_ctx.r[3], nullptr), car);
}

void car_path_retreat_abi() {
  const uint32_t car = kt_ctx.r[12];
  // Read before the step, which may change the car's offset; r7 needs the old row.
  const uint32_t d = kt_r16(car + k_car_node_row);
  path_step_record note{};
  const uint32_t lane_row = car_path_retreat_from(car, kt_ctx.r[3], nullptr, &note);
  kt_ctx.r[3] = lane_row;
  // The rows the mirror step read: the one it stepped to, the one after
  // it, the old one and the car's lane row.
  kt_ctx.r[5] = note.centre_row;
  kt_ctx.r[6] = note.centre_row + k_path_row_size;
  kt_ctx.r[7] = centre_row(d);
  kt_ctx.r[8] = lane_row;
  kt_ctx.f[3] = kt_rf32(note.centre_row + k_path_row_x);
  kt_ctx.f[4] = kt_rf32(note.centre_row + k_path_row_z);
  kt_ctx.f[5] = kt_rf32(note.centre_row + k_path_row_size + k_path_row_x);
  kt_ctx.f[6] = kt_rf32(note.centre_row + k_path_row_size + k_path_row_z);
}

void car_track_node_abi() {
  const bool back = car_track_node(kt_ctx.r[12]);
  // CR0 reads as negative after a backward step and as equal otherwise, with the summary overflow
  // bit of XER copied into its lowest bit.
  kt_set_crf_bits(0, (back ? 8u : 2u) | kt_ctx.xer >> 31);
  kt_ctx.r[0] = kt_ctx.lr;
}

void car_steer_along_path_abi() {
  steer_record note{};
  kt_ctx.r[3] = uint32_t(car_steer_along_path(kt_ctx.r[12], kt_ctx.r[3], &note));
  kt_ctx.r[4] = note.r4;
  // After a hint taken against the path, r5 and r6 are not written here.
  if (note.forward) {
    kt_ctx.r[5] = note.r5;
    kt_ctx.r[6] = note.r6;
  }
  kt_ctx.r[7] = note.r7;
  if (note.ca) {
    kt_ctx.xer |= k_xer_ca;
  } else {
    kt_ctx.xer &= ~k_xer_ca;
  }
}

void car_follow_path_abi() {
  const uint32_t car = kt_ctx.r[12];
  (void)car_follow_path_kept(car, kt_ctx.r[3]);
  // A forward row step that passed its row leaves the row offset in r6 (its
  // r3 is replaced by the heading).
  if (g_follow.advanced && g_follow.step.passed) kt_ctx.r[6] = kt_r16(car + k_car_node_row);
  kt_ctx.r[3] = uint32_t(kt_rs16(car + k_car_travel_dir));
  kt_ctx.r[24] = (flags(car) & k_car_flag_backwards) ? 1 : 0;
  kt_ctx.f[0] = 0.0;
  kt_ctx.f[3] = 1.5;
  const double d2 = g_follow.d2;
  // f4 gets half the squared distance only for a positive, finite, normal value; zero, denormals,
  // infinity and NaN leave it as it was.
  if (d2 > 0 && std::isfinite(d2) && float(d2) >= std::numeric_limits<float>::min()) {
    kt_ctx.f[4] = double(float(d2 * 0.5));
  }
  // CR1 from the class of the squared distance: LT negative, GT positive,
  // EQ zero, SO (unordered) NaN.
  uint32_t bits = 0;
  // NaN is tested first because every comparison with it is false, and it would otherwise end up
  // as equal.
  if (std::isnan(d2)) {
    bits = 1;
  } else if (d2 < 0) {
    bits = 8;
  } else if (d2 > 0) {
    bits = 4;
  } else {
    bits = 2;
  }
  kt_set_crf_bits(1, bits);
}

void car_demo_field_abi() {
  // The road measure runs through its own adapter here, so that the registers it leaves are the
  // ones the caller sees.
  demo_field_before_measure(kt_ctx.r[12]);
  car_measure_road_abi();
}

void car_path_sides_abi() {
  const uint32_t car = kt_ctx.r[12];
  kt_ctx.r[10] = car_path_sides(car);
  kt_ctx.r[3] = kt_r32(car + k_car_lane_table) + kt_r16(car + k_car_node_row);
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_lane_point KT_NATIVE(path_lane_point)
CARS_PATH_ROUTINES(KT_ROUTINE_FORMS)
