// The rivals' driving model: once a field the car steers toward a target
// on the lateral axis of the next path row, at its lane (the offset from
// the path line), which the lane change shifts to pass or avoid cars, the
// slowness pull draws back to the line and the exit path walks to it. The
// heading is held by the road edges and to 1,820 units a field, then the
// car moves by its pace and takes height and attitude from the path row,
// or near the player from the ground under it.
#include <cmath>

#include "game/cars/car_record.h"
#include "game/cars/car_setup.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/path.h"
#include "game/cars/road.h"
#include "game/race/race_cars.h"
#include "game/race/rivals.h"
#include "game/race/rivals_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

// The most the heading turns in a field, in 16-bit units.
constexpr int32_t k_turn_most = 1820;
// A row's drift of more than this is scaled by the car's pace share.
constexpr int32_t k_drift_plain_most = 254;
// The lane change looks at the player within this many ring places and
// from this speed difference on; and at cars within this ring gap.
constexpr int32_t k_dodge_ring_most = 5;
constexpr int32_t k_dodge_speed_least = 40;
constexpr int32_t k_lane_ring_gap_most = 8;
// From this place on a car watches the car ahead, before it the car behind.
constexpr uint32_t k_lane_watch_ahead_place = 19;

// The path row fields the drive reads beyond path.h's.
constexpr uint32_t k_path_row_drift = 22;
// The path triangles' points (three f32 x, y, z).
constexpr uint32_t k_triangle_point_bytes = 12;
// The ground probe kind's bit of a ground that is the path's own triangle.
constexpr uint32_t k_surface_path_triangle = 0x0002;

double rf(uint32_t address) { return kt_rf32(address); }
uint32_t player() { return kt_r32(k_player_car); }

// (s16) of a 32-bit difference: the short way round a 16-bit turn.
int32_t angle_difference(uint32_t a, uint32_t b) { return int16_t(uint16_t(a - b)); }

