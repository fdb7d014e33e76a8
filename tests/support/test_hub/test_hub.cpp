// The loopback test hub: one UDP socket on 127.0.0.1, a thread that takes
// the client's requests and answers them, and an outgoing queue that holds
// the hub's datagrams for the delay and drops the lost share.
#include "tests/support/test_hub/test_hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "link/hub/sha256.h"
#include "link/transport/packets.h"

namespace kt_test {

namespace {

using clock_type = std::chrono::steady_clock;

// Microseconds of the steady clock, whose zero point is arbitrary: only differences between two
// stamps mean anything.
uint64_t stamp_us() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now().time_since_epoch()).count());
}

// Fills a fixed-size field, zero padded. Text as long as the field or longer is cut to size and
// gets no terminating zero, which is why wire_name() bounds its search.
void put_text(uint8_t* at, const std::string& text, size_t size) {
  std::memset(at, 0, size);
  std::memcpy(at, text.data(), std::min(text.size(), size));
}

// Reads a fixed-size name up to its first zero or the field's end. A payload too short to hold the
// whole field gives an empty name.
std::string wire_name(std::span<const uint8_t> payload, size_t at, size_t size) {
  if (payload.size() < at + size) return {};
  const char* p = reinterpret_cast<const char*>(payload.data() + at);
  return std::string(p, strnlen(p, size));
}

}  // namespace

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the program, so it is joined first.
test_hub::~test_hub() { stop(); }

// Starts the hub afresh, ending an earlier run first, and returns the bound port or 0 on failure.
// Everything the thread reads is set up before the thread is made.
uint16_t test_hub::start(uint16_t port, const uint8_t key[k_hub_key_size], uint32_t address) {
  stop();
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  socklen_t size = sizeof sa;
  // With port 0 the system picks a free port, and getsockname writes the real one back into sa for
  // the return value.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &size) != 0) {
    close(fd_);
    fd_ = -1;
    return 0;
  }
  port_ = ntohs(sa.sin_port);
  std::memcpy(key_, key, k_hub_key_size);
  {
    // Only what belongs to one run is cleared. Settings made beforehand, such as loss, delay,
    // boards and listed sessions, carry over, so a test may set them before or after starting.
    std::lock_guard<std::mutex> hold(lock_);
    members_.clear();
    sessions_.clear();
    queue_.clear();
    nonces_.clear();
    refuse_type_ = 0;
    // A restarted hub hands out numbers of its own.
    std::random_device seed;
    // The mask and the low bit keep the first number between 1 and 0x7FFFFFFF: it cannot be 0,
    // which session_of() and send_to() use for "none".
    next_client_ = (seed() & 0x7FFFFFFF) | 1;
    next_session_ = (seed() & 0x7FFFFFFF) | 1;
  }
  for (auto& n : seen_) n = 0;
  bad_signatures_ = 0;
  // stop() above left the flag raised; a thread made before this line could see it and end at
  // once.
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return port_;
}

// Joins before closing, so the thread does not poll or read a descriptor that is gone. The thread
// notices the flag after a poll of 5 ms at most. A second call finds nothing to join or close.
void test_hub::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void test_hub::set_loss(double share) {
  std::lock_guard<std::mutex> hold(lock_);
  loss_ = share;
}

// Applies to answers queued from now on. Those already waiting keep their due time, and since the
// queue goes out strictly from the front, a shorter delay does not let a new answer overtake them.
void test_hub::set_delay_ms(uint32_t ms) {
  std::lock_guard<std::mutex> hold(lock_);
  delay_ms_ = ms;
}

void test_hub::set_start_delay(uint8_t delay) {
  std::lock_guard<std::mutex> hold(lock_);
  start_delay_ = delay;
}

// Shifts the clock that fresh() compares stamps with. An offset of 60000 puts a client's correct
// stamp a minute behind, past the 30 s limit, so its signed requests are refused as stale.
void test_hub::set_clock_offset_ms(int64_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  clock_offset_ms_ = offset;
}

