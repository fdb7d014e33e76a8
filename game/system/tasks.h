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
void task_group_stop(uint32_t slot, uint32_t count);
