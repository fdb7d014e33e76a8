// A relay hub on 127.0.0.1 for the hub client's tests and for trying the
// online lobby by hand (the program vorn_test_hub). It speaks the hub's
// datagrams: a signed request is taken only when its signature checks
// under the hub's key, its time stamp lies within 30 s of the hub's clock
// and its nonce is new (else REFUSED 3, 2 with the hub's time, or 10);
// HELLO is welcomed; CREATE, JOIN, LIST, LOCK, UNLOCK and LEAVE keep
// sessions, a client in one at most (a CREATE or JOIN asked again gets its
// answer again), a JOIN of a racing session queues until the host unlocks it;
// LOCK starts a session with the delay the test chose; RELAY goes to the
// session's other members as RELAYED with the hub's stamp; PING gets PONG,
// and a START again while that member has relayed nothing since the lock
// (a START lost on the way would leave it waiting);
// RESULT gets RESULT ACK; RECORDS and BROWSE get the board and the listing
// the test set. A test injects what a real hub sends on its own (WELCOME
// again, START, HANDOVER, ENDED, HCLOCK, a refusal of the next request) and
// sets loss and delay of what the hub sends.
//
// The hub runs on a thread of its own, which stop() (and the destructor)
// stops and joins. Its key is the one the test hands it; it never logs it.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "link/hub/datagrams.h"

namespace kt_test {

class test_hub {
 public:
  struct member {
    uint32_t client;
    tql_addr address;
    std::string name;
  };
  struct session {
    uint32_t number;
    std::string name;
    uint8_t seats, flags, difficulty, game_mode;
    bool locked;
    std::vector<uint32_t> members;  // in place order: the host first
    std::vector<uint32_t> queue;    // waiting for the race to end
    std::vector<uint32_t> running;  // members heard relaying since the START
  };
  // A session another hub keeps, listed beside the hub's own.
  struct listed {
    uint32_t number;
    std::string name;
    uint8_t players, seats, racing, version_ok;
  };
  // A hub this hub names in its BROWSE ANSWER.
  struct named_hub {
    std::string region;
    uint16_t port;  // on 127.0.0.1
  };
  struct board_row {
    uint8_t car;
    uint32_t race_fields;
    uint16_t fraction;
    std::string name;
  };

  test_hub() = default;
  ~test_hub();
  test_hub(const test_hub&) = delete;
  test_hub& operator=(const test_hub&) = delete;

  // Binds port (0: any) at the IPv4 address, 127.0.0.1 unless another is
  // given, and starts the thread: the port bound, or 0 on failure. A hub
  // started again after stop() has forgotten everything.
  uint16_t start(uint16_t port, const uint8_t key[k_hub_key_size], uint32_t address = 0x7F000001u);
  void stop();
  uint16_t port() const { return port_; }

  // What the hub sends: the share of datagrams dropped (0 to 1) and the
  // delay of the others.
  void set_loss(double share);
  void set_delay_ms(uint32_t ms);
  // The formation delay D of the STARTs that LOCK brings.
  void set_start_delay(uint8_t delay);
  // The next request of `type` is refused with the reason and text.
  void refuse_next(uint8_t type, uint8_t reason, const std::string& text);
  // The hub's clock runs this far from this machine's (the stamps' check).
  void set_clock_offset_ms(int64_t offset);
  // BROWSE: unanswered when silent; else answered with the region and name,
  // the sessions (the hub's own, then the listed), and the hubs named.
  void set_browse(const std::string& region, const std::string& name, bool silent);
  void set_listed(const std::vector<listed>& sessions);
  void set_named(const std::vector<named_hub>& hubs);
  // RECORDS of (course, mode): the board's entry count and its rows.
  void set_board(uint8_t course, uint8_t mode, uint16_t entries, const std::vector<board_row>& rows);
  // RESULT is acknowledged (by default) or not.
  void set_result_acks(bool acks);
  // Requests of `type` get no answer (0: every type is answered).
  void set_silent_to(uint8_t type);
  // PONGs of a session's members report the previous race's figures.
  void set_previous(uint8_t to_come, uint8_t seats);

  // Sends a hub answer of `type` to a client (0: the last one heard).
  void send_to(uint32_t client, uint8_t type, std::span<const uint8_t> payload);
  void welcome_again(uint32_t client);
  void start_for(uint32_t client, uint32_t session, uint8_t units, uint8_t delay, uint8_t unit);
  void ended(uint32_t client, uint32_t session, uint8_t reason);
  void handover(uint32_t client, uint32_t session, uint8_t new_unit, uint8_t counter, uint8_t difficulty,
                uint8_t game_mode);
  void in_session(uint32_t client, uint32_t session, uint8_t place, uint8_t players, uint8_t seats,
                  const std::string& name);

