// The timer-B interrupt and its tail, and the MIDI-in interrupt's return.
#include "sound/driver/program/timer.h"

#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/reset.h"
#include "sound/driver/cpu/charge.h"
#include "sound/ssp/front.h"

namespace {

constexpr uint32_t k_tb_save = k_pc_h_timer_b;  // movem.l d2/d6/d7/a1/a4,-(a7)
constexpr uint32_t k_tb_base = 0x600726;     // the chip base saved
constexpr uint32_t k_tb_timer = 0x60072C;    // TIMB re-armed
constexpr uint32_t k_tb_irq = 0x600734;      // SCIRE
constexpr uint32_t k_tb_call_1 = 0x60074A;   // the first ramp pass's bsr
constexpr uint32_t k_tb_call_2 = 0x60075C;   // the second's
constexpr uint32_t k_tb_restore = 0x600764;    // movem.l (a7)+,d2/d6/d7/a1/a4
constexpr uint32_t k_tb_rte = 0x600768;
constexpr uint32_t k_tb_saved = 5;

// d2, d6, d7, a1, a4 in the order they lie from a7 up.
int32_t* saved_register(snd_cpu* cpu, uint32_t i) {
  int32_t* const order[k_tb_saved] = {&cpu->d[2], &cpu->d[6], &cpu->d[7], &cpu->a[1], &cpu->a[4]};
  return order[i];
}

// One chip's pass: a4, d7 and the chip base set, then the ramp routine
// called to come back at return_pc.
void ramp_chip(snd_cpu* cpu, uint32_t base, uint32_t call_pc, uint32_t return_pc) {
  snd_bus_wr32(k_chip_base, base);
  snd_cy(cpu, 24);
  snd_cy(cpu, 18);
  snd_bsr_call(cpu, call_pc, return_pc, k_pc_h_ramp);
}

}  // namespace

uint32_t h_timer_b(snd_cpu* cpu) {
  for (uint32_t i = k_tb_saved; i-- > 0;) snd_push32(cpu, uint32_t(*saved_register(cpu, i)));
  snd_cy_movem(cpu, k_tb_save, k_tb_base, k_tb_saved);
  snd_bus_wr32(k_chip_base_saved, snd_bus_rd32(k_chip_base));
  snd_cyr(cpu, k_tb_base, k_tb_timer);
  snd_common_put(0, 0x200 | (k_reg_timer_b & 0xFF), k_timer_b_word);
  snd_cyr(cpu, k_tb_timer, k_tb_irq);
  snd_common_put(0, 0x200 | (k_reg_irq_reset & 0xFF), k_scire_timer_b);
  snd_cyr(cpu, k_tb_irq, k_pc_g_timer_b_tail);
  return k_pc_g_timer_b_tail;
}

uint32_t g_tb_75e(snd_cpu* cpu) {
  snd_bus_wr32(k_chip_base, snd_bus_rd32(k_chip_base_saved));
  snd_cy(cpu, 28);
  for (uint32_t i = 0; i < k_tb_saved; i++) *saved_register(cpu, i) = int32_t(snd_pop32(cpu));
  snd_cy_movem(cpu, k_tb_restore, k_tb_rte, k_tb_saved);
  return snd_rte(cpu);
}

uint32_t g_tb_74c(snd_cpu* cpu) {
  cpu->a[4] = int32_t(k_bus_ram2_base + k_ram_voices);
  cpu->d[7] = int32_t(k_voices - 1);
  snd_cy(cpu, 16);
  ramp_chip(cpu, k_bus_ram2_base, k_tb_call_2, k_pc_g_tb_75e);
  return g_tb_75e(cpu);
}

uint32_t g_timer_b_tail(snd_cpu* cpu) {
  snd_bus_wr8(k_ram_busy, 0);
  snd_cy(cpu, 16);
  cpu->a[4] = int32_t(k_bus_ram1_base + k_ram_voices);
  cpu->d[7] = int32_t(k_voices - 1);
  snd_cy(cpu, 12);
  ramp_chip(cpu, k_bus_ram1_base, k_tb_call_1, k_pc_g_tb_74c);
  return g_tb_74c(cpu);
}

uint32_t g_rte(snd_cpu* cpu) { return snd_rte(cpu); }

SND_HAND_TABLE(snd_hand_timer, SND_HAND_TIMER_ROWS)
