// The figures: jointed characters drawn from part models, the player's
// driver (the first record of the figure block) and the pit crew (the
// seven after it). Each is a task record of 2,048 bytes that plays a list
// of motions: skeletal ones, 63 channels sampled from key streams and
// turned into 17 part matrices by the pose builder (figure_pose.cpp), or
// keyframed ones, a pose record a frame walked by a fixed skeleton
// program (figure_draw.cpp). figures.cpp holds the record's set-up, the
// sampling and the stepping, and the task itself.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"
#include "game/course/figure_map.h"
#include "game/system/car_record_map.h"

// ---- the figure record -------------------------------------------------------------------

constexpr uint32_t k_fig_record_bytes = 2048;
constexpr uint32_t k_fig_count = 8;

constexpr uint32_t k_fig_flags = 0;           // u32: the k_fig_ bits below
constexpr uint32_t k_fig_task_index = 4;      // u8: selects the motion work area
constexpr uint32_t k_fig_routine = 12;        // u32
constexpr uint32_t k_fig_x = 28;              // f32 x 3: position
constexpr uint32_t k_fig_y = 32;
constexpr uint32_t k_fig_z = 36;
constexpr uint32_t k_fig_yaw = 42;            // u16
constexpr uint32_t k_fig_motion = 64;         // u16: the current motion id
constexpr uint32_t k_fig_frame = 66;          // u16; with +68 the 8.8 frame time
constexpr uint32_t k_fig_fraction = 68;       // u16; its high byte counts
constexpr uint32_t k_fig_definition = 76;     // u32
constexpr uint32_t k_fig_motion_list = 80;    // u32
constexpr uint32_t k_fig_list_index = 84;     // u8
constexpr uint32_t k_fig_mode = 85;           // u8: 0 absolute, 1 or 2 in the car (2 the driver)
constexpr uint32_t k_fig_flag_list = 88;      // u32: a u32 of flags a list index
constexpr uint32_t k_fig_prop_list = 92;      // u32
constexpr uint32_t k_fig_kind = 96;           // u8: the definition's index
constexpr uint32_t k_fig_id_block = 104;      // 18 u32 copied from the definition
constexpr uint32_t k_fig_part_ids = 108;      // u32 a part: its object id, all ones none
constexpr uint32_t k_fig_offsets = 176;       // 51 f32: 17 part offsets
constexpr uint32_t k_fig_root = 380;          // 48 bytes: the root matrix
constexpr uint32_t k_fig_travel_x = 416;      // f32: the root travel's x ...
constexpr uint32_t k_fig_travel_z = 424;      // ... and z (the root's translation)
constexpr uint32_t k_fig_parts = 428;         // 48 bytes a part
constexpr uint32_t k_fig_frame_count = 1316;  // u16
constexpr uint32_t k_fig_gear = 1328;         // u32: the player car's gear (driver)
constexpr uint32_t k_fig_prop_object = 1332;  // u32
constexpr uint32_t k_fig_work = 1536;         // u32: the motion work area
constexpr uint32_t k_fig_channels = 1540;     // 63 words
constexpr uint32_t k_fig_points = 1792;       // 7 f32 x 3: the points in world terms
constexpr uint32_t k_fig_yaw_sine = 1876;     // f32
constexpr uint32_t k_fig_yaw_cosine = 1880;   // f32
constexpr uint32_t k_fig_selector = 1884;     // u8: the limb table (0 or 4)
constexpr uint32_t k_fig_selector_was = 1885; // u8: the previous motion's
constexpr uint32_t k_fig_head_target = 1888;  // f32 x 3
constexpr uint32_t k_fig_head_yaw = 1900;     // s32
constexpr uint32_t k_fig_head_pitch = 1904;   // s32
constexpr uint32_t k_fig_prop_frames = 1908;  // u16 x 4
constexpr uint32_t k_fig_prop_timers = 1916;  // u16 x 4
constexpr uint32_t k_fig_prop_bytes = 16;     // the frames and timers together
static_assert(k_fig_prop_timers + 8 == k_fig_prop_frames + k_fig_prop_bytes);
static_assert(k_fig_prop_timers + 8 <= k_fig_record_bytes);

constexpr uint32_t k_fig_part_count = 17;
constexpr uint32_t k_fig_matrices = 18;       // the root and the parts
constexpr uint32_t k_fig_id_words = 18;
constexpr uint32_t k_fig_offset_words = 51;
constexpr uint32_t k_fig_channel_count = 63;
constexpr uint32_t k_fig_first_angle = 21;    // channels 21..62 are angles
static_assert(k_fig_parts == k_fig_root + 48);
static_assert(k_fig_channels + 4 * k_fig_channel_count == k_fig_points);

