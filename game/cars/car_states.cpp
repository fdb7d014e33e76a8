// The car state starts, the autopilot, the linked unit's road following,
// the player car's rolling start and the player car's state adapters.
//
// Calls made "as a guest call" are charged through kt_dcall on the
// callee's row; the others are plain native calls. Constants are read from
// guest memory when used.
#include "game/cars/car_states.h"

#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/car_setup.h"
#include "game/cars/chassis.h"
#include "game/cars/dynamics.h"
#include "game/cars/gears.h"
#include "game/cars/ground_under.h"
#include "game/cars/path.h"
#include "game/cars/player_field.h"
#include "game/cars/road.h"
#include "game/cars/view_shake.h"
#include "game/course/course_map.h"
#include "game/course/course_services.h"
#include "game/race/race_cars.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

using guest_single::mul;
using guest_single::quo;

// ---- the state table ---------------------------------------------------------------------

const car_state_row k_car_states[] = {
    {k_fn_player_car_field, "player_car_field", 2, car_state_owner::player_field},
    {k_fn_player_car_restart, "player_car_restart", 2, car_state_owner::player_field},
    {k_fn_player_car_rolling, "player_car_roll", 2, car_state_owner::states},
    {k_fn_car_autopilot, "car_autopilot", 1, car_state_owner::states},
    {k_fn_car_follow_road, "car_follow_road", 2, car_state_owner::states},
    {k_fn_car_demo_field, "car_demo_field", 2, car_state_owner::path},
    {k_fn_car_autodrive, "car_autodrive", 2, car_state_owner::path},
    {k_fn_car_pit_enter, "car_pit_enter", 2, car_state_owner::pit},
    {k_fn_car_pit_approach, "car_pit_approach", 2, car_state_owner::pit},
    {k_fn_car_pit_stopped, "car_pit_stopped", 2, car_state_owner::pit},
    {k_fn_car_pit_work, "car_pit_work", 2, car_state_owner::pit},
    {k_fn_car_pit_done, "car_pit_done", 2, car_state_owner::pit},
    {k_fn_car_pit_leave, "car_pit_leave", 2, car_state_owner::pit},
    {k_fn_car_pit_out_field, "car_pit_out_field", 2, car_state_owner::pit},
    {k_fn_car_show_field, "car_show_field", 1, car_state_owner::setup},
    {k_fn_car_parked_field, "car_parked_field", 2, car_state_owner::setup},
};
// The count comes from the array itself, so a new row in the table is found by car_state_find with
// no other edit.
const size_t k_car_state_count = sizeof(k_car_states) / sizeof(k_car_states[0]);

// Linear search on the guest routine address; the first matching row wins. An address with no row
// gives null, so a caller must test the result before reading it.
const car_state_row* car_state_find(uint32_t address) {
  for (size_t i = 0; i < k_car_state_count; ++i) {
    if (k_car_states[i].address == address) return &k_car_states[i];
  }
  return nullptr;
}

uint32_t car_state(uint32_t car) { return kt_r32(car + k_car_state_routine); }

