// The guest memory map of the course objects' and effects' car services:
// the cells, program-image tables and constants that only they use, named
// once. The player car's word, the view byte, the course, the racer index
// and the matrix slots' base are system_map.h's; the car record's layout
// and the model tables car_map.h's.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/system_map.h"

// ---- the player car's matrix slots (48 bytes each from k_camera_matrix) ------------------

constexpr uint32_t k_slot_body_tilt = 0x104960;   // slot 2: the body's tilt and shell height
constexpr uint32_t k_slot_car_turn = 0x104A80;    // slot 8: the car's rotation alone
constexpr uint32_t k_slot_car_tilted = 0x104AB0;  // slot 9: the frame followed by the tilt
constexpr uint32_t k_slot_car_frame = 0x104AE0;   // slot 10: the car's frame
constexpr uint32_t k_slot_seat = 0x104C00;        // slot 16: the seat's forward offset
constexpr uint32_t k_slot_seat_view = 0x104C30;   // slot 17: the frame, tilt, seat and turn
constexpr uint32_t k_slot_car_at = 0x104A50;      // slot 7: the view frame at the position
constexpr uint32_t k_slot_car_lifted = 0x1049C0;  // slot 4: slot 7 lifted along its Y axis
constexpr uint32_t k_slot_shadow = 0x1049F0;      // slot 5: the shadow frame
static_assert(k_slot_body_tilt == k_camera_matrix + 2 * 48);
static_assert(k_slot_car_lifted == k_camera_matrix + 4 * 48);
static_assert(k_slot_shadow == k_camera_matrix + 5 * 48);
static_assert(k_slot_car_at == k_camera_matrix + 7 * 48);
static_assert(k_slot_car_turn == k_camera_matrix + 8 * 48);
static_assert(k_slot_car_tilted == k_camera_matrix + 9 * 48);
static_assert(k_slot_car_frame == k_camera_matrix + 10 * 48);
static_assert(k_slot_seat == k_camera_matrix + 16 * 48);
static_assert(k_slot_seat_view == k_camera_matrix + 17 * 48);
// f32: the car frame's translation y, raised by the shell height.
constexpr uint32_t k_slot_car_frame_raised_y = 0x104B08;
static_assert(k_slot_car_frame_raised_y == k_slot_car_frame + 40);
// u32: the camera task's record (its byte +88 is the seat slide).
constexpr uint32_t k_camera_task_slot = 0x104608;
constexpr uint32_t k_camera_seat_slide = 88;
// The seat slide's unit; the lift of slot 4 along its Y axis.
constexpr uint32_t k_seat_slide_unit_k = 0x6AA30;
constexpr uint32_t k_car_lift_k = 0x6AA34;
// The shadow frame's lift along Y and its scale of the Y axis.
constexpr uint32_t k_shadow_lift_k = 0x6AA38;
constexpr uint32_t k_shadow_y_scale_k = 0x6AA3C;
// s16: the chassis roll (the player body's sway word).
constexpr uint32_t k_chassis_roll = 0x10D708;
// The player car word +556 value that keeps slot 4 unlifted.
constexpr uint32_t k_car_unlifted_word = 556;
constexpr uint32_t k_car_unlifted_value = 0x20000000;
// The view numbers with the chassis roll in the car's frame: 0 and 4..11.
constexpr uint32_t k_roll_view_first = 4;
constexpr uint32_t k_roll_view_last = 11;

// ---- the player car's wheels -------------------------------------------------------------

// The model's wheel rows (k_model_wheel_rows by the model row offset, the
// byte at k_model_table + car number): 20 bytes a wheel, its centre first.
constexpr uint32_t k_wheel_row_bytes = 20;
constexpr uint32_t k_wheel_centre_bytes = 12;
constexpr uint32_t k_car_wheel_centres = 600;  // f32 x 3 x 4 in the car record

// ---- sight -------------------------------------------------------------------------------

