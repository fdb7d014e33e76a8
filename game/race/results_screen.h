// The results of a game over (the player's place with its picture and
// sound, or the goal banner of a race without rivals, with the race time
// and the best lap), the ending's staff roll, and the caption with the
// number of linked units that the attract demo shows on a linked cabinet.
// They draw on the tile generator as the race flow's screens do.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// ---- the results (slot 0x1045FC) --------------------------------------------------------------

// Draws the results in the task's first field; a race without rivals that
// the player did not finish cuts the game over's timer to 171 instead.
void results_screen_init(uint32_t task);
// The START skip; closes the windows at a timer of 0.
void results_screen_frame(uint32_t task);

// ---- the staff roll (slot 0x1045F4) --------------------------------------------------------------

// Sets the ending's length: the state timer := 8 x the roll's length word
// + 400.
void staff_roll_init(uint32_t task);
// Scrolls layer A up a line a field, drawing each entry when the roll
// reaches its position and blanking it 448 lines later. Leaves CROM bank 4
// selected.
void staff_roll_frame(uint32_t task);

// ---- the link caption -------------------------------------------------------------------------

// The caption on a linked cabinet, by the state timer.
void attract_link_caption();
// Shown at 1408, blanked at 128, the unit count blinking between; the CROM
// bank is the caller's again afterwards.
void link_caption_draw();
