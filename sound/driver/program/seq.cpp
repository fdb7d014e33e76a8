// The sequencer's tick, track engine, fades and byte output (seq.h).
//
// The fades and the byte output charge their instructions from the cycle
// table by their pcs; the tick and the track engine charge the 68000's
// documented time of each instruction they perform, named below.
#include "sound/driver/program/seq.h"

#include "runtime/core/log.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/cpu/charge.h"
#include "sound/ssp/front.h"

namespace {

// ---- sound RAM and the program ROM ----

constexpr uint32_t k_seq_fast = k_ram_no_wait;
constexpr uint32_t k_fade_out_rate = k_ram_fade_out;
constexpr uint32_t k_fade_in_rate = k_ram_fade_in;
constexpr uint32_t k_fade_count = k_ram_fade_ticks;
constexpr uint32_t k_fade_level = k_ram_fade_level;
constexpr uint32_t k_fade_target = k_ram_fade_saved;
constexpr uint32_t k_master_level = k_ram_master_volume;
constexpr uint32_t k_queue_wrap = 0x0400;  // a1's bit 10: past the ring's end
constexpr uint32_t k_tick_registers = 6;   // d0, d1, a0-a3
// The tick runs only below this many queued entries, taken as a signed
// byte: 128 to 252 queued hold it.
constexpr int8_t k_queue_room = -3;
constexpr uint32_t k_entry_key_sequence = 0x80;
constexpr uint32_t k_sr_tick = 0x2700;

// SSP 1's common bytes: MOFULL is bit 4 of 0x404, MOBUF the byte 0x407.
constexpr uint32_t k_sel_midi_flags = 0x104;
constexpr uint32_t k_sel_midi_out = 0x107;
constexpr uint32_t k_mofull = 0x10;

// ---- the pcs the table charges ----

constexpr uint32_t k_fo_branch = 0x603020;
constexpr uint32_t k_fo_reload = 0x603022;
constexpr uint32_t k_fo_level = 0x603028;
constexpr uint32_t k_fo_step = 0x60302C;
constexpr uint32_t k_fo_sign = 0x60302E;
constexpr uint32_t k_fo_append = 0x603030;
constexpr uint32_t k_fo_rts = 0x603048;
constexpr uint32_t k_fo_end = 0x60304A;
constexpr uint32_t k_fo_restore = 0x603060;
constexpr uint32_t k_fo_exit = 0x60306E;
constexpr uint32_t k_fi_branch = 0x603074;
constexpr uint32_t k_fi_reload = 0x603076;
constexpr uint32_t k_fi_level = 0x60307C;
constexpr uint32_t k_fi_compare = 0x603082;
constexpr uint32_t k_fi_below = 0x603086;
constexpr uint32_t k_fi_append = 0x603088;
constexpr uint32_t k_fi_rts = 0x6030A0;
constexpr uint32_t k_fi_end = 0x6030A2;
constexpr uint32_t k_fi_exit = 0x6030BC;
constexpr uint32_t k_eb_branch = 0x60312E;
constexpr uint32_t k_eb_full = 0x603130;
constexpr uint32_t k_eb_full_branch = 0x603138;
constexpr uint32_t k_eb_out = 0x60313A;
constexpr uint32_t k_eb_queue = 0x603140;
constexpr uint32_t k_eb_queue_branch = 0x603146;
constexpr uint32_t k_eb_store = 0x603148;
constexpr uint32_t k_eb_rts = 0x60314A;
constexpr uint32_t k_em_branch = 0x603238;
constexpr uint32_t k_em_full = 0x60323A;
constexpr uint32_t k_em_full_branch = 0x603242;
constexpr uint32_t k_em_out = 0x603244;
constexpr uint32_t k_em_rts = 0x60324A;

// The track engine's entry pcs beyond its handlers' rows.
constexpr uint32_t k_pc_event_start = 0x6030D8;
constexpr uint32_t k_pc_sysex = 0x603224;
constexpr uint32_t k_pc_meta_type = 0x603262;
constexpr uint32_t k_pc_queue_count = 0x603274;
constexpr uint32_t k_pc_next = 0x603284;
constexpr uint32_t k_pc_end_of_track = 0x6032AA;

// ---- the 68000's times of the tick's and the engine's instructions ----

constexpr int32_t k_cy_bsr = 18;
constexpr int32_t k_cy_rts = 16;
constexpr int32_t k_cy_bra = 10;
constexpr int32_t k_cy_sr = 12;               // move #imm,sr
constexpr int32_t k_cy_push = 8 + 8 * 6;      // movem.l d0-d1/a0-a3,-(a7)
constexpr int32_t k_cy_pop = 12 + 8 * 6;      // movem.l (a7)+,d0-d1/a0-a3
constexpr int32_t k_cy_timer_words = 28 + 20; // move.w abs.l,abs.l; move.w #imm,abs.l
constexpr int32_t k_cy_tst_abs = 12;          // tst.b abs.w
constexpr int32_t k_cy_cmpi_abs = 16;         // cmpi.b #imm,abs.w
constexpr int32_t k_cy_set_busy = 16;         // move.b #imm,abs.w
constexpr int32_t k_cy_pointers = 12 + 8 + 8 + 8 + 8;  // the queue pointer into a1, a2
constexpr int32_t k_cy_tst_track = 8;         // tst.b (a2)
constexpr int32_t k_cy_wait_down = 16;        // subq.w #1,2(a2)
constexpr int32_t k_cy_next_track = 8;        // lea 16(a2),a2
constexpr int32_t k_cy_clr_abs = 16;          // clr.b abs.w
constexpr int32_t k_cy_load_stream = 16;      // movea.l 4(a2),a3
constexpr int32_t k_cy_event_start = 16 + 4;  // a1's bit 10 cleared; move.l a3,d0
constexpr int32_t k_cy_more_clear = 16;       // bclr #0,(a2)
constexpr int32_t k_cy_read = 8;              // move.b (a3)+,dn
constexpr int32_t k_cy_running = 12 + 8;      // move.b 1(a2),d1; subq.l #1,a3
constexpr int32_t k_cy_keep_status = 12;      // move.b d1,1(a2)
constexpr int32_t k_cy_dispatch = 4 + 4 + 10 + 8 + 14;  // the kind's index, jmp into the table
constexpr int32_t k_cy_mask = 14;             // bclr #7,d1
constexpr int32_t k_cy_more_set = 16;         // bset #0,(a2)
constexpr int32_t k_cy_put = 12;              // move.b #imm,(a1)+ or clr.b (a1)+
constexpr int32_t k_cy_put_reg = 8;           // move.b d1,(a1)+
constexpr int32_t k_cy_moveq = 4;
constexpr int32_t k_cy_cmp_reg = 8;           // cmpi.b #imm,d1
constexpr int32_t k_cy_cmp_long = 14;         // cmpi.l #imm,d0
constexpr int32_t k_cy_clear_data1 = 16;      // clr.b -1(a1)
constexpr int32_t k_cy_to_note_off = 8;       // andi.b #$9F,d1
constexpr int32_t k_cy_skip = 8;              // adda.w d0,a3
constexpr int32_t k_cy_btst_d16 = 16;         // btst #6,0(a2)
constexpr int32_t k_cy_btst_ind = 12;         // btst #n,(a2)
constexpr int32_t k_cy_count = 16 + 16;       // addq.w #4,abs.w; addq.b #1,abs.w
constexpr int32_t k_cy_delta_high = 8;        // andi.b #$7F,d0
constexpr int32_t k_cy_delta_or = 8;          // or.b (a3)+,d0
constexpr int32_t k_cy_store_wait = 12 + 16;  // move.w d0,2(a2); move.l a3,4(a2)
constexpr int32_t k_cy_stop = 12;             // clr.b (a2)
constexpr int32_t k_cy_take_entry = 16 + 12 + 16;  // movea.l 8(a2),a0; movea.l (a0)+,a3; move.l a0,8(a2)
constexpr int32_t k_cy_jump_entry = 12;       // movea.l (a0),a0
constexpr int32_t k_cy_top_byte = 4 + 8 + 16 + 8;  // move.l d0,d1; rol.l #8,d1; cmpi.b #$80,d1
constexpr int32_t k_cy_marker_form = 4 + 4 + 12;  // move.l a3,d0; move.b #$80,d0; move.l d0,(a1)+
constexpr int32_t k_cy_clear_start = 8 + 4;   // lea abs.w,a0; moveq #31,d0
constexpr int32_t k_cy_clr_long = 20;         // clr.l (a0)+
// The shifts: a register shift is its own time and 2 a bit.
constexpr int32_t k_cy_delta_shift = 6 + 2 * 7;   // lsl.w #7,d0
constexpr int32_t k_cy_marker_shift = 8 + 2 * 8;  // lsl.l #8,d0
constexpr int32_t k_cy_vlq_shift = 8 + 2 * 7;     // lsl.l #7,d0
constexpr int32_t k_cy_vlq_more = 8 + 4;          // andi.b #$7F,d1; or.b d1,d0
constexpr uint32_t k_vlq_shift = 7;
constexpr uint32_t k_delta_shift = 7;
constexpr uint32_t k_marker_shift = 8;

uint32_t a2_of(const snd_cpu* cpu) { return uint32_t(cpu->a[2]); }
uint32_t tflags_of(const snd_cpu* cpu) { return snd_bus_rd8(a2_of(cpu) + track_record::tflags); }

// A conditional branch on a byte of sound RAM, after the charge of the
// instruction that tested it: the byte read for the branch's cost, the cost
// charged, and the byte read again for the path.
template <typename Taken>
bool branch_on(snd_cpu* cpu, uint32_t address, Taken taken, bool word_form = false) {
  snd_bcc(cpu, taken(snd_bus_rd8(address)), word_form);
  return taken(snd_bus_rd8(address));
}
// The same on a bit of the track's flags.
bool branch_on_flag(snd_cpu* cpu, uint32_t bit, bool taken_when_set, bool word_form = false) {
  return branch_on(
      cpu, a2_of(cpu) + track_record::tflags,
      [&](uint32_t f) { return ((f & bit) != 0) == taken_when_set; }, word_form);
}

uint32_t stream_byte(snd_cpu* cpu) {
  const uint32_t b = snd_bus_rd8(uint32_t(cpu->a[3]));
  cpu->a[3] += 1;
  return b;
}
void put_byte(snd_cpu* cpu, uint32_t b) {
  snd_bus_wr8(uint32_t(cpu->a[1]), b);
  cpu->a[1] += 1;
}
void count_entry() {
  snd_bus_wr16(midi_queue::wr, snd_bus_rd16(midi_queue::wr) + midi_queue::entry_bytes);
  snd_bus_wr8(midi_queue::count, snd_bus_rd8(midi_queue::count) + 1);
}

// d1.b and a call of the byte routine, its bsr charged.
void emit(snd_cpu* cpu, uint32_t b) {
  snd_set_byte(cpu->d[1], b);
  snd_cy(cpu, k_cy_bsr);
  emit_byte(cpu);
}
void emit_out(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_bsr);
  emit_midi_out(cpu);
}
// A stream byte whose bit 7 is the more flag: the flag into tflags bit 0,
// the byte without it into d1.
uint32_t masked_byte(snd_cpu* cpu) {
  const uint32_t b = stream_byte(cpu);
  snd_set_byte(cpu->d[1], b & 0x7F);
  snd_cy(cpu, k_cy_read + k_cy_mask);
  if (!snd_bcc(cpu, (b & 0x80) == 0, false)) {
    const uint32_t t = a2_of(cpu) + track_record::tflags;
    snd_bus_wr8(t, snd_bus_rd8(t) | k_tf_more);
    snd_cy(cpu, k_cy_more_set);
  }
  return b & 0x7F;
}
// A stream byte taken whole.
uint32_t whole_byte(snd_cpu* cpu) {
  const uint32_t b = stream_byte(cpu);
  snd_set_byte(cpu->d[1], b);
  snd_cy(cpu, k_cy_read);
  return b;
}

