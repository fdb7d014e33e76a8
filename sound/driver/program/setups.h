// Sound setups and tone sets. A tone set (sub-command 5) copies a list of
// samples from the addresses their sample records hold into the chip's
// tone set area and points the records at the copies, after the set
// loaded before has been undone; a sound setup (sub-command 7, and setup 0
// at the reset) sets the master, each chip's DSP program with a variant
// of its preset, each chip's tone set and the first K part records.
//
// The tone set table (the long at k_rom_tone_sets) holds the highest set
// number and an offset per set; a set is a word (bits 0-5: samples - 1)
// and a sample record index a sample. The setup table (the long at
// k_rom_setup_table) holds the highest setup number, the reset's word and
// an offset per setup; a setup record is
//
//   +0 master base b (2b + 1, scaled; bit 7: leave), +1 chip 0's program
//   (bit 7: clear its DSP), +3 chip 0's tone set (bit 7: leave), +4 chip
//   1's program, +6 chip 1's tone set, +7 K, +8 K part images of 16 bytes.
//
// The variant applied after a program choice is the byte at +2 (chip 0)
// or +5 (chip 1) from wherever the choice left a0, not the setup record's:
// the program's own behaviour, kept.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_SETUP_ROWS(X)                             \
  X(h_op5, 0x6026DE, verified, standard, 0)           \
  X(h_effect_select, 0x6026F2, verified, standard, 0) \
  X(h_op7, 0x602A7E, verified, standard, 0)

SND_SETUP_ROWS(SND_ROUTINE_NAMES)

// The tone set load's closing instructions (the interrupts opened again,
// then rts), which the step loop's tail performs.
constexpr uint32_t k_pc_tone_set_end = 0x6027CC;
// The set number that leaves a chip without one.
constexpr uint32_t k_tone_set_none = 0x7F;
// The longest sample copy the load makes, in words.
constexpr uint32_t k_tone_copy_words_max = 40000;

// d0 = tone set into the chip the chip base names.
uint32_t effect_select(snd_cpu* cpu);
// d0 = sound setup.
uint32_t op7(snd_cpu* cpu);
