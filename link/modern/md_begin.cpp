// The MODERN field begin in its steps (the network pumped, silent units
// judged, the ring's other ends, resends, gone notices, the clock message,
// the status text and the trace), and the clock smoothing.
#include "link/modern/md_begin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/leavers.h"
#include "link/link_session.h"
#include "link/modern/modern_receive.h"
#include "link/ring/lockstep.h"
#include "link/session_routes.h"
#include "link/transport/session.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// The session flag is on unless its switch begins with "0".
bool switch_on_unless_zero(kt_sw key) {
  const char* value = kt_switch_value(key);
  return !(value && value[0] == '0');
}

bool online() { return S.hub_mode != 0; }
// The deciding side: the LAN host; online the machine the hub made decide,
// or the deciding unit itself (unit 1 from the release on).
bool deciding() { return online() ? S.deciding != 0 || S.deciding_unit == S.unit : S.host != 0; }

const link_sess_neighbours& neighbours() { return link_sess_neighbours_in_use(); }

// A hook the hub client left null counts as no trouble, and on a LAN the answer is false without
// asking.
bool hub_trouble() {
  const link_sess_neighbours& n = neighbours();
  return online() && n.hub_trouble && n.hub_trouble();
}

// ---- 2: silent units --------------------------------------------------------------------

enum class verdict { none, park, cut };

struct silence_rule {
  verdict act;
  uint32_t after_ms;
};

// Online, with LEAVER PARK off: a unit that leaves before the race may be
// parked as a cabinet that did not press START.
bool preparks(int unit) {
  // Unit 1 is never parked this way, so its silence before the race still leads to a cut.
  if (unit == 1 || !switch_on_unless_zero(kt_sw::KT_LINK_PREPARK)) return false;
  const int own = link_sess_kept().own_state;
  // Both sides must normally be below state 18. The one exception, further down, is a unit already
  // at 18 or beyond while this machine is still at 14 to 17, and it also needs KT_LINK_RESYNC2
  // left on.
  if (own >= 18) return false;
  const int theirs = unit_state(unit);
  if (theirs < 18) return true;
  return own >= 14 && own <= 17 && switch_on_unless_zero(kt_sw::KT_LINK_RESYNC2);
}

// What a unit's silence leads to on this machine, and after how long.
silence_rule rule_for(int unit) {
  const link_session& s = S;
  const uint32_t t = s.peer_timeout_ms;
  const bool park_on = s.flags & k_link_flag_leaver_park;
  // An online follower watches the deciding unit alone and leaves the others to it. The extra time
  // makes its cut come later than the decider's own limits, which are at most the plain timeout.
  if (online() && !deciding()) {
    if (unit != s.deciding_unit) return {verdict::none, 0};
    return {verdict::cut, t + k_md_follower_extra_ms};
  }
  if (park_on) {
    // The minimum means a timeout set shorter than the park limit still wins; parking never waits
    // longer than a cut would.
    if (deciding()) return {verdict::park, std::min(t, online() ? k_md_park_online_ms : k_md_park_lan_ms)};
    // A LAN guest watches the host alone.
    if (unit != 1) return {verdict::none, 0};
    return {verdict::cut, t};
  }
  // On a LAN without LEAVER PARK every machine watches every other unit, and any silence cuts the
  // ring.
  if (!online()) return {verdict::cut, t};
  if (preparks(unit)) return {verdict::park, std::min(t, k_md_park_online_ms)};
  return {verdict::cut, t};
}

// `k` turns milliseconds into microseconds and shrinks with the time scale: at scale 1 a 5,000 ms
// rule waits 5,000,000 us, at scale 2 half of that.
void judge_silence(uint64_t now, double k) {
  link_session& s = S;
  if (s.cut || s.units < 1) return;
  for (int u = 1; u <= s.units && u <= k_link_units_most; ++u) {
    // Asked again for each unit, because an earlier pass of this loop may have cut the ring. While
    // the hub client reports trouble no unit is parked or cut for being silent.
    if (s.cut || hub_trouble()) return;
    if (u == s.unit || s.units_state[u].parked) continue;
    const silence_rule rule = rule_for(u);
    if (rule.act == verdict::none) continue;
    const md_sender& r = MD.senders[u];
    // A unit not heard from yet is timed from the release. An arrival stamped later than `now`
    // gives a silence of 0; the unsigned difference would otherwise wrap to a huge one and end the
    // unit at once.
    const uint64_t heard = r.arrival_us ? r.arrival_us : s.release_us;
    const double silence = now > heard ? double(now - heard) : 0.0;
    if (silence < double(rule.after_ms) * k) continue;
    if (rule.act == verdict::park) {
      park_unit2(u, 1);
    } else {
      kt_log_write("[link] unit %d silent for KT_LINK_TIMEOUT_MS (%u ms) at field %u: the ring is cut\n", u,
                   s.peer_timeout_ms, s.field);
      s.cut = 1;
    }
  }
}

