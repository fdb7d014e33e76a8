// The LAN lobby's step: the player's lobby buttons and the pages' commands
// turned into events, then the phase's step: a host open for joiners, a
// host locked and waiting for the hellos, the session list, and a joiner
// joining and joined. Every use of the transport is guarded: a reopen or a
// return to the list that could not open its socket leaves no transport,
// and the step then says so and tries again at the next step.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <span>
#include <thread>

#include "link/board/comm_board.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/lobby/lobby_shared.h"
#include "link/session_receive.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "link/watchdog.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/input.h"

namespace {

constexpr uint32_t k_lobby_expiry_ms = 3000;
constexpr uint32_t k_lobby_query_ms = 1000;
constexpr uint32_t k_lobby_wait_ms = 5000;
constexpr uint32_t k_lobby_hello_ms = 100;
// Compared with <=, so a host last met 59,999 ms ago is still rejoined by list_step and one met
// 60,000 ms ago is not.
constexpr uint32_t k_lobby_rejoin_ms = 59999;
// Compared with >, so the next try at the hub comes once a full 10,000 ms have passed.
constexpr uint32_t k_lobby_hub_retry_ms = 9999;
constexpr uint32_t k_loopback = 0x7F000001u;

// The last traced facts (KT_LINK_TRACE).
int g_traced[5] = {-1, -1, -1, -1, -1};
uint32_t g_trace_start;

// The watchdog lock covers the shutdown, the free and the clearing of the pointer, so another
// holder of that lock sees either a whole transport or none. The memory goes back through
// std::free, so it has to come from the C allocator.
void free_transport(link_session& s) {
  if (!s.transport) return;
  std::unique_lock<std::mutex> hold = link_wd_lock();
  tqlink_shutdown(s.transport);
  std::free(s.transport);
  s.transport = nullptr;
}

void no_network() { lobby_message("CANNOT OPEN THE NETWORK"); }

// The events of the player's buttons and steering.
int input_events() {
  const kt_input_record& in = *kt_input();
  // Only the bits that went down since the last step: 0x10 held before and 0x410 now leaves 0x400,
  // so a held button acts once.
  uint32_t pressed = in.buttons & ~M.prev_buttons;
  // Steering of 0 to 63 is one side, 64 to 192 the middle and 193 upward the other side. Only a
  // change of side makes an event below, so a held wheel moves the cursor one row.
  int side = in.steer <= 63 ? -1 : in.steer > 192 ? 1 : 0;
  int events = 0;
  if (pressed & 0x400) events |= k_lobby_ev_prev;
  if (pressed & 0x800) events |= k_lobby_ev_next;
  if (side == -1 && M.prev_steer != -1) events |= k_lobby_ev_prev;
  if (side == 1 && M.prev_steer != 1) events |= k_lobby_ev_next;
  if (pressed & 0x10) events |= k_lobby_ev_start;
  if (pressed & 0x1000) events |= k_lobby_ev_leave;
  // Stored before the board check may drop the events. A button pressed while the lobby is not
  // listening and still held later is therefore not taken for a fresh press.
  M.prev_buttons = in.buttons;
  M.prev_steer = side;
  // The lobby listens only while the game waits at its link entry.
  const comm_board_state* board = comm_board_fitted() ? comm_board_runtime() : nullptr;
  // A gap of 0 to 2 ticks still listens, 3 or more does not. The pages' keys are added afterwards
  // in lobby_field, so this check does not silence them.
  if (!board || board->tick - board->tick_seen >= 3) events = 0;
  return events;
}

int find_entry(uint32_t id) {
  for (int i = 0; i < M.count; ++i)
    if (M.entries[i].session_id == id) return i;
  return -1;
}

void trace_step(uint32_t now) {
  if (!kt_switch_set(kt_sw::KT_LINK_TRACE)) return;
  const link_session& s = S;
  int facts[5] = {M.phase, s.transport ? tqlink_get_state(s.transport) : -1,
                  s.transport ? tqlink_local_player(s.transport) : -1, s.transport ? tqlink_player_count(s.transport) : 0,
                  M.count};
  if (std::equal(facts, facts + 5, g_traced)) return;
  // The phases count from 0, so a negative stored phase means nothing has been traced yet and the
  // clock of the trace starts here.
  if (g_traced[0] < 0) g_trace_start = now;
  std::copy(facts, facts + 5, g_traced);
  kt_log_write("[link] lobby +%u ms: phase %d, tqlink state %d, local player %d, members %d, sessions listed %d\n",
               now - g_trace_start, facts[0], facts[1], facts[2], facts[3], facts[4]);
}

// ---- the host ---------------------------------------------------------------------

// Opens the host's transport again: the phase stays, a failure says so.
void reopen_host() {
  // The old transport goes before the new one is opened. Callers learn the outcome by testing
  // S.transport, since nothing is returned.
  free_transport(S);
  if (rr_open(1, nullptr) != 0) no_network();
}

void host_open(int events) {
  link_session& s = S;
  if (!s.transport) {
    reopen_host();
    if (!s.transport) return;
  }
  tqlink_update(s.transport);
  int members = tqlink_player_count(s.transport);
  // Tested before START is looked at, so a lost session is opened again instead of being locked.
  if (tqlink_get_state(s.transport) == k_tqlink_lost) {
    lobby_message("THE SESSION FAILED: OPEN AGAIN");
    reopen_host();
    return;
  }
  bool start = events & k_lobby_ev_start;
  if (start && members <= 1) lobby_message("NOBODY HAS JOINED YET");
  // With M.players at 4, three members wait, three members and START lock, and four lock by
  // themselves. One member is not enough even with START.
  if (tqlink_local_player(s.transport) == 0 && tqlink_get_state(s.transport) == k_tqlink_lobby &&
      (start || members >= M.players) && members >= 2) {
    // A lock that fails changes nothing here. A full session tries again at the next step, while a
    // START press is not remembered and has to be made again.
    if (tqlink_lock_session(s.transport) == 0)
      kt_log_write("[link] locked with %d players%s\n", members, start ? " (START)" : "");
  }
  // The state is read afresh because the lock above may have changed it within this step. The
  // units have to be numbered before host_locked runs, as it waits for the hellos of members that
  // have a unit.
  if (tqlink_get_state(s.transport) == k_tqlink_connected) {
    lobby_number_units();
    M.phase = k_phase_host_locked;
    M.phase_ms = link_sess_now_ms();
  }
}

void host_locked(uint32_t now) {
  link_session& s = S;
  if (!s.transport) {
    // The reopen after a failure found no port: try again, as phase 1 would.
    reopen_host();
    if (s.transport) M.phase = k_phase_host_open;
    return;
  }
  tqlink_update(s.transport);
  // Member 0 is the host itself and needs no hello, and a member without a unit holds nobody up.
  bool all = true;
  for (int m = 1; m < k_link_members; ++m)
    if (s.member_unit[m] && !s.version_checked[m]) all = false;
  // A refusal, a loss and the time limit share one way out. At 5,000 ms the host still waits, at
  // 5,001 ms it gives up.
  if (s.version_refused || tqlink_get_state(s.transport) == k_tqlink_lost || now - M.phase_ms > k_lobby_wait_ms) {
    // Leaving messages go out before the transport is shut down.
    for (int i = 0; i < 20; ++i) {
      tqlink_update(s.transport);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lobby_message(s.version_refused ? "A JOINER RUNS ANOTHER VERSION: SESSION OPEN AGAIN"
                                    : "A JOINER WENT AWAY: SESSION OPEN AGAIN");
    // Left set, the old refusal would end the next lock at once, and an old check mark would let a
    // new joiner pass before its hello came.
    s.version_refused = 0;
    std::memset(s.version_checked, 0, sizeof s.version_checked);
    M.phase = k_phase_host_open;
    reopen_host();
    return;
  }
  if (!all) return;
  // Reached only when each member with a unit has been checked. START goes out to them before the
  // host itself is released.
  s.up = 1;
  lobby_send_start();
  mp_release();
}

// ---- the list ---------------------------------------------------------------------

void take_answer(const tql_addr& from, const uint8_t* bytes, int length, uint32_t now) {
  // At least 38 bytes are needed, and the length is tested first so that the later reads stay
  // inside the datagram.
  if (length <= 37 || std::memcmp(bytes, k_link_msg_magic, 4) != 0 || bytes[k_link_msg_at_kind] != k_link_msg_lobby_answer)
    return;
  // The length is little-endian and leaves out the 8 header bytes: 0x2C, 0x00 is 44, so the
  // datagram must hold 52 bytes. Anything beyond that is cut off before parsing.
  int payload = bytes[6] | (bytes[7] << 8);
  if (length < payload + 8 || payload < 30) return;
  link_msg_answer answer{};
  if (link_msg_answer_parse(std::span<const uint8_t>(bytes, size_t(payload + 8)), &answer) != 0) return;
  // The session id tells rows apart, so a host that answers over several routes or in several
  // rounds keeps one row.
  int at = find_entry(answer.session_id);
  if (at < 0) {
    // With the list full a new session is dropped until a row expires, while known ones are still
    // refreshed.
    if (M.count >= k_lobby_entries) return;
    at = M.count++;
  } else {
    link_lobby_entry& e = M.entries[at];
    // The reverse case falls through: a row first heard over loopback takes the LAN address as
    // soon as that answer arrives.
    bool same = e.address.address == from.address && e.address.port == from.port;
    if (!same && from.address == k_loopback) {
      // A session seen on the LAN keeps its LAN address.
      e.last_heard_ms = now;
      return;
    }
  }
  link_lobby_entry& e = M.entries[at];
  e = link_lobby_entry{};
  e.address = from;
  e.session_id = answer.session_id;
  std::snprintf(e.host_name, sizeof e.host_name, "%s", answer.name);
  e.members = answer.present;
  e.size = answer.seats;
  e.in_game = answer.busy;
  std::snprintf(e.version, sizeof e.version, "%s", answer.version);
  // The first four payload bytes, little-endian. The protocol number and the version text must
  // both match before the row can be joined.
  uint32_t protocol = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 | uint32_t(bytes[11]) << 24;
  e.version_ok = protocol == k_link_msg_protocol && std::strcmp(e.version, S.version) == 0;
  e.last_heard_ms = now;
  e.difficulty = 255;
  e.game_mode = 255;
  e.hub_value_a = -1;
  e.hub_value_b = 0;
  e.ping_ms = -1;
}

// An 8-byte header and a 4-byte payload make the 12 bytes. A failed send is ignored because
// list_step asks again after 1,000 ms.
void send_query(const tql_addr& to) {
  uint8_t query[12];
  (void)link_msg_header_pack(query, k_link_msg_lobby_query, uint8_t(S.unit), 4);
  query[8] = 1;
  query[9] = 0;
  query[10] = 0;
  query[11] = 0;
  (void)S.platform->send(&to, query, sizeof query);
}

void join(const link_lobby_entry& entry) {
  link_session& s = S;
  {
    std::unique_lock<std::mutex> hold = link_wd_lock();
    s.platform->close();
  }
  // Copied, because the entry may be a row of the list, which changes as answers come in and rows
  // expire.
  M.chosen = entry;
  if (rr_open(0, &entry.address) != 0) {
    // The list's socket was closed above, so it has to be opened again before the list can go on
    // after a failure.
    no_network();
    (void)mp_browse_open();
    return;
  }
  // Changed only once the transport is open. The time set next starts the 5,000 ms that
  // joiner_step allows for an answer.
  M.phase = k_phase_joining;
  M.phase_ms = link_sess_now_ms();
  uint32_t a = entry.address.address;
  kt_log_write("[link] JOIN: joining %s at %u.%u.%u.%u:%u\n", entry.host_name, a >> 24, (a >> 16) & 0xFF,
               (a >> 8) & 0xFF, a & 0xFF, unsigned(entry.address.port));
}

void list_step(int events, uint32_t now) {
  link_session& s = S;
  uint8_t buffer[1048];
  // Takes in whatever is waiting before rows are expired, so an answer that has already arrived
  // keeps its session listed.
  for (;;) {
    tql_addr from{};
    int length = s.platform->recv(&from, buffer, sizeof buffer);
    if (length <= 0) break;
    take_answer(from, buffer, length, now);
  }
  for (int i = 0; i < M.count;) {
    if (now - M.entries[i].last_heard_ms > k_lobby_expiry_ms) {
      // The last row fills the gap and i stays put, because the moved row has not been tested yet.
      // With 3 rows and row 0 expired, row 2 moves to 0 and is looked at next.
      M.entries[i] = M.entries[--M.count];
    } else {
      ++i;
    }
  }
  // The direct address counts as one more row after the sessions, at index M.count.
  int rows = M.count + (M.direct.address ? 1 : 0);
  if (M.cursor >= rows) M.cursor = rows > 0 ? rows - 1 : 0;
  if (now - M.discovery_ms >= k_lobby_query_ms) {
    link_lobby_commands& c = link_lobby_cmds();
    // The first query only starts a round. A list round counts as done when the next query goes
    // out, so the second query makes the first.
    if (c.queries++ > 0) c.lists++;
    send_query(tql_addr{k_tql_broadcast, uint16_t(M.port), {0, 0}});
    send_query(tql_addr{k_loopback, uint16_t(M.port), {0, 0}});
    if (M.direct.address) send_query(M.direct);
    M.discovery_ms = now;
  }
  if (rows > 0) {
    // Adding rows before the modulo keeps the result from going negative: row 0 of 3 goes to (0 +
    // 3 - 1) % 3 = 2.
    if (events & k_lobby_ev_prev) M.cursor = (M.cursor + rows - 1) % rows;
    if (events & k_lobby_ev_next) M.cursor = (M.cursor + 1) % rows;
  }
  link_lobby_commands& c = link_lobby_cmds();
  if (c.last_host_set && now - c.last_host_ms <= k_lobby_rejoin_ms) {
    for (int i = 0; i < M.count; ++i) {
      const link_lobby_entry& e = M.entries[i];
      if (e.address.address == c.last_host.address && e.address.port == c.last_host.port && e.version_ok &&
          !e.in_game) {
        // Cleared before the join, so a rejoin that fails is not repeated at each step.
        c.last_host_set = 0;
        join(e);
        return;
      }
    }
  }
  if (!(events & k_lobby_ev_start) || rows == 0) return;
  // This row has no entry in the list and must be caught before M.entries is indexed. No answer
  // vouches for its version, so version_ok is simply set and a mismatch shows up as the host's
  // refusal.
  if (M.cursor == M.count) {
    link_lobby_entry direct{};
    std::snprintf(direct.host_name, sizeof direct.host_name, "ADDRESS");
    direct.address = M.direct;
    direct.version_ok = 1;
    join(direct);
    return;
  }
  const link_lobby_entry& e = M.entries[M.cursor];
  if (!e.version_ok) {
    lobby_message("REFUSED: VERSION MISMATCH");
  } else if (e.in_game) {
    lobby_message("REFUSED: THAT SESSION IS IN GAME");
  } else if (e.members >= e.size) {
    lobby_message("REFUSED: THAT SESSION IS FULL");
  } else {
    join(e);
  }
}

// ---- the joiner ---------------------------------------------------------------------

void back_to_list(const char* message) {
  // Set before the reopen, since there is one message buffer: if no socket opens, the network
  // message replaces this text.
  lobby_message(message);
  if (mp_browse_open() != 0) no_network();
}

void joiner_step(int events, uint32_t now) {
  link_session& s = S;
  if (!s.transport) {
    // Going back to the list found no socket: try again.
    if (mp_browse_open() != 0) no_network();
    return;
  }
  tqlink_update(s.transport);
  int state = tqlink_get_state(s.transport);
  // Player 0 is the host, so a number above 0 means this joiner has its place.
  if (M.phase == k_phase_joining && tqlink_local_player(s.transport) > 0) M.phase = k_phase_joined;
  if (events & k_lobby_ev_leave) return back_to_list("LEFT THE SESSION");
  if (s.version_refused) return back_to_list("REFUSED BY THE HOST: VERSION MISMATCH");
  // The reject reason is read before back_to_list runs, which frees the transport. The version
  // refusal is tested earlier, so its more exact text wins.
  if (state == k_tqlink_lost)
    return back_to_list(tqlink_reject_reason(s.transport) ? "REFUSED BY THE HOST" : "THE HOST WENT AWAY");
  // Limits only the joining; once joined, the wait for the host's start has no time limit here.
  if (M.phase == k_phase_joining && now - M.phase_ms > k_lobby_wait_ms)
    return back_to_list("NO ANSWER FROM THAT SESSION");
  if (state == k_tqlink_connected && now - M.hello_ms >= k_lobby_hello_ms) {
    tql_addr host{};
    if (tqlink_member_addr(s.transport, 0, &host)) {
      uint8_t hello[k_link_msg_most];
      const uint8_t lobby[2] = {uint8_t(s.delay), uint8_t(s.up ? s.units : 0)};
      int length = link_msg_hello_pack(hello, uint8_t(s.unit), lobby, s.version);
      if (length > 0) (void)s.platform->send(&host, hello, length);
    }
    // Noted even when no hello could be sent, so the next try also waits 100 ms.
    M.hello_ms = now;
  }
  if (s.up) mp_release();
}

}  // namespace

// ---- shared with the bridge -------------------------------------------------------------

void lobby_message(const char* text) { lobby_message_for(text, k_lobby_message_ms); }

void lobby_message_for(const char* text, uint32_t ms) {
  std::snprintf(M.message, sizeof M.message, "%.63s", text);
  M.message_until = link_sess_now_ms() + ms;
  kt_log_write("[link] lobby: %s\n", M.message);
}

void lobby_number_units() {
  link_session& s = S;
  std::fill(std::begin(s.member_unit), std::end(s.member_unit), 0);
  std::fill(std::begin(s.unit_member), std::end(s.unit_member), -1);
  int units = 0;
  for (int m = 0; m < k_link_members; ++m) {
    // A member without a car uses up no number. Cars at members 0, 2 and 3 give units 1, 2 and 3,
    // and member 1 keeps unit 0, which means none.
    if (tqlink_player_car(s.transport, m) < 0) continue;
    s.member_unit[m] = ++units;
    s.unit_member[units] = m;
  }
  s.units = units;
  s.unit = 1;
}

void lobby_send_start() {
  link_session& s = S;
  for (int m = 1; m < k_link_members; ++m)
    if (s.member_unit[m]) link_sess_send_start(m);
  // The silence of the other units is counted from START and not from some earlier time.
  uint32_t now = link_sess_now_ms();
  for (int u = 1; u <= s.units; ++u)
    if (u != s.unit) s.units_state[u].last_heard_ms = now;
}

int mp_browse_open() {
  link_session& s = S;
  free_transport(s);
  s.fan_out = 0;
  (void)s.options->set_bind_port(0);
  int opened;
  {
    std::unique_lock<std::mutex> hold = link_wd_lock();
    opened = s.platform->open(0, 1);
  }
  // The phase stays as it was and the transport is gone, which is how joiner_step knows to try
  // again at its next step.
  if (opened != 0) {
    kt_log_write("[link] JOIN: cannot open a UDP socket\n");
    return -1;
  }
  M.phase = k_phase_list;
  M.count = 0;
  M.cursor = 0;
  link_lobby_cmds().queries = 0;
  // Set one period back so that the first list_step sends its query at once.
  M.discovery_ms = link_sess_now_ms() - k_lobby_query_ms;
  s.version_refused = 0;
  std::memset(s.version_checked, 0, sizeof s.version_checked);
  return 0;
}

void lobby_field() {
  link_session& s = S;
  if (!s.platform) return;
  uint32_t now = link_sess_now_ms();
  int events = input_events();
  link_lobby_commands& c = link_lobby_cmds();
  // Taken and cleared together, so a page's command acts in one step only.
  int keys = c.keys;
  c.keys = 0;
  if (c.join) {
    c.join = 0;
    // Looked up by id because row numbers shift when sessions expire. The join then becomes the
    // cursor and a START, so it passes the same refusal checks as the player's button.
    int row = find_entry(c.join_id);
    bool listing = M.phase == k_phase_list || M.phase == k_phase_online_list;
    if (row >= 0 && listing) {
      M.cursor = row;
      keys |= k_lobby_ev_start;
    } else if (listing) {
      lobby_message("THAT SESSION HAS GONE");
    }
  }
  events |= keys;
  trace_step(now);
  if (M.online) {
    if (s.hub_mode) {
      lobby_hub_step(events, now);
    } else if (now - M.hub_open_ms > k_lobby_hub_retry_ms) {
      (void)lobby_hub_open();
    }
    return;
  }
  switch (M.phase) {
    case k_phase_host_open: host_open(events); break;
    case k_phase_host_locked: host_locked(now); break;
    case k_phase_list: list_step(events, now); break;
    case k_phase_joining:
    case k_phase_joined: joiner_step(events, now); break;
    default: break;
  }
}
