// The MODERN receive on a bare session: which frame of a sender a block
// read shows (by the schedule, the sender's one-way sample and jitter, its
// held frames and its state changes), a sender that stops, the arrival
// timing behind the sample, the schedule's history and pacing, and the end
// lines.
#include "link/modern/modern_receive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "link/transport/packets.h"
#include "tests/link/modern/modern_fixture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

class ModernReceive : public ModernSession {};

// ---- the frame a read shows -----------------------------------------------------------

TEST_F(ModernReceive, AReadTakesTheFrameTheScheduleAndTheSampleChoose) {
  struct choice_case {
    const char* name;
    bool playing;
    uint32_t current, first, latest;
    std::vector<uint32_t> held;  // fields of unit 2 in the ring
    uint32_t state_change_at;    // 0 none: the state bytes change from this field on
    double a, jitter;            // a < 0: no sample
    double t;                    // the schedule position
    uint32_t shown;
    uint64_t advances, holds, skipped, stops;
  };
  auto range = [](uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t f = from; f <= to; ++f) v.push_back(f);
    return v;
  };
  std::vector<uint32_t> gap = range(5, 20);
  gap.erase(gap.begin() + 6, gap.begin() + 8);  // 11 and 12 lost
  const choice_case cases[] = {
      {"the first read jumps to the latest", false, 0, 0, 10, range(0, 10), 0, -1, 0, 30, 10, 1, 0, 0, 0},
      {"the target trails the schedule by the sample", true, 5, 0, 20, range(5, 20), 0, 3, 0, 15.5, 12, 1, 0, 6, 0},
      {"jitter rounds up", true, 5, 0, 20, range(5, 20), 0, 3, 2.3, 15.5, 9, 1, 0, 3, 0},
      {"jitter gives up at most 6 fields", true, 5, 0, 20, range(5, 20), 0, 3, 9, 15.5, 6, 1, 0, 0, 0},
      {"a lost target shows the last frame before it", true, 5, 0, 20, gap, 0, 3, 0, 15.5, 10, 1, 0, 4, 0},
      {"nothing after the current frame holds", true, 5, 0, 20, {5, 20}, 0, 3, 0, 15.5, 5, 0, 1, 0, 0},
      {"a target not beyond the current frame holds", true, 5, 0, 20, range(5, 20), 0, 3, 0, 7.5, 5, 0, 1, 0, 0},
      {"a state change stops the scan", true, 5, 0, 20, range(5, 20), 8, 3, 0, 15.5, 8, 1, 0, 2, 1},
      {"a state change at the target is no stop", true, 5, 0, 20, range(5, 20), 12, 3, 0, 15.5, 12, 1, 0, 6, 0},
      {"62 behind jumps to the newest up to the target", true, 0, 0, 70, range(9, 70), 0, 3, 0, 43.5, 40, 1, 0, 0, 0},
      {"a jump with nothing held in reach shows the latest field", false, 0, 0, 70, {0, 1}, 0, -1, 0, 80, 70, 1, 0,
       0, 0},
  };
  for (const choice_case& c : cases) {
    start(2, 1);
    for (uint32_t f : c.held) plant_frame(2, modern_frame(f, f >= c.state_change_at && c.state_change_at ? 9 : 1));
    md_sender& r = *md_sender_of(2);
    r.seen = 1;
    r.first = c.first;
    r.latest = c.latest;
    r.playing = c.playing;
    r.current = c.current;
    for (uint8_t& b : r.current_state) b = 1;
    r.a_valid = c.a >= 0;
    r.a = c.a;
    r.jitter = c.jitter;
    position_at(c.t);
    uint8_t block[k_ring_block_bytes];
    EXPECT_EQ(md_block_recv(0, block), k_ring_ready) << c.name;
    EXPECT_EQ(r.current, c.shown) << c.name;
    const link_frame* shown = link_sess_frame(2, c.shown);
    EXPECT_EQ(block[0], shown ? uint8_t(c.shown) : 0) << c.name << ": the shown frame's block, zeros for none";
    EXPECT_EQ(r.advances, c.advances) << c.name;
    EXPECT_EQ(r.holds, c.holds) << c.name;
    EXPECT_EQ(r.skipped, c.skipped) << c.name;
    EXPECT_EQ(r.stops, c.stops) << c.name;
    EXPECT_EQ(r.playing, 1) << c.name;
  }
}

