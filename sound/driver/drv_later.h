// The least forms of routines whose whole work comes with later parts of
// the driver program: what the reset, the interrupts and the queue
// dispatch need of them.
//
//   h_op7       sound setup: returns as its rts would;
//   h_timer_a   the sequencer's timer: re-arms timer A, clears its pending
//               interrupt and returns by rte;
//   the handlers the queue dispatch continues at for system commands and
//   controllers: each notes its call and returns as
//   its rts would, the queue entry it was reached for consumed by the
//   dispatch.
#pragma once
#include <cstdint>

#include "sound/driver/driver.h"
#include "sound/driver/driver_rows.h"

#define SND_HAND_SEQ_ROWS(X) X(h_timer_a, 0x602F64, draft, standard, 0)
#define SND_HAND_AN_ROWS(X)                     \
  X(h_op7, 0x602A7E, draft, standard, 0)        \
  X(h_midi_An, 0x602492, draft, standard, 0)
// Their rows stand in the controller table (drv_parts.h).
#define SND_LATER_CTRL_ROWS(X) X(h_control_change, 0x601336, draft, standard, 0)

SND_HAND_SEQ_ROWS(SND_ROUTINE_NAMES)
SND_HAND_AN_ROWS(SND_ROUTINE_NAMES)
SND_LATER_CTRL_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_seq[];
extern const snd_hand_entry snd_hand_an[];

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
// A least form's own work: notes the call and returns as its rts would;
// tests stand it in for a routine whose calls they count.
uint32_t snd_later_noted(snd_cpu* cpu);
void snd_later_forget();
