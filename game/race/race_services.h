// Services of the game's race flow and front end that the rest of the
// program calls: the game-state routines and the attract, selection, race
// and result task routines (reached through the indirect-call resolver or
// the registry), and the set-up steps of the game's start.
//
// The routines themselves are rows of race_routines.h; the states and task
// routines not built yet are in their least forms there. The state
// machine's shared routines are in race_flow.h, the overlay and parked
// tasks in overlay.h, the logo page and the credit line in logo_page.h.
#pragma once
#include <cstdint>

#include "game/race/logo_page.h"
#include "game/race/overlay.h"
#include "game/race/race_flow.h"
#include "game/race/race_routines.h"
