// The part records' routines and the program change and pitch bend
// handlers (parts.h).
//
// The charges follow the program's code: straight runs from the cycle
// table between the pcs below, the branches, dbra loops, shifts and the
// multiply charged by their rules.
#include "sound/driver/program/parts.h"

#include "runtime/core/log.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/controls.h"
#include "sound/driver/program/irq.h"

namespace {

// ---- the pitch bend's code ----
constexpr uint32_t k_pb_scan = k_pc_h_pitch_bend;  // a0 and d7 set
// A charge runs from its first pc up to, but not including, its second, so a label here usually
// ends one run and starts the next. Moving one alone changes the cycles of both neighbours.
constexpr uint32_t k_pb_loop = 0x601210;          // tst.b 0(a0)
constexpr uint32_t k_pb_free_branch = 0x601214;
constexpr uint32_t k_pb_channel = 0x601216;       // cmp.b 1(a0),d5
constexpr uint32_t k_pb_found_branch = 0x60121A;  // beq.w
constexpr uint32_t k_pb_next = 0x60121E;
constexpr uint32_t k_pb_dbra = 0x601222;
constexpr uint32_t k_pb_found = 0x601228;         // the data bytes
constexpr uint32_t k_pb_join_shift = 0x601230;    // lsl.w #7,d0
constexpr uint32_t k_pb_join = 0x601232;
constexpr uint32_t k_pb_value_shift = 0x601234;   // lsr.w #5,d2
constexpr uint32_t k_pb_direction = 0x601236;     // d1: 0x100 up
constexpr uint32_t k_pb_up_branch = 0x60123C;
constexpr uint32_t k_pb_negate = 0x60123E;
constexpr uint32_t k_pb_zero_branch = 0x601240;
constexpr uint32_t k_pb_full = 0x601242;          // st d2
constexpr uint32_t k_pb_range = 0x601244;
constexpr uint32_t k_pb_range_branch = 0x60124A;
constexpr uint32_t k_pb_mask = 0x60124C;
constexpr uint32_t k_pb_multiply = 0x601250;      // mulu.w d2,d0
constexpr uint32_t k_pb_scale_shift = 0x601252;   // lsr.w #8,d0
constexpr uint32_t k_pb_split = 0x601254;
constexpr uint32_t k_pb_semi_shift = 0x60125A;    // lsr.b #4,d0
constexpr uint32_t k_pb_semi_test = 0x60125C;
constexpr uint32_t k_pb_semi_branch = 0x60125E;
constexpr uint32_t k_pb_semi_negate = 0x601260;
constexpr uint32_t k_pb_semi_place = 0x601262;    // lsl.w #8,d0
constexpr uint32_t k_pb_fine = 0x601264;
constexpr uint32_t k_pb_fine_branch = 0x60126A;
constexpr uint32_t k_pb_fine_negate = 0x60126C;
constexpr uint32_t k_pb_store = 0x60126E;         // the word, the channel's copy
constexpr uint32_t k_pb_halve = 0x601284;         // lsr.b #1,d1
constexpr uint32_t k_pb_chip1 = 0x601286;
constexpr uint32_t k_pb_call = 0x601290;          // bsr.w to the voice loop
constexpr uint32_t k_pb_chip2 = 0x601294;

// ---- the re-pitch loop and its voice ----
constexpr uint32_t k_pa_loop = k_pc_h_pavs;       // cmp.b 6(a4),d1
constexpr uint32_t k_pa_channel_branch = 0x6012A8;
constexpr uint32_t k_pa_sounding = 0x6012AA;
constexpr uint32_t k_pa_sounding_branch = 0x6012AE;
constexpr uint32_t k_pa_next = 0x6012B2;
constexpr uint32_t k_pa_dbra = 0x6012B6;
constexpr uint32_t k_pv_setup = k_pc_h_pav;

// ---- the part scan ----
constexpr uint32_t k_fp_setup = k_pc_h_find_part;
constexpr uint32_t k_fp_loop = 0x601418;
constexpr uint32_t k_fp_free_branch = 0x60141C;
constexpr uint32_t k_fp_channel = 0x60141E;
constexpr uint32_t k_fp_found_branch = 0x601422;
constexpr uint32_t k_fp_next = 0x601424;
constexpr uint32_t k_fp_dbra = 0x601428;

// ---- the modulation pass ----
constexpr uint32_t k_pm_setup = k_pc_h_ppv;
constexpr uint32_t k_pm_call = 0x601464;          // bsr.w to the loop
constexpr uint32_t k_pm_chip2 = 0x601468;
constexpr uint32_t k_pm_loop = 0x601470;
constexpr uint32_t k_pm_channel_branch = 0x601474;
constexpr uint32_t k_pm_sounding = 0x601476;
constexpr uint32_t k_pm_sounding_branch = 0x60147A;
constexpr uint32_t k_pm_voice = 0x60147C;
constexpr uint32_t k_pm_shift = 0x601488;         // lsr.w #4,d4
constexpr uint32_t k_pm_words = 0x60148A;
constexpr uint32_t k_pm_next = 0x60149C;
constexpr uint32_t k_pm_dbra = 0x6014A0;

// ---- the tone word ----
constexpr uint32_t k_pp_read = k_pc_h_pptr;
constexpr uint32_t k_pp_branch = 0x60169C;        // beq.w to the abandoning return
constexpr uint32_t k_pp_take = 0x6016A0;

// ---- the LFO passes ----
constexpr uint32_t k_lf_index = k_pc_h_lfo;
constexpr uint32_t k_lf_shift = 0x601862;         // lsr.w #5,d1
constexpr uint32_t k_lf_chip1 = 0x601864;
constexpr uint32_t k_lf_call = 0x60186A;          // bsr.s
constexpr uint32_t k_lf_chip2 = 0x60186C;
constexpr uint32_t k_lc_loop = k_pc_h_lfo_chip;
constexpr uint32_t k_lc_part_branch = 0x601878;
constexpr uint32_t k_lc_write = 0x60187A;
constexpr uint32_t k_lc_next = 0x60188A;
constexpr uint32_t k_lc_dbra = 0x60188E;

// ---- the level and pan pass ----
constexpr uint32_t k_pn_loop = k_pc_h_pan_chip;
constexpr uint32_t k_pn_part_branch = 0x60197E;
constexpr uint32_t k_pn_level = 0x601980;
constexpr uint32_t k_pn_level_shift = 0x60198E;   // lsr.b #5,d0
constexpr uint32_t k_pn_offset = 0x601990;
constexpr uint32_t k_pn_sign_branch = 0x601994;
constexpr uint32_t k_pn_zero = 0x601996;
constexpr uint32_t k_pn_zero_bra = 0x601998;
constexpr uint32_t k_pn_high = 0x60199A;
constexpr uint32_t k_pn_high_branch = 0x60199E;
constexpr uint32_t k_pn_seven = 0x6019A0;
constexpr uint32_t k_pn_place = 0x6019A2;         // lsl.b #5,d0
constexpr uint32_t k_pn_write = 0x6019A4;
constexpr uint32_t k_pn_next = 0x6019AE;
constexpr uint32_t k_pn_dbra = 0x6019B2;

// ---- the pan code ----
constexpr uint32_t k_pd_shift = k_pc_h_pan_decode;  // lsr.b #2,d0
constexpr uint32_t k_pd_compare = 0x6019BA;
constexpr uint32_t k_pd_branch = 0x6019BE;
constexpr uint32_t k_pd_left = 0x6019C0;          // eori.b #$1F,d0; rts
constexpr uint32_t k_pd_right = 0x6019C6;         // andi.b #$0F,d0; rts

// ---- the held notes' release ----
constexpr uint32_t k_rl_loop = k_pc_h_release_held;
constexpr uint32_t k_rl_channel_branch = 0x601A72;
constexpr uint32_t k_rl_held = 0x601A74;          // btst #1,4(a4)
constexpr uint32_t k_rl_held_branch = 0x601A7A;   // beq.w
constexpr uint32_t k_rl_key_off = 0x601A7E;
constexpr uint32_t k_rl_time_branch = 0x601A8C;
constexpr uint32_t k_rl_left = 0x601A8E;          // tst.w 16(a4)
constexpr uint32_t k_rl_left_branch = 0x601A92;
constexpr uint32_t k_rl_shorter = 0x601A94;       // cmp.w 16(a4),d0
constexpr uint32_t k_rl_shorter_branch = 0x601A98;
constexpr uint32_t k_rl_set = 0x601A9A;
constexpr uint32_t k_rl_set_bra = 0x601A9E;
constexpr uint32_t k_rl_at_once = 0x601AA0;       // move.l #1,14(a4)
constexpr uint32_t k_rl_flags = 0x601AA8;
constexpr uint32_t k_rl_next = 0x601AB4;
constexpr uint32_t k_rl_dbra = 0x601AB8;

// ---- the channel's voices killed ----
constexpr uint32_t k_fr_loop = k_pc_h_free_part;
constexpr uint32_t k_fr_active_branch = 0x601B18;
constexpr uint32_t k_fr_channel = 0x601B1A;
constexpr uint32_t k_fr_channel_branch = 0x601B1E;
constexpr uint32_t k_fr_call = 0x601B20;          // bsr.w to the kill
constexpr uint32_t k_fr_next = 0x601B24;
constexpr uint32_t k_fr_dbra = 0x601B28;

// ---- the program change's code ----
constexpr uint32_t k_pg_read = k_pc_h_prog_change;
constexpr uint32_t k_pg_range_branch = 0x601B3E;  // bgt.s to the rts
constexpr uint32_t k_pg_scan = 0x601B40;
constexpr uint32_t k_pg_loop = 0x601B46;
constexpr uint32_t k_pg_free_branch = 0x601B4A;
constexpr uint32_t k_pg_channel = 0x601B4C;
constexpr uint32_t k_pg_channel_branch = 0x601B50;
constexpr uint32_t k_pg_offset = 0x601B52;        // the table, the flags, the offset word
constexpr uint32_t k_pg_none_branch = 0x601B66;   // bmi.s
constexpr uint32_t k_pg_record = 0x601B68;        // a1 on the record, its first byte compared
constexpr uint32_t k_pg_split_branch = 0x601B6E;
constexpr uint32_t k_pg_split = 0x601B70;         // a key-split program
constexpr uint32_t k_pg_split_bra = 0x601B82;
constexpr uint32_t k_pg_block = 0x601B84;         // compared with 0x80
constexpr uint32_t k_pg_block_branch = 0x601B88;
constexpr uint32_t k_pg_block_take = 0x601B8A;
constexpr uint32_t k_pg_lfo = 0x601B92;           // the LFO byte
constexpr uint32_t k_pg_reset_branch = 0x601BA0;
constexpr uint32_t k_pg_reset = 0x601BA2;
constexpr uint32_t k_pg_depth_shift = 0x601BA8;   // lsl.b #5,d0
constexpr uint32_t k_pg_depth = 0x601BAA;
constexpr uint32_t k_pg_number = 0x601BAE;
constexpr uint32_t k_pg_next = 0x601BB2;
constexpr uint32_t k_pg_dbra = 0x601BB6;

// The fixed 68000 times of rts, bsr and bra. These are charged by hand next to the runs because a
// run stops short of the instruction that transfers control.
constexpr uint32_t k_rts_cycles = 16;
constexpr uint32_t k_bsr_cycles = 18;
constexpr uint32_t k_bra_cycles = 10;
// A dbra loop makes one pass more than its counter, so the counters are loaded with the count
// minus one: 19 walks 20 parts.
constexpr uint32_t k_parts_last = k_parts_max - 1;
constexpr uint32_t k_voices_last = k_voices - 1;
constexpr uint32_t k_chip2_voices = k_bus_ram2_base + k_ram_voices;
// The mask drops bit 15, bits 5-7 and bits 0-2. A program change therefore starts from a clear
// reset bit and clear depth bits, and can OR the new ones in without mixing them with the old
// program's.
constexpr uint32_t k_lfo_keep = 0x7F18;           // LFOF, PLFOWS and ALFOWS
constexpr uint32_t k_lfo_reset = 0x80;            // LFORE in the word's high byte
constexpr uint32_t k_program_split = 0xFF;
constexpr uint32_t k_program_block = 0x80;
// 0xE1 keeps bit 0 and bits 5-7, so whatever else the part holds in its flags survives a program
// change.
constexpr uint32_t k_part_program_bits = 0xE1;    // flags 1-4 cleared by a change
constexpr uint32_t k_key_off = 0x10;              // KYONEX with KYONB clear
constexpr uint32_t k_stack_word_2 = 0x40;         // 0x640 + 2 x slot above 0x600 + 2 x slot

// The common ending of the routines here: it charges the closing rts and returns 0. Loops whose
// handlers continue at another pc must not use it, or the rts would be counted twice.
uint32_t rts_done(snd_cpu* cpu) {
  snd_cy(cpu, k_rts_cycles);
  return 0;
}

uint32_t low_byte(int32_t r) { return uint32_t(r) & 0xFF; }

// A voice loop of the program: for the record at a4, body; then a4 += 32,
// charged [next, dbra), and the dbra on d[counter].
template <class Body>
void voice_loop(snd_cpu* cpu, int counter, uint32_t next, uint32_t dbra, Body body) {
  // A return inside the body leaves only that voice: the step to the next record and the dbra
  // still follow, as on the program's skip path. The body runs before the count is tested, so a
  // counter of 0 still gives one pass. Afterwards a4 is past the last record and the counter's
  // word is 0xFFFF, so both must be loaded again before another pass.
  do {
    body(uint32_t(cpu->a[4]));
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cyr(cpu, next, dbra);
  } while (snd_dbra(cpu, counter));
}

// The first part in use whose channel is d5.b, scanned from a0 = 0x0C40
// with d7 = 19: true with a0 on it, false with a0 past the records and
// d7.w 0xFFFF. The found branch is the short or word one of the scan.
struct part_scan {
  // The program holds this scan twice at different addresses, and each copy is charged from its
  // own pcs. found_word matters when the branch is not taken, where a word branch costs the 68000
  // more than a short one.
  uint32_t loop, free_branch, channel, found_branch, next, dbra;
  bool found_word;
};
constexpr part_scan k_bend_scan{k_pb_loop, k_pb_free_branch, k_pb_channel, k_pb_found_branch,
                                k_pb_next, k_pb_dbra, true};
constexpr part_scan k_find_scan{k_fp_loop, k_fp_free_branch, k_fp_channel, k_fp_found_branch,
                                k_fp_next, k_fp_dbra, false};

bool scan_parts(snd_cpu* cpu, const part_scan& s) {
  // The flags are tested before the channel, so a free record whose channel byte still matches is
  // passed over. snd_bcc is given the condition under which the branch is taken and hands it back,
  // which is why the fall-through code sits under a negated test.
  for (;;) {
    const uint32_t part = uint32_t(cpu->a[0]);
    const uint32_t flags = snd_bus_rd8(part + part_record::pflags);
    snd_cyr(cpu, s.loop, s.free_branch);
    if (!snd_bcc(cpu, flags == 0, false)) {
      const uint32_t channel = snd_bus_rd8(part + part_record::pchannel);
      snd_cyr(cpu, s.channel, s.found_branch);
      if (snd_bcc(cpu, channel == low_byte(cpu->d[5]), s.found_word)) return true;
    }
    cpu->a[0] += int32_t(k_record_bytes);
    snd_cyr(cpu, s.next, s.dbra);
    if (!snd_dbra(cpu, 7)) return false;
  }
}

// ---- the bend word ----

// From v = the 14-bit bend >> 5 in d2.w: the magnitude m in d2.b, v - 256
// up, 256 - v down (255 for v = 0).
void bend_magnitude(snd_cpu* cpu, bool up) {
  // Upward, v is 256 to 511 and its low byte is already v - 256, so nothing is done. Downward, the
  // byte is negated: v = 200 gives 56, which is 256 - 200. The centre, v = 256, counts as up with
  // magnitude 0.
  if (!snd_bcc(cpu, up, false)) {
    uint32_t m = (0u - low_byte(cpu->d[2])) & 0xFF;
    snd_set_byte(cpu->d[2], m);
    snd_cyr(cpu, k_pb_negate, k_pb_zero_branch);
    // Only v = 0, the lowest bend, negates to 0, because 256 does not fit in a byte. It is raised
    // to 255; left at 0, the deepest bend down would not move the pitch at all.
    if (!snd_bcc(cpu, m != 0, false)) {
      snd_set_byte(cpu->d[2], 0xFF);
      snd_cyr(cpu, k_pb_full, k_pb_range);
    }
  }
}

// From m and the range in d0: the bend word in d2.w.
void bend_word(snd_cpu* cpu, bool up) {
  // For an upward bend d2.w still has bit 8 of v set, and the multiply takes the whole word, so
  // the high byte has to go first.
  snd_set_word(cpu->d[2], uint32_t(cpu->d[2]) & 0xFF);
  snd_cyr(cpu, k_pb_mask, k_pb_multiply);
  const uint32_t m = uint32_t(cpu->d[2]) & 0xFFFF;
  // Both factors are at most 255, so the product is at most 65025 and its low word loses nothing.
  // After the shift by 8 a full bend gives the range minus one: range 32 with m = 255 is 8160, and
  // 8160 >> 8 is 31.
  cpu->d[0] = int32_t((uint32_t(cpu->d[0]) & 0xFFFF) * m);
  snd_cy_mulu(cpu, k_pb_multiply, k_pb_scale_shift, m);
  const uint32_t s = (uint32_t(cpu->d[0]) & 0xFFFF) >> 8;
  snd_set_word(cpu->d[0], s);
  snd_cy_shift(cpu, k_pb_scale_shift, k_pb_split, 8);
  // The scaled value is split in two: its high nibble, the semitones, goes through d0, and its low
  // nibble, sixteenths of a semitone, stays in d2.
  snd_set_byte(cpu->d[2], s);
  snd_set_word(cpu->d[0], s & 0xF0);
  snd_cyr(cpu, k_pb_split, k_pb_semi_shift);
  snd_set_byte(cpu->d[0], (s & 0xF0) >> 4);
  snd_cy_shift(cpu, k_pb_semi_shift, k_pb_semi_test, 4);
  snd_cyr(cpu, k_pb_semi_test, k_pb_semi_branch);
  if (!snd_bcc(cpu, up, false)) {
    // Downward, each half is negated as a byte of its own, so the word is a pair of signed bytes
    // and not one 16-bit negative number. A scaled value of 0x18 gives 0x0108 up and 0xFFF8 down,
    // that is -1 and -8.
    snd_set_byte(cpu->d[0], 0u - low_byte(cpu->d[0]));
    snd_cyr(cpu, k_pb_semi_negate, k_pb_semi_place);
  }
  snd_set_word(cpu->d[0], (uint32_t(cpu->d[0]) << 8) & 0xFFFF);
  snd_cy_shift(cpu, k_pb_semi_place, k_pb_fine, 8);
  snd_set_word(cpu->d[2], uint32_t(cpu->d[2]) & 0x000F);
  snd_cyr(cpu, k_pb_fine, k_pb_fine_branch);
  if (!snd_bcc(cpu, up, false)) {
    // Negating only the byte leaves bits 8-15 of d2 clear, so the OR below cannot disturb the
    // semitones already placed there by d0.
    snd_set_byte(cpu->d[2], 0u - low_byte(cpu->d[2]));
    snd_cyr(cpu, k_pb_fine_negate, k_pb_store);
  }
  snd_set_word(cpu->d[2], (uint32_t(cpu->d[2]) | uint32_t(cpu->d[0])) & 0xFFFF);
}

// ---- the program change ----

// The part at a0 takes the program d1: its kind into the flags, its LFO
// word from the program.
void select_program(snd_cpu* cpu, uint32_t part) {
  const uint32_t table = snd_bus_rd32(k_rom_program_table);
  cpu->a[1] = int32_t(table);
  // The work is done on a copy, because prog_change stores d1.b as the part's program number
  // afterwards and uses it again for the next part on the channel.
  cpu->d[0] = cpu->d[1];
  // Flags 1-4 are cleared before the record is looked at, so a program that sets neither kind flag
  // below leaves none behind from its predecessor.
  snd_bus_wr8(part + part_record::pflags, snd_bus_rd8(part + part_record::pflags) & k_part_program_bits);
  // The offset words start after the table's first word, two bytes to a program: program 5 has
  // index 10 and its offset at table + 12.
  const uint32_t index = (uint32_t(cpu->d[0]) * 2) & 0xFFFF;
  const uint32_t offset = snd_bus_rd16(table + 2 + uint32_t(int32_t(int16_t(uint16_t(index)))));
  snd_set_word(cpu->d[0], offset);
  snd_cyr(cpu, k_pg_offset, k_pg_none_branch);
  const uint32_t lfo = part + part_record::plfo;
  // Bit 15: no record; the LFO byte is then the low byte of the table's
  // first word.
  if (!snd_bcc(cpu, offset & 0x8000, false)) {
    // Offsets count from the start of the table. Bit 15 is clear on this path, so the sign
    // extension changes nothing and a record lies at most 0x7FFF bytes in.
    cpu->a[1] += int32_t(int16_t(uint16_t(offset)));
    const uint32_t record = uint32_t(cpu->a[1]);
    const uint32_t kind = snd_bus_rd8(record);
    snd_cyr(cpu, k_pg_record, k_pg_split_branch);
    // A key-split program only marks the part as per note and sets the LFO reset bit. It leaves
    // before any LFO byte is read, so the depth bits cleared by the mask stay 0.
    if (!snd_bcc(cpu, kind != k_program_split, false)) {
      snd_bus_wr8(part + part_record::pflags, snd_bus_rd8(part + part_record::pflags) | k_part_per_note);
      snd_bus_wr16(lfo, snd_bus_rd16(lfo) & k_lfo_keep);
      snd_bus_wr8(lfo, snd_bus_rd8(lfo) | k_lfo_reset);
      snd_cyr(cpu, k_pg_split, k_pg_split_bra);
      snd_cy(cpu, k_bra_cycles);
      return;
    }
    const uint32_t kind_again = snd_bus_rd8(record);
    snd_cyr(cpu, k_pg_block, k_pg_block_branch);
    if (!snd_bcc(cpu, kind_again != k_program_block, false)) {
      snd_bus_wr8(part + part_record::pflags, snd_bus_rd8(part + part_record::pflags) | k_part_modulated);
      // This kind has its LFO byte two bytes further on. With the fixed + 1 of the read below, it
      // comes from record + 3 here, from record + 1 for a plain record, and from table + 1 when
      // there is no record.
      cpu->a[1] += 2;
      snd_cyr(cpu, k_pg_block_take, k_pg_lfo);
    }
  }
  snd_bus_wr16(lfo, snd_bus_rd16(lfo) & k_lfo_keep);
  const uint32_t lfo_byte = snd_bus_rd8(uint32_t(cpu->a[1]) + 1);
  snd_set_byte(cpu->d[0], lfo_byte);
  snd_cyr(cpu, k_pg_lfo, k_pg_reset_branch);
  // Bit 3 of the LFO byte asks for the reset bit, which lands in bit 15 of the word because the
  // bus is big-endian and lfo addresses the high byte.
  if (!snd_bcc(cpu, !(lfo_byte & 0x08), false)) {
    snd_bus_wr8(lfo, snd_bus_rd8(lfo) | k_lfo_reset);
    snd_cyr(cpu, k_pg_reset, k_pg_depth_shift);
  }
  // Bits 0-2 move up to bits 5-7 and the rest falls out of the byte. An LFO byte of 0x0B sets the
  // reset bit and gives a depth of 0x60.
  snd_set_byte(cpu->d[0], lfo_byte << 5);
  snd_cy_shift(cpu, k_pg_depth_shift, k_pg_depth, 5);
  // The depth can be ORed into the low byte since the mask above has already cleared bits 5-7
  // there.
  snd_bus_wr8(lfo + 1, snd_bus_rd8(lfo + 1) | low_byte(cpu->d[0]));
  snd_cyr(cpu, k_pg_depth, k_pg_number);
}

// The level and pan byte of the part at a0 for the voice: its level moved
// by the offset at 0x0C04 and clamped to 0-7.
void pan_voice(snd_cpu* cpu, uint32_t v) {
  const uint32_t part = uint32_t(cpu->a[0]);
  const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  const uint32_t byte = snd_bus_rd8(part + part_record::ppan);
  snd_set_byte(cpu->d[1], byte);
  // The top three bits of the part's byte are the level and the low five the pan. Only the level
  // is adjusted; the pan bits go to the slot unchanged.
  snd_set_byte(cpu->d[0], byte & 0xE0);
  snd_cyr(cpu, k_pn_level, k_pn_level_shift);
  snd_set_byte(cpu->d[0], (byte & 0xE0) >> 5);
  snd_cy_shift(cpu, k_pn_level_shift, k_pn_offset, 5);
  // The offset is a signed byte added modulo 256, so a sum below zero shows up with bit 7 set.
  // Level 2 with offset 0xFD (-3) gives 0xFF and clamps to 0; level 6 with offset 3 gives 9 and
  // clamps to 7.
  const uint8_t level = uint8_t(((byte & 0xE0) >> 5) + snd_bus_rd8(k_ram_level_adjust));
  snd_set_byte(cpu->d[0], level);
  snd_cyr(cpu, k_pn_offset, k_pn_sign_branch);
  snd_level_clamp(cpu, {k_pn_zero, k_pn_zero_bra, k_pn_high, k_pn_high_branch, k_pn_seven, k_pn_place}, level);
  snd_set_byte(cpu->d[0], low_byte(cpu->d[0]) << 5);
  snd_cy_shift(cpu, k_pn_place, k_pn_write, 5);
  snd_set_byte(cpu->d[1], byte & 0x1F);
  // Part byte 0xB0 is level 5 with pan 0x10; with an offset of -2 the slot gets 0x70. The part's
  // own byte is not written back, so running the pass again does not add the offset twice.
  const uint32_t out = low_byte(cpu->d[0]) | (byte & 0x1F);
  snd_set_byte(cpu->d[0], out);
  dev_put(slot, 0x100 | 0x16, out);
  snd_cyr(cpu, k_pn_write, k_pn_next);
}

// The held voice at v keyed off, its release countdown started.
void release_voice(snd_cpu* cpu, uint32_t v) {
  const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  dev_put(slot, 0x100 | 0x00, k_key_off);
  const uint32_t time = snd_bus_rd16(v + k_voice_release);
  snd_set_word(cpu->d[0], time);
  snd_cyr(cpu, k_rl_key_off, k_rl_time_branch);
  // The long write covers two neighbouring words: the release time stays 0 and the countdown after
  // it becomes 1.
  if (snd_bcc(cpu, time == 0, false)) {
    // Finished at the next tick.
    snd_bus_wr32(v + k_voice_release, 1);
    snd_cyr(cpu, k_rl_at_once, k_rl_flags);
  } else {
    // A countdown of 0 means none is running, so the release time is taken as it is. Otherwise the
    // smaller of the two wins: with 25 left, a release time of 40 keeps 25, while one of 10
    // replaces it.
    const uint32_t left = snd_bus_rd16(v + k_voice_countdown);
    snd_cyr(cpu, k_rl_left, k_rl_left_branch);
    bool set = snd_bcc(cpu, left == 0, false);
    if (!set) {
      const uint32_t running = snd_bus_rd16(v + k_voice_countdown);
      snd_cyr(cpu, k_rl_shorter, k_rl_shorter_branch);
      // A shorter countdown already running is kept.
      set = !snd_bcc(cpu, time >= running, false);
    }
    if (set) {
      snd_bus_wr16(v + k_voice_countdown, time);
      snd_cyr(cpu, k_rl_set, k_rl_set_bra);
      snd_cy(cpu, k_bra_cycles);
    }
  }
  // Both flags are set on every path, including the one that kept the running countdown.
  snd_bus_wr8(v + k_voice_flags, snd_bus_rd8(v + k_voice_flags) | k_flag_countdown);
  snd_bus_wr8(v + k_voice_flags, snd_bus_rd8(v + k_voice_flags) | k_flag_released);
  snd_cyr(cpu, k_rl_flags, k_rl_next);
}

}  // namespace

