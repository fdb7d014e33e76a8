// TCP connections on the loopback addresses, on ports the kernel hands out:
// a round trip on each family the machine has, the no-delay option, what
// the receive answers for nothing waiting and for the peer's end, and the
// failures of a closed port, no name and no socket.
#include "os/os_tcp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "os/os_clock.h"

namespace {

constexpr int k_tcp_wait_ms = 5000;

// A listener on port 0, a connection to it on the loopback address given
// and the accepted end, closed at the end of the scope.
struct tcp_pair {
  int listener = -1, client = -1, server = -1;
  explicit tcp_pair(const char* loopback) {
    listener = os_tcp_listen(0, 1);
    if (listener < 0) return;
    int port = os_tcp_local_port(listener);
    client = os_tcp_connect(loopback, uint16_t(port), k_tcp_wait_ms);
    if (client >= 0 && os_tcp_wait_readable(listener, k_tcp_wait_ms) > 0) server = os_tcp_accept(listener);
  }
  ~tcp_pair() {
    os_tcp_close(listener);
    os_tcp_close(client);
    os_tcp_close(server);
  }
};

// Everything of n bytes within the deadline, or what came before it.
std::vector<uint8_t> take_bytes(int handle, size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n && os_tcp_wait_readable(handle, k_tcp_wait_ms) > 0) {
    int r = os_tcp_recv(handle, out.data() + got, int(n - got));
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

void round_trip(const char* loopback) {
  tcp_pair p(loopback);
  ASSERT_GE(p.server, 0) << loopback;
  uint8_t none[4];
  EXPECT_EQ(os_tcp_recv(p.server, none, sizeof none), 0) << "nothing waiting yet";
  EXPECT_EQ(os_tcp_wait_readable(p.server, 0), 0);
  EXPECT_EQ(os_tcp_nodelay_on(p.client), 0);
  EXPECT_EQ(os_tcp_nodelay(p.client), 0);
  EXPECT_EQ(os_tcp_nodelay_on(p.client), 1);
  // More than a socket buffer holds: the send waits for the reader.
  std::vector<uint8_t> bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
  std::vector<uint8_t> got;
  {
    std::jthread reader([&] { got = take_bytes(p.server, bytes.size()); });
    EXPECT_EQ(os_tcp_send_all(p.client, bytes.data(), int(bytes.size()), k_tcp_wait_ms), 0);
  }
  EXPECT_TRUE(got == bytes);
  os_tcp_close(p.client);
  p.client = -1;
  ASSERT_EQ(os_tcp_wait_readable(p.server, k_tcp_wait_ms), 1);
  EXPECT_EQ(os_tcp_recv(p.server, none, sizeof none), -1) << "the peer's end";
  EXPECT_EQ(os_tcp_last_error(), 0);
}

TEST(OsTcp, RoundTripOnTheIpv4Loopback) { round_trip("127.0.0.1"); }

TEST(OsTcp, RoundTripOnTheIpv6Loopback) {
  if (!os_tcp_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  round_trip("::1");
}

TEST(OsTcp, FailuresAnswerMinusOne) {
  int listener = os_tcp_listen(0, 1);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(os_tcp_accept(listener), -1) << "no connection waits";
  EXPECT_EQ(os_tcp_last_error(), EAGAIN);
  int port = os_tcp_local_port(listener);
  os_tcp_close(listener);
  EXPECT_EQ(os_tcp_connect("127.0.0.1", uint16_t(port), k_tcp_wait_ms), -1) << "a closed port";
  EXPECT_EQ(os_tcp_connect("", uint16_t(port), k_tcp_wait_ms), -1);
  uint8_t byte = 0;
  EXPECT_EQ(os_tcp_send_all(-1, &byte, 1, 0), -1);
  EXPECT_EQ(os_tcp_recv(-1, &byte, 1), -1);
  EXPECT_EQ(os_tcp_wait_readable(-1, 0), -1);
}

}  // namespace
