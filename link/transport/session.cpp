// The link transport's sessions: the instance record, the handling of each
// packet type as it arrives, the timers that announce, roster, ping and
// give up on silence, and the frames' send and in-order hand-over.
//
// Times are milliseconds of the platform clock in 32 bits, compared by
// differences so that the clock's wrap changes nothing.
#include "link/transport/session.h"

#include <cstring>

namespace {

// Paces every packet a lobby machine sends on its own account: DISCOVER while searching or
// hosting, a repeated HELLO while joining, KEEPALIVE once accepted.
constexpr uint32_t k_announce_every_ms = 500;
constexpr uint32_t k_roster_every_ms = 500;
// Long enough for about six HELLOs at the 500 ms pace, so a single lost HELLO or ACCEPT does not
// end a join.
constexpr uint32_t k_join_give_up_ms = 3000;
// Applied to a guest's host in the lobby, to each member on the host, and to the session as a
// whole once connected. It must stay well above the roster and ping periods, whose packets are the
// regular signs of life.
constexpr uint32_t k_silence_ms = 5000;
constexpr uint32_t k_ping_every_ms = 1000;
constexpr uint32_t k_keepalive_after_ms = 5000;
// Own frames come back to the owner after a complete round of the others'
// frames, or after this long at the latest, so one stalled member cannot
// hold them back.
constexpr uint32_t k_own_frame_wait_ms = 25;
constexpr uint8_t k_hello_protocol = 1;
constexpr int k_players_min = 2;

}  // namespace

// One slot of the member table. The slot number is the member index, so slot 0 is the host on
// every machine. A guest learns the other guests from rosters, which carry no addresses, so on a
// guest only slot 0 has an endpoint.
struct tql_member {
  uint8_t present;
  uint8_t ready;
  uint8_t car;
  uint8_t tag;
  char name[k_tql_name_size];
  tql_addr endpoint;
  // Kept by the host only, for its guests; a guest tracks its host through the instance's own
  // last_heard.
  uint32_t last_heard;
};

// The whole state of one transport, in memory the caller provides. tqlink_init clears it with
// memset and no constructor runs, so every field must be of a type for which all-zero bytes are a
// valid value.
struct tqlink_instance {
  tqlink_config config;
  // Idle, lobby, connected or lost. No packet or timer leads out of lost; only tqlink_start_lan,
  // tqlink_shutdown or a new tqlink_init does.
  int32_t state;
  int32_t local;  // k_tqlink_no_index, the host's 0, or a guest's 1 to 7
  // Players including the host, 2 to 8. It starts as the configured number; a guest takes the
  // host's value from ACCEPT and ROSTER.
  uint8_t expected;
  uint8_t in_session;  // hosting, or a host chosen to join
  uint8_t accepted;    // a guest whose host sent ACCEPT
  // While this is 0 the next roster is taken whatever its sequence number, since last_roster_seq
  // means nothing yet.
  uint8_t roster_seen;
  uint16_t last_roster_seq;
  uint32_t nonce;
  // This machine's own random id until it picks a host, then the host's. DISCOVERs with the same
  // id are ignored, which filters out the machine's own broadcasts.
  uint64_t session_id;
  tql_member members[k_tqlink_members];
  // Kept apart from the member table, which clear_members and each roster overwrite.
  uint8_t own_ready;
  uint8_t reject_reason;
  uint16_t packet_counter;  // the sequence number of the next packet other than DATA
  uint16_t frame_counter;   // the number of the next frame sent
  // The last two frames sent: history[newest] the previous frame, the other
  // slot the frame two back, so that a send moves neither.
  uint8_t history[2][k_tql_frame_max];
  // 0 marks a slot without a frame; the packer then gets an empty span and leaves that frame out.
  uint16_t history_length[2];
  uint8_t newest;
  uint32_t next_announce;
  uint32_t next_roster;
  uint32_t join_start;
  uint32_t last_heard;  // from the session
  uint32_t next_ping;
  uint32_t last_sent;
  uint32_t rtt_ms;
  tql_jitter jitter[k_tqlink_members];
  uint8_t delivered_mask;  // bit j: a frame of member j handed over since the last own one
  uint32_t last_own_handover;
  uint16_t bound_port;
  // Holds the datagram being handled. The spans in an arrival point into it, so nothing may keep
  // them past the next receive.
  uint8_t inbound[k_tql_buffer_size];
  // Shared by all the send functions: each packs and sends before another may pack. The relay in
  // on_data sends from inbound instead.
  uint8_t outbound[k_tql_buffer_size];
  uint8_t two_back[k_tql_frame_max];
};

