// Online race records: the result of an online race sent to the session's
// hub until acknowledged, and the records request that browses the hubs,
// asks them for a board and fills the RECORDS page.
#include "link/hub/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/hub/hub_client.h"
#include "link/hub/online_settings.h"
#include "link/link_session.h"
#include "link/session_record.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// ---- the result sender ---------------------------------------------------------------

rs_state RS;

// Any other kind is logged as our sight of the winner's finish.
constexpr uint8_t k_result_ours = 1;

// ---- the records request ---------------------------------------------------------------

enum rq_phase : int {
  // The negative phases are failures that last until the next fetch, so every poll in between
  // reports the same message. No socket is open in them, nor in idle.
  k_rq_none_answered = -3,
  k_rq_unreachable = -2,
  k_rq_not_configured = -1,
  k_rq_idle = 0,
  k_rq_browsing = 1,
  k_rq_asking = 2,
};

// There is one request at a time. The hub list in it outlives the request, so that a later fetch
// can skip browsing; hubs[0] is the configured hub.
struct rq_state {
  int state;
  uint32_t course, mode;
  int rows;
  int board;
  int sends;
  uint32_t last_send_ms;
  uint8_t key[k_hub_key_size];
  char version[80];
  int hub_count;
  uint8_t hubs_known;
  // When browsing ended. Reusing the list does not renew it, so a list is browsed again once it is
  // older than 60,000 ms.
  uint32_t list_ms;
  rq_hub hubs[k_rq_hubs_most];
  const tql_plat_ops* ops;
};

rq_state RQ;

constexpr const char* k_not_available = "ONLINE IS NOT AVAILABLE IN THIS BUILD";
constexpr const char* k_unreachable = "CANNOT REACH THE ONLINE SERVICE";

uint32_t rq_now() { return RQ.ops ? uint32_t(RQ.ops->now()) : 0; }

// The phase tells whether the socket is open, so this must run before RQ.state or RQ.ops is
// changed; afterwards the socket would stay open.
void rq_close() {
  if (RQ.ops && (RQ.state == k_rq_browsing || RQ.state == k_rq_asking)) RQ.ops->close();
}

// Address and port must both match. rq_drain uses this to drop datagrams from strangers,
// rq_on_browse to keep a hub from being listed twice.
int rq_find(const tql_addr& from) {
  for (int i = 0; i < RQ.hub_count; ++i)
    if (RQ.hubs[i].address.address == from.address && RQ.hubs[i].address.port == from.port) return i;
  return -1;
}

// The payload is built anew for each send, so a repeat carries the current time. A failed send is
// not reported: the next round of rq_send covers it.
void rq_browse(const rq_hub& h) {
  uint8_t payload[k_hub_signed_payload_most];
  const int n = hub_browse_payload(payload, link_sess_now_us(), RQ.version);
  if (n > 0) (void)signed_to(RQ.ops, &h.address, RQ.key, k_hub_browse, payload, n);
}

void rq_records(const rq_hub& h) {
  uint8_t payload[4];
  // The merged view asks each hub for 20 rows even when the page wants fewer, since rows of the
  // same player fall together in rq_merge. A single board needs just the rows wanted.
  const uint8_t rows = uint8_t(RQ.board ? RQ.rows : k_rq_rows_most);
  const int n = hub_records_payload(payload, uint8_t(RQ.course), uint8_t(RQ.mode), rows);
  if (n > 0) (void)signed_to(RQ.ops, &h.address, RQ.key, k_hub_records, payload, n);
}

// The hubs asked: hub n alone for board n, every hub for the merged view
// (a board beyond the list is the merged view).
void rq_want() {
  if (RQ.board > RQ.hub_count) RQ.board = 0;
  for (int i = 0; i < RQ.hub_count; ++i) {
    rq_hub& h = RQ.hubs[i];
    // Board 2, for example, wants hubs[1] alone.
    h.wanted = RQ.board == 0 || RQ.board == i + 1;
    // Clearing the answers is what makes a reused list be asked again; addresses and region labels
    // stay.
    h.answered = 0;
    h.rows_taken = 0;
  }
}

