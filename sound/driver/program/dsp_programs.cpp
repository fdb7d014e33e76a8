// The DSP programs, presets and effect returns (dsp_programs.h).
#include "sound/driver/program/dsp_programs.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_image.h"
#include "sound/driver/program/parts.h"
#include "sound/driver/program/reset.h"
#include "sound/driver/program/system.h"

namespace {

// The calls of the code, by where their bsr stands.
constexpr uint32_t k_call_clear = 0x602806;      // prog_select: bsr g_dsp_clear
constexpr uint32_t k_call_dsp_clear = 0x60282A;  // upload: bsr h_dsp_clear
constexpr uint32_t k_call_decode = 0x60283A;     // upload: bsr h_decode_entry, back at the close

constexpr uint32_t k_coef_area = k_window_1 + k_reg_dsp_first;  // 0x100700
constexpr uint32_t k_madrs_area = k_coef_area + 0x80;           // 0x100780
constexpr uint32_t k_reg_return = 0x17;  // a slot's byte: EFSDL bits 7-5, EFPAN bits 4-0
constexpr uint32_t k_return_full = 0xE0;  // level 7, centre pan
constexpr uint32_t k_return_level_bits = 0xE0;
constexpr uint32_t k_madrs_add_base = 0x20;

constexpr uint32_t k_preset_entries = 8;

// A parameter entry's words by its type: coefficients, then ring
// addresses; a type with none of either ends the walk.
struct entry_words {
  uint32_t coef, madrs;
};
// The counts must match the variant data exactly, because entry_put moves a1 on by two bytes a
// word and the next entry starts where this one ended. Type 4 takes 3 + 2 words, so 10 bytes.
entry_words words_of(uint32_t type) {
  switch (type) {
    case 1: return {1, 0};
    case 2: return {10, 7};
    case 4: return {3, 2};
    case 13: return {2, 0};
    case 14: return {5, 0};
    case 16: return {5, 0};
    case 22: return {38, 1};
    default: return {0, 0};
  }
}

uint32_t table() { return snd_bus_rd32(k_rom_dsp_programs); }

// The first variant block of the record at a (4(N + 2) on), plus variant
// v's offset: the mulu by the block size charged.
uint32_t variant_block(snd_cpu* cpu, uint32_t record, uint32_t v) {
  // The record's 8-byte head and its N four-byte entries come before the blocks. With N = 3, a
  // block size of 0x20 and v = 2 the result is record + 20 + 64. The range of v is not tested
  // here; param_body does that before it stores the variant.
  const uint32_t n = snd_bus_rd8(record);
  const uint32_t size = snd_bus_rd8(record + 5);
  snd_cy(cpu, 8 + 4 + 4 + 12);
  snd_cy(cpu, 38 + snd_mulu_extra(size));
  return record + 4 * (n + 2) + ((v & 0xFFFF) * size);
}

// A slot's byte 0x17 written on the chip of window: a slot register when
// the address falls in the slot area, the general path otherwise.
void return_put(uint32_t address, uint32_t value) {
  // The slot's base is the address with its low five bits cleared: 0x100077 is byte 0x17 of the
  // slot at 0x100060.
  if ((address & 0xC00) == 0 && snd_chip_of(address) >= 0) {
    dev_put(address & ~0x1Fu, 0x100 | k_reg_return, value);
  } else {
    dev_wr8(address, value);
  }
}

// preset_ptr called natively: its bsr, and whether the caller goes on.
bool preset_call(snd_cpu* cpu) {
  // On false, preset_ptr has already charged the return past the caller, so callers leave at once
  // without snd_an_rts of their own.
  snd_cy(cpu, k_an_bsr_cycles);
  return preset_ptr(cpu) == k_preset_found;
}

// One entry's words from the variant data at a1 to area + offset on.
void entry_put(snd_cpu* cpu, uint32_t area, uint32_t offset, uint32_t count, uint32_t add) {
  // a1 is left after the last word read, which lets ring addresses follow coefficients and one
  // entry follow another. a0 stays on the area's start; the register is reached through offset.
  cpu->a[0] = int32_t(area + snd_an_chip_base());
  snd_cy(cpu, 12 + 18);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t word = (snd_bus_rd16(uint32_t(cpu->a[1])) + add) & 0xFFFF;
    cpu->a[1] += 2;
    dev_dsp_put(uint32_t(cpu->a[0]) + offset + 2 * i, word);
    snd_cy(cpu, add ? 12 + 4 + 14 : 18);
  }
}

