// The link's watchdog on a clock of the test's: the main thread "stays in
// the event pump" (between the bracket's two calls) while the test moves
// the clock on a millisecond at a time and waits for the watchdog to have
// looked at each one; what the session sent meanwhile is counted on the
// in-memory net.
#include "link/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/link_session.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

std::atomic<uint64_t> g_clock_ms{0};
uint64_t clock_ms() { return g_clock_ms.load(); }
void yield_1ms() { std::this_thread::yield(); }

// Waits until the watchdog has made two passes since now: one whole pass
// saw the clock as it stands. False past the deadline.
bool watchdog_saw_it() {
  uint64_t from = link_wd_passes();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (link_wd_passes() < from + 2) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class LinkWatchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    lan = lan_session::host(2, 1);
    ASSERT_TRUE(lan && lan->ok());
    two = lan->member(1);
    ASSERT_NE(two, nullptr);
    // An odd start: the pump's times are kept with their lowest bit set.
    g_clock_ms.store(10001);
    link_wd_set_clock(clock_ms, yield_1ms);
  }
  void TearDown() override {
    link_wd_stop();
    link_wd_set_clock(nullptr, nullptr);
    lan.reset();
  }
  // A stay of ms in the pump; the milliseconds into it at which datagrams
  // left the session, and what the bracket's end printed.
  std::string stay(uint64_t ms, std::vector<uint64_t>* sent_at) {
    uint64_t entered = g_clock_ms.load();
    link_sess_poll_begin();
    uint64_t sent = net_fake_count(0).sent;
    for (uint64_t t = 1; t <= ms; ++t) {
      g_clock_ms.fetch_add(1);
      if (!watchdog_saw_it()) {
        ADD_FAILURE() << "the watchdog stopped passing";
        break;
      }
      uint64_t now_sent = net_fake_count(0).sent;
      if (now_sent != sent && sent_at) sent_at->push_back(g_clock_ms.load() - entered);
      sent = now_sent;
    }
    return log_of([] { link_sess_poll_end(); });
  }
  std::unique_ptr<lan_session> lan;
  net_peer* two = nullptr;
};

TEST_F(LinkWatchdog, APumpBackWithin299MsSendsNothing) {
  std::vector<uint64_t> sent_at;
  EXPECT_EQ(stay(299, &sent_at), "");
  EXPECT_TRUE(sent_at.empty());
  EXPECT_TRUE(link_wd_running());
}

TEST_F(LinkWatchdog, AOneSecondStallSendsFourRoundsAndOneLine) {
  std::vector<uint64_t> sent_at;
  uint64_t before = net_fake_count(0).sent;
  std::string line = stay(1000, &sent_at);
  EXPECT_EQ(sent_at, (std::vector<uint64_t>{300, 500, 700, 900}));
  EXPECT_EQ(line, "[link] the window's event pump was stalled 1000 ms (a drag): 4 keep-alive rounds sent, ring kept\n");
  // A round: the session's keep-alive and the transport's, to the one joiner.
  EXPECT_EQ(net_fake_count(0).sent - before, 8u);
  two->update();
  std::vector<message_bytes> keepalives = two->of_kind(k_link_msg_keepalive);
  ASSERT_EQ(keepalives.size(), 4u);
  EXPECT_EQ(keepalives[0][k_link_msg_at_unit], 1);
  // The next stay starts afresh: its rounds are its own.
  sent_at.clear();
  line = stay(500, &sent_at);
  EXPECT_EQ(sent_at, (std::vector<uint64_t>{300, 500}));
  EXPECT_NE(line.find(": 2 keep-alive rounds sent"), std::string::npos);
}

TEST_F(LinkWatchdog, TheShutDownStopsItMidStall) {
  uint64_t before = net_fake_count(0).sent;
  link_sess_poll_begin();
  for (int t = 0; t < 400; ++t) {
    g_clock_ms.fetch_add(1);
    ASSERT_TRUE(watchdog_saw_it());
  }
  EXPECT_EQ(net_fake_count(0).sent - before, 2u) << "a round went out at 300 ms";
  link_wd_stop();
  EXPECT_FALSE(link_wd_running());
  // The bracket's end after the shut-down prints nothing.
  EXPECT_EQ(log_of([] { link_sess_poll_end(); }), "");
}

// Online: the session's keep-alive goes through the hub's relay and the
// hub client is pinged, from the watchdog's thread; while the hub lobby is
// open and the session not up, the watchdog also keeps the hub alive when
// the main loop stays away from the pump.
std::atomic<int> g_relayed{0};
std::atomic<int> g_pinged{0};
const link_sess_neighbours k_hub_hooks = {
    .hub_relay = [](const uint8_t* message, int) {
      if (message[k_link_msg_at_kind] == k_link_msg_keepalive) g_relayed++;
      return 1;
    },
    .hub_open = [] { return 1; },
    .hub_ping = [] { g_pinged++; },
};

