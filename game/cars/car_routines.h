// The car simulation's routine table: one row a routine, X(name, guest
// address, kind, form, minimum cost), by address (the forms are explained
// in runtime/core/routine.h). All are still in their least forms.
#pragma once
#include <cstdint>

#include "runtime/core/routine.h"

#define CARS_ROUTINES(X)                                    \
  X(car_park_start,      0x1C6EC, verified, task_empty,  0) \
  X(car_parked_field,    0x1C714, verified, state_empty, 0) \
  X(path_car_lane_start, 0x1DDA4, verified, task_empty,  0) \
  X(path_car_field,      0x1DE20, verified, task_empty,  0)

CARS_ROUTINES(KT_ROUTINE_NAMES)
