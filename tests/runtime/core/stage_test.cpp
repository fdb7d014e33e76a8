/*
 * Drives the per-field time diagnostic through its switches, its accumulators and its printed
 * report, and compares exact text and tick counts. The fixture replaces both clocks with globals,
 * so a test moves time by assignment: microseconds for a field's wall time, stamps for the finer
 * split. A typical test runs kt_stage_init through start(), adds stage time, advances the clock,
 * closes each field with kt_stage_field and captures what kt_stage_report prints. The diagnostic's
 * state is global, so the fixture ends each test by initialising it again with the switches unset.
 */
#include "runtime/core/stage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/runtime/switch_env.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// ---- clock -----------------------------------------------------------------

uint64_t wide_reference_us(uint64_t count, uint64_t frequency) {
  // The product needs at most 84 bits, so it cannot overflow, and the quotient fits the cast back
  // for the frequencies in the table. A frequency of 0 must not reach this division.
  return uint64_t((unsigned __int128)count * 1000000u / frequency);
}

TEST(StageClock, ConversionIsExactFarAbove2To44) {
  // count * 1,000,000 no longer fits 64 bits from about 2^44 on.
  struct Case {
    // Rounding is down: at 1000000000 counts a second, 999 counts give 0 us and 1000 give 1. In
    // the last case the whole quotient is 0, so the result, 999999, comes from the remainder
    // alone.
    uint64_t count, frequency;
  } cases[] = {
      {0, 1000000000},
      {999, 1000000000},
      {1000, 1000000000},
      {(1ull << 44) + 123456789, 1000000000},
      {(1ull << 50) + 999999999, 1000000000},
      {UINT64_MAX, 1000000000},
      {UINT64_MAX, 3000000000},
      {(1ull << 62) + 1, 10000000},
      {UINT64_MAX - 1, UINT64_MAX},  // the remainder's product overflows 64 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(kt_stage_counts_to_us(c.count, c.frequency), wide_reference_us(c.count, c.frequency))
        << c.count << " / " << c.frequency;
  EXPECT_EQ(kt_stage_counts_to_us(12345, 0), 0u);
}

TEST(StageClock, IsMonotonic) {
  // At 3000000000 counts a second a microsecond is 3000 counts, so these 5000 steps cross at least
  // one change of the result.
  uint64_t base = (1ull << 45) + 17;
  for (uint64_t c = base; c < base + 5000; ++c)
    ASSERT_LE(kt_stage_counts_to_us(c - 1, 3000000000), kt_stage_counts_to_us(c, 3000000000)) << c;
  uint64_t last = kt_stage_now_us();
  EXPECT_GT(last, 0u);
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = kt_stage_now_us();
    ASSERT_GE(now, last);
    last = now;
  }
}

// ---- the diagnostic, on fake clocks ----------------------------------------

uint64_t g_fake_us;
uint64_t g_fake_stamp;
int g_stamp_reads;
uint64_t fake_us() { return g_fake_us; }
uint64_t fake_stamp() {
  ++g_stamp_reads;
  return g_fake_stamp;
}

const char* const k_switches[] = {"KT_STAGE", "KT_STAGE_FINE", "KT_STAGE_SPIKE_MS", "KT_STAGE_SPIKE_GUEST"};
using env_list = std::vector<std::pair<const char*, const char*>>;

