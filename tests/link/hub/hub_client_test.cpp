// The hub client against the loopback test hub over real UDP on 127.0.0.1:
// registration, the START's checks, the clock correction, the round trip,
// hand-over and end, the relay, recovery after the hub restarts with the
// ring kept, and answers from anyone but the hub dropped. The hub's key is
// drawn for the run; the ports are the kernel's picks.
#include "link/hub/hub_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "link/link_session.h"
#include "link/session_routes.h"
#include "link/transport/packets.h"
#include "os/os_random.h"
#include "tests/support/link/hex_text.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/wait.h"
#include "tests/support/test_hub/test_hub.h"

namespace kt_test {
namespace {

std::atomic<uint64_t> g_fake_us{0};
uint64_t fake_us() { return g_fake_us.load(); }


class HubClient : public ::testing::Test {
 protected:
  scratch_dir dir{"hub_client"};
  uint8_t key[k_hub_key_size] = {};
  test_hub hub;
  uint16_t port = 0;
  link_sess_neighbours hooks{};
  std::string log;
  uint8_t barrier_reason = 9;

  void SetUp() override {
    ASSERT_EQ(os_random_fill(key, sizeof key), 0);
    port = hub.start(0, key);
    ASSERT_NE(port, 0);
    ASSERT_NE(port, k_link_lan_port);
    ASSERT_NE(port, k_hub_port);
    std::ofstream(dir / "online.ini") << "hub_host = 127.0.0.1:" << port << "\nhub_key = " << hex(key, sizeof key)
                                      << "\n";
    online_settings_file((dir / "vornrace.ini").c_str());
    link_sess_reset();
    link_sess_clear();
    hub_client_reset();
    hub_neighbours_fill(&hooks);
    link_sess_set_neighbours(&hooks);
    capture_log_begin();
    ASSERT_EQ(hub_open(), 0);
    hub_choose(hub_client().hub, -1, "", 0);
  }
  void TearDown() override {
    log = capture_log_end();
    (void)hub_end(0);
    hub.stop();
    link_sess_set_neighbours(nullptr);
    link_sess_set_us_clock(nullptr);
    link_sess_reset();
    hub_client_reset();
    online_settings_file(nullptr);
  }

  template <class Done>
  bool pump_until(Done done) {
    return wait_until([&] {
      hub_pump();
      return done();
    });
  }
  const hub_client_state& hb() const { return hub_client(); }

