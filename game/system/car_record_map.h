// The layout of a car's 768-byte task record: its fields' offsets, the
// bits of its flags and contact words, and the check that the fields keep
// to the record. The car simulation owns the record; every game layer reads
// it (the system layer's link, sounds, drive effects and telemetry too), so
// its layout is named here, in the lowest of them. The link unit byte is
// system_map.h's k_car_unit_byte.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"

// ---- the car record ------------------------------------------------------------------------
//
// Offsets from the record's start, big-endian. "Player" marks the meaning
// for the physics-driven player car, "driven" the one for the cars the
// program drives along the path; the other meanings hold for both.

constexpr uint32_t k_car_record_bytes = 768;
// No race has more cars than guest RAM holds records: walks over the cars
// stop there, whatever the count word (a save state's) says.
constexpr uint32_t k_cars_most = 0x800000 / k_car_record_bytes;

constexpr uint32_t k_car_flags = 0;           // u32: the k_car_flag_ bits below
constexpr uint32_t k_car_grid_slot = 4;       // u8: bit 0x20 keeps the car off the link word
constexpr uint32_t k_car_model = 5;           // u8: model number
constexpr uint32_t k_car_stride = 8;            // u32: step to the next record (its size)
constexpr uint32_t k_car_state_routine = 12;  // u32: guest address of the state routine
constexpr uint32_t k_car_node_record = 16;    // u32: the car's row of sight bits
constexpr uint32_t k_car_speed = 24;          // s32: speed as an integer
constexpr uint32_t k_car_x = 28;              // f32 x 3: position
constexpr uint32_t k_car_y = 32;
constexpr uint32_t k_car_z = 36;
constexpr uint32_t k_car_pitch = 40;          // s16 x 3: pitch, yaw (heading), roll
constexpr uint32_t k_car_yaw = 42;
constexpr uint32_t k_car_roll = 44;
constexpr uint32_t k_car_box_heading = 46;    // u16: collision box heading
constexpr uint32_t k_car_road_polygon = 48;   // s32: last ground polygon of surface kind 1
constexpr uint32_t k_car_pace = 52;           // f32: speed in the ground plane, per field
constexpr uint32_t k_car_acceleration = 60;   // f32 (driven)
constexpr uint32_t k_car_target_speed = 68;   // f32 (driven)
constexpr uint32_t k_car_travel_dir = 72;     // s16: forward = -(sin, cos) in x, z
constexpr uint32_t k_car_turn_rate = 74;      // s16: heading change per field (driven)
constexpr uint32_t k_car_contact = 76;        // u32: the k_car_contact_ bits below
constexpr uint32_t k_car_rotation = 80;       // f32 x 9: X, Y, Z rows (flag rotation valid)
constexpr uint32_t k_car_rotation_bytes = 36;
constexpr uint32_t k_car_forward_row = 104;   // the rotation's Z row
constexpr uint32_t k_car_stored_height = 116;  // f32: the body's y while flag stored height
constexpr uint32_t k_car_vx = 120;            // f32 x 3: velocity, world axes
constexpr uint32_t k_car_vy = 124;
constexpr uint32_t k_car_vz = 128;
constexpr uint32_t k_car_view_pitch = 132;    // s16 x 3: view frame angles
constexpr uint32_t k_car_view_yaw = 134;
constexpr uint32_t k_car_view_roll = 136;
constexpr uint32_t k_car_pit_heading = 138;   // u16: heading kept at pit entry
// s16: front steering angle (player); the steering filter's state (driven).
constexpr uint32_t k_car_steer_angle = 140;
// s16: 0 buttons, 1 saved view, 2 or more view 15; frames left of a car motion.
constexpr uint32_t k_car_view_override = 142;
constexpr uint32_t k_car_shell_height = 144;  // f32: body shell height along the up axis
constexpr uint32_t k_car_race_distance = 148;  // s32: lap x node count + node
constexpr uint32_t k_car_lap_shown = 152;     // u8
constexpr uint32_t k_car_lap = 153;           // u8: 0xFF before the line
constexpr uint32_t k_car_checkpoints = 154;   // u8: checkpoints passed
constexpr uint32_t k_car_link_unit = k_car_unit_byte;  // u8: link unit number (pit box)
// s8 x 2 and s8 x 2 (player): the rear wheels' spray and dust countdowns,
// wheel 2 (rear left) first.
constexpr uint32_t k_car_spray_timers = 156;
constexpr uint32_t k_car_dust_timers = 158;
constexpr uint32_t k_car_lockup_timer = 160;  // s8
constexpr uint32_t k_car_wheelspin_timer = 161;  // s8
constexpr uint32_t k_car_backfire_timer = 162;   // s8: backfire countdown; a cue sounds at 7
constexpr uint32_t k_car_spark_strength = 163;   // u8
constexpr uint32_t k_car_shell_angles = 164;  // s16 x 3: body shell angles x, y, z
constexpr uint32_t k_car_body_angle = 170;    // s16: sparks are drawn while within +-0x1000
constexpr uint32_t k_car_wheel_roll = 172;    // s16 x 4: wheels' rolling angles
constexpr uint32_t k_car_weight = 180;        // u8: 0 light, 127 racing, 255 immovable
constexpr uint32_t k_car_pit_weight = 181;    // u8: collision weight kept at pit entry
constexpr uint32_t k_car_spin_count = 183;    // u8: 28 at a crash, one less a spin step
constexpr uint32_t k_car_spin_target = 184;   // s16: spin target direction
constexpr uint32_t k_car_spin_amount = 186;   // s16
// u8: the spin amount's high byte; its bit 0x80 gives the spin direction.
constexpr uint32_t k_car_spin_direction = k_car_spin_amount;
constexpr uint32_t k_car_brake = 188;         // s32: 0 to 255
// s32: control steering x 258 (player); the path steering's word (driven).
constexpr uint32_t k_car_steering = 192;
constexpr uint32_t k_car_next = 196;          // u32 x 2: race-order links
constexpr uint32_t k_car_previous = 200;
constexpr uint32_t k_car_lap_start = 204;     // u32: lap start field
constexpr uint32_t k_car_best_lap = 208;      // u16 x 2
constexpr uint32_t k_car_last_lap = 210;
constexpr uint32_t k_car_place = 212;         // u8
constexpr uint32_t k_car_link_place = 213;    // u8: place among the linked units, 0 first
// u8: checkpoint events counted; k_car_checkpoints catches up with it.
constexpr uint32_t k_car_checkpoint_events = 214;
constexpr uint32_t k_car_window_offset = 215;  // s8: collision window offset, 127 outside
constexpr uint32_t k_car_line_fraction = 216;  // f32: of the best lap (tie-break)
// f32: the line fraction's change at the last counted lap.
constexpr uint32_t k_car_line_difference = 220;
// f32: the race time's correction in fields, negated (the time shown is the
// race field count less it).
constexpr uint32_t k_car_race_fraction = 224;
constexpr uint32_t k_car_accelerator = 228;   // s32: 0 to 255
constexpr uint32_t k_car_pit_point = 232;     // u32: pit steering point index
constexpr uint32_t k_car_follower_tests = 236;  // u8: tests its followers
constexpr uint32_t k_car_crash_off = 238;     // s16: crash recording off while nonzero
constexpr uint32_t k_car_lane_word = 240;     // u32: own lane table / grid path word
constexpr uint32_t k_car_wall_side = 246;     // u8: side (0 to 3) that met a wall last
constexpr uint32_t k_car_path_node = 250;     // u16
constexpr uint32_t k_car_prev_path_node = 252;  // u16
constexpr uint32_t k_car_node_row = 254;      // u16: node x 28
constexpr uint32_t k_car_lane_table = 256;    // u32: current lane table
// u16: the car order the link sends: the race host sets it to the low half
// of the race distance.
constexpr uint32_t k_car_link_order = 260;
constexpr uint32_t k_car_quad_node = 262;     // u16 x 2: current, previous
// u8: the current quad node's low byte; its bit 0x02 raises the track echo.
constexpr uint32_t k_car_quad_node_low = k_car_quad_node + 1;
constexpr uint32_t k_car_prev_quad_node = 264;
constexpr uint32_t k_car_checkpoint_node = 266;  // u16
// f32 x 3 x 4: the wheel points, or the collision box corners once placed.
constexpr uint32_t k_car_world_points = 268;
constexpr uint32_t k_car_world_points_bytes = 48;
constexpr uint32_t k_car_gear = 316;          // s32: 0 or below no gear engaged
constexpr uint32_t k_car_revs = 324;          // s32: engine revolutions
constexpr uint32_t k_car_shown_revs = 328;    // s32: displayed revolutions (player)
constexpr uint32_t k_car_pit_timer = k_car_shown_revs;  // the same word in the pit
constexpr uint32_t k_car_shift_timer = 332;   // s8
constexpr uint32_t k_car_stop_count = 335;    // u8: stopping counter
constexpr uint32_t k_car_offroad_drag = 336;  // f32
constexpr uint32_t k_car_stop_force = 340;    // f32: stopping force or levelling factor
constexpr uint32_t k_car_torque = 344;        // f32: engine torque
constexpr uint32_t k_car_front_side_force = 348;  // f32 x 2
constexpr uint32_t k_car_rear_side_force = 352;
constexpr uint32_t k_car_front_brake_force = 356;  // f32 x 2
constexpr uint32_t k_car_rear_brake_force = 360;
constexpr uint32_t k_car_front_slip = 372;    // s16 x 2: slip angles (cleared as one word)
constexpr uint32_t k_car_rear_slip = 374;
constexpr uint32_t k_car_front_grip_limit = 376;  // f32 x 2: axle grip limits
constexpr uint32_t k_car_rear_grip_limit = 380;
constexpr uint32_t k_car_pit_cleared = 384;   // f32: cleared at pit entry
constexpr uint32_t k_car_air_factor = 388;    // f32: slipstream
constexpr uint32_t k_car_ground_polygon = 392;  // s32: any kind; also the sight zone
constexpr uint32_t k_car_wheel_polygons = 396;  // s32 x 4
constexpr uint32_t k_car_surface_mask = 412;  // u16: OR of the wheels' masks
constexpr uint32_t k_car_wheel_surfaces = 414;  // u16 x 4: 1 << surface kind
// Wheel n's surface mask (n 0 to 3).
constexpr uint32_t car_wheel_surface(uint32_t wheel) { return k_car_wheel_surfaces + 2 * wheel; }
constexpr uint32_t k_car_road_dir = 422;      // s16: angle of the road polygon
constexpr uint32_t k_car_road_measure = 424;  // f32 x 7: across the road and ahead
constexpr uint32_t k_car_road_measure_bytes = 28;
constexpr uint32_t k_car_slide_count = 452;   // s32: slide persistence
constexpr uint32_t k_car_catch_up_level = 458;  // u8: 0 to 15
constexpr uint32_t k_car_catch_up_count = 459;  // u8
constexpr uint32_t k_car_time_factor = 460;   // f32: scales the body's change of position
constexpr uint32_t k_car_full_throttle = 468;  // u8: fields at full throttle, at most 255
constexpr uint32_t k_car_crash_band = 469;    // u8: 0, 8, 16
constexpr uint32_t k_car_shake_phase = 472;   // u16
constexpr uint32_t k_car_speed_factor = 476;  // f32: grid speed over K(k_grid_speed_k)
constexpr uint32_t k_car_pace_offset = 480;   // f32: catch-up offset of the pace (driven)
constexpr uint32_t k_car_target_offset = 484;  // f32: the offset's target (driven)
constexpr uint32_t k_car_rear_slip_step = 488;  // s16
constexpr uint32_t k_car_short_shake = 492;   // u32: nonzero, the short view shake table
constexpr uint32_t k_car_unwrapped_node = 496;  // u16
constexpr uint32_t k_car_follower_count = 498;  // u16
constexpr uint32_t k_car_boost_timer = 500;   // u8
constexpr uint32_t k_car_knock_count = 501;   // u8
constexpr uint32_t k_car_contact_side = 503;  // u8: 255 none
constexpr uint32_t k_car_prev_x = 520;        // f32 x 2
constexpr uint32_t k_car_prev_z = 524;
constexpr uint32_t k_car_front_corner_force = 544;  // f32 x 2
constexpr uint32_t k_car_rear_corner_force = 548;
constexpr uint32_t k_car_engage_ramp = 562;   // u8
constexpr uint32_t k_car_neutral_delay = 563;  // u8
constexpr uint32_t k_car_engine_speed = 564;  // f32: engine angular speed
constexpr uint32_t k_car_front_wheel_speed = 568;  // f32 x 2
constexpr uint32_t k_car_rear_wheel_speed = 572;
constexpr uint32_t k_car_front_long_force = 576;  // f32 x 2
constexpr uint32_t k_car_rear_long_force = 580;
constexpr uint32_t k_car_engagement = 584;    // f32: drive engagement
constexpr uint32_t k_car_front_slip_ratio = 588;  // f32 x 2
constexpr uint32_t k_car_rear_slip_ratio = 592;
// f32 x 4: the wheels' drawn suspension heights, 12 bytes apart.
constexpr uint32_t k_car_drawn_heights = 604;
constexpr uint32_t k_car_drawn_height_stride = 12;
constexpr uint32_t k_car_smoke_speed = 648;   // s32: the speed at the smoke's first field
constexpr uint32_t k_car_smoke_running = 652;  // u32: 1 while a smoke runs
constexpr uint32_t k_car_spec = 656;          // u32: address of the car's model row
constexpr uint32_t k_car_front_axle_speed = 660;  // f32 x 2
constexpr uint32_t k_car_rear_axle_speed = 664;
constexpr uint32_t k_car_front_axle_dir = 668;  // s16 x 2
constexpr uint32_t k_car_rear_axle_dir = 670;
constexpr uint32_t k_car_front_drive_force = 672;  // f32 x 2: along the car
constexpr uint32_t k_car_rear_drive_force = 676;
constexpr uint32_t k_car_front_side_share = 680;  // f32 x 2: side force's share along
constexpr uint32_t k_car_rear_side_share = 684;
constexpr uint32_t k_car_prev_pace = 688;     // f32
constexpr uint32_t k_car_recovery_pace = 692;  // f32
constexpr uint32_t k_car_wear = 696;          // u32: tyre wear counter
constexpr uint32_t k_car_lane_offsets = 700;  // f32 x 4: from the four lane lines
constexpr uint32_t k_car_slowness = 716;      // f32
constexpr uint32_t k_car_motion_bits = 720;   // u16
constexpr uint32_t k_car_ring_index = 722;    // u16: place in the car ring from its end (last 0)
constexpr uint32_t k_car_front_grip = 724;    // f32 x 2: grip factors
constexpr uint32_t k_car_rear_grip = 728;
constexpr uint32_t k_car_behaviour = 732;     // u32: behaviour row (driven)
constexpr uint32_t k_car_brake_peak = 736;    // s32
constexpr uint32_t k_car_path_point = 740;    // u32: the current path point (driven)

