// The two-machine input exchange against a peer the test plays on a socket
// of its own, on 127.0.0.1 and [::1]: the messages and the merge as data,
// the switch's text, the handshake from both sides with the delay and the
// battery RAM, the neutral first fields, the RAM hash and its DESYNC line,
// a silent peer on a fake clock, hostile and cut-short messages, and the
// window closed mid-wait.
#include "link/netplay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/os_clock.h"
#include "os/os_tcp.h"
#include "runtime/core/hash.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/link/tcp_port.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int k_wait_ms = 10000;  // the deadline of every wait for the program's side

uint64_t ms_now() { return os_counter() / (os_counter_frequency() / 1000); }

// ---- the test's side of the connection --------------------------------------------------

struct peer {
  int fd = -1;
  ~peer() { os_tcp_close(fd); }

  bool send_bytes(const Bytes& bytes) const {
    return os_tcp_send_all(fd, bytes.data(), int(bytes.size()), k_wait_ms) == 0;
  }
  bool send(uint8_t type, uint32_t field, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) const {
    Bytes bytes(k_netplay_msg_bytes);
    netplay_msg_pack({type, {0, 0, 0}, field, a, b, c, d}, bytes.data());
    return send_bytes(bytes);
  }
  // Exactly n bytes within the deadline; fewer when the program's side ended.
  Bytes take(size_t n) const {
    Bytes out(n);
    size_t got = 0;
    uint64_t deadline = ms_now() + k_wait_ms;
    while (got < n && ms_now() < deadline) {
      int r = os_tcp_recv(fd, out.data() + got, int(n - got));
      if (r < 0) break;
      got += size_t(r);
      if (r == 0) (void)os_tcp_wait_readable(fd, 20);
    }
    out.resize(got);
    return out;
  }
  bool take_msg(netplay_msg* msg) const {
    Bytes bytes = take(k_netplay_msg_bytes);
    if (bytes.size() != size_t(k_netplay_msg_bytes)) return false;
    *msg = netplay_msg_parse(bytes.data());
    return true;
  }
  // The next message of a type, skipping others; false when none comes.
  bool take_type(uint8_t type, netplay_msg* msg) const {
    while (take_msg(msg)) {
      if (msg->type == type) return true;
    }
    return false;
  }
};

// A listening socket of the test's own on the loopback address of a family,
// on a port the kernel picks.
int loopback_listener(int family, uint16_t* port) {
  int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_storage sa{};
  socklen_t size;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&sa);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *a;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), size) != 0 || listen(s, 1) != 0) {
    ::close(s);
    return -1;
  }
  *port = uint16_t(os_tcp_local_port(s));
  return s;
}

// What the test's side of a handshake does and saw.
struct script {
  // Sent in the peer's HELLO: protocol, role, delay.
  uint32_t protocol = k_netplay_protocol;
  uint32_t role = 0;  // 0: the other role than the program's
  uint32_t delay = 3;
  // The joining program is sent, as the host's: a BATTERY of this size
  // (0: the right one), then these many of the bytes that follow (-1: all).
  uint32_t battery_size = 0;
  int battery_bytes = -1;
  bool end_after = false;  // the peer's sending half ends after its script
  // Seen: the program's HELLO, and, from a hosting program, the battery RAM
  // and EEPROM bytes after its BATTERY.
  netplay_msg hello{};
  netplay_msg battery{};
  Bytes shared;
};

// The bytes a host shares: a pattern over the battery RAM, then 128 EEPROM
// bytes.
Bytes host_bytes() {
  Bytes b(k_backup_size + 2 * k_eeprom_words);
  for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i * 13 + 7);
  return b;
}

// The battery RAM and the EEPROM as both sides send them.
Bytes program_memories() {
  uint64_t size = 0;
  const uint8_t* ram = bus_backup(&size);
  Bytes b(ram, ram + size);
  for (int k = 0; k < k_eeprom_words; k++) {
    b.push_back(uint8_t(bus_eeprom()->words[k]));
    b.push_back(uint8_t(bus_eeprom()->words[k] >> 8));
  }
  return b;
}

