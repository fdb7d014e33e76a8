// The display period, the pacing after presents and the field-time fit, over
// a clock that the test moves by hand.
#include "render/core/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/runtime/switch_env.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A clock that stands still until the test moves it; each sleep moves it by
// the time slept (a yield by 500 us) and is recorded.
uint64_t g_now;
std::vector<uint32_t> g_sleeps;
uint64_t fake_now() { return g_now; }
void fake_sleep(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_now += ms ? ms * 1000ull : 500;
}
constexpr rc_clock_t k_fake{fake_now, fake_sleep};

class Pacing : public testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000;
    g_sleeps.clear();
  }
  // A present made `after` microseconds after the previous one.
  void present(uint64_t after, int vsync = 1) {
    g_now += after;
    rc_pace_after_present(&pace, vsync, &k_fake);
  }
  rc_pace_t pace = rc_pace_setup(0, 0);
};

TEST_F(Pacing, PeriodFromTheDisplayRateAndTheForcedRate) {
  struct row {
    int display_hz;
    int32_t forced_hz;
    uint32_t period;
    int manual;
  } rows[] = {
      {0, 0, 16667, 0},    {60, 0, 16666, 0},   {144, 0, 6944, 0},   {2, 0, 500000, 0},
      {999, 0, 1001, 0},   {1, 0, 16667, 0},    {1000, 0, 16667, 0}, {-60, 0, 16667, 0},
      {60, 50, 20000, 1},  {0, 30, 33333, 1},   {60, -5, 16666, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.display_hz << " Hz, forced " << r.forced_hz);
    rc_pace_t p = rc_pace_setup(r.display_hz, r.forced_hz);
    EXPECT_EQ(p.period_us, r.period);
    EXPECT_EQ(p.manual, r.manual);
    EXPECT_EQ(p.manual_env, r.manual);
    EXPECT_EQ(p.nosync, r.manual);
    EXPECT_EQ(p.last, 0u);
    EXPECT_EQ(p.fast, 0u);
  }
}

TEST_F(Pacing, TwentyEarlyPresentsInARowTurnSoftwarePacingOn) {
  present(0);  // the first present: nothing to compare with
  for (int i = 0; i < 19; ++i) present(1000);
  EXPECT_EQ(pace.fast, 19u);
  present(16667);  // a normal one breaks the run
  EXPECT_EQ(pace.fast, 0u);
  EXPECT_EQ(pace.manual, 0);
  EXPECT_TRUE(g_sleeps.empty());

  for (int i = 0; i < 19; ++i) present(1000);
  EXPECT_EQ(pace.manual, 0);
  CaptureStderr();
  uint64_t previous = pace.last;
  present(1000);
  std::string log = GetCapturedStderr();
  EXPECT_EQ(pace.manual, 1);
  EXPECT_NE(log.find("[render] Present does not wait for vsync: pacing at 16667 us\n"), std::string::npos)
      << log;
  // The 20th already waits out the period from the previous present: it
  // sleeps 14 ms and yields past the deadline.
  EXPECT_EQ(g_sleeps.front(), 14u);
  EXPECT_GE(pace.last, previous + 16667);
  EXPECT_LT(pace.last, previous + 16667 + 500);

  // It stays on, and says so once.
  CaptureStderr();
  for (int i = 0; i < 30; ++i) present(16667);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(pace.manual, 1);
}

TEST_F(Pacing, ExactlyAThirdOfThePeriodIsNotEarly) {
  for (int i = 0; i < 40; ++i) present(16667 / 3);
  EXPECT_EQ(pace.fast, 0u);
  EXPECT_EQ(pace.manual, 0);
}

TEST_F(Pacing, SoftwarePacingSleepsToTheDeadlineAndYieldsTheLastStretch) {
  pace = rc_pace_setup(0, 100);  // 10,000 us, forced
  present(0);
  EXPECT_TRUE(g_sleeps.empty());
  uint64_t first = pace.last;
  present(1500);  // 8,500 us to go: 7 ms, then yields for the last 1,500 us
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{7, 0, 0, 0}));
  EXPECT_EQ(pace.last, first + 10000);
  // A present past its deadline does not wait and counts from its own time.
  g_sleeps.clear();
  present(25000);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_EQ(pace.last, g_now);
}

TEST_F(Pacing, WithoutVsyncOrTheSwitchNothingWaitsAndTheCountResets) {
  for (int i = 0; i < 10; ++i) present(1000);
  EXPECT_EQ(pace.fast, 9u);
  uint64_t last = pace.last;
  present(1000, 0);
  EXPECT_EQ(pace.fast, 0u);
  EXPECT_EQ(pace.last, last);  // the present time is not taken either
  // The switch's pacing runs with the vsync option off.
  pace = rc_pace_setup(0, 100);
  present(0, 0);
  present(1000, 0);
  EXPECT_EQ(pace.last, last + 2000 + 9000);
}

// ---- the field-time fit ----

class FieldFit : public testing::Test {
 protected:
  void push(double f, double t) { rc_fit_push(&fit, f, t); }
  void eval() { fit_eval(&fit, &b, &a); }
  rc_fit_t fit{};
  double b = -1, a = -1;
};

