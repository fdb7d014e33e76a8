// The transport's sessions on the in-memory net: the host election, the
// join handshake and its refusals, the rosters, the silences that drop a
// member or lose a session, the lock, the frames and their hand-over order;
// and two processes electing and exchanging frames over real UDP on
// 127.0.0.1.
#include "link/transport/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/os_udp.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/link/udp_port.h"

namespace kt_test {
namespace {

constexpr uint16_t k_port = 40200;  // the fake's own ports: no socket is made
// The clock starts just short of the 32-bit millisecond wrap, so that every
// timer of a test runs across it.
constexpr uint64_t k_start_ms = 0xFFFFFFFFull - 1500;

// ---- rows with scripted nonces ------------------------------------------------------

// The election nonces each endpoint draws, in order; once they run out the
// fake's own generator (with its bias) draws.
std::array<std::deque<uint32_t>, k_net_fake_endpoints> g_nonces;

template <int I>
void scripted_rand(uint8_t* buffer, int length) {
  if (length == 4 && !g_nonces[I].empty()) {
    tql_put32(buffer, g_nonces[I].front());
    g_nonces[I].pop_front();
    return;
  }
  net_fake_ops(I)->rand(buffer, length);
}

template <size_t... I>
std::array<tql_plat_ops, sizeof...(I)> scripted_rows(std::index_sequence<I...>) {
  std::array<tql_plat_ops, sizeof...(I)> rows = {*net_fake_ops(int(I))...};
  ((rows[I].rand = scripted_rand<int(I)>), ...);
  return rows;
}

struct block_free {
  void operator()(tqlink_instance* inst) const { std::free(inst); }
};
using instance_ptr = std::unique_ptr<tqlink_instance, block_free>;

// ---- a hand-driven peer -----------------------------------------------------------

// An endpoint of the net that speaks the packets itself, to play a host or
// a guest exactly as a test needs.
struct received {
  tql_header header;
  std::vector<uint8_t> bytes;
  std::span<const uint8_t> payload() const { return std::span(bytes).subspan(k_tql_header_size); }
};

struct raw_peer {
  int endpoint;
  std::array<uint8_t, k_tql_buffer_size> out{};
  uint16_t seq = 100;

  tql_addr addr() const { return net_fake_endpoint(endpoint); }
  void send(const tql_addr& to, int length) const { ASSERT_EQ(net_fake_ops(endpoint)->send(&to, out.data(), length), length); }
  std::vector<received> take(int type = -1) const {
    std::vector<received> got;
    uint8_t buffer[k_tql_buffer_size];
    tql_addr from{};
    int length;
    while ((length = net_fake_ops(endpoint)->recv(&from, buffer, int(sizeof buffer))) > 0) {
      received r{};
      if (tql_header_parse(std::span<const uint8_t>(buffer, size_t(length)), &r.header) != 0) continue;
      r.bytes.assign(buffer, buffer + length);
      if (type < 0 || r.header.type == type) got.push_back(r);
    }
    return got;
  }
  // The one packet of the type waiting (a failure when there is not
  // exactly one), parsed.
  template <class Record>
  Record take_one(int type, int (*parse)(std::span<const uint8_t>, Record*)) const {
    Record record{};
    std::vector<received> got = take(type);
    EXPECT_EQ(got.size(), 1u) << "packets of type " << type;
    if (!got.empty()) {
      EXPECT_EQ(parse(got[0].payload(), &record), 0);
    }
    return record;
  }
  void hello(const tql_addr& to, uint64_t session, uint8_t car = 4, uint8_t protocol = 1) {
    tql_hello h{};
    h.protocol = protocol;
    h.tag = 3;
    std::strcpy(h.name, "RAW");
    h.car = car;
    h.session_id = session;
    send(to, tql_hello_pack(out, k_tql_no_index, seq++, h));
  }
  void bare(const tql_addr& to, uint8_t type, uint8_t sender) { send(to, tql_header_pack(out, type, sender, seq++)); }
  void announce_host(const tql_addr& to, uint64_t session) {
    tql_discover d{};
    d.nonce = 0xFFFFFFFF;
    std::strcpy(d.name, "RAWHOST");
    d.session_id = session;
    d.hosting = 1;
    d.expected = 2;
    d.present = 1;
    send(to, tql_discover_pack(out, 0, seq++, d));
  }
  void accept(const tql_addr& to, uint64_t session, uint8_t index) {
    tql_accept a{};
    std::strcpy(a.name, "RAWHOST");
    a.index = index;
    a.session_id = session;
    a.expected = 2;
    send(to, tql_accept_pack(out, 0, seq++, a));
  }
  void roster(const tql_addr& to, uint16_t number, uint8_t host_car, uint8_t expected) {
    tql_roster r{};
    r.expected = expected;
    r.count = 2;
    r.entries[0] = {0, host_car, 3, 0, "RAWHOST"};
    r.entries[1] = {1, 2, 3, 0, "GUEST"};
    send(to, tql_roster_pack(out, 0, number, r));
  }
  void data(const tql_addr& to, uint8_t sender, uint16_t number) {
    const uint8_t frame[4] = {sender, uint8_t(number), 0xAB, 0xCD};
    send(to, tql_vnidata_pack(out, sender, number, frame, {}));
  }
};

// A frame that names its sender and number, as the ring's frames do.
std::array<uint8_t, 3> frame_of(int member, int number) {
  return {uint8_t(member), uint8_t(number), uint8_t(number >> 8)};
}

class TqlinkSession : public ::testing::Test {
 protected:
  std::array<tql_plat_ops, k_net_fake_endpoints> rows{};
  std::array<instance_ptr, k_net_fake_endpoints> inst;
  tqlink_instance* host = nullptr;
  tqlink_instance* guest = nullptr;

