// The guest memory map of the props, the scenery lists, the player car's
// effects (spray, dust, smoke, sparks, backfire, scene flash) and the skid
// marks: the cells, records and program-image tables only they use, named
// once. The prop pool's count is course_map.h's k_prop_count, the scenery
// lists' course records world_map.h's k_props_rows.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/world/world_map.h"

// ---- the prop pool -----------------------------------------------------------------------

// 39 records of 488 bytes after the count word.
constexpr uint32_t k_prop_records = 0x142004;
constexpr uint32_t k_prop_record_bytes = 488;
constexpr uint32_t k_prop_records_most = 39;
static_assert(k_prop_records == k_prop_count + 4);
// A prop record: flags, the body (+4, the rigid body of rigid_body.h), the
// ground polygon, its attribute word and surface bit, the ground, wall and
// car planes (36 bytes each) and the push list (+292, rigid_body.h's).
constexpr uint32_t k_prop_flags = 0;
constexpr uint32_t k_prop_gone = 0x80000000;     // left the course
constexpr uint32_t k_prop_knocked = 0x00000004;  // knocked by a car this field
constexpr uint32_t k_prop_on_wall = 0x00000002;  // touching a wall this field
constexpr uint32_t k_prop_on_ground = 0x00000001;
constexpr uint32_t k_prop_polygon = 172;
constexpr uint32_t k_prop_polygon_word = 176;
constexpr uint32_t k_prop_surface = 180;
constexpr uint32_t k_prop_ground_plane = 184;
constexpr uint32_t k_prop_wall_plane = 220;
constexpr uint32_t k_prop_car_plane = 256;
// The cobj_record word that holds the prop's record.
constexpr uint32_t k_cobj_prop = k_cobj_parameter;
// A prop spec (program image, the object's word +20): the model, the
// knock's sound command, the wall's cue, the mass and inertia divisors,
// restitution and friction words, the body centre's offset and the box.
constexpr uint32_t k_prop_spec_object = 0;
constexpr uint32_t k_prop_spec_knock_sound = 8;
constexpr uint32_t k_prop_spec_wall_cue = 12;
constexpr uint32_t k_prop_spec_mass = 16;
constexpr uint32_t k_prop_spec_inertia = 20;
constexpr uint32_t k_prop_spec_restitution = 32;
constexpr uint32_t k_prop_spec_friction = 36;
constexpr uint32_t k_prop_spec_centre = 40;
constexpr uint32_t k_prop_spec_box = 52;
// The push kinds a prop writes: linear, angular, both.
constexpr uint32_t k_push_linear = 5;
constexpr uint32_t k_push_angular = 6;
constexpr uint32_t k_push_both = 7;
// The routine word of a prop that found the pool full: an address with no
// routine, so the prop does nothing.
constexpr uint32_t k_prop_no_routine = 0x376B0;
// The view editor's hold bit (k_view_editor_flags): props only drawn.
constexpr uint32_t k_editor_hold = 0x00000002;
// Surface bits of the ground under a prop: none or kind 0 (gone), a wall.
constexpr uint32_t k_prop_off_course = 0x001;
constexpr uint32_t k_prop_wall_surface = 0x020;
constexpr uint32_t k_prop_polygon_surface = 0x002;  // +176 keeps the polygon
// The first game state in which the knocks sound.
constexpr uint8_t k_state_sounds = 18;
// Program-image floats of the knock: the box's y and z scales, the car's
// squared reach, the car plane's skin, the spin and throw factors, the
// upward throw and the ground plane's skin.
constexpr uint32_t k_knock_skin_k = 0x6ED34;
constexpr uint32_t k_knock_reach_k = 0x6ED38;
constexpr uint32_t k_knock_scale_y_k = 0x6ED3C;
constexpr uint32_t k_knock_scale_z_k = 0x6ED40;
constexpr uint32_t k_knock_spin_k = 0x6ED44;
constexpr uint32_t k_knock_throw_k = 0x6ED48;
constexpr uint32_t k_knock_up_k = 0x6ED4C;
constexpr uint32_t k_ground_skin_k = 0x6ED50;
// The epilogue entries' frames: the start's 48 bytes (f12-f19, r29-r31),
// the update's 80 (f12-f19, r23-r31).
constexpr uint32_t k_prop_start_frame = 48;
constexpr uint32_t k_prop_update_frame = 80;