// The MOFULL test of the two byte routines: a full buffer is not waited
// for; the branch back, one message and one more pass of the loop from
// loop_pc are charged and the byte goes out all the same.
void midi_out_wait(snd_cpu* cpu, uint32_t test_pc, uint32_t branch_pc, uint32_t loop_pc, uint32_t out_pc,
                   const char* routine) {
  snd_cyr(cpu, test_pc, branch_pc);
  if (snd_common_get(0, k_sel_midi_flags) & k_mofull) {
    snd_cy(cpu, 10);
    kt_log_write("[snd] MIDI out busy in %s\n", routine);
    snd_cyr(cpu, loop_pc, out_pc);
  } else {
    snd_cy(cpu, 8);
  }
  snd_common_put(0, k_sel_midi_out, uint32_t(cpu->d[1]) & 0xFF);
}

// The eight kinds of event by bits 6-4 of the status.
constexpr uint32_t k_evt[8] = {
    k_pc_h_ev_program, k_pc_h_ev_note_off, k_pc_h_ev_note, k_pc_h_ev_note_off,
    k_pc_h_ev_ctrl,    k_pc_h_ev_pitch,    k_pc_h_ev_pressure, k_pc_h_ev_meta,
};

// An event whose data 1 is 1 while a fade runs: data 2 goes out as 0 and
// the stream's byte is left for the delta time. The queue's data 1 is
// cleared only when this event queued it: on a track that does not queue,
// the byte below a1 belongs to an entry already counted.
void an_faded(snd_cpu* cpu) {
  if (tflags_of(cpu) & k_tf_queue) snd_bus_wr8(uint32_t(cpu->a[1]) - 1, 0);
  snd_cy(cpu, k_cy_clear_data1);
  snd_cy(cpu, k_cy_moveq);
  emit(cpu, 0);
}

