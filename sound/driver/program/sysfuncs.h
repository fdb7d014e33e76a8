// The system functions that stop sound or change global switches: stop
// everything and reload both DSP programs (1 and 5), stop the music and
// the ordinary voices (2), clear the track records and effect players and
// stop the limited voices (3), pause and resume (4), stop the streaming
// voices (16), the sequencer's no-wait switch (12, 13) and MIDI thru (19,
// 20); and the voice-stopping loops and clears they are built from.
//
// The loops take a4 = the first voice record and d7 = the count - 1, and
// kill through the voice kill, which serves the chip the chip base names:
// every caller sets the chip base before it walks a chip's voices.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_SYSFUNC_ROWS(X)                                \
  X(h_sys12, 0x602C7E, verified, standard, 0)              \
  X(h_sys13, 0x602C86, verified, standard, 0)              \
  X(h_sys16, 0x602CAE, verified, standard, 0)              \
  X(h_kill_flag2, 0x602CCA, verified, standard, 0)         \
  X(h_sys5, 0x602CE0, verified, standard, 0)               \
  X(h_sys1, 0x602CE6, verified, standard, 0)               \
  X(h_kill_all_voices, 0x602D70, verified, standard, 0)    \
  X(h_sys2, 0x602DA0, verified, standard, 0)               \
  X(h_kill_non_sustained, 0x602DE4, verified, standard, 0) \
  X(h_sys3, 0x602E00, verified, standard, 0)               \
  X(h_kill_flag8, 0x602E3C, verified, standard, 0)         \
  X(h_voice_cleanup, 0x602E54, verified, standard, 0)      \
  X(h_clear_tracks, 0x602E7A, verified, standard, 0)       \
  X(h_sys4, 0x602EB6, verified, standard, 0)               \
  X(h_sys19, 0x602F56, verified, standard, 0)              \
  X(h_sys20, 0x602F5E, verified, standard, 0)

SND_SYSFUNC_ROWS(SND_ROUTINE_NAMES)

// Where functions 2, 3 and 4 go on: the program's closing instructions,
// which the step loop performs.
constexpr uint32_t k_pc_sys2_end = 0x602DDE;
constexpr uint32_t k_pc_sys3_end = 0x602E36;
constexpr uint32_t k_pc_sys4_end = 0x602F1C;

// The marker byte of a command a sequence posted.
constexpr uint32_t k_marker_sequence = 0x80;

// a4 = first voice record, d7 = count - 1. Each leaves d7.w 0xFFFF and a4
// past the last record. kill_all_voices stops every sounding voice, then
// clears the chip's voice counters and its sixteen pitch bends (a4 ends on
// the last bend long); kill_non_sustained stops the ordinary ones (rank
// bit 7 clear) and kill_flag8 the limited ones (flag bit 3), each with
// voice_cleanup first; kill_flag2 stops the streaming ones (flag bit 2).
uint32_t kill_all_voices(snd_cpu* cpu);
uint32_t kill_non_sustained(snd_cpu* cpu);
uint32_t kill_flag8(snd_cpu* cpu);
uint32_t kill_flag2(snd_cpu* cpu);
// a4 = voice: its channel's pitch bend (RAM 1's copy) and its part's LFO
// depths and reset flag cleared; a voice of no channel is left as it is.
uint32_t voice_cleanup(snd_cpu* cpu);
// The sequencer track records freed, unless the ROM has no track preset
// table.
uint32_t clear_tracks(snd_cpu* cpu);
