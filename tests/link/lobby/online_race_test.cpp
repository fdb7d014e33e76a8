// An online race end to end through the loopback test hub: two forked
// processes start as KT_LINK online-host and online-join would, each with
// online.ini in a scratch folder of its own, find each other through the
// hub's listing, lock, and run 2,000 fields of the lockstep ring relayed by
// the hub, every datagram losing a fifth each way (the hub drops a fifth of
// what it sends, each side a fifth of what it sends). The hash logs then
// show that every block a unit received in field f is the one the other
// sent in field f - D. Once more with the hub stopped and started again on
// its port mid-race: the ring is kept and re-formed at the new hub.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "link/hub/hub_client.h"
#include "link/hub/online_settings.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "os/os_random.h"
#include "os/os_udp.h"
#include "tests/support/link/hex_text.h"
#include "tests/support/link/forked_side.h"
#include "tests/support/link/ring_sides.h"
#include "tests/support/link/udp_port.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"
#include "tests/support/test_hub/test_hub.h"

namespace kt_test {
namespace {

constexpr uint32_t k_fields = 2000;
constexpr uint32_t k_side_ms = 120000;

tql_plat_ops g_lossy;
std::mt19937 g_loss_draw;

// A fifth of what this side sends is lost; nothing leaves 127.0.0.1.
int lossy_send(const tql_addr* to, const uint8_t* bytes, int length) {
  if (to->address != 0x7F000001u) return length;
  if (g_loss_draw() % 5 == 0) return length;
  return tql_plat_vorn()->send(to, bytes, length);
}

const char* side_name() { return "RACER"; }

constexpr link_lobby_hub k_hub_row = {hub_open, hub_error_text, hub_lobby};

// One side's whole run; the exit status says how far it got (0 done).
int race_side(bool host, const std::string& dir) {
  const std::string own = dir + (host ? "/host" : "/join");
  set_switch("KT_LINK_HASHLOG", (own + ".log").c_str());
  set_switch("KT_ONLINE_NAME", host ? "HOST" : "GUEST");
  online_settings_file((own + "/vornrace.ini").c_str());
  link_sess_reset();
  link_lobby_reset(side_name);
  hub_client_reset();
  static link_sess_neighbours hooks = *link_lobby_neighbours();
  hub_neighbours_fill(&hooks);
  link_sess_set_neighbours(&hooks);
  link_lobby_set_hub(&k_hub_row);
  g_lossy = *tql_plat_vorn();
  g_lossy.send = lossy_send;
  g_loss_draw.seed(host ? 7 : 9);
  link_lobby_set_platform(&g_lossy, nullptr);
  comm_ring_ops ops{};
  int unit = 0, units = 0;
  if (link_sess_start_online(host ? 1 : 0, host ? ":2" : "", &ops, &unit, &units) != 0) return 10;
  if (units != 2 || unit != (host ? 1 : 2)) return 11;
  link_session& s = S;
  const uint64_t deadline = os_udp_now_ms() + k_side_ms;
  for (uint32_t f = 0; f < k_fields; ++f) {
    if (os_udp_now_ms() > deadline) return 13;
    ls_begin(&s);
    uint8_t block[k_ring_block_bytes];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t((i * 29 + f * 5 + uint32_t(s.unit) * 97) >> 2);
    ls_block_send(&s, block);
    for (int index = 0; index < 2; ++index) (void)ls_block_recv(&s, index, block);
    ls_end(&s);
    if (s.cut) {
      link_sess_shutdown();
      return 14;
    }
  }
  // Linger until the other side is through, resending what it may wait for.
  if (linger_until_other(own + ".done", dir + (host ? "/join.done" : "/host.done"), deadline, hub_pump) != 0) {
    link_sess_shutdown();
    return 15;
  }
  const bool recovering = hub_recovering();
  link_sess_shutdown();
  link_sess_reset();
  return recovering ? 16 : 0;
}

class OnlineRace : public ::testing::TestWithParam<bool> {};

TEST_P(OnlineRace, EveryBlockReceivedIsTheOneSentDFieldsBefore) {
  const bool restart = GetParam();
  // A parked peer would leave the ring while the hub restarts.
  scoped_switch park("KT_LINK_ONLINE_PARK", restart ? "0" : nullptr);
  char dir_template[] = "/tmp/vorn_online_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  uint8_t key[k_hub_key_size];
  ASSERT_EQ(os_random_fill(key, sizeof key), 0);
  // The hub starts after the fork, so that no child holds its socket.
  const uint16_t port = loopback_free_port();
  ASSERT_NE(port, 0);
  ASSERT_NE(port, 17266);
  for (const char* side : {"/host", "/join"}) {
    ASSERT_EQ(mkdir((dir + side).c_str(), 0700), 0);
    std::ofstream(dir + side + "/online.ini") << "hub_host=127.0.0.1:" << port << "\nhub_key=" << hex(key, sizeof key)
                                              << "\n";
  }
  std::fflush(stderr);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) _exit(race_side(true, dir));
  const pid_t joiner = fork();
  if (joiner == 0) _exit(race_side(false, dir));
  test_hub hub;
  EXPECT_EQ(hub.start(port, key), port);
  hub.set_loss(0.2);
  const uint64_t deadline = os_udp_now_ms() + k_side_ms + 20000;
  if (restart && joiner > 0) {
    // Mid-race: the hub goes away and comes back on its port at once.
    const bool racing = wait_until([&] { return hub.requests(k_hub_relay) >= int(k_fields); },
                                   std::chrono::milliseconds(k_side_ms));
    EXPECT_TRUE(racing) << "the ring never ran through the hub";
    hub.stop();
    EXPECT_EQ(hub.start(port, key), port);
    hub.set_loss(0.2);
  }
  const int joiner_status = joiner > 0 ? side_reap(joiner, deadline) : -3;
  const int host_status = side_reap(host, deadline);
  EXPECT_EQ(host_status, 0) << "the host's run";
  EXPECT_EQ(joiner_status, 0) << "the joiner's run";
  if (restart) EXPECT_GE(hub.requests(k_hub_hello), 2) << "both sides registered again";
  hub.stop();
  int delay = 0, other_delay = 0;
  hash_lines logs[3] = {{}, read_hash_log(dir + "/host.log", &delay), read_hash_log(dir + "/join.log", &other_delay)};
  EXPECT_EQ(delay, other_delay);
  ASSERT_GE(delay, 1);
  expect_blocks_follow(logs, delay, k_fields);
  for (const char* name : {"/host.log", "/join.log", "/host.done", "/join.done", "/host/online.ini",
                           "/join/online.ini"})
    std::remove((dir + name).c_str());
  rmdir((dir + "/host").c_str());
  rmdir((dir + "/join").c_str());
  rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Hub, OnlineRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("RestartedMidRace") : std::string("Steady");
                         });

}  // namespace
}  // namespace kt_test
