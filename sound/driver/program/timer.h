// The timer-B interrupt: its entry, which re-arms the timer, and the tail
// that ramps both chips' voices and returns from the interrupt.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"

#define SND_HAND_TIMER_ROWS(X) X(h_timer_b, 0x600722, verified, standard, 0)

SND_HAND_TIMER_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_timer[];
