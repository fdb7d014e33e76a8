// The link overlay: the ring mark, the three dissolve checks, and the lines
// of the lobby's phase written into the text layer or blanked.
#include "link/lobby/overlay.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/board/comm_board.h"
#include "link/hub/browser.h"
#include "link/hub/hub_client.h"
#include "link/leavers.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/lobby/lobby_shared.h"
#include "link/ring/lockstep.h"
#include "link/session_routes.h"
#include "link/transport/session.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

constexpr uint32_t k_minute_ms = 60000;
// lines::add drops whatever goes past this. The fullest screen, the LAN list with five sessions
// and a direct address, takes 8 lines, or 9 with the message.
constexpr int k_lines_most = 12;
constexpr int k_shown_sessions = 5;

// Declared ahead of its body so that g_view can start out pointing at it.
void default_view(link_overlay_online* v);
link_overlay_view_fn g_view = default_view;

// The game state of the previous online check (-2 none yet).
int g_checked_state = -2;

// An unset switch counts as on, and so does any value that doesn't begin with '0'. Only the first
// character is looked at.
bool switch_on_unless_zero(kt_sw key) {
  const char* value = kt_switch_value(key);
  return !(value && value[0] == '0');
}

// The signed difference keeps the order right when the millisecond counter wraps: 5 is later than
// 0xFFFFFFF0, since the difference is 21. It holds while the two stamps are less than 2^31 ms
// apart.
bool later(uint32_t a, uint32_t than) { return int32_t(a - than) > 0; }
// Whether `span` ms (above 0) have passed since a stamp.
bool passed(uint32_t now, uint32_t since, uint32_t span) { return lobby_ms_since(now, since) >= span; }

// ---- the online view ------------------------------------------------------------------

void default_view(link_overlay_online* v) {
  const hub_client_state& hb = hub_client();
  *v = link_overlay_online{};
  v->welcomed = hb.welcomed;
  // Null until the hub has welcomed us; hub_title then falls back to "THE HUB".
  v->hub_name = hb.welcomed ? hb.hub_name : nullptr;
  v->status = hb.settings.status;
  v->in_session = hb.in_session;
  v->members = hb.players;
  v->seats = hb.seats;
  v->unit = hb.place;
  v->rejoin = M.next_race;
  // Null tells the line writers to use our own host name instead.
  v->handed_over = M.handed_over ? hb.session_name : nullptr;
  // Stays -1 unless a hub has been chosen; online_host_lines clamps it to 0 before printing.
  v->chosen_round_trip_us = -1;
  v->measured_round_trip_us = int(hb.round_trip_us);
  v->queued = hb.queued;
  v->queue_open = !hb.queue_racing;
  v->queue_position = hb.queue_position;
  v->queue_players = hb.queue_players;
  v->queue_seats = hb.queue_seats;
  v->queue_name = hb.queue_name;
  v->looking_again = hb.looking_again;
  v->start_requested = M.lock_sent;
  if (hb.chosen) {
    v->label = hb.chosen_label[0] ? hb.chosen_label : nullptr;
    v->chosen_round_trip_us = int(hb.chosen_round_trip_us);
  }
  // The browser's answers: the hubs that have answered it.
  if (br_in_use()) {
    const br_state& b = br();
    for (int i = 0; i < b.count; ++i)
      if (b.hubs[i].answers > 0) v->browser_hubs++;
    v->browser_answered = v->browser_hubs > 0;
  }
  // The hub reports no players queued for our session (its PONG carries
  // the previous race's players still to come back, not a queue), so the
  // queue line and its wait stay off.
}

// ---- the session-over message ------------------------------------------------------------

void send_over() {
  uint8_t message[k_link_msg_header_size];
  const int length = link_msg_bare_pack(message, k_link_msg_over, uint8_t(S.unit));
  // A message that could not be packed gives no positive length and is not sent.
  if (length > 0) send_star(message, length, -1);
}