namespace {

// ---- time, randomness, datagrams --------------------------------------------------

uint32_t now_ms(const tqlink_instance* inst) { return uint32_t(inst->config.ops->now()); }
// The signed difference puts t in the past or the future across the clock's wrap. With now
// 4294967000 and a period of 500, t wraps to 204; now - t reads as -500, so it has not come, while
// at now 210 it is 6 and has. This holds for times less than 2^31 ms apart, about 24 days.
bool has_come(uint32_t now, uint32_t t) { return int32_t(now - t) >= 0; }
// Strictly more than d, so a silence of exactly 5000 ms is still tolerated. `since` must not lie
// ahead of `now`: one millisecond ahead gives 4294967295 and counts as long passed.
bool passed(uint32_t now, uint32_t since, uint32_t d) { return now - since > d; }

// Exactly 4 bytes are asked for because the platform row applies its nonce bias to that length
// alone. The little-endian read matches the bias, where the top bit of the last byte means at
// least 2^31.
uint32_t draw_nonce(tqlink_instance* inst) {
  uint8_t bytes[4] = {};
  inst->config.ops->rand(bytes, 4);
  return tql_get32(bytes);
}

// Session ids come from the unpredictable source where the row has one, so
// that no machine can guess another's session.
uint64_t draw_session_id(tqlink_instance* inst) {
  uint8_t bytes[8] = {};
  const tql_plat_ops* ops = inst->config.ops;
  // The fallback covers both a row with an empty slot and a source that fails. Eight bytes from
  // rand take no nonce bias.
  if (!ops->rand_unpredictable || ops->rand_unpredictable(bytes, 8) != 0) ops->rand(bytes, 8);
  return tql_get64(bytes);
}

// The hooks count only as a pair; with just one of them set, both directions go through the
// platform socket.
bool hooked(const tqlink_instance* inst) { return inst->config.send && inst->config.recv; }

int send_datagram(tqlink_instance* inst, const tql_addr& to, const uint8_t* bytes, int length) {
  // Pack functions return -1 on failure, and their result is passed here unchecked, so this test
  // keeps a failed pack from being sent.
  if (length <= 0) return -1;
  if (hooked(inst)) return inst->config.send(inst->config.context, &to, bytes, length);
  return inst->config.ops->send(&to, bytes, length);
}

int receive_datagram(tqlink_instance* inst, tql_addr* from) {
  if (hooked(inst))
    return inst->config.recv(inst->config.context, from, inst->inbound, int(sizeof inst->inbound));
  return inst->config.ops->recv(from, inst->inbound, int(sizeof inst->inbound));
}

// Compares the two fields rather than the raw bytes, so the spare bytes of tql_addr play no part.
bool same_endpoint(const tql_addr& a, const tql_addr& b) { return a.address == b.address && a.port == b.port; }

uint8_t sender_byte(const tqlink_instance* inst) {
  return inst->local < 0 ? k_tql_no_index : uint8_t(inst->local);
}

// Each packet other than DATA takes one number, and 65535 is followed by 0. A packet sent to
// several guests is packed once and shares its number.
uint16_t next_seq(tqlink_instance* inst) { return inst->packet_counter++; }

// ---- members ----------------------------------------------------------------------

bool is_host(const tqlink_instance* inst) { return inst->in_session && inst->local == k_tqlink_host; }
// True from the moment a host is chosen, before it has answered. Handlers that need an assigned
// index must therefore also test `accepted`.
bool is_guest(const tqlink_instance* inst) { return inst->in_session && inst->local != k_tqlink_host; }

// Counts this machine too once it has an entry: 0 while searching, 1 for a lone host, and 1 for a
// guest still waiting for ACCEPT, whose only entry is the host.
int members_present(const tqlink_instance* inst) {
  int count = 0;
  for (const tql_member& m : inst->members) count += m.present ? 1 : 0;
  return count;
}

// The first present member 1 to 7, other than this machine, at the endpoint;
// -1 when there is none.
int member_at(const tqlink_instance* inst, const tql_addr& from) {
  // Useful on the host only, since guests hold no endpoints for one another. Slot 0 is left out
  // because it is the host itself.
  for (int i = 1; i < k_tqlink_members; ++i) {
    const tql_member& m = inst->members[i];
    if (i != inst->local && m.present && same_endpoint(m.endpoint, from)) return i;
  }
  return -1;
}

bool from_host(const tqlink_instance* inst, const tql_addr& from) {
  return inst->members[0].present && same_endpoint(inst->members[0].endpoint, from);
}

// Also wipes the host's endpoint, which a guest needs for everything it sends; take_roster saves
// it beforehand.
void clear_members(tqlink_instance* inst) { std::memset(inst->members, 0, sizeof inst->members); }

// A name from the wire: at most 15 characters up to the first NUL, bytes a
// text line cannot show turned into '?', always terminated.
void copy_peer_name(char* to, const char* from) {
  size_t i = 0;
  for (; i + 1 < k_tql_name_size && from[i] != 0; ++i) {
    uint8_t c = uint8_t(from[i]);
    to[i] = c >= 0x20 && c <= 0x7E ? char(c) : '?';
  }
  std::memset(to + i, 0, k_tql_name_size - i);
}

// Leaves endpoint and last_heard alone: the sending and silence loops skip this machine's slot, so
// neither is read for it.
void set_own_entry(tqlink_instance* inst, int i) {
  tql_member& m = inst->members[i];
  m.present = 1;
  m.ready = inst->own_ready;
  m.car = inst->config.car;
  m.tag = inst->config.tag;
  std::memcpy(m.name, inst->config.name, k_tql_name_size);
}

// ---- packets out ------------------------------------------------------------------

std::span<uint8_t> outbound(tqlink_instance* inst) { return inst->outbound; }

// Send results are ignored, so one unreachable guest does not keep the packet from the rest.
// `except` lets the relay leave out the member a frame came from.
void send_to_guests(tqlink_instance* inst, const uint8_t* bytes, int length, int except = -1) {
  for (int i = 1; i < k_tqlink_members; ++i)
    if (i != inst->local && i != except && inst->members[i].present)
      send_datagram(inst, inst->members[i].endpoint, bytes, length);
}

void send_bare(tqlink_instance* inst, const tql_addr& to, uint8_t type) {
  int length = tql_header_pack(outbound(inst), type, sender_byte(inst), next_seq(inst));
  send_datagram(inst, to, inst->outbound, length);
}

// The host to every guest, a guest to the host.
void send_bare_to_session(tqlink_instance* inst, uint8_t type) {
  if (inst->local == k_tqlink_host) {
    int length = tql_header_pack(outbound(inst), type, sender_byte(inst), next_seq(inst));
    send_to_guests(inst, inst->outbound, length);
  } else {
    send_bare(inst, inst->members[0].endpoint, type);
  }
}

void send_reject(tqlink_instance* inst, const tql_addr& to, uint8_t reason) {
  int length = tql_reject_pack(outbound(inst), sender_byte(inst), next_seq(inst), reason);
  send_datagram(inst, to, inst->outbound, length);
}

// Sends sender byte 255 even for an accepted guest announcing a new car, because the host
// recognises a known guest by its endpoint. The session id must already be the host's, or the host
// drops the packet.
void send_hello(tqlink_instance* inst, const tql_addr& to) {
  tql_hello hello{};
  hello.protocol = k_hello_protocol;
  hello.tag = inst->config.tag;
  std::memcpy(hello.name, inst->config.name, k_tql_name_size);
  hello.car = inst->config.car;
  hello.session_id = inst->session_id;
  int length = tql_hello_pack(outbound(inst), k_tql_no_index, next_seq(inst), hello);
  send_datagram(inst, to, inst->outbound, length);
}

// Slot i must already hold the guest's endpoint, since the answer goes there.
void send_accept(tqlink_instance* inst, int i) {
  tql_accept accept{};
  accept.tag = inst->config.tag;
  std::memcpy(accept.name, inst->config.name, k_tql_name_size);
  accept.car = inst->config.car;
  accept.index = uint8_t(i);
  accept.session_id = inst->session_id;
  accept.expected = inst->expected;
  int length = tql_accept_pack(outbound(inst), sender_byte(inst), next_seq(inst), accept);
  send_datagram(inst, inst->members[i].endpoint, inst->outbound, length);
}

void send_roster(tqlink_instance* inst, uint32_t now) {
  tql_roster roster{};
  // With a manual lock the lobby's rosters carry 0, which no guest can match against the number of
  // members listed. Guests thus stay in the lobby until tqlink_lock_session has set the host to
  // connected.
  roster.expected = !inst->config.manual_lock || inst->state == k_tqlink_connected ? inst->expected : 0;
  for (int i = 0; i < k_tqlink_members; ++i) {
    const tql_member& m = inst->members[i];
    if (!m.present) continue;
    // Entries are packed without gaps and each names its own index: members 0 and 3 become entries
    // 0 and 1, a packet of 12 + 2 x 20 = 52 bytes.
    tql_roster_entry& e = roster.entries[roster.count++];
    e.index = uint8_t(i);
    e.car = m.car;
    e.tag = m.tag;
    e.ready = m.ready;
    std::memcpy(e.name, m.name, k_tql_name_size);
  }
  int length = tql_roster_pack(outbound(inst), sender_byte(inst), next_seq(inst), roster);
  send_to_guests(inst, inst->outbound, length);
  // Any roster, timed or caused by a change, puts the next timed one off by a full period.
  inst->next_roster = now + k_roster_every_ms;
}

void broadcast_discover(tqlink_instance* inst) {
  tql_discover d{};
  d.open = 0;
  d.car = inst->config.car;
  d.nonce = inst->nonce;
  std::memcpy(d.name, inst->config.name, k_tql_name_size);
  d.session_id = inst->session_id;
  d.hosting = is_host(inst) ? 1 : 0;
  d.expected = inst->expected;
  d.present = uint8_t(members_present(inst));
  int length = tql_discover_pack(outbound(inst), 0, next_seq(inst), d);
  tql_addr everyone{};
  everyone.address = k_tql_broadcast;
  // The broadcast goes to this machine's own configured port number, so only peers listening on
  // that port hear it.
  everyone.port = inst->bound_port;
  send_datagram(inst, everyone, inst->outbound, length);
}

// With `to` null the packet goes to the session: every guest from the host, or the host from a
// guest. A PONG names its target so that only the pinging machine gets its clock value back.
void send_ping(tqlink_instance* inst, uint8_t type, const tql_addr* to, uint32_t time) {
  int length = tql_ping_pack(outbound(inst), type, sender_byte(inst), next_seq(inst), time);
  if (to)
    send_datagram(inst, *to, inst->outbound, length);
  else if (inst->local == k_tqlink_host)
    send_to_guests(inst, inst->outbound, length);
  else
    send_datagram(inst, inst->members[0].endpoint, inst->outbound, length);
}

// ---- roles ------------------------------------------------------------------------

void become_host(tqlink_instance* inst) {
  // The session id stays as drawn: the DISCOVERs already sent carried it, and guests quote it in
  // their HELLO.
  inst->in_session = 1;
  inst->local = k_tqlink_host;
  set_own_entry(inst, k_tqlink_host);
}

// Also serves a lone host giving way and an unaccepted guest changing hosts, so it resets
// everything the earlier role set: the index, the member table and the start of the join wait.
void become_joining_guest(tqlink_instance* inst, const tql_addr& host, const tql_discover& d, uint32_t now) {
  inst->in_session = 1;
  inst->accepted = 0;
  inst->local = k_tqlink_no_index;
  inst->join_start = now;
  clear_members(inst);
  tql_member& m = inst->members[0];
  m.present = 1;
  m.endpoint = host;
  m.car = d.car;
  copy_peer_name(m.name, d.name);
  // Must come before send_hello, which copies this id into the packet.
  inst->session_id = d.session_id;
  send_hello(inst, host);
}

// A guest whose join or whose host went quiet searches afresh.
void return_to_searching(tqlink_instance* inst, uint32_t now) {
  inst->nonce = draw_nonce(inst);
  // A fresh id is required here: the current one is the old host's, and on_discover would ignore
  // that host's later announcements as the machine's own.
  inst->session_id = draw_session_id(inst);
  inst->local = k_tqlink_no_index;
  inst->in_session = 0;
  inst->accepted = 0;
  inst->roster_seen = 0;
  inst->expected = inst->config.players;
  clear_members(inst);
  inst->last_heard = now;
  // Due at once, so the next pass of lobby_timers broadcasts the search.
  inst->next_announce = now;
}

// Used in the lobby only; a connected session ends instead of shrinking. The remaining guests
// learn of it from the roster, and the slot is free for the next HELLO.
void remove_member(tqlink_instance* inst, int i, uint32_t now) {
  inst->members[i].present = 0;
  inst->members[i].ready = 0;
  send_roster(inst, now);
}

// ---- packets in -------------------------------------------------------------------

struct arrival {
  tql_header header;
  tql_addr from;
  std::span<const uint8_t> datagram;
  std::span<const uint8_t> payload;
  uint32_t now;
};

int lowest_free_index(const tqlink_instance* inst) {
  // `expected` counts the host, so indexes stop one short of it: with 4 players and members 1 and
  // 3 present the result is 2, and with 2 players only index 1 can be given.
  for (int i = 1; i < inst->expected && i < k_tqlink_members; ++i)
    if (!inst->members[i].present) return i;
  return -1;
}

void on_hello(tqlink_instance* inst, const arrival& a) {
  if (inst->in_session && !is_host(inst)) return;
  if (inst->state != k_tqlink_lobby && inst->state != k_tqlink_connected) return;
  tql_hello hello{};
  if (tql_hello_parse(a.payload, &hello) != 0) return;
  // Checked before the session id, so a peer with another protocol gets a reason whichever session
  // it asked for.
  if (hello.protocol != k_hello_protocol) return send_reject(inst, a.from, k_tql_reject_protocol);
  if (hello.session_id != inst->session_id) return;
  // A HELLO quoting this machine's session id means the sender has already chosen it as host,
  // perhaps before it saw the sender's own DISCOVER. That settles the election.
  if (!inst->in_session) become_host(inst);
  int j = member_at(inst, a.from);
  // A repeated HELLO keeps its index and is answered again, since the first ACCEPT may have been
  // lost. It is also how a guest's car change reaches the host.
  if (j >= 0) {
    inst->members[j].last_heard = a.now;
    inst->members[j].car = hello.car;
  } else {
    j = lowest_free_index(inst);
    if (j < 0) return send_reject(inst, a.from, k_tql_reject_full);
    tql_member& m = inst->members[j];
    // Clears what an earlier member left in the slot, above all its ready flag.
    m = tql_member{};
    m.present = 1;
    m.endpoint = a.from;
    m.car = hello.car;
    m.tag = hello.tag;
    copy_peer_name(m.name, hello.name);
    m.last_heard = a.now;
  }
  send_accept(inst, j);
  send_roster(inst, a.now);
  if (!inst->config.manual_lock && inst->state == k_tqlink_lobby && members_present(inst) == inst->expected) {
    inst->state = k_tqlink_connected;
    // HELLOs do not refresh the session's last_heard, so without this the 5-second silence test
    // could end the session as soon as it connects.
    inst->last_heard = a.now;
  }
}

void on_accept(tqlink_instance* inst, const arrival& a) {
  if (!is_guest(inst) || !from_host(inst, a.from)) return;
  tql_accept accept{};
  if (tql_accept_parse(a.payload, &accept) != 0) return;
  // The session id shuts out a late ACCEPT from another session of the same host. The index range
  // matters because `local` indexes the member and jitter arrays.
  if (accept.session_id != inst->session_id || accept.index < 1 || accept.index >= k_tqlink_members) return;
  inst->last_heard = a.now;
  // A repeated ACCEPT proves the host is alive but changes nothing else, so an index once assigned
  // stays fixed.
  if (inst->accepted) return;
  inst->accepted = 1;
  inst->local = accept.index;
  // The next roster is then taken whatever its number, as this host's numbering has no relation to
  // an earlier host's.
  inst->roster_seen = 0;
  if (accept.expected >= k_players_min && accept.expected <= k_tqlink_members) inst->expected = accept.expected;
  tql_member& host = inst->members[0];
  host.tag = accept.tag;
  host.car = accept.car;
  copy_peer_name(host.name, accept.name);
  set_own_entry(inst, inst->local);
}

void on_reject(tqlink_instance* inst, const arrival& a) {
  // A REJECT counts only while the guest waits for its answer; after ACCEPT a late one is ignored.
  if (!is_guest(inst) || inst->accepted || !from_host(inst, a.from)) return;
  uint8_t reason = 0;
  if (tql_reject_parse(a.payload, &reason) == 0) inst->reject_reason = reason;
  inst->state = k_tqlink_lost;
}

void on_ready(tqlink_instance* inst, const arrival& a) {
  if (!is_host(inst)) return;
  int j = member_at(inst, a.from);
  if (j < 0) return;
  inst->members[j].last_heard = a.now;
  inst->last_heard = a.now;
  // A repeated READY refreshes the times but does not cause another roster.
  if (inst->members[j].ready) return;
  inst->members[j].ready = 1;
  send_roster(inst, a.now);
}

// PING, PONG: only in a connected session, from a member (the host's view)
// or from the host (an accepted guest's).
bool heard_from_session(tqlink_instance* inst, const arrival& a) {
  if (is_host(inst)) {
    int j = member_at(inst, a.from);
    if (j < 0) return false;
    // Refreshes only the member's own time; the calling handler sets the session's last_heard.
    inst->members[j].last_heard = a.now;
    return true;
  }
  return is_guest(inst) && inst->accepted && from_host(inst, a.from);
}

void on_ping(tqlink_instance* inst, const arrival& a) {
  if (inst->state != k_tqlink_connected) return;
  uint32_t time = 0;
  // The parse comes first, so a PING too short to read does not count as a sign of life.
  if (tql_ping_parse(a.payload, &time) != 0 || !heard_from_session(inst, a)) return;
  send_ping(inst, k_tql_pong, &a.from, time);
  inst->last_heard = a.now;
}

void on_pong(tqlink_instance* inst, const arrival& a) {
  if (inst->state != k_tqlink_connected) return;
  uint32_t time = 0;
  if (tql_ping_parse(a.payload, &time) != 0 || !heard_from_session(inst, a)) return;
  inst->last_heard = a.now;
  // `time` is this machine's own clock echoed back, so the clocks need not agree: sent at 119965
  // and answered at 120000 gives 35 ms. On a host each guest's PONG overwrites the value, leaving
  // the latest answer.
  inst->rtt_ms = a.now - time;
}

void on_bye(tqlink_instance* inst, const arrival& a) {
  if (is_guest(inst)) {
    if (inst->accepted && from_host(inst, a.from)) inst->state = k_tqlink_lost;
    return;
  }
  if (!is_host(inst)) return;
  int j = member_at(inst, a.from);
  if (j < 0) return;
  // In the lobby the guest just leaves its place. Once connected, any member's departure ends the
  // session for the host.
  if (inst->state == k_tqlink_lobby) remove_member(inst, j, a.now);
  else if (inst->state == k_tqlink_connected) inst->state = k_tqlink_lost;
}

// An accepted guest sends this every 500 ms in the lobby, which keeps host_timers from removing
// it.
void on_keepalive(tqlink_instance* inst, const arrival& a) {
  if (is_host(inst)) {
    int j = member_at(inst, a.from);
    if (j < 0) return;
    inst->members[j].last_heard = a.now;
    inst->last_heard = a.now;
  } else if (is_guest(inst) && inst->accepted && from_host(inst, a.from)) {
    inst->last_heard = a.now;
  }
}

// A frame into member j's buffer, with the earlier frames the packet carries
// again filling any gap the network left.
void take_frames(tqlink_instance* inst, int j, const arrival& a) {
  tql_vnidata data;
  if (tql_vnidata_parse(a.payload, &data) != 0) return;
  tql_jitter* jb = &inst->jitter[j];
  uint16_t seq = a.header.seq;
  if (!data.prev.empty()) {
    // The cast wraps the number: the frame before 0 is 65535. If packets 7 and 8 are lost, packet
    // 9 supplies 8 from its previous frame and 7 from its trailer before its own frame goes in.
    tql_jitter_insert_redundant(jb, uint16_t(seq - 1), data.prev.data(), int(data.prev.size()));
    size_t length = 0;
    if (tql_vnidata_parse_prev2(a.payload, inst->two_back, length) == k_tql_prev2_decoded)
      tql_jitter_insert_redundant(jb, uint16_t(seq - 2), inst->two_back, int(length));
  }
  tql_jitter_insert(jb, seq, data.frame.data(), int(data.frame.size()), a.now);
  inst->last_heard = a.now;
}

// LAN peers are known by their address alone, so the host takes and relays
// a frame only when its sender byte names the member at its source: no
// member can speak for another.
void on_data(tqlink_instance* inst, const arrival& a) {
  if (inst->state != k_tqlink_connected) return;
  int j;
  if (is_host(inst)) {
    j = member_at(inst, a.from);
    if (j < 0 || a.header.sender != j) return;
    inst->members[j].last_heard = a.now;
    // The datagram is relayed unchanged, so its sender byte and frame number still name the member
    // who made it. Member j is left out, as it has the frame already.
    send_to_guests(inst, a.datagram.data(), int(a.datagram.size()), j);
  } else {
    if (!is_guest(inst) || !inst->accepted || !from_host(inst, a.from)) return;
    // Every DATA packet reaches a guest from the host's address, so only the sender byte tells
    // whose frame it is. The range test keeps it a valid index into the jitter buffers and also
    // drops 255.
    j = a.header.sender;
    if (j >= k_tqlink_members || j == inst->local) return;
  }
  take_frames(inst, j, a);
}

void on_discover(tqlink_instance* inst, const arrival& a) {
  if (inst->state != k_tqlink_lobby) return;
  tql_discover d{};
  // An equal id means the machine's own broadcast has come back, or its chosen host is announcing
  // the session already being joined.
  if (tql_discover_parse(a.payload, &d) != 0 || d.session_id == inst->session_id) return;
  bool joinable_host = d.hosting && d.open == 0;
  // Two searching machines elect a host by nonce: with 500 here and 900 there, this one joins, and
  // the other becomes host when it sees 500.
  if (!inst->in_session && !d.hosting) {
    // A tie decides nothing; the new nonce goes out with the next DISCOVER. Two machines with the
    // join bias draw 0 each time and so keep waiting for a real host.
    if (d.nonce == inst->nonce) inst->nonce = draw_nonce(inst);
    else if (d.nonce > inst->nonce) become_joining_guest(inst, a.from, d, a.now);
    else become_host(inst);
  } else if (!inst->in_session) {
    if (joinable_host) become_joining_guest(inst, a.from, d, a.now);
  } else if (is_host(inst)) {
    // A lone host gives way to another host.
    if (members_present(inst) < 2 && joinable_host) become_joining_guest(inst, a.from, d, a.now);
  } else if (!inst->accepted && joinable_host && !from_host(inst, a.from)) {
    become_joining_guest(inst, a.from, d, a.now);
  }
}

void take_roster(tqlink_instance* inst, const tql_roster& roster, const arrival& a) {
  // Saved because the roster replaces the whole table but carries no addresses; without it the
  // guest could no longer reach or recognise its host.
  tql_addr host = inst->members[0].endpoint;
  clear_members(inst);
  for (int e = 0; e < roster.count; ++e) {
    const tql_roster_entry& entry = roster.entries[e];
    // The packet parser bounds the number of entries but not the index inside each, so it is
    // checked before it selects a slot.
    if (entry.index >= k_tqlink_members) continue;
    tql_member& m = inst->members[entry.index];
    m.present = 1;
    m.ready = entry.ready;
    m.car = entry.car;
    m.tag = entry.tag;
    copy_peer_name(m.name, entry.name);
  }
  inst->members[0].endpoint = host;
  // A 0, sent while the host has not fixed the number, leaves the present value as it is.
  if (roster.expected >= k_players_min && roster.expected <= k_tqlink_members) inst->expected = roster.expected;
  inst->roster_seen = 1;
  inst->last_roster_seq = a.header.seq;
  inst->last_heard = a.now;
}

void on_roster(tqlink_instance* inst, const arrival& a) {
  if (!is_guest(inst) || inst->local <= 0 || !inst->accepted || !from_host(inst, a.from)) return;
  // The signed 16-bit difference orders numbers across the wrap: after 65534, number 2 is 4 ahead
  // and is taken, while after 10, number 8 gives -2 and is dropped. A duplicate gives 0 and is
  // dropped too.
  if (inst->roster_seen && int16_t(uint16_t(a.header.seq - inst->last_roster_seq)) <= 0) return;
  tql_roster roster{};
  if (tql_roster_parse(a.payload, &roster) != 0) return;
  take_roster(inst, roster, a);
  int present = members_present(inst);
  // The host no longer lists this guest, for instance after finding it silent, so the guest stops
  // at once instead of waiting out the silence limit.
  if (!inst->members[inst->local].present) {
    inst->state = k_tqlink_lost;
  } else if (inst->state == k_tqlink_lobby && roster.expected >= k_players_min && roster.expected == present) {
    // This is a guest's only way into the connected state: the host's announced number must equal
    // the members it lists.
    inst->state = k_tqlink_connected;
  } else if (inst->state == k_tqlink_connected && present < inst->expected) {
    // A shorter roster in a connected session means a member is gone, and play does not go on with
    // fewer.
    inst->state = k_tqlink_lost;
  }
}

void handle(tqlink_instance* inst, int length, const tql_addr& from, uint32_t now) {
  arrival a{};
  a.datagram = std::span<const uint8_t>(inst->inbound, size_t(length));
  if (tql_header_parse(a.datagram, &a.header) != 0) return;
  // The successful header parse guarantees at least 10 bytes, so this cannot pass the end; for a
  // bare packet the payload is empty.
  a.payload = a.datagram.subspan(k_tql_header_size);
  a.from = from;
  a.now = now;
  // Role and state are not checked here; each handler decides for itself whether the packet fits
  // the present moment.
  switch (a.header.type) {
    case k_tql_hello: return on_hello(inst, a);
    case k_tql_accept: return on_accept(inst, a);
    case k_tql_reject: return on_reject(inst, a);
    case k_tql_ready: return on_ready(inst, a);
    case k_tql_ping: return on_ping(inst, a);
    case k_tql_pong: return on_pong(inst, a);
    case k_tql_bye: return on_bye(inst, a);
    case k_tql_keepalive: return on_keepalive(inst, a);
    case k_tql_data: return on_data(inst, a);
    case k_tql_discover: return on_discover(inst, a);
    case k_tql_roster: return on_roster(inst, a);
    default: return;
  }
}

// ---- timers -----------------------------------------------------------------------

void lobby_timers(tqlink_instance* inst, uint32_t now) {
  if (has_come(now, inst->next_announce)) {
    if (!inst->in_session || is_host(inst)) broadcast_discover(inst);
    else if (!inst->accepted) send_hello(inst, inst->members[0].endpoint);
    else send_bare(inst, inst->members[0].endpoint, k_tql_keepalive);
    // Counted from now, not from the missed time, so a stalled program sends one packet on
    // resuming and not a burst.
    inst->next_announce = now + k_announce_every_ms;
  }
  if (!is_guest(inst)) return;
  // Before ACCEPT the limit runs from the start of the join; afterwards it runs from the host's
  // last packet, normally one of the rosters it sends every 500 ms.
  if ((!inst->accepted && passed(now, inst->join_start, k_join_give_up_ms)) ||
      (inst->accepted && passed(now, inst->last_heard, k_silence_ms)))
    return_to_searching(inst, now);
}

// Returns false when a silent member lost the session.
bool host_timers(tqlink_instance* inst, uint32_t now) {
  if (members_present(inst) >= 2 && has_come(now, inst->next_roster)) send_roster(inst, now);
  for (int i = 1; i < k_tqlink_members; ++i) {
    if (!inst->members[i].present || !passed(now, inst->members[i].last_heard, k_silence_ms)) continue;
    // The same silence costs a lobby guest only its place, but ends a connected session for the
    // host.
    if (inst->state == k_tqlink_connected) {
      inst->state = k_tqlink_lost;
      return false;
    }
    remove_member(inst, i, now);
  }
  return true;
}

void connected_timers(tqlink_instance* inst, uint32_t now) {
  if (has_come(now, inst->next_ping)) {
    send_ping(inst, k_tql_ping, nullptr, now);
    inst->last_sent = now;
    inst->next_ping = now + k_ping_every_ms;
  } else if (passed(now, inst->last_sent, k_keepalive_after_ms)) {
    send_bare_to_session(inst, k_tql_keepalive);
    inst->last_sent = now;
  }
  // On the host any guest's packet refreshes this time, so a single silent guest is caught by
  // host_timers, not here.
  if (passed(now, inst->last_heard, k_silence_ms)) inst->state = k_tqlink_lost;
}

void run_timers(tqlink_instance* inst, uint32_t now) {
  if (inst->state == k_tqlink_lobby) lobby_timers(inst, now);
  bool live = inst->state == k_tqlink_lobby || inst->state == k_tqlink_connected;
  // A session just lost to a silent member gets no further ping.
  if (live && is_host(inst) && !host_timers(inst, now)) return;
  if (inst->state == k_tqlink_connected && inst->local >= 0) connected_timers(inst, now);
}

// ---- frames -----------------------------------------------------------------------

// Tries member j's buffer.
int deliver_from(tqlink_instance* inst, int j, uint8_t* out, int capacity, uint32_t now) {
  return tql_jitter_deliver(&inst->jitter[j], out, capacity, now);
}

bool round_complete(const tqlink_instance* inst) {
  // Members not present are passed over, so a machine alone completes its round at once. For the
  // host with members 1 and 2 present, bits 1 and 2 must be set, a mask of 6.
  for (int i = 0; i < k_tqlink_members; ++i)
    if (i != inst->local && inst->members[i].present && !(inst->delivered_mask & (1u << i))) return false;
  return true;
}

}  // namespace

