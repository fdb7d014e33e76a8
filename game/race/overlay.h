// The 2D overlay task, which keeps the credit line and the leader lamp
// going during the attract sequence and the race; the parked placeholder
// task, which keeps a task slot alive without work; and the pedal
// calibration reset of the test screens.
//
// A task routine that names a next step stores that step's guest address
// as a full word into its record's routine word; the task list runs the new
// step from the next field on. The attract overlay clears the screen, then
// puts the normal 2D picture up with the credit line's frame, then draws
// the credit line and runs the attract leader lamp every field; the race
// overlay runs the race leader lamp every field from its second.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// Both pedals' calibration bytes to their start values; answers the brake's
// bytes' address, which the guest routine leaves in r7.
uint32_t fade_quads_reset();
