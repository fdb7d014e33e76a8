#include "game/system/link_field.h"

#include "runtime/routine.h"

SYSTEM_LINK_FIELD_ROUTINES(KT_ROUTINE_FORMS)

uint32_t link_field_in_frame(uint32_t, uint32_t, uint32_t* replaced) {
  *replaced = 0;
  return 0;
}

void link_step_restart() {}

int port_link_car_pos(int, double*) { return 0; }
