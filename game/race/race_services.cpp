// The race flow's routines in their least forms. No game state advances yet:
// every state routine and task routine returns at once, except that a parked
// task moves on to the idle routine and the pedal calibration gets its start
// values, as the rest of the game expects of them.
#include "game/race/race_services.h"

#include "runtime/guest_mem.h"
#include "runtime/routine.h"

namespace {

constexpr uint32_t k_task_routine = 12;  // offset of a task record's routine word
constexpr uint32_t k_task_idle = 0x16E74;

// Pedal calibration, four bytes a pedal (lowest and highest reading seen,
// top and bottom margin): accelerator, then brake.
constexpr uint32_t k_accelerator_calibration = 0x1044A0;
constexpr uint32_t k_brake_calibration = 0x1044A4;
constexpr uint32_t k_calibration_start = 0x48700F18;

// Set-up and main-loop steps whose effects nothing relies on yet: each
// returns to its caller.
#define RACE_EMPTY_STEPS(X)            \
  X(main_loop_start_hook, 0x3CC38)     \
  X(main_loop_field_hook, 0x3CC3C)     \
  X(best_times_load, 0x42440)

RACE_EMPTY_STEPS(KT_EMPTY_VERIFIED)

}  // namespace

// ---- routines reached through the resolver --------------------------------------------

RACE_STATE_ROUTINES(DQ_STATE_EMPTY)
RACE_TASK_CALL_ROUTINES(DQ_TASK_CALL_EMPTY)
RACE_TASK_POINTER_ROUTINES(DQ_TASK_POINTER_EMPTY)

void task_park(uint8_t* record) {
  uint32_t address = uint32_t(record - kt_ram_base);
  kt_w32(address + k_task_routine, k_task_idle);
}
DQ_TASK_POINTER_FORMS(task_park, 0x016E4C)

// ---- set-up steps ----------------------------------------------------------------------

void fade_quads_reset() {
  kt_w32(k_accelerator_calibration, k_calibration_start);
  kt_w32(k_brake_calibration, k_calibration_start);
}

void fade_quads_reset_abi() { fade_quads_reset(); }
KT_REGISTER(fade_quads_reset, 0x17ECC, kt_kind::verified)
