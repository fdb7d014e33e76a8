// The controllers that edit the program table in sound RAM: the envelope
// and byte 2 of the tone record each answering part's last note used, and
// the parameter block of the program the channel's first part plays
// (controls.h). Every access goes through the bus, so a record that a
// stray tone word or program offset points at elsewhere stays inside the
// board's memories; the edits last until the next reset copies the table
// again.
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/controls.h"

namespace {

// ---- the parameter block ----
constexpr uint32_t k_pp_read = k_pc_h_ppp;            // the table, the program's offset, the header
constexpr uint32_t k_pp_branch = 0x60140E;            // bne.s to find_part's abandoning bra

// ---- the block controllers' code ----
constexpr uint32_t k_c65_offset = 0x601434;           // clr.w d2
constexpr uint32_t k_c66_offset = 0x601446;
constexpr uint32_t k_c67_offset = 0x6014AA;           // moveq #2,d2; bra.s
constexpr uint32_t k_c68_offset = 0x6014B2;
constexpr uint32_t k_c71_offset = 0x6014F0;           // moveq #0,d2
constexpr uint32_t k_c72_offset = 0x60150E;
constexpr uint32_t k_c73_offset = 0x601524;           // move.w #5,d2; bra.s
constexpr uint32_t k_c74_offset = 0x60152E;
constexpr uint32_t k_c75_offset = 0x601538;           // move.w #6,d2; bra.s
constexpr uint32_t k_c76_offset = 0x601542;
constexpr uint32_t k_core_1436_store = 0x601438;
constexpr uint32_t k_core_1436_bra = 0x601442;        // bra.s ppv
constexpr uint32_t k_core_1448_shift = 0x60144A;      // lsl.w #7,d0
constexpr uint32_t k_core_1448_store = 0x60144C;
constexpr uint32_t k_core_14f2_test = 0x6014F6;
constexpr uint32_t k_core_14f2_set = 0x6014FA;
constexpr uint32_t k_core_14f2_clear = 0x601502;
constexpr uint32_t k_core_1510_store = 0x601514;
constexpr uint32_t k_c69_shift = 0x6014BE;            // lsl.b #4,d0
constexpr uint32_t k_c69_store = 0x6014C0;
constexpr uint32_t k_c69_bra = 0x6014CA;
constexpr uint32_t k_c70_test = 0x6014D4;
constexpr uint32_t k_c70_set = 0x6014D8;
constexpr uint32_t k_c70_clear = 0x6014E2;
constexpr uint32_t k_c70_set_bra = 0x6014DE;
constexpr uint32_t k_c70_clear_bra = 0x6014E8;
constexpr uint32_t k_c77_compare = 0x601550;
constexpr uint32_t k_c77_branch = 0x601556;
constexpr uint32_t k_c77_store = 0x601558;

// ---- the tone controllers' code ----
constexpr cc_scan_code k_c48_scan{0x60166E, 12};
constexpr cc_scan_code k_c49_scan{0x6016AE, 12};
constexpr cc_scan_code k_c50_scan{0x6016E0, 12};
constexpr cc_scan_code k_c51_scan{0x601712, 14};
constexpr cc_scan_code k_c52_scan{0x601744, 14};
constexpr cc_scan_code k_c54_scan{0x601772, 8};
constexpr uint32_t k_c51_shift = 0x601710;            // lsl.b #3,d0

static_assert(k_c48_scan.end() + 2 <= k_pc_h_pptr && k_c49_scan.end() + 2 <= k_pc_h_cc50);
static_assert(k_c50_scan.end() + 2 <= k_pc_h_cc51 && k_c51_scan.end() + 2 <= k_pc_h_cc52);
static_assert(k_c52_scan.end() + 2 <= k_pc_h_cc54 && k_c54_scan.end() + 2 <= k_pc_h_cc01);

constexpr uint32_t k_rts_cycles = 16;
constexpr uint32_t k_bra_cycles = 10;
constexpr uint32_t k_block_header = 0x8000;
// Block fields by offset from the block's first byte.
constexpr uint32_t k_block_tone_low = 5;
constexpr uint32_t k_block_modulation = 10;
constexpr uint32_t k_block_ramp = 11;
constexpr uint32_t k_block_stack_low = 13;            // the low byte of stack word 12
constexpr uint32_t k_block_stack = 12;
// Tone record fields.
constexpr uint32_t k_tone_byte_2 = 2;
constexpr uint32_t k_tone_envelope_1 = 6;             // D2R, D1R, EGHOLD, AR
constexpr uint32_t k_tone_envelope_2 = 8;             // bit 15, LPSLNK, KRS, DL, RR

uint32_t rts_done(snd_cpu* cpu) {
  snd_cy(cpu, k_rts_cycles);
  return 0;
}

uint32_t low_byte(int32_t r) { return uint32_t(r) & 0xFF; }

// a1 + offset + d2.w, the block field a shared body stores into.
uint32_t block_field(snd_cpu* cpu, uint32_t offset) {
  return uint32_t(cpu->a[1]) + offset + uint32_t(int32_t(int16_t(uint16_t(cpu->d[2]))));
}

// The first part of the channel and its program's block: false when either
// is missing (the controller has then ended, its rts charged).
bool first_block(snd_cpu* cpu) { return !cc_call_abandons(cpu, find_part) && !cc_call_abandons(cpu, ppp); }

// A bit of the byte at, set when d0.b is non-zero and cleared when it is
// zero: tst.b at test, beq.s to the bclr, else the bset.
void bit_from_value(snd_cpu* cpu, uint32_t at, uint32_t bit, uint32_t test, uint32_t set, uint32_t clear,
                      uint32_t set_end, uint32_t clear_end) {
  snd_cyr(cpu, test, test + 2);
  if (snd_bcc(cpu, low_byte(cpu->d[0]) == 0, false)) {
    snd_bus_wr8(at, snd_bus_rd8(at) & ~bit);
    snd_cyr(cpu, clear, clear_end);
  } else {
    snd_bus_wr8(at, snd_bus_rd8(at) | bit);
    snd_cyr(cpu, set, set_end);
  }
}

// A tone controller: the value clamped below 31 (or moved by -64), then
// for each answering part the tone record of its last note (a part without
// one ends the scan) edited by store(a1).
template <class Store>
uint32_t edit_tones(snd_cpu* cpu, const cc_scan_code& s, uint32_t call_bytes, Store store) {
  const cc_step step = cc_part_scan(cpu, s, [cpu, &s, call_bytes, store](uint32_t) {
    if (cc_call_abandons(cpu, pptr)) return cc_step::abandoned;
    store(uint32_t(cpu->a[1]));
    snd_cyr(cpu, s.work() + call_bytes, s.next());
    return cc_step::next;
  });
  // An abandoned scan's rts came with pptr's return.
  return step == cc_step::abandoned ? 0 : rts_done(cpu);
}

// cmpi.b #30,d0; ble.s; moveq #31,d0 at pc.
void clamp_rate(snd_cpu* cpu, uint32_t pc) {
  snd_cyr(cpu, pc, pc + 4);
  if (!snd_bcc(cpu, int8_t(low_byte(cpu->d[0])) <= 30, false)) {
    cpu->d[0] = 31;
    snd_cyr(cpu, pc + 6, pc + 8);
  }
}

void merge8(uint32_t at, uint32_t keep, uint32_t value) { snd_bus_wr8(at, (snd_bus_rd8(at) & keep) | value); }
void merge16(uint32_t at, uint32_t keep, uint32_t value) { snd_bus_wr16(at, (snd_bus_rd16(at) & keep) | value); }

// A rate word controller: the rate clamped at pc and shifted into place
// (lsl.w just before the scan), then (word AND keep) OR it in each tone.
uint32_t rate_word(snd_cpu* cpu, uint32_t pc, const cc_scan_code& s, uint32_t shift, uint32_t field, uint32_t keep) {
  clamp_rate(cpu, pc);
  snd_set_word(cpu->d[0], uint32_t(cpu->d[0]) << shift);
  snd_cy_shift(cpu, s.setup - 2, s.setup, shift);
  return edit_tones(cpu, s, 2,
                    [cpu, field, keep](uint32_t tone) { merge16(tone + field, keep, uint32_t(cpu->d[0]) & 0xFFFF); });
}

// The shared bodies: a0 = part, d0 = value, d2.w = the distance past the
// field; the first two go on into the voice update.
uint32_t core_1436(snd_cpu* cpu) {
  if (cc_call_abandons(cpu, ppp)) return 0;
  merge8(block_field(cpu, k_block_stack_low), 0x80, low_byte(cpu->d[0]));
  snd_cyr(cpu, k_core_1436_store, k_core_1436_bra);
  snd_cy(cpu, k_bra_cycles);
  return ppv(cpu);
}

uint32_t core_1448(snd_cpu* cpu) {
  if (cc_call_abandons(cpu, ppp)) return 0;
  snd_set_word(cpu->d[0], uint32_t(cpu->d[0]) << 7);
  snd_cy_shift(cpu, k_core_1448_shift, k_core_1448_store, 7);
  // The value's seven bits in bits 13-7; bits 15-14 go clear with them.
  snd_set_word(cpu->d[0], uint32_t(cpu->d[0]) & 0x3F80);
  merge16(block_field(cpu, k_block_stack), 0x007F, uint32_t(cpu->d[0]) & 0xFFFF);
  snd_cyr(cpu, k_core_1448_store, k_pc_h_ppv);
  return ppv(cpu);
}

uint32_t core_14f2(snd_cpu* cpu) {
  if (cc_call_abandons(cpu, ppp)) return 0;
  bit_from_value(cpu, block_field(cpu, k_block_ramp), 0x80, k_core_14f2_test, k_core_14f2_set,
                   k_core_14f2_clear, k_core_14f2_set + 6, k_core_14f2_clear + 6);
  return rts_done(cpu);
}

uint32_t core_1510(snd_cpu* cpu) {
  if (cc_call_abandons(cpu, ppp)) return 0;
  merge8(block_field(cpu, k_block_ramp), 0x80, low_byte(cpu->d[0]));
  snd_cyr(cpu, k_core_1510_store, k_core_1510_store + 10);
  return rts_done(cpu);
}

// find_part, then d2 = distance (a word move or moveq at pc, bra.s after
// it unless the body follows), then the shared body.
uint32_t block_entry(snd_cpu* cpu, uint32_t pc, uint32_t end, uint32_t distance, bool whole, bool branch,
                     snd_routine body) {
  if (cc_call_abandons(cpu, find_part)) return 0;
  if (whole) {
    cpu->d[2] = int32_t(distance);
  } else {
    snd_set_word(cpu->d[2], distance);
  }
  snd_cyr(cpu, pc, end);
  if (branch) snd_cy(cpu, k_bra_cycles);
  return body(cpu);
}

}  // namespace

