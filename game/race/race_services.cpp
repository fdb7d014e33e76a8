// The race flow's routines in their least forms. No game state advances yet:
// every state routine and task routine returns at once, except that a parked
// task moves on to the idle routine and the pedal calibration gets its start
// values, as the rest of the game expects of them. The system layer's
// link makes a car a rival through its record, which this module fills at
// start-up.
#include "game/race/race_services.h"

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/system_services.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_task_routine = 12;  // offset of a task record's routine word

// Pedal calibration, four bytes a pedal (lowest and highest reading seen,
// top and bottom margin): their start values.
constexpr uint32_t k_calibration_start = 0x48700F18;

}  // namespace

void task_park(uint8_t* record) {
  uint32_t address = uint32_t(record - kt_ram_base);
  kt_w32(address + k_task_routine, k_fn_task_idle);
}

// ---- set-up steps ----------------------------------------------------------------------

void fade_quads_reset() {
  kt_w32(k_accelerator_calibration, k_calibration_start);
  kt_w32(k_brake_calibration, k_calibration_start);
}

// ---- the system layer's record --------------------------------------------------------

namespace {

void make_rival(uint32_t car) { kt_w32(car + k_car_state_routine, k_fn_rival_car_field); }

constexpr system_race_calls k_system_calls = {.make_rival = make_rival};

__attribute__((constructor)) void system_calls_reg() { system_set_race(&k_system_calls); }

}  // namespace

RACE_FLOW_ROUTINES(KT_ROUTINE_FORMS)
