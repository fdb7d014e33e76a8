// Note on and note off (notes.h).
//
// The charges follow the program's code: straight runs from the cycle
// table between the pcs below, the branches, dbra loops, movem and the
// shift charged by their rules. A branch on a value in memory is decided
// on the one read of its testing instruction.
#include "sound/driver/program/notes.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/note_on.h"

namespace {

// ---- the note-on handler's code ----
constexpr uint32_t k_on_entry = k_pc_h_midi_9n;  // the note, velocity and key byte
constexpr uint32_t k_on_loop = 0x60084E;         // tst.b 0(a0)
constexpr uint32_t k_on_free_branch = 0x600852;
constexpr uint32_t k_on_channel = 0x600854;      // cmp.b 1(a0),d5
constexpr uint32_t k_on_channel_branch = 0x600858;
constexpr uint32_t k_on_save = 0x60085A;         // movem.l d5/d7,-(a7)
constexpr uint32_t k_on_mask = 0x60085E;         // move #$2200,sr
constexpr uint32_t k_on_chip = 0x600862;         // clr.l of the chip base
constexpr uint32_t k_on_chip_test = 0x600866;    // btst #5,0(a0)
constexpr uint32_t k_on_chip_branch = 0x60086C;
constexpr uint32_t k_on_chip2 = 0x60086E;
constexpr uint32_t k_on_call = 0x600876;         // bsr.w to the note-on body
constexpr uint32_t k_on_unmask = k_pc_note_on_return;  // move #$2000,sr
constexpr uint32_t k_on_restore = 0x60087C;
constexpr uint32_t k_on_next = 0x600880;
constexpr uint32_t k_on_dbra = 0x600884;
constexpr uint32_t k_on_execute1 = 0x600888;     // ori.b #$10 on SSP 1's slot 0
constexpr uint32_t k_on_execute2 = 0x600890;     // and on SSP 2's

// ---- the note-off handler's code ----
constexpr uint32_t k_off_entry = k_pc_h_midi_8n;
constexpr uint32_t k_off_loop = 0x601148;
constexpr uint32_t k_off_free_branch = 0x60114C;
constexpr uint32_t k_off_channel = 0x60114E;
constexpr uint32_t k_off_channel_branch = 0x601152;
constexpr uint32_t k_off_mask = 0x601154;
constexpr uint32_t k_off_chip = 0x601158;
constexpr uint32_t k_off_chip_test = 0x60115C;
constexpr uint32_t k_off_chip_branch = 0x601162;
constexpr uint32_t k_off_chip2 = 0x601164;
constexpr uint32_t k_off_save = 0x60116C;        // movem.l a3,-(a7)
constexpr uint32_t k_off_call = 0x601170;        // bsr.w to the part's note off
constexpr uint32_t k_off_restore = k_pc_note_off_return;
constexpr uint32_t k_off_unmask = 0x601176;
constexpr uint32_t k_off_next = 0x60117A;
constexpr uint32_t k_off_dbra = 0x60117E;

// ---- the part's note off and the scan ----
constexpr uint32_t k_np_entry = k_pc_h_note_off_part;
constexpr uint32_t k_sc_key = k_pc_note_off_scan;  // the key byte read
constexpr uint32_t k_sc_shift = 0x60118E;          // lsl.w #8,d0
constexpr uint32_t k_sc_join = 0x601190;           // the key, a4 and d7
constexpr uint32_t k_sc_loop = 0x60119C;           // the flags masked and flipped
constexpr uint32_t k_sc_state_branch = 0x6011A8;
constexpr uint32_t k_sc_key_test = 0x6011AA;       // cmp.w 18(a4),d3
constexpr uint32_t k_sc_key_branch = 0x6011AE;
constexpr uint32_t k_sc_channel = 0x6011B0;        // cmp.b 6(a4),d5
constexpr uint32_t k_sc_channel_branch = 0x6011B4;
constexpr uint32_t k_sc_next = 0x6011B8;
constexpr uint32_t k_sc_dbra = 0x6011BC;

// ---- the release ----
constexpr uint32_t k_vr_sustain = k_pc_h_voice_release;  // btst #6,0(a0)
constexpr uint32_t k_vr_sustain_branch = 0x6011C8;
constexpr uint32_t k_vr_hold = 0x6011CA;           // ori.b #2,4(a4); rts
constexpr uint32_t k_vr_hold_rts = 0x6011D0;
constexpr uint32_t k_vr_key_off = 0x6011D2;        // the slot keyed off, the flags
constexpr uint32_t k_vr_time_branch = 0x6011EC;
constexpr uint32_t k_vr_left = 0x6011EE;           // tst.w 16(a4)
constexpr uint32_t k_vr_left_branch = 0x6011F2;
constexpr uint32_t k_vr_shorter = 0x6011F4;        // cmp.w 16(a4),d0
constexpr uint32_t k_vr_shorter_branch = 0x6011F8;
constexpr uint32_t k_vr_set = 0x6011FA;            // move.w d0,16(a4); rts
constexpr uint32_t k_vr_set_rts = 0x6011FE;
constexpr uint32_t k_vr_at_once = 0x601200;        // move.l #1,14(a4)
constexpr uint32_t k_vr_rts = 0x601208;

constexpr uint32_t k_parts_last = k_parts_max - 1;
constexpr uint32_t k_voices_last = k_voices - 1;
constexpr uint32_t k_chip2_base = 0x200000;
constexpr uint32_t k_mask_note = 0x2200;  // interrupts of level 3 and up while a part's note runs
constexpr uint32_t k_mask_open = 0x2000;
constexpr uint32_t k_key_execute = 0x10;  // KYONEX: the chip executes every slot's KYONB
constexpr uint32_t k_key_off = 0x10;      // KYONEX with KYONB clear
constexpr uint32_t k_scan_mask = 0x72;    // released, set up, held and keyed on
constexpr uint32_t k_scan_sounding = 0x40;
constexpr uint32_t k_key_shift = 8;
constexpr uint32_t k_bsr_cycles = 18;
constexpr uint32_t k_rts_cycles = 16;

uint32_t low_byte(int32_t r) { return uint32_t(r) & 0xFF; }

// The part loop both handlers share: for each record in use listening on
// d5.b, the status register to k_mask_note, the chip base by the part's
// flag, then the part's work; a0 steps by 32 and d[counter] counts down.
struct part_loop_code {
  uint32_t loop, free_branch, channel, channel_branch, mask, chip, chip_test, chip_branch, chip2,
      chip2_end, next, dbra;
  int counter;
};
constexpr part_loop_code k_on_parts{k_on_loop, k_on_free_branch, k_on_channel, k_on_channel_branch,
                                    k_on_mask, k_on_chip, k_on_chip_test, k_on_chip_branch,
                                    k_on_chip2, k_on_call, k_on_next, k_on_dbra, 7};
constexpr part_loop_code k_off_parts{k_off_loop, k_off_free_branch, k_off_channel,
                                     k_off_channel_branch, k_off_mask, k_off_chip, k_off_chip_test,
                                     k_off_chip_branch, k_off_chip2, k_off_save, k_off_next, k_off_dbra, 6};

// Before the mask: whatever the loop does first (the note-on saves d5/d7).
template <typename Before, typename Work>
void part_loop(snd_cpu* cpu, const part_loop_code& c, Before before, Work work) {
  cpu->a[0] = int32_t(k_ram_parts);
  cpu->d[c.counter] = int32_t(k_parts_last);
  do {
    const uint32_t part = uint32_t(cpu->a[0]);
    const uint32_t flags = snd_bus_rd8(part + part_record::pflags);
    snd_cyr(cpu, c.loop, c.free_branch);
    if (!snd_bcc(cpu, flags == 0, false)) {
      const uint32_t channel = snd_bus_rd8(part + part_record::pchannel);
      snd_cyr(cpu, c.channel, c.channel_branch);
      if (!snd_bcc(cpu, channel != low_byte(cpu->d[5]), false)) {
        before();
        snd_sr_write(cpu, k_mask_note);
        snd_cyr(cpu, c.mask, c.chip);
        snd_bus_wr32(k_chip_base, 0);
        snd_cyr(cpu, c.chip, c.chip_test);
        const uint32_t pflags = snd_bus_rd8(part + part_record::pflags);
        snd_cyr(cpu, c.chip_test, c.chip_branch);
        if (!snd_bcc(cpu, !(pflags & k_part_chip2), false)) {
          snd_bus_wr32(k_chip_base, k_chip2_base);
          snd_cyr(cpu, c.chip2, c.chip2_end);
        }
        work();
      }
    }
    cpu->a[0] += int32_t(k_record_bytes);
    snd_cyr(cpu, c.next, c.dbra);
  } while (snd_dbra(cpu, c.counter));
}

// ori.b #$10 on the high byte of slot 0's word 0x00.
void key_execute(snd_cpu* cpu, uint32_t window, uint32_t pc) {
  dev_wr8(window, dev_rd8(window) | k_key_execute);
  snd_cyr(cpu, pc, pc + 8);
}

}  // namespace

