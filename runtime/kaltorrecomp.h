// The runtime's public calls: what the host modules and the game's port
// additions use of the runtime.
#pragma once
#include <cstdint>

// Fields since start: the common clock of the host modules.
uint64_t kaltorrecomp_frame_count();
