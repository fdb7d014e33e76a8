// The voice kill, the timer-B ramp pass and the MIDI-in interrupt.
//
// The charges follow the program's code: straight runs from the cycle
// table between the pcs below, the branches, dbra loops and movem of
// varying time charged by their rules.
#include "sound/driver/program/irq.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/reset.h"
#include "sound/driver/cpu/charge.h"
#include "sound/ssp/front.h"

namespace {

// ---- the kill's code ----
constexpr uint32_t k_kill_slot = k_pc_h_voice_kill;  // the slot's release and key execute
constexpr uint32_t k_kill_test = 0x600694;     // btst #2 of the flags
constexpr uint32_t k_kill_stream = 0x60069A;   // the stream word and mask bit
constexpr uint32_t k_kill_record = 0x6006B2;   // the record cleared, the rank taken
constexpr uint32_t k_kill_group = 0x6006CA;    // the group's counters
constexpr uint32_t k_kill_loop = 0x6006E6;     // the rank loop's set-up
constexpr uint32_t k_kill_body = 0x6006EE;     // one record of the rank loop
constexpr uint32_t k_kill_lower = 0x600708;    // a rank lowered
constexpr uint32_t k_kill_next = 0x60070C;     // a1 += 32
constexpr uint32_t k_kill_dbra = 0x600710;

// ---- the ramp pass's code ----
constexpr uint32_t k_ramp_top = k_pc_h_ramp;        // the countdown
constexpr uint32_t k_ramp_count = 0x600772;    // subq.w #1,16(a4)
constexpr uint32_t k_ramp_body = k_pc_h_ramp_77c;   // the ramp's step
constexpr uint32_t k_ramp_segment = 0x600790;  // a segment ended
constexpr uint32_t k_ramp_add = 0x6007AC;      // the register word stepped
constexpr uint32_t k_ramp_next = 0x6007D4;     // lea 32(a4),a4
constexpr uint32_t k_ramp_dbra = 0x6007D8;

// ---- the MIDI-in handler's code ----
constexpr uint32_t k_midi_save = k_pc_h_midi_in;    // movem.l to -(a7)
constexpr uint32_t k_midi_read = 0x6005B2;     // the byte, the thru test
constexpr uint32_t k_midi_thru = 0x6005BE;     // the echo
constexpr uint32_t k_midi_kind = 0x6005C4;     // 0xFF, system, status or data
constexpr uint32_t k_midi_status = 0x6005D4;   // a status byte taken
constexpr uint32_t k_midi_data = 0x6005EE;     // a data byte: k
constexpr uint32_t k_midi_first = 0x600602;    // the first of two data bytes
constexpr uint32_t k_midi_entry = 0x60060C;    // a complete entry queued
constexpr uint32_t k_midi_done = 0x60065C;     // the restore
constexpr uint32_t k_midi_restore = 0x600660;  // movem.l (a7)+
constexpr uint32_t k_midi_saved = 4;           // registers the handler saves

constexpr uint32_t k_midi_byte_code = 0x100 | (k_reg_midi_in & 0xFF);
constexpr uint32_t k_midi_out_code = 0x107;

uint32_t rank_address(uint32_t base, uint32_t j) { return base + k_ram_voices + k_record_bytes * j + k_voice_rank; }


// Lowers the ranks of the group's records above the freed one; a1 walks
// the rank bytes and d6 counts the records.
void compact_ranks(snd_cpu* cpu, uint32_t base, uint32_t freed) {
  const bool limited = freed & k_rank_limited;
  snd_cyr(cpu, k_kill_loop, k_kill_body);
  cpu->a[1] = int32_t(rank_address(base, 0));
  cpu->d[6] = 31;
  for (;;) {
    const uint32_t at = uint32_t(cpu->a[1]);
    const uint32_t rank = snd_bus_rd8(at);
    snd_cyr(cpu, k_kill_body, k_kill_lower);
    const bool same_group = bool(rank & k_rank_limited) == limited;
    if (snd_bcc(cpu, same_group && rank > freed, false)) {
      snd_bus_wr8(at, rank - 1);
      snd_cyr(cpu, k_kill_lower, k_kill_next);
    }
    cpu->a[1] += int32_t(k_record_bytes);
    snd_cyr(cpu, k_kill_next, k_kill_dbra);
    if (!snd_dbra(cpu, 6)) break;
  }
}

}  // namespace

// ---- the kill ----

