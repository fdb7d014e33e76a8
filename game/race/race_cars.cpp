// A car's race bookkeeping: distance, node and laps, slowness, the driven
// cars' speed step, the routine pick, the checkpoint reset and the car lying
// on the ground, and the rival's start.
//
// The rows (RACE_CAR_ROUTINES) are registered with the rest of the race
// flow's table in race_services.cpp; their adapters are here.
#include "game/race/race_cars.h"

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/car_routines.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/path.h"
#include "game/cars/pit.h"
#include "game/cars/road.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/race_run.h"
#include "game/race/rivals.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

// The driven cars' rolling angles turn by this many units per integer speed.
constexpr uint32_t k_wheel_roll_per_speed = 64;
constexpr uint32_t k_wheels = 4;
// A driven car's collision weight: racing.
constexpr uint32_t k_weight_racing = 127;
// A node that falls back by more than the course length less this wrapped
// forward across the line.
constexpr int32_t k_wrap_margin = 4;
// A distance that moved by more than this against the stored one is a lap
// counter out of step by one lap.
constexpr int32_t k_steady_limit = 7;
// The passed mask's bit of the line; checkpoint k has the bit k places
// lower.
constexpr uint32_t k_line_bit = 0x80000000u;
constexpr uint32_t k_mask_bits = 32;
// The last noted node follows steps of at most this many nodes.
constexpr uint32_t k_note_step_most = 6;
// The lap-watch word once a lap was counted on a backward crossing.
constexpr uint32_t k_lap_watch_backward = 1;
// The race-over word's mark of the last lap completed.
constexpr int32_t k_race_over_mark = -1;
// The cue flags' bit of the final lap.
constexpr uint8_t k_cue_final_lap = 0x20;
// The HUD's display counts start at this many fields.
constexpr uint32_t k_display_fields = 114;
// The link racer mask has a bit for each of the first 32 grid slots.
constexpr uint32_t k_link_mask_bits = 32;
// The surface mask's bit of a ground that is the path's own triangle.
constexpr uint32_t k_surface_path_triangle = 0x0002;

int32_t course_length() { return static_cast<int32_t>(kt_r32(k_course_length)); }

double rf(uint32_t address) { return kt_rf32(address); }

void copy_word(uint32_t to, uint32_t from) { kt_w32(to, kt_r32(from)); }

}  // namespace

// ---- distance ------------------------------------------------------------------------

int32_t car_distance_now(uint32_t car) {
  const int32_t lap = static_cast<int8_t>(kt_r8(car + k_car_lap));
  const int64_t nodes = int64_t{lap} * course_length() + kt_r16(car + k_car_path_node);
  return static_cast<int32_t>(static_cast<uint32_t>(nodes));  // the guest's 32-bit wrap
}

void car_set_distance(uint32_t car) {
  kt_w32(car + k_car_race_distance, static_cast<uint32_t>(car_distance_now(car)));
}

int32_t car_set_distance_steady(uint32_t car) {
  const int32_t now = car_distance_now(car);
  const int32_t length = course_length();
  const int32_t moved = static_cast<int32_t>(static_cast<uint32_t>(now) -
                                             kt_r32(car + k_car_race_distance));
  uint32_t stored = static_cast<uint32_t>(now);
  if (moved > k_steady_limit) {
    stored -= static_cast<uint32_t>(length);
  } else if (moved < -k_steady_limit) {
    stored += static_cast<uint32_t>(length);
  }
  kt_w32(car + k_car_race_distance, stored);
  return static_cast<int32_t>(stored);
}

// ---- node from the road polygon ------------------------------------------------------

uint32_t car_node_from_section(uint32_t car) {
  const uint32_t entry = kt_r32(k_section_nodes_word) + 4 * kt_r32(car + k_car_road_polygon);
  const uint32_t node = kt_r16(entry);
  const uint32_t side = kt_r16(entry + 2);
  const uint32_t old_node = kt_r16(car + k_car_path_node);
  kt_w16(car + k_car_prev_quad_node, kt_r16(car + k_car_quad_node));
  kt_w16(car + k_car_quad_node, side);
  kt_w16(car + k_car_prev_path_node, old_node);
  kt_w16(car + k_car_path_node, node);
  const int32_t fell_back = static_cast<int32_t>(old_node) - static_cast<int32_t>(node);
  if (int64_t{fell_back} > int64_t{course_length()} - k_wrap_margin) {
    const uint32_t lap = (kt_r8(car + k_car_lap) + 1) & 0xFF;
    kt_w8(car + k_car_lap, lap);
    kt_w8(car + k_car_lap_shown, lap);
  }
  return node;
}