// The peer's half of the handshake on a connected socket.
void play_handshake(const peer& p, script* s, int program_role) {
  uint32_t role = s->role ? s->role : uint32_t(3 - program_role);
  if (!p.take_msg(&s->hello)) return;
  if (!p.send(k_netplay_hello, s->protocol, role, s->delay)) return;
  if (program_role == 1) {
    if (!p.take_msg(&s->battery)) return;
    s->shared = p.take(s->battery.a + 2 * k_eeprom_words);
    return;
  }
  Bytes bytes = host_bytes();
  if (s->battery_bytes >= 0) bytes.resize(size_t(s->battery_bytes));
  if (!p.send(k_netplay_battery, 0, s->battery_size ? s->battery_size : k_backup_size)) return;
  (void)p.send_bytes(bytes);
}

// Starts the program's side as role (1 host, 2 join) on the loopback
// address of family while the test plays the other side on a thread:
// netplay_init_from_env's answer, with the peer's socket in *p.
int start(int role, int family, script* s, peer* p) {
  const char* loopback = family == AF_INET6 ? "::1" : "127.0.0.1";
  std::string text;
  int listener = -1;
  uint16_t port = 0;
  if (role == 2) {
    listener = loopback_listener(family, &port);
    if (listener < 0) return -1;
    text = "join:" + std::string(family == AF_INET6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port);
  } else {
    port = kt_test::free_tcp_port();
    text = "host:" + std::to_string(port);
  }
  kt_test::set_switch("KT_NETPLAY", text.c_str());
  std::jthread side([&] {
    uint64_t deadline = ms_now() + k_wait_ms;
    if (role == 2) {
      if (os_tcp_wait_readable(listener, k_wait_ms) > 0) p->fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } else {
      // Until the program listens, or the deadline.
      while (p->fd < 0 && ms_now() < deadline) {
        p->fd = os_tcp_connect(loopback, port, 1000);
        if (p->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (p->fd < 0) return;
    play_handshake(*p, s, role);
    if (s->end_after) ::shutdown(p->fd, SHUT_WR);
  });
  int started = netplay_init_from_env();
  side.join();
  if (listener >= 0) ::close(listener);
  return started;
}

// The RAM hash as both machines compute it, written out afresh: the FNV
// prime over little-endian 64-bit words from the FNV basis, folded to 32.
uint32_t expected_ram_hash() {
  uint64_t h = k_fnv1a64_basis;
  for (uint32_t at = 0; at < k_ram_size; at += 8) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; i--) word = word << 8 | kt_ram_base[at + uint32_t(i)];
    h = (h ^ word) * k_fnv1a64_prime;
  }
  return uint32_t(h ^ (h >> 32));
}

// A merged record: these values, everything else 0.
kt_input_record record_of(uint32_t buttons, uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2, uint32_t cheats,
                          uint32_t options) {
  kt_input_record r{};
  r.buttons = buttons;
  r.gun1_x = x1, r.gun2_x = x2, r.gun1_y = y1, r.gun2_y = y2;
  r.cheats = cheats, r.options = options;
  return r;
}

void expect_record(const kt_input_record& got, const kt_input_record& want) {
  EXPECT_EQ(got.buttons, want.buttons);
  EXPECT_EQ(got.gun1_x, want.gun1_x);
  EXPECT_EQ(got.gun2_x, want.gun2_x);
  EXPECT_EQ(got.gun1_y, want.gun1_y);
  EXPECT_EQ(got.gun2_y, want.gun2_y);
  EXPECT_EQ(got.cheats, want.cheats);
  EXPECT_EQ(got.options, want.options);
  EXPECT_EQ(std::memcmp(&got.steer, &want.steer, 8), 0) << "bytes +20 to +27";
}

// ---- the fake clock -----------------------------------------------------------------------

// Moves on 250 ms at every reading; the hook runs at each reading, as the
// peer's script during a wait.
uint64_t g_fake_ms;
void (*g_on_reading)(uint64_t ms);
uint64_t fake_clock() {
  g_fake_ms += 250;
  if (g_on_reading) g_on_reading(g_fake_ms);
  return g_fake_ms;
}

std::vector<int> g_quits;
void record_quit(int status) { g_quits.push_back(status); }

class Netplay : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    netplay_reset();
    g_fake_ms = 0;
    g_on_reading = nullptr;
    g_quits.clear();
    netplay_set_quit(record_quit);
  }
  void TearDown() override {
    netplay_reset();
    netplay_set_clock_for_tests(nullptr);
    netplay_set_quit(nullptr);
    kt_test::set_switch("KT_NETPLAY", nullptr);
    kt_test::set_switch("KT_NET_DELAY", nullptr);
    GuestTest::TearDown();
  }
  // A joined program (player 2) with delay from the host's HELLO, peer as
  // the host.
  void joined(uint32_t delay) {
    script s;
    s.delay = delay;
    ASSERT_EQ(start(2, AF_INET, &s, &peer_), 1) << netplay_status();
  }
  // One field of the program's side with a local record of these buttons
  // and first and third values.
  int field(uint64_t f, uint32_t buttons, kt_input_record* merged) {
    kt_input_record local = kt_input_defaults();
    local.buttons = buttons;
    local.gun1_x = uint16_t(100 + f);
    local.gun1_y = uint16_t(200 + f);
    *merged = {};
    return netplay_exchange(&local, merged, f);
  }
  peer peer_;
};

