// The two-machine input exchange: its start (hosting or joining, the
// handshake and the host's battery RAM), the field's exchange with its merge,
// RAM hash and DESYNC check, and its end. The state is the process's one
// session, at file scope; the connection goes through os/os_tcp.h.
#include "link/netplay.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/link_session.h"
#include "os/os_clock.h"
#include "os/os_tcp.h"
#include "runtime/core/hash.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"

namespace {

constexpr int k_ring = 256;  // own and peer inputs, by field modulo this
constexpr uint32_t k_delay_default = 3;
constexpr uint32_t k_delay_min = 1;
constexpr uint32_t k_delay_max = 30;
constexpr int k_read_step_ms = 20;    // a wait for the peer's bytes, between pumps
constexpr int k_read_chunks = 16;     // reads of 64 messages between pumps
constexpr int k_accept_step_ms = 50;  // a wait for the joiner, between pumps
constexpr int k_connect_attempts = 60;
constexpr int k_connect_pause_steps = 10;  // pumps of 50 ms between attempts
constexpr int k_connect_timeout_ms = 1000;  // for each address of an attempt
constexpr uint64_t k_silence_ms = 15000;    // without a byte the peer is gone
constexpr int k_bye_timeout_ms = 100;
constexpr uint64_t k_hash_every = 120;
constexpr uint64_t k_hash_log_every = 600;
constexpr int k_eeprom_bytes = 2 * k_eeprom_words;
// Player 1's buttons kept as they are, and player 2's moved up one bit.
constexpr uint32_t k_player1_buttons = 0x15D;
constexpr uint32_t k_player2_buttons = 0x151;
// The neutral record's 16-bit values: both guns at the centre.
constexpr uint16_t k_neutral_x = 0x018F;
constexpr uint16_t k_neutral_y = 0x010F;
// A peer's input is kept only for a field from the one being exchanged to
// this many ahead: one further on would overwrite a slot still to be read.
// The peer runs at most two delays ahead of this machine.
constexpr uint64_t k_ahead_max = k_ring / 2;

// One machine's input for a field: only what is exchanged of its record.
struct field_input {
  uint64_t field;
  int valid;
  kt_input_record record;
};

struct hash_kept {
  uint64_t field;
  uint32_t hash;
  int present;
};

int g_role;  // 0 none, 1 host, 2 joiner
int g_sock = -1;
int g_listener = -1;
uint32_t g_delay = k_delay_default;
int g_first_set;
uint64_t g_first;
field_input g_mine[k_ring];
field_input g_remote[k_ring];
hash_kept g_hash_mine;
hash_kept g_hash_peer;
int g_desync;
char g_status[128];
// A message whose first bytes have come.
uint8_t g_partial[k_netplay_msg_bytes];
int g_partial_bytes;

uint64_t (*g_clock)();
void (*g_quit)(int status);

// A start's reason for failing when the window was closed meanwhile: the
// session is already down and nothing more is said.
const char* const k_window_closed = "the window was closed";

uint64_t now_ms() {
  if (g_clock) return g_clock();
  uint64_t per_ms = os_counter_frequency() / 1000;
  return per_ms ? os_counter() / per_ms : 0;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- status and the end of a session ------------------------------------------------

// The status line "netplay: <text>", and the text logged.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  char text[sizeof g_status - 9];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::snprintf(g_status, sizeof g_status, "netplay: %s", text);
  kt_host()->set_status(g_status);
  kt_log_write("[netplay] %s\n", text);
}

void close_sockets() {
  os_tcp_close(g_sock);
  os_tcp_close(g_listener);
  g_sock = -1;
  g_listener = -1;
}

// The session ends and the game plays on with this machine's input alone.
int play_alone(const char* why) {
  if (why == k_window_closed) return 0;
  kt_log_write("[netplay] %s -- playing on alone\n", why);
  std::snprintf(g_status, sizeof g_status, "netplay: %s", why);
  kt_host()->set_status(g_status);
  close_sockets();
  g_role = 0;
  return 0;
}

// Pumps the window once while waiting: false when it was closed, which ends
// the session and then the program.
bool pump() {
  int go_on = kt_host()->poll();
  if (go_on > 0) return true;
  netplay_shutdown();
  if (g_quit) g_quit(go_on == k_poll_display_lost ? 1 : 0);
  return false;
}

// ---- sending and receiving ------------------------------------------------------

bool send_msg(uint8_t type, uint32_t field, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
  netplay_msg msg{type, {0, 0, 0}, field, a, b, c, d};
  uint8_t bytes[k_netplay_msg_bytes];
  netplay_msg_pack(msg, bytes);
  return os_tcp_send_all(g_sock, bytes, sizeof bytes, int(k_silence_ms)) == 0;
}

// Reads exactly n bytes (at most a battery RAM's and an EEPROM's), pumping
// the window while it waits: null, or why not (the peer's end, or its
// silence).
const char* recv_all(uint8_t* out, size_t n, const char* failed) {
  size_t got = 0;
  uint64_t quiet_since = now_ms();
  while (got < n) {
    int r = os_tcp_recv(g_sock, out + got, int(n - got));
    if (r < 0) return failed;
    uint64_t t = now_ms();
    if (r > 0) {
      got += size_t(r);
      quiet_since = t;
      continue;
    }
    if (t - quiet_since >= k_silence_ms) return failed;
    if (os_tcp_wait_readable(g_sock, k_read_step_ms) < 0) return failed;
    if (!pump()) return k_window_closed;
  }
  return nullptr;
}

// What a machine sends of its record: its buttons, its first and third
// 16-bit values and the words at +12 and +16; the rest is never exchanged.
kt_input_record input_of(uint32_t buttons, uint16_t x, uint16_t y, uint32_t cheats, uint32_t options) {
  kt_input_record r{};
  r.buttons = buttons;
  r.gun1_x = x;
  r.gun1_y = y;
  r.cheats = cheats;
  r.options = options;
  return r;
}

// The field a message's 32-bit field word names: the one nearest to near.
// False when that would lie before field 0.
bool widen_field(uint32_t word, uint64_t near, uint64_t* field) {
  int64_t offset = int32_t(word - uint32_t(near));
  if (offset < 0 && uint64_t(-offset) > near) return false;
  *field = near + uint64_t(offset);
  return true;
}

// One message of the field's exchange, while field f is exchanged: false
// when the peer said BYE.
bool take_msg(const netplay_msg& msg, uint64_t f) {
  uint64_t field = 0;
  switch (msg.type) {
    case k_netplay_input:
      if (!widen_field(msg.field, f, &field) || field < f || field - f >= k_ahead_max) return true;
      g_remote[field % k_ring] = {field, 1, input_of(msg.a, uint16_t(msg.b), uint16_t(msg.b >> 16), msg.c, msg.d)};
      return true;
    case k_netplay_ram_hash:
      if (widen_field(msg.field, f, &field)) g_hash_peer = {field, msg.a, 1};
      return true;
    case k_netplay_bye: return false;
    default: return true;  // a kind this side does not know
  }
}

// Takes the bytes that have come, whole messages as they complete: 1 when
// bytes came, 0 when none, -1 when the peer ended the connection or left.
// A peer that never stops sending still lets the wait pump the window
// between reads.
int read_messages(uint64_t f) {
  uint8_t bytes[k_netplay_msg_bytes * 64];
  int came = 0;
  for (int chunk = 0; chunk < k_read_chunks; chunk++) {
    int n = os_tcp_recv(g_sock, bytes, sizeof bytes);
    if (n < 0) return -1;
    if (n == 0) return came;
    came = 1;
    for (int i = 0; i < n; i++) {
      g_partial[g_partial_bytes++] = bytes[i];
      if (g_partial_bytes < k_netplay_msg_bytes) continue;
      g_partial_bytes = 0;
      if (!take_msg(netplay_msg_parse(g_partial), f)) return -1;
    }
  }
  return came;
}

// ---- the start -------------------------------------------------------------------

uint32_t delay_from_switch() {
  int32_t value = 0;
  if (!kt_switch_number(kt_sw::KT_NET_DELAY, &value)) return k_delay_default;
  if (value < int32_t(k_delay_min)) return k_delay_min;
  return value > int32_t(k_delay_max) ? k_delay_max : uint32_t(value);
}

const char* host(const netplay_target& t) {
  g_listener = os_tcp_listen(t.port, 1);
  if (g_listener < 0) return "could not listen for player 2";
  say("hosting on port %u, waiting for player 2", unsigned(t.port));
  for (;;) {
    int ready = os_tcp_wait_readable(g_listener, k_accept_step_ms);
    if (ready > 0) {
      g_sock = os_tcp_accept(g_listener);
      if (g_sock >= 0) break;
      if (os_tcp_last_error() != EAGAIN) return "could not take player 2's connection";
    } else if (ready < 0) {
      return "could not take player 2's connection";
    }
    if (!pump()) return k_window_closed;
  }
  os_tcp_close(g_listener);
  g_listener = -1;
  return nullptr;
}

const char* join(const netplay_target& t) {
  say("joining %s:%u", t.address, unsigned(t.port));
  for (int attempt = 0; attempt < k_connect_attempts; attempt++) {
    g_sock = os_tcp_connect(t.address, t.port, k_connect_timeout_ms);
    if (g_sock >= 0) return nullptr;
    for (int step = 0; attempt + 1 < k_connect_attempts && step < k_connect_pause_steps; step++) {
      os_sleep_until(os_counter() + os_counter_frequency() / 1000 * k_accept_step_ms);
      if (!pump()) return k_window_closed;
    }
  }
  return "could not connect";
}

const char* handshake() {
  // Every message is sent as soon as it is made.
  (void)os_tcp_nodelay(g_sock);
  if (!send_msg(k_netplay_hello, k_netplay_protocol, uint32_t(g_role), g_delay)) return "handshake failed";
  uint8_t bytes[k_netplay_msg_bytes];
  if (const char* why = recv_all(bytes, sizeof bytes, "handshake failed")) return why;
  netplay_msg hello = netplay_msg_parse(bytes);
  if (hello.type != k_netplay_hello) return "handshake failed";
  if (hello.field != k_netplay_protocol) return "the other side is a different version";
  if (hello.a == uint32_t(g_role)) return "both sides chose the same role";
  if (hello.a != 1 && hello.a != 2) return "handshake failed";
  if (g_role == 2) {
    // The host's delay, held to the range this side keeps.
    g_delay = hello.b < k_delay_min ? k_delay_min : hello.b > k_delay_max ? k_delay_max : hello.b;
  }
  return nullptr;
}

// The EEPROM's words as both sides send them: each word low byte first.
void eeprom_bytes(const eeprom_record* ee, uint8_t out[k_eeprom_bytes]) {
  for (int k = 0; k < k_eeprom_words; k++) {
    out[2 * k] = uint8_t(ee->words[k]);
    out[2 * k + 1] = uint8_t(ee->words[k] >> 8);
  }
}

const char* share_battery() {
  const char* failed = "could not share battery RAM";
  uint64_t size = 0;
  uint8_t* ram = bus_backup(&size);
  eeprom_record* ee = bus_eeprom();
  if (!ram || !ee || size > k_backup_size) return failed;
  if (g_role == 1) {
    uint8_t ee_out[k_eeprom_bytes];
    eeprom_bytes(ee, ee_out);
    if (!send_msg(k_netplay_battery, 0, uint32_t(size)) ||
        os_tcp_send_all(g_sock, ram, int(size), int(k_silence_ms)) != 0 ||
        os_tcp_send_all(g_sock, ee_out, sizeof ee_out, int(k_silence_ms)) != 0) {
      return failed;
    }
    return nullptr;
  }
  uint8_t bytes[k_netplay_msg_bytes];
  if (const char* why = recv_all(bytes, sizeof bytes, failed)) return why;
  netplay_msg battery = netplay_msg_parse(bytes);
  if (battery.type != k_netplay_battery || battery.a != size) return failed;
  // Both memories change only once all of their bytes are in.
  std::vector<uint8_t> incoming(size + k_eeprom_bytes);
  if (const char* why = recv_all(incoming.data(), incoming.size(), failed)) return why;
  std::memcpy(ram, incoming.data(), size);
  const uint8_t* in_ee = incoming.data() + size;
  for (int k = 0; k < k_eeprom_words; k++) ee->words[k] = uint16_t(in_ee[2 * k] | in_ee[2 * k + 1] << 8);
  return nullptr;
}

// ---- the field's exchange -------------------------------------------------------

kt_input_record neutral_record() {
  kt_input_record r{};
  r.gun1_x = r.gun2_x = k_neutral_x;
  r.gun1_y = r.gun2_y = k_neutral_y;
  return r;
}

// The 8 MB of guest RAM, as 64-bit words whose first byte is the least
// significant, folded by the 64-bit FNV prime from the FNV basis and then
// to 32 bits; 0 without guest RAM.
uint32_t ram_hash() {
  const uint8_t* ram = bus_ram();
  if (!ram) return 0;
  uint64_t h = k_fnv1a64_basis;
  for (uint32_t at = 0; at < k_ram_size; at += 8) {
    uint64_t word;
    std::memcpy(&word, ram + at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    h = (h ^ word) * k_fnv1a64_prime;
  }
  return uint32_t(h ^ (h >> 32));
}

void hash_field(uint64_t f) {
  uint32_t hash = ram_hash();
  g_hash_mine = {f, hash, 1};
  if (f % k_hash_log_every == 0) kt_log_write("[netplay] field %llu ram %08X\n", (unsigned long long)f, hash);
  (void)send_msg(k_netplay_ram_hash, uint32_t(f), hash);
}

void check_desync() {
  if (!g_hash_mine.present || !g_hash_peer.present || g_hash_mine.field != g_hash_peer.field) return;
  if (g_hash_mine.hash != g_hash_peer.hash && !g_desync) {
    g_desync = 1;
    kt_log_write("[netplay] DESYNC at field %llu: %08X here, %08X there\n", (unsigned long long)g_hash_mine.field,
                 g_hash_mine.hash, g_hash_peer.hash);
    std::snprintf(g_status, sizeof g_status, "netplay: DESYNC at field %llu", (unsigned long long)g_hash_mine.field);
    kt_host()->set_status(g_status);
  }
  g_hash_peer.present = 0;
}

// Waits for the peer's input for field f: 1 when it is in, 0 when the peer
// went away or the window was closed.
int wait_for_peer(uint64_t f) {
  uint64_t quiet_since = now_ms();
  for (;;) {
    int came = read_messages(f);
    if (came < 0) return play_alone("peer went away");
    const field_input& in = g_remote[f % k_ring];
    if (in.valid && in.field == f) return 1;
    uint64_t t = now_ms();
    if (came > 0) {
      quiet_since = t;
    } else if (t - quiet_since >= k_silence_ms) {
      return play_alone("peer went away");
    }
    if (os_tcp_wait_readable(g_sock, k_read_step_ms) < 0) return play_alone("peer went away");
    if (!pump()) return 0;
  }
}

}  // namespace

// ---- messages, merge and the switch's text --------------------------------------------

void netplay_msg_pack(const netplay_msg& msg, uint8_t out[k_netplay_msg_bytes]) {
  out[0] = msg.type;
  out[1] = out[2] = out[3] = 0;
  put32(out + 4, msg.field);
  put32(out + 8, msg.a);
  put32(out + 12, msg.b);
  put32(out + 16, msg.c);
  put32(out + 20, msg.d);
}

netplay_msg netplay_msg_parse(const uint8_t in[k_netplay_msg_bytes]) {
  return {in[0], {0, 0, 0}, get32(in + 4), get32(in + 8), get32(in + 12), get32(in + 16), get32(in + 20)};
}

kt_input_record netplay_merge(const kt_input_record& player1, const kt_input_record& player2) {
  kt_input_record r{};
  r.buttons = (player1.buttons & k_player1_buttons) | (player2.buttons & k_player2_buttons) << 1;
  r.gun1_x = player1.gun1_x;
  r.gun2_x = player2.gun1_x;
  r.gun1_y = player1.gun1_y;
  r.gun2_y = player2.gun1_y;
  r.cheats = player1.cheats;
  r.options = player1.options;
  return r;
}

netplay_target netplay_target_parse(const char* text) {
  netplay_target t{};
  if (!text) return t;
  int role = std::strncmp(text, "host:", 5) == 0 ? 1 : std::strncmp(text, "join:", 5) == 0 ? 2 : 0;
  if (role == 0) return t;
  const char* rest = text + 5;
  const char* colon = role == 1 ? rest - 1 : std::strrchr(rest, ':');
  if (!colon) return t;
  // The port: 1 to 65535 in decimal, and nothing after it.
  unsigned long port = 0;
  const char* p = colon + 1;
  if (*p == '\0') return t;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return t;
    port = port * 10 + unsigned(*p - '0');
    if (port > 65535) return t;
  }
  if (port == 0) return t;
  if (role == 2) {
    const char* begin = rest;
    const char* end = colon;
    if (end - begin >= 2 && *begin == '[' && end[-1] == ']') {
      begin++;
      end--;
    }
    if (end == begin || size_t(end - begin) >= sizeof t.address) return t;
    std::memcpy(t.address, begin, size_t(end - begin));
  }
  t.role = role;
  t.port = uint16_t(port);
  return t;
}

