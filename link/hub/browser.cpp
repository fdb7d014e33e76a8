// The hub browser: BROWSE rounds to every known hub, their answers with
// the round trips and the hubs they name, a host's choice of hub, and the
// lobby's session list built from the live hubs (or from one hub's
// SESSIONS when browsing is off).
#include "link/hub/browser.h"

#include <cstdio>
#include <cstring>

#include "link/hub/hub_client.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/session_record.h"
#include "runtime/core/log.h"

namespace {

// Zero until br_start fills it, so active is 0 and answers, refusals and rounds are ignored before
// then. Entries are only ever appended to hubs, so an index or a reference to one stays good until
// the next start or reset.
br_state BR;

// At 999 the counter goes back to 4, not 0. Sample 999 lands in slot 999 % 4 = 3 and the next in
// slot 4 % 4 = 0, so the ring goes on in order, and a counter of 4 or more still says that all
// four slots are valid.
constexpr int k_br_sample_wrap = 999;

const char* shown(const char* region) { return region[0] ? region : "?"; }

bool same(const tql_addr& a, const tql_addr& b) { return a.address == b.address && a.port == b.port; }

// The unsigned difference stays right when the millisecond clock wraps. A hub whose last answer is
// exactly 3,500 ms old still counts.
bool live(const br_hub& h, uint32_t now) {
  return !h.refused && h.answers > 0 && now - h.last_answer_ms <= k_br_live_ms;
}

// Counts up the lobby's list generation. It is raised apart from br_list, which can run several
// times within one round.
void raise_generation() { link_lobby_cmds().lists++; }

// Keeps the cursor on an entry after the list shrinks: with the cursor at 4 and three entries left
// it moves to 2, and with an empty list it rests at 0.
void cursor_into_list() {
  if (M.cursor >= M.count) M.cursor = M.count > 0 ? M.count - 1 : 0;
  if (M.cursor < 0) M.cursor = 0;
}

void entry_from(link_lobby_entry& e, const hub_session_record& r, const tql_addr& hub, uint32_t heard, int index,
                int ping_ms, const char* label) {
  // The slots of M.entries are reused by every rebuild, so the old entry is wiped before the new
  // fields go in.
  e = link_lobby_entry{};
  e.address = hub;
  std::snprintf(e.host_name, sizeof e.host_name, "%.16s", r.name);
  e.members = r.players;
  e.size = r.seats;
  e.in_game = r.racing ? 1 : 0;
  e.version_ok = r.version_ok ? 1 : 0;
  e.last_heard_ms = heard;
  e.session_id = r.session;
  e.difficulty = r.difficulty;
  e.game_mode = r.game_mode;
  e.hub_value_a = r.value_28;
  e.hub_value_b = r.value_30;
  e.hub_index = index;
  e.ping_ms = ping_ms;
  std::snprintf(e.hub_label, sizeof e.hub_label, "%.4s", label && label[0] ? label : "?");
}

bool joinable(const hub_session_record& r) { return r.version_ok && !r.racing && r.players < r.seats; }

void send_round(uint32_t now) {
  const uint8_t* key = hub_client().settings.key;
  const char* version = link_sess_version_text();
  // A round that some hub never answered was not reported by br_answer. It is reported here, as
  // the next one starts, so one silent hub cannot hold the generation back for good.
  if (BR.answered && !BR.round_reported) raise_generation();
  BR.round_start_ms = now;
  M.discovery_ms = now;
  BR.round_reported = 0;
  for (int i = 0; i < BR.count; ++i)
    if (!BR.hubs[i].refused) browse_to(BR.hubs[i], key, version);
}

void add_named(const hub_browse_answer& a, const br_hub& from) {
  // The address check runs against the list as it grows, so a hub named twice in one answer is
  // added once. Names past the eighth known hub are ignored.
  for (int k = 0; k < a.hub_count && BR.count < k_br_hubs_most; ++k) {
    const hub_browse_entry& named = a.hubs[k];
    if (named.address.address == 0 || named.address.port == 0 || br_known(named.address) >= 0) continue;
    br_hub& h = BR.hubs[BR.count++];
    h = br_hub{};
    h.address = tql_addr{named.address.address, named.address.port, {0, 0}};
    std::snprintf(h.region, sizeof h.region, "%s", named.label);
    kt_log_write("[link] ONLINE: the %s hub names the %s hub: browsing it too (%d known)\n", shown(from.region),
                 shown(h.region), BR.count);
    // Asked at once, without waiting for the next round, so its round trip samples start early.
    browse_to(h, hub_client().settings.key, link_sess_version_text());
  }
}

void take_round_trip(br_hub& h, uint64_t echo_us) {
  const uint64_t now_us = link_sess_now_us();
  // The echo is our own clock reading from browse_to. One that is not in the past, or is too old,
  // gives no sample. Because equal times are dropped too, a sample is at least 1 us, which leaves
  // 0 in min_us free to mean none.
  if (echo_us >= now_us || now_us - echo_us > k_hub_round_trip_most_us) return;
  const uint32_t rtt = uint32_t(now_us - echo_us);
  h.round_trip_us[h.samples % k_br_samples] = rtt;
  h.samples = h.samples >= k_br_sample_wrap ? k_br_samples : h.samples + 1;
  // Unlike the four-slot ring, this minimum never forgets. The host's choice goes by it, while the
  // lobby's list shows the least of the ring.
  if (h.min_us == 0 || rtt < h.min_us) h.min_us = rtt;
}

}  // namespace

