// The process itself: where its executable lives and where its standard
// streams go.
#pragma once
#include <cstddef>

// Writes the executable's full path (from /proc/self/exe) into out, NUL
// terminated. Returns its length, or -1 when it cannot be had or does not
// fit in size bytes.
int os_exe_path(char* out, size_t size);

// Reopens standard output and standard error, both unbuffered, on the null
// device. Returns 0, or -1 when either could not be reopened.
int os_stdio_to_null();
