// The test mode's entry, its leave message and its exit back into the game,
// and the small pages that end the test pages: wait for a press to go on,
// show the exit line, wait for the exit.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The entry's steps, in order.
constexpr uint32_t k_testmode_enter_steps = 15;
// One step of the entry (0 to 14): the text layers, the drive board's ring,
// the return page, the screen, an empty 3D frame, the sound, the frame
// hook, the screen reset and the lamps.
void testmode_enter_step(uint32_t n);
// The return page when a select switch went down.
void testpage_poll_exit();

// ---- routines (rows TESTMODE_ENTRY_ROUTINES) ------------------------------------------------

void testmode_enter();
void testmode_leave();
// Commits the settings, quiets the board and answers where the guest goes
// on: the game's start, not the caller.
uint32_t testmode_exit();
void testpage_wait_continue();
void testpage_show_exit();
void testpage_wait_exit();