  void SetUp() override {
    net_fake_reset(11);
    net_fake_set_us(k_start_ms * 1000);
    for (auto& n : g_nonces) n.clear();
    rows = scripted_rows(std::make_index_sequence<k_net_fake_endpoints>());
  }

  tqlink_instance* make(int endpoint, uint8_t players = 2, uint8_t manual_lock = 1) {
    tqlink_config c{};
    c.ops = &rows[size_t(endpoint)];
    c.port = k_port;
    std::snprintf(c.name, sizeof c.name, "UNIT%d", endpoint);
    c.tag = 3;
    c.car = uint8_t(10 + endpoint);
    c.players = players;
    c.manual_lock = manual_lock;
    inst[size_t(endpoint)].reset(static_cast<tqlink_instance*>(std::calloc(1, tqlink_instance_size())));
    tqlink_instance* t = inst[size_t(endpoint)].get();
    EXPECT_EQ(tqlink_init(t, &c), 0);
    return t;
  }
  tqlink_instance* start(int endpoint, uint8_t players = 2, uint8_t manual_lock = 1) {
    tqlink_instance* t = make(endpoint, players, manual_lock);
    tqlink_start_lan(t);
    return t;
  }
  void update_all() {
    for (auto& t : inst)
      if (t) tqlink_update(t.get());
  }
  // Advances the clock in steps, updating every instance, until done says
  // so or limit_ms have passed.
  bool run_until(const std::function<bool()>& done, uint32_t limit_ms, uint32_t step_ms = 5) {
    for (uint32_t t = 0; t <= limit_ms; t += step_ms) {
      update_all();
      if (done()) return true;
      net_fake_advance_ms(step_ms);
    }
    return false;
  }
  void run_for(uint32_t ms) {
    run_until([] { return false; }, ms);
  }
  // The session id a machine announces (its own while searching, its
  // session's while hosting), read off its broadcast by a peer on the port.
  uint64_t announced_session(raw_peer& peer, tqlink_instance* machine) {
    for (int tries = 0; tries < 4; ++tries) {
      tqlink_update(machine);
      for (const received& r : peer.take(k_tql_discover)) {
        tql_discover d{};
        if (tql_discover_parse(r.payload(), &d) == 0) return d.session_id;
      }
      net_fake_advance_ms(500);
    }
    ADD_FAILURE() << "no announcement";
    return 0;
  }
  // Endpoints 0 (nonce 9) and 1 (nonce 5) start searching: 0 is to host.
  void start_pair() {
    g_nonces[0] = {9};
    g_nonces[1] = {5};
    host = start(0);
    guest = start(1);
  }
  void pair_up() {
    ASSERT_TRUE(run_until([&] { return tqlink_player_count(host) == 2 && tqlink_local_player(guest) == 1; }, 3000));
  }
  // The host locks the pair in, and the guest follows on its roster.
  void lock_pair() {
    ASSERT_EQ(tqlink_lock_session(host), 0);
    ASSERT_TRUE(run_until([&] { return tqlink_get_state(guest) == k_tqlink_connected; }, 1000));
  }
  raw_peer open_peer(int endpoint, int broadcast = 0) {
    EXPECT_EQ(net_fake_ops(endpoint)->open(k_port, broadcast), 0);
    return raw_peer{endpoint};
  }
  // A raw peer, joined as a guest of the host (endpoint 0) by its HELLO.
  uint64_t join_raw(raw_peer& peer, int expected_index) {
    uint64_t session = announced_session(peer, host);
    peer.hello(net_fake_endpoint(0), session);
    tqlink_update(host);
    EXPECT_EQ(peer.take_one(k_tql_accept, tql_accept_parse).index, expected_index);
    return session;
  }
};

// ---- the election ---------------------------------------------------------------------

TEST_F(TqlinkSession, TheGreaterNonceHostsAndTheOtherJoins) {
  g_nonces[0] = {5};
  g_nonces[1] = {9};
  tqlink_instance* a = start(0);
  tqlink_instance* b = start(1);
  ASSERT_TRUE(run_until([&] { return tqlink_player_count(a) == 2 && tqlink_player_count(b) == 2; }, 3000));
  EXPECT_EQ(tqlink_local_player(b), 0);
  EXPECT_EQ(tqlink_local_player(a), 1);
  EXPECT_STREQ(tqlink_player_name(a, 0), "UNIT1");
  EXPECT_STREQ(tqlink_peer_name(b), "UNIT0");
  EXPECT_EQ(tqlink_peer_car(a), 11);
  // Manual lock: both wait in the lobby until the host locks.
  run_for(1000);
  EXPECT_EQ(tqlink_get_state(a), k_tqlink_lobby);
  ASSERT_EQ(tqlink_lock_session(b), 0);
  ASSERT_TRUE(run_until([&] { return tqlink_get_state(a) == k_tqlink_connected; }, 1000));
  EXPECT_EQ(tqlink_expected_players(a), 2);
}

TEST_F(TqlinkSession, EqualNoncesDrawAgainUntilTheyDiffer) {
  g_nonces[0] = {7, 7, 3};
  g_nonces[1] = {7, 7, 11};
  tqlink_instance* a = start(0);
  tqlink_instance* b = start(1);
  ASSERT_TRUE(run_until([&] { return tqlink_player_count(a) == 2 && tqlink_player_count(b) == 2; }, 5000));
  // Each drew again on hearing its own nonce from the other; the second
  // machine drew 11 at its third draw, and 11 hosts.
  EXPECT_LE(g_nonces[0].size(), 1u);
  EXPECT_TRUE(g_nonces[1].empty());
  EXPECT_EQ(tqlink_local_player(b), 0);
  EXPECT_EQ(tqlink_local_player(a), 1);
}

TEST_F(TqlinkSession, TwoJoinersWhoseNoncesAreAlwaysZeroNeverPair) {
  net_fake_set_nonce_bias(0, k_tql_bias_join);
  net_fake_set_nonce_bias(1, k_tql_bias_join);
  tqlink_instance* a = start(0);
  tqlink_instance* b = start(1);
  run_for(10000);
  for (tqlink_instance* t : {a, b}) {
    EXPECT_EQ(tqlink_get_state(t), k_tqlink_lobby);
    EXPECT_EQ(tqlink_local_player(t), -1);
    EXPECT_EQ(tqlink_player_count(t), 0);
  }
}

TEST_F(TqlinkSession, EightMachinesJoinTheBiasedHostAndConnectWhenFull) {
  net_fake_set_paths({0, 0, 2000, 3000});
  net_fake_set_nonce_bias(0, k_tql_bias_host);
  for (int i = 1; i < 8; ++i) net_fake_set_nonce_bias(i, k_tql_bias_join);
  for (int i = 0; i < 8; ++i) start(i, 8, 0);
  ASSERT_TRUE(run_until([&] {
    for (auto& t : inst)
      if (tqlink_get_state(t.get()) != k_tqlink_connected) return false;
    return true;
  }, 5000));
  std::array<bool, 8> indices{};
  for (auto& t : inst) {
    EXPECT_EQ(tqlink_player_count(t.get()), 8);
    indices[size_t(tqlink_local_player(t.get()))] = true;
  }
  EXPECT_EQ(indices, (std::array<bool, 8>{true, true, true, true, true, true, true, true}));
  // Every machine gets every member's frames in order, through the host.
  constexpr int k_rounds = 20;
  std::array<std::array<int, 8>, 8> next{};  // [receiver][sender]: the frame number expected next
  for (int round = 0; round < k_rounds; ++round) {
    for (auto& t : inst) {
      auto f = frame_of(tqlink_local_player(t.get()), round);
      ASSERT_EQ(tqlink_send_frame(t.get(), f.data(), int(f.size())), 0);
    }
    for (int step = 0; step < 4; ++step) {
      net_fake_advance_ms(5);
      update_all();
      for (auto& t : inst) {
        uint8_t got[16];
        int length;
        while ((length = tqlink_recv_frame(t.get(), got, sizeof got)) > 0) {
          ASSERT_EQ(length, 3);
          int receiver = tqlink_local_player(t.get());
          int& expected = next[size_t(receiver)][got[0]];
          ASSERT_EQ(got[1] | got[2] << 8, expected) << "receiver " << receiver << ", sender " << int(got[0]);
          expected += 1;
        }
      }
    }
  }
  for (const auto& row : next)
    for (int count : row) EXPECT_EQ(count, k_rounds);
}

// ---- the host's answers to a HELLO ------------------------------------------------------

TEST_F(TqlinkSession, TheHostAnswersAHelloByItsProtocolSessionAndRoom) {
  start_pair();
  pair_up();
  raw_peer peer = open_peer(2);
  uint64_t session = announced_session(peer, host);
  struct hello_case {
    const char* name;
    uint8_t protocol;
    uint64_t session;
    int answer_type;  // -1: no answer
    uint8_t reason;
  } cases[] = {
      {"a third member for two places", 1, session, k_tql_reject, k_tql_reject_full},
      {"another protocol", 2, session, k_tql_reject, k_tql_reject_protocol},
      {"another protocol, another session", 2, session + 1, k_tql_reject, k_tql_reject_protocol},
      {"another session", 1, session + 1, -1, 0},
  };
  for (const hello_case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.take();
    peer.hello(net_fake_endpoint(0), c.session, 4, c.protocol);
    tqlink_update(host);
    std::vector<received> answers;
    for (received& r : peer.take())
      if (r.header.type != k_tql_discover) answers.push_back(r);
    if (c.answer_type < 0) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].header.type, c.answer_type);
    uint8_t reason = 0;
    ASSERT_EQ(tql_reject_parse(answers[0].payload(), &reason), 0);
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_EQ(tqlink_player_count(host), 2);
}

TEST_F(TqlinkSession, ARefusedGuestKeepsTheReasonAndIsLost) {
  start_pair();
  pair_up();
  tqlink_instance* third = start(2);
  ASSERT_TRUE(run_until([&] { return tqlink_get_state(third) == k_tqlink_lost; }, 3000));
  EXPECT_EQ(tqlink_reject_reason(third), k_tqlink_reject_full);
  EXPECT_EQ(tqlink_player_count(host), 2);
  EXPECT_EQ(tqlink_local_player(guest), 1);
}

TEST_F(TqlinkSession, ARepeatedHelloKeepsItsIndexAndTakesTheNewCar) {
  g_nonces[0] = {9};
  host = start(0, 4);
  raw_peer peer = open_peer(2);
  uint64_t session = announced_session(peer, host);
  // A HELLO makes a searching machine the host of its own session.
  for (uint8_t car : {4, 6}) {
    SCOPED_TRACE(int(car));
    peer.take();
    peer.hello(net_fake_endpoint(0), session, car);
    tqlink_update(host);
    tql_accept a = peer.take_one(k_tql_accept, tql_accept_parse);
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(a.expected, 4);
    EXPECT_EQ(tqlink_player_count(host), 2);
    EXPECT_EQ(tqlink_player_car(host, 1), car);
  }
  tql_addr addr{};
  ASSERT_EQ(tqlink_member_addr(host, 1, &addr), 1);
  EXPECT_EQ(addr.address, net_fake_address(2));
  EXPECT_EQ(tqlink_member_addr(host, 0, &addr), 0) << "the host itself";
  EXPECT_EQ(tqlink_member_addr(host, 2, &addr), 0) << "no such member";
}

TEST_F(TqlinkSession, PeerNamesArriveTerminatedWithUnprintableBytesShownAsQuestionMarks) {
  g_nonces[0] = {9};
  host = start(0, 4);
  raw_peer peer = open_peer(2);
  uint64_t session = announced_session(peer, host);
  tql_hello h{};
  h.protocol = 1;
  std::memcpy(h.name, "AB\x01\x7F\xC3Z0123456789ABCDEF", k_tql_name_size);
  h.session_id = session;
  peer.send(net_fake_endpoint(0), tql_hello_pack(peer.out, k_tql_no_index, 1, h));
  tqlink_update(host);
  EXPECT_STREQ(tqlink_player_name(host, 1), "AB???Z012345678");
}

// ---- joining and silence --------------------------------------------------------------

TEST_F(TqlinkSession, AGuestNotAcceptedFor3000MsSearchesAgainWithANewSession) {
  guest = start(1);
  raw_peer peer = open_peer(2, 1);
  const uint64_t raw_session = 0x1234;
  peer.announce_host(net_fake_endpoint(1), raw_session);
  tqlink_update(guest);
  ASSERT_EQ(tqlink_player_count(guest), 1) << "the raw host, being joined";
  ASSERT_GE(peer.take(k_tql_hello).size(), 1u);
  net_fake_advance_ms(3000);
  tqlink_update(guest);
  EXPECT_EQ(tqlink_player_count(guest), 1) << "3,000 ms is not yet too long";
  EXPECT_GE(peer.take(k_tql_hello).size(), 1u) << "the HELLO repeats";
  net_fake_advance_ms(1);
  tqlink_update(guest);
  EXPECT_EQ(tqlink_player_count(guest), 0);
  EXPECT_EQ(tqlink_local_player(guest), -1);
  EXPECT_EQ(tqlink_get_state(guest), k_tqlink_lobby);
  // It announces itself as searching again, under a session of its own.
  net_fake_advance_ms(1);
  peer.take();
  tqlink_update(guest);
  tql_discover d = peer.take_one(k_tql_discover, tql_discover_parse);
  EXPECT_EQ(d.hosting, 0);
  EXPECT_NE(d.session_id, raw_session);
}

TEST_F(TqlinkSession, SilenceOverFiveSecondsDropsALobbyGuestAndLosesAConnectedSession) {
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "lobby");
    SetUp();
    g_nonces[0] = {9};
    host = start(0);
    raw_peer peer = open_peer(2);
    join_raw(peer, 1);
    if (connected) {
      ASSERT_EQ(tqlink_lock_session(host), 0);
    }
    net_fake_advance_ms(5000);
    tqlink_update(host);
    EXPECT_EQ(tqlink_player_count(host), 2);
    EXPECT_EQ(tqlink_get_state(host), connected ? k_tqlink_connected : k_tqlink_lobby);
    peer.take();
    net_fake_advance_ms(1);
    tqlink_update(host);
    if (connected) {
      EXPECT_EQ(tqlink_get_state(host), k_tqlink_lost);
      continue;
    }
    EXPECT_EQ(tqlink_get_state(host), k_tqlink_lobby);
    EXPECT_EQ(tqlink_player_count(host), 1);
  }
}

