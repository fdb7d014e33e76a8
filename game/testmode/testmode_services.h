// Services of the operator test mode that the rest of the program calls:
// the memory test the boot ROM runs, the frame hook of the test-mode loop,
// the test switch; the bookkeeping counters' and the backup clear's
// headers come with it.
#pragma once
#include <cstdint>

#include "game/testmode/book/backup_clear.h"
#include "game/testmode/book/bookkeep.h"
#include "game/testmode/testmode_routines.h"

// Runs the routine whose guest address the frame hook word holds: 1 when it
// ran one, 0 when the word is 0.
[[nodiscard]] int frame_hook_run();
void frame_hook_run_abi();
// No routine as the frame hook.
void frame_hook_clear();

// Raises the test-mode request when the test switch was pressed.
void test_switch_poll();
// The port's per-field hook of the multiplayer pages.
void port_mp_poll();