// Ends browsing with whatever hubs are known; one that never answered the browse stays listed and
// is asked for rows too. The wanted marks and the phase must be set before rq_send, which chooses
// its requests by them, and the zeroed count gives the asking phase its own three rounds.
void rq_complete_list() {
  RQ.list_ms = rq_now();
  RQ.hubs_known = 1;
  rq_want();
  RQ.sends = 0;
  RQ.state = k_rq_asking;
  rq_send();
}

// ---- what the hubs answer ------------------------------------------------------------------

void rq_on_refused(rq_hub& h, std::span<const uint8_t> payload) {
  hub_refusal r{};
  if (hub_refused_parse(payload, &r) != 0) return;
  // When the adjustment is taken, the refused request is repeated at once to this hub alone,
  // without counting as a round.
  if (hub_stale_adjust(payload.data(), int(payload.size()))) {
    if (r.request == k_hub_browse) rq_browse(h);
    if (r.request == k_hub_records) rq_records(h);
    return;
  }
  // Any other refusal of a browse settles this hub, so that browsing need not wait out its rounds.
  // A refused records request leaves the hub unanswered, and later rounds ask it again.
  if (r.request == k_hub_browse && RQ.state == k_rq_browsing) h.browsed = 1;
}

void rq_on_browse(rq_hub& h, std::span<const uint8_t> payload) {
  static hub_browse_answer a;
  if (RQ.state != k_rq_browsing || hub_browse_answer_parse(payload, &a) != 0) return;
  std::snprintf(h.region, sizeof h.region, "%s", a.label);
  h.browsed = 1;
  // Hubs named beyond the list's eight places are dropped.
  for (int k = 0; k < a.hub_count && RQ.hub_count < k_rq_hubs_most; ++k) {
    const hub_browse_entry& named = a.hubs[k];
    // Entries without an address or port are skipped, as are hubs already listed, which also stops
    // two hubs that name each other from being added over and over.
    if (named.address.address == 0 || named.address.port == 0 || rq_find(named.address) >= 0) continue;
    rq_hub& added = RQ.hubs[RQ.hub_count++];
    added = rq_hub{};
    added.address = tql_addr{named.address.address, named.address.port, {0, 0}};
    std::snprintf(added.region, sizeof added.region, "%s", named.label);
    // The new hub is browsed right away and starts as not browsed, so the poll waits for it as
    // well, and the hubs it names are followed in turn.
    rq_browse(added);
  }
}

void rq_on_records(rq_hub& h, std::span<const uint8_t> payload, int received) {
  static hub_records_answer a;
  // The first answer counts; a second one caused by a resend is dropped. The 16 is compared with
  // the whole datagram's length, not the payload's.
  if (RQ.state != k_rq_asking || received < 16 || !h.wanted || h.answered) return;
  // A late answer to an earlier request for another course or mode must not fill this board.
  if (hub_records_answer_parse(payload, &a) != 0 || a.course != RQ.course || a.mode != RQ.mode) return;
  h.entries = a.entries;
  h.answered = 1;
  h.rows_taken = a.rows_taken;
  for (int i = 0; i < a.rows_taken; ++i) {
    h.rows[i].car = a.rows[i].car;
    h.rows[i].race_fields = a.rows[i].race_fields;
    h.rows[i].fraction = a.rows[i].fraction;
    std::memcpy(h.rows[i].name, a.rows[i].name, sizeof h.rows[i].name);
  }
}