// Either chip's coef_ramp after preset_ptr: a5 set by the caller.
void coef_ramp_call(snd_cpu* cpu) {
  snd_cy(cpu, k_an_bsr_cycles);
  if (preset_call(cpu)) (void)coef_ramp(cpu);
}

// A chip base by bit 0 of d5, which keeps only that bit of its low byte:
// the chip base long and the chip's variant byte 0.
uint32_t chip_from_n(snd_cpu* cpu) {
  cpu->d[5] = int32_t(uint32_t(cpu->d[5]) & 0xFFFFFF01u);
  const uint32_t base = (cpu->d[5] & 1) ? k_bus_ram2_base : k_bus_ram1_base;
  snd_bus_wr32(k_chip_base, base);
  snd_cy(cpu, 8 + 10 + 28);
  return base;
}

}  // namespace

// ---- program choice and upload ----

uint32_t op8(snd_cpu* cpu) {
  // The variant byte goes to 0 even when prog_select then finds the program already loaded and
  // uploads nothing.
  const uint32_t base = chip_from_n(cpu);
  snd_bus_wr8(base + k_ram_dsp_variant, 0);
  snd_cy(cpu, 16 + 10);
  return prog_select(cpu);
}

uint32_t prog_select(snd_cpu* cpu) {
  // This raises the interrupt mask to level 2. Each way out of here and of upload returns
  // k_pc_prog_end, where interrupts are opened again, so a new exit has to do the same.
  snd_sr_write(cpu, 0x2200);
  snd_cy(cpu, 16);
  const uint32_t base = snd_an_chip_base();
  cpu->a[3] = int32_t(k_coef_area + base);
  snd_cy(cpu, 12 + 18);
  const uint32_t p = snd_an_low_byte(cpu->d[0]);
  snd_cy(cpu, 8);
  if (!snd_bcc(cpu, p != 0x7F, false)) {
    snd_an_call(cpu, k_call_clear, k_pc_g_dsp_clear);
    snd_cy(cpu, 10);
    return k_pc_prog_end;
  }
  cpu->a[0] = int32_t(base);
  snd_cy(cpu, 12 + 4);
  // Choosing the loaded program again leaves the registers alone, including coefficients that a
  // preset walk or coef_ramp has rewritten since the upload.
  if (snd_bcc(cpu, snd_bus_rd8(base + k_ram_dsp_loaded) == p, false)) return k_pc_prog_end;
  return upload(cpu);
}

uint32_t upload(snd_cpu* cpu) {
  const uint32_t programs = table();
  cpu->a[2] = int32_t(programs);
  cpu->d[1] = int32_t(programs);
  snd_cy(cpu, 16 + 4);
  if (snd_bcc(cpu, int32_t(programs) < 0, false)) return k_pc_prog_end;
  const uint32_t p = uint32_t(cpu->d[0]) & 0xFFFF;
  snd_cy(cpu, 8);
  // The table's first word is itself a valid number: if it is 5, programs 0 to 5 go on and 6
  // leaves with nothing changed.
  if (snd_bcc(cpu, int16_t(p) > int16_t(snd_bus_rd16(programs)), false)) return k_pc_prog_end;
  cpu->d[1] = int32_t(p);
  // The offset word for program 2 is at table + 6. a2 and d0 have to come through the clear
  // unchanged, since h_decode_entry forms the image's address as a2 + d0 + 2, the 2 stepping over
  // the block's first word.
  snd_set_word(cpu->d[0], snd_bus_rd16(programs + 2 + 2 * p));
  snd_cy(cpu, 4 + 4 + 14);
  snd_an_call(cpu, k_call_dsp_clear, k_pc_h_dsp_clear);
  const uint32_t base = snd_an_chip_base();
  cpu->a[0] = int32_t(base);
  // The number is stored before the decode because the decoder's end code goes on to h_param_write
  // with d0 = 0. preset_ptr finds the record there through this byte, so variant 0 of the new
  // program is applied.
  snd_bus_wr8(base + k_ram_dsp_loaded, p);
  cpu->a[0] += int32_t(k_coef_area);
  snd_cy(cpu, 16 + 14 + 14);
  snd_an_call(cpu, k_call_decode, k_pc_h_decode_entry);
  return k_pc_prog_end;
}

// ---- the preset ----