// The flags word (+0). Each writer reads, changes its own bits and writes
// the word back.
constexpr uint32_t k_car_flag_active = 1u << 0;            // collisions and slipstream
constexpr uint32_t k_car_flag_against_path = 1u << 2;      // travelling against the path
constexpr uint32_t k_car_flag_backwards = 1u << 3;         // facing backwards on the road
constexpr uint32_t k_car_flag_stop = 1u << 8;              // stop regardless of the clock
constexpr uint32_t k_car_flag_race_reset = 1u << 9;
constexpr uint32_t k_car_flag_rotation_valid = 1u << 11;   // the rotation at +80 holds
constexpr uint32_t k_car_flag_stored_height = 1u << 12;    // height from +116, not +32
constexpr uint32_t k_car_flag_rival_walls = 1u << 13;
constexpr uint32_t k_car_flag_in_pit = 1u << 16;
constexpr uint32_t k_car_flag_path_step = 1u << 18;        // path-steering step marker
constexpr uint32_t k_car_flag_box_placed = 1u << 20;       // collision box placed this field
constexpr uint32_t k_car_flag_view0_driver = 1u << 22;
constexpr uint32_t k_car_flag_knocked_hard = 1u << 27;
constexpr uint32_t k_car_flag_knocked = 1u << 28;
constexpr uint32_t k_car_flag_collision_pass = 1u << 29;

