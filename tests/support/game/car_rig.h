// The car rig of the tests that run the player's car for many fields: the
// program image's tuning constants at test values (one throughout their
// blocks, then the few a moving car needs otherwise, and the tables the
// sub-steps index), a flat course of one quad, and a car_spec row (the car
// model's parameters): unit values but for a car's proportions, a
// suspension that holds the car at rest on the ground, a collision box,
// light air drag, a light engine and a working gearbox. The car benches
// build this file's source into themselves.
#pragma once
#include <cstdint>

namespace kt_test {

// Half the size of the rig course's one flat quad.
constexpr float k_rig_half = 4096.0f;

void car_rig_constants();
void car_rig_course();
// Plants the spec row; answers its address.
uint32_t car_rig_spec();

}  // namespace kt_test