void rq_drain() {
  uint8_t buffer[k_hub_recv_size];
  tql_addr from{};
  // The bound keeps a steady stream of datagrams from holding the main thread in one poll. Dropped
  // datagrams count towards it too.
  for (int taken = 0; taken < k_hub_pump_most; ++taken) {
    const int n = RQ.ops->recv(&from, buffer, int(sizeof buffer));
    if (n <= 0) return;
    const int index = rq_find(from);
    hub_header h{};
    const std::span<const uint8_t> bytes{buffer, size_t(n)};
    if (index < 0 || hub_header_parse(bytes, &h) != 0) continue;
    const std::span<const uint8_t> payload = hub_payload(bytes, h);
    switch (h.type) {
      case k_hub_refused: rq_on_refused(RQ.hubs[index], payload); break;
      case k_hub_browse_answer: rq_on_browse(RQ.hubs[index], payload); break;
      case k_hub_records_answer: rq_on_records(RQ.hubs[index], payload, n); break;
      default: break;
    }
  }
}

// ---- the page ---------------------------------------------------------------------------

void fill_row(link_records_row& out, int place, const rq_row& r) {
  out.place = place;
  out.car = r.car;
  out.race_fields = r.race_fields;
  out.fraction = r.fraction;
  std::memcpy(out.name, r.name, sizeof out.name);
}

// Expects a zeroed page, as the poll hands it over: the hub counts are added up in place.
void build_page(link_records_page* page) {
  int labels = 0;
  for (int i = 0; i < RQ.hub_count && labels < k_rq_hubs_most; ++i, ++labels)
    std::snprintf(page->labels[labels], sizeof page->labels[labels], "%s",
                  RQ.hubs[i].region[0] ? RQ.hubs[i].region : "HUB");
  // A lone hub without a region gets no label at all instead of "HUB".
  if (RQ.hub_count == 1 && !RQ.hubs[0].region[0]) labels = 0;
  page->label_count = labels;
  for (int i = 0; i < RQ.hub_count; ++i) {
    if (RQ.hubs[i].wanted) page->hubs_asked++;
    if (RQ.hubs[i].wanted && RQ.hubs[i].answered) page->hubs_answered++;
  }
  page->board = RQ.board;
  if (RQ.board > 0) {
    for (int i = 0; i < RQ.hub_count; ++i) {
      const rq_hub& h = RQ.hubs[i];
      if (!h.wanted || !h.answered) continue;
      // The hub's own entry count, which can exceed the rows shown.
      page->total = h.entries;
      for (int k = 0; k < h.rows_taken && k < RQ.rows; ++k) fill_row(page->rows[k], k + 1, h.rows[k]);
      page->rows_filled = std::min(h.rows_taken, RQ.rows);
      break;
    }
    return;
  }
  rq_row merged[k_rq_rows_most];
  const int kept = rq_merge(RQ.hubs, RQ.hub_count, merged);
  // With 14 players kept and 10 rows wanted, total is 14 and rows_filled 10.
  page->total = kept;
  page->rows_filled = std::min(kept, RQ.rows);
  for (int k = 0; k < page->rows_filled; ++k) fill_row(page->rows[k], k + 1, merged[k]);
}

// Letter case is folded by hand for ASCII, so the locale has no say. The loop ends at the name
// buffer's size even when no terminator is found.
bool same_player(const char* a, const char* b) {
  for (size_t i = 0; i <= k_hub_name_size; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
  return true;
}

// A strict order, as std::stable_sort requires: equal times give false both ways. 3600 fields with
// fraction 100 beat 3600 with 200, and both beat 3601 with 0.
bool better(const rq_row& a, const rq_row& than) {
  return a.race_fields < than.race_fields || (a.race_fields == than.race_fields && a.fraction < than.fraction);
}

}  // namespace

// ---- the result sender ------------------------------------------------------------------

const rs_state& rs() { return RS; }

int link_sess_online_race() {
  return S.released && S.hub_mode && S.up && hub_is_open() && hub_client().welcomed && S.units >= 2 ? 1 : 0;
}

