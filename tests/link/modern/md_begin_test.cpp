// The MODERN field begin and the clock smoothing: who judges whose silence
// and when it parks or cuts (LAN and online, LEAVER PARK on and off, the
// time scale, the hub in trouble), the resends, the gone notices and clock
// messages on their timers, and the status text.
#include "link/modern/md_begin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/link/modern/modern_fixture.h"

namespace kt_test {
namespace {

// What the session sent through the hub's relay, and the hub's answers.
std::vector<message_bytes> g_relayed;
// The hub callbacks capture nothing, so what they count and answer lives in these globals.
// start_with_hub sets them back for each session, or one case's numbers would leak into the next.
int g_reports;
int g_trouble;
uint32_t g_round_trip_us;

int relay(const uint8_t* message, int length) {
  g_relayed.emplace_back(message, message + length);
  return 1;
}

class ModernBegin : public ModernSession {
 protected:
  // start empties neighbours_ before filling it, so the hub callbacks can go in only once it has
  // returned. A test that adds one of its own, such as hub_ended, must do so after this call too.
  void start_with_hub(int units, int unit, uint8_t flags = 0) {
    start(units, unit, flags);
    g_relayed.clear();
    g_reports = 0;
    g_trouble = 0;
    g_round_trip_us = 0;
    neighbours_.hub_relay = relay;
    neighbours_.hub_report = [] { g_reports++; };
    neighbours_.hub_trouble = [] { return g_trouble; };
    neighbours_.hub_round_trip_us = [] { return g_round_trip_us; };
  }
  int relayed_of_kind(uint8_t kind) const {
    int n = 0;
    // Byte 4 of a message is its kind. The size is tested first so that a short message is not
    // read past its end, and the whole condition adds 0 or 1.
    for (const message_bytes& m : g_relayed) n += m.size() > 5 && m[4] == kind;
    return n;
  }
  // Every unit heard now but `silent`, heard silent_ms of wall time ago.
  void silence(int silent, uint64_t silent_ms) {
    // All senders are marked first and the silent one overwritten after, so the order matters.
    // start puts the clock at 100 s, which leaves room for the longest silence used here, 60,000
    // ms, without the unsigned subtraction wrapping.
    const uint64_t now = net_fake_now_us();
    for (int u = 1; u <= S.units; ++u) md_sender_of(u)->arrival_us = now;
    md_sender_of(silent)->arrival_us = now - silent_ms * 1000;
  }
};

// ---- the clock smoothing --------------------------------------------------------------------

TEST_F(ModernBegin, ThetaSmoothsLagAndSkewAndHoldsAJumpForThreeSeconds) {
  // The lag is the mean of a and b, (2 + 4) / 2 = 3, and the skew half their difference, (4 - 2) /
  // 2 = 1. The first pair is taken whole, without smoothing.
  md_sender& r = *md_sender_of(2);
  r.a = 2;
  r.b = 4;
  md_theta(&r);
  EXPECT_DOUBLE_EQ(r.lag, 3);
  EXPECT_DOUBLE_EQ(r.skew, 1);
  r.a = 12;
  r.b = 14;
  md_theta(&r);
  EXPECT_DOUBLE_EQ(r.lag, 3) << "a jump of 10 waits";
  EXPECT_DOUBLE_EQ(r.skew, 1) << "0.2 x (1 - 1)";
  // The wait counts from the call that first saw the jump: 2,999 ms is still short of it, and 2 ms
  // more make 3,001, when the lag goes to 13 in one step.
  net_fake_advance_ms(2999);
  md_theta(&r);
  EXPECT_DOUBLE_EQ(r.lag, 3);
  net_fake_advance_ms(2);
  md_theta(&r);
  EXPECT_DOUBLE_EQ(r.lag, 13) << "the jump has lasted 3 s";
  // The new pair gives a lag of 13.5 and a skew of (14 - 13) / 2 = 0.5. The lag moves a tenth of
  // the way to 13.05, the skew a fifth of the way to 0.9.
  r.a = 13;
  md_theta(&r);
  EXPECT_DOUBLE_EQ(r.lag, 13 + 0.1 * (13.5 - 13)) << "a small step is followed by a tenth";
  EXPECT_DOUBLE_EQ(r.skew, 1 + 0.2 * (0.5 - 1));
}

// ---- silent units ------------------------------------------------------------------------------

TEST_F(ModernBegin, SilentUnitsAreParkedOrCutByWhoDecides) {
  // Several rows come in pairs, one at a limit and one a millisecond short of it, so a limit
  // counts as reached when the silence equals it. The wall time needed is the limit divided by the
  // scale: 2,000 / 0.5 = 4,000 ms.
  struct silence_case {
    const char* name;
    bool online, park, host, deciding;
    int unit, deciding_unit;
    double scale;
    bool trouble;
    int silent;
    uint64_t silent_ms;
    bool parked, cut;
  } cases[] = {
      {"a LAN host parks a guest silent for 2,000 ms", false, true, true, false, 1, 0, 1, false, 2, 2000, true, false},
      {"but not at 1,999 ms", false, true, true, false, 1, 0, 1, false, 2, 1999, false, false},
      {"and never cuts for it", false, true, true, false, 1, 0, 1, false, 2, 9000, true, false},
      {"time scale 0.5 parks at 4,000 ms of wall time", false, true, true, false, 1, 0, 0.5, false, 2, 4000, true,
       false},
      {"time scale 0.5 waits at 3,999 ms", false, true, true, false, 1, 0, 0.5, false, 2, 3999, false, false},
      {"a LAN guest ignores another guest", false, true, false, false, 2, 0, 1, false, 3, 60000, false, false},
      {"a LAN guest cuts when the host is silent for T", false, true, false, false, 2, 0, 1, false, 1, 5000, false,
       true},
      {"without LEAVER PARK a LAN unit cuts at T", false, false, true, false, 1, 0, 1, false, 3, 5000, false, true},
      {"without LEAVER PARK nothing before T", false, false, false, false, 2, 0, 1, false, 3, 4999, false, false},
      {"online the deciding unit parks at 4,500 ms", true, true, true, true, 1, 1, 1, false, 2, 4500, true, false},
      {"online unit 1 decides from the release on", true, true, true, false, 1, 1, 1, false, 2, 4500, true, false},
      {"online with the hub in trouble nothing is parked", true, true, true, true, 1, 1, 1, true, 2, 60000, false,
       false},
      {"online a follower cuts at T + 3,000 for the deciding unit", true, true, false, false, 2, 1, 1, false, 1, 8000,
       false, true},
      {"and not before", true, true, false, false, 2, 1, 1, false, 1, 7999, false, false},
      {"a follower judges no other unit", true, true, false, false, 2, 1, 1, false, 3, 60000, false, false},
      {"online without LEAVER PARK a unit before its race is parked", true, false, true, true, 1, 1, 1, false, 2, 4500,
       true, false},
  };
  for (const silence_case& c : cases) {
    // Each row gets a session of its own, so a parked unit or a cut ring is not carried into the
    // next. The roles are not arguments of the start and are written into S afterwards.
    start_with_hub(3, c.unit, c.park ? k_link_flag_leaver_park : 0);
    S.hub_mode = c.online;
    S.host = c.host;
    S.deciding = c.deciding;
    S.deciding_unit = c.deciding_unit;
    // This is the T of the row names. A follower waits 5,000 + 3,000 = 8,000 ms for the deciding
    // unit, which leaves that unit time to park others at 4,500 ms first.
    S.peer_timeout_ms = 5000;
    MD.set.time_scale = c.scale;
    g_trouble = c.trouble;
    link_sess_port_state(5, 0, 0);
    for (int u = 1; u <= 3; ++u) plant_frame(u, modern_frame(0));
    S.field = 1;
    // The clock does not move between this call and md_begin, so the silence judged is exactly
    // silent_ms.
    silence(c.silent, c.silent_ms);
    (void)log_of([] { md_begin(); });
    // Both outcomes are checked in each row, so a unit that is parked and also cuts the ring fails
    // the test.
    EXPECT_EQ(S.units_state[c.silent].parked, c.parked) << c.name;
    EXPECT_EQ(S.cut, c.cut) << c.name;
  }
}

TEST_F(ModernBegin, ACutIsLoggedWithTheTimeoutAndTheField) {
  start_with_hub(2, 2);
  S.peer_timeout_ms = 2000;
  S.field = 77;
  // The silence equals the timeout, which is enough for the cut; the log line takes its 2000 and
  // 77 from the session record.
  silence(1, 2000);
  EXPECT_EQ(log_of([] { md_begin(); }),
            "[link] unit 1 silent for KT_LINK_TIMEOUT_MS (2000 ms) at field 77: the ring is cut\n");
}

TEST_F(ModernBegin, TheHubEndingTheSessionCutsTheRing) {
  start_with_hub(2, 1);
  S.hub_mode = 1;
  neighbours_.hub_ended = [] { return 1; };
  S.field = 9;
  // The other unit is heard at this very moment, so only the hub's answer can be the cause of the
  // cut.
  silence(2, 0);
  EXPECT_EQ(log_of([] { md_begin(); }), "[link] the hub ended the session at field 9: the ring is cut\n");
  EXPECT_EQ(S.cut, 1);
}

// ---- resends, gone notices and the clock message ------------------------------------------------

TEST_F(ModernBegin, OwnFramesAreResentUpToDPlusTwoBack) {
  // The expected count is D + 2: 1 + 2 = 3 and 3 + 2 = 5. In the last row the field is 2009 - 9 =
  // 2,000 past the newest frame, and nothing goes out.
  struct resend_case {
    const char* name;
    int delay;
    bool others_parked;
    uint32_t field;
    uint64_t sent;
  } cases[] = {
      {"D 1: three frames", 1, false, 10, 3},
      {"D 3: five frames", 3, false, 10, 5},
      {"nobody to send to", 1, true, 10, 0},
      {"2,000 fields after the newest frame", 1, false, 2009, 0},
  };
  for (const resend_case& c : cases) {
    start_with_hub(2, 1);
    S.hub_mode = 1;
    S.delay = c.delay;
    // Ten own frames are more than the largest count expected, so the rule sets the number sent
    // and not a lack of frames. The newest field, 9, is then entered by hand to match.
    for (uint32_t f = 0; f < 10; ++f) plant_frame(1, modern_frame(f));
    plant_frame(2, modern_frame(0));
    MD.newest_own = 9;
    MD.newest_own_set = 1;
    S.field = c.field;
    S.units_state[2].parked = c.others_parked;
    silence(2, 0);
    (void)log_of([] { md_begin(); });
    // The counter is compared without a starting value, so each case relies on the new session
    // beginning at 0.
    EXPECT_EQ(S.frames_sent, c.sent) << c.name;
  }
}

TEST_F(ModernBegin, GoneNoticesAndClockReportsGoOutOnScaledTimers) {
  start_with_hub(3, 1, k_link_flag_leaver_park);
  S.hub_mode = 1;
  S.deciding = 1;
  MD.set.time_scale = 0.5;
  for (int u = 1; u <= 3; ++u) plant_frame(u, modern_frame(0));
  S.field = 1;
  (void)log_of([] { park_unit2(3, 1); });
  // Whatever the parking itself relayed is dropped, so that only the notices sent by md_begin are
  // counted.
  g_relayed.clear();
  // Three seconds of fields of 34.768 ms: notices every 500 ms, reports
  // every 1,000 ms, both at once at the first field.
  const uint64_t start = net_fake_now_us();
  while (net_fake_now_us() - start < 3000000) {
    // Marking the units as heard in each field keeps silence from parking another unit, whose
    // notices would spoil the count.
    silence(2, 0);
    md_begin();
    net_fake_advance_us(uint64_t(MD.set.period_us));
  }
  // The first field sends both. Before the 3 s are over five more notices fall due, from 500 to
  // 2,500 ms, and two more reports, at 1,000 and 2,000 ms.
  EXPECT_EQ(relayed_of_kind(k_link_msg_park), 6);
  EXPECT_EQ(g_reports, 3);
}

// This test has no fixture, since it needs a real LAN session with a peer that receives. It
// therefore sets up the MODERN state and resets the session itself.
TEST(ModernClockMessage, ALanUnitSendsItsSamplesToEveryUnit) {
  std::unique_ptr<lan_session> lan = lan_session::host(2, 1, k_link_flag_modern);
  ASSERT_TRUE(lan && lan->ok());
  md_clear();
  (void)log_of([] { md_session_setup(); });
  md_sender_of(2)->a = 2.5;
  md_sender_of(2)->a_valid = 1;
  md_sender_of(1)->a = 7;  // this unit's own entry is never sent
  md_sender_of(1)->a_valid = 1;
  // Without a fresh arrival time on the session's own clock, unit 2 could be judged silent in the
  // begin that should send the message.
  md_sender_of(2)->arrival_us = link_sess_now_us();
  md_begin();
  lan->peer(0).update();
  const std::vector<message_bytes> clocks = lan->peer(0).of_kind(k_link_msg_clock);
  ASSERT_EQ(clocks.size(), 1u);
  int32_t value = 0;
  ASSERT_TRUE(link_msg_clock_entry(clocks[0], 2, &value));
  // Samples travel as whole numbers of 1/1024: 2.5 x 1024 = 2560.
  EXPECT_EQ(value, 2560);
  for (int u : {1, 3, 8}) {
    ASSERT_TRUE(link_msg_clock_entry(clocks[0], u, &value));
    EXPECT_EQ(value, k_link_clock_none) << u;
  }
  link_sess_reset();
}

// ---- the status text ---------------------------------------------------------------------------------

TEST_F(ModernBegin, TheStatusTextNamesEveryOtherUnit) {
  start_with_hub(3, 1);
  md_sender& two = *md_sender_of(2);
  // The mean of 2 and 4 is 3 fields, and 3 x 17.384 ms gives the 52ms of the text. The jitter of
  // 1.2 is shown rounded up, as j2.
  two.a = 2;
  two.b = 4;
  two.a_valid = two.b_valid = 1;
  two.age = 1.3;
  two.jitter = 1.2;
  two.seen = 1;
  // Fields 0 to 9 make ten frames expected; nine came, so the text shows 10.0% missing.
  two.first = 0;
  two.latest = 9;
  two.frames = 9;
  for (int u = 1; u <= 3; ++u) plant_frame(u, modern_frame(0));
  S.field = 1;
  (void)log_of([] { park_unit2(3, 0); });
  silence(2, 0);
  md_begin();
  EXPECT_STREQ(link_sess_status(), "LINK MODERN 1/3  U2 52ms age 1.3 j2 10.0%  U3 ~0ms age 0.0 j0 0.0% PARKED");
  // Online, with the hub's round trip; rebuilt once a second only.
  S.hub_mode = 1;
  g_round_trip_us = 42600;
  md_begin();
  // The session is online by now, but less than a second has passed and the earlier text still
  // stands. rfind from position 0 tests how the text starts.
  EXPECT_EQ(std::string(link_sess_status()).rfind("LINK MODERN", 0), 0u);
  net_fake_advance_ms(1000);
  // The clock has moved on by a second, so the arrival times are renewed before the next begin.
  silence(2, 0);
  md_begin();
  EXPECT_EQ(std::string(link_sess_status()).rfind("LINK ONLINE 1/3  HUB 43ms  U2 52ms", 0), 0u)
      << link_sess_status();
}

TEST_F(ModernBegin, TheStatusTextStopsAt200Characters) {
  start_with_hub(8, 1);
  S.hub_mode = 1;
  // Each of the seven entries takes about 28 characters, near 196 together, so with the head in
  // front the full text would pass 200.
  for (int u = 2; u <= 8; ++u) {
    md_sender& r = *md_sender_of(u);
    r.arrival_us = net_fake_now_us();
    r.age = 10.5;
    r.jitter = 12;
    r.seen = 1;
    r.latest = 2;
    r.frames = 2;
  }
  md_begin();
  EXPECT_EQ(std::strlen(link_sess_status()), 200u) << link_sess_status();
}

}  // namespace
}  // namespace kt_test
