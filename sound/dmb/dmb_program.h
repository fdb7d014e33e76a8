// The music board's Z80 program: its boot, its main loop with the serial
// command protocol, the track player that chains MPEG sections by a small
// script, the volume and its fades, and the LED display. Each routine is a
// native routine of the program runtime, keyed by its Z80 address; the
// program's data (the LED pattern, its jump tables, the track and section
// tables) is read from the board's program image at run time.
#pragma once
#include <cstdint>

#include "sound/dmb/dmb_driver.h"

// The program's table of resumable addresses, sorted.
const dmbc_entry* dmbp_routines(uint32_t* count);

// Registers the routines with the runtime and the runtime as the board's
// program.
void dmbp_install();