TEST_F(FieldFit, FewerThanEightSamplesTakeTheNominalPeriodAtTheNewest) {
  eval();
  EXPECT_EQ(a, 17384.048397190738);
  EXPECT_EQ(b, 0.0);
  for (int k = 0; k < 7; ++k) push(100 + k, 5000000.0 + 16667.0 * k);
  eval();
  EXPECT_EQ(a, 17384.048397190738);
  EXPECT_DOUBLE_EQ(b, 5000000.0 + 16667.0 * 6 - 17384.048397190738 * 106);
  push(107, 5000000.0 + 16667.0 * 7);
  eval();
  EXPECT_DOUBLE_EQ(a, 16667.0);
  EXPECT_NEAR(b + a * 107, 5000000.0 + 16667.0 * 7, 1e-6);
}

TEST_F(FieldFit, TheRingKeepsTheNewest48AndFitsThem) {
  // The first 20 samples lie on a steeper line that the ring drops.
  for (int k = 0; k < 20; ++k) push(k, 30000.0 * k);
  double base = 30000.0 * 19;
  for (int k = 1; k <= 48; ++k) push(19 + k, base + 16000.0 * k);
  EXPECT_EQ(fit.n, 48u);
  EXPECT_EQ(fit.f[fit.head], 20.0);
  eval();
  EXPECT_DOUBLE_EQ(a, 16000.0);
  EXPECT_NEAR(b + a * 67, base + 16000.0 * 48, 1e-6);
}

TEST_F(FieldFit, GapsAndFieldsThatDoNotIncreaseRestartTheRing) {
  struct row {
    const char* what;
    double df, dt;
    uint32_t n;
  } rows[] = {
      {"250,000 us later", 1, 250000.0, 6},
      {"250,001 us later", 1, 250001.0, 1},
      {"the same field", 0, 16667.0, 1},
      {"an earlier field", -3, 16667.0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fit = rc_fit_t{};
    for (int k = 0; k < 5; ++k) push(10 + k, 1000000.0 + 16667.0 * k);
    push(14 + r.df, 1000000.0 + 16667.0 * 4 + r.dt);
    EXPECT_EQ(fit.n, r.n);
    if (r.n == 1) {
      EXPECT_EQ(fit.head, 0u);
      EXPECT_EQ(fit.f[0], 14 + r.df);
    }
  }
  // A restart of a full ring starts at slot 0 again.
  fit = rc_fit_t{};
  for (int k = 0; k < 60; ++k) push(k, 16667.0 * k);
  push(0, 16667.0 * 60);
  EXPECT_EQ(fit.n, 1u);
  EXPECT_EQ(fit.head, 0u);
}

TEST_F(FieldFit, SlopesAreClampedAndADegenerateFitTakesTheNominalPeriod) {
  for (int k = 0; k < 10; ++k) push(k, 1000000.0 + 1000.0 * k);
  eval();
  EXPECT_EQ(a, 4000.0);
  // Samples under 250,000 us apart whose fields advance by a hundredth:
  // 24,000,000 us a field.
  fit = rc_fit_t{};
  for (int k = 0; k < 10; ++k) push(k * 0.01, 1000000.0 + 240000.0 * k);
  eval();
  EXPECT_EQ(a, 250000.0);
  // All samples on one field cannot be pushed (the ring restarts), so the
  // degenerate case needs a ring written by hand.
  fit = rc_fit_t{};
  for (uint32_t k = 0; k < 8; ++k) {
    fit.f[k] = 5;
    fit.t[k] = 1000.0 * k;
  }
  fit.n = 8;
  eval();
  EXPECT_EQ(a, 17384.048397190738);
}

// ---- the render thread's instance ----

// The render thread's pacing and the core's clock: put back after each case.
class PacingInstance : public testing::Test {
 protected:
  void TearDown() override { rc_pacing_reset(); }
};

TEST_F(PacingInstance, StartTakesTheDisplayRateAndTheSwitch) {
  rc_set_display_hz(75);
  rc_pacing_start();
  EXPECT_EQ(rc_period_us(), 13333u);
  EXPECT_EQ(rc_pacing_forced(), 0);
  EXPECT_EQ(rc_present_nosync(), 0);
  {
    kt_test::scoped_switch hz("KT_RENDER_HZ", "40");
    rc_pacing_start();
    EXPECT_EQ(rc_period_us(), 25000u);
    EXPECT_EQ(rc_pacing_forced(), 1);
    EXPECT_EQ(rc_present_nosync(), 1);
  }
  // The start also empties the fit.
  rc_fit_record(3, 100000);
  EXPECT_EQ(rc_fit()->n, 1u);
  rc_pacing_start();
  EXPECT_EQ(rc_fit()->n, 0u);

  // Presents go through the core's clock.
  rc_set_clock(&k_fake);
  g_now = 777777;
  rc_pacing_present(1);
  EXPECT_EQ(rc_pacing_state().last, 777777u);
  EXPECT_EQ(rc_now_us(), 777777u);
  rc_pacing_reset();
  EXPECT_NE(rc_clock(), &k_fake);
}

}  // namespace