class Stage : public testing::Test {
 protected:
  void SetUp() override {
    clear_switches();
    kt_stage_test_clocks(fake_us, fake_stamp);
    // Wall times are differences from this start: ten fields of 20000 us end at 1200000 and report
    // 20.00 ms each. It has to be set before start(), where the first window begins.
    g_fake_us = 1000000;
    g_fake_stamp = 0;
    g_stamp_reads = 0;
  }
  void TearDown() override {
    clear_switches();
    kt_stage_set_sound_snap(nullptr);
    kt_stage_set_mx_snap(nullptr);
    // kt_stage_init reads the switches again, so it comes after they are cleared and leaves the
    // diagnostic off.
    kt_stage_init();
    kt_stage_test_clocks(nullptr, nullptr);
  }
  static void clear_switches() {
    for (const char* name : k_switches) kt_test::set_switch(name, nullptr);
  }
  // Sets the switches and starts the diagnostic; returns what it printed.
  static std::string start(const env_list& env) {
    clear_switches();
    for (const auto& [name, value] : env) kt_test::set_switch(name, value);
    CaptureStderr();
    kt_stage_init();
    return GetCapturedStderr();
  }
  // One field: the stages get their parts, wall time passes, the field is
  // accounted.
  static void field(uint64_t n, uint64_t wall_us, const std::vector<std::pair<int, uint64_t>>& parts = {}) {
    for (const auto& [stage, us] : parts) kt_stage_add(stage, us);
    // The clock has to move before kt_stage_field, which takes the time since the previous field
    // as this one's. The parts do not move it, so wall time they leave uncovered shows as "other".
    g_fake_us += wall_us;
    kt_stage_field(n);
  }
  static std::string report(uint64_t n) {
    CaptureStderr();
    kt_stage_report(n);
    return GetCapturedStderr();
  }
  // The field numbers of the spike lines in a report.
  static std::vector<uint64_t> spike_fields(const std::string& text) {
    std::vector<uint64_t> fields;
    // 14 is the length of "[spike] field ", which puts strtoull on the number. The "[spike] ...
    // and N more" line lacks that text and is not picked up.
    for (size_t at = text.find("[spike] field "); at != std::string::npos;
         at = text.find("[spike] field ", at + 1))
      fields.push_back(std::strtoull(text.c_str() + at + 14, nullptr, 10));
    return fields;
  }
};

using StageSwitches = Stage;

TEST_F(StageSwitches, StageSwitchTurnsBothLevelsOnAndFineSwitchOnlyTurnsFineOff) {
  struct Case {
    env_list env;
    int stage_on, fine_on;
  } cases[] = {
      {{}, 0, 0},
      {{{"KT_STAGE", "1"}}, 1, 1},
      {{{"KT_STAGE", "yes"}}, 1, 1},
      {{{"KT_STAGE", "0"}}, 0, 0},
      {{{"KT_STAGE", "0x1"}}, 0, 0},
      {{{"KT_STAGE", "1"}, {"KT_STAGE_FINE", "0"}}, 1, 0},
      {{{"KT_STAGE", "1"}, {"KT_STAGE_FINE", "1"}}, 1, 1},
      {{{"KT_STAGE_FINE", "1"}}, 0, 0},
  };
  for (const Case& c : cases) {
    std::string printed = start(c.env);
    EXPECT_EQ(kt_stage_on(), c.stage_on) << printed;
    EXPECT_EQ(kt_fine_on(), c.fine_on) << printed;
    EXPECT_EQ(printed.empty(), c.stage_on == 0) << printed;
  }
}

int g_snap_calls;
void counting_snap(uint64_t* busy_us, uint64_t* fields) {
  ++g_snap_calls;
  *busy_us = 0;
  *fields = 0;
}

