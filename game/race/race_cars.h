// The race flow's bookkeeping of a car: its race distance, its node and side
// from the road polygon it is on, the lap counter, the checkpoints and the
// laps of the player car, the slowness against its
// lane's speed, the driven cars' speed step, the routine pick of a rival,
// the checkpoint words of a new race and the car lying flat on the ground.
//
// Every routine takes the car record's guest address (the guest passes it
// in r12).
//
// The rows are RACE_CAR_ROUTINES in race_routines.h; the adapters of the
// routines that leave registers are written by hand in race_cars.cpp.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The car's race distance +148 = N x lap (+153, signed) + node (+250), N the
// course length. The adapter leaves N in r4.
void car_set_distance(uint32_t car);
// The same distance a, stored so that a lap counter out of step with the
// node by one lap does not make it jump: a - N when a - (+148) > 7, a + N
// when it is below -7, else a. Returns the stored distance (r3; N in r4).
int32_t car_set_distance_steady(uint32_t car);
// The distance formula alone, nothing stored.
[[nodiscard]] int32_t car_distance_now(uint32_t car);

// Node and side from the road polygon +48 (the quad-to-node table): +250 =
// the new node, +252 = the old one, +262 = the side, +264 = the old side;
// a node that fell back by more than N - 4 (a forward wrap across the line)
// counts a lap: +153 and +152 = +153 + 1. Returns the new node (r5).
uint32_t car_node_from_section(uint32_t car);

// +716 = (s - pace) / s when the car's lane speed s (the f32 at +256 + +254
// + 12) is above the pace +52, else the image's zero.
void car_slowness(uint32_t car);

// One pace step of a driven car: the gear's acceleration at its integer
// speed less drag and levelling, limited by the target pace +68 and the
// greatest decrease; +60 = the change, +52 = the new pace (never below 0),
// +24 = its integer speed, +688 = the pace before; the wheels' rolling
// angles turn by 64 x the integer speed. Returns the last wheel's new
// angle before its 16-bit store (what the guest leaves in r3, passed on as
// a default angle by the callers).
uint32_t car_speed_step(uint32_t car);

// The ground normal under the car turned into its yaw frame (heading +42):
// three doubles holding single-precision values. The current matrix is
// left as it was.
struct car_normal {
  double x, y, z;
};
void car_ground_normal_turned(uint32_t car, car_normal* out);
// The unturned normal (p1 - p2) x (p1 - p0) of the path triangle of the
// car's node when the surface mask has bit 0x0002, else of the first three
// corners of the ground polygon +392.
[[nodiscard]] car_normal car_ground_normal(uint32_t car);
// Pitch +40 and roll +44 from the turned ground normal: the car lies flat.
void car_lie_on_ground(uint32_t car);

// The car's per-field state routine +12: a car of a linked unit (its grid
// slot below 32 and its bit in the link racer mask set) follows the road,
// every other runs the rival field routine. Returns the mask shifted right
// by the grid slot (0 for slots from 32 on), whose bit 0 chose.
uint32_t car_pick_state(uint32_t car);

// The checkpoint words of a new race: passed mask = the line's bit, both
// lap bytes 0, the all mask = one bit per checkpoint of the course.
void checkpoints_reset();

// ---- laps and checkpoints ------------------------------------------------------------
//
// The course path is a loop of L nodes (the course length) with the line
// between node L - 1 and node 0. The player car passes the course's
// checkpoints in any order before a crossing of the line counts a lap; the
// passed mask holds checkpoint k as bit 0x80000000 >> k (the line is 0).

// Once a field for the player car: the node's change since +252. A jump of
// more than L / 2 back is a forward crossing of the line, forward a
// backward one: +153 follows it, and the lap test counts a lap when every
// checkpoint is passed and the last noted node +266 reached L / 2 (a lap
// on a backward crossing sets the lap-watch word to 1). A move within the
// lap notes the node and looks for a checkpoint between the two nodes.
void car_watch_path(uint32_t car);
// +266 = node when node - +266 (unsigned) is 6 or less or node is L / 2:
// it follows only a car that advances node by node. Returns the old +266.
uint32_t car_note_node_reached(uint32_t car, uint32_t node, uint32_t length);
// The first checkpoint of the list whose node c has (c - new)(c - old) <= 0
// (32-bit product, signed) is passed: at most one a field.
void car_find_checkpoint(uint32_t car, uint32_t new_node, uint32_t old_node);
// Marks checkpoint k (k of 32 or more marks no bit but is still an event);
// k = 0 with every checkpoint passed counts a lap in the lap bytes and
// +152, and opens the next lap unless it was the last. Each new mark is an
// event: +214 counts it and the car's flag 0x400 holds it pending.
void checkpoint_passed(uint32_t car, uint32_t k);
// A counted lap: the race-over word or the final-lap cue, the lap time
// (+210, the lap time table), the line fraction and the best lap (+208,
// +216: a shorter time, or an equal one with a smaller fraction), and the
// lap display count of 114.
void car_lap_done(uint32_t car);
// In the race state only: a pending checkpoint event adds the next entry of
// the course's extension list to the race clock (and the course's
// checkpoint bonus once the lap-watch word is set) and starts the
// checkpoint display count of 114.
void car_checkpoint_time(uint32_t car);

// ---- the rival's start ---------------------------------------------------------------

// The rival's start: car_setup by its guest address, car_pick_behaviour,
// then +688 = the image's one, +180 = 127, pace +52 = the start pace
// constant.
void rival_car_start(uint32_t car);
