// The clock layer the pacer stands on: sleeps to an absolute time of the
// monotonic counter.
#include "os/os_clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

namespace {

void on_alarm(int) {}

TEST(OsClock, SleepEndsAtTheTimeAskedForEvenWhenSignalsInterruptIt) {
  // Timer signals every millisecond, without SA_RESTART, cut every sleep
  // short; the sleep must still last to its time.
  struct sigaction quiet {};
  quiet.sa_handler = on_alarm;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &old), 0);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  itimerval off{};
  struct Case {
    bool signals;
    uint64_t ms;
  } cases[] = {{false, 5}, {true, 20}};
  const uint64_t per_ms = os_counter_frequency() / 1000;
  ASSERT_GT(per_ms, 0u);
  for (const Case& c : cases) {
    if (c.signals) {
      ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    }
    uint64_t until = os_counter() + c.ms * per_ms;
    os_sleep_until(until);
    uint64_t woke = os_counter();
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_GE(woke, until) << c.signals;
  }
  sigaction(SIGALRM, &old, nullptr);
  // A time already passed returns: the test would hang otherwise.
  os_sleep_until(os_counter() - per_ms);
  os_sleep_until(0);
}

}  // namespace
