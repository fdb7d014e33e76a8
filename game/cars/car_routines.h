// The car simulation's routine tables: one row a routine, X(name, guest
// address, kind, form, minimum cost), by module and by address (the forms
// are explained in runtime/core/routine.h). A row's name is the stem of its
// registered name; where the native routine is named otherwise, the
// module's header says so. The routines not built yet stand in their least
// forms (car_services.cpp).
#pragma once
#include <cstdint>

#include "runtime/core/routine.h"

// The car record (car_record.cpp).
#define CARS_RECORD_ROUTINES(X)

// The player's controls (controls.cpp).
#define CARS_CONTROLS_ROUTINES(X)

// The rigid body: record and integration (rigid_body.cpp).
#define CARS_BODY_ROUTINES(X)

// The rigid body's contacts, rest and lift-out (contacts.cpp).
#define CARS_CONTACT_ROUTINES(X)

// The routines still in their least forms (car_services.cpp).
#define CARS_SERVICE_ROUTINES(X)                            \
  X(car_park_start,      0x1C6EC, verified, task_empty,  0) \
  X(car_parked_field,    0x1C714, verified, state_empty, 0) \
  X(path_car_lane_start, 0x1DDA4, verified, task_empty,  0) \
  X(path_car_field,      0x1DE20, verified, task_empty,  0)

#define CARS_ROUTINES(X)      \
  CARS_RECORD_ROUTINES(X)     \
  CARS_CONTROLS_ROUTINES(X)   \
  CARS_BODY_ROUTINES(X)       \
  CARS_CONTACT_ROUTINES(X)    \
  CARS_SERVICE_ROUTINES(X)

CARS_ROUTINES(KT_ROUTINE_NAMES)
