// The note-on body (note_on.h).
//
// The charges follow the program's code: straight runs from the cycle
// table between the pcs below, the branches, dbra loops, multiplies and
// shifts charged by their rules. A branch on a value in memory is decided
// on the one read of its testing instruction. The calls go through the
// step loop with their return addresses; one that hands back another pc
// ends the body with it.
#include "sound/driver/program/note_on.h"

#include "runtime/core/log.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/notes.h"
#include "sound/driver/program/samples.h"
#include "sound/driver/program/voices.h"

namespace {

// ---- the velocity, level and program ----
constexpr uint32_t k_no_velocity = k_pc_h_note_on;  // tst.b of the velocity
constexpr uint32_t k_no_velocity_branch = 0x60089E; // beq.w into the scan
constexpr uint32_t k_level = 0x6008A2;              // chip base, note, key byte, curve, level
constexpr uint32_t k_program = 0x6008D0;            // the program's offset word
constexpr uint32_t k_program_branch = 0x6008E0;     // bmi.w: no program
constexpr uint32_t k_kind = 0x6008E4;               // the program, its first byte compared
constexpr uint32_t k_kind_branch = 0x6008EA;        // bne.w to the layered walk

// ---- the key-split program ----
constexpr uint32_t k_ks_form = 0x6008EE;            // tst.b 1(a2)
constexpr uint32_t k_ks_form_branch = 0x6008F2;
constexpr uint32_t k_ks_word = 0x6008F4;            // the extended note
constexpr uint32_t k_ks_word_shift = 0x6008F8;      // lsl.w #7,d4
constexpr uint32_t k_ks_word_compare = 0x6008FA;
constexpr uint32_t k_ks_word_branch = 0x6008FE;     // bgt.w: past the last
constexpr uint32_t k_ks_word_index = 0x600902;
constexpr uint32_t k_ks_word_multiply = 0x600904;   // mulu #12,d3
constexpr uint32_t k_ks_word_bra = 0x600908;
constexpr uint32_t k_ks_byte = 0x60090A;            // the low note
constexpr uint32_t k_ks_low_branch = 0x600912;      // blt.w
constexpr uint32_t k_ks_high = 0x600916;            // the high note
constexpr uint32_t k_ks_high_branch = 0x600918;     // bcc.w
constexpr uint32_t k_ks_byte_index = 0x60091C;
constexpr uint32_t k_ks_byte_multiply = 0x60091E;   // mulu #12,d3
constexpr uint32_t k_ks_record = 0x600922;          // the record, its tone number
constexpr uint32_t k_ks_tone_branch = 0x600930;     // bmi.w
constexpr uint32_t k_ks_lookup = 0x600934;          // bsr.w
constexpr uint32_t k_ks_lookup_return = 0x600938;
constexpr uint32_t k_group = 0x600938;              // the tone's group byte
constexpr uint32_t k_group_none_branch = 0x60093C;  // beq.w to the limits
constexpr uint32_t k_drop_scan = 0x600942;          // the group masked, a4 and d7
constexpr uint32_t k_drop_loop = 0x60094C;          // cmp.b 6(a4),d5
constexpr uint32_t k_drop_channel_branch = 0x600950;
constexpr uint32_t k_drop_group = 0x600952;         // cmp.b 9(a4),d0
constexpr uint32_t k_drop_group_branch = 0x600956;  // beq.w: held, dropped
constexpr uint32_t k_drop_next = 0x60095A;
constexpr uint32_t k_drop_dbra = 0x60095E;
constexpr uint32_t k_drop_bra = 0x600962;           // bra.s to the limits
constexpr uint32_t k_cut_scan = 0x600964;
constexpr uint32_t k_cut_loop = 0x60096A;
constexpr uint32_t k_cut_channel_branch = 0x60096E;
constexpr uint32_t k_cut_group = 0x600970;
constexpr uint32_t k_cut_group_branch = 0x600974;   // beq.s to the kill
constexpr uint32_t k_cut_next = 0x600976;
constexpr uint32_t k_cut_dbra = 0x60097A;
constexpr uint32_t k_cut_bra = 0x60097E;
constexpr uint32_t k_kill = 0x600980;               // bsr.w to the voice kill
constexpr uint32_t k_kill_return = 0x600984;        // bra.w to the set-up
constexpr uint32_t k_limits = 0x600988;             // btst #0,(a0)
constexpr uint32_t k_limits_branch = 0x60098C;      // beq.w to the allocation
constexpr uint32_t k_lim_stream = 0x600990;         // the budget byte
constexpr uint32_t k_lim_stream_branch = 0x600994;  // bne.s to the limited count
constexpr uint32_t k_lim_le = 0x600996;             // streamed limited against LE
constexpr uint32_t k_lim_le_branch = 0x6009A0;      // bge.w to the steal
constexpr uint32_t k_lim_ld = 0x6009A4;             // all streamed against LD
constexpr uint32_t k_lim_ld_branch = 0x6009AE;      // bge.s to the voice steal
constexpr uint32_t k_lim_mark = 0x6009B0;           // move.b #$80,d3; bra.s
constexpr uint32_t k_lim_mark_bra = 0x6009B4;
constexpr uint32_t k_lim_steal = 0x6009BA;          // bsr.w to the voice steal
constexpr uint32_t k_lim_steal_return = 0x6009BE;   // bra.w to the set-up
constexpr uint32_t k_lim_lc = 0x6009C2;             // limited against LC
constexpr uint32_t k_lim_lc_branch = 0x6009CC;      // bgt.w to the allocation
constexpr uint32_t k_st_setup = 0x6009D0;           // a4, d0, d7, the count
constexpr uint32_t k_st_count_branch = 0x6009E0;    // bne.s: LC stays
constexpr uint32_t k_st_le = 0x6009E2;
constexpr uint32_t k_st_rank = 0x6009E8;            // the best rank
constexpr uint32_t k_st_loop = 0x6009F2;            // btst #7,11(a4)
constexpr uint32_t k_st_limited_branch = 0x6009F8;
constexpr uint32_t k_st_any = 0x6009FA;             // tst.b d3
constexpr uint32_t k_st_any_branch = 0x6009FC;
constexpr uint32_t k_st_streamed = 0x6009FE;        // btst #2,4(a4)
constexpr uint32_t k_st_streamed_branch = 0x600A04;
constexpr uint32_t k_st_priority = 0x600A06;        // cmp.b 13(a4),d0
constexpr uint32_t k_st_greater_branch = 0x600A0A;  // blt.s
constexpr uint32_t k_st_rank_test = 0x600A0E;       // cmp.b 11(a4),d1
constexpr uint32_t k_st_rank_branch = 0x600A12;     // blt.s to the count
constexpr uint32_t k_st_older = 0x600A14;           // d1, a1; bra.s
constexpr uint32_t k_st_older_bra = 0x600A1A;
constexpr uint32_t k_st_greater = 0x600A1C;         // d0, d1, a1
constexpr uint32_t k_st_count = 0x600A26;           // subq.b #1,d2
constexpr uint32_t k_st_count_end_branch = 0x600A28;
constexpr uint32_t k_st_next = 0x600A2A;
constexpr uint32_t k_st_dbra = 0x600A2E;
constexpr uint32_t k_st_out = 0x600A32;             // bra.w: dropped
constexpr uint32_t k_st_done = 0x600A36;            // the best against the new tone's
constexpr uint32_t k_st_done_branch = 0x600A3A;     // bcs.w: dropped
constexpr uint32_t k_st_take = 0x600A3E;            // a4 = a1; bra.w to the kill
constexpr uint32_t k_st_take_bra = 0x600A40;

// ---- the layered program ----
constexpr uint32_t k_ly_shift = 0x600A44;           // the part's note shift
constexpr uint32_t k_ly_shift_branch = 0x600A48;    // bmi.w
constexpr uint32_t k_ly_size = 0x600A4C;            // d7, d1, the header tested
constexpr uint32_t k_ly_size_branch = 0x600A52;     // bpl.s
constexpr uint32_t k_ly_long = 0x600A54;
constexpr uint32_t k_ly_loop = 0x600A58;            // cmp.b (a2),d3
constexpr uint32_t k_ly_found_branch = 0x600A5A;    // bls.s
constexpr uint32_t k_ly_next = 0x600A5C;
constexpr uint32_t k_ly_dbra = 0x600A5E;
constexpr uint32_t k_ly_out = 0x600A62;             // bra.w: dropped
constexpr uint32_t k_ly_found = 0x600A66;           // the record, the key byte, the tone
constexpr uint32_t k_ly_lookup = 0x600A8E;          // bsr.w
constexpr uint32_t k_ly_lookup_return = 0x600A92;

// ---- the allocation and the set-up ----
constexpr uint32_t k_al_bra = 0x600A92;             // bra.w to the allocation
constexpr uint32_t k_al_call = 0x600ADA;            // bsr.w to the search
constexpr uint32_t k_al_return = 0x600ADE;          // move.l a4,d4
constexpr uint32_t k_al_branch = 0x600AE0;          // beq.w: no voice
constexpr uint32_t k_su = 0x600AE4;                 // a3, d4, a5, the part's kind
constexpr uint32_t k_su_kind_branch = 0x600AF0;     // beq.w to the layered set-up
constexpr uint32_t k_ks_su = 0x600AF4;              // priority, group, fine, the level byte
constexpr uint32_t k_ks_su_pan_branch = 0x600B14;   // bpl.s
constexpr uint32_t k_ks_su_part_pan = 0x600B16;
constexpr uint32_t k_ks_su_pan = 0x600B1E;          // bsr.w to the level and pan
constexpr uint32_t k_ks_su_pan_return = 0x600B22;
constexpr uint32_t k_ks_su_send = 0x600B22;         // the send byte
constexpr uint32_t k_ks_su_send_branch = 0x600B2C;  // bne.s
constexpr uint32_t k_ks_su_part_send = 0x600B2E;
constexpr uint32_t k_ks_su_send_write = 0x600B32;   // bclr, the register, the note byte, 0x10
constexpr uint32_t k_ks_su_limited_branch = 0x600B48;
constexpr uint32_t k_ks_su_rank = 0x600B4A;         // the limited rank and counts
constexpr uint32_t k_ks_su_stream_branch = 0x600B64;
constexpr uint32_t k_ks_su_stream = 0x600B66;
constexpr uint32_t k_ks_su_bra = 0x600B6A;          // bra.w to the level
constexpr uint32_t k_ly_su = 0x600B6E;              // note byte, priority, fine, level byte
constexpr uint32_t k_ly_su_pan = 0x600B80;          // bsr.w to the level and pan
constexpr uint32_t k_ly_su_pan_return = 0x600B84;
constexpr uint32_t k_ly_su_send = 0x600B84;
constexpr uint32_t k_or_rank = 0x600B8A;            // the ordinary rank and count
constexpr uint32_t k_or_stream_branch = 0x600B98;
constexpr uint32_t k_or_stream = 0x600B9A;
constexpr uint32_t k_lv = 0x600B9E;                 // key, note byte, channel, fine, level
constexpr uint32_t k_lv_multiply = 0x600BC4;        // mulu d0,d6
constexpr uint32_t k_lv_shift = 0x600BC6;           // lsr.w #8,d6
constexpr uint32_t k_lv_zero_branch = 0x600BC8;     // beq.s
constexpr uint32_t k_lv_invert = 0x600BCA;          // not.b d6
constexpr uint32_t k_lv_halve = 0x600BCC;           // lsr.b #1,d6; bra.s
constexpr uint32_t k_lv_halve_bra = 0x600BCE;
constexpr uint32_t k_lv_silent = 0x600BD0;          // moveq #-1,d6
constexpr uint32_t k_lv_mode = 0x600BD2;            // tst.b of the pan mode
constexpr uint32_t k_lv_mode_branch = 0x600BD6;
constexpr uint32_t k_lv_fold = 0x600BD8;            // add.b of the attenuation
constexpr uint32_t k_lv_fold_branch = 0x600BDC;     // bcc.s
constexpr uint32_t k_lv_fold_full = 0x600BDE;       // st d6
constexpr uint32_t k_lv_three = 0x600BE0;           // addq.b #3,d6
constexpr uint32_t k_lv_three_branch = 0x600BE2;
constexpr uint32_t k_lv_three_full = 0x600BE4;
constexpr uint32_t k_lv_write = 0x600BE6;           // the total level, the bend word
constexpr uint32_t k_lv_pitch = 0x600BF2;           // bsr.w to the pitch
constexpr uint32_t k_lv_pitch_return = 0x600BF6;
constexpr uint32_t k_rt_extend = 0x600BF6;          // ext.l d6
constexpr uint32_t k_rt_carry_shift = 0x600BF8;     // asl.l #5,d6
constexpr uint32_t k_rt_octave = 0x600BFA;          // swap, the note byte's octave
constexpr uint32_t k_rt_octave_shift = 0x600C02;    // lsr.w #4,d0
constexpr uint32_t k_rt_add = 0x600C04;
constexpr uint32_t k_rt_zero_branch = 0x600C06;     // beq.s to the table
constexpr uint32_t k_rt_high = 0x600C08;
constexpr uint32_t k_rt_high_branch = 0x600C0C;     // bcc.s to the table
constexpr uint32_t k_rt_full = 0x600C0E;            // move.w #$7FFF,d2; bra.s
constexpr uint32_t k_rt_full_bra = 0x600C12;
constexpr uint32_t k_rt_table = 0x600C14;           // the rate word and its shift count
constexpr uint32_t k_rt_shift = 0x600C26;           // lsr.w d1,d2
constexpr uint32_t k_env = 0x600C28;                // LFO, envelope, release time
constexpr uint32_t k_md = 0x600C4E;                 // btst #4,(a0)
constexpr uint32_t k_md_branch = 0x600C52;          // beq.w: no modulation
constexpr uint32_t k_md_on = 0x600C56;              // 0x0C, 0x0E, the two stack words
constexpr uint32_t k_md_ramp_branch = 0x600C7E;     // beq.s
constexpr uint32_t k_md_ramp_write = 0x600C80;      // the record's bytes 0, 1, 3
constexpr uint32_t k_md_ramp_hold_branch = 0x600CA4;
constexpr uint32_t k_md_ramp_hold = 0x600CA6;       // clr.w d0
constexpr uint32_t k_md_ramp_last = 0x600CA8;       // byte 2; bra.s
constexpr uint32_t k_md_ramp_bra = 0x600CB2;
constexpr uint32_t k_md_off = 0x600CB4;             // clr.w $0E(a5)
constexpr uint32_t k_sample = 0x600CB8;             // a2 on the descriptor

constexpr uint32_t k_bsr_cycles = 18;
constexpr uint32_t k_rts_cycles = 16;
constexpr uint32_t k_tone_bytes = 12;
constexpr uint32_t k_split_marker = 0xFF;
constexpr uint32_t k_layer_records = 127;  // dbra count: 128 records
constexpr uint32_t k_short_record = 10;
constexpr uint32_t k_long_record = 18;
constexpr uint32_t k_group_drop = 0x80;    // the group's kind: drop, not cut
constexpr uint32_t k_stream_mark = 0x80;
constexpr uint32_t k_ramp_hold = 0x80;
constexpr uint32_t k_rate_full = 0x7FFF;
constexpr uint32_t k_stack_words = 0x600;  // the modulation stack words' registers
constexpr uint32_t k_stack_word_2 = 0x40;
constexpr uint32_t k_modulation_on = 0x02; // STWINH, SDIR clear

uint32_t lo8(int32_t r) { return uint32_t(r) & 0xFF; }
uint32_t lo16(int32_t r) { return uint32_t(r) & 0xFFFF; }
int8_t s8(uint32_t v) { return int8_t(uint8_t(v)); }

// The dropped note's rts.
uint32_t dropped(snd_cpu* cpu) {
  snd_cy(cpu, k_rts_cycles);
  return 0;
}

// A call through the step loop (the bsr.w at `at`): 0 when it came back to
// ret, else the pc it handed back.
uint32_t call(snd_cpu* cpu, [[maybe_unused]] uint32_t at, uint32_t ret, uint32_t target) {
  snd_cy(cpu, k_bsr_cycles);
  const uint32_t back = snd_bsr(cpu, ret, target);
  return back == ret ? 0 : back;
}

// The state the steps pass between them.
struct note {
  uint32_t part, tone, chip;
};

// The exclusive-group scan over the chip's voices for channel d5.b and
// group d0.b: the first match, or 0; a4 on it or past the last.
uint32_t group_scan(snd_cpu* cpu, uint32_t chip, uint32_t loop, uint32_t channel_branch,
                    uint32_t group_test, uint32_t group_branch, bool word_branch, uint32_t next,
                    uint32_t dbra) {
  cpu->a[4] = int32_t(chip + k_ram_voices);
  cpu->d[7] = int32_t(k_voices - 1);
  do {
    const uint32_t v = uint32_t(cpu->a[4]);
    const uint32_t channel = snd_bus_rd8(v + k_voice_channel);
    snd_cyr(cpu, loop, channel_branch);
    if (!snd_bcc(cpu, channel != lo8(cpu->d[5]), false)) {
      const uint32_t group = snd_bus_rd8(v + k_voice_group);
      snd_cyr(cpu, group_test, group_branch);
      if (snd_bcc(cpu, group == lo8(cpu->d[0]), word_branch)) return v;
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cyr(cpu, next, dbra);
  } while (snd_dbra(cpu, 7));
  return 0;
}

// The steal among the chip's limited voices: the one with the largest
// priority number, the oldest of equals, among the first LC (LE for
// streamed only, d3.b 0) candidates. True with a4 on it; false when none
// may give way to the new tone.
bool steal_limited(snd_cpu* cpu, const note& n) {
  cpu->a[4] = int32_t(n.chip + k_ram_voices);
  cpu->d[0] = 0;
  cpu->d[7] = int32_t(k_voices - 1);
  snd_set_byte(cpu->d[2], snd_bus_rd8(k_rom_lc));
  snd_cyr(cpu, k_st_setup, k_st_count_branch);
  if (!snd_bcc(cpu, lo8(cpu->d[3]) != 0, false)) {
    snd_set_byte(cpu->d[2], snd_bus_rd8(k_rom_le));
    snd_cyr(cpu, k_st_le, k_st_rank);
  }
  snd_set_byte(cpu->d[1], snd_bus_rd8(k_rom_lc) | k_rank_limited);
  snd_cyr(cpu, k_st_rank, k_st_loop);
  bool chosen = false;
  do {
    const uint32_t v = uint32_t(cpu->a[4]);
    const uint32_t rank = snd_bus_rd8(v + k_voice_rank);
    snd_cyr(cpu, k_st_loop, k_st_limited_branch);
    bool candidate = !snd_bcc(cpu, !(rank & k_rank_limited), false);
    if (candidate) {
      snd_cyr(cpu, k_st_any, k_st_any_branch);
      if (!snd_bcc(cpu, lo8(cpu->d[3]) != 0, false)) {
        const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
        snd_cyr(cpu, k_st_streamed, k_st_streamed_branch);
        candidate = !snd_bcc(cpu, !(flags & k_flag_streaming), false);
      }
    }
    if (candidate) {
      const uint32_t priority = snd_bus_rd8(v + k_voice_priority);
      snd_cyr(cpu, k_st_priority, k_st_greater_branch);
      if (snd_bcc(cpu, s8(lo8(cpu->d[0])) < s8(priority), false)) {
        snd_set_byte(cpu->d[0], priority);
        snd_set_byte(cpu->d[1], snd_bus_rd8(v + k_voice_rank));
        cpu->a[1] = int32_t(v);
        chosen = true;
        snd_cyr(cpu, k_st_greater, k_st_count);
      } else if (!snd_bcc(cpu, lo8(cpu->d[0]) != priority, false)) {  // bne.s to the count
        const uint32_t own = snd_bus_rd8(v + k_voice_rank);
        snd_cyr(cpu, k_st_rank_test, k_st_rank_branch);
        if (!snd_bcc(cpu, s8(lo8(cpu->d[1])) < s8(own), false)) {
          snd_set_byte(cpu->d[1], snd_bus_rd8(v + k_voice_rank));
          cpu->a[1] = int32_t(v);
          chosen = true;
          snd_cyr(cpu, k_st_older, k_st_older_bra);
          snd_cy(cpu, 10);
        }
      }
      snd_set_byte(cpu->d[2], lo8(cpu->d[2]) - 1);
      snd_cyr(cpu, k_st_count, k_st_count_end_branch);
      if (snd_bcc(cpu, lo8(cpu->d[2]) == 0, false)) {
        const uint32_t wanted = snd_bus_rd8(n.tone + 10);
        snd_cyr(cpu, k_st_done, k_st_done_branch);
        if (snd_bcc(cpu, lo8(cpu->d[0]) < wanted, true)) return false;
        // With no candidate chosen, a1 names no voice of this chip: the
        // note is dropped rather than a voice killed at random.
        if (!chosen) return false;
        cpu->a[4] = cpu->a[1];
        snd_cyr(cpu, k_st_take, k_st_take_bra);
        snd_cy(cpu, 10);
        return true;
      }
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cyr(cpu, k_st_next, k_st_dbra);
  } while (snd_dbra(cpu, 7));
  snd_cy(cpu, 10);  // bra.w at k_st_out
  return false;
}

// The key-split program at a2: the tone record for the note (0 dropped).
uint32_t split_record(snd_cpu* cpu, note& n) {
  uint32_t a2 = uint32_t(cpu->a[2]);
  const uint32_t form = snd_bus_rd8(a2 + 1);
  snd_cyr(cpu, k_ks_form, k_ks_form_branch);
  if (!snd_bcc(cpu, form == 0, false)) {
    a2 += 2;
    cpu->d[0] = 0;
    snd_cyr(cpu, k_ks_word, k_ks_word_shift);
    snd_set_word(cpu->d[4], lo16(cpu->d[4]) << 7);
    snd_cy_shift(cpu, k_ks_word_shift, k_ks_word_compare, 7);
    const uint32_t extended = (lo16(cpu->d[3]) + lo16(cpu->d[4])) & 0xFFFF;
    snd_set_word(cpu->d[3], extended);
    const int16_t last = int16_t(snd_bus_rd16(a2));
    snd_cyr(cpu, k_ks_word_compare, k_ks_word_branch);
    if (snd_bcc(cpu, int16_t(extended) > last, true)) return 0;
    a2 += 2;
    snd_cyr(cpu, k_ks_word_index, k_ks_word_multiply);
    cpu->d[3] = int32_t(extended * k_tone_bytes);
    snd_cy_mulu(cpu, k_ks_word_multiply, k_ks_word_bra, k_tone_bytes);
    snd_cy(cpu, 10);
  } else {
    a2 += 2;
    cpu->d[0] = int32_t(snd_bus_rd8(a2++));
    snd_cyr(cpu, k_ks_byte, k_ks_low_branch);
    if (snd_bcc(cpu, s8(lo8(cpu->d[3])) < s8(lo8(cpu->d[0])), true)) return 0;
    const uint32_t high = snd_bus_rd8(a2++);
    snd_cyr(cpu, k_ks_high, k_ks_high_branch);
    if (snd_bcc(cpu, lo8(cpu->d[3]) >= high, true)) return 0;
    snd_set_byte(cpu->d[3], lo8(cpu->d[3]) - lo8(cpu->d[0]));
    snd_cyr(cpu, k_ks_byte_index, k_ks_byte_multiply);
    cpu->d[3] = int32_t(lo16(cpu->d[3]) * k_tone_bytes);
    snd_cy_mulu(cpu, k_ks_byte_multiply, k_ks_record, k_tone_bytes);
  }
  a2 += uint32_t(cpu->d[3]);
  cpu->a[2] = int32_t(a2);
  n.tone = a2;
  snd_bus_wr32(k_ram_tone_record, a2);
  cpu->d[1] = int32_t(a2);
  snd_bus_wr16(n.part + part_record::pnote_word, a2 & 0xFFFF);
  const uint32_t number = snd_bus_rd16(a2);
  snd_set_word(cpu->d[1], number);
  snd_cyr(cpu, k_ks_record, k_ks_tone_branch);
  if (snd_bcc(cpu, number & 0x8000, true)) return 0;
  return a2;
}

// The layered program at a2: the tone record for the note (0 dropped),
// the key table's byte stored.
uint32_t layer_record(snd_cpu* cpu, note& n) {
  const uint32_t shifted = (lo8(cpu->d[3]) + snd_bus_rd8(n.part + part_record::ptranspose)) & 0xFF;
  snd_set_byte(cpu->d[3], shifted);
  snd_cyr(cpu, k_ly_shift, k_ly_shift_branch);
  if (snd_bcc(cpu, shifted & 0x80, true)) return 0;
  uint32_t a2 = uint32_t(cpu->a[2]);
  cpu->d[7] = int32_t(k_layer_records);
  cpu->d[1] = int32_t(k_short_record);
  const uint32_t header = snd_bus_rd8(a2);
  snd_cyr(cpu, k_ly_size, k_ly_size_branch);
  if (!snd_bcc(cpu, !(header & 0x80), false)) {
    a2 += 2;
    snd_set_byte(cpu->d[1], k_long_record);
    snd_cyr(cpu, k_ly_long, k_ly_loop);
  }
  for (;;) {
    const uint32_t upper = snd_bus_rd8(a2);
    snd_cyr(cpu, k_ly_loop, k_ly_found_branch);
    if (snd_bcc(cpu, upper >= shifted, false)) break;
    a2 += uint32_t(cpu->d[1]);
    snd_cyr(cpu, k_ly_next, k_ly_dbra);
    if (!snd_dbra(cpu, 7)) {
      cpu->a[2] = int32_t(a2);
      snd_cy(cpu, 10);  // bra.w at k_ly_out
      return 0;
    }
  }
  cpu->a[2] = int32_t(a2);
  n.tone = a2;
  snd_bus_wr32(k_ram_tone_record, a2);
  cpu->d[1] = int32_t(a2);
  snd_bus_wr16(n.part + part_record::pnote_word, a2 & 0xFFFF);
  snd_set_byte(cpu->d[3], lo8(cpu->d[3]) + snd_bus_rd8(a2 + 3));
  cpu->a[1] = int32_t(k_rom_keys);
  snd_bus_wr8(k_ram_note_byte, snd_bus_rd8(k_rom_keys + lo16(cpu->d[3])));
  snd_set_word(cpu->d[1], snd_bus_rd16(a2 + 4));
  snd_cyr(cpu, k_ly_found, k_ly_lookup);
  return a2;
}

// Kills the voice at a4 and goes on to set it up: 2, or 0 with the pc the
// call handed back in *back.
int killed(snd_cpu* cpu, uint32_t* back) {
  if ((*back = call(cpu, k_kill, k_kill_return, k_pc_h_voice_kill))) return 0;
  snd_cy(cpu, 10);  // bra.w at k_kill_return
  return 2;
}

// The exclusive group and the limits of a key-split tone: 1 go on to the
// allocation, 2 a4 holds the voice to set up, 0 dropped, or a pc handed
// back (in *back).
int split_voice(snd_cpu* cpu, const note& n, uint32_t* back) {
  const uint32_t group = snd_bus_rd8(n.tone + 11);
  snd_set_byte(cpu->d[0], group);
  snd_cyr(cpu, k_group, k_group_none_branch);
  if (!snd_bcc(cpu, group == 0, true)) {
    if (!snd_bcc(cpu, !(group & k_group_drop), false)) {  // bpl.s to the cut
      snd_set_byte(cpu->d[0], group & 0x7F);
      snd_cyr(cpu, k_drop_scan, k_drop_loop);
      if (group_scan(cpu, n.chip, k_drop_loop, k_drop_channel_branch, k_drop_group,
                     k_drop_group_branch, true, k_drop_next, k_drop_dbra)) {
        return 0;
      }
      snd_cy(cpu, 10);  // bra.s at k_drop_bra
    } else {
      snd_cyr(cpu, k_cut_scan, k_cut_loop);
      if (group_scan(cpu, n.chip, k_cut_loop, k_cut_channel_branch, k_cut_group,
                     k_cut_group_branch, false, k_cut_next, k_cut_dbra)) {
        return killed(cpu, back);
      }
      snd_cy(cpu, 10);  // bra.s at k_cut_bra
    }
  }
  const uint32_t pflags = snd_bus_rd8(n.part + part_record::pflags);
  snd_cyr(cpu, k_limits, k_limits_branch);
  if (snd_bcc(cpu, !(pflags & k_part_kept), true)) return 1;
  const uint32_t budget_off = snd_bus_rd8(k_ram_budget_off);
  snd_set_byte(cpu->d[3], budget_off);
  snd_cyr(cpu, k_lim_stream, k_lim_stream_branch);
  if (!snd_bcc(cpu, budget_off != 0, false)) {
    const uint32_t counts = n.chip + k_ram_voice_counts;
    const uint32_t limited = snd_bus_rd8(counts + k_count_stream_limited);
    snd_set_byte(cpu->d[0], limited);
    snd_cyr(cpu, k_lim_le, k_lim_le_branch);
    if (snd_bcc(cpu, s8(limited) >= s8(snd_bus_rd8(k_rom_le)), true)) {
      snd_set_byte(cpu->d[3], 0);
      if (!steal_limited(cpu, n)) return 0;
      return killed(cpu, back);
    }
    const uint32_t sum = (limited + snd_bus_rd8(counts + k_count_stream_ordinary)) & 0xFF;
    snd_set_byte(cpu->d[0], sum);
    snd_cyr(cpu, k_lim_ld, k_lim_ld_branch);
    if (snd_bcc(cpu, s8(sum) >= s8(snd_bus_rd8(k_rom_ld)), false)) {
      if ((*back = call(cpu, k_lim_steal, k_lim_steal_return, k_pc_h_steal_voice))) return 0;
      snd_cy(cpu, 10);  // bra.w at k_lim_steal_return
      // The steal may find no voice: the note is dropped rather than set
      // up on a record at address 0.
      return cpu->a[4] ? 2 : 0;
    }
    snd_set_byte(cpu->d[3], k_stream_mark);
    snd_cyr(cpu, k_lim_mark, k_lim_mark_bra);
    snd_cy(cpu, 10);
  }
  snd_set_byte(cpu->d[0], snd_bus_rd8(k_rom_lc));
  const uint32_t limited = snd_bus_rd8(n.chip + k_ram_voice_counts + k_count_limited);
  snd_cyr(cpu, k_lim_lc, k_lim_lc_branch);
  if (snd_bcc(cpu, s8(limited) < s8(lo8(cpu->d[0])), true)) return 1;
  if (!steal_limited(cpu, n)) return 0;
  return killed(cpu, back);
}

// An ordinary voice's rank and counts.
void ordinary_rank(snd_cpu* cpu, uint32_t v, uint32_t counts) {
  const uint32_t rank = snd_bus_rd8(counts + k_count_ordinary);
  snd_bus_wr8(v + k_voice_rank, rank);
  snd_bus_wr8(counts + k_count_ordinary, rank + 1);
  const uint32_t budget_off = snd_bus_rd8(k_ram_budget_off);
  snd_cyr(cpu, k_or_rank, k_or_stream_branch);
  if (!snd_bcc(cpu, budget_off != 0, false)) {
    snd_bus_wr8(counts + k_count_stream_ordinary, snd_bus_rd8(counts + k_count_stream_ordinary) + 1);
    snd_cyr(cpu, k_or_stream, k_lv);
  }
}

// Adds to the total level with a carry out of 8 bits giving 0xFF.
uint32_t level_add(uint32_t tl, uint32_t add) {
  const uint32_t sum = tl + add;
  return sum > 0xFF ? 0xFF : sum;
}

// Steps 6-9: the voice at a4 set up; 0 or a pc handed back, else the
// sample start's pc.
uint32_t set_up(snd_cpu* cpu, const note& n) {
  const uint32_t tone = n.tone;
  cpu->a[3] = int32_t(snd_bus_rd32(k_chip_base));
  const uint32_t counts = uint32_t(cpu->a[3]) + k_ram_voice_counts;
  cpu->d[4] = 0;
  const uint32_t v = uint32_t(cpu->a[4]);
  const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  const uint32_t pflags = snd_bus_rd8(n.part + part_record::pflags);
  snd_cyr(cpu, k_su, k_su_kind_branch);
  uint32_t back;
  if (!snd_bcc(cpu, !(pflags & k_part_per_note), true)) {
    snd_bus_wr8(v + k_voice_priority, snd_bus_rd8(tone + 10));
    snd_set_byte(cpu->d[0], snd_bus_rd8(tone + 11) & 0x7F);
    snd_bus_wr8(v + k_voice_group, lo8(cpu->d[0]));
    snd_bus_wr8(v + k_voice_fine, snd_bus_rd8(tone + 3));
    snd_set_byte(cpu->d[0], snd_bus_rd8(tone + 4));
    const uint32_t send = snd_bus_rd8(tone + 5);
    snd_cyr(cpu, k_ks_su, k_ks_su_pan_branch);
    if (!snd_bcc(cpu, !(send & 0x80), false)) {
      snd_set_byte(cpu->d[0], snd_bus_rd8(n.part + part_record::ppan));
      snd_cyr(cpu, k_ks_su_part_pan, k_ks_su_pan);
    }
    if ((back = call(cpu, k_ks_su_pan, k_ks_su_pan_return, k_pc_h_pan_level))) return back;
    snd_set_byte(cpu->d[0], snd_bus_rd8(tone + 5));
    snd_set_byte(cpu->d[3], lo8(cpu->d[0]) & 0x7F);
    snd_cyr(cpu, k_ks_su_send, k_ks_su_send_branch);
    if (!snd_bcc(cpu, lo8(cpu->d[3]) != 0, false)) {
      snd_set_byte(cpu->d[0], snd_bus_rd8(n.part + part_record::psend));
      snd_cyr(cpu, k_ks_su_part_send, k_ks_su_send_write);
    }
    snd_set_byte(cpu->d[0], lo8(cpu->d[0]) & 0x7F);
    dev_put(slot, 0x100 | 0x15, lo8(cpu->d[0]));
    snd_set_byte(cpu->d[2], snd_bus_rd8(tone + 2));
    snd_bus_wr8(v + k_voice_flags, snd_bus_rd8(v + k_voice_flags) | k_flag_setup);
    const uint32_t kept = snd_bus_rd8(n.part + part_record::pflags);
    snd_cyr(cpu, k_ks_su_send_write, k_ks_su_limited_branch);
    if (!snd_bcc(cpu, !(kept & k_part_kept), false)) {
      const uint32_t rank = snd_bus_rd8(counts + k_count_limited);
      snd_bus_wr8(v + k_voice_rank, rank);
      snd_bus_wr8(v + k_voice_rank, rank | k_rank_limited);
      snd_bus_wr8(counts + k_count_limited, rank + 1);
      snd_bus_wr8(v + k_voice_flags, snd_bus_rd8(v + k_voice_flags) | k_flag_limited);
      const uint32_t budget_off = snd_bus_rd8(k_ram_budget_off);
      snd_cyr(cpu, k_ks_su_rank, k_ks_su_stream_branch);
      if (!snd_bcc(cpu, budget_off != 0, false)) {
        snd_bus_wr8(counts + k_count_stream_limited, snd_bus_rd8(counts + k_count_stream_limited) + 1);
        snd_cyr(cpu, k_ks_su_stream, k_ks_su_bra);
      }
      snd_cy(cpu, 10);  // bra.w at k_ks_su_bra
    } else {
      ordinary_rank(cpu, v, counts);
    }
  } else {
    snd_set_byte(cpu->d[2], snd_bus_rd8(k_ram_note_byte));
    snd_bus_wr8(v + k_voice_priority, 0);
    snd_bus_wr8(v + k_voice_fine, snd_bus_rd8(tone + 2));
    snd_set_byte(cpu->d[0], snd_bus_rd8(n.part + part_record::ppan));
    snd_cyr(cpu, k_ly_su, k_ly_su_pan);
    if ((back = call(cpu, k_ly_su_pan, k_ly_su_pan_return, k_pc_h_pan_level))) return back;
    dev_put(slot, 0x100 | 0x15, snd_bus_rd8(n.part + part_record::psend));
    snd_cyr(cpu, k_ly_su_send, k_or_rank);
    ordinary_rank(cpu, v, counts);
  }

  // The level, pitch and envelope.
  snd_bus_wr16(v + k_voice_key, snd_bus_rd16(k_note_key));
  snd_bus_wr8(v + k_voice_pitch, lo8(cpu->d[2]));
  snd_bus_wr8(v + k_voice_channel, snd_bus_rd8(n.part + part_record::pchannel));
  snd_bus_wr8(v + k_voice_part_fine, snd_bus_rd8(n.part + part_record::pfine));
  cpu->d[0] = int32_t(snd_bus_rd8(k_ram_note_level));
  snd_bus_wr8(v + k_voice_level, lo8(cpu->d[0]));
  cpu->d[6] = int32_t(snd_bus_rd8(n.part + part_record::pvolume));
  snd_cyr(cpu, k_lv, k_lv_multiply);
  cpu->d[6] = int32_t(uint32_t(cpu->d[6]) * lo16(cpu->d[0]));
  snd_cy_mulu(cpu, k_lv_multiply, k_lv_shift, uint32_t(cpu->d[0]));
  const uint32_t x = lo16(cpu->d[6]) >> 8;
  snd_set_word(cpu->d[6], x);
  snd_cy_shift(cpu, k_lv_shift, k_lv_zero_branch, 8);
  if (!snd_bcc(cpu, x == 0, false)) {
    snd_set_byte(cpu->d[6], ((~x) & 0xFF) >> 1);
    snd_cyr(cpu, k_lv_invert, k_lv_halve);
    snd_cy_shift(cpu, k_lv_halve, k_lv_halve_bra, 1);
    snd_cy(cpu, 10);  // bra.s at k_lv_halve_bra
  } else {
    cpu->d[6] = -1;
    snd_cyr(cpu, k_lv_silent, k_lv_mode);
  }
  const uint32_t mode = snd_bus_rd8(k_ram_mono);
  snd_cyr(cpu, k_lv_mode, k_lv_mode_branch);
  if (!snd_bcc(cpu, mode == 0, false)) {
    uint32_t tl = lo8(cpu->d[6]);
    const uint32_t folded = tl + snd_bus_rd8(k_ram_pan_fold);
    snd_cyr(cpu, k_lv_fold, k_lv_fold_branch);
    if (!snd_bcc(cpu, folded <= 0xFF, false)) snd_cyr(cpu, k_lv_fold_full, k_lv_three);
    tl = level_add(tl, snd_bus_rd8(k_ram_pan_fold));
    const uint32_t plus = tl + 3;
    snd_cyr(cpu, k_lv_three, k_lv_three_branch);
    if (!snd_bcc(cpu, plus <= 0xFF, false)) snd_cyr(cpu, k_lv_three_full, k_lv_write);
    snd_set_byte(cpu->d[6], level_add(tl, 3));
  }
  dev_put(slot, 0x100 | 0x0D, lo8(cpu->d[6]));
  const uint32_t channel = lo8(cpu->d[5]);
  snd_set_word(cpu->d[5], snd_bus_rd16(k_ram_bends + 2 * channel));
  snd_cyr(cpu, k_lv_write, k_lv_pitch);
  snd_cy(cpu, k_bsr_cycles);
  back = snd_bsr(cpu, k_lv_pitch_return, k_pc_h_compute_pitch);
  if (back != k_lv_pitch_return) {
    kt_log_write("[snd] %06X: unexpected return\n", k_lv_pitch);
    return back;
  }

  // The rate word for the one-shot countdown, by the octave.
  cpu->d[6] = int32_t(int16_t(lo16(cpu->d[6])));
  snd_cyr(cpu, k_rt_extend, k_rt_carry_shift);
  cpu->d[6] = int32_t(uint32_t(cpu->d[6]) << 5);
  snd_cy_shift(cpu, k_rt_carry_shift, k_rt_octave, 5);
  cpu->d[6] = int32_t(uint32_t(cpu->d[6]) >> 16 | uint32_t(cpu->d[6]) << 16);
  snd_set_word(cpu->d[0], lo8(cpu->d[2]) & 0xF0);
  snd_cyr(cpu, k_rt_octave, k_rt_octave_shift);
  snd_set_word(cpu->d[0], lo16(cpu->d[0]) >> 4);
  snd_cy_shift(cpu, k_rt_octave_shift, k_rt_add, 4);
  const uint32_t octave = (lo16(cpu->d[0]) + lo16(cpu->d[6])) & 0xFFFF;
  snd_set_word(cpu->d[0], octave);
  snd_cyr(cpu, k_rt_add, k_rt_zero_branch);
  bool table = snd_bcc(cpu, octave == 0, false);
  if (!table) {
    snd_cyr(cpu, k_rt_high, k_rt_high_branch);
    table = snd_bcc(cpu, octave >= 8, false);
  }
  if (table) {
    cpu->a[1] = int32_t(k_rom_rates);
    const uint32_t count = (16 - octave) & 15;
    cpu->d[1] = int32_t(count);
    const uint32_t rate = snd_bus_rd16(k_rom_rates + lo16(cpu->d[5]));
    snd_cyr(cpu, k_rt_table, k_rt_shift);
    snd_set_word(cpu->d[2], rate >> count);
    snd_cy_shift(cpu, k_rt_shift, k_env, count);
  } else {
    snd_set_word(cpu->d[2], k_rate_full);
    snd_cyr(cpu, k_rt_full, k_rt_full_bra);
    snd_cy(cpu, 10);
  }
  dev_put(slot, 0x200 | 0x12, snd_bus_rd16(n.part + part_record::plfo));
  cpu->a[1] = int32_t(snd_bus_rd32(k_ram_tone_record));
  const uint32_t record = uint32_t(cpu->a[1]);
  dev_put32(slot, 0x200 | 0x08, snd_bus_rd32(record + 6));
  snd_set_word(cpu->d[5], snd_bus_rd8(record + 9) & 0x1F);
  cpu->a[2] = int32_t(k_rom_release_times);
  snd_bus_wr16(v + k_voice_release, snd_bus_rd16(k_rom_release_times + 2 * lo16(cpu->d[5])));
  snd_cyr(cpu, k_env, k_md);

  // The modulation.
  const uint32_t modulated = snd_bus_rd8(n.part + part_record::pflags);
  snd_cyr(cpu, k_md, k_md_branch);
  if (!snd_bcc(cpu, !(modulated & k_part_modulated), true)) {
    dev_put(slot, 0x100 | 0x0C, k_modulation_on);
    dev_put(slot, 0x100 | 0x0E, snd_bus_rd8(record + 10));
    const uint32_t stack = (slot & 0xFFFF0000u) + ((slot & 0xFFFF) >> 4) + k_stack_words;
    cpu->d[1] = int32_t(stack);
    cpu->a[3] = int32_t(stack);
    dev_dsp_put(stack, snd_bus_rd16(record + 12));
    dev_dsp_put(stack + k_stack_word_2, snd_bus_rd16(record + 14));
    const uint32_t ramp = snd_bus_rd8(record + 11);
    snd_set_byte(cpu->d[0], ramp);
    snd_cyr(cpu, k_md_on, k_md_ramp_branch);
    if (!snd_bcc(cpu, ramp == 0, false)) {
      snd_bus_wr8(v + k_voice_flags, snd_bus_rd8(v + k_voice_flags) | k_flag_ramp);
      snd_set_byte(cpu->d[5], snd_bus_rd8(record + 16));
      snd_set_byte(cpu->d[6], snd_bus_rd8(record + 17));
      snd_set_word(cpu->d[1], (slot & 0xFFFF) >> 3);
      cpu->a[1] = int32_t(snd_bus_rd32(k_chip_base) + k_ram_ramps);
      const uint32_t at = uint32_t(cpu->a[1]) + lo16(cpu->d[1]);
      snd_bus_wr8(at + k_ramp_ticks, lo8(cpu->d[0]));
      snd_bus_wr8(at + k_ramp_step, lo8(cpu->d[5]));
      snd_bus_wr8(at + k_ramp_next_step, lo8(cpu->d[6]));
      snd_cyr(cpu, k_md_ramp_write, k_md_ramp_hold_branch);
      if (!snd_bcc(cpu, lo8(cpu->d[6]) != k_ramp_hold, false)) {
        snd_set_word(cpu->d[0], 0);
        snd_cyr(cpu, k_md_ramp_hold, k_md_ramp_last);
      }
      snd_bus_wr8(at + k_ramp_next_ticks, lo8(cpu->d[0]));
      snd_cyr(cpu, k_md_ramp_last, k_md_ramp_bra);
      snd_cy(cpu, 10);
    }
  } else {
    dev_put(slot, 0x200 | 0x0E, 0);
    snd_cyr(cpu, k_md_off, k_sample);
  }
  cpu->a[2] = int32_t(snd_bus_rd32(k_ram_tone_ptr));
  snd_cyr(cpu, k_sample, k_pc_h_start_stream);
  return k_pc_h_start_stream;
}

}  // namespace

uint32_t note_on_body(snd_cpu* cpu) {
  const uint32_t velocity = snd_bus_rd8(k_note_velocity);
  snd_cyr(cpu, k_no_velocity, k_no_velocity_branch);
  if (snd_bcc(cpu, velocity == 0, true)) return snd_note_off_scan(cpu);

  note n{uint32_t(cpu->a[0]), 0, snd_bus_rd32(k_chip_base)};
  cpu->a[3] = int32_t(n.chip);
  cpu->d[3] = int32_t(snd_bus_rd8(k_note_key + 1));
  cpu->d[4] = int32_t(snd_bus_rd8(k_note_key));
  cpu->d[0] = int32_t(velocity);
  cpu->d[1] = int32_t(snd_bus_rd8(n.part + part_record::pvelcurve));
  uint32_t a1 = snd_bus_rd32(k_rom_velocity);
  snd_set_word(cpu->d[1], snd_bus_rd16(a1 + 2 + uint32_t(int32_t(int16_t(lo16(cpu->d[1]))))));
  a1 += uint32_t(int32_t(int16_t(lo16(cpu->d[1]))));
  cpu->a[1] = int32_t(a1);
  snd_bus_wr8(k_ram_note_level, snd_bus_rd8(a1 + velocity));
  snd_cyr(cpu, k_level, k_program);
  snd_set_byte(cpu->d[0], snd_bus_rd8(n.part + part_record::pprogram));
  uint32_t a2 = snd_bus_rd32(k_rom_program_table);
  const uint32_t offset = snd_bus_rd16(a2 + 2 + 2 * lo8(cpu->d[0]));
  snd_set_word(cpu->d[0], offset);
  cpu->a[2] = int32_t(a2);
  snd_cyr(cpu, k_program, k_program_branch);
  if (snd_bcc(cpu, offset & 0x8000, true)) return dropped(cpu);
  a2 += offset;
  cpu->a[2] = int32_t(a2);
  const uint32_t kind = snd_bus_rd8(a2);
  snd_cyr(cpu, k_kind, k_kind_branch);
  uint32_t back = 0;
  int next;
  if (!snd_bcc(cpu, kind != k_split_marker, true)) {
    if (!split_record(cpu, n)) return dropped(cpu);
    if ((back = call(cpu, k_ks_lookup, k_ks_lookup_return, k_pc_h_tone_lookup))) return back;
    next = split_voice(cpu, n, &back);
    if (back) return back;
    if (!next) return dropped(cpu);
  } else {
    if (!layer_record(cpu, n)) return dropped(cpu);
    if ((back = call(cpu, k_ly_lookup, k_ly_lookup_return, k_pc_h_tone_lookup))) return back;
    snd_cy(cpu, 10);  // bra.w at k_al_bra
    next = 1;
  }
  if (next == 1) {
    if ((back = call(cpu, k_al_call, k_al_return, k_pc_h_find_free_voice))) return back;
    cpu->d[4] = cpu->a[4];
    snd_cyr(cpu, k_al_return, k_al_branch);
    if (snd_bcc(cpu, cpu->a[4] == 0, true)) return dropped(cpu);
  }
  return set_up(cpu, n);
}

uint32_t h_note_on(snd_cpu* cpu) { return snd_popping_entry<note_on_body>(cpu); }

#define SND_HAND_NOTE_ROWS(X) SND_NOTE_ON_ROWS(X) SND_SAMPLE_ROWS(X)
SND_HAND_TABLE(snd_hand_note, SND_HAND_NOTE_ROWS)
