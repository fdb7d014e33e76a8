// The pit stop and the drive after the goal.
//
// A player car that rolls onto the pit-entry surface (wheel surface mask
// 0x0200) before its last lap is taken over: it is steered along the pit's
// points to its box, stopped, surrounded by a crew of seven figures, lifted
// and lowered on a fixed timetable of fields, and handed back to the player
// (or, in the attract demo, to the autopilot). A car that finishes drives on
// after the goal along a lane chosen by the side of the road it is on.
//
// Every routine takes the car record's guest address (the guest passes it
// in r12). The rows are CARS_PIT_ROUTINES in car_routines.h; the adapters
// of the routines that leave registers are written by hand (pit.cpp). The
// native helpers pit_crew_place and pit_gate_passed have no rows.
//
// Calls named "guest call" below go through the routine call contract
// (kt_dcall of the callee's row): the callee's cost is charged and lr holds
// the host-return address meanwhile.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// ---- layouts ---------------------------------------------------------------------------

// A pit box record (program image): its x, z and y.
constexpr uint32_t k_pit_box_x = 0;
constexpr uint32_t k_pit_box_z = 4;
constexpr uint32_t k_pit_box_y = 12;

// A pit point (16 bytes): x, z and the speed to drive toward it.
constexpr uint32_t k_pit_point_bytes = 16;
constexpr uint32_t k_pit_point_x = 0;
constexpr uint32_t k_pit_point_z = 4;
constexpr uint32_t k_pit_point_speed = 8;
// The pit point lists of a course, picked by the box number's low bits.
constexpr uint32_t k_pit_point_list_mask = 7;

// A crew member's offsets from the box (12 bytes): dx, dz, yaw and pose.
constexpr uint32_t k_crew_offset_bytes = 12;
constexpr uint32_t k_crew_offset_dx = 0;
constexpr uint32_t k_crew_offset_dz = 4;
constexpr uint32_t k_crew_offset_yaw = 8;
constexpr uint32_t k_crew_offset_pose = 10;

// The crew: seven task records of 2,048 bytes, member k (1..7) at the
// group's address + 2,048 k.
constexpr uint32_t k_crew_members = 7;
constexpr uint32_t k_crew_record_bytes = 2048;
// The crew record's fields set here.
constexpr uint32_t k_crew_flags = 0;
constexpr uint32_t k_crew_routine = 12;
constexpr uint32_t k_crew_x = 28;
constexpr uint32_t k_crew_y = 32;
constexpr uint32_t k_crew_z = 36;
constexpr uint32_t k_crew_yaw = 42;
constexpr uint32_t k_crew_cleared_66 = 66;     // u16
constexpr uint32_t k_crew_pose_group = 84;     // u8
constexpr uint32_t k_crew_cleared_85 = 85;     // u8
constexpr uint32_t k_crew_figure_kind = 96;    // u8
constexpr uint32_t k_crew_cleared_1332 = 1332;  // u16
constexpr uint32_t k_crew_pose = 1334;         // u16
static_assert(k_crew_pose + 2 <= k_crew_record_bytes);
// The figure kind of members 1..7 (index k - 1).
constexpr uint8_t k_crew_figure_kinds[k_crew_members] = {6, 7, 8, 9, 2, 4, 5};

// The pit gate record (8 bytes a course): the gate line's x and its kind.
constexpr uint32_t k_pit_gate_bytes = 8;
constexpr uint32_t k_pit_gate_x = 0;
constexpr uint32_t k_pit_gate_kind = 4;
constexpr uint32_t k_pit_gate_none = 2;   // never passed
constexpr uint32_t k_pit_gate_left = 1;   // the kind whose direction 1 passes below x
// The way-out lane tables (8 bytes a course): at or below the divide, above.
constexpr uint32_t k_way_out_bytes = 8;

// ---- the timetable ---------------------------------------------------------------------

// The pit timer: the work's fields, and the fields of leaving.
constexpr int32_t k_pit_work_fields = 627;
constexpr int32_t k_pit_leave_fields = 3;
// The body goes up while the timer is above this (626..619) and on the two
// sound fields, stays up from k_pit_lift_held to k_pit_lift_above, and
// goes down from k_pit_lower_from to k_pit_lower_to (284..276).
constexpr int32_t k_pit_lift_above = 618;
constexpr int32_t k_pit_lift_held = 285;
constexpr int32_t k_pit_lower_to = 276;
constexpr int32_t k_pit_sound_field_a = 599;
constexpr int32_t k_pit_sound_field_b = 342;

// The object flags the figure props and the drive board read: the body up,
// and the crew at work.
constexpr uint32_t k_pit_object_lifting = 0x00008000;
constexpr uint32_t k_pit_object_working = 1u << 19;

