// The 2D overlay task, the parked placeholder task and the pedal
// calibration reset.
#include "game/race/overlay.h"

#include "game/race/logo_page.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// Pedal calibration, four bytes a pedal (lowest and highest reading seen,
// top and bottom margin): their start values.
constexpr uint32_t k_calibration_start = 0x48700F18;

void next_step(uint32_t record, uint32_t routine) {
  kt_w32(record + k_task_routine_word, routine);
}

}  // namespace

// ---- the attract overlay ---------------------------------------------------------------------

void overlay_attract_task_0(uint32_t record) {
  screen_clear();
  next_step(record, k_fn_overlay_attract_task_1);
}

void overlay_attract_task_1(uint32_t record) {
  next_step(record, k_fn_overlay_attract_task_run);
  screen_normal();
  credit_line_clear();
}

void overlay_attract_task_run(uint32_t) {
  credit_line_draw();
  kt_dcall(k_fn_leader_lamp_attract, [] { leader_lamp_attract_abi(); });
}

// ---- the race overlay ------------------------------------------------------------------------

void overlay_race_task_0(uint32_t record) { next_step(record, k_fn_overlay_race_task_run); }

void overlay_race_task_run(uint32_t) {
  kt_dcall(k_fn_leader_lamp_race, [] { leader_lamp_race_abi(); });
}

// ---- the parked placeholder ------------------------------------------------------------------

void task_park(uint8_t* record) {
  next_step(static_cast<uint32_t>(record - kt_ram_base), k_fn_task_idle);
}

// A parked task keeps its slot and does no work.
void task_idle(uint32_t) {}

// ---- the pedal calibration -------------------------------------------------------------------

uint32_t fade_quads_reset() {
  kt_w32(k_accelerator_calibration, k_calibration_start);
  kt_w32(k_brake_calibration, k_calibration_start);
  return k_brake_calibration;
}
