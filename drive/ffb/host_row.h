// The force output's row of the host's record (runtime/core/host_boards.h):
// the drive board's entries the host calls, for the composition root to
// install into the host.
#pragma once
#include "runtime/core/host_boards.h"

// The filled row; it stays valid for the whole run.
const kt_force_ops* ffb_host_row();