// ---- 3: the ring's other ends -------------------------------------------------------------

void cut_with(const char* text) {
  // `text` is itself the format and must take exactly one string and one long, in that order.
  char line[160];
  std::snprintf(line, sizeof line, text, "", long(S.field));
  kt_log_write("[link] %s\n", line);
  S.cut = 1;
}

void other_ends() {
  link_session& s = S;
  // With LEAVER PARK on, a lost transport does not cut the ring here; the silence rules decide
  // instead. The hub ending the session cuts it under either setting.
  if (!(s.flags & k_link_flag_leaver_park) && !s.cut && s.transport &&
      tqlink_get_state(s.transport) == k_tqlink_lost)
    cut_with("%speer gone (tqlink LOST) at field %ld: the ring is cut");
  const link_sess_neighbours& n = neighbours();
  if (online() && !s.cut && n.hub_ended && n.hub_ended())
    cut_with("%sthe hub ended the session at field %ld: the ring is cut");
}

// ---- 4: resends ---------------------------------------------------------------------------

// Frames carry no acknowledgement, so every other unit that is not parked
// counts as behind on this unit's newest frame.
bool a_peer_behind() {
  for (int u = 1; u <= S.units && u <= k_link_units_most; ++u)
    if (u != S.unit && !S.units_state[u].parked) return true;
  return false;
}

void resend() {
  const link_session& s = S;
  // Resending stops once the field has run k_md_resend_fields past this unit's newest frame, or
  // when all other units are parked.
  if (!MD.newest_own_set || s.field - MD.newest_own >= k_md_resend_fields || !a_peer_behind()) return;
  const uint32_t most = uint32_t(std::max(s.delay, 0)) + 2;
  // The second bound keeps the field number from wrapping below 0 early in a session.
  for (uint32_t back = 1; back <= most && back <= MD.newest_own; ++back) {
    const link_frame* own = link_sess_frame(s.unit, MD.newest_own - back);
    if (!own) break;
    send_frame(*own);
  }
  if (s.delay > 2) resend_for_peers(s.field);
}

// ---- 5 and 6: gone notices and the clock message --------------------------------------------

bool due(uint64_t* next, uint64_t now, double every_us) {
  // The next time counts from now, not from the missed deadline, so a late call fires once instead
  // of catching up in a burst.
  if (now < *next) return false;
  *next = now + uint64_t(every_us);
  return true;
}

void gone_notices() {
  const link_session& s = S;
  uint8_t message[k_link_msg_most];
  for (int u = 1; u <= s.units && u <= k_link_units_most; ++u) {
    const link_unit& unit = s.units_state[u];
    // A notice is repeated only for the first k_md_gone_fields fields after the unit was parked.
    if (!unit.parked || s.field - unit.park_field >= k_md_gone_fields) continue;
    int length = 0;
    if (pack_gone(message, &length, u) == 0) send_star(message, length, -1);
  }
}

void clock_message() {
  const link_session& s = S;
  if (online()) {
    if (neighbours().hub_report) neighbours().hub_report();
    return;
  }
  int32_t values[k_link_units_most];
  for (int u = 1; u <= k_link_units_most; ++u) {
    const md_sender& r = MD.senders[u];
    const bool known = u != s.unit && u <= s.units && r.a_valid;
    // The one-way figure travels in 1,024ths of a field, so 2.5 fields become 2,560. Clamping
    // comes before rounding so that the result fits 32 bits. This unit's own slot and unmeasured
    // units carry the none value.
    values[u - 1] = known ? int32_t(std::lround(std::clamp(1024.0 * r.a, -2147483647.0, 2147483647.0)))
                          : k_link_clock_none;
  }
  uint8_t message[k_link_clock_size];
  const int length = link_msg_clock_pack(message, uint8_t(s.unit), values);
  if (length > 0) send_star(message, length, -1);
}

// ---- 7 and 8: the status text and the trace ----------------------------------------------------

void append(char* text, size_t* at, const char* format, ...) __attribute__((format(printf, 3, 4)));
void append(char* text, size_t* at, const char* format, ...) {
  // `at` never passes k_md_status_most: vsnprintf answers the length it wanted, not what fitted,
  // so the sum is capped, and once the text is full later calls add nothing.
  if (*at >= size_t(k_md_status_most)) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text + *at, size_t(k_md_status_most) + 1 - *at, format, args);
  va_end(args);
  if (n > 0) *at = std::min(*at + size_t(n), size_t(k_md_status_most));
}

