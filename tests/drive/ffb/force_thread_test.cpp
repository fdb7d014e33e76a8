// The haptic thread: its step on snapshots (gates, pulse, limiter, sends
// and refreshes), the override list, its loop on a virtual clock, and once
// the real thread against the recording host.
#include "drive/ffb/force_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/wait.h"

namespace {

using kt_test::fake_host;

// The two sets differ only in the first value, the mode: 1 is MODERN and 0 is LEGACY.
const kaltorrecomp_ffb2_settings k_modern = {1, 100, 100, 100, 50, 1, 100, 1};
const kaltorrecomp_ffb2_settings k_legacy = {0, 100, 100, 100, 50, 1, 100, 1};

// The count tells a step whether the record is new. A test that keeps passing the same count lets
// the record grow stale.
ffb2_snapshot modern_snapshot(uint64_t count) {
  ffb2_snapshot s{};
  s.count = count;
  s.settings = k_modern;
  s.device_ready = 1;
  s.telemetry.words[1] = 1;  // in_race
  return s;
}

// LEGACY centring at position +0.5, gain 1, centre 1, sign +1: a target of -0.5.
ffb2_snapshot legacy_snapshot() {
  ffb2_snapshot s{};
  s.settings = k_legacy;
  s.device_ready = 1;
  s.legacy = {1, 0.0f, 1.0f, 0.5f, 0, 1.0f, 0.05f, 1};
  return s;
}

// Runs ffb2_rt_step directly, without a thread, on a clock that moves only in step(). Some tests
// call SetUp again midway to start the next case from a fresh state.
class HapticStep : public ::testing::Test {
 protected:
  void SetUp() override {
    ffb2_thread_reset();
    rt = ffb2_rt{};
    // Must follow the clearing of rt, which would otherwise wipe the model's seed again.
    ffb2_init(&rt.model, 0);
    now = 10.0;
  }
  void TearDown() override { ffb2_thread_reset(); }
  ffb2_cmd step(const ffb2_snapshot& s, double dt) {
    ffb2_cmd c;
    // The clock moves first, so the step is given the time at the end of its dt.
    now += dt;
    ffb2_rt_step(&rt, &s, now, dt, &c);
    return c;
  }
  ffb2_rt rt{};
  double now = 10.0;
};

TEST_F(HapticStep, TooLongAStepCountsAsNone) {
  ffb2_cmd c = step(legacy_snapshot(), 0.3);
  EXPECT_EQ(c.constant_valid, 1);
  // With the 0.3 s taken as no time at all, the torque may not move from 0; the first constant is
  // still sent, at level 0.
  EXPECT_EQ(c.level, 0);
  EXPECT_EQ(rt.last_T, 0.0f);
}

TEST_F(HapticStep, LegacyCentringReachesItsLevelAndInverts) {
  for (int invert = 0; invert < 2; invert++) {
    SetUp();
    ffb2_snapshot s = legacy_snapshot();
    s.invert = invert;
    ffb2_cmd c{};
    int32_t level = 0;
    for (int i = 0; i < 20; i++) {
      c = step(s, 0.01);
      // Keeps the last level that was sent, because a step with an unchanged force sends nothing
      // until a refresh is due.
      if (c.constant_valid) level = c.level;
    }
    EXPECT_FLOAT_EQ(rt.last_T, -0.5f);
    // The level has the opposite sign of the torque: 0.5 * 32767 is 16383.5, rounded to 16384 for
    // a torque of -0.5, and invert turns it round.
    EXPECT_EQ(level, invert ? -16384 : 16384);
    EXPECT_EQ(rt.sent_damper, 1638);  // lrintf(32767 * 0.05)
    EXPECT_EQ(rt.sent_friction, 0);
  }
}

TEST_F(HapticStep, TestPulseHoldsPointThreeForHalfASecond) {
  ffb2_snapshot s = modern_snapshot(1);
  s.test = 1;
  double started = now;
  ffb2_cmd c{};
  // Stops at 0.45 s, short of the pulse's end, so that rounding in the summed clock cannot carry a
  // step past it. The second loop runs to 0.6 s, clearly beyond.
  while (now - started < 0.45) {
    c = step(s, 0.01);
    EXPECT_EQ(rt.gate, 0);
  }
  EXPECT_FLOAT_EQ(rt.last_T, 0.3f);
  EXPECT_EQ(rt.sent_damper, 0);
  EXPECT_EQ(rt.sent_friction, 0);
  while (now - started < 0.6) c = step(s, 0.01);
  EXPECT_LT(rt.last_T, 0.3f) << "the pulse has ended";
}

TEST_F(HapticStep, StaleRecordStopsOnceAndRisesFromZeroAfter) {
  ffb2_snapshot s = modern_snapshot(1);
  s.telemetry.words[7] = 0x44FA0000;  // front_cornering 2000: sat 1
  s.telemetry.words[21] = 60;
  s.telemetry.words[36] = s.telemetry.words[37] = 1;
  for (int i = 0; i < 40; i++) step(s, 0.002);
  EXPECT_GT(rt.last_T, 0.5f);
  int stops = 0;
  // Another 0.5 s with the count still at 1 closes the gate. Summing the flag shows that the stop
  // is sent on one step and not repeated while the gate stays shut.
  for (int i = 0; i < 250; i++) stops += step(s, 0.002).stop;
  EXPECT_EQ(rt.gate, 4);
  EXPECT_EQ(stops, 1);
  // A new count is enough to reopen the gate; the telemetry itself has not changed.
  s.count = 2;
  ffb2_cmd c = step(s, 0.002);
  EXPECT_EQ(rt.gate, 0);
  EXPECT_EQ(c.constant_valid, 1);
  EXPECT_EQ(rt.last_T, 0.0f) << "the model's torque starts again from 0";
  for (int i = 1; i <= 3; i++) {
    step(s, 0.002);
    // The slew allows 16 a second, so 0.032 for each 2 ms step, counted from the 0 of the
    // reopening step. A torque kept from before the gap would jump straight back instead.
    EXPECT_NEAR(rt.last_T, 0.032f * float(i), 1e-5) << i;
  }
}

// The gates in their order: no device, stall, stale, out of the race.
TEST_F(HapticStep, GatesCloseInTheirOrder) {
  struct Case {
    int ready, stall;
    uint64_t count;
    int in_race, gate;
  } cases[] = {{0, 1, 1, 1, 2}, {1, 1, 1, 1, 3}, {1, 0, 0, 1, 4}, {1, 0, 1, 0, 5}, {1, 0, 1, 1, 0}};
  for (const Case& c : cases) {
    SetUp();
    ffb2_snapshot s = modern_snapshot(c.count);
    s.device_ready = c.ready;
    s.stall = c.stall;
    s.telemetry.words[1] = c.in_race;
    step(s, 0.002);
    EXPECT_EQ(rt.gate, c.gate) << ffb2_gate_name[c.gate];
  }
  SetUp();
  // Gate 1 belongs to LEGACY settings whose legacy inputs are not valid.
  ffb2_snapshot s = legacy_snapshot();
  s.legacy.valid = 0;
  step(s, 0.002);
  EXPECT_EQ(rt.gate, 1);
}

// LEGACY sends a change beyond 0.00025, refreshes after 100 ms; the
// conditions follow 5 % of the last sent value.
TEST_F(HapticStep, ThresholdsAndRefreshes) {
  ffb2_snapshot s = legacy_snapshot();
  // 200 ms are enough for the torque to settle at -0.5, so that the small changes below are
  // measured from a value at rest.
  for (int i = 0; i < 20; i++) step(s, 0.01);
  s.legacy.position = 0.5f + 0.0002f;  // T moves by 0.0002
  EXPECT_EQ(step(s, 0.002).constant_valid, 0);
  s.legacy.position = 0.5f + 0.0006f;
  EXPECT_EQ(step(s, 0.002).constant_valid, 1);
  ffb2_cmd c{};
  int refreshes = 0;
  // These steps cover 120 ms after the last send, room for one refresh at 100 ms but not for a
  // second.
  for (int i = 0; i < 60; i++) refreshes += step(s, 0.002).constant_valid;
  EXPECT_EQ(refreshes, 1) << "one refresh in 120 ms";
  s.legacy.damper = 0.05f * 1.04f;  // within 5 %: refreshed, not sent anew
  c = step(s, 0.002);
  // Conditions may go out on this step only as a refresh, never as a change.
  EXPECT_EQ(c.conditions_valid && !c.refresh, false);
  // Compared with the 0.05 last sent this is a change of 6 %. Had the 0.052 of the step before
  // become the reference, it would be only about 2 % and would not be sent.
  s.legacy.damper = 0.05f * 1.06f;
  c = step(s, 0.002);
  EXPECT_EQ(c.conditions_valid, 1);
  EXPECT_EQ(c.refresh, 0);
  EXPECT_EQ(c.damper, int32_t(std::lrintf(32767.0f * (0.05f * 1.06f))));

  // MODERN holds a change closer than the minimum spacing.
  SetUp();
  ffb2_snapshot m = modern_snapshot(1);
  m.telemetry.words[7] = 0x44FA0000;
  m.telemetry.words[21] = 60;
  m.telemetry.words[36] = m.telemetry.words[37] = 1;
  step(m, 0.002);
  // Raised after the first send, so that the ten changes below, 20 ms in all, fall within the
  // spacing and are held. sent_T therefore stays at the first step's 16 * 0.002 = 0.032.
  rt.min_spacing = 1.0;
  for (int i = 0; i < 10; i++) step(m, 0.002);
  EXPECT_GT(rt.held, 0u);
  EXPECT_NEAR(rt.sent_T, 0.032f, 1e-6) << "only the first send went out";
}

TEST_F(HapticStep, OverridesKeepSixtyFourKnownNames) {
  // 70 names less the two refused below leave 68 usable ones, so the result of 64 comes from the
  // limit. steering_load is a real gain, but overrides accept only prof.* names.
  std::vector<std::string> names(70, "prof.sat_max");
  names[3] = "prof.nope";
  names[4] = "steering_load";
  std::vector<const char*> pointers;
  // Taken once the names are final, since assigning to a string can invalidate its earlier
  // c_str().
  for (const std::string& n : names) pointers.push_back(n.c_str());
  std::vector<float> values(70, 0.5f);
  kt_test::capture_log_begin();
  EXPECT_EQ(ffb2_rt_set_overrides(pointers.data(), values.data(), 70), 64);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("ffb2: ini: unknown constant prof.nope (only prof.* names of the ffb2 knob "
                     "table)\n"),
            std::string::npos);
  EXPECT_NE(log.find("unknown constant steering_load"), std::string::npos);
  // The kept value acts on the next step's gains: sat limited to 0.5.
  ffb2_snapshot m = modern_snapshot(1);
  m.telemetry.words[7] = 0x44FA0000;
  m.telemetry.words[21] = 60;
  m.telemetry.words[36] = m.telemetry.words[37] = 1;
  step(m, 0.002);
  // The same record gives a target of 1 without the override, so 0.5 can only come from the kept
  // prof.sat_max.
  EXPECT_FLOAT_EQ(rt.model.target[k_ffb2_sat], 0.5f);
}