// ---- the parameter block ----

uint32_t ppp(snd_cpu* cpu) {
  const uint32_t table = snd_bus_rd32(k_rom_program_table);
  const uint32_t program = snd_bus_rd8(uint32_t(cpu->a[0]) + part_record::pprogram);
  const uint32_t offset = snd_bus_rd16(table + 2 + 2 * program);
  cpu->d[1] = int32_t(offset);
  const uint32_t block = table + offset;
  const uint32_t header = snd_bus_rd16(block);
  snd_set_word(cpu->d[1], header);
  cpu->a[1] = int32_t(block + 2);
  snd_cyr(cpu, k_pp_read, k_pp_branch);
  // The branch goes on to find_part's bra to the abandoning return.
  if (snd_bcc(cpu, header != k_block_header, false)) {
    snd_cy(cpu, k_bra_cycles);
    return snd_abandon(cpu);
  }
  return rts_done(cpu);
}

uint32_t h_ppp(snd_cpu* cpu) { return snd_abandoning_entry<ppp>(cpu); }

// ---- the tone controllers ----

uint32_t cc48(snd_cpu* cpu) {
  clamp_rate(cpu, k_pc_h_cc48);
  return edit_tones(cpu, k_c48_scan, 2, [cpu](uint32_t tone) { merge8(tone + 7, 0xE0, low_byte(cpu->d[0])); });
}

