// The direct start of KT_LINK: a host and a joiner, forked, find each other
// over real sockets on 127.0.0.1 through their own wait loops and come up
// as units 1 and 2 of 2; a joiner's address that is no IPv4 address opens
// nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "link/board/comm_ring.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "os/os_udp.h"
#include "tests/support/link/forked_side.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/udp_port.h"

namespace kt_test {
namespace {

constexpr uint32_t k_loopback = 0x7F000001;

// The process's row with everything not for 127.0.0.1 (the host's search
// broadcasts) dropped, so nothing leaves this machine.
tql_plat_ops g_loopback_only;

int loopback_send(const tql_addr* to, const uint8_t* bytes, int length) {
  if (to->address != k_loopback) return length;
  return tql_plat_vorn()->send(to, bytes, length);
}

// One side's start; the exit status is 100 + 10 x unit + units when it came
// up with the lockstep ring, else below 100.
int start_side(bool host, uint16_t port) {
  link_sess_reset();
  link_lobby_reset();
  g_loopback_only = *tql_plat_vorn();
  g_loopback_only.send = loopback_send;
  link_lobby_set_platform(&g_loopback_only, nullptr);
  std::string args = host ? ":2:" + std::to_string(port) : ":127.0.0.1:" + std::to_string(port);
  comm_ring_ops ops{};
  int unit = 0, units = 0;
  if (link_sess_start(host ? 1 : 0, args.c_str(), &ops, &unit, &units) != 0) return 10;
  if (!ops.name || std::strcmp(ops.name, "lockstep") != 0 || !ops.token_recv) return 11;
  if (S.unit != unit || S.units != units || !S.released) return 12;
  int status = 100 + 10 * unit + units;
  link_sess_shutdown();
  return status;
}

TEST(DirectStart, AHostAndAJoinerComeUpAsUnitsOneAndTwo) {
  uint16_t port = loopback_free_port();
  ASSERT_NE(port, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) _exit(start_side(true, port));
  pid_t joiner = fork();
  if (joiner == 0) _exit(start_side(false, port));
  uint64_t deadline = os_udp_now_ms() + 30000;
  int joiner_status = joiner > 0 ? side_reap(joiner, deadline) : -3;
  int host_status = side_reap(host, deadline);
  EXPECT_EQ(host_status, 112) << "the host: unit 1 of 2";
  EXPECT_EQ(joiner_status, 122) << "the joiner: unit 2 of 2";
}

TEST(DirectStart, AJoinerAddressThatIsNoIPv4AddressOpensNothing) {
  link_sess_reset();
  link_lobby_reset();
  comm_ring_ops ops{};
  int unit = 7, units = 7;
  int answer = 0;
  std::string said = log_of([&] { answer = link_sess_start(0, ":game-pc:17", &ops, &unit, &units); });
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(said, "[link] join: \"game-pc\" is not an IPv4 address\n");
  EXPECT_EQ(S.transport, nullptr) << "no transport was opened";
  EXPECT_EQ(unit, 7);
  link_sess_reset();
}

}  // namespace
}  // namespace kt_test
