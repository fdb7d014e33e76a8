// The hub client: opening the hub, the pump that takes every answer of the
// chosen hub and runs the timers, the senders, the release of the hub's
// START into the ring, and recovery after the hub restarts mid-race.
#include "link/hub/hub_client.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "link/hub/browser.h"
#include "link/hub/records.h"
#include "link/leavers.h"
#include "link/link_session.h"
#include "link/session_receive.h"
#include "link/transport/packets.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// The one record that the handlers, timers and senders below all work on. The answers write into
// it, the timers read it to decide what to send next, and the lobby changes it through
// hub_client_lobby.
hub_client_state HB;
// True from a successful hub_open until hub_end closes the socket. It stands outside HB, so
// clearing the record does not touch it.
bool g_open;
// The menu keeps the hub session over the next shut-down.
bool g_keep_next;
// Clock corrections taken in this run (the record is cleared at each open).
int g_stale_corrections;

// Indexed by the ENDED reason. on_ended checks the bound first and writes "dropped" for 4 and
// above.
constexpr const char* k_ended_texts[] = {"the host left", "the host left", "everyone left", "the hub is stopping"};
// The closing blank belongs to the prefix: hub_stale_adjust reads digits directly behind it.
constexpr const char* k_stale_prefix = "stale timestamp; hub utc ";
constexpr const char* k_outdated_prefix = "outdated: current is ";
constexpr uint8_t k_reason_stale = 2;
constexpr uint8_t k_reason_unknown_client = 12;
constexpr uint8_t k_reason_outdated = 15;
constexpr uint8_t k_ended_hub_stops = 3;
// Marks a pinned setting as absent. It lies outside the accepted ranges (difficulty 0 to 3, game
// mode 0 to 2), and hub_create sends it as it stands.
constexpr uint8_t k_none = 255;

uint32_t now_ms() { return link_sess_now_ms(); }
void lag_clear();
bool ring_up() { return S.up && S.released; }

// ---- sending -------------------------------------------------------------------------

void send_unsigned(const uint8_t* bytes, int length) {
  // The pack routines return -1 when they refuse, so a sender can pass their result straight in
  // and a refused datagram is dropped here.
  if (length > 0 && S.platform) (void)S.platform->send(&HB.hub, bytes, length);
}

void send_signed(uint8_t type, const uint8_t* payload, int n) {
  // A payload routine's -1 ends here: nothing is sent and the request time stays as it was.
  if (n < 0 || !S.platform) return;
  (void)signed_to(S.platform, &HB.hub, HB.settings.key, type, payload, n);
  // Stamped whether or not the send succeeded, so it tells when a request was last tried, not that
  // it arrived.
  HB.last_request_ms = now_ms();
}

bool from_hub(const tql_addr& from) { return from.address == HB.hub.address && from.port == HB.hub.port; }

// ---- registration and refusals ----------------------------------------------------------

void on_welcome(std::span<const uint8_t> payload) {
  hub_welcome w{};
  // Once welcomed, a further WELCOME (a repeated HELLO may bring two) is dropped, so the client
  // number cannot change under a running registration.
  if (HB.welcomed || hub_welcome_parse(payload, &w) != 0) return;
  HB.client = w.client;
  std::snprintf(HB.hub_name, sizeof HB.hub_name, "%s", w.hub_name);
  HB.refusal = HB.refused_request = 0;
  HB.update_required = 0;
  HB.welcomed = 1;
  kt_log_write("[link] ONLINE: the hub \"%s\" (%.*s) welcomed us: client %08X\n", HB.hub_name, int(sizeof w.text),
               w.text, HB.client);
  // Needs HB.client from above, as hub_ping sends nothing for client 0. Pinging now gives a first
  // round trip without waiting for the timer.
  hub_ping();
}

// The version after "outdated: current is " up to a blank, line end or
// terminator (at most 23 characters), "?" for another form.
void keep_current_version(const char* text) {
  const size_t prefix = std::strlen(k_outdated_prefix);
  if (std::strncmp(text, k_outdated_prefix, prefix) != 0) {
    std::snprintf(HB.current_version, sizeof HB.current_version, "?");
    return;
  }
  // For example "outdated: current is v1.2 (new)" leaves v at "v1.2 (new)", and the scan stops at
  // the blank with n = 4, keeping "v1.2".
  const char* v = text + prefix;
  size_t n = 0;
  while (n < sizeof HB.current_version - 1 && v[n] && v[n] != ' ' && v[n] != '\r' && v[n] != '\n') ++n;
  std::snprintf(HB.current_version, sizeof HB.current_version, "%.*s", int(n), v);
}

void leave_queue() {
  // Only the two flags are cleared. The queued session's number and name stay, and on_refused
  // still needs the name to look for that session again.
  HB.queued = 0;
  HB.queue_dropped = 0;
}

