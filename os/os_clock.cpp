// The performance counter over CLOCK_MONOTONIC, in nanoseconds, and sleeps
// to a time of it.
#include "os/os_clock.h"

#include <sys/prctl.h>

#include <cerrno>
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

// The kernel may end a thread's sleeps up to its timer slack late (50 us by
// default); the thread that sleeps to deadlines asks for none.
constexpr unsigned long k_timer_slack_ns = 1;

void os_sleep_until(uint64_t count) {
  static thread_local bool precise = prctl(PR_SET_TIMERSLACK, k_timer_slack_ns, 0, 0, 0) == 0;
  (void)precise;
  timespec at;
  at.tv_sec = time_t(count / 1000000000ull);
  at.tv_nsec = long(count % 1000000000ull);
  // A signal handled meanwhile cuts the sleep short; the deadline stays.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}
