// The guest memory map of the race flow: the cells only its routines use,
// named once. The shared cells are in runtime/devices/guest_map.h.
#pragma once
#include <cstdint>

#include "runtime/devices/guest_map.h"

// Pedal calibration, four bytes a pedal: accelerator, then brake.
constexpr uint32_t k_accelerator_calibration = 0x1044A0;
constexpr uint32_t k_brake_calibration = 0x1044A4;

// ---- a car's race bookkeeping (race_cars.cpp) ---------------------------------------------

// Course words: the address of the quad-to-node table (u16 node, u16 side
// a road quad) and of the checkpoint list (u32 count, then the nodes).
constexpr uint32_t k_section_nodes_word = 0x104F30;
constexpr uint32_t k_checkpoint_list_word = 0x104F38;
// The race's checkpoint words: the passed mask, the all mask (bit 31 the
// line, then one bit a checkpoint) and the two lap bytes as one u16.
constexpr uint32_t k_checkpoints_passed = 0x1051C4;
constexpr uint32_t k_checkpoints_all = 0x1051C8;
constexpr uint32_t k_race_lap_bytes = 0x1051CC;

// Program-image tables of the driven cars' speed step: u32 a gear, the
// address of that gear's f32 acceleration by integer speed; and the f32
// drag by integer speed.
constexpr uint32_t k_gear_acceleration_tables = 0x79C48;
constexpr uint32_t k_speed_drag_table = 0x7B95C;
// K: the acceleration scale and the greatest decrease of a step.
constexpr uint32_t k_speed_step_scale_k = 0x77B9C;
constexpr uint32_t k_speed_step_decrease_k = 0x77C04;
// K: a rival's pace at its start.
constexpr uint32_t k_rival_start_pace_k = 0x6393C;
