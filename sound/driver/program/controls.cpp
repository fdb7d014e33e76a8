// The control change handler and the controllers of a channel's volume,
// pan, sends, pitch settings, LFO, hold pedal and reset (controls.h).
//
// The charges follow the program's code: straight runs from the cycle
// table between the pcs below, the branches, dbra loops, shifts and the
// multiplies charged by their rules.
#include "sound/driver/program/controls.h"

#include <array>

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/irq.h"

namespace {

// ---- the dispatcher's code ----
constexpr uint32_t k_cc_read = k_pc_h_control_change;  // moveq, move.b (a3)+, cmpi.b #80
constexpr uint32_t k_cc_range_branch = 0x60133E;      // bgt.w to the bare return
constexpr uint32_t k_cc_index = 0x601342;             // d2, the value, the table's word, jmp

// ---- the stored pitch settings ----
constexpr uint32_t k_c17_code = k_pc_h_cc17;          // subi.b, move.w #4,d3
constexpr uint32_t k_part_byte = 0x601566;            // part_byte
constexpr cc_scan_code k_part_byte_scan{k_part_byte, 4};
constexpr uint32_t k_c18_code = k_pc_h_cc18;
constexpr uint32_t k_c18_bra = 0x60158E;
constexpr uint32_t k_c19_clamp = k_pc_h_cc19;
constexpr uint32_t k_c19_shift = 0x601598;            // lsl.b #4,d0
constexpr uint32_t k_c19_offset = 0x60159A;           // moveq #7,d3
constexpr uint32_t k_c19_bra = 0x60159C;

// ---- the LFO ----
constexpr uint32_t k_c20_compare = k_pc_h_cc20;
constexpr uint32_t k_c20_branch = 0x6015A4;
constexpr cc_scan_code k_c20_scan{0x6015A6, 14};
constexpr uint32_t k_c21_compare = k_pc_h_cc21;
constexpr uint32_t k_c21_branch = 0x6015D4;
constexpr uint32_t k_c21_shift = 0x6015D6;            // lsl.b #3,d0
constexpr cc_scan_code k_c21_scan{0x6015D8, 14};
constexpr uint32_t k_c24_clamp = k_pc_h_cc24;
constexpr uint32_t k_c24_shift = 0x60160A;            // lsl.b #2,d0
constexpr cc_scan_code k_c24_scan{0x60160C, 14};
constexpr uint32_t k_c01_depth = k_pc_h_cc01;         // add.b, andi.b, the depth stored
constexpr cc_scan_code k_c01_scan{0x6017AC, 94};
constexpr uint32_t k_c01_offset_branch = 0x6017D2;    // bmi.s: no record, the end
constexpr uint32_t k_c01_record = 0x6017D4;           // adda.w, tst.b (a1)
constexpr uint32_t k_c01_kind_branch = 0x6017D8;      // bpl.s: a layered program
constexpr uint32_t k_c01_header = 0x6017DA;           // move.w (a1)+,d1; cmpi.w #$8000
constexpr uint32_t k_c01_header_branch = 0x6017E0;    // bne.s: no limit
constexpr uint32_t k_c01_limit = 0x6017E2;            // the LFO byte, its largest depth
constexpr uint32_t k_c01_limit_branch = 0x6017EE;     // bcs.s: below the largest
constexpr uint32_t k_c01_largest = 0x6017F0;
constexpr uint32_t k_c01_base = 0x6017F2;             // andi.b #7,d1
constexpr uint32_t k_c01_base_shift = 0x6017F6;       // lsl.b #5,d1
constexpr uint32_t k_c01_add = 0x6017F8;
constexpr uint32_t k_c01_carry_branch = 0x6017FA;
constexpr uint32_t k_c01_full = 0x6017FC;
constexpr uint32_t k_c01_compare = 0x601800;          // with the part's depth
constexpr uint32_t k_c01_same_branch = 0x60180A;
constexpr uint32_t k_c01_store = 0x60180C;
constexpr uint32_t k_c01_call = 0x601816;             // bsr.w part_update_lfo
constexpr uint32_t k_c02_shift = k_pc_h_cc02;         // lsr.b #4,d0
constexpr cc_scan_code k_c02_scan{0x601826, 24};
constexpr uint32_t k_c02_compare = 0x601836;
constexpr uint32_t k_c02_same_branch = 0x601840;
constexpr uint32_t k_c02_store = 0x601842;
constexpr uint32_t k_c02_call = 0x60184C;             // bsr.s part_update_lfo

// ---- volume ----
constexpr uint32_t k_c07_double = k_pc_h_cc07;        // add.b d0,d0
constexpr uint32_t k_c07_zero_branch = 0x601896;
constexpr uint32_t k_c07_odd = 0x601898;              // addq.b #1,d0
constexpr uint32_t k_c07_copy = 0x60189A;             // move.l d0,d1; moveq #-1,d3
constexpr cc_scan_code k_c07_scan{0x60189E, 36};
constexpr uint32_t k_c07_part = 0x6018AE;             // d3, d0, byte 3
constexpr uint32_t k_c07_silent_branch = 0x6018B6;
constexpr uint32_t k_c07_full = 0x6018B8;             // move.w #255,d2; btst #0,(a0)
constexpr uint32_t k_c07_kept_branch = 0x6018C0;
constexpr uint32_t k_c07_master = 0x6018C2;
constexpr uint32_t k_c07_multiply = 0x6018C6;         // mulu.w d2,d0
constexpr uint32_t k_c07_scale = 0x6018C8;            // lsr.w #8,d0
constexpr uint32_t k_c07_scaled_branch = 0x6018CA;
constexpr uint32_t k_c07_round = 0x6018CC;
constexpr uint32_t k_c07_store = 0x6018CE;
constexpr uint32_t k_c07_any = 0x6018DA;              // tst.l d3
constexpr uint32_t k_c07_any_branch = 0x6018DC;
constexpr uint32_t k_c07_chip1 = 0x6018E0;
constexpr uint32_t k_c07_call = 0x6018EA;             // bsr.w apply_volume_chip
constexpr uint32_t k_c07_chip2 = 0x6018EE;
constexpr uint32_t k_av_loop = k_pc_h_apply_chip;     // cmp.b 6(a4),d5
constexpr uint32_t k_av_channel_branch = 0x6018FA;
constexpr uint32_t k_av_sounding = 0x6018FC;
constexpr uint32_t k_av_sounding_branch = 0x601900;
constexpr uint32_t k_av_level = 0x601902;             // a5, d6 the note's level
constexpr uint32_t k_av_multiply = 0x60190A;          // mulu.w d0,d6
constexpr uint32_t k_av_silent_branch = 0x60190C;
constexpr uint32_t k_av_scale = 0x60190E;             // lsr.l #8,d6
constexpr uint32_t k_av_invert = 0x601910;            // not.b d6
constexpr uint32_t k_av_halve = 0x601912;             // lsr.b #1,d6
constexpr uint32_t k_av_bra = 0x601914;
constexpr uint32_t k_av_silent = 0x601916;            // st d6
constexpr uint32_t k_av_write = 0x601918;
constexpr uint32_t k_av_next = 0x60191C;
constexpr uint32_t k_av_dbra = 0x601920;

// ---- pan and the sends ----
constexpr uint32_t k_c10_mode = k_pc_h_cc10;          // tst.b 0x0EFB
constexpr uint32_t k_c10_mode_branch = 0x60192C;
constexpr uint32_t k_c10_none = 0x601932;             // moveq #-1,d3
constexpr cc_scan_code k_c10_scan{0x601934, 12};
constexpr uint32_t k_c10_any = 0x601958;
constexpr uint32_t k_c10_any_branch = 0x60195A;
constexpr uint32_t k_c10_index = 0x60195C;            // movea.l d3,a0; subi.w #$0C40,d3
constexpr uint32_t k_c10_shift = 0x601962;            // lsr.w #5,d3
constexpr uint32_t k_c10_chip1 = 0x601964;
constexpr uint32_t k_c10_call = 0x60196A;             // bsr.s pan_chip
constexpr uint32_t k_c10_chip2 = 0x60196C;
constexpr uint32_t k_c10_bra = 0x601974;              // bra.s pan_chip
constexpr uint32_t k_c25_clamp = k_pc_h_cc25;
constexpr uint32_t k_c25_shift = 0x60163E;            // lsl.b #5,d0
constexpr cc_scan_code k_c25_scan{0x601640, 10};
constexpr uint32_t k_c42_clamp = k_pc_h_cc42;
constexpr cc_scan_code k_c42_scan{0x6019D8, 10};
constexpr uint32_t k_c43_shift = k_pc_h_cc43;         // lsl.b #3,d0
constexpr uint32_t k_c43_mask = 0x601A00;
constexpr cc_scan_code k_c43_scan{0x601A04, 10};

// ---- the hold pedal and the reset ----
constexpr uint32_t k_c64_mask = k_pc_h_cc64;          // move #$2200,sr
constexpr cc_scan_code k_c64_scan{0x601A2E, 18};
constexpr uint32_t k_c64_compare = 0x601A3E;
constexpr uint32_t k_c64_held_branch = 0x601A44;
constexpr uint32_t k_c64_release = 0x601A46;          // bclr #6,(a0)
constexpr uint32_t k_c64_release_bra = 0x601A4A;
constexpr uint32_t k_c64_hold = 0x601A4C;             // bset #6,(a0)
constexpr uint32_t k_c64_chip1 = 0x601A58;
constexpr uint32_t k_c64_call = 0x601A60;             // bsr.w into the release loop
constexpr uint32_t k_c64_chip2 = 0x601A64;
constexpr uint32_t k_c80_mask = k_pc_h_cc80;
constexpr cc_scan_code k_c80_scan{0x601AC6, 10};
constexpr uint32_t k_c80_bend = 0x601AE8;             // the bend word, the chip base, SSP 1's voices
constexpr uint32_t k_c80_call = 0x601B00;             // bsr.w into the kill loop
constexpr uint32_t k_c80_chip2 = 0x601B04;

constexpr uint32_t k_rts_cycles = 16;
constexpr uint32_t k_bsr_cycles = 18;
constexpr uint32_t k_bra_cycles = 10;
constexpr uint32_t k_voices_last = k_voices - 1;
constexpr uint32_t k_chip2_voices = k_bus_ram2_base + k_ram_voices;
constexpr uint32_t k_sr_level_2 = 0x2200;
constexpr uint32_t k_lfo_cleared = 0x7F18;            // LFOF and both waveforms kept
constexpr uint32_t k_depth_bits = 0xE0;
constexpr uint32_t k_tl_silent = 0xFF;

static_assert(k_part_byte_scan.end() + 2 <= k_pc_h_cc18);
static_assert(k_c20_scan.end() + 2 <= k_pc_h_cc21 && k_c21_scan.end() + 2 <= k_pc_h_cc24);
static_assert(k_c24_scan.end() + 2 <= k_pc_h_cc25 && k_c25_scan.end() + 2 <= k_pc_h_cc48);
static_assert(k_c01_scan.end() + 2 == k_pc_h_cc02 && k_c02_scan.end() + 2 <= k_pc_h_lfo);
static_assert(k_c07_scan.next() == k_c07_any - 8 && k_c10_scan.end() == k_c10_any);
static_assert(k_c42_scan.end() + 2 <= k_pc_h_cc43 && k_c43_scan.end() + 2 <= k_pc_h_cc64);
static_assert(k_c64_scan.end() == k_c64_chip1 && k_c80_scan.end() == k_c80_bend);

uint32_t rts_done(snd_cpu* cpu) {
  snd_cy(cpu, k_rts_cycles);
  return 0;
}

uint32_t low_byte(int32_t r) { return uint32_t(r) & 0xFF; }

// cmpi.b #above,d0 at pc, ble.s past the moveq #to,d0 that follows.
void clamp_value(snd_cpu* cpu, uint32_t pc, int8_t above, uint32_t to) {
  snd_cyr(cpu, pc, pc + 4);
  if (!snd_bcc(cpu, int8_t(low_byte(cpu->d[0])) <= above, false)) {
    cpu->d[0] = int32_t(to);
    snd_cyr(cpu, pc + 6, pc + 8);
  }
}

// The store of a scan's work: the byte at field of every answering part
// becomes (byte AND keep) OR d0.b, charged over the scan's work.
uint32_t merge_into_parts(snd_cpu* cpu, const cc_scan_code& s, uint32_t field, uint32_t keep) {
  (void)cc_part_scan(cpu, s, [cpu, &s, field, keep](uint32_t part) {
    snd_bus_wr8(part + field, (snd_bus_rd8(part + field) & keep) | low_byte(cpu->d[0]));
    snd_cyr(cpu, s.work(), s.next());
    return cc_step::next;
  });
  return rts_done(cpu);
}

// The same with the part's LFO update after each store (bsr.w).
uint32_t merge_into_lfo(snd_cpu* cpu, const cc_scan_code& s, uint32_t field, uint32_t keep) {
  (void)cc_part_scan(cpu, s, [cpu, &s, field, keep](uint32_t part) {
    snd_bus_wr8(part + field, (snd_bus_rd8(part + field) & keep) | low_byte(cpu->d[0]));
    snd_cyr(cpu, s.work(), s.next() - 4);
    snd_cy(cpu, k_bsr_cycles);
    (void)part_update_lfo(cpu);
    return cc_step::next;
  });
  return rts_done(cpu);
}

// d0.b = value - 64, d3.w = the part field for part_byte.
void value_offset(snd_cpu* cpu, uint32_t field) {
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) - 64);
  snd_set_word(cpu->d[3], field);
}