// ---- the scenery lists -------------------------------------------------------------------

// A course's record (k_props_rows + 16 x course): first entry, end, sight
// row base; 24-byte entries: sight kind word, f32 x 3, object id, s16 yaw.
constexpr uint32_t k_scenery_list_first = 0;
constexpr uint32_t k_scenery_list_end = 4;
constexpr uint32_t k_scenery_list_sight = 8;
constexpr uint32_t k_scenery_list_row_bytes = 16;
constexpr uint32_t k_scenery_entry_bytes = 24;
constexpr uint32_t k_scenery_entry_position = 4;
constexpr uint32_t k_scenery_entry_object = 16;
constexpr uint32_t k_scenery_entry_yaw = 22;
// A list longer than this is cut (an end that no step meets).
constexpr uint32_t k_scenery_list_most = 4096;

// ---- the player car's effects ------------------------------------------------------------

// u32: 1 while the locked-wheel countdown runs.
constexpr uint32_t k_locked_flag = 0x105204;
// The countdowns' starts.
constexpr int8_t k_spray_fields = 24;
constexpr int8_t k_dust_fields = 8;
constexpr int8_t k_backfire_fields = 8;
// The backfire trigger: more fields at full throttle than this, then a
// throttle at most the second above the third revolutions.
constexpr uint32_t k_backfire_held_fields = 127;
constexpr int32_t k_backfire_throttle = 100;
constexpr int32_t k_backfire_revs = 4999;
constexpr int32_t k_throttle_full = 255;
// Surface bits of a rear wheel: spray and dust.
constexpr uint32_t k_surface_spray = 0x0004;
constexpr uint32_t k_surface_dust = 0x0008;
// Wheel 2's and 3's off-ground bits (car +76).
constexpr uint32_t k_wheel2_off = 0x08;
constexpr uint32_t k_wheel3_off = 0x10;
// The smoke above this starting speed is the fast form.
constexpr int32_t k_smoke_fast_speed = 50;
// Matrix slots: the camera frame (slot 1) and the car simulation's view
// frame (slot 3).
constexpr uint32_t k_slot_camera_frame = k_camera_facing_matrix;
constexpr uint32_t k_slot_view_frame = k_view_frame_slot;
static_assert(k_slot_camera_frame == k_camera_matrix + 48);
static_assert(k_slot_view_frame == k_camera_matrix + 3 * 48);
// Program-image floats and tables of the wheel effects.
constexpr uint32_t k_spray_left_k = 0x86C38;   // x, z
constexpr uint32_t k_spray_right_k = 0x86C40;  // x, z
constexpr uint32_t k_dust_left_k = 0x86C48;    // x, z, speed divisor
constexpr uint32_t k_dust_right_k = 0x86C54;   // x, z, speed divisor
constexpr uint32_t k_smoke_dir_z_k = 0x86C78;
constexpr uint32_t k_smoke_lift_k = 0x86C7C;
constexpr uint32_t k_smoke_fast_a_k = 0x86C84;  // x, y, z
constexpr uint32_t k_smoke_fast_b_k = 0x86C90;  // x, y, z
constexpr uint32_t k_smoke_plume_a = 0x86C9C;   // speed divisor, factor, view-2 length
constexpr uint32_t k_smoke_plume_b = 0x86CA8;
constexpr uint32_t k_smoke_slow_a_k = 0x86CB4;  // x, z
constexpr uint32_t k_smoke_slow_b_k = 0x86CBC;  // x, z
constexpr uint32_t k_smoke_drift_k = 0x86CC4;
constexpr uint32_t k_smoke_ids = 0x86D40;
constexpr uint32_t k_spray_ids = 0x86DE0;
constexpr uint32_t k_dust_ids = 0x86E40;
// The spray's tilt, its side turns and the blades' step.
constexpr uint32_t k_spray_tilt = 0xEAAB;
constexpr uint32_t k_spray_turn_left = 0x071C;
constexpr uint32_t k_spray_turn_right = 0xF8E4;
constexpr uint32_t k_spray_blade_turn = 0x3FFF;
constexpr int32_t k_spray_blade_phase = 6;
constexpr int32_t k_spray_phases = 24;

