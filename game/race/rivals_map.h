// The guest memory map of the rival cars: the rival flags word, the fields
// of the car record only the rival routines give a meaning, the game words
// they keep and the program image's tables and constants they read.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"

// ---- the rival flags (car +720, u16) ---------------------------------------------------

constexpr uint32_t k_car_rival_flags = k_car_motion_bits;
constexpr uint16_t k_rival_hold_lane = 0x0004;    // the car motions hold the lane
constexpr uint16_t k_rival_near_player = 0x0008;  // within 18 nodes at some field start
constexpr uint16_t k_rival_retiring = 0x0010;
constexpr uint16_t k_rival_motion_wait = 0x0020;   // a car motion bit: wait to rejoin
constexpr uint16_t k_rival_motion_start = 0x0080;  // a car motion bit: start at once
constexpr uint16_t k_rival_exit_path = 0x0100;
constexpr uint16_t k_rival_hemmed = 0x0200;       // hemmed in front of the player
constexpr uint16_t k_rival_lane_band = 0x0400;    // inside the lane band
// A waiting car's start clears the exit-path and retiring bits.
constexpr uint16_t k_rival_start_keep = 0xFEEF;

// ---- car record fields of the rivals -----------------------------------------------------

// The detail tier the draw order gives the car, 0 = not drawn.
constexpr uint32_t k_car_detail_tier = k_car_follower_tests;
// s16: the body pose of the car motions, nonzero while one holds.
constexpr uint32_t k_car_body_pose = k_car_view_override;
constexpr uint32_t k_car_saved_weight = k_car_pit_weight;
// u8 and f32: the levelling counter and factor (car_level_step).
constexpr uint32_t k_car_level_count = k_car_stop_count;
constexpr uint32_t k_car_level_factor = k_car_stop_force;
// u8: the brake value's low byte of the brake word +188.
constexpr uint32_t k_car_brake_low = k_car_brake + 3;
// s16: the drift, the yaw less the drawn heading.
constexpr uint32_t k_car_drift = k_car_rear_slip;
// f32: the lateral offset from the path line (the lane).
constexpr uint32_t k_car_lane_offset = k_car_lane_offsets;
// The road plane's edge offsets and lateral position (car_measure_road).
constexpr uint32_t k_car_road_edge_low = k_car_road_measure;
constexpr uint32_t k_car_road_edge_high = k_car_road_measure + 4;
constexpr uint32_t k_car_road_lateral = k_car_road_measure + 8;
// f32 x 2: the stopped car's place, x and z.
constexpr uint32_t k_car_stop_x = k_car_front_corner_force;
constexpr uint32_t k_car_stop_z = k_car_rear_corner_force;
// u32: the path table a waiting car takes when it starts.
constexpr uint32_t k_car_rejoin_path = k_car_lane_word;
// s16: the rival's race distance on the link's first unit.
constexpr uint32_t k_car_lineup_distance = k_car_link_order;
// f32: the pace factor of the path speed.
constexpr uint32_t k_car_pace_factor = k_car_speed_factor;

// ---- game words ----------------------------------------------------------------------------

// u32: the spacing of waiting cars' starts, counted down by the player
// car's motion update.
constexpr uint32_t k_start_spacing = 0x105504;
constexpr uint32_t k_start_spacing_fields = 171;
// u8 x 512: a byte a path node, 1 where a stopped or retiring car holds it.
// The set-up clears these words.
constexpr uint32_t k_node_place_table = k_setup_cleared_words;
constexpr uint32_t k_node_place_bytes = 512;
// u8: the cars gone (stopped or removed).
constexpr uint32_t k_cars_gone = k_byte_10404D;
// u32: the rival position check runs while it is 1.
constexpr uint32_t k_rival_check_word = 0x115000;
// u8: the cars drawn at detail levels 1 to 4 this field.
constexpr uint32_t k_drawn_car_count = k_frame_dividers;
// The followed unit's record: its byte +29 is that unit's state byte.
constexpr uint32_t k_lineup_state_byte = 29;