TEST(LinkWatchdogOnline, KeepsTheHubAliveInAStallAndInTheLobby) {
  link_sess_reset();
  net_fake_reset(2);
  link_sess_clear();
  S.platform = net_fake_ops(0);
  S.hub_mode = 1;
  S.units = 2;
  S.unit = 2;
  S.up = 1;
  link_sess_set_neighbours(&k_hub_hooks);
  g_relayed = 0;
  g_pinged = 0;
  g_clock_ms.store(501);
  link_wd_set_clock(clock_ms, yield_1ms);
  auto advance = [](int ms) {
    for (int t = 0; t < ms; ++t) {
      g_clock_ms.fetch_add(1);
      ASSERT_TRUE(watchdog_saw_it());
    }
  };
  link_sess_poll_begin();
  advance(1000);
  std::string line = log_of([] { link_sess_poll_end(); });
  EXPECT_NE(line.find(": 4 keep-alive rounds sent"), std::string::npos) << line;
  EXPECT_EQ(g_relayed.load(), 4);
  EXPECT_EQ(g_pinged.load(), 4);
  // Not up, the lobby open: rounds outside the pump too, counted nowhere.
  S.up = 0;
  link_sess_poll_begin();
  (void)log_of([] { link_sess_poll_end(); });
  advance(699);
  EXPECT_EQ(g_relayed.load(), 4) << "no session keep-alive before the session is up";
  EXPECT_EQ(g_pinged.load(), 6) << "pings at 300 and 500 ms away from the pump";
  link_wd_stop();
  link_wd_set_clock(nullptr, nullptr);
  link_sess_reset();
}

// The freeze switches block the main loop where a window drag would: the
// pump once at a field of a session that is up, and the online lobby's loop
// inside or outside the pump at a pump count or a time.
TEST(LinkWatchdogFreeze, ThePumpAndTheLobbyBlockOnceWhereTheSwitchesSay) {
  scoped_switch nowd("KT_TEST_FREEZE_NOWD", "1");
  scoped_switch ms("KT_TEST_FREEZE_MS", "40");
  scoped_switch at("KT_TEST_FREEZE_AT", "7");
  scoped_switch lobby("KT_TEST_LOBBY_FREEZE", "2:25,t100:o30,junk,3");
  link_sess_reset();
  net_fake_reset(2);
  link_sess_clear();
  S.platform = net_fake_ops(0);
  S.hub_mode = 1;
  link_sess_set_neighbours(&k_hub_hooks);
  g_clock_ms.store(1001);
  link_wd_set_clock(clock_ms, yield_1ms);
  auto pump = [] {
    link_sess_poll_begin();
    link_sess_poll_end();
  };
  std::string lines = log_of([&] {
    pump();  // lobby pump 1
    pump();  // 2: blocks inside
    g_clock_ms.fetch_add(99);
    pump();  // 99 ms after the first
    g_clock_ms.fetch_add(1);
    pump();  // 100 ms: blocks outside
    pump();
  });
  EXPECT_EQ(lines,
            "[link] KT_TEST_LOBBY_FREEZE: the loop blocks 25 ms in the lobby (inside the event pump)\n"
            "[link] KT_TEST_LOBBY_FREEZE: back\n"
            "[link] KT_TEST_LOBBY_FREEZE: the loop blocks 30 ms in the lobby (outside the event pump, no watchdog)\n"
            "[link] KT_TEST_LOBBY_FREEZE: back\n");
  // Up, the pump blocks once at field 7.
  S.up = 1;
  S.field = 6;
  EXPECT_EQ(log_of(pump), "");
  S.field = 7;
  EXPECT_EQ(log_of(pump),
            "[link] KT_TEST_FREEZE_MS: the event pump blocks 40 ms at field 7 (a window drag)\n"
            "[link] KT_TEST_FREEZE_MS: the pump is back at field 7\n");
  EXPECT_EQ(log_of(pump), "") << "once";
  EXPECT_FALSE(link_wd_running());
  link_wd_set_clock(nullptr, nullptr);
  link_sess_reset();
}

TEST(LinkWatchdogStart, NoThreadWithoutANetworkOrWithKtTestFreezeNoWd) {
  link_sess_reset();
  link_sess_poll_begin();
  link_sess_poll_end();
  EXPECT_FALSE(link_wd_running()) << "no platform";
  {
    auto lan = lan_session::host(2, 1);
    ASSERT_TRUE(lan && lan->ok());
    scoped_switch off("KT_TEST_FREEZE_NOWD", "1");
    link_sess_poll_begin();
    EXPECT_FALSE(link_wd_running());
    link_sess_poll_end();
  }
  link_wd_stop();
}

TEST(LinkSessIdle, ServicesTheNetworkOnlyWhileModernRuns) {
  auto lan = lan_session::host(2, 1);
  ASSERT_TRUE(lan && lan->ok());
  EXPECT_EQ(link_sess_idle(), 0) << "lockstep";
  S.modern_on = 1;
  EXPECT_EQ(link_sess_idle(), 1);
  S.cut = 1;
  EXPECT_EQ(link_sess_idle(), 0) << "cut";
  S.cut = 0;
  S.up = 0;
  EXPECT_EQ(link_sess_idle(), 0) << "not up";
}

}  // namespace
}  // namespace kt_test