// part_byte: d0.b into the byte at offset d3.w of every answering part.
uint32_t part_byte(snd_cpu* cpu) {
  (void)cc_part_scan(cpu, k_part_byte_scan, [cpu](uint32_t part) {
    snd_bus_wr8(part + uint32_t(int32_t(int16_t(uint16_t(cpu->d[3])))), low_byte(cpu->d[0]));
    snd_cyr(cpu, k_part_byte_scan.work(), k_part_byte_scan.next());
    return cc_step::next;
  });
  return rts_done(cpu);
}

// cc01's limit from the program's LFO byte, with the requested depth in
// d0.b: a1 on the first layer record.
void limit_depth(snd_cpu* cpu) {
  const uint32_t lfo = snd_bus_rd8(uint32_t(cpu->a[1]) + 1);
  snd_set_byte(cpu->d[1], lfo);
  snd_set_byte(cpu->d[2], lfo & k_depth_bits);
  snd_cyr(cpu, k_c01_limit, k_c01_limit_branch);
  if (!snd_bcc(cpu, low_byte(cpu->d[0]) < (lfo & k_depth_bits), false)) {
    snd_set_byte(cpu->d[0], lfo & k_depth_bits);
    snd_cyr(cpu, k_c01_largest, k_c01_base);
  }
  snd_set_byte(cpu->d[1], lfo & 0x07);
  snd_cyr(cpu, k_c01_base, k_c01_base_shift);
  const uint32_t base = (lfo & 0x07) << 5;
  snd_set_byte(cpu->d[1], base);
  snd_cy_shift(cpu, k_c01_base_shift, k_c01_add, 5);
  const uint32_t sum = low_byte(cpu->d[0]) + base;
  snd_set_byte(cpu->d[0], sum);
  snd_cyr(cpu, k_c01_add, k_c01_carry_branch);
  if (!snd_bcc(cpu, sum <= 0xFF, false)) {
    snd_set_byte(cpu->d[0], k_depth_bits);
    snd_cyr(cpu, k_c01_full, k_c01_compare);
  }
}

