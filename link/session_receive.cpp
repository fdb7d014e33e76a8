// Receiving session messages, kind by kind. LAN peers are known by their
// address, as the wire format has it; the host also checks that a unit's
// message comes from that unit's own endpoint, so one member cannot speak
// for another, and keeps a frame from far ahead of its own field out of
// the ring, where it would block the slot of a field still to come.
#include "link/session_receive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/leavers.h"
#include "link/link_session.h"
#include "link/session_record.h"
#include "link/session_routes.h"
#include "link/transport/packets.h"
#include "link/transport/session.h"
#include "runtime/core/log.h"

namespace {

// A frame further than this past this unit's own field is dropped by the
// host: the ring holds 64 fields.
constexpr int32_t k_frame_ahead_most = k_link_ring_fields;

bool lan(const link_session& s) { return s.transport && !s.hub_mode; }

// Sends one message to one endpoint through the platform.
void send_to(const link_session& s, const tql_addr& to, const uint8_t* message, int length) {
  if (s.platform && length > 0) (void)s.platform->send(&to, message, length);
}

bool member_address(const link_session& s, int member, tql_addr* to) {
  return s.transport && tqlink_member_addr(s.transport, member, to);
}

// ---- kind 1: hello (host) -------------------------------------------------------------

void on_hello(link_session& s, const tql_addr& from, std::span<const uint8_t> message) {
  link_msg_hello hello{};
  if (!s.host || link_msg_hello_parse(message, &hello) != 0) return;
  int member = link_sess_member_at(from, 1);
  if (member < 0) return;
  std::span<const uint8_t> text = hello.version.first(std::min(hello.version.size(), k_link_version_most));
  std::span<const uint8_t> raw = link_msg_text_raw(text);
  bool same = hello.protocol == k_link_msg_protocol && raw.size() == std::strlen(s.version) &&
              std::memcmp(raw.data(), s.version, raw.size()) == 0;
  if (same) {
    s.version_checked[member] = 1;
    if (s.up && lan(s)) link_sess_send_start(member);
    return;
  }
  char shown[k_link_version_most + 1];
  link_msg_text_show(shown, sizeof shown, text);
  kt_log_write("[link] the joiner in roster slot %d runs \"%s\" (protocol %u), we run \"%s\" (protocol %u): REFUSED\n",
               member, shown, unsigned(hello.protocol), s.version, unsigned(k_link_msg_protocol));
  if (lan(s)) {
    tql_addr to{};
    uint8_t refusal[k_link_msg_most];
    uint8_t reason = hello.protocol != k_link_msg_protocol ? k_link_refused_protocol : k_link_refused_version;
    int length = link_msg_refused_pack(refusal, uint8_t(s.unit), reason, uint8_t(s.units), s.version);
    if (member_address(s, member, &to)) send_to(s, to, refusal, length);
  }
  s.version_refused = 1;
}

// ---- kind 2: start (joiner) ------------------------------------------------------------

void on_start(link_session& s, std::span<const uint8_t> message) {
  link_msg_start start{};
  if (s.host || s.up || link_msg_start_parse(message, &start) != 0) return;
  if (start.protocol != k_link_msg_protocol) return;
  int own = s.transport ? tqlink_local_player(s.transport) : s.own_member;
  if (!link_msg_start_takeable(start, own)) return;
  s.delay = start.delay;
  s.units = start.units;
  for (int& member : s.unit_member) member = -1;
  for (int i = 0; i < k_link_members; ++i) {
    s.member_unit[i] = start.member_unit[i];
    if (start.member_unit[i]) s.unit_member[start.member_unit[i]] = i;
  }
  s.unit = s.member_unit[own];
  s.flags = start.flags;
  s.up = 1;
}

// ---- kind 3: refused (joiner) -------------------------------------------------------------

void on_refused(link_session& s, std::span<const uint8_t> message) {
  link_msg_refused refused{};
  if (s.host || link_msg_refused_parse(message, &refused) != 0) return;
  char shown[k_link_version_most + 1];
  link_msg_text_show(shown, sizeof shown, refused.version);
  kt_log_write("[link] the host refused us: %s (host runs \"%s\", we run \"%s\")\n",
               refused.reason == k_link_refused_protocol ? "protocol" : "version", shown, s.version);
  s.version_refused = 1;
}

// ---- kinds 4, 9 and 10: from a unit to all ------------------------------------------------

// The sending unit of a message to all, or 0 when it is dropped: the session
// must be up and the sender another unit 1 to N; a LAN host also needs the
// sender to be the unit of the member at the source endpoint. *member is the
// sender's member index (-1 unknown).
int peer_sender(const link_session& s, const tql_addr& from, uint8_t unit, int* member) {
  *member = -1;
  if (!s.up || unit < 1 || unit > s.units || unit > k_link_units_most || unit == s.unit) return 0;
  if (s.host && lan(s)) {
    int at = link_sess_member_at(from, 1);
    if (at < 0 || s.member_unit[at] != unit) return 0;
    *member = at;
    return unit;
  }
  *member = s.unit_member[unit];
  return unit;
}

// The host passes a unit's message on to every other member.
void relay(const link_session& s, std::span<const uint8_t> message, int member) {
  if (s.host && lan(s)) send_star(message.data(), int(message.size()), member);
}

bool newer(uint32_t field, uint32_t than) { return int32_t(field - than) > 0; }

void keep_pre_race(link_unit& u, const link_frame& frame) {
  if (!(frame.flags & k_frame_block) || frame.block[k_block_at_state] >= k_game_state_race_entry) return;
  if (u.pre_race.valid && !newer(frame.field, u.pre_race.field)) return;
  u.pre_race = frame;
}

// The frame as read; it goes into its slot only once it has parsed whole.
link_frame g_arrived;

void on_frame(link_session& s, const tql_addr& from, const link_msg_header& h, std::span<const uint8_t> message) {
  int member = -1;
  int sender = peer_sender(s, from, h.unit, &member);
  if (!sender || h.length < k_link_body_at_block) return;
  link_unit& u = s.units_state[sender];
  if (u.parked) return;
  uint32_t field = tql_get32(message.data() + k_link_frame_at_body + k_link_body_at_field);
  if (s.host && lan(s) && int32_t(field - s.field) > k_frame_ahead_most) return;
  if (s.host) {
    u.last_heard_ms = link_sess_now_ms();
    relay(s, message, member);
  }
  if (!u.latest_valid || newer(field, u.latest_field)) {
    u.latest_field = field;
    u.latest_valid = 1;
  }
  link_frame& slot = u.ring[field % k_link_ring_fields];
  if (slot.valid && (slot.field == field || newer(slot.field, field))) return;
  if (link_msg_frame_parse(message, &g_arrived) != k_link_body_taken) return;
  slot = g_arrived;
  keep_pre_race(u, slot);
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.modern_wanted && n.modern_frame) n.modern_frame(sender, &slot);
}

