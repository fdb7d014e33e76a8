// The least forms of routines whose whole work comes with later parts of
// the driver program: what the reset and the interrupts need of them.
//
//   h_op7       sound setup: returns as its rts would;
//   h_timer_a   the sequencer's timer: re-arms timer A, clears its pending
//               interrupt and returns by rte;
//   snd2_fg     the foreground loop: idles, one visit of 114 cycles at a
//               time.
#pragma once
#include <cstdint>

#include "sound/driver/driver.h"
#include "sound/driver/driver_rows.h"

#define SND_HAND_SEQ_ROWS(X) X(h_timer_a, 0x602F64, draft, standard, 0)
#define SND_HAND_AN_ROWS(X) X(h_op7, 0x602A7E, draft, standard, 0)

SND_HAND_SEQ_ROWS(SND_ROUTINE_NAMES)
SND_HAND_AN_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_seq[];
extern const snd_hand_entry snd_hand_an[];

// The program's foreground loop, reached by its address range.
const snd_fg_loop* snd_fg_program();
// The cycles one visit of the idle loop charges.
constexpr int32_t k_fg_idle_visit = 114;