double limit(double v, double lo, double hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// A shift of size, negative when the sign source is 0 or more.
double signed_shift(double size, double by) { return by >= 0.0 ? -size : size; }

// The car's lateral position in the path frame of the row.
double lateral_in_frame(uint32_t car) {
  const double point[3] = {rf(car + k_car_x), rf(k_image_zero), rf(car + k_car_z)};
  double local[3];
  mtx_unapply_point(point, local);
  return local[0];
}

// ---- the lane change -----------------------------------------------------------------------

struct lane_watch {
  uint32_t other;
  double distance;
  double reference;
};

// The shift of the lane away from the watched car.
double lane_shift(uint32_t car, const lane_watch& w) {
  const double across = sub(rf(w.other + k_car_road_lateral), rf(car + k_car_road_lateral));
  if (std::fabs(across) < rf(k_lane_width_k)) return signed_shift(rf(k_near_dodge_k), across);
  if (w.distance >= rf(k_far_distance_k)) return signed_shift(rf(k_line_step_k), w.reference);
  if (!(w.distance > rf(k_near_distance_k))) return signed_shift(rf(k_near_dodge_k), across);
  return signed_shift(rf(k_middle_dodge_k), rf(w.other + k_car_road_lateral));
}

// A car in the lane band: 0 (no lane change) when nothing is to be
// avoided; otherwise the car to keep clear of, with the distance and the
// reference of the shift's sign.
bool lane_watch_other(uint32_t car, uint32_t other, lane_watch* w) {
  w->other = other;
  w->distance = drive_distance_to(rf(other + k_car_x), rf(other + k_car_z), car);
  const double across = sub(rf(other + k_car_road_lateral), rf(car + k_car_road_lateral));
  if (std::fabs(across) > rf(k_lane_width_k)) return false;
  w->reference = rf(other + k_car_road_lateral);
  return true;
}

bool lane_watch_pick(uint32_t car, lane_watch* w) {
  const uint32_t p = player();
  const uint32_t behind = kt_r32(car + k_car_previous);
  const int32_t speed = int32_t(kt_r32(car + k_car_speed));
  if (behind != p && speed < int32_t(kt_r32(behind + k_car_speed))) {
    return lane_watch_other(car, behind, w);
  }
  const int32_t rings =
      int32_t(kt_r16(car + k_car_ring_index)) - int32_t(kt_r16(p + k_car_ring_index));
  const int64_t speeds = int64_t{speed} - int32_t(kt_r32(p + k_car_speed));
  if (std::abs(rings) > k_dodge_ring_most) return false;
  if (speeds < k_dodge_speed_least && speeds > -k_dodge_speed_least) return false;
  const double to_player = drive_distance_to(rf(p + k_car_x), rf(p + k_car_z), car);
  if (!(to_player > rf(k_player_check_range_k))) {
    if (rf(car + k_car_pace) < rf(k_dodge_least_pace_k)) return false;
    const uint32_t lane = kt_r32(car_grid_record(car) + k_grid_lane_index);
    const double own = rf(p + k_car_lane_offset + 4 * lane);
    if (std::fabs(own) < rf(k_player_offset_least_k) || to_player < rf(k_near_distance_k)) {
      *w = {p, to_player, own};
      return true;
    }
  }
  if (rival_ring_from_player(car) > k_lane_ring_gap_most) return false;
  const uint32_t other = kt_r8(car + k_car_place) > k_lane_watch_ahead_place
                             ? kt_r32(car + k_car_next)
                             : behind;
  return lane_watch_other(car, other, w);
}

void lane_change(uint32_t car) {
  lane_watch w{};
  if (!lane_watch_pick(car, &w)) return;
  kt_wf32(car + k_car_lane_offset, add(rf(car + k_car_lane_offset), lane_shift(car, w)));
}

// ---- steering ------------------------------------------------------------------------------

// The lane measure: the lateral offset and the lane band, the exit path's
// walk to the line, or the lane change.
void lane_measure(uint32_t car, uint32_t row, uint32_t fallback, uint16_t* flags) {
  drive_path_frame(row, fallback);
  double lx = lateral_in_frame(car);
  kt_wf32(car + k_car_lane_offset, lx);
  if (!(std::fabs(lx) > rf(k_lane_band_k))) {
    *flags = uint16_t(*flags | k_rival_lane_band);
  } else {
    *flags = uint16_t(*flags & ~k_rival_lane_band);
  }
  if (*flags & k_rival_exit_path) {
    const double step = rf(k_exit_step_k);
    if (lx > 0.0) {
      lx = sub(lx, step);
      if (lx < 0.0) lx = rf(k_image_zero);
    } else if (lx < 0.0) {
      lx = add(lx, step);
      if (lx > 0.0) lx = rf(k_image_zero);
    }
    kt_wf32(car + k_car_lane_offset, lx);
    return;
  }
  if (std::abs(kt_rs16(car + k_car_drift)) > k_turn_most) return;
  lane_change(car);
}

// Fields to the target: its distance over the pace, never below the least
// (a stopped car's and a NaN quotient take the least).
double fields_to(double distance, double pace) {
  const double least = rf(k_slow_approach_k);
  const double q = quo(distance, pace);
  if (!(q >= least) || std::isinf(q)) return least;
  return q;
}

// The heading held to the road edges and to the most turn of a field
// from the yaw at the field's start.
uint32_t edge_limited(uint32_t car, uint32_t row, uint32_t yaw) {
  const uint32_t quad = kt_r32(k_ground_quads_word) + k_quad_bytes * kt_r16(row + k_path_row_quad);
  const uint32_t road = kt_r16(quad + k_quad_direction);
  const double edge_low = rf(car + k_car_road_edge_low);
  const double edge_high = rf(car + k_car_road_edge_high);
  const double width = sub(edge_high, edge_low);
  const double gain = rf(k_edge_gain_k);
  const uint32_t triangle =
      kt_r32(k_road_sections_word) + k_road_section_bytes * kt_r16(car + k_car_path_node);
  const double margin = kt_r32(triangle + k_path_triangle_margin) == 0
                            ? rf(k_edge_margin_k)
                            : rf(k_edge_margin_other_k);
  const double lo = quo(mul(gain, add(edge_low, margin)), width);
  const double hi = quo(mul(gain, sub(edge_high, margin)), width);
  double off = angle_difference(yaw, road);
  if (off < -lo) off = -lo;
  if (off >= -hi) off = -hi;
  const uint32_t start = kt_r16(car + k_car_turn_rate);
  const int32_t turn = angle_difference(road + uint32_t(kt_round_i32(off)), start);
  const int32_t held = turn < -k_turn_most ? -k_turn_most : (turn > k_turn_most ? k_turn_most : turn);
  return (start + uint32_t(held)) & 0xFFFF;
}

// Steering: the lane pulled toward the line by the slowness, the target
// beside the next row, the heading and the drift eased over the fields to
// it, the edge limit off an exit path. Returns the fields to the target.
double steer(uint32_t car, uint32_t row, uint32_t fallback, uint16_t flags) {
  drive_path_frame(row, fallback);
  const double lx = rf(car + k_car_lane_offset);
  const double freedom = mul(rf(car + k_car_slowness), rf(k_lane_freedom_k));
  const double step = rf(k_line_step_k);
  const double change = limit(sub(limit(lx, -freedom, freedom), lx), -step, step);
  const double lane = add(lx, change);
  kt_wf32(car + k_car_lane_offset, lane);

  const double tx = add(kt_ctx.f[29], mul(kt_ctx.f[20], lane));
  const double tz = add(kt_ctx.f[31], mul(kt_ctx.f[22], lane));
  const double q = fields_to(drive_distance_to(tx, tz, car), rf(car + k_car_pace));

  const uint32_t heading = uint32_t(vorn_atan2(sub(rf(car + k_car_x), tx),
                                               sub(rf(car + k_car_z), tz), k_follow_default_heading));
  const uint32_t before = kt_r16(car + k_car_travel_dir);
  const int32_t off = angle_difference(heading, before);
  uint32_t yaw = (before + uint32_t(kt_round_i32(quo(off, q)))) & 0xFFFF;
  kt_w16(car + k_car_turn_rate, before);
  kt_w16(car + k_car_travel_dir, yaw);

  int32_t drift = kt_rs16(row + k_path_row_drift);
  if (std::abs(drift) > k_drift_plain_most) {
    drift = kt_round_i32(mul(sub(rf(k_image_one), rf(car + k_car_slowness)), drift));
  }
  const uint32_t was = kt_r16(car + k_car_drift);
  kt_w16(car + k_car_drift,
         was + uint32_t(kt_round_i32(quo(angle_difference(uint32_t(drift), was), q))));

  if ((flags & k_rival_exit_path) == 0) {
    yaw = edge_limited(car, row, yaw);
    kt_w16(car + k_car_travel_dir, yaw);
  }
  kt_w16(car + k_car_yaw, yaw - kt_r16(car + k_car_drift));
  return q;
}

// The move by the pace along the yaw.
void move(uint32_t car) {
  float s = 0.0f;
  float c = 0.0f;
  vorn_sincos(kt_r16(car + k_car_travel_dir), &s, &c);
  const double pace = rf(car + k_car_pace);
  const double dx = mul(s, pace);
  const double dz = mul(c, pace);
  kt_wf32(car + k_car_vx, -dx);
  kt_wf32(car + k_car_vz, -dz);
  kt_wf32(car + k_car_x, sub(rf(car + k_car_x), dx));
  kt_wf32(car + k_car_z, sub(rf(car + k_car_z), dz));
}

// Height and attitude from the path row, eased over the fields to the
// target.
void follow_row(uint32_t car, uint32_t row, double q) {
  const double y = rf(car + k_car_y);
  kt_wf32(car + k_car_y, add(y, quo(sub(rf(row + k_path_row_y), y), q)));
  drive_ease_angle(car + k_car_pitch, row, k_path_row_pitch, q);
  drive_ease_angle(car + k_car_roll, row, k_path_row_roll, q);
}

// Height from the ground probe, pitch and roll from the ground's normal.
void follow_ground(uint32_t car) {
  ground_probe_result r{};
  ground_probe_car(&r, rf(car + k_car_x), rf(car + k_car_y), rf(car + k_car_z),
                   int32_t(kt_r32(car + k_car_ground_polygon)),
                   int32_t(kt_r32(car + k_car_road_polygon)));
  car_set_f32(car, k_car_y, r.height);
  kt_w32(car + k_car_ground_polygon, uint32_t(r.polygon));
  kt_w32(car + k_car_road_polygon, uint32_t(r.road_polygon));
  kt_w16(car + k_car_surface_mask, r.kind_mask);
  car_flags_set(car, k_car_flag_rival_walls);
  car_wheel_points(car);
  car_lie_on_ground(car);
}

}  // namespace