// u32: the address of the sight table, whose first word is the zone count
// and whose u16 entries by zone follow it.
constexpr uint32_t k_sight_table_word = 0x104F28;
constexpr uint32_t k_object_sight_row = 16;   // u32: the object's sight row
constexpr uint32_t k_object_sight_kind = 4;   // u8: its kind's row number
// A row's sight word is the guest address of the word holding the sight
// base, plus this.
constexpr uint32_t k_sight_word_bias = 0xB60000;

// All ones: the end of an object table, or no table, object, slot or rule
// in the scenery's words.
constexpr uint32_t k_course_none = 0xFFFFFFFF;

// ---- the course objects ------------------------------------------------------------------

// The object group's first record is k_slot_course_objects' (race_map.h),
// the course object task's k_slot_object_spawner's; this slot holds the
// group's last record.
constexpr uint32_t k_slot_course_objects_last = 0x1045CC;
// s32: the records taken from the prop pool.
constexpr uint32_t k_prop_count = 0x142000;
// The CROM bank the path objects and boats read their tables from.
constexpr uint32_t k_objects_crom_bank = 6;
// The scene slots the course object task and the two scene switches open.
constexpr uint32_t k_objects_scene = 1;
constexpr uint32_t k_objects_scene_late = 3;

// A course object record (a task record of the object group).
constexpr uint32_t k_cobj_flags = 0;      // u32: 0x00000001 active
constexpr uint32_t k_cobj_active = 0x00000001;
constexpr uint32_t k_cobj_kind = 4;       // u8 (k_object_sight_kind)
constexpr uint32_t k_cobj_counter = 6;    // s16: the kind's counter
constexpr uint32_t k_cobj_size = 8;       // u32: the stride to the next record
constexpr uint32_t k_cobj_routine = 12;   // u32: this field's routine
constexpr uint32_t k_cobj_object = 20;    // u32: object id or table address
constexpr uint32_t k_cobj_position = 28;  // f32 x 3
constexpr uint32_t k_cobj_angle_x = 40;   // s16
constexpr uint32_t k_cobj_yaw = 42;       // s16
constexpr uint32_t k_cobj_angle_z = 44;   // s16
constexpr uint32_t k_cobj_parameter = 52; // u32: the row's parameter word
static_assert(k_cobj_kind == k_object_sight_kind);

// A row of a course's object table (32 bytes; a first word of
// k_course_none ends the table).
constexpr uint32_t k_cobj_row_bytes = 32;
constexpr uint32_t k_cobj_row_flags = 0;     // u8: bit 0 the row carries two angles
constexpr uint32_t k_cobj_row_angles = 0x01;
constexpr uint32_t k_cobj_row_kind = 1;      // u8
constexpr uint32_t k_cobj_row_yaw = 2;       // s16
constexpr uint32_t k_cobj_row_parameter = 4; // u32, or s16 x angle and s16 z angle
constexpr uint32_t k_cobj_row_position = 8;  // f32 x 3
constexpr uint32_t k_cobj_row_start = 20;    // u32: the first routine
constexpr uint32_t k_cobj_row_object = 24;   // u32
constexpr uint32_t k_cobj_row_sight = 28;    // u32: the sight word
// The object group holds 112 records, one of them the list end.
constexpr uint32_t k_cobj_rows_max = k_course_object_records - 1;

// ---- the scene flash ---------------------------------------------------------------------

// u32: the scene slots' table; its word +8 is a slot's size.
constexpr uint32_t k_scene_slot_table_word = 0x104624;
constexpr uint32_t k_scene_slot_size = 8;
constexpr uint32_t k_scene_flash = 228;  // u32 in a scene slot: the flash, 0 off

// ---- car motions and the crash throw -----------------------------------------------------

