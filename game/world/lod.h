// The level-of-detail table: 128 slots of four {start distance, fade scale}
// pairs that the board picks a model's detail level by. The game keeps
// them in guest memory, fills 38 at power-on from the program image, sets
// slot 127 per course, and marks every change in both change bitmaps, so
// that the frame end sends each changed slot in the next two frames.
//
// A fade scale is K / max(end - start, m), K the program image's one and m
// its shortest fade span: a slot whose end lies below its start, nearer
// than m, or is not a number fades over m.
#pragma once
#include <array>
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "r3d/base/r3d_records.h"

constexpr uint32_t k_lod_slot_bytes = 32;
// The most words the table holds, and the most that fit the culling copy's
// LOD area.
constexpr uint32_t k_lod_table_words = k_cull_lod_slots * k_cull_lod_slot_words;
// A slot's pairs {start, scale}, pair i at word 2i.
constexpr uint32_t k_lod_pairs = 4;
constexpr uint32_t k_lod_distances = 2 * k_lod_pairs;  // start0, end0 ... start3, end3
// Each change bitmap: one bit a slot, slot s bit 0x80000000 >> (s % 32) of
// word s / 32.
constexpr uint32_t k_lod_bitmap_words = k_cull_lod_slots / 32;

constexpr uint32_t k_lod_course_far_bytes = 32;
constexpr uint32_t k_lod_course_slot = 127;

// One power-on slot: the slot and the guest addresses of its 8 distances.
struct lod_init_row {
  uint32_t slot;
  uint32_t distances[k_lod_distances];
};
static_assert(sizeof(lod_init_row) == 36);
constexpr uint32_t k_lod_init_rows = 38;
extern const std::array<lod_init_row, k_lod_init_rows> k_lod_inits;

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
// The current course's 8 far distances.
void lod_course_distances(double out[8]);