namespace {

// The unit constant's word, stored as it stands.
uint32_t unit_word() { return kt_r32(k_image_one); }

// The lap rule of the autopilot and the road following: a displayed lap of
// at most 2 follows the lap. Returns the displayed lap before.
uint32_t lap_rule(uint32_t car) {
  // The displayed lap is read before the store, so the returned value is the old one even when the
  // byte changes. With 2 displayed and the lap at 3, the byte becomes 3 and 2 is returned; on the
  // next call 3 is over the limit and the display stays at 3 whatever the lap does.
  const uint32_t shown = kt_r8(car + k_car_lap_shown);
  if (shown <= k_lap_shown_follow_max) kt_w8(car + k_car_lap_shown, kt_r8(car + k_car_lap));
  return shown;
}

// The bytes of one node's row of sight bits: 4 x (N/32 + 1), N the sight
// table's first word.
uint32_t sight_row_bytes() {
  // Two reads: the word holds the table's address, and the table's first word is N.
  const uint32_t n = kt_r32(kt_r32(k_sight_table_word));
  // Whole 32-bit words: N = 100 gives 100 / 32 + 1 = 4 words, 16 bytes. An exact multiple still
  // gets the extra word, so N = 64 gives 3 words, 12 bytes.
  return 4u * (n / 32u + 1u);
}

// The registers the guest player routines preserve.
struct saved_regs {
  uint32_t r[16];   // r16..r31
  double f[8];      // f12..f19
};
void save_regs(saved_regs* s) {
  for (int i = 0; i < 16; ++i) s->r[i] = kt_ctx.r[16 + i];
  for (int i = 0; i < 8; ++i) s->f[i] = kt_ctx.f[12 + i];
}
void restore_regs(const saved_regs& s) {
  for (int i = 0; i < 16; ++i) kt_ctx.r[16 + i] = s.r[i];
  // The floats pass through single precision on the way back, so a value that needs more than a
  // float's precision returns rounded. The integer registers return exactly.
  for (int i = 0; i < 8; ++i) kt_ctx.f[12 + i] = double(float(s.f[i]));
}

// The last gear's values of the threshold computation, which the demo
// start's adapter leaves in f2..f6 in the order they are formed (f, the
// ratio, q, the up-shift and the down-shift speeds).
struct threshold_note {
  double f, r, q, up, down;
};
// Works out one gear only, the fourth ratio (index 3): f is the wheel radius over both final
// drives times the scale, q is f over the ratio, and each shift speed is an engine speed times q.
// With f = 12 and a ratio of 2, q is 6, and an up-shift engine speed of 10 gives 60. The order of
// the products and quotients matters, as each one is rounded to a float.
threshold_note last_threshold(uint32_t car) {
  const uint32_t spec = car_spec(car);
  auto field = [spec](uint32_t offset) { return double(car_f32(spec, offset)); };
  threshold_note n{};
  const double e = mul(mul(field(k_spec_final_drive), field(k_spec_final_drive2)),
                       kt_rf32(k_gear_speed_scale_k));
  n.f = quo(field(k_spec_rear_wheel_radius), e);
  n.r = field(k_spec_gear_ratios + k_spec_field_step * 3);
  n.q = quo(n.f, n.r);
  n.up = mul(field(k_spec_upshift_engine_speed), n.q);
  n.down = mul(n.q, field(k_spec_downshift_engine_speed));
  return n;
}

// The snap's leftovers: r3 = s16 at the row +20, r4 = the row, r6 =
// course x 4, f1 = the f32 at the row +8.
void snap_left(uint32_t row) {
  // Sign-extended to the full register: a halfword of 0xFFF0 is left as 0xFFFFFFF0.
  kt_ctx.r[3] = uint32_t(int32_t(int16_t(kt_r16(row + k_lane_row_roll))));
  kt_ctx.r[4] = row;
  kt_ctx.r[6] = kt_r8(k_course) * 4u;
  kt_ctx.f[1] = kt_rf32(row + k_lane_row_z);
}

// The road following's quad: the one of the road polygon the car had on
// entry (its node tracking renews the polygon), for the adapter's r2.
uint32_t follow_quad = 0;

// The set-up as a guest call.
void setup_call(uint32_t car) {
  kt_dcall(k_fn_car_setup, [=] { car_setup(car); });
}

}  // namespace

void car_states_reset() { follow_quad = 0; }

// ---- starts ---------------------------------------------------------------------------------

void car_race_reset(uint32_t car) {
  // Set-up goes first because it clears the body of the task record and masks the flags word; the
  // gear, grips and flags stored below would not survive it.
  setup_call(car);
  car_gear_speeds(car);
  checkpoints_reset();
  kt_dcall(k_fn_chassis_reset, [=] { chassis_reset(k_player_body, car); });
  kt_w32(k_view_up + 0, kt_float_bits(0.0f));
  kt_w32(k_view_up + 4, unit_word());
  kt_w32(k_view_up + 8, kt_float_bits(0.0f));
  // The bits are added after the chassis reset, and the word's other bits are kept.
  kt_w32(k_player_body, kt_r32(k_player_body) | k_body_flags_race_reset);
  kt_w8(car + k_car_stop_count, 0);
  kt_w32(car + k_car_gear, 1);
  kt_w32(car + k_car_state_routine, k_fn_player_car_field);
  // The constant is already a float's bit pattern, so it is copied as a word with no conversion.
  kt_w32(car + k_car_front_grip, unit_word());
  kt_w32(car + k_car_rear_grip, unit_word());
  kt_w32(car + k_car_wear, 0);
  // Both conditions must hold: the link setting is on and enough units are present. Otherwise the
  // car gets unit 0, whatever number the cabinet is set to.
  const bool linked = kt_r8(k_link_setting) != 0 && kt_r8(k_link_racers) >= k_link_units_least;
  kt_w8(car + k_car_link_unit, linked ? kt_r8(k_car_number) : 0);
  kt_w8(car + k_car_weight, k_car_weight_racing);
  car_flags_set(car, k_car_flag_race_reset);
  chassis_clear_708();
  // Runs last, once both the car record and the body have been reset; its result is not needed
  // here.
  kt_dcall(k_fn_body_find_ground_reset, [=] { (void)body_find_ground_reset(car, k_player_body); });
}