TEST_F(TqlinkSession, AConnectedGuestWhoseHostFallsSilentIsLost) {
  start_pair();
  pair_up();
  lock_pair();
  inst[0].reset();  // the host stops without a word
  ASSERT_TRUE(run_until([&] { return tqlink_get_state(guest) == k_tqlink_lost; }, 6000));
}

TEST_F(TqlinkSession, ARosterIsTakenOnlyWithANewerSequenceNumber) {
  guest = start(1);
  raw_peer peer = open_peer(2, 1);
  const uint64_t session = 0x5150;
  peer.announce_host(net_fake_endpoint(1), session);
  tqlink_update(guest);
  peer.accept(net_fake_endpoint(1), session, 1);
  tqlink_update(guest);
  ASSERT_EQ(tqlink_local_player(guest), 1);
  struct roster_case {
    uint16_t number;
    uint8_t host_car;
    int car_after;
  } cases[] = {{10, 3, 3}, {10, 7, 3}, {9, 8, 3}, {11, 7, 7}, {0x800C, 9, 7}};
  for (const roster_case& c : cases) {
    peer.roster(net_fake_endpoint(1), c.number, c.host_car, 0);
    tqlink_update(guest);
    EXPECT_EQ(tqlink_player_car(guest, 0), c.car_after) << "roster " << c.number;
  }
  // A roster announcing as many as are present connects the guest.
  EXPECT_EQ(tqlink_get_state(guest), k_tqlink_lobby);
  peer.roster(net_fake_endpoint(1), 12, 7, 2);
  tqlink_update(guest);
  EXPECT_EQ(tqlink_get_state(guest), k_tqlink_connected);
}

