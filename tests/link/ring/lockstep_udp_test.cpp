// Two processes on 127.0.0.1 run the lockstep ring over real sockets, each
// losing a fifth of what it sends: a forked host and joiner find each other,
// lock, and run 200 fields each with a block of their own every field. The
// hash logs of the two then show that every block a unit received in field
// f is the one the other sent in field f - D.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "link/link_session.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "os/os_udp.h"
#include "runtime/core/switches.h"
#include "tests/support/link/forked_side.h"
#include "tests/support/link/ring_sides.h"
#include "tests/support/link/udp_port.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

constexpr uint32_t k_loopback = 0x7F000001;
constexpr uint32_t k_fields = 200;

// The process's row, losing one datagram in five once the session is up;
// a broadcast (the LAN search's) goes nowhere, so nothing leaves 127.0.0.1.
tql_plat_ops g_lossy;
bool g_losing;
std::mt19937 g_loss_draw;

int lossy_send(const tql_addr* to, const uint8_t* bytes, int length) {
  if (to->address != k_loopback) return length;
  if (g_losing && g_loss_draw() % 5 == 0) return length;
  return tql_plat_vorn()->send(to, bytes, length);
}

// One side's whole run; the exit status says how far it got (0 done).
int ring_side(bool host, uint16_t port, int delay, const std::string& dir) {
  std::string log = dir + (host ? "/host.log" : "/join.log");
  set_switch("KT_LINK_HASHLOG", log.c_str());
  link_sess_reset();
  link_sess_clear();
  g_lossy = *tql_plat_vorn();
  g_lossy.send = lossy_send;
  g_loss_draw.seed(host ? 7 : 9);
  link_session& s = S;
  uint64_t deadline = os_udp_now_ms() + 30000;
  if (int failed = side_lan_connect(host, port, &g_lossy, delay, deadline)) return failed;
  mp_release();
  g_losing = true;
  for (uint32_t f = 0; f < k_fields; ++f) {
    if (os_udp_now_ms() > deadline) return 13;
    ls_begin(&s);
    uint8_t block[k_ring_block_bytes];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t((i * 31 + f * 7 + uint32_t(s.unit) * 101) >> 2);
    ls_block_send(&s, block);
    for (int index = 0; index < 2; ++index) (void)ls_block_recv(&s, index, block);
    ls_end(&s);
    if (s.cut) {
      link_sess_shutdown();  // the hash log closed whole
      return 14;
    }
  }
  // Linger until the other side is through, resending the frames it may
  // still wait for, as a wait of the ring would: the last D + 2, and those
  // of a peer up to 2D fields behind.
  const std::string done = dir + (host ? "/host.done" : "/join.done");
  const std::string other = dir + (host ? "/join.done" : "/host.done");
  if (linger_until_other(done, other, deadline, [] { tqlink_update(S.transport); }) != 0) {
    link_sess_shutdown();
    return 15;
  }
  bool cut = s.cut;
  link_sess_shutdown();
  link_sess_reset();
  return cut ? 16 : 0;
}

class LockstepUdp : public ::testing::TestWithParam<int> {};

TEST_P(LockstepUdp, EveryBlockReceivedIsTheOneSentDFieldsBefore) {
  const int delay = GetParam();
  char dir_template[] = "/tmp/vorn_ring_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  uint16_t port = loopback_free_port();
  ASSERT_NE(port, 0);
  std::fflush(stderr);
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) _exit(ring_side(true, port, delay, dir));
  pid_t joiner = fork();
  if (joiner == 0) _exit(ring_side(false, port, delay, dir));
  uint64_t deadline = os_udp_now_ms() + 60000;
  int joiner_status = joiner > 0 ? side_reap(joiner, deadline) : -3;
  int host_status = side_reap(host, deadline);
  EXPECT_EQ(host_status, 0) << "the host's run";
  EXPECT_EQ(joiner_status, 0) << "the joiner's run";
  hash_lines logs[3] = {{}, read_hash_log(dir + "/host.log"), read_hash_log(dir + "/join.log")};
  expect_blocks_follow(logs, delay, k_fields);
  for (const char* name : {"/host.log", "/join.log", "/host.done", "/join.done"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Delays, LockstepUdp, ::testing::Values(1, 2, 4));

}  // namespace
}  // namespace kt_test