void status_text() {
  const link_session& s = S;
  char* text = MD.status;
  size_t at = 0;
  text[0] = 0;
  if (online()) {
    const uint32_t rtt = neighbours().hub_round_trip_us ? neighbours().hub_round_trip_us() : 0;
    append(text, &at, "LINK ONLINE %d/%d  HUB %.0fms", s.unit, s.units, double(rtt) / 1000.0);
  } else {
    append(text, &at, "LINK MODERN %d/%d", s.unit, s.units);
  }
  for (int u = 1; u <= s.units && u <= k_link_units_most; ++u) {
    if (u == s.unit) continue;
    const md_sender& r = MD.senders[u];
    // Without both one-way figures the delay prints as "~0ms".
    const bool both = r.a_valid && r.b_valid;
    const double delay_ms = both ? (r.a + r.b) / 2.0 * (k_md_field_us / 1000.0) : 0.0;
    // Loss compares frames counted with the field span they cover: first 100, latest 199 and 95
    // frames give 5.0%. More frames than the span reads as 0.
    const double span = r.seen ? double(r.latest - r.first + 1) : 0;
    const double loss = span > 0 ? std::max(0.0, 100.0 * (1.0 - double(r.frames) / span)) : 0;
    const char* mark = s.units_state[u].parked ? " PARKED" : r.frozen ? " FROZEN" : "";
    append(text, &at, "  U%d %s%.0fms age %.1f j%d %.1f%%%s", u, both ? "" : "~", delay_ms, r.age,
           int(std::ceil(r.jitter)), loss, mark);
  }
  if (s.cut) append(text, &at, "  LOST");
  std::snprintf(S.status, sizeof S.status, "%s", text);
}

void trace() {
  const link_session& s = S;
  kt_log_write("[link] field %u: %s\n", s.field, MD.status);
  for (int u = 1; u <= s.units && u <= k_link_units_most; ++u) {
    // Field 0 has no field before it to look a ghost up in.
    if (!s.units_state[u].parked || s.field == 0) continue;
    const link_frame* ghost = frame_at(u, s.field - 1);
    if (!ghost || !(ghost->flags & k_frame_block)) continue;
    const uint32_t clocks = s.units_state[u].ghost_clocks;
    kt_log_write("[link] field %u: parked unit %d: its ghost's select countdown %d, race clock %d (running: %d), "
                 "state %d\n",
                 s.field, u, link_block_countdown(ghost->block), int(link_block_race_clock(ghost->block)),
                 (clocks & k_ghost_race_clock_runs) ? 1 : 0, int(ghost->block[k_block_at_state]));
  }
}

}  // namespace

// ---- the clock smoothing ---------------------------------------------------------------------------

void md_theta(md_sender* r) {
  if (!r) return;
  // `a` and `b` are in fields; half their sum is the lag and half their difference the skew, so a
  // = 2 and b = 4 give a lag of 3 and a skew of 1. The first call takes both unsmoothed.
  const double m = (r->a + r->b) / 2.0;
  if (!r->lag_set) {
    r->lag = m;
    r->lag_set = 1;
    r->jump_since_us = 0;
  } else if (std::fabs(m - r->lag) <= k_md_lag_jump_fields) {
    r->lag += k_md_lag_share * (m - r->lag);
    r->jump_since_us = 0;
  } else {
    // A mean far from the lag is held back until it has stayed away long enough, then adopted
    // whole. One mean back within range clears the wait, so a short spike leaves the lag
    // untouched.
    const uint64_t now = link_sess_now_us();
    if (r->jump_since_us == 0) {
      // 0 means no jump is pending, so the low bit is forced on. The stamp can then lie 1 us ahead
      // of the clock, which is why the next test compares before subtracting.
      r->jump_since_us = now | 1;
    } else if (now > r->jump_since_us && double(now - r->jump_since_us) > k_md_lag_jump_us / MD.set.time_scale) {
      r->lag = m;
      r->jump_since_us = 0;
    }
  }
  const double h = (r->b - r->a) / 2.0;
  if (!r->skew_set) {
    r->skew = h;
    r->skew_set = 1;
  } else {
    r->skew += k_md_skew_share * (h - r->skew);
  }
}

// ---- the field begin -----------------------------------------------------------------------------------

void md_begin() {
  // Read once, before the network is pumped, so all steps and timers of this field share one time.
  const uint64_t now = link_sess_now_us();
  const double k = 1000.0 / MD.set.time_scale;
  // Pumping comes first so that frames already waiting count before a unit is judged silent.
  ls_service();
  judge_silence(now, k);
  other_ends();
  resend();
  const bool announce = deciding() && ((S.flags & k_link_flag_leaver_park) || online());
  // `announce` is tested before `due`, which moves the timer on when it fires; the trace's switch
  // is tested first for the same reason.
  if (announce && due(&MD.next_gone_us, now, k_md_gone_ms * k)) gone_notices();
  if (due(&MD.next_clock_us, now, k_md_clock_ms * k)) clock_message();
  if (due(&MD.next_status_us, now, double(k_md_status_us))) status_text();
  // The trace prints the text last built by status_text, which runs on its own timer and so may be
  // from an earlier field.
  if (kt_switch_set(kt_sw::KT_LINK_TRACE) && due(&MD.next_trace_us, now, double(k_md_trace_us))) trace();
}
