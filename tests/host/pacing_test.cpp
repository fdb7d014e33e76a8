// Frame pacing and the picture's geometry, as pure functions, with a fake
// clock for the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "os/os_clock.h"

namespace {

// Bytes of game audio queued for ms milliseconds at the given channels.
uint32_t queued(int ms, int channels) { return uint32_t(ms * channels * 88); }

TEST(Pacing, PeriodFollowsSpeedAndTheAudioQueue) {
  struct Case {
    int speed, playing, ms, channels;
    int64_t period;
  } cases[] = {
      {100, 0, 0, 2, 17384},    {50, 0, 0, 2, 34768},     {400, 0, 0, 2, 4346},
      {100, 1, 100, 2, 17384},  {100, 1, 120, 2, 17557},  {100, 1, 200, 2, 17732},
      {100, 1, 10, 2, 17036},   {100, 1, 139, 2, 17722},  {100, 1, 141, 2, 17732},
      {100, 1, 120, 4, 17557},  {100, 0, 200, 2, 17384},  // a device that does not play
      {100, 1, 99, 2, 17376},   // truncated toward zero: -8.692 gives -8
      {100, 1, 300, 4, 17732},  // a full four-channel queue, where blocks are dropped
      {100, 1, 4, 2, 17036},    // a queue about to run dry
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pace_period_us(c.speed, c.playing, queued(c.ms, c.channels), c.channels), c.period)
        << c.speed << "% " << c.ms << " ms x" << c.channels;
  }
}

TEST(Pacing, DeadlineAdvancesAndReanchorsAfterAStall) {
  EXPECT_EQ(pace_next_deadline(0, 5000, 17384), 5000u + 17384);  // the first field
  // Slightly late fields catch up: the deadline moves by one period.
  EXPECT_EQ(pace_next_deadline(100000, 150000, 17384), 117384u);
  EXPECT_EQ(pace_next_deadline(100000, 200000, 17384), 117384u);  // exactly 100 ms behind
  // After half a second's stall the next field is one period after now.
  EXPECT_EQ(pace_next_deadline(100000, 600000, 17384), 617384u);
}

struct FakeClock {
  uint64_t now = 0;
  uint64_t overrun = 60;  // how late a sleep ends
  int service_answer = 0;
  std::vector<uint64_t> wakes;       // the times slept until
  std::vector<uint64_t> sleep_from;  // the reading each sleep followed
  uint64_t last_read = 0;
  int services = 0;
};
FakeClock g_fake;

uint64_t fake_now() {
  g_fake.now += 3;  // reading the clock while spinning takes a little time
  g_fake.last_read = g_fake.now;
  return g_fake.now;
}
void fake_sleep_until(uint64_t wake) {
  g_fake.wakes.push_back(wake);
  g_fake.sleep_from.push_back(g_fake.last_read);
  g_fake.now = std::max(g_fake.now, wake) + g_fake.overrun;
}
int fake_service(uint64_t) {
  g_fake.services++;
  return g_fake.service_answer;
}

TEST(Pacing, WaitSleepsToAnAbsoluteTimeThenSpinsTheLast200Microseconds) {
  const pace_clock clock{fake_now, fake_sleep_until, fake_service};
  const uint64_t deadline = 17384;
  struct Case {
    int service;
    uint64_t overrun;
    size_t sleeps;
  } cases[] = {
      {0, 60, 1},   // one sleep to 200 us before the deadline
      {1, 60, 17},  // the sampler or the link wants the thread: 1 ms at a time
      {0, 300, 1},  // a sleep that ends past the deadline: no spin, no more sleep
  };
  for (const Case& c : cases) {
    g_fake = FakeClock{};
    g_fake.service_answer = c.service;
    g_fake.overrun = c.overrun;
    pace_wait(deadline, &clock);
    ASSERT_EQ(g_fake.wakes.size(), c.sleeps) << c.service << " " << c.overrun;
    EXPECT_EQ(g_fake.wakes.back(), deadline - 200) << c.service;
    for (size_t i = 0; i < g_fake.wakes.size(); i++) {
      EXPECT_LE(g_fake.wakes[i], deadline - 200) << i;
      if (c.service) {
        EXPECT_LE(g_fake.wakes[i] - g_fake.sleep_from[i], 1000u) << i;
      }
    }
    // Met to the spin's granularity, or at the first reading after a late
    // sleep.
    EXPECT_GE(g_fake.now, deadline);
    EXPECT_LE(g_fake.now, std::max(deadline, deadline - 200 + c.overrun) + 3) << c.overrun;
    EXPECT_GE(g_fake.services, int(c.sleeps));  // given a turn before every sleep
  }
  g_fake = FakeClock{};
  g_fake.now = 20000;
  pace_wait(17384, &clock);  // already due: no wait at all
  EXPECT_TRUE(g_fake.wakes.empty());
  EXPECT_EQ(g_fake.services, 0);
}

