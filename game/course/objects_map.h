// The guest memory map of the later course object kinds: the animated
// models, sliders and camera-facing sets, the pedestrians, the path
// objects, the boats, the crowd, the ring and the row. Their program-image
// tables and floats, and the record fields beyond the framework's
// (course_map.h), named once.
#pragma once
#include <cstdint>

#include "game/course/course_map.h"

// ---- frame lists and animations ----------------------------------------------------------

// A frame list's ids begin one word past the list's address for the film
// object and the slider; for the others the count is the word before it.
// An id of k_course_none is a blank frame, and ends the facers' list.
// The slider: u32 +48 serial, f32 +52 speed, s32 +56 frame count, f32 +60
// offset; its speed ranges at the start and for later cycles.
constexpr uint32_t k_slider_serial = 48;
constexpr uint32_t k_slider_speed = 52;
constexpr uint32_t k_slider_frames = 56;
constexpr uint32_t k_slider_offset = 60;
constexpr uint32_t k_slider_range_first = 0x6ECC0;
constexpr uint32_t k_slider_range_later = 0x6ECC4;
// The 64-frame animations follow the field counter from the phase +6.
constexpr uint32_t k_anim_frames = 64;
// The lap animation: f32 +52, +56, +60 its scale, u32 +64 its texture
// entry; the scales by course (16 bytes), the texture entries (4 bytes:
// phase, y cell, x cell, page), the final lap's entry.
constexpr uint32_t k_lap_anim_scale = 52;
constexpr uint32_t k_lap_anim_texture = 64;
constexpr uint32_t k_lap_anim_scales = 0x70428;
constexpr uint32_t k_lap_anim_textures = 0x70404;
constexpr uint32_t k_lap_anim_final_texture = 0x70408;
constexpr uint32_t k_lap_anim_scale_bytes = 16;
// The texture animation's entries by kind.
constexpr uint32_t k_tex_anim_textures = 0x70414;
// The billboard: f32 +24 scale, u32 +48 frame count; the first frames
// (u16) and scales (f32) by kind.
constexpr uint32_t k_billboard_scale = 24;
constexpr uint32_t k_billboard_frames = 48;
constexpr uint32_t k_billboard_first_frames = 0x704FC;
constexpr uint32_t k_billboard_scales = 0x70464;
// The facers' entries: f32 x, y, z, u32 object id; an id of all ones ends.
constexpr uint32_t k_facer_entry_bytes = 16;
constexpr uint32_t k_facer_entry_object = 12;
// The most facer entries read before the list is cut.
constexpr uint32_t k_facer_entries_most = 1024;

// ---- pedestrians -------------------------------------------------------------------------

// The circle walker: f32 +52, +60 the centre, u16 +64 the angle on the
// ellipse, u16 +66 its step a field; the program-image floats.
constexpr uint32_t k_circle_centre_x = 52;
constexpr uint32_t k_circle_centre_z = 60;
constexpr uint32_t k_circle_angle = 64;
constexpr uint32_t k_circle_step = 66;
constexpr uint32_t k_circle_start_x = 0x6ECC8;
constexpr uint32_t k_circle_start_z = 0x6ECCC;
constexpr uint32_t k_circle_near = 0x6ECD0;
constexpr uint32_t k_circle_half_width = 0x6ECD4;
constexpr uint32_t k_circle_radius_x = 0x6ECD8;
constexpr uint32_t k_circle_radius_z = 0x6ECDC;
// The guest step routine's frame that its mid-routine entry pops: f12-f19,
// then the saved general registers from r28.
constexpr uint32_t k_circle_frame_bytes = 48;
constexpr uint32_t k_circle_saved_first = 28;
// The wanderer: u16 +44 the turn timer, u32 +48 the seed, f32 +56, +60
// its position, s16 +72 its heading; the turn's length and the hash's
// mask; the nodes it is drawn on; the second model.
constexpr uint32_t k_wanderer_timer = 44;
constexpr uint32_t k_wanderer_seed = 48;
constexpr uint32_t k_wanderer_x = 56;
constexpr uint32_t k_wanderer_z = 60;
constexpr uint32_t k_wanderer_heading = 72;
constexpr uint32_t k_wanderer_turn_fields = 40;
constexpr uint32_t k_wanderer_hash_mask = 0x3F;
constexpr uint32_t k_wanderer_first_node = 230;
constexpr uint32_t k_wanderer_last_node = 290;
constexpr uint32_t k_wanderer_base_model = 1204;
constexpr uint32_t k_wanderer_tilt_b = 0xFB50;
constexpr uint32_t k_wanderer_tilt_a = 0xF750;
constexpr uint32_t k_wanderer_speed_most = 0x6ECE8;
constexpr uint32_t k_wanderer_step_x = 0x6ECE0;
constexpr uint32_t k_wanderer_step_z = 0x6ECE4;
constexpr uint32_t k_wanderer_x_most = 0x6ECEC;
constexpr uint32_t k_wanderer_line_base = 0x6ECF0;
constexpr uint32_t k_wanderer_line_slope = 0x6ECF4;
constexpr uint32_t k_wanderer_z_span = 0x6ECF8;
constexpr uint32_t k_wanderer_z_least = 0x6ECFC;
constexpr uint32_t k_wanderer_divider = 0x6ED00;
constexpr uint32_t k_wanderer_plane_a = 0x6ED04;  // f32 by x, by z, base
constexpr uint32_t k_wanderer_plane_b = 0x6ED10;
constexpr uint32_t k_wanderer_height = 0x6ED1C;
constexpr uint32_t k_wanderer_lift = 0x6ED24;
constexpr uint32_t k_wanderer_bobs = 0x71624;  // f32 by frame

