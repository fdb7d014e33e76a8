// The best-times tables and their screen.
//
// Backup RAM keeps the five best race times of every course, in two banks
// (races with rivals, races without) of three tables each, one a game mode
// (the settings byte k_game_mode). The current mode's two tables are loaded
// into RAM at the course set-up, which also picks the course's block in
// each; the game over enters a time into the block of the race's bank, the
// name entry writes the letters, and the end of the game saves that one
// block through the backup journal. The defaults go straight to backup RAM
// on a backup clear.
//
// A game mode above 2 has no key in the program image's three-entry lists:
// the load and the save then do nothing and log why, so that no other
// table's keys are written.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// One entry, the same layout in RAM and, value by value, in backup RAM.
constexpr uint32_t k_best_entry_bytes = 16;
constexpr uint32_t k_best_entry_rank = 0;        // u8: rank number, never moved
constexpr uint32_t k_best_entry_spare = 1;       // u8: never moved
constexpr uint32_t k_best_entry_car = 2;         // u8
constexpr uint32_t k_best_entry_mark = 3;        // u8: 1 shows the mark
constexpr uint32_t k_best_entry_time = 4;        // u32: whole fields
constexpr uint32_t k_best_entry_name = 8;        // 4 bytes
constexpr uint32_t k_best_entry_correction = 12; // f32: fields added to the time
constexpr uint32_t k_best_block_entries = 5;
constexpr uint32_t k_best_block_bytes = k_best_block_entries * k_best_entry_bytes;
constexpr uint32_t k_best_courses = 5;
constexpr uint32_t k_best_table_bytes = k_best_courses * k_best_block_bytes;
// The game modes that have tables.
constexpr uint32_t k_best_modes = 3;

// ---- the tables --------------------------------------------------------------------------------

// Every mode's table of both banks from the defaults, the times scaled by
// the course's multiplier of that mode, straight into backup RAM.
void best_times_defaults_write();
// The current mode's tables of both banks into RAM.
void best_times_load();
// The course's blocks (k_course) in both RAM tables.
void best_times_course_select();
// The current block: the one without rivals when the race ran without them.
uint32_t best_times_table();
// Enters the race's time into entry 5 of the current block when it beats
// it (a finished race, not linked; an equal time only with a strictly
// smaller correction) and sorts it; the rank into k_best_times_rank.
void best_times_enter();
// Bubbles entry 5 up (the rank bytes stay); the rank number where it rests.
uint32_t best_times_sort();
// The rank number of the player's entry and the address of its name.
uint32_t best_times_player_record(uint32_t* name);
// The current block into its backup keys through the journal.
void best_times_save();

// ---- the screen ------------------------------------------------------------------------------

// The time of an entry as shown: hours, minutes, seconds and hundredths of
// n fields plus the correction, the hundredths scaled by the float at the
// scale address and carried.
struct shown_time {
  uint32_t hours, minutes, seconds, hundredths;
};
shown_time time_for_display(uint32_t fields, float correction, uint32_t scale);
// The same split of a time t in fields, a single-precision value.
shown_time clock_from_fields(double t, uint32_t scale);

void best_times_screen_start(uint32_t record);
void best_times_screen_step(uint32_t record);
// One entry as a row at a column and a line of page A.
void best_time_row_draw(uint32_t entry, uint32_t column, uint32_t line);