// cc01's work on one part: the depth limited by its program, stored when
// it differs from the part's.
cc_step pitch_depth(snd_cpu* cpu, uint32_t part) {
  snd_set_byte(cpu->d[0], snd_bus_rd8(k_ram_note_level));
  const uint32_t table = snd_bus_rd32(k_rom_program_table);
  cpu->a[1] = int32_t(table);
  cpu->d[1] = int32_t(snd_bus_rd8(part + part_record::pprogram));
  const uint32_t index = (uint32_t(cpu->d[1]) * 2) & 0xFFFF;
  snd_set_word(cpu->d[1], index);
  const uint32_t offset = snd_bus_rd16(table + 2 + uint32_t(int32_t(int16_t(uint16_t(index)))));
  snd_set_word(cpu->d[1], offset);
  snd_cyr(cpu, k_c01_scan.work(), k_c01_offset_branch);
  if (snd_bcc(cpu, offset & 0x8000, false)) return cc_step::end;
  cpu->a[1] += int32_t(int16_t(uint16_t(offset)));
  const uint32_t kind = snd_bus_rd8(uint32_t(cpu->a[1]));
  snd_cyr(cpu, k_c01_record, k_c01_kind_branch);
  bool limited = snd_bcc(cpu, !(kind & 0x80), false);
  if (!limited) {
    const uint32_t header = snd_bus_rd16(uint32_t(cpu->a[1]));
    cpu->a[1] += 2;
    snd_set_word(cpu->d[1], header);
    snd_cyr(cpu, k_c01_header, k_c01_header_branch);
    // A key-split program sets no limit.
    limited = !snd_bcc(cpu, header != 0x8000, false);
  }
  if (limited) limit_depth(cpu);
  const uint32_t depth = low_byte(cpu->d[0]);
  const uint32_t current = snd_bus_rd8(part + 9) & k_depth_bits;
  snd_set_byte(cpu->d[1], current);
  snd_cyr(cpu, k_c01_compare, k_c01_same_branch);
  if (snd_bcc(cpu, depth == current, false)) return cc_step::end;
  snd_bus_wr8(part + 9, (snd_bus_rd8(part + 9) & 0x1F) | depth);
  snd_cyr(cpu, k_c01_store, k_c01_call);
  snd_cy(cpu, k_bsr_cycles);
  (void)part_update_lfo(cpu);
  return cc_step::next;
}