// ---- slowness and the speed step -----------------------------------------------------

void car_slowness(uint32_t car) {
  const uint32_t row = kt_r32(car + k_car_lane_table) + kt_r16(car + k_car_node_row);
  const double lane_speed = rf(row + k_path_row_speed);
  const double pace = rf(car + k_car_pace);
  if (lane_speed > pace) {
    car_set_f32(car, k_car_slowness, float(quo(sub(lane_speed, pace), lane_speed)));
  } else {
    copy_word(car + k_car_slowness, k_image_zero);
  }
}

uint32_t car_speed_step(uint32_t car) {
  const uint32_t speed = kt_r32(car + k_car_speed);
  const uint32_t gear = kt_r32(car + k_car_gear);
  const uint32_t table = kt_r32(k_gear_acceleration_tables + 4 * gear);
  const double push = rf(table + 4 * speed);
  const double drag = rf(k_speed_drag_table + 4 * speed);
  const double most =
      mul(sub(sub(push, drag), rf(car + k_car_stop_force)), rf(k_speed_step_scale_k));

  copy_word(car + k_car_prev_pace, car + k_car_pace);
  const double pace = rf(car + k_car_pace);
  double change = sub(rf(car + k_car_target_speed), pace);
  const double least = rf(k_speed_step_decrease_k);
  if (change < least) change = least;
  if (change >= most) change = most;
  car_set_f32(car, k_car_acceleration, float(change));

  double next = guest_single::add(pace, change);
  if (next < 0.0) next = rf(k_image_zero);
  car_set_f32(car, k_car_pace, float(next));
  const int32_t whole = kt_round_i32(mul(next, rf(k_car_speed_scale_k)));
  kt_w32(car + k_car_speed, static_cast<uint32_t>(whole));

  const uint32_t turn = k_wheel_roll_per_speed * static_cast<uint32_t>(whole);
  uint32_t angle = 0;
  for (uint32_t w = 0; w < k_wheels; w++) {
    const uint32_t field = car + k_car_wheel_roll + 2 * w;
    angle = kt_r16(field) - turn;
    kt_w16(field, angle);
  }
  return angle;
}

// ---- lying on the ground -------------------------------------------------------------

// The ground's plane normal from three points: the path triangle of the
// car's node when the ground probe found the path's own triangle (bit 0x0002
// of the surface mask), else the first three corners of the ground quad
// +392.
car_normal car_ground_normal(uint32_t car) {
  double p[3][3];
  if (kt_r16(car + k_car_surface_mask) & k_surface_path_triangle) {
    const uint32_t triangle =
        kt_r32(k_road_sections_word) + k_road_section_bytes * kt_r16(car + k_car_path_node);
    for (uint32_t k = 0; k < 3; k++) {
      for (uint32_t i = 0; i < 3; i++) p[k][i] = rf(triangle + k_road_section_corner_bytes * k + 4 * i);
    }
  } else {
    const int32_t polygon = static_cast<int32_t>(kt_r32(car + k_car_ground_polygon));
    const uint32_t quad =
        kt_r32(k_ground_quads_word) + static_cast<uint32_t>(polygon) * k_quad_bytes;
    for (uint32_t k = 0; k < 3; k++) {
      p[k][0] = rf(quad + quad_corner_x(k));
      p[k][1] = rf(quad + quad_height(k));
      p[k][2] = rf(quad + quad_corner_z(k));
    }
  }
  double a[3], b[3], n[3];
  for (int i = 0; i < 3; i++) {
    a[i] = sub(p[1][i], p[2][i]);
    b[i] = sub(p[1][i], p[0][i]);
  }
  guest_single::cross(a, b, n);
  return {n[0], n[1], n[2]};
}

void car_ground_normal_turned(uint32_t car, car_normal* out) {
  const car_normal n = car_ground_normal(car);
  const double in[3] = {n.x, n.y, n.z};
  double turned[3];
  const mtx_saved saved = mtx_save();
  mtx_identity();
  mtx_rotate_y_neg((0u - kt_r16(car + k_car_yaw)) & 0xFFFF);
  mtx_apply_dir(in, turned);
  mtx_restore(saved);
  *out = {turned[0], turned[1], turned[2]};
}