// ---- the part scan, the tone word and the pan code ----

uint32_t find_part(snd_cpu* cpu) {
  // Expects the channel in d5.b. On success a0 is on the part and the result is 0. When no part
  // listens on the channel, a0 is past the records and the result is that of snd_abandon, so a
  // caller has to look at the result before using a0.
  cpu->d[7] = int32_t(k_parts_last);
  cpu->a[0] = int32_t(k_ram_parts);
  snd_cyr(cpu, k_fp_setup, k_fp_loop);
  if (scan_parts(cpu, k_find_scan)) return rts_done(cpu);
  snd_cy(cpu, k_bra_cycles);
  return snd_abandon(cpu);
}

// Takes the part in a0 and leaves its tone word in d1 and the address made from it in a1. A word
// of 0 means the part has no tone: the caller is abandoned and a1 keeps its old value.
uint32_t pptr(snd_cpu* cpu) {
  const uint32_t word = snd_bus_rd16(uint32_t(cpu->a[0]) + part_record::pnote_word);
  cpu->d[1] = int32_t(word);
  snd_cyr(cpu, k_pp_read, k_pp_branch);
  if (snd_bcc(cpu, word == 0, true)) return snd_abandon(cpu);
  // The word is sign-extended to an address, as the 68000 does for a word loaded into an address
  // register: 0x9000 becomes 0xFFFF9000.
  cpu->a[1] = int32_t(int16_t(uint16_t(word)));
  snd_cyr(cpu, k_pp_take, k_pp_take + 2);
  return rts_done(cpu);
}