// ---- lock, ready, leaving ------------------------------------------------------------

TEST_F(TqlinkSession, OnlyAHostWithAGuestLocksAndEveryoneReadyIsAllReady) {
  start_pair();
  EXPECT_EQ(tqlink_lock_session(host), -1) << "searching, not hosting";
  pair_up();
  EXPECT_EQ(tqlink_lock_session(guest), -1) << "a guest";
  // The guest leaves: the host is alone and cannot lock.
  tqlink_shutdown(guest);
  ASSERT_TRUE(run_until([&] { return tqlink_player_count(host) == 1; }, 100));
  EXPECT_EQ(tqlink_lock_session(host), -1);
  EXPECT_EQ(tqlink_get_state(host), k_tqlink_lobby);
  // It comes back and both say they are ready.
  g_nonces[1] = {5};
  guest = start(1);
  pair_up();
  lock_pair();
  EXPECT_EQ(tqlink_all_ready(host), 0);
  tqlink_send_ready(host);
  tqlink_send_ready(guest);
  ASSERT_TRUE(run_until([&] { return tqlink_all_ready(host) && tqlink_both_ready(guest); }, 1000));
  EXPECT_EQ(tqlink_player_ready(guest, 0), 1);
  EXPECT_EQ(tqlink_player_ready(guest, 5), -1);
  // Leaving a connected session loses it for the one left behind.
  tqlink_shutdown(guest);
  ASSERT_TRUE(run_until([&] { return tqlink_get_state(host) == k_tqlink_lost; }, 100));
  EXPECT_EQ(tqlink_get_state(guest), k_tqlink_idle);
}

