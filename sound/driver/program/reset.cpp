// The driver program's reset: both chips and their slots, the sound RAMs
// cleared, the vectors, the effect DSPs, the records and the tables copied
// from the ROM, sound setup 0, then interrupts on and the foreground loop.
// A warm restart runs the same sequence and keeps the byte at
// k_ram_level_adjust.
//
// Each step charges the cycles of its instructions as the program's code
// takes them; the calls go through snd_bsr (snd_call only where the
// voice tables are filled), so slice ends and interrupts fall inside the
// reset as anywhere else.
#include "sound/driver/program/reset.h"

#include <bit>

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/setups.h"
#include "sound/driver/cpu/charge.h"
#include "sound/ssp/front.h"

namespace {

// The calls of the reset's code: where each bsr stands and returns to.
struct call_site {
  uint32_t at;
  uint32_t target;
};
constexpr call_site k_call_vectors = {0x6001EC, k_pc_h_copy_vectors};
constexpr call_site k_call_slots = {0x6001F0, k_pc_h_init_slots_common};
constexpr call_site k_call_dsp_0 = {0x6001FC, k_pc_h_dsp_clear};
constexpr call_site k_call_dsp_1 = {0x600208, k_pc_h_dsp_clear};
constexpr call_site k_call_voices = {0x60020C, k_pc_h_init_voice_tables};
constexpr call_site k_call_streams = {0x600210, k_pc_h_init_stream_ids};
constexpr call_site k_call_tones = {0x600214, k_pc_h_copy_tone};
constexpr call_site k_call_tracks = {0x600218, k_pc_h_init_tracks};
constexpr call_site k_call_sine = {0x60021C, k_pc_h_copy_sine};
constexpr call_site k_call_program = {0x600220, k_pc_h_copy_program};
constexpr call_site k_call_chip_0 = {0x600272, k_pc_h_init_one_chip};
constexpr call_site k_call_chip_1 = {0x60027C, k_pc_h_init_one_chip};
constexpr call_site k_call_clear_streams = {0x60284A, k_pc_h_clear_stream_state};
constexpr uint32_t k_bsr_bytes = 4;
constexpr int32_t k_bsr_cycles = 18;

// The interrupt-register copy's set-up after the second chip's call.
constexpr uint32_t k_irq_copy_setup = 0x600280;
constexpr uint32_t k_irq_copy_loop = 0x60028C;

constexpr uint32_t k_delay_count = 0x4000;
constexpr uint32_t k_clear_longs = k_ram_cleared_bytes / 4 / 4;  // a quarter of a RAM
constexpr uint32_t k_irq_level_word_bytes = 2;

// A bsr of the reset's code: its charge, then the callee through the step
// loop, back at the instruction after it.
void bsr(snd_cpu* cpu, call_site call) {
  snd_cy(cpu, k_bsr_cycles);
  snd_bsr_call(cpu, call.at, call.at + k_bsr_bytes, call.target);
}

uint32_t bank_bits() { return snd_bus_rd8(k_rom_bank_bits); }

// d0 = 0, d0.b = the bank byte, written to the bank register.
void write_bank(snd_cpu* cpu) {
  cpu->d[0] = 0;
  snd_cy(cpu, 6);
  snd_set_byte(cpu->d[0], bank_bits());
  snd_cy(cpu, 16);
  snd_bus_wr8(k_bus_bank_register, uint32_t(cpu->d[0]));
  snd_cy(cpu, 16);
}

// ---- the reset's steps ----

void chips_quiet(snd_cpu* cpu) {
  for (uint32_t d = 0; d < 8; d++) cpu->d[d] = 0;
  for (uint32_t a = 0; a < 7; a++) cpu->a[a] = 0;
  cpu->a[5] = int32_t(k_window_1);
  snd_cy(cpu, 88);
  dev_wr8(k_window_1 + k_reg_master + 1, 0);
  snd_cy(cpu, 20);
  dev_wr8(k_window_2 + k_reg_master + 1, 0);
  snd_cy(cpu, 20);
  write_bank(cpu);
}

// 0x4001 turns of ror.l #8 and dbra: 557,094 cycles.
void delay(snd_cpu* cpu) {
  snd_set_word(cpu->d[7], k_delay_count);
  do {
    cpu->d[1] = int32_t(std::rotr(uint32_t(cpu->d[1]), 8));
    snd_cy(cpu, 24);
  } while (snd_dbra(cpu, 7));
}

void chips_ring(snd_cpu* cpu) {
  dev_wr16(k_window_1 + k_reg_master, 0x0300);
  snd_cy(cpu, 20);
  dev_wr16(k_window_2 + k_reg_master, 0x0300);
  snd_cy(cpu, 20);
  for (int nop = 0; nop < 4; nop++) snd_cy(cpu, 4);
  dev_wr16(k_window_1 + k_reg_ring, 0x0138);
  snd_cy(cpu, 20);
  dev_wr16(k_window_2 + k_reg_ring, 0x0138);
  snd_cy(cpu, 20);
}

// d4 = 0, or the kept byte when the warm-restart marker is there.
void kept_byte(snd_cpu* cpu) {
  cpu->d[4] = 0;
  snd_cy(cpu, 6);
  snd_cy(cpu, 24);
  if (snd_bcc(cpu, snd_bus_rd32(k_ram_marker) != k_marker_0, false)) return;
  snd_cy(cpu, 24);
  if (snd_bcc(cpu, snd_bus_rd32(k_ram_marker + 4) != k_marker_1, false)) return;
  snd_set_byte(cpu->d[4], snd_bus_rd8(k_ram_level_adjust));
  snd_cy(cpu, 12);
}

// Both RAMs below the DSP rings, a quarter at a time, each quarter followed
// by a bank write whose low nibble is 8, C, E, then F.
void clear_rams(snd_cpu* cpu) {
  cpu->a[0] = 0;
  snd_cy(cpu, 8);
  cpu->d[2] = 1;
  snd_cy(cpu, 4);
  do {
    cpu->d[6] = 3;
    snd_cy(cpu, 4);
    snd_set_byte(cpu->d[0], 0xF0);
    snd_cy(cpu, 8);
    do {
      snd_set_word(cpu->d[7], k_clear_longs - 1);
      snd_cy(cpu, 8);
      do {
        snd_bus_wr32(uint32_t(cpu->a[0]), 0);
        cpu->a[0] += 4;
        snd_cy(cpu, 20);
      } while (snd_dbra(cpu, 7));
      snd_set_byte(cpu->d[0], (uint32_t(cpu->d[0]) & 0xFF) >> 1);
      snd_cy(cpu, 8);
      snd_set_byte(cpu->d[1], uint32_t(cpu->d[0]) & 0x0F);
      snd_cy(cpu, 4 + 8);
      snd_set_byte(cpu->d[1], uint32_t(cpu->d[1]) | bank_bits());
      snd_cy(cpu, 16);
      snd_bus_wr8(k_bus_bank_register, uint32_t(cpu->d[1]));
      snd_cy(cpu, 16);
    } while (snd_dbra(cpu, 6));
    cpu->a[0] = int32_t(k_bus_ram2_base);
    snd_cy(cpu, 12);
  } while (snd_dbra(cpu, 2));
}

// Copies count longs from (a0)+ to (a1)+ at 20 cycles each, without the
// loop's dbra.
void copy_longs(snd_cpu* cpu, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    snd_bus_wr32(uint32_t(cpu->a[1]), snd_bus_rd32(uint32_t(cpu->a[0])));
    cpu->a[0] += 4;
    cpu->a[1] += 4;
    snd_cy(cpu, 20);
  }
}

}  // namespace

