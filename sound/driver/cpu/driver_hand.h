// The 68000 program's routine table: for each halfword of the routine
// window, the routine entered at that pc, or none. The runtime fills it once
// from the program's handler tables joined in their order, and finds a pc's
// routine with one index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "sound/driver/cpu/driver_rows.h"

// Slot (pc - k_hand_base) / 2. Read inline by the lookup; only this module
// writes it.
extern snd_routine g_hand[k_hand_slots];

// The routine entered at pc, null when none is (an empty slot, a pc outside
// the window, or an odd pc, which no routine is keyed by).
inline snd_routine snd_hand_at(uint32_t pc) {
  return snd_hand_fits(pc) ? g_hand[(pc - k_hand_base) / 2] : nullptr;
}

// Joins handler tables, each ended by its null row, into out in the order
// given, and ends out with a null row: the number of rows joined, or -1
// when they do not all fit (out then holds those that did, ended all the
// same), which is logged.
int snd_hand_join(std::span<const snd_hand_entry* const> tables, std::span<snd_hand_entry> out);

// The program's handler tables joined, built on the first call into a list
// of its own; ended by a null row.
const snd_hand_entry* snd_hand_list();

// Empties the routine table and enters each row of the list, up to its null
// row. A row whose pc lies outside the window, is odd, or has a routine
// already is refused with a log line and not entered (the first row of a
// pc stays): the number refused. The runtime calls it once, with
// snd_hand_list(), before the program first runs.
int snd_hand_fill(const snd_hand_entry* list);