// ---- the loop on a virtual clock ----

struct virtual_loop {
  // The members are static because ffb2_io takes plain function pointers without a context. Time
  // passes only in apply and sleep_until, so a run takes no real waiting and gives the same result
  // each time.
  static double clock;
  static double apply_cost;
  static double stall_at, stall_for;
  static int applies, stops, sleeps, quit_after;
  static std::atomic<int> quit;
  static void read(ffb2_snapshot* s) { *s = legacy_snapshot(); }
  static void apply(const ffb2_cmd* c) {
    applies++;
    stops += c->stop;
    clock += apply_cost;
  }
  static double now() { return clock; }
  static void sleep_until(double deadline) {
    // Happens once: clearing stall_at keeps later sleeps from stalling again.
    if (stall_at > 0 && clock >= stall_at) {
      clock += stall_for;
      stall_at = 0;
    }
    // After a stall or a costly apply the clock can already be past the deadline, and it must not
    // run backwards.
    if (deadline > clock) clock = deadline;
    // The loop sleeps once a step, so quit_after is the number of steps it runs.
    if (++sleeps >= quit_after) quit.store(1);
  }
  // Needed before each run, as the previous one leaves quit set and the counters full.
  static void reset(int steps) {
    clock = 100.0;
    apply_cost = 0.0;
    stall_at = stall_for = 0.0;
    applies = stops = sleeps = 0;
    quit_after = steps;
    quit.store(0);
  }
};
double virtual_loop::clock, virtual_loop::apply_cost, virtual_loop::stall_at,
    virtual_loop::stall_for;
