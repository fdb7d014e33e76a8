// A guest program whose reset routine ends at once, so the host keeps the
// fields going on its own: lets the whole program run to its stop field
// before the game's own routines exist.
#include "runtime/routine.h"

namespace {

void empty_reset_abi() { kt_cret = k_end_of_interrupt; }

}  // namespace

KT_REGISTER(empty_reset, 0xFFF00100, kt_kind_verified)
