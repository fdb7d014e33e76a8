// The guest memory map of the course objects' and effects' car services:
// the cells, program-image tables and constants that only they use, named
// once. The player car's word, the view byte, the course, the racer index
// and the matrix slots' base are system_map.h's; the car record's layout
// and the model tables car_map.h's.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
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
static_assert(k_slot_body_tilt == k_camera_matrix + 2 * 48);
static_assert(k_slot_car_lifted == k_camera_matrix + 4 * 48);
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
