// The note-on body: for one part, the tone record of the part's program
// for the note, the exclusive groups and the chip's voice limits, a voice
// found or stolen, its slot's level, pan, effect send, pitch, LFO,
// envelope and modulation and its record, and then the sample start.
//
// Entered with a0 = the part, d3 = the note, d5 = the channel, a3 on the
// message's key byte and the chip base set (the note-on handler,
// notes.h). A dropped note touches no slot and ends with the rts.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_NOTE_ON_ROWS(X) X(h_note_on, 0x60089A, verified, standard, 0)

SND_NOTE_ON_ROWS(SND_ROUTINE_NAMES)
// This row and the sample start's (samples.h).
extern const snd_hand_entry snd_hand_note[];

// The body: 0 at a dropped note's rts, the sample start's pc when it goes
// on into it, or the pc a call handed back in place of its return address.
uint32_t note_on_body(snd_cpu* cpu);