// ---- the reset ----

uint32_t h_reset(snd_cpu* cpu) {
  snd_sr_write(cpu, 0x2700);
  snd_cy(cpu, 16);
  chips_quiet(cpu);
  delay(cpu);
  chips_ring(cpu);
  kept_byte(cpu);
  clear_rams(cpu);
  snd_bus_wr8(k_ram_level_adjust, uint32_t(cpu->d[4]));
  snd_cy(cpu, 12);
  snd_bus_wr8(k_ram_master_scale, 0x40);
  snd_cy(cpu, 16);
  bsr(cpu, k_call_vectors);
  bsr(cpu, k_call_slots);
  snd_bus_wr32(k_chip_base, k_bus_ram1_base);
  snd_cy(cpu, 24);
  bsr(cpu, k_call_dsp_0);
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  snd_cy(cpu, 24);
  bsr(cpu, k_call_dsp_1);
  bsr(cpu, k_call_voices);
  bsr(cpu, k_call_streams);
  bsr(cpu, k_call_tones);
  return k_pc_g_reset_tracks;
}

uint32_t g_reset_tracks(snd_cpu* cpu) {
  bsr(cpu, k_call_tracks);
  return k_pc_h_reset_tail;
}

uint32_t h_reset_tail(snd_cpu* cpu) {
  bsr(cpu, k_call_sine);
  bsr(cpu, k_call_program);
  dev_wr8(k_window_1 + k_reg_master + 1, 0x0F);
  snd_cy(cpu, 20);
  dev_wr8(k_window_2 + k_reg_master + 1, 0x0F);
  snd_cy(cpu, 20);
  snd_bus_wr16(k_ram_ok_word, k_ok_word);
  snd_cy(cpu, 16);
  write_bank(cpu);
  return k_pc_g_reset_end;
}