TEST_F(Stage, SwitchedOffEntryPointsChangeNothingPrintNothingAndNeverReadTheCounter) {
  EXPECT_EQ(start({}), "");
  g_snap_calls = 0;
  kt_stage_set_sound_snap(counting_snap);
  kt_stage_set_mx_snap(counting_snap);
  CaptureStderr();
  for (uint64_t f = 1; f <= 500; ++f) {
    kt_gsub_pause();
    kt_stage_add(k_stage_guest, 5000);
    kt_fine_add(k_fine_dsp, 5);
    kt_dsub_add(k_dsub_tex, 5, 5);
    kt_gsub_push(k_fine_dev);
    kt_gsub_pop();
    g_fake_us += 30000;  // every field a spike if anything looked
    kt_stage_field(f);
    kt_gsub_resume();
  }
  kt_stage_report(500);
  EXPECT_EQ(GetCapturedStderr(), "");
  // SetUp zeroed this count before start(), so kt_stage_init is held to no reads as well as the
  // loop.
  EXPECT_EQ(g_stamp_reads, 0);
  EXPECT_EQ(g_snap_calls, 0);
  for (int i = 0; i < k_stage_count; ++i) EXPECT_EQ(kt_stage_us(i), 0u) << kt_stage_name(i);
  for (int i = 0; i < k_fine_count; ++i) EXPECT_EQ(kt_fine_ticks(i), 0u) << kt_fine_name(i);
  EXPECT_EQ(kt_dsub_ticks(k_dsub_tex), 0u);
  EXPECT_EQ(kt_dsub_bytes(k_dsub_tex), 0u);
}

using StageReport = Stage;

TEST_F(StageReport, LineGivesEachStageAndTheRestPerFieldOverItsOwnWindow) {
  start({{"KT_STAGE", "1"}, {"KT_STAGE_FINE", "0"}});
  for (uint64_t f = 1; f <= 10; ++f)
    field(f, 20000, {{k_stage_guest, 12000}, {k_stage_render, 3000}, {k_stage_sound, 1000}, {k_stage_draw, 2000}});
  EXPECT_EQ(report(10),
            "[stage] fields 1-10: 20.00 ms/field (50.0 fields/s): guest 12.00 render 3.00 hash_build 0.00 "
            "hash 0.00 hook 0.00 sound 1.00 poll 0.00 draw 2.00 other 2.00\n");
  // A field that is not past the last report prints nothing.
  EXPECT_EQ(report(10), "");
  EXPECT_EQ(report(9), "");

  // Render, sound and draw fall back to 0.00 in this window, since the report takes only what was
  // added after the last one. Other is 10000 - 4000 - 500 = 5500 us.
  for (uint64_t f = 11; f <= 15; ++f) field(f, 10000, {{k_stage_guest, 4000}, {k_stage_hash, 500}});
  EXPECT_EQ(report(15),
            "[stage] fields 11-15: 10.00 ms/field (100.0 fields/s): guest 4.00 render 0.00 hash_build 0.00 "
            "hash 0.50 hook 0.00 sound 0.00 poll 0.00 draw 0.00 other 5.50\n");
}

// Running totals: the test only adds to them, and the report has to subtract what it saw last
// time.
uint64_t g_board_busy_us, g_board_fields, g_mx_busy_us, g_mx_fields;
void board_snap(uint64_t* busy_us, uint64_t* fields) {
  *busy_us = g_board_busy_us;
  *fields = g_board_fields;
}
void mixer_snap(uint64_t* busy_us, uint64_t* fields) {
  *busy_us = g_mx_busy_us;
  *fields = g_mx_fields;
}

TEST_F(StageReport, SoundThreadsFiguresCoverOnlyTheWindow) {
  start({{"KT_STAGE", "1"}, {"KT_STAGE_FINE", "0"}});
  kt_stage_set_sound_snap(board_snap);
  kt_stage_set_mx_snap(mixer_snap);
  // The busy share is taken of the window's wall time, 10 * 20000 = 200000 us, so 50000 is 25 %.
  // Time per field divides by the thread's own field count: 100000 us over 8 fields is 12.50 ms,
  // not 10.00.
  struct Window {
    uint64_t board_busy_us, board_fields, mx_busy_us, mx_fields;
    const char* tail;
  } windows[] = {
      {50000, 10, 20000, 10, " | board thread 5.00 ms/field (10 fields, 25 % busy) | dmb thread 2.00 ms/field (10 % busy)\n"},
      {100000, 8, 40000, 10, " | board thread 12.50 ms/field (8 fields, 50 % busy) | dmb thread 4.00 ms/field (20 % busy)\n"},
  };
  uint64_t f = 0;
  for (const Window& w : windows) {
    for (int i = 0; i < 10; ++i) field(++f, 20000);
    g_board_busy_us += w.board_busy_us;
    g_board_fields += w.board_fields;
    g_mx_busy_us += w.mx_busy_us;
    g_mx_fields += w.mx_fields;
    std::string line = report(f);
    std::string tail = w.tail;
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  }
}

