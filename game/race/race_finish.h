// The close of a game: our finish (states 22, 23) or a linked race ended by
// another unit (30, 31), the ending with its staff roll (24, 25 and the
// ending's six sub-states), the game over with the results (26, 27), the
// teardown of the race's tasks (28) with the optional name entry (29), and
// the return to the attract title.
//
// The screens, the name entry, the best times and the driver figure are
// tasks of their own; these routines fix their start, their order and the
// state timer's waits.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The states a game ends through, as the game state table numbers them.
constexpr uint8_t k_state_attract_title = 10;
constexpr uint8_t k_state_finish_wait = 23;
constexpr uint8_t k_state_ending_run = 25;
constexpr uint8_t k_state_game_over_wait = 27;
constexpr uint8_t k_state_teardown = 28;
constexpr uint8_t k_state_name_entry_wait = 29;
constexpr uint8_t k_state_link_finish_wait = 31;

// The state timers: the finish wait (249 fields), the ending's staff roll
// until its own length replaces it, the game over (400 fields) and the
// name entry (1,711 fields).
constexpr int32_t k_finish_fields = 248;
constexpr int32_t k_ending_fields = 5088;
constexpr int32_t k_game_over_fields = 399;
constexpr int32_t k_name_entry_fields = 1710;

// States 22 and 23: our finish and its wait.
void race_finish_init();
void race_finish_wait();
// States 30 and 31: a linked race that another unit ended, and its wait.
void link_finish_init();
void link_finish_wait();
// Fills the driver figure's start record for the player car's linked
// place.
void figure_start_fill();

// States 24 and 25's sub-states.
void ending_init();
void ending_open();
void ending_open_wait();
void ending_show();
void ending_show_wait();
void ending_close();
void ending_close_wait();
// The screen cleared and sub-state 4; state 26 with screen 0's tilesets.
void ending_clear();
void ending_done();

// States 26 and 27; the leader lamp off and state 28.
void game_over_init();
void game_over_wait();
void game_over_done();

// States 28 and 29, and the end of a game: bookkeeping, best times, the
// cars shown and parked, state 10.
void race_teardown();
void teardown_wait();
void back_to_attract();
