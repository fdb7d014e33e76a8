// The arrow: object 9 drawn from a point along a direction, as long as the
// direction, for the key editor's sun.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

constexpr uint32_t k_arrow_object = 9;
// The heading of a direction straight up or down.
constexpr uint32_t k_arrow_default_heading = 0x5C18;

// ---- routines (rows TESTMODE_ARROW_ROUTINES) --------------------------------------------------

// Draws the arrow from (x, y, z) along (dx, dy, dz): 1, or 0 and no node
// when the direction is shorter than the smallest normal float. The length
// goes to *length.
uint32_t arrow_draw(double x, double y, double z, double dx, double dy, double dz, double* length);