void h_an(snd_cpu* cpu) {
  emit(cpu, uint32_t(cpu->d[1]));
  const uint32_t a = whole_byte(cpu);
  emit(cpu, a);
  snd_cy(cpu, k_cy_cmp_reg);
  bool faded = false;
  if (!snd_bcc(cpu, a != 1, false)) {
    snd_cy(cpu, k_cy_tst_abs);
    faded = branch_on(cpu, k_fade_out_rate, [](uint32_t r) { return r != 0; });
    if (!faded) {
      snd_cy(cpu, k_cy_tst_abs);
      faded = !branch_on(cpu, k_fade_in_rate, [](uint32_t r) { return r == 0; });
    }
  }
  if (faded) {
    an_faded(cpu);
    snd_cy(cpu, k_cy_bra);
  } else {
    emit(cpu, masked_byte(cpu));
  }
  put_byte(cpu, k_entry_key_sequence);
  snd_cy(cpu, k_cy_put + k_cy_bra);
}

// The status emitted, then the rest of the kind's entry.
void h_channel(snd_cpu* cpu, uint32_t kind) {
  const uint32_t status = uint32_t(cpu->d[1]) & 0xFF;
  if (kind == 5) {
    snd_cy(cpu, k_cy_to_note_off);
    emit(cpu, status & 0x9F);
  } else {
    emit(cpu, status);
  }
  switch (kind) {
    case 0:  // program: k', 127, 0
      emit(cpu, masked_byte(cpu));
      snd_cy(cpu, k_cy_moveq);
      emit(cpu, 127);
      put_byte(cpu, 0);
      snd_cy(cpu, k_cy_put);
      break;
    case 1:  // 9n, Bn: a, b', 0
    case 3:
      emit(cpu, whole_byte(cpu));
      emit(cpu, masked_byte(cpu));
      put_byte(cpu, 0);
      snd_cy(cpu, k_cy_put);
      break;
    case 4:  // Cn: p', then 0, 0 straight
      emit(cpu, masked_byte(cpu));
      put_byte(cpu, 0);
      put_byte(cpu, 0);
      snd_cy(cpu, 2 * k_cy_put);
      break;
    case 5: {  // Dn as 9n: a, b, then g' straight as the note's key
      emit(cpu, whole_byte(cpu));
      emit(cpu, whole_byte(cpu));
      put_byte(cpu, masked_byte(cpu));
      snd_cy(cpu, k_cy_put_reg);
      break;
    }
    case 6:  // En: 0, v', 0
      snd_cy(cpu, k_cy_moveq);
      emit(cpu, 0);
      emit(cpu, masked_byte(cpu));
      put_byte(cpu, 0);
      snd_cy(cpu, k_cy_put);
      break;
    default:
      break;
  }
  snd_cy(cpu, k_cy_bra);
}