TEST_F(TqlinkSession, AHostOfManyLosesTheSessionToAGuestsBye) {
  net_fake_set_nonce_bias(0, k_tql_bias_host);
  for (int i = 1; i < 3; ++i) net_fake_set_nonce_bias(i, k_tql_bias_join);
  host = start(0, 3);
  start(1, 0);
  tqlink_instance* leaver = start(2, 0);
  ASSERT_TRUE(run_until([&] { return tqlink_player_count(host) == 3; }, 3000));
  ASSERT_EQ(tqlink_lock_session(host), 0);
  ASSERT_TRUE(run_until([&] { return tqlink_get_state(inst[1].get()) == k_tqlink_connected; }, 1000));
  tqlink_shutdown(leaver);
  ASSERT_TRUE(run_until([&] { return tqlink_get_state(host) == k_tqlink_lost; }, 100));
  // The host's own state is lost: its timers send nothing, so the other guest
  // goes lost when it hears no more.
  ASSERT_TRUE(run_until([&] { return tqlink_get_state(inst[1].get()) == k_tqlink_lost; }, 6000));
}

// ---- frames -------------------------------------------------------------------------

TEST_F(TqlinkSession, AFrameIsSentOnlyConnectedAndOneTo512BytesLong) {
  start_pair();
  std::array<uint8_t, 513> bytes{};
  EXPECT_EQ(tqlink_send_frame(host, bytes.data(), 8), -1) << "searching";
  pair_up();
  EXPECT_EQ(tqlink_send_frame(host, bytes.data(), 8), -1) << "in the lobby";
  lock_pair();
  struct length_case {
    int length;
    int result;
  } cases[] = {{0, -1}, {513, -1}, {-1, -1}, {1, 0}, {512, 0}};
  for (const length_case& c : cases) {
    EXPECT_EQ(tqlink_send_frame(host, bytes.data(), c.length), c.result) << c.length;
    EXPECT_EQ(tqlink_send_frame(guest, bytes.data(), c.length), c.result) << c.length;
  }
  EXPECT_EQ(tqlink_send_frame(guest, nullptr, 4), -1);
}