// u32: the crash hold countdown (car motions are held while it is not 0)
// and the player's other crash sound hold.
constexpr uint32_t k_crash_hold = 0x1051DC;
// u8: the pick counter of the cars that are not the player's.
constexpr uint32_t k_motion_pick_counter = 0x1052D1;
// The crash throw's bands, from the lowest: the least speed, the voice,
// the cue offset (car +469) and the word pair of throw motion tables (the
// second while the player car's byte +246 is not 0).
constexpr uint32_t k_throw_tables_low = 0x895B8;
constexpr uint32_t k_throw_tables_mid = 0x895C0;
constexpr uint32_t k_throw_tables_high = 0x895C8;
constexpr uint32_t k_throw_voice_low = 0xA01160;
constexpr uint32_t k_throw_voice_mid = 0xA01161;
constexpr uint32_t k_throw_voice_high = 0xA01162;
constexpr int32_t k_throw_speed_low = 280;
constexpr int32_t k_throw_speed_mid = 300;
constexpr int32_t k_throw_speed_high = 320;
constexpr uint8_t k_throw_strength = 63;  // the least crash strength (+335) a throw leaves
// A motion: its frame count (u32), then 16-byte frames: f32 shell height
// at +4, s16 shell angles x, y, z at +10, +12, +14.
constexpr uint32_t k_motion_frames = 4;
constexpr uint32_t k_motion_frame_bytes = 16;
constexpr uint32_t k_frame_height = 4;
constexpr uint32_t k_frame_angles = 10;
// The car's motion words: the second count (+238, k_car_crash_off) and
// the third (a byte), both the frame count less this; the frame pointer.
constexpr uint32_t k_motion_count_bias = 114;
constexpr uint32_t k_car_motion_count3 = 334;
constexpr uint32_t k_car_motion_frame = 504;
constexpr uint32_t k_car_flag_motion_frame = 1u << 23;  // a motion frame was played
// u32: the player's second crash sound hold, counted down with the first.
constexpr uint32_t k_crash_sound_hold = 0x1052C4;
// The holds' ranges as the player's motion update counts them down (the
// rivals' start spacing, race/rivals_map.h, with the second's).
constexpr int32_t k_crash_hold_most = 203;
constexpr int32_t k_crash_sound_hold_most = 171;
// Words of motion table addresses: the spin (the low throw band's first),
// the bumps (the first while +374 has bit 0x8000), the off-path motions
// (the first up to k_off_path_fast); by course, the address of the
// off-path node list (u16 count, u16 path nodes); the speed divisor of the
// off-path motion's height scaling.
constexpr uint32_t k_spin_tables = k_throw_tables_low;
constexpr uint32_t k_bump_tables_left = 0x895D0;
constexpr uint32_t k_bump_tables_right = 0x895D4;
constexpr uint32_t k_off_path_tables_slow = 0x895D8;
constexpr uint32_t k_off_path_tables_fast = 0x895DC;
constexpr uint32_t k_off_path_nodes = 0x8963C;
constexpr uint32_t k_motion_speed_divisor_k = 0x895B4;
constexpr uint16_t k_bump_left_bit = 0x8000;
constexpr int32_t k_bump_speed_least = 80;
constexpr int32_t k_off_path_speed_least = 180;
constexpr int32_t k_off_path_fast = 250;
constexpr uint8_t k_spin_strength = 64;  // the crash strength (+335) a spin sets
// The crash cue lists, at the player car's cue offset (+469): (u16 frame,
// u16 kind) pairs, a frame of 0 ends; at most ten pairs are looked at.
constexpr uint32_t k_crash_cues = 0x89668;
constexpr uint32_t k_crash_cue_pairs_most = 10;
constexpr uint32_t k_crash_cue_first = 0xA0114D;  // kind 1, and a list with no match
constexpr uint32_t k_crash_cue_other = 0xA0114E;
constexpr uint32_t k_crash_cue_kind_first = 1;
// The byte whose bit 0x01 rebuilds the car's node row and heading when the
// second motion count reaches 1; the node row's step a path node.
constexpr uint32_t k_car_motion_rederive = 265;
constexpr uint8_t k_car_motion_rederive_bit = 0x01;
constexpr uint32_t k_motion_rederive_count = 1;
constexpr uint32_t k_node_row_step = 28;

