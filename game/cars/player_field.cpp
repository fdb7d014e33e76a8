// The player car's field and tail, restart, take-over and rolling start;
// the lane starts and the path cars' field.
//
// Charged guest calls go through the callee's row: kt_dcall with its
// adapter, or by its guest address through the run loop (kt_call) where a
// stand-in may take its place (the race flow's least forms, the pit entry
// test that is not built yet).
// The player's registers (r12 car, r31 body, f18 zero, f19 one) and r30 =
// the push list are set before each of them, since the callee may leave
// any register changed.
#include "game/cars/player_field.h"

#include <cstdint>

#include "game/cars/body_forces.h"
#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/car_setup.h"
#include "game/cars/car_states.h"
#include "game/cars/car_transfer.h"
#include "game/cars/chassis.h"
#include "game/cars/contact_pass.h"
#include "game/cars/dynamics.h"
#include "game/cars/grip.h"
#include "game/cars/ground_under.h"
#include "game/cars/path.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/cars/suspension.h"
#include "game/cars/view_shake.h"
#include "game/cars/walls.h"
#include "game/course/course_routines.h"
#include "game/race/race_cars.h"
#include "game/race/race_routines.h"
#include "game/system/link_field.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

tail_note_record g_note{};
// The release test of the last path-car lane start, for its adapter.
uint32_t g_released = 0;

constexpr uint32_t k_body = k_player_body;
constexpr uint32_t k_list = k_player_push_list;

// The car record's lane distances that car_path_sides writes.
constexpr uint32_t k_car_path_sides = 700;
// The body's constant increments: velocity (+112) and spin (+124), six f32.
constexpr uint32_t k_body_constants_words = 6;
// The f registers car_from_body's call keeps single precision around it.
constexpr int k_single_first = 14;
constexpr int k_single_last = 19;

inline void regs(uint32_t car) {
  player_regs(car);
  kt_ctx.r[30] = k_list;
}

inline void singles() {
  for (int i = k_single_first; i <= k_single_last; i++) {
    kt_ctx.f[i] = static_cast<double>(static_cast<float>(kt_ctx.f[i]));
  }
}

// A call by guest address with the car in r12 (the player's registers
// where `player` is set).
inline void guest_call(uint32_t address, uint32_t car, bool player) {
  if (player) {
    regs(car);
  } else {
    kt_ctx.r[12] = car;
  }
  kt_call(address);
}

}  // namespace

tail_note_record tail_note_get() { return g_note; }
void player_field_reset() {
  g_note = {};
  g_released = 0;
}

// ---- the field -----------------------------------------------------------------------------

void player_car_trial(uint32_t car) {
  // The trial step: its effect on the body is undone by the pop; only the
  // rates it gives are kept.
  kt_ctx.r[1] = body_state_push(k_body, kt_ctx.r[1]);
  for (uint32_t i = 0; i < k_body_constants_words; i++) {
    kt_w32(k_body + k_body_const_velocity + 4 * i, 0);
  }
  car_body_step(k_list, k_body, car);
  body_rates(k_body);
  kt_ctx.r[1] = body_state_pop(k_body, kt_ctx.r[1]);
}

void player_car_gather(uint32_t car) {
  kt_w8(k_list, 0);
  const uint32_t flags = kt_r32(k_body + k_body_car_flags);
  wheels_push_load(k_body, k_list);
  if (flags & k_body_no_grip_target) body_add_wheel_forces(k_body, k_list);

  body_add_knock(k_body, k_list);
  body_add_air_drag(car, k_body, k_list);
  body_add_stopping_force(car, k_body, k_list);
  body_tyre_sway(car, k_body);
}

uint32_t player_car_field(uint32_t car, uint32_t r3) {
  car_heading_sense(car, r3);
  body_from_car(car, k_body);
  body_note_racing(k_body);
  car_take_controls(car);
  car_stop_at_time_up(car);
  wheels_suspension(car, k_body);
  wheels_ground_load(k_body);
  car_dynamics_step(car);

  kt_w8(k_list, 0);
  body_add_wheel_forces(k_body, k_list);

  player_car_trial(car);

  body_grip_target(car, k_body);
  body_axle_side_forces(k_body);

  player_car_gather(car);
  body_damp_spin(car, k_body, k_list);
  return player_car_field_tail(car);
}

uint32_t player_car_field_tail(uint32_t car) {
  wheels_hang(car, k_body);

  regs(car);
  kt_dcall(k_fn_body_field, [] { body_field_abi(); });

  body_road_frame(k_body);
  body_limit_motion(k_body);
  body_hold_down(car, k_body);

  regs(car);
  singles();
  kt_dcall(k_fn_car_from_body, [] { car_from_body_abi(); });
  singles();

  link_catch_up();

  kt_ctx.r[12] = car;
  car_measure_road_abi();
  crash_shake_step_abi();

  regs(car);
  kt_dcall(k_fn_car_motion_update, [] { car_motion_update_abi(); });

  body_scrape_sparks(car, k_body);
  car_aim_sense(car);
  car_checkpoint_time(car);

  regs(car);
  if (kt_rs16(car + k_car_path_node) != kt_rs16(car + k_car_prev_path_node)) {
    kt_ctx.r[18] = kt_r32(k_course_length);
  }
  kt_call(k_fn_car_watch_path);

  car_set_distance(car);

  g_note.short_shake_clear = kt_r32(car + k_car_short_shake) == 0 ? 1 : 0;
  g_note.speed = static_cast<int32_t>(kt_r32(car + k_car_speed));
  car_view_shake(car);
  guest_call(k_fn_car_check_pit_entry, car, true);
  g_note.path_result = static_cast<int32_t>(car_path_sides(car));
  for (uint32_t i = 0; i < 4; i++) g_note.path_sides[i] = kt_rf32(car + k_car_path_sides + 4 * i);

  return car_node_record(car);
}

