// The sound tests' pages: the automatic sound test's entry, which clears
// the tests' list index and play timer and draws its page.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// ---- routines (rows TESTMODE_SOUND_TEST_ROUTINES) -------------------------------------------

void sndtest_auto_enter();
