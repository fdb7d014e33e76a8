// Leavers: what the session keeps of a unit that fell silent or left (its
// park, its ghost frames with their running clocks, its place in the
// roster) and the game-record words its ghost frames are read by. The block offsets are
// those of the 1,024-byte block as the ring carries it (bank byte order: a
// 32-bit word at a multiple of 4 is little-endian).
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/session_messages.h"

// The block's countdown (upper 16 bits of the word at 12), game state byte,
// race clock word and the record's checksum word (the 32-bit sum of the
// fifteen words at 4, 8, ... 60).
inline constexpr size_t k_block_at_countdown = 12;
inline constexpr size_t k_block_at_state = 28;
inline constexpr size_t k_block_at_race_clock = 44;
inline constexpr size_t k_block_at_checksum = 64;
// A game state below this is before the race.
inline constexpr uint8_t k_game_state_race_entry = 14;
// The bytes that show a change of the game's state when they differ.
inline constexpr size_t k_block_state_bytes[4] = {12, 28, 31, 35};

uint32_t link_block_word(const uint8_t* block, size_t at);
// The countdown and the race clock of a frame's block.
int link_block_countdown(const uint8_t* block);
int32_t link_block_race_clock(const uint8_t* block);

// Which of a block's countdown and race clock run (k_ghost_countdown_runs,
// k_ghost_race_clock_runs), by the nearest of the unit's four frames before
// `field` that holds a block: in the same state, each k fields before shows
// its clock k higher.
uint8_t link_clocks_running(int unit, const uint8_t* block, uint32_t field);
// Ages the running clocks of a block by `fields` (the countdown not below
// 0, the race clock not below -1); the checksum is the caller's.
void link_block_age_clocks(uint8_t* block, uint8_t clocks, int64_t fields);
// Sets the parked unit's ghost clock flags from its park frame and the
// frames before its park field: which of its countdown and race clock were
// running when it fell silent.
void ghost_clocks_detect(int unit);

// The words a ghost frame clears: what they hold in the game's record is
// the game's own.
inline constexpr size_t k_block_ghost_cleared[4] = {120, 188, 192, 196};
// The roster as the game's record holds it (record byte k is block byte
// k XOR 3): its count, its unit numbers in slots 0 to 7, and a second list
// kept in step, slot u of the first belonging to slot u - 1 of the second.
inline constexpr size_t k_record_at_roster_count = 15;
inline constexpr size_t k_record_at_roster = 16;
inline constexpr size_t k_record_at_roster_second = 36;
inline constexpr int k_roster_slots = 8;

// The record's checksum as the block should hold it: the 32-bit sum of the
// fifteen words at 4, 8, ... 60; and the block's word at 64 set to it.
uint32_t link_block_checksum(const uint8_t* block);
void link_block_seal(uint8_t* block);

// Parks a unit: its newest held frame becomes the ghost's source (nothing
// happens without one). Online a unit that leaves before its race is parked
// as a cabinet that did not press START and leaves the roster. With
// announce the park notice goes out three times, and the park is final;
// without, it is provisional until a notice for the unit arrives.
void park_unit2(int unit, int announce);
// The park notice of a parked unit (kind 7 from this unit, its ghost's
// block trimmed when MODERN is wanted): 0 with *length = 32 + block bytes,
// or -1 for a unit that is not parked.
int pack_gone(uint8_t* buffer, int* length, int unit);
// The ghost frame of a parked unit for a field after its park field: the
// park frame as field F with the cleared words zero, its running clocks
// aged by F - park field (not at all for a field before it) and the
// checksum sealed. One scratch frame, valid until the next call; null for a
// unit that is not parked.
const link_frame* ghost_frame(int unit, uint32_t field);
// 1 while any unit is out of the roster.
int any_out_of_roster();
// Takes the units that are out of the roster out of a block's roster
// (counts 2 to 8 only); a block changed is sealed again and counted.
void roster_filter(uint8_t* block);
