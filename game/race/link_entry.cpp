// The link entry's sub-states (state 15, from the program image's table at
// k_link_join_substates), reached only through the registry.
#include "game/race/link_entry.h"

#include "game/cars/car_map.h"

#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/board.h"
#include "game/system/coins.h"
#include "game/system/console.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_mem.h"

namespace {

constexpr uint8_t k_state_attract_title = 10;
constexpr uint8_t k_entry_counting = 1;
constexpr uint8_t k_entry_waiting = 2;
// The result of a routine that took the player in.
constexpr uint32_t k_taken_in = k_state_course_select;

// The sounds of the entry's start and of a cabinet that joins while the
// countdown is young (at most this many fields down from its start).
constexpr uint32_t k_sound_entry = 0xAF0318;
constexpr uint32_t k_sound_joined_early = 0xA01001;
constexpr int32_t k_joined_early_fields = 30;

// The followed unit's countdown, sign-extended.
int32_t followed_countdown() {
  return int16_t(kt_r16(kt_r32(k_link_lineup) + k_rec_countdown));
}

// A start spends one start's credit with the guest's interrupts off and
// enters course select; the sub-state stays, state 16 resets it.
uint32_t take_player_in() {
  irq_disable();
  credits_spend(0, 0, 0);
  irq_enable();
  kt_w8(k_game_state, k_state_course_select);
  return k_taken_in;
}

// The wait's work of every field: a start, else the countdown into the
// state timer, and the entry given up once it is not positive.
uint32_t link_entry_wait_polled() {
  if (start_pressed()) return take_player_in();
  const int32_t left = followed_countdown();
  kt_w32(k_state_timer, uint32_t(left));
  if (left > 0) return 0;
  task_stop(k_slot_link_entry);
  kt_w8(k_game_state, k_state_attract_title);
  return 0;
}

}  // namespace

void link_entry_begin() {
  for (uint32_t page = 0; page < 4; page++) {
    static_cast<void>(cmd_tilemap_clear(k_tilemaps + page * k_tilemap_size));
  }
  race_sound(k_sound_entry);
  task_start(k_slot_link_entry, k_fn_link_entry_screen_init);
  kt_w8(k_sub_state, k_entry_counting);
}

uint32_t link_entry_countdown() {
  kt_w8(k_sub_state, k_entry_waiting);
  const int32_t left = followed_countdown();
  kt_w32(k_state_timer, uint32_t(left));
  if (k_entry_countdown_start - left <= k_joined_early_fields) race_sound(k_sound_joined_early);
  return link_entry_wait_polled();
}

uint32_t link_entry_wait() { return link_entry_wait_polled(); }

void enter_course_select() { kt_w8(k_game_state, k_state_course_select); }
