// The link entry: the sub-states of state 15, by which an attract cabinet
// joins the linked race that another cabinet counts down to. The entry
// starts the link-entry screen, shows the followed unit's countdown as the
// state timer every field, and takes the player in (state 16) when a game
// can start, or gives up (state 10) once that countdown is no longer
// positive.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The followed unit's countdown when its course select begins.
constexpr int32_t k_entry_countdown_start = 912;

// Sub-state 0: clears the screen, starts the link-entry screen task,
// sub-state 1.
void link_entry_begin();
// Sub-state 1, one field: sub-state 2, the countdown copied (with the entry
// sound while it is in its first 31 fields), then as link_entry_wait.
// 16 when the player was taken in, else 0.
uint32_t link_entry_countdown();
// Sub-state 2, every field: the player taken in (16), or the countdown
// followed, or the entry given up (0 for both).
uint32_t link_entry_wait();
// State 16.
void enter_course_select();