const br_state& br() { return BR; }

void br_start(const tql_addr& configured, uint32_t now) {
  BR = br_state{};
  BR.active = 1;
  BR.count = 1;
  BR.hubs[0].address = tql_addr{configured.address, configured.port, {0, 0}};
  BR.browse_start_ms = now;
  // Set back by the longer of the two intervals, so the first round is due whether a host or a
  // guest is waiting.
  BR.round_start_ms = now - k_br_guest_round_ms;
  // No count can equal -1, so the first br_rounds always sees a change.
  BR.live = -1;
}

void br_stop() { BR.active = 0; }
void br_reset() { BR = br_state{}; }

int br_in_use() { return BR.active && BR.answered && !BR.failed; }

int br_known(const tql_addr& from) {
  if (!BR.active) return -1;
  for (int i = 0; i < BR.count; ++i)
    if (same(BR.hubs[i].address, from)) return i;
  return -1;
}

int br_round_trip_ms(const br_hub& h) {
  // Until four samples have come only the first slots are filled; the others are still 0 and would
  // win the minimum.
  const int valid = h.samples < k_br_samples ? h.samples : k_br_samples;
  if (valid == 0) return 0;
  uint32_t least = h.round_trip_us[0];
  for (int i = 1; i < valid; ++i)
    if (h.round_trip_us[i] < least) least = h.round_trip_us[i];
  // Rounds to the nearest millisecond: 1,499 us gives 1 and 1,500 us gives 2. Below 500 us the
  // result is 0, the same as with no sample.
  return int((least + 500) / 1000);
}

void browse_to(const br_hub& hub, const uint8_t key[k_hub_key_size], const char* version) {
  if (!S.platform) return;
  char cut[k_hub_browse_version_most + 1];
  // hub_browse_payload refuses a longer version text instead of cutting it, so it is cut here
  // first.
  std::snprintf(cut, sizeof cut, "%s", version ? version : "");
  uint8_t payload[k_hub_signed_payload_most];
  const int n = hub_browse_payload(payload, link_sess_now_us(), cut);
  if (n > 0) (void)signed_to(S.platform, &hub.address, key, k_hub_browse, payload, n);
}

// ---- the answers ------------------------------------------------------------------------