// cc07's work on one part: bytes 3 and 10 from the doubled value in d1.
void part_volume(snd_cpu* cpu, uint32_t part) {
  cpu->d[3] = int32_t(part);
  cpu->d[0] = cpu->d[1];
  const uint32_t received = low_byte(cpu->d[0]);
  snd_bus_wr8(part + part_record::plevel, received);
  snd_cyr(cpu, k_c07_part, k_c07_silent_branch);
  if (!snd_bcc(cpu, received == 0, false)) {
    snd_set_word(cpu->d[2], 0xFF);
    const uint32_t flags = snd_bus_rd8(part + part_record::pflags);
    snd_cyr(cpu, k_c07_full, k_c07_kept_branch);
    // Kept parts ignore the master volume.
    if (!snd_bcc(cpu, flags & k_part_kept, false)) {
      snd_set_byte(cpu->d[2], snd_bus_rd8(k_ram_master_volume));
      snd_cyr(cpu, k_c07_master, k_c07_multiply);
    }
    const uint32_t m = uint32_t(cpu->d[2]) & 0xFFFF;
    cpu->d[0] = int32_t((uint32_t(cpu->d[0]) & 0xFFFF) * m);
    snd_cy_mulu(cpu, k_c07_multiply, k_c07_scale, m);
    const uint32_t scaled = (uint32_t(cpu->d[0]) & 0xFFFF) >> 8;
    snd_set_word(cpu->d[0], scaled);
    snd_cy_shift(cpu, k_c07_scale, k_c07_scaled_branch, 8);
    if (!snd_bcc(cpu, scaled == 0, false)) {
      snd_set_byte(cpu->d[0], scaled + 1);
      snd_cyr(cpu, k_c07_round, k_c07_store);
    }
  }
  snd_bus_wr8(part + part_record::pvolume, low_byte(cpu->d[0]));
  snd_cyr(cpu, k_c07_store, k_c07_scan.next());
}