// Drains up to four bytes the game sent during the reset, lets every
// interrupt level in (one pending now is taken at this charge) and enters
// the foreground loop at chip 0's first stream record.
uint32_t g_reset_end(snd_cpu* cpu) {
  for (int i = 0; i < 4; i++) {
    snd_set_byte(cpu->d[0], snd_common_get(0, 0x100 | (k_reg_midi_in & 0xFF)));
    snd_cy(cpu, 16);
  }
  snd_sr_write(cpu, 0x2000);
  snd_cy(cpu, 16);
  cpu->a[6] = int32_t(k_ram_streams);
  snd_cy(cpu, 8);
  snd_cy(cpu, 10);
  return k_pc_fg_entry;
}

uint32_t g_restart(snd_cpu* cpu) {
  cpu->a[7] = int32_t(k_ram_stack_top);
  snd_cy(cpu, 8);
  snd_bus_wr32(k_ram_marker, k_marker_0);
  snd_cy(cpu, 24);
  snd_bus_wr32(k_ram_marker + 4, k_marker_1);
  snd_cy(cpu, 24);
  snd_cy(cpu, 10);
  snd2_restart(cpu, k_pc_h_reset);
}

// ---- the chips ----

uint32_t h_init_slots_common(snd_cpu* cpu) {
  cpu->a[0] = int32_t(k_window_1);
  snd_cy(cpu, 12);
  bsr(cpu, k_call_chip_0);
  cpu->a[0] = int32_t(k_window_2);
  snd_cy(cpu, 12);
  bsr(cpu, k_call_chip_1);
  // SSP 1's timers, interrupt enables and levels; SSP 2's stay.
  cpu->a[1] = int32_t(k_rom_irq_words);
  cpu->a[0] = int32_t(k_window_1 + k_reg_irq_words);
  cpu->d[7] = int32_t(k_rom_irq_word_count - 1);
  snd_cyr(cpu, k_irq_copy_setup, k_irq_copy_loop);
  do {
    dev_wr16(uint32_t(cpu->a[0]), snd_bus_rd16(uint32_t(cpu->a[1])));
    cpu->a[0] += k_irq_level_word_bytes;
    cpu->a[1] += k_irq_level_word_bytes;
    snd_cy(cpu, 12);
  } while (snd_dbra(cpu, 7));
  return snd_rts(cpu);
}