void on_refused(std::span<const uint8_t> payload) {
  hub_refusal r{};
  if (hub_refused_parse(payload, &r) != 0) return;
  // The unknown-client reason is judged before the others because its meaning depends on the ring:
  // a running race must survive it, while a lobby loses its registration further down.
  if (r.reason == k_reason_unknown_client) {
    if (ring_up()) {
      // Recovery starts once. While it runs, or without a session and client number, the refusal
      // is dropped, so late refusals of old datagrams do not restart it.
      if (!HB.recovering && HB.in_session && HB.client) hub_recover_begin("the hub no longer knows us");
      return;
    }
    // A queue place is lost with the registration. The name is kept as the thing to look for, and
    // control goes on below to clear the registration as well.
    if (HB.queued) {
      leave_queue();
      HB.looking_again = 1;
      HB.looking_since_ms = now_ms();
      kt_log_write("[link] ONLINE: the queue is gone (the hub restarted?): looking for \"%.16s\"\n", HB.queue_name);
    }
  }
  // Returns 1 only when a new clock offset was taken. Such a refusal is not shown as one. A
  // refused HELLO is repeated at once under the corrected stamp; other requests are not repeated
  // here.
  if (hub_stale_adjust(payload.data(), int(payload.size()))) {
    if (r.request == k_hub_hello && !HB.welcomed) hub_hello();
    return;
  }
  HB.refusal = r.reason;
  HB.refused_request = r.request;
  if (r.reason == k_reason_outdated) {
    HB.update_required = 1;
    keep_current_version(r.text);
    kt_log_write("[link] ONLINE: the hub says this version (%s) is outdated: its current version is %s\n", "v0.0.15",
                 HB.current_version);
  }
  kt_log_write("[link] ONLINE: the hub refused our %s: %s\n", hub_request_name(r.request), hub_refusal_text(r.reason));
  // With welcomed back at 0 the next WELCOME is accepted again and the timers stop pinging under a
  // number the hub has disowned.
  if (r.reason == k_reason_unknown_client && !ring_up()) {
    HB.in_session = 0;
    HB.session = 0;
    HB.welcomed = 0;
  }
}

// ---- the session's messages -----------------------------------------------------------

void on_sessions(std::span<const uint8_t> payload) {
  // Static to keep 255 records off the stack. The contents hold only until the next SESSIONS
  // answer, so a receiver must not rely on the list afterwards.
  static hub_sessions list;
  if (hub_sessions_parse(payload, &list) != 0) return;
  // Outside recovery the answer is the lobby's list; during recovery a
  // guest looks here for the session it raced in.
  if (!HB.recovering) {
    br_list_sessions(list, HB.chosen_index, HB.chosen_label, now_ms());
    return;
  }
  // Unit 1 opens the session anew by CREATE in recovery_step, so only the other units search the
  // list.
  if (S.unit == 1 || !HB.welcomed || HB.in_session) return;
  for (int i = 0; i < list.count && i < 7; ++i) {
    const hub_session_record& r = list.records[i];
    // Guests rejoin in ring order, since the place given must equal the old unit. Unit 3 joins
    // only when the record shows 2 players, after the host and unit 2; until then it asks again at
    // the next recovery step.
    if (std::strcmp(r.name, HB.session_name) == 0 && r.version_ok && !r.racing && r.players + 1 == S.unit) {
      hub_join(r.session);
      return;
    }
  }
}

void on_in_session(std::span<const uint8_t> payload) {
  hub_in_session in{};
  if (hub_in_session_parse(payload, &in) != 0) return;
  // The ring kept its numbering through the outage, so another place cannot be mapped onto it. The
  // client gives the place back and leaves the ring to its own timeouts.
  if (HB.recovering && in.place != S.unit) {
    kt_log_write("[link] ONLINE: re-registered as #%d but we were unit %d: the session cannot be re-formed\n", in.place,
                 S.unit);
    HB.recovering = 0;
    hub_leave();
    return;
  }
  // Both flags compare with the old record and must be worked out before the fields below are
  // overwritten.
  const bool first = !HB.in_session || HB.session != in.session;
  const bool admitted = HB.queued && HB.queued_session == in.session;
  HB.session = in.session;
  HB.place = in.place;
  HB.players = in.players;
  HB.seats = in.seats;
  // Kept through a later recovery, where on_sessions finds the re-created session by this name.
  std::snprintf(HB.session_name, sizeof HB.session_name, "%s", in.name);
  HB.in_session = 1;
  HB.unlock_pending = 0;
  HB.no_session_since_ms = 0;
  if (admitted) {
    kt_log_write("[link] ONLINE: admitted from the queue as #%d (%d of %d)\n", in.place, in.players, in.seats);
    leave_queue();
  } else if (first) {
    kt_log_write("[link] ONLINE: in session %08X \"%.16s\" as #%d (%d of %d)\n", in.session, HB.session_name, in.place,
                 in.players, in.seats);
    // A hand-over announced for an earlier session says nothing about this one. An IN SESSION
    // repeated for the same session leaves it pending.
    HB.handover_pending = 0;
  }
}

void on_start(std::span<const uint8_t> payload) {
  hub_start st{};
  if (hub_start_parse(payload, &st) != 0) return;
  // One START counts per race, and only for our session. After a kept session returns to the menu,
  // unlock_pending (host) or starts_ignored (guest) holds off repeated STARTs of the race just
  // left.
  if (!HB.in_session || st.session != HB.session || HB.started || HB.starts_ignored || HB.unlock_pending) return;
  // The parse passes the bytes on as sent. S.units_state is later indexed by these numbers, so
  // they are bounded here: 1 <= unit <= units <= k_link_units_most.
  if (st.unit < 1 || st.unit > st.units || st.units > k_link_units_most || st.delay < 1) return;
  // The ring still runs with its old shape, so only a START with the same unit count and our own
  // number can re-form it.
  if (HB.recovering && (st.units != S.units || st.unit != S.unit)) return;
  // The figures are only noted here; hub_release moves them into the session. During recovery the
  // running ring keeps its delay.
  HB.started = 1;
  HB.start_units = st.units;
  HB.start_delay = st.delay;
  HB.start_unit = st.unit;
  HB.start_flags = st.flags;
  kt_log_write("[link] ONLINE: START from the hub: unit %d of %d, formation delay D %d (the hub's pick; worst round "
               "trip %u ms)\n",
               st.unit, st.units, st.delay, unsigned(st.worst_round_trip_ms));
  if (!HB.recovering) return;
  const uint32_t now = now_ms();
  // No unit could be heard through the missing hub, so each one's silence is counted from now
  // instead of from before the outage.
  for (int u = 1; u <= S.units; ++u) S.units_state[u].last_heard_ms = now;
  // The old samples were measured against stamps from before the restart and must not be mixed
  // with new ones.
  lag_clear();
  kt_log_write("[link] ONLINE: re-formed after the hub's restart in %.1f s: session %08X, unit %d of %d, the ring was "
               "kept\n",
               double(now - HB.recovery_start_ms) / 1000.0, HB.session, S.unit, S.units);
  HB.recovering = 0;
}

