// The link's watchdog thread, the event-pump bracket around it, and the
// frame pacer's servicing of the network while MODERN waits between fields.
#include "link/watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/link_session.h"
#include "link/session_messages.h"
#include "link/session_record.h"
#include "link/transport/packets.h"
#include "link/transport/session.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// What the watchdog sends from: the main thread's copy, taken under the
// lock each time it enters the pump.
struct wd_view {
  const tql_plat_ops* platform;
  uint8_t lan;  // a transport exists
  uint8_t host;
  uint8_t up;
  uint8_t hub_mode;
  int unit;
  int units;
  int own_member;                      // the transport's index of this machine
  tql_addr members[k_link_members];    // endpoints, valid where has_member is set
  uint8_t has_member[k_link_members];
};

// Shared under g_lock.
struct wd_shared {
  wd_view view;
  uint32_t pump_since;  // ms with the lowest bit set while inside the pump, else 0
  uint32_t pump_left;   // ms with the lowest bit set when it last left the pump
  uint8_t lobby_live;
  uint32_t rounds;
  uint32_t last_round_ms;
  uint8_t had_round;
};

std::mutex g_lock;
wd_shared g_wd;
std::thread g_thread;
bool g_tried;  // the first bracket of a session with a network came (main thread only)
std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_passes{0};
std::atomic<uint16_t> g_keepalive_seq{k_wd_keepalive_seq_first};
std::atomic<uint64_t (*)()> g_clock{nullptr};
std::atomic<void (*)()> g_sleep{nullptr};

// The freeze at KT_TEST_FREEZE_AT: once a run.
bool g_frozen;

// KT_TEST_LOBBY_FREEZE's entries: each blocks the main loop once in the
// online lobby, at a count of lobby pumps or a time since the first one,
// inside the pump or just outside it.
constexpr int k_lobby_freezes_most = 8;
struct lobby_freeze {
  bool by_time;
  bool outside;
  bool done;
  long at;  // the pump count, or ms since the first lobby pump
  long ms;
};
lobby_freeze g_lobby_freezes[k_lobby_freezes_most];
int g_lobby_freeze_count = -1;  // -1 until the switch is read
long g_lobby_pumps;
uint32_t g_lobby_first_ms;
bool g_in_lobby_pump;  // the bracket's begin was a lobby pump

uint32_t now_ms(const tql_plat_ops* platform) {
  if (uint64_t (*clock)() = g_clock.load()) return uint32_t(clock());
  return platform ? uint32_t(platform->now()) : 0;
}