// Every slot of the chip at a0 silenced and keyed off.
uint32_t h_init_one_chip(snd_cpu* cpu) {
  cpu->d[0] = 0x10;
  cpu->d[1] = -1;
  cpu->d[7] = int32_t(k_voices - 1);
  snd_cy(cpu, 12);
  do {
    const uint32_t slot = uint32_t(cpu->a[0]);
    cpu->d[6] = 15;
    cpu->d[2] = 0;
    snd_cy(cpu, 10);
    do {
      dev_put(slot, 0x100 | 0x15, uint32_t(cpu->d[2]));
      snd_set_byte(cpu->d[2], uint32_t(cpu->d[2]) + 8);
      snd_cy(cpu, 12 + 4);
    } while (snd_dbra(cpu, 6));
    dev_put32(slot, 0x200 | 0x0C, 0);
    snd_cy(cpu, 24);
    dev_put32(slot, 0x200 | 0x12, 0);
    snd_cy(cpu, 24);
    dev_put(slot, 0x100 | 0x0B, 0xFF);
    snd_cy(cpu, 12);
    dev_put(slot, 0x100 | 0x0D, 0xFF);
    snd_cy(cpu, 12);
    // KYONEX with KYONB clear: the chip applies every slot's key bit.
    dev_put(slot, 0x100 | 0x00, 0x10);
    snd_cy(cpu, 12);
    cpu->a[0] += int32_t(k_record_bytes);
    snd_cy(cpu, 8);
  } while (snd_dbra(cpu, 7));
  return snd_rts(cpu);
}

// The chip at the base in k_chip_base: the effect sends muted, every
// DSP register zeroed and the ring memory filled with 0x6000.
uint32_t h_dsp_clear(snd_cpu* cpu) {
  bsr(cpu, k_call_clear_streams);
  const uint32_t base = snd_bus_rd32(k_chip_base);
  cpu->a[3] = int32_t(k_window_1 + k_reg_dsp_first + base);
  snd_cy(cpu, 12 + 18);
  cpu->d[7] = int32_t((k_reg_dsp_end - k_reg_dsp_first) / 16 - 1);
  snd_cy(cpu, 8);
  do {
    for (int i = 0; i < 4; i++) {
      const uint32_t a = uint32_t(cpu->a[3]);
      dev_dsp_put(a, 0);
      dev_dsp_put(a + 2, 0);
      cpu->a[3] += 4;
      snd_cy(cpu, 20);
    }
  } while (snd_dbra(cpu, 7));
  cpu->a[1] = int32_t(k_ram_dsp_ring + base);
  snd_cy(cpu, 12 + 18);
  cpu->d[7] = int32_t(0x10000 / 16 - 1);
  snd_cy(cpu, 8);
  do {
    for (int i = 0; i < 4; i++) {
      snd_bus_wr32(uint32_t(cpu->a[1]), k_dsp_ring_fill);
      cpu->a[1] += 4;
      snd_cy(cpu, 20);
    }
  } while (snd_dbra(cpu, 7));
  return snd_rts(cpu);
}

uint32_t g_dsp_clear(snd_cpu* cpu) {
  snd_bus_wr8(k_ram_dsp_loaded, 0xFF);
  snd_cy(cpu, 16);
  return k_pc_h_dsp_clear;
}

// Slots 0-17 of the chip: byte 0x17 (their effect send and pan) cleared,
// which mutes the DSP's 16 effect outputs and 2 external inputs.
uint32_t h_clear_stream_state(snd_cpu* cpu) {
  cpu->d[4] = int32_t(k_window_offset);
  cpu->a[5] = int32_t(snd_bus_rd32(k_chip_base));
  cpu->d[7] = 17;
  snd_cy(cpu, 32);
  do {
    dev_put(uint32_t(cpu->a[5] + cpu->d[4]), 0x100 | 0x17, 0);
    snd_cy(cpu, 18);
    snd_set_word(cpu->d[4], uint32_t(cpu->d[4]) + k_record_bytes);
    snd_cy(cpu, 8);
  } while (snd_dbra(cpu, 7));
  return snd_rts(cpu);
}