// Memory from malloc is aligned for max_align_t, so a caller can allocate tqlink_instance_size()
// bytes and hand them to tqlink_init.
static_assert(alignof(tqlink_instance) <= alignof(std::max_align_t));

size_t tqlink_instance_size() { return sizeof(tqlink_instance); }

// ---- creation and teardown --------------------------------------------------------

int tqlink_init(tqlink_instance* inst, const tqlink_config* config) {
  if (!inst || !config) return -1;
  std::memset(inst, 0, sizeof *inst);
  inst->config = *config;
  // Needed after the memset, because an index of 0 would mean the host.
  inst->local = k_tqlink_no_index;
  inst->state = k_tqlink_idle;
  tqlink_config& c = inst->config;
  if (c.port == 0) c.port = k_tqlink_default_port;
  if (c.players < k_players_min) c.players = k_players_min;
  if (c.players > k_tqlink_members) c.players = k_tqlink_members;
  // The name is later copied as 16 raw bytes and handed out as a C string, so it must end in a NUL
  // whatever the caller filled in.
  c.name[k_tql_name_size - 1] = 0;
  inst->expected = c.players;
  inst->bound_port = c.port;
  for (tql_jitter& jb : inst->jitter) tql_jitter_init(&jb, c.jitter_mode);
  // The platform socket is opened even when send and receive hooks are set, with broadcast on for
  // DISCOVER. On failure the state stays idle, so tqlink_update does nothing.
  if (!c.ops || c.ops->open(c.port, 1) != 0) return -1;
  return 0;
}