void take_roster(const hub_pong& p) {
  // The parse has already bounded the count to k_hub_roster_most, so the loop needs no check of
  // its own.
  HB.roster_count = p.roster_count;
  for (int i = 0; i < p.roster_count; ++i) {
    HB.roster[i].place = p.roster[i].place;
    HB.roster[i].ready = p.roster[i].flags & 1;
    std::snprintf(HB.roster[i].name, sizeof HB.roster[i].name, "%s", p.roster[i].name);
  }
}

void on_pong(std::span<const uint8_t> payload) {
  hub_pong p{};
  if (hub_pong_parse(payload, &p) != 0) return;
  const uint64_t now_us = link_sess_now_us();
  // The echo is our own send time, so no clocks need to agree. An echo ahead of now would wrap the
  // unsigned difference and is skipped. Sent at 5,000,000 and answered at 5,042,000 gives 42,000
  // us.
  if (now_us >= p.echo_us) {
    const uint64_t rtt = now_us - p.echo_us;
    if (rtt > 0 && rtt <= k_hub_round_trip_most_us) {
      HB.round_trip_us = uint32_t(rtt);
      // A minimum of 0 means none measured yet, which is why a round trip of 0 is refused above.
      if (HB.round_trip_min_us == 0 || HB.round_trip_us < HB.round_trip_min_us) HB.round_trip_min_us = HB.round_trip_us;
    }
  }
  if (p.state == 0) {
    // One such PONG does not end the session; only the time of the first is kept, and a later good
    // PONG clears it. The "| 1" keeps a clock reading of 0 from looking like "not set".
    if (HB.in_session && !ring_up() && !HB.recovering && !HB.unlock_pending && !HB.no_session_since_ms)
      HB.no_session_since_ms = now_ms() | 1;
    // Only flagged: a QUEUED answer that follows takes the flag back.
    if (HB.queued) HB.queue_dropped = 1;
    return;
  }
  // A late PONG about another session must not overwrite the figures of this one.
  if ((p.state == 1 || p.state == 2) && HB.in_session && p.session == HB.session) {
    HB.place = p.place;
    HB.players = p.players;
    HB.seats = p.seats;
    HB.session_state = p.state;
    HB.no_session_since_ms = 0;
    // Emptied first, so a PONG without a roster leaves none standing; one that has it fills the
    // list again below.
    HB.roster_count = 0;
    if (p.has_previous) {
      HB.previous_to_come = p.previous_to_come;
      HB.previous_seats = p.previous_seats;
    }
    // The hub shows the session open again, so the last race is over there and the next START is a
    // new one.
    if (p.state == 1) HB.unlock_pending = HB.starts_ignored = 0;
  } else if (p.state == 3 && HB.queued && p.session == HB.queued_session) {
    HB.queue_position = p.place;
    HB.queue_players = p.players;
    HB.queue_seats = p.seats;
  }
  if (p.has_roster) take_roster(p);
}

void on_queued(std::span<const uint8_t> payload) {
  hub_queued q{};
  if (hub_queued_parse(payload, &q) != 0) return;
  // Logged on entering a queue or changing to another; repeated answers only refresh the position
  // and counts.
  if (!HB.queued || HB.queued_session != q.session)
    kt_log_write("[link] ONLINE: queued for session %08X \"%.16s\": position %d, %d of %d, %s\n", q.session, q.name,
                 q.position, q.players, q.seats, q.racing ? "in game" : "open");
  HB.queued = 1;
  HB.queue_dropped = 0;
  HB.queued_session = q.session;
  HB.queue_position = q.position;
  HB.queue_players = q.players;
  HB.queue_seats = q.seats;
  HB.queue_racing = q.racing;
  std::snprintf(HB.queue_name, sizeof HB.queue_name, "%s", q.name);
}

void on_ended(std::span<const uint8_t> payload) {
  // The word struct is needed because the function hub_ended hides the type of the same name.
  struct hub_ended e {};
  if (hub_ended_parse(payload, &e) != 0) return;
  if (HB.queued && !HB.in_session && e.session == HB.queued_session) {
    kt_log_write("[link] ONLINE: the queued session ended (reason %d)\n", e.reason);
    leave_queue();
    return;
  }
  // The first reason stands; a repeated ENDED does not replace it.
  if (!HB.in_session || e.session != HB.session || HB.ended_reason) return;
  // The race does not need the hub's session record to go on, so a stopping hub leads to recovery
  // rather than to an end.
  if (ring_up() && e.reason == k_ended_hub_stops) {
    if (!HB.recovering) hub_recover_begin("the hub is stopping");
    return;
  }
  // Zero in ended_reason means "not ended", so the wire's 0 is stored as 1, which has the same
  // text.
  HB.ended_reason = e.reason ? e.reason : 1;
  kt_log_write("[link] ONLINE: the hub ended the session: %s\n",
               HB.ended_reason < std::size(k_ended_texts) ? k_ended_texts[HB.ended_reason] : "dropped");
}

