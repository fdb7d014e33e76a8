// The guest memory map of the race flow: the cells only its routines use,
// named once. The shared cells are in runtime/devices/guest_map.h.
#pragma once
#include <cstdint>

#include "runtime/devices/guest_map.h"

// Pedal calibration, four bytes a pedal: accelerator, then brake.
constexpr uint32_t k_accelerator_calibration = 0x1044A0;
constexpr uint32_t k_brake_calibration = 0x1044A4;
