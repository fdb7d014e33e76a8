// The car simulation's routines in their least forms: the task routines
// return at once. The course ground queries are built (ground_under.cpp,
// ground.cpp). The system layer calls the controls read, the ground queries
// and the path driving's start through its record, which this module fills
// at start-up.
#include "game/cars/car_services.h"

#include "game/cars/car_map.h"
#include "game/cars/controls.h"
#include "game/system/system_services.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

void put_on_path(uint32_t car) { kt_w32(car + k_car_state_routine, k_fn_path_car_field); }

constexpr system_car_calls k_system_calls = {
    .controls_read = controls_read,
    .link_ground = port_link_ground,
    .ground_under_point = ground_under_point,
    .ground_probe_car = ground_probe_car,
    .put_on_path = put_on_path,
};

__attribute__((constructor)) void system_calls_reg() { system_set_cars(&k_system_calls); }

}  // namespace

CARS_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