TEST_F(ModernReceive, EveryStateChangeIsShownInTurnWhenFramesComeFast) {
  // The sender is far ahead: each read may go to field 20, but stops at the
  // first frame of each new state.
  for (uint32_t f = 0; f <= 20; ++f) plant_frame(2, modern_frame(f, uint8_t(f < 4 ? 1 : f < 7 ? 2 : 3)));
  md_sender& r = *md_sender_of(2);
  r.seen = 1;
  r.latest = 20;
  r.playing = 1;
  r.current = 0;
  for (uint8_t& b : r.current_state) b = 1;
  position_at(100);
  std::vector<uint32_t> shown;
  for (int read = 0; read < 3; ++read) {
    uint8_t block[k_ring_block_bytes];
    (void)md_block_recv(0, block);
    shown.push_back(r.current);
  }
  EXPECT_EQ(shown, (std::vector<uint32_t>{4, 7, 20}));
  EXPECT_EQ(r.stops, 2u);
}

TEST_F(ModernReceive, ThisUnitAndAParkedUnitShowTheirFrameOfTheFieldBefore) {
  start(3, 2);
  plant_frame(2, modern_frame(4));
  plant_frame(3, modern_frame(4));
  link_sess_unit_state(3)->parked = 1;
  link_sess_unit_state(3)->park_field = 10;
  S.field = 5;
  uint8_t block[k_ring_block_bytes];
  // Ring index 2 is this unit itself, index 1 unit 3 (parked).
  ASSERT_EQ(ls_ring_unit(2, 3, 2), 2);
  ASSERT_EQ(ls_ring_unit(2, 3, 1), 3);
  (void)md_block_recv(2, block);
  EXPECT_EQ(block[0], 4);
  (void)md_block_recv(1, block);
  EXPECT_EQ(block[0], 4);
  S.cut = 1;
  EXPECT_EQ(md_block_recv(1, block), k_ring_wait);
  uint8_t token[k_ring_token_bytes];
  EXPECT_EQ(md_token_recv(token), k_ring_wait);
}

TEST_F(ModernReceive, TheTokenIsTheOneThisBoardSentAndEndedFromTheEndField) {
  const uint8_t sent[k_ring_token_bytes] = {1, 2, 3, 4, 5, 6, 7, 8};
  ls_token_send(&S, sent);
  uint8_t token[k_ring_token_bytes] = {};
  EXPECT_EQ(ls_token_recv(&S, token), k_ring_ready);
  EXPECT_EQ(std::vector<uint8_t>(token, token + 8), std::vector<uint8_t>(sent, sent + 8));
  S.end_field = 0;
  EXPECT_EQ(ls_token_recv(&S, token), k_ring_ended);
}

// ---- the timers of a presented block ----------------------------------------------------------

TEST_F(ModernReceive, RunningTimersAreAgedByTheFieldsABlockLagsOnlyWhenSwitchedOn) {
  struct timers_case {
    const char* name;
    const char* timers;
    bool clocks_run;
    double t;
    int countdown;
    int32_t race_clock;
    uint64_t aged, passed;
  } cases[] = {
      {"off: passed through", nullptr, true, 12.5, 92, 492, 0, 1},
      {"on: aged by the 4 fields it lags", "1", true, 12.5, 88, 488, 1, 0},
      {"on, but the clocks stand", "1", false, 12.5, 92, 492, 0, 1},
      {"on, but the block does not lag", "1", true, 8.5, 92, 492, 0, 1},
  };
  for (const timers_case& c : cases) {
    scoped_switch timers("KT_LINK_TIMERS", c.timers);
    start(2, 1);
    for (uint32_t f = 0; f <= 8; ++f) {
      link_frame frame = modern_frame(f, 1);
      const uint32_t run = c.clocks_run ? f : 0;
      tql_put32(frame.block + k_block_at_countdown, uint32_t(100 - run) << 16 | (frame.block[12] | frame.block[13] << 8));
      tql_put32(frame.block + k_block_at_race_clock, uint32_t(500 - run));
      link_block_seal(frame.block);
      plant_frame(2, frame);
    }
    md_sender& r = *md_sender_of(2);
    r.seen = 1;
    r.latest = 8;
    position_at(c.t);
    uint8_t block[k_ring_block_bytes];
    (void)md_block_recv(0, block);
    ASSERT_EQ(r.current, 8u) << c.name;
    const int shift = c.clocks_run ? 0 : 8;  // standing clocks keep their field-0 values
    EXPECT_EQ(link_block_countdown(block), c.countdown + shift) << c.name;
    EXPECT_EQ(link_block_race_clock(block), c.race_clock + shift) << c.name;
    EXPECT_EQ(link_block_word(block, k_block_at_checksum), link_block_checksum(block)) << c.name << ": sealed";
    EXPECT_EQ(MD.timers_aged, c.aged) << c.name;
    EXPECT_EQ(MD.timers_passed, c.passed) << c.name;
  }
}

