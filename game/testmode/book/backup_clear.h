// The backup clear: the whole backup RAM back to a new cabinet's (wiped,
// every default table written, credits, coin totals and the main counters
// cleared, signed), run at start-up when the signature is wrong and from
// the test mode's two-answer page after a yes.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// What the asking step did on a frame's switch edges.
enum backupclear_result : uint32_t {
  k_clear_nothing = 0,
  k_clear_flipped = 1,  // next or previous: the other answer
  k_clear_done = 2,     // select on yes: cleared, the result shows
  k_clear_left = 3,     // select on no: back to the main menu
};

// ---- routines (rows TESTMODE_BACKUP_CLEAR_ROUTINES) ------------------------------------------

// The cells of the five main counters.
void bookkeep_clear();
// The page: its entry, its frame (a step a frame through the step table),
// the steps and its exit.
void backupclear_open();
void backupclear_step();
void backupclear_enter();
uint32_t backupclear_frame();
void backupclear_done();
void backupclear_exit();
// The nine steps of the full clear, in their order.
void backup_clear_all();
