// A race of rivals on a ring for the rival soak, its benchmark and the
// instruction counts: the course, the cars with the real pace and drive
// routines, the speed step's tables and the rivals' constants, and one
// field of the race order and every rival's routine.
#pragma once
#include <cstdint>
#include <vector>

namespace kt_test {

// On a board already reset, with the registry frozen and the program
// window installed: a ring of `length` nodes (radius 600), the player car
// at node 0 and `rivals` rivals spaced by `spacing` nodes, every third one
// drawn, in the race state; the race order started. Answers the cars, the
// player's first.
std::vector<uint32_t> rival_race(uint32_t rivals, uint32_t length, uint32_t spacing);
// One race field: the field counter, the race order and each rival's
// routine (through its routine word) in chain order.
void rival_race_field(const std::vector<uint32_t>& cars, uint32_t field);

}  // namespace kt_test
