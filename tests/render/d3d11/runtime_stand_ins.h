// What the picture core takes from the rest of the runtime, as the Windows
// test gives it: its own log (kept in memory, so that checks can read what
// the back end and the core said), the end at a fatal error, a clock, the
// field count, file replacement, and the scene model's GPU-geometry switch.
// A Windows build of the whole program would take these from its own
// runtime; this test links the core and the back end alone.
#pragma once
#include <cstddef>
#include <string>

namespace kt_test::wine {

// The log lines written so far; a mark to read the later ones from.
size_t log_mark();
// The lines written since the mark, each ending in a newline.
std::string log_since(size_t mark);
// 1: every line is echoed to standard output as it is written.
void log_echo(int on);

// Whether the core last asked the scene model for GPU frames (r3d_gpu_enable).
int gpu_geometry_asked();

}  // namespace kt_test::wine
