// Services of the game's race flow and front end that the rest of the
// program calls: the game-state routines and the attract, selection, race
// and result task routines (reached through the indirect-call resolver),
// and the set-up steps of the game's start.
//
// The routines themselves are rows of race_routines.h; the game states and
// most task routines are still in their least forms there. task_park parks
// a task: from the next field on its record runs task_idle.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// Puts both pedals' calibration bytes back to their start values.
void fade_quads_reset();
