// The computer-driven rival cars: their start, the per-field routine and
// its checks (gears spread by place, the hemmed flag, the near-player flag,
// retiring and leaving), the retiring, waiting and stopped states with the
// node place table, the pace with its catch-up and traffic watch, and the
// driving model that steers, changes lane and puts the car on the ground.
//
// Every routine takes the car record's guest address (the guest passes it
// in r12). The rows are RIVAL_ROUTINES in race_routines.h; rivals.cpp makes
// the start, the field routine and the states, rival_pace.cpp the pace and
// the traffic watch, rival_drive.cpp the driving model.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// ---- ring and node distances -------------------------------------------------------------

// The nodes between the car and the player car the short way round: d =
// |node - player's node|, d when below L / 2, else L - d.
[[nodiscard]] uint32_t car_nodes_from_player(uint32_t car);
// The ring distance to the player car of the field step and the lane
// change: d = ring index - player's (signed), |d| when below R / 2 (R the
// rival count), else R - d (so a car behind the player across the ring's
// end is far).
[[nodiscard]] int32_t rival_ring_from_player(uint32_t car);
// The ring gap of the traffic watch: a = |other's ring index - car's|, a
// when below R / 2, else R + a (cars more than half a ring apart are far).
[[nodiscard]] uint32_t rival_ring_gap(uint32_t car, uint32_t other);

// ---- start and routine pick ------------------------------------------------------------

// The demo car's start: set-up, behaviour, weight 127, pace and previous
// pace the image's zero, pace factor the player car's times the demo
// factor.
void demo_car_start(uint32_t car);
// The behaviour row +732 from the course's grid record (its word +24),
// then car_pick_state.
void car_pick_behaviour(uint32_t car);

// ---- the field routine ---------------------------------------------------------------------

// One field of a racing rival: held by the view editor and, but for a
// rolling start, by the race start's state 19 and the linked attract's
// wait; the field start, the speed routine, the drive routine by the ring
// distance to the player (far undrawn cars only follow the path), node,
// gears, walls, distance, hemmed flag, car motions, the field end, the
// levelling and the brake's ease.
void rival_car_field(uint32_t car);
// Path point, road plane, near-player flag and slowness.
void rival_car_field_start(uint32_t car);
// The near-player flag alone: set when within 18 nodes of the player car.
void car_mark_near_player(uint32_t car);
// The automatic gearbox; in the linked attract and the race, a car in
// place p skips 8p fields of every 256 (places from 31 on as 31).
void rival_car_gearbox(uint32_t car);
// The hemmed flag: a car beyond place 7, drawn at tier 2 or more, knocked
// (GAME MODE + 1) x 32 times, with the player car two to four cars behind
// (not directly behind) along the ring.
void car_check_hemmed(uint32_t car);
// While the routine word is the field routine's: a leaving car is removed
// once out of sight, any other may start retiring. Returns 1 when a car
// was removed.
uint32_t rival_car_field_end(uint32_t car);
// The retire check: a car whose body pose holds, off its exit path and not
// started by a motion, enters the retire start.
void rival_car_state_check(uint32_t car);
// A leaving car in sight keeps running the retire check (0); out of sight
// it is removed: active flag cleared, one more car gone (1).
uint32_t rival_car_leaving(uint32_t car);

// ---- retiring, waiting and stopped ---------------------------------------------------------

// The course's exit path, when it has one, becomes the car's path table.
void car_take_exit_path(uint32_t car);
// Writes v at the car's node and its two neighbours on the loop 0..L of
// the node place table (nodes from 512 on are not in the table).
void car_mark_place(uint32_t car, uint32_t v);
// Whether the node place table holds a car at the node.
[[nodiscard]] bool node_place_taken(uint32_t node);

void rival_retire_start(uint32_t car);
void rival_retire_take_path(uint32_t car);
void rival_retiring_field(uint32_t car);
void retiring_mark_and_drive(uint32_t car);
// The waiting state: the collision weight a started car takes is its saved
// weight +181 (what the retire start kept).
void rival_waiting_field(uint32_t car);
void rival_stopped_field(uint32_t car);
void stopped_car_remove_unseen(uint32_t car, uint32_t fallback);
void stopped_car_free_place(uint32_t car);
// The stopped car's driving step; the fallback angle goes to the drive.
void stopped_car_field(uint32_t car, uint32_t fallback);
// Every rival's pace factor times the finish's factor.
void rivals_cut_pace();

// ---- the position check --------------------------------------------------------------------

// While the check word is 1: a rival whose height is not a number shows
// the two texts (the first with the argument) and the game stops there.
void rival_cars_nan_check(uint32_t argument);
// The first rival record whose height +32 is not a number, or 0.
[[nodiscard]] uint32_t rival_cars_find_nan();
void rival_nan_stop(uint32_t argument);
void rival_nan_stop_second();

// ---- pace and traffic (rival_pace.cpp) -------------------------------------------------------

// Catch-up, traffic watch, target pace (path speed x factor + offset) and
// one speed step.
void rival_pace_by_path(uint32_t car);
// The catch-up offset +480 toward its target +484, a new target once it
// sits on it: linked races follow the line-up's distances, single races
// the player's lead.
void rival_car_handicap(uint32_t car);
// +480 += (+484 - +480) limited to the f32s at low and high.
void handicap_step(uint32_t car, uint32_t low, uint32_t high);
// The path speed of the car's current row.
[[nodiscard]] double car_path_speed(uint32_t car);
// The brake counter down by one while nonzero.
void rival_brake_ease(uint32_t car);

// Undrawn rivals brake for the player car ahead of a meeting, or behind a
// slower car in their lane.
void rival_watch_traffic(uint32_t car);
// The car ahead the watch looks at, or 0.
[[nodiscard]] uint32_t rival_car_ahead_to_watch(uint32_t car, uint32_t player);
// Brakes behind the other car when within the braking distance; returns
// the brake value (0 none).
uint32_t rival_brake_if_near(uint32_t car, uint32_t other);
// Brake value 5 (place 19 or better) or 4 into the brake word and the
// levelling counter; returns it.
uint32_t rival_brake(uint32_t car);

// ---- the driving model (rival_drive.cpp) -----------------------------------------------------

// One field of steering, lane change, motion and ground; the fallback
// angle is the path heading where two path points coincide. Returns the
// car's flags word.
uint32_t rival_car_drive(uint32_t car, uint32_t fallback);
// The current matrix := the path frame at the row: its point, turned to
// the heading toward the next row's (fallback where they coincide).
void drive_path_frame(uint32_t row, uint32_t fallback);
// The horizontal distance from (x, z) to the car.
[[nodiscard]] double drive_distance_to(double x, double z, uint32_t car);
// The 16-bit angle at field eased toward the row's at offset over the
// given fields.
void drive_ease_angle(uint32_t field, uint32_t row, uint32_t offset, double fields);
