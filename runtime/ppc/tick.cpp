// The decrementer's lazy count, the quiet window and the record through
// which the tick reaches the interrupt controller.
#include "runtime/ppc/tick.h"

#include <algorithm>

irq_quiet_window irq_quiet;

constinit kt_irq_hooks kt_irq = {
    .tick_full = [] {},
    .in_dispatch = [] { return 0; },
};

void kt_irq_hooks_install(const kt_irq_hooks& hooks) { kt_irq = hooks; }

void irq_time_reset() {
  irq_quiet.dec_work = irq_quiet.tick_at = 0;
  irq_quiet.span = irq_quiet.wait_span = irq_quiet.loop_bound = 0;
}

void irq_dec_fold() {
  uint64_t at = irq_quiet.tick_at;
  if (at <= irq_quiet.dec_work) return;
  kt_ctx.spr[k_spr_dec] = irq_dec_read();
  irq_quiet.dec_work = at;
}

void irq_dec_write(uint32_t value) {
  irq_retime();
  irq_quiet.dec_work = std::max(irq_quiet.dec_work, irq_quiet.tick_at);
  kt_ctx.spr[k_spr_dec] = value;
}
