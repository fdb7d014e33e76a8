// The session messages' routes over the transport's socket or the hub.
#include "link/session_routes.h"

#include <span>

#include "link/session_receive.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// The hub's relay datagram holds a message of at most this many bytes.
constexpr int k_hub_relay_most = 1080;

bool same_endpoint(const tql_addr& a, const tql_addr& b) { return a.address == b.address && a.port == b.port; }

// x_recv calls this for each DISCOVER whose header parses, and x_send later copies broadcasts to
// the list. A known endpoint returns early, so a sender that repeats its DISCOVER takes one slot
// and gets one copy.
void note_discover_sender(link_session& s, const tql_addr& from) {
  for (int i = 0; i < s.address_count; ++i)
    if (same_endpoint(s.addresses[i], from)) return;
  if (s.address_count >= int(std::size(s.addresses))) return;
  s.addresses[s.address_count] = tql_addr{};
  s.addresses[s.address_count].address = from.address;
  s.addresses[s.address_count].port = from.port;
  s.address_count++;
}

// KT_LINK_TRACE at 2 or more: the transport's packets as they come in, but
// the pings, pongs and keep-alives.
void trace_packet(const uint8_t* bytes, int length, const tql_addr& from) {
  int32_t level = 0;
  if (!kt_switch_number(kt_sw::KT_LINK_TRACE, &level) || level < 2) return;
  // x_recv has already returned on anything too short to hold the type byte, so this read stays
  // inside the packet.
  uint8_t type = bytes[k_tql_at_type];
  if (type == k_tql_ping || type == k_tql_pong || type == k_tql_keepalive) return;
  kt_log_write("[tqlink-in] type %02X len %d from %u.%u.%u.%u:%u\n", unsigned(type), length,
               unsigned(from.address >> 24), unsigned(from.address >> 16 & 0xFF), unsigned(from.address >> 8 & 0xFF),
               unsigned(from.address & 0xFF), unsigned(from.port));
}

}  // namespace

int link_sess_member_at(const tql_addr& endpoint, int first) {
  const link_session& s = S;
  if (!s.transport) return -1;
  // To find further members at the same endpoint, pass the last answer plus 1; after an answer of
  // 7 the search starts at 8 and gives -1.
  for (int i = first < 0 ? 0 : first; i < k_link_members; ++i) {
    tql_addr a{};
    if (tqlink_member_addr(s.transport, i, &a) && same_endpoint(a, endpoint)) return i;
  }
  return -1;
}

void send_star(const uint8_t* message, int length, int except) {
  link_session& s = S;
  if (s.hub_mode) {
    const link_sess_neighbours& n = link_sess_neighbours_in_use();
    // `except` plays no part on this path, and a message over the limit is dropped without the
    // caller being told.
    if (length <= k_hub_relay_most && n.hub_relay) (void)n.hub_relay(message, length);
    return;
  }
  if (!s.transport || !s.platform) return;
  tql_addr to{};
  if (!s.host) {
    if (tqlink_member_addr(s.transport, k_tqlink_host, &to)) (void)s.platform->send(&to, message, length);
    return;
  }
  // With `except` 3 the message goes to members 1, 2 and 4 to 7, so a relayed message does not
  // return to its sender. A failed send does not stop the rest.
  for (int i = 1; i < k_link_members; ++i)
    if (i != except && tqlink_member_addr(s.transport, i, &to)) (void)s.platform->send(&to, message, length);
}

int x_send(void*, const tql_addr* to, const uint8_t* bytes, int length) {
  link_session& s = S;
  if (!s.platform || !to) return -1;
  bool broadcast = to->address == k_tql_broadcast;
  // With an empty list nothing is sent and the answer is -1.
  if (s.fan_out && broadcast) return s.address_count ? s.platform->send(&s.addresses[0], bytes, length) : -1;
  int answer = s.platform->send(to, bytes, length);
  if (broadcast)
    for (int i = 0; i < s.address_count; ++i) (void)s.platform->send(&s.addresses[i], bytes, length);
  return answer;
}

int x_recv(void*, tql_addr* from, uint8_t* buffer, int capacity) {
  link_session& s = S;
  if (!s.platform || !from) return -1;
  for (;;) {
    int got = s.platform->recv(from, buffer, capacity);
    if (got < int(k_tql_at_type) + 1) return got;
    std::span<const uint8_t> bytes(buffer, size_t(got));
    if (link_msg_is_session(bytes)) {
      // Whoever asks the lobby may not be a member yet, so a query passes from any address. Other
      // kinds from a stranger are dropped before handle_ls sees them.
      if (bytes[k_link_msg_at_kind] == k_link_msg_lobby_query || link_sess_member_at(*from, 0) >= 0)
        handle_ls(*from, bytes);
      // The next datagram is read into the same buffer, so handle_ls must be done with the bytes
      // when it returns.
      continue;
    }
    tql_header header{};
    if (tql_header_parse(bytes, &header) == 0 && header.type == k_tql_discover) note_discover_sender(s, *from);
    trace_packet(buffer, got, *from);
    return got;
  }
}
