// The radar: a small map of the course with a marker for every car, drawn
// by scene slot 9 unless the radar is off.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The radar's scene slot, and the markers' objects.
constexpr uint32_t k_radar_slot = 9;
constexpr uint32_t k_radar_other_marker = 1127;
constexpr uint32_t k_radar_player_marker = 1128;

// ---- routines (rows TESTMODE_RADAR_ROUTINES) --------------------------------------------------

// Starts the radar's slot and draws its frame: 1, or 0 with the radar off.
uint32_t radar_start();
// The map and the markers: 1, or 0 with the radar off.
uint32_t radar_draw();
