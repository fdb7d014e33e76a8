// Fatal errors: the one way out when the program cannot go on (an
// allocation it cannot do without failed). The message goes to the console
// the user started the program from (and to the log, which start-up sends
// to the null device), then the exit that start-up installed runs: the
// program's one shut-down, which stops and joins every thread before the
// process ends with the status. Without one (tests, tools), on any other
// thread than the one that installed it, and for a second fatal error (one
// met during the shut-down itself), the process ends at once with the
// status and without static destructors, which would abort on a thread
// still running.
#pragma once

using kt_fatal_exit_fn = void (*)(int status);

// The exit a fatal error takes on the calling thread from now on; null
// restores ending at once. Start-up installs it before any thread starts.
void kt_fatal_set_exit(kt_fatal_exit_fn exit_fn);

// Prints the formatted message to the console and the log (cut at 2,047
// characters) and ends the program with status.
[[noreturn]] void kt_fatal(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
