// The sample start (samples.h).
//
// The charges follow the program's code: straight runs from the cycle
// table between the pcs below, the branches, the buffer search, the
// divides, shifts and the copy's movem charged by their rules.
#include "sound/driver/program/samples.h"

#include "sound/driver/program/ram_map.h"

namespace {

// ---- the resident sample ----
constexpr uint32_t k_entry = k_pc_h_start_stream;  // a3, d7, the kind
constexpr uint32_t k_kind_branch = 0x600CC4;       // bpl.w to the streamed sample
constexpr uint32_t k_res = 0x600CC8;               // the address, the length - 1
constexpr uint32_t k_res_branch = 0x600CD6;        // bmi.s to the looped sample
constexpr uint32_t k_res_once = 0x600CD8;          // the start and the loop end
constexpr uint32_t k_res_rate = 0x600CEA;          // lsr.w #5,d2
constexpr uint32_t k_res_rate_copy = 0x600CEC;
constexpr uint32_t k_res_rate_shift = 0x600CEE;    // lsr.w #3,d0
constexpr uint32_t k_res_rate_sub = 0x600CF0;
constexpr uint32_t k_res_divide = 0x600CF2;        // divu d2,d5
constexpr uint32_t k_res_count = 0x600CF4;         // the countdown, timed
constexpr uint32_t k_res_once_bra = 0x600CFE;      // bra.w to the key on
constexpr uint32_t k_res_loop = 0x600D02;          // loop control, the width tested
constexpr uint32_t k_res_width_branch = 0x600D0C;  // bmi.s
constexpr uint32_t k_res_narrow = 0x600D0E;
constexpr uint32_t k_res_loop_regs = 0x600D14;     // start, loop end, loop start
constexpr uint32_t k_res_loop_bra = 0x600D30;      // bra.w to the key on

// ---- the streamed sample ----
constexpr uint32_t k_st_search = 0x600D34;         // d0, d1, d3, d6
constexpr uint32_t k_st_shift = 0x600D48;          // add.l d1,d1
constexpr uint32_t k_st_free_branch = 0x600D4A;    // bcc.s
constexpr uint32_t k_st_next = 0x600D4C;           // d3 and d0 to the next buffer
constexpr uint32_t k_st_dbra = 0x600D54;
constexpr uint32_t k_st_none = 0x600D58;           // rts
constexpr uint32_t k_st_claim = 0x600D5A;          // the mask, the number, the slot's loop
constexpr uint32_t k_st_record = 0x600D6C;         // the stream record's first fields
constexpr uint32_t k_st_width = 0x600D86;          // loop control, the width tested
constexpr uint32_t k_st_width_branch = 0x600D90;
constexpr uint32_t k_st_narrow = 0x600D92;
constexpr uint32_t k_st_start = 0x600D98;          // the start, the length
constexpr uint32_t k_st_loop_branch = 0x600DA8;    // bmi.w to the looped sample
constexpr uint32_t k_st_once = 0x600DAC;           // the length - 1
constexpr uint32_t k_st_rate = 0x600DB0;           // lsr.w #5,d2
constexpr uint32_t k_st_rate_copy = 0x600DB2;
constexpr uint32_t k_st_rate_shift = 0x600DB4;     // lsr.w #3,d6
constexpr uint32_t k_st_rate_sub = 0x600DB6;
constexpr uint32_t k_st_divide = 0x600DB8;         // divu d2,d0
constexpr uint32_t k_st_zero = 0x600DBA;           // tst.w d0
constexpr uint32_t k_st_zero_branch = 0x600DBC;    // bne.s
constexpr uint32_t k_st_one = 0x600DBE;            // moveq #1,d0
constexpr uint32_t k_st_count = 0x600DC0;          // the countdown, d1, timed
constexpr uint32_t k_st_prep = 0x600DD0;           // the rest, the phase, active
constexpr uint32_t k_st_push = 0x600DE6;           // movem.l d4/d5,-(a7)
constexpr uint32_t k_st_copy = 0x600DEA;           // 32 blocks of load, store, step
constexpr uint32_t k_st_pop = 0x600F6A;            // movem.l (a7)+,d4/d5
constexpr uint32_t k_st_stores = 0x600F6E;
constexpr uint32_t k_st_bra = 0x600F76;            // bra.w to the key on
constexpr uint32_t k_lp = 0x600FBA;                // the loop point, the loop length
constexpr uint32_t k_lp_branch = 0x600FDA;         // bge.s into the ring
constexpr uint32_t k_lp_out = 0x600FDC;            // the loop length - 0x200
constexpr uint32_t k_lp_out_bra = 0x600FE6;        // bra.s
constexpr uint32_t k_lp_in = 0x600FE8;             // the offset in the ring
constexpr uint32_t k_lp_long_branch = 0x600FF6;    // ble.s
constexpr uint32_t k_lp_tail = 0x600FF8;
constexpr uint32_t k_lp_tail_branch = 0x600FFC;    // bgt.s
constexpr uint32_t k_lp_mark = 0x600FFE;           // move.b #$80,20(..)
constexpr uint32_t k_lp_rest = 0x601004;           // word 26, byte 24
constexpr uint32_t k_lp_flags = 0x60100E;          // looped, not a key split
constexpr uint32_t k_lp_bra = 0x60101A;            // bra.w to the copy

// ---- the key on ----
constexpr uint32_t k_key_on = 0x601022;
constexpr uint32_t k_key_on_shift = 0x60102E;      // lsr.w #5,d0
constexpr uint32_t k_key_on_rest = 0x601030;
constexpr uint32_t k_key_on_rts = 0x601040;

constexpr uint32_t k_bra_cycles = 10;
constexpr uint32_t k_rts_cycles = 16;
constexpr uint32_t k_resident = 0x80000000u;
constexpr uint32_t k_looped = 0x80000000u;
constexpr uint32_t k_wide = 0x80;                  // descriptor byte 8: 16-bit samples
constexpr uint32_t k_address_mask = 0x000FFFFF;
constexpr uint32_t k_low31 = 0x7FFFFFFF;
constexpr uint32_t k_pcm8 = 0x100000;              // slot word 0x00's PCM8B
constexpr uint32_t k_loop_normal = 0x200000;       // loop control 1
constexpr uint32_t k_buffer_last = 0x6E000;        // buffer 31, from the chip base
constexpr uint32_t k_buffer_bytes = 0x2000;
constexpr uint32_t k_ring_mask = 0x1FFF;
constexpr uint32_t k_first_copy = 0x400;
constexpr uint32_t k_once_held = 0x200;            // a one-shot's tail left out
constexpr uint32_t k_loop_margin = 0x200;
constexpr uint32_t k_ring_half = 0x1000;
constexpr uint32_t k_copy_blocks = 32;
constexpr uint32_t k_block_bytes = 32;
constexpr uint32_t k_phase_start = 0x20;
constexpr uint32_t k_stream_active = 0x80;
constexpr uint32_t k_stream_looped = 0x01;
constexpr uint32_t k_mark = 0x80;
constexpr uint32_t k_key_on_bit = 0x08;            // KYONB
constexpr uint32_t k_lfo_reset = 0x80;             // the high bit of word 0x12

uint32_t lo16(int32_t r) { return uint32_t(r) & 0xFFFF; }

void or8(uint32_t a, uint32_t bits) { snd_bus_wr8(a, snd_bus_rd8(a) | bits); }
void and8(uint32_t a, uint32_t bits) { snd_bus_wr8(a, snd_bus_rd8(a) & bits); }

// d2.w = v - (v >> 3), v the rate word >> 5, with d[r] its eighth.
void rate_divisor(snd_cpu* cpu, int r, uint32_t shift, uint32_t copy, uint32_t eighth, uint32_t sub) {
  snd_set_word(cpu->d[2], lo16(cpu->d[2]) >> 5);
  snd_cy_shift(cpu, shift, copy, 5);
  cpu->d[r] = cpu->d[2];
  snd_cyr(cpu, copy, eighth);
  snd_set_word(cpu->d[r], lo16(cpu->d[r]) >> 3);
  snd_cy_shift(cpu, eighth, sub, 3);
  snd_set_word(cpu->d[2], lo16(cpu->d[2]) - lo16(cpu->d[r]));
}

void resident(snd_cpu* cpu, uint32_t descriptor, uint32_t voice, uint32_t slot) {
  cpu->d[7] = int32_t(uint32_t(cpu->d[7]) & k_address_mask);
  cpu->d[0] = cpu->d[7];
  cpu->d[5] = int32_t(snd_bus_rd32(descriptor + 4) - 1);
  snd_cyr(cpu, k_res, k_res_branch);
  if (!snd_bcc(cpu, cpu->d[5] < 0, false)) {
    cpu->d[7] = int32_t(uint32_t(cpu->d[7]) | k_pcm8);
    dev_put32(slot, 0x200 | 0x00, uint32_t(cpu->d[7]));
    cpu->d[5] = int32_t(lo16(cpu->d[5]));
    dev_put32(slot, 0x200 | 0x04, uint32_t(cpu->d[5]));
    snd_cyr(cpu, k_res_once, k_res_rate);
    rate_divisor(cpu, 0, k_res_rate, k_res_rate_copy, k_res_rate_shift, k_res_rate_sub);
    snd_cyr(cpu, k_res_rate_sub, k_res_divide);
    // A zero divisor reports trap 5 and keeps the loop end as the count.
    snd_divu(cpu, k_res_divide, k_res_count, 5, lo16(cpu->d[2]));
    snd_bus_wr16(voice + k_voice_countdown, lo16(cpu->d[5]));
    or8(voice + k_voice_flags, k_flag_countdown);
    snd_cyr(cpu, k_res_count, k_res_once_bra);
    snd_cy(cpu, k_bra_cycles);
    return;
  }
  cpu->d[7] = int32_t(uint32_t(cpu->d[7]) | k_loop_normal);
  const uint32_t width = snd_bus_rd8(descriptor + 8);
  snd_cyr(cpu, k_res_loop, k_res_width_branch);
  if (!snd_bcc(cpu, width & k_wide, false)) {
    cpu->d[7] = int32_t(uint32_t(cpu->d[7]) | k_pcm8);
    snd_cyr(cpu, k_res_narrow, k_res_loop_regs);
  }
  dev_put32(slot, 0x200 | 0x00, uint32_t(cpu->d[7]));
  dev_put(slot, 0x200 | 0x06, lo16(cpu->d[5]));
  cpu->d[1] = int32_t((snd_bus_rd32(descriptor + 8) & k_low31) - uint32_t(cpu->d[0]));
  dev_put(slot, 0x200 | 0x04, lo16(cpu->d[1]));
  and8(voice + k_voice_flags, ~k_flag_setup & 0xFF);
  snd_cyr(cpu, k_res_loop_regs, k_res_loop_bra);
  snd_cy(cpu, k_bra_cycles);
}

// The stream record of a looped sample: the loop from the ROM, or kept in
// the ring when the sample's tail in the ring holds the whole loop.
void looped(snd_cpu* cpu, uint32_t descriptor, uint32_t record) {
  const uint32_t point = snd_bus_rd32(descriptor + 8) & k_low31;
  snd_bus_wr32(record + k_stream_loop_start, point);
  const uint32_t length = uint32_t(cpu->d[1]);
  cpu->d[0] = int32_t(point - uint32_t(cpu->d[7]));
  cpu->d[2] = int32_t(length & k_ring_mask);
  cpu->d[7] = int32_t(uint32_t(cpu->d[7]) + length - point);
  snd_cyr(cpu, k_lp, k_lp_branch);
  if (!snd_bcc(cpu, cpu->d[2] >= cpu->d[7], false)) {
    cpu->d[7] -= int32_t(k_loop_margin);
    snd_bus_wr32(record + k_stream_loop_count, uint32_t(cpu->d[7]));
    snd_cyr(cpu, k_lp_out, k_lp_out_bra);
    snd_cy(cpu, k_bra_cycles);
  } else {
    cpu->d[0] = int32_t(uint32_t(cpu->d[0]) & k_ring_mask);
    snd_bus_wr32(record + k_stream_loop_start, uint32_t(cpu->d[0]));
    snd_cyr(cpu, k_lp_in, k_lp_long_branch);
    if (!snd_bcc(cpu, int16_t(lo16(cpu->d[1])) <= int16_t(k_ring_half), false)) {
      snd_cyr(cpu, k_lp_tail, k_lp_tail_branch);
      if (!snd_bcc(cpu, int16_t(lo16(cpu->d[2])) > int16_t(k_ring_half), false)) {
        snd_bus_wr8(record + k_stream_loop_start, k_mark);
        snd_cyr(cpu, k_lp_mark, k_lp_rest);
      }
    }
    snd_bus_wr16(record + k_stream_loop_count + 2, lo16(cpu->d[2]));
    snd_bus_wr8(record + k_stream_loop_count, k_mark);
    snd_cyr(cpu, k_lp_rest, k_lp_flags);
  }
}

// Returns false when no buffer is free.
bool streamed(snd_cpu* cpu, uint32_t descriptor, uint32_t voice, uint32_t slot, uint32_t base) {
  cpu->d[0] = int32_t(base + k_buffer_last);
  uint32_t mask = snd_bus_rd32(base + k_ram_stream_mask);
  cpu->d[3] = int32_t(0x80000000u);
  cpu->d[6] = int32_t(k_voices - 1);
  snd_cyr(cpu, k_st_search, k_st_shift);
  for (;;) {
    const bool busy = mask & 0x80000000u;
    mask <<= 1;
    cpu->d[1] = int32_t(mask);
    snd_cyr(cpu, k_st_shift, k_st_free_branch);
    if (snd_bcc(cpu, !busy, false)) break;
    cpu->d[3] = int32_t(uint32_t(cpu->d[3]) >> 1);
    cpu->d[0] -= int32_t(k_buffer_bytes);
    snd_cy_shift(cpu, k_st_next, k_st_next + 2, 1);
    snd_cyr(cpu, k_st_next + 2, k_st_dbra);
    if (!snd_dbra(cpu, 6)) {
      snd_cyr(cpu, k_st_none, k_st_none + 2);
      return false;
    }
  }
  const uint32_t mask_at = base + k_ram_stream_mask;
  snd_bus_wr32(mask_at, snd_bus_rd32(mask_at) | uint32_t(cpu->d[3]));
  snd_bus_wr8(voice + k_voice_stream, uint32_t(cpu->d[6]) & 0xFF);
  dev_put(slot, 0x200 | 0x04, 0);
  dev_put(slot, 0x200 | 0x06, k_ring_mask);
  snd_cyr(cpu, k_st_claim, k_st_record);
  cpu->a[3] = int32_t(base + k_ram_streams);
  cpu->d[5] = int32_t(voice & 0xFFFF03E0u);
  const uint32_t record = base + k_ram_streams + (voice & 0x3E0);
  const uint32_t buffer = uint32_t(cpu->d[0]);
  snd_bus_wr32(record + k_stream_source, uint32_t(cpu->d[7]));
  snd_bus_wr32(record + k_stream_write, buffer);
  snd_bus_wr32(record + k_stream_ring, buffer);
  snd_bus_wr8(record + k_stream_flags, 0);
  snd_cyr(cpu, k_st_record, k_st_width);
  cpu->d[0] = int32_t(buffer | k_loop_normal);
  const uint32_t width = snd_bus_rd8(descriptor + 8);
  snd_cyr(cpu, k_st_width, k_st_width_branch);
  if (!snd_bcc(cpu, width & k_wide, false)) {
    cpu->d[0] = int32_t(uint32_t(cpu->d[0]) | k_pcm8);
    snd_cyr(cpu, k_st_narrow, k_st_start);
  }
  dev_put32(slot, 0x200 | 0x00, uint32_t(cpu->d[0]));
  const uint32_t length_word = snd_bus_rd32(descriptor + 4);
  cpu->d[1] = int32_t(length_word & k_low31);
  snd_cyr(cpu, k_st_start, k_st_loop_branch);
  if (snd_bcc(cpu, length_word & k_looped, true)) {
    looped(cpu, descriptor, record);
    or8(record + k_stream_flags, k_stream_looped);
    and8(voice + k_voice_flags, ~k_flag_setup & 0xFF);
    snd_cyr(cpu, k_lp_flags, k_lp_bra);
    snd_cy(cpu, k_bra_cycles);
  } else {
    cpu->d[0] = cpu->d[1] - 1;
    snd_cyr(cpu, k_st_once, k_st_rate);
    rate_divisor(cpu, 6, k_st_rate, k_st_rate_copy, k_st_rate_shift, k_st_rate_sub);
    snd_cyr(cpu, k_st_rate_sub, k_st_divide);
    const uint32_t divisor = lo16(cpu->d[2]);
    snd_divu(cpu, k_st_divide, k_st_zero, 0, divisor);
    // A zero divisor (trap 5 reported) or quotient counts one tick.
    snd_cyr(cpu, k_st_zero, k_st_zero_branch);
    if (!snd_bcc(cpu, divisor != 0 && lo16(cpu->d[0]) != 0, false)) {
      cpu->d[0] = 1;
      snd_cyr(cpu, k_st_one, k_st_count);
    }
    snd_bus_wr16(voice + k_voice_countdown, lo16(cpu->d[0]));
    cpu->d[1] -= int32_t(k_once_held);
    or8(voice + k_voice_flags, k_flag_countdown);
    snd_cyr(cpu, k_st_count, k_st_prep);
  }

  // The first 1,024 bytes into the ring.
  cpu->d[1] -= int32_t(k_first_copy);
  snd_bus_wr32(record + k_stream_remaining, uint32_t(cpu->d[1]));
  snd_bus_wr8(record + k_stream_phase, k_phase_start);
  or8(voice + k_voice_flags, k_flag_streaming);
  or8(record + k_stream_flags, k_stream_active);
  uint32_t to = snd_bus_rd32(record + k_stream_write);
  uint32_t from = snd_bus_rd32(record + k_stream_source);
  snd_cyr(cpu, k_st_prep, k_st_push);
  snd_push32(cpu, uint32_t(cpu->d[5]));
  snd_push32(cpu, uint32_t(cpu->d[4]));
  snd_cy_movem(cpu, k_st_push, k_st_copy, 2);
  static constexpr int k_copy_regs[] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (uint32_t b = 0; b < k_copy_blocks; b++) {
    const uint32_t at = k_st_copy + 12 * b;
    for (int r : k_copy_regs) cpu->d[r] = int32_t(snd_bus_rd32(from + 4 * uint32_t(r)));
    from += k_block_bytes;
    snd_cy_movem(cpu, at, at + 4, 8);
    for (int r : k_copy_regs) snd_bus_wr32(to + 4 * uint32_t(r), uint32_t(cpu->d[r]));
    snd_cy_movem(cpu, at + 4, at + 8, 8);
    to += k_block_bytes;
    snd_cyr(cpu, at + 8, at + 12);
  }
  cpu->a[1] = int32_t(from);
  cpu->a[2] = int32_t(to);
  cpu->d[4] = int32_t(snd_pop32(cpu));
  cpu->d[5] = int32_t(snd_pop32(cpu));
  snd_cy_movem(cpu, k_st_pop, k_st_stores, 2);
  snd_bus_wr32(record + k_stream_source, from);
  snd_bus_wr32(record + k_stream_write, to);
  snd_cyr(cpu, k_st_stores, k_st_bra);
  snd_cy(cpu, k_bra_cycles);
  return true;
}

}  // namespace