// ---- the frame and the helpers -------------------------------------------------------------

void drive_path_frame(uint32_t row, uint32_t fallback) {
  const uint32_t next = row + k_path_row_size;
  const double x = rf(row + k_path_row_x);
  const double z = rf(row + k_path_row_z);
  const uint32_t heading = uint32_t(vorn_atan2(sub(x, rf(next + k_path_row_x)),
                                               sub(z, rf(next + k_path_row_z)), fallback));
  mtx_load_translation(x, rf(row + k_path_row_y), z);
  mtx_rotate_y_neg(heading);
}

double drive_distance_to(double x, double z, uint32_t car) {
  const double dx = sub(x, rf(car + k_car_x));
  const double dz = sub(z, rf(car + k_car_z));
  return vorn_sqrtf(float(add(mul(dx, dx), mul(dz, dz))));
}

void drive_ease_angle(uint32_t field, uint32_t row, uint32_t offset, double fields) {
  const uint32_t now = kt_r16(field);
  const int32_t off = angle_difference(kt_r16(row + offset), now);
  kt_w16(field, now + uint32_t(kt_round_i32(quo(off, fields))));
}

// ---- the drive routine -----------------------------------------------------------------------

uint32_t rival_car_drive(uint32_t car, uint32_t fallback) {
  const mtx_saved saved = mtx_save();
  uint16_t flags = uint16_t(kt_r16(car + k_car_rival_flags));
  const uint32_t row = kt_r32(car + k_car_path_point) + k_path_row_size;
  const bool hemmed = (flags & k_rival_hemmed) != 0;
  double q = 0.0;
  if (!hemmed) {
    if ((flags & k_rival_hold_lane) == 0) lane_measure(car, row, fallback, &flags);
    q = steer(car, row, fallback, flags);
  }
  move(car);
  if ((flags & (k_rival_hemmed | k_rival_near_player)) == 0) {
    follow_row(car, row, q);
  } else {
    follow_ground(car);
  }
  mtx_restore(saved);
  const uint32_t word = car_flags_clear(car, k_car_flag_rotation_valid);
  kt_w16(car + k_car_rival_flags, flags);
  return word;
}
