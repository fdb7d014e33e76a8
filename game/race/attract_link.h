// The linked attract: the polls that watch the other units from the
// attract states, the demo race that follows a neighbour's race (states 12
// and 13) and the link-join set-up and run (states 14 and 15).
//
// The polls may set state 10, 12 or 14 in the middle of a state routine;
// the routine's own later stores win.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// Counts the units in a linked game into 0x10F039 (their kept course into
// the course copy); the field the count drops to 0 sends the cabinet to
// the title with that course.
void link_poll();
// 0 when every idle unit ran this cabinet's state and sub-state in its
// last field (or without a link), else -1.
int32_t link_all_in_step();
// Finds the first neighbour (cabinet number one off ours) in a linked
// game: on the attract's title states takes its course while it selects;
// otherwise, when it has just begun a race on our course, follows it
// (state 12).
void link_side_poll();

// State 12: the demo race of the followed neighbour. State 13: follows it.
void attract_demo_init();
void attract_demo_run();
// State 14: the link-entry screen's set-up, state 15 at sub-state 0.
void attract_link_join_init();
