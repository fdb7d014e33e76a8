// The system commands (status 0xAn): the dispatch by data byte 1 into the
// layer sets (0x60 up, layers.h), the sequence starts (0x10-0x5F)
// and the sixteen sub-commands (0x00-0x0F), the system functions that
// sub-command 0 picks through the program's own jump table, and the
// module's plain returns.
//
// The queue dispatch enters h_midi_An with d5 = the channel n and a3 on
// data byte 1; a sub-command's routine finds n in d5, data byte 2 in d0
// (bits 8-31 clear) and a3 on the entry's marker byte.
//
// The routines of this family (drv_system, drv_master, drv_dsp_programs,
// drv_setups) are bodies that the program's other routines call natively
// after charging their bsr, and rows of snd_hand_an for the calls through
// the step loop. A body charges everything up to and including its rts and
// returns 0 there, or returns the pc the program goes on at.
#pragma once
#include <cstdint>

#include "sound/driver/program/ram_map.h"
#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_SYSTEM_ROWS(X)                             \
  X(h_midi_An, 0x602492, verified, standard, 0)        \
  X(h_clear_16, 0x60257A, verified, standard, 0)       \
  X(h_rts6025B8, 0x6025B8, verified, standard, 0)      \
  X(h_op0, 0x602C3E, verified, standard, 0)            \
  X(h_rts602C78, 0x602C78, verified, standard, 0)      \
  X(h_rts602C7A, 0x602C7A, verified, standard, 0)      \
  X(h_rts602C7C, 0x602C7C, verified, standard, 0)      \
  X(h_rts602CAC, 0x602CAC, verified, standard, 0)

SND_SYSTEM_ROWS(SND_ROUTINE_NAMES)
// These rows, the master's, the DSP programs', the setups' and the system
// functions' that stop, clear and pause (sysfuncs.h).
extern const snd_hand_entry snd_hand_an[];

// Where the program's own closing instructions stand, which the step
// loop's tail performs: an ignored sequence start returns (rts); a music
// start, a dropped one and an effect start open the interrupts again
// (move #$2000,sr) and return.
constexpr uint32_t k_pc_an_ignored = 0x6024DE;
constexpr uint32_t k_pc_an_music_end = 0x602550;
constexpr uint32_t k_pc_an_effect_end = 0x602574;

// The program's jump tables: sixteen sub-command offsets, and the system
// functions' offsets from their own start.
constexpr uint32_t k_rom_an_offsets = 0x602598;
constexpr uint32_t k_rom_sys_offsets = 0x602C4E;
// System function numbers from this one up return at once.
constexpr uint32_t k_sys_functions = 21;

// a4 = 16 bytes cleared, a4 kept, d7 = 0x0000FFFF.
uint32_t clear_16(snd_cpu* cpu);
// d0 = system function f: the routine's pc, 0 at its own return, or
// k_pc_untranslated for a negative f or a target no routine stands at.
uint32_t op0(snd_cpu* cpu);

// ---- the family's services ----

constexpr int32_t k_an_rts_cycles = 16;
constexpr int32_t k_an_bsr_cycles = 18;

// The body's rts charged: 0, the caller pops.
inline uint32_t snd_an_rts(snd_cpu* cpu) {
  snd_cy(cpu, k_an_rts_cycles);
  return 0;
}
// A bsr at call_pc into code the step loop runs (a closing tail included),
// back at call_pc + 4.
inline void snd_an_call(snd_cpu* cpu, uint32_t call_pc, uint32_t target) {
  snd_cy(cpu, k_an_bsr_cycles);
  snd_bsr_call(cpu, call_pc, call_pc + 4, target);
}
// The chip base the routines serve.
inline uint32_t snd_an_chip_base() { return snd_bus_rd32(k_chip_base); }
inline uint32_t snd_an_low_byte(int32_t r) { return uint32_t(r) & 0xFF; }
