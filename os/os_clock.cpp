// The performance counter over CLOCK_MONOTONIC, in nanoseconds.
#include "os/os_clock.h"

#include <ctime>

uint64_t os_counter() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t os_counter_frequency() {
  timespec ts;
  return clock_getres(CLOCK_MONOTONIC, &ts) == 0 ? 1000000000ull : 0;
}