uint32_t h_copy_vectors(snd_cpu* cpu) {
  cpu->a[1] = int32_t(k_ram_vectors);
  cpu->a[0] = int32_t(k_rom_vectors);
  cpu->d[7] = int32_t(k_vector_longs - 1);
  snd_cy(cpu, 24);
  do copy_longs(cpu, 1);
  while (snd_dbra(cpu, 7));
  return snd_rts(cpu);
}

// ---- the records ----

uint32_t h_fill_slot_ptrs(snd_cpu* cpu) {
  cpu->d[7] = int32_t(k_voices - 1);
  snd_cy(cpu, 4);
  do {
    snd_bus_wr32(uint32_t(cpu->a[4]), uint32_t(cpu->d[0]));
    cpu->a[4] += int32_t(k_record_bytes);
    snd_set_word(cpu->d[0], uint32_t(cpu->d[0]) + k_record_bytes);
    snd_cy(cpu, 28);
  } while (snd_dbra(cpu, 7));
  return snd_rts(cpu);
}

uint32_t h_init_voice_tables(snd_cpu* cpu) {
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[0] = int32_t(k_window_1);
  snd_cy(cpu, 20);
  snd_cy(cpu, k_bsr_cycles);
  snd_call(cpu, k_pc_h_fill_slot_ptrs);
  cpu->a[4] = int32_t(k_bus_ram2_base + k_ram_voices);
  cpu->d[0] = int32_t(k_window_2);
  snd_cy(cpu, 42 - k_bsr_cycles);
  snd_cy(cpu, k_bsr_cycles);
  snd_call(cpu, k_pc_h_fill_slot_ptrs);
  // The top LD stream buffers start free; 32 and more leave all free.
  snd_set_byte(cpu->d[0], snd_bus_rd8(k_rom_ld));
  const uint32_t shift = uint32_t(cpu->d[0]) & 63;
  cpu->d[1] = int32_t(shift < 32 ? 0xFFFFFFFFu >> shift : 0);
  snd_cy(cpu, 28 + int32_t(2 * shift));
  snd_bus_wr32(k_bus_ram1_base + k_ram_stream_mask, uint32_t(cpu->d[1]));
  snd_bus_wr32(k_bus_ram2_base + k_ram_stream_mask, uint32_t(cpu->d[1]));
  snd_bus_wr8(k_ram_bank_pattern, 0x77);
  snd_bus_wr8(k_bus_ram1_base + k_ram_tone_set, 0x7F);
  snd_bus_wr8(k_bus_ram2_base + k_ram_tone_set, 0x7F);
  snd_bus_wr8(k_bus_ram1_base + k_ram_dsp_loaded, 0xFF);
  snd_bus_wr8(k_bus_ram2_base + k_ram_dsp_loaded, 0xFF);
  snd_cy(cpu, 124);
  return snd_rts(cpu);
}

// Each stream record's monitor byte: 8 x (i + 1) modulo 256.
uint32_t h_init_stream_ids(snd_cpu* cpu) {
  const uint32_t bases[] = {k_bus_ram1_base, k_bus_ram2_base};
  for (uint32_t base : bases) {
    cpu->a[1] = int32_t(base + k_ram_streams);
    snd_set_byte(cpu->d[2], 8);
    cpu->d[7] = int32_t(k_voices - 1);
    snd_cy(cpu, base == k_bus_ram1_base ? 20 : 24);
    do {
      snd_bus_wr8(uint32_t(cpu->a[1]) + k_stream_monitor, uint32_t(cpu->d[2]));
      snd_set_byte(cpu->d[2], uint32_t(cpu->d[2]) + 8);
      cpu->a[1] += int32_t(k_record_bytes);
      snd_cy(cpu, 24);
    } while (snd_dbra(cpu, 7));
  }
  return snd_rts(cpu);
}