// May be called again to start over on the same socket. It leaves packet_counter running and
// resets all that belongs to a session.
void tqlink_start_lan(tqlink_instance* inst) {
  if (!inst || !inst->config.ops) return;
  uint32_t now = now_ms(inst);
  inst->nonce = draw_nonce(inst);
  inst->session_id = draw_session_id(inst);
  clear_members(inst);
  inst->in_session = 0;
  inst->accepted = 0;
  inst->roster_seen = 0;
  inst->last_roster_seq = 0;
  inst->reject_reason = 0;
  inst->own_ready = 0;
  // With both lengths 0 there is no frame to repeat, so `newest` may stay at either slot.
  inst->history_length[0] = inst->history_length[1] = 0;
  inst->frame_counter = 0;
  inst->rtt_ms = 0;
  inst->delivered_mask = 0;
  inst->expected = inst->config.players;
  // Timers set to now are due at once, so the first update already broadcasts a DISCOVER.
  inst->next_announce = inst->next_roster = inst->next_ping = now;
  inst->last_heard = inst->last_sent = inst->last_own_handover = now;
  inst->join_start = now;
  // Frame numbers start again at 0, so frames buffered from an earlier session must not remain.
  for (tql_jitter& jb : inst->jitter) tql_jitter_init(&jb, inst->config.jitter_mode);
  inst->state = k_tqlink_lobby;
  inst->local = k_tqlink_no_index;
}

