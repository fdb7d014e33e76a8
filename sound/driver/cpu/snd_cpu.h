// The sound board's 68000 as its routines see it: the register record every
// routine of the driver program works on, and the routine's own type.
//
// The program does not run on an interpreter. Each place it can be entered
// at is a native routine keyed by that 68000 pc; it performs the program's
// instructions from there on the record and returns the pc at which the
// program goes on. The record is host memory only (a checkpoint copies it
// field by field), but its layout is pinned so that what a routine, a trace
// and a checkpoint read of it stays one thing.
#pragma once
#include <cstddef>
#include <cstdint>

struct snd_cpu {
  int32_t d[8];
  int32_t a[8];  // a[7] is the one stack pointer: user and supervisor are not told apart
  // The system half of the status register: trace 0x8000, supervisor
  // 0x2000, interrupt mask 0x0700. The condition bits are the flag bytes.
  int32_t sr;
  uint8_t n, z, v, c;  // negative, zero, overflow, carry: 0 or 1
  uint8_t x;           // extend: 0 or 1
  uint32_t pc;         // the entry pc of the routine being run
  int32_t cycles;      // 68000 cycles charged in the current slice
  int32_t slice_length;
  int32_t slice_limit;  // the cycle count at which the slice ends
  // Set by every write of the status register, so that the next cycle
  // charge looks for an interrupt the new mask lets in.
  uint8_t event_pending;
};
static_assert(sizeof(snd_cpu) == 96);
static_assert(offsetof(snd_cpu, a) == 32);
static_assert(offsetof(snd_cpu, sr) == 64);
static_assert(offsetof(snd_cpu, n) == 68);
static_assert(offsetof(snd_cpu, z) == 69);
static_assert(offsetof(snd_cpu, v) == 70);
static_assert(offsetof(snd_cpu, c) == 71);
static_assert(offsetof(snd_cpu, x) == 72);
static_assert(offsetof(snd_cpu, pc) == 76);
static_assert(offsetof(snd_cpu, cycles) == 80);
static_assert(offsetof(snd_cpu, slice_length) == 84);
static_assert(offsetof(snd_cpu, slice_limit) == 88);
static_assert(offsetof(snd_cpu, event_pending) == 92);

// What the runner pushes on taking an interrupt, below the stack pointer:
// the return long (the marker) and the status word under it.
constexpr uint32_t k_snd_irq_frame_bytes = 6;
// The longest slice the runner sets, in cycles: every slice end starts the
// next one at cycle 0 with its limit here.
constexpr int32_t k_snd_slice_cycles = 256;

// A routine of the driver program: performs the program's instructions from
// its pc and returns the next pc, or one of the two ends below.
using snd_routine = uint32_t (*)(snd_cpu* cpu);

// What the routine's final rts popped when the stack held the marker a
// native caller or an interrupt frame put there: back to the native caller.
constexpr uint32_t k_pc_native_return = 0xFFFFFFFF;
// A path that has no translation; the runtime ends the process on it, and a
// routine that gets it from a call passes it straight back.
constexpr uint32_t k_pc_untranslated = 0xFFFFFFFE;