enum class step { event, account, next, end_of_track, take_entry, list, done };

// Fn: system exclusive to MIDI out, a meta event skipped or ending the
// track, any other an end of track.
step h_system(snd_cpu* cpu) {
  const uint32_t status = uint32_t(cpu->d[1]) & 0xFF;
  snd_cy(cpu, k_cy_cmp_reg);
  if (snd_bcc(cpu, status == 0xFF, false)) {
    const uint32_t type = whole_byte(cpu);
    snd_cy(cpu, k_cy_cmp_reg);
    if (snd_bcc(cpu, type == 0x2F, false)) return step::end_of_track;
    cpu->d[0] = int32_t(stream_byte(cpu));
    cpu->a[3] += cpu->d[0];
    snd_cy(cpu, k_cy_moveq + k_cy_read + k_cy_skip + k_cy_bra);
    return step::next;
  }
  snd_cy(cpu, k_cy_cmp_reg);
  bool sysex = snd_bcc(cpu, status == 0xF0, false);
  if (!sysex) {
    snd_cy(cpu, k_cy_cmp_reg);
    sysex = snd_bcc(cpu, status == 0xF7, false);
  }
  if (!sysex) {
    snd_cy(cpu, k_cy_bra);
    return step::end_of_track;
  }
  emit_out(cpu);
  snd_cy(cpu, k_cy_bsr);
  read_vlq(cpu);
  // A length of 0 sends 65,536 bytes; every pass charges, so the slices
  // go on ending whatever the length.
  do {
    snd_set_byte(cpu->d[1], stream_byte(cpu));
    snd_cy(cpu, k_cy_read);
    emit_out(cpu);
  } while (snd_dbra(cpu, 0));
  snd_cy(cpu, k_cy_bra);
  return step::next;
}

// After a channel event: the entry counted when the track queues.
step account(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_btst_d16);
  if (!branch_on_flag(cpu, k_tf_queue, false)) {
    count_entry();
    snd_cy(cpu, k_cy_count);
  }
  return step::next;
}

// The delta time, or the next event at once.
step next_group(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_btst_ind);
  if (branch_on_flag(cpu, k_tf_more, true, true)) return step::event;
  const uint32_t d = stream_byte(cpu);
  cpu->d[0] = int32_t(d);
  snd_cy(cpu, k_cy_moveq + k_cy_read);
  if (snd_bcc(cpu, d == 0, true)) return step::event;
  uint32_t wait = d;
  if (!snd_bcc(cpu, (d & 0x80) == 0, false)) {
    wait = (d & 0x7F) << k_delta_shift;
    snd_cy(cpu, k_cy_delta_high + k_cy_delta_shift);
    wait |= stream_byte(cpu);
    snd_cy(cpu, k_cy_delta_or);
  }
  cpu->d[0] = int32_t(wait);
  snd_bus_wr16(a2_of(cpu) + track_record::twait, wait);
  snd_bus_wr32(a2_of(cpu) + track_record::tdata, uint32_t(cpu->a[3]));
  snd_cy(cpu, k_cy_store_wait + k_cy_rts);
  return step::done;
}