void snd_voice_kill(snd_cpu* cpu, uint32_t v) {
  const uint32_t base = snd_bus_rd32(k_chip_base);
  const uint32_t slot = snd_bus_rd32(v + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  // RR 31 with DL cleared, then a key execute with KYONB clear: the slot
  // (and every other slot of the chip keyed off) goes into release. A
  // record outside the windows touches no chip.
  dev_put(slot, 0x100 | 0x0B, 0x1F);
  dev_put(slot, 0x100 | 0x00, 0x10);
  snd_cyr(cpu, k_kill_slot, k_kill_test);
  const uint32_t flags = snd_bus_rd8(v + k_voice_flags);
  snd_cyr(cpu, k_kill_test, k_kill_stream);
  const bool streaming = flags & k_flag_streaming;
  if (!snd_bcc(cpu, !streaming, false)) {
    snd_bus_wr16(v + k_voice_to_stream, 0);
    const uint32_t bit = snd_bus_rd8(v + k_voice_stream) & 31;
    const uint32_t mask = base + k_ram_stream_mask;
    snd_bus_wr32(mask, snd_bus_rd32(mask) & ~(1u << bit));
    snd_cyr(cpu, k_kill_stream, k_kill_record);
  }
  snd_bus_wr16(v + k_voice_flags, 0x00FF);
  snd_bus_wr32(v + k_voice_clear_14, 0);
  snd_bus_wr8(v + k_voice_clear_13, 0);
  snd_bus_wr8(v + k_voice_clear_9, 0);
  const uint32_t rank = snd_bus_rd8(v + k_voice_rank);
  snd_set_byte(cpu->d[2], rank);
  snd_bus_wr8(v + k_voice_rank, 0);
  snd_cyr(cpu, k_kill_record, k_kill_group);
  const bool limited = rank & k_rank_limited;
  (void)snd_bcc(cpu, limited, false);
  const uint32_t counts = base + k_ram_voice_counts;
  const uint32_t group = counts + (limited ? k_count_limited : k_count_ordinary);
  snd_bus_wr8(group, snd_bus_rd8(group) - 1);
  if (streaming) {
    const uint32_t streamed = counts + (limited ? k_count_stream_limited : k_count_stream_ordinary);
    snd_bus_wr8(streamed, snd_bus_rd8(streamed) - 1);
  }
  snd_cyr(cpu, k_kill_group, k_kill_loop);
  compact_ranks(cpu, base, rank);
}

uint32_t h_voice_kill(snd_cpu* cpu) {
  snd_voice_kill(cpu, uint32_t(cpu->a[4]));
  return snd_rts(cpu);
}

// ---- the ramp pass ----

void ramp_iter(snd_cpu* cpu, uint32_t v, uint32_t base) {
  const uint32_t flags_at = v + k_voice_flags;
  snd_cyr(cpu, k_ramp_top, k_ramp_count);
  if (!snd_bcc(cpu, !(snd_bus_rd8(flags_at) & k_flag_countdown), false)) {
    const uint32_t left = (snd_bus_rd16(v + k_voice_countdown) - 1) & 0xFFFF;
    snd_bus_wr16(v + k_voice_countdown, left);
    snd_cyr(cpu, k_ramp_count, k_ramp_body);
    if (left == 0) {
      snd_cy(cpu, 18);
      snd_voice_kill(cpu, v);
      snd_cy(cpu, 16);
      return;
    }
  }
  const uint32_t flags = snd_bus_rd8(flags_at);
  snd_cyr(cpu, k_ramp_body, k_ramp_segment);
  if (snd_bcc(cpu, !(flags & k_flag_ramp), false)) return;
  const uint32_t w = snd_bus_rd16(v + k_voice_slot_low);
  const uint32_t s = base + k_ram_ramps + (w >> 3);
  const uint32_t ticks = (snd_bus_rd8(s + k_ramp_ticks) - 1) & 0xFF;
  snd_bus_wr8(s + k_ramp_ticks, ticks);
  if (ticks == 0) {
    const uint32_t next = snd_bus_rd8(s + k_ramp_next_ticks);
    if (next == 0) {
      snd_bus_wr8(flags_at, flags & ~k_flag_ramp);
      snd_cyr(cpu, k_ramp_segment, k_ramp_add);
      return;
    }
    snd_bus_wr8(s + k_ramp_ticks, next);
    const uint32_t next_step = snd_bus_rd8(s + k_ramp_next_step);
    if (next_step) {
      snd_bus_wr8(s + k_ramp_step, next_step);
      snd_bus_wr8(s + k_ramp_next_ticks, 0);
    } else {
      snd_bus_wr8(s + k_ramp_step, -snd_bus_rd8(s + k_ramp_step));
    }
    snd_cyr(cpu, k_ramp_segment, k_ramp_add);
  }
  const uint32_t step = uint32_t(int32_t(int8_t(snd_bus_rd8(s + k_ramp_step))));
  const uint32_t offset = ((w >> 3) & 0xFF00) | ((w >> 4) & 0x7F);
  const uint32_t registers = base + k_window_offset + k_reg_ramped;
  const uint32_t r = registers + offset;
  dev_dsp_put(r, dev_rd16(r) + step);
  snd_set_word(cpu->d[2], step);
  snd_set_word(cpu->d[6], offset);
  cpu->a[1] = int32_t(registers);
  snd_cyr(cpu, k_ramp_add, k_ramp_next);
}

namespace {

// One record of the pass at a4, a4 to the next, and the loop's dbra:
// whether the loop goes on.
bool ramp_one(snd_cpu* cpu) {
  ramp_iter(cpu, uint32_t(cpu->a[4]), snd_bus_rd32(k_chip_base));
  cpu->a[4] += int32_t(k_record_bytes);
  snd_cyr(cpu, k_ramp_next, k_ramp_dbra);
  return snd_dbra(cpu, 7);
}

}  // namespace

uint32_t h_ramp(snd_cpu* cpu) {
  while (ramp_one(cpu)) {
  }
  return snd_rts(cpu);  // the pass's end, 0x6007DC
}

uint32_t h_ramp_77c(snd_cpu* cpu) { return ramp_one(cpu) ? k_pc_h_ramp : snd_rts(cpu); }

// ---- MIDI in ----

namespace {

constexpr uint32_t data_bytes(uint32_t status) { return status >= 0xC0 && status <= 0xDF ? 1 : 2; }

// A complete message: its entry at the write offset, the count, the bank
// pattern turned and written, the busy byte and the expectation cleared.
void queue_entry(snd_cpu* cpu, uint32_t b) {
  const uint32_t offset = snd_bus_rd16(k_ram_queue_write);
  const uint32_t e = k_ram_queue + (offset & k_queue_mask);
  if (snd_bus_rd8(k_ram_data_per_message) == 1) {
    snd_bus_wr8(e, snd_bus_rd8(k_ram_running_status));
    snd_bus_wr8(e + 1, b);
    snd_bus_wr16(e + 2, 0);
  } else {
    snd_bus_wr16(e, snd_bus_rd16(k_ram_running_status));
    snd_bus_wr8(e + 2, b);
    snd_bus_wr8(e + 3, 0);
  }
  snd_bus_wr16(k_ram_queue_write, offset + 4);
  snd_bus_wr8(k_ram_queue_count, snd_bus_rd8(k_ram_queue_count) + 1);
  const uint32_t old = snd_bus_rd8(k_ram_bank_pattern);
  const uint32_t p = ((old << 1) | (old >> 7)) & 0xFF;
  snd_bus_wr8(k_ram_bank_pattern, p);
  snd_bus_wr8(k_bus_bank_register, (p & 0x0F) | snd_bus_rd8(k_rom_bank_bits));
  snd_bus_wr8(k_ram_busy, 0);
  snd_bus_wr8(k_ram_data_expected, 0);
  snd_cyr(cpu, k_midi_entry, k_midi_done);
}

void take_data(snd_cpu* cpu, uint32_t b) {
  uint32_t k = snd_bus_rd8(k_ram_data_expected);
  snd_cyr(cpu, k_midi_data, k_midi_first);
  if (k == 0) k = snd_bus_rd8(k_ram_data_per_message);
  if (k == 0) return;  // no status since the reset: dropped
  if (k != 1) {
    snd_bus_wr8(k_ram_first_data, b);
    snd_bus_wr8(k_ram_data_expected, k - 1);
    snd_cyr(cpu, k_midi_first, k_midi_entry);
    return;
  }
  queue_entry(cpu, b);
}

}  // namespace

uint32_t h_midi_in(snd_cpu* cpu) {
  const uint32_t registers[k_midi_saved] = {uint32_t(cpu->d[0]), uint32_t(cpu->d[1]), uint32_t(cpu->a[0]),
                                            uint32_t(cpu->a[1])};
  for (uint32_t i = k_midi_saved; i-- > 0;) snd_push32(cpu, registers[i]);
  snd_cy_movem(cpu, k_midi_save, k_midi_read, k_midi_saved);
  const uint32_t b = snd_common_get(0, k_midi_byte_code) & 0xFF;
  snd_cyr(cpu, k_midi_read, k_midi_thru);
  if (snd_bus_rd8(k_ram_midi_thru)) {
    snd_common_put(0, k_midi_out_code, b);
    snd_cyr(cpu, k_midi_thru, k_midi_kind);
  }
  if (b == 0xFF) {
    snd_set_byte(cpu->d[0], 0xFF);
    snd_cyr(cpu, k_midi_kind, k_midi_status);
    return k_pc_g_restart;  // a7 stays lowered: the restart sets a new stack
  }
  if (b >= 0xF0) {
    snd_cyr(cpu, k_midi_kind, k_midi_status);
  } else if (b >= 0x80) {
    const uint32_t n = data_bytes(b);
    snd_bus_wr8(k_ram_running_status, b);
    snd_bus_wr8(k_ram_data_per_message, n);
    snd_bus_wr8(k_ram_data_expected, n);
    snd_cyr(cpu, k_midi_status, k_midi_data);
  } else {
    take_data(cpu, b);
  }
  cpu->a[7] += int32_t(4 * k_midi_saved);
  snd_cyr(cpu, k_midi_done, k_midi_restore);
  snd_cy_movem(cpu, k_midi_restore, k_pc_g_rte, k_midi_saved);
  return k_pc_g_rte;
}

SND_HAND_TABLE(snd_hand_irq, SND_HAND_IRQ_ROWS)