// The total level of one sounding voice of the channel from its note's
// level and the volume in d0.w.
void voice_volume(snd_cpu* cpu, uint32_t v) {
  const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  const uint32_t level = snd_bus_rd8(v + k_voice_level);
  snd_cyr(cpu, k_av_level, k_av_multiply);
  const uint32_t volume = uint32_t(cpu->d[0]) & 0xFFFF;
  const uint32_t product = level * volume;
  cpu->d[6] = int32_t(product);
  snd_cy_mulu(cpu, k_av_multiply, k_av_silent_branch, volume);
  if (snd_bcc(cpu, product == 0, false)) {
    snd_set_byte(cpu->d[6], k_tl_silent);
    snd_cyr(cpu, k_av_silent, k_av_write);
  } else {
    cpu->d[6] = int32_t(product >> 8);
    snd_cy_shift(cpu, k_av_scale, k_av_invert, 8);
    snd_set_byte(cpu->d[6], ~low_byte(cpu->d[6]));
    snd_cyr(cpu, k_av_invert, k_av_halve);
    snd_set_byte(cpu->d[6], low_byte(cpu->d[6]) >> 1);
    snd_cy_shift(cpu, k_av_halve, k_av_bra, 1);
    snd_cy(cpu, k_bra_cycles);
  }
  dev_put(slot, 0x100 | 0x0D, low_byte(cpu->d[6]));
  snd_cyr(cpu, k_av_write, k_av_next);
}

// The two voice passes of a volume or pan change: a4 and d7 = 31 for SSP
// 1's voices from chip1, the bsr at call, then SSP 2's from chip2 up to
// end, with a bra there when the pass does not follow; the second pass's
// rts ends the controller.
struct both_chips_code {
  uint32_t chip1, call, chip2, end;
  bool branch;
};
uint32_t both_chips(snd_cpu* cpu, const both_chips_code& code, snd_routine pass) {
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, code.chip1, code.call);
  snd_cy(cpu, k_bsr_cycles);
  (void)pass(cpu);
  cpu->a[4] = int32_t(k_chip2_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, code.chip2, code.end);
  if (code.branch) snd_cy(cpu, k_bra_cycles);
  return pass(cpu);
}

// The status register's mask to level 2 for a pedal or reset scan.
void mask_to_level_2(snd_cpu* cpu, uint32_t pc) {
  snd_sr_write(cpu, k_sr_level_2);
  snd_cyr(cpu, pc, pc + 4);
}

// The controllers by number, as the program's jump table selects them;
// null where it points at the bare return.
constexpr std::array<snd_routine, k_cc_highest + 1> make_fn() {
  std::array<snd_routine, k_cc_highest + 1> t{};
  t[1] = cc01, t[2] = cc02, t[7] = cc07, t[10] = cc10;
  t[17] = cc17, t[18] = cc18, t[19] = cc19, t[20] = cc20, t[21] = cc21, t[24] = cc24, t[25] = cc25;
  t[42] = cc42, t[43] = cc43;
  t[48] = cc48, t[49] = cc49, t[50] = cc50, t[51] = cc51, t[52] = cc52, t[54] = cc54;
  t[64] = cc64, t[65] = cc65, t[66] = cc66, t[67] = cc67, t[68] = cc68, t[69] = cc69, t[70] = cc70;
  t[71] = cc71, t[72] = cc72, t[73] = cc73, t[74] = cc74, t[75] = cc75, t[76] = cc76, t[77] = cc77;
  t[80] = cc80;
  return t;
}
constexpr std::array<snd_routine, k_cc_highest + 1> fn = make_fn();

}  // namespace

snd_routine snd_cc_routine(uint32_t controller) { return controller <= k_cc_highest ? fn[controller] : nullptr; }

// ---- the dispatcher ----