void br_answer(int index, std::span<const uint8_t> payload, uint32_t now) {
  if (!BR.active || BR.failed || index < 0 || index >= BR.count) return;
  // Static to keep this large record off the stack. The next call overwrites it, so nothing may
  // keep a pointer into it.
  static hub_browse_answer a;
  if (hub_browse_answer_parse(payload, &a) != 0) return;
  br_hub& h = BR.hubs[index];
  take_round_trip(h, a.echo_us);
  std::snprintf(h.region, sizeof h.region, "%s", a.label);
  std::snprintf(h.name, sizeof h.name, "%s", a.hub_name);
  h.session_count = a.record_count;
  // The parser has already refused an answer with more records than this array holds.
  std::memcpy(h.sessions, a.records, sizeof(hub_session_record) * size_t(a.record_count));
  h.answers++;
  h.last_answer_ms = now;
  // Must come before the round check below: a hub just added has no answers yet and so keeps the
  // round open until it replies.
  add_named(a, h);
  if (index == 0 && !BR.answered) {
    BR.answered = 1;
    BR.first_answer_ms = now;
    kt_log_write("[link] ONLINE: the hub \"%s\" answers BROWSE: region %s, %d session%s, %d other hub%s\n", h.name,
                 shown(h.region), a.sessions_on_hub, a.sessions_on_hub == 1 ? "" : "s", a.hub_count,
                 a.hub_count == 1 ? "" : "s");
  }
  // The round is complete once each hub that has not refused has answered since it began. The
  // signed difference survives a clock wrap: with a round begun at 5,000, an answer from 4,990
  // gives -10 and does not count. The generation then rises once for the whole round.
  if (!BR.round_reported && BR.answered) {
    bool all = true;
    for (int i = 0; i < BR.count; ++i) {
      const br_hub& o = BR.hubs[i];
      if (!o.refused && (o.answers == 0 || int32_t(o.last_answer_ms - BR.round_start_ms) < 0)) all = false;
    }
    if (all) {
      raise_generation();
      BR.round_reported = 1;
    }
  }
  br_list();
}

void br_refused(int index, std::span<const uint8_t> payload, uint32_t now) {
  (void)now;
  if (!BR.active || BR.failed || index < 0 || index >= BR.count) return;
  hub_refusal r{};
  if (hub_refused_parse(payload, &r) != 0) return;
  br_hub& h = BR.hubs[index];
  // When the refusal led to a clock adjustment, the request is repeated with the new stamp and the
  // hub is not marked as refused.
  if (hub_stale_adjust(payload.data(), int(payload.size()))) {
    browse_to(h, hub_client().settings.key, link_sess_version_text());
    return;
  }
  // Before its first answer, a refusal from the configured hub ends browsing altogether. Later
  // refusals, and those of other hubs, only leave that one hub out.
  if (index == 0 && !BR.answered) {
    BR.failed = 1;
    kt_log_write("[link] ONLINE: the hub refused our BROWSE (%s): the seed hub alone, as before (its HELLO says why)\n",
                 hub_refusal_text(r.reason));
    return;
  }
  // Several requests may be in flight, so later refusals are dropped to log the hub only once.
  if (h.refused) return;
  h.refused = 1;
  kt_log_write("[link] ONLINE: the %s hub refused our BROWSE (%s): left out\n", shown(h.region),
               hub_refusal_text(r.reason));
  br_list();
}

// ---- the rounds and the host's choice --------------------------------------------------------

void br_rounds(bool host_choosing, bool guest_listing, uint32_t now) {
  if (!BR.active || BR.failed) return;
  if (!BR.answered && now - BR.browse_start_ms >= k_br_fail_ms) {
    BR.failed = 1;
    kt_log_write("[link] ONLINE: no answer to BROWSE from the hub in %u ms (an older hub?): the seed hub alone, as "
                 "before\n",
                 unsigned(k_br_fail_ms));
    return;
  }
  int count = 0;
  for (int i = 0; i < BR.count; ++i)
    if (live(BR.hubs[i], now)) count++;
  // A hub that falls silent sends nothing that would trigger a rebuild, so its sessions leave the
  // list through this count.
  if (count != BR.live && BR.answered) br_list();
  BR.live = count;
  // Choosing as a host takes precedence over listing. With neither, the interval is 0 and no round
  // goes out.
  const uint32_t every = host_choosing ? k_br_host_round_ms : guest_listing ? k_br_guest_round_ms : 0;
  if (every && now - BR.round_start_ms >= every) send_round(now);
}