uint32_t h_midi_9n(snd_cpu* cpu) {
  cpu->d[3] = 0;
  uint32_t a3 = uint32_t(cpu->a[3]);
  snd_set_byte(cpu->d[3], snd_bus_rd8(a3++));
  snd_bus_wr16(k_note_key, uint32_t(cpu->d[3]) & 0xFFFF);
  snd_bus_wr8(k_note_velocity, snd_bus_rd8(a3++));
  snd_bus_wr8(k_note_key, snd_bus_rd8(a3));
  cpu->a[3] = int32_t(a3);
  snd_cyr(cpu, k_on_entry, k_on_loop);
  part_loop(
      cpu, k_on_parts,
      [cpu] {
        snd_push32(cpu, uint32_t(cpu->d[7]));
        snd_push32(cpu, uint32_t(cpu->d[5]));
        snd_cy_movem(cpu, k_on_save, k_on_mask, 2);
      },
      [cpu] {
        snd_cy(cpu, k_bsr_cycles);
        snd_bsr_call(cpu, k_on_call, k_on_unmask, k_pc_h_note_on);
        snd_sr_write(cpu, k_mask_open);
        snd_cyr(cpu, k_on_unmask, k_on_restore);
        cpu->d[5] = int32_t(snd_pop32(cpu));
        cpu->d[7] = int32_t(snd_pop32(cpu));
        snd_cy_movem(cpu, k_on_restore, k_on_next, 2);
      });
  key_execute(cpu, k_window_1, k_on_execute1);
  key_execute(cpu, k_window_2, k_on_execute2);
  return snd_rts(cpu);
}