step end_of_track(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_btst_ind);
  if (branch_on_flag(cpu, k_tf_list, true)) return step::take_entry;
  snd_bus_wr8(a2_of(cpu) + track_record::tflags, 0);
  snd_cy(cpu, k_cy_stop + k_cy_rts);
  return step::done;
}

// a3 = the entry at a0, a0 past it and stored in tlist.
void take_from(snd_cpu* cpu, uint32_t list) {
  cpu->a[3] = int32_t(snd_bus_rd32(list));
  cpu->a[0] = int32_t(list + 4);
  snd_bus_wr32(a2_of(cpu) + track_record::tlist, list + 4);
}

// A list entry with bit 31 set, in d0 and a3.
step list_marker(snd_cpu* cpu) {
  const uint32_t value = uint32_t(cpu->d[0]);
  snd_cy(cpu, k_cy_cmp_long);
  if (!snd_bcc(cpu, value == k_list_stop, false)) {
    snd_cy(cpu, k_cy_cmp_long);
    if (snd_bcc(cpu, value == k_list_jump, false)) {
      const uint32_t at = snd_bus_rd32(snd_bus_rd32(a2_of(cpu) + track_record::tlist));
      take_from(cpu, at);
      snd_cy(cpu, 16 + k_cy_jump_entry + 12 + 16 + k_cy_bra);
      return step::event;
    }
    snd_cy(cpu, k_cy_cmp_long);
    if (snd_bcc(cpu, value == k_list_clear, false)) {
      cpu->a[0] = int32_t(k_track_table);
      snd_cy(cpu, k_cy_clear_start);
      cpu->d[0] = int32_t(k_track_table_bytes / 4 - 1);
      do {
        snd_bus_wr32(uint32_t(cpu->a[0]), 0);
        cpu->a[0] += 4;
        snd_cy(cpu, k_cy_clr_long);
      } while (snd_dbra(cpu, 0));
      snd_cy(cpu, k_cy_rts);
      return step::done;
    }
    snd_set_byte(cpu->d[1], value >> 24);
    snd_cy(cpu, k_cy_top_byte);
    // An undefined marker stops the track as the stop marker does.
    if (!snd_bcc(cpu, (value >> 24) != 0x80, false)) {
      const uint32_t entry = (value << k_marker_shift) | k_entry_key_sequence;
      cpu->d[0] = int32_t(entry);
      snd_bus_wr32(uint32_t(cpu->a[1]), entry);
      cpu->a[1] += 4;
      count_entry();
      snd_cy(cpu, k_cy_marker_form + k_cy_marker_shift + k_cy_count + k_cy_bra);
      return step::take_entry;
    }
  }
  snd_bus_wr8(a2_of(cpu) + track_record::tflags, 0);
  snd_cy(cpu, k_cy_stop + k_cy_rts);
  return step::done;
}

// The event at a3: a list marker, or its status (or the running one) and
// the kind's handler.
step event_start(snd_cpu* cpu, uint32_t* handler) {
  cpu->a[1] = int32_t(uint32_t(cpu->a[1]) & ~k_queue_wrap);
  cpu->d[0] = cpu->a[3];
  snd_cy(cpu, k_cy_event_start);
  if (snd_bcc(cpu, cpu->d[0] < 0, true)) return step::list;
  const uint32_t t = a2_of(cpu) + track_record::tflags;
  snd_bus_wr8(t, snd_bus_rd8(t) & ~k_tf_more);
  snd_cy(cpu, k_cy_more_clear);
  uint32_t status = stream_byte(cpu);
  snd_set_byte(cpu->d[1], status);
  snd_cy(cpu, k_cy_read);
  if (!snd_bcc(cpu, (status & 0x80) != 0, false)) {
    status = snd_bus_rd8(a2_of(cpu) + track_record::trun_status);
    snd_set_byte(cpu->d[1], status);
    cpu->a[3] -= 1;
    snd_cy(cpu, k_cy_running);
  }
  snd_bus_wr8(a2_of(cpu) + track_record::trun_status, status);
  snd_cy(cpu, k_cy_keep_status);
  cpu->d[0] = int32_t((status >> 2) & 0x1C);
  snd_cy(cpu, k_cy_dispatch + k_cy_bra);
  *handler = k_evt[(status >> 4) & 7];
  return step::done;
}

// The handler at pc for the status in d1: the step it goes on at.
step run_handler(snd_cpu* cpu, uint32_t pc) {
  switch (pc) {
    case k_pc_h_ev_note:
      h_an(cpu);
      return step::account;
    case k_pc_h_ev_program:
      h_channel(cpu, 0);
      return step::account;
    case k_pc_h_ev_note_off:
      h_channel(cpu, (uint32_t(cpu->d[1]) >> 4) & 7);
      return step::account;
    case k_pc_h_ev_ctrl:
      h_channel(cpu, 4);
      return step::account;
    case k_pc_h_ev_pitch:
      h_channel(cpu, 5);
      return step::account;
    case k_pc_h_ev_pressure:
      h_channel(cpu, 6);
      return step::account;
    default:
      return h_system(cpu);
  }
}