// ---- a sender that stops ----------------------------------------------------------------------

TEST_F(ModernReceive, ASenderThatStopsIsHeldAndItsCarExtrapolated) {
  // Unit 2 drives at 0.5 m a field, its frames arriving in the field they
  // were made; then it falls silent.
  std::vector<double> shown_x;
  for (uint32_t f = 0; f < 30; ++f) {
    if (f < 10) arrive(2, modern_frame(f, 1, 0.5 * f, 0.5));
    const std::vector<uint8_t> block = field();
    shown_x.push_back(car_x(block.data()));
  }
  const md_sender& r = *md_sender_of(2);
  EXPECT_EQ(r.current, 9u) << "the last frame stays shown";
  EXPECT_GE(r.holds, 19u);
  // While the sender sent, the car is shown where it will be; once silent it
  // goes on moving 0.5 m a field until the extrapolation's cap.
  for (size_t f = 11; f < 20; ++f) EXPECT_NEAR(shown_x[f] - shown_x[f - 1], 0.5, 1e-6) << f;
  EXPECT_EQ(shown_x[29], shown_x[28]) << "capped: the car stands";
  EXPECT_EQ(r.frozen, 1);
  EXPECT_GT(r.dr.capped, 0u);
}

// ---- the arrival timing --------------------------------------------------------------------------

TEST_F(ModernReceive, ArrivalsGiveTheLeastLatenessAndAJitterDepth) {
  position_at(20);
  md_sender& r = *md_sender_of(2);
  struct arrival {
    uint32_t field;
    double a, jitter;
  } arrivals[] = {
      {17, 3.0, 0.0},    // the first sets the sample
      {18, 2.0, 0.0},    // less late: the sample follows, no excess
      {16, 2.0, 2.0},    // 4 late: an excess of 2 raises the depth
      {17, 2.0, 1.998},  // an excess within the depth lowers it a little
  };
  for (const arrival& a : arrivals) {
    const link_frame frame = modern_frame(a.field);
    md_arrival(2, &frame);
    EXPECT_EQ(r.a_valid, 1);
    EXPECT_DOUBLE_EQ(r.a, a.a) << a.field;
    EXPECT_NEAR(r.jitter, a.jitter, 1e-12) << a.field;
  }
  EXPECT_EQ(r.latest, 18u);
  EXPECT_EQ(r.first, 17u);
  EXPECT_EQ(r.frames, 4u);
  EXPECT_DOUBLE_EQ(r.arrival_position, 20.0) << "noted at the newest field's arrival";
  // Eight more in the same window, all beyond the sample + 6: the older
  // windows' least no longer stands.
  net_fake_advance_us(600000);
  position_at(100);
  const link_frame late = modern_frame(90);
  for (uint32_t i = 0; i < 9; ++i) md_arrival(2, &late);
  EXPECT_EQ(r.resets, 1u);
  EXPECT_DOUBLE_EQ(r.a, 10.0);
  EXPECT_LT(r.jitter, 0.01);
}

TEST_F(ModernReceive, AFrameGivesItsCarToDeadReckoningAndAClockReportSmooths) {
  arrive(2, modern_frame(3, 1, 42.0, 0));
  md_sender& r = *md_sender_of(2);
  EXPECT_EQ(r.dr.now.count, 1);
  EXPECT_EQ(r.dr.now.field[0], 3u);
  EXPECT_DOUBLE_EQ(r.dr.now.sample[0].x, 42.0);
  md_clock_sample(2, 4.0);
  EXPECT_EQ(r.b_valid, 1);
  EXPECT_EQ(r.lag_set, r.a_valid) << "the smoothing runs only with sample a";
}