// ---- the program image -----------------------------------------------------------------

// The behaviour rows: u32 speed routine, u32 drive routine, 8 bytes a row.
constexpr uint32_t k_behaviour_rows = 0x6399C;
constexpr uint32_t k_behaviour_row_bytes = 8;
// The grid record's words: the behaviour number and the lane index.
constexpr uint32_t k_grid_behaviour = 24;
constexpr uint32_t k_grid_lane_index = 12;
// f32: the demo pace factor and the finish's pace factor.
constexpr uint32_t k_demo_pace_factor_k = 0x63938;
constexpr uint32_t k_finish_pace_factor_k = 0x63940;
// u32 by course: the exit path's table, all ones for none; s16 x 2 by
// course: the stop range's low and high node.
constexpr uint32_t k_exit_paths = 0x63E80;
constexpr uint32_t k_no_exit_path = 0xFFFFFFFF;
constexpr uint32_t k_stop_ranges = 0x63E94;
// The position check's two texts and their cells.
constexpr uint32_t k_rival_nan_text = 0x8CEA8;
constexpr uint32_t k_rival_nan_text_second = 0x8CEBC;
constexpr uint32_t k_rival_nan_cell = 0xF10F8F14;
constexpr uint32_t k_rival_nan_cell_second = 0xF10FAF14;

// The pace's tables: the offset's change limits (single race, linked race),
// the target offsets by distance difference (-15..15) and by lead
// (-63..63), the lead window by drawn cars (s8 low, u8 high) and the lead
// correction by place difference (s8).
constexpr uint32_t k_offset_step_low_k = 0x639AC;
constexpr uint32_t k_offset_step_high_k = 0x639B0;
constexpr uint32_t k_offset_step_linked_low_k = 0x639B4;
constexpr uint32_t k_offset_step_linked_high_k = 0x639B8;
constexpr uint32_t k_offsets_by_distance = 0x63CBC;
constexpr int32_t k_offsets_by_distance_end = 15;
constexpr uint32_t k_offsets_by_lead = 0x63ABC;
constexpr int32_t k_offsets_by_lead_end = 63;
constexpr uint32_t k_lead_windows = 0x63DBC;
constexpr uint32_t k_lead_by_place = 0x63E4E;

// The traffic watch: the same-lane width, the squared meeting distances of
// the back places and of places 0 to 4, and the parting margin.
constexpr uint32_t k_meet_distance2_back_k = 0x63990;
constexpr uint32_t k_meet_distance2_front_k = 0x63994;
constexpr uint32_t k_parting_margin_k = 0x63998;

// The driving model.
constexpr uint32_t k_lane_band_k = 0x63950;
constexpr uint32_t k_dodge_least_pace_k = 0x63954;
constexpr uint32_t k_lane_freedom_k = 0x63958;
constexpr uint32_t k_edge_gain_k = 0x6395C;
constexpr uint32_t k_player_offset_least_k = 0x63964;
constexpr uint32_t k_exit_step_k = 0x63968;
constexpr uint32_t k_line_step_k = 0x6396C;  // also the far dodge
constexpr uint32_t k_middle_dodge_k = 0x63970;
constexpr uint32_t k_near_dodge_k = 0x63974;
constexpr uint32_t k_player_check_range_k = 0x63978;
constexpr uint32_t k_far_distance_k = 0x6397C;  // also the braking distance
constexpr uint32_t k_near_distance_k = 0x63980;
constexpr uint32_t k_edge_margin_k = 0x63984;
constexpr uint32_t k_edge_margin_other_k = 0x63988;
constexpr uint32_t k_lane_width_k = 0x6398C;
// The path triangles' word choosing the edge margin.
constexpr uint32_t k_path_triangle_margin = 48;