// One result is held at a time: a new one replaces a result still waiting for its acknowledgement.
// The first send happens here, the repeats come from rs_resend.
void link_sess_result(const link_race_result* record) {
  if (!record || !link_sess_online_race()) return;
  RS.record = *record;
  RS.record.link_options = S.flags;
  RS.pending = 1;
  RS.sends = 0;
  const link_race_result& r = RS.record;
  kt_log_write("[link] ONLINE: records: %s sent to the hub (unit %u, course %u mode %u, %u fields, GO %u, field %u, "
               "checks %u)\n",
               r.kind == k_result_ours ? "our finish" : "our sight of the winner's finish", unsigned(r.unit),
               unsigned(r.course), unsigned(r.game_mode), unsigned(r.race_fields), unsigned(r.go_field),
               unsigned(r.link_field), unsigned(r.checks));
  rs_send();
}

void rs_send() {
  uint8_t d[k_hub_header_size + sizeof(link_race_result)];
  const hub_client_state& hb = hub_client();
  const int n = hub_result_pack(d, hb.client, RS.record, RS.record.link_options);
  if (n > 0 && S.platform) (void)S.platform->send(&hb.hub, d, n);
  RS.last_send_ms = link_sess_now_ms();
  // An attempt counts even when nothing could be packed or sent, so a result is given up after 20
  // attempts in any case, about 6 seconds at 300 ms apart.
  if (++RS.sends >= k_rs_sends_most) RS.pending = 0;
}

void rs_resend(uint32_t now) {
  // The unsigned difference stays right when the millisecond clock wraps past zero.
  if (RS.pending && now - RS.last_send_ms >= k_rs_resend_ms) rs_send();
}

void rs_ack(std::span<const uint8_t> payload) {
  uint8_t kind = 0;
  // An acknowledgement of another kind leaves the pending result waiting.
  if (!RS.pending || hub_result_ack_parse(payload, &kind) != 0 || kind != RS.record.kind) return;
  RS.pending = 0;
  kt_log_write("[link] ONLINE: records: the hub has our result\n");
}

void rs_reset() { RS = rs_state{}; }

// ---- the records request -------------------------------------------------------------------

int rq_merge(const rq_hub* hubs, int count, rq_row out[k_rq_rows_most]) {
  // Every hub's rows, one per player: at most 8 x 20.
  rq_row kept[k_rq_hubs_most * k_rq_rows_most];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const rq_hub& h = hubs[i];
    if (!h.wanted || !h.answered) continue;
    for (int k = 0; k < h.rows_taken; ++k) {
      const rq_row& r = h.rows[k];
      // A player's better row takes the place of the earlier one in the same slot. ANN with 3600
      // fields from the first hub and Ann with 3590 from the second leave one row, 3590, in ANN's
      // slot.
      int at = 0;
      while (at < n && !same_player(kept[at].name, r.name)) ++at;
      if (at == n)
        kept[n++] = r;
      else if (better(r, kept[at]))
        kept[at] = r;
    }
  }
  std::stable_sort(kept, kept + n, better);
  const int shown = std::min(n, k_rq_rows_most);
  std::copy(kept, kept + shown, out);
  return shown;
}

void rq_send() {
  for (int i = 0; i < RQ.hub_count; ++i) {
    const rq_hub& h = RQ.hubs[i];
    if (RQ.state == k_rq_browsing && !h.browsed) rq_browse(h);
    if (RQ.state == k_rq_asking && h.wanted && !h.answered) rq_records(h);
  }
  RQ.last_send_ms = rq_now();
  // Counts rounds, not datagrams; the poll measures the wait from the round's start.
  RQ.sends++;
}

