// Leavers: what the session keeps of a unit that fell silent or left, and
// the game-record words its ghost frames are read by. The block offsets are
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

// Sets the parked unit's ghost clock flags from its park frame and the
// frames before its park field: which of its countdown and race clock were
// running when it fell silent.
void ghost_clocks_detect(int unit);