// The old host's car parked while the race goes on, when everything allows
// it; false when the session must dissolve instead (also when the ring holds
// no frame of the old host to make its ghost from).
bool park_old_host(int new_unit) {
  const int old = S.deciding_unit;
  const char* park = kt_switch_value(kt_sw::KT_LINK_ONLINE_PARK);
  // Only a value that begins with '0' turns parking off; an unset switch leaves it on. hub_release
  // reads the switch by the same rule.
  if ((park && park[0] == '0') || !S.hub_mode || S.cut || S.dissolve || !S.modern_on) return false;
  const int state = link_sess_kept().own_state;
  if (state <= 17 || old < 1 || old > S.units || old == S.unit || S.units_state[old].parked) return false;
  // Set before the call, and the outcome is read back from the unit's parked flag, since
  // park_unit2 may decline.
  S.park_by_hub = 1;
  park_unit2(old, new_unit == 1);
  if (!S.units_state[old].parked) return false;
  // new_unit is our number among those left, and 1 makes us the host. The deciding unit is still
  // stored in the ring's old numbering, hence S.unit; 0 stands for a decider other than us.
  S.deciding = new_unit == 1;
  S.deciding_unit = new_unit == 1 ? S.unit : 0;
  HB.handover_field = S.field;
  kt_log_write("[link] ONLINE: the host (unit %d) left in the race (game state %d): the ring stays up, its car is "
               "parked; %s decides now\n",
               old, state, new_unit == 1 ? "we" : "the new host");
  return true;
}

void on_handover(std::span<const uint8_t> payload) {
  hub_handover h{};
  if (hub_handover_parse(payload, &h) != 0) return;
  // The counter filters repeats of one hand-over. It starts at -1, which no byte can equal, so a
  // first hand-over numbered 0 is taken too.
  if (!HB.in_session || h.session != HB.session || HB.ended_reason || HB.handover_counter == h.counter) return;
  HB.handover_counter = h.counter;
  HB.handover_pending = 1;
  HB.new_unit = h.new_unit ? h.new_unit : 2;
  HB.units_left = h.units_left;
  if (h.seats) HB.seats = h.seats;
  HB.handover_racing = h.racing;
  // Out-of-range settings become k_none. The pinned values go out again in hub_create, so a
  // session re-created by the new host keeps the first host's settings.
  HB.pinned_difficulty = h.difficulty <= 3 ? h.difficulty : k_none;
  HB.pinned_game_mode = h.game_mode <= 2 ? h.game_mode : k_none;
  std::snprintf(HB.new_host, sizeof HB.new_host, "%s", h.new_host);
  kt_log_write("[link] ONLINE: the host left; \"%.16s\" is the host now (hand-over %d): we are unit %d of %d left, "
               "session %s, the original host's difficulty %d / game mode %d stay\n",
               HB.new_host, h.counter, HB.new_unit, HB.units_left, h.racing ? "racing" : "open", HB.pinned_difficulty,
               HB.pinned_game_mode);
  // In the lobby there is no ring to save, so nothing is parked or dissolved. In a race, the ring
  // dissolves when the old host's car cannot be parked.
  if (ring_up() && !park_old_host(HB.new_unit)) S.dissolve = 1;
}

// ---- the MODERN clock: HCLOCK and the lag estimate ---------------------------------------

bool modern_runs() { return ring_up() && S.modern_wanted; }

double time_scale() { return hub_time_scale(kt_switch_value(kt_sw::KT_LINK_TIMESCALE)); }

// HCLOCK: every other unit's sample b of us is our own first value plus its
// second value, in 1/1,024 field.
void on_hclock(std::span<const uint8_t> payload) {
  static hub_clock clock;
  if (!modern_runs() || hub_clock_parse(payload, &clock) != 0) return;
  const int own = S.unit;
  // Each result is built on our own first value; without it no other unit's sample can be formed.
  if (own < 1 || own > clock.count || clock.first[own - 1] == k_hub_clock_unknown) return;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (!n.modern_clock) return;
  // Widened to 64 bits so that the sum of two 32-bit values cannot overflow. With 2,048 here and a
  // second value of 512, the sample is 2,560 / 1,024 = 2.5 fields.
  const int64_t mine = clock.first[own - 1];
  for (int j = 1; j <= clock.count && j <= S.units && j <= k_link_units_most; ++j) {
    if (j == own || clock.second[j - 1] == k_hub_clock_unknown) continue;
    n.modern_clock(j, double(mine + int64_t(clock.second[j - 1])) / 1024.0);
  }
}

void lag_clear() {
  // Number -1 marks a slot as empty. A zeroed slot would pass for window 0, so clear_record calls
  // this as well.
  for (hub_lag_window& w : HB.lag_windows) w = hub_lag_window{-1, 0, 0};
  HB.lag_estimate = 0;
  HB.lag_valid = 0;
}

