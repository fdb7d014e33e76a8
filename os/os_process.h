// The process itself: where its executable lives and where its standard
// streams go.
#pragma once
#include <cstddef>

// Writes the executable's full path (from /proc/self/exe) into out, NUL
// terminated. Returns its length, or -1 when it cannot be had or does not
// fit in size bytes.
[[nodiscard]] int os_exe_path(char* out, size_t size);

// This computer's name, NUL terminated, into out: 0, or -1 when it cannot
// be read or does not fit in size bytes.
[[nodiscard]] int os_host_name(char* out, size_t size);

// Reopens standard output and standard error, both unbuffered, on the null
// device. Returns 0, or -1 when either could not be reopened.
[[nodiscard]] int os_stdio_to_null();

// Points standard error, unbuffered, at the file at path, opened to append
// (made when it is not there). Returns 0, or an errno value with standard
// error left where it was.
[[nodiscard]] int os_stderr_append(const char* path);

// This process's own arguments, read from /proc/self/cmdline into buf (each
// NUL-terminated) with argv[0..n-1] pointing into it and argv[n] null.
// Returns n, or -1 when they cannot be read or do not fit in size bytes or
// argv_max pointers.
[[nodiscard]] int os_self_args(char* buf, size_t size, char** argv, int argv_max);

// Starts the program at path with argv. The new process inherits the
// environment, the working directory and the standard streams; every other
// descriptor is closed in it, and its signal mask and dispositions start at
// their defaults. Returns its pid, or -1 when it could not start.
[[nodiscard]] int os_spawn(const char* path, char* const argv[]);

// Termination requests (SIGTERM, and SIGINT from the terminal) are taken as
// a request to quit: from the install on, each one only sets a flag that
// the event pump reads, so the program ends as a closed window ends it,
// saving what it saves then. The handlers stay in place for the whole run,
// so there is no moment in which such a signal kills the process outright.
// Returns 0, or -1 when a handler could not be installed.
[[nodiscard]] int os_quit_signals_install();
// 1 once a termination request has arrived.
int os_quit_requested();
// Tests only: forget a request.
void os_quit_request_clear();
