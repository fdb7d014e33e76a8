// A record of calls of routines that tests stand in for: the stand-in
// notes its call and returns as the routine's rts would, so that a test can
// count which routines a path reached.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/ops.h"

// One noted call: its pc, and the channel (d5) and data pointer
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
// The stand-in: notes the call and returns as its rts would;
// tests stand it in for a routine whose calls they count.
uint32_t snd_later_noted(snd_cpu* cpu);
void snd_later_forget();