// The heading turns toward a pit point by at most this a field.
constexpr int32_t k_pit_turn_limit = 384;
// The approach's revolutions shown: the integer speed times this.
constexpr int32_t k_pit_revs_factor = 30;

// The collision weights in the pit: beyond the box, and otherwise.
constexpr uint32_t k_pit_weight_past_box = 0;
constexpr uint32_t k_pit_weight_solid = 255;

// The camera byte values (byte k_byte_1042C0's neighbours) and the pit
// state byte.
constexpr uint32_t k_pit_camera_entry = 88;
constexpr uint32_t k_pit_camera_after = 99;
constexpr uint32_t k_pit_stage_entry = 2;
constexpr uint32_t k_pit_stage_stopped = 3;
constexpr uint32_t k_goal_camera_view = 3;

// The game state byte's values: the attract demo, the race.
constexpr uint32_t k_game_state_demo = 13;
constexpr uint32_t k_game_state_race = 21;

// The flags the entry and the goal clear, and the second flags word's bits
// the goal and the pit's end clear.
constexpr uint32_t k_pit_flags_cleared =
    k_car_flag_view0_driver | k_car_flag_stored_height | k_car_flag_rotation_valid;
constexpr uint32_t k_goal_contact_cleared = 0x0000001E;
constexpr uint32_t k_pit_done_contact_cleared = 0x000001E0;
// The checkpoint note of the car (set by the checkpoint timing).
constexpr uint32_t k_car_flag_checkpoint_note = 0x00000400;
// The pit-entry surface in the wheels' OR mask +412, and the mask whose
// other bits the stopped, work and leave adapters report in XER[CA].
constexpr uint32_t k_pit_entry_surface = 0x0200;
constexpr uint32_t k_pit_surface_carry_mask = 0xFFFD;
// The camera task's words the gate sets.
constexpr uint32_t k_camera_gate_word_a = 52;
constexpr uint32_t k_camera_gate_word_b = 84;
constexpr uint32_t k_camera_gate_value = 0x1F;

// ---- routines --------------------------------------------------------------------------

// The entry test: a wheel on the pit-entry surface, the lap counter +152
// below the laps - 1 and the car not facing against the path send the car
// to car_pit_enter.
void car_check_pit_entry(uint32_t car);
// Enters the pit (camera, sound, flags, heading, speed, the crew placed in
// pose group 0), then runs the first approach step.
void car_pit_enter(uint32_t car);
// One approach field: gate, speed step, steering, roll, road, walls,
// bookkeeping, gears and ground plane; stopped once the integer speed is 0.
void car_pit_approach(uint32_t car);
// Steers toward the current pit point by at most k_pit_turn_limit and takes
// its speed; a point more than a quarter turn off the road heading is
// skipped (+232 grows by one).
void car_pit_steer(uint32_t car);
// The collision weight +180 in the pit (the one kept at entry otherwise).
void car_update_b4(uint32_t car);
// Stopped in the box: the work timer set, the crew placed in pose group 1,
// then the first work field.
void car_pit_stopped(uint32_t car);
// One work field: the gate, the timer and the lift timetable, gears, road
// and bookkeeping. Returns the gate's result (1 when passed).
uint32_t car_pit_work(uint32_t car);
// The work's end: the leave timer set and the body lowered to 0.
void car_pit_done(uint32_t car);
// One leaving field; on the last the crew stops and the car goes back to
// the player's restart (or to the autopilot in the attract demo). Returns
// whether that was the last field.
bool car_pit_leave(uint32_t car);
// Sends the car to done when the pit gate is passed (direction 1); returns
// 1 then, else 0.
uint32_t car_pit_check_gate(uint32_t car);
// The way-out lane after the goal, when the gate counts as passed in
// direction 0.
void car_pit_pick_way_out(uint32_t car);
// The drive after the goal begins: flags, controls, camera, then the start.
void car_goal_start(uint32_t car);
// Way out, wheels, scene flash off and the first drive field (a guest call).
void car_state_1C23C_start(uint32_t car);
// One field of the drive after the goal.
void car_pit_out_field(uint32_t car);

// ---- helpers ---------------------------------------------------------------------------

// Places the seven crew members around the car's box in pose group 0 or 1.
// Members whose record would not lie whole inside the group's seven
// records in RAM are not written.
void pit_crew_place(uint32_t car, uint32_t group);
// Whether the car is past the course's pit gate in a direction (0 or 1).
bool pit_gate_passed(uint32_t car, uint32_t direction);

// Module state: the adapters' notes. Tests reset them.
void pit_reset();