uint32_t cc49(snd_cpu* cpu) { return rate_word(cpu, k_pc_h_cc49, k_c49_scan, 5, k_tone_envelope_2, 0x7C1F); }
uint32_t cc50(snd_cpu* cpu) { return rate_word(cpu, k_pc_h_cc50, k_c50_scan, 6, k_tone_envelope_1, 0xF83F); }

uint32_t cc51(snd_cpu* cpu) {
  clamp_rate(cpu, k_pc_h_cc51);
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 3);
  snd_cy_shift(cpu, k_c51_shift, k_c51_scan.setup, 3);
  return edit_tones(cpu, k_c51_scan, 4,
                    [cpu](uint32_t tone) { merge8(tone + k_tone_envelope_1, 0x07, low_byte(cpu->d[0])); });
}

uint32_t cc52(snd_cpu* cpu) {
  clamp_rate(cpu, k_pc_h_cc52);
  return edit_tones(cpu, k_c52_scan, 4,
                    [cpu](uint32_t tone) { merge8(tone + k_tone_envelope_2 + 1, 0xE0, low_byte(cpu->d[0])); });
}

uint32_t cc54(snd_cpu* cpu) {
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) - 64);
  snd_cyr(cpu, k_pc_h_cc54, k_c54_scan.setup);
  return edit_tones(cpu, k_c54_scan, 4,
                    [cpu](uint32_t tone) { snd_bus_wr8(tone + k_tone_byte_2, low_byte(cpu->d[0])); });
}