// Turns a 0-127 pan value into the slot's five-bit code, where bit 4 marks the lower half. 0 gives
// 0x1F and 63 gives 0x10; 64, the centre, gives 0 and 127 gives 0x0F. The code thus shrinks
// towards the centre from below and grows away from it above.
uint32_t pan_decode(snd_cpu* cpu) {
  const uint32_t v = low_byte(cpu->d[0]) >> 2;
  snd_set_byte(cpu->d[0], v);
  snd_cy_shift(cpu, k_pd_shift, k_pd_compare, 2);
  snd_cyr(cpu, k_pd_compare, k_pd_branch);
  // v is at most 63, so v >= 16 is v AND 0x30 non-zero.
  if (snd_bcc(cpu, v >= 0x10, false)) {
    snd_set_byte(cpu->d[0], v & 0x0F);
    snd_cyr(cpu, k_pd_right, k_pd_right + 4);
  } else {
    snd_set_byte(cpu->d[0], v ^ 0x1F);
    snd_cyr(cpu, k_pd_left, k_pd_left + 4);
  }
  return rts_done(cpu);
}

uint32_t snd_pan_decode(snd_cpu* cpu) { return pan_decode(cpu); }

// ---- the per-voice updates ----

uint32_t ppv(snd_cpu* cpu) {
  // Voices are matched by channel, not by part number, so sounding voices of another part on the
  // same channel receive this tone's values too.
  snd_set_byte(cpu->d[5], snd_bus_rd8(uint32_t(cpu->a[0]) + part_record::pchannel));
  // One pass over one chip's voices, with the tone block in a1. It ends in an rts charge that
  // serves twice: for the first chip as the return from the bsr, for the second as the end of the
  // whole routine, which the code falls into without a call.
  const auto pass = [cpu] {
    const uint32_t block = uint32_t(cpu->a[1]);
    voice_loop(cpu, 7, k_pm_next, k_pm_dbra, [cpu, block](uint32_t v) {
      const uint32_t channel = snd_bus_rd8(v + k_voice_channel);
      snd_cyr(cpu, k_pm_loop, k_pm_channel_branch);
      if (snd_bcc(cpu, channel != low_byte(cpu->d[5]), false)) return;
      const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
      snd_cyr(cpu, k_pm_sounding, k_pm_sounding_branch);
      if (snd_bcc(cpu, flags == 0, false)) return;
      const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
      dev_put(slot, 0x100 | 0x0E, snd_bus_rd8(block + 10));
      // The whole slot address goes into d4 because the word operations below leave its upper half
      // alone, and that half keeps the stack address in the slot's own chip.
      cpu->d[4] = int32_t(slot);
      snd_cyr(cpu, k_pm_voice, k_pm_shift);
      // The slot's two stack words: 0x600 + 2 x slot and 0x640 + 2 x slot
      // in its own chip's window.
      snd_set_word(cpu->d[4], (slot & 0xFFFF) >> 4);
      snd_cy_shift(cpu, k_pm_shift, k_pm_words, 4);
      // Slots are 32 bytes apart, so the shift by 4 turns slot 3's offset 0x60 into 6. Its stack
      // words are then at 0x606 and 0x646.
      snd_set_word(cpu->d[4], uint32_t(cpu->d[4]) + k_reg_ramped);
      const uint32_t stack = uint32_t(cpu->d[4]);
      cpu->a[5] = int32_t(stack);
      dev_dsp_put(stack, snd_bus_rd16(block + 12));
      dev_dsp_put(stack + k_stack_word_2, snd_bus_rd16(block + 14));
      snd_cyr(cpu, k_pm_words, k_pm_next);
    });
    return rts_done(cpu);
  };
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_pm_setup, k_pm_call);
  snd_cy(cpu, k_bsr_cycles);
  (void)pass();
  // The first pass ran a4 and d7 out, so both are loaded again. d5 and a1 still hold the channel
  // and the block.
  cpu->a[4] = int32_t(k_chip2_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_pm_chip2, k_pm_loop);
  return pass();
}

