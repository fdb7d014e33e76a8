// The settings EEPROM's wear warning: past the commit count the settings
// EEPROM is made for, the test mode shows a warning and waits for TEST
// before it goes on.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// ---- routines (rows TESTMODE_WEAR_ROUTINES) -------------------------------------------------

// Goes on to the checked page; from the limit on, draws the warning and
// waits on the warning's page instead.
void eeprom_wear_check();
// The warning's page: TEST goes on to the checked page with the leave line.
void eeprom_wear_wait();
