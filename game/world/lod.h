// The level-of-detail table: 128 slots of four {start distance, fade scale}
// pairs that the board picks a model's detail level by. The game keeps
// them in guest memory, fills 38 at power-on from the program image, sets
// slot 127 per course, and marks every change in both change bitmaps, so
// that the frame end sends each changed slot in the next two frames.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

constexpr uint32_t k_lod_table_count = 0x1EA0CC;  // u32 big-endian: table words loaded
constexpr uint32_t k_lod_table = 0x1EA0D0;        // 128 slots of 8 board words
constexpr uint32_t k_lod_slot_bytes = 32;

// Row names and native routines: lod_table_init runs r3d_lod_table_init,
// lod_set r3d_lod_set.

// The loaded table into the culling copy, every slot marked.
void r3d_lod_table_init();
// One slot from eight distances: start0, end0 ... start3, end3.
void r3d_lod_set(uint32_t slot, const double distances[8]);
// The power-on slots of the lod_inits table.
void lod_table_setup();
// Slot 127 from the current course's far distances.
void lod_set_course_far();
// Marks a slot in the bitmap at the guest address.
void lod_mark(uint32_t bitmap, uint32_t slot);
