// Routines of the game's system layer that the interrupt services and the
// field cycle call: the I/O board's interrupt stamps, lamps and switch reads
// (rows of system_routines.h).
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// Interrupt latency: a stamp stores the low time-base word in the
// interrupt's stamp word and returns it; the end clears the stamp and
// stores (and returns) the ticks since it, 0 when none was pending.
uint32_t irq08_stamp();
uint32_t irq04_stamp();
uint32_t irq08_latency_end();
uint32_t irq04_latency_end();

// The lamp shadow byte to the I/O board's lamp outputs.
void lamps_update();
// The switch reads of the main loop (into the record at 0x100080) and of the
// vblank service (0x100090): current, pressed, released and toggled words
// (1 = closed). The vblank's returns the current word, which its guest
// routine leaves in r7.
void switches_read_main();
uint32_t switches_read_vbl();