void tqlink_shutdown(tqlink_instance* inst) {
  if (!inst || !inst->config.ops) return;
  // True in a connected session, or in any other state with at least two members present. A lone
  // host or a guest still waiting for ACCEPT has nobody who counts it as a member and leaves
  // without BYE.
  bool leaving = inst->in_session &&
                 !(inst->state != k_tqlink_connected && members_present(inst) < 2);
  if (leaving) {
    if (is_host(inst)) {
      int length = tql_header_pack(outbound(inst), k_tql_bye, sender_byte(inst), next_seq(inst));
      send_to_guests(inst, inst->outbound, length);
    } else if (inst->accepted || inst->members[0].present) {
      send_bare(inst, inst->members[0].endpoint, k_tql_bye);
    }
  }
  // Comes after the BYE, which needs the socket. The BYE is sent once; a member who misses it
  // notices the silence instead.
  inst->config.ops->close();
  inst->state = k_tqlink_idle;
}

// ---- driving ----------------------------------------------------------------------

void tqlink_update(tqlink_instance* inst) {
  if (!inst || inst->state == k_tqlink_idle) return;
  // Everything waiting is handled before the timers run. After a long stall, a member whose
  // packets are already queued is thus not judged silent.
  for (;;) {
    tql_addr from{};
    int length = receive_datagram(inst, &from);
    if (length <= 0) break;
    handle(inst, length, from, now_ms(inst));
  }
  // The clock is read again because handling has stored newer times in last_heard; with an older
  // value `passed` would take them for long ago.
  run_timers(inst, now_ms(inst));
}