// The common part of a race start. car_race_start does its own clears and then comes here, while
// car_race_enter_abi enters directly and so does not pass through the reset of the path step
// scale.
void car_race_enter(uint32_t car) {
  scene_flash_off();
  path_recording_begin();
  car_race_reset(car);
}

void car_race_start(uint32_t car) {
  kt_w8(k_crash_shake_count, 0);
  kt_w32(k_race_start_cleared, 0);
  // This word is shared by the starts: car_demo_start puts a different constant in it, so a race
  // start has to put the unit back.
  kt_w32(k_path_step_scale_word, unit_word());
  kt_w8(car + k_car_weight, k_car_weight_racing);
  car_race_enter(car);
}

uint32_t car_demo_start(uint32_t car) {
  setup_call(car);
  chassis_clear_708();
  car_gear_speeds(car);
  kt_w32(car + k_car_state_routine, k_fn_car_demo_field);
  kt_w8(car + k_car_weight, k_car_weight_demo);
  car_flags_clear(car, k_car_flag_view0_driver);
  // Taken before the snap below rewrites y, so the stored height is that of the set-up's road
  // placement, not that of the lane row.
  kt_w32(car + k_car_stored_height, kt_r32(car + k_car_y));
  kt_w32(car + k_car_pace, unit_word());
  kt_w32(k_path_step_scale_word, kt_r32(k_demo_path_step_k));
  scene_flash_off();
  // The snap replaces the position, headings, pitch and roll that set-up gave. It finds its row
  // through the node row set-up stored, so it cannot come before set-up. The row's address is
  // returned for the adapter's register values.
  return car_snap_to_path(car);
}

uint32_t car_autopilot_start(uint32_t car) {
  setup_call(car);
  chassis_clear_708();
  kt_w32(car + k_car_state_routine, k_fn_car_autopilot);
  kt_w8(car + k_car_weight, k_car_weight_racing);
  kt_w32(k_path_step_scale_word, unit_word());
  scene_flash_off();
  const uint32_t row = car_snap_to_path(car);
  if (kt_r8(k_rolling_start_flag) == 1) {
    const uint32_t speed = kt_r32(k_rolling_start_speed_k);
    // Pace and previous pace get the same word, so the car starts with no difference between them.
    // The speed factor that set-up derived from the grid record is replaced by the unit as well.
    kt_w32(car + k_car_pace, speed);
    kt_w32(car + k_car_prev_pace, speed);
    kt_w32(car + k_car_speed_factor, unit_word());
  }
  return row;
}

// Unlike the demo and autopilot starts, this one does not snap to a lane row: the car stays where
// set-up placed it on the road section.
void car_state_1C464_start(uint32_t car) {
  kt_w8(car + k_car_weight, k_car_weight_racing);
  setup_call(car);
  kt_w32(car + k_car_state_routine, k_fn_car_autodrive);
}

// ---- states ---------------------------------------------------------------------------------