// Starts a dissolve and sends the first message at once, so the count is 1 on return. From then on
// dissolve_checks sees M.dissolving and, in hub mode, sends one more per call up to
// k_overlay_dissolve_sends.
void dissolve() {
  M.dissolving = 1;
  M.dissolve_count = 0;
  S.dissolve = 1;
  send_over();
  M.dissolve_count++;
}

// ---- the dissolve checks ----------------------------------------------------------------------

// A LAN host with LEAVER PARK ends the session once the race with a parked
// leaver is over: one session-over message a field for up to 30 fields.
void lan_race_over() {
  const link_session& s = S;
  if (!s.host || s.hub_mode || !(s.flags & k_link_flag_leaver_park) || s.units < 2) return;
  bool parked = false;
  // Starts at 2 because unit 1 is the master. The second bound keeps the index within
  // k_link_units_most even if the session reports more units.
  for (int u = 2; u <= s.units && u <= k_link_units_most; ++u) parked = parked || s.units_state[u].parked;
  if (!parked) return;
  const int own = link_sess_kept().own_state;
  // M.raced latches once our state reaches 16, and the messages begin only when the state is back
  // at 13 or below. States 14 and 15 do neither, so a leaver parked before the race does not end
  // the session early.
  if (own >= 16) {
    M.raced = 1;
  } else if (M.raced && own <= 13 && M.dissolve_count < k_overlay_dissolve_sends) {
    send_over();
    // Logged on the first send only; the count is raised right after.
    if (M.dissolve_count == 0) kt_log_write("[link] the race with a parked leaver is over: dissolving the session\n");
    M.dissolve_count++;
    S.dissolve = 1;
  }
}

// What one pass over the roster found; online_resync picks its reason to dissolve from it.
struct cabinets {
  bool left = false;        // a cabinet left (another unit is parked)
  bool all_attract = true;  // every cabinet is in the attract
  int gone_leader = 0;      // a group leader that has gone, 0 none
};

// The leader a block names when it is gone: out of the roster, or parked
// (with online parking on, that counts only before our race).
bool leader_gone(int leader, int looked_at, int own) {
  const link_session& s = S;
  // A block's leader byte can be 0 or out of range, which means no leader to check. A unit that
  // names itself is not a lost leader either.
  if (leader < 1 || leader > s.units || leader > k_link_units_most || leader == looked_at) return false;
  const link_unit& l = s.units_state[leader];
  if (l.out_of_roster) return true;
  if (!l.parked) return false;
  // With parking switched off a parked leader counts as gone in any state; with it on, only while
  // our own state is 17 or lower.
  return !switch_on_unless_zero(kt_sw::KT_LINK_ONLINE_PARK) || own <= 17;
}

// Reads each unit's state and, for those in states 14 to 30, the group leader named in their frame
// block. Our own leader comes from our own frame, the others' from the latest frame received from
// them.
cabinets look_at_cabinets(int own) {
  const link_session& s = S;
  cabinets c;
  for (int u = 1; u <= s.units && u <= k_link_units_most; ++u) {
    int leader = 0;
    if (u != s.unit) {
      if (s.units_state[u].parked) {
        c.left = true;
        // A parked unit is skipped before its state is read, so it cannot hold all_attract at
        // false.
        continue;
      }
      const int state = unit_state(u);
      // States below 14 count as the attract, where no group leader is looked for.
      if (state < 14) continue;
      c.all_attract = false;
      const link_frame* latest = s.units_state[u].latest_valid ? link_sess_frame(u, s.units_state[u].latest_field)
                                                               : nullptr;
      if (state <= 30 && latest && (latest->flags & k_frame_block)) leader = latest->block[31];
    } else if (own >= 14 && own <= 30) {
      // Our own frame is taken from the field before the current one; at field 0 there is none
      // earlier, so field 0 itself is asked for.
      const link_frame* previous = link_sess_frame(u, s.field > 0 ? s.field - 1 : 0);
      if (previous && (previous->flags & k_frame_block)) leader = previous->block[31];
    }
    // The first lost leader found is kept; one is enough to dissolve the ring.
    if (!c.gone_leader && leader_gone(leader, u, own)) c.gone_leader = leader;
  }
  // The loop uses our own state only to find a leader, so our part in all_attract is settled here.
  if (own > 13) c.all_attract = false;
  return c;
}