// ---- restart, take-over, rolling -----------------------------------------------------------

uint32_t player_car_restart(uint32_t car) {
  kt_w32(car + k_car_state_routine, k_car_routine_1DEBC);
  kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) & ~k_car_flag_field_clear);
  body_from_car(car, k_body);
  kt_w32(car + k_car_vx, 0);
  kt_w32(car + k_car_vy, 0);
  kt_w32(car + k_car_vz, 0);
  kt_w32(k_view_up, 0);
  kt_w32(k_view_up + 4, kt_r32(k_image_one));
  kt_w32(k_view_up + 8, 0);
  body_find_ground_reset(car, k_body);
  body_clear_velocity(k_body);
  body_clear_spin(k_body);
  kt_w8(car + k_car_stop_count, 0);
  chassis_set_ride_height(k_body, car);
  return player_car_field_tail(car);
}

uint32_t player_car_take_over(uint32_t car) {
  car_take_grid_path(car);
  kt_w32(car + k_car_state_routine, k_car_routine_1DEBC);
  kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) & ~k_car_flag_field_clear);
  body_from_car(car, k_body);
  return player_car_field_tail(car);
}

uint32_t player_car_rolling(uint32_t car) {
  const uint32_t r = player_car_roll(car) ? 1 : 0;
  if (r != 0) return player_car_take_over(car);
  return r;
}

// ---- grid path and lane starts -------------------------------------------------------------

void car_take_grid_path(uint32_t car) {
  const uint32_t g = car_grid_record(car);
  const uint32_t w = kt_r32(kt_r32(k_lane_list_word) + k_lane_entry_bytes * kt_r32(g + k_grid_lane));
  kt_w32(car + k_car_lane_table, w);
  kt_w32(car + k_car_lane_word, w);
  kt_wf32(car + k_car_speed_factor, guest_single::quo(kt_rf32(g + k_grid_speed), kt_rf32(k_grid_speed_k)));
}

int32_t player_car_lane_start(uint32_t car) {
  kt_ctx.r[12] = car;
  kt_dcall(k_fn_car_race_start, [] { car_race_start_abi(); });
  chassis_clear_708();
  car_onto_lane(car);
  kt_w32(car + k_car_stored_height, kt_r32(car + k_car_y));
  car_lane_speed(car);
  kt_w32(car + k_car_brake, static_cast<uint32_t>(k_lane_start_brake));
  kt_w32(car + k_car_accelerator, static_cast<uint32_t>(k_lane_start_accelerator));
  kt_w8(car + k_car_engage_ramp, k_lane_start_engage);
  const int32_t gear = static_cast<int32_t>(kt_r32(car + k_car_gear));
  kt_w8(k_rolling_start_gear, static_cast<uint8_t>(gear));
  kt_w32(car + k_car_state_routine, k_car_routine_rolling);
  return gear;
}

uint32_t path_car_lane_start_run(uint32_t car) {
  guest_call(k_fn_rival_car_start, car, false);
  car_onto_lane(car);
  car_lane_speed(car);
  kt_w32(car + k_car_state_routine, k_car_routine_path_field);
  g_released = car_released(car);
  if ((g_released & 1) == 0) return 0;
  car_take_grid_path(car);
  car_pick_state(car);
  return 1;
}

uint32_t path_car_field_run(uint32_t car) {
  kt_ctx.r[12] = car;
  kt_dcall(k_fn_car_autodrive, [] { car_autodrive_abi(); });
  guest_call(k_fn_car_lie_on_ground, car, false);
  const uint8_t state = kt_r8(k_state_running);
  bool release = state == k_state_release;
  if (!release && state == k_state_linked) {
    release = kt_r8(kt_r32(k_link_lineup) + k_link_unit_state) == k_state_release;
  }
  if (!release) return 0;
  car_take_grid_path(car);
  car_pick_state(car);
  return 1;
}

// ---- adapters ------------------------------------------------------------------------------

void player_car_lane_start_abi() {
  const uint32_t car = kt_ctx.r[12];
  kt_ctx.r[1] -= k_player_field_frame;
  const int32_t gear = player_car_lane_start(car);
  lane_point_left(car, true);
  car_lane_left(car);
  kt_ctx.r[1] += k_player_field_frame;
  kt_ctx.r[3] = static_cast<uint32_t>(gear);
}

// The task rows: the adapters of the two path routines.
void path_car_lane_start(uint32_t car) {
  kt_ctx.r[1] -= k_player_field_frame;
  const uint32_t r = path_car_lane_start_run(car);
  if (r) {
    lane_point_left(car, false);
    grid_path_taken_left(car);
  } else {
    lane_point_left(car, true);
    car_lane_left(car);
    kt_ctx.r[4] = kt_r8(car + k_car_grid_slot);
    kt_ctx.r[5] = g_released;
  }
  kt_ctx.r[1] += k_player_field_frame;
  kt_ctx.r[3] = r;
}

void path_car_field(uint32_t car) {
  kt_ctx.r[1] -= k_player_field_frame;
  const uint32_t r = path_car_field_run(car);
  if (kt_r8(k_state_running) == k_state_linked) {
    const uint32_t unit = kt_r32(k_link_lineup);
    kt_ctx.r[10] = unit;
    kt_ctx.r[4] = kt_r8(unit + k_link_unit_state);
  }
  if (r) grid_path_taken_left(car);
  kt_ctx.r[1] += k_player_field_frame;
  kt_ctx.r[3] = r;
}

CARS_PLAYER_FIELD_ROUTINES(KT_ROUTINE_FORMS)
