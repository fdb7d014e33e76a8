// The guest memory map of the figures: the figure definitions, the motion
// directory, the motion work areas, the duration word, the limb tables and
// the pose builder's constants, named once. The figure record's layout is
// figures.h's; the matrix slots are course_map.h's.
#pragma once
#include <cstdint>

#include "game/course/course_map.h"

// u32 by figure kind: the address of the kind's figure definition.
constexpr uint32_t k_figure_definitions = 0x8900C;
// The motion directory in ROM, 12 bytes a motion id: the header's, the
// key-time stream's and the value stream's addresses.
constexpr uint32_t k_motion_directory = 0xFFE0FFFC;
constexpr uint32_t k_motion_entry_bytes = 12;
// The motion work areas, 80 bytes each, by the figure's task index. Ten
// fit below the prop pool (k_prop_count) with room to spare; the figures
// use eight.
constexpr uint32_t k_motion_work = 0x141000;
constexpr uint32_t k_motion_work_bytes = 80;
constexpr uint32_t k_motion_work_areas = 10;
static_assert(k_motion_work + k_motion_work_areas * k_motion_work_bytes <= k_prop_count);
// u32: the last figure task's duration in guest microseconds.
constexpr uint32_t k_figure_duration = 0x106A20;
// u32: the main loop's switch word (the shift switches among its bits).
constexpr uint32_t k_fig_shift_switches = k_switch_record_main + 4;
// f32: the tangent scale of the cubic channels.
constexpr uint32_t k_tangent_scale_k = 0x88B34;

// ---- the pose builder ----------------------------------------------------------------------

// u32 by limb-table selector (0 or 4 bytes): the address of a limb table.
constexpr uint32_t k_limb_tables = 0x464F8;
// f32: the steering's shift of the torso aim and of the head target.
constexpr uint32_t k_steer_torso_k = 0x88B30;
constexpr uint32_t k_steer_head_k = 0x88B48;
// f32: the steering wheel rim's two radii, and the wheel tilt's two factors.
constexpr uint32_t k_rim_radius_a_k = 0x88B38;
constexpr uint32_t k_rim_radius_b_k = 0x88B3C;
constexpr uint32_t k_rim_tilt_a_k = 0x88B40;
constexpr uint32_t k_rim_tilt_b_k = 0x88B44;
