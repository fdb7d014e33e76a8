// The note path's voice services (voices.h).
//
// The charges follow the program's code: straight runs from the cycle
// table between the pcs below, the branches, loops, shifts and multiplies
// of varying time charged by their rules. A branch on a value in memory is
// decided on the one read of its testing instruction.
#include "sound/driver/program/voices.h"

#include "runtime/core/log.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/notes.h"

namespace {

// ---- the tone lookup's code ----
constexpr uint32_t k_tl_test = k_pc_h_tone_lookup;  // tst.w d1
constexpr uint32_t k_tl_rom_branch = 0x600A98;  // bmi.s to the ROM table
constexpr uint32_t k_tl_bank = 0x600A9A;        // the bank, its last number compared
constexpr uint32_t k_tl_bank_branch = 0x600AA6; // ble.s into the bank
constexpr uint32_t k_tl_drop = 0x600AA8;        // addq.l #4,a7; rts
constexpr uint32_t k_tl_rom = 0x600AAC;         // the ROM table's index and base
constexpr uint32_t k_tl_in_bank = 0x600AB8;     // the bank's index and base
constexpr uint32_t k_tl_multiply = 0x600ABC;    // mulu #12,d1
constexpr uint32_t k_tl_record = 0x600AC0;      // the record, its pointer and budget byte
constexpr uint32_t k_tl_budget_branch = 0x600ACC;
constexpr uint32_t k_tl_rom_budget = 0x600ACE;  // the ROM's budget tested
constexpr uint32_t k_tl_drop_branch = 0x600AD4; // beq.w to the abandoning return
constexpr uint32_t k_tone_bytes = 12;
constexpr uint32_t k_rom_tone_mask = 0x03FF;

// ---- the level and pan's code ----
constexpr uint32_t k_pl_pan = k_pc_h_pan_level;  // the pan bits
constexpr uint32_t k_pl_shift = 0x60104C;       // lsr.b #5,d0
constexpr uint32_t k_pl_offset = 0x60104E;      // the offset added
constexpr uint32_t k_pl_sign_branch = 0x601052; // bpl.s
constexpr uint32_t k_pl_zero = 0x601054;        // moveq #0,d0; bra.s
constexpr uint32_t k_pl_zero_bra = 0x601056;
constexpr uint32_t k_pl_high = 0x601058;        // cmpi.b #7,d0
constexpr uint32_t k_pl_high_branch = 0x60105C; // ble.s
constexpr uint32_t k_pl_seven = 0x60105E;       // moveq #7,d0
constexpr uint32_t k_pl_join = 0x601060;        // lsl.b #5,d0
constexpr uint32_t k_pl_or = 0x601062;          // the pan bits joined
constexpr uint32_t k_pl_mono = 0x601068;        // tst.b of the mono flag
constexpr uint32_t k_pl_mono_branch = 0x60106C; // beq.s
constexpr uint32_t k_pl_fold = 0x60106E;        // the attenuation kept, the pan centred
constexpr uint32_t k_pl_write = 0x60107C;       // the slot's byte 0x16
constexpr uint32_t k_pl_rts = 0x601080;
constexpr int32_t k_level_max = 7;

// ---- the search's code ----
constexpr uint32_t k_ff_budget = k_pc_h_find_free_voice;  // tst.b of the budget flag
constexpr uint32_t k_ff_budget_branch = 0x601086;
constexpr uint32_t k_ff_started = 0x601088;     // the budgeted voices summed and compared
constexpr uint32_t k_ff_budget_steal = 0x601096; // bge.w to the steal
constexpr uint32_t k_ff_active = 0x60109A;      // the active voices summed and compared
constexpr uint32_t k_ff_full_branch = 0x6010A6; // beq.s to the steal
constexpr uint32_t k_ff_start = 0x6010A8;       // a4 from the next-search long, d7
constexpr uint32_t k_ff_loop = 0x6010AE;        // the record's low word compared
constexpr uint32_t k_ff_wrap_branch = 0x6010B4;
constexpr uint32_t k_ff_wrap = 0x6010B6;        // back to the first record
constexpr uint32_t k_ff_test = 0x6010BE;        // tst.b of the flags
constexpr uint32_t k_ff_free_branch = 0x6010C2;
constexpr uint32_t k_ff_next = 0x6010C4;        // a4 += 32
constexpr uint32_t k_ff_dbra = 0x6010C8;
constexpr uint32_t k_ff_found = 0x6010D0;       // the next search's start stored
constexpr uint32_t k_ff_rts = 0x6010DA;
constexpr uint32_t k_search_end = 0x0800;       // the low word past the last record
constexpr uint32_t k_full = 32;

// ---- the steal's code ----
constexpr uint32_t k_st_setup = k_pc_h_steal_voice;
constexpr uint32_t k_st_loop = 0x6010EE;        // tst.b of the flags
constexpr uint32_t k_st_free_branch = 0x6010F2;
constexpr uint32_t k_st_budget = 0x6010F4;      // tst.b of the budget flag
constexpr uint32_t k_st_budget_branch = 0x6010F8;
constexpr uint32_t k_st_stream = 0x6010FA;      // btst #2 of the flags
constexpr uint32_t k_st_stream_branch = 0x601100;
constexpr uint32_t k_st_age = 0x601102;         // the age compared with d1
constexpr uint32_t k_st_age_branch = 0x601106;
constexpr uint32_t k_st_oldest = 0x601108;      // d1 and a1 taken
constexpr uint32_t k_st_released = 0x60110E;    // btst #5 of the flags
constexpr uint32_t k_st_released_branch = 0x601114;
constexpr uint32_t k_st_rel_age = 0x601116;     // the age compared with d6
constexpr uint32_t k_st_rel_branch = 0x60111A;
constexpr uint32_t k_st_rel_oldest = 0x60111C;  // d6 and a3 taken
constexpr uint32_t k_st_next = 0x601122;        // a4 += 32
constexpr uint32_t k_st_dbra = 0x601126;
constexpr uint32_t k_st_choose = 0x60112A;      // a4 = a3, d6 compared with 32
constexpr uint32_t k_st_choose_branch = 0x601130;
constexpr uint32_t k_st_stealable = 0x601132;   // move.w a1,d7
constexpr uint32_t k_st_none_branch = 0x601134;
constexpr uint32_t k_st_none = 0x601136;        // a4 = 0; rts
constexpr uint32_t k_st_take = 0x60113A;        // a4 = a1
constexpr uint32_t k_st_kill = 0x60113C;        // bsr.w to the kill
constexpr uint32_t k_no_age = 32;

// ---- the pitch's code ----
constexpr uint32_t k_cp_split = k_pc_h_compute_pitch;  // the bend's halves
constexpr uint32_t k_cp_shift = 0x6012CA;       // lsr.w #8,d4
constexpr uint32_t k_cp_sums = 0x6012CC;        // the fine sum and the semitone
constexpr uint32_t k_cp_scale = 0x6012EE;       // lsl.w #5
constexpr uint32_t k_cp_add = 0x6012F0;         // w
constexpr uint32_t k_cp_sign_branch = 0x6012F2; // bpl.s
constexpr uint32_t k_cp_down = 0x6012F4;        // one octave down, bra.s
constexpr uint32_t k_cp_down_bra = 0x6012FC;
constexpr uint32_t k_cp_high = 0x6012FE;        // compared with 0x17F
constexpr uint32_t k_cp_high_branch = 0x601304;
constexpr uint32_t k_cp_up = 0x601306;          // one octave up
constexpr uint32_t k_cp_table = 0x60130E;       // the FNS word, the octave bits
constexpr uint32_t k_cp_octave_shift = 0x601322; // lsl.w #7
constexpr uint32_t k_cp_write = 0x601324;       // the word joined and written
constexpr uint32_t k_cp_rts = 0x601334;
constexpr int32_t k_octave_bytes = 0x180;       // 12 semitones of 32 table bytes
constexpr uint32_t k_octave_down = 0xF800;
constexpr uint32_t k_octave_up = 0x0800;
constexpr uint32_t k_pitch_mask = 0x7BFF;

constexpr uint32_t k_rts_cycles = 16;
constexpr uint32_t k_bsr_cycles = 18;

bool g_search_told;

uint32_t rts_done(snd_cpu* cpu) {
  snd_cy(cpu, k_rts_cycles);
  return 0;
}

uint32_t chip_base() { return snd_bus_rd32(k_chip_base); }

}  // namespace

