// Polygon-animation streaming: the game task whose record is model_work
// (its address in the word at k_model_work). Each field it runs up to 64
// registered model routines, each of which may append memory moves to the
// model DMA list at k_model_dma_list, and then sends that list to polygon
// memory with the SCSI DMA engine. A load request makes the task spawn the
// models instead, after an optional countdown. Also here: the block copy
// that stages a polygon image from the ROM and the direct send of words
// into polygon memory.
//
// The task's three routines that other guest code reaches through a
// routine pointer (start, field routine, DMA wait) have the task signature
// `void name(uint32_t record)`.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

// ---- model_work (a task record; big-endian) ---------------------------------------------

constexpr uint32_t k_pa_routine = 12;      // u32: the task's routine
constexpr uint32_t k_pa_flags = 16;        // u16
constexpr uint32_t k_pa_slots = 18;        // u16: model slots in use, 0..64
constexpr uint32_t k_pa_countdown = 20;    // u16: fields before a load is served
constexpr uint32_t k_pa_dma_pending = 24;  // u8: a list was started, not yet waited for
constexpr uint32_t k_pa_slot_bytes = 256;  // slot n's work block at +256 (n + 1)
constexpr uint32_t k_pa_max_slots = 64;

constexpr uint16_t k_pa_load_request = 0x0001;
constexpr uint16_t k_pa_flag_field_a = 0x0002;  // cleared after each streaming field
constexpr uint16_t k_pa_flag_field_b = 0x0004;  // cleared after each streaming field
constexpr uint16_t k_pa_flag_c = 0x0020;
constexpr uint16_t k_pa_flag_d = 0x0040;
// A countdown with its top bit set counts as negative: served at once.
constexpr uint16_t k_pa_countdown_now = 0x8000;

constexpr uint32_t k_pa_no_slot = uint32_t(-1);
// The model routine table's entry: routine address, set-up value.
constexpr uint32_t k_pa_entry_bytes = 8;
// The streaming time is kept in units of this many time-base ticks.
constexpr uint32_t k_pa_time_unit = 16;
// The block copy's charge per 64-byte block.
constexpr uint32_t k_pa_block_insns = 7;
constexpr uint32_t k_pa_block_bytes = 64;
constexpr uint32_t k_pa_image_bytes = 256 * 1024;

// ---- the task -----------------------------------------------------------------------------

// Clears the model routine table and puts model_work in its reset state
// (load requested, no slots, no countdown, nothing pending, the areas'
// words).
void polyanim_reset();
// Asks for a (re)load on the next field: flags = load request only.
void polyanim_request_load();
// The next model slot of the record: its number (its work block is
// record + 256 (n + 1)), or k_pa_no_slot when all 64 are taken.
uint32_t polyanim_alloc(uint32_t record);
// The field routine without register leftovers; true when a list was sent.
bool polyanim_field(uint32_t record);
// Waits for a streaming list still pending (clearing the pending byte);
// returns at once when none is.
void polyanim_list_wait();

// The routines behind the task rows polyanim_start, polyanim_frame and
// polyanim_dma_wait, each leaving the registers the guest routine leaves:
// start: record +12 = the field routine, reset; r19 = its address,
// CTR = 0. frame: the field routine; r12 and r19-r31 kept, XER's carry
// cleared when a list was sent (set after every slot routine). dma_wait:
// the wait; r3 = -1.
void polyanim_start_kept(uint32_t record);
void polyanim_frame_kept(uint32_t record);
void polyanim_dma_wait_kept();

// ---- transfer helpers ---------------------------------------------------------------------

// Copies whole 64-byte blocks until the destination has advanced by at
// least bytes (so at least one block); answers the destination reached.
uint64_t copy_blocks64(uint32_t source, uint32_t destination, uint32_t bytes);
// Stages the 256 KB polygon image from the model ROM.
void poly_image_from_rom();
// Sends count words, already in the board's byte order, from a guest
// source to polygon memory at the word address, reporting them to the
// mirror first.
void poly_ram_send(uint32_t source, uint32_t word_address, uint32_t count);

