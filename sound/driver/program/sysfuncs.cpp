// The system functions that stop, clear and pause, and their voice loops
// (sysfuncs.h). The charges are the 68000's instruction times of the
// routines' code, instruction by instruction.
#include "sound/driver/program/sysfuncs.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/master.h"
#include "sound/driver/program/system.h"

namespace {

constexpr uint32_t k_last_voice = k_voices - 1;
constexpr uint32_t k_bend_longs = 8;              // sixteen bend words
constexpr uint32_t k_lfo_kept = 0x7F18;           // the LFO word's frequency and waveforms
constexpr uint32_t k_part_hold_cleared = 0xBF;    // part flags without the hold-pedal bit
constexpr uint32_t k_ssctl_high = 0x01;           // SSCTL's high bit, in slot byte 0x00
constexpr uint32_t k_slot_kept_on_resume = 0x1E;  // slot byte 0x00 after a resume
constexpr uint32_t k_paused_music = 0x80;
constexpr uint32_t k_paused_silent = 0x10;
constexpr uint32_t k_reload_marker = 0x8000;
constexpr uint32_t k_system_status = 0xA0000000;  // a system command on channel 0, marker 0
constexpr uint32_t k_player_clear_longs = 32;     // the eight sequence players
constexpr uint32_t k_effect_clear_longs = 28;     // the seven effect players

// Charges of the instructions that recur.
constexpr int32_t k_cy_sr = 16;          // move #imm,sr
constexpr int32_t k_cy_base_zero = 20;   // clr.l chip base
constexpr int32_t k_cy_base_chip2 = 24;  // move.l #imm,chip base
constexpr int32_t k_cy_lea_w = 8;        // lea abs.w
constexpr int32_t k_cy_lea_l = 12;       // lea abs.l
constexpr int32_t k_cy_moveq = 4;
constexpr int32_t k_cy_marker = 12;      // cmpi.b #imm,(a3)

// ---- the voice loops ----

// The loop over d7 + 1 records from a4: stopped(record) says whether a
// record is killed, charging its own test; with cleanup, voice_cleanup
// runs first.
template <bool Cleanup, class Stopped>
void kill_loop(snd_cpu* cpu, Stopped stopped) {
  do {
    const uint32_t voice = uint32_t(cpu->a[4]);
    if (stopped(voice)) {
      if (Cleanup) {
        snd_cy(cpu, k_an_bsr_cycles);
        (void)voice_cleanup(cpu);
      }
      snd_cy(cpu, k_an_bsr_cycles);
      snd_voice_kill(cpu, voice);
      snd_cy(cpu, k_an_rts_cycles);
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cy(cpu, 8);
  } while (snd_dbra(cpu, 7));
}

// btst #n,4(a4) and its beq: whether the flag bit is set.
bool flag_set(snd_cpu* cpu, uint32_t voice, uint32_t bit) {
  snd_cy(cpu, 16);
  return !snd_bcc(cpu, (snd_bus_rd8(voice + k_voice_flags) & bit) == 0, false);
}

// ---- the functions' steps ----

// Each chip in turn: the chip base, a4 on its first voice record, d7 =
// 31, then the loop (called; the last call may be the caller's own tail,
// charged by the caller).
template <uint32_t (*Loop)(snd_cpu*)>
void each_chip(snd_cpu* cpu, bool last_called = true) {
  snd_bus_wr32(k_chip_base, k_bus_ram1_base);
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[7] = int32_t(k_last_voice);
  snd_cy(cpu, k_cy_base_zero + k_cy_lea_w + k_cy_moveq + k_an_bsr_cycles);
  (void)Loop(cpu);
  snd_bus_wr32(k_chip_base, k_bus_ram2_base);
  cpu->a[4] = int32_t(k_bus_ram2_base + k_ram_voices);
  cpu->d[7] = int32_t(k_last_voice);
  snd_cy(cpu, k_cy_base_chip2 + k_cy_lea_l + k_cy_moveq + (last_called ? k_an_bsr_cycles : 0));
  (void)Loop(cpu);
}

// longs longs cleared from at (lea, moveq, clr.l (a4)+ and dbra): a4
// past them, d7.w 0xFFFF.
void clear_longs(snd_cpu* cpu, uint32_t at, uint32_t longs) {
  cpu->a[4] = int32_t(at);
  cpu->d[7] = int32_t(longs - 1);
  snd_cy(cpu, k_cy_lea_w + k_cy_moveq);
  do {
    snd_bus_wr32(uint32_t(cpu->a[4]), 0);
    cpu->a[4] += 4;
    snd_cy(cpu, 20);
  } while (snd_dbra(cpu, 7));
}

// cmpi.b #$80,(a3) and its beq: whether a sequence posted the command.
bool from_sequence(snd_cpu* cpu) {
  snd_cy(cpu, k_cy_marker);
  return snd_bcc(cpu, snd_bus_rd8(uint32_t(cpu->a[3])) == k_marker_sequence, false);
}

// The status register set to 0x2200, the DSP program the chip's byte
// names loaded again into it: d0 = the byte, the chip base, a3 on the
// chip's coefficient area, then upload.
uint32_t reload_dsp(snd_cpu* cpu, uint32_t base, uint32_t window) {
  snd_sr_write(cpu, 0x2200);
  snd_cy(cpu, k_cy_sr);
  cpu->d[0] = int32_t(snd_bus_rd8(base + k_ram_dsp_loaded));
  snd_cy(cpu, k_cy_moveq + (base ? 16 : 12));
  snd_bus_wr32(k_chip_base, base);
  cpu->a[3] = int32_t(window + k_reg_dsp_first);
  snd_cy(cpu, (base ? k_cy_base_chip2 : k_cy_base_zero) + k_cy_lea_l);
  return upload(cpu);
}

uint32_t sys1(snd_cpu* cpu) {
  snd_sr_write(cpu, 0x2200);
  snd_cy(cpu, k_cy_sr);
  if (!from_sequence(cpu)) {
    snd_cy(cpu, k_an_bsr_cycles);
    (void)clear_tracks(cpu);
    clear_longs(cpu, k_ram_players, k_player_clear_longs);
  }
  each_chip<kill_all_voices>(cpu);
  cpu->a[1] = int32_t(k_ram_parts);
  cpu->d[7] = int32_t(k_parts_max - 1);
  snd_cy(cpu, k_cy_lea_w + k_cy_moveq);
  do {
    const uint32_t part = uint32_t(cpu->a[1]);
    snd_bus_wr8(part + part_record::pflags, snd_bus_rd8(part + part_record::pflags) & k_part_hold_cleared);
    cpu->a[1] += int32_t(k_record_bytes);
    snd_cy(cpu, 16 + 8);
  } while (snd_dbra(cpu, 7));
  // Chip 0's program by a call, whose closing instructions open the
  // interrupts and return here; chip 1's by a jump, whose return is the
  // function's own.
  snd_cy(cpu, k_an_bsr_cycles);
  const uint32_t first = reload_dsp(cpu, k_bus_ram1_base, k_window_1);
  if (first != k_pc_prog_end) return first;
  snd_sr_write(cpu, 0x2000);
  snd_cy(cpu, k_cy_sr + k_an_rts_cycles);
  snd_cy(cpu, 10);  // the bra into upload
  return reload_dsp(cpu, k_bus_ram2_base, k_window_2);
}

uint32_t sys5(snd_cpu* cpu) {
  snd_bus_wr16(k_ram_reload_word, k_reload_marker);
  snd_cy(cpu, 16);
  return sys1(cpu);
}

uint32_t sys2(snd_cpu* cpu) {
  snd_sr_write(cpu, 0x2200);
  snd_cy(cpu, k_cy_sr);
  if (!from_sequence(cpu)) {
    cpu->a[4] = int32_t(k_ram_players);
    snd_cy(cpu, k_cy_lea_w + k_an_bsr_cycles);
    (void)clear_16(cpu);
  }
  each_chip<kill_non_sustained>(cpu);
  cpu->d[0] = int32_t(snd_bus_rd8(k_ram_master_volume));
  snd_cy(cpu, k_cy_moveq + 12 + k_an_bsr_cycles);
  (void)master_apply(cpu);
  return k_pc_sys2_end;
}

uint32_t sys3(snd_cpu* cpu) {
  snd_sr_write(cpu, 0x2200);
  snd_cy(cpu, k_cy_sr);
  if (!from_sequence(cpu)) {
    snd_cy(cpu, k_an_bsr_cycles);
    (void)clear_tracks(cpu);
  }
  clear_longs(cpu, k_ram_players + k_player_bytes, k_effect_clear_longs);
  each_chip<kill_flag8>(cpu);
  return k_pc_sys3_end;
}

// Slot byte 0x00 of chip 0's 32 slots through op: a5 on the window, d4
// the slot's offset (1,024 at the end), d7.w 0xFFFF.
template <class Op>
void each_slot(snd_cpu* cpu, Op op) {
  cpu->a[5] = int32_t(k_window_1);
  cpu->d[4] = 0;
  cpu->d[7] = int32_t(k_last_voice);
  snd_cy(cpu, k_cy_lea_l + k_cy_moveq + k_cy_moveq);
  do {
    const uint32_t at = k_window_1 + uint32_t(cpu->d[4]);
    dev_wr8(at, op(dev_rd8(at)));
    cpu->d[4] += int32_t(k_record_bytes);
    snd_cy(cpu, 14 + 8 + 14 + 8);
  } while (snd_dbra(cpu, 7));
}

// The command word d0 posted into the queue as a system command: 0xA0,
// d0's two bytes, 0.
uint32_t sys4_tail(snd_cpu* cpu) {
  const uint32_t command = k_system_status | (uint32_t(cpu->d[0]) << 8);
  cpu->d[0] = int32_t(command);
  snd_cy(cpu, 24 + 16);  // lsl.l #8, ori.l
  const uint32_t offset = snd_bus_rd16(midi_queue::wr);
  snd_bus_wr32(midi_queue::ring + (offset & k_queue_mask), command);
  snd_bus_wr16(midi_queue::wr, offset + midi_queue::entry_bytes);
  snd_bus_wr8(midi_queue::count, snd_bus_rd8(midi_queue::count) + 1);
  snd_cy(cpu, 12 + 8 + 18 + 16 + 16);
  return k_pc_sys4_end;
}

uint32_t sys4(snd_cpu* cpu) {
  const uint32_t state = snd_bus_rd8(k_ram_pause);
  snd_cy(cpu, 12);
  if (!snd_bcc(cpu, state != 0, true)) {
    snd_bus_wr8(k_ram_fade_paused, snd_bus_rd8(k_ram_fade_out));
    snd_bus_wr8(k_ram_fade_out, 0);
    snd_cy(cpu, 20 + 16);
    each_slot(cpu, [](uint32_t b) { return b | k_ssctl_high; });
    snd_bus_wr8(k_ram_pause, k_paused_music);
    const uint32_t flags = snd_bus_rd8(k_ram_players + k_player_flags);
    snd_bus_wr8(k_ram_players + k_player_flags, flags & ~k_player_playing);
    snd_cy(cpu, 16 + 20);
    if (!snd_bcc(cpu, (flags & k_player_playing) != 0, false)) {
      snd_bus_wr8(k_ram_pause, k_paused_silent);
      snd_cy(cpu, 16);
    }
    snd_set_word(cpu->d[0], snd_bus_rd16(k_rom_pause_cmd));
    snd_cy(cpu, 16 + 10);
    return sys4_tail(cpu);
  }
  snd_cy(cpu, 12);
  if (!snd_bcc(cpu, (state & k_paused_music) == 0, false)) {
    const uint32_t flags = snd_bus_rd8(k_ram_players + k_player_flags);
    snd_bus_wr8(k_ram_players + k_player_flags, flags | k_player_playing);
    snd_cy(cpu, 20);
  }
  snd_bus_wr8(k_ram_pause, 0);
  snd_bus_wr8(k_ram_fade_out, snd_bus_rd8(k_ram_fade_paused));
  snd_cy(cpu, 16 + 20);
  each_slot(cpu, [](uint32_t b) { return b & k_slot_kept_on_resume; });
  snd_set_word(cpu->d[0], snd_bus_rd16(k_rom_resume_cmd));
  snd_cy(cpu, 16);
  return sys4_tail(cpu);
}

uint32_t sys16(snd_cpu* cpu) {
  // The second chip's loop is the function's own tail: its rts returns.
  each_chip<kill_flag2>(cpu, false);
  return 0;
}

// A byte of work memory set, then rts.
template <uint32_t Cell, uint32_t Value>
uint32_t set_switch(snd_cpu* cpu) {
  snd_bus_wr8(Cell, Value);
  snd_cy(cpu, 16);
  return snd_an_rts(cpu);
}

}  // namespace

uint32_t kill_all_voices(snd_cpu* cpu) {
  kill_loop<false>(cpu, [cpu](uint32_t voice) {
    snd_cy(cpu, 12);
    return !snd_bcc(cpu, snd_bus_rd8(voice + k_voice_flags) == 0, false);
  });
  const uint32_t base = snd_an_chip_base();
  snd_bus_wr32(base + k_ram_voice_counts, 0);
  snd_cy(cpu, 16 + 24);
  // a4 steps ahead of each clear, ending on the last bend long.
  cpu->a[4] = int32_t(base + k_ram_bends - 4);
  cpu->d[7] = int32_t(k_bend_longs - 1);
  snd_cy(cpu, 8 + k_cy_moveq);
  do {
    cpu->a[4] += 4;
    snd_bus_wr32(uint32_t(cpu->a[4]), 0);
    snd_cy(cpu, 8 + 20);
  } while (snd_dbra(cpu, 7));
  return snd_an_rts(cpu);
}

uint32_t kill_non_sustained(snd_cpu* cpu) {
  kill_loop<true>(cpu, [cpu](uint32_t voice) {
    snd_cy(cpu, 12);
    if (snd_bcc(cpu, snd_bus_rd8(voice + k_voice_flags) == 0, false)) return false;
    snd_cy(cpu, 12);
    return !snd_bcc(cpu, (snd_bus_rd8(voice + k_voice_rank) & k_rank_limited) != 0, false);
  });
  return snd_an_rts(cpu);
}

uint32_t kill_flag8(snd_cpu* cpu) {
  kill_loop<true>(cpu, [cpu](uint32_t voice) { return flag_set(cpu, voice, k_flag_limited); });
  return snd_an_rts(cpu);
}

uint32_t kill_flag2(snd_cpu* cpu) {
  kill_loop<false>(cpu, [cpu](uint32_t voice) { return flag_set(cpu, voice, k_flag_streaming); });
  return snd_an_rts(cpu);
}

uint32_t voice_cleanup(snd_cpu* cpu) {
  const uint32_t voice = uint32_t(cpu->a[4]);
  const uint32_t channel = snd_bus_rd8(voice + k_voice_channel);
  cpu->d[5] = int32_t(channel);
  snd_cy(cpu, k_cy_moveq + 12);
  if (snd_bcc(cpu, (channel & 0x80) != 0, false)) return snd_an_rts(cpu);
  snd_bus_wr16(k_ram_bends + 2 * channel, 0);
  snd_set_word(cpu->d[5], 2 * channel);
  snd_cy(cpu, 4 + k_cy_lea_w + 18);
  const uint32_t part = snd_bus_rd8(voice + k_voice_part);
  cpu->d[5] = int32_t(part << 5);
  const uint32_t lfo = k_ram_parts + k_record_bytes * part + part_record::plfo;
  snd_bus_wr16(lfo, snd_bus_rd16(lfo) & k_lfo_kept);
  snd_cy(cpu, k_cy_moveq + 12 + 16 + k_cy_lea_w + 22);
  return snd_an_rts(cpu);
}

uint32_t clear_tracks(snd_cpu* cpu) {
  snd_cy(cpu, 20);
  if (snd_bcc(cpu, int32_t(snd_bus_rd32(k_rom_preset_table)) < 0, false)) return snd_an_rts(cpu);
  cpu->d[7] = int32_t(k_tracks - 1);
  snd_cy(cpu, k_cy_lea_w + k_cy_moveq);
  uint32_t track = k_ram_tracks;
  do {
    snd_bus_wr8(track + k_track_used, 0);
    track += k_track_bytes;
    snd_cy(cpu, 12 + 8);
  } while (snd_dbra(cpu, 7));
  snd_bus_wr8(k_ram_track_byte, 0);
  snd_cy(cpu, 16);
  return snd_an_rts(cpu);
}

uint32_t h_sys1(snd_cpu* cpu) { return snd_popping_entry<sys1>(cpu); }
uint32_t h_sys2(snd_cpu* cpu) { return snd_popping_entry<sys2>(cpu); }
uint32_t h_sys3(snd_cpu* cpu) { return snd_popping_entry<sys3>(cpu); }
uint32_t h_sys4(snd_cpu* cpu) { return snd_popping_entry<sys4>(cpu); }
uint32_t h_sys5(snd_cpu* cpu) { return snd_popping_entry<sys5>(cpu); }
uint32_t h_sys16(snd_cpu* cpu) { return snd_popping_entry<sys16>(cpu); }
uint32_t h_sys12(snd_cpu* cpu) { return snd_popping_entry<set_switch<k_ram_no_wait, 0xFF>>(cpu); }
uint32_t h_sys13(snd_cpu* cpu) { return snd_popping_entry<set_switch<k_ram_no_wait, 0>>(cpu); }
uint32_t h_sys19(snd_cpu* cpu) { return snd_popping_entry<set_switch<k_ram_midi_thru, 1>>(cpu); }
uint32_t h_sys20(snd_cpu* cpu) { return snd_popping_entry<set_switch<k_ram_midi_thru, 0>>(cpu); }
uint32_t h_kill_all_voices(snd_cpu* cpu) { return snd_popping_entry<kill_all_voices>(cpu); }
uint32_t h_kill_non_sustained(snd_cpu* cpu) { return snd_popping_entry<kill_non_sustained>(cpu); }
uint32_t h_kill_flag8(snd_cpu* cpu) { return snd_popping_entry<kill_flag8>(cpu); }
uint32_t h_kill_flag2(snd_cpu* cpu) { return snd_popping_entry<kill_flag2>(cpu); }
uint32_t h_voice_cleanup(snd_cpu* cpu) { return snd_popping_entry<voice_cleanup>(cpu); }
uint32_t h_clear_tracks(snd_cpu* cpu) { return snd_popping_entry<clear_tracks>(cpu); }