uint32_t snd_abandon(snd_cpu* cpu) {
  snd_cyr(cpu, k_pc_abandon, k_pc_abandon + 2);
  snd_cy(cpu, k_rts_cycles);
  return k_body_abandon;
}

// ---- the tone lookup ----

uint32_t tone_lookup(snd_cpu* cpu) {
  const uint32_t number = uint32_t(cpu->d[1]) & 0xFFFF;
  snd_cyr(cpu, k_tl_test, k_tl_rom_branch);
  uint32_t base;
  if (snd_bcc(cpu, number & 0x8000, false)) {
    snd_set_word(cpu->d[1], number & k_rom_tone_mask);
    base = k_rom_tones;
    cpu->a[1] = int32_t(base);
    // The ROM path's charge runs on over the bank path's two instructions.
    snd_cyr(cpu, k_tl_rom, k_tl_multiply);
  } else {
    const uint32_t bank = chip_base() + k_ram_tones;
    cpu->a[1] = int32_t(bank);
    const int16_t last = int16_t(snd_bus_rd16(bank + 2));
    snd_cyr(cpu, k_tl_bank, k_tl_bank_branch);
    if (!snd_bcc(cpu, int16_t(number) <= last, false)) {
      snd_cyr(cpu, k_tl_drop, k_tl_drop + 2);
      snd_cy(cpu, k_rts_cycles);
      return k_body_abandon;
    }
    // No lower bound: a number below the first wraps to a large index.
    snd_set_word(cpu->d[1], number - snd_bus_rd16(bank));
    base = bank + 4;
    cpu->a[1] = int32_t(base);
    snd_cyr(cpu, k_tl_in_bank, k_tl_multiply);
  }
  cpu->d[1] = int32_t((uint32_t(cpu->d[1]) & 0xFFFF) * k_tone_bytes);
  snd_cy_mulu(cpu, k_tl_multiply, k_tl_record, k_tone_bytes);
  const uint32_t record = base + uint32_t(cpu->d[1]);
  cpu->a[1] = int32_t(record);
  snd_bus_wr32(k_ram_tone_ptr, record);
  const uint32_t budget_off = snd_bus_rd8(record);
  snd_bus_wr8(k_ram_budget_off, budget_off);
  snd_cyr(cpu, k_tl_record, k_tl_budget_branch);
  if (snd_bcc(cpu, budget_off != 0, false)) return rts_done(cpu);
  const uint32_t budget = snd_bus_rd8(k_rom_ld);
  snd_cyr(cpu, k_tl_rom_budget, k_tl_drop_branch);
  if (snd_bcc(cpu, budget == 0, true)) return snd_abandon(cpu);
  return rts_done(cpu);
}

