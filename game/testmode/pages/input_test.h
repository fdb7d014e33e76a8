// The input-test screen: every analogue channel's value and every
// switch's state as this field reads them, and the settings EEPROM's
// write count or the board's status line.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

void input_test_draw();
// The screen's lines from the records as the switch words and the
// analogue values stand now (the draw reads them first).
void input_test_lines();