// ---- sparks, backfire and scene flash ----------------------------------------------------

// The spark slots (car_map.h's emitters): slot 0's life is the car's
// +163, the others' are k_spark_strengths; the kinds and sides are
// car_map.h's too; here the u16 geometry A, B, D by slot.
constexpr uint32_t k_spark_a = 0x10706C;
constexpr uint32_t k_spark_b = 0x107074;
constexpr uint32_t k_spark_d = 0x10707C;
static_assert(k_spark_a == k_spark_last + 1);
constexpr uint32_t k_spark_slots = 4;
constexpr int32_t k_spark_capture_life = 42;
constexpr int32_t k_spark_flash_life = 40;
// The car's body angle (k_car_body_angle) beyond which the sparks stop.
constexpr int32_t k_spark_angle_most = 0x1000;
// Program-image floats and tables.
constexpr uint32_t k_spark_z_factor_k = 0x86BA4;
constexpr uint32_t k_spark_z_base_k = 0x86BA8;
constexpr uint32_t k_spark_length_k = 0x86BAC;
constexpr uint32_t k_spark_x_left_k = 0x86BB0;
constexpr uint32_t k_spark_x_right_k = 0x86BB4;
constexpr uint32_t k_spark_x_left_car3_k = 0x86BB8;
constexpr uint32_t k_spark_x_left_car4_k = 0x86BBC;
constexpr uint32_t k_spark_x_right_car4_k = 0x86BC0;
constexpr uint32_t k_spark_row_left = 0x86BC4;
constexpr uint32_t k_spark_row_right = 0x86BD8;
constexpr uint32_t k_spark_camera_left = 0x86BEC;
constexpr uint32_t k_spark_camera_right = 0x86C00;
constexpr uint32_t k_flash_x_factor_k = 0x86C14;
constexpr uint32_t k_flash_y_k = 0x86C18;
constexpr uint32_t k_flash_z_k = 0x86C1C;
constexpr uint32_t k_flash_y_far_k = 0x86C20;
constexpr uint32_t k_flash_size_mode1_k = 0x86C24;
constexpr uint32_t k_flash_size_kind3_k = 0x86C28;
constexpr uint32_t k_flash_size_kind2_k = 0x86C2C;
constexpr uint32_t k_flash_size_kind1_k = 0x86C30;
constexpr uint32_t k_flash_size_mode3_k = 0x86C34;
constexpr uint32_t k_backfire_flash_y_k = 0x86C60;
constexpr uint32_t k_backfire_flash_z_k = 0x86C64;
constexpr uint32_t k_backfire_size_a_k = 0x86C68;
constexpr uint32_t k_backfire_size_b_k = 0x86C6C;
constexpr uint32_t k_backfire_size_mode3_k = 0x86C70;
constexpr uint32_t k_flash_spot_k = 0x86C74;
constexpr uint32_t k_exhaust_lists = 0x86CC8;
constexpr uint32_t k_backfire_ids = 0x86DC0;
constexpr uint32_t k_spark_ids_kind3 = 0x86E60;
constexpr uint32_t k_spark_ids_kind2 = 0x86F0C;
constexpr uint32_t k_spark_ids_kind1 = 0x86F84;
constexpr int32_t k_spark_kind2_first = 13;
constexpr int32_t k_spark_kind1_first = 23;
// An exhaust list holds at most this many points.
constexpr uint32_t k_exhaust_points_most = 16;
// The car numbers with spark places of their own.
constexpr uint32_t k_spark_car3 = 3;
constexpr uint32_t k_spark_car4 = 4;
// A side-0 or side-3 spark is drawn up to this angle; a D above the first
// turns the spark by D / 2, at most the second.
constexpr uint32_t k_spark_side_angle_most = 0xE38;
constexpr uint32_t k_spark_turn_from = 399;
constexpr uint32_t k_spark_turn_most = 700;
constexpr uint32_t k_spark_b_most = 0x1FFE;
// The scene slots: the glow set-up and the plain one.
constexpr uint32_t k_scene_glow = 6;
constexpr uint32_t k_scene_plain = 0;
// The spot block of a scene slot (k_scene_flash is its first word).
constexpr uint32_t k_scene_flash_second = 232;
constexpr uint32_t k_scene_flash_size_a = 236;
constexpr uint32_t k_scene_flash_size_b = 240;
constexpr uint32_t k_scene_flash_x = 244;
constexpr uint32_t k_scene_flash_y = 248;
constexpr uint32_t k_scene_flash_c = 252;
constexpr uint32_t k_scene_flash_d = 256;
constexpr uint32_t k_scene_flash_on = 6;