// ---- level and pan ----

void snd_level_clamp(snd_cpu* cpu, const snd_level_clamp_code& code, uint8_t level) {
  if (!snd_bcc(cpu, int8_t(level) >= 0, false)) {
    cpu->d[0] = 0;
    snd_cyr(cpu, code.zero, code.zero_bra);
    snd_cy(cpu, 10);
    return;
  }
  snd_cyr(cpu, code.high, code.high_branch);
  if (!snd_bcc(cpu, int8_t(level) <= k_level_max, false)) {
    cpu->d[0] = k_level_max;
    snd_cyr(cpu, code.seven, code.join);
  }
}

uint32_t pan_level(snd_cpu* cpu) {
  const uint32_t in = uint32_t(cpu->d[0]) & 0xFF;
  const uint32_t pan = in & 0x1F;
  snd_set_byte(cpu->d[3], pan);
  snd_cyr(cpu, k_pl_pan, k_pl_shift);
  snd_set_byte(cpu->d[0], in >> 5);
  snd_cy_shift(cpu, k_pl_shift, k_pl_offset, 5);
  const uint8_t moved = uint8_t((in >> 5) + snd_bus_rd8(k_ram_level_adjust));
  snd_set_byte(cpu->d[0], moved);
  snd_cyr(cpu, k_pl_offset, k_pl_sign_branch);
  snd_level_clamp(cpu, {k_pl_zero, k_pl_zero_bra, k_pl_high, k_pl_high_branch, k_pl_seven, k_pl_join}, moved);
  const uint32_t level = uint32_t(cpu->d[0]) & 0xFF;
  snd_set_byte(cpu->d[0], level << 5);
  snd_cy_shift(cpu, k_pl_join, k_pl_or, 5);
  uint32_t out = ((level << 5) & 0xE0) | pan;
  snd_set_byte(cpu->d[0], out);
  snd_cyr(cpu, k_pl_or, k_pl_mono_branch);
  const uint32_t mono = snd_bus_rd8(k_ram_mono);
  if (!snd_bcc(cpu, mono == 0, false)) {
    snd_bus_wr8(k_ram_pan_fold, out);
    snd_bus_wr8(k_ram_pan_fold, snd_bus_rd8(k_ram_pan_fold) & 0x0F);
    out &= 0xE0;
    snd_set_byte(cpu->d[0], out);
    snd_cyr(cpu, k_pl_fold, k_pl_write);
  }
  dev_put(uint32_t(cpu->a[5]), 0x100 | 0x16, out);
  snd_cyr(cpu, k_pl_write, k_pl_rts);
  return rts_done(cpu);
}