void car_lie_on_ground(uint32_t car) {
  car_normal n{};
  car_ground_normal_turned(car, &n);
  const int32_t pitch = vorn_atan2(n.z, n.y, 0u - kt_r16(car + k_car_yaw));
  kt_w16(car + k_car_pitch, static_cast<uint32_t>(pitch));
  const int32_t roll = -vorn_atan2(n.x, n.y, static_cast<uint32_t>(pitch));
  kt_w16(car + k_car_roll, static_cast<uint32_t>(roll));
}

// ---- routine pick and checkpoints ----------------------------------------------------

uint32_t car_pick_state(uint32_t car) {
  const uint32_t slot = kt_r8(car + k_car_grid_slot);
  // A slot past the mask's 32 bits is never a linked unit's car.
  const uint32_t shifted = slot >= k_link_mask_bits ? 0 : kt_r32(k_link_racer_mask) >> slot;
  kt_w32(car + k_car_state_routine, (shifted & 1) ? k_car_routine_linked : k_fn_rival_car_field);
  return shifted;
}

void checkpoints_reset() {
  const int32_t count = static_cast<int32_t>(kt_r32(kt_r32(k_checkpoint_list_word)));
  uint32_t all = 0;
  for (int64_t k = 0; k < count && k < k_mask_bits; k++) all |= k_line_bit >> k;
  kt_w32(k_checkpoints_passed, k_line_bit);
  kt_w16(k_race_lap_bytes, 0);
  kt_w32(k_checkpoints_all, all);
}

// ---- laps and checkpoints ------------------------------------------------------------

namespace {

// Checkpoint k's bit of the passed mask; none for k of 32 or more.
uint32_t checkpoint_bit(uint32_t k) { return k < k_mask_bits ? k_line_bit >> k : 0; }

// A checkpoint event: counted in +214 and left pending in the flags for
// the extension time.
void checkpoint_event(uint32_t car) {
  kt_w8(car + k_car_checkpoint_events, kt_r8(car + k_car_checkpoint_events) + 1);
  kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) | k_car_flag_checkpoint_note);
}

// The lap test of a crossing of the line: every checkpoint passed and the
// noted node at half the course or beyond. Counts the lap when it holds.
bool lap_test(uint32_t car, uint32_t half) {
  if (kt_r32(k_checkpoints_passed) != kt_r32(k_checkpoints_all)) return false;
  if (kt_r16(car + k_car_checkpoint_node) < half) return false;
  kt_w16(car + k_car_checkpoint_node, 0);
  checkpoint_passed(car, 0);
  car_lap_done(car);
  return true;
}

}  // namespace

uint32_t car_note_node_reached(uint32_t car, uint32_t node, uint32_t length) {
  const uint32_t noted = kt_r16(car + k_car_checkpoint_node);
  if (node - noted <= k_note_step_most || node == length >> 1) {
    kt_w16(car + k_car_checkpoint_node, node);
  }
  return noted;
}

void car_watch_path(uint32_t car) {
  const uint32_t before = kt_r16(car + k_car_prev_path_node);
  const uint32_t now = kt_r16(car + k_car_path_node);
  kt_w16(car + k_car_prev_path_node, now);
  if (before == now) return;
  const uint32_t length = kt_r32(k_course_length);
  const uint32_t half = length >> 1;
  const int64_t moved = int64_t{before} - int64_t{now};
  if (moved > int64_t{half}) {
    kt_w8(car + k_car_lap, kt_r8(car + k_car_lap) + 1);
    lap_test(car, half);
  } else if (moved < -int64_t{half}) {
    kt_w8(car + k_car_lap, kt_r8(car + k_car_lap) - 1);
    if (lap_test(car, half)) kt_w32(k_race_start_cleared, k_lap_watch_backward);
  } else {
    static_cast<void>(car_note_node_reached(car, now, length));
    car_find_checkpoint(car, now, before);
  }
}

void car_find_checkpoint(uint32_t car, uint32_t new_node, uint32_t old_node) {
  const uint32_t list = kt_r32(k_checkpoint_list_word);
  const int32_t count = static_cast<int32_t>(kt_r32(list));
  for (int32_t j = 1; j < count; j++) {
    const uint32_t node = kt_r32(list + 4 * static_cast<uint32_t>(j));
    // The guest's 32-bit product: a node between the two, bounds included.
    const uint32_t product = (node - new_node) * (node - old_node);
    if (static_cast<int32_t>(product) <= 0) {
      checkpoint_passed(car, static_cast<uint32_t>(count - j));
      return;
    }
  }
}

