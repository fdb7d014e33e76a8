// The sections of a slot file as the program lists them: every board's and
// the runtime's blocks in the file's order, and the boards' steps before a
// pass and after a load (runtime/startup/savestate.h walks the table).
#pragma once

#include "runtime/startup/savestate.h"

extern const kt_state_sections k_state_sections_program;
