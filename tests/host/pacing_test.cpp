// Frame pacing and the picture's geometry, as pure functions, with a fake
// clock for the wait.
#include <gtest/gtest.h>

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
  int service_answer = 0;
  std::vector<uint32_t> sleeps;
  int services = 0;
};
FakeClock g_fake;

uint64_t fake_now() {
  g_fake.now += 3;  // reading the clock while spinning takes a little time
  return g_fake.now;
}
void fake_sleep(uint32_t ms) {
  g_fake.sleeps.push_back(ms);
  g_fake.now += uint64_t(ms) * 1000 + 60;  // sleeps overrun a little
}
int fake_service(uint64_t) {
  g_fake.services++;
  return g_fake.service_answer;
}

TEST(Pacing, WaitSleepsInWholeMillisecondsThenSpinsToTheDeadline) {
  const pace_clock clock{fake_now, fake_sleep, fake_service};
  struct Case {
    int service;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      // 17,384 us left: one sleep of 16 ms, then the last 1.3 ms spinning.
      {0, {16}},
      // A sampler or the link wants the thread: 1 ms at a time until
      // 1,500 us or less remain.
      {1, std::vector<uint32_t>(15, 1)},
  };
  for (const Case& c : cases) {
    g_fake = FakeClock{};
    g_fake.service_answer = c.service;
    uint64_t deadline = 17384;
    pace_wait(deadline, &clock);
    EXPECT_EQ(g_fake.sleeps, c.sleeps) << c.service;
    EXPECT_GE(g_fake.now, deadline);
    EXPECT_LE(g_fake.now, deadline + 3);  // met to the spin's granularity
    EXPECT_GT(g_fake.services, int(c.sleeps.size()));  // given a turn every round
  }
  g_fake = FakeClock{};
  g_fake.now = 20000;
  pace_wait(17384, &clock);  // already due: no wait at all
  EXPECT_TRUE(g_fake.sleeps.empty());
  EXPECT_EQ(g_fake.services, 0);
}

TEST(Pacing, SleepRuleAtItsEdges) {
  EXPECT_EQ(pace_sleep_ms(2001, 0), 1u);
  EXPECT_EQ(pace_sleep_ms(2000, 0), 0u);
  EXPECT_EQ(pace_sleep_ms(9999, 0), 8u);
  EXPECT_EQ(pace_sleep_ms(1501, 1), 1u);
  EXPECT_EQ(pace_sleep_ms(1500, 1), 0u);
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