// ---- data ------------------------------------------------------------------------------

TEST(NetplayData, MessagesAreTwentyFourLittleEndianBytes) {
  uint8_t bytes[k_netplay_msg_bytes];
  netplay_msg_pack({k_netplay_input, {9, 9, 9}, 0x01020304, 0xA0B0C0D0, 5, 6, 0xFFFFFFFF}, bytes);
  const uint8_t expected[k_netplay_msg_bytes] = {2, 0, 0, 0, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0,
                                                 5, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
  netplay_msg back = netplay_msg_parse(expected);
  EXPECT_EQ(back.type, k_netplay_input);
  EXPECT_EQ(back.field, 0x01020304u);
  EXPECT_EQ(back.a, 0xA0B0C0D0u);
  EXPECT_EQ(back.d, 0xFFFFFFFFu);
}

TEST(NetplayData, TheMergeTakesEachPlayersOwnControls) {
  kt_input_record one{}, two{};
  one.buttons = two.buttons = 0xFFFFFFFF;
  one.gun1_x = 11, one.gun2_x = 12, one.gun1_y = 13, one.gun2_y = 14;
  two.gun1_x = 21, two.gun2_x = 22, two.gun1_y = 23, two.gun2_y = 24;
  one.cheats = 0x111, one.options = 0x222, two.cheats = 0x333, two.options = 0x444;
  one.steer = two.steer = 128;
  expect_record(netplay_merge(one, two), record_of(0x15D | 0x2A2, 11, 21, 13, 23, 0x111, 0x222));
  EXPECT_EQ(netplay_merge(kt_input_record{}, two).buttons, 0x2A2u);  // bits 1, 5, 7, 9
}

TEST(NetplayData, TheSwitchTextNamesARoleAnAddressAndAPort) {
  struct text_case {
    const char* text;
    int role;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"host:9000", 1, "", 9000},
      {"join:127.0.0.1:17", 2, "127.0.0.1", 17},
      {"join:[::1]:9000", 2, "::1", 9000},
      {"join:fe80::1:65535", 2, "fe80::1", 65535},
      {"join:cab.local:1", 2, "cab.local", 1},
      {"join:nowhere", 0, "", 0},
      {"join:nowhere:", 0, "", 0},
      {"join::9000", 0, "", 0},
      {"join:[]:9000", 0, "", 0},
      {"join:a:-1", 0, "", 0},
      {"host:0", 0, "", 0},
      {"host:65536", 0, "", 0},
      {"host:99999999999999999999", 0, "", 0},
      {"host:90x", 0, "", 0},
      {"host:", 0, "", 0},
      {"hostile", 0, "", 0},
      {"", 0, "", 0},
  };
  for (const text_case& c : cases) {
    netplay_target t = netplay_target_parse(c.text);
    EXPECT_EQ(t.role, c.role) << c.text;
    EXPECT_STREQ(t.address, c.address) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
  }
  EXPECT_EQ(netplay_target_parse(nullptr).role, 0);
}

// ---- starting ------------------------------------------------------------------------------

TEST_F(Netplay, UnsetSwitchStartsNothing) {
  EXPECT_EQ(netplay_init_from_env(), 1);
  EXPECT_EQ(netplay_active(), 0);
  kt_input_record local = kt_input_defaults(), current{};
  EXPECT_EQ(netplay_exchange(&local, &current, 5), 0);
}