// ---- the block controllers ----

uint32_t cc65(snd_cpu* cpu) { return block_entry(cpu, k_c65_offset, k_pc_core_1436, 0, false, false, core_1436); }
uint32_t cc66(snd_cpu* cpu) { return block_entry(cpu, k_c66_offset, k_pc_core_1448, 0, false, false, core_1448); }
uint32_t cc67(snd_cpu* cpu) { return block_entry(cpu, k_c67_offset, k_c67_offset + 2, 2, true, true, core_1436); }
uint32_t cc68(snd_cpu* cpu) { return block_entry(cpu, k_c68_offset, k_c68_offset + 2, 2, true, true, core_1448); }
uint32_t cc71(snd_cpu* cpu) { return block_entry(cpu, k_c71_offset, k_pc_core_14f2, 0, true, false, core_14f2); }
uint32_t cc72(snd_cpu* cpu) { return block_entry(cpu, k_c72_offset, k_pc_core_1510, 0, true, false, core_1510); }
uint32_t cc73(snd_cpu* cpu) { return block_entry(cpu, k_c73_offset, k_c73_offset + 4, 5, false, true, core_14f2); }
uint32_t cc74(snd_cpu* cpu) { return block_entry(cpu, k_c74_offset, k_c74_offset + 4, 5, false, true, core_1510); }
uint32_t cc75(snd_cpu* cpu) { return block_entry(cpu, k_c75_offset, k_c75_offset + 4, 6, false, true, core_14f2); }
uint32_t cc76(snd_cpu* cpu) { return block_entry(cpu, k_c76_offset, k_c76_offset + 4, 6, false, true, core_1510); }

uint32_t cc69(snd_cpu* cpu) {
  if (!first_block(cpu)) return 0;
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 4);
  snd_cy_shift(cpu, k_c69_shift, k_c69_store, 4);
  merge8(uint32_t(cpu->a[1]) + k_block_modulation, 0x08, low_byte(cpu->d[0]));
  snd_cyr(cpu, k_c69_store, k_c69_bra);
  snd_cy(cpu, k_bra_cycles);
  return ppv(cpu);
}

uint32_t cc70(snd_cpu* cpu) {
  if (!first_block(cpu)) return 0;
  bit_from_value(cpu, uint32_t(cpu->a[1]) + k_block_modulation, 0x08, k_c70_test, k_c70_set, k_c70_clear,
                   k_c70_set_bra, k_c70_clear_bra);
  snd_cy(cpu, k_bra_cycles);
  return ppv(cpu);
}

uint32_t cc77(snd_cpu* cpu) {
  if (!first_block(cpu)) return 0;
  const uint32_t bound = snd_bus_rd8(k_rom_cc77_bound);
  snd_cyr(cpu, k_c77_compare, k_c77_branch);
  if (snd_bcc(cpu, low_byte(cpu->d[0]) >= bound, false)) return rts_done(cpu);
  snd_bus_wr8(uint32_t(cpu->a[1]) + k_block_tone_low, low_byte(cpu->d[0]));
  snd_cyr(cpu, k_c77_store, k_c77_store + 4);
  return rts_done(cpu);
}
