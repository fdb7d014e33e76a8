// The process's UDP socket on 127.0.0.1, on ports the kernel hands out (never
// a fixed one, so runs go side by side): round trips, the errors a peer
// causes that count as nothing waiting, the hard failures, and the clock.
#include "os/os_udp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/os_clock.h"

namespace {

constexpr uint32_t k_loopback = 0x7F000001;
constexpr uint64_t k_wait_ns = 5'000'000'000ull;

// A plain socket of the test's own on 127.0.0.1, bound to port (0: one the
// kernel picks), allowing others on its port as the options say.
struct side_socket {
  int fd = -1;
  uint16_t port = 0;  // 0 when the bind failed
  explicit side_socket(bool reuse_address, bool reuse_port = false, uint16_t at = 0) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (reuse_address) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (reuse_port) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(k_loopback);
    sa.sin_port = htons(at);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    socklen_t size = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    port = ntohs(sa.sin_port);
  }
  ~side_socket() {
    if (fd >= 0) ::close(fd);
  }
};

// A port nothing listens on: the kernel's pick for a socket closed again.
uint16_t closed_port() {
  side_socket s(false);
  return s.port;
}

// Polls the socket until a datagram comes or the deadline passes; every
// empty answer before it must be 0, never an error.
int recv_within_deadline(uint8_t* buffer, int capacity, uint32_t* address = nullptr,
                         uint16_t* port = nullptr) {
  uint64_t deadline = os_counter() + k_wait_ns;
  while (os_counter() < deadline) {
    int got = os_udp_recv(address, port, buffer, capacity);
    if (got != 0) return got;
  }
  return 0;
}

class OsUdp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(os_udp_open(0, 0), 0) << os_udp_last_error(); }
  void TearDown() override { os_udp_close(); }
  uint16_t own_port() { return uint16_t(os_udp_local_port()); }
};

TEST_F(OsUdp, ADatagramToItselfComesBackWholeWithItsSender) {
  const uint8_t sent[] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(os_udp_send(k_loopback, own_port(), sent, sizeof sent), int(sizeof sent));
  uint8_t got[64] = {};
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_EQ(recv_within_deadline(got, sizeof got, &address, &port), int(sizeof sent));
  EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof sent), std::vector<uint8_t>(sent, sent + sizeof sent));
  EXPECT_EQ(address, k_loopback);
  EXPECT_EQ(port, own_port());
  EXPECT_EQ(os_udp_recv(nullptr, nullptr, got, sizeof got), 0);  // nothing else waits
}

TEST_F(OsUdp, ASendToAClosedPortLeavesTheReceiveAnsweringNothingWaiting) {
  const uint8_t probe[] = {9, 9, 9};
  ASSERT_EQ(os_udp_send(k_loopback, closed_port(), probe, sizeof probe), int(sizeof probe));
  // The refusal comes back before a datagram sent after it to ourselves.
  const uint8_t marker[] = {42};
  ASSERT_EQ(os_udp_send(k_loopback, own_port(), marker, 1), 1);
  uint8_t got[16];
  EXPECT_EQ(recv_within_deadline(got, sizeof got), 1);
  EXPECT_EQ(got[0], 42);
}

TEST_F(OsUdp, ADatagramLongerThanTheBufferIsDroppedNotHandedOutCut) {
  std::vector<uint8_t> long_one(100, 7);
  const uint8_t fits[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(os_udp_send(k_loopback, own_port(), long_one.data(), int(long_one.size())), 100);
  ASSERT_EQ(os_udp_send(k_loopback, own_port(), fits, sizeof fits), 5);
  uint8_t got[10] = {};
  EXPECT_EQ(recv_within_deadline(got, sizeof got), 5);
  EXPECT_EQ(got[0], 1);
  // One exactly the buffer's size is not taken for a longer one.
  const uint8_t exact[10] = {3};
  ASSERT_EQ(os_udp_send(k_loopback, own_port(), exact, sizeof exact), 10);
  EXPECT_EQ(recv_within_deadline(got, sizeof got), 10);
}

TEST_F(OsUdp, BadArgumentsAndAMissingSocketAreErrors) {
  uint8_t buffer[8] = {};
  EXPECT_EQ(os_udp_recv(nullptr, nullptr, buffer, 0), -1);
  EXPECT_EQ(os_udp_recv(nullptr, nullptr, nullptr, 8), -1);
  EXPECT_EQ(os_udp_send(k_loopback, own_port(), buffer, -1), -1);
  EXPECT_EQ(os_udp_send(k_loopback, own_port(), nullptr, 4), -1);
  os_udp_close();
  EXPECT_EQ(os_udp_is_open(), 0);
  EXPECT_EQ(os_udp_local_port(), -1);
  EXPECT_EQ(os_udp_send(k_loopback, 9, buffer, 1), -1);
  EXPECT_EQ(os_udp_recv(nullptr, nullptr, buffer, sizeof buffer), -1);
  os_udp_close();  // twice is harmless
}

TEST_F(OsUdp, AFailedBindLeavesNoSocket) {
  // A socket without address reuse holds its port against every other.
  side_socket holder(false);
  ASSERT_GT(holder.port, 0);
  EXPECT_EQ(os_udp_open(holder.port, 0), -1);
  EXPECT_EQ(os_udp_last_error(), EADDRINUSE);
  EXPECT_EQ(os_udp_is_open(), 0);
  uint8_t byte = 0;
  EXPECT_EQ(os_udp_send(k_loopback, holder.port, &byte, 1), -1);
}

TEST_F(OsUdp, OpenReplacesTheSocketAndSharesItsPortByAddressReuseAlone) {
  uint16_t first = own_port();
  ASSERT_EQ(os_udp_open(first, 1), 0) << os_udp_last_error();
  EXPECT_EQ(own_port(), first);
  // Address reuse lets a restarted session bind its port beside a socket
  // that allows it too; port reuse is not set, so a socket asking only for
  // that is refused (with it, unicast datagrams would be spread over both).
  {
    side_socket by_port(false, true, first);
    EXPECT_EQ(by_port.port, 0);
  }
  side_socket by_address(true, false, first);
  EXPECT_EQ(by_address.port, first);
}

TEST(OsUdpClock, CountsMillisecondsOfTheMonotonicClock) {
  uint64_t before = os_counter() / 1'000'000;
  uint64_t now = os_udp_now_ms();
  uint64_t after = os_counter() / 1'000'000;
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(OsUdpResolve, DottedAddressesAndNamesResolveAndEmptyTextDoesNot) {
  uint32_t address = 0;
  ASSERT_EQ(os_udp_resolve("127.0.0.1", &address), 0);
  EXPECT_EQ(address, k_loopback);
  ASSERT_EQ(os_udp_resolve("localhost", &address), 0);
  EXPECT_EQ(address >> 24, 127u);
  EXPECT_EQ(os_udp_resolve("", &address), -1);
  EXPECT_EQ(os_udp_resolve(nullptr, &address), -1);
  EXPECT_EQ(os_udp_resolve("127.0.0.1", nullptr), -1);
}

}  // namespace
