/*
 * Lets a test set up transfers, then dispatch interrupts by hand.
 */
#include "tests/support/transfers_ready.h"

#include "game/world/scsidma.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"

namespace kt_test {

void transfers_ready() {
  scsidma_init();
  // IP clear puts exception vectors at low addresses; EE admits external interrupts.
  kt_ctx.msr = (kt_ctx.msr & ~k_msr_ip) | k_msr_ee;
  irq_retime();
}

void dispatch_interrupts() { irq_dispatch(); }

}  // namespace kt_test
