// The part records and the routines that go from a channel or a part to
// its voices, and the two message handlers built on them: program change
// (Cn) and pitch bend (En).
//
// A part is a 32-byte record at k_ram_parts (part_record, ram_map.h)
// binding a MIDI channel to a program; the voice records (k_ram_voices on
// each chip) name their owning part by index at k_voice_part and their
// channel at k_voice_channel.
//
// Each routine is a body the program's other routines call natively and a
// handler row for the calls through the step loop (the body's forms are
// voices.h's). The voice loops leave a4 past the last record they
// examined and their counter's low word at 0xFFFF.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/program/voices.h"

#define SND_PARTS_ROWS(X)                                \
  X(h_pitch_bend, 0x60120A, verified, standard, 0)       \
  X(h_pavs, 0x6012A4, verified, standard, 0)             \
  X(h_pav, 0x6012BC, verified, standard, 0)              \
  X(h_find_part, 0x601412, verified, standard, 0)        \
  X(h_ppv, 0x60145A, verified, standard, 0)              \
  X(h_pptr, 0x601696, verified, standard, 0)             \
  X(h_lfo, 0x60185A, verified, standard, 0)              \
  X(h_lfo_chip, 0x601874, verified, standard, 0)         \
  X(h_pan_chip, 0x60197A, verified, standard, 0)         \
  X(h_pan_decode, 0x6019B8, verified, standard, 0)       \
  X(h_release_held, 0x601A6E, verified, standard, 0)     \
  X(h_free_part, 0x601B14, verified, standard, 0)        \
  X(h_prog_change, 0x601B32, verified, standard, 0)

SND_PARTS_ROWS(SND_ROUTINE_NAMES)
// These rows and the control change's (controls.h).
extern const snd_hand_entry snd_hand_ctrl[];

// Where the hold-pedal release and the channel reset go on after their
// loops: the status register to 0x2000, then rts, which the step loop's
// tail performs.
constexpr uint32_t k_pc_release_tail = 0x601ABC;
constexpr uint32_t k_pc_free_tail = 0x601B2C;

// d5.b = channel: a0 on the first part answering it, d7.w = 19 - its
// index. None: a0 0x0EC0, d7.w 0xFFFF, and the caller abandoned.
uint32_t find_part(snd_cpu* cpu);
// a0 = part: d1 = its tone word (word 30), a1 that word sign-extended;
// abandons the caller when it is 0.
uint32_t pptr(snd_cpu* cpu);
// d0.b = MIDI pan 0-127 in, the chip's pan code out.
uint32_t pan_decode(snd_cpu* cpu);
// The same for the system commands, which reach it from outside the part
// routines.
uint32_t snd_pan_decode(snd_cpu* cpu);
// a0 = part, a1 = its tone's parameter block: the modulation byte and the
// two stack words of the part channel's sounding voices on both chips.
uint32_t ppv(snd_cpu* cpu);
// a4, d7 = count - 1, d1.b = channel: the channel's sounding voices
// re-pitched from the bend word being applied.
uint32_t pitch_apply_voices(snd_cpu* cpu);
// a4 = voice: its pitch from the bend word being applied.
uint32_t pitch_apply_voice(snd_cpu* cpu);
// a0 = part: the LFO register of its voices on both chips.
uint32_t part_update_lfo(snd_cpu* cpu);
// a4, d6 = count - 1, d1.b = part index, a0 = part: the LFO register of
// the part's voices in the range, sounding or not.
uint32_t lfo_chip(snd_cpu* cpu);
// a4, d7 = count - 1, d3.b = part index, a0 = part: level and pan of the
// part's voices in the range.
uint32_t pan_chip(snd_cpu* cpu);
// a4, d7 = count - 1, d5.b = channel: the loops alone, without the tail
// their handler entries go on to.
void release_loop(snd_cpu* cpu);
void free_loop(snd_cpu* cpu);
// The handlers, d5 = channel and a3 = data byte 1: the programs of the
// channel's parts, and the channel's bend.
uint32_t prog_change(snd_cpu* cpu);
uint32_t pitch_bend(snd_cpu* cpu);
