/*
 * Prepares the guest for SCSI transfers and offers a tick that moves both field counters on before
 * it dispatches interrupts.
 */
#include "tests/support/runtime/transfers_ready.h"

#include "game/world/scsidma.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"

namespace kt_test {

void transfers_ready() {
  scsidma_init();
  kt_ctx.msr = (kt_ctx.msr & ~k_msr_ip) | k_msr_ee;
  irq_retime();
}

void dispatch_interrupts() { irq_dispatch(); }

void tick_a_field() {
  // Both counters are single bytes, so 255 is followed by 0.
  kt_w8(k_vblank_counter, kt_r8(k_vblank_counter) + 1);
  kt_w8(k_field_byte, kt_r8(k_field_byte) + 1);
  dispatch_interrupts();
}

}  // namespace kt_test