using StageSpikes = Stage;

TEST_F(StageSpikes, FieldsOverTheThresholdAreListedOnceWithTheirStages) {
  start({{"KT_STAGE", "1"}, {"KT_STAGE_FINE", "0"}});
  field(1, 10000);
  field(2, 30000, {{k_stage_guest, 20000}, {k_stage_render, 5000}});
  field(3, 24000);  // at the threshold, not over it
  field(4, 25000, {{k_stage_draw, 1000}, {k_stage_hash, 2000}});
  std::string out = report(4);
  std::string spikes = out.substr(out.find('\n') + 1);
  // Hash time has no place of its own on a spike line but is still kept out of other: field 4
  // gives 25 - 1 - 2 = 22.
  EXPECT_EQ(spikes,
            "[spike] field 2: 30.0 ms = guest 20.0 (code 0.0 dev 0.0 r3d 0.0 isr 0.0 vwait 0.0) render 5.0 "
            "hook 0.0 sound 0.0 poll 0.0 draw 0.0 (the hand-over and the pacing wait) other 5.0\n"
            "[spike] field 4: 25.0 ms = guest 0.0 (code 0.0 dev 0.0 r3d 0.0 isr 0.0 vwait 0.0) render 0.0 "
            "hook 0.0 sound 0.0 poll 0.0 draw 1.0 (the hand-over and the pacing wait) other 22.0\n");
  // An ordinary field after the report shows that the listed spikes were dropped with their
  // window.
  field(5, 10000);
  EXPECT_EQ(spike_fields(report(5)), std::vector<uint64_t>{});
}

TEST_F(StageSpikes, BeyondFortyEightAWindowOnlyCountsThem) {
  start({{"KT_STAGE", "1"}, {"KT_STAGE_FINE", "0"}});
  // All fifty pass 24 ms. The earliest 48 are kept, so the last one listed is field 48, and 49 and
  // 50 are only counted.
  for (uint64_t f = 1; f <= 50; ++f) field(f, 30000);
  std::string out = report(50);
  EXPECT_EQ(spike_fields(out).size(), size_t(k_stage_spikes_kept));
  EXPECT_EQ(spike_fields(out).back(), 48u);
  std::string more = "[spike] ... and 2 more fields over 24 ms in this window\n";
  EXPECT_EQ(out.substr(out.size() - more.size()), more);

  field(51, 30000);
  out = report(51);
  EXPECT_EQ(spike_fields(out), std::vector<uint64_t>{51});
  EXPECT_EQ(out.find("more fields"), std::string::npos);
}