void on_clock(link_session& s, const tql_addr& from, const link_msg_header& h, std::span<const uint8_t> message) {
  int member = -1;
  int sender = peer_sender(s, from, h.unit, &member);
  if (!sender) return;
  relay(s, message, member);
  int32_t value = 0;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (!s.modern_wanted || !link_msg_clock_entry(message, s.unit, &value) || value == k_link_clock_none) return;
  if (n.modern_clock) n.modern_clock(sender, double(value) / 1024.0);
}

void on_keepalive(link_session& s, const tql_addr& from, const link_msg_header& h, std::span<const uint8_t> message) {
  int member = -1;
  int sender = peer_sender(s, from, h.unit, &member);
  if (!sender) return;
  relay(s, message, member);
  link_unit& u = s.units_state[sender];
  uint32_t now = link_sess_now_ms();
  u.last_keepalive_ms = now | 1;
  if (s.host) u.last_heard_ms = now;
  const link_sess_neighbours& n = link_sess_neighbours_in_use();
  if (s.modern_wanted && n.modern_keepalive) n.modern_keepalive(sender);
}

// ---- kind 5: lobby query (host) ------------------------------------------------------------

// Whether an asker's answers all lie 1,000 ms or more back.
bool asker_idle(const link_asker& a, uint32_t now) {
  if (a.count == 0) return true;
  uint32_t newest = a.answered_ms[(a.next + k_link_answers_per_window - 1) % k_link_answers_per_window];
  return now - newest >= k_link_answer_window_ms;
}

// 1 when the asker may have another answer now (and it is counted): fewer
// than 4 answers in the last 1,000 ms.
bool answer_allowed(link_session& s, uint32_t address, uint32_t now) {
  link_asker* asker = nullptr;
  link_asker* idle = nullptr;
  for (link_asker& a : s.askers) {
    if (a.count && a.address == address) {
      asker = &a;
      break;
    }
    if (!idle && asker_idle(a, now)) idle = &a;
  }
  if (!asker) {
    // A new asker takes a slot whose answers have all aged; with none, no answer.
    if (!idle) return false;
    *idle = link_asker{};
    idle->address = address;
    asker = idle;
  }
  if (asker->count == k_link_answers_per_window && now - asker->answered_ms[asker->next] < k_link_answer_window_ms)
    return false;
  asker->answered_ms[asker->next] = now;
  asker->next = uint8_t((asker->next + 1) % k_link_answers_per_window);
  if (asker->count < k_link_answers_per_window) asker->count++;
  return true;
}

