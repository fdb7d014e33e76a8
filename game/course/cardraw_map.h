// The guest memory map of the car drawing: the player car's draw tables in
// the program image (shared with the car select screen), the driver seat
// and steering-wheel rows, the closeness and shadow constants, the rivals'
// draw order and detail levels, the car trail's arrays and the rival
// columns of the draw tables, and the cells of guest RAM that only the car
// drawing names. The matrix slots are course_map.h's; the car record's
// layout car_record_map.h's.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/system_map.h"
#include "game/world/world_map.h"

// ---- the car draw tables, by model row offset m (the byte at k_model_table + car) ----------

// u32 + m: the body list (u16 object ids, k_no_object skipped, k_body_list_end
// ends; car_draw.h).
constexpr uint32_t k_car_body_lists = 0x6AC6C;
// u32 + m: the body row: u16 ids at +0, +2, +4, +6 + sel, +14 + sel2, +22 + sel.
constexpr uint32_t k_car_body_rows = 0x6AC7C;
// u32 + m: the lamp row: two u16 ids (off, on) for each of four variants.
constexpr uint32_t k_car_lamp_rows = 0x6AC8C;
// u32 + m: the shadow row: nine u16 ids by height step 0..8.
constexpr uint32_t k_car_shadow_rows = 0x6AC9C;
// u32 + m: one u16 id that shows the four wheels as one object.
constexpr uint32_t k_car_wheels_one = 0x6ACAC;
static_assert(k_car_body_lists + 48 == k_car_shadow_rows);
static_assert(k_car_body_lists + 80 == k_model_wheel_rows);

// The body row's parts: the plain body, the race-over pieces, and the
// variants picked by the damage bits of +76.
constexpr uint32_t k_body_plain = 0;
constexpr uint32_t k_body_near_a = 2;
constexpr uint32_t k_body_near_b = 4;
constexpr uint32_t k_body_variant_a = 6;
constexpr uint32_t k_body_variant_b = 14;
constexpr uint32_t k_body_near_variant = 22;
constexpr uint32_t k_variant_a_bits = 0x060;
constexpr uint32_t k_variant_b_bits = 0x180;  // also the lamp row's variant
constexpr uint32_t k_shadow_height_bits = 0x018;
// f32 by car number: the Y scales of the two variants at closeness 0.
constexpr uint32_t k_variant_a_y_scales = 0x6B580;
constexpr uint32_t k_variant_b_y_scales = 0x6B5A0;

// ---- the driver seat and the steering wheel ---------------------------------------------

// u32 by car number: a seat row (f32 x, y, z; u16 heading; u16 extra word).
constexpr uint32_t k_seat_a_rows = 0x6AB14;
constexpr uint32_t k_seat_b_rows = 0x6AB34;
constexpr uint32_t k_seat_heading = 12;
constexpr uint32_t k_seat_extra = 14;
// The seats' figure kinds and steering-wheel objects.
constexpr uint32_t k_seat_a_kind = 0;
constexpr uint32_t k_seat_b_kind = 3;
constexpr uint32_t k_wheel_seat_a = 76;
constexpr uint32_t k_wheel_seat_b = 77;
// u32 by car number: a steering-wheel row (f32 x, y, z), for wheel 76, for
// wheel 77 and while the race is over.
constexpr uint32_t k_steering_rows_a = 0x6AA6C;
constexpr uint32_t k_steering_rows_b = 0x6AA8C;
constexpr uint32_t k_steering_rows_over = 0x6AAAC;
// The steering wheel's tilt, and its turn per 256 of steering control.
constexpr uint32_t k_steering_tilt = 0x38E0;
constexpr int32_t k_steering_turn = -170;

// u16: the steering-wheel object in use (76 or 77), which names the seat.
constexpr uint32_t k_steering_wheel_id = 0x10404E;
// u8: the view the seat was last chosen for (k_byte_1042C2): 88 after the
// draw task's start, 99 after a pit or goal script.
constexpr uint32_t k_seat_view = k_byte_1042C2;
constexpr uint8_t k_seat_view_start = 88;
constexpr uint8_t k_seat_view_script = 99;
// u8: the camera mode; u32: 1 while a camera script runs.
constexpr uint32_t k_camera_mode = k_view_lamp_number;
constexpr uint32_t k_camera_script_word = k_collide_view_word;
// The camera record (its address in k_camera_director_word): f32 distance.
constexpr uint32_t k_camera_distance = 64;

