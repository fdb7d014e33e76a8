// Routines of the game's system layer that the start-up sequence, the main
// loop and the vblank routine call, ahead of their own modules. Each does
// only what the boot and the field cycle rely on, which for most is to
// return at once.
#include "game/system/system_least.h"

#include "game/system/system_routines.h"
#include "runtime/routine.h"

// The link start: 0 lets the game go on alone.
void link_start_abi() {
  kt_ctx.r[3] = 0;
  kt_set_cr0(0);
}

SYSTEM_LEAST_ROUTINES(KT_ROUTINE_FORMS)

// ---- called natively by the frame cycle ------------------------------------------

void link_before_state() {}

// ---- called natively by the port's per-field hook --------------------------------

int port_link_car_pos(int, double*) { return 0; }