// A relayed stamp: the schedule position now less the stamp's, in fields,
// kept as the least of its half-second window.
void lag_take(uint64_t stamp_us) {
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  double origin = 0, period = 0;
  if (!n.modern_schedule || !n.modern_schedule(&origin, &period) || period <= 0) return;
  const uint64_t t = link_sess_now_us();
  // A slowed clock stretches the window in step: at scale 0.5 it lasts twice as long and still
  // covers as many fields.
  const uint64_t window_us = uint64_t(k_hub_lag_window_us / time_scale());
  const int64_t q = int64_t(t / window_us);
  // With a period of 17,384 us, 173,840 us past the origin is field 10, and a stamp of 104,304 is
  // field 6, so the sample is 4 fields.
  const double sample = (double(t) - origin) / period - double(stamp_us) / period;
  hub_lag_window& slot = HB.lag_windows[q % k_hub_lag_windows];
  // Slots are reused in turn. The stored number tells whether this one belongs to the current
  // window or to an earlier lap, which is then replaced.
  if (slot.number == q) {
    slot.least = sample < slot.least ? sample : slot.least;
    slot.count++;
  } else {
    slot = hub_lag_window{q, sample, 1};
  }
  // The least over several windows would hide a lasting rise until the old ones age out. After 8
  // samples, a window more than 6 fields above the estimate drops the others: at an estimate of 2
  // and a least of 9, the estimate becomes 9 at once.
  if (HB.lag_valid && slot.count > 7 && slot.least - HB.lag_estimate > 6.0)
    for (hub_lag_window& w : HB.lag_windows)
      if (&w != &slot) w = hub_lag_window{-1, 0, 0};
  bool any = false;
  double least = 0;
  for (const hub_lag_window& w : HB.lag_windows) {
    // Counts the current window and the three before it. Older slots may still be stored after a
    // gap in the relayed data, and must not hold the estimate down.
    if (w.number < 0 || w.number < q - 3) continue;
    least = !any || w.least < least ? w.least : least;
    any = true;
  }
  HB.lag_estimate = least;
  HB.lag_valid = any ? 1 : 0;
}

// REPORT every 500,000 us divided by the time scale while MODERN runs.
void report_timer() {
  if (!modern_runs() || !HB.welcomed) return;
  const uint64_t now = link_sess_now_us();
  if (now < HB.next_report_us) return;
  // Counted from now, not from the missed due time, so a stall is followed by one report rather
  // than a burst.
  HB.next_report_us = now + uint64_t(k_hub_report_us / time_scale());
  hub_report();
}

void on_relayed(std::span<const uint8_t> payload, const tql_addr& from) {
  hub_relayed r{};
  if (hub_relayed_parse(payload, &r) != 0) return;
  HB.relayed_received++;
  if (modern_runs()) lag_take(r.stamp_us);
  // The size is checked before the compare reads four bytes. Data with another opening still
  // counts as received and still gives a lag sample.
  if (r.data.size() >= 4 && std::memcmp(r.data.data(), "VNLK", 4) == 0) handle_ls(from, r.data);
}

void on_datagram(const tql_addr& from, std::span<const uint8_t> bytes) {
  hub_header h{};
  if (hub_header_parse(bytes, &h) != 0) return;
  const std::span<const uint8_t> payload = hub_payload(bytes, h);
  // Before a hub is chosen, HB.hub may already hold the settings' address, so the address alone is
  // not enough.
  const bool ours = HB.chosen && from_hub(from);
  // The browser's answers come from any hub it knows, the chosen one too.
  const int browsed = br_known(from);
  // Byte 1 of a REFUSED names the refused request. A refused BROWSE belongs to the browser and
  // must not reach on_refused, which would show it as the lobby's refusal.
  const bool browse_refusal = h.type == k_hub_refused && payload.size() >= 2 && payload[1] == k_hub_browse;
  if (browsed >= 0 && (h.type == k_hub_browse_answer || browse_refusal)) {
    if (ours) HB.last_heard_ms = now_ms();
    if (browse_refusal)
      br_refused(browsed, payload, now_ms());
    else
      br_answer(browsed, payload, now_ms());
    return;
  }
  if (!ours) return;
  // Any well-formed datagram of the chosen hub counts as a sign of life, whatever its type, and
  // allows the next silence to be logged again.
  HB.last_heard_ms = now_ms();
  HB.silence_logged = 0;
  switch (h.type) {
    case k_hub_welcome: on_welcome(payload); break;
    case k_hub_refused: on_refused(payload); break;
    case k_hub_sessions: on_sessions(payload); break;
    case k_hub_in_session: on_in_session(payload); break;
    case k_hub_start: on_start(payload); break;
    case k_hub_pong: on_pong(payload); break;
    case k_hub_relayed: on_relayed(payload, from); break;
    case k_hub_ended: on_ended(payload); break;
    case k_hub_hclock:
      // Counts arrivals, including those on_hclock then ignores.
      HB.hclock_received++;
      on_hclock(payload);
      break;
    case k_hub_queued: on_queued(payload); break;
    case k_hub_handover: on_handover(payload); break;
    case k_hub_result_ack: rs_ack(payload); break;
    default: break;
  }
}

// ---- the timers ---------------------------------------------------------------------

void recovery_step(uint32_t now) {
  // The unsigned difference stays right when the millisecond clock wraps. Giving up clears only
  // the flag; the ring is not touched.
  if (now - HB.recovery_start_ms >= k_hub_recovery_ms) {
    HB.recovering = 0;
    kt_log_write("[link] ONLINE: the hub did not take us back in %u s: giving up (the ring's own timeouts apply)\n",
                 unsigned(k_hub_recovery_ms / 1000));
    return;
  }
  // Each step sends the one request the present state lacks: HELLO, then CREATE or LIST, then
  // LOCK. A lost datagram is thus repeated at the next step, and the START that on_start accepts
  // ends the recovery.
  if (now - HB.last_attempt_ms < k_hub_recovery_step_ms) return;
  HB.last_attempt_ms = now;
  if (!HB.welcomed) {
    hub_hello();
  } else if (!HB.in_session) {
    // The host asks for at least as many seats as the ring has units, or the last guests could not
    // return.
    if (S.unit == 1)
      hub_create(HB.seats > S.units ? HB.seats : S.units);
    else
      hub_list();
  } else if (S.unit == 1 && HB.players >= S.units) {
    // Sent only once all the ring's units are back, since on_start refuses a START with another
    // unit count.
    hub_lock();
  }
}

