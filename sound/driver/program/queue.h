// The command queue's dispatch: takes the oldest entry of the queue and
// continues at the handler of its message kind, through the program's row
// of eight jump slots at 0x60081A.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"

#define SND_HAND_QUEUE_ROWS(X)                        \
  X(h_queue_dispatch, 0x6007DE, verified, standard, 0) \
  X(g_queue_return, 0x600836, verified, standard, 0)

SND_HAND_QUEUE_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_queue[];

// The slot row the dispatch jumps into: 4 bytes a kind, 8n first; the
// eighth slot (Fn) is the return instruction itself.
constexpr uint32_t k_pc_queue_slots = 0x60081A;