// ---- the session ------------------------------------------------------------------

int netplay_init_from_env() {
  const char* value = kt_switch_text(kt_sw::KT_NETPLAY);
  if (!value) return 1;
  netplay_reset();
  char text[256];
  std::snprintf(text, sizeof text, "%s", value);
  g_delay = delay_from_switch();
  netplay_target t = netplay_target_parse(text);
  if (t.role == 0) {
    const char* usage = std::strncmp(text, "join:", 5) == 0 ? "KT_NETPLAY=join:ADDR:PORT"
                                                             : "KT_NETPLAY must be host:PORT or join:ADDR:PORT";
    kt_log_write("[netplay] %s\n", usage);
    std::snprintf(g_status, sizeof g_status, "netplay: %s", usage);
    kt_host()->set_status(g_status);
    return 0;
  }
  g_role = t.role;
  const char* why = g_role == 1 ? host(t) : join(t);
  if (!why) why = handshake();
  if (!why) why = share_battery();
  if (why) return play_alone(why);
  say("%s, delay %u", g_role == 1 ? "host (player 1)" : "joined (player 2)", unsigned(g_delay));
  return 1;
}

int netplay_role() { return g_role; }

int netplay_active() { return g_role != 0; }

const char* netplay_status() { return g_status; }

void netplay_shutdown() {
  if (g_sock >= 0) {
    netplay_msg bye{k_netplay_bye, {0, 0, 0}, 0, 0, 0, 0, 0};
    uint8_t bytes[k_netplay_msg_bytes];
    netplay_msg_pack(bye, bytes);
    (void)os_tcp_send_all(g_sock, bytes, sizeof bytes, k_bye_timeout_ms);
  }
  close_sockets();
  g_role = 0;
}