TEST_F(StageSpikes, SwitchesMoveTheThresholdOrHoldGuestTimeAgainstIt) {
  // The fields straddle the limit in force: 24.4 and 24.6 ms tell 24.5 from 24. In the guest-time
  // case field 1 has the longer wall time but only 10 ms of guest, so field 2 alone is a spike. A
  // value that cannot be read whole leaves 24 ms in place: with "50ms" a 30 ms field is still
  // listed.
  struct Case {
    const char* name;
    env_list env;
    std::vector<std::pair<uint64_t, uint64_t>> fields;  // wall and guest us
    std::vector<uint64_t> spikes;
    bool warns;
  } cases[] = {
      {"threshold 50", {{"KT_STAGE_SPIKE_MS", "50"}}, {{40000, 0}, {60000, 0}}, {2}, false},
      {"fractional threshold", {{"KT_STAGE_SPIKE_MS", "24.5"}}, {{24400, 0}, {24600, 0}}, {2}, false},
      {"guest time", {{"KT_STAGE_SPIKE_GUEST", "1"}}, {{40000, 10000}, {30000, 25000}}, {2}, false},
      {"guest switch 0 keeps wall time", {{"KT_STAGE_SPIKE_GUEST", "0"}}, {{40000, 10000}}, {1}, false},
      {"unreadable threshold", {{"KT_STAGE_SPIKE_MS", "fast"}}, {{23000, 0}, {25000, 0}}, {2}, true},
      {"negative threshold", {{"KT_STAGE_SPIKE_MS", "-5"}}, {{23000, 0}, {25000, 0}}, {2}, true},
      {"trailing junk", {{"KT_STAGE_SPIKE_MS", "50ms"}}, {{30000, 0}}, {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_list env = c.env;
    env.push_back({"KT_STAGE", "1"});
    std::string printed = start(env);
    EXPECT_EQ(printed.find("KT_STAGE_SPIKE_MS=") != std::string::npos, c.warns) << printed;
    // Numbering starts at 1 again for each case. That works because kt_stage_init forgets the last
    // reported field; otherwise the report would print nothing for a number not past it.
    uint64_t f = 0;
    for (const auto& [wall, guest] : c.fields) field(++f, wall, {{k_stage_guest, guest}});
    EXPECT_EQ(spike_fields(report(f)), c.spikes);
  }
}

using StageFine = Stage;

TEST_F(StageFine, GuestTimeGoesToTheTopOfTheStackAndStopsWhilePaused) {
  start({{"KT_STAGE", "1"}});
  ASSERT_EQ(kt_fine_on(), 1);
  // The time since the previous step goes to whatever was on top before the operation, or to code
  // when the stack is empty. Push and pop still change the stack while paused, so r3d is charged
  // from the resume at 2000, not from its push at 1100.
  struct Step {
    uint64_t stamp;
    void (*op)();
  } steps[] = {
      {100, [] { kt_gsub_push(k_fine_dev); }},     // code 100
      {150, [] { kt_gsub_push(k_fine_isr); }},     // dev 50
      {190, [] { kt_gsub_pop(); }},                // isr 40
      {200, [] { kt_gsub_pop(); }},                // dev 10
      {260, [] { kt_gsub_pause(); }},              // code 60
      {1000, [] { kt_gsub_pause(); }},             // already paused
      {1100, [] { kt_gsub_push(k_fine_r3d); }},    // paused: nothing charged
      {2000, [] { kt_gsub_resume(); }},
      {2030, [] { kt_gsub_pop(); }},               // r3d 30
      {2050, [] { kt_gsub_push(k_fine_drv); }},    // not a guest sub-stage
      {2080, [] { kt_gsub_pop(); }},               // empty stack
      {2100, [] { kt_gsub_pause(); }},             // code 70
  };
  for (const Step& s : steps) {
    g_fake_stamp = s.stamp;
    s.op();
  }
  // 100 before the first push, 60 after the stack emptied and 70 at the end, where the drv push
  // and the extra pop do not interrupt it.
  EXPECT_EQ(kt_fine_ticks(k_fine_code), 230u);
  EXPECT_EQ(kt_fine_ticks(k_fine_dev), 60u);
  EXPECT_EQ(kt_fine_ticks(k_fine_isr), 40u);
  EXPECT_EQ(kt_fine_ticks(k_fine_r3d), 30u);
  EXPECT_EQ(kt_fine_ticks(k_fine_vwait), 0u);
  EXPECT_EQ(kt_fine_ticks(k_fine_drv), 0u);
}

TEST_F(StageFine, PushOntoAFullStackIsLostAndItsPopLeavesTheStackInStep) {
  start({{"KT_STAGE", "1"}});
  for (int i = 0; i < k_gsub_depth - 1; ++i) kt_gsub_push(k_fine_dev);
  kt_gsub_push(k_fine_isr);  // the sixteenth entry
  kt_gsub_push(k_fine_vwait);
  EXPECT_EQ(kt_gsub_lost(), 1u);
  // If the lost push's pop removed a real entry, isr would stop at 10 ticks and dev would be
  // charged the other 30.
  g_fake_stamp = 10;
  kt_gsub_pop();  // the lost vwait: isr stays on top
  g_fake_stamp = 40;
  kt_gsub_pop();
  EXPECT_EQ(kt_fine_ticks(k_fine_isr), 40u);
  EXPECT_EQ(kt_fine_ticks(k_fine_vwait), 0u);
  EXPECT_EQ(kt_fine_ticks(k_fine_dev), 0u);
}

TEST_F(StageFine, ReportSplitsGuestAndSoundTimeAtTheMeasuredTickRate) {
  constexpr uint64_t ticks_per_us = 3;
  const uint64_t start_us = g_fake_us;
  start({{"KT_STAGE", "1"}});
  // Field 1 is a spike, with 5 ms of device time in its guest time.
  kt_gsub_push(k_fine_dev);
  // 15000 ticks at 3 a microsecond are 5000 us: 5.0 ms in field 1's spike line and 0.50 ms a field
  // over ten.
  g_fake_stamp = 15000;
  kt_gsub_pop();
  // Without the pause, the stamps set in the loop would be charged to code, which the report gives
  // as 0.00.
  kt_gsub_pause();
  kt_fine_add(k_fine_dsp, 30000);
  kt_fine_add(k_fine_mix, 60000);
  for (uint64_t f = 1; f <= 10; ++f) {
    uint64_t wall = f == 1 ? 30000 : 20000;
    kt_stage_add(k_stage_guest, 12000);
    g_fake_us += wall;
    // Stamp and wall clock keep a fixed ratio, which the report measures as 3.0 ticks/us. The
    // first value, 90000, lies past the 15000 already used, so the stamp never goes back.
    g_fake_stamp = (g_fake_us - start_us) * ticks_per_us;
    kt_stage_field(f);
  }
  // Guest 12.00 comes from kt_stage_add and its parts from ticks, so code and dev need not add up
  // to it. The mean is (30 + 9 * 20) / 10 = 21.00 ms.
  EXPECT_EQ(report(10),
            "[stage] fields 1-10: 21.00 ms/field (47.6 fields/s): guest 12.00 render 0.00 hash_build 0.00 "
            "hash 0.00 hook 0.00 sound 0.00 poll 0.00 draw 0.00 other 9.00\n"
            "[spike] field 1: 30.0 ms = guest 12.0 (code 0.0 dev 5.0 r3d 0.0 isr 0.0 vwait 0.0) render 0.0 "
            "hook 0.0 sound 0.0 poll 0.0 draw 0.0 (the hand-over and the pacing wait) other 18.0\n"
            "[stage+] fields 1-10: guest 12.00 = code 0.00 dev 0.50 r3d 0.00 isr 0.00 vwait 0.00 | sound ~3.00: "
            "drv 0.00 voices 0.00 dsp 1.00 efx 0.00 dmb 0.00 mix 2.00 | 3.0 ticks/us\n");
}

TEST_F(StageFine, SoundThreadsAddWithoutLosingTicks) {
  start({{"KT_STAGE", "1"}});
  constexpr int threads = 4, adds = 100000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([] {
      // The threads add to the same counters at once; an addition made of a separate load and
      // store could lose some of the 400000.
      for (int i = 0; i < adds; ++i) {
        kt_fine_add(k_fine_dsp, 1);
        kt_dsub_add(k_dsub_tex, 2, 64);
      }
    });
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(kt_fine_ticks(k_fine_dsp), uint64_t(threads) * adds);
  EXPECT_EQ(kt_dsub_ticks(k_dsub_tex), uint64_t(threads) * adds * 2);
  EXPECT_EQ(kt_dsub_bytes(k_dsub_tex), uint64_t(threads) * adds * 64);
}

}  // namespace