int link_sess_records_fetch(int course, int mode, int rows, int board) {
  if (S.released || S.hub_mode) return -1;
  // An unfinished request is closed through the ops that opened it, before RQ.ops may change.
  rq_close();
  RQ.state = k_rq_idle;
  RQ.ops = S.platform ? S.platform : tql_plat_vorn();
  const link_plat_options* options = S.options ? S.options : link_plat_options_vorn();
  online_settings_record set{};
  if (!online_settings(&set, online_settings_dir())) {
    // The failure is kept as a phase, so that the poll can give the page its message.
    RQ.state = k_rq_not_configured;
    return -1;
  }
  uint32_t address = 0;
  if (hub_resolve(RQ.ops, set.host, &address) != 0) {
    RQ.state = k_rq_unreachable;
    return -1;
  }
  (void)options->set_bind_port(0);
  if (RQ.ops->open(0, 0) != 0) {
    RQ.state = k_rq_unreachable;
    return -1;
  }
  std::memcpy(RQ.key, set.key, sizeof RQ.key);
  std::snprintf(RQ.version, sizeof RQ.version, "%s", link_sess_version_text());
  RQ.course = uint32_t(course);
  RQ.mode = uint32_t(mode);
  RQ.rows = std::clamp(rows, 1, k_rq_rows_most);
  // Too high a board is settled in rq_want, once the hub list is known.
  RQ.board = board < 0 ? 0 : board;
  const tql_addr configured{address, uint16_t(set.port), {0, 0}};
  // The list is reused only for the same configured hub, so a changed host or port leads to fresh
  // browsing.
  const bool reuse = RQ.hubs_known && RQ.hub_count > 0 && RQ.hubs[0].address.address == configured.address &&
                     RQ.hubs[0].address.port == configured.port && rq_now() - RQ.list_ms <= k_rq_list_kept_ms;
  if (reuse) {
    rq_want();
    RQ.state = k_rq_asking;
  } else {
    RQ.hub_count = 1;
    // Cleared until browsing ends, so that a request abandoned halfway leaves no partial list to
    // reuse.
    RQ.hubs_known = 0;
    for (rq_hub& h : RQ.hubs) h = rq_hub{};
    RQ.hubs[0].address = configured;
    RQ.state = k_rq_browsing;
  }
  RQ.sends = 0;
  rq_send();
  return 0;
}

int link_sess_records_poll(link_records_page* page) {
  *page = link_records_page{};
  page->course = RQ.course;
  page->mode = RQ.mode;
  page->board = RQ.board;
  switch (RQ.state) {
    case k_rq_not_configured:
      std::snprintf(page->message, sizeof page->message, "%s", k_not_available);
      return -1;
    case k_rq_unreachable:
    case k_rq_none_answered:
      std::snprintf(page->message, sizeof page->message, "%s", k_unreachable);
      return -1;
    // A finished request is idle as well: the filled page is handed out once, and the caller must
    // keep it.
    case k_rq_idle: return -1;
    default: break;
  }
  // Answers are taken before the clock is looked at, so one that has already arrived prevents a
  // needless resend.
  rq_drain();
  const uint32_t now = rq_now();
  if (RQ.state == k_rq_browsing) {
    bool all = true;
    for (int i = 0; i < RQ.hub_count; ++i) all = all && RQ.hubs[i].browsed;
    if (all) {
      rq_complete_list();
    } else if (now - RQ.last_send_ms > k_rq_browse_round_ms) {
      // Three rounds of 700 ms: a silent hub holds browsing up for about 2.1 seconds.
      if (RQ.sends >= k_rq_rounds_most)
        rq_complete_list();
      else
        rq_send();
    }
    return 0;
  }
  bool all = true;
  int answered = 0;
  for (int i = 0; i < RQ.hub_count; ++i) {
    const rq_hub& h = RQ.hubs[i];
    if (h.wanted && !h.answered) all = false;
    if (h.wanted && h.answered) answered++;
  }
  if (!all) {
    if (now - RQ.last_send_ms <= k_rq_records_round_ms) return 0;
    // After the third round, about 3 seconds in all, the page is built from the hubs that did
    // answer.
    if (RQ.sends < k_rq_rounds_most) {
      rq_send();
      return 0;
    }
  }
  if (answered == 0) {
    rq_close();
    RQ.state = k_rq_none_answered;
    std::snprintf(page->message, sizeof page->message, "%s", k_unreachable);
    return -1;
  }
  build_page(page);
  // Closed before the phase turns idle, since rq_close does nothing in idle.
  rq_close();
  RQ.state = k_rq_idle;
  return 1;
}

void rq_reset() {
  // Closing comes first: wiping RQ would lose the ops and the phase it needs.
  rq_close();
  RQ = rq_state{};
  rs_reset();
}