// The tone table into each RAM: its first long (first and last tone
// numbers), then low word + 1 entries of 12 bytes.
uint32_t h_copy_tone(snd_cpu* cpu) {
  snd_cy(cpu, 16);
  if (snd_bcc(cpu, snd_bus_rd8(k_rom_tone_table) & 0x80, false)) return snd_rts(cpu);
  const uint32_t bases[] = {k_bus_ram1_base, k_bus_ram2_base};
  for (uint32_t base : bases) {
    cpu->a[1] = int32_t(base + k_ram_tones);
    cpu->a[0] = int32_t(snd_bus_rd32(k_rom_tone_table));
    snd_cy(cpu, 20);
    cpu->d[7] = int32_t(snd_bus_rd32(uint32_t(cpu->a[0])));
    snd_cy(cpu, 12);
    copy_longs(cpu, 1);
    do copy_longs(cpu, 3);
    while (snd_dbra(cpu, 7));
  }
  return snd_rts(cpu);
}

uint32_t h_copy_sine(snd_cpu* cpu) {
  const uint32_t bases[] = {k_bus_ram1_base, k_bus_ram2_base};
  for (uint32_t base : bases) {
    cpu->a[1] = int32_t(base + k_ram_sine);
    cpu->a[0] = int32_t(k_rom_sine);
    snd_cy(cpu, 12 + 12);
    snd_set_word(cpu->d[7], k_sine_bytes / 8 - 1);
    snd_cy(cpu, 8);
    do copy_longs(cpu, 2);
    while (snd_dbra(cpu, 7));
  }
  return snd_rts(cpu);
}

uint32_t h_copy_program(snd_cpu* cpu) {
  cpu->a[0] = int32_t(snd_bus_rd32(k_rom_copy_source));
  cpu->a[1] = int32_t(snd_bus_rd32(k_rom_copy_dest));
  snd_cy(cpu, 40);
  cpu->d[7] = int32_t(snd_bus_rd32(k_rom_copy_length));
  snd_cy(cpu, 20);
  do {
    snd_bus_wr8(uint32_t(cpu->a[1]), snd_bus_rd8(uint32_t(cpu->a[0])));
    cpu->a[0] += 1;
    cpu->a[1] += 1;
    snd_cy(cpu, 12);
  } while (snd_dbra(cpu, 7));
  return snd_rts(cpu);
}

