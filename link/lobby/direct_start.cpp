// The direct start of KT_LINK: a LAN session hosted or joined before the
// game runs, waiting with 1 ms sleeps until the session is up, then
// released without the lobby's release (the ring number, the lobby phase
// and the remembered host stay as they are).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/lobby/lobby_shared.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

constexpr uint32_t k_hello_every_ms = 100;
constexpr double k_field_ms = 17.384;

void sleep_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void exit_shutdown() { link_sess_shutdown(); }

// The number after a colon: 1 with it, else 0.
bool number_after(const char* text, long* value) {
  if (!text || *text != ':') return false;
  char* end = nullptr;
  *value = std::strtol(text + 1, &end, 10);
  return end != text + 1;
}

// The wait of a host: lock at PLAYERS members (or, with KT_LINK_LOCK_FIELDS,
// at two after that many fields), number the units, wait for every hello.
int host_wait(link_session& s, int players) {
  int32_t lock_fields = 0;
  bool by_fields = kt_switch_number(kt_sw::KT_LINK_LOCK_FIELDS, &lock_fields) && lock_fields >= 1;
  uint32_t began = link_sess_now_ms();
  bool locked = false;
  for (;;) {
    tqlink_update(s.transport);
    int state = tqlink_get_state(s.transport);
    int members = tqlink_player_count(s.transport);
    if (state == k_tqlink_lost) {
      if (locked && !s.version_refused) kt_log_write("[link] the session was lost before the version check (tqlink LOST)\n");
      if (s.version_refused) {
        kt_log_write("[link] session refused\n");
      } else {
        kt_log_write("[link] the session failed (tqlink reject reason %d)\n", tqlink_reject_reason(s.transport));
      }
      return -1;
    }
    if (s.version_refused) {
      kt_log_write("[link] session refused\n");
      return -1;
    }
    if (state == k_tqlink_lobby && !locked) {
      bool fields_due = by_fields && members >= 2 && double(link_sess_now_ms() - began) >= lock_fields * k_field_ms;
      if ((members >= players || fields_due) && tqlink_lock_session(s.transport) == 0)
        kt_log_write("[link] locked with %d players%s\n", members, fields_due && members < players ? " (KT_LINK_LOCK_FIELDS)" : "");
    }
    if (state == k_tqlink_connected) {
      if (!locked) {
        locked = true;
        lobby_number_units();
      }
      bool all = true;
      for (int m = 1; m < k_link_members; ++m)
        if (s.member_unit[m] && !s.version_checked[m]) all = false;
      if (all) {
        s.flags = link_sess_backend() ? k_link_flag_modern : 0;
        s.up = 1;
        lobby_send_start();
        return 0;
      }
    }
    sleep_1ms();
  }
}

int join_wait(link_session& s) {
  uint32_t hello_ms = link_sess_now_ms() - k_hello_every_ms;
  for (;;) {
    tqlink_update(s.transport);
    if (s.up) return 0;
    if (s.version_refused) {
      kt_log_write("[link] session refused\n");
      return -1;
    }
    int state = tqlink_get_state(s.transport);
    if (state == k_tqlink_lost) {
      kt_log_write("[link] the session failed (tqlink reject reason %d)\n", tqlink_reject_reason(s.transport));
      return -1;
    }
    uint32_t now = link_sess_now_ms();
    if (state == k_tqlink_connected && now - hello_ms >= k_hello_every_ms) {
      tql_addr host{};
      if (tqlink_member_addr(s.transport, 0, &host)) {
        uint8_t hello[k_link_msg_most];
        const uint8_t lobby[2] = {uint8_t(s.delay), 0};
        int length = link_msg_hello_pack(hello, 0, lobby, s.version);
        if (length > 0) (void)s.platform->send(&host, hello, length);
      }
      hello_ms = now;
    }
    sleep_1ms();
  }
}

void release(link_session& s) {
  s.released = 1;
  kt_log_write("[link] session up: unit %d of %d (%s), lockstep delay %d field%s, version \"%s\", backend %s\n", s.unit,
               s.units, s.unit == 1 ? "MASTER" : "SLAVE", s.delay, s.delay >= 2 ? "s" : "", s.version,
               s.flags & k_link_flag_modern ? "MODERN" : "LOCKSTEP");
  link_sess_release_backend();
  if (const char* path = kt_switch_text(kt_sw::KT_LINK_HASHLOG)) {
    s.trace = std::fopen(path, "w");
    if (s.trace) std::fprintf(s.trace, "# unit %d units %d delay %d\n", s.unit, s.units, s.delay);
  }
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(exit_shutdown);
  }
}

}  // namespace

int link_sess_start(int role, const char* args, comm_ring_ops* ops, int* unit, int* units) {
  link_sess_shutdown();
  link_sess_clear();
  link_session& s = S;
  lobby_defaults(s);
  int players = 2;
  tql_addr address{};
  bool aimed = false;
  long value = 0;
  if (role) {
    if (number_after(args, &value)) {
      players = int(value < 2 ? 2 : value > 8 ? 8 : value);
      const char* second = std::strchr(args + 1, ':');
      if (number_after(second, &value) && value >= 1 && value <= 65535) s.lan_port = uint16_t(value);
    }
  } else if (args && *args == ':') {
    char text[64];
    std::snprintf(text, sizeof text, "%s", args + 1);
    if (char* colon = std::strchr(text, ':')) {
      *colon = '\0';
      if (number_after(args + 1 + (colon - text), &value) && value >= 1 && value <= 65535) s.lan_port = uint16_t(value);
    }
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255) {
      kt_log_write("[link] join: \"%s\" is not an IPv4 address\n", text);
      return -1;
    }
    address = tql_addr{(a << 24) | (b << 16) | (c << 8) | d, s.lan_port, {0, 0}};
    aimed = true;
  }
  s.seats = players;
  link_lobby_set_start_name(role ? "MASTER 1" : "SLAVE");
  int opened = rr_open(role, aimed ? &address : nullptr);
  link_lobby_set_start_name(nullptr);
  if (opened != 0) return -1;
  if (role) {
    kt_log_write("[link] HOST: waiting for %d players on UDP %u (MASTER 1)\n", players, unsigned(s.lan_port));
  } else if (aimed) {
    uint32_t a = address.address;
    kt_log_write("[link] JOIN: looking for the host at %u.%u.%u.%u:%u\n", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                 a & 0xFF, unsigned(address.port));
  } else {
    kt_log_write("[link] JOIN: looking for a host on the LAN (UDP %u)\n", unsigned(s.lan_port));
  }
  if ((role ? host_wait(s, players) : join_wait(s)) != 0) return -1;
  release(s);
  comm_ring_lockstep(ops);
  *unit = s.unit;
  *units = s.units;
  return 0;
}
