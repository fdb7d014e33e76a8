// The guest memory map of the rigid bodies: the player car's body and its
// push list, and the program image's constants that the body step reads.
// Every cell is named once, here; the layout of a body and of a push list
// (offsets inside them) is in rigid_body.h.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"

// ---- the player car's body -------------------------------------------------------------

// The player car's rigid body: the common part, then the car-only fields.
constexpr uint32_t k_player_body = 0x10D000;
// Its push list: the count byte, then 33 entries of 32 bytes, which end
// where the round-object slots begin.
constexpr uint32_t k_player_push_list = 0x10D8A0;
constexpr uint32_t k_player_push_entries = 0x10D8A4;
constexpr uint32_t k_player_push_list_end = 0x10DCC4;

// ---- program-image constants (K(address)) -------------------------------------------------

// The constant pool's zero and one (floats) are k_image_zero and k_image_one
// of system_map.h.
// Gravity g: a body's gravity increment is (0, -g, 0).
constexpr uint32_t k_body_gravity_k = 0x77CFC;
// The turn scale of a car body whose flag byte has bit 0x04 set.
constexpr uint32_t k_body_turn_scale_k = 0x896C4;
