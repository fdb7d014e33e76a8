// The guest memory map of the race HUD: the HUD record's fields, the car
// record fields only the HUD gives a meaning, and the program image's
// formats, tables and constants the HUD parts read.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"

// ---- the HUD record (the HUD task's record, address in k_hud_record) -------------------------

constexpr uint32_t k_hud_flags = 0;             // u32: k_hud_active while the HUD shows
constexpr uint32_t k_hud_active = 0x00000001;
constexpr uint32_t k_hud_start_cleared = 0x00000008;  // cleared by the start
constexpr uint32_t k_hud_gear_count = 6;        // u16: the gear-change animation's count
constexpr uint32_t k_hud_wrong_way_count = 88;  // s32: fields driven the wrong way (0..456)
constexpr uint32_t k_hud_gear_row = 92;         // u32: the running gear-change row
constexpr uint32_t k_hud_pit_timer = 96;        // s32: the pit notice's blink timer
constexpr uint32_t k_hud_radar_height = 100;    // f32
constexpr uint32_t k_hud_trail_quads = 104;     // u32: needle-trail quads drawn (0..8)
constexpr uint32_t k_hud_trail_index = 108;     // u32: needle-trail ring index (0..15)
constexpr uint32_t k_hud_trail_age = 112;       // u32
constexpr uint32_t k_hud_needle_tip = 116;      // f32 x 3: this field's
constexpr uint32_t k_hud_trail_tip = 128;       // f32 x 3: at the last trail update
constexpr uint32_t k_hud_trail_pending = 140;   // u32
constexpr uint32_t k_hud_needle_base = 144;     // f32 x 3: this field's
constexpr uint32_t k_hud_trail_base = 156;      // f32 x 3: at the last trail update
constexpr uint32_t k_hud_sect_fields = 168;     // s32: fields in the current sector
constexpr uint32_t k_hud_sect_last = 172;       // s32: fields of the sector just completed
constexpr uint32_t k_hud_sect_counter = 176;    // u8 (0..2); the word is cleared at set-up
constexpr uint32_t k_hud_sect_shown = 177;      // u8: the sector shown
constexpr uint32_t k_hud_sect_new_best = 178;   // u16: 1 for a new best
constexpr uint32_t k_hud_sect_best = 180;       // s32: the best time shown
constexpr uint32_t k_hud_sect_wrong_way = 184;  // u8: the wrong-way flag at the last checkpoint
constexpr uint32_t k_hud_sect_may_show = 186;   // u8: 1 when the flag did not change
constexpr uint32_t k_hud_sect_timer = 188;      // s32: the sector lines' display timer

// ---- car record fields of the HUD ---------------------------------------------------------------

constexpr uint32_t k_car_flag_wrong_way = k_car_flag_backwards;
constexpr uint32_t k_car_flag_neutral_notice = 1u << 14;
constexpr uint32_t k_car_gear_shown = 320;      // s32: the gear the HUD showed last
constexpr uint32_t k_car_neutral_fields = 474;  // u16: fields standing in neutral

// ---- game words -------------------------------------------------------------------------------

// u8: rival cars that have stopped or left the race.
constexpr uint32_t k_cars_gone = k_byte_10404D;
// u8: the camera view number.
constexpr uint32_t k_view_number = k_byte_1042C0;
// The display timers of the checkpoint banner and of the lap banner.
constexpr uint32_t k_checkpoint_timer = k_display_count_a;
constexpr uint32_t k_lap_timer = k_display_count_b;
// The lowest byte of the race field counter.
constexpr uint32_t k_race_fields_low = k_race_fields + 3;
// The best sector times in backup RAM: six slots of two words.
constexpr uint32_t k_sect_best_slots = k_backup_base + 0x6000;
// The cell the racers' print leaves in r11.
constexpr uint32_t k_hud_racers_left_cell = 0xF10F9010;

// ---- program-image constants and tables -------------------------------------------------------