uint32_t preset_ptr(snd_cpu* cpu) {
  const uint32_t programs = table();
  cpu->a[1] = int32_t(programs);
  cpu->d[1] = int32_t(programs);
  snd_cy(cpu, 16 + 4);
  bool none = snd_bcc(cpu, int32_t(programs) < 0, false);
  if (!none) {
    const uint32_t p = snd_bus_rd8(uint32_t(cpu->a[5]) + k_ram_dsp_loaded);
    cpu->d[1] = int32_t(p);
    snd_cy(cpu, 4 + 14);
    // A loaded byte with bit 7 set means there is no program to look up, the same result as a
    // negative table pointer.
    none = snd_bcc(cpu, (p & 0x80) != 0, false);
    if (!none) {
      snd_set_word(cpu->d[1], 2 * p);
      // Two signed 16-bit steps lead to the record: from the table to the block, then by the
      // block's first word. For program 3 with 0x100 at table + 8 and 0x40 at the block's start,
      // a1 ends at table + 0x140.
      cpu->a[1] += int16_t(snd_bus_rd16(programs + 2 + 2 * p));
      cpu->a[1] += int16_t(snd_bus_rd16(uint32_t(cpu->a[1])));
      snd_cy(cpu, 4 + 18 + 12);
      (void)snd_an_rts(cpu);
      return k_preset_found;
    }
  }
  // addq.l #4,a7 and rts: back past the caller.
  snd_cy(cpu, 8 + k_an_rts_cycles);
  return k_preset_none;
}

uint32_t param_body(snd_cpu* cpu) {
  if (!preset_call(cpu)) return 0;
  const uint32_t record = uint32_t(cpu->a[1]);
  cpu->a[2] = cpu->a[3] = int32_t(record);
  snd_cy(cpu, 4 + 4);
  const uint32_t v = snd_an_low_byte(cpu->d[0]);
  snd_cy(cpu, 12);
  // The highest variant is itself allowed: with 3 in the record, 3 goes on and 4 returns before
  // anything is written.
  if (snd_bcc(cpu, int8_t(snd_bus_rd8(record + 4)) < int8_t(v), false)) return snd_an_rts(cpu);
  const uint32_t chip = uint32_t(cpu->a[5]);
  // Kept so that next_step, also when sys_dsp_common calls it later, finds the return list of this
  // variant.
  snd_bus_wr8(chip + k_ram_dsp_variant, v);
  snd_cy(cpu, 12);
  cpu->a[1] = int32_t(variant_block(cpu, record, uint32_t(cpu->d[0])));
  const uint32_t n = snd_bus_rd8(record);
  const uint32_t madrs_base = snd_bus_rd16(record + 2);
  // The loop runs d7 + 1 times, so N - 1 gives one round an entry; N has to be at least 1.
  snd_set_word(cpu->d[7], (n - 1) & 0xFFFF);
  cpu->a[2] = int32_t(record + k_preset_entries);
  snd_cy(cpu, 12 + 4 + 8);
  do {
    const uint32_t entry = uint32_t(cpu->a[2]);
    const uint32_t head = snd_bus_rd8(entry);
    const entry_words w = words_of(head & 0x1F);
    snd_cy(cpu, 12 + 8 + 10);
    // Entries already written stay, but the return list is not sent, as this leaves before
    // next_step.
    if (w.coef == 0) return k_pc_walk_stopped;
    entry_put(cpu, k_coef_area, snd_bus_rd8(entry + 2), w.coef, 0);
    if (w.madrs) {
      // words_of sees only bits 0-4, so bit 5 is tested apart. A type byte of 0x24 is type 4 with
      // the base added to its two ring addresses.
      const uint32_t add = (head & k_madrs_add_base) ? madrs_base : 0;
      snd_cy(cpu, 12 + 10);
      entry_put(cpu, k_madrs_area, snd_bus_rd8(entry + 3), w.madrs, add);
    }
    cpu->a[2] += 4;
    snd_cy(cpu, 8 + 10);
  } while (snd_dbra(cpu, 7));
  // entry_put has moved a1 through the variant data, and next_step needs it on the record again.
  if (!preset_call(cpu)) return 0;
  snd_cy(cpu, k_an_bsr_cycles);
  (void)next_step(cpu);
  return snd_an_rts(cpu);
}