TEST_F(ModernReceive, TheDeadReckoningLogFollowsItsHeaderWithEveryTargetSampleAndPicture) {
  scratch_dir dir("modern_drlog");
  const std::string path = dir / "dr.txt";
  {
    scoped_switch log("KT_LINK_DRLOG", path.c_str());
    start(2, 1);
    for (uint32_t f = 0; f < 3; ++f) {
      arrive(2, modern_frame(f, 1, f, 1));
      (void)field();
    }
    md_dr_log_close();
  }
  std::ifstream in(path);
  std::string line;
  std::map<char, int> kinds;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.rfind("# unit 1 units 2 period_us 17384.0", 0), 0u) << line;
  while (std::getline(in, line)) kinds[line[0]]++;
  EXPECT_EQ(kinds['A'], 3);
  EXPECT_EQ(kinds['V'], 3);
  EXPECT_EQ(kinds['T'], 3);
  EXPECT_EQ(kinds['P'], 3);
}

// ---- the schedule -----------------------------------------------------------------------------------

TEST_F(ModernReceive, SixteenLateFieldEndsInARowRestartTheSchedule) {
  const double period = MD.set.period_us;
  md_field_end();  // field 0 at its time: the origin
  const double origin = MD.origin;
  for (int late = 1; late <= 16; ++late) {
    S.field++;
    net_fake_set_us(uint64_t(origin + double(S.field) * period + 7 * period));
    md_field_end();
    EXPECT_EQ(MD.restarts, late == 16 ? 1u : 0u) << late;
  }
  EXPECT_DOUBLE_EQ(MD.origin, origin + 7 * period) << "the late value alone";
  // One in time clears a late run.
  S.field++;
  net_fake_set_us(uint64_t(MD.origin + double(S.field) * period));
  md_field_end();
  EXPECT_EQ(MD.late_run, 0);
}

uint64_t g_yields;
void step_clock() {
  g_yields++;
  net_fake_advance_us(1000);
}

TEST_F(ModernReceive, PacingWaitsForTheNextFieldAndReAnchorsWhenFarBehind) {
  MD.set.paced = 1;
  md_set_yield(step_clock);
  const uint64_t anchor = net_fake_now_us();
  const double period = MD.set.period_us;
  g_yields = 0;
  md_field_end();
  EXPECT_GE(double(net_fake_now_us()), double(anchor) + period) << "field 1 is not due before its time";
  EXPECT_EQ(g_yields, 18u);
  S.field++;
  // Two periods late: counted, no wait.
  g_yields = 0;
  net_fake_set_us(uint64_t(double(anchor) + 4 * period));
  md_field_end();
  EXPECT_EQ(MD.late_paces, 1u);
  EXPECT_EQ(g_yields, 0u);
  EXPECT_EQ(MD.reanchors, 0u);
  S.field++;
  // More than 6 periods behind: a new anchor, never a race to catch up.
  net_fake_set_us(uint64_t(double(anchor) + 12 * period));
  md_field_end();
  EXPECT_EQ(MD.reanchors, 1u);
  EXPECT_EQ(MD.anchor_field, 3u);
  EXPECT_EQ(MD.anchor_us, net_fake_now_us());
  EXPECT_EQ(g_yields, 0u);
  S.field++;
  g_yields = 0;
  md_field_end();
  EXPECT_GE(double(net_fake_now_us()), double(MD.anchor_us) + period) << "paced from the new anchor";
  EXPECT_GT(g_yields, 0u);
}

// ---- the session's end ------------------------------------------------------------------------------

TEST_F(ModernReceive, TheEndLinesCountWhatTheReceiveDid) {
  for (uint32_t f = 0; f < 5; ++f) {
    arrive(2, modern_frame(f, 1, f, 1));
    (void)field();
  }
  const std::string lines = log_of([] { md_end_lines(); });
  EXPECT_NE(lines.find("[link] MODERN: clock schedule restarted 0 times; running timers aged in 0 presented packets "
                       "(5 passed through) (off: KT_LINK_TIMERS=1 turns it on)\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[link] MODERN: live from field 0 to 5, pace late 0 fields, re-anchored 0 times; "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[link] MODERN sender U2: 5 frames (0.00% of its fields missing), 0 after a newer packet"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[link] MODERN sender U2: road height on: 0 ballistic pictures, x/z differs from the model "
                       "without it by at most 0.000000000 m\n"),
            std::string::npos)
      << lines;
}

}  // namespace
}  // namespace kt_test