// ---- the scenery cell grid ---------------------------------------------------------------

// The grid's course words are race_map.h's (k_scenery_extent_word E,
// k_scenery_rows_word the 32 opacity rows, k_scenery_cells_word the s16
// cell table, 0xFFFF for a cell without scenery); the model id base added
// to a cell's value is guest_map.h's k_word_104030.
constexpr uint32_t k_grid_seen = 0x104F80;        // 32 x u32: a row per iz, bit 0x80000000 >> ix
constexpr uint32_t k_grid_near = 0x105000;        // 32 x u32: seen rows of a ray's first steps
constexpr uint32_t k_grid_list_bytes = 0x105080;  // u32: 4 x the cells in the cell list
// The clear covers the seen and near rows, the list length and three words.
constexpr uint32_t k_grid_clear_words = 68;
constexpr uint32_t k_grid_corners = 0x1050A0;     // 4 x (f32 x, f32 z) by angle quadrant
constexpr uint32_t k_grid_extent = 0x1050C0;      // f32 E
constexpr uint32_t k_grid_half_extent = 0x1050C4; // f32 E >> 1: grid space = world + this
constexpr uint32_t k_grid_cell = 0x1050C8;        // f32 c = E >> 5
constexpr uint32_t k_grid_half_cell = 0x1050CC;   // f32 E >> 6
constexpr uint32_t k_grid_inv_cell = 0x1050D0;    // f32 1 / c
constexpr uint32_t k_grid_one = 0x1050D4;         // f32 1.0
constexpr uint32_t k_grid_list = 0x110000;        // u32 cells, then the model ids
constexpr uint32_t k_grid_border = 0x111000;      // 128 x (f32 x, f32 z), clockwise
constexpr uint32_t k_grid_bucket_counts = 0x111400;  // 128 x u8
constexpr uint32_t k_grid_buckets = 0x111480;        // 128 x 16 x u16 cells
constexpr uint32_t k_grid_model_count = 0x112480;    // u32: the model ids in the list
constexpr uint32_t k_grid_size = 32;                 // cells a side
constexpr uint32_t k_grid_border_points = 128;
constexpr uint32_t k_grid_bucket_count = 128;
constexpr uint32_t k_grid_bucket_bytes = 32;
constexpr uint32_t k_grid_bucket_most = 15;          // cells a bucket yields
// The cell list and the model list after it share the words from
// k_grid_list to the model count: a list of more is cut there.
constexpr uint32_t k_grid_list_words = (k_grid_model_count - k_grid_list) / 4;
static_assert(k_grid_list_words == 2336);
// A bucket's u16 slots: a count of more is cut there, so that the model
// list stays within its words.
constexpr uint32_t k_grid_bucket_slots = k_grid_bucket_bytes / 2;
static_assert(k_grid_bucket_count * k_grid_bucket_slots <= k_grid_list_words);
// The bucket clear: the counts and the first bytes of the buckets.
constexpr uint32_t k_grid_bucket_clear_words = 64;
// A ray marks the near rows too while its step number is below this.
constexpr uint32_t k_grid_near_steps = 5;
// The most steps a ray takes: across the grid on both axes, with room.
constexpr uint32_t k_grid_ray_steps_most = 4 * k_grid_size;
// The fan's edge rays leave the heading by these angles.
constexpr uint32_t k_grid_fan_first = 0x2000;
constexpr uint32_t k_grid_fan_last = 0x6000;
// The count register's value less this gives the border side's direction.
constexpr uint32_t k_grid_edge_side_base = 0x33130;

// ---- the scenery task --------------------------------------------------------------------