TEST(Pacing, WakeRuleAtItsEdges) {
  struct Case {
    uint64_t now, deadline;
    int service;
    uint64_t wake;  // 0: spin
  } cases[] = {
      {0, 17384, 0, 17184},      // a whole field: sleep to 200 us before
      {17183, 17384, 0, 17184},  // 201 us left
      {17184, 17384, 0, 0},      // 200 us left: spin
      {17384, 17384, 0, 0},      // due
      {20000, 17384, 0, 0},      // late
      {0, 17384, 1, 1000},       // service wanted: 1 ms on
      {16184, 17384, 1, 17184},  // exactly 1 ms before the spin begins
      {16500, 17384, 1, 17184},  // less: to the spin
      {17200, 17384, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pace_wake_us(c.now, c.deadline, c.service), c.wake)
        << c.now << " " << c.deadline << " " << c.service;
  }
}

TEST(Pacing, TicksAreMicrosecondsOfTheMonotonicCounter) {
  uint64_t a = platform_ticks_us();
  uint64_t c = os_counter();
  uint64_t b = platform_ticks_us();
  EXPECT_LE(a, b);
  uint64_t expected = c / (os_counter_frequency() / 1000000);
  EXPECT_LE(a, expected);
  EXPECT_GE(b, expected);
}

TEST(Geometry, PictureRectangleLetterboxesTheAspect) {
  struct Case {
    int out_w, out_h;
    double aspect;
    view_rect_t rect;
  } cases[] = {
      {1280, 720, 4.0 / 3.0, {160, 0, 960, 720}},   // wider output: bars left and right
      {800, 1000, 4.0 / 3.0, {0, 200, 800, 600}},   // taller output: bars above and below
      {496, 384, 496.0 / 384.0, {0, 0, 496, 384}},  // square canvas pixels fill their own size
      {0, 384, 4.0 / 3.0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    view_rect_t r = view_rect_for(c.out_w, c.out_h, c.aspect);
    EXPECT_EQ(r.x, c.rect.x) << c.out_w << "x" << c.out_h;
    EXPECT_EQ(r.y, c.rect.y) << c.out_w << "x" << c.out_h;
    EXPECT_EQ(r.w, c.rect.w) << c.out_w << "x" << c.out_h;
    EXPECT_EQ(r.h, c.rect.h) << c.out_w << "x" << c.out_h;
  }
}

TEST(Geometry, WindowSizeFromScaleDpiAndAspectWithinTheDisplay) {
  struct Case {
    window_size_in in;
    int w, h;
  } cases[] = {
      // 3 x 384 at 144 DPI is 1,728 high and 2,304 wide at 4:3; both then
      // shrink, proportion kept, into 95 % of a 1,920 x 1,040 work area.
      {{144, 3, 496, 384, 1, 0.0, 1920, 1040}, 1317, 988},
      {{144, 3, 496, 384, 1, 0.0, 0, 0}, 2304, 1728},  // bounds unknown: no limit
      {{96, 2, 496, 384, 0, 0.0, 0, 0}, 992, 768},     // the canvas's own proportion
      {{96, 1, 640, 384, 1, 0.0, 0, 0}, 661, 384},     // a wider canvas, aspect 640 x 4/3 / 496
      {{96, 1, 496, 384, 1, 16.0 / 9.0, 0, 0}, 683, 384},  // the game's declared aspect
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    window_size_for(c.in, &w, &h);
    EXPECT_EQ(w, c.w) << c.in.dpi << " dpi x" << c.in.scale;
    EXPECT_EQ(h, c.h) << c.in.dpi << " dpi x" << c.in.scale;
  }
}

}  // namespace
