// The multiplayer menu bridge: opening or keeping a lobby from the
// MULTIPLAYER settings, the record the pages read each frame and their
// commands, this unit's number for the board, the game state the game
// reports, AUTO JOIN's presses and the player's display name.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/hub/browser.h"
#include "link/hub/hub_client.h"
#include "link/link_session.h"
#include "link/link_version.h"
#include "link/lobby/lobby.h"
#include "link/lobby/lobby_shared.h"
#include "link/lobby/overlay.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "link/watchdog.h"
#include "os/os_process.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

link_lobby_state M;

namespace {

link_lobby_commands g_cmds;

// The display names: the online name and the computer-name fallback.
char g_online_name[20];
char g_hostname[20];
bool g_hostname_read;
bool g_online_switch_read;
// The transport's member name of a direct start while it opens.
const char* g_start_name = nullptr;
const char* (*g_name_source)() = nullptr;

const link_lobby_hub k_no_hub = {};
const link_lobby_hub* g_hub = &k_no_hub;

const tql_plat_ops* g_platform = nullptr;
const link_plat_options* g_options = nullptr;
bool g_exit_registered;

// KT_LINK_TEST_PRESS: the ring and field last logged.
long g_press_ring = -1, g_press_field = -1;
uint32_t g_reported = 0xFFFFFFFFu;

// One character of a display name: letters in capitals, the printable
// ASCII kept, anything else '?'.
char name_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
  return c >= 32 && c <= 126 ? char(c) : '?';
}

void exit_shutdown() { link_sess_shutdown(); }

void lobby_in_session() { M.phase = k_phase_in_session; }
void lobby_remember_host() {
  g_cmds.last_host = M.chosen.address;
  g_cmds.last_host_ms = link_sess_now_ms();
  g_cmds.last_host_set = 1;
}
int lobby_listing() { return M.phase == k_phase_list ? 1 : 0; }
void lobby_reset_phase() { M.phase = k_phase_none; }

link_sess_neighbours make_neighbours() {
  link_sess_neighbours n{};
  n.lobby_in_session = lobby_in_session;
  n.lobby_remember_host = lobby_remember_host;
  n.lobby_listing = lobby_listing;
  n.lobby_reset_phase = lobby_reset_phase;
  n.lobby_field = lobby_field;
  n.overlay_field = overlay_field;
  return n;
}
const link_sess_neighbours k_neighbours = make_neighbours();

// The hub client's error text, for the lobby message.
const char* hub_error() {
  const char* text = g_hub->error ? g_hub->error() : nullptr;
  return text && text[0] ? text : "CANNOT FIND THE HUB";
}


// The dotted IPv4 text: 1 with the address, else 0.
bool parse_ipv4(const char* text, uint32_t* address) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  *address = (a << 24) | (b << 16) | (c << 8) | d;
  return true;
}

uint8_t host_flags(int flags, int leaver, bool modern) {
  uint8_t f = 0;
  if (flags & 1) f |= k_link_flag_contact_off;
  if (leaver) f |= k_link_flag_leaver_park;
  if (modern) f |= k_link_flag_modern;
  if (flags & 2) f |= k_link_flag_catchup_off;
  if (flags & 4) f |= k_link_flag_rivals_off;
  const char* catchup = kt_switch_value(kt_sw::KT_LINK_CATCHUP);
  if (catchup && std::strcmp(catchup, "off") == 0) f |= k_link_flag_catchup_off;
  const char* rivals = kt_switch_value(kt_sw::KT_LINK_RIVALS);
  if (rivals && std::strcmp(rivals, "off") == 0) f |= k_link_flag_rivals_off;
  return f;
}

void log_host_flags(const char* head, uint8_t f) {
  kt_log_write("%s%s%s%s%s\n", head, f & k_link_flag_contact_off ? ", CONTACT OFF" : "",
               f & k_link_flag_catchup_off ? ", CATCH-UP OFF" : "", f & k_link_flag_rivals_off ? ", COMPUTER CARS OFF" : "",
               f & k_link_flag_leaver_park ? ", LEAVER PARK" : "");
}

// The first lobby of a run sends the log to the file KT_LINK_LOG names, so
// that a session's lines outlive a console nobody keeps.
bool g_log_switch_read = false;

