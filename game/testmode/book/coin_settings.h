// The coin settings behind the coin settings menu: the current setting's
// drawing, the step to the next of the 27 ready-made settings, the manual
// setting page with its five items, the conversions between the stored
// coin bytes and the page's choices, and the settings summary.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// ---- routines (rows TESTMODE_COIN_ROUTINES) --------------------------------------------------

void coinsetting_next();
// Draws the current setting on the coin settings menu. A setting byte past
// 27 draws the rows after the table's, as the game does; the reads stay in
// guest memory.
void coinsetting_draw();
void manualset_enter();
void manualset_frame();
void manualset_item_next();
void manualset_exit();
void manualset_draw();
// Not inverses of each other: a stored 0 among the first three comes back
// as 1, and a fourth value of 1 as 0.
void coinset_to_choices();
void coinset_from_choices();
void settings_draw_summary();