bool is_handler(uint32_t pc) {
  for (uint32_t h : k_evt) {
    if (h == pc) return true;
  }
  return false;
}

// The next group of the track at a2, or (from a track's tick) whether it
// is due: seq_fast, else its wait counted down.
void play_when_due(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_tst_abs);
  if (branch_on(cpu, k_seq_fast, [](uint32_t f) { return f != 0; })) {
    snd_cy(cpu, k_cy_bsr);
    seq_event(cpu, k_pc_h_track_event);
    return;
  }
  const uint32_t w = a2_of(cpu) + track_record::twait;
  const int16_t left = int16_t(snd_bus_rd16(w) - 1);
  snd_bus_wr16(w, uint16_t(left));
  snd_cy(cpu, k_cy_wait_down);
  if (snd_bcc(cpu, left > 0, false)) return;
  snd_cy(cpu, k_cy_bsr);
  seq_event(cpu, k_pc_h_track_event);
}

void push_registers(snd_cpu* cpu) {
  const int32_t regs[k_tick_registers] = {cpu->d[0], cpu->d[1], cpu->a[0], cpu->a[1], cpu->a[2], cpu->a[3]};
  cpu->a[7] -= int32_t(4 * k_tick_registers);
  for (uint32_t i = 0; i < k_tick_registers; i++) snd_bus_wr32(uint32_t(cpu->a[7]) + 4 * i, uint32_t(regs[i]));
}

void pop_registers(snd_cpu* cpu) {
  int32_t* regs[k_tick_registers] = {&cpu->d[0], &cpu->d[1], &cpu->a[0], &cpu->a[1], &cpu->a[2], &cpu->a[3]};
  for (uint32_t i = 0; i < k_tick_registers; i++) *regs[i] = int32_t(snd_bus_rd32(uint32_t(cpu->a[7]) + 4 * i));
  cpu->a[7] += int32_t(4 * k_tick_registers);
}

// The pcs of a fade's opening: the count down, its branch, the reload
// and the level's load, up to the step.
struct fade_pcs {
  uint32_t entry, branch, reload, level, step;
};

// The opening both fades share: the count down, and when it runs out the
// count reloaded from the rate byte and the last level into d1; whether
// the step is due (when not, the rts is charged).
bool fade_due(snd_cpu* cpu, const fade_pcs& pc, uint32_t rate_byte) {
  const uint32_t count = (snd_bus_rd8(k_fade_count) - 1) & 0xFF;
  snd_bus_wr8(k_fade_count, count);
  snd_cyr(cpu, pc.entry, pc.branch);
  if (snd_bcc(cpu, count != 0, false)) {
    snd_cy(cpu, k_cy_rts);
    return false;
  }
  snd_bus_wr8(k_fade_count, snd_bus_rd8(rate_byte));
  snd_cyr(cpu, pc.reload, pc.level);
  snd_set_byte(cpu->d[1], snd_bus_rd8(k_fade_level));
  snd_cyr(cpu, pc.level, pc.step);
  return true;
}

template <uint32_t Entry>
uint32_t event_entry(snd_cpu* cpu) {
  seq_event(cpu, Entry);
  return snd_pop32(cpu);
}

}  // namespace

// ---- the byte output ----

uint32_t emit_byte(snd_cpu* cpu) {
  snd_cyr(cpu, k_pc_h_emit_byte, k_eb_branch);
  if (!branch_on_flag(cpu, k_tf_midi, false)) {
    midi_out_wait(cpu, k_eb_full, k_eb_full_branch, k_pc_h_emit_byte, k_eb_out, "emit_byte");
    snd_cyr(cpu, k_eb_out, k_eb_queue);
  }
  snd_cyr(cpu, k_eb_queue, k_eb_queue_branch);
  if (!branch_on_flag(cpu, k_tf_queue, false)) {
    put_byte(cpu, uint32_t(cpu->d[1]) & 0xFF);
    snd_cyr(cpu, k_eb_store, k_eb_rts);
  }
  snd_cy(cpu, k_cy_rts);
  return 0;
}

uint32_t emit_midi_out(snd_cpu* cpu) {
  snd_cyr(cpu, k_pc_h_emit_midi_out, k_em_branch);
  if (!branch_on_flag(cpu, k_tf_midi, false)) {
    midi_out_wait(cpu, k_em_full, k_em_full_branch, k_pc_h_emit_midi_out, k_em_out, "emit_midi_out");
    snd_cyr(cpu, k_em_out, k_em_rts);
  }
  snd_cy(cpu, k_cy_rts);
  return 0;
}