void log_to_switch_file() {
  if (g_log_switch_read) return;
  g_log_switch_read = true;
  const char* path = kt_switch_text(kt_sw::KT_LINK_LOG);
  if (!path) return;
  if (int error = os_stderr_append(path)) {
    kt_log_write("[link] KT_LINK_LOG: %s cannot be opened (%s): the log stays where it was\n", path,
                 std::strerror(error));
    return;
  }
  kt_log_write("[link] KT_LINK_LOG: this log (build %s)\n", k_link_build);
}

// The hub session of the previous online lobby is kept for this one when
// the hub client holds it and either the hub handed it to this unit (the
// role then follows the hand-over) or the previous session was up in the
// role asked for.
bool keep_hub_session(bool host) {
  const hub_client_state& hb = hub_client();
  if (kt_switch_set(kt_sw::KT_LINK_NOKEEP) || !M.online || !S.hub_mode || !hub_is_open()) return false;
  if (!hb.welcomed || !hb.chosen || !hb.in_session || hb.ended_reason || hb.recovering) return false;
  if (hb.handover_pending) return host == (hb.new_unit == 1);
  return S.up && bool(S.host) == host;
}

void keep_lines(bool host) {
  const hub_client_state& hb = hub_client();
  if (M.handed_over)
    kt_log_write("[link] ONLINE: handed-over session %08X \"%.16s\": we are %s, unit %d of %d, PLAYERS %d, difficulty %d "
                 "game mode %d %s\n",
                 hb.session, hb.session_name, host ? "the HOST (MASTER)" : "a guest (SLAVE)", int(hb.new_unit),
                 int(hb.units_left), M.players, int(hb.pinned_difficulty), int(hb.pinned_game_mode),
                 host ? "(held for the session)" : "(the new host's to give)");
  kt_log_write("[link] ONLINE: back in the lobby, session %08X \"%.16s\" kept at the hub (%s)\n", hb.session,
               hb.session_name, host ? (hb.unlock_pending ? "UNLOCK" : "open") : "waiting for the host");
}

// A kept hub session: hub mode again, the client's lobby fields cleared,
// the session copied into the chosen entry, the next race announced.
void keep_session(bool host) {
  hub_client_state& hb = hub_client_lobby();
  S.hub_mode = 1;
  hb.refusal = hb.refused_request = 0;
  hb.queued = hb.queue_dropped = hb.looking_again = 0;
  hb.no_session_since_ms = 0;
  M.chosen.session_id = hb.session;
  M.chosen.size = hb.seats;
  std::snprintf(M.chosen.host_name, sizeof M.chosen.host_name, "%.16s", hb.session_name);
  M.next_race = 1;
  if (!host) M.phase = k_phase_online_joined;
  if (hb.handover_pending) {
    M.handed_over = 1;
    if (hb.seats >= 2) M.players = std::min<int>(hb.seats, 8);
    char text[64];
    if (host)
      std::snprintf(text, sizeof text, "THE HOST LEFT: YOU ARE NOW THE HOST");
    else
      std::snprintf(text, sizeof text, "THE HOST LEFT: %.16s IS NOW THE HOST", hb.new_host);
    lobby_message_for(text, 12000);
    if (host && !kt_switch_set(kt_sw::KT_LINK_NOPIN) && hb.pinned_difficulty != 255 && hb.pinned_game_mode != 255) {
      S.pin_set = 1;
      S.pin_a = hb.pinned_difficulty;
      S.pin_b = hb.pinned_game_mode;
    }
    if (!hb.handover_racing) M.next_race = 0;
    hb.handover_pending = 0;
  }
  keep_lines(host);
}

void fill_ops(comm_ring_ops* ops, const char* name) {
  comm_ring_lockstep(ops);
  ops->name = name;
}

}  // namespace

void lobby_defaults(link_session& s) {
  lobby_use_platform(s);
  s.delay = 1;
  int32_t value = 0;
  if (kt_switch_number(kt_sw::KT_LINK_DELAY, &value) && value >= 1)
    s.delay = std::min<int32_t>(value, k_link_delay_most);
  s.lan_port = k_link_lan_port;
  if (kt_switch_number(kt_sw::KT_LINK_PORT, &value) && value >= 1 && value <= 65535) s.lan_port = uint16_t(value);
}

const link_sess_neighbours* link_lobby_neighbours() { return &k_neighbours; }
void link_lobby_set_hub(const link_lobby_hub* hub) { g_hub = hub ? hub : &k_no_hub; }
link_lobby_commands& link_lobby_cmds() { return g_cmds; }

void link_lobby_set_platform(const tql_plat_ops* platform, const link_plat_options* options) {
  g_platform = platform;
  g_options = options;
}