int virtual_loop::applies, virtual_loop::stops, virtual_loop::sleeps, virtual_loop::quit_after;
std::atomic<int> virtual_loop::quit;
const ffb2_io k_virtual_io = {virtual_loop::read, virtual_loop::apply, virtual_loop::now,
                              virtual_loop::sleep_until};

class HapticLoop : public ::testing::Test {
 protected:
  void SetUp() override { ffb2_thread_reset(); }
  void TearDown() override { ffb2_thread_reset(); }
};

TEST_F(HapticLoop, RunsFiveHundredStepsAVirtualSecondAndStopsOnQuit) {
  virtual_loop::reset(1001);
  // Runs on the test's own thread and returns when the last sleep sets quit, so the results can be
  // read without waiting.
  thread_main(k_virtual_io, virtual_loop::quit);
  ffb2_stats st;
  ffb2_thread_stats(&st);
  EXPECT_EQ(st.steps, 1001u);
  EXPECT_NEAR(st.loop_hz, 500.0, 1.0);
  EXPECT_EQ(st.period_us, 2000);
  EXPECT_EQ(virtual_loop::stops, 1) << "output was active at the quit";
}

TEST_F(HapticLoop, CostlyUpdatesBackOffOnce) {
  virtual_loop::reset(1500);
  // Each update costs the whole 2 ms period, so the period doubles to 4 ms.
  virtual_loop::apply_cost = 0.002;
  kt_test::capture_log_begin();
  thread_main(k_virtual_io, virtual_loop::quit);
  std::string log = kt_test::capture_log_end();
  size_t at = log.find("ffb2: constant updates cost 2.000 ms on average: haptic rate backed off "
                       "to 250 Hz\n");
  ASSERT_NE(at, std::string::npos) << log;
  // Searches on from the end of the line found above, so a second back-off anywhere later in the
  // log fails the test.
  EXPECT_EQ(log.find("backed off", log.find('\n', at)), std::string::npos) << "once";
  ffb2_stats st;
  ffb2_thread_stats(&st);
  EXPECT_EQ(st.period_us, 4000);
}