// Expects a4 on a chip's first voice record, the count in d7 and the channel in d1.b. The loop
// reads all three again after every voice, so the pitch code it calls has to leave them as they
// were.
uint32_t pitch_apply_voices(snd_cpu* cpu) {
  voice_loop(cpu, 7, k_pa_next, k_pa_dbra, [cpu](uint32_t v) {
    const uint32_t channel = snd_bus_rd8(v + k_voice_channel);
    snd_cyr(cpu, k_pa_loop, k_pa_channel_branch);
    if (snd_bcc(cpu, channel != low_byte(cpu->d[1]), false)) return;
    const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
    snd_cyr(cpu, k_pa_sounding, k_pa_sounding_branch);
    if (snd_bcc(cpu, flags == 0, false)) return;
    snd_cy(cpu, k_bsr_cycles);
    (void)pitch_apply_voice(cpu);
  });
  return rts_done(cpu);
}

// Loads what the pitch code works from: the applied bend word in d5.w and the voice's pitch in
// d2.b. The bend comes from RAM, so pitch_bend has to store it before it walks the voices.
uint32_t pitch_apply_voice(snd_cpu* cpu) {
  snd_set_word(cpu->d[5], snd_bus_rd16(k_ram_bend_applied));
  snd_set_byte(cpu->d[2], snd_bus_rd8(uint32_t(cpu->a[4]) + k_voice_pitch));
  snd_cyr(cpu, k_pv_setup, k_pc_h_compute_pitch);
  // The pitch's code follows: its rts ends this routine too.
  if (snd_bsr(cpu, k_pc_h_compute_pitch, k_pc_h_compute_pitch) != k_pc_h_compute_pitch)
    kt_log_write("[snd] pitch_apply_voice: unexpected return\n");
  // A plain 0 and no rts_done, since the rts that ends this routine belongs to the pitch code.
  return 0;
}

