// The game state machine's shared routines: the state timer's two waits,
// the start test and the starts, the finish decision, the sub-state
// dispatch of the run states, and the small routines that the state
// routines share (screen clear, sound command, scene slot start, the chosen
// car's textures).
//
// The state byte and the sub-state byte lie side by side (k_game_state,
// k_sub_state): a start writes both with one halfword store, so that a
// start always enters course select at sub-state 0.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// A task record's routine word: the guest address of the routine the task
// list runs next.
constexpr uint32_t k_task_routine_word = 12;

// The game states that this module's routines enter.
constexpr uint8_t k_state_course_select = 16;
constexpr uint8_t k_state_race = 21;
constexpr uint8_t k_state_ending = 24;
constexpr uint8_t k_state_game_over = 26;

// The race-over word's bit of the player car's last lap run; the select
// word of a race without rival cars; the lap watch's mark of a race that
// counts for the ending.
constexpr uint32_t k_race_over_finished = 0x40000000;
constexpr uint32_t k_rivals_off = 1;
constexpr uint32_t k_lap_watch_mark = 1;

// ---- the state timer ---------------------------------------------------------------------
//
// A wait "after T fields" advances when timer_tick's value is 0 or less (a
// timer of T lasts T fields, at least one); a wait "after T + 1 fields"
// advances when state_timer_tick answers 1 (a timer of 1 lasts two fields).

// Decrements the state timer; its new value.
int32_t timer_tick();
// Decrements the state timer; 1 when its new value is negative, else 0.
int32_t state_timer_tick();

// ---- starts --------------------------------------------------------------------------------

// Nonzero when a game may start now (free play with a start switch, or the
// credits for one start).
int32_t start_pressed();
// The state and the sub-state in one halfword store.
void game_state_enter(uint8_t state, uint8_t sub_state);
// State 16 with sub-state 0.
void attract_game_start();
// Spends one start's credit with the guest's interrupts off around it,
// then state 16 with sub-state 0.
void take_coin_and_start();

// ---- the finish ------------------------------------------------------------------------------

// The game over (state 26, the HUD task stopped) after a linked finish, a
// race without rivals, or a place below third without the lap watch's 1;
// otherwise the ending (state 24).
void finish_decide();

// ---- sub-states ------------------------------------------------------------------------------

// Runs the routine of the table's word for the current sub-state as the
// state dispatch runs a state: its resolver row, else the registry.
void substate_run(uint32_t table);
// Runs it through the run loop, the guest registers as they stand.
void substate_call(uint32_t table);
// The attract states' link polls; nonzero when a unit counting down to a
// link entry was found (the state is then 14).
uint32_t attract_link_polls();
// State 15: the credit line, then the link entry's sub-state through the
// run loop. State 25: the ending's sub-state through the run loop.
void attract_link_join_run();
void ending_run();

// ---- stop lists ------------------------------------------------------------------------------

// A task slot the phases stop: a single task (records 0) or a group of
// records from the slot's record.
struct task_stop_row {
  uint32_t slot, records;
};
void tasks_stop(const task_stop_row* rows, uint32_t count);
template <uint32_t N>
void tasks_stop(const task_stop_row (&rows)[N]) {
  tasks_stop(rows, N);
}

// A task slot and the routine it starts with.
struct task_start_row {
  uint32_t slot, routine;
};
void tasks_start(const task_start_row* rows, uint32_t count);
template <uint32_t N>
void tasks_start(const task_start_row (&rows)[N]) {
  tasks_start(rows, N);
}
// The five scene slots of a demo race (the attract's and a watched one).
void demo_scenes_start();

// ---- shared screen routines ------------------------------------------------------------------

// Clears the four tilemap pages, the line mask, the layer flags and the
// scroll words, and restores the render-state defaults.
void screen_clear();
// Queues a 24-bit sound command.
void race_sound(uint32_t command);
// Starts a scene slot with a routine.
void scene_task_start(uint32_t slot, uint32_t routine);
// Starts scene slot 1 with a routine.
void task_start_id(uint32_t routine);
// Queues the chosen car's texture set.
void tex_chosen_car();