TEST_F(Netplay, BadSwitchTextsSayTheFormAndPlayAlone) {
  for (const auto& [text, line] : {std::pair{"join:nowhere", "[netplay] KT_NETPLAY=join:ADDR:PORT\n"},
                                   std::pair{"serve:9000", "[netplay] KT_NETPLAY must be host:PORT or join:ADDR:PORT\n"}}) {
    kt_test::set_switch("KT_NETPLAY", text);
    kt_test::capture_log_begin();
    EXPECT_EQ(netplay_init_from_env(), 0) << text;
    EXPECT_EQ(kt_test::capture_log_end(), line);
    EXPECT_EQ(netplay_active(), 0);
  }
}

// Hosting and joining on a loopback address of a family: the HELLO both
// ways, the host's battery RAM and EEPROM on the joiner, and BYE at the end.
void connect_both_roles(int family) {
  for (int role : {1, 2}) {
    SCOPED_TRACE(role == 1 ? "host" : "join");
    netplay_reset();
    // The host's battery RAM and EEPROM as the host program has them.
    uint64_t size = 0;
    uint8_t* ram = bus_backup(&size);
    for (uint64_t i = 0; i < size; i++) ram[i] = uint8_t(i * 5 + 1);
    for (int k = 0; k < k_eeprom_words; k++) bus_eeprom()->words[k] = uint16_t(0x1234 + k);
    const Bytes host_program = program_memories();
    script s;
    peer p;
    ASSERT_EQ(start(role, family, &s, &p), 1) << netplay_status();
    EXPECT_EQ(netplay_role(), role);
    EXPECT_EQ(s.hello.type, k_netplay_hello);
    EXPECT_EQ(s.hello.field, k_netplay_protocol);
    EXPECT_EQ(s.hello.a, uint32_t(role));
    EXPECT_EQ(s.hello.b, 3u);
    if (role == 1) {
      EXPECT_EQ(s.battery.type, k_netplay_battery);
      EXPECT_EQ(s.battery.a, k_backup_size);
      EXPECT_TRUE(s.shared == host_program);
      EXPECT_STREQ(netplay_status(), "netplay: host (player 1), delay 3");
    } else {
      EXPECT_TRUE(program_memories() == host_bytes());
      EXPECT_STREQ(netplay_status(), "netplay: joined (player 2), delay 3");
    }
    netplay_shutdown();
    netplay_msg bye{};
    EXPECT_TRUE(p.take_msg(&bye));
    EXPECT_EQ(bye.type, k_netplay_bye);
    EXPECT_EQ(netplay_active(), 0);
  }
}

TEST_F(Netplay, BothRolesConnectOnTheIpv4LoopbackAndShareTheHostsBatteryRam) { connect_both_roles(AF_INET); }

TEST_F(Netplay, BothRolesConnectOnTheIpv6LoopbackAndShareTheHostsBatteryRam) {
  if (!os_tcp_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  connect_both_roles(AF_INET6);
}

TEST_F(Netplay, TheDelayIsHeldToOneToThirtyAndTheJoinerTakesTheHosts) {
  struct delay_case {
    int role;
    const char* net_delay;  // the program's KT_NET_DELAY
    uint32_t host_delay;    // the peer's, when it hosts
    uint32_t sent;          // the delay in the program's HELLO
    const char* status;
  } cases[] = {
      {1, "0", 0, 1, "netplay: host (player 1), delay 1"},
      {1, "50", 0, 30, "netplay: host (player 1), delay 30"},
      {1, "0x0A", 0, 10, "netplay: host (player 1), delay 10"},
      {2, "7", 5, 7, "netplay: joined (player 2), delay 5"},
      {2, nullptr, 500, 3, "netplay: joined (player 2), delay 30"},
      {2, nullptr, 0, 3, "netplay: joined (player 2), delay 1"},
  };
  for (const delay_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.role) + " " + (c.net_delay ? c.net_delay : "unset"));
    netplay_reset();
    kt_test::set_switch("KT_NET_DELAY", c.net_delay);
    script s;
    s.delay = c.host_delay;
    peer p;
    ASSERT_EQ(start(c.role, AF_INET, &s, &p), 1) << netplay_status();
    EXPECT_EQ(s.hello.b, c.sent);
    EXPECT_STREQ(netplay_status(), c.status);
  }
}