  // What the hub has seen: requests by type (1 to 13), signatures refused.
  int requests(uint8_t type) const { return type < 16 ? seen_[type].load() : 0; }
  int bad_signatures() const { return bad_signatures_.load(); }
  uint32_t last_client() const { return last_client_.load(); }
  // The lag the last REPORT carried (1/1,024 field, INT32_MIN none).
  int32_t last_report_lag() const { return last_report_lag_.load(); }
  // Ring frames (session messages of kind 4) relayed: those whose block was
  // trimmed (flag bit 3), and those from a board running its ring (mode 4
  // or 5).
  int trimmed_frames() const { return trimmed_frames_.load(); }
  int running_frames() const { return running_frames_.load(); }
  uint32_t session_of(uint32_t client);
  // Where a client's datagrams came from (port 0 when it is unknown).
  tql_addr address_of(uint32_t client);

 private:
  struct outgoing {
    std::chrono::steady_clock::time_point due;
    tql_addr to;
    std::vector<uint8_t> bytes;
  };

  void run();
  void take(const tql_addr& from, std::span<const uint8_t> bytes);
  bool signed_ok(std::span<const uint8_t> bytes, const hub_header& h);
  bool refused(const tql_addr& to, uint8_t type);
  void hello(const tql_addr& from, std::span<const uint8_t> payload);
  void create(std::span<const uint8_t> payload);
  void join(std::span<const uint8_t> payload);
  void list(std::span<const uint8_t> payload);
  void lock(std::span<const uint8_t> payload);
  void leave(std::span<const uint8_t> payload);
  void unlock(std::span<const uint8_t> payload);
  void result(std::span<const uint8_t> payload);
  bool fresh(const tql_addr& from, std::span<const uint8_t> bytes, uint8_t type);
  void session_record(uint8_t* r, uint32_t number, const std::string& name, uint8_t players, uint8_t seats,
                      uint8_t racing, uint8_t version_ok);
  void ping(std::span<const uint8_t> payload);
  void report(std::span<const uint8_t> payload);
  void relay(std::span<const uint8_t> payload);
  void records(const tql_addr& from, std::span<const uint8_t> payload);
  void browse(const tql_addr& from, std::span<const uint8_t> payload);
  void answer(const tql_addr& to, uint8_t type, std::span<const uint8_t> payload);
  void answer_client(uint32_t client, uint8_t type, std::span<const uint8_t> payload);
  void send_in_session(const session& s, uint32_t client);
  void send_start(const session& s, size_t place);
  void send_welcome(uint32_t client);
  void flush();
  member* find_member(uint32_t client);
  session* find_session_of(uint32_t client);
  session* find_queue_of(uint32_t client);

  int fd_ = -1;
  uint16_t port_ = 0;
  uint8_t key_[k_hub_key_size] = {};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> seen_[16] = {};
  std::atomic<int> bad_signatures_{0};
  std::atomic<uint32_t> last_client_{0};
  std::atomic<int32_t> last_report_lag_{INT32_MIN};
  std::atomic<int> trimmed_frames_{0};
  std::atomic<int> running_frames_{0};

  // Everything below is shared with the test's thread under the lock.
  std::mutex lock_;
  std::vector<member> members_;
  std::vector<session> sessions_;
  uint32_t next_client_ = 0;
  uint32_t next_session_ = 0;
  double loss_ = 0;
  uint32_t delay_ms_ = 0;
  uint8_t start_delay_ = 2;
  uint8_t refuse_type_ = 0, refuse_reason_ = 0;
  std::string refuse_text_;
  std::deque<outgoing> queue_;
  std::mt19937 rng_{12345};
  int64_t clock_offset_ms_ = 0;
  std::vector<std::array<uint8_t, k_hub_nonce_size>> nonces_;
  std::string browse_region_ = "TEST", browse_name_ = "loopback test hub";
  bool browse_silent_ = false;
  std::vector<listed> listed_;
  std::vector<named_hub> named_;
  struct board {
    uint8_t course, mode;
    uint16_t entries;
    std::vector<board_row> rows;
  };
  std::vector<board> boards_;
  bool result_acks_ = true;
  uint8_t silent_to_ = 0;
  uint8_t previous_to_come_ = 0, previous_seats_ = 0;
};

}  // namespace kt_test