// ---- skid marks --------------------------------------------------------------------------

// Four strips of 452 bytes from the task record's +52: state, end index,
// 16 points of 28 bytes.
constexpr uint32_t k_skid_strips = 52;
constexpr uint32_t k_skid_strip_bytes = 452;
constexpr uint32_t k_skid_strip_count = 4;
constexpr uint32_t k_skid_state = 0;
constexpr uint32_t k_skid_end = 2;
constexpr uint32_t k_skid_points = 4;
constexpr uint32_t k_skid_point_bytes = 28;
constexpr uint32_t k_skid_ring = 16;
static_assert(k_skid_points + k_skid_ring * k_skid_point_bytes == k_skid_strip_bytes);
constexpr uint32_t k_skid_length = 12;   // f32
constexpr uint32_t k_skid_pitch = 16;    // u16
constexpr uint32_t k_skid_heading = 18;  // u16
constexpr uint32_t k_skid_roll = 20;     // u16
constexpr uint32_t k_skid_laid_heading = 22;
constexpr uint32_t k_skid_level = 24;    // s32
constexpr uint32_t k_skid_laying = 0x0001;
constexpr uint32_t k_skid_lifted = 0x0003;
constexpr uint32_t k_skid_lifted_bit = 0x0002;
constexpr int32_t k_skid_start_level = 7;
constexpr int32_t k_skid_levels_last = 9;
// The car's surface bits that take no marks; the least speed and the
// level's offsets and limits.
constexpr uint32_t k_skid_no_mark_surface = 0x008C;
constexpr int32_t k_skid_least_speed = 10;
constexpr int32_t k_skid_front_offset = 5;
constexpr int32_t k_skid_rear_offset = 7;
constexpr int32_t k_skid_front_most = 7;
constexpr int32_t k_skid_spin_level = 7;
constexpr int8_t k_skid_spin_above = 1;
// Program-image floats and tables (strip s's points at - 8 s).
constexpr uint32_t k_skid_start_points_k = 0x873C0;
constexpr uint32_t k_skid_wheel_points_k = 0x873E0;
constexpr uint32_t k_skid_front_factor_k = 0x873E8;
constexpr uint32_t k_skid_rear_factor_k = 0x873EC;
constexpr uint32_t k_skid_pitch_factor_k = 0x873F0;
constexpr uint32_t k_skid_lift_k = 0x873F4;
constexpr uint32_t k_skid_length_factor_k = 0x873F8;
constexpr uint32_t k_skid_tables = 0x873FC;
