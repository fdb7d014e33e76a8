// The least forms of routines whose whole work comes with later parts of
// the driver program: what the reset, the interrupts and the queue
// dispatch need of them.
//
//   h_timer_a   the sequencer's timer: re-arms timer A, clears its pending
//               interrupt and returns by rte.
#pragma once
#include <cstdint>

#include "sound/driver/driver.h"
#include "sound/driver/driver_rows.h"

#define SND_HAND_SEQ_ROWS(X) X(h_timer_a, 0x602F64, draft, standard, 0)

SND_HAND_SEQ_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_seq[];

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
