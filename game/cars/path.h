// The course path: a closed chain of 28-byte rows along the road's centre
// and along four lanes, the tracking of a car's row and node on it, the
// travel and facing senses, the kinematic driving of a car along its lane
// (follow_path, for the demo, the path cars, the rolling start and the drive
// after the goal), the path cars' and the demo car's field routines, the
// steering word derived for such cars, the lateral distances from the lane
// lines and the reset of the path recording.
//
// Rows are 0..N (N the word path_last_row); a row offset is index * 28 and
// the row after N is row 0. The centre table, the lane list (8-byte entries
// whose first word is a lane row table), the quad-to-node table (4 bytes a
// ground quad: u16 node, u16 second value) and the lane point list (a word
// a lane: the address of 8-byte {x, z} points) are set by the course set-up.
//
// Row names and native routines:
//   car_path_advance      path_advance: car_path_advance / _from
//   car_path_retreat      path_retreat: car_path_retreat / _from
//   car_track_node        car_track_node
//   car_heading_sense     car_heading_sense
//   car_aim_sense         car_aim_sense (the facing sense)
//   car_steer_along_path  car_steer_along_path
//   lane_point            path_lane_point
//   car_lane_point        car_lane_point
//   car_follow_path       car_follow_path_kept (car_follow_path: default 0)
//   car_autodrive         car_autodrive
//   car_roll_on           car_roll_on
//   car_demo_field        car_demo_field
//   car_path_sides        car_path_sides
//   path_recording_begin  path_recording_begin
// The routines take the car in r12; the adapters of those that leave
// registers for their guest callers are written by hand.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// ---- path rows -------------------------------------------------------------
constexpr uint32_t k_path_row_size = 28;
constexpr uint32_t k_path_row_x = 0;
constexpr uint32_t k_path_row_y = 4;
constexpr uint32_t k_path_row_z = 8;
constexpr uint32_t k_path_row_speed = 12;    // f32 speed factor
constexpr uint32_t k_path_row_pitch = 16;    // u16
constexpr uint32_t k_path_row_heading = 18;  // u16, the heading / 4
constexpr uint32_t k_path_row_roll = 20;     // u16
constexpr uint32_t k_path_row_hint = 24;     // s16 steering hint, 0 none
constexpr uint32_t k_path_row_quad = 26;     // u16 ground quad of the row

constexpr uint32_t k_lane_entry_size = 8;    // lane list entries
constexpr uint32_t k_lane_count = 4;
constexpr uint32_t k_lane_point_size = 8;    // f32 x, f32 z
constexpr uint32_t k_quad_node_size = 4;     // u16 node, u16 second value

// The car record's fields and flags are car_map.h's: the travel sense is
// k_car_flag_against_path, the facing sense k_car_flag_backwards.

// The start bytes' lane of the even slots (k_start_bytes + 8 x course + 2;
// the odd slots' the byte after).
constexpr uint32_t k_start_lane_even = 2;

// What r3 holds when the player field's guest code runs the travel sense:
// its own state routine's address, which becomes the sense's default angle.
constexpr uint32_t k_heading_sense_r3 = k_car_routine_1DEBC;

// The drive after the goal turns at most k_follow_goal_turn a step while
// the finish runs (state byte k_follow_goal_state) and its timer is above
// k_follow_goal_timer.
constexpr uint32_t k_follow_goal_state = 23;
constexpr int32_t k_follow_goal_timer = 162;
constexpr int32_t k_follow_goal_turn = 48;

// The default angle of follow_path's heading toward its target.
constexpr uint32_t k_follow_default_heading = 0x5C18;
// follow_path never takes fewer steps than this.
constexpr int32_t k_follow_min_steps = 4;

// What a row step or car_path_node filled for the adapters: the centre row
// the step measured against (the old offset's going forward, the one before
// it going back) and the two differences of its heading test.
struct path_step_record {
  uint32_t centre_row;
  float dx;
  float dz;
  uint32_t one;  // 1
  uint32_t passed;
};