// How long our game may stay in one state after a cabinet has left: 1 minute for states 14 to 19,
// 6 minutes for 21, and 2 minutes for the rest, 20 included.
uint32_t limit_ms(int state) {
  if (state >= 14 && state <= 19) return k_minute_ms;
  if (state == 21) return 6 * k_minute_ms;
  return 2 * k_minute_ms;
}

// Keeps M.state_since at the later of our last state change and the last park. While nobody has
// left and the state is unchanged, the stamp follows now, so no time builds up. Example: in state
// 20 since 10,000 ms with a park at 50,000, the stamp becomes 50,000 and the 2-minute limit is
// reached at 170,000. A state change at 100,000 would restart it from there.
void note_state(int own, bool left, uint32_t now) {
  const uint32_t parked_at = S.last_park_ms;
  const bool changed = own != g_checked_state || M.state_since == 0;
  g_checked_state = own;
  if (changed) M.state_since = lobby_stamp(now);
  if (changed || left) {
    if (left && parked_at && later(parked_at, M.state_since)) M.state_since = parked_at;
  } else {
    M.state_since = lobby_stamp(now);
  }
}

// True once the attract condition has held for 1,000 ms.
bool held_long_enough(uint32_t now) {
  // Zero means the timer is not running. The lost-leader and attract branches of online_resync
  // share this one timer.
  if (M.attract_since == 0) M.attract_since = lobby_stamp(now);
  return passed(now, M.attract_since, k_overlay_attract_ms);
}

// Decides whether the ring should be dissolved so the session can re-sync. The reasons are tried
// in order: a cabinet left and our state has outlasted its limit, a group lost its leader, or
// everyone is in the attract while a cabinet has left or a queue waits. The last two must hold for
// a while first; the first has its own limit.
void online_resync(uint32_t now) {
  const link_session& s = S;
  const comm_board_state* board = comm_board_runtime();
  // Runs only for the host or deciding unit in hub mode, and only once the ring has been formed
  // for k_overlay_check_ticks. The zero test on M.ring_mark comes before the subtraction because
  // zero means the ring has not formed yet.
  const bool may = (s.host || s.deciding) && s.hub_mode && !s.cut && s.modern_wanted && M.ring_mark && board &&
                   board->tick - M.ring_mark >= k_overlay_check_ticks;
  if (!may) {
    M.attract_since = 0;
    return;
  }
  link_overlay_online v{};
  g_view(&v);
  const int own = link_sess_kept().own_state;
  const cabinets c = look_at_cabinets(own);
  // default_view leaves queued_for_us at 0, so this is true only with a view set from outside that
  // fills it in.
  const bool queue_waits = v.queued_for_us > 0 && v.seats_taken < v.seats;
  // Must come before the limit test below, which measures from the stamp this call updates.
  note_state(own, c.left, now);
  const uint32_t limit = limit_ms(own);
  // With KT_LINK_RESYNC2 set to 0 the time limit is ignored and the other two reasons are still
  // tried.
  if (c.left && switch_on_unless_zero(kt_sw::KT_LINK_RESYNC2) && passed(now, M.state_since, limit)) {
    kt_log_write("[link] ONLINE: a cabinet left and our game has been in state %d for %u s (field %u): dissolving the "
                 "ring (we go on alone; the session re-syncs after the race)\n",
                 own, limit / 1000, s.field);
    dissolve();
  } else if (c.gone_leader) {
    if (!held_long_enough(now)) return;
    if (queue_waits) kt_log_write("[link] ONLINE: %d queued, %d of %d seats taken\n", v.queued_for_us, v.seats_taken, v.seats);
    kt_log_write("[link] ONLINE: unit %d led a group and left before its race or in it (its group cannot go on): "
                 "dissolving the ring to re-sync the session (field %u)\n",
                 c.gone_leader, s.field);
    dissolve();
  } else if (c.all_attract && (c.left || queue_waits)) {
    if (!held_long_enough(now)) return;
    if (queue_waits) kt_log_write("[link] ONLINE: %d queued, %d of %d seats taken\n", v.queued_for_us, v.seats_taken, v.seats);
    kt_log_write("[link] ONLINE: every cabinet in the attract and %s: dissolving the ring to re-sync the session "
                 "(field %u)\n",
                 queue_waits ? "the queue waiting" : "a cabinet left", s.field);
    dissolve();
  } else {
    // Neither condition holds, so the timer is cleared; the next wait must again be unbroken from
    // its start.
    M.attract_since = 0;
  }
}