// ---- lobby ------------------------------------------------------------------------

void tqlink_send_ready(tqlink_instance* inst) {
  if (inst->state != k_tqlink_lobby && inst->state != k_tqlink_connected) return;
  if (is_host(inst)) {
    inst->own_ready = 1;
    inst->members[0].ready = 1;
    send_roster(inst, now_ms(inst));
  } else if (is_guest(inst) && inst->accepted) {
    // The guest's entry in its own table is not touched: it turns ready when the host's roster
    // says so, which also confirms that the READY arrived.
    inst->own_ready = 1;
    send_bare(inst, inst->members[0].endpoint, k_tql_ready);
  }
}

int tqlink_update_car(tqlink_instance* inst, int car) {
  if (car < 0 || car > 255) return -1;
  // Stored in every state, so later DISCOVERs and HELLOs carry the new car even when nothing is
  // sent now.
  inst->config.car = uint8_t(car);
  if (inst->state != k_tqlink_lobby && inst->state != k_tqlink_connected) return 0;
  if (is_host(inst) && inst->members[0].present) {
    inst->members[0].car = uint8_t(car);
    send_roster(inst, now_ms(inst));
  } else if (is_guest(inst) && inst->accepted) {
    // `accepted` guarantees that `local` is a real index here. The HELLO then brings the change to
    // the host, which passes it on in a roster.
    inst->members[inst->local].car = uint8_t(car);
    send_hello(inst, inst->members[0].endpoint);
  }
  return 0;
}

