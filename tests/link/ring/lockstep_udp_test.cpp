// Two processes on 127.0.0.1 run the lockstep ring over real sockets, each
// losing a fifth of what it sends: a forked host and joiner find each other,
// lock, and run 200 fields each with a block of their own every field. The
// hash logs of the two then show that every block a unit received in field
// f is the one the other sent in field f - D.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "link/link_session.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "os/os_udp.h"
#include "runtime/core/switches.h"
#include "tests/support/link/forked_side.h"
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
  std::string done = dir + (host ? "/host.done" : "/join.done");
  std::string other = dir + (host ? "/join.done" : "/host.done");
  std::ofstream(done).put('1');
  uint64_t last = 0;
  while (!side_file_exists(other)) {
    if (os_udp_now_ms() > deadline) {
      link_sess_shutdown();
      return 15;
    }
    tqlink_update(s.transport);
    if (os_udp_now_ms() - last >= 20) {
      last = os_udp_now_ms();
      for (uint32_t back = 1; back <= uint32_t(delay) + 2; ++back)
        if (const link_frame* own = link_sess_frame(s.unit, s.field - back)) send_frame(*own);
      resend_for_peers(s.field);
    }
    side_idle();
  }
  for (int i = 0; i < 100; ++i, side_idle()) tqlink_update(s.transport);
  bool cut = s.cut;
  link_sess_shutdown();
  link_sess_reset();
  return cut ? 16 : 0;
}

// The hash log's lines: (kind, field, unit) -> hash.
using hash_lines = std::map<std::tuple<char, uint32_t, int>, std::string>;

hash_lines read_log(const std::string& path) {
  hash_lines lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    char kind = 0;
    uint32_t field = 0;
    int unit = 0;
    std::string hash;
    if (words >> kind >> field >> unit >> hash && (kind == 'S' || kind == 'R')) lines[{kind, field, unit}] = hash;
  }
  return lines;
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
  hash_lines logs[3] = {{}, read_log(dir + "/host.log"), read_log(dir + "/join.log")};
  for (int unit = 1; unit <= 2; ++unit) {
    const hash_lines& own = logs[unit];
    const hash_lines& other = logs[3 - unit];
    int checked = 0;
    for (uint32_t f = uint32_t(delay); f < k_fields; ++f) {
      auto sent = own.find({'S', f - uint32_t(delay), unit});
      auto received = other.find({'R', f, unit});
      ASSERT_NE(sent, own.end()) << "unit " << unit << " sent no block in field " << f - uint32_t(delay);
      ASSERT_NE(received, other.end()) << "unit " << 3 - unit << " received no block of unit " << unit
                                       << " in field " << f;
      EXPECT_EQ(received->second, sent->second) << "unit " << unit << "'s block, field " << f;
      checked++;
    }
    EXPECT_EQ(checked, int(k_fields) - delay);
  }
  for (const char* name : {"/host.log", "/join.log", "/host.done", "/join.done"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Delays, LockstepUdp, ::testing::Values(1, 2, 4));

}  // namespace
}  // namespace kt_test