// What steer_along_path left for its adapter (r4..r7 and XER[CA]).
struct steer_record {
  uint32_t r4;
  uint32_t r5;
  uint32_t r6;
  uint32_t r7;
  uint32_t ca;
  bool forward;  // r5, r6 are left only then
};

// ---- row tracking ----------------------------------------------------------
// One forward row step: returns the car's lane row (+256 + old +254); *passed
// (may be null) tells whether the car had passed the row point. The default
// angle is vorn_atan2's for a car standing on the row point.
uint32_t car_path_advance_from(uint32_t car, uint32_t dflt, bool *passed,
                               path_step_record *out = nullptr);
uint32_t car_path_advance(uint32_t car, bool *passed);
// The backward mirror: returns +256 + c (c the previous row's offset).
uint32_t car_path_retreat_from(uint32_t car, uint32_t dflt, bool *passed,
                               path_step_record *out = nullptr);
uint32_t car_path_retreat(uint32_t car, bool *passed);
// The step in the car's travel sense (retreat when against the path),
// the retreat as a guest call: returns the lane row before the step.
uint32_t car_path_node(uint32_t car, uint32_t dflt,
                       path_step_record *out = nullptr);
// Keeps +250/+252/+254/+262/+264 current; returns true when it stepped back.
bool car_track_node(uint32_t car);

// ---- senses ----------------------------------------------------------------
// Travel sense (flag 0x4) from the move since the previous position (the
// yaw when the car has not moved). The default angle is vorn_atan2's; the
// guest callers pass whatever r3 held (the player field's k_heading_sense_r3).
void car_heading_sense(uint32_t car, uint32_t dflt = 0);
// Facing sense (flag 0x8); returns the road heading - 0x4000 (signed).
int32_t car_aim_sense(uint32_t car);

// ---- steering --------------------------------------------------------------
// The steering control word +192 and the filter +140 from the row hints or
// the shared heading-change history; returns the hint (0 none).
int32_t car_steer_along_path(uint32_t car, uint32_t dflt = 0,
                             steer_record *out = nullptr);
// Resets the shared steering history word.
void path_steer_history_reset();

// ---- lane points -----------------------------------------------------------
// The address of lane `lane`'s point k rows ahead of the car's row.
uint32_t path_lane_point(uint32_t car, uint32_t lane, uint32_t k);
// The lane index path_lane_point uses: +254 / 28 + k, less N past N.
uint32_t path_lane_index(uint32_t car, uint32_t k);
// The car's own lane (by course and slot parity), 3 rows ahead.
uint32_t car_lane_point(uint32_t car);
uint32_t car_lane_of(uint32_t car);

// ---- driving ---------------------------------------------------------------
// One kinematic step toward the next (or previous) lane row; returns the
// steps still to the target (before the clamp to 4).
int32_t car_follow_path_kept(uint32_t car, uint32_t dflt);
int32_t car_follow_path(uint32_t car);
// The path cars' field; returns the player's grid slot byte.
uint32_t car_autodrive(uint32_t car);
// A straight roll by the speed along the travel heading.
void car_roll_on(uint32_t car);
// The demo car's field.
void car_demo_field(uint32_t car);
// Lateral distances from the four lane lines (+700..+712); returns lane 3's
// heading.
uint32_t car_path_sides(uint32_t car);
// Resets the path recording.
void path_recording_begin();

// ---- lane helpers of the lane starts ---------------------------------------
void car_onto_lane(uint32_t car);
void car_lane_speed(uint32_t car);
uint32_t car_released(uint32_t car);

// Register leftovers of the guest lane-start code (write kt_ctx).
// r9 = 28, r10 = 8 i (i = node + 3 wrapped); with `full` also r4 = 3, r6 = i,
// r5 = the lane point - 8 i.
void lane_point_left(uint32_t car, bool full);
// r2 = k_lane_start_r2, f1 = the lane start factor, f2 = the car's z.
void car_lane_left(uint32_t car);
// r2 = k_grid_path_r2, r6 = course * 4, f1 = +476, f2 = K(k_grid_speed_k),
// r4 = the slot, r5 = the car_released value.
void grid_path_taken_left(uint32_t car);