// Counts on d6, unlike the other voice loops, which use d7. It expects the part in a0 and its
// number in d1.b. The voice's flags are not tested, so a silent voice still carrying the part's
// number is written as well.
uint32_t lfo_chip(snd_cpu* cpu) {
  voice_loop(cpu, 6, k_lc_next, k_lc_dbra, [cpu](uint32_t v) {
    const uint32_t part = snd_bus_rd8(v + k_voice_part);
    snd_cyr(cpu, k_lc_loop, k_lc_part_branch);
    if (snd_bcc(cpu, part != low_byte(cpu->d[1]), false)) return;
    const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
    cpu->a[5] = int32_t(slot);
    // The reset bit is the note on's to give, never an update's.
    const uint32_t word = snd_bus_rd16(uint32_t(cpu->a[0]) + part_record::plfo) & 0x7FFF;
    snd_set_word(cpu->d[3], word);
    dev_put(slot, 0x200 | 0x12, word);
    snd_cyr(cpu, k_lc_write, k_lc_next);
  });
  return rts_done(cpu);
}

// The part's number is its distance from the first record divided by the 32-byte record size: with
// the records at 0x0C40, a part at 0x0CA0 gives 0x60 >> 5 = 3. lfo_chip leaves a0 and d1 alone, so
// both chips' passes use the same values.
uint32_t part_update_lfo(snd_cpu* cpu) {
  cpu->d[1] = int32_t(uint32_t(cpu->a[0]) - k_ram_parts);
  snd_cyr(cpu, k_lf_index, k_lf_shift);
  snd_set_word(cpu->d[1], (uint32_t(cpu->d[1]) & 0xFFFF) >> 5);
  snd_cy_shift(cpu, k_lf_shift, k_lf_chip1, 5);
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[6] = int32_t(k_voices_last);
  snd_cyr(cpu, k_lf_chip1, k_lf_call);
  snd_cy(cpu, k_bsr_cycles);
  (void)lfo_chip(cpu);
  cpu->a[4] = int32_t(k_chip2_voices);
  cpu->d[6] = int32_t(k_voices_last);
  snd_cyr(cpu, k_lf_chip2, k_lc_loop);
  return lfo_chip(cpu);
}