const tql_plat_ops* lobby_platform() { return g_platform ? g_platform : tql_plat_vorn(); }

void lobby_use_platform(link_session& s) {
  s.platform = lobby_platform();
  if (g_options) s.options = g_options;
}

int lobby_hub_open() {
  M.hub_open_ms = link_sess_now_ms();
  if (g_hub->open && g_hub->open() == 0) return 0;
  lobby_message(hub_error());
  return -1;
}

void lobby_hub_step(int events, uint32_t now) {
  if (g_hub->lobby) g_hub->lobby(events, now);
}

// ---- opening a lobby ----------------------------------------------------------------

int link_sess_menu_open(int type, int players, int flags, int leaver, int auto_join, comm_ring_ops* ops) {
  const bool host = type == 1 || type == 3;
  log_to_switch_file();
  const bool kept = type >= 3 && keep_hub_session(host);
  const tql_plat_ops* kept_platform = S.platform;
  const link_plat_options* kept_options = S.options;
  hub_keep_next(kept);
  link_sess_shutdown();
  int32_t rows[k_lobby_overlay_rows];
  std::memcpy(rows, M.overlay_rows, sizeof rows);
  link_sess_clear();
  M = link_lobby_state{};
  std::memcpy(M.overlay_rows, rows, sizeof rows);
  online_lobby_clear();
  link_session& s = S;
  s.lobby_mode = 1;
  s.end_field = -1;
  g_cmds.lists = 0;
  g_cmds.keys = 0;
  g_cmds.join = 0;
  if (!g_exit_registered) {
    g_exit_registered = true;
    std::atexit(exit_shutdown);
  }
  lobby_defaults(s);
  if (kept) {
    // The hub's socket stays open on the row it was opened with.
    s.platform = kept_platform;
    s.options = kept_options;
  }
  M.port = s.lan_port;
  if (const char* direct = kt_switch_text(kt_sw::KT_LINK_ADDR)) {
    uint32_t address = 0;
    if (parse_ipv4(direct, &address)) M.direct = tql_addr{address, s.lan_port, {0, 0}};
  }
  M.players = std::clamp(players, 2, 8);
  s.seats = M.players;
  M.auto_join = auto_join;
  switch (type) {
    case 1: {
      s.flags = host_flags(flags, leaver, link_sess_backend() != 0);
      if (rr_open(1, nullptr) != 0) return -1;
      uint8_t id[4] = {};
      if (!s.platform->rand_unpredictable || s.platform->rand_unpredictable(id, 4) != 0) s.platform->rand(id, 4);
      std::memcpy(&M.session_id, id, 4);
      s.lobby_session_id = M.session_id;
      M.phase = k_phase_host_open;
      char head[160];
      std::snprintf(head, sizeof head, "[link] HOST (MULTIPLAYER page): session \"%s\" open on UDP %d for %d players",
                    link_sess_hostname(), int(s.lan_port), M.players);
      log_host_flags(head, s.flags);
      break;
    }
    case 2:
      s.flags = 0;
      if (mp_browse_open() != 0) return -1;
      kt_log_write("[link] JOIN (MULTIPLAYER page): looking for sessions on UDP %d%s\n", int(s.lan_port),
                   M.direct.address ? " (and KT_LINK_ADDR)" : "");
      break;
    case 3:
    case 4: {
      s.flags = host ? host_flags(flags, leaver, true) : 0;
      if (host) {
        const char* backend = kt_switch_value(kt_sw::KT_LINK_BACKEND);
        if (backend && (!std::strcmp(backend, "lockstep") || !std::strcmp(backend, "LOCKSTEP") || !std::strcmp(backend, "0")))
          s.flags = uint8_t(s.flags & ~k_link_flag_modern);
      }
      M.phase = host ? k_phase_online_host : k_phase_online_list;
      M.online = 1;
      s.host = host ? 1 : 0;
      M.hub_open_ms = link_sess_now_ms();
      if (kept) {
        keep_session(host);
        break;
      }
      (void)lobby_hub_open();
      if (host) {
        char head[160];
        std::snprintf(head, sizeof head, "[link] ONLINE HOST (MULTIPLAYER page): a session for %d players", M.players);
        log_host_flags(head, s.flags);
      } else {
        kt_log_write("[link] ONLINE JOIN (MULTIPLAYER page): the hub's session list\n");
      }
      break;
    }
    default:
      return -1;
  }
  fill_ops(ops, "lockstep (MULTIPLAYER page)");
  return 0;
}