int tqlink_lock_session(tqlink_instance* inst) {
  if (!is_host(inst) || inst->state != k_tqlink_lobby) return -1;
  int present = members_present(inst);
  if (present < 2) return -1;
  uint32_t now = now_ms(inst);
  // The session closes over those present: a lobby set for 4 players with 3 present becomes a
  // session of 3.
  inst->expected = uint8_t(present);
  // Must precede send_roster, which under a manual lock sends the real number of players only when
  // connected.
  inst->state = k_tqlink_connected;
  send_roster(inst, now);
  inst->last_heard = now;
  return 0;
}

int tqlink_all_ready(const tqlink_instance* inst) {
  // own_ready is this machine's own wish; the loop below also needs its table entry, which on a
  // guest comes from the host.
  if (inst->state != k_tqlink_connected || !inst->own_ready) return 0;
  for (const tql_member& m : inst->members)
    if (m.present && !m.ready) return 0;
  return members_present(inst) == inst->expected ? 1 : 0;
}

int tqlink_both_ready(const tqlink_instance* inst) { return tqlink_all_ready(inst); }

// ---- frames -----------------------------------------------------------------------

int tqlink_send_frame(tqlink_instance* inst, const uint8_t* bytes, int length) {
  if (inst->state != k_tqlink_connected || inst->local < 0) return -1;
  if (!bytes || length < 1 || size_t(length) > k_tql_frame_max) return -1;
  std::span<const uint8_t> frame(bytes, size_t(length));
  // The two slots swap roles through `newest`, 0 or 1, so the other slot is always newest ^ 1.
  uint8_t prev_slot = inst->newest, back_slot = uint8_t(inst->newest ^ 1);
  std::span<const uint8_t> prev(inst->history[prev_slot], inst->history_length[prev_slot]);
  std::span<const uint8_t> back(inst->history[back_slot], inst->history_length[back_slot]);
  int packet = tql_vnidata_pack2(outbound(inst), sender_byte(inst), inst->frame_counter, frame, prev, back);
  if (packet < 0) return -1;
  // The host goes on whatever becomes of the single sends, while a guest has just one target and
  // reports its failure before any counter or history changes.
  if (is_host(inst)) {
    send_to_guests(inst, inst->outbound, packet);
  } else if (send_datagram(inst, inst->members[0].endpoint, inst->outbound, packet) < 0) {
    return -1;
  }
  uint32_t now = now_ms(inst);
  // Into the own buffer only once sent: a frame the session never saw is
  // not handed back, and the retry takes its number.
  tql_jitter_insert(&inst->jitter[inst->local], inst->frame_counter, bytes, length, now);
  // The previous frame becomes the one two back (when there is one) and
  // this frame the previous, in the slot the frame two back leaves.
  uint8_t slot = inst->history_length[prev_slot] ? back_slot : prev_slot;
  // Done after packing, because this slot may hold the frame two back that the packet has just
  // used. Sending A, B, C puts A in slot 0, B in slot 1, and C over A in slot 0.
  std::memcpy(inst->history[slot], bytes, size_t(length));
  inst->history_length[slot] = uint16_t(length);
  inst->newest = slot;
  inst->frame_counter++;
  inst->last_sent = now;
  return 0;
}