// Expects the part in a0, its number in d3.b, a4 on the chip's first voice and the count in d7.
// Each match overwrites d0, d1 and a5. As in the LFO pass, the voice's flags play no role.
uint32_t pan_chip(snd_cpu* cpu) {
  voice_loop(cpu, 7, k_pn_next, k_pn_dbra, [cpu](uint32_t v) {
    const uint32_t part = snd_bus_rd8(v + k_voice_part);
    snd_cyr(cpu, k_pn_loop, k_pn_part_branch);
    if (!snd_bcc(cpu, part != low_byte(cpu->d[3]), false)) pan_voice(cpu, v);
  });
  return rts_done(cpu);
}

// Releases the voices on channel d5.b that carry the held flag. No rts is charged here, because
// h_release_held continues in the program's own code after the loop.
void release_loop(snd_cpu* cpu) {
  voice_loop(cpu, 7, k_rl_next, k_rl_dbra, [cpu](uint32_t v) {
    const uint32_t channel = snd_bus_rd8(v + k_voice_channel);
    snd_cyr(cpu, k_rl_loop, k_rl_channel_branch);
    if (snd_bcc(cpu, channel != low_byte(cpu->d[5]), false)) return;
    const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
    snd_cyr(cpu, k_rl_held, k_rl_held_branch);
    if (!snd_bcc(cpu, !(flags & k_flag_held), true)) release_voice(cpu, v);
  });
}

