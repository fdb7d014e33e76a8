// The attract car display: the car model the game changes every field in a
// polygon-animation slot (game/world/polyanim.h). A working copy of the
// car's body model lives in the model-copy area; each field either swaps
// crashed corners' parts of it in or out (and sends nothing), or gives the
// copy fresh reflection coordinates (game/world/envmap.h) and queues it
// for its home place in polygon RAM. Also here: the pulsing lamp colour
// and the spawning of the car's and the course's animated pieces from
// their piece tables.
//
// A piece lives in slot s: its slot record (routine, second word) in the
// model routine table k_polyanim_table + 8s, its 256-byte sub-record
// A = model_work + 256 (s + 1). Set-ups take A in r16 and the slot record
// in r31; per-field routines take A in r12. Records are big-endian.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

struct envmap_left;

// ---- the attract car's sub-record -------------------------------------------------------

constexpr uint32_t k_demo_car_number = 32;  // u8: the car number
constexpr uint32_t k_demo_car_copy = 36;    // u32: the model copy, -1 when there was no room

// The slot record's words.
constexpr uint32_t k_demo_slot_routine = 0;
constexpr uint32_t k_demo_slot_second = 4;
constexpr uint32_t k_demo_slot_record_bytes = 8;

// The model ROM bank the car's data are read through.
constexpr uint32_t k_demo_car_bank = 6;

// The reflection tables' sizes, in 32-byte blocks.
constexpr uint32_t k_reflect_code_blocks = 512;
constexpr uint32_t k_reflect_normal_blocks = 3583;

// The player car's contact word (k_car_contact, game/cars/car_map.h)
// holds the four corners' crash bits and which corners show the damaged
// part; the stream a corner patches from is picked by those two bits.
constexpr uint32_t k_demo_corners = 4;

// A run list: a header word, then runs {s16 first word, u16 count}, ended
// by a first word of -1.
constexpr uint32_t k_run_bytes = 4;
constexpr int16_t k_run_list_end = -1;
// The words a list's runs move at most, each run counting at least one:
// the model copy area's (no copy is larger), so a list without its end
// marker stops.
constexpr uint32_t k_run_list_words_most = (k_model_small_area - k_model_copy_area) / 4;

// The piece tables' entries.
constexpr uint32_t k_piece_bytes = 12;
constexpr uint32_t k_piece_routine = 0;
constexpr uint32_t k_piece_value_v = 4;
constexpr uint32_t k_piece_value_w = 8;
// The guest frame a piece's set-up runs under: [r1] entries left,
// [r1 + 4] the next entry.
constexpr uint32_t k_spawn_frame_bytes = 16;

// The lamp's polygon-RAM word and the cause tags of the two model writes.
constexpr uint32_t k_demo_lamp_word = 0x401;
constexpr uint32_t k_demo_car_cause = 2;
constexpr uint32_t k_demo_lamp_cause = 3;

// ---- the attract car ----------------------------------------------------------------------

// Set-up: the car number, a model copy, the patch streams, the reflection
// tables, and the slot's per-field routine (bank 6 selected meanwhile).
void demo_car_init(uint32_t sub, uint32_t slot);
// The four patch stream words of car c (and the first task record's flags
// word cleared).
void demo_car_streams_init(uint32_t car);

// What a field of the car did.
struct demo_car_field {
  bool patched;          // a corner was patched: nothing was sent
  bool sent;             // the copy was mapped and queued
  uint32_t last_stream;  // the last word read from a patch stream (patched)
};
// The per-field routine without register leftovers; left (when given) gets
// what the mapping leaves of its last vertex. A sub-record without a copy
// (its allocation found no room) does nothing.
demo_car_field demo_car_frame(uint32_t sub, envmap_left* left = nullptr);
// The same, leaving the guest routine's leftovers (r0, r6, and the mapping's
// floating registers and status).
void demo_car_frame_run(uint32_t sub);

// Crashed-corner patches of the copy in sub-record sub for car c: 1 when a
// corner was patched, else 0. last_stream (when given) gets the last word
// read from a patch stream.
uint32_t model_patch_update_into(uint32_t sub, uint32_t car, uint32_t* last_stream);
// The same without the last word, as the guest calls it.
uint32_t model_patch_update(uint32_t sub, uint32_t car);
// Copies the runs of list from source to destination (each run's words at
// 4 (first + 1) on both sides); answers the last word copied (0 for none).
uint32_t model_patch_runs(uint32_t list, uint32_t source, uint32_t destination);

// ---- the lamp -----------------------------------------------------------------------------

void demo_lamp_init(uint32_t slot);
// The next lamp colour from the field counter's low byte: 1 when it was
// written, 0 in the fields whose bit 0x08 is set.
uint32_t demo_lamp_update();
// update, then the colour word queued for its polygon-RAM word (every
// field); answers update's result.
uint32_t demo_lamp_frame();
// The colour word (c, c, c, 0) of a field-counter low byte.
uint32_t demo_lamp_colour(uint8_t field_low);

// ---- the pieces ---------------------------------------------------------------------------

// Starts the pieces of row index of the table at base: a slot each and
// its set-up routine called under the set-up contract; with_w puts the
// entry's W into the slot record's second word and the contract's r17,
// r25, r28, r29. A row with a count of 0 or less starts nothing; an entry
// that finds no free slot is skipped (its set-up would write below the
// routine table).
void demo_spawn_objects(uint32_t base, uint32_t index, bool with_w);
void demo_spawn_car_objects();
void demo_spawn_course_objects();

// Tests only: forgets the logged-once notes.
void demo_car_reset_for_test();
