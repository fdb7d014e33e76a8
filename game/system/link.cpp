#include "game/system/link.h"

#include "runtime/guest_mem.h"
#include "runtime/routine.h"

// The link start: 0 lets the game go on alone.
void link_start_abi() {
  kt_ctx.r[3] = 0;
  kt_set_cr0(0);
}

SYSTEM_LINK_ROUTINES(KT_ROUTINE_FORMS)

uint32_t link_slot_of(uint32_t unit) {
  uint32_t count = kt_r8(k_link_count);
  if (count < 1 || count > k_link_units_max) count = 1;
  return link_unit_slot(unit, kt_r8(k_link_own), count);
}

void link_before_state() {}