// The wheel contact and damage word (+76).
constexpr uint32_t k_car_contact_all_off = 1u << 0;        // all four wheels off the ground
constexpr uint32_t k_car_contact_wheel_off = 1u << 1;      // wheel n: this << n, n 0 to 3
constexpr uint32_t k_car_contact_corner_crashed = 1u << 5;  // corner n: this << n, n 0 to 3
constexpr uint32_t k_car_contact_part_damaged = 1u << 9;   // model part n: this << n, n 0 to 3
constexpr uint32_t k_car_contact_written = 1u << 31;       // always set by the contact write

// The fields by width, in order, for the layout checks below.
namespace car_layout {

struct field {
  uint32_t offset;
  uint32_t bytes;
};

constexpr field k_fields[] = {
    {k_car_flags, 4}, {k_car_grid_slot, 1}, {k_car_model, 1}, {k_car_stride, 4},
    {k_car_state_routine, 4}, {k_car_node_record, 4}, {k_car_speed, 4}, {k_car_x, 4},
    {k_car_y, 4}, {k_car_z, 4}, {k_car_pitch, 2}, {k_car_yaw, 2}, {k_car_roll, 2},
    {k_car_box_heading, 2}, {k_car_road_polygon, 4}, {k_car_pace, 4},
    {k_car_acceleration, 4}, {k_car_target_speed, 4}, {k_car_travel_dir, 2},
    {k_car_turn_rate, 2}, {k_car_contact, 4}, {k_car_rotation, k_car_rotation_bytes},
    {k_car_stored_height, 4}, {k_car_vx, 4}, {k_car_vy, 4}, {k_car_vz, 4},
    {k_car_view_pitch, 2}, {k_car_view_yaw, 2}, {k_car_view_roll, 2},
    {k_car_pit_heading, 2}, {k_car_steer_angle, 2}, {k_car_view_override, 2},
    {k_car_shell_height, 4}, {k_car_race_distance, 4}, {k_car_lap_shown, 1}, {k_car_lap, 1},
    {k_car_checkpoints, 1}, {k_car_link_unit, 1}, {k_car_spray_timers, 2},
    {k_car_dust_timers, 2}, {k_car_lockup_timer, 1},
    {k_car_wheelspin_timer, 1}, {k_car_backfire_timer, 1}, {k_car_spark_strength, 1},
    {k_car_shell_angles, 6}, {k_car_body_angle, 2},
    {k_car_wheel_roll, 8}, {k_car_weight, 1}, {k_car_pit_weight, 1}, {k_car_spin_count, 1},
    {k_car_spin_target, 2}, {k_car_spin_amount, 2}, {k_car_brake, 4}, {k_car_steering, 4},
    {k_car_next, 4}, {k_car_previous, 4}, {k_car_lap_start, 4}, {k_car_best_lap, 2},
    {k_car_last_lap, 2}, {k_car_place, 1}, {k_car_link_place, 1},
    {k_car_checkpoint_events, 1}, {k_car_window_offset, 1},
    {k_car_line_fraction, 4}, {k_car_line_difference, 4}, {k_car_race_fraction, 4},
    {k_car_accelerator, 4},
    {k_car_pit_point, 4},
    {k_car_follower_tests, 1}, {k_car_crash_off, 2}, {k_car_lane_word, 4},
    {k_car_wall_side, 1}, {k_car_path_node, 2}, {k_car_prev_path_node, 2},
    {k_car_node_row, 2}, {k_car_lane_table, 4}, {k_car_link_order, 2}, {k_car_quad_node, 2},
    {k_car_prev_quad_node, 2}, {k_car_checkpoint_node, 2},
    {k_car_world_points, k_car_world_points_bytes}, {k_car_gear, 4}, {k_car_revs, 4},
    {k_car_shown_revs, 4}, {k_car_shift_timer, 1}, {k_car_stop_count, 1},
    {k_car_offroad_drag, 4}, {k_car_stop_force, 4}, {k_car_torque, 4},
    {k_car_front_side_force, 4}, {k_car_rear_side_force, 4}, {k_car_front_brake_force, 4},
    {k_car_rear_brake_force, 4}, {k_car_front_slip, 2}, {k_car_rear_slip, 2},
    {k_car_front_grip_limit, 4}, {k_car_rear_grip_limit, 4}, {k_car_pit_cleared, 4},
    {k_car_air_factor, 4}, {k_car_ground_polygon, 4}, {k_car_wheel_polygons, 16},
    {k_car_surface_mask, 2}, {k_car_wheel_surfaces, 8}, {k_car_road_dir, 2},
    {k_car_road_measure, k_car_road_measure_bytes}, {k_car_slide_count, 4},
    {k_car_catch_up_level, 1}, {k_car_catch_up_count, 1}, {k_car_time_factor, 4},
    {k_car_full_throttle, 1}, {k_car_crash_band, 1}, {k_car_shake_phase, 2},
    {k_car_speed_factor, 4},
    {k_car_pace_offset, 4}, {k_car_target_offset, 4},
    {k_car_rear_slip_step, 2}, {k_car_short_shake, 4}, {k_car_unwrapped_node, 2},
    {k_car_follower_count, 2}, {k_car_boost_timer, 1}, {k_car_knock_count, 1},
    {k_car_contact_side, 1}, {k_car_prev_x, 4}, {k_car_prev_z, 4},
    {k_car_front_corner_force, 4}, {k_car_rear_corner_force, 4}, {k_car_engage_ramp, 1},
    {k_car_neutral_delay, 1}, {k_car_engine_speed, 4}, {k_car_front_wheel_speed, 4},
    {k_car_rear_wheel_speed, 4}, {k_car_front_long_force, 4}, {k_car_rear_long_force, 4},
    {k_car_engagement, 4}, {k_car_front_slip_ratio, 4}, {k_car_rear_slip_ratio, 4},
    {k_car_drawn_heights, 4}, {k_car_drawn_heights + k_car_drawn_height_stride, 4},
    {k_car_drawn_heights + 2 * k_car_drawn_height_stride, 4},
    {k_car_drawn_heights + 3 * k_car_drawn_height_stride, 4}, {k_car_smoke_speed, 4},
    {k_car_smoke_running, 4}, {k_car_spec, 4},
    {k_car_front_axle_speed, 4}, {k_car_rear_axle_speed, 4}, {k_car_front_axle_dir, 2},
    {k_car_rear_axle_dir, 2}, {k_car_front_drive_force, 4}, {k_car_rear_drive_force, 4},
    {k_car_front_side_share, 4}, {k_car_rear_side_share, 4}, {k_car_prev_pace, 4},
    {k_car_recovery_pace, 4}, {k_car_wear, 4}, {k_car_lane_offsets, 16},
    {k_car_slowness, 4}, {k_car_motion_bits, 2}, {k_car_ring_index, 2}, {k_car_front_grip, 4},
    {k_car_rear_grip, 4}, {k_car_behaviour, 4}, {k_car_brake_peak, 4}, {k_car_path_point, 4},
};

// In order, none overlapping the next, all inside the record, each aligned
// to its width (the arrays to their elements': words, or halfwords for the
// angle and surface arrays).
constexpr bool fields_well_formed() {
  uint32_t end = 0;
  for (const field& f : k_fields) {
    if (f.offset < end) return false;
    uint32_t align = f.bytes >= 4 ? 4 : f.bytes;
    if (f.bytes == 6 || f.bytes == 8) align = 2;
    if (f.offset == k_car_wheel_polygons || f.offset == k_car_lane_offsets) align = 4;
    if (f.offset % align != 0) return false;
    end = f.offset + f.bytes;
  }
  return end <= k_car_record_bytes;
}
static_assert(fields_well_formed());

}  // namespace car_layout

static_assert(k_car_forward_row == k_car_rotation + 24);
static_assert(k_car_rear_slip == k_car_front_slip + 2, "one 32-bit store clears both slip angles");
// The byte names inside wider fields: big-endian, the high byte first.
static_assert(k_car_spin_direction == k_car_spin_amount);
static_assert(k_car_quad_node_low + 1 == k_car_prev_quad_node);
static_assert(car_wheel_surface(3) + 2 == k_car_road_dir);
static_assert(k_car_drawn_heights + 3 * k_car_drawn_height_stride == 640);
static_assert(k_car_road_measure + k_car_road_measure_bytes == 452);