void timers() {
  const uint32_t now = now_ms();
  // A last_heard_ms of 0 means nothing has been heard yet, which is not silence. The flag keeps
  // this to one line per silence.
  if (ring_up() && HB.last_heard_ms && now - HB.last_heard_ms > k_hub_silence_ms && !HB.silence_logged) {
    HB.silence_logged = 1;
    kt_log_write("[link] ONLINE: no word from the hub for %u ms (it crashed or restarts?): the ring goes on, no peer "
                 "counts as silent for up to %u s\n",
                 unsigned(k_hub_silence_ms), unsigned(k_hub_recovery_ms / 1000));
  }
  if (HB.recovering) recovery_step(now);
  const uint32_t every = ring_up() ? k_hub_ping_race_ms : k_hub_ping_lobby_ms;
  if (HB.welcomed && now - HB.last_ping_ms.load(std::memory_order_relaxed) >= every) hub_ping();
  if (HB.welcomed) rs_resend(now);
  report_timer();
}

}  // namespace

// ---- opening ------------------------------------------------------------------------------

const hub_client_state& hub_client() { return HB; }

namespace {

void clear_record() {
  // Destroyed and built again in place because the record holds atomics, which cannot be assigned
  // from a fresh record. The lines after it set the fields whose empty value is not zero.
  HB.~hub_client_state();
  new (&HB) hub_client_state{};
  HB.handover_counter = -1;
  HB.pinned_difficulty = HB.pinned_game_mode = k_none;
  HB.chosen_index = -1;
  lag_clear();
}

// A dotted address of four numbers, each at most 255.
bool dotted(const char* host, uint32_t* address) {
  unsigned part[4];
  char tail = 0;
  if (std::sscanf(host, "%u.%u.%u.%u%c", &part[0], &part[1], &part[2], &part[3], &tail) != 4) return false;
  for (unsigned p : part)
    if (p > 255) return false;
  for (const char* c = host; *c; ++c)
    if (!(*c == '.' || (*c >= '0' && *c <= '9'))) return false;
  *address = part[0] << 24 | part[1] << 16 | part[2] << 8 | part[3];
  return true;
}

}  // namespace

int hub_resolve(const tql_plat_ops* ops, const char* host, uint32_t* address) {
  if (dotted(host, address)) return 0;
  return ops && ops->resolve && ops->resolve(host, address) == 0 ? 0 : -1;
}

int hub_open() {
  // Must come first, because the settings live inside the record. On failure their status text
  // stays there for hub_error_text. The learned clock offset and the count of corrections survive
  // an open.
  clear_record();
  online_settings_record& set = HB.settings;
  if (!online_settings(&set, online_settings_dir())) {
    kt_log_write("[link] ONLINE: %s (%s)\n", set.status, set.source);
    return -1;
  }
  if (!S.platform) S.platform = tql_plat_vorn();
  if (!S.options) S.options = link_plat_options_vorn();
  uint32_t address = 0;
  if (hub_resolve(S.platform, set.host, &address) != 0) {
    std::snprintf(set.status, sizeof set.status, "CANNOT FIND THE HUB %.36s", set.host);
    kt_log_write("[link] ONLINE: cannot resolve the hub's host name \"%s\" (%s)\n", set.host, set.source);
    return -1;
  }
  HB.hub.address = address;
  HB.hub.port = uint16_t(set.port);
  S.options->set_nonce_bias(0);
  (void)S.options->set_bind_port(0);
  if (S.platform->open(0, 0) != 0) {
    std::snprintf(set.status, sizeof set.status, "CANNOT OPEN THE NETWORK");
    return -1;
  }
  // Set only after the socket has opened, so a failed open leaves g_open false and the pump idle.
  S.hub_mode = 1;
  g_open = true;
  kt_log_write("[link] ONLINE: hub %s = %u.%u.%u.%u:%u, key fingerprint %08X (%s)\n", set.host, address >> 24,
               (address >> 16) & 255, (address >> 8) & 255, address & 255, unsigned(HB.hub.port), set.key_fingerprint,
               set.source);
  // No hub is chosen yet: the settings' hub only starts the browser, and until hub_choose the pump
  // takes nothing but browse answers and refusals.
  HB.chosen_index = -1;
  br_start(HB.hub, now_ms());
  return 0;
}

void hub_pump() {
  if (!g_open || !S.platform) return;
  uint8_t buffer[k_hub_recv_size];
  tql_addr from{};
  // A pump takes what has come, but a flood cannot hold it: the rest waits
  // for the next pump.
  for (int taken = 0; taken < k_hub_pump_most; ++taken) {
    const int n = S.platform->recv(&from, buffer, int(sizeof buffer));
    // An empty socket and a receive error both end the round; the timers run either way.
    if (n <= 0) break;
    on_datagram(from, {buffer, size_t(n)});
  }
  // Run after receiving, so that an answer already waiting counts as heard before silence or a
  // recovery step is judged.
  timers();
}

// ---- the senders ----------------------------------------------------------------------

void hub_hello() {
  uint8_t payload[k_hub_signed_payload_most];
  // A version text too long for the 128-byte payload gives -1, and send_signed then sends nothing.
  send_signed(k_hub_hello, payload, hub_hello_payload(payload, link_sess_hostname(), link_sess_version_text()));
}

void hub_list() {
  uint8_t payload[4];
  send_signed(k_hub_list, payload, hub_list_payload(payload, HB.client));
}