TEST_F(Netplay, AFailedHandshakeOrBatteryLeavesTheJoinerAsItWas) {
  struct refusal_case {
    const char* what;
    uint32_t protocol;
    uint32_t role;  // 0: the host's
    uint32_t battery_size;
    int battery_bytes;  // -1: all
    const char* why;
  } cases[] = {
      {"another protocol", 2, 0, k_backup_size, -1, "the other side is a different version"},
      {"the same role", 1, 2, k_backup_size, -1, "both sides chose the same role"},
      {"a role that is none", 1, 7, k_backup_size, -1, "handshake failed"},
      {"battery RAM of another size", 1, 0, k_backup_size / 2, -1, "could not share battery RAM"},
      {"battery RAM cut short", 1, 0, k_backup_size, 1000, "could not share battery RAM"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    netplay_reset();
    script s;
    s.protocol = c.protocol;
    s.role = c.role;
    s.battery_size = c.battery_size;
    s.battery_bytes = c.battery_bytes;
    s.end_after = true;
    const Bytes before = program_memories();
    peer p;
    kt_test::capture_log_begin();
    int started = start(2, AF_INET, &s, &p);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(started, 0);
    EXPECT_NE(log.find(std::string("[netplay] ") + c.why + " -- playing on alone\n"), std::string::npos) << log;
    EXPECT_EQ(netplay_status(), std::string("netplay: ") + c.why);
    EXPECT_EQ(netplay_active(), 0);
    EXPECT_TRUE(program_memories() == before);
  }
}

// ---- the fields ---------------------------------------------------------------------------

TEST_F(Netplay, TheFirstDelayFieldsAreNeutralAndThenBothRecordsMerge) {
  joined(3);
  kt_input_record merged;
  for (uint64_t f = 0; f < 3; f++) {
    SCOPED_TRACE(f);
    ASSERT_EQ(field(f, 0x10, &merged), 1);
    expect_record(merged, record_of(0, 399, 399, 271, 271, 0, 0));
    netplay_msg sent{};
    ASSERT_TRUE(peer_.take_type(k_netplay_input, &sent));
    EXPECT_EQ(sent.field, f + 3);
    EXPECT_EQ(sent.a, 0x10u);
    EXPECT_EQ(sent.b, uint32_t(100 + f) | uint32_t(200 + f) << 16);
  }
  // Field 3: the host's (the peer's) record is player 1's; this machine's
  // record of field 0 is player 2's.
  ASSERT_TRUE(peer_.send(k_netplay_input, 3, 0x1 | 0x40, 7 | 8 << 16, 0xC0, 0xD0));
  ASSERT_EQ(field(3, 0x10, &merged), 1);
  expect_record(merged, record_of(0x41 | 0x20, 7, 100, 8, 200, 0xC0, 0xD0));
}

TEST_F(Netplay, OneChangedRamByteGivesOneDesyncLine) {
  joined(1);
  kt_input_record merged;
  uint32_t same = 0;
  kt_test::capture_log_begin();
  for (uint64_t f = 0; f <= 600; f++) {
    if (f == 130) kt_ram_base[0x123457] ^= 0x40;
    if (f % 120 == 0 && f != 0) {
      // The peer's RAM never had the changed byte.
      if (f == 120) same = expected_ram_hash();
      if (!peer_.send(k_netplay_ram_hash, uint32_t(f), same)) break;
    }
    if (f >= 1 && !peer_.send(k_netplay_input, uint32_t(f), 0)) break;
    if (field(f, 0, &merged) != 1) break;
    netplay_msg sent{};
    if (!peer_.take_type(k_netplay_input, &sent)) break;
  }
  const uint32_t here = expected_ram_hash();
  std::string log = kt_test::capture_log_end();
  char line[128];
  std::snprintf(line, sizeof line, "[netplay] DESYNC at field 240: %08X here, %08X there\n", here, same);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("DESYNC"), log.rfind("DESYNC")) << log;
  std::snprintf(line, sizeof line, "[netplay] field 600 ram %08X\n", here);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("ram "), log.rfind("ram ")) << "only field 600's hash is logged";
  EXPECT_EQ(netplay_active(), 1);
  EXPECT_EQ(kt_test::fake_host().status.back(), "netplay: DESYNC at field 240");
}

// A byte of a message at 14 s: the peer is still there, and its silence
// counts from then.
int g_script_fd = -1;
void byte_at_14_s(uint64_t ms) {
  static const uint8_t k_byte = k_netplay_input;
  if (ms >= 14000 && g_script_fd >= 0) {
    (void)os_tcp_send_all(g_script_fd, &k_byte, 1, 1000);
    g_script_fd = -1;
  }
}