void test_hub::set_browse(const std::string& region, const std::string& name, bool silent) {
  std::lock_guard<std::mutex> hold(lock_);
  browse_region_ = region;
  browse_name_ = name;
  browse_silent_ = silent;
}

void test_hub::set_listed(const std::vector<listed>& sessions) {
  std::lock_guard<std::mutex> hold(lock_);
  listed_ = sessions;
}

void test_hub::set_named(const std::vector<named_hub>& hubs) {
  std::lock_guard<std::mutex> hold(lock_);
  named_ = hubs;
}

// Adds a board. records() stops at the first one that matches course and mode, so a second board
// for the same pair does not replace the first.
void test_hub::set_board(uint8_t course, uint8_t mode, uint16_t entries, const std::vector<board_row>& rows) {
  std::lock_guard<std::mutex> hold(lock_);
  boards_.push_back({course, mode, entries, rows});
}

void test_hub::set_result_acks(bool acks) {
  std::lock_guard<std::mutex> hold(lock_);
  result_acks_ = acks;
}

// Requests of this type are still counted, checked and their nonces remembered; only the handling
// and its answer are left out. 0 silences nothing, as take() drops type 0 earlier.
void test_hub::set_silent_to(uint8_t type) {
  std::lock_guard<std::mutex> hold(lock_);
  silent_to_ = type;
}

void test_hub::set_previous(uint8_t to_come, uint8_t seats) {
  std::lock_guard<std::mutex> hold(lock_);
  previous_to_come_ = to_come;
  previous_seats_ = seats;
}

// Arms one refusal, used up by the next request of that type that gets past the signature and
// freshness checks. Arming again replaces a refusal still pending.
void test_hub::refuse_next(uint8_t type, uint8_t reason, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  refuse_type_ = type;
  refuse_reason_ = reason;
  refuse_text_ = text;
}

// Looks at members only: a client waiting in a queue gives 0, like one in no session.
uint32_t test_hub::session_of(uint32_t client) {
  std::lock_guard<std::mutex> hold(lock_);
  session* s = find_session_of(client);
  return s ? s->number : 0;
}

// Gives an all-zero address for a client the hub does not know.
tql_addr test_hub::address_of(uint32_t client) {
  std::lock_guard<std::mutex> hold(lock_);
  const member* m = find_member(client);
  return m ? m->address : tql_addr{};
}

// ---- the thread ------------------------------------------------------------------------

void test_hub::run() {
  // The thread takes lock_ for one datagram at a time and lets go between them, so the test's
  // setters get in even under steady traffic. The handlers below all run with the lock held and
  // must not take it again.
  uint8_t buffer[2048];
  while (!stop_) {
    // The 5 ms limit lets delayed answers go out and stop_ be noticed even when no request
    // arrives.
    pollfd p{fd_, POLLIN, 0};
    (void)poll(&p, 1, 5);
    for (;;) {
      sockaddr_in sa{};
      socklen_t size = sizeof sa;
      const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &size);
      if (n <= 0) break;
      // Addresses are kept in host byte order; flush() turns them back.
      const tql_addr from{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port), {0, 0}};
      std::lock_guard<std::mutex> hold(lock_);
      take(from, {buffer, size_t(n)});
    }
    std::lock_guard<std::mutex> hold(lock_);
    flush();
  }
}

// Sends what is due, in the order it was queued, and stops at the first answer that is not. The
// caller holds lock_, since both the hub's thread and the test's send_to() get here.
void test_hub::flush() {
  const auto now = clock_type::now();
  while (!queue_.empty() && queue_.front().due <= now) {
    const outgoing& o = queue_.front();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(o.to.address);
    sa.sin_port = htons(o.to.port);
    (void)sendto(fd_, o.bytes.data(), o.bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    queue_.pop_front();
  }
}

// Every datagram of the hub passes through here, where loss and delay are applied.
void test_hub::answer(const tql_addr& to, uint8_t type, std::span<const uint8_t> payload) {
  if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) return;
  outgoing o{clock_type::now() + std::chrono::milliseconds(delay_ms_), to,
             std::vector<uint8_t>(k_hub_header_size + payload.size())};
  (void)hub_header_pack(o.bytes, type, uint16_t(payload.size()));
  std::copy(payload.begin(), payload.end(), o.bytes.begin() + k_hub_header_size);
  queue_.push_back(std::move(o));
  // With no delay the answer is due already and leaves now, without waiting for the next turn of
  // the thread's loop.
  flush();
}