TEST_F(HapticLoop, LongStallReanchorsTheDeadline) {
  virtual_loop::reset(20);
  // Five periods of 2 ms after the start at 100.
  virtual_loop::stall_at = 100.01;
  virtual_loop::stall_for = 0.06;
  thread_main(k_virtual_io, virtual_loop::quit);
  // 20 steps: about 5 before the stall, then one period each, no burst.
  EXPECT_NEAR(virtual_loop::clock, 100.0 + 0.06 + 20 * 0.002, 0.004);
}

// ---- the real thread ----

std::atomic<int> g_real_applies;
void real_read(ffb2_snapshot* s) { *s = legacy_snapshot(); }
// Called on the haptic thread while the test polls the counter, hence the atomic.
void real_apply(const ffb2_cmd*) { g_real_applies.fetch_add(1); }
double real_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class HapticThread : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    kt_test::capture_log_begin();
    // The thread and the wheel go down before GuestTest's own teardown, so that nothing still runs
    // against the fixture. The capture keeps their closing lines out of the test output.
    ffb2_thread_reset();
    ffb_wheel_reset();
    (void)kt_test::capture_log_end();
    GuestTest::TearDown();
  }
};

TEST_F(HapticThread, RealThreadStepsAndStopsThroughTheWheelsSide) {
  g_real_applies = 0;
  const ffb2_io io = {real_read, real_apply, real_now, nullptr};
  kt_test::capture_log_begin();
  ASSERT_EQ(ffb2_thread_start(&io), 1);
  // Starting again while the thread runs also reports 1.
  EXPECT_EQ(ffb2_thread_start(&io), 1);
  EXPECT_TRUE(kt_test::wait_until([] { return g_real_applies.load() > 2; }));
  ffb2_rt copy;
  EXPECT_EQ(ffb2_thread_snapshot(&copy), 1);
  ffb2_thread_stop();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("ffb2: haptic thread started (500 Hz target)\n"), std::string::npos);
  EXPECT_NE(log.find("ffb2: haptic thread stopped\n"), std::string::npos);
  EXPECT_EQ(ffb2_thread_running(), 0);
  // The snapshot succeeds only while the thread runs, and copy is not to be used after a 0.
  EXPECT_EQ(ffb2_thread_snapshot(&copy), 0);

  // The wheel's own callbacks, with the recording host's clock standing.
  fake_host().haptic_device = 1;
  // The fake device must be described before ffb_wheel_open looks for it.
  fake_host().haptic_effects = k_haptic_constant | k_haptic_damper;
  kt_test::capture_log_begin();
  ffb_wheel_open(7, "W");
  const ffb2_io wheel = {m_read, m_apply, real_now, nullptr};
  ASSERT_EQ(ffb2_thread_start(&wheel), 1);
  // Waits on the thread's own step count, because g_real_applies counts only real_apply, which
  // this io does not use.
  EXPECT_TRUE(kt_test::wait_until([] {
    ffb2_stats stats;
    ffb2_thread_stats(&stats);
    return stats.steps > 2;
  }));
  ffb2_thread_stop();
  (void)kt_test::capture_log_end();
  EXPECT_FALSE(ffb2_thread_running());
}

}  // namespace
