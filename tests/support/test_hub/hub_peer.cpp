// Another client of the test hub: signed and unsigned requests from a
// socket of its own, and the answers it keeps.
#include "tests/support/test_hub/hub_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "link/transport/packets.h"
#include "os/os_random.h"
#include "tests/support/runtime/wait.h"

namespace kt_test {

// The port stays 0, so the system picks a free one at bind. When the socket or bind fails, fd_ is
// -1, sends reach nobody and the waits run to their deadline.
hub_peer::hub_peer(uint16_t hub_port, const uint8_t key[k_hub_key_size]) : hub_port_(hub_port) {
  std::memcpy(key_, key, sizeof key_);
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

hub_peer::~hub_peer() {
  if (fd_ >= 0) close(fd_);
}

void hub_peer::send_unsigned(uint8_t type, std::span<const uint8_t> payload) {
  std::vector<uint8_t> d(k_hub_header_size + payload.size());
  (void)hub_header_pack(d, type, uint16_t(payload.size()));
  std::memcpy(d.data() + k_hub_header_size, payload.data(), payload.size());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(hub_port_);
  (void)sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Each call draws a new nonce and stamp, because the test hub refuses a nonce it has already seen:
// the same request sent twice must differ. Nothing is sent when packing fails.
void hub_peer::send_signed(uint8_t type, std::span<const uint8_t> payload) {
  uint8_t nonce[k_hub_nonce_size];
  (void)os_random_fill(nonce, sizeof nonce);
  uint8_t d[k_hub_signed_framing + k_hub_signed_payload_most];
  const int n = hub_signed_pack(d, key_, type, payload, hub_stamp_now(), nonce);
  if (n <= 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(hub_port_);
  (void)sendto(fd_, d, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Folds one datagram into the public fields the waits below look at. Short or unparsable answers
// leave them as they were.
void hub_peer::take(std::span<const uint8_t> bytes) {
  hub_header h{};
  if (hub_header_parse(bytes, &h) != 0) return;
  const std::span<const uint8_t> p = hub_payload(bytes, h);
  if (h.type == k_hub_welcome && p.size() >= 4) client = tql_get32(p.data());
  if (h.type == k_hub_in_session && p.size() >= 24) {
    session = tql_get32(p.data());
    players = p[5];
    queued = false;
  }
  // A queued peer also gets its session number, so join() ends on this answer too; only queued
  // tells the two outcomes apart.
  if (h.type == k_hub_queued && p.size() >= 24) {
    session = tql_get32(p.data());
    queued = true;
  }
  if (h.type == k_hub_start && p.size() >= 16) started = true;
}

// Empties the socket without blocking, so a poll on the test's own thread can call it over and
// over. An error ends it just as an empty socket does.
void hub_peer::pump() {
  uint8_t buffer[k_hub_recv_size];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    take({buffer, size_t(n)});
  }
}

// The HELLO goes out once and is not repeated while waiting. The comma in the condition pumps
// first, then tests.
bool hub_peer::welcome(const std::string& name) {
  uint8_t p[k_hub_signed_payload_most];
  const int n = hub_hello_payload(p, name.c_str(), "peer");
  send_signed(k_hub_hello, {p, size_t(n)});
  return wait_until([&] { return pump(), client != 0; });
}

bool hub_peer::create(uint8_t seats, const std::string& name) {
  uint8_t p[32];
  hub_create_request c{client, seats, 0, 0, 0, 17384000, name.c_str()};
  const int n = hub_create_payload(p, c);
  send_signed(k_hub_create, {p, size_t(n)});
  return wait_until([&] { return pump(), session != 0; });
}

bool hub_peer::join(uint32_t number) {
  uint8_t p[9];
  const int n = hub_join_payload(p, client, number);
  send_signed(k_hub_join, {p, size_t(n)});
  return wait_until([&] { return pump(), session == number; });
}

// Does not wait: started turns true in a later pump(), when the hub's START has come.
void hub_peer::lock() {
  uint8_t p[5] = {};
  tql_put32(p, client);
  p[4] = 1;
  send_unsigned(k_hub_lock, p);
}

void hub_peer::unlock() {
  uint8_t p[4];
  tql_put32(p, client);
  send_unsigned(k_hub_unlock, p);
}

// session and players keep their last values here; only an answer from the hub changes them.
void hub_peer::leave() {
  uint8_t p[4];
  tql_put32(p, client);
  send_unsigned(k_hub_leave, p);
}

}  // namespace kt_test