// A client number nobody holds is passed over silently.
void test_hub::answer_client(uint32_t client, uint8_t type, std::span<const uint8_t> payload) {
  if (member* m = find_member(client)) answer(m->address, type, payload);
}

// The pointer leads into the vector and holds only until members_ next grows, so callers use it at
// once and do not keep it.
test_hub::member* test_hub::find_member(uint32_t client) {
  for (member& m : members_)
    if (m.client == client) return &m;
  return nullptr;
}

test_hub::session* test_hub::find_queue_of(uint32_t client) {
  for (session& s : sessions_)
    if (std::find(s.queue.begin(), s.queue.end(), client) != s.queue.end()) return &s;
  return nullptr;
}

// Members only; find_queue_of() covers those waiting. The pointer is lost as soon as sessions_
// gains or loses an entry.
test_hub::session* test_hub::find_session_of(uint32_t client) {
  for (session& s : sessions_)
    if (std::find(s.members.begin(), s.members.end(), client) != s.members.end()) return &s;
  return nullptr;
}

// ---- the requests ------------------------------------------------------------------------

bool test_hub::signed_ok(std::span<const uint8_t> bytes, const hub_header& h) {
  // A datagram shorter than the signed framing has no whole MAC to compare, and the unsigned
  // subtraction below would wrap round to a huge length.
  if (k_hub_header_size + h.length < k_hub_signed_framing) return false;
  uint8_t mac[32];
  // The MAC is taken over the bytes ahead of its own field and then the payload behind the
  // framing, skipping the field itself.
  hmac_sha256({key_, k_hub_key_size}, bytes.first(k_hub_at_mac),
              bytes.subspan(k_hub_signed_framing, k_hub_header_size + h.length - k_hub_signed_framing), mac);
  return std::memcmp(mac, bytes.data() + k_hub_at_mac, sizeof mac) == 0;
}

// A stamp more than 30 s from the hub's clock is stale; a nonce seen before
// is a replay.
bool test_hub::fresh(const tql_addr& from, std::span<const uint8_t> bytes, uint8_t type) {
  const int64_t hub_now = int64_t(hub_unix_ms()) + clock_offset_ms_;
  const int64_t stamp = int64_t(tql_get64(bytes.data() + k_hub_at_stamp));
  // Exactly 30000 ms either way still passes; 30001 is refused.
  if (stamp < hub_now - 30000 || stamp > hub_now + 30000) {
    const std::string text = "stale timestamp; hub utc " + std::to_string(hub_now);
    // A refusal holds the reason, the refused request's type, two zero bytes and then text. The
    // text carries the hub's time, so that the sender can tell how far off its clock is.
    std::vector<uint8_t> p(4 + text.size(), 0);
    p[0] = 2;
    p[1] = type;
    std::memcpy(p.data() + 4, text.data(), text.size());
    answer(from, k_hub_refused, p);
    return false;
  }
  std::array<uint8_t, k_hub_nonce_size> nonce;
  std::memcpy(nonce.data(), bytes.data() + k_hub_at_nonce, nonce.size());
  // Looked up only after the stamp has passed, so stale requests leave no nonce behind.
  if (std::find(nonces_.begin(), nonces_.end(), nonce) != nonces_.end()) {
    const uint8_t p[4] = {10, type, 0, 0};
    answer(from, k_hub_refused, p);
    return false;
  }
  // Bounds the memory at 65536 nonces by forgetting the oldest.
  if (nonces_.size() >= 65536) nonces_.erase(nonces_.begin());
  nonces_.push_back(nonce);
  return true;
}