// Kills every voice in use on channel d5.b. The flags are tested before the channel here, the
// reverse of the other voice loops, and the order shows in the charges: a free voice costs one
// test only. The kill must preserve a4, d5.b and d7, which the loop goes on using.
void free_loop(snd_cpu* cpu) {
  voice_loop(cpu, 7, k_fr_next, k_fr_dbra, [cpu](uint32_t v) {
    const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
    snd_cyr(cpu, k_fr_loop, k_fr_active_branch);
    if (snd_bcc(cpu, flags == 0, false)) return;
    const uint32_t channel = snd_bus_rd8(v + k_voice_channel);
    snd_cyr(cpu, k_fr_channel, k_fr_channel_branch);
    if (snd_bcc(cpu, channel != low_byte(cpu->d[5]), false)) return;
    snd_cy(cpu, k_bsr_cycles);
    snd_bsr_call(cpu, k_fr_call, k_fr_next, k_pc_h_voice_kill);
  });
}

// ---- the handlers ----

uint32_t prog_change(snd_cpu* cpu) {
  // Only the low byte is loaded, while the range test below compares the whole word. Bits 8-15 of
  // d0 therefore have to be clear on entry for the program number alone to decide.
  snd_set_byte(cpu->d[0], snd_bus_rd8(uint32_t(cpu->a[3])));
  cpu->d[1] = cpu->d[0];
  const uint32_t table = snd_bus_rd32(k_rom_program_table);
  cpu->a[1] = int32_t(table);
  // The table's first word is the highest program number, not a count: with 9 there, program 9 is
  // accepted and program 10 returns without touching a part.
  const int16_t highest = int16_t(snd_bus_rd16(table));
  snd_cyr(cpu, k_pg_read, k_pg_range_branch);
  if (snd_bcc(cpu, int16_t(uint16_t(cpu->d[0])) > highest, false)) return rts_done(cpu);
  cpu->a[0] = int32_t(k_ram_parts);
  cpu->d[7] = int32_t(k_parts_last);
  snd_cyr(cpu, k_pg_scan, k_pg_loop);
  // Unlike scan_parts, this loop does not stop at the first match: each part in use on the channel
  // takes the program.
  do {
    const uint32_t part = uint32_t(cpu->a[0]);
    const uint32_t flags = snd_bus_rd8(part + part_record::pflags);
    snd_cyr(cpu, k_pg_loop, k_pg_free_branch);
    if (!snd_bcc(cpu, flags == 0, false)) {
      const uint32_t channel = snd_bus_rd8(part + part_record::pchannel);
      snd_cyr(cpu, k_pg_channel, k_pg_channel_branch);
      if (!snd_bcc(cpu, channel != low_byte(cpu->d[5]), false)) {
        select_program(cpu, part);
        // The number is stored for key-split programs too, since select_program's early exit comes
        // back here.
        snd_bus_wr8(part + part_record::pprogram, low_byte(cpu->d[1]));
        snd_cyr(cpu, k_pg_number, k_pg_next);
      }
    }
    cpu->a[0] += int32_t(k_record_bytes);
    snd_cyr(cpu, k_pg_next, k_pg_dbra);
  } while (snd_dbra(cpu, 7));
  return rts_done(cpu);
}

