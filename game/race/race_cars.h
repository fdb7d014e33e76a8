// The race flow's bookkeeping of a car: its race distance, its node and side
// from the road polygon it is on, the lap counter, the slowness against its
// lane's speed, the driven cars' speed step, the routine pick of a rival,
// the checkpoint words of a new race and the car lying flat on the ground.
//
// Every routine takes the car record's guest address (the guest passes it
// in r12). car_checkpoint_time, car_watch_path and rival_car_start are
// still in their least forms: the checkpoint timing, the checkpoint search
// and the lap completion, and the rival's set-up and behaviour row belong
// to the race flow and come with it (race_car_calls counts their calls).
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
// The unturned normal of the ground polygon +392: (p1 - p2) x (p1 - p0)
// of its first three corners.
[[nodiscard]] car_normal car_ground_normal(uint32_t car);
// Pitch +40 and roll +44 from the turned ground normal: the car lies flat.
void car_lie_on_ground(uint32_t car);

// The car's per-field state routine +12: a car of a linked unit (its grid
// slot below 32 and its bit in the link racer mask set) follows the road,
// every other runs the rival drive. Returns the mask shifted right by the
// grid slot (6-bit shift: 0 for a slot with 0x20), whose bit 0 chose.
uint32_t car_pick_state(uint32_t car);

// The checkpoint words of a new race: passed mask = the line's bit, both
// lap bytes 0, the all mask = one bit per checkpoint of the course.
void checkpoints_reset();

// ---- least forms ---------------------------------------------------------------------

// Nothing yet: the checkpoint events it would time are set by the
// checkpoint search, which the least car_watch_path does not run.
void car_checkpoint_time(uint32_t car);
// When the node +250 moved since +252: +252 = +250, and a jump of more
// than half the course counts a lap forward or back in +153 (so that the
// distance stays steady across the line). No checkpoints, no lap times.
void car_watch_path(uint32_t car);
// The rival's start: car_setup by its guest address, car_pick_state, then
// +688 = the image's one, +180 = 127, pace +52 = the start pace constant.
// The behaviour row +732 is not chosen yet.
void rival_car_start(uint32_t car);

// The calls the least forms have had.
struct race_car_calls {
  uint32_t checkpoint_times;
  uint32_t path_watches;
  uint32_t rival_starts;
  uint32_t last_car;
};
[[nodiscard]] const race_car_calls& race_car_record();
void race_car_record_reset();