uint32_t control_change(snd_cpu* cpu) {
  const uint32_t data = uint32_t(cpu->a[3]);
  const uint32_t controller = snd_bus_rd8(data);
  cpu->d[0] = int32_t(controller);
  cpu->a[3] = int32_t(data + 1);
  snd_cyr(cpu, k_cc_read, k_cc_range_branch);
  if (snd_bcc(cpu, int8_t(controller) > int8_t(k_cc_highest), true)) return rts_done(cpu);
  // A controller byte with bit 7 set indexes the jump table backwards:
  // no path of the program goes there.
  if (controller & 0x80) return k_pc_untranslated;
  cpu->d[2] = int32_t(controller * 2);
  snd_set_byte(cpu->d[0], snd_bus_rd8(data + 1));
  snd_set_word(cpu->d[2], snd_bus_rd16(k_rom_cc_jumps + 2 * controller));
  snd_cyr(cpu, k_cc_index, k_rom_cc_jumps);
  const snd_routine routine = fn[controller];
  return routine ? routine(cpu) : rts_done(cpu);
}

// ---- the stored pitch settings ----

uint32_t cc17(snd_cpu* cpu) {
  value_offset(cpu, part_record::ptranspose);
  snd_cyr(cpu, k_c17_code, k_part_byte);
  return part_byte(cpu);
}

uint32_t cc18(snd_cpu* cpu) {
  value_offset(cpu, part_record::pfine);
  snd_cyr(cpu, k_c18_code, k_c18_bra);
  snd_cy(cpu, k_bra_cycles);
  return part_byte(cpu);
}

uint32_t cc19(snd_cpu* cpu) {
  clamp_value(cpu, k_c19_clamp, 11, 12);
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 4);
  snd_cy_shift(cpu, k_c19_shift, k_c19_offset, 4);
  cpu->d[3] = int32_t(part_record::pbend_range);
  snd_cyr(cpu, k_c19_offset, k_c19_bra);
  snd_cy(cpu, k_bra_cycles);
  return part_byte(cpu);
}

// ---- the LFO ----

uint32_t cc01(snd_cpu* cpu) {
  const uint32_t depth = (low_byte(cpu->d[0]) * 2) & k_depth_bits;
  snd_set_byte(cpu->d[0], depth);
  snd_bus_wr8(k_ram_note_level, depth);
  snd_cyr(cpu, k_c01_depth, k_c01_scan.setup);
  (void)cc_part_scan(cpu, k_c01_scan, [cpu](uint32_t part) { return pitch_depth(cpu, part); });
  return rts_done(cpu);
}

uint32_t cc02(snd_cpu* cpu) {
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) >> 4);
  snd_cy_shift(cpu, k_c02_shift, k_c02_scan.setup, 4);
  (void)cc_part_scan(cpu, k_c02_scan, [cpu](uint32_t part) {
    const uint32_t current = snd_bus_rd8(part + 9) & 0x07;
    snd_set_byte(cpu->d[1], current);
    snd_cyr(cpu, k_c02_compare, k_c02_same_branch);
    if (snd_bcc(cpu, current == low_byte(cpu->d[0]), false)) return cc_step::end;
    snd_bus_wr8(part + 9, (snd_bus_rd8(part + 9) & 0xF8) | low_byte(cpu->d[0]));
    snd_cyr(cpu, k_c02_store, k_c02_call);
    snd_cy(cpu, k_bsr_cycles);
    (void)part_update_lfo(cpu);
    return cc_step::next;
  });
  return rts_done(cpu);
}

uint32_t cc20(snd_cpu* cpu) {
  snd_cyr(cpu, k_c20_compare, k_c20_branch);
  if (snd_bcc(cpu, low_byte(cpu->d[0]) >= 3, false)) return rts_done(cpu);
  return merge_into_lfo(cpu, k_c20_scan, part_record::plfo, 0xFC);
}

uint32_t cc21(snd_cpu* cpu) {
  snd_cyr(cpu, k_c21_compare, k_c21_branch);
  if (snd_bcc(cpu, low_byte(cpu->d[0]) >= 4, false)) return rts_done(cpu);
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 3);
  snd_cy_shift(cpu, k_c21_shift, k_c21_scan.setup, 3);
  return merge_into_lfo(cpu, k_c21_scan, part_record::plfo + 1, 0xE7);
}

uint32_t cc24(snd_cpu* cpu) {
  clamp_value(cpu, k_c24_clamp, 31, 31);
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 2);
  snd_cy_shift(cpu, k_c24_shift, k_c24_scan.setup, 2);
  return merge_into_lfo(cpu, k_c24_scan, part_record::plfo, 0x83);
}

// ---- volume, pan and the sends ----