bool test_hub::refused(const tql_addr& to, uint8_t type) {
  if (refuse_type_ != type) return false;
  // Disarmed before answering, so the sender's next try goes through. This holds even when loss
  // drops the refusal.
  refuse_type_ = 0;
  std::vector<uint8_t> p(4 + refuse_text_.size() + 1, 0);
  p[0] = refuse_reason_;
  p[1] = type;
  std::memcpy(p.data() + 4, refuse_text_.data(), refuse_text_.size());
  answer(to, k_hub_refused, p);
  return true;
}

// Each check relies on the ones before it: a known type, then signature, freshness, a refusal
// armed by the test, silence, and last a known client. A request that fails one changes no
// session.
void test_hub::take(const tql_addr& from, std::span<const uint8_t> bytes) {
  hub_header h{};
  if (hub_header_parse(bytes, &h) != 0 || h.type == 0 || h.type > k_hub_browse) return;
  // Counted before any further check, so forged, refused and silenced requests count too. The
  // range test above keeps unknown types from indexing the array.
  seen_[h.type]++;
  const bool is_signed = h.type == k_hub_hello || h.type == k_hub_list || h.type == k_hub_create ||
                         h.type == k_hub_join || h.type == k_hub_records || h.type == k_hub_browse;
  std::span<const uint8_t> payload = hub_payload(bytes, h);
  if (is_signed) {
    if (!signed_ok(bytes, h)) {
      bad_signatures_++;
      const uint8_t p[4] = {3, h.type, 0, 0};
      answer(from, k_hub_refused, p);
      return;
    }
    // Signed requests carry stamp, nonce and MAC ahead of their content; cutting them off here
    // lets the handlers read both kinds from offset 0.
    payload = bytes.subspan(k_hub_signed_framing, k_hub_header_size + h.length - k_hub_signed_framing);
    if (!fresh(from, bytes, h.type)) return;
  }
  if (refused(from, h.type) || h.type == silent_to_) return;
  if (payload.size() >= 4 && h.type != k_hub_hello && h.type != k_hub_records && h.type != k_hub_browse) {
    // Everything but HELLO, RECORDS and BROWSE names its client, which the
    // hub must know.
    if (!find_member(tql_get32(payload.data()))) {
      const uint8_t p[4] = {12, h.type, 0, 0};
      answer(from, k_hub_refused, p);
      return;
    }
  }
  switch (h.type) {
    case k_hub_hello: hello(from, payload); break;
    case k_hub_list: list(payload); break;
    case k_hub_create: create(payload); break;
    case k_hub_join: join(payload); break;
    case k_hub_leave: leave(payload); break;
    case k_hub_unlock: unlock(payload); break;
    case k_hub_result: result(payload); break;
    case k_hub_lock: lock(payload); break;
    case k_hub_ping: ping(payload); break;
    case k_hub_relay: relay(payload); break;
    case k_hub_report: report(payload); break;
    case k_hub_records: records(from, payload); break;
    case k_hub_browse: browse(from, payload); break;
    default: break;
  }
}

// Every accepted HELLO registers a new member under the next number, even from an address already
// known. The newest one becomes the default target of send_to().
void test_hub::hello(const tql_addr& from, std::span<const uint8_t> payload) {
  if (payload.size() < 21) return;
  member m{next_client_++, from, wire_name(payload, 4, k_hub_name_size)};
  members_.push_back(m);
  last_client_ = m.client;
  send_welcome(m.client);
}

// The client must be among s.members, as its 1-based place comes from its position there: with
// members 11 and 15, client 15 gets place 2 of 2.
void test_hub::send_in_session(const session& s, uint32_t client) {
  const auto at = std::find(s.members.begin(), s.members.end(), client);
  uint8_t p[24] = {};
  tql_put32(p, s.number);
  p[4] = uint8_t(at - s.members.begin() + 1);
  p[5] = uint8_t(s.members.size());
  p[6] = s.seats;
  put_text(p + 8, s.name, k_hub_name_size);
  answer_client(client, k_hub_in_session, p);
}

