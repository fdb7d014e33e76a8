// The player's controls: the steering and pedal words the I/O layer leaves
// read into the game's control words once a field (a centre dead zone and
// a fixed scale for the steering, a self-calibrating travel, a one-field
// history and a pressed edge for each pedal), and the first sub-step of a
// car's dynamics, which turns the car record's steering and brake into the
// front steering angle, the two axles' brake forces, a decaying brake peak
// and the ramp of drive engagement at a standing start.
//
// Row names and native routines: controls_read, pedal_read and
// car_controls_apply are the routines themselves. controls_read's adapter
// is written by hand (it leaves registers); pedal_read's span goes to
// native callers only, so its row drops it, and car_controls_apply takes
// its record in r12.
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"

// Steering and both pedals into the control words.
void controls_read();

// One pedal: the raw value normalised against its calibration bytes
// {lowest seen, highest seen, top margin, bottom margin} at `calibration`
// (widened by the value), stored as the current value at `current` with the
// old one at `previous` and the pressed edge at `edge`. Returns the span
// (top minus bottom, 1 when they are equal).
int32_t pedal_read(int32_t raw, uint32_t current, uint32_t previous, uint32_t edge,
                   uint32_t calibration);

// Steering angle, brake forces, brake peak and drive engagement of the car
// record at `car`.
void car_controls_apply(uint32_t car);

// The state mask of game state 19 (the race start), during which the drive
// stays disengaged.
constexpr uint32_t k_state_mask_race_start = 0x00001000;
// The calibration bytes of a pedal, from its record's start.
constexpr uint32_t k_calibration_lowest = 0;
constexpr uint32_t k_calibration_highest = 1;
constexpr uint32_t k_calibration_top_margin = 2;
constexpr uint32_t k_calibration_bottom_margin = 3;