void hub_create(int seats) {
  uint8_t payload[32];
  hub_create_request c{};
  c.client = HB.client;
  c.seats = uint8_t(seats);
  c.flags = S.flags;
  // 255 in both unless a hand-over pinned the former host's settings.
  c.difficulty = HB.pinned_difficulty;
  c.game_mode = HB.pinned_game_mode;
  c.period_ns = hub_field_period_ns(hub_time_scale(kt_switch_value(kt_sw::KT_LINK_TIMESCALE)));
  c.name = link_sess_hostname();
  send_signed(k_hub_create, payload, hub_create_payload(payload, c));
}

void hub_join(uint32_t session) {
  uint8_t payload[9];
  send_signed(k_hub_join, payload, hub_join_payload(payload, HB.client, session));
}

void hub_lock() {
  uint8_t d[16];
  send_unsigned(d, hub_lock_pack(d, HB.client));
  // send_unsigned does not stamp the request time, so LOCK, which counts as a request, does it
  // here.
  HB.last_request_ms = now_ms();
}

void hub_unlock() {
  uint8_t d[16];
  send_unsigned(d, hub_unlock_pack(d, HB.client));
  HB.last_unlock_ms = now_ms();
}

void hub_leave() {
  uint8_t d[16];
  // Tells the hub only. The local session fields stay, and clearing them is left to the caller.
  send_unsigned(d, hub_leave_pack(d, HB.client));
}

void hub_report() {
  uint8_t d[16];
  int32_t lag = k_hub_lag_none;
  if (HB.lag_valid) {
    const double scaled = HB.lag_estimate * 1024.0;
    // Bounded before rounding, as lround of a larger value could not fit. The floor is -INT32_MAX
    // because INT32_MIN is k_hub_lag_none. An estimate of 2.5 fields is sent as 2,560.
    lag = scaled >= 2147483647.0 ? INT32_MAX : scaled <= -2147483647.0 ? -INT32_MAX : int32_t(std::lround(scaled));
  }
  send_unsigned(d, hub_report_pack(d, HB.client, lag));
}

void hub_ping() {
  // Before the hub has numbered this cabinet a PING could only be refused,
  // and the hub's "unknown client" would undo a welcome that came after it.
  if (!g_open || !S.platform || !HB.client) return;
  // Sized for the longer lobby form; the race form is one byte shorter.
  uint8_t d[k_hub_ping_lobby];
  const uint32_t seq = HB.ping_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  send_unsigned(d, hub_ping_pack(d, HB.client, seq, link_sess_now_us(), HB.round_trip_us, !S.up));
  HB.last_ping_ms.store(now_ms(), std::memory_order_relaxed);
}

int hub_relay(const uint8_t* data, int n) {
  if (!g_open || n < 0 || !data) return 0;
  uint8_t d[k_hub_header_size + 8 + k_hub_relay_data_most];
  const int length = hub_relay_pack(d, HB.client, uint8_t(S.unit), {data, size_t(n)});
  // The pack refuses client 0 and more than 1,080 bytes. Those, a missing platform and a failed
  // send all return 0, so 1 means the datagram was handed to the network.
  if (length < 0 || !S.platform || S.platform->send(&HB.hub, d, length) < 0) return 0;
  HB.relays_sent++;
  return 1;
}

// ---- the release and recovery ------------------------------------------------------------

void hub_release() {
  // Takes over what on_start noted, so it may run only after a START was accepted.
  S.units = HB.start_units;
  S.unit = HB.start_unit;
  int32_t forced = 0;
  // A positive number in the switch overrides the hub's pick. Either one is then capped at
  // k_hub_delay_most.
  const int d = kt_switch_number(kt_sw::KT_LINK_DELAY, &forced) && forced > 0 ? forced : HB.start_delay;
  S.delay = d < k_hub_delay_most ? d : k_hub_delay_most;
  S.host = S.unit == 1;
  S.deciding_unit = 1;
  const char* park = kt_switch_value(kt_sw::KT_LINK_ONLINE_PARK);
  const bool parking = !(park && park[0] == '0');
  S.up = 1;
  S.flags = uint8_t(HB.start_flags | (parking ? k_link_flag_leaver_park : 0));
  const uint32_t now = now_ms();
  // Time spent waiting in the lobby must not count as a unit's silence once the ring runs.
  for (int u = 1; u <= S.units; ++u) S.units_state[u].last_heard_ms = now;
  mp_release();
}

void hub_recover_begin(const char* reason) {
  if (!ring_up()) return;
  const uint32_t now = now_ms();
  HB.recovering = 1;
  HB.recovery_start_ms = now;
  // Set back by one whole step, so that the next timer run sends the first HELLO without waiting.
  HB.last_attempt_ms = now - k_hub_recovery_step_ms;
  // Only the registration is dropped. The session name, the seats and the ring's own numbers stay,
  // as recovery finds and checks the new session by them.
  HB.in_session = 0;
  HB.started = 0;
  HB.session = 0;
  HB.welcomed = 0;
  kt_log_write("[link] ONLINE: %s: re-registering by HELLO and %s of session \"%.16s\" as unit %d of %d; the ring goes "
               "on meanwhile\n",
               reason, S.unit == 1 ? "CREATE" : "JOIN", HB.session_name, S.unit, S.units);
}