uint32_t next_step(snd_cpu* cpu) {
  const uint32_t record = uint32_t(cpu->a[1]);
  const uint32_t chip = uint32_t(cpu->a[5]);
  const uint32_t variant = snd_bus_rd8(chip + k_ram_dsp_variant);
  uint32_t list = variant_block(cpu, record, variant) + snd_bus_rd8(record + 6);
  snd_cy(cpu, 12 + 8);
  snd_set_word(cpu->d[7], snd_bus_rd16(list));
  list += 2;
  // From here a5 is a register window and no longer a chip base, so a caller has to set it again
  // before another preset_ptr.
  cpu->a[5] += int32_t(k_window_offset);
  snd_cy(cpu, 8 + 8 + 16);
  const bool pan_mode = snd_bus_rd8(k_ram_mono) != 0;
  do {
    const uint32_t slot = snd_bus_rd8(list);
    uint32_t value = snd_bus_rd8(list + 1);
    list += 2;
    snd_cy(cpu, 8 + 8 + 16);
    if (!snd_bcc(cpu, !pan_mode, false)) {
      // In pan mode the pair is still read, to keep the list in step, but its level and pan give
      // way to one fixed value.
      value = k_return_full;
      snd_cy(cpu, 4);
    }
    return_put(uint32_t(cpu->a[5]) + 32 * slot + k_reg_return, value);
    snd_cy(cpu, 6 + 8 + 14);
  } while (snd_dbra(cpu, 7));
  cpu->a[1] = int32_t(list);
  return snd_an_rts(cpu);
}

// ---- one parameter, one output ----

uint32_t coef_ramp(snd_cpu* cpu) {
  const uint32_t record = uint32_t(cpu->a[1]);
  // The first two entries are never searched: a2 starts 8 bytes past the first, and N - 3 in d7
  // gives N - 2 rounds. With N = 5, entries 2, 3 and 4 are tried.
  cpu->d[7] = int32_t((snd_bus_rd8(record) - 3) & 0xFFFF);
  snd_set_byte(cpu->d[5], snd_an_low_byte(cpu->d[5]) & 0x0F);
  const uint32_t parameter = snd_an_low_byte(cpu->d[5]);
  cpu->a[2] = int32_t(record + k_preset_entries + 8);
  snd_cy(cpu, 4 + 8 + 12 + 8);
  do {
    const uint32_t entry = uint32_t(cpu->a[2]);
    snd_cy(cpu, 12);
    // The whole byte is compared, so only a plain single-coefficient entry without bit 5 matches.
    // The first match ends the search; with none, nothing is written.
    if (snd_bcc(cpu, snd_bus_rd8(entry) == 1, false)) {
      snd_cy(cpu, 12);
      if (snd_bcc(cpu, snd_bus_rd8(entry + 1) == parameter, false)) {
        const uint32_t x = snd_an_low_byte(cpu->d[0]);
        // The byte offset wraps at 256, which keeps the index within 128 words: 0x40 reads word
        // 64, and 0xC0 reads it too.
        const uint32_t level = snd_bus_rd16(k_rom_coef_levels + ((2 * x) & 0xFF));
        dev_dsp_put(uint32_t(cpu->a[5]) + k_coef_area + snd_bus_rd8(entry + 2), level);
        snd_cy(cpu, 4 + 14 + 12 + 12 + 14);
        return snd_an_rts(cpu);
      }
    }
    cpu->a[2] += 4;
    snd_cy(cpu, 8);
  } while (snd_dbra(cpu, 7));
  return snd_an_rts(cpu);
}

uint32_t effect_return_one(snd_cpu* cpu) {
  snd_cy(cpu, 16);
  // In pan mode the value next_step wrote must stand, so a pan request is dropped.
  if (snd_bcc(cpu, snd_bus_rd8(k_ram_mono) != 0, false)) return snd_an_rts(cpu);
  cpu->d[2] = cpu->d[5];
  snd_set_byte(cpu->d[2], snd_an_low_byte(cpu->d[2]) & 0x0F);
  const uint32_t shifted = (uint32_t(cpu->d[2]) << 5) & 0xFFFF;
  snd_set_word(cpu->d[2], shifted);
  snd_cy(cpu, 4 + 8 + 6 + 10);
  // Output 3 gives 0x60, the start of its 32-byte slot. a5 itself moves, so op10 loads it anew for
  // the second chip.
  cpu->a[5] += int16_t(uint16_t(shifted));
  snd_cy(cpu, 8);
  const uint32_t slot = uint32_t(cpu->a[5]) + k_reg_return;
  const uint32_t kept = dev_rd8(slot) & k_return_level_bits;
  // The level is kept and the pan cleared first; the decoded pan is then put in by a second write.
  // A byte 0xA7 becomes 0xA0, then 0xAF if the decoder leaves 0x0F in d0.
  return_put(slot, kept);
  snd_cy(cpu, 20 + k_an_bsr_cycles);
  (void)snd_pan_decode(cpu);
  return_put(slot, kept | snd_an_low_byte(cpu->d[0]));
  snd_cy(cpu, 16);
  return snd_an_rts(cpu);
}

