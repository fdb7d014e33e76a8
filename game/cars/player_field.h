// The player car's field and its tail, the restart, the take-over and the
// rolling start, the lane starts of the player's and of the path-driven
// cars, the path cars' field and the taking of the grid record's path.
//
// player_car_field copies the car into the player's body, reads the
// controls, runs the suspension and the dynamics step, gathers the wheel
// forces, makes a trial step between a state push and pop to learn the
// rates, sets the grip target and the axle side forces, gathers the field's
// forces again and makes the real step (body_damp_spin). The tail runs the
// contact pass, copies the body back into the car and does the race
// bookkeeping of the field; the restart and the take-over end with it too.
//
// Every routine takes the car record's guest address; the body is always
// the player's (k_player_body) and the push list k_player_push_list. The
// charged guest calls (contact pass, car from body, motion update, path
// watch, race starts, autodrive, lying on the ground) are made with r12 =
// car and r31 = body, r30 = push list; each may reach a timing point, so
// everything that must survive them is in guest RAM or in the tail note.
//
// Routine rows (CARS_PLAYER_FIELD_ROUTINES in car_routines.h). The rows
// path_car_lane_start and path_car_field are task routines (their resolver
// rows are the dispatch entries): the row routine is the adapter that
// lowers r1 by 16 around the native routine and leaves its registers; the
// native routines are path_car_lane_start_run and path_car_field_run.
// player_car_field, the restart, the take-over and the rolling start are
// registered by the player's state adapters (car_states.h).
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// ---- constants of this module ---------------------------------------------------------

// The car flag that the restart and the take-over clear.
constexpr uint32_t k_car_flag_field_clear = 0x00001000;
// Lane start: brake, accelerator and engagement ramp.
constexpr int32_t k_lane_start_brake = 0;
constexpr int32_t k_lane_start_accelerator = 255;
constexpr uint8_t k_lane_start_engage = 255;
// The game states in which path cars are released: released at once in
// the first, and in the second when the followed unit's state byte is the
// first.
constexpr uint8_t k_state_release = 20;
constexpr uint8_t k_state_linked = 13;
// The followed unit's state byte in its record (word k_link_lineup).
constexpr uint32_t k_link_unit_state = 29;
// The frame the guest stack is lowered by around the adapters.
constexpr uint32_t k_player_field_frame = 16;

// ---- the tail note ------------------------------------------------------------------------
//
// Kept on the host for the player's state adapters, which rebuild from it
// the registers the guest routines left; written at the end of every tail.
struct tail_note_record {
  int32_t short_shake_clear;  // 1 when car word +492 is 0, else 0
  int32_t speed;              // car +24
  int32_t path_result;        // car_path_sides' result
  float path_sides[4];        // the lane distances it wrote (+700..+712)
};
[[nodiscard]] tail_note_record tail_note_get();
// Module state reset for tests (the tail note).
void player_field_reset();

// ---- the routines ------------------------------------------------------------------------

// The 17 steps of the player's physics field, then the tail; `r3` is what
// the caller left in r3 (heading sense's default angle). Returns the tail's
// result.
uint32_t player_car_field(uint32_t car, uint32_t r3 = 0);
// Steps 7 to 11 of the field: state push, constant increments cleared,
// trial step, rates, state pop.
void player_car_trial(uint32_t car);
// Steps 13 to 15: the push list gathered afresh (push loads, the wheel
// forces again when the body flag says no grip target was made, knock, air
// drag, stopping force) and the tyre sway.
void player_car_gather(uint32_t car);
// Contact pass, body to car, race bookkeeping; returns car_node_record's
// result.
uint32_t player_car_field_tail(uint32_t car);
// Back to player_car_field with the car at rest on the ground, then the tail.
uint32_t player_car_restart(uint32_t car);
// The grid path, back to player_car_field, body from car, then the tail.
uint32_t player_car_take_over(uint32_t car);
// The rolling start: player_car_roll; when it reports, the take-over.
uint32_t player_car_rolling(uint32_t car);

// +256 = +240 = the grid record's lane word; +476 = grid speed / K.
void car_take_grid_path(uint32_t car);
// The player car's lane start; returns the gear.
int32_t player_car_lane_start(uint32_t car);
// A path car's lane start; returns 1 when released at once, else 0.
uint32_t path_car_lane_start_run(uint32_t car);
// A path car's field; returns 1 when the race released it, else 0.
uint32_t path_car_field_run(uint32_t car);
