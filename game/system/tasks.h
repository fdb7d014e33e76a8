// The task scheduler and the frame cycle: task records built from the
// descriptor table, the per-field begin with the game-state dispatch, the
// task list, the vblank routine, the field wait and the frame dividers.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"

// Builds the task list; the address after the last record.
uint32_t tasks_init();
// Runs every active task; the address reached.
uint32_t tasks_run_all();
void game_state_run();
void frame_begin();
void frame_dividers_tick();
void vblank_install();
void vblank_routine();
uint32_t frame_end_wait();
int32_t game_can_start();
uint32_t bkup_startup_verdict();
[[noreturn]] void bkup_abort();

// Called directly by game code: slot is the guest word holding the record's
// address.
void task_start(uint32_t slot, uint32_t routine);
void task_stop(uint32_t slot);
// count records from the slot's record, stepping by each one's size word
// (nothing for a count of 0): stop clears the active bit; start sets it
// and the routine word 0x0001xxxx, xxxx the low half given.
void task_group_stop(uint32_t slot, uint32_t count);
void task_group_start(uint32_t slot, uint32_t count, uint32_t low_half);
