// The race state (21): the race field counter and the race clock, the ends
// of the race for this cabinet (our last lap, the clock run out, another
// linked unit's finish, the clock keeper's game over), and in an online race
// the records watch over the other units' cars and the race results handed
// to the host. Also the line fraction a counted lap takes.
//
// Every end of the race queues the drive command 201 once and sets one of
// the states 22 (our finish), 26 (the single race's clock ran out) or 30
// (a linked race ended by another unit or by the clock).
//
// The records watch is host memory: armed in the first field of an online
// race or the first after a report, disarmed by every report, by a race
// that is not online and by a single race.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The state routine of the race, once a field.
void race_run();

// The fraction of a field the car needs from its detection point to the
// course's finish line at its speed, 0 to 1 (NaN and negative give 0):
// +224 = it, +220 and the lap's word of the fraction table = the difference
// from the +224 before, which is returned.
float car_line_fraction(uint32_t car);

// The watch of one unit's car.
struct race_unit_watch {
  int32_t last_distance;  // the car's race distance last stored
  uint32_t last_field;    // the race field counter when it was stored
  uint8_t seen;           // 1 once a distance was stored
  uint8_t not_steady;     // 1 once a step outside the allowance was seen
  int32_t largest_step;   // in path nodes; 0x7FFF for a step no lap wrap explains
  int8_t lap_adjustment;  // laps added or removed to explain wraps
};
struct race_records_watch {
  uint32_t go_field;  // the link field at which the race began
  uint32_t armed;
  race_unit_watch units[8];  // units 1 to 8
};
// The watch as it stands.
[[nodiscard]] const race_records_watch& race_records();
// Disarms the watch: every completed save-state load calls it (a listener
// registered at start-up), since the watch is not in guest memory; the next
// field of an online race arms it again.
void race_records_disarm();
