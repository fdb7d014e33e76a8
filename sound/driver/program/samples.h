// The sample start: the last stage of every note on. It sets the slot's
// sample addresses, loop and width from the note's sample descriptor,
// claims a ring buffer and fills the voice's stream record for a sample
// the foreground loop streams from the sample ROM (copying its first
// 1,024 bytes), sets a one-shot voice's countdown, and keys the slot on.
//
// Entered with a0 = the part, a2 = the descriptor, a4 = the voice, a5 =
// its slot and d2.w = the rate word; ends with its rts.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_SAMPLE_ROWS(X) X(h_start_stream, 0x600CBE, verified, standard, 0)

SND_SAMPLE_ROWS(SND_ROUTINE_NAMES)

// The body: charges its rts and returns 0.
uint32_t start_stream(snd_cpu* cpu);
