// The driver program's foreground loop: one native routine for all of its
// instructions, in both copies the program holds of it (copy 0 at
// 0x601BBC-0x602027 serves SSP 1, copy 1 from 0x602028 serves SSP 2, each
// instruction of copy 1 lying 0x46C or 0x46A above its copy-0 twin).
//
// Between records the loop refills the 8 KB rings of the streamed samples
// from the sample ROM, 512 bytes at a time, and runs the command queue one
// entry per idle record. It is the one place of the program whose state a
// checkpoint can capture exactly, at its resumable points.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/ops.h"

// Copy 0's first and last pcs, and where copy 1 starts.
constexpr uint32_t k_fg_copy0_first = 0x601BBC;
constexpr uint32_t k_fg_copy0_end = 0x602028;
// Copy 1's address of a copy-0 instruction: +0x46C below k_fg_shift_at,
// +0x46A from there (the one instruction copy 1 holds 2 bytes shorter).
constexpr uint32_t k_fg_shift_at = 0x601BEC;
constexpr uint32_t k_fg_shift_low = 0x46C;
constexpr uint32_t k_fg_shift_high = 0x46A;
// The 36 instructions of the block copy, 4 bytes each.
constexpr uint32_t k_fg_block_copy = 0x601C7A;
constexpr uint32_t k_fg_block_copy_last = 0x601D09;
// The pc the queue dispatch's call returns to.
constexpr uint32_t k_fg_dispatch_return = 0x601BD4;

// The resumable points outside the block copy, as offsets from 0x600000,
// sorted.
extern const uint16_t g_resume_pcs[65];

// Whether the step hands pc to the loop rather than the routine table:
// 0x601BBC <= pc < 0x602282, outside the partial copy's unrolled run
// 0x601E18-0x601F1F.
bool snd2_is_fg(uint32_t pc);
// Whether pc is a point of either copy the loop can be entered at.
bool snd2_fg_can_resume(uint32_t pc);
// Enters the loop at pc with the record's registers and flags and never
// returns; a pc that is no resumable point is a fault of the program
// (snd2_fault).
[[noreturn]] void snd2_fg(snd_cpu* cpu, uint32_t pc);

// The loop as the runtime's step reaches it.
const snd_fg_loop* snd_fg_program();