uint32_t h_midi_8n(snd_cpu* cpu) {
  snd_cyr(cpu, k_off_entry, k_off_loop);
  part_loop(cpu, k_off_parts, [] {}, [cpu] {
    snd_push32(cpu, uint32_t(cpu->a[3]));
    snd_cy_movem(cpu, k_off_save, k_off_call, 1);
    snd_cy(cpu, k_bsr_cycles);
    snd_bsr_call(cpu, k_off_call, k_off_restore, k_pc_h_note_off_part);
    cpu->a[3] = int32_t(snd_pop32(cpu));
    snd_cy_movem(cpu, k_off_restore, k_off_unmask, 1);
    snd_sr_write(cpu, k_mask_open);
    snd_cyr(cpu, k_off_unmask, k_off_next);
  });
  return snd_rts(cpu);
}

uint32_t h_note_off_part(snd_cpu* cpu) {
  cpu->d[3] = 0;
  snd_set_byte(cpu->d[3], snd_bus_rd8(uint32_t(cpu->a[3])));
  cpu->a[3] += 2;
  snd_cyr(cpu, k_np_entry, k_sc_key);
  snd_note_off_scan(cpu);
  return snd_pop32(cpu);
}

uint32_t snd_note_off_scan(snd_cpu* cpu) {
  cpu->d[0] = int32_t(snd_bus_rd8(uint32_t(cpu->a[3])) << k_key_shift);
  snd_cyr(cpu, k_sc_key, k_sc_shift);
  snd_cy_shift(cpu, k_sc_shift, k_sc_join, k_key_shift);
  const uint32_t key = (uint32_t(cpu->d[3]) | uint32_t(cpu->d[0])) & 0xFFFF;
  snd_set_word(cpu->d[3], key);
  cpu->a[4] = int32_t(snd_bus_rd32(k_chip_base) + k_ram_voices);
  cpu->d[7] = int32_t(k_voices_last);
  snd_cyr(cpu, k_sc_join, k_sc_loop);
  do {
    const uint32_t voice = uint32_t(cpu->a[4]);
    const uint32_t state = (snd_bus_rd8(voice + k_voice_flags) & k_scan_mask) ^ k_scan_sounding;
    snd_set_byte(cpu->d[0], state);
    snd_cyr(cpu, k_sc_loop, k_sc_state_branch);
    if (!snd_bcc(cpu, state != 0, false)) {
      const uint32_t vkey = snd_bus_rd16(voice + k_voice_key);
      snd_cyr(cpu, k_sc_key_test, k_sc_key_branch);
      if (!snd_bcc(cpu, vkey != key, false)) {
        const uint32_t channel = snd_bus_rd8(voice + k_voice_channel);
        snd_cyr(cpu, k_sc_channel, k_sc_channel_branch);
        if (!snd_bcc(cpu, channel != low_byte(cpu->d[5]), false)) {
          snd_cy(cpu, k_bsr_cycles);
          voice_release(cpu, uint32_t(cpu->a[0]), voice);
          snd_cy(cpu, k_rts_cycles);
        }
      }
    }
    cpu->a[4] += int32_t(k_record_bytes);
    snd_cyr(cpu, k_sc_next, k_sc_dbra);
  } while (snd_dbra(cpu, 7));
  snd_cy(cpu, k_rts_cycles);
  return 0;
}