// The flags word.
constexpr uint32_t k_fig_active = 1u << 0;
constexpr uint32_t k_fig_no_restart = 1u << 19;  // no gear restart, no head variant, no steering
constexpr uint32_t k_fig_keyframed = 1u << 20;
constexpr uint32_t k_fig_hold = 1u << 22;        // hold the last frame
constexpr uint32_t k_fig_travel = 1u << 23;      // take the root travel at the end
constexpr uint32_t k_fig_loop = 1u << 24;
constexpr uint32_t k_fig_past_end = 1u << 25;    // the frame passed the count this field
constexpr uint32_t k_fig_snap_head = 1u << 26;
constexpr uint32_t k_fig_stepping = 1u << 29;    // the frame steps each field
constexpr uint32_t k_fig_origin = 1u << 30;      // channel point 0 is the motion's origin
// The bits a motion's flag word replaces; its others are ORed in.
constexpr uint32_t k_fig_motion_bits = k_fig_hold | k_fig_travel | k_fig_loop;

// The figure definition (program image, by kind from k_figure_definitions).
constexpr uint32_t k_fig_def_ids = 0;          // u32: a list, its words +4 on the ids
constexpr uint32_t k_fig_def_offsets = 4;      // u32: a list, its words +4 on the offsets
constexpr uint32_t k_fig_def_motions = 8;
constexpr uint32_t k_fig_def_flags = 12;
constexpr uint32_t k_fig_def_props = 16;

// The motion work area (80 bytes).
constexpr uint32_t k_work_counts = 0;          // u32: the key-count cursor
constexpr uint32_t k_work_times = 4;           // u32: the key-time stream
constexpr uint32_t k_work_values = 8;          // u32: the value stream
constexpr uint32_t k_work_kinds = 12;          // 64 bytes: a channel's kind
// The motion header: the u16 frame count and flags, 16 bytes of kinds,
// then a key count a keyed channel.
constexpr uint32_t k_motion_head_kinds = 2;
constexpr uint32_t k_motion_counts = 18;
constexpr uint32_t k_motion_count_bits = 0x0FFF;
constexpr uint32_t k_motion_limb_bit = 1u << 14;
constexpr uint32_t k_limb_selector_alt = 4;
// The u32 at +68 after a rewind.
constexpr uint32_t k_fig_rewind_word = 0x100;
// The mode of the player's driver.
constexpr uint32_t k_fig_mode_driver = 2;
// The player car's flag that asks the driver's motion list to restart, and
// the shift switches that do the same.
constexpr uint32_t k_car_flag_gear_restart = k_car_flag_path_step;
constexpr uint32_t k_fig_shift_bits = 0x3000;
// The kind-10 figure's two parts while the player car's byte +213 is 0.
constexpr uint32_t k_fig_kind_crew_alt = 10;
constexpr uint32_t k_fig_alt_part_a = 5;
constexpr uint32_t k_fig_alt_part_b = 9;
constexpr uint32_t k_fig_alt_id_a = 0x175;
constexpr uint32_t k_fig_alt_id_b = 0x174;

// ---- the motions (figures.cpp) -------------------------------------------------------------

void figure_init(uint32_t f);
void figure_task(uint32_t f);
void figure_task_untimed(uint32_t f);
void figure_advance(uint32_t f);
uint32_t figure_keyframes_length(uint32_t f);
uint32_t figure_motion_begin(uint32_t f, uint32_t motion);
uint32_t figure_motion_length(uint32_t f, uint32_t motion);
void figure_motion_load(uint32_t f);
void figure_decode_first(uint32_t f);
void motion_decode_first(uint32_t f, uint32_t block);
void driver_anim_sample(uint32_t f);
void driver_anim_sample_at(uint32_t f, uint32_t t, uint32_t block, bool wide);
void driver_anim_rewind(uint32_t f);

// ---- the drawing (figure_draw.cpp) ---------------------------------------------------------

void driver_mirror(uint32_t f);
void figure_draw(uint32_t f);
void figure_draw_keyframed(uint32_t f);
void figure_props_draw(uint32_t f);
// The head variant's id offset for the driver's frame e.
uint32_t figure_head_offset(uint32_t e);

// ---- the pose builder (figure_pose.cpp) ----------------------------------------------------

void driver_pose(uint32_t f);
void driver_points_to_world(uint32_t f);
void driver_mtx_set_euler_world(uint32_t channels, double sine, double cosine);
void driver_mtx_rotate_zyx(uint32_t channels);
double driver_mtx_aim(double x, double y, double z);
void driver_arm_pose(uint32_t f, uint32_t offsets, uint32_t parts, uint32_t channels,
                     uint32_t table, uint32_t point, bool left);
void driver_arm_left(uint32_t f);
void driver_arm_right(uint32_t f);
void driver_leg_pose(uint32_t f, uint32_t offsets, uint32_t parts, uint32_t channels,
                     uint32_t table, uint32_t point);
void driver_head_pose(uint32_t f, uint32_t table);
void driver_waist_pose(uint32_t f);
void driver_hips_pose(uint32_t f);
// The bone pair's two cosines for the lengths a and b reaching d, each
// limited to [-1, 1]; limb_apply_bend turns by them with the side sign
// (+1 or -1) and stores the first turn's rotation at m.
void limb_bend(double a, double b, double d, double* c1, double* c2);
void limb_apply_bend(double c1, double c2, double side, uint32_t m);
// Whether the figure steers (the driver, without k_fig_no_restart), and
// the player's steering (the car's +192 shifted down by 8).
bool driver_steers(uint32_t f);
int32_t player_steer();