// ---- path objects ------------------------------------------------------------------------

// The path table's address lies in CROM bank 6's window; kind k's record
// is its word k. A record: u16 (kinds below 40) or u32 legs, u16 hold node
// + 1, u32 trigger node, u16 first and last live node, 20-byte waypoints
// (f32 x, y, z, u32 leg length, u16, u16 x angle).
constexpr uint32_t k_path_table_word = 0xFF4A0080;
constexpr uint32_t k_path_hold = 2;
constexpr uint32_t k_path_trigger = 4;
constexpr uint32_t k_path_first_node = 8;
constexpr uint32_t k_path_last_node = 10;
constexpr uint32_t k_path_waypoints = 12;
constexpr uint32_t k_path_point_bytes = 20;
constexpr uint32_t k_path_point_length = 12;
constexpr uint32_t k_path_point_angle_x = 18;
// The record's fields: u16 +40 leg, s16 +42 (the yaw, or the leg's
// heading), u16 +44 progress, s16 +48 the leg's heading (kinds below 40),
// u16 +52 the last leg's x angle, u32 +56 serial, u32 +60 the leg's
// length, s16 +72 and +74 the last leg's pitch and heading.
constexpr uint32_t k_path_leg = 40;
constexpr uint32_t k_path_progress = 44;
constexpr uint32_t k_path_heading = 48;
constexpr uint32_t k_path_last_angle_x = 52;
constexpr uint32_t k_path_serial = 56;
constexpr uint32_t k_path_length = 60;
constexpr uint32_t k_path_last_pitch = 72;
constexpr uint32_t k_path_last_heading = 74;
// Kinds below this ease out; kinds from it move evenly.
constexpr uint32_t k_path_even_kinds = 40;
constexpr uint32_t k_path_progress_full = 10000;
constexpr uint32_t k_path_progress_divisor = 48;
constexpr uint32_t k_path_pitch_flat = 0x5C18;  // the pitch's angle for a zero vector

// ---- boats, crowd, ring and row ----------------------------------------------------------

constexpr uint32_t k_circler_radius = 0x6ED28;
constexpr uint32_t k_circler_turn = 4;  // the yaw's step a field
constexpr uint32_t k_swell_heave = 0x6ED2C;
constexpr uint32_t k_ripple_heave = 0x6ED30;
// The wave table of s16 heights is world_map.h's k_noise_window.
constexpr uint32_t k_swell_mask = 0xFFFF;
constexpr uint32_t k_ripple_mask = 0xFF;
constexpr uint32_t k_wave_phase_fields = 16;
// The crowd's 77 members of 24 bytes: f32 x, y, z, f32 scale, u32 frame
// list (u16 ids, the count in the u32 before it), u8 phase, u8 sight
// kind, s16 yaw offset.
constexpr uint32_t k_crowd_table = 0x71684;
constexpr uint32_t k_crowd_table_members = 77;
constexpr uint32_t k_crowd_entry_bytes = 24;
constexpr uint32_t k_crowd_entry_scale = 12;
constexpr uint32_t k_crowd_entry_frames = 16;
constexpr uint32_t k_crowd_entry_phase = 20;
constexpr uint32_t k_crowd_entry_kind = 21;
constexpr uint32_t k_crowd_entry_yaw = 22;
// The ring's 30 copies, 0x888 apart, end before this angle.
constexpr uint32_t k_ring_step = 0x888;
constexpr uint32_t k_ring_end = 0xFFF0;
// The row table (16 bytes by kind): u32 copies, f32 dx, dy, dz.
constexpr uint32_t k_row_table = 0x70548;
constexpr uint32_t k_row_entry_bytes = 16;