void on_lobby_query(link_session& s, const tql_addr& from) {
  if (!s.host || !s.lobby_mode || !s.platform) return;
  if (!answer_allowed(s, from.address, link_sess_now_ms())) return;
  link_msg_answer answer{};
  answer.present = uint8_t(s.transport ? tqlink_player_count(s.transport) : 0);
  answer.seats = uint8_t(s.seats);
  answer.busy = s.up || (s.transport && tqlink_get_state(s.transport) == k_tqlink_connected) ? 1 : 0;
  answer.session_id = s.lobby_session_id;
  std::snprintf(answer.name, sizeof answer.name, "%s", link_sess_hostname());
  std::snprintf(answer.version, sizeof answer.version, "%s", s.version);
  uint8_t message[k_link_msg_most];
  int length = link_msg_answer_pack(message, uint8_t(s.unit), answer);
  send_to(s, from, message, length);
}

// ---- kind 7: park notice (joiner) ------------------------------------------------------------

link_msg_park g_park;  // the notice being read, with its ghost frame

void on_park(link_session& s, const link_msg_header& h, std::span<const uint8_t> message) {
  if (s.host || !s.up || link_msg_park_parse(message, &g_park) != 0) return;
  int unit = g_park.unit;
  if (unit < 1 || unit > s.units || unit > k_link_units_most || unit == s.unit) return;
  if (s.hub_mode && h.unit != unit) s.deciding_unit = h.unit;
  link_unit& u = s.units_state[unit];
  if (u.parked && !u.provisional) return;
  u.park_frame = g_park.ghost;
  // A block the notice does not hold whole leaves the ghost without one.
  if (g_park.body != k_link_body_taken) u.park_frame.flags &= uint8_t(~k_frame_block);
  u.park_field = g_park.park_field;
  u.ghost_clocks = 0;
  bool has_block = u.park_frame.flags & k_frame_block;
  if (has_block) ghost_clocks_detect(unit);
  if (!u.parked) {
    u.parked = 1;
    if (s.hub_mode && has_block && u.park_frame.block[k_block_at_state] < k_game_state_race_entry)
      u.out_of_roster = 1;
    kt_log_write("[link] unit %d left after field %u: parked (LEAVER PARK%s%s), the ring stays up\n", unit,
                 u.park_field, u.out_of_roster ? ", before its race: out of the roster" : "",
                 u.ghost_clocks ? ", its countdowns go on" : "");
  } else {
    u.provisional = 0;
    kt_log_write("[link] unit %d: the ghost is now the one unit %d parked it with (after field %u)\n", unit,
                 int(h.unit), u.park_field);
  }
}

// ---- kind 8: session over (joiner) ------------------------------------------------------------

void on_over(link_session& s) {
  if (s.host || !s.up || s.dissolve) return;
  s.dissolve = 1;
  kt_log_write(
      "[link] the host ended the session after the race (a leaver was parked, or the session re-syncs: WP "
      "RESYNC): the ring is cut\n");
}

}  // namespace

void handle_ls(const tql_addr& from, std::span<const uint8_t> received) {
  link_session& s = S;
  link_msg_header h{};
  if (link_msg_header_parse(received, &h) != 0) return;
  std::span<const uint8_t> message = link_msg_extent(received, h);
  switch (h.kind) {
    case k_link_msg_hello: return on_hello(s, from, message);
    case k_link_msg_start: return on_start(s, message);
    case k_link_msg_refused: return on_refused(s, message);
    case k_link_msg_frame: return on_frame(s, from, h, message);
    case k_link_msg_lobby_query: return on_lobby_query(s, from);
    case k_link_msg_park: return on_park(s, h, message);
    case k_link_msg_over: return on_over(s);
    case k_link_msg_clock: return on_clock(s, from, h, message);
    case k_link_msg_keepalive: return on_keepalive(s, from, h, message);
    default: return;  // kinds 0 and 6 are not for a receiver here
  }
}

void link_sess_send_start(int member) {
  const link_session& s = S;
  tql_addr to{};
  if (!member_address(s, member, &to)) return;
  link_msg_start start{};
  start.protocol = k_link_msg_protocol;
  start.delay = uint8_t(s.delay);
  start.units = uint8_t(s.units);
  for (int i = 0; i < k_link_members; ++i) start.member_unit[i] = uint8_t(s.member_unit[i]);
  start.flags = s.flags;
  uint8_t message[k_link_start_size];
  int length = link_msg_start_pack(message, uint8_t(s.unit), start);
  send_to(s, to, message, length);
}
