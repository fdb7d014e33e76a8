// The guest memory map of the rigid body's contact solver: the program
// image's constants (K(address), floats) that the solver, the lift-out and
// the rest test read at run time. Every cell is named once, here; the
// constant pool's zero and one are k_image_zero and k_image_one of
// system_map.h.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"

// The tolerance of the 3 x 3 decomposition and of the solve: a row, a pivot
// or a right-hand side not above it counts as zero.
constexpr uint32_t k_contact_tolerance_k = 0x896CC;
// The rest test's speed limit (distance per step).
constexpr uint32_t k_rest_speed_k = 0x896C8;
// The rest test's spin limit (radians per step), scaled by the pool's one.
constexpr uint32_t k_rest_spin_k = 0x77D00;
