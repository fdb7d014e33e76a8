// The process's executable path and standard streams.
#include "os/os_process.h"

#include <unistd.h>

#include <cstdio>

int os_exe_path(char* out, size_t size) {
  if (!out || size < 2) return -1;
  // readlink does not terminate and truncates silently: a result that fills
  // the buffer may be cut short, so it counts as not fitting.
  ssize_t n = readlink("/proc/self/exe", out, size);
  if (n <= 0 || size_t(n) >= size) {
    out[0] = '\0';
    return -1;
  }
  out[n] = '\0';
  return int(n);
}

int os_stdio_to_null() {
  int result = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  if (std::freopen("/dev/null", "w", stdout)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    result = -1;
  }
  if (std::freopen("/dev/null", "w", stderr)) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  } else {
    result = -1;
  }
  return result;
}
