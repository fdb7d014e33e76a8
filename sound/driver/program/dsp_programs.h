// The chips' effect programs: choosing and uploading a DSP program into a
// chip (sub-command 8), the variants of its preset that rewrite chosen
// coefficients and ring addresses and the DSP outputs' levels and pans
// (sub-command 11), one effect parameter through the coefficient level
// table (sub-command 9), one DSP output's pan (sub-command 10), and the pan
// mode (system functions 6 and 7).
//
// The DSP program table (the long at k_rom_dsp_programs, negative: none)
// holds the highest program number and an offset per program; a program
// block is a word W, the register image (dsp_image.h), and at block +
// W the preset record:
//
//   +0 N entries, +2 the ring-address base, +4 the highest variant (i8),
//   +5 a variant block's size, +6 the return list's offset in it,
//   +8 + 4k entry k: type (bits 0-4; bit 5 adds the base to its ring
//   addresses), parameter number, coefficient byte offset, ring-address
//   byte offset; then the variant blocks.
//
// A variant block holds each entry's data words in entry order and, at its
// byte offset +6, the return list: a word K, then K + 1 {slot, byte 0x17}
// pairs.
//
// The routines write the coefficients and ring addresses into the chip
// the chip base (k_chip_base) names, whichever chip's preset they read:
// the program's own behaviour, kept.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_DSP_ROWS(X)                                   \
  X(h_op8, 0x6027D2, verified, standard, 0)               \
  X(h_prog_select, 0x6027F0, verified, standard, 0)       \
  X(h_upload, 0x602812, verified, standard, 0)            \
  X(h_op11, 0x602894, verified, standard, 0)              \
  X(h_param_write, 0x6028A8, verified, standard, 0)       \
  X(h_next_step, 0x602A0A, verified, standard, 0)         \
  X(h_preset_ptr, 0x602A5A, verified, standard, 0)        \
  X(h_op9, 0x602BBA, verified, standard, 0)               \
  X(h_coef_ramp, 0x602BC6, verified, standard, 0)         \
  X(h_op10, 0x602C0C, verified, standard, 0)              \
  X(h_effect_return_one, 0x602C1E, verified, standard, 0) \
  X(h_sys6, 0x602E98, verified, standard, 0)              \
  X(h_sys7, 0x602E9E, verified, standard, 0)

SND_DSP_ROWS(SND_ROUTINE_NAMES)

// The program's closing instructions after a program choice (the
// interrupts opened again, then rts) and after a preset walk that met an
// entry of no known type; the step loop's tail performs them.
constexpr uint32_t k_pc_prog_end = 0x60283E;
constexpr uint32_t k_pc_walk_stopped = 0x602A56;
// Where the preset walk begins, past h_param_write's chip base.
constexpr uint32_t k_pc_param_body = 0x6028AC;
constexpr uint32_t k_rom_coef_level_words = 128;

// preset_ptr's results: found (a1 on the record), or none, when the
// program has returned past the caller and the caller stops.
constexpr uint32_t k_preset_found = 0;
constexpr uint32_t k_preset_none = 1;

// d0 = program, d5 bit 0 = chip: the chip base and its variant byte, then
// prog_select.
uint32_t op8(snd_cpu* cpu);
// d0 = program on the chip the chip base names: 0x7F clears its DSP, the
// program loaded already is kept, any other is uploaded.
uint32_t prog_select(snd_cpu* cpu);
uint32_t upload(snd_cpu* cpu);
// a5 = chip base: a1 on the loaded program's preset record.
uint32_t preset_ptr(snd_cpu* cpu);
// d0 = variant, a5 = chip base: the preset walk.
uint32_t param_body(snd_cpu* cpu);
// a1 = preset record, a5 = chip base: the selected variant's return list.
uint32_t next_step(snd_cpu* cpu);
// a1 = preset record, d0 = value, d5 = parameter, a5 = chip base.
uint32_t coef_ramp(snd_cpu* cpu);
// d0 = MIDI pan, d5 = output, a5 = window base.
uint32_t effect_return_one(snd_cpu* cpu);
// Both chips' return lists again, chip 0 first.
uint32_t sys_dsp_common(snd_cpu* cpu);