int link_sess_menu_lobby_open(int type, int players) {
  const link_session& s = S;
  const bool host = type == 1 || type == 3;
  if (type > 2 && s.hub_mode) {
    const hub_client_state& hb = hub_client();
    if (hb.handover_pending && hb.new_unit == 1 && !s.host) return 0;
    if (M.handed_over) return s.lobby_mode && !s.up ? 1 : 0;
  }
  if (!s.lobby_mode || s.up) return 0;
  if (bool(s.host) != host || bool(M.online) != (type > 2)) return 0;
  if (host && M.players != players) return 0;
  return 1;
}

int link_sess_menu_unit() {
  if (S.released) return S.unit;
  return S.host ? 1 : 2;
}

int link_sess_menu_units() { return S.released ? S.units : 0; }

// ---- the pages' record ----------------------------------------------------------------

namespace {

void copy_name(char (&out)[17], const char* text) { std::snprintf(out, sizeof out, "%.16s", text ? text : ""); }

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }
bool begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

const char* reworded(const char* m) {
  if (begins(m, "THE HOST LEFT")) return m;
  if (contains(m, "WRONG KEY") || contains(m, "UNSIGNED") || contains(m, "PROTOCOL"))
    return "THE ONLINE SERVICE REFUSED THIS VERSION";
  if (contains(m, "CHECK THIS PC'S CLOCK")) return "REFUSED: CHECK THIS PC'S CLOCK";
  if (begins(m, "CANNOT FIND THE HUB")) return "CANNOT REACH THE ONLINE SERVICE";
  if (contains(m, "HUB")) {
    if (contains(m, "NO ANSWER")) return "NO ANSWER FROM THE ONLINE SERVICE";
    if (contains(m, "FULL")) return "THE ONLINE SERVICE IS FULL";
    return "REFUSED BY THE ONLINE SERVICE";
  }
  if (contains(m, "ONLINE NOT")) return "ONLINE IS NOT AVAILABLE";
  return m;
}

int ui_state(int phase, int* starting) {
  switch (phase) {
    case 1: case 7: return 1;
    case 2: *starting = 1; return 1;
    case 3: case 8: return 2;
    case 4: case 9: return 3;
    case 5: case 10: return 4;
    case 11: return 5;
    case 6: return 6;
    default: return 0;
  }
}

// The online service as the pages name it, from the hub client's state:
// the refusals that say this build cannot play online count as refused,
// the others (a clock, a full hub) leave it contacting.
int32_t service_status() {
  if (!M.online) return 0;
  const hub_client_state& hub = hub_client();
  if (!hub_is_open()) return hub.settings.configured ? 2 : 1;
  if (hub.welcomed) return 0;
  switch (hub.refusal) {
    case 1:   // unsigned request
    case 3:   // wrong key
    case 4:   // protocol version mismatch
    case 9:   // game version mismatch
    case 15:  // outdated version
      return 4;
    default:
      return 3;
  }
}

// The LAN lobby's part of the pages' record: the transport's members.
void lan_state(link_ui_info& r) {
  const link_session& s = S;
  tqlink_instance* t = s.transport;
  int members = t ? tqlink_player_count(t) : 0;
  switch (r.state) {
    case 1:
      r.size = M.players;
      copy_name(r.name, link_sess_hostname());
      r.open = 1;
      r.count = std::max(1, members);
      break;
    case 3:
    case 4:
      r.count = std::max(2, members);
      r.size = M.chosen.size;
      r.unit = t && tqlink_local_player(t) > 0 ? tqlink_local_player(t) + 1 : 2;
      copy_name(r.name, M.chosen.host_name);
      break;
    case 6:
      r.count = r.size = s.units;
      r.unit = s.unit;
      copy_name(r.name, s.unit == 1 ? link_sess_hostname() : M.chosen.host_name);
      break;
    default:
      break;
  }
  if (r.state != 2 && t) {
    for (int i = 0; i < k_link_members && r.names_count < 16; ++i) {
      if (tqlink_player_car(t, i) < 0) continue;
      const char* name = tqlink_player_name(t, i);
      copy_name(r.names[r.names_count++], name && name[0] ? name : "PLAYER");
    }
  }
  r.list_rounds = g_cmds.lists;
}