int tqlink_recv_frame(tqlink_instance* inst, uint8_t* out, int capacity) {
  uint32_t now = now_ms(inst);
  // Without an own index there is no round to keep, so the buffers are simply tried from 0 up.
  if (inst->local < 0) {
    for (int j = 0; j < k_tqlink_members; ++j)
      if (int got = deliver_from(inst, j, out, capacity, now); got > 0) return got;
    return 0;
  }
  for (int k = 1; k < k_tqlink_members; ++k) {
    // Starts just below the own index and goes down around the ring: for member 2 the order is 1,
    // 0, 7, 6, 5, 4, 3. The mask replaces a modulo and needs the member count to be a power of
    // two.
    int j = (inst->local - k) & (k_tqlink_members - 1);
    if (int got = deliver_from(inst, j, out, capacity, now); got > 0) {
      inst->delivered_mask |= uint8_t(1u << j);
      return got;
    }
  }
  // Reached only when no other member has a frame to give. The own frame then ends the round, and
  // clearing the mask starts the next.
  if (round_complete(inst)) {
    int got = deliver_from(inst, inst->local, out, capacity, now);
    if (got > 0) {
      inst->delivered_mask = 0;
      inst->last_own_handover = now;
      return got;
    }
  }
  if (passed(now, inst->last_own_handover, k_own_frame_wait_ms)) {
    int got = deliver_from(inst, inst->local, out, capacity, now);
    if (got > 0) inst->delivered_mask = 0;
    return got;
  }
  return 0;
}

// ---- accessors --------------------------------------------------------------------

int tqlink_get_state(const tqlink_instance* inst) { return inst->state; }
int tqlink_local_player(const tqlink_instance* inst) { return inst->local; }
// 0 until the first PONG of the session arrives.
uint32_t tqlink_rtt_ms(const tqlink_instance* inst) { return inst->rtt_ms; }
int tqlink_player_count(const tqlink_instance* inst) { return members_present(inst); }
int tqlink_expected_players(const tqlink_instance* inst) { return inst->expected; }
// 0 unless a REJECT with a readable reason arrived since the last start.
int tqlink_reject_reason(const tqlink_instance* inst) { return inst->reject_reason; }

namespace {
const tql_member* present_member(const tqlink_instance* inst, int i) {
  if (i < 0 || i >= k_tqlink_members || !inst->members[i].present) return nullptr;
  return &inst->members[i];
}

// On a guest this is the host, whose index 0 comes first; on the host it is the lowest guest
// present.
const tql_member* first_peer(const tqlink_instance* inst) {
  for (int i = 0; i < k_tqlink_members; ++i)
    if (i != inst->local && inst->members[i].present) return &inst->members[i];
  return nullptr;
}
}  // namespace

// The pointer leads into the member table, which the next update may rewrite, so a caller that
// keeps the name must copy it.
const char* tqlink_player_name(const tqlink_instance* inst, int i) {
  const tql_member* m = present_member(inst, i);
  return m ? m->name : "";
}

int tqlink_player_car(const tqlink_instance* inst, int i) {
  const tql_member* m = present_member(inst, i);
  // -1 tells an empty place from car 0.
  return m ? m->car : -1;
}

int tqlink_player_ready(const tqlink_instance* inst, int i) {
  const tql_member* m = present_member(inst, i);
  return m ? (m->ready ? 1 : 0) : -1;
}

const char* tqlink_peer_name(const tqlink_instance* inst) {
  const tql_member* m = first_peer(inst);
  return m ? m->name : "";
}

int tqlink_peer_car(const tqlink_instance* inst) {
  const tql_member* m = first_peer(inst);
  return m ? m->car : 0;
}

int tqlink_member_addr(const tqlink_instance* inst, int i, tql_addr* out) {
  const tql_member* m = present_member(inst, i);
  // Endpoints exist only between the host and its guests, so a guest can ask for the host's alone.
  // A null `out` just asks whether there is one.
  if (!m || i == inst->local || !(i == k_tqlink_host || inst->local == k_tqlink_host)) return 0;
  if (out) *out = m->endpoint;
  return 1;
}

// ---- statistics -------------------------------------------------------------------

int tqlink_get_sender_stats(const tqlink_instance* inst, int i, tql_jitter_stats* stats) {
  *stats = tql_jitter_stats{};
  // The statistics are cleared beforehand, so a caller that ignores the 0 result reads zeros.
  if (i < 0 || i >= k_tqlink_members || !tql_jitter_has_data(&inst->jitter[i])) return 0;
  tql_jitter_get_stats(&inst->jitter[i], stats);
  return 1;
}

void tqlink_get_stats(const tqlink_instance* inst, tql_jitter_stats* stats) {
  *stats = tql_jitter_stats{};
  // Combines all the buffers, the own one included: depth and jitter as the worst of any member,
  // the counts as sums. Depths of 2 and 5 give 5, while late drops of 1 and 3 give 4.
  for (const tql_jitter& jb : inst->jitter) {
    tql_jitter_stats one{};
    tql_jitter_get_stats(&jb, &one);
    if (one.target_depth > stats->target_depth) stats->target_depth = one.target_depth;
    if (one.jitter_us > stats->jitter_us) stats->jitter_us = one.jitter_us;
    stats->buffered += one.buffered;
    stats->skipped += one.skipped;
    stats->arrivals += one.arrivals;
    stats->delivered += one.delivered;
    stats->late_drops += one.late_drops;
  }
}