TEST_F(Netplay, APeerSilentForFifteenSecondsIsDroppedOnTheFakeClock) {
  struct silence_case {
    const char* what;
    bool byte_at_14_s;
    uint64_t dropped_from, dropped_by;
  } cases[] = {
      {"silent", false, 15000, 15000 + 500},
      {"a byte at 14 s", true, 29000, 29000 + 750},
  };
  for (const silence_case& c : cases) {
    SCOPED_TRACE(c.what);
    netplay_reset();
    os_tcp_close(peer_.fd);
    peer_.fd = -1;
    joined(1);
    kt_input_record merged;
    ASSERT_EQ(field(0, 0, &merged), 1);
    g_script_fd = c.byte_at_14_s ? peer_.fd : -1;
    g_on_reading = byte_at_14_s;
    g_fake_ms = 0;
    netplay_set_clock_for_tests(fake_clock);
    kt_test::capture_log_begin();
    EXPECT_EQ(field(1, 0, &merged), 0);
    std::string log = kt_test::capture_log_end();
    netplay_set_clock_for_tests(nullptr);
    g_on_reading = nullptr;
    EXPECT_GE(g_fake_ms, c.dropped_from);
    EXPECT_LE(g_fake_ms, c.dropped_by);
    EXPECT_EQ(log, "[netplay] peer went away -- playing on alone\n");
    EXPECT_STREQ(netplay_status(), "netplay: peer went away");
    EXPECT_EQ(netplay_active(), 0);
    EXPECT_EQ(field(2, 0, &merged), 0) << "alone from then on";
  }
}

TEST_F(Netplay, HostileMessagesChangeNothingTheyMayNot) {
  joined(1);
  kt_input_record merged;
  ASSERT_EQ(field(0, 0, &merged), 1);
  // Every kind out of place, fields far off (one on the very slot of field
  // 1, 256 on) and an unknown type, then field 1's real input.
  ASSERT_TRUE(peer_.send(k_netplay_hello, 1, 1, 99));
  ASSERT_TRUE(peer_.send(k_netplay_battery, 0, 0xFFFFFFFF));
  ASSERT_TRUE(peer_.send(0xEE, 1, 0xFFFF));
  ASSERT_TRUE(peer_.send(k_netplay_ram_hash, 0xFFFFFFFF, 1));
  ASSERT_TRUE(peer_.send(k_netplay_input, 0xFFFFFFFF, 0xFFFF));
  ASSERT_TRUE(peer_.send(k_netplay_input, 1, 0x10, 5 | 6 << 16));
  ASSERT_TRUE(peer_.send(k_netplay_input, 1 + 256, 0xFFFF));
  ASSERT_TRUE(peer_.send(k_netplay_input, 1 + 128, 0xFFFF));
  ASSERT_EQ(field(1, 0, &merged), 1);
  EXPECT_EQ(merged.buttons, 0x10u);
  EXPECT_EQ(merged.gun1_x, 5);
  EXPECT_EQ(merged.gun1_y, 6);
  // Half a message, then the end of the connection.
  ASSERT_TRUE(peer_.send_bytes(Bytes(10, 0x02)));
  ::shutdown(peer_.fd, SHUT_RDWR);
  kt_test::capture_log_begin();
  EXPECT_EQ(field(2, 0, &merged), 0);
  EXPECT_EQ(kt_test::capture_log_end(), "[netplay] peer went away -- playing on alone\n");
  EXPECT_EQ(netplay_active(), 0);
}

TEST_F(Netplay, ByeFromThePeerEndsTheSession) {
  joined(1);
  kt_input_record merged;
  ASSERT_EQ(field(0, 0, &merged), 1);
  ASSERT_TRUE(peer_.send(k_netplay_bye, 0, 0));
  EXPECT_EQ(field(1, 0, &merged), 0);
  EXPECT_STREQ(netplay_status(), "netplay: peer went away");
}

TEST_F(Netplay, ClosingTheWindowWhileWaitingSaysByeAndQuits) {
  joined(1);
  kt_input_record merged;
  ASSERT_EQ(field(0, 0, &merged), 1);
  kt_test::fake_host().close_at_poll = kt_test::fake_host().polls + 1;
  EXPECT_EQ(field(1, 0, &merged), 0);
  EXPECT_EQ(g_quits, std::vector<int>{0});
  EXPECT_EQ(netplay_active(), 0);
  netplay_msg bye{};
  EXPECT_TRUE(peer_.take_type(k_netplay_bye, &bye));
}

}  // namespace