int hub_stale_adjust(const uint8_t* payload, int length) {
  // Byte 0 is the reason and the text starts at byte 4, so a payload of 4 bytes or fewer has no
  // time to read.
  if (!payload || length <= 4 || payload[0] != k_reason_stale) return 0;
  // A bound on corrections: without it, a hub that kept refusing would have HELLO repeated on
  // every refusal.
  if (g_stale_corrections >= k_hub_stale_corrections_most) return 0;
  char text[80];
  const int n = length - 4 < 79 ? length - 4 : 79;
  std::memcpy(text, payload + 4, size_t(n));
  text[n] = 0;
  const size_t prefix = std::strlen(k_stale_prefix);
  if (std::strncmp(text, k_stale_prefix, prefix) != 0) return 0;
  const char* digits = text + prefix;
  int count = 0;
  uint64_t hub_ms = 0;
  while (digits[count] >= '0' && digits[count] <= '9') {
    // A twentieth digit is refused before it is added, so the 64-bit sum cannot wrap.
    if (count == 19) return 0;
    hub_ms = hub_ms * 10 + uint64_t(digits[count] - '0');
    ++count;
  }
  // Nineteen digits can pass INT64_MAX; such a time is refused.
  if (count < 10 || hub_ms > uint64_t(INT64_MAX)) return 0;
  const uint64_t ours = hub_unix_ms();
  // The smaller is taken from the larger, as the unsigned difference would otherwise wrap. The
  // base is the plain clock without the offset, so the result replaces an earlier offset. A hub at
  // 1,700,000,060,000 against our 1,700,000,000,000 gives +60,000 ms.
  const int64_t adjust = hub_ms >= ours ? int64_t(hub_ms - ours) : -int64_t(ours - hub_ms);
  hub_utc_adj_set(adjust);
  g_stale_corrections++;
  kt_log_write("[link] ONLINE: this machine's clock is %+.1f s off the hub's: requests now carry the hub's time\n",
               double(adjust) / 1000.0);
  return 1;
}

// ---- the session's hooks ------------------------------------------------------------------

int hub_end(int up) {
  // The wish to keep the session holds for one shut-down and is used up even when the hub is not
  // open.
  const bool keep = g_keep_next;
  g_keep_next = false;
  if (!g_open) return 0;
  const bool kept = keep && up && HB.in_session && !HB.ended_reason;
  if (kept) {
    // The host reopens the session, sending UNLOCK twice because nothing resends a lost datagram
    // here. A guest can only wait, and ignores STARTs until a PONG shows the session open.
    if (HB.place == 1 && HB.client) {
      hub_unlock();
      hub_unlock();
      HB.unlock_pending = 1;
    } else {
      HB.starts_ignored = 1;
    }
    // Allows the next race's START. Returning 1 tells the caller that the socket and the session
    // live on.
    HB.started = 0;
    return 1;
  }
  if (HB.client) {
    // Sent before the socket closes, and twice against loss, as no answer is awaited.
    hub_leave();
    hub_leave();
  }
  if (S.platform) S.platform->close();
  g_open = false;
  br_stop();
  return 0;
}

int hub_ended() { return HB.ended_reason != 0; }

int hub_trouble() {
  const uint32_t now = now_ms();
  // Trouble is reported only within the recovery time. After that, or once the silence has lasted
  // as long, the answer is 0 and the hub no longer excuses a silent peer.
  if (HB.recovering && now - HB.recovery_start_ms < k_hub_recovery_ms) return 1;
  if (!ring_up() || !HB.last_heard_ms) return 0;
  const uint32_t silent = now - HB.last_heard_ms;
  return silent > k_hub_silence_ms && silent < k_hub_recovery_ms ? 1 : 0;
}

uint32_t hub_round_trip() { return HB.round_trip_us; }
int hub_recovering() { return HB.recovering; }
int hub_is_open() { return g_open; }

void hub_neighbours_fill(link_sess_neighbours* n) {
  n->hub_relay = hub_relay;
  n->hub_end = hub_end;
  n->hub_pump = hub_pump;
  n->hub_ended = hub_ended;
  n->hub_recovering = hub_recovering;
  n->hub_open = hub_is_open;
  n->hub_ping = hub_ping;
  n->hub_trouble = hub_trouble;
  n->hub_report = hub_report;
  n->hub_round_trip_us = hub_round_trip;
}

hub_client_state& hub_client_lobby() { return HB; }

void hub_choose(const tql_addr& hub, int index, const char* label, uint32_t round_trip_us) {
  // Compared before HB.hub is overwritten. The client number and session belong to the former hub
  // and are dropped on a change; choosing the same hub again keeps the registration.
  if (!from_hub(hub)) {
    HB.client = 0;
    HB.welcomed = 0;
    HB.refusal = HB.refused_request = 0;
    HB.roster_count = 0;
    hub_forget_session();
  }
  HB.hub = tql_addr{hub.address, hub.port, {0, 0}};
  HB.chosen = 1;
  HB.chosen_index = index;
  std::snprintf(HB.chosen_label, sizeof HB.chosen_label, "%.4s", label ? label : "");
  HB.chosen_round_trip_us = round_trip_us;
}

void hub_unchoose() {
  HB.chosen = 0;
  HB.chosen_index = -1;
  HB.chosen_label[0] = 0;
  // HB.hub keeps its address. Clearing the client number stops the pings and makes even a return
  // to the same hub start with a new HELLO.
  HB.client = 0;
  HB.welcomed = 0;
  hub_forget_session();
}

void hub_forget_session() {
  // Local only: no LEAVE is sent, and the queue fields and the session's name stay.
  HB.session = 0;
  HB.in_session = 0;
  HB.started = 0;
  HB.ended_reason = 0;
  HB.no_session_since_ms = 0;
  HB.session_state = 0;
}

const char* hub_error_text() { return HB.settings.status; }
void hub_keep_next(int keep) { g_keep_next = keep != 0; }

void hub_client_reset() {
  // Goes further than hub_open, which keeps the clock offset and the correction count. It sends no
  // LEAVE and does not close the socket; hub_end does both.
  clear_record();
  g_open = false;
  g_keep_next = false;
  br_reset();
  rs_reset();
  g_stale_corrections = 0;
  hub_utc_adj_set(0);
}