// The scenery task's record is the one in world_map.h's k_course_objects_word.
constexpr uint32_t k_scenery_course = 5;  // u8: the course it was started for
constexpr uint32_t k_scenery_zone = 6;    // u16: the camera's ground polygon
// The camera director record's position (f32 x, y, z; its heading is
// world_map.h's k_director_heading).
constexpr uint32_t k_director_position = 88;
// The precomputed scenery tables: CROM bank 2's window holds a word a
// course, the table's address or k_course_none.
constexpr uint32_t k_scenery_crom_bank = 2;
constexpr uint32_t k_scenery_crom_tables = 0xFF400000;
// Program-image words: the scene slot of each layer (all courses; all
// ones keeps the current slot), and by course the layer count, the object
// before the live path's models, the course node's object and the node
// flag rule (all ones: leave the flag; 0: off; else on off the path nodes
// 88..196).
constexpr uint32_t k_scenery_layer_slots = 0x6C034;
constexpr uint32_t k_scenery_layer_counts = 0x6C058;
// The slot table ends where the counts begin: at most this many layers.
constexpr uint32_t k_scenery_layers_most = (k_scenery_layer_counts - k_scenery_layer_slots) / 4;
constexpr uint32_t k_scenery_live_objects = 0x6C06C;
constexpr uint32_t k_scenery_course_nodes = 0x6C080;
constexpr uint32_t k_scenery_flag_rules = 0x6C094;
constexpr uint32_t k_scenery_flag_first_node = 88;
constexpr uint32_t k_scenery_flag_nodes = 108;  // nodes past the first that keep it off
// The surface bits under the camera that keep the zone: no polygon, and in
// the race proper (race_flow.h's k_state_race) a wall or a high wall.
constexpr uint32_t k_zone_keep_no_polygon = 0x001;
constexpr uint32_t k_zone_keep_in_race = 0x020 | 0x100;
// The layer lists' ids go over the grid's lists, at most this many.
constexpr uint32_t k_scenery_ids_most = 2048;

// ---- the object kinds ------------------------------------------------------------------

// Record fields beyond the framework's: the flag's and the boards' counter
// is k_cobj_counter (s16 +6, its bytes 0 and the kind after a phased
// start).
constexpr uint32_t k_cobj_counter_phase = 7;  // u8: the kind, as the counter's phase
// Program-image floats: the lap board's digit spacing, the train's drift a
// field along x and y, the flag's and the pendulum's swing.
constexpr uint32_t k_lap_digit_spacing = 0x6EC7C;
constexpr uint32_t k_train_drift_x = 0x6EC80;
constexpr uint32_t k_train_drift_y = 0x6EC84;
constexpr uint32_t k_flag_swing = 0x6ECB0;
constexpr uint32_t k_pendulum_swing = 0x6ECB4;
// The lap board's frames: blank, no lap yet, laps to go (with digits), one
// lap before the last, the final lap; the second place of a one-digit number.
constexpr uint32_t k_lap_board_blank = 934;
constexpr uint32_t k_lap_board_none = 935;
constexpr uint32_t k_lap_board_to_go = 936;
constexpr uint32_t k_lap_board_next_last = 937;
constexpr uint32_t k_lap_board_final = 938;
constexpr uint32_t k_lap_board_one_digit = 949;
// The byte k_frame_counter_low's bit that blanks the board 8 fields in 16.
constexpr uint32_t k_lap_board_blink = 0x08;

// The flight-path object: its two paths of 20 rows (the first for kind 0),
// 19 legs; a row holds f32 x, y, z, s16 x angle, s16 yaw, u32 fields.
constexpr uint32_t k_flight_path_0 = 0x6FED8;
constexpr uint32_t k_flight_path_1 = 0x6FD48;
constexpr uint32_t k_flight_row_bytes = 20;
constexpr uint32_t k_flight_legs = 19;
constexpr uint32_t k_flight_row_angle_x = 12;
constexpr uint32_t k_flight_row_yaw = 14;
constexpr uint32_t k_flight_row_fields = 16;
// Its record: u8 +4 the next leg, u16 +6 the fields left, u32 +24 the
// path, +28 the leg's start, s16 +40 and +42 its angles, u16 +44 its
// length, f32 x 3 +52 the step a field, s16 +64 and +68 the angle steps,
// u16 +72 the start delay.
constexpr uint32_t k_flight_next_leg = 4;
constexpr uint32_t k_flight_left = 6;
constexpr uint32_t k_flight_path = 24;
constexpr uint32_t k_flight_length = 44;
constexpr uint32_t k_flight_step = 52;
constexpr uint32_t k_flight_step_x = 64;
constexpr uint32_t k_flight_step_yaw = 68;
constexpr uint32_t k_flight_delay = 72;

