// Round obstacles: up to two course objects that stand on the road as
// upright round bodies. Each registers itself in its slot and marks itself
// solid while it walks; once a field the contact pass pushes the player
// body's box out of every registered, solid and active obstacle close
// enough to the body. An obstacle is treated as a vertical cylinder whose
// surface facing the body is a plane.
//
// Arithmetic is single precision, each difference, product and sum rounded
// as it is formed; constants are read from guest memory at run time
// (car_map.h). Records are big-endian guest memory.
//
// Routine rows (CARS_OBSTACLE_ROUTINES in car_routines.h); the native
// routines carry the rows' names.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// ---- the slots (k_round_object_slots, two of 8 bytes) ----------------------------------------

constexpr uint32_t k_round_slot_count = 2;
constexpr uint32_t k_round_slot_bytes = 8;
constexpr uint32_t k_round_slot_flags = 0;   // u32: the two bits below
constexpr uint32_t k_round_slot_object = 4;  // u32: guest address of the object record
constexpr uint32_t k_round_slot_registered = 0x80000000;
constexpr uint32_t k_round_slot_solid = 0x00000001;
static_assert(k_round_slot_object + 4 == k_round_slot_bytes);

// ---- the obstacle's object record ------------------------------------------------------------

constexpr uint32_t k_round_object_flags = 0;     // u32: bit k_round_object_active
constexpr uint32_t k_round_object_active = 0x00000001;
constexpr uint32_t k_round_object_slot = 4;      // u8: 0 or 1; any other value: no slot
constexpr uint32_t k_round_object_position = 28; // f32 x 3

// The scratch plane record lies this far below the guest stack pointer
// (rounded down to 16 bytes); the stack pointer is lowered by a further
// k_round_stack_drop while the push-out runs.
constexpr uint32_t k_round_scratch_below = 256;
constexpr uint32_t k_round_stack_drop = 16;

// ---- the routines ----------------------------------------------------------------------------

// Slot (byte +4) of the object: flags |= registered, address word = object.
// A slot byte above 1 changes nothing.
void round_object_register(uint32_t object);
// Slot (byte +4) of the object: flags |= solid. A slot byte above 1 changes
// nothing.
void round_object_solid(uint32_t object);
// Both slots' flags words to 0; their address words are kept.
void round_objects_clear();
// Pushes the body's box (body +1640) out of each usable obstacle in slot
// order, each lift acting on the box as the previous one left it. zero is
// the pool's zero as the contact pass passes it. Uses the guest stack below
// r1 for its scratch plane; r1 and the current matrix (rounded to single
// precision) are as before afterwards. A body exactly at an obstacle's
// centre (no horizontal direction to push along) is not pushed by it.
void body_round_objects(uint32_t car, uint32_t body, double zero);

// Forgets the once-logged skip of a body at an obstacle's centre (for tests).
void obstacles_reset();