uint32_t car_autopilot(uint32_t car) {
  // Wheel 0's default road polygon is whatever the guest's r4 held; it
  // counts only while the rotation flag is set.
  const uint32_t entry_road = kt_ctx.r[4];
  kt_dcall(k_fn_car_sit_on_road, [=] { car_sit_on_road(car, entry_road); });
  kt_dcall(k_fn_car_measure_road, [=] { car_measure_road(car); });
  kt_dcall(k_fn_car_track_node, [=] { (void)car_track_node(car); });
  kt_dcall(k_fn_car_set_distance_steady, [=] { (void)car_set_distance_steady(car); });

  // The short shake and the speed are read before car_view_shake runs, so the choice below rests
  // on their values from before that call.
  const uint32_t short_shake = kt_r32(car + k_car_short_shake);
  const int32_t speed = int32_t(kt_r32(car + k_car_speed));
  int32_t t = kt_dcall(k_fn_car_view_shake, [=] { return car_view_shake(car); });
  if (short_shake == 0) {
    // The shake's own result is kept only when a short shake was running. Otherwise a slow car
    // takes a fixed value and a faster one twice its shake phase, read after the call: a phase of
    // 0x10 gives 0x20. The value then serves as the default road polygon.
    t = speed < k_shake_slow_speed ? int32_t(k_shake_slow_polygon)
                                   : int32_t(2u * kt_r16(car + k_car_shake_phase));
  }

  // The word returned by the clear is not just dropped: it is passed on as the default ground
  // polygon, as car_show_field passes on its caller's r3.
  const uint32_t flags = car_flags_clear(car, k_car_flag_rotation_valid);
  kt_dcall(k_fn_car_find_ground_plane,
           [=] { car_find_ground_plane(car, int32_t(flags), t); });
  kt_dcall(k_fn_car_view_frame, [=] { car_view_frame_on_course(car); });
  return lap_rule(car);
}

// Shares its measuring, node tracking and distance steps with car_autopilot, but makes no call to
// the road contact, the ground plane search or the view frame. It refreshes the sight row instead.
uint32_t car_follow_road(uint32_t car) {
  const uint32_t quad =
      kt_r32(k_heading_table) + k_setup_quad_bytes * kt_r32(car + k_car_road_polygon);
  follow_quad = quad;
  // The heading comes from the polygon held on entry and is stored before the road is measured;
  // the node tracking further down may change the polygon.
  kt_w16(car + k_car_road_dir, kt_r16(quad + k_setup_quad_heading));
  kt_dcall(k_fn_car_measure_road, [=] { car_measure_road(car); });
  kt_dcall(k_fn_car_track_node, [=] { (void)car_track_node(car); });
  kt_dcall(k_fn_car_set_distance_steady, [=] { (void)car_set_distance_steady(car); });
  (void)car_node_record(car);
  car_flags_clear(car, k_car_flag_rotation_valid);
  return lap_rule(car);
}

// One field of the rolling start. The gear lives between fields in the k_rolling_start_gear byte:
// it is loaded into the record here and stored back after the dynamics. The result is true once
// the race state is running, which tells the adapter to hand the car over.
bool player_car_roll(uint32_t car) {
  kt_w32(car + k_car_gear, kt_r8(k_rolling_start_gear));
  kt_dcall(k_fn_car_demo_field, [=] { car_demo_field(car); });
  kt_w32(car + k_car_engagement, unit_word());
  const uint32_t pace = kt_r32(car + k_car_pace);
  // Both axles take the pace that the demo field has just left, so this must stay after that call
  // and before the dynamics.
  kt_w32(car + k_car_front_axle_speed, pace);
  kt_w32(car + k_car_rear_axle_speed, pace);
  kt_dcall(k_fn_car_dynamics_coast, [=] { car_dynamics_coast(car); });
  kt_w32(car + k_car_stored_height, kt_r32(car + k_car_y));
  // Saved before the branch below sets the record's gear to 0; saved later, the byte would carry
  // that branch's gear into the next field.
  kt_w8(k_rolling_start_gear, kt_r32(car + k_car_gear) & 0xFF);
  if (kt_r8(k_transmission) == 1) {
    kt_w32(car + k_car_gear, 0);
    kt_dcall(k_fn_car_gear_manual, [=] { car_gear_manual(car); });
  }
  return kt_r8(k_state_running) == k_state_race_running;
}

void car_field_end() {}

// r31, f18 and f19 lie within the range save_regs covers, so a caller that brackets this with
// save_regs and restore_regs gets its own values back. r12 lies outside it and keeps the car.
void player_regs(uint32_t car) {
  kt_ctx.r[31] = k_player_body;
  kt_ctx.r[12] = car;
  kt_ctx.f[18] = 0.0;
  kt_ctx.f[19] = kt_rf32(k_image_one);
}