// ---- the fades ----

void queue4(snd_cpu* cpu, uint32_t p1, uint32_t p2) {
  put_byte(cpu, 0xA0);
  put_byte(cpu, p1);
  put_byte(cpu, p2);
  put_byte(cpu, 0);
  count_entry();
}

uint32_t fade_out(snd_cpu* cpu) {
  if (!fade_due(cpu, {k_pc_h_fade_out, k_fo_branch, k_fo_reload, k_fo_level, k_fo_step}, k_fade_out_rate)) return 0;
  const uint32_t level = (uint32_t(cpu->d[1]) - 4) & 0xFF;
  snd_set_byte(cpu->d[1], level);
  snd_cyr(cpu, k_fo_step, k_fo_sign);
  if (!snd_bcc(cpu, (level & 0x80) != 0, false)) {
    queue4(cpu, 0x01, level);
    snd_bus_wr8(k_fade_level, level);
    snd_cyr(cpu, k_fo_append, k_fo_rts);
    snd_cy(cpu, k_cy_rts);
    return 0;
  }
  // The fade has run its course: the closing entry, the master level as
  // it was, and the music track stopped.
  queue4(cpu, 0x00, 0x02);
  snd_cyr(cpu, k_fo_end, k_fo_restore);
  snd_bus_wr8(k_master_level, snd_bus_rd8(k_fade_target));
  snd_bus_wr8(k_track_table + track_record::tflags, 0);
  snd_bus_wr8(k_fade_out_rate, 0);
  snd_cyr(cpu, k_fo_restore, k_fo_exit);
  snd_cy(cpu, k_cy_rts);
  return 0;
}

uint32_t fade_in(snd_cpu* cpu) {
  if (!fade_due(cpu, {k_pc_h_fade_in, k_fi_branch, k_fi_reload, k_fi_level, k_fi_compare}, k_fade_in_rate)) return 0;
  const uint32_t level = (uint32_t(cpu->d[1]) + 4) & 0xFF;
  snd_set_byte(cpu->d[1], level);
  snd_cyr(cpu, k_fi_compare, k_fi_below);
  if (!branch_on(cpu, k_fade_target, [&](uint32_t target) { return level >= target; })) {
    queue4(cpu, 0x01, level);
    snd_bus_wr8(k_fade_level, level);
    snd_cyr(cpu, k_fi_append, k_fi_rts);
    snd_cy(cpu, k_cy_rts);
    return 0;
  }
  queue4(cpu, 0x01, snd_bus_rd8(k_fade_target));
  snd_bus_wr8(k_fade_in_rate, 0);
  snd_cyr(cpu, k_fi_end, k_fi_exit);
  snd_cy(cpu, k_cy_rts);
  return 0;
}

// ---- the track engine ----

uint32_t read_vlq(snd_cpu* cpu) {
  uint32_t value = 0;
  snd_cy(cpu, k_cy_moveq);
  // No limit on the bytes: bad data runs on, charging every byte, so the
  // slices still end.
  for (;;) {
    const uint32_t b = stream_byte(cpu);
    snd_set_byte(cpu->d[1], b);
    snd_cy(cpu, k_cy_read);
    if (snd_bcc(cpu, (b & 0x80) == 0, false)) {
      value = (value | b) - 1;
      break;
    }
    value = (value | (b & 0x7F)) << k_vlq_shift;
    cpu->d[0] = int32_t(value);
    snd_cy(cpu, k_cy_vlq_more + k_cy_vlq_shift + k_cy_bra);
  }
  cpu->d[0] = int32_t(value);
  snd_cy(cpu, 4 + 8 + k_cy_rts);  // or.b, subq.l, rts
  return 0;
}

uint32_t seq_event(snd_cpu* cpu, uint32_t entry) {
  step s;
  uint32_t handler = 0;
  if (entry == k_pc_h_track_event) {
    cpu->a[3] = int32_t(snd_bus_rd32(a2_of(cpu) + track_record::tdata));
    snd_cy(cpu, k_cy_load_stream);
    s = step::event;
  } else if (is_handler(entry)) {
    s = run_handler(cpu, entry);
  } else {
    kt_log_write("[snd] seq_event %06X\n", entry);
    return 0;
  }
  while (s != step::done) {
    switch (s) {
      case step::event:
        s = event_start(cpu, &handler);
        if (s == step::done) s = run_handler(cpu, handler);
        break;
      case step::account:
        s = account(cpu);
        break;
      case step::next:
        s = next_group(cpu);
        break;
      case step::end_of_track:
        s = end_of_track(cpu);
        break;
      case step::take_entry:
        take_from(cpu, snd_bus_rd32(a2_of(cpu) + track_record::tlist));
        snd_cy(cpu, k_cy_take_entry + k_cy_bra);
        s = step::event;
        break;
      case step::list:
        s = list_marker(cpu);
        break;
      case step::done:
        break;
    }
  }
  return 0;
}