  // Everything the hub sent before now has been taken: a harmless refusal
  // sent after it has arrived (UDP on the loopback keeps the order).
  bool barrier() {
    barrier_reason = barrier_reason == 9 ? 13 : 9;
    const uint8_t p[4] = {barrier_reason, k_hub_join, 0, 0};
    hub.send_to(0, k_hub_refused, p);
    const uint8_t wanted = barrier_reason;
    return pump_until([&] { return hb().refusal == wanted; });
  }
  void welcome() {
    hub_hello();
    ASSERT_TRUE(pump_until([&] { return hb().welcomed != 0; }));
  }
  void hosting(int seats) {
    welcome();
    hub_create(seats);
    ASSERT_TRUE(pump_until([&] { return hb().in_session != 0; }));
  }
  // A ring of one unit, released from the hub's START.
  void racing_alone() {
    hosting(1);
    hub_lock();
    ASSERT_TRUE(pump_until([&] { return hb().started != 0; }));
    hub_release();
    ASSERT_TRUE(S.released && S.up);
  }
};

TEST_F(HubClient, OpensOnlyWithSettingsAndLogsTheFingerprintNotTheKey) {
  log = capture_log_end();
  EXPECT_NE(log.find("[link] ONLINE: hub 127.0.0.1 = 127.0.0.1:" + std::to_string(port) + ", key fingerprint"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(hex(key, sizeof key)), std::string::npos);
  EXPECT_TRUE(S.hub_mode);
  capture_log_begin();
}

TEST_F(HubClient, TheSecondWelcomeIsIgnoredAndTheClientNumberStays) {
  welcome();
  const uint32_t client = hb().client;
  EXPECT_EQ(hub.bad_signatures(), 0);
  uint8_t again[40] = {};
  again[0] = uint8_t(client + 1);
  again[1] = 0x55;
  hub.send_to(client, k_hub_welcome, again);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(hb().client, client);
  log = capture_log_end();
  EXPECT_EQ(log.find("welcomed us"), log.rfind("welcomed us")) << log;
  capture_log_begin();
}

TEST_F(HubClient, OnlyAValidStartForThisSessionIsTakenAndOnlyOnce) {
  hosting(4);
  const uint32_t session = hb().session;
  struct bad_start {
    const char* name;
    uint32_t session;
    uint8_t units, delay, unit;
  } const cases[] = {
      {"another session", session + 1, 2, 2, 1},
      {"unit 0", session, 2, 2, 0},
      {"D 0", session, 2, 0, 1},
      {"units 9", session, 9, 2, 1},
      {"unit above units", session, 2, 2, 3},
  };
  for (const bad_start& c : cases) {
    hub.start_for(0, c.session, c.units, c.delay, c.unit);
    ASSERT_TRUE(barrier()) << c.name;
    EXPECT_FALSE(hb().started) << c.name;
  }
  hub.start_for(0, session, 2, 3, 1);
  ASSERT_TRUE(pump_until([&] { return hb().started != 0; }));
  hub.start_for(0, session, 3, 5, 2);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(hb().start_units, 2);
  EXPECT_EQ(hb().start_delay, 3);
  EXPECT_EQ(hb().start_unit, 1);
}

TEST_F(HubClient, AStaleTimeRefusalCorrectsTheClockAtMostFourTimes) {
  auto refusal = [](const std::string& digits) {
    std::string p(4, '\0');
    p[0] = 2;
    p[1] = k_hub_hello;
    p += "stale timestamp; hub utc " + digits;
    return p;
  };
  auto take = [&](const std::string& digits) {
    const std::string p = refusal(digits);
    return hub_stale_adjust(reinterpret_cast<const uint8_t*>(p.data()), int(p.size()));
  };
  const std::string ahead = std::to_string(hub_unix_ms() + 60000);
  struct unread {
    const char* name;
    std::string digits;
  } const cases[] = {
      {"nine digits", "123456789"},
      {"twenty digits", "12345678901234567890"},
      {"above INT64_MAX", "9300000000000000000"},
      {"no digits", "soon"},
  };
  for (const unread& c : cases) EXPECT_EQ(take(c.digits), 0) << c.name;
  EXPECT_EQ(hub_utc_adj(), 0);
  // Through the wire, at a hub a minute ahead: its own check refuses the
  // first HELLO as stale, the corrected HELLO meets the refusal the test
  // set, and each corrected refusal sends HELLO again at once.
  hub.set_clock_offset_ms(60000);
  const std::string wire = refusal(ahead);
  hub.refuse_next(k_hub_hello, 2, wire.substr(4));
  hub_hello();
  ASSERT_TRUE(pump_until([&] { return hb().welcomed != 0; }));
  EXPECT_EQ(hub.requests(k_hub_hello), 3);
  EXPECT_NEAR(double(hub_utc_adj()), 60000.0, 5000.0);
  // Nineteen digits within range: far past this clock, and no overflow.
  EXPECT_EQ(take("9223372036854775807"), 1);
  EXPECT_GT(hub_utc_adj(), 0);
  EXPECT_EQ(take(ahead), 1);  // the fourth
  const int64_t fourth = hub_utc_adj();
  EXPECT_EQ(take("9223372036854775807"), 0);  // a fifth is not taken
  EXPECT_EQ(hub_utc_adj(), fourth);
}

TEST_F(HubClient, AHubWhoseClockRunsAMinuteAheadIsMetByTheCorrection) {
  hub.set_clock_offset_ms(60000);
  hub_hello();
  ASSERT_TRUE(pump_until([&] { return hb().welcomed != 0; }));
  EXPECT_NEAR(double(hub_utc_adj()), 60000.0, 5000.0);
  EXPECT_EQ(hub.requests(k_hub_hello), 2);
  // The same signed datagram again is a replay.
  uint8_t payload[4] = {};
  uint8_t nonce[k_hub_nonce_size] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t d[k_hub_signed_framing + sizeof payload];
  ASSERT_EQ(hub_signed_pack(d, key, k_hub_list, payload, hub_stamp_now(), nonce), int(sizeof d));
  for (int i = 0; i < 2; ++i) (void)S.platform->send(&hb().hub, d, int(sizeof d));
  ASSERT_TRUE(pump_until([&] { return hb().refusal == 10; }));
}

// The watchdog pings while the lobby's loop stalls, which may be after the
// HELLO and before its welcome: such a PING names no client, and the hub's
// "unknown client" to it, coming after the welcome, would undo the welcome.
TEST_F(HubClient, APingBeforeTheWelcomeGoesNowhereAndTheWelcomeStands) {
  hub_hello();
  hub_ping();
  ASSERT_TRUE(pump_until([&] { return hb().welcomed != 0; }));
  // Whatever PING the hub takes first is answered before the barrier.
  ASSERT_TRUE(wait_until([&] { return hub.requests(k_hub_ping) >= 1; }));
  ASSERT_TRUE(barrier());
  EXPECT_EQ(hb().welcomed, 1);
  EXPECT_NE(hb().client, 0u);
}

TEST_F(HubClient, APongTenSecondsOldLeavesTheRoundTrip) {
  link_sess_set_us_clock(fake_us);
  g_fake_us = 1000000;
  welcome();  // its PING goes out at once; a round trip of 0 is not kept
  // The barrier must follow that PING's answer, so the hub has to have
  // taken the PING first: otherwise its answer comes after the barrier and
  // is taken with a later clock.
  ASSERT_TRUE(wait_until([&] { return hub.requests(k_hub_ping) >= 1; }));
  ASSERT_TRUE(barrier());
  EXPECT_EQ(hb().round_trip_us, 0u);
  auto answered = [&](uint64_t at, uint64_t later) {
    g_fake_us = at;
    const int pings = hub.requests(k_hub_ping);
    hub_ping();
    ASSERT_TRUE(wait_until([&] { return hub.requests(k_hub_ping) > pings; }));
    g_fake_us = at + later;
    ASSERT_TRUE(barrier());
  };
  answered(2000000, 2500);
  EXPECT_EQ(hb().round_trip_us, 2500u);
  answered(3000000, 10000000);
  EXPECT_EQ(hb().round_trip_us, 2500u);
  EXPECT_EQ(hb().round_trip_min_us, 2500u);
}

TEST_F(HubClient, HandOverAndEndAreTakenOnceInRange) {
  hosting(4);
  const uint32_t session = hb().session;
  hub.handover(0, session, 0, 5, 7, 1);
  ASSERT_TRUE(pump_until([&] { return hb().handover_counter == 5; }));
  EXPECT_EQ(hb().new_unit, 2);              // new unit 0 counts as 2
  EXPECT_EQ(hb().pinned_difficulty, 255);   // 7 is out of range: none
  EXPECT_EQ(hb().pinned_game_mode, 1);
  hub.handover(0, session, 3, 5, 1, 2);     // the same counter again
  ASSERT_TRUE(barrier());
  EXPECT_EQ(hb().new_unit, 2);
  hub.ended(0, session + 1, 2);             // another session's end
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(hub_ended());
  hub.ended(0, session, 0);
  ASSERT_TRUE(pump_until([] { return hub_ended() != 0; }));
  EXPECT_EQ(hb().ended_reason, 1);          // 0 is kept as "the host left"
  log = capture_log_end();
  EXPECT_NE(log.find("[link] ONLINE: the hub ended the session: the host left\n"), std::string::npos) << log;
  capture_log_begin();
}

TEST_F(HubClient, RingFramesGoThroughTheHubAndComeBackIntoTheSession) {
  racing_alone();
  const uint8_t frame[12] = {'V', 'N', 'L', 'K', 1, 2, 3, 4, 5, 6, 7, 8};
  send_star(frame, int(sizeof frame), -1);
  ASSERT_TRUE(pump_until([&] { return hub.requests(k_hub_relay) >= 1; }));
  EXPECT_EQ(hb().relays_sent, 1u);
  uint8_t relayed[12 + sizeof frame] = {};
  std::memcpy(relayed + 12, frame, sizeof frame);
  hub.send_to(0, k_hub_relayed, relayed);
  ASSERT_TRUE(pump_until([&] { return hb().relayed_received == 1; }));
}

TEST_F(HubClient, TheReleaseCapsDAtSixteenAndAHandOverWithoutModernDissolves) {
  hub.set_start_delay(40);
  racing_alone();
  EXPECT_EQ(S.delay, 16);
  EXPECT_EQ(S.unit, 1);
  EXPECT_EQ(S.units, 1);
  EXPECT_TRUE(S.flags & k_link_flag_leaver_park);
  EXPECT_FALSE(S.dissolve);
  hub.handover(0, hb().session, 1, 1, 0, 0);
  ASSERT_TRUE(pump_until([&] { return hb().handover_counter == 1; }));
  EXPECT_TRUE(S.dissolve);
}

TEST_F(HubClient, AnswersFromAnotherAddressAreDropped) {
  hosting(4);
  const tql_addr client = hub.address_of(hb().client);
  ASSERT_NE(client.port, 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  uint8_t ended[k_hub_header_size + 8] = {};
  (void)hub_header_pack(ended, k_hub_ended, 8);
  std::memcpy(ended + k_hub_header_size, &hb().session, 4);  // little-endian on this machine
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(client.port);
  EXPECT_EQ(sendto(fd, ended, sizeof ended, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(sizeof ended));
  close(fd);
  ASSERT_TRUE(barrier());
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(hub_ended());
}

TEST_F(HubClient, AfterTheHubRestartsTheRingIsKeptAndReFormed) {
  racing_alone();
  const uint32_t before = hb().client;
  hub.stop();
  ASSERT_EQ(hub.start(port, key), port);
  // The next PING meets a hub that knows no one: REFUSED 12, recovery.
  ASSERT_TRUE(pump_until([&] { return hb().recovering != 0; }));
  EXPECT_TRUE(S.released && S.up);
  ASSERT_TRUE(pump_until([&] { return !hb().recovering; }));
  EXPECT_TRUE(hb().started);
  EXPECT_NE(hb().client, before);
  EXPECT_TRUE(S.released && S.up);
  log = capture_log_end();
  EXPECT_NE(log.find("re-formed after the hub's restart in"), std::string::npos) << log;
  capture_log_begin();
}

TEST_F(HubClient, DuringRecoveryAnotherPlaceSendsLeaveAndTheRingGoesOn) {
  racing_alone();
  hub_recover_begin("a test");
  hub.in_session(0, 77, 2, 2, 4, "ELSEWHERE");
  ASSERT_TRUE(pump_until([&] { return hub.requests(k_hub_leave) >= 1; }));
  EXPECT_FALSE(hb().recovering);
  EXPECT_TRUE(S.released && S.up);
  log = capture_log_end();
  EXPECT_NE(log.find("re-registered as #2 but we were unit 1: the session cannot be re-formed"), std::string::npos)
      << log;
  capture_log_begin();
}


// ---- the MODERN clock ----------------------------------------------------------------------

struct clock_sample {
  int unit;
  double fields;
};
std::vector<clock_sample> g_clock_samples;

// The MODERN schedule the lag estimate reads: origin 0, the field period.
int schedule_at_zero(double* origin_us, double* period_us) {
  *origin_us = 0;
  *period_us = 17384;
  return 1;
}

std::vector<uint8_t> hclock(const std::vector<std::pair<int32_t, int32_t>>& entries) {
  std::vector<uint8_t> p(4 + 8 * entries.size(), 0);
  p[0] = uint8_t(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    tql_put32(p.data() + 4 + 8 * i, uint32_t(entries[i].first));
    tql_put32(p.data() + 8 + 8 * i, uint32_t(entries[i].second));
  }
  return p;
}

class HubClientModern : public HubClient {
 protected:
  void SetUp() override {
    HubClient::SetUp();
    g_clock_samples.clear();
    hooks.modern_clock = [](int unit, double fields) { g_clock_samples.push_back({unit, fields}); };
    hooks.modern_schedule = schedule_at_zero;
    g_fake_us = 100000000;
    link_sess_set_us_clock(fake_us);
  }
  // A released ring of three units with MODERN wanted, this one unit 1.
  void modern_ring() {
    racing_alone();
    S.units = 3;
    S.modern_wanted = 1;
  }
  void relayed_with_stamp(uint64_t stamp_us) {
    uint8_t p[20] = {};  // the least RELAYED: its stamp, 4 bytes, 8 bytes of data
    tql_put64(p, stamp_us);
    hub.send_to(0, k_hub_relayed, p);
  }
};

TEST_F(HubClientModern, HclockGivesEachOtherUnitsSampleOfUs) {
  constexpr int32_t unknown = k_hub_clock_unknown;
  // Before MODERN runs nothing is taken.
  racing_alone();
  hub.send_to(0, k_hub_hclock, hclock({{2048, 0}, {0, 1024}}));
  ASSERT_TRUE(pump_until([&] { return hb().hclock_received == 1; }));
  EXPECT_TRUE(g_clock_samples.empty());
  S.units = 3;
  S.modern_wanted = 1;
  // Our own first value is unknown: nothing.
  hub.send_to(0, k_hub_hclock, hclock({{unknown, 0}, {0, 1024}, {0, 512}}));
  // Unit 2's second value known, unit 3's not, a fourth entry beyond the ring.
  hub.send_to(0, k_hub_hclock, hclock({{2048, 7}, {0, 1024}, {0, unknown}, {0, 512}}));
  ASSERT_TRUE(pump_until([&] { return hb().hclock_received == 3; }));
  ASSERT_EQ(g_clock_samples.size(), 1u);
  EXPECT_EQ(g_clock_samples[0].unit, 2);
  EXPECT_DOUBLE_EQ(g_clock_samples[0].fields, 3.0) << "(2,048 + 1,024) / 1,024";
}

TEST_F(HubClientModern, RelayedStampsGiveTheLagEstimateThatReportsCarry) {
  modern_ring();
  const double period = 17384;
  const uint64_t now = g_fake_us.load();
  // Samples of 3, 2.5 and 4 fields: the estimate is the least.
  for (double sample : {3.0, 2.5, 4.0}) relayed_with_stamp(uint64_t(double(now) - sample * period));
  ASSERT_TRUE(pump_until([&] { return hb().relayed_received == 3; }));
  ASSERT_TRUE(hb().lag_valid);
  EXPECT_NEAR(hb().lag_estimate, 2.5, 1e-9);
  // The REPORT timer: at once when MODERN runs, then every 500,000 us.
  for (int step = 0; step < 9; ++step) {
    g_fake_us += 100000;
    hub_pump();
  }
  ASSERT_TRUE(pump_until([&] { return hub.requests(k_hub_report) >= 2; }));
  ASSERT_TRUE(barrier());
  EXPECT_EQ(hub.requests(k_hub_report), 2) << "one at once, one 500 ms later";
  EXPECT_EQ(hub.last_report_lag(), 2560);
  // A later window's samples all more than 6 fields above: once it holds
  // eight, the older windows are dropped and the estimate follows.
  g_fake_us += 1000000;
  const uint64_t later = g_fake_us.load();
  for (int i = 0; i < 7; ++i) relayed_with_stamp(uint64_t(double(later) - 20.0 * period));
  ASSERT_TRUE(pump_until([&] { return hb().relayed_received == 10; }));
  EXPECT_NEAR(hb().lag_estimate, 2.5, 1e-9) << "the older window still stands within 3 windows";
  relayed_with_stamp(uint64_t(double(later) - 20.0 * period));
  ASSERT_TRUE(pump_until([&] { return hb().relayed_received == 11; }));
  EXPECT_NEAR(hb().lag_estimate, 20.0, 1e-9);
}

TEST_F(HubClientModern, AReportWithoutAnEstimateSaysNone) {
  modern_ring();
  hub_report();
  ASSERT_TRUE(pump_until([&] { return hub.requests(k_hub_report) >= 1; }));
  EXPECT_EQ(hub.last_report_lag(), INT32_MIN);
}

TEST_F(HubClientModern, TheHubIsInTroubleWhileRecoveringOrSilentInTheRace) {
  EXPECT_EQ(hub_trouble(), 0) << "in the lobby";
  modern_ring();
  EXPECT_EQ(hub_trouble(), 0);
  hub.stop();
  ASSERT_TRUE(wait_until([&] {
    hub_pump();
    return hub_trouble() != 0;
  }));
  hub_recover_begin("a test");
  EXPECT_EQ(hub_trouble(), 1);
  ASSERT_EQ(hub.start(port, key), port);
}

}  // namespace
}  // namespace kt_test