void voice_release(snd_cpu* cpu, uint32_t part, uint32_t voice) {
  const uint32_t pflags = snd_bus_rd8(part + part_record::pflags);
  snd_cyr(cpu, k_vr_sustain, k_vr_sustain_branch);
  if (!snd_bcc(cpu, !(pflags & k_part_sustain), false)) {
    // Held: the sustain pedal's release keys it off.
    snd_bus_wr8(voice + k_voice_flags, snd_bus_rd8(voice + k_voice_flags) | k_flag_held);
    snd_cyr(cpu, k_vr_hold, k_vr_hold_rts);
    return;
  }
  const uint32_t slot = snd_bus_rd32(voice + k_voice_slot);
  cpu->a[5] = int32_t(slot);
  dev_put(slot, 0x100 | 0x00, k_key_off);
  snd_bus_wr8(voice + k_voice_flags, snd_bus_rd8(voice + k_voice_flags) | k_flag_countdown);
  snd_bus_wr8(voice + k_voice_flags, snd_bus_rd8(voice + k_voice_flags) | k_flag_released);
  const uint32_t time = snd_bus_rd16(voice + k_voice_release);
  snd_set_word(cpu->d[0], time);
  snd_cyr(cpu, k_vr_key_off, k_vr_time_branch);
  if (snd_bcc(cpu, time == 0, false)) {
    // Finished at the next tick.
    snd_bus_wr32(voice + k_voice_release, 1);
    snd_cyr(cpu, k_vr_at_once, k_vr_rts);
    return;
  }
  const uint32_t left = snd_bus_rd16(voice + k_voice_countdown);
  snd_cyr(cpu, k_vr_left, k_vr_left_branch);
  if (!snd_bcc(cpu, left == 0, false)) {
    const uint32_t running = snd_bus_rd16(voice + k_voice_countdown);
    snd_cyr(cpu, k_vr_shorter, k_vr_shorter_branch);
    // A shorter countdown already running (a one-shot's rest) is kept.
    if (snd_bcc(cpu, time >= running, false)) return;
  }
  snd_bus_wr16(voice + k_voice_countdown, time);
  snd_cyr(cpu, k_vr_set, k_vr_set_rts);
}

uint32_t h_voice_release(snd_cpu* cpu) {
  voice_release(cpu, uint32_t(cpu->a[0]), uint32_t(cpu->a[4]));
  snd_cy(cpu, k_rts_cycles);
  return snd_pop32(cpu);
}
