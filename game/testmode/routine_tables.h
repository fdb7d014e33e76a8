// Every routine table of the program, named once: the runtime's own and each
// game layer's. GAME_ROUTINE_TABLES(X) applies X to every row of every
// table, X(name, guest address, kind, form, minimum cost), so that whatever
// walks all routines (the indirect-call resolver's rows, the tables' test)
// takes a new table from here and cannot leave one out. Including this
// header also gives every routine's k_fn_ name. It stands with the test
// mode, the highest of the game's layers, because only the highest may
// include every other's headers; what gathers all routines (the resolver's
// rows, the runtime's calls, the tables' test) includes it from here.
#pragma once

#include "game/cars/car_routines.h"
#include "game/course/course_routines.h"
#include "game/race/race_routines.h"
#include "game/system/system_routines.h"
#include "game/testmode/testmode_routines.h"
#include "game/world/world_routines.h"
#include "runtime/guest/runtime_routines.h"

#define GAME_ROUTINE_TABLES(X) \
  RUNTIME_ROUTINES(X)          \
  SYSTEM_ROUTINES(X)           \
  WORLD_ROUTINES(X)            \
  CARS_ROUTINES(X)             \
  RACE_ROUTINES(X)             \
  COURSE_ROUTINES(X)           \
  TESTMODE_ROUTINES(X)
