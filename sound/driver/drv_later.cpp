// The least forms of the sequencer's timer, sound setup and the foreground
// loop (drv_later.h).
#include "sound/driver/drv_later.h"

#include "sound/driver/driver_map.h"
#include "sound/driver/snd_charge.h"
#include "sound/snd_api.h"

uint32_t h_op7(snd_cpu* cpu) { return snd_rts(cpu); }

uint32_t h_timer_a(snd_cpu* cpu) {
  snd_common_put(0, 0x200 | (k_reg_timer_a & 0xFF), snd_bus_rd16(k_rom_timer_a));
  snd_common_put(0, 0x200 | (k_reg_irq_reset & 0xFF), k_scire_timer_a);
  return snd_rte(cpu);
}

namespace {

bool fg_contains(uint32_t pc) { return pc >= k_pc_fg_first && pc <= k_pc_fg_last; }

// Each visit starts at the loop's entry; no point of it is resumable yet.
uint32_t fg_run(snd_cpu* cpu, uint32_t) {
  for (;;) {
    cpu->pc = k_pc_fg_entry;
    snd_cy(cpu, k_fg_idle_visit);
  }
}

int fg_can_resume(uint32_t) { return 0; }

const snd_fg_loop k_fg = {fg_contains, fg_run, fg_can_resume};

}  // namespace

const snd_fg_loop* snd_fg_program() { return &k_fg; }

SND_HAND_TABLE(snd_hand_seq, SND_HAND_SEQ_ROWS)
SND_HAND_TABLE(snd_hand_an, SND_HAND_AN_ROWS)