// ---- the driver figure (the first figure record, its address in k_crew_group_slot) ---------

constexpr uint32_t k_driver_flags = 0;        // u32
constexpr uint32_t k_driver_routine = 12;     // u32
constexpr uint32_t k_driver_x = 28;           // f32 x 3 (z negated)
constexpr uint32_t k_driver_heading = 42;     // u16
constexpr uint32_t k_driver_frame = 66;       // u16
constexpr uint32_t k_driver_step_a = 84;      // u8
constexpr uint32_t k_driver_step_b = 85;      // u8
constexpr uint32_t k_driver_kind = 96;        // u8
constexpr uint32_t k_driver_pose = 1332;      // u16
constexpr uint32_t k_driver_extra = 1334;     // u16
constexpr uint32_t k_driver_started = 0x00000001;
constexpr uint32_t k_driver_held = 1u << 18;  // keeps its pose: no restart

// ---- closeness, the shadow and the markers ------------------------------------------------

// f32: the closeness limits; f32 by car number (36-byte camera rows).
constexpr uint32_t k_closeness_near_k = 0x6AA50;
constexpr uint32_t k_closeness_far_k = 0x6AA54;
constexpr uint32_t k_camera_rows_a = 0x6463C;
constexpr uint32_t k_camera_rows_b = 0x646CC;
constexpr uint32_t k_camera_row_bytes = 36;
// f32: the shadow step per unit of height; the last step.
constexpr uint32_t k_shadow_height_factor_k = 0x6AA58;
constexpr int32_t k_shadow_last_step = 8;
// f32: the eye marker's distance along the camera frame's Z axis.
constexpr uint32_t k_eye_marker_distance_k = 0x6AA4C;
constexpr uint32_t k_eye_marker = 0x496;
constexpr uint32_t k_body_marker = 0x494;
constexpr uint32_t k_camera_marker = 0x45F;
// The view editor's flags (k_view_editor_flags): markers in place of the
// body, and the eye marker.
constexpr uint32_t k_editor_markers = 0x00000008;
constexpr uint32_t k_editor_eye = 0x00000010;

// ---- the draw task and the race ----------------------------------------------------------

// The draw task's record (its address in k_drive_friction_task): the word
// copied at its start, and its flag: the four wheels as one object.
constexpr uint32_t k_draw_task_routine = 12;
constexpr uint32_t k_draw_task_copied = 52;
constexpr uint32_t k_draw_task_one_wheel = 1u << 19;
constexpr uint32_t k_draw_task_cleared = 1u << 15;
// The player car's flags: not drawn while this is set without in-pit.
constexpr uint32_t k_car_flag_not_drawn = k_car_flag_view0_driver;
// The state mask's race-over states (22, 23, 26, 27, 30, 31).
constexpr uint32_t k_race_over_states = 0x00000333;
// The states in which the player car's trail is not drawn.
constexpr uint32_t k_state_no_trail_a = 21;
constexpr uint32_t k_state_no_trail_b = 27;
// The level the player car's trail is called with: above 1, so the trail
// does not hang on the own-car index alone.
constexpr uint32_t k_player_trail_level = 2;
// The scene slots switched around the lamps.
constexpr uint32_t k_scene_lamps = 6;
constexpr int32_t k_brake_lamps_above = 3;

// The link unit byte's bits that name a unit.
constexpr uint32_t k_link_unit_bits = 7;
// Byte 0x1004F2: bits 15..8 of the node word 2 template.
constexpr uint32_t k_node_word2_bits_15_8 = k_node_word2 + 2;

// ---- the rivals' draw order and detail levels ------------------------------------------

