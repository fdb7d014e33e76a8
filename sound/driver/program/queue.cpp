// The command queue's dispatch (queue.h).
#include "sound/driver/program/queue.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/controls.h"
#include "sound/driver/program/notes.h"
#include "sound/driver/program/parts.h"
#include "sound/driver/program/system.h"
#include "sound/driver/cpu/charge.h"

namespace {

constexpr uint32_t k_qd_compare = 0x6007E2;  // cmp.b with the peak
constexpr uint32_t k_qd_branch = 0x6007E6;   // bcs past the peak's store
constexpr uint32_t k_qd_peak = 0x6007E8;
constexpr uint32_t k_qd_take = 0x6007EC;     // the count down, the entry found
constexpr uint32_t k_qd_shift = 0x60080E;    // lsr.b #2,d0
constexpr uint32_t k_qd_index = 0x600810;    // the slot, the jump
constexpr uint32_t k_slot_return = 0x1C;     // Fn's slot: the rts, no bra

// The continuation of each kind 8n-Fn, by (status >> 4) AND 7.
constexpr uint32_t k_targets[8] = {
    k_pc_h_midi_8n, k_pc_h_midi_9n, k_pc_h_midi_An,  k_pc_h_control_change,
    k_pc_h_prog_change, k_pc_g_queue_return, k_pc_h_pitch_bend, k_pc_g_queue_return,
};

}  // namespace

uint32_t h_queue_dispatch(snd_cpu* cpu) {
  const uint32_t count = snd_bus_rd8(midi_queue::count);
  snd_set_byte(cpu->d[0], count);
  snd_cyr(cpu, k_pc_h_queue_dispatch, k_qd_branch);
  if (!snd_bcc(cpu, count < snd_bus_rd8(midi_queue::peak), false)) {
    snd_bus_wr8(midi_queue::peak, count);
    snd_cyr(cpu, k_qd_peak, k_qd_take);
  }
  snd_bus_wr8(midi_queue::count, snd_bus_rd8(midi_queue::count) - 1);
  const uint32_t read = snd_bus_rd16(midi_queue::rd);
  const uint32_t entry = midi_queue::ring + (read & k_queue_mask);
  snd_bus_wr16(midi_queue::rd, read + 4);
  const uint32_t status = snd_bus_rd8(entry);
  cpu->a[3] = int32_t(entry + 1);
  cpu->d[5] = int32_t(status & 0x0F);
  cpu->d[0] = int32_t(status);
  snd_cyr(cpu, k_qd_take, k_qd_shift);
  cpu->d[0] = int32_t(status >> 2);
  snd_cy_shift(cpu, k_qd_shift, k_qd_index, 2);
  const uint32_t slot = (status >> 2) & 0x1C;
  cpu->d[0] = int32_t(slot);
  cpu->a[1] = int32_t(k_pc_queue_slots + slot);
  cpu->n = cpu->v = cpu->c = 0;
  cpu->z = slot == 0;
  snd_cyr(cpu, k_qd_index, k_pc_queue_slots);
  const uint32_t target = k_targets[slot / 4];
  if (slot != k_slot_return) snd_cy(cpu, 10);  // the slot's bra
  return target;
}

uint32_t g_queue_return(snd_cpu* cpu) { return snd_rts(cpu); }

SND_HAND_TABLE(snd_hand_queue, SND_HAND_QUEUE_ROWS)
