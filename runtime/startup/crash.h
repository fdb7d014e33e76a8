// The crash and hang report, and the environment lock: the first two calls
// of main.
//
// The report is the only log that reaches a file: "vornrace_crash.txt"
// beside the executable, one line per crash and per hang report, appended.
#pragma once
#include <cstdint>

struct os_fault;

// Removes every environment variable whose name begins "KT_" or "R3D_", so
// every module's diagnostic switch keeps its default.
void vorn_public_env_lock();

// Sets the report path, installs crash_filter for fatal signals, starts the
// hang watch on a small thread and sends standard output and standard error
// to the null device. Records the calling thread as the one watched.
void vorn_win_log_init();

// Appends text to the report file, opening and closing it around the write.
// Async-signal-safe. Returns 1, or 0 when there is no path or the file
// cannot be written.
[[nodiscard]] int crash_write(const char* text);

// The crash handler: writes one "[crash]" line for the first crash of the
// process and nothing for later ones. Async-signal-safe.
void crash_filter(const os_fault* fault);

// The hang watch thread's body: once a second it reads the field counter
// and passes it to hang_watch_tick, until hang_watch_stop.
void hang_watch();

// Starts the hang watch thread (vorn_win_log_init does); 0, or -1 when the
// thread cannot be made. Starting a running watch does nothing.
[[nodiscard]] int hang_watch_start();
// Wakes the hang watch from its wait and joins it: the last step of the
// program's shut-down. Does nothing when it does not run.
void hang_watch_stop();
// 1 while the hang watch thread runs.
int hang_watch_running();

// One reading of the field counter: counts the seconds of a stall, writes
// the hang reports the schedule asks for, and a "moves again" line when a
// reported stall ends.
void hang_watch_tick(uint64_t field);

// 1 when a stall of seconds at field is due a report.
int hang_should_report(uint32_t seconds, uint64_t field);

// Writes one hang report with a stack sample of the watched thread. Returns
// 1, or 0 (nothing written) when the thread did not answer the sample or the
// report cannot be written.
[[nodiscard]] int hang_report(uint32_t seconds, uint64_t field);

// The report path; empty when the executable's path cannot be had.
const char* crash_report_path();

// Tests only: reports go to path instead.
void crash_set_report_path(const char* path);
// Tests and start-up only: the calling thread becomes the one watched, and
// the watch forgets any stall.
void hang_watch_reset();