// Once a dissolve is under way, anyone but a LAN host stops here and starts no new check. A LAN
// host repeats its messages through lan_race_over instead, and online_resync turns it away for not
// being in hub mode.
void dissolve_checks(uint32_t now) {
  const link_session& s = S;
  if (!s.up) return;
  lan_race_over();
  const bool lan_host = s.host && !s.hub_mode;
  if (!lan_host && M.dissolving) {
    // dissolve() has already counted one message, so this adds the remainder up to
    // k_overlay_dissolve_sends.
    if (s.hub_mode && M.dissolve_count < k_overlay_dissolve_sends) {
      send_over();
      M.dissolve_count++;
    }
    return;
  }
  online_resync(now);
}

// ---- the lines ---------------------------------------------------------------------------

struct line {
  int row;
  // Longer text is cut by vsnprintf when added, and write_line shows at most k_overlay_columns
  // characters of it.
  char text[k_overlay_columns + 2];
};

// The lines of one screen, gathered before anything is drawn so that show() can tell which rows
// are no longer in use.
struct lines {
  line at[k_lines_most];
  int count = 0;
  // The format is argument 3, not 2, because the hidden this pointer counts as the first.
  void add(int row, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Takes the next free slot and formats into it; when the slots are full the line is dropped
// silently.
void lines::add(int row, const char* format, ...) {
  if (count >= k_lines_most) return;
  line& l = at[count++];
  l.row = row;
  va_list args;
  va_start(args, format);
  std::vsnprintf(l.text, sizeof l.text, format, args);
  va_end(args);
}

// Never below 1: without a transport, or with none counted yet, we are still a player ourselves.
int members() { return S.transport ? std::max(tqlink_player_count(S.transport), 1) : 1; }

// The first match wins, so a session of another version shows the mismatch even when it is also in
// a game or full.
const char* session_state_text(const link_lobby_entry& e) {
  if (!e.version_ok) return "VERSION MISMATCH";
  if (e.in_game) return "IN GAME";
  if (e.members >= e.size) return "FULL";
  return "OPEN";
}

// The index is a place in the list, not a screen row; the LAN list passes M.count for its address
// entry.
const char* marker(int i) { return i == M.cursor ? ">" : " "; }

void host_lines(lines& out) {
  const int m = members();
  out.add(30, "MULTIPLAYER HOST  -  %s", M.handed_over ? hub_client().session_name : link_sess_hostname());
  if (M.phase == k_phase_host_locked) {
    out.add(32, "PLAYERS %d OF %d  -  STARTING", m, M.players);
  } else if (m == 1) {
    out.add(32, "PLAYERS %d OF %d  -  WAITING FOR PLAYERS", 1, M.players);
  } else {
    out.add(32, "PLAYERS %d OF %d  -  PRESS START", m, M.players);
  }
  char roster[k_overlay_columns + 2] = "MASTER 1";
  int slave = 2;
  // Empty places are skipped while the slave number runs on without gaps: players at 1 and 3 show
  // as SLAVE 2 and SLAVE 3.
  for (int i = 1; i <= 7 && S.transport; ++i) {
    if (tqlink_player_car(S.transport, i) < 0) continue;
    const size_t at = std::strlen(roster);
    // Appends within the space left. The roster stays terminated even when cut, so the remaining
    // size is at least 1 on the next turn.
    std::snprintf(roster + at, sizeof roster - at, "  SLAVE %d", slave++);
  }
  out.add(34, "%s", roster);
}

// Writes up to k_shown_sessions entries from row 32 down, so five sessions fill rows 32 to 36.
void session_rows(lines& out, bool online, const link_overlay_online& v) {
  const int shown = std::min(M.count, k_shown_sessions);
  for (int i = 0; i < shown; ++i) {
    const link_lobby_entry& e = M.entries[i];
    char ping[24] = "";
    // The ping needs a hub label and a value of 0 or more; it is capped at 999 to keep the column
    // short.
    if (online && e.hub_label[0] && e.ping_ms >= 0)
      std::snprintf(ping, sizeof ping, "  %s %dMS", e.hub_label, std::min(e.ping_ms, 999));
    out.add(32 + i, "%s %-16s %d/%d  %s%s", marker(i), e.host_name, e.members, e.size, session_state_text(e), ping);
  }
  (void)v;
}

void lan_list_lines(lines& out) {
  out.add(30, "MULTIPLAYER JOIN  -  SESSIONS ON THE LAN");
  const bool direct = M.direct.address != 0;
  if (M.count == 0 && !direct) out.add(32, "NO SESSIONS FOUND");
  session_rows(out, false, link_overlay_online{});
  if (direct) {
    const uint32_t a = M.direct.address;
    // The address goes right below the last session shown: with two sessions it is on row 34 and
    // is marked when the cursor is 2.
    const int shown = std::min(M.count, k_shown_sessions);
    out.add(32 + shown, "%s ADDRESS %u.%u.%u.%u", marker(M.count), a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  }
  out.add(42, "VIEW 1 / VIEW 2: CHOOSE    START: JOIN");
}

void in_session_lines(lines& out, const link_overlay_online& v) {
  const link_session& s = S;
  // The master shows its own session's name; a slave shows the name of the session it chose.
  const char* name = s.unit == 1 ? (v.handed_over ? v.handed_over : link_sess_hostname()) : M.chosen.host_name;
  if (s.hub_mode) {
    out.add(30, "ONLINE  -  %s  ON %s", name, v.hub_name ? v.hub_name : "THE HUB");
  } else {
    out.add(30, "MULTIPLAYER  -  %s", name);
  }
  out.add(32, "%s %d OF %d  -  LINKING", s.unit == 1 ? "MASTER" : "SLAVE", s.unit, s.units);
}

// Tests both fields because a view set from outside might give a name without a welcome, or a
// welcome without a name.
const char* hub_title(const link_overlay_online& v) { return v.welcomed && v.hub_name ? v.hub_name : "THE HUB"; }

void online_host_lines(lines& out, const link_overlay_online& v) {
  out.add(30, "ONLINE HOST  -  %s", hub_title(v));
  if (!S.hub_mode) out.add(32, "%s", v.status ? v.status : "");
  if (v.label && v.label[0]) {
    // The measured round trip is preferred once we are welcomed and it is above 0; until then the
    // figure from when the hub was chosen stands in.
    const int us = v.welcomed && v.measured_round_trip_us > 0 ? v.measured_round_trip_us : v.chosen_round_trip_us;
    // Rounds to the nearest millisecond: 12,499 us shows as 12 and 12,500 as 13. A figure of -1
    // shows as 0.
    out.add(38, "HOSTING ON %s %uMS", v.label, unsigned((std::max(us, 0) + 500) / 1000));
  }
  // The lines below describe the hub's side of the session, so without hub mode the status text
  // above is all there is.
  if (!S.hub_mode) return;
  if (!v.welcomed) {
    out.add(32, "CONTACTING THE HUB ...");
    return;
  }
  if (!v.in_session) {
    out.add(32, "OPENING THE SESSION ...");
    return;
  }
  const int count = std::max(v.members, 1);
  // A requested start takes precedence over the next-race text, and both over the player count.
  if (v.start_requested) {
    out.add(32, "PLAYERS %d OF %d  -  STARTING", count, M.players);
  } else if (v.rejoin) {
    out.add(32, "PLAYERS %d OF %d  -  NEXT RACE", count, M.players);
  } else if (count == 1) {
    out.add(32, "PLAYERS %d OF %d  -  WAITING FOR PLAYERS", 1, M.players);
  } else {
    out.add(32, "PLAYERS %d OF %d  -  PRESS START", count, M.players);
  }
  if (!v.start_requested)
    out.add(42, "%s", count >= 2 ? "START: RACE NOW" : "START: RACE ALONE (THE OTHERS JOIN AFTER THE RACE)");
  char roster[k_overlay_columns + 2] = "MASTER 1";
  // Here the slaves are numbered straight from the member count, up to k_link_units_most, with no
  // look at single places as in host_lines.
  for (int slave = 2; slave <= count && slave <= k_link_units_most; ++slave) {
    const size_t at = std::strlen(roster);
    std::snprintf(roster + at, sizeof roster - at, "  SLAVE %d", slave);
  }
  out.add(34, "%s", roster);
  out.add(36, "SESSION %s", v.handed_over ? v.handed_over : link_sess_hostname());
}

void online_list_lines(lines& out, const link_overlay_online& v) {
  if (v.browser_answered) {
    out.add(30, "ONLINE JOIN  -  SESSIONS ON %d HUB%s", v.browser_hubs, v.browser_hubs == 1 ? "" : "S");
  } else {
    out.add(30, "ONLINE JOIN  -  SESSIONS ON %s", hub_title(v));
  }
  // Entries are shown whenever there are some. The texts below only explain an empty list, and an
  // answer to the browser counts as contact even without a welcome.
  if (M.count > 0) {
    session_rows(out, true, v);
  } else if (!S.hub_mode) {
    out.add(32, "%s", v.status ? v.status : "");
  } else if (v.welcomed || v.browser_answered) {
    out.add(32, "NO SESSIONS FOUND");
  } else {
    out.add(32, "CONTACTING THE HUB ...");
  }
  out.add(42, "VIEW 1 / VIEW 2: CHOOSE    START: JOIN");
}

void online_joined_lines(lines& out, const link_overlay_online& v) {
  out.add(30, "ONLINE JOIN  -  %s  ON %s", M.chosen.host_name, hub_title(v));
  // A seat count of 0 means the hub has not given one, so the size from the chosen list entry is
  // used.
  const int size = v.seats ? v.seats : M.chosen.size;
  // A joined session has at least the host and us, so a lower count from the view is raised to 2;
  // the unit below gets the same floor.
  out.add(32, "PLAYERS %d OF %d  -  WAITING FOR THE HOST", std::max(v.members, 2), size);
  out.add(34, "SLAVE %d", std::max(v.unit, 2));
  out.add(42, "VIEW 3: LEAVE THE SESSION");
}

void online_queued_lines(lines& out, const link_overlay_online& v) {
  const char* name = v.queue_name && v.queue_name[0] ? v.queue_name : M.chosen.host_name;
  out.add(30, "ONLINE JOIN  -  %s  ON %s", name, hub_title(v));
  if (v.queued) {
    out.add(32, "%s", v.queue_open ? "WAITING FOR A SEAT" : "WAITING FOR THE RACE TO END");
    // We are in the queue ourselves, so position and players are shown as at least 1.
    out.add(34, "QUEUE POSITION %d    PLAYERS %d OF %d", std::max(v.queue_position, 1), std::max(v.queue_players, 1),
            v.queue_seats ? v.queue_seats : M.chosen.size);
  } else if (v.looking_again) {
    // When neither case applies rows 32 and 34 get no line, and show() blanks what they held.
    out.add(32, "LOOKING FOR THE SESSION AGAIN ...");
  }
  out.add(42, "VIEW 3: LEAVE THE QUEUE");
}

// Turns the current phase into lines. A phase without a case adds none, so show() then clears the
// rows the overlay wrote before.
void phase_lines(lines& out) {
  link_overlay_online v{};
  g_view(&v);
  switch (M.phase) {
    case k_phase_host_open:
    case k_phase_host_locked: host_lines(out); break;
    case k_phase_list: lan_list_lines(out); break;
    case k_phase_joining: out.add(30, "MULTIPLAYER JOIN  -  %s", M.chosen.host_name); out.add(32, "JOINING ..."); break;
    case k_phase_joined: {
      out.add(30, "MULTIPLAYER JOIN  -  %s", M.chosen.host_name);
      out.add(32, "PLAYERS %d OF %d  -  WAITING FOR THE HOST", std::max(members(), 2), M.chosen.size);
      const int own = S.transport ? tqlink_local_player(S.transport) : -1;
      // The local player index counts from 0, so index 1 is SLAVE 2; 2 is also shown while no
      // index is known.
      out.add(34, "SLAVE %d", own >= 0 ? own + 1 : 2);
      out.add(42, "VIEW 3: LEAVE THE SESSION");
      break;
    }
    case k_phase_in_session: in_session_lines(out, v); break;
    case k_phase_online_host: online_host_lines(out, v); break;
    case k_phase_online_list: online_list_lines(out, v); break;
    case k_phase_online_joining: out.add(30, "ONLINE JOIN  -  %s", M.chosen.host_name); out.add(32, "JOINING ..."); break;
    case k_phase_online_joined: online_joined_lines(out, v); break;
    case k_phase_online_queued: online_queued_lines(out, v); break;
    default: break;
  }
}

// ---- the text layer ----------------------------------------------------------------------

// One entry into video memory when it differs; its 4 KB page is marked
// dirty, so the tile generator's snapshot copies it too.
void put_entry(uint8_t* vram, uint64_t size, uint8_t* dirty, uint64_t pages, uint32_t at, uint16_t entry) {
  // Swaps the two 16-bit entries within each 32-bit word: the entry for offset 0 is stored at 2,
  // and the one for 2 at 0.
  const uint32_t stored = at ^ 2u;
  // Added in 64 bits so the sum cannot wrap; an entry that would reach past the end of video
  // memory is skipped.
  if (uint64_t(stored) + 2 > size) return;
  // An unchanged entry returns here, so redrawing the same screen marks no page dirty.
  if (vram[stored] == uint8_t(entry) && vram[stored + 1] == uint8_t(entry >> 8)) return;
  vram[stored] = uint8_t(entry);
  vram[stored + 1] = uint8_t(entry >> 8);
  const uint64_t page = stored / 4096;
  if (dirty && page < pages) dirty[page] = 1;
}

// Video memory and its dirty-page table with their sizes. The row writers test vram for null and
// put_entry tests dirty.
struct text_layer {
  uint8_t* vram;
  uint64_t size;
  uint8_t* dirty;
  uint64_t pages;
};

text_layer layer() {
  text_layer t{};
  t.vram = bus_vram(&t.size);
  t.dirty = bus_vram_dirty(&t.pages);
  return t;
}

uint32_t cell(int row, int column) {
  return k_overlay_map + uint32_t(row) * k_overlay_row_bytes + uint32_t(column) * 2;
}

// Centres the text and writes every column of the row, so nothing of a longer earlier line is left
// at the sides.
void write_line(const text_layer& t, int row, const char* text) {
  if (row < 0 || row >= k_overlay_rows) return;
  const size_t length = std::min(std::strlen(text), size_t(k_overlay_columns));
  // An odd spare column goes to the right: with 3 to spare, 1 is on the left and 2 on the right.
  const int start = int(k_overlay_columns - length) / 2;
  for (int c = 0; c < k_overlay_columns; ++c) {
    const int i = c - start;
    const uint16_t code = i >= 0 && size_t(i) < length ? uint16_t(uint8_t(text[i]) & 0x7F) : k_overlay_blank;
    if (t.vram) put_entry(t.vram, t.size, t.dirty, t.pages, cell(row, c), code);
  }
  // Marks the row as the overlay's own; show() and show_or_blank() blank only rows marked this
  // way.
  M.overlay_rows[row] = 1;
}

void blank_row(const text_layer& t, int row) {
  for (int c = 0; c < k_overlay_columns && t.vram; ++c)
    put_entry(t.vram, t.size, t.dirty, t.pages, cell(row, c), k_overlay_blank);
  M.overlay_rows[row] = 0;
}

// Builds the whole screen anew on each call, writes it, then blanks the rows that an earlier call
// wrote and this one did not. Rows the overlay never wrote are left alone.
void show(uint32_t now) {
  lines out;
  phase_lines(out);
  // The signed difference keeps the time test right across a wrap of the clock.
  if (M.message[0] && int32_t(M.message_until - now) > 0) out.add(k_overlay_message_row, "%s", M.message);
  const text_layer t = layer();
  bool written[k_overlay_rows] = {};
  for (int i = 0; i < out.count; ++i) {
    write_line(t, out.at[i].row, out.at[i].text);
    if (out.at[i].row >= 0 && out.at[i].row < k_overlay_rows) written[out.at[i].row] = true;
  }
  for (int r = 0; r < k_overlay_rows; ++r)
    if (M.overlay_rows[r] && !written[r]) blank_row(t, r);
}

// Once the ring has been formed for k_overlay_retire_ticks, blanks the overlay's rows a single
// time and leaves the text layer alone from then on.
void show_or_blank(const comm_board_state& board, uint32_t now) {
  const bool formed_long = M.ring_mark && board.tick - M.ring_mark >= k_overlay_retire_ticks;
  if (formed_long) {
    if (M.retired) return;
    const text_layer t = layer();
    for (int r = 0; r < k_overlay_rows; ++r)
      if (M.overlay_rows[r]) blank_row(t, r);
    M.retired = 1;
    return;
  }
  // When tick_seen has fallen further behind than this, nothing is drawn and the rows stay as they
  // are.
  if (board.tick - board.tick_seen <= k_overlay_polling_ticks) show(now);
}

}  // namespace

// The entry point for one field. It records when the ring formed, runs the dissolve checks, then
// draws or retires the overlay. The mark must be set first, because both later steps measure the
// ring's age from it.
void overlay_field() {
  const uint32_t now = link_sess_now_ms();
  const comm_board_state* board = comm_board_runtime();
  if (!board) return;
  const uint16_t phase = uint16_t((board->status2 & k_comm_st2_phase) >> k_comm_st2_phase_shift);
  // Only the first formed tick is kept. Zero means unset, so a ring formed at tick 0 gets its mark
  // on a later call.
  if (phase == k_comm_phase_formed && M.ring_mark == 0) M.ring_mark = board->tick;
  dissolve_checks(now);
  show_or_blank(*board, now);
}

// Null brings back default_view. Resetting the checked state makes the next online check count as
// a state change, so the time limit starts afresh under the new view.
void link_overlay_set_view(link_overlay_view_fn view) {
  g_view = view ? view : default_view;
  g_checked_state = -2;
}