int br_host_choice(uint32_t now, uint32_t* round_trip_us) {
  *round_trip_us = 0;
  if (BR.failed) return BR.answered ? 0 : -1;
  if (!BR.answered) return -2;
  int best = -1;
  char candidates[k_br_candidates_most + 1] = "";
  size_t used = 0;
  bool waiting = false;
  for (int i = 0; i < BR.count; ++i) {
    const br_hub& h = BR.hubs[i];
    if (h.refused) continue;
    // A hub with fewer than three answers makes the host wait, but no longer than 2,000 ms after
    // the configured hub's first answer.
    if (h.answers < k_br_choice_answers) waiting = true;
    if (h.answers == 0) continue;
    // The strict comparison keeps the earlier hub on a tie, so the configured hub wins against an
    // equal one.
    if (best < 0 || h.min_us < BR.hubs[best].min_us) best = i;
    if (used < sizeof candidates - 1) {
      const int n = std::snprintf(candidates + used, sizeof candidates - used, "%s%s %u", used ? ", " : "",
                                  shown(h.region), unsigned((h.min_us + 500) / 1000));
      // snprintf returns the length it wanted, not what it wrote. With 150 of 160 bytes used and
      // 14 wanted, used becomes 159, which stops further additions and keeps the offset inside the
      // buffer.
      if (n > 0) used += size_t(n) < sizeof candidates - used ? size_t(n) : sizeof candidates - 1 - used;
    }
  }
  if (waiting && now - BR.first_answer_ms < k_br_choice_wait_ms) return -2;
  // Reached when no hub that has not refused has answered; the configured hub is then taken.
  if (best < 0) best = 0;
  const br_hub& chosen = BR.hubs[best];
  *round_trip_us = chosen.min_us;
  kt_log_write("[link] ONLINE HOST: hosting on the %s hub \"%s\": the lowest round trip (ms: %s)\n",
               shown(chosen.region), chosen.name, candidates);
  return best;
}

// ---- the lobby's list ---------------------------------------------------------------------

void br_list() {
  if (!br_in_use() || M.phase != k_phase_online_list) return;
  const uint32_t now = link_sess_now_ms();
  M.count = 0;
  // The first pass takes the joinable sessions of all live hubs and the second the rest, so a full
  // or racing session never pushes out a joinable one when the list fills up.
  for (int pass = 0; pass < 2 && M.count < k_lobby_entries; ++pass) {
    for (int i = 0; i < BR.count && M.count < k_lobby_entries; ++i) {
      const br_hub& h = BR.hubs[i];
      if (h.answers == 0 || h.refused || now - h.last_answer_ms > k_br_live_ms) continue;
      for (int k = 0; k < h.session_count && M.count < k_lobby_entries; ++k) {
        const hub_session_record& r = h.sessions[k];
        if (joinable(r) != (pass == 0)) continue;
        entry_from(M.entries[M.count++], r, h.address, h.last_answer_ms, i, br_round_trip_ms(h), h.region);
      }
    }
  }
  cursor_into_list();
}

// Keeps the hub's own order, without putting joinable sessions first. The ping of -1 marks that no
// round trip was measured for the entry, and each call raises the generation, since one answer is
// a whole list.
void br_list_sessions(const hub_sessions& list, int hub_index, const char* label, uint32_t now) {
  const tql_addr hub = hub_client().hub;
  M.count = 0;
  for (int i = 0; i < list.count && M.count < k_lobby_entries; ++i)
    entry_from(M.entries[M.count++], list.records[i], hub, now, hub_index, -1, label);
  cursor_into_list();
  raise_generation();
}