// The walker: its record's u32 +52 direction (0 z grows, 1 z shrinks) and
// s32 +56 pause; the program image's floats and its limbs' objects.
constexpr uint32_t k_walker_direction = 52;
constexpr uint32_t k_walker_pause = 56;
constexpr uint32_t k_walker_swing = 0x6EC88;
constexpr uint32_t k_walker_step = 0x6EC8C;
constexpr uint32_t k_walker_limit_0 = 0x6EC90;
constexpr uint32_t k_walker_limit_1 = 0x6EC94;
constexpr uint32_t k_walker_hip_x = 0x6EC98;
constexpr uint32_t k_walker_hip_y = 0x6EC9C;
constexpr uint32_t k_walker_legs_apart = 0x6ECA0;
constexpr uint32_t k_walker_arms_x = 0x6ECA4;
constexpr uint32_t k_walker_arms_y = 0x6ECA8;
constexpr uint32_t k_walker_arms_apart = 0x6ECAC;
constexpr uint32_t k_walker_leg_a = 1790;
constexpr uint32_t k_walker_leg_b = 1789;
constexpr uint32_t k_walker_arm_a = 1792;
constexpr uint32_t k_walker_arm_b = 1791;
constexpr uint32_t k_walker_pause_fields = 180;
constexpr uint32_t k_walker_pause_turn = 182;
constexpr uint32_t k_walker_leg_angle = 0xAAA;

// The final-lap sign's models.
constexpr uint32_t k_sign_final_lap = 1556;
constexpr uint32_t k_sign_other_lap = 1557;
// The films run through 32 texture cells, 8 a row.
constexpr uint32_t k_film_cells = 32;
constexpr int32_t k_film_lean_most = 0x2000;

// The waypoint flyer: its flight records by kind (u32 legs, u32 trigger
// node, a word, then 20-byte waypoints: f32 x, y, z, u32 fields, u16, u16
// x angle), and its record's fields.
constexpr uint32_t k_flyer_records = 0x72044;
constexpr uint32_t k_flyer_trigger = 4;
constexpr uint32_t k_flyer_waypoints = 12;
constexpr uint32_t k_flyer_point_bytes = 20;
constexpr uint32_t k_flyer_point_fields = 12;
constexpr uint32_t k_flyer_point_angle_x = 18;
constexpr uint32_t k_flyer_frame = 6;          // u16
constexpr uint32_t k_flyer_scale = 28;         // f32
constexpr uint32_t k_flyer_leg = 40;           // u16
constexpr uint32_t k_flyer_heading = 42;       // s16
constexpr uint32_t k_flyer_done = 44;          // u16
constexpr uint32_t k_flyer_last_angle_x = 52;  // u16
constexpr uint32_t k_flyer_serial = 56;        // u32
constexpr uint32_t k_flyer_fields = 60;        // u32
constexpr uint32_t k_flyer_last_pitch = 72;    // s16
constexpr uint32_t k_flyer_last_heading = 74;  // s16
// A flyer's and a path object's leg is a u16 of its record: a search for
// a leg of some fields looks at most at the legs it can name.
constexpr uint32_t k_object_legs_most = 0x10000;
// Kind 1 starts at leg 16; kind 40 stretches its legs for a slow player.
constexpr uint32_t k_flyer_late_kind = 1;
constexpr uint32_t k_flyer_late_leg = 16;
constexpr uint32_t k_flyer_slow_kind = 40;
constexpr int32_t k_flyer_slow_speed = 170;
constexpr int32_t k_flyer_slow_divisor = 24;

