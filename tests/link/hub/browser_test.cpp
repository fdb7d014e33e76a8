// The hub browser: the round trips and the host's choice over answers the
// test writes (a clock of the test's own, no network), the named hubs, the
// session list's order, and over real UDP a configured hub that never
// answers, after which the list comes from its SESSIONS.
#include "link/hub/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/hub/hub_client.h"
#include "link/lobby/lobby.h"
#include "link/session_record.h"
#include "link/transport/packets.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/test_hub/online_rig.h"

namespace kt_test {
namespace {

// Time in microseconds, which moves only when a test sets it. answer() subtracts the wanted round
// trip from this same value, so the measured round trips are exact and do not depend on how fast
// the test runs.
uint64_t g_us = 0;
uint64_t test_us() { return g_us; }

constexpr uint32_t k_loopback = 0x7F000001;

struct record {
  uint32_t number;
  uint8_t players, seats, racing, ok;
};
struct named {
  const char* region;
  uint16_t port;
};

// A BROWSE ANSWER's payload echoing a send `rtt_us` before the clock.
std::vector<uint8_t> answer(uint32_t rtt_us, const char* region, const std::vector<record>& records,
                            const std::vector<named>& hubs = {}) {
  // The fixed part is 40 bytes: the echoed send time at 0, the region at 8, the hub's name at 12
  // and the counts at 36 to 38. Records of 32 bytes follow, then hub entries of 12. The zero fill
  // ends the texts, which are copied without a terminator.
  std::vector<uint8_t> p(40, 0);
  tql_put64(p.data(), g_us - rtt_us);
  std::memcpy(p.data() + 8, region, std::strlen(region));
  std::memcpy(p.data() + 12, "HUB", 3);
  p[36] = uint8_t(records.size());
  // Bytes 37 and 38 count the records and hub entries appended below, so they must agree with what
  // the two loops add.
  p[37] = uint8_t(records.size());
  p[38] = uint8_t(hubs.size());
  for (const record& r : records) {
    uint8_t b[32] = {};
    tql_put32(b, r.number);
    b[4] = r.players;
    b[5] = r.seats;
    b[6] = r.racing;
    b[7] = r.ok;
    std::snprintf(reinterpret_cast<char*>(b + 12), 16, "S%u", r.number);
    p.insert(p.end(), b, b + sizeof b);
  }
  for (const named& h : hubs) {
    uint8_t e[12] = {};
    std::memcpy(e, h.region, std::strlen(h.region));
    tql_put32(e + 4, k_loopback);
    tql_put16(e + 8, h.port);
    p.insert(p.end(), e, e + sizeof e);
  }
  return p;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    link_sess_reset();
    link_lobby_reset();
    hub_client_reset();
    link_sess_set_us_clock(test_us);
    // Starting at 100 s leaves room for the longest round trip asked for here, 20 s; from a clock
    // near zero the unsigned subtraction in answer() would wrap.
    g_us = 100000000;
    br_start(tql_addr{k_loopback, 1000, {}}, 0);
    capture_log_begin();
  }
  void TearDown() override {
    (void)capture_log_end();
    br_reset();
    link_sess_reset();
    link_lobby_reset();
  }
  // Hub 0 answers naming hubs at ports 1001, 1002 ...
  void three_hubs(uint32_t rtt0, uint32_t rtt1, uint32_t rtt2, uint32_t now) {
    // Hub 0 has to answer first: its answer adds the hubs at ports 1001 and 1002, which become
    // index 1 and 2 and only then can answer. Later calls add no hubs, just one more sample for
    // each.
    br_answer(0, answer(rtt0, "EU", {}, {{"US", 1001}, {"AS", 1002}}), now);
    br_answer(1, answer(rtt1, "US", {}), now);
    br_answer(2, answer(rtt2, "AS", {}), now);
  }
};

TEST_F(Browser, NamedHubsAreAddedOnceAndNeverTheAnsweringHubItself) {
  // Of the four entries one is new: port 1000 is the answering hub, the second US entry repeats
  // the first, and the one with port 0 is not added. The count goes from 1 to 2.
  br_answer(0, answer(900, "EU", {}, {{"EU", 1000}, {"US", 1001}, {"US", 1001}, {"X", 0}}), 0);
  EXPECT_EQ(br().count, 2);
  EXPECT_EQ(br().hubs[1].address.port, 1001);
  EXPECT_STREQ(br().hubs[1].region, "US");
  std::vector<named> many;
  // Ten more ports on top of the two hubs held would make 12, which is past the limit.
  for (uint16_t p = 2000; p < 2010; ++p) many.push_back({"Z", p});
  br_answer(1, answer(900, "US", {}, many), 0);
  EXPECT_EQ(br().count, k_br_hubs_most) << "further named hubs are ignored";
}

TEST_F(Browser, TheSampleCounterGoesOnAtFourFromNineHundredAndNinetyNine) {
  for (int i = 0; i < 999; ++i) br_answer(0, answer(5000, "EU", {}), 0);
  EXPECT_EQ(br().hubs[0].samples, 999);
  // The thousandth answer takes the counter from 999 to 4 instead of 1000, and the next one counts
  // on to 5.
  br_answer(0, answer(5000, "EU", {}), 0);
  EXPECT_EQ(br().hubs[0].samples, 4);
  br_answer(0, answer(3000, "EU", {}), 0);
  EXPECT_EQ(br().hubs[0].samples, 5);
  // The round trip follows the lowest sample, not an average: one of 3,000 us after a thousand of
  // 5,000 us reads as 3 ms.
  EXPECT_EQ(br_round_trip_ms(br().hubs[0]), 3);
  br_answer(0, answer(20000000, "EU", {}), 0);  // 20 s back: no sample
  EXPECT_EQ(br().hubs[0].samples, 5);
  EXPECT_EQ(br().hubs[0].min_us, 3000u);
}

TEST_F(Browser, TheHostTakesTheLowestRoundTripAndTheEarlierOnATie) {
  // With k_br_choice_answers samples from each hub the choice is made at once, without the wait
  // the next test covers. Hubs 1 and 2 tie at 4,000 us, and the lower index wins.
  for (int round = 0; round < k_br_choice_answers; ++round) three_hubs(9000, 4000, 4000, 10);
  uint32_t rtt = 0;
  EXPECT_EQ(br_host_choice(20, &rtt), 1);
  EXPECT_EQ(rtt, 4000u);
  EXPECT_NE(capture_log_end().find("hosting on the US hub \"HUB\": the lowest round trip (ms: EU 9, US 4, AS 4)"),
            std::string::npos);
  // The check above ended the capture, and TearDown ends one too, so a new one is begun here.
  capture_log_begin();
}

TEST_F(Browser, OneAnswerAgainstThreeWaitsTwoSecondsAfterTheFirst) {
  for (int round = 0; round < k_br_choice_answers; ++round) {
    br_answer(0, answer(9000, "EU", {}, {{"US", 1001}}), 100);
  }
  br_answer(1, answer(2000, "US", {}), 100);
  uint32_t rtt = 0;
  // Hub 1 has a single sample, so the choice answers -2, not yet, until k_br_choice_wait_ms after
  // the answers at 100. From then on one sample is enough, and its 2,000 us beat the 9,000 us of
  // hub 0.
  EXPECT_EQ(br_host_choice(100 + k_br_choice_wait_ms - 1, &rtt), -2);
  EXPECT_EQ(br_host_choice(100 + k_br_choice_wait_ms, &rtt), 1);
}

TEST_F(Browser, ARefusalLeavesBrowsingOffOrTheHubOut) {
  const uint8_t refusal[4] = {3, k_hub_browse, 0, 0};
  br_refused(0, refusal, 0);
  EXPECT_TRUE(br().failed) << "the configured hub refused before it answered";
  uint32_t rtt = 0;
  // Here -1 means that no choice will come, unlike the -2 of a choice still waiting for answers.
  EXPECT_EQ(br_host_choice(0, &rtt), -1);
  br_start(tql_addr{k_loopback, 1000, {}}, 0);
  three_hubs(9000, 1000, 4000, 0);
  br_refused(1, refusal, 0);
  EXPECT_FALSE(br().failed);
  EXPECT_TRUE(br().hubs[1].refused);
  // Hub 1 goes on answering with the lowest round trip, 1,000 us, yet stays out; the choice falls
  // on hub 2 with 4,000 us against 9,000 us.
  for (int round = 0; round < k_br_choice_answers; ++round) three_hubs(9000, 1000, 4000, 0);
  EXPECT_EQ(br_host_choice(0, &rtt), 2) << "a refused hub is no candidate";
}

TEST_F(Browser, TheListTakesJoinableSessionsFirstInHubOrderAndSeven) {
  M.phase = k_phase_online_list;
  // A session is joinable when it has a free seat, is not racing and its last flag is 1. In the
  // second case that holds for 3, 6 and 8, which lead the list; 1, 2, 4 and 5 fill it up to seven
  // rows, and 7 and 9 drop off.
  struct list_case {
    const char* name;
    std::vector<record> first, second;
    std::vector<uint32_t> listed;
  } const cases[] = {
      {"ten joinable on two hubs",
       {{1, 1, 4, 0, 1}, {2, 1, 4, 0, 1}, {3, 1, 4, 0, 1}, {4, 1, 4, 0, 1}, {5, 1, 4, 0, 1}},
       {{6, 1, 4, 0, 1}, {7, 1, 4, 0, 1}, {8, 1, 4, 0, 1}, {9, 1, 4, 0, 1}, {10, 1, 4, 0, 1}},
       {1, 2, 3, 4, 5, 6, 7}},
      {"three joinable, six full, racing or another version",
       {{1, 4, 4, 0, 1}, {2, 1, 4, 1, 1}, {3, 1, 4, 0, 1}, {4, 1, 4, 0, 0}},
       {{5, 2, 2, 0, 1}, {6, 1, 4, 0, 1}, {7, 3, 3, 0, 1}, {8, 1, 3, 0, 1}, {9, 4, 4, 0, 1}},
       {3, 6, 8, 1, 2, 4, 5}},
  };
  for (const list_case& c : cases) {
    br_start(tql_addr{k_loopback, 1000, {}}, 0);
    br_answer(0, answer(900, "EU", c.first, {{"US", 1001}}), 0);
    br_answer(1, answer(900, "US", c.second), 0);
    ASSERT_EQ(M.count, 7) << c.name;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(M.entries[i].session_id, c.listed[size_t(i)]) << c.name << " row " << i;
    // Session numbers run on from the first hub to the second, so a number up to the first hub's
    // count belongs to hub 0. The last rows are 7 of a first hub with 5, and 5 of a first hub with
    // 4: both are hub 1's.
    EXPECT_EQ(M.entries[6].hub_index, c.listed[6] <= c.first.size() ? 0 : 1) << c.name;
  }
}

// Over real UDP: a configured hub silent to BROWSE turns browsing off after
// 2,000 ms with one line, and the list then comes from its SESSIONS.
class BrowserOnline : public OnlineTest {};

TEST_F(BrowserOnline, ASilentConfiguredHubGivesOneLineAndThenItsSessions) {
  hubs[0].set_browse("EU", "SILENT", true);
  // The session is created before the menu opens, so there is one for the SESSIONS answer to list.
  hub_peer host(ports[0], key);
  ASSERT_TRUE(host.welcome("RIVAL"));
  ASSERT_TRUE(host.create(4, "RIVAL"));
  ASSERT_EQ(link_sess_menu_open(4, 2, 0, 0, 0, &ops), 0);
  const uint32_t opened = link_sess_now_ms();
  ASSERT_TRUE(step_until([] { return br().failed != 0; }));
  EXPECT_GE(link_sess_now_ms() - opened, k_br_fail_ms);
  ASSERT_TRUE(step_until([] { return M.count == 1; }));
  EXPECT_EQ(M.entries[0].session_id, host.session);
  // A row taken from SESSIONS belongs to no browsed hub and has no measured round trip, so both
  // fields hold -1.
  EXPECT_EQ(M.entries[0].hub_index, -1);
  EXPECT_EQ(M.entries[0].ping_ms, -1);
  EXPECT_GE(hubs[0].requests(k_hub_list), 1);
  const std::string text = log_now();
  const std::string line = "no answer to BROWSE from the hub in 2000 ms (an older hub?): the seed hub alone";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The first and the last occurrence are at the same place, so the line was logged exactly once.
  EXPECT_EQ(text.find(line), text.rfind(line));
}

}  // namespace
}  // namespace kt_test