// K: the needle's lift along its Y axis, and its tip and base along it (the
// base's is the constant pool's tenth, k_image_tenth).
constexpr uint32_t k_needle_lift_k = 0x76E78;
constexpr uint32_t k_needle_tip_k = 0x76E7C;
// f32 a car: the needle's turn by engine speed.
constexpr uint32_t k_needle_factors = 0x77144;
// K: the hundredths factors of the lap banner, of the lap list's best lap,
// other laps and the running lap, and the radar's first height.
constexpr uint32_t k_lap_banner_hundredths_k = 0x76E80;
constexpr uint32_t k_lap_best_hundredths_k = 0x76E84;
constexpr uint32_t k_lap_other_hundredths_k = 0x76E88;
constexpr uint32_t k_lap_running_hundredths_k = 0x76E8C;
constexpr uint32_t k_radar_height_k = 0x76EA8;
// u16 a place: the ordinal suffix's tileset; u16 a car: its name plate's.
constexpr uint32_t k_place_suffix_tilesets = 0x76F2C;
constexpr uint32_t k_car_plate_tilesets = 0x77132;
// The sector times' six defaults (s32).
constexpr uint32_t k_sect_default_times = 0x77164;
// The gear-change rows (16 bytes each, 64 a gear changed from), their
// tileset table (s32), the neutral notice's 32 tilesets (u16), and K: the
// speed factor (the cars' k_car_speed_scale_k), region 1's divisor and the
// standing threshold.
constexpr uint32_t k_gear_change_rows = 0x76F8E;
constexpr uint32_t k_gear_frame_tilesets = 0x77090;
constexpr uint32_t k_neutral_tilesets = 0x770B0;
constexpr uint32_t k_speed_factor_k = k_car_speed_scale_k;
constexpr uint32_t k_speed_region_1_divisor_k = 0x76F1C;
constexpr uint32_t k_standing_threshold_k = 0x76F18;

// ---- the HUD's formats and strings ---------------------------------------------------------------

constexpr uint32_t k_hud_racers_format = 0x8D050;
constexpr uint32_t k_hud_no_catchup_text = 0x8D058;
constexpr uint32_t k_hud_laps_format = 0x8D05C;
constexpr uint32_t k_hud_laps_wide_format = 0x8D060;
// The sector lines: each line's format and blank format.
constexpr uint32_t k_sect_numbers_format = 0x8D064;
constexpr uint32_t k_sect_new_best_format = 0x8D06C;
constexpr uint32_t k_sect_plain_format = 0x8D078;
constexpr uint32_t k_sect_best_format = 0x8D084;
constexpr uint32_t k_sect_label_format = 0x8D094;
constexpr uint32_t k_sect_time_format = 0x8D0A0;
constexpr uint32_t k_sect_blank_1 = 0x8D0B0;
constexpr uint32_t k_sect_blank_2 = 0x8D0B4;
constexpr uint32_t k_sect_blank_3 = 0x8D0C0;
constexpr uint32_t k_sect_blank_4 = 0x8D0D4;
constexpr uint32_t k_sect_blank_5 = 0x8D0E0;
constexpr uint32_t k_lap_banner_format = 0x8D0F4;
constexpr uint32_t k_lap_banner_blank = 0x8D104;
// The lap list.
constexpr uint32_t k_lap_number_format = 0x8D110;
constexpr uint32_t k_lap_best_format = 0x8D114;
constexpr uint32_t k_lap_other_format = 0x8D124;
constexpr uint32_t k_current_lap_format = 0x8D134;
constexpr uint32_t k_current_lap_wide_format = 0x8D138;
constexpr uint32_t k_running_label_format = 0x8D13C;
constexpr uint32_t k_running_time_format = 0x8D140;
// The counts and the place.
constexpr uint32_t k_car_count_format = 0x8D150;
constexpr uint32_t k_cars_gone_format = 0x8D158;
constexpr uint32_t k_place_format = 0x8D164;
constexpr uint32_t k_racer_count_format = 0x8D16C;
constexpr uint32_t k_link_place_format = 0x8D174;
// The race clock: blank, and the clear and number formats running and
// stopped.
constexpr uint32_t k_clock_blank = 0x8D17C;
constexpr uint32_t k_clock_clear_format = 0x8D180;
constexpr uint32_t k_clock_number_format = 0x8D184;
constexpr uint32_t k_clock_stopped_clear_format = 0x8D188;
constexpr uint32_t k_clock_stopped_number_format = 0x8D18C;
// Gear and speed.
constexpr uint32_t k_gear_label_blank = 0x8D190;
constexpr uint32_t k_gear_format = 0x8D19C;
constexpr uint32_t k_neutral_format = 0x8D1A0;
constexpr uint32_t k_speed_auto_format = 0x8D1A4;
constexpr uint32_t k_speed_manual_format = 0x8D1AC;
constexpr uint32_t k_speed_region_1_auto_format = 0x8D1B4;
constexpr uint32_t k_speed_region_1_manual_format = 0x8D1BC;
constexpr uint32_t k_view_number_format = 0x8D1C4;

// ---- the tachometer and its needle trail ------------------------------------------------------