uint32_t sys_dsp_common(snd_cpu* cpu) {
  for (const uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
    cpu->a[5] = int32_t(base);
    snd_cy(cpu, 12 + k_an_bsr_cycles);
    // A chip without a preset is passed over and the other one is still served.
    if (preset_call(cpu)) (void)next_step(cpu);
  }
  return snd_an_rts(cpu);
}

// ---- the handler entries ----

namespace {

uint32_t op11(snd_cpu* cpu) {
  cpu->a[5] = int32_t((cpu->d[5] & 1) ? k_bus_ram2_base : k_bus_ram1_base);
  snd_cy(cpu, 8 + 10 + 12);
  return param_body(cpu);
}

uint32_t param_write(snd_cpu* cpu) {
  cpu->a[5] = int32_t(snd_an_chip_base());
  snd_cy(cpu, 16);
  return param_body(cpu);
}

uint32_t next_step_entry(snd_cpu* cpu) {
  if (!preset_call(cpu)) return 0;
  return next_step(cpu);
}

uint32_t coef_ramp_entry(snd_cpu* cpu) {
  if (!preset_call(cpu)) return 0;
  return coef_ramp(cpu);
}

uint32_t op9(snd_cpu* cpu) {
  cpu->a[5] = int32_t(k_bus_ram1_base);
  snd_cy(cpu, 4);
  coef_ramp_call(cpu);
  cpu->a[5] = int32_t(k_bus_ram2_base);
  snd_cy(cpu, 12);
  coef_ramp_call(cpu);
  return snd_an_rts(cpu);
}

uint32_t op10(snd_cpu* cpu) {
  // The pan is saved because snd_pan_decode leaves its result in d0, while the second chip needs
  // the original value. d5 needs no copy, as effect_return_one works on d2.
  cpu->d[3] = cpu->d[0];
  cpu->a[5] = int32_t(k_window_1);
  snd_cy(cpu, 4 + 12 + k_an_bsr_cycles);
  (void)effect_return_one(cpu);
  cpu->a[5] = int32_t(k_window_2);
  cpu->d[0] = cpu->d[3];
  snd_cy(cpu, 12 + 4 + k_an_bsr_cycles);
  (void)effect_return_one(cpu);
  return snd_an_rts(cpu);
}

uint32_t pan_mode(snd_cpu* cpu, uint32_t on) {
  // The flag has to be stored before the lists are sent, since next_step reads it. Turning the
  // mode off thus brings back the levels and pans of each chip's stored variant, in place of pans
  // set through op10.
  snd_bus_wr8(k_ram_mono, on);
  snd_cy(cpu, on ? 20 : 16 + 10);
  return sys_dsp_common(cpu);
}
uint32_t sys6(snd_cpu* cpu) { return pan_mode(cpu, 0); }
uint32_t sys7(snd_cpu* cpu) { return pan_mode(cpu, 1); }

}  // namespace

uint32_t h_op8(snd_cpu* cpu) { return snd_popping_entry<op8>(cpu); }
uint32_t h_prog_select(snd_cpu* cpu) { return snd_popping_entry<prog_select>(cpu); }
uint32_t h_upload(snd_cpu* cpu) { return snd_popping_entry<upload>(cpu); }
uint32_t h_op11(snd_cpu* cpu) { return snd_popping_entry<op11>(cpu); }
uint32_t h_param_write(snd_cpu* cpu) { return snd_popping_entry<param_write>(cpu); }
uint32_t h_next_step(snd_cpu* cpu) { return snd_popping_entry<next_step_entry>(cpu); }
uint32_t h_op9(snd_cpu* cpu) { return snd_popping_entry<op9>(cpu); }
uint32_t h_coef_ramp(snd_cpu* cpu) { return snd_popping_entry<coef_ramp_entry>(cpu); }
uint32_t h_op10(snd_cpu* cpu) { return snd_popping_entry<op10>(cpu); }
uint32_t h_effect_return_one(snd_cpu* cpu) { return snd_popping_entry<effect_return_one>(cpu); }
uint32_t h_sys6(snd_cpu* cpu) { return snd_popping_entry<sys6>(cpu); }
uint32_t h_sys7(snd_cpu* cpu) { return snd_popping_entry<sys7>(cpu); }

// Found: rts; none: back past the caller, both return addresses taken.
uint32_t h_preset_ptr(snd_cpu* cpu) {
  if (preset_ptr(cpu) == k_preset_none) (void)snd_pop32(cpu);
  return snd_pop32(cpu);
}
