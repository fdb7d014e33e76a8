// The cars' state routines: a car record is also a game task whose word
// +12 holds the guest address of the routine the task scheduler runs for
// it once a field; a change of state is a store of another address there.
//
// This module starts the states (race reset, enter and start, demo start,
// autopilot start, the path-car start) and runs the ones that are neither
// path following nor pit work: the autopilot (kept on the ground, its
// node, distance and view current, not steered), the road following of a
// linked unit's car, the player car's rolling start and the empty field
// end. It also holds the player car's state adapters, which run the
// player car's field or restart (player_field.h) and leave the registers
// the guest's state routines leave.
//
// Row names and native routines: the row car_state_1C464_start is the
// path-car start car_state_1C464_start; the row player_car_rolling is the
// rolling-start routine player_car_roll; the rows player_car_field and
// player_car_restart are the state adapters around player_field.h's
// routines of those names. The other rows are the routines of their
// names. car_race_reset has no row: it is the start routines' common part.
//
// Calls named "guest call" below go through the routine call contract
// (kt_dcall of the callee's row): the callee's cost is charged and lr
// holds the host-return address meanwhile.
#pragma once
#include <cstddef>
#include <cstdint>

#include "game/cars/car_routines.h"

// ---- the state table -------------------------------------------------------------------

// Who runs a car in a state (the per-field work's module).
enum class car_state_owner : uint8_t {
  player_field,  // the player car racing or restarting (player_field.h)
  states,        // this module
  path,          // path following and automatic driving (path.h)
  pit,           // the pit stop and the drive after the goal
  setup,         // the set-up's shown and parked states (car_setup.h)
};

struct car_state_row {
  uint32_t address;  // the routine stored in +12
  const char* name;
  uint8_t kind;      // 2 verified, 1 draft
  car_state_owner owner;
};

// Every state a car record's word +12 takes, by role: player racing,
// player restarting, rolling start, autopilot, linked unit's car, demo
// car, path car, the six pit stop states, the drive after the goal, shown
// and parked.
extern const car_state_row k_car_states[];
extern const size_t k_car_state_count;

// The row of a state routine's address, or null when no car state has it.
const car_state_row* car_state_find(uint32_t address);
// The state routine in the car's word +12.
uint32_t car_state(uint32_t car);

// ---- starts ----------------------------------------------------------------------------

// The race reset: set-up (guest call), shift thresholds, checkpoints, the
// player body's chassis reset (guest call), view-frame up vector, then the
// car's racing fields (state player_car_field, gear 1, link unit, weight
// 127, flag 0x200) and the body's ground search reset (guest call).
void car_race_reset(uint32_t car);
// Race enter: scene flash off, path recording begun, the race reset.
void car_race_enter(uint32_t car);
// Race start: the crash-shake count and a race word cleared, the path-step
// scale set to the unit constant and weight 127 first, then as the race
// enter.
void car_race_start(uint32_t car);
// Demo start: the car set up as a demo car on its lane (state
// car_demo_field, weight 255); returns the lane row it was put on.
uint32_t car_demo_start(uint32_t car);
// Autopilot start: the car set up on its lane under the autopilot; in a
// rolling start it also gets the rolling-start speed; returns the lane row
// it was put on.
uint32_t car_autopilot_start(uint32_t car);
// The path-car start: weight 127, set-up (guest call), state car_autodrive.
// The weight is stored before the set-up, whose record clear takes it back
// to 0, as the guest routine does.
void car_state_1C464_start(uint32_t car);

// ---- states ----------------------------------------------------------------------------

// The autopilot's field; returns the displayed lap +152 as it was before
// the lap rule (a displayed lap of 2 or less takes the lap +153).
uint32_t car_autopilot(uint32_t car);
// A linked unit's car's field (not moved here); returns the old +152.
uint32_t car_follow_road(uint32_t car);
// The rolling start's field; returns whether the race state is the one in
// which the player takes the car over (its adapter then runs the take-over
// in the same field).
bool player_car_roll(uint32_t car);
// The car pass's empty end routine.
void car_field_end();

// The registers the guest player routine leaves for the player car's field
// tail: r31 = the player body, r12 = the car, f18 = 0.0, f19 = the unit
// constant (f32 at k_image_one).
void player_regs(uint32_t car);

// The state adapters' register leftovers after a player car state ran: r3
// = the node record +16, r4 = the path node +250, r5 = node x the sight
// table's row bytes (4 x (N/32 + 1), N its first word).
void player_state_leftovers(uint32_t car);

// The value of the running game state in which the rolling start hands the
// car to the player.
constexpr uint32_t k_state_race_running = 20;

// The link-unit rule of the race reset: a car gets this cabinet's unit
// number only when the link is enabled and at least this many units race.
constexpr uint32_t k_link_units_least = 2;

// The collision weights.
constexpr uint32_t k_car_weight_racing = 127;
constexpr uint32_t k_car_weight_demo = 255;

// The displayed lap follows the lap while it is at most this.
constexpr uint32_t k_lap_shown_follow_max = 2;

// The autopilot's default road polygon when the short view shake is off:
// this when the integer speed is below k_shake_slow_speed, else twice the
// shake phase.
constexpr uint32_t k_shake_slow_polygon = 6;
constexpr int32_t k_shake_slow_speed = 3;

// The player body's flags set by the race reset (car flags: car_map.h's
// k_car_flag_race_reset set, k_car_flag_rotation_valid cleared by the
// autopilot and road following, k_car_flag_view0_driver by the demo start).
constexpr uint32_t k_body_flags_race_reset = 0x00000003;

// Module state: the notes the adapters keep. Tests reset them.
void car_states_reset();
