// Services of the operator test mode that the rest of the program calls:
// the frame hook of the test-mode loop,
// the bookkeeping counters, the test switch and the backup clear.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// Runs the routine whose guest address the frame hook word holds: 1 when it
// ran one, 0 when the word is 0.
[[nodiscard]] int frame_hook_run();
void frame_hook_run_abi();
// No routine as the frame hook.
void frame_hook_clear();

// Counts one field in the bookkeeping.
void bookkeep_field();
// The operator bookkeeping at the end of a game (the return to the
// attract calls it once); a native routine of no guest address of its own.
void bookkeep_game_end();
// Raises the test-mode request when the test switch was pressed.
void test_switch_poll();
// Clears the backup memory and writes its defaults and signature.
void backup_clear_all();
// The port's per-field hook of the multiplayer pages.
void port_mp_poll();
// Add 1 to the current course's crash counter and to its big-crash
// counter, in the battery-backed RAM through its write journal.
void bookkeep_crash();
void bookkeep_big_crash();
// bookkeep_big_crash as a charged guest call of its guest address, as the
// crash recording makes it.
void bookkeep_big_crash_call();
// The counter's logical address in the battery-backed RAM for a
// bookkeeping key (keys are 4 apart; each counter takes two words, high
// half first).
[[nodiscard]] constexpr uint32_t bookkeep_cell(uint32_t key) { return key & 0xFFFC; }

// Count a spin, a scrape and a crash on the current course.
void bookkeep_call_1107();
void bookkeep_call_1109();
void bookkeep_rival_call();