// ---- the search and the steal ----

uint32_t find_free_voice(snd_cpu* cpu) {
  const uint32_t base = uint32_t(cpu->a[3]);
  const uint32_t counts = base + k_ram_voice_counts;
  const uint32_t budget_off = snd_bus_rd8(k_ram_budget_off);
  snd_cyr(cpu, k_ff_budget, k_ff_budget_branch);
  if (!snd_bcc(cpu, budget_off != 0, false)) {
    const uint8_t started = uint8_t(snd_bus_rd8(counts + k_count_stream_limited) +
                                    snd_bus_rd8(counts + k_count_stream_ordinary));
    snd_set_byte(cpu->d[0], started);
    const int8_t budget = int8_t(snd_bus_rd8(k_rom_ld));
    snd_cyr(cpu, k_ff_started, k_ff_budget_steal);
    if (snd_bcc(cpu, int8_t(started) >= budget, true)) return steal_voice(cpu);
  }
  const uint8_t active =
      uint8_t(snd_bus_rd8(counts + k_count_ordinary) + snd_bus_rd8(counts + k_count_limited));
  snd_set_byte(cpu->d[0], active);
  snd_cyr(cpu, k_ff_active, k_ff_full_branch);
  if (snd_bcc(cpu, active == k_full, false)) return steal_voice(cpu);
  cpu->a[4] = int32_t(snd_bus_rd32(base + k_ram_free_search));
  cpu->d[7] = int32_t(k_voices - 1);
  snd_cyr(cpu, k_ff_start, k_ff_loop);
  for (;;) {
    const uint32_t low = uint32_t(cpu->a[4]) & 0xFFFF;
    snd_set_word(cpu->d[0], low);
    snd_cyr(cpu, k_ff_loop, k_ff_wrap_branch);
    if (!snd_bcc(cpu, low != k_search_end, false)) {
      cpu->a[4] = int32_t(chip_base() + k_ram_voices);
      snd_cyr(cpu, k_ff_wrap, k_ff_test);
    }
    const uint32_t flags = snd_bus_rd8(uint32_t(cpu->a[4]) + k_voice_flags);
    snd_cyr(cpu, k_ff_test, k_ff_free_branch);
    if (snd_bcc(cpu, flags == 0, false)) {
      const uint32_t v = uint32_t(cpu->a[4]);
      cpu->d[0] = int32_t((v & 0xFFFF0000u) | ((v + k_record_bytes) & 0xFFFF));
      snd_bus_wr32(base + k_ram_free_search, uint32_t(cpu->d[0]));
      snd_cyr(cpu, k_ff_found, k_ff_rts);
      return rts_done(cpu);
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cyr(cpu, k_ff_next, k_ff_dbra);
    if (!snd_dbra(cpu, 7)) break;
  }
  // The counters said a record was free and none was: the caller gets a4
  // on a busy record, as the program leaves it.
  if (!g_search_told) {
    g_search_told = true;
    kt_log_write("[snd] find_free_voice: no free voice record in 32 steps; the voice counts are out of step\n");
  }
  snd_cy(cpu, 10);
  return rts_done(cpu);
}

uint32_t steal_voice(snd_cpu* cpu) {
  cpu->a[4] = int32_t(chip_base() + k_ram_voices);
  cpu->a[1] = 0;
  cpu->d[1] = int32_t(k_no_age);
  cpu->d[6] = int32_t(k_no_age);
  cpu->d[7] = int32_t(k_voices - 1);
  snd_cyr(cpu, k_st_setup, k_st_loop);
  for (;;) {
    const uint32_t v = uint32_t(cpu->a[4]);
    const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
    snd_cyr(cpu, k_st_loop, k_st_free_branch);
    if (!snd_bcc(cpu, flags == 0, false)) {
      const uint32_t budget_off = snd_bus_rd8(k_ram_budget_off);
      snd_cyr(cpu, k_st_budget, k_st_budget_branch);
      bool eligible = true;
      if (!snd_bcc(cpu, budget_off != 0, false)) {
        // Under the budget only a streamed voice may be taken.
        snd_cyr(cpu, k_st_stream, k_st_stream_branch);
        eligible = !snd_bcc(cpu, !(flags & k_flag_streaming), false);
      }
      if (eligible) {
        const uint32_t age = snd_bus_rd8(v + k_voice_rank);
        snd_cyr(cpu, k_st_age, k_st_age_branch);
        if (!snd_bcc(cpu, (uint32_t(cpu->d[1]) & 0xFF) < age, false)) {
          snd_set_byte(cpu->d[1], age);
          cpu->a[1] = int32_t(v);
          snd_cyr(cpu, k_st_oldest, k_st_released);
        }
        snd_cyr(cpu, k_st_released, k_st_released_branch);
        if (!snd_bcc(cpu, !(flags & k_flag_released), false)) {
          snd_cyr(cpu, k_st_rel_age, k_st_rel_branch);
          if (!snd_bcc(cpu, (uint32_t(cpu->d[6]) & 0xFF) < age, false)) {
            snd_set_byte(cpu->d[6], age);
            cpu->a[3] = int32_t(v);
            snd_cyr(cpu, k_st_rel_oldest, k_st_next);
          }
        }
      }
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cyr(cpu, k_st_next, k_st_dbra);
    if (!snd_dbra(cpu, 7)) break;
  }
  cpu->a[4] = cpu->a[3];
  snd_cyr(cpu, k_st_choose, k_st_choose_branch);
  if (!snd_bcc(cpu, (uint32_t(cpu->d[6]) & 0xFF) != k_no_age, false)) {
    const uint32_t stealable = uint32_t(cpu->a[1]);
    snd_set_word(cpu->d[7], stealable);
    snd_cyr(cpu, k_st_stealable, k_st_none_branch);
    if (!snd_bcc(cpu, (stealable & 0xFFFF) != 0, false)) {
      cpu->a[4] = cpu->a[1];
      snd_cyr(cpu, k_st_none, k_st_none + 2);
      return rts_done(cpu);
    }
    cpu->a[4] = cpu->a[1];
    snd_cyr(cpu, k_st_take, k_st_kill);
  }
  snd_cy(cpu, k_bsr_cycles);
  snd_voice_kill(cpu, uint32_t(cpu->a[4]));
  snd_cy(cpu, k_rts_cycles);
  return rts_done(cpu);
}

// ---- the pitch ----

uint32_t compute_pitch(snd_cpu* cpu) {
  const uint32_t v = uint32_t(cpu->a[4]);
  const uint32_t bend = uint32_t(cpu->d[5]) & 0xFFFF;
  const uint32_t note = uint32_t(cpu->d[2]) & 0xFF;
  snd_set_word(cpu->d[4], bend);
  snd_set_word(cpu->d[5], bend & 0xFF);
  snd_cyr(cpu, k_cp_split, k_cp_shift);
  snd_set_word(cpu->d[4], bend >> 8);
  snd_cy_shift(cpu, k_cp_shift, k_cp_sums, 8);
  // Both sums are byte additions taken as signed: a fine sum of 0x80 is
  // 128 sixteenths down.
  const uint8_t fine = uint8_t(snd_bus_rd8(v + k_voice_fine) + snd_bus_rd8(v + k_voice_part_fine) + (bend & 0xFF));
  const uint8_t semitone = uint8_t((note & 0x0F) + (bend >> 8));
  snd_cyr(cpu, k_cp_sums, k_cp_scale);
  snd_cy_shift(cpu, k_cp_scale, k_cp_add, 5);
  const int32_t w = 32 * int32_t(int8_t(semitone)) + 2 * int32_t(int8_t(fine));
  snd_cyr(cpu, k_cp_add, k_cp_sign_branch);
  int32_t index = w;
  uint32_t adjust = 0;
  if (!snd_bcc(cpu, w >= 0, false)) {
    index = w + k_octave_bytes;
    adjust = k_octave_down;
    snd_cyr(cpu, k_cp_down, k_cp_down_bra);
    snd_cy(cpu, 10);
  } else {
    snd_cyr(cpu, k_cp_high, k_cp_high_branch);
    if (!snd_bcc(cpu, w < k_octave_bytes, false)) {
      index = w - k_octave_bytes;
      adjust = k_octave_up;
      snd_cyr(cpu, k_cp_up, k_cp_table);
    }
  }
  // One fold only: an index outside the table reads the words beside it.
  const uint32_t fns = snd_bus_rd16(k_rom_fns + uint32_t(int32_t(int16_t(uint16_t(index)))));
  cpu->a[1] = int32_t(k_rom_fns);
  cpu->d[4] = int32_t(adjust);
  snd_set_word(cpu->d[5], uint32_t(index));
  snd_set_word(cpu->d[6], adjust);
  snd_set_word(cpu->d[3], fns);
  snd_cyr(cpu, k_cp_table, k_cp_octave_shift);
  const uint32_t octave = ((note & 0xF0) << 7) & 0xFFFF;
  snd_set_word(cpu->d[0], octave);
  snd_cy_shift(cpu, k_cp_octave_shift, k_cp_write, 7);
  const uint32_t word = ((adjust + octave + fns) & 0xFFFF) & k_pitch_mask;
  snd_set_word(cpu->d[0], word);
  const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  dev_put(slot, 0x200 | 0x10, word);
  snd_cyr(cpu, k_cp_write, k_cp_rts);
  return rts_done(cpu);
}

uint32_t h_tone_lookup(snd_cpu* cpu) { return snd_abandoning_entry<tone_lookup>(cpu); }
uint32_t h_pan_level(snd_cpu* cpu) { return snd_popping_entry<pan_level>(cpu); }
uint32_t h_find_free_voice(snd_cpu* cpu) { return snd_popping_entry<find_free_voice>(cpu); }
uint32_t h_steal_voice(snd_cpu* cpu) { return snd_popping_entry<steal_voice>(cpu); }
uint32_t h_compute_pitch(snd_cpu* cpu) { return snd_popping_entry<compute_pitch>(cpu); }

void snd_voices_reset() { g_search_told = false; }

#define SND_HAND_VOICE_ROWS(X) SND_VOICE_ROWS(X) SND_NOTES_ROWS(X)
SND_HAND_TABLE(snd_hand_voice, SND_HAND_VOICE_ROWS)
