// The least forms of routines whose whole work comes with later parts of
// the driver program: what the reset, the interrupts and the queue
// dispatch need of them.
//
//   h_op7       sound setup: returns as its rts would;
//   h_timer_a   the sequencer's timer: re-arms timer A, clears its pending
//               interrupt and returns by rte;
//   the handlers the queue dispatch continues at (note off and on, system
//   commands, controllers, program change, pitch bend) and the routines of
//   the note path (tone lookup, voice search and steal, pitch, level and
//   pan): each notes its call and returns as its rts would, the queue
//   entry it was reached for consumed by the dispatch.
#pragma once
#include <cstdint>

#include "sound/driver/driver.h"
#include "sound/driver/driver_rows.h"

#define SND_HAND_SEQ_ROWS(X) X(h_timer_a, 0x602F64, draft, standard, 0)
#define SND_HAND_AN_ROWS(X)                     \
  X(h_op7, 0x602A7E, draft, standard, 0)        \
  X(h_midi_An, 0x602492, draft, standard, 0)
#define SND_HAND_VOICE_ROWS(X)                      \
  X(h_midi_9n, 0x600838, draft, standard, 0)        \
  X(h_tone_lookup, 0x600A96, draft, standard, 0)    \
  X(h_pan_level, 0x601046, draft, standard, 0)      \
  X(h_find_free_voice, 0x601082, draft, standard, 0) \
  X(h_steal_voice, 0x6010DC, draft, standard, 0)    \
  X(h_midi_8n, 0x601142, draft, standard, 0)        \
  X(h_compute_pitch, 0x6012C4, draft, standard, 0)  \
  X(h_pan_decode, 0x6019B8, draft, standard, 0)
#define SND_HAND_CTRL_ROWS(X)                      \
  X(h_pitch_bend, 0x60120A, draft, standard, 0)    \
  X(h_control_change, 0x601336, draft, standard, 0) \
  X(h_prog_change, 0x601B32, draft, standard, 0)

SND_HAND_SEQ_ROWS(SND_ROUTINE_NAMES)
SND_HAND_AN_ROWS(SND_ROUTINE_NAMES)
SND_HAND_VOICE_ROWS(SND_ROUTINE_NAMES)
SND_HAND_CTRL_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_seq[];
extern const snd_hand_entry snd_hand_an[];
extern const snd_hand_entry snd_hand_voice[];
extern const snd_hand_entry snd_hand_ctrl[];

// One call of a least form: its pc, and the channel (d5) and data pointer
// (a3) the dispatch left.
struct snd_later_call {
  uint32_t pc;
  uint32_t d5;
  uint32_t a3;
};
// The calls noted since the last forget, the oldest first: the last
// k_later_kept of them.
constexpr uint32_t k_later_kept = 64;
uint32_t snd_later_calls(snd_later_call* out, uint32_t max);
void snd_later_forget();
