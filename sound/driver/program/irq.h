// The voice kill, the timer-B ramp pass and the MIDI-in interrupt: the
// routines of the driver program that look after voice records outside the
// note path and fill the command queue.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"

#define SND_HAND_IRQ_ROWS(X)                     \
  X(h_voice_kill, 0x60067E, verified, standard, 0) \
  X(h_ramp_77c, 0x60077C, verified, standard, 0)   \
  X(h_ramp, 0x60076A, verified, standard, 0)       \
  X(h_midi_in, 0x6005AE, verified, standard, 0)

SND_HAND_IRQ_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_irq[];

// Kills the voice whose record is at v: its slot released at once, its
// stream ended, the record given back and the ranks above it moved down.
// Leaves a1, d6, a5 and the low byte of d2 as the program's code does.
void snd_voice_kill(snd_cpu* cpu, uint32_t v);
// One voice record of the ramp pass: its kill countdown, then one step of
// its ramp, with the chip base base.
void ramp_iter(snd_cpu* cpu, uint32_t v, uint32_t base);