void checkpoint_passed(uint32_t car, uint32_t k) {
  const uint32_t passed = kt_r32(k_checkpoints_passed);
  if (k == 0 && passed == kt_r32(k_checkpoints_all)) {
    const uint32_t lap = (kt_r8(k_laps_completed) + 1) & 0xFF;
    kt_w8(k_last_lap_counter, kt_r8(car + k_car_lap));
    kt_w8(k_laps_completed, lap);
    kt_w8(car + k_car_lap_shown, lap);
    if (lap < kt_r8(k_race_laps)) {
      kt_w32(k_checkpoints_passed, k_line_bit);
      checkpoint_event(car);
      return;
    }
  }
  const uint32_t bit = checkpoint_bit(k);
  if (bit != 0 && (passed & bit) != 0) return;
  kt_w32(k_checkpoints_passed, passed | bit);
  checkpoint_event(car);
}

void car_lap_done(uint32_t car) {
  const uint32_t lap = kt_r8(car + k_car_lap_shown);
  const int32_t laps = static_cast<int32_t>(kt_r8(k_race_laps));
  if (static_cast<int32_t>(lap) == laps) {
    kt_w32(k_race_over, static_cast<uint32_t>(k_race_over_mark));
  } else if (static_cast<int32_t>(lap) == laps - 1) {
    kt_w8(k_race_cue_flags, kt_r8(k_race_cue_flags) | k_cue_final_lap);
  }
  const uint32_t fields = kt_r32(k_race_fields);
  const uint32_t time = fields - kt_r32(car + k_car_lap_start);
  kt_w32(car + k_car_lap_start, fields);
  kt_w16(car + k_car_last_lap, time);
  kt_w32(k_lap_times + 4 * lap, time);
  const double fraction = car_line_fraction(car);
  const uint32_t best = kt_r16(car + k_car_best_lap);
  if (best == 0 || time < best || (time == best && fraction < rf(car + k_car_line_fraction))) {
    kt_w16(car + k_car_best_lap, time);
    car_set_f32(car, k_car_line_fraction, float(fraction));
  }
  kt_w32(k_display_count_b, k_display_fields);
}

void car_checkpoint_time(uint32_t car) {
  // Checkpoint events pay extension time in the race state only.
  if (kt_r8(k_game_state) != k_state_race) return;
  const uint32_t flags = kt_r32(car + k_car_flags);
  if ((flags & k_car_flag_checkpoint_note) == 0) return;
  kt_w32(car + k_car_flags, flags & ~k_car_flag_checkpoint_note);
  const uint32_t k = kt_r8(car + k_car_checkpoints);
  kt_w8(car + k_car_checkpoints, k + 1);
  kt_w32(k_display_count_a, k_display_fields);
  uint32_t clock = kt_r32(k_race_clock) + kt_r32(kt_r32(k_course_time_table_word) + 4 + 4 * k);
  if (kt_r32(k_race_start_cleared) != 0) {
    const uint32_t bonus =
        k_checkpoint_bonus + 4 * kt_r8(k_course) + 2 * kt_r32(k_word_1051A0);
    clock += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(kt_r16(bonus))));
  }
  kt_w32(k_race_clock, clock);
}

// ---- the rival's start ---------------------------------------------------------------

void rival_car_start(uint32_t car) {
  kt_ctx.r[12] = car;
  kt_call(k_fn_car_setup);
  car_pick_behaviour(car);
  copy_word(car + k_car_prev_pace, k_image_one);
  kt_w8(car + k_car_weight, k_weight_racing);
  copy_word(car + k_car_pace, k_rival_start_pace_k);
}

// ---- adapters: the car in r12 --------------------------------------------------------

void car_set_distance_abi() {
  car_set_distance(kt_ctx.r[12]);
  kt_ctx.r[4] = kt_r32(k_course_length);
}
void car_set_distance_steady_abi() {
  kt_ctx.r[3] = static_cast<uint32_t>(car_set_distance_steady(kt_ctx.r[12]));
  kt_ctx.r[4] = kt_r32(k_course_length);
}
// The guest routine also leaves the turned normal in f17 to f19.
void car_lie_on_ground_abi() {
  const uint32_t car = kt_ctx.r[12];
  car_lie_on_ground(car);
  car_normal n{};
  car_ground_normal_turned(car, &n);
  kt_ctx.f[17] = n.x;
  kt_ctx.f[18] = n.y;
  kt_ctx.f[19] = n.z;
}

RACE_CAR_ROUTINES(KT_ROUTINE_FORMS)