uint32_t track_tick(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_tst_track);
  if (!branch_on(cpu, a2_of(cpu) + track_record::tflags, [](uint32_t f) { return (f & k_tf_active) == 0; })) {
    play_when_due(cpu);
  }
  snd_cy(cpu, k_cy_rts);
  return 0;
}

// ---- the tick ----

uint32_t h_timer_a(snd_cpu* cpu) {
  snd_sr_write(cpu, k_sr_tick);
  snd_cy(cpu, k_cy_sr);
  push_registers(cpu);
  snd_cy(cpu, k_cy_push);
  snd_common_put(0, 0x200 | (k_reg_timer_a & 0xFF), snd_bus_rd16(k_rom_timer_a));
  snd_common_put(0, 0x200 | (k_reg_irq_reset & 0xFF), k_scire_timer_a);
  snd_cy(cpu, k_cy_timer_words);
  snd_cy(cpu, k_cy_tst_abs);
  bool skip = branch_on(cpu, k_ram_seq_busy, [](uint32_t b) { return b != 0; }, true);
  if (!skip) {
    snd_cy(cpu, k_cy_cmpi_abs);
    skip = branch_on(cpu, midi_queue::count, [](uint32_t n) { return int8_t(uint8_t(n)) < k_queue_room; }, true);
  }
  if (!skip) {
    snd_bus_wr8(k_ram_seq_busy, 0x80);
    snd_cy(cpu, k_cy_set_busy);
    cpu->d[0] = int32_t(snd_bus_rd16(midi_queue::wr) & k_queue_mask);
    cpu->a[1] = int32_t(midi_queue::ring + uint32_t(cpu->d[0]));
    cpu->a[2] = int32_t(k_track_table);
    snd_cy(cpu, k_cy_pointers);
    snd_cy(cpu, k_cy_tst_track);
    if (!branch_on(cpu, k_track_table + track_record::tflags, [](uint32_t f) { return (f & k_tf_active) == 0; })) {
      snd_cy(cpu, k_cy_tst_abs);
      if (!branch_on(cpu, k_fade_out_rate, [](uint32_t r) { return r == 0; })) {
        snd_cy(cpu, k_cy_bsr);
        fade_out(cpu);
      }
      snd_cy(cpu, k_cy_tst_abs);
      if (!branch_on(cpu, k_fade_in_rate, [](uint32_t r) { return r == 0; })) {
        snd_cy(cpu, k_cy_bsr);
        fade_in(cpu);
      }
      play_when_due(cpu);
    }
    for (uint32_t t = 1; t < k_tracks; t++) {
      cpu->a[2] += int32_t(track_record::bytes);
      snd_cy(cpu, k_cy_next_track + k_cy_bsr);
      track_tick(cpu);
    }
    snd_bus_wr8(k_ram_busy, 0);
    snd_bus_wr8(k_ram_seq_busy, 0);
    snd_cy(cpu, 2 * k_cy_clr_abs);
  }
  pop_registers(cpu);
  snd_cy(cpu, k_cy_pop);
  return k_pc_timer_tail;
}

uint32_t h_fade_out(snd_cpu* cpu) { return snd_popping_entry<fade_out>(cpu); }
uint32_t h_fade_in(snd_cpu* cpu) { return snd_popping_entry<fade_in>(cpu); }
uint32_t h_track_tick(snd_cpu* cpu) { return snd_popping_entry<track_tick>(cpu); }
uint32_t h_emit_byte(snd_cpu* cpu) { return snd_popping_entry<emit_byte>(cpu); }
uint32_t h_emit_midi_out(snd_cpu* cpu) { return snd_popping_entry<emit_midi_out>(cpu); }
uint32_t h_read_vlq(snd_cpu* cpu) { return snd_popping_entry<read_vlq>(cpu); }
uint32_t h_track_event(snd_cpu* cpu) { return event_entry<k_pc_h_track_event>(cpu); }
uint32_t h_ev_note(snd_cpu* cpu) { return event_entry<k_pc_h_ev_note>(cpu); }
uint32_t h_ev_note_off(snd_cpu* cpu) { return event_entry<k_pc_h_ev_note_off>(cpu); }
uint32_t h_ev_pressure(snd_cpu* cpu) { return event_entry<k_pc_h_ev_pressure>(cpu); }
uint32_t h_ev_ctrl(snd_cpu* cpu) { return event_entry<k_pc_h_ev_ctrl>(cpu); }
uint32_t h_ev_program(snd_cpu* cpu) { return event_entry<k_pc_h_ev_program>(cpu); }
uint32_t h_ev_pitch(snd_cpu* cpu) { return event_entry<k_pc_h_ev_pitch>(cpu); }
uint32_t h_ev_meta(snd_cpu* cpu) { return event_entry<k_pc_h_ev_meta>(cpu); }

SND_HAND_TABLE(snd_hand_seq, SND_HAND_SEQ_ROWS)