TEST_F(TqlinkSession, LostDatagramsAreRecoveredFromTheNextOnesCopies) {
  start_pair();
  pair_up();
  lock_pair();
  // Frames 1 and 2 of the guest are lost on the way; frame 3 carries both.
  for (int number = 0; number < 4; ++number) {
    net_fake_set_path(1, 0, {number == 1 || number == 2 ? 1000 : 0, 0, 0, 0});
    std::array<uint8_t, 40> f{};
    f.fill(uint8_t(number));
    f[0] = 1;
    ASSERT_EQ(tqlink_send_frame(guest, f.data(), int(f.size())), 0);
  }
  tqlink_update(host);
  for (int number = 0; number < 4; ++number) {
    uint8_t got[64];
    ASSERT_EQ(tqlink_recv_frame(host, got, sizeof got), 40) << number;
    EXPECT_EQ(got[1], number);
  }
  tql_jitter_stats stats{};
  ASSERT_EQ(tqlink_get_sender_stats(host, 1, &stats), 1);
  EXPECT_EQ(stats.arrivals, 2u);
  EXPECT_EQ(stats.delivered, 4u);
  EXPECT_EQ(stats.skipped, 0u);
  EXPECT_EQ(tqlink_get_sender_stats(host, 8, &stats), 0);
  EXPECT_EQ(tqlink_get_sender_stats(host, 0, &stats), 0) << "the host sent nothing";
  tql_jitter_stats all{};
  tqlink_get_stats(host, &all);
  EXPECT_EQ(all.delivered, 4u);
}

