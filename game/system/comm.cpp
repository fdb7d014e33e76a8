#include "game/system/comm.h"

#include "runtime/routine.h"

SYSTEM_COMM_ROUTINES(KT_ROUTINE_FORMS)