uint32_t cc07(snd_cpu* cpu) {
  const uint32_t doubled = (low_byte(cpu->d[0]) * 2) & 0xFF;
  snd_set_byte(cpu->d[0], doubled);
  snd_cyr(cpu, k_c07_double, k_c07_zero_branch);
  if (!snd_bcc(cpu, doubled == 0, false)) {
    snd_set_byte(cpu->d[0], doubled + 1);
    snd_cyr(cpu, k_c07_odd, k_c07_copy);
  }
  cpu->d[1] = cpu->d[0];
  cpu->d[3] = -1;
  snd_cyr(cpu, k_c07_copy, k_c07_scan.setup);
  (void)cc_part_scan(cpu, k_c07_scan, [cpu](uint32_t part) {
    part_volume(cpu, part);
    return cc_step::next;
  });
  snd_cyr(cpu, k_c07_any, k_c07_any_branch);
  if (!snd_bcc(cpu, cpu->d[3] >= 0, false)) return rts_done(cpu);
  // Every sounding voice of the channel takes the last part's volume.
  cpu->a[0] = cpu->d[3];
  return both_chips(cpu, {k_c07_chip1, k_c07_call, k_c07_chip2, k_av_loop, false}, apply_volume_chip);
}

uint32_t apply_volume_chip(snd_cpu* cpu) {
  do {
    const uint32_t v = uint32_t(cpu->a[4]);
    const uint32_t channel = snd_bus_rd8(v + k_voice_channel);
    snd_cyr(cpu, k_av_loop, k_av_channel_branch);
    if (!snd_bcc(cpu, channel != low_byte(cpu->d[5]), false)) {
      const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
      snd_cyr(cpu, k_av_sounding, k_av_sounding_branch);
      if (!snd_bcc(cpu, flags == 0, false)) voice_volume(cpu, v);
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cyr(cpu, k_av_next, k_av_dbra);
  } while (snd_dbra(cpu, 7));
  return rts_done(cpu);
}

uint32_t cc10(snd_cpu* cpu) {
  const uint32_t mono = snd_bus_rd8(k_ram_mono);
  snd_cyr(cpu, k_c10_mode, k_c10_mode_branch);
  if (snd_bcc(cpu, mono != 0, false)) return rts_done(cpu);
  snd_cy(cpu, k_bsr_cycles);
  (void)pan_decode(cpu);
  cpu->d[3] = -1;
  snd_cyr(cpu, k_c10_none, k_c10_scan.setup);
  (void)cc_part_scan(cpu, k_c10_scan, [cpu](uint32_t part) {
    cpu->d[3] = int32_t(part);
    const uint32_t at = part + part_record::ppan;
    snd_bus_wr8(at, (snd_bus_rd8(at) & 0xE0) | low_byte(cpu->d[0]));
    snd_cyr(cpu, k_c10_scan.work(), k_c10_scan.next());
    return cc_step::next;
  });
  snd_cyr(cpu, k_c10_any, k_c10_any_branch);
  if (snd_bcc(cpu, cpu->d[3] < 0, false)) return rts_done(cpu);
  // Only the last answering part's voices take the new pan at once.
  cpu->a[0] = cpu->d[3];
  snd_set_word(cpu->d[3], uint32_t(cpu->d[3]) - k_ram_parts);
  snd_cyr(cpu, k_c10_index, k_c10_shift);
  snd_set_word(cpu->d[3], (uint32_t(cpu->d[3]) & 0xFFFF) >> 5);
  snd_cy_shift(cpu, k_c10_shift, k_c10_chip1, 5);
  return both_chips(cpu, {k_c10_chip1, k_c10_call, k_c10_chip2, k_c10_bra, true}, pan_chip);
}

uint32_t cc25(snd_cpu* cpu) {
  clamp_value(cpu, k_c25_clamp, 7, 7);
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 5);
  snd_cy_shift(cpu, k_c25_shift, k_c25_scan.setup, 5);
  return merge_into_parts(cpu, k_c25_scan, part_record::ppan, 0x1F);
}

uint32_t cc42(snd_cpu* cpu) {
  clamp_value(cpu, k_c42_clamp, 7, 7);
  return merge_into_parts(cpu, k_c42_scan, part_record::psend, 0x78);
}

uint32_t cc43(snd_cpu* cpu) {
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 3);
  snd_cy_shift(cpu, k_c43_shift, k_c43_mask, 3);
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) & 0x78);
  snd_cyr(cpu, k_c43_mask, k_c43_scan.setup);
  return merge_into_parts(cpu, k_c43_scan, part_record::psend, 0x07);
}

// ---- the hold pedal and the channel reset ----