int netplay_exchange(kt_input_record* record, kt_input_record* current, uint64_t field) {
  if (!g_role || !record || !current) return 0;
  if (!g_first_set) {
    g_first_set = 1;
    g_first = field;
  }
  const uint64_t due = field + g_delay;
  const kt_input_record mine =
      input_of(record->buttons, record->gun1_x, record->gun1_y, record->cheats, record->options);
  g_mine[due % k_ring] = {due, 1, mine};
  if (!send_msg(k_netplay_input, uint32_t(due), mine.buttons, uint32_t(mine.gun1_x) | uint32_t(mine.gun1_y) << 16,
                mine.cheats, mine.options)) {
    return play_alone("peer went away");
  }
  if (field != 0 && field % k_hash_every == 0) hash_field(field);
  if (field < g_first + g_delay) {
    *current = neutral_record();
    return 1;
  }
  if (!wait_for_peer(field)) return 0;
  field_input& in = g_remote[field % k_ring];
  in.valid = 0;
  const kt_input_record& theirs = in.record;
  const field_input& own = g_mine[field % k_ring];
  const kt_input_record ours = own.valid && own.field == field ? own.record : mine;
  *current = g_role == 1 ? netplay_merge(ours, theirs) : netplay_merge(theirs, ours);
  check_desync();
  return 1;
}

void netplay_set_quit(void (*quit)(int status)) { g_quit = quit; }

void netplay_set_clock_for_tests(uint64_t (*now)()) { g_clock = now; }

void netplay_set_role_for_tests(int role) { g_role = role; }

void netplay_reset() {
  netplay_shutdown();
  g_delay = k_delay_default;
  g_first_set = 0;
  g_first = 0;
  std::memset(g_mine, 0, sizeof g_mine);
  std::memset(g_remote, 0, sizeof g_remote);
  g_hash_mine = {};
  g_hash_peer = {};
  g_desync = 0;
  g_status[0] = '\0';
  g_partial_bytes = 0;
}

namespace {

constexpr kt_input_exchange k_link_exchange = {link_sess_autojoin_buttons, netplay_exchange};

}  // namespace

void link_fit_input_exchange() { kt_input_exchange_fit(&k_link_exchange); }
