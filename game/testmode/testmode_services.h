// Services of the operator test mode that the rest of the program calls:
// the memory test the boot ROM runs, the frame hook of the test-mode loop,
// the bookkeeping counters, the test switch and the backup clear.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// Tests the memory region whose record lies at region (a host pointer into
// guest RAM): 1 when it passed, 0 when it failed.
[[nodiscard]] int32_t ram_test_region(uint8_t* region);

// Runs the routine whose guest address the frame hook word holds: 1 when it
// ran one, 0 when the word is 0.
[[nodiscard]] int frame_hook_run();
void frame_hook_run_abi();

// Counts one field in the bookkeeping.
void bookkeep_field();
// Raises the test-mode request when the test switch was pressed.
void test_switch_poll();
// Clears the backup memory and writes its defaults and signature.
void backup_clear_all();
// The port's per-field hook of the multiplayer pages.
void port_mp_poll();
// Count a spin, a scrape and a crash on the current course.
void bookkeep_call_1107();
void bookkeep_call_1109();
void bookkeep_rival_call();
