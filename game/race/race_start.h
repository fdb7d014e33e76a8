// The race start and the course set-up.
//
// States 18 to 20 turn a finished selection into a running race: state 18
// locates the course's tables in the program image and writes their
// addresses into the game block, loads the course's models and textures,
// gives the cars their grid slots and the race clock its starting time;
// state 19's sub-states start every task of the race one field later, with
// a standing or a rolling start, and count the start down; state 20 draws
// the course's 2D tileset. The course set-up and the grid serve the demo
// race and the watched neighbour's race too.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The words of a course row the set-up reads: w0 to w4 as they stand, and
// for w5 to w18 the word each points to (d5 to d18).
constexpr uint32_t k_course_row_words = 19;
void course_pointers(uint32_t course, uint32_t out[k_course_row_words]);

// The course set-up of the course k_course.
void course_setup();
void course_setup_body();
// The course's extra models into polygon memory, CROM bank 0 selected.
void course_load_models();

// Grid slot i of grid row `row` to the i-th car record from the player's.
void grid_assign_order(uint32_t row);
void grid_assign_default();
// Row 0 alone, the unit's index among the racers on a racing link, else
// the car number.
void grid_assign();

// The race's car counts and the rivals' start routine.
void race_start_rivals();
// Every rival record (the rival count, at most the group's) gets its
// active bit and the routine.
void rivals_start_with(uint32_t routine);
// The race-order task: the players-only one for a race without rivals.
void race_start_task_3A78();
// The course's 2D tileset and its layer control; tileset 190 copies its
// palette too.
void course_tileset_draw();

// The starting times in fields of the two start kinds' countdowns.
constexpr int32_t k_standing_start_timer = 285;
constexpr int32_t k_rolling_start_timer = 684;

void race_start_done();
