// A driver program a note plays through, from the program's own reset: the
// image's tables and, once the reset has run, part 0 with its program, for
// the tests that send a note the whole way from SSP 1's MIDI input.
#pragma once
#include <cstdint>

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/reset.h"
#include "sound/driver/cpu/bus.h"
#include "tests/sound/driver/drv_rig.h"
#include "tests/support/sound/snd_program.h"

namespace kt_test {

// The program table lies in RAM 1, as the reset leaves it to the host.
constexpr uint32_t k_note_programs = 0x4000;

// The image: a velocity curve, the program table, a key byte per note (its
// octave and semitone), FNS 0x100 + k and one rate for every step, quick
// release times, MIDI in alone enabled at level 5, the program's own reset
// with no tone table, DSP program or preset, and a setup 0 that leaves the
// master, tone sets and parts and clears both DSPs (with the choice's
// closing run where it goes on). A test overwrites what it needs other.
inline void note_program(snd_program& p) {
  constexpr uint32_t curves = 0x607000, setups = 0x607800;
  p.u32(k_rom_velocity, curves).u16(curves + 2, 0x10);
  for (uint32_t v = 0; v < 128; v++) p.u8(curves + 0x10 + v, 2 * v + 1);
  p.u32(k_rom_program_table, k_note_programs);
  for (uint32_t n = 0; n < 128; n++) p.u8(k_rom_keys + n, (n / 12) << 4 | (n % 12));
  for (uint32_t k = 0; k < 192; k++) p.u16(k_rom_fns + 2 * k, 0x100 + k).u16(k_rom_rates + 2 * k, 0x4000);
  for (uint32_t r = 0; r < 32; r++) p.u16(k_rom_release_times + 2 * r, 4);
  p.u16(k_rom_irq_words + 2 * 3, 0x0008).u16(k_rom_irq_words + 2 * 6, 0x0008).u16(k_rom_irq_words + 2 * 8, 0x0008);
  p.autovector(5, k_pc_h_midi_in);
  p.reset(k_ram_stack_top, k_pc_h_reset).u32(k_rom_tone_table, 0x80000000);
  p.u32(k_rom_dsp_programs, 0xFFFFFFFF).u32(k_rom_preset_table, 0xFFFFFFFF);
  p.u32(k_rom_setup_table, setups).u16(setups + 4, 8).words(setups + 8, {0x8080, 0x0080, 0x8000, 0x8000});
  p.words(k_pc_prog_end, {0x46FC, 0x2000, 0x4E75});
}

// After the reset: part 0 on channel 0 playing program 0, whose one
// layered record gives every note tone 0 (its sample is the test's), with
// the attack at once and a quick release.
inline void note_part() {
  const uint32_t part = part_at(0);
  snd_bus_wr8(part + part_record::pflags, k_part_kept);
  snd_bus_wr8(part + part_record::pchannel, 0);
  snd_bus_wr8(part + part_record::pvolume, 0xFF);
  snd_bus_wr8(part + part_record::ppan, 0xE0 | 0x08);
  snd_bus_wr16(k_note_programs + 2, 0x10);
  const uint32_t record = k_note_programs + 0x10;
  snd_bus_wr8(record, 127);
  snd_bus_wr16(record + 4, 0);
  snd_bus_wr16(record + 6, 0x001F);
  snd_bus_wr16(record + 8, 0x001F);
  snd_bus_wr16(k_ram_tones, 0);
  snd_bus_wr16(k_ram_tones + 2, 0);
}

}  // namespace kt_test
