// The build benchmark: how fast this machine's memory and processor are at
// what a scene build does (dependent loads in cache and in memory, record
// writes, a table scan and a sort, conversions, denormal arithmetic, a
// synthetic build, allocations), run once on the build worker when
// KT_BUILD_BENCH is "1". Two lines go to the print callback: one for the
// memory, one for the processor.
#pragma once

using kt_xbench_print_fn = void (*)(const char* line);

// 1 when the switch KT_BUILD_BENCH is exactly "1".
[[nodiscard]] int kt_xbench_wanted();
// Runs every measurement (each the best of three) and prints the two lines;
// when its buffers cannot be had it prints one line saying it did not run.
// Touches no state of the scene model, so it may run beside a build.
void kt_xbench_run(kt_xbench_print_fn print);