// The online lobby's part of the pages' record: the refusal, the counts
// and names the hub reports, the hub in use and its round trip.
void online_refusal(link_ui_info& r) {
  const hub_client_state& hb = hub_client();
  if (!S.hub_mode || hb.welcomed || !hb.refusal) return;
  r.refusal_kind = 4;
  if (hb.refusal == 15 && hb.update_required) {
    r.refused = 1;
    std::snprintf(r.refusal_text, sizeof r.refusal_text, "%.23s", hb.current_version);
  }
}

void online_state(link_ui_info& r) {
  const hub_client_state& hb = hub_client();
  switch (r.state) {
    case 1:
      r.starting = M.lock_sent;
      if (hb.in_session) {
        r.count = std::max<int>(1, hb.players);
        r.open = !M.lock_sent && hb.session_state != 2;
      }
      r.size = M.players;
      copy_name(r.name, M.handed_over ? hb.session_name : link_sess_hostname());
      break;
    case 3:
    case 4:
      r.count = std::max<int>(2, hb.players);
      r.size = hb.in_session && hb.seats ? hb.seats : M.chosen.size;
      r.unit = hb.place;
      copy_name(r.name, M.chosen.host_name[0] ? M.chosen.host_name : hb.session_name);
      break;
    case 5:
      r.count = hb.queue_players;
      r.size = hb.queue_seats;
      r.queue_pos = hb.queue_position;
      r.queue_open = hb.queue_racing ? 0 : 1;
      copy_name(r.name, hb.queue_name);
      break;
    case 6:
      r.count = r.size = S.units;
      r.unit = S.unit;
      if (S.unit == 1)
        copy_name(r.name, M.handed_over ? hb.session_name : link_sess_hostname());
      else
        copy_name(r.name, M.chosen.host_name);
      break;
    default:
      break;
  }
  if (r.state != 2) {
    for (int i = 0; i < hb.roster_count && r.names_count < 16; ++i) {
      r.name_flags[r.names_count] = hb.roster[i].ready;
      copy_name(r.names[r.names_count++], hb.roster[i].name);
    }
  }
  r.list_rounds = hb.welcomed || br_in_use() ? g_cmds.lists : 0;
  if (hb.chosen && hb.chosen_label[0] && r.state != 2) {
    std::snprintf(r.hub_label, sizeof r.hub_label, "%.4s", hb.chosen_label);
    const uint32_t us = hb.welcomed && hb.round_trip_us ? hb.round_trip_us : hb.chosen_round_trip_us;
    r.ping_ms = int32_t((us + 500) / 1000);
  }
  r.browse_value = br_in_use() ? br().count : 0;
}

}  // namespace

void link_sess_ui_info(link_ui_info* info) {
  const link_session& s = S;
  uint32_t now = link_sess_now_ms();
  *info = link_ui_info{};
  if (!s.lobby_mode || !s.platform) return;
  link_ui_info& r = *info;
  r.kind = M.online ? (s.host ? 3 : 4) : (s.host ? 1 : 2);
  r.state = ui_state(M.phase, &r.starting);
  r.started = s.up;
  r.next_race = M.next_race;
  r.players = M.players;
  if (M.online) {
    online_refusal(r);
    online_state(r);
  } else {
    lan_state(r);
  }
  r.sessions_count = std::min<int>(M.count, k_lobby_entries);
  for (int i = 0; i < r.sessions_count; ++i) {
    const link_lobby_entry& e = M.entries[i];
    link_ui_row& row = r.sessions[i];
    copy_name(row.name, e.host_name);
    row.session_id = e.session_id;
    row.members = e.members;
    row.size = e.size;
    row.in_game = e.in_game;
    row.version_ok = e.version_ok;
    row.difficulty = e.difficulty;
    row.game_mode = e.game_mode;
    row.hub_value_a = e.hub_value_a;
    row.hub_value_b = e.hub_value_b;
    if (M.online) std::snprintf(row.hub_label, sizeof row.hub_label, "%.4s", e.hub_label);
    row.ping = M.online && e.hub_label[0] ? e.ping_ms : -1;
  }
  if (M.message[0] && int32_t(M.message_until - now) > 0)
    std::snprintf(r.message, sizeof r.message, "%.63s", reworded(M.message));
  r.service = service_status();
}

void link_sess_ui_cmd(int cmd, uint32_t arg) {
  switch (cmd) {
    case 1: g_cmds.keys |= k_lobby_ev_start; break;
    case 2: g_cmds.keys |= k_lobby_ev_leave; break;
    case 3:
      g_cmds.join = 1;
      g_cmds.join_id = arg;
      break;
    case 4:
      if (S.platform) M.discovery_ms = link_sess_now_ms() - 1000;
      break;
    default:
      break;
  }
}

