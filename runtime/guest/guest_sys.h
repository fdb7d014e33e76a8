// Small guest routines the whole game program calls: the wait for the next
// vblank, the banked CROM window, the append of a word to the current R3D
// display list, and an idle-forever.
#pragma once
#include <cstdint>

#include "runtime/guest/runtime_routines.h"

// Selects the CROM bank (low 3 bits); 0, or -1 when the board refuses it.
[[nodiscard]] int32_t crom_set_bank(uint32_t bank, uint32_t* old_bank, uint32_t* word);
void wait_vblank();
void queue_put(uint32_t word);
[[noreturn]] void hang();

