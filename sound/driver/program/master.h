// What applies to all parts at once: the master volume and its scale
// (sub-command 1), which every part's effective volume and every sounding
// voice's total level follow; the starts of the master's fade-out and
// fade-in (sub-commands 3 and 4), whose steps the sequencer's timer
// performs; the direct-level adjustment (sub-command 13); and the note
// shift of all parts up or down a semitone (system functions 8 and 9).
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_MASTER_ROWS(X)                                \
  X(h_op13, 0x6025BA, verified, standard, 0)              \
  X(h_op4, 0x6025DA, verified, standard, 0)               \
  X(h_op1, 0x602602, verified, standard, 0)               \
  X(h_master_apply, 0x60261A, verified, standard, 0)      \
  X(h_master_voice_chip, 0x602660, verified, standard, 0) \
  X(h_master_scale, 0x60269C, verified, standard, 0)      \
  X(h_op3, 0x6026BA, verified, standard, 0)               \
  X(h_sys8, 0x602C8C, verified, standard, 0)              \
  X(h_sys9, 0x602CA8, verified, standard, 0)

SND_MASTER_ROWS(SND_ROUTINE_NAMES)

// The scale that leaves the base as it is.
constexpr uint32_t k_master_unity = 64;

// d0.b = base B (bits 8-15 clear): stores it, d0 = 4S x B >> 8 with its low
// byte 0xFF when bits 8-15 are set (those bits stay).
uint32_t master_scale(snd_cpu* cpu);
// d0 = master: the master volume byte, every part's effective volume from
// d0's low word and the total levels of its sounding voices.
uint32_t master_apply(snd_cpu* cpu);
// a1 = part, a4 = first voice record, d6 = count - 1: the part's sounding
// voices re-levelled; d6.w left 0xFFFF.
uint32_t master_voice_chip(snd_cpu* cpu);
