// The guest memory map of the operator test mode: the cells only its
// routines use, named once. The shared cells are in runtime/devices/guest_map.h and
// the game system layer's in game/system/system_map.h.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"

constexpr uint32_t k_frame_hook_word = 0x106A14;  // u32: the test-mode loop's frame hook

// The bookkeeping counters by course (the course byte k_course), 4 apart
// a course: the operator's crashes and the big crashes.
constexpr uint32_t k_bookkeep_crashes = 0x70000184;
constexpr uint32_t k_bookkeep_big_crashes = 0x7000019C;
