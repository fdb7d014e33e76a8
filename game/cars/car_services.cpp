// The car simulation's routines in their least forms: the task routines
// return at once. The course ground queries are built (ground_under.cpp,
// ground.cpp).
#include "game/cars/car_services.h"

#include "runtime/core/routine.h"

CARS_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