// The member sets: each member has a sight row of its own, by its sight
// kind from the record's sight base. The camera director record's
// distance and height (f32).
constexpr uint32_t k_director_distance = 64;
constexpr uint32_t k_director_height = k_director_position + 4;
// The chaser lights: 160 lamps (f32 x, y, z), a pattern offset byte
// each, the lit pattern's bytes, the counter's 81 steps, and the models:
// unlit, lit and the glow by heading (the first for the widest angle).
constexpr uint32_t k_lamp_positions = 0x708E8;
constexpr uint32_t k_lamp_offsets = 0x702C4;
constexpr uint32_t k_lamp_pattern = 0x70364;
constexpr uint32_t k_lamp_count = 160;
constexpr uint32_t k_lamp_steps_last = 80;
constexpr uint32_t k_lamp_unlit = 699;
constexpr uint32_t k_lamp_lit = 700;
constexpr uint32_t k_lamp_glow_wide = 756;
constexpr uint32_t k_lamp_glow_narrow = 759;
// The node flag bytes the lights leave: bytes 2 and 3 of the word at
// k_vp_flag_bit2 (world_map.h), and the dirty bit in the high byte of
// k_render_flags.
constexpr uint32_t k_lamp_render_dirty = 0x20;
// The billboards: their count (u32) and positions (f32 x, y, z).
constexpr uint32_t k_billboard_count = 0x702C0;
constexpr uint32_t k_billboard_positions = 0x70068;
// The positions end where the count begins: at most this many boards.
constexpr uint32_t k_billboards_most = (k_billboard_count - k_billboard_positions) / 12;
static_assert(k_billboards_most == 50);
// The crowd: its member count (u32) and 16-byte members (f32 x, y, z, u16
// yaw, u16 flags); the members drawn this field go into
// k_course1_progress (system_map.h).
constexpr uint32_t k_crowd_count = 0x6F690;
constexpr uint32_t k_crowd_members = 0x6F694;
constexpr uint32_t k_crowd_member_bytes = 16;
// The members end before the flight paths begin: the room holds this
// many and a word.
constexpr uint32_t k_crowd_members_most = (k_flight_path_1 - k_crowd_members) / k_crowd_member_bytes;
static_assert(k_crowd_members_most == 107);
constexpr uint32_t k_crowd_frames = 48;  // s32 in the record: the frame count
constexpr uint8_t k_crowd_state = 0x20;   // the state byte the members draw under
// The scenery group's item sets (u32 count, then u32 items: u16 object
// id, u16 flag, 1 shown in close views too): near with sight kinds from
// 36, far from 0, and the far set's texture cells.
constexpr uint32_t k_scenery_near_count = 0x6F3F0;
constexpr uint32_t k_scenery_near_items = 0x6F3F4;
constexpr uint32_t k_scenery_far_count = 0x6F35C;
constexpr uint32_t k_scenery_far_items = 0x6F360;
constexpr uint32_t k_scenery_far_cells = 0x6F4DC;
constexpr uint32_t k_scenery_near_kinds = 36;
// Each set's items end where the next table begins (the far items at the
// near count, the near items at the far cells): at most this many.
constexpr uint32_t k_scenery_far_most = (k_scenery_near_count - k_scenery_far_items) / 4;
constexpr uint32_t k_scenery_near_most = (k_scenery_far_cells - k_scenery_near_items) / 4;
static_assert(k_scenery_far_most == k_scenery_near_kinds);
static_assert(k_scenery_near_most == 58);
constexpr int32_t k_scenery_near_height = 19;  // the camera height's nearest integer, at most
// A close view from the car: no camera script (k_collide_view_word not 1),
// the camera mode byte (k_view_lamp_number) below 2 and the camera
// distance at most this float.
constexpr uint32_t k_close_view_distance = 0x6ECBC;
constexpr uint32_t k_close_view = 2;