// The scene slots of the tachometer and of the object drawn after it.
constexpr uint32_t k_tacho_scene = 4;
constexpr uint32_t k_tacho_after_scene = 5;
// The needle, the first of the sixteen trail quads, and the object of the
// scene after the tachometer.
constexpr uint32_t k_needle_object = 1175;
constexpr uint32_t k_trail_first_object = 1156;
constexpr uint32_t k_needle_trail_models = 16;
constexpr uint32_t k_tacho_after_object = 1118;
// u16 a car: its dial object.
constexpr uint32_t k_tacho_dial_objects = 0x77122;
// K: the dial's offset y and z, the needle's pivot along its turned Y
// axis, the tip's and the base's y, and the after-scene object's z.
constexpr uint32_t k_dial_offset_y_k = 0x76E90;
constexpr uint32_t k_dial_offset_z_k = 0x76E94;
constexpr uint32_t k_needle_pivot_k = 0x76E98;
constexpr uint32_t k_needle_tip_y_k = 0x76E9C;
constexpr uint32_t k_needle_base_y_k = 0x76EA0;
constexpr uint32_t k_tacho_after_z_k = 0x76EA4;
// K: the fixed-point scale of the trail models' vertex words.
constexpr uint32_t k_trail_vertex_scale_k = 0x1514;
// The trail task's work record: u32 a trail model, its copy's address.
constexpr uint32_t k_trail_copies = 32;
// The trail models' four vertices (three coordinate words each).
constexpr uint32_t k_trail_vertex_0 = 28;
constexpr uint32_t k_trail_vertex_1 = 44;
constexpr uint32_t k_trail_vertex_2 = 60;
constexpr uint32_t k_trail_vertex_3 = 76;
// The routine words the trail task's init leaves in its user pair: the
// second one has no routine in this system and is stored as it stands.
constexpr uint32_t k_trail_second_word = 0x0003A8C8;
// The model-upload cause of the trail models.
constexpr uint32_t k_trail_cause = 5;

// ---- the other cars: markers, radar and course map ----------------------------------------------

// The scene slots of the markers, the radar and the map.
constexpr uint32_t k_markers_scene = 6;
constexpr uint32_t k_radar_scene = 7;
constexpr uint32_t k_map_scene = 8;
// The markers' pole, the radar's blip, and the map's markers of the
// leader, of the car behind and of the player.
constexpr uint32_t k_marker_pole_object = 1787;
constexpr uint32_t k_radar_blip_object = 1710;
constexpr uint32_t k_map_leader_object = 1121;
constexpr uint32_t k_map_behind_object = 1122;
constexpr uint32_t k_map_player_object = 1128;
// The held switches the radar height follows.
constexpr uint32_t k_switch_start = 0x00000010;
constexpr uint32_t k_switch_view_1 = 0x00000100;
constexpr uint32_t k_switch_view_2 = 0x00000200;
// u16 a link unit: its marker, radar blip and map marker objects.
constexpr uint32_t k_unit_marker_objects = 0x76EE8;
constexpr uint32_t k_unit_blip_objects = 0x76EF8;
constexpr uint32_t k_unit_map_objects = 0x76F08;
// A course: u16 its map object; f32 pairs of the map height and the map
// markers' scale.
constexpr uint32_t k_course_map_objects = 0x77118;
constexpr uint32_t k_course_map_heights = 0x770F0;
constexpr uint32_t k_course_map_scales = 0x770F4;
constexpr uint32_t k_course_map_stride = 8;
// u16 a car model: its map marker's texture offset.
constexpr uint32_t k_model_map_textures = 0x7717C;
// K: the markers' size factor and lift, the pole's scale, the far and near
// depth limits, the blip's scale x and z (y is k_image_one), the radar's
// height limits, the map markers' height and step, the player's map marker
// height and scale factor. The pole stands k_image_ten above the car.
constexpr uint32_t k_marker_size_k = 0x76EAC;
constexpr uint32_t k_marker_lift_k = 0x76EB0;
constexpr uint32_t k_pole_scale_x_k = 0x76EB4;
constexpr uint32_t k_pole_scale_y_k = 0x76EB8;
constexpr uint32_t k_pole_scale_z_k = 0x76EBC;
constexpr uint32_t k_marker_far_k = 0x76EC0;
constexpr uint32_t k_marker_near_k = 0x76EC4;
constexpr uint32_t k_blip_scale_x_k = 0x76EC8;
constexpr uint32_t k_blip_scale_z_k = 0x76ECC;
constexpr uint32_t k_radar_low_k = 0x76ED0;
constexpr uint32_t k_radar_high_k = 0x76ED4;
constexpr uint32_t k_map_marker_height_k = 0x76ED8;
constexpr uint32_t k_map_marker_step_k = 0x76EDC;
constexpr uint32_t k_map_player_height_k = 0x76EE0;
constexpr uint32_t k_map_player_scale_k = 0x76EE4;
// The radar shows the cars this many path nodes from the player's, and
// those across the lap line within the course length less the margin.
constexpr int32_t k_radar_nodes = 10;
constexpr int32_t k_radar_lap_margin = 9;
// The map marker's texture offset of the car model that has its own for
// link unit 2.
constexpr uint32_t k_map_own_texture_model = 8;
constexpr uint32_t k_map_own_texture_unit = 2;
constexpr uint32_t k_map_own_texture_byte = 0x20;