// A client sits in one session at most. The host asks again while its
// answer is lost on the way: a CREATE from the host of an open session is
// that answer asked again. From any other member it leaves its session for
// the new one.
void test_hub::create(std::span<const uint8_t> payload) {
  if (payload.size() < 32) return;
  const uint32_t client = tql_get32(payload.data());
  if (session* in = find_session_of(client)) {
    // The first member is the host throughout this class; lock() and unlock() test for it in the
    // same way.
    if (in->members.front() == client && !in->locked) {
      send_in_session(*in, client);
      return;
    }
    // leave() reads only the client number, which a CREATE has in the same first four bytes. It
    // may erase the session, so the pointer above must not be used after it.
    leave(payload);
  }
  // The creator is the only member and so the host.
  session s{next_session_++, wire_name(payload, 16, k_hub_name_size), payload[4], payload[5], payload[6],
            payload[7], false, {client}};
  sessions_.push_back(s);
  send_in_session(sessions_.back(), client);
}

void test_hub::join(std::span<const uint8_t> payload) {
  if (payload.size() < 9) return;
  const uint32_t client = tql_get32(payload.data()), number = tql_get32(payload.data() + 4);
  for (session& s : sessions_) {
    if (s.number != number) continue;
    // A JOIN from a member is its answer asked again: the session it is in.
    if (std::find(s.members.begin(), s.members.end(), client) != s.members.end()) {
      send_in_session(s, client);
      return;
    }
    if (s.locked) {
      // A queued client that asks again is not added twice; it gets its present place in the queue
      // once more.
      if (std::find(s.queue.begin(), s.queue.end(), client) == s.queue.end()) s.queue.push_back(client);
      uint8_t p[24] = {};
      tql_put32(p, s.number);
      p[4] = uint8_t(std::find(s.queue.begin(), s.queue.end(), client) - s.queue.begin() + 1);
      p[5] = uint8_t(s.members.size());
      p[6] = s.seats;
      p[7] = 2;
      put_text(p + 8, s.name, k_hub_name_size);
      answer_client(client, k_hub_queued, p);
      return;
    }
    // Only open sessions are refused for being full; a locked one has already queued the client
    // above, whatever its seats.
    if (s.members.size() >= s.seats) {
      const uint8_t p[4] = {5, k_hub_join, 0, 0};
      answer_client(client, k_hub_refused, p);
      return;
    }
    s.members.push_back(client);
    // The others are told as well, because their player count has changed.
    for (uint32_t m : s.members) send_in_session(s, m);
    return;
  }
  // Reached when no session has the number asked for.
  const uint8_t p[4] = {7, k_hub_join, 0, 0};
  answer_client(client, k_hub_refused, p);
}

// The record layout LIST and BROWSE share. The bytes not set here stay zero; list() fills two of
// them afterwards.
void test_hub::session_record(uint8_t* r, uint32_t number, const std::string& name, uint8_t players, uint8_t seats,
                              uint8_t racing, uint8_t version_ok) {
  std::memset(r, 0, k_hub_session_record_size);
  tql_put32(r, number);
  r[4] = players;
  r[5] = seats;
  r[6] = racing;
  r[7] = version_ok;
  put_text(r + 12, name, k_hub_name_size);
}

void test_hub::list(std::span<const uint8_t> payload) {
  const uint32_t client = tql_get32(payload.data());
  std::vector<uint8_t> p(4, 0);
  auto add = [&](uint32_t number, const std::string& name, uint8_t players, uint8_t seats, uint8_t racing,
                 uint8_t ok, uint8_t difficulty, uint8_t game_mode) {
    // The count is a single byte, so the list ends at 255 entries before it can wrap to 0. The
    // hub's own sessions go in ahead of those set by set_listed().
    if (p[0] == 255) return;
    uint8_t r[k_hub_session_record_size];
    session_record(r, number, name, players, seats, racing, ok);
    r[9] = difficulty;
    r[10] = game_mode;
    p.insert(p.end(), r, r + sizeof r);
    p[0]++;
  };
  for (const session& s : sessions_)
    add(s.number, s.name, uint8_t(s.members.size()), s.seats, s.locked ? 1 : 0, 1, s.difficulty, s.game_mode);
  for (const listed& l : listed_) add(l.number, l.name, l.players, l.seats, l.racing, l.version_ok, 0, 0);
  answer_client(client, k_hub_sessions, p);
}