// Three members connected around host 0, a raw guest playing member 3.
class TqlinkFour : public TqlinkSession {
 protected:
  raw_peer peer{3};
  void SetUp() override {
    TqlinkSession::SetUp();
    net_fake_set_nonce_bias(0, k_tql_bias_host);
    for (int i = 1; i < 3; ++i) net_fake_set_nonce_bias(i, k_tql_bias_join);
    host = start(0, 4);
    start(1, 0);
    ASSERT_TRUE(run_until([&] { return tqlink_player_count(host) == 2; }, 3000));
    start(2, 0);
    ASSERT_TRUE(run_until([&] { return tqlink_player_count(host) == 3; }, 3000));
    ASSERT_EQ(net_fake_ops(3)->open(k_port, 0), 0);
    join_raw(peer, 3);
    ASSERT_EQ(tqlink_lock_session(host), 0);
    ASSERT_TRUE(run_until([&] {
      return tqlink_get_state(inst[1].get()) == k_tqlink_connected &&
             tqlink_get_state(inst[2].get()) == k_tqlink_connected;
    }, 1000));
    ASSERT_EQ(tqlink_local_player(inst[1].get()), 1);
    ASSERT_EQ(tqlink_local_player(inst[2].get()), 2);
  }
};

TEST_F(TqlinkFour, ADataWhoseSenderIsNotItsEndpointsMemberIsNeitherTakenNorRelayed) {
  struct data_case {
    const char* name;
    uint8_t sender;
    bool taken;
  } cases[] = {{"speaking for member 2", 2, false}, {"speaking for the host", 0, false}, {"its own", 3, true}};
  uint16_t number = 0;
  for (const data_case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.data(net_fake_endpoint(0), c.sender, number++);
    tqlink_update(host);
    update_all();
    tql_jitter_stats stats{};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tqlink_get_sender_stats(inst[size_t(i)].get(), 3, &stats), c.taken ? 1 : 0);
      if (c.sender != i) {
        EXPECT_EQ(tqlink_get_sender_stats(inst[size_t(i)].get(), c.sender, &stats), c.taken ? 1 : 0);
      }
    }
  }
}

TEST_F(TqlinkFour, OwnFramesComeAfterAFullRoundOrAfter25Ms) {
  // The raw member plays its part of every round.
  auto send_all = [&](int number, bool member2) {
    for (int i : {0, 1, 2}) {
      if (i == 2 && !member2) continue;
      auto f = frame_of(i, number);
      ASSERT_EQ(tqlink_send_frame(inst[size_t(i)].get(), f.data(), int(f.size())), 0);
    }
    peer.data(net_fake_endpoint(0), 3, uint16_t(number));
    update_all();
  };
  auto taken = [&]() {
    std::vector<int> order;
    uint8_t got[8];
    while (tqlink_recv_frame(host, got, sizeof got) > 0) order.push_back(got[0]);
    return order;
  };
  // A complete round: the others' frames in the order 3, 2, 1, then the own.
  send_all(0, true);
  EXPECT_EQ(taken(), (std::vector<int>{3, 2, 1, 0}));
  // Member 2 stalls: the own frame waits for it, but no longer than 25 ms.
  net_fake_advance_ms(5);
  send_all(1, false);
  EXPECT_EQ(taken(), (std::vector<int>{3, 1}));
  net_fake_advance_ms(20);
  EXPECT_EQ(taken(), std::vector<int>{}) << "25 ms since the last complete round";
  net_fake_advance_ms(1);
  EXPECT_EQ(taken(), std::vector<int>{0});
}

// ---- real UDP ------------------------------------------------------------------------

constexpr uint32_t k_loopback = 0x7F000001;
constexpr int k_udp_frames = 1000;


// The two processes bind ports of their own on one machine: an
// announcement goes to the other's port on 127.0.0.1, never to the
// broadcast address.
struct udp_route {
  uint16_t peer_port;
};

int udp_send(void* context, const tql_addr* to, const uint8_t* bytes, int length) {
  tql_addr dest = *to;
  if (dest.address == k_tql_broadcast) {
    dest.address = k_loopback;
    dest.port = static_cast<udp_route*>(context)->peer_port;
  }
  return tql_plat_vorn()->send(&dest, bytes, length);
}

int udp_recv(void*, tql_addr* from, uint8_t* buffer, int capacity) {
  return tql_plat_vorn()->recv(from, buffer, capacity);
}

