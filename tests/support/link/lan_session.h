// A link session on the in-memory net (net_fake.h) for tests of the session
// and its messages: the session (the process's one record) on one endpoint
// and the other machines as transport instances the test plays, each
// keeping the session messages that reach it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "link/session_record.h"
#include "link/transport/session.h"

namespace kt_test {

using message_bytes = std::vector<uint8_t>;

// The LAN port the tests' sessions take in place of the lobby's own, which
// a machine running the program may be using.
constexpr uint16_t k_test_lan_port = 40265;

// The platform options of a session on endpoint `endpoint` of the net: the
// nonce bias goes to that endpoint's row; the bind port and the logger are
// noted (the net binds the port it is given).
struct fake_plat_options {
  static const link_plat_options* on(int endpoint);
  static int bias;
  static int bind_port;
  static tql_log_fn logger;
};

// Another machine: a transport instance on one endpoint of the net, on the
// tests' LAN port with the session's tag and manual lock.
class net_peer {
 public:
  net_peer(int endpoint, int players, int bias);
  ~net_peer();
  net_peer(const net_peer&) = delete;
  net_peer& operator=(const net_peer&) = delete;

  tqlink_instance* instance() { return inst_; }
  int endpoint_index() const { return endpoint_; }
  tql_addr endpoint() const;
  void update() { tqlink_update(inst_); }
  // Sends raw bytes from this machine's socket.
  void send(const tql_addr& to, const message_bytes& bytes) const;
  // The session messages that reached it, in order, and who sent them.
  std::vector<message_bytes> messages;
  std::vector<tql_addr> senders;
  // The messages of one kind.
  std::vector<message_bytes> of_kind(uint8_t kind) const;

 private:
  static int recv_hook(void* context, tql_addr* from, uint8_t* buffer, int capacity);
  static int send_hook(void* context, const tql_addr* to, const uint8_t* bytes, int length);
  int endpoint_;
  tqlink_instance* inst_;
};

class lan_session {
 public:
  // The session hosts on endpoint 0 (lobby mode, seats = units) and a peer
  // joins from each endpoint 1 to units - 1; the host locks, every member i
  // becomes unit i + 1 and the session is up (not released) with the given
  // delay and flags. ok() says whether it got there.
  static std::unique_ptr<lan_session> host(int units, int delay = 1, uint8_t flags = 0);
  // The session joins from endpoint 1 a peer hosting on endpoint 0 for two
  // players, aimed at its address, until the host locks.
  static std::unique_ptr<lan_session> joiner();
  ~lan_session();

  bool ok() const { return ok_; }
  // One round: the clock 20 ms on, the session's transport and every peer
  // updated.
  void pump();
  // Pumps until the test holds or the rounds run out; whether it held.
  bool pump_until(const std::function<bool()>& done, int rounds = 500);
  // Only the session's transport is updated (what reached it is handled).
  void receive();
  net_peer& peer(int i) { return *peers_[size_t(i)]; }
  // The peer that is transport member `member`, or null.
  net_peer* member(int member);
  int peers() const { return int(peers_.size()); }

 private:
  lan_session() = default;
  std::vector<std::unique_ptr<net_peer>> peers_;
  bool ok_ = false;
};

// A session of `units` without a transport, up, on endpoint 0's row of a
// fresh net (for its clock): this unit, the delay, member i unit i + 1.
void bare_session(int units, int unit, int delay);
// A unit's frame put straight into its slot of the ring.
void plant_frame(int unit, const link_frame& frame);

// What the link's log said while `run` ran.
template <typename F>
std::string log_of(F run) {
  testing::internal::CaptureStderr();
  run();
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

// A session message's header followed by its body.
message_bytes session_message(uint8_t kind, uint8_t unit, const message_bytes& body);
// A kind-4 message of a frame.
message_bytes frame_message(uint8_t unit, const link_frame& frame, bool trim = false);

}  // namespace kt_test