void test_hub::lock(std::span<const uint8_t> payload) {
  session* s = find_session_of(tql_get32(payload.data()));
  // Only the host can lock; anyone else's request goes unanswered.
  if (!s || s->members.front() != tql_get32(payload.data())) return;
  s->locked = true;
  // Emptying this list makes every member due a START again: ping() repeats it until that member
  // has relayed something.
  s->running.clear();
  for (size_t i = 0; i < s->members.size(); ++i) send_start(*s, i);
}

// place counts from 0 here and from 1 in the datagram.
void test_hub::send_start(const session& s, size_t place) {
  uint8_t p[16] = {};
  tql_put32(p, s.number);
  p[4] = uint8_t(s.members.size());
  p[5] = start_delay_;
  p[6] = uint8_t(place + 1);
  p[7] = s.flags;
  tql_put16(p + 12, 20);
  answer_client(s.members[place], k_hub_start, p);
}

// LEAVE takes the client out of its session or queue; it stays registered.
void test_hub::leave(std::span<const uint8_t> payload) {
  const uint32_t client = tql_get32(payload.data());
  if (session* q = find_queue_of(client)) q->queue.erase(std::find(q->queue.begin(), q->queue.end(), client));
  if (session* s = find_session_of(client)) {
    s->members.erase(std::find(s->members.begin(), s->members.end(), client));
    if (s->members.empty()) {
      // s points into the vector, so its distance from the start is the index to erase. An empty
      // session cannot stay, since other handlers read members.front().
      sessions_.erase(sessions_.begin() + (s - sessions_.data()));
    } else {
      // Places move up behind the one who left. When the host leaves, the next member is now first
      // and becomes the host.
      for (uint32_t m : s->members) send_in_session(*s, m);
    }
  }
}

// The host's UNLOCK opens its session again and admits the queue while
// there is room.
void test_hub::unlock(std::span<const uint8_t> payload) {
  const uint32_t client = tql_get32(payload.data());
  session* s = find_session_of(client);
  if (!s || s->members.front() != client) return;
  s->locked = false;
  // Admits in order of arrival. With 4 seats, 3 members and 2 queued, the first gets in and the
  // second stays queued in the now open session.
  while (!s->queue.empty() && s->members.size() < s->seats) {
    s->members.push_back(s->queue.front());
    s->queue.erase(s->queue.begin());
  }
  for (uint32_t m : s->members) send_in_session(*s, m);
}

void test_hub::result(std::span<const uint8_t> payload) {
  // Without acknowledgements the result is dropped silently, as if lost on the way.
  if (payload.size() < 36 || !result_acks_) return;
  // The byte sent back comes from the result itself, so the client can match the two.
  const uint8_t p[2] = {payload[4], 0};
  answer_client(tql_get32(payload.data()), k_hub_result_ack, p);
}

void test_hub::ping(std::span<const uint8_t> payload) {
  if (payload.size() < 21) return;
  const uint32_t client = tql_get32(payload.data());
  uint8_t p[30] = {};
  tql_put32(p, client);
  std::memcpy(p + 4, payload.data() + 8, 8);  // the PING's send time, echoed
  // The queue is looked at first, so a waiting client is reported as queued. Byte 12 is 3 for
  // queued, 2 for a locked session, 1 for an open one and stays 0 for a client in neither.
  if (const session* q = find_queue_of(client)) {
    p[12] = 3;
    p[13] = uint8_t(q->members.size());
    p[14] = q->seats;
    p[15] = uint8_t(std::find(q->queue.begin(), q->queue.end(), client) - q->queue.begin() + 1);
    tql_put32(p + 16, q->number);
  } else if (const session* s = find_session_of(client)) {
    const auto place = size_t(std::find(s->members.begin(), s->members.end(), client) - s->members.begin());
    // Makes up for a lost START: a member of a locked session that has not relayed yet gets it
    // again with each PING.
    if (s->locked && std::find(s->running.begin(), s->running.end(), client) == s->running.end())
      send_start(*s, place);
    p[12] = s->locked ? 2 : 1;
    p[28] = previous_to_come_;
    p[29] = previous_seats_;
    p[13] = uint8_t(s->members.size());
    p[14] = s->seats;
    p[15] = uint8_t(place + 1);
    tql_put32(p + 16, s->number);
  }
  answer_client(client, k_hub_pong, p);
}

