// The runtime's public state shared by the host modules.
#include "runtime/kaltorrecomp.h"

namespace {
uint64_t g_frame_count;
}

uint64_t kaltorrecomp_frame_count() { return g_frame_count; }