// One side's whole run: elect, lock (the host), exchange the frames. The
// exit status says how far it got: 0 done.
// Whether the other side has said it is through (a byte on its pipe).
bool peer_through(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// One side's run; done_fd carries its own "through", peer_fd the other's.
int udp_side(uint16_t own_port, uint16_t peer_port, int member_mark, int nonce_bias, int done_fd, int peer_fd) {
  tql_plat_vorn_set_nonce_bias(nonce_bias);
  udp_route route{peer_port};
  tqlink_config c{};
  c.ops = tql_plat_vorn();
  c.port = own_port;
  std::strcpy(c.name, member_mark == 1 ? "PARENT" : "CHILD");
  c.tag = 3;
  c.players = 2;
  c.manual_lock = 1;
  c.send = udp_send;
  c.recv = udp_recv;
  c.context = &route;
  std::unique_ptr<tqlink_instance, block_free> inst(static_cast<tqlink_instance*>(std::calloc(1, tqlink_instance_size())));
  if (tqlink_init(inst.get(), &c) != 0) return 10;
  tqlink_start_lan(inst.get());
  uint64_t deadline = os_udp_now_ms() + 20000;
  auto idle = [] { usleep(1000); };
  while (tqlink_get_state(inst.get()) != k_tqlink_connected) {
    if (os_udp_now_ms() > deadline || tqlink_get_state(inst.get()) == k_tqlink_lost) return 11;
    tqlink_update(inst.get());
    if (tqlink_local_player(inst.get()) == 0 && tqlink_player_count(inst.get()) == 2 &&
        tqlink_lock_session(inst.get()) != 0)
      return 12;
    idle();
  }
  int sent = 0, own_next = 0, peer_next = 0;
  while (own_next < k_udp_frames || peer_next < k_udp_frames) {
    if (os_udp_now_ms() > deadline) return 13;
    // A peer that has all it needs may leave first: only a session lost
    // before its last frame came fails. The own frames come back either way.
    if (peer_next < k_udp_frames && tqlink_get_state(inst.get()) != k_tqlink_connected) return 14;
    // A few frames ahead of the peer at most, so that no socket buffer
    // fills, and of the own frames handed back, which come one a round of
    // the peer's. The host, connected first by its lock, starts once the
    // guest's first frame shows that the guest is connected and takes frames.
    bool guest_ready = tqlink_local_player(inst.get()) != 0 || peer_next > 0;
    if (guest_ready && sent < k_udp_frames && sent - peer_next < 4 && sent - own_next < 8) {
      uint8_t f[64] = {uint8_t(member_mark), uint8_t(sent), uint8_t(sent >> 8)};
      if (tqlink_send_frame(inst.get(), f, int(sizeof f)) != 0) return 15;
      sent++;
    }
    tqlink_update(inst.get());
    uint8_t got[64];
    int length;
    bool any = false;
    while ((length = tqlink_recv_frame(inst.get(), got, sizeof got)) > 0) {
      any = true;
      int number = got[1] | got[2] << 8;
      int& next = got[0] == member_mark ? own_next : peer_next;
      if (length != 64 || number != next) return 16;
      next++;
    }
    if (!any) idle();
  }
  // Linger until the peer is through too, so that its last frames and
  // pings find this port open.
  const char through = 1;
  if (write(done_fd, &through, 1) != 1) return 17;
  while (!peer_through(peer_fd)) {
    if (os_udp_now_ms() > deadline) return 18;
    tqlink_update(inst.get());
    idle();
  }
  tqlink_shutdown(inst.get());
  return 0;
}

TEST(TqlinkUdp, AForkedChildAndItsParentElectLockAndExchange1000FramesInOrder) {
  uint16_t parent_port = loopback_free_port();
  uint16_t child_port = loopback_free_port();
  ASSERT_TRUE(parent_port != 0 && child_port != 0 && parent_port != child_port);
  // A forked child draws from the parent's generator as it stood, so the two
  // would draw the same nonces: the biases of a machine that is to host and
  // one that is to join tell them apart, as the link session sets them.
  int parent_done[2], child_done[2];
  ASSERT_EQ(pipe(parent_done), 0);
  ASSERT_EQ(pipe(child_done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(udp_side(child_port, parent_port, 2, k_tql_bias_join, child_done[1], parent_done[0]));
  int parent_result = udp_side(parent_port, child_port, 1, k_tql_bias_host, parent_done[1], child_done[0]);
  tql_plat_vorn_set_nonce_bias(0);
  int status = 0;
  pid_t reaped = 0;
  uint64_t deadline = os_udp_now_ms() + 30000;
  while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && os_udp_now_ms() < deadline) usleep(2000);
  for (int fd : {parent_done[0], parent_done[1], child_done[0], child_done[1]}) close(fd);
  if (reaped == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not finish in time";
  }
  EXPECT_EQ(parent_result, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kt_test