uint32_t cc64(snd_cpu* cpu) {
  mask_to_level_2(cpu, k_c64_mask);
  (void)cc_part_scan(cpu, k_c64_scan, [cpu](uint32_t part) {
    const uint32_t released = snd_bus_rd8(k_rom_hold_released);
    const uint32_t flags = snd_bus_rd8(part + part_record::pflags);
    snd_cyr(cpu, k_c64_compare, k_c64_held_branch);
    if (snd_bcc(cpu, low_byte(cpu->d[0]) != released, false)) {
      snd_bus_wr8(part + part_record::pflags, flags | k_part_sustain);
      snd_cyr(cpu, k_c64_hold, k_c64_scan.next());
    } else {
      snd_bus_wr8(part + part_record::pflags, flags & ~k_part_sustain);
      snd_cyr(cpu, k_c64_release, k_c64_release_bra);
      snd_cy(cpu, k_bra_cycles);
    }
    return cc_step::next;
  });
  // SSP 1's pass runs into the loop's closing pair, which lowers the mask
  // again and returns here; SSP 2's falls into the loop and ends there.
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_c64_chip1, k_c64_call);
  snd_cy(cpu, k_bsr_cycles);
  snd_bsr_call(cpu, k_c64_call, k_c64_chip2, k_pc_h_release_held);
  cpu->a[4] = int32_t(k_chip2_voices);
  snd_set_word(cpu->d[7], k_voices_last);
  snd_cyr(cpu, k_c64_chip2, k_pc_h_release_held);
  release_loop(cpu);
  return k_pc_release_tail;
}

uint32_t cc80(snd_cpu* cpu) {
  mask_to_level_2(cpu, k_c80_mask);
  (void)cc_part_scan(cpu, k_c80_scan, [cpu](uint32_t part) {
    snd_bus_wr8(part + part_record::pflags, snd_bus_rd8(part + part_record::pflags) & ~k_part_sustain);
    const uint32_t lfo = part + part_record::plfo;
    snd_bus_wr16(lfo, snd_bus_rd16(lfo) & k_lfo_cleared);
    snd_cyr(cpu, k_c80_scan.work(), k_c80_scan.next());
    return cc_step::next;
  });
  const uint32_t doubled = (2 * (uint32_t(cpu->d[5]) & 0xFFFF)) & 0xFFFF;
  snd_set_word(cpu->d[0], doubled);
  cpu->a[1] = int32_t(k_ram_bends);
  snd_bus_wr16(k_ram_bends + uint32_t(int32_t(int16_t(uint16_t(doubled)))), 0);
  snd_bus_wr32(k_chip_base, k_bus_ram1_base);
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_c80_bend, k_c80_call);
  snd_cy(cpu, k_bsr_cycles);
  snd_bsr_call(cpu, k_c80_call, k_c80_chip2, k_pc_h_free_part);
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  cpu->a[4] = int32_t(k_chip2_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_c80_chip2, k_pc_h_free_part);
  free_loop(cpu);
  return k_pc_free_tail;
}

// ---- the handler entries ----

uint32_t h_control_change(snd_cpu* cpu) { return snd_popping_entry<control_change>(cpu); }
#define SND_CC_WRAPPER(name) \
  uint32_t h_##name(snd_cpu* cpu) { return snd_popping_entry<name>(cpu); }
SND_CC_WRAPPER(cc01) SND_CC_WRAPPER(cc02) SND_CC_WRAPPER(cc07) SND_CC_WRAPPER(cc10)
SND_CC_WRAPPER(cc17) SND_CC_WRAPPER(cc18) SND_CC_WRAPPER(cc19) SND_CC_WRAPPER(cc20)
SND_CC_WRAPPER(cc21) SND_CC_WRAPPER(cc24) SND_CC_WRAPPER(cc25) SND_CC_WRAPPER(cc42)
SND_CC_WRAPPER(cc43) SND_CC_WRAPPER(cc48) SND_CC_WRAPPER(cc49) SND_CC_WRAPPER(cc50)
SND_CC_WRAPPER(cc51) SND_CC_WRAPPER(cc52) SND_CC_WRAPPER(cc54) SND_CC_WRAPPER(cc64)
SND_CC_WRAPPER(cc65) SND_CC_WRAPPER(cc66) SND_CC_WRAPPER(cc67) SND_CC_WRAPPER(cc68)
SND_CC_WRAPPER(cc69) SND_CC_WRAPPER(cc70) SND_CC_WRAPPER(cc71) SND_CC_WRAPPER(cc72)
SND_CC_WRAPPER(cc73) SND_CC_WRAPPER(cc74) SND_CC_WRAPPER(cc75) SND_CC_WRAPPER(cc76)
SND_CC_WRAPPER(cc77) SND_CC_WRAPPER(cc80)
#undef SND_CC_WRAPPER
uint32_t h_cc_nop(snd_cpu* cpu) { return snd_rts(cpu); }
uint32_t h_apply_chip(snd_cpu* cpu) { return snd_popping_entry<apply_volume_chip>(cpu); }
