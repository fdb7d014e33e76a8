// The game's fixed sound commands, queued through the sound-command queue:
// the sound reset, the credit sound, the race clock's tick, the course
// music and the pre-race commands; and the big text drawn in fixed
// character sizes.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The commands. A channel's silence is (channel << 16) | k_cue_channel_off.
constexpr uint32_t k_cue_channel_off = 0xA07000;
constexpr uint32_t k_cue_sound_reset = 0xA0110A;
constexpr uint32_t k_cue_credit = 0xA01144;
constexpr uint32_t k_cue_clock_tick = 0xA01146;
constexpr uint32_t k_cue_pre_race[] = {0xAF6F00, 0xA00002, 0xA00003};
// The channels the sound reset silences, in its order.
constexpr uint32_t k_cue_reset_channels[] = {0, 6, 4, 7, 3, 1, 2, 5};

// Silences the eight channels, sends the reset cue and clears the race
// sounds' cue flags, tallies and commentary hold; returns what the last
// queueing returned (the number queued).
uint32_t sound_reset();
// Queues the credit sound when a credit was added, and clears the flag.
void credit_sound_update();
// Queues the race clock's tick at its marks: above 191 fields every 64th
// (at 7 mod 64), below every 32nd; never while the player car's flags have
// 0x00010000.
void race_clock_tick_sound();
// Queues the course's music command from the program image's table.
void course_music_start();
// Queues the three pre-race commands.
void sound_pre_race();

// The big text in fixed sizes, entries wide x rows a character: X(wide,
// rows, what the entry leaves), plain for nothing, full for the registers
// of big_text_shim_full.
#define SOUND_CUE_BIG_TEXT_SIZES(X) \
  X(1, 2, plain)                    \
  X(2, 2, plain)                    \
  X(2, 3, plain)                    \
  X(3, 2, full)                     \
  X(3, 5, plain)                    \
  X(4, 4, plain)                    \
  X(5, 7, plain)                    \
  X(11, 11, plain)                  \
  X(17, 11, full)

// big_text_draw with the entry's size: the text at a guest address in a
// font of the big-text table at a tilemap position; returns its result.
#define SOUND_CUE_BIG_TEXT_DECLARE(wide, rows, leaves) \
  uint32_t big_text_draw_##wide##x##rows(uint32_t text, uint32_t font, uint32_t position);
SOUND_CUE_BIG_TEXT_SIZES(SOUND_CUE_BIG_TEXT_DECLARE)
#undef SOUND_CUE_BIG_TEXT_DECLARE

// The registers the 3x2 and 17x11 entries leave, from their text and font:
// r3 at the text's end (its NUL), r4 = 0, XER's carry set and condition
// field 1 from the font's kind compared with 16. Changes no guest memory.
void big_text_shim_full(uint32_t text, uint32_t font);