void test_hub::relay(std::span<const uint8_t> payload) {
  if (payload.size() < 8) return;
  const uint32_t client = tql_get32(payload.data());
  session* s = find_session_of(client);
  if (!s) return;
  // The first RELAY shows that this member has had its START, so ping() stops repeating it.
  if (std::find(s->running.begin(), s->running.end(), client) == s->running.end()) s->running.push_back(client);
  const std::span<const uint8_t> data = payload.subspan(8);
  // More than 13 bytes are needed for the reads at 12 and 13 below. Data that does not match is
  // still passed on, just not counted.
  if (data.size() > 13 && std::memcmp(data.data(), "VNLK", 4) == 0 && data[4] == 4) {
    if (data[12] & 0x08) trimmed_frames_++;
    if (data[13] == 4 || data[13] == 5) running_frames_++;
  }
  // The sender's 8 leading bytes give way to 12 of the hub's: an 8-byte stamp, the unit and three
  // zeros. A 20-byte payload thus becomes 24 bytes.
  std::vector<uint8_t> p(12 + payload.size() - 8, 0);
  tql_put64(p.data(), stamp_us());
  p[8] = payload[5];  // the sender's unit
  std::copy(payload.begin() + 8, payload.end(), p.begin() + 12);
  // Everyone in the session but the sender gets it, each copy lost or delayed on its own.
  for (uint32_t m : s->members)
    if (m != client) answer_client(m, k_hub_relayed, p);
}

void test_hub::report(std::span<const uint8_t> payload) {
  // The value is signed, so a lag below zero survives the unsigned read.
  if (payload.size() >= 8) last_report_lag_ = int32_t(tql_get32(payload.data() + 4));
}

void test_hub::records(const tql_addr& from, std::span<const uint8_t> payload) {
  if (payload.size() < 4) return;
  std::vector<uint8_t> p(8, 0);
  p[0] = payload[0];
  p[1] = payload[1];
  for (const board& b : boards_) {
    if (b.course != payload[0] || b.mode != payload[1]) continue;
    tql_put16(p.data() + 2, b.entries);
    // Sends no more rows than were asked for: 10 stored and 4 wanted gives 4. The entries field
    // still carries the board's own total.
    const size_t rows = std::min<size_t>(b.rows.size(), payload[3]);
    p[5] = uint8_t(rows);
    for (size_t i = 0; i < rows; ++i) {
      uint8_t r[28] = {};
      r[2] = b.rows[i].car;
      tql_put32(r + 4, b.rows[i].race_fields);
      tql_put16(r + 8, b.rows[i].fraction);
      put_text(r + 12, b.rows[i].name, k_hub_name_size);
      p.insert(p.end(), r, r + sizeof r);
    }
    break;
  }
  // A board nobody set is answered too, with 0 entries and 0 rows. The answer goes to the address,
  // as no client number is needed here.
  answer(from, k_hub_records_answer, p);
}