uint32_t pitch_bend(snd_cpu* cpu) {
  cpu->a[0] = int32_t(k_ram_parts);
  cpu->d[7] = int32_t(k_parts_last);
  snd_cyr(cpu, k_pb_scan, k_pb_loop);
  // Only the first part found supplies the bend range, yet the result goes to all sounding voices
  // of the channel. With no part on the channel, nothing is stored and a3 is not moved.
  if (!scan_parts(cpu, k_bend_scan)) return rts_done(cpu);
  const uint32_t part = uint32_t(cpu->a[0]);
  const uint32_t data = uint32_t(cpu->a[3]);
  cpu->d[0] = 0;
  // The low seven bits come first and the high seven second; a3 is left on the second byte. Data
  // bytes 0x00 and 0x40 join to 0x2000, the centre, and the shift by 5 makes that 256.
  cpu->d[2] = int32_t(snd_bus_rd8(data));
  cpu->a[3] = int32_t(data + 1);
  snd_set_byte(cpu->d[0], snd_bus_rd8(data + 1));
  snd_cyr(cpu, k_pb_found, k_pb_join_shift);
  snd_set_word(cpu->d[0], (uint32_t(cpu->d[0]) << 7) & 0xFFFF);
  snd_cy_shift(cpu, k_pb_join_shift, k_pb_join, 7);
  snd_set_word(cpu->d[2], uint32_t(cpu->d[2]) | uint32_t(cpu->d[0]));
  snd_cyr(cpu, k_pb_join, k_pb_value_shift);
  snd_set_word(cpu->d[2], (uint32_t(cpu->d[2]) & 0xFFFF) >> 5);
  snd_cy_shift(cpu, k_pb_value_shift, k_pb_direction, 5);
  cpu->d[1] = cpu->d[2];
  // Bit 8 of the shifted value is the top bit of the 14-bit bend, so it is set from the centre
  // upwards and selects the direction.
  snd_set_word(cpu->d[1], uint32_t(cpu->d[1]) & 0x0100);
  const bool up = (uint32_t(cpu->d[1]) & 0xFFFF) != 0;
  snd_cyr(cpu, k_pb_direction, k_pb_up_branch);
  bend_magnitude(cpu, up);
  const uint32_t range = snd_bus_rd8(part + part_record::pbend_range);
  cpu->d[0] = int32_t(range);
  snd_cyr(cpu, k_pb_range, k_pb_range_branch);
  // A part with range 0 ignores the bend: the stored bend words and the voices keep what they had.
  if (snd_bcc(cpu, range == 0, false)) return rts_done(cpu);
  bend_word(cpu, up);
  const uint32_t word = uint32_t(cpu->d[2]) & 0xFFFF;
  // This has to come before the voice loops, because pitch_apply_voice reads the bend from here
  // and not from a register.
  snd_bus_wr16(k_ram_bend_applied, word);
  cpu->d[1] = int32_t(snd_bus_rd8(part + part_record::pchannel));
  // The channel doubled as a byte for the store and halved again.
  const uint32_t doubled = (2 * low_byte(cpu->d[1])) & 0xFF;
  // The per-channel copies are words, so the channel is doubled to index them: channel 5 writes at
  // offset 10. The halving afterwards restores d1.b, which pitch_apply_voices compares with each
  // voice's channel.
  snd_set_byte(cpu->d[1], doubled);
  cpu->a[1] = int32_t(k_ram_bends);
  snd_bus_wr16(k_ram_bends + doubled, word);
  snd_cyr(cpu, k_pb_store, k_pb_halve);
  snd_set_byte(cpu->d[1], doubled >> 1);
  snd_cy_shift(cpu, k_pb_halve, k_pb_chip1, 1);
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  // The chip base changes together with a4 for each pass, so that the voice code runs with the
  // chip selected whose records are being walked. After the routine it is left on the second chip.
  snd_bus_wr32(k_chip_base, k_bus_ram1_base);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_pb_chip1, k_pb_call);
  snd_cy(cpu, k_bsr_cycles);
  (void)pitch_apply_voices(cpu);
  cpu->a[4] = int32_t(k_chip2_voices);
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_pb_chip2, k_pa_loop);
  // The second pass is entered without a bsr charge, and its rts is the one that ends the bend.
  return pitch_apply_voices(cpu);
}

// ---- the handler entries ----

uint32_t h_pitch_bend(snd_cpu* cpu) { return snd_popping_entry<pitch_bend>(cpu); }
uint32_t h_pavs(snd_cpu* cpu) { return snd_popping_entry<pitch_apply_voices>(cpu); }
uint32_t h_pav(snd_cpu* cpu) { return snd_popping_entry<pitch_apply_voice>(cpu); }
// find_part and pptr can drop their caller as well as return to it, so these two go through the
// abandoning entry, while routines that simply return use the popping one.
uint32_t h_find_part(snd_cpu* cpu) { return snd_abandoning_entry<find_part>(cpu); }
uint32_t h_ppv(snd_cpu* cpu) { return snd_popping_entry<ppv>(cpu); }
uint32_t h_pptr(snd_cpu* cpu) { return snd_abandoning_entry<pptr>(cpu); }
uint32_t h_lfo(snd_cpu* cpu) { return snd_popping_entry<part_update_lfo>(cpu); }
uint32_t h_lfo_chip(snd_cpu* cpu) { return snd_popping_entry<lfo_chip>(cpu); }
uint32_t h_pan_chip(snd_cpu* cpu) { return snd_popping_entry<pan_chip>(cpu); }
uint32_t h_pan_decode(snd_cpu* cpu) { return snd_popping_entry<pan_decode>(cpu); }
uint32_t h_prog_change(snd_cpu* cpu) { return snd_popping_entry<prog_change>(cpu); }

// Hands back the pc where the program goes on after the loop instead of returning to the caller;
// h_free_part ends the same way with its own tail.
uint32_t h_release_held(snd_cpu* cpu) {
  release_loop(cpu);
  return k_pc_release_tail;
}

uint32_t h_free_part(snd_cpu* cpu) {
  free_loop(cpu);
  return k_pc_free_tail;
}

// Joins the part rows and the control rows, so one table covers the handlers of both.
#define SND_HAND_CTRL_ROWS(X) SND_PARTS_ROWS(X) SND_CONTROLS_ROWS(X)
SND_HAND_TABLE(snd_hand_ctrl, SND_HAND_CTRL_ROWS)
