// The graphics board's status, the frame calibration, the texture send and
// the texture upload queue.
//
// The status poll copies the R3D board's nine status registers to 0x100600
// and splits five flag bytes from the first. The calibration measures at
// start-up how much of a field is left after the board has finished a
// frame. The texture send pushes a staged block to the board's texture port
// and hands it to the scene model.
//
// Textures live in the CROM bank image in sets (rows of the program image's
// set table, each naming a directory entry of block descriptors). A set is
// loaded at once, or queued in guest RAM and sent one block a main-loop
// pass by the queue service; each block is first staged at 0xB0008 (a raw
// copy or an LZSS unpack). Set numbers, directory words, descriptors, queue
// pointers and block lengths are guest data: the queue keeps to its 48
// entries, descriptor walks end within that many, and pointers that lie
// outside the queue are not followed.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The status registers the poll copies and the flag bytes it splits: bits
// 27 down to 23 of the status word, one byte each.
constexpr uint32_t k_status_reg_count = 9;
constexpr uint32_t k_status_flag_count = 5;
// The R3D unit whose status and trigger the game uses.
constexpr uint32_t k_r3d_game_unit = 2;

// The board's texture port takes this many words a send; a block handed to
// the scene model has at least 3 of them (the length and header words, and
// data).
constexpr uint32_t k_tex_send_words = 43692;
constexpr uint32_t k_tex_native_min_words = 3;
constexpr uint32_t k_tex_native_max_bytes = 4 * k_tex_send_words - 8;

// The queue's room between resets, and the size of an entry: u32 source,
// u32 size, u32 destination, u16 CROM bank, u16 texture id.
constexpr uint32_t k_tex_queue_room = 48;
constexpr uint32_t k_tex_entry_bytes = 16;
// A descriptor's source word that ends a set's list.
constexpr uint32_t k_tex_list_end = 0xFFFFFFFF;
// The list flag of a set whose blocks form a list.
constexpr uint32_t k_tex_list_flag = 0xFF;
// The bank every loader switches back to.
constexpr uint32_t k_tex_home_bank = 2;

// ---- status and calibration ------------------------------------------------------------------

// Copies the status registers to 0x100600 and writes the flag bytes;
// returns the status word.
uint32_t r3d_poll_status();
// The start-up measurement: stores the field length less the time from
// the board's finishing a frame to the next vblank (at least 32 ticks) at
// 0x100030 and returns the field length in time-base ticks. Gives up the
// wait for the board after a few fields of guest time.
uint32_t r3d_calibrate_frame();

// ---- texture send --------------------------------------------------------------------------

// Stores the length and header words (kind OR bits) in the block buffer
// (0xD0000 for kind 2, else 0xB0000), hands the block to the scene model
// when its length fits the port, and sends the buffer to the texture port.
void tex_send(uint32_t kind, uint32_t header_bits, uint32_t length);

// ---- the upload queue ----------------------------------------------------------------------

// Both queue pointers to the queue's start.
void tex_queue_reset();
// Appends the set's blocks (a list's end descriptor included, a single
// block's only one) to the queue, each with the texture id and, when a size
// list is given, the list's next size; returns the final bank switch's
// result (0, or -1 when the board refused the bank).
int32_t tex_queue_set(uint32_t set, uint32_t id, uint32_t sizes);
// Sends the next queued block: 0 when the queue is empty, 1 when a block was
// sent, 2 when the block's type is not loadable.
uint32_t tex_queue_service();
// Services the queue, a block a field, until it is empty.
void tex_queue_flush();
// Loads the set's blocks at once, from its directory entry's first
// descriptor to its list end or a block that does not stage; returns the
// final bank switch's result.
int32_t tex_load_set_now(uint32_t set, uint32_t id, uint32_t sizes);
void tex_load_set_6();
void tex_load_set_7();
// Set 7, only when the link setting is on.
void tex_load_link_set();
// The course's set (and set 5 for course 3 with the high credit setting).
void tex_queue_course();
// The chosen car's set: by link unit, by colour choice or the plain one.
void tex_queue_chosen_car();
// The selection screens' sets, by link unit or colour choice.
void tex_queue_field();

// ---- staging -------------------------------------------------------------------------------

// Stages the block at source into 0xB0008: type 2 unpacked (its walk
// charged first), type 0 copied raw; 1 when staged, 0 for any other type.
uint32_t tex_stage(uint32_t source);
// The raw copy: 5,462 chunks of 32 bytes, each destination word pair the
// source word at its offset, then the one before it.
void tex_copy_raw(uint32_t source);

// ---- the registers the game's routines leave --------------------------------------------------

// The last CROM bank switch of a texture routine, which its adapter turns
// into condition field 0 (and XER's carry).
struct tex_bank_left {
  int switched;  // a switch happened since the routine began
  int ok;        // the last one succeeded
  uint32_t bank;
  int32_t result;
};
const tex_bank_left& tex_bank_left_record();
// Non-zero when a raw copy happened since the routine began (its adapter
// leaves CTR = 0).
int tex_raw_copied();

// ---- tests and start-up ----------------------------------------------------------------------

// Forgets the records, the overflow note and the status source.
void textures_reset();
// Tests only: where the polls read the status registers from (register
// number to the board's word, as r3d_read_regs reads it); null restores
// r3d_read_regs.
void textures_set_status_source(uint32_t (*read)(uint32_t reg));
