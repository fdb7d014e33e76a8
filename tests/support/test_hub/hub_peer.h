// Another client of the test hub, for the lobby's tests: one UDP socket on
// 127.0.0.1 that signs its requests under the hub's key and keeps what the
// hub answered it (client number, session, players, START). It runs on
// the test's thread: the test pumps it, within polls with a deadline.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "link/hub/datagrams.h"

namespace kt_test {

class hub_peer {
 public:
  hub_peer(uint16_t hub_port, const uint8_t key[k_hub_key_size]);
  ~hub_peer();
  hub_peer(const hub_peer&) = delete;
  hub_peer& operator=(const hub_peer&) = delete;

  // HELLO, then every answer taken until WELCOME: false when none came.
  bool welcome(const std::string& name);
  // CREATE for `seats`, then the answers until IN SESSION.
  bool create(uint8_t seats, const std::string& name);
  // JOIN, then the answers until IN SESSION or QUEUED.
  bool join(uint32_t session);
  void lock();
  void unlock();
  void leave();
  // Takes what has arrived.
  void pump();

  uint32_t client = 0;
  uint32_t session = 0;
  int players = 0;
  bool started = false;
  bool queued = false;

 private:
  void send_signed(uint8_t type, std::span<const uint8_t> payload);
  void send_unsigned(uint8_t type, std::span<const uint8_t> payload);
  void take(std::span<const uint8_t> bytes);

  int fd_ = -1;
  uint16_t hub_port_;
  uint8_t key_[k_hub_key_size];
};

}  // namespace kt_test