uint32_t start_stream(snd_cpu* cpu) {
  const uint32_t base = snd_bus_rd32(k_chip_base);
  cpu->a[3] = int32_t(base);
  const uint32_t descriptor = uint32_t(cpu->a[2]);
  const uint32_t voice = uint32_t(cpu->a[4]);
  const uint32_t slot = uint32_t(cpu->a[5]);
  cpu->d[7] = int32_t(snd_bus_rd32(descriptor));
  snd_cyr(cpu, k_entry, k_kind_branch);
  if (!snd_bcc(cpu, !(uint32_t(cpu->d[7]) & k_resident), true)) {
    resident(cpu, descriptor, voice, slot);
  } else if (!streamed(cpu, descriptor, voice, slot, base)) {
    // No free buffer: the voice stays programmed but not keyed on.
    snd_cy(cpu, k_rts_cycles);
    return 0;
  }

  // The key on: the LFO runs from the note, the part named, KYONB set.
  dev_wr8(slot + 0x12, dev_rd8(slot + 0x12) & ~k_lfo_reset & 0xFF);
  snd_set_word(cpu->d[0], lo16(cpu->a[0]) - k_ram_parts);
  snd_cyr(cpu, k_key_on, k_key_on_shift);
  snd_set_word(cpu->d[0], lo16(cpu->d[0]) >> 5);
  snd_cy_shift(cpu, k_key_on_shift, k_key_on_rest, 5);
  snd_bus_wr8(voice + k_voice_part, uint32_t(cpu->d[0]) & 0xFF);
  or8(voice + k_voice_flags, k_flag_keyed);
  dev_wr8(slot, dev_rd8(slot) | k_key_on_bit);
  snd_cyr(cpu, k_key_on_rest, k_key_on_rts);
  snd_cy(cpu, k_rts_cycles);
  return 0;
}

uint32_t h_start_stream(snd_cpu* cpu) { return snd_popping_entry<start_stream>(cpu); }