void sleep_1ms() {
  if (void (*sleep)() = g_sleep.load()) {
    sleep();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Blocks for ms as the pump would: on the tests' clock a sleep a millisecond.
void block_ms(long ms) {
  if (g_sleep.load()) {
    for (long i = 0; i < ms; ++i) sleep_1ms();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

int hub_open() {
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  return n.hub_open && n.hub_open();
}

void take_view(wd_view& v) {
  const link_session& s = S;
  v = wd_view{};
  v.platform = s.platform;
  v.lan = s.transport && !s.hub_mode;
  v.host = s.host;
  v.up = s.up;
  v.hub_mode = s.hub_mode;
  v.unit = s.unit;
  v.units = s.units;
  v.own_member = s.transport ? tqlink_local_player(s.transport) : -1;
  for (int i = 0; i < k_link_members && s.transport; ++i)
    v.has_member[i] = uint8_t(tqlink_member_addr(s.transport, i, &v.members[i]));
}

// ---- one round ----------------------------------------------------------------------

void send_to_member(const wd_view& v, int member, const uint8_t* bytes, int length) {
  if (v.has_member[member]) (void)v.platform->send(&v.members[member], bytes, length);
}

// The star from the copy: a joiner to the host, the host to every member.
void send_star_view(const wd_view& v, const uint8_t* bytes, int length) {
  if (!v.host) return send_to_member(v, 0, bytes, length);
  for (int i = 1; i < k_link_members; ++i) send_to_member(v, i, bytes, length);
}

void lan_round(const wd_view& v) {
  uint8_t message[k_link_msg_header_size];
  if (v.up && v.unit >= 1 && v.unit <= v.units) {
    int length = link_msg_bare_pack(message, k_link_msg_keepalive, uint8_t(v.unit));
    if (length > 0) send_star_view(v, message, length);
  }
  uint8_t packet[k_tql_header_size];
  uint8_t sender = uint8_t(v.own_member < 0 ? k_tql_no_index : v.own_member);
  auto keepalive = [&](int member) {
    if (!v.has_member[member]) return;
    if (tql_header_pack(packet, k_tql_keepalive, sender, g_keepalive_seq.fetch_add(1)) > 0)
      send_to_member(v, member, packet, int(sizeof packet));
  };
  if (v.host) {
    for (int i = 1; i < k_link_members; ++i) keepalive(i);
  } else {
    keepalive(0);
  }
}

void online_round(const wd_view& v) {
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (v.up && v.unit >= 1 && v.unit <= v.units && n.hub_relay) {
    uint8_t message[k_link_msg_header_size];
    int length = link_msg_bare_pack(message, k_link_msg_keepalive, uint8_t(v.unit));
    if (length > 0) (void)n.hub_relay(message, length);
  }
  if (hub_open() && n.hub_ping) n.hub_ping();
}

// One pass, under the lock.
void pass(wd_shared& w) {
  const wd_view& v = w.view;
  uint32_t reference = w.pump_since ? w.pump_since : (w.lobby_live ? w.pump_left : 0);
  if (!reference || !v.platform) return;
  uint32_t now = now_ms(v.platform);
  if (int32_t(now - reference) < int32_t(k_wd_stall_ms)) return;
  if (w.had_round && int32_t(now - w.last_round_ms) < int32_t(k_wd_round_ms)) return;
  if (v.lan) {
    lan_round(v);
  } else if (v.hub_mode) {
    online_round(v);
  }
  w.last_round_ms = now;
  w.had_round = 1;
  if (w.pump_since) w.rounds++;
}

void start() {
  g_tried = true;
  if (kt_switch_set(kt_sw::KT_TEST_FREEZE_NOWD)) return;
  g_stop.store(false);
  g_passes.store(0);
  g_thread = std::thread(wd_main);
}

// KT_TEST_FREEZE_MS: the pump blocks once at KT_TEST_FREEZE_AT (field 3000).
void freeze_test() {
  const link_session& s = S;
  int32_t ms = 0;
  if (g_frozen || !s.up || !kt_switch_number(kt_sw::KT_TEST_FREEZE_MS, &ms) || ms <= 0) return;
  int32_t at = 3000;
  (void)kt_switch_number(kt_sw::KT_TEST_FREEZE_AT, &at);
  if (int64_t(s.field) != at) return;
  g_frozen = true;
  kt_log_write("[link] KT_TEST_FREEZE_MS: the event pump blocks %ld ms at field %u (a window drag)\n", long(ms),
               s.field);
  block_ms(ms);
  kt_log_write("[link] KT_TEST_FREEZE_MS: the pump is back at field %u\n", s.field);
}

// "N:ms", "tN:ms", "N:oms" or "tN:oms", comma-separated, at most 8.
void read_lobby_freezes() {
  g_lobby_freeze_count = 0;
  const char* text = kt_switch_value(kt_sw::KT_TEST_LOBBY_FREEZE);
  while (text && *text && g_lobby_freeze_count < k_lobby_freezes_most) {
    lobby_freeze f{};
    const char* p = text;
    if (*p == 't') {
      f.by_time = true;
      ++p;
    }
    char* end = nullptr;
    f.at = std::strtol(p, &end, 10);
    if (end != p && *end == ':') {
      p = end + 1;
      if (*p == 'o') {
        f.outside = true;
        ++p;
      }
      f.ms = std::strtol(p, &end, 10);
      if (end != p && f.ms > 0) g_lobby_freezes[g_lobby_freeze_count++] = f;
    }
    text = std::strchr(text, ',');
    if (text) ++text;
  }
}

void lobby_freeze_test(bool outside, uint32_t now) {
  if (g_lobby_freeze_count < 0) read_lobby_freezes();
  for (int i = 0; i < g_lobby_freeze_count; ++i) {
    lobby_freeze& f = g_lobby_freezes[i];
    if (f.done || f.outside != outside) continue;
    bool due = f.by_time ? int32_t(now - g_lobby_first_ms) >= f.at : g_lobby_pumps == f.at;
    if (!due) continue;
    f.done = true;
    kt_log_write("[link] KT_TEST_LOBBY_FREEZE: the loop blocks %ld ms in the lobby (%s)\n", f.ms,
                 outside ? "outside the event pump, no watchdog" : "inside the event pump");
    block_ms(f.ms);
    kt_log_write("[link] KT_TEST_LOBBY_FREEZE: back\n");
  }
}

}  // namespace

// ---- the thread -----------------------------------------------------------------------

std::unique_lock<std::mutex> link_wd_lock() { return std::unique_lock<std::mutex>(g_lock); }

void wd_main() {
  while (!g_stop.load()) {
    for (int i = 0; i < k_wd_sleeps; ++i) sleep_1ms();
    {
      std::lock_guard<std::mutex> hold(g_lock);
      pass(g_wd);
    }
    g_passes.fetch_add(1);
  }
}

void link_wd_stop() {
  if (g_thread.joinable()) {
    g_stop.store(true);
    g_thread.join();
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_wd = wd_shared{};
  g_tried = false;
  g_frozen = false;
  g_lobby_freeze_count = -1;
  g_lobby_pumps = 0;
  g_in_lobby_pump = false;
  g_keepalive_seq.store(k_wd_keepalive_seq_first);
}

void link_wd_set_clock(uint64_t (*now)(), void (*sleep)()) {
  g_clock.store(now);
  g_sleep.store(sleep);
}

uint64_t link_wd_passes() { return g_passes.load(); }
int link_wd_running() { return g_thread.joinable() ? 1 : 0; }

// ---- the bracket ----------------------------------------------------------------------

void link_sess_poll_begin() {
  const link_session& s = S;
  if (!s.platform || (!s.transport && !s.hub_mode)) return;
  if (!g_tried) start();
  uint32_t now = now_ms(s.platform);
  bool lobby = s.hub_mode && hub_open() && !s.up;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    take_view(g_wd.view);
    g_wd.pump_since = now | 1;
    g_wd.lobby_live = lobby ? 1 : 0;
  }
  freeze_test();
  g_in_lobby_pump = lobby;
  if (!lobby) return;
  if (g_lobby_pumps++ == 0) g_lobby_first_ms = now;
  lobby_freeze_test(false, now);
}

void link_sess_poll_end() {
  if (g_thread.joinable()) {
    uint32_t rounds = 0, since = 0, now = 0;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      rounds = g_wd.rounds;
      since = g_wd.pump_since;
      now = now_ms(S.platform);
      g_wd.pump_since = 0;
      g_wd.pump_left = S.platform ? now | 1 : 0;
      g_wd.rounds = 0;
    }
    if (rounds) {
      int32_t stalled = int32_t(now - since);
      kt_log_write(
          "[link] the window's event pump was stalled %u ms (a drag): %u keep-alive rounds sent, ring kept\n",
          unsigned(stalled < 0 ? 0 : stalled), rounds);
    }
  }
  if (g_in_lobby_pump) lobby_freeze_test(true, now_ms(S.platform));
}

int link_sess_idle() {
  const link_session& s = S;
  if (!s.up || !s.modern_on || s.cut) return 0;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.hub_mode) {
    if (n.hub_pump) n.hub_pump();
  } else if (s.transport) {
    tqlink_update(s.transport);
  } else {
    return 0;
  }
  return 1;
}
