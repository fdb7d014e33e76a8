// The link's per-field exchange: every linked unit sends its unit record
// and its player car through the comm board's shared memory once a field,
// takes the others' back, and drives the other players' cars in its own
// race from what they sent.
//
// Everything read from the board's window comes from peers: where native
// code uses it as an index, a count or a unit, it is bounded here (units
// 1-8, grid slots 0-7, slots below the unit count); in guest memory it stays
// as the peers sent it.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// ---- the blocks ------------------------------------------------------------------------

// A block's layout, the same in the send block and in every received one.
constexpr uint32_t k_block_record = 0x004;  // 15 words: the unit record's bytes +0x00 to +0x3B
constexpr uint32_t k_block_sum = 0x040;     // u32: the wrapping sum of those words
constexpr uint32_t k_block_car = 0x044;     // 49 words: the sender's player car, +0x00 to +0xC3
constexpr uint32_t k_block_orders = 0x124;  // u16 flags, u16 order: a car of the chain

constexpr uint32_t k_record_words = 15;
constexpr uint32_t k_car_image_words = 49;

// Copies of a block that the board keeps changing: after this many copies
// again the last copy is taken as it stands (and logged).
constexpr uint32_t k_link_copy_retries = 16;

// The per-field step's frame on the guest stack.
constexpr uint32_t k_link_field_frame = 80;

// ---- the per-field step ------------------------------------------------------------------

// The per-field step with its frame: result 1 when the program is to
// restart (the caller's adapter continues at game_restart through
// link_step_restart), else 0; *replaced is the count of re-placed cars. a
// and task are the caller's r30 and r12, kept in the frame.
uint32_t link_field_in_frame(uint32_t a, uint32_t task, uint32_t* replaced);
// The adapters' ending for a step result of 1: the step's frame stays on the
// guest stack (r1 80 bytes lower), the registers game_restart expects, and
// the guest goes on there (kt_cret).
void link_step_restart();

// 0 while the carrier is present, -1 when it is lost: a board phase other
// than 1 (argument kept as the heartbeat), or a third check in a row whose
// header heartbeat has not changed.
int32_t link_carrier_check(uint32_t argument);

// Once a field from the link task: 0 with the link off, 1 when not linked
// (the carrier lost or alone), 2 when the records and cars were exchanged.
uint32_t link_cars_field();

// Called as every task walk begins: the link task's guard against running
// itself inside itself starts clear.
void link_task_walk_begin();

// ---- records -----------------------------------------------------------------------------

// Waits out the board's taking of the blocks when it is about to, then sends
// the own record and its sum.
void link_send();
// Takes every slot's record whose sum holds and whose frame counter is not
// older than the one kept; counts the sum failures per slot.
void link_receive();
// Word 0x10F058 = the master's frame counter.
void link_note_master_field(uint32_t frame);

// ---- cars --------------------------------------------------------------------------------

void link_post_player_car();
void link_post_car_orders();
void link_host_gather_orders();
void link_take_car_orders();
// The other players' cars, taken from their blocks and settled on the road.
void link_cars_from_ring();
// Moves a car two fields ahead and puts it on the ground there.
void link_car_settle(uint32_t car);
// The player car's catch-up level and speed factor.
void link_catch_up();

// The car probe the link layer's dead reckoning reads: unit 1 to 8, six
// values (position x, y, z, the floats +0x74 and +0x90, the flags word);
// 1 found, 0 not.
int port_link_car_pos(int unit, double pose[6]);