// u8: the entries of the order list; 8-byte entries from k_draw_order: u32
// the rival's car record, s16 its depth at the last update (0x7FFF unset
// or beyond), u16 not used here.
constexpr uint32_t k_draw_order_count = 0x105820;
constexpr uint32_t k_draw_order = 0x105830;
constexpr uint32_t k_draw_order_entry_bytes = 8;
constexpr uint32_t k_draw_order_depth = 4;
constexpr int32_t k_draw_depth_far = 0x7FFF;
// u8 x 5: the cars at detail level 1..5 (level L at + L - 1); then their
// total cost, a u32 that is not aligned (read and written a byte at a time).
constexpr uint32_t k_detail_counts = 0x105821;
constexpr uint32_t k_detail_levels = 5;
constexpr uint32_t k_detail_cost = 0x105826;

// The draw order's program-image tables.
// u32 + 8 x model: the address of the model's five u32 cost steps (step k
// takes a car from level k to k + 1).
constexpr uint32_t k_detail_cost_rows = 0x3CC88;
constexpr uint32_t k_detail_cost_row_stride = 8;
// u32 + 4 x course: the course's cost budget.
constexpr uint32_t k_detail_budgets = 0x6B5C0;
// u32 x 4 + 16 x course: two path nodes that set the player car's
// sight-bypass flag, then two that clear it.
constexpr uint32_t k_sight_zone_rows = 0x6B5D4;
constexpr uint32_t k_sight_zone_row_bytes = 16;

// ---- the car trail, by car index i (the car record's byte +4) ----------------------------

// u8: the trails drawn this field (the car draw task clears it); u8 + i:
// the ring slot the next point goes to (0..3). Index 0's ring slot is the
// field's counter, as the game lays them out.
constexpr uint32_t k_trail_counter = 0x150000;
constexpr uint32_t k_trail_ring = k_trail_counter;
// u8 + i: the life count, down a drawn field; a point is recorded when it
// is a multiple of 4.
constexpr uint32_t k_trail_life = 0x150028;
// f32 x 3 + 48i + 12k: point A and point B of slot k; an x word of all
// ones marks an empty slot (point A's alone is looked at).
constexpr uint32_t k_trail_points_a = 0x150050;
constexpr uint32_t k_trail_points_b = 0x1507D0;
constexpr uint32_t k_trail_indexes = 40;
constexpr uint32_t k_trail_slots = 4;
constexpr uint32_t k_trail_index_bytes = 48;
constexpr uint32_t k_trail_slot_bytes = 12;
constexpr uint32_t k_trail_empty = ~0u;
static_assert(k_trail_points_b == k_trail_points_a + k_trail_indexes * k_trail_index_bytes);

// The trail's program-image values.
// u32 + 4 x (life + 4k): the object of slot k at a life count.
constexpr uint32_t k_trail_objects = 0x6ABD4;
// The two points in the car's frame: (A x, 0, A z) and (B x, 0, B z).
constexpr uint32_t k_trail_a_x = 0x6AA5C;
constexpr uint32_t k_trail_a_z = 0x6AA60;
constexpr uint32_t k_trail_b_x = 0x6AA64;
constexpr uint32_t k_trail_b_z = 0x6AA68;

// ---- the rival columns of the car draw tables (u32 + the model row offset) ----------------

constexpr uint32_t k_rival_shadows = 0x6ACCC;        // u16 shadow id
constexpr uint32_t k_rival_wheel_rows = 0x6ACF4;     // four 20-byte wheel rows
constexpr uint32_t k_rival_bodies = 0x6AD1C;         // u16 body id + 2 x level
constexpr uint32_t k_rival_lamps = 0x6AE34;          // u16 ids + 4 x level (off, braking)
constexpr uint32_t k_rival_lamps_alt = 0x6AD44;      // the same with the selector set
constexpr uint32_t k_rival_linked_bodies = 0x6ADE4;  // linked play: u16 body id + 2 x level
constexpr uint32_t k_rival_linked_bodies_alt = 0x6AD94;
constexpr uint32_t k_rival_markers = 0x6AE0C;        // linked play: u16 marker id + 2 x level
constexpr uint32_t k_rival_markers_alt = 0x6ADBC;

// The rival pass's program-image values.
// f32: the shadow's squash along the car's Y axis while a body pose plays;
// the spinner's x and y (its z is k_image_half).
constexpr uint32_t k_rival_shadow_squash = 0x6AA40;
constexpr uint32_t k_spinner_x = 0x6AA44;
constexpr uint32_t k_spinner_y = 0x6AA48;
