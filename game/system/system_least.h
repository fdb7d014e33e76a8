// Native routines of the game's system layer that the frame cycle calls,
// ahead of their own modules: each does nothing yet.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

void link_before_state();

// The link's car probe: no unit's car is known yet (0).
int port_link_car_pos(int unit, double pose[6]);
