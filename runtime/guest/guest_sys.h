// Small guest routines the whole game program calls: the wait for the next
// vblank, the banked CROM window and an idle-forever.
#pragma once
#include <cstdint>

#include "runtime/guest/runtime_routines.h"

// Selects the CROM bank (low 3 bits); 0, or -1 when the board refuses it.
[[nodiscard]] int32_t crom_set_bank(uint32_t bank, uint32_t* old_bank, uint32_t* word);
void wait_vblank();
// Stops the game program for good: idles for ever, a guest instruction a
// pass, so that the host goes on running fields.
[[noreturn]] void hang();

// Tests only: a routine that hang calls instead of idling, which must not
// return (it unwinds to the test); null idles again.
void hang_set_for_test(void (*stop)());