void test_hub::browse(const tql_addr& from, std::span<const uint8_t> payload) {
  if (payload.size() < 8 || browse_silent_) return;
  std::vector<uint8_t> p(40, 0);
  std::memcpy(p.data(), payload.data(), 8);  // the send time, echoed
  put_text(p.data() + 8, browse_region_, k_hub_label_size);
  put_text(p.data() + 12, browse_name_, k_hub_hub_name_size);
  // The full number of sessions, capped at what a byte holds. Byte 37 counts the records that
  // really follow, which may be fewer.
  p[36] = uint8_t(std::min<size_t>(sessions_.size() + listed_.size(), 255));
  auto add = [&](uint32_t number, const std::string& name, uint8_t players, uint8_t seats, uint8_t racing,
                 uint8_t ok) {
    if (p[37] == k_hub_browse_records_most) return;
    uint8_t r[k_hub_session_record_size];
    session_record(r, number, name, players, seats, racing, ok);
    p.insert(p.end(), r, r + sizeof r);
    p[37]++;
  };
  for (const session& s : sessions_) add(s.number, s.name, uint8_t(s.members.size()), s.seats, s.locked ? 1 : 0, 1);
  for (const listed& l : listed_) add(l.number, l.name, l.players, l.seats, l.racing, l.version_ok);
  for (const named_hub& n : named_) {
    uint8_t e[12] = {};
    put_text(e, n.region, k_hub_label_size);
    tql_put32(e + 4, 0x7F000001u);
    tql_put16(e + 8, n.port);
    p.insert(p.end(), e, e + sizeof e);
    p[38]++;
  }
  answer(from, k_hub_browse_answer, p);
}

// ---- what the test injects -----------------------------------------------------------------

void test_hub::send_to(uint32_t client, uint8_t type, std::span<const uint8_t> payload) {
  std::lock_guard<std::mutex> hold(lock_);
  // Client 0 stands for the one whose HELLO came last, so a test need not know its number.
  answer_client(client ? client : last_client_.load(), type, payload);
}

// Expects lock_ to be held: hello() runs under the thread's hold, welcome_again() takes its own.
void test_hub::send_welcome(uint32_t client) {
  uint8_t p[48] = {};
  tql_put32(p, client);
  put_text(p + 8, "loopback test hub", k_hub_hub_name_size);
  put_text(p + 32, "welcome", 15);
  answer_client(client, k_hub_welcome, p);
}

void test_hub::welcome_again(uint32_t client) {
  std::lock_guard<std::mutex> hold(lock_);
  send_welcome(client);
}

// Sends a START made up by the test; the hub's own sessions do not change. It takes no lock
// itself, because send_to() does and a std::mutex cannot be locked twice by one thread.
void test_hub::start_for(uint32_t client, uint32_t session, uint8_t units, uint8_t delay, uint8_t unit) {
  uint8_t p[16] = {};
  tql_put32(p, session);
  p[4] = units;
  p[5] = delay;
  p[6] = unit;
  send_to(client, k_hub_start, p);
}

// Only the message goes out: the session stays in the hub's list with its members.
void test_hub::ended(uint32_t client, uint32_t session, uint8_t reason) {
  uint8_t p[8] = {};
  tql_put32(p, session);
  p[4] = reason;
  send_to(client, k_hub_ended, p);
}

// Tells the client of a new host without changing who is first in the hub's session.
void test_hub::handover(uint32_t client, uint32_t session, uint8_t new_unit, uint8_t counter, uint8_t difficulty,
                        uint8_t game_mode) {
  uint8_t p[28] = {};
  tql_put32(p, session);
  p[4] = new_unit;
  p[5] = 1;
  p[8] = 2;
  p[9] = difficulty;
  p[10] = game_mode;
  p[11] = counter;
  put_text(p + 12, "NEW HOST", k_hub_name_size);
  send_to(client, k_hub_handover, p);
}

// Lets a test claim any place, player count or seats, whatever session_of() would say of the
// client.
void test_hub::in_session(uint32_t client, uint32_t session, uint8_t place, uint8_t players, uint8_t seats,
                          const std::string& name) {
  uint8_t p[24] = {};
  tql_put32(p, session);
  p[4] = place;
  p[5] = players;
  p[6] = seats;
  put_text(p + 8, name, k_hub_name_size);
  send_to(client, k_hub_in_session, p);
}

}  // namespace kt_test