// ---- the game's reports and AUTO JOIN ------------------------------------------------------

void link_sess_port_state(int game_state, int link_status, int racers) {
  uint32_t packed = uint32_t(game_state & 0xFF) | ((uint32_t(link_status) << 8) & 0xFF00) |
                    ((uint32_t(racers) << 16) & 0xFF0000);
  if (packed != g_reported && S.transport && (S.lobby_mode || S.hub_mode) && kt_switch_set(kt_sw::KT_LINK_TRACE))
    kt_log_write("[link] game state %d, link_status %d, racers %d (lockstep field %u)\n", game_state, link_status,
                 racers, S.field);
  g_reported = packed;
  M.game_state = game_state;
  M.link_status = link_status;
  link_sess_kept().own_state = game_state;
}

namespace {

// KT_LINK_TEST_PRESS: the OR of the items that match, -1 when none does.
long test_presses(const char* text) {
  long mask = -1;
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    long ring = std::strtol(p, &end, 10);
    if (*end != ':') break;
    long field = std::strtol(end + 1, &end, 10);
    if (*end != ':') break;
    long bits = std::strtol(end + 1, &end, 0);
    long lockstep = long(S.field);
    if (ring == link_sess_kept().ring_number && field >= 0 && lockstep >= field && lockstep <= field + 7) {
      mask = mask < 0 ? bits : (mask | bits);
      if (ring != g_press_ring || field != g_press_field) {
        g_press_ring = ring;
        g_press_field = field;
        kt_log_write("[link] KT_LINK_TEST_PRESS: ring %ld field %ld mask 0x%lX (game state %d)\n", ring, field,
                     bits, M.game_state);
      }
    }
    if (*end != ',') break;
    p = end + 1;
  }
  return mask;
}

}  // namespace

uint32_t link_sess_autojoin_buttons(uint64_t field) {
  const link_session& s = S;
  if (s.released && s.up) {
    if (const char* script = kt_switch_text(kt_sw::KT_LINK_TEST_PRESS)) {
      long mask = test_presses(script);
      if (mask >= 0) return uint32_t(mask);
    }
  }
  if (s.released && M.auto_join && !s.cut && (M.game_state == 14 || M.game_state == 15) && (field & 8) == 0)
    return 0x10;
  return 0;
}

// ---- the display name ---------------------------------------------------------------------------

void kaltorrecomp_online_name_set(const char* text) {
  g_online_name[0] = '\0';
  if (!text) return;
  int n = 0;
  for (; text[n] && n < k_lobby_name_most; ++n) g_online_name[n] = name_char(static_cast<unsigned char>(text[n]));
  while (n > 0 && g_online_name[n - 1] == ' ') --n;
  g_online_name[n] = '\0';
}

void link_lobby_set_start_name(const char* name) { g_start_name = name; }

const char* link_sess_hostname() {
  if (g_start_name) return g_start_name;
  if (!g_online_switch_read) {
    g_online_switch_read = true;
    const char* name = kt_switch_text(kt_sw::KT_ONLINE_NAME);
    if (name && name[0]) kaltorrecomp_online_name_set(name);
  }
  if (g_online_name[0]) return g_online_name;
  if (!g_hostname_read) {
    g_hostname_read = true;
    char computer[256] = {};
    const char* read = nullptr;
    if (g_name_source) {
      read = g_name_source();
    } else if (os_host_name(computer, sizeof computer) == 0) {
      read = computer;
    }
    if (!read || !read[0] || read[0] == '.') {
      std::snprintf(g_hostname, sizeof g_hostname, "VORN RACE");
    } else {
      int n = 0;
      for (; read[n] && read[n] != '.' && n < k_lobby_name_most; ++n)
        g_hostname[n] = name_char(static_cast<unsigned char>(read[n]));
      g_hostname[n] = '\0';
    }
  }
  return g_hostname;
}

void link_lobby_reset(const char* (*name)()) {
  M = link_lobby_state{};
  g_cmds = link_lobby_commands{};
  g_online_name[0] = g_hostname[0] = '\0';
  g_hostname_read = g_online_switch_read = false;
  g_name_source = name;
  g_hub = &k_no_hub;
  g_platform = nullptr;
  g_options = nullptr;
  g_press_ring = g_press_field = -1;
  g_reported = 0xFFFFFFFFu;
  g_log_switch_read = false;
}
