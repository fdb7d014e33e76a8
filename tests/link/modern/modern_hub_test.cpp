// Two processes race a MODERN ring through the loopback test hub: each
// registers, the host creates a session and locks it once the guest has
// joined, both release the hub's START and run paced fields with a moving
// car in each block, the hub losing a fifth of what it sends once they race. The hub sees
// trimmed blocks from boards running their ring; each side goes live, is
// never cut, dead-reckons the other's car and keeps a lag estimate from
// the relayed stamps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "link/board/comm_board.h"
#include "link/hub/hub_client.h"
#include "link/hub/online_settings.h"
#include "link/link_session.h"
#include "link/modern/modern_receive.h"
#include "link/session_record.h"
#include "os/os_random.h"
#include "os/os_udp.h"
#include "tests/link/modern/modern_sides.h"
#include "tests/support/link/forked_side.h"
#include "tests/support/link/hex_text.h"
#include "tests/support/link/udp_port.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/test_hub/test_hub.h"

namespace kt_test {
namespace {

constexpr uint32_t k_fields = 300;
constexpr uint32_t k_request_every_ms = 200;

// The guest plays the lobby's part: the first session a SESSIONS answer
// lists is the one it joins.
tql_plat_ops g_row;
uint32_t g_listed_session;

int peeking_recv(tql_addr* from, uint8_t* buffer, int capacity) {
  const int n = tql_plat_vorn()->recv(from, buffer, capacity);
  hub_header h{};
  const std::span<const uint8_t> bytes(buffer, size_t(n > 0 ? n : 0));
  if (n > 0 && hub_header_parse(bytes, &h) == 0 && h.type == k_hub_sessions) {
    static hub_sessions list;
    if (hub_sessions_parse(hub_payload(bytes, h), &list) == 0 && list.count > 0) g_listed_session = list.records[0].session;
  }
  return n;
}

// Registration up to the hub's START: 0, or the step that did not come.
int until_start(bool host, uint64_t deadline) {
  uint64_t asked = 0;
  while (!hub_client().started) {
    if (os_udp_now_ms() > deadline) return hub_client().welcomed ? (hub_client().in_session ? 22 : 21) : 20;
    hub_pump();
    const uint64_t now = os_udp_now_ms();
    if (now - asked >= k_request_every_ms) {
      asked = now;
      const hub_client_state& hb = hub_client();
      if (!hb.welcomed) {
        hub_hello();
      } else if (!hb.in_session) {
        if (host) {
          hub_create(2);
        } else if (g_listed_session) {
          hub_join(g_listed_session);
        } else {
          hub_list();
        }
      } else if (host && hb.players >= 2) {
        hub_lock();
      }
    }
    side_idle();
  }
  return 0;
}

int hub_side(bool host, const std::string& dir) {
  set_switch("KT_LINK", "loop");
  set_switch("KT_LINK_PACE", "1");
  link_sess_reset();
  link_sess_clear();
  hub_client_reset();
  comm_board_reset_for_tests();
  comm_board_state* board = comm_board_runtime();
  if (!board) return 9;
  board->mode = host ? k_comm_mode_master_forming : k_comm_mode_slave_forming;
  link_sess_neighbours neighbours{};
  hub_neighbours_fill(&neighbours);
  md_neighbours_fill(&neighbours);
  link_sess_set_neighbours(&neighbours);
  online_settings_file((dir + "/vornrace.ini").c_str());
  g_row = *tql_plat_vorn();
  g_row.recv = peeking_recv;
  S.platform = &g_row;
  S.flags = k_link_flag_modern;
  if (hub_open() != 0) return 10;
  // The configured hub alone, chosen as a host's browse would choose it.
  hub_choose(hub_client().hub, -1, "", 0);
  const uint64_t deadline = os_udp_now_ms() + 45000;
  if (int failed = until_start(host, deadline)) return failed;
  hub_release();
  if (int failed = modern_side_fields(board, host, k_fields, deadline)) return failed;
  int result = modern_side_verdict(host ? 2 : 1, k_fields);
  if (!result && !hub_client().lag_valid) result = 18;
  modern_side_linger(host, dir, deadline);
  link_sess_shutdown();
  link_sess_set_neighbours(nullptr);
  return result;
}

TEST(ModernHub, TwoMachinesRaceThroughTheHubWithTrimmedBlocksAtAFifthLost) {
  char dir_template[] = "/tmp/vorn_modern_hub_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  uint8_t key[k_hub_key_size] = {};
  ASSERT_EQ(os_random_fill(key, sizeof key), 0);
  const uint16_t port = loopback_free_port();
  ASSERT_NE(port, 0);
  std::ofstream(dir + "/online.ini") << "hub_host = 127.0.0.1:" << port << "\nhub_key = " << hex(key, sizeof key)
                                     << "\n";
  std::fflush(stderr);
  // The sides are forked before the hub's thread starts; they say HELLO
  // until it answers.
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) _exit(hub_side(true, dir));
  const pid_t joiner = fork();
  if (joiner == 0) _exit(hub_side(false, dir));
  test_hub hub;
  const uint16_t bound = hub.start(port, key);
  EXPECT_EQ(bound, port);
  // The loss begins once both race: the test hub takes a JOIN sent again
  // for a lost answer as one more player.
  const uint64_t deadline = os_udp_now_ms() + 60000;
  while (hub.running_frames() == 0 && os_udp_now_ms() < deadline) side_idle();
  hub.set_loss(0.2);
  const int joiner_status = joiner > 0 ? side_reap(joiner, deadline) : -3;
  const int host_status = side_reap(host, deadline);
  hub.stop();
  EXPECT_EQ(host_status, 0) << "the host's run";
  EXPECT_EQ(joiner_status, 0) << "the guest's run";
  EXPECT_GT(hub.trimmed_frames(), int(k_fields)) << "the blocks' zero tails stay home";
  EXPECT_GT(hub.running_frames(), int(k_fields)) << "from boards running their ring";
  EXPECT_GE(hub.requests(k_hub_report), 2);
  for (const char* name : {"/online.ini", "/host.done", "/join.done"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace kt_test
