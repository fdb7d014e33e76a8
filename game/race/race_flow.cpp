// The game state machine's shared routines and the run states whose work is
// their sub-state dispatch: the attract opening (3), the demo (5), course
// select (17) and race start (19) through the resolver as the state
// dispatch does, the link join (15) and the ending (25) through the run
// loop.
#include "game/race/race_flow.h"

#include "game/race/logo_page.h"
#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/board.h"
#include "game/system/coins.h"
#include "game/system/link.h"
#include "game/system/screen.h"
#include "game/system/sound_queue.h"
#include "game/system/tasks.h"
#include "game/system/textures.h"
#include "game/world/scene_slots.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/routine.h"

static_assert(k_sub_state == k_game_state + 1,
              "a start stores the state and the sub-state as one halfword");

namespace {

// The place byte counts from 0: a place above this is fourth or worse.
constexpr uint8_t k_last_ending_place = 2;
// The scene slot that task_start_id starts.
constexpr uint32_t k_id_scene_slot = 1;

// The routine of a sub-state table's row for the current sub-state.
uint32_t substate_routine(uint32_t table) { return kt_r32(table + 4 * kt_r8(k_sub_state)); }

}  // namespace

// ---- the state timer ---------------------------------------------------------------------

int32_t timer_tick() {
  int32_t left = static_cast<int32_t>(kt_r32(k_state_timer)) - 1;
  kt_w32(k_state_timer, static_cast<uint32_t>(left));
  return left;
}

int32_t state_timer_tick() { return timer_tick() < 0 ? 1 : 0; }

// ---- starts --------------------------------------------------------------------------------

int32_t start_pressed() { return game_can_start(); }

void game_state_enter(uint8_t state, uint8_t sub_state) {
  kt_w16(k_game_state, uint32_t{state} << 8 | sub_state);
}

void attract_game_start() { game_state_enter(k_state_course_select, 0); }

// The vblank routine works on the coins too: the credit is taken with the
// guest's interrupts off.
void take_coin_and_start() {
  irq_disable();
  credits_spend(0, 0, 0);
  irq_enable();
  game_state_enter(k_state_course_select, 0);
}

// ---- the finish ------------------------------------------------------------------------------

void finish_decide() {
  const bool game_over = kt_r8(k_linked_finish) != 0 || kt_r32(k_word_1051A0) == k_rivals_off ||
                         (kt_r32(k_race_start_cleared) != k_lap_watch_mark &&
                          kt_r8(k_final_place) > k_last_ending_place);
  if (game_over) {
    kt_w8(k_game_state, k_state_game_over);
    task_stop(k_hud_record);
  } else {
    kt_w8(k_game_state, k_state_ending);
  }
}

// ---- sub-states ------------------------------------------------------------------------------

void substate_run(uint32_t table) { call_handler(substate_routine(table)); }

void substate_call(uint32_t table) { kt_call(substate_routine(table)); }

// The attract states' link polls: the end of the last linked game and a
// neighbour starting a race on this course (least forms yet), then a unit
// counting down to a link entry, which sets state 14 and answers nonzero.
uint32_t attract_link_polls() {
  kt_dcall(k_fn_link_poll, [] { link_poll_abi(); });
  kt_dcall(k_fn_link_side_poll, [] { link_side_poll_abi(); });
  return link_find_countdown();
}

// A start wins over the polls' states; the opening's sub-state waits for the
// next field.
void attract_opening() {
  static_cast<void>(attract_link_polls());
  if (start_pressed()) {
    take_coin_and_start();
    return;
  }
  substate_run(k_opening_substates);
}

// A unit counting down takes the cabinet to the link entry before the demo's
// sub-state or a start.
void demo_run() {
  if (attract_link_polls() != 0) return;
  substate_run(k_demo_substates);
  if (start_pressed()) take_coin_and_start();
}

void course_select_run() { substate_run(k_course_select_substates); }

void race_start_run() { substate_run(k_race_start_substates); }

void attract_link_join_run() {
  credit_line_draw();
  substate_call(k_link_join_substates);
}

void ending_run() { substate_call(k_ending_substates); }

// ---- stop lists ------------------------------------------------------------------------------

void tasks_stop(const task_stop_row* rows, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (rows[i].records == 0) {
      task_stop(rows[i].slot);
    } else {
      task_group_stop(rows[i].slot, rows[i].records);
    }
  }
}

void tasks_start(const task_start_row* rows, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) task_start(rows[i].slot, rows[i].routine);
}

void demo_scenes_start() {
  constexpr task_start_row k_demo_scenes[] = {
      {0, k_fn_scene_keyed_init}, {6, k_fn_scene_flat_init}, {1, k_fn_scene_b_init},
      {2, k_fn_scene_c_init},     {3, k_fn_scene_sweep_init},
  };
  for (const task_start_row& s : k_demo_scenes) scene_task_start(s.slot, s.routine);
}

// ---- shared screen routines ------------------------------------------------------------------

void screen_clear() { screen_reset(); }

void race_sound(uint32_t command) { static_cast<void>(sound_queue_command(command)); }

void scene_task_start(uint32_t slot, uint32_t routine) { scene_start(slot, routine); }

void task_start_id(uint32_t routine) { scene_start(k_id_scene_slot, routine); }

void tex_chosen_car() { tex_queue_chosen_car(); }