// Reads the record's sight row address as it stands, without refreshing it, so it belongs after
// the state's own work. For node 10 and rows of 16 bytes, r5 is 160.
void player_state_leftovers(uint32_t car) {
  const uint32_t node = kt_r16(car + k_car_path_node);
  kt_ctx.r[3] = kt_r32(car + k_car_node_record);
  kt_ctx.r[4] = node;
  kt_ctx.r[5] = node * sight_row_bytes();
}

// ---- adapters -------------------------------------------------------------------------------

void car_race_enter_abi() {
  // The link register is taken on entry, before the calls below can change it, and is left in r0.
  const uint32_t lr = kt_ctx.lr;
  car_race_enter(kt_ctx.r[12]);
  kt_ctx.r[0] = lr;
}

void car_demo_start_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t row = car_demo_start(car);
  // car_demo_start returns only the row, so the last gear's values are formed again here.
  const threshold_note n = last_threshold(car);
  snap_left(row);
  kt_ctx.r[7] = k_gear_speeds_left_r7;
  kt_ctx.f[2] = n.f;
  kt_ctx.f[3] = n.r;
  kt_ctx.f[4] = n.q;
  kt_ctx.f[5] = n.up;
  kt_ctx.f[6] = n.down;
}

void car_autopilot_start_abi() {
  const uint32_t row = car_autopilot_start(kt_ctx.r[12]);
  snap_left(row);
  const uint32_t flag = kt_r8(k_rolling_start_flag);
  kt_ctx.r[10] = flag;
  kt_set_crf_cmp(0, int32_t(flag), 1);
  // Must follow snap_left, which puts the row's z in f1; on a rolling start the one replaces it.
  if (flag == 1) kt_ctx.f[1] = kt_rf32(k_image_one);
}

void car_state_1C464_start_abi() {
  car_state_1C464_start(kt_ctx.r[12]);
  kt_ctx.r[3] = k_fn_car_autodrive;
}

void car_autopilot_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t shown = car_autopilot(car);
  kt_ctx.r[4] = shown;
  kt_ctx.r[3] = kt_r8(car + k_car_lap);
  // Compares the old displayed lap with 3, one past the limit. "Less than" therefore means
  // lap_rule copied the lap: an old value of 2 compares less, 3 compares equal.
  kt_set_crf_cmp(0, int32_t(shown), int32_t(k_lap_shown_follow_max + 1));
}

void car_follow_road_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t shown = car_follow_road(car);
  // Formed on entry to the state; working it out again here could use the renewed polygon.
  kt_ctx.r[2] = follow_quad;
  kt_ctx.r[4] = shown;
  // Uses the node as it stands after tracking, which may differ from the one on entry.
  kt_ctx.r[5] = kt_r16(car + k_car_path_node) * sight_row_bytes();
  kt_ctx.r[3] = kt_r8(car + k_car_lap);
  kt_set_crf_cmp(0, int32_t(shown), int32_t(k_lap_shown_follow_max + 1));
}

void player_car_field_abi() {
  saved_regs s;
  save_regs(&s);
  const uint32_t car = kt_ctx.r[12];
  (void)player_car_field(car, kt_ctx.r[3]);
  // r3 to r5 lie outside the saved range, so the restore that follows does not undo them.
  player_state_leftovers(car);
  restore_regs(s);
}

void player_car_restart_abi() {
  saved_regs s;
  save_regs(&s);
  const uint32_t car = kt_ctx.r[12];
  (void)player_car_restart(car);
  player_state_leftovers(car);
  restore_regs(s);
}

void player_car_rolling_abi() {
  saved_regs s;
  save_regs(&s);
  const uint32_t car = kt_ctx.r[12];
  // On the field where the race starts running, the take-over follows the roll at once, and the
  // registers are left as by the other player states. On earlier fields only f1 is set, to the
  // stored height.
  if (player_car_roll(car)) {
    (void)player_car_take_over(car);
    player_state_leftovers(car);
  } else {
    kt_ctx.f[1] = kt_rf32(car + k_car_stored_height);
  }
  restore_regs(s);
}

CARS_STATE_ROUTINES(KT_ROUTINE_FORMS)
