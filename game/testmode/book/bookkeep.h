// The operator bookkeeping: the counters in the backup RAM that the game
// adds to in play (fields, views, crashes, voice calls, games) and the two
// state masks they are counted under. The vblank routine counts fields,
// the car simulation crashes, the sound routines voice calls, and the
// return to the attract sequence records a game.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The counter's logical address in the battery-backed RAM for a
// bookkeeping key: the same cell as bk_cell's, for the journal's records.
[[nodiscard]] constexpr uint32_t bookkeep_cell(uint32_t key) { return key & 0xFFFC; }

// The histogram bin of a play time t in fields: 0 under 5,130 (90 s) and
// for a negative t, then 15-second steps, 9 from 11,970 (210 s) on.
[[nodiscard]] uint32_t bookkeep_bin(int32_t t);

// ---- routines (rows TESTMODE_BOOKKEEP_ROUTINES) ----------------------------------------------

// The OR of each zero-ended state list of the program image into its mask.
void bookkeep_init_masks();
// Counts a field, stamps the game's start, then the view's field.
void bookkeep_field();
// Counts a field for the current view while the state is one of the race
// mask's and a view is set: 1 when counted.
uint32_t bookkeep_view_field();
// Add 1 to the current course's slot of their table.
void bookkeep_crash();
void bookkeep_big_crash();
void bookkeep_call_1107();
void bookkeep_call_1109();
void bookkeep_rival_call();
// Records a game at its end: the games played, the play times and the
// per-game counters; answers the play time in fields.
int32_t bookkeep_game_end();
// The per-game counters for a play time t: 1 when the game counts as a
// flagged end (the player car's flag without a finish).
uint32_t bookkeep_game(int32_t t);

// bookkeep_big_crash as a charged guest call of its guest address, as the
// crash recording makes it.
void bookkeep_big_crash_call();