namespace {

// The track records cleared, then each track's preset when the ROM has a
// preset table.
void init_track_presets(snd_cpu* cpu) {
  cpu->a[2] = int32_t(k_ram_tracks);
  cpu->d[7] = int32_t(k_tracks * k_track_bytes / 4 - 1);
  snd_cy(cpu, 12);
  do {
    snd_bus_wr32(uint32_t(cpu->a[2]), 0);
    cpu->a[2] += 4;
    snd_cy(cpu, 20);
  } while (snd_dbra(cpu, 7));
  const uint32_t presets = snd_bus_rd32(k_rom_preset_table);
  cpu->d[7] = cpu->a[3] = int32_t(presets);
  snd_cy(cpu, 24);
  if (snd_bcc(cpu, int32_t(presets) < 0, false)) return;
  cpu->a[2] = int32_t(k_ram_tracks);
  cpu->a[1] = int32_t(snd_bus_rd32(k_rom_track_presets));
  cpu->d[7] = int32_t(k_tracks - 1);
  snd_cy(cpu, 32);
  do {
    const uint32_t number = snd_bus_rd8(uint32_t(cpu->a[1]));
    cpu->a[1] += 1;
    cpu->d[0] = int32_t(number);
    snd_cy(cpu, 14);
    const uint32_t track = uint32_t(cpu->a[2]);
    if (snd_bcc(cpu, number & 0x80, false)) {
      cpu->a[2] += int32_t(k_track_bytes);
      snd_cy(cpu, 8);
      continue;
    }
    snd_bus_wr8(track + k_track_preset, number);
    snd_cy(cpu, 12);
    snd_set_word(cpu->d[0], uint32_t(cpu->d[0]) * 4);
    snd_cy(cpu, 10);
    const int32_t index = int16_t(uint16_t(cpu->d[0]));
    cpu->a[4] = int32_t(snd_bus_rd32(uint32_t(cpu->a[3] + index + 2)));
    snd_cy(cpu, 18);
    const uint32_t preset = uint32_t(cpu->a[4]);
    snd_bus_wr8(track + k_track_preset_b2, snd_bus_rd8(preset + 2));
    snd_cy(cpu, 20);
    snd_bus_wr8(track + k_track_preset_b3, snd_bus_rd8(preset + 3));
    snd_cy(cpu, 20);
    snd_bus_wr8(track + k_track_ff, 0xFF);
    snd_cy(cpu, 16);
    cpu->a[2] += int32_t(k_track_bytes);
    snd_cy(cpu, 8);
  } while (snd_dbra(cpu, 7));
}

// The reset's part block, its records ending at k_ram_parts_end. The ROM
// supplies at most k_parts_max; a larger count starts the records below
// k_ram_parts, over what lies there, as the program's code does.
void init_parts(snd_cpu* cpu) {
  cpu->a[2] = int32_t(k_ram_parts);
  uint32_t a1 = snd_bus_rd32(k_rom_setup_table);
  a1 += snd_bus_rd16(a1 + 2);
  const uint32_t n = snd_bus_rd16(a1);
  cpu->a[1] = int32_t(a1 + 2);
  snd_set_word(cpu->d[7], n);
  snd_cy(cpu, 66);
  if (snd_bcc(cpu, n == 0, false)) return;
  cpu->a[2] = int32_t(k_ram_parts_end - k_record_bytes * n);
  snd_set_word(cpu->d[7], n - 1);
  do {
    cpu->d[6] = 15;
    do {
      snd_bus_wr8(uint32_t(cpu->a[2]), snd_bus_rd8(uint32_t(cpu->a[1])));
      cpu->a[1] += 1;
      cpu->a[2] += 1;
      snd_cy(cpu, 12);
    } while (snd_dbra(cpu, 6));
    for (int i = 0; i < 4; i++) {
      snd_bus_wr32(uint32_t(cpu->a[2]), 0);
      cpu->a[2] += 4;
      snd_cy(cpu, 20);
    }
  } while (snd_dbra(cpu, 7));
}

}  // namespace

// Ends by branching to sound setup 0, whose rts returns to this routine's
// caller.
uint32_t h_init_tracks(snd_cpu* cpu) {
  init_track_presets(cpu);
  init_parts(cpu);
  snd_bus_wr32(k_bus_ram1_base + k_ram_free_search, k_bus_ram1_base + k_ram_voices);
  snd_cy(cpu, 24);
  snd_bus_wr32(k_bus_ram2_base + k_ram_free_search, k_bus_ram2_base + k_ram_voices);
  snd_cy(cpu, 28);
  snd_bus_wr8(k_ram_master_volume, 0xFF);
  snd_cy(cpu, 16);
  cpu->d[0] = 0;
  snd_cy(cpu, 6);
  snd_cy(cpu, 10);
  return k_pc_h_op7;
}

SND_HAND_TABLE(snd_hand_boot, SND_HAND_BOOT_ROWS)
SND_HAND_TABLE(snd_hand_init, SND_HAND_INIT_ROWS)
SND_HAND_TABLE(snd_hand_glue, SND_HAND_GLUE_ROWS)
