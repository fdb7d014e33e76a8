// The link session on the in-memory net, with the other machines played by
// transport instances.
#include "tests/support/link/lan_session.h"

#include <cstdlib>
#include <cstring>

#include "link/link_session.h"
#include "tests/support/link/net_fake.h"

namespace kt_test {

// ---- the platform options -----------------------------------------------------

int fake_plat_options::bias = 0;
int fake_plat_options::bind_port = -1;
tql_log_fn fake_plat_options::logger = nullptr;

namespace {

// The option callbacks take no endpoint argument, so the one they act on is kept here; a later
// call of on() redirects them.
int g_options_endpoint;

void set_bias(int bias) {
  fake_plat_options::bias = bias;
  net_fake_set_nonce_bias(g_options_endpoint, bias);
}

int set_bind(int port) {
  fake_plat_options::bind_port = port;
  return 0;
}

void set_logger(tql_log_fn logger) { fake_plat_options::logger = logger; }

const link_plat_options k_fake_options = {set_bias, set_bind, set_logger};

}  // namespace

const link_plat_options* fake_plat_options::on(int endpoint) {
  // The noted values are put back to their defaults here, so that what one session set does not
  // show up in the next test.
  g_options_endpoint = endpoint;
  bias = 0;
  bind_port = -1;
  logger = nullptr;
  return &k_fake_options;
}

// ---- a peer ---------------------------------------------------------------------

net_peer::net_peer(int endpoint, int players, int bias) : endpoint_(endpoint) {
  // The bias is set before tqlink_init, so whatever random bytes the transport draws through this
  // row from then on already carry it.
  net_fake_set_nonce_bias(endpoint, bias);
  // The instance's size is known only at run time, so it lives in zeroed raw memory that the
  // destructor shuts down and then frees.
  inst_ = static_cast<tqlink_instance*>(std::calloc(1, tqlink_instance_size()));
  tqlink_config config{};
  config.ops = net_fake_ops(endpoint);
  config.port = k_test_lan_port;
  std::snprintf(config.name, sizeof config.name, "PEER %d", endpoint);
  config.tag = k_link_transport_tag;
  config.players = uint8_t(players);
  config.manual_lock = 1;
  config.send = send_hook;
  config.recv = recv_hook;
  config.context = this;
  if (tqlink_init(inst_, &config) == 0) tqlink_start_lan(inst_);
}

net_peer::~net_peer() {
  tqlink_shutdown(inst_);
  std::free(inst_);
}

tql_addr net_peer::endpoint() const { return net_fake_endpoint(endpoint_); }

void net_peer::send(const tql_addr& to, const message_bytes& bytes) const {
  (void)net_fake_ops(endpoint_)->send(&to, bytes.data(), int(bytes.size()));
}

std::vector<message_bytes> net_peer::of_kind(uint8_t kind) const {
  std::vector<message_bytes> found;
  for (const message_bytes& m : messages)
    if (m.size() > k_link_msg_at_kind && m[k_link_msg_at_kind] == kind) found.push_back(m);
  return found;
}

int net_peer::recv_hook(void* context, tql_addr* from, uint8_t* buffer, int capacity) {
  auto* self = static_cast<net_peer*>(context);
  for (;;) {
    // Session messages are filed here and not handed to the transport, and the loop goes straight
    // on to the next datagram. Anything else, including 0 or an error, is returned at once.
    // messages[i] and senders[i] belong together, so both must be cleared together.
    int got = net_fake_ops(self->endpoint_)->recv(from, buffer, capacity);
    if (got <= 0 || !link_msg_is_session(std::span<const uint8_t>(buffer, size_t(got)))) return got;
    self->messages.emplace_back(buffer, buffer + got);
    self->senders.push_back(*from);
  }
}

int net_peer::send_hook(void* context, const tql_addr* to, const uint8_t* bytes, int length) {
  auto* self = static_cast<net_peer*>(context);
  return net_fake_ops(self->endpoint_)->send(to, bytes, length);
}

// ---- the session -------------------------------------------------------------------

namespace {

// Both callers reset the net before this and open the transport after it, so that rr_open finds
// the platform row, options and port in place.
void session_on(int endpoint) {
  link_sess_reset();
  link_sess_clear();
  link_session& s = S;
  s.platform = net_fake_ops(endpoint);
  s.options = fake_plat_options::on(endpoint);
  s.lan_port = k_test_lan_port;
  link_sess_set_us_clock(net_fake_now_us);
}

}  // namespace

std::unique_ptr<lan_session> lan_session::host(int units, int delay, uint8_t flags) {
  // Each early return below hands back this object with ok_ still false, not null, so its
  // destructor still resets the session.
  std::unique_ptr<lan_session> lan(new lan_session);
  net_fake_reset(11);
  session_on(0);
  link_session& s = S;
  s.seats = units;
  s.lobby_mode = 1;
  if (rr_open(1, nullptr) != 0) return lan;
  // Endpoint 0 is the session itself, so three units make two peers, on endpoints 1 and 2.
  for (int i = 1; i < units; ++i) lan->peers_.push_back(std::make_unique<net_peer>(i, 0, k_tql_bias_join));
  if (!lan->pump_until([&] { return tqlink_player_count(s.transport) == units; })) return lan;
  if (tqlink_lock_session(s.transport) != 0) return lan;
  // The peers learn of the lock only through the net, so pumping goes on until each of them
  // reports that it is connected.
  bool connected = lan->pump_until([&] {
    for (auto& p : lan->peers_)
      if (tqlink_get_state(p->instance()) != k_tqlink_connected) return false;
    return true;
  });
  if (!connected) return lan;
  for (int i = 0; i < units; ++i) {
    s.member_unit[i] = i + 1;
    s.unit_member[i + 1] = i;
  }
  s.units = units;
  s.unit = 1;
  s.delay = delay;
  s.flags = flags;
  s.up = 1;
  // Traffic from the setup is dropped, so a test sees only what arrives after the session is up.
  for (auto& p : lan->peers_) p->messages.clear(), p->senders.clear();
  lan->ok_ = true;
  return lan;
}

std::unique_ptr<lan_session> lan_session::joiner() {
  std::unique_ptr<lan_session> lan(new lan_session);
  net_fake_reset(13);
  session_on(1);
  link_session& s = S;
  lan->peers_.push_back(std::make_unique<net_peer>(0, 2, k_tql_bias_host));
  // The hosting peer has to be built first, because endpoint() gives port 0 while that endpoint's
  // socket is closed.
  tql_addr host = lan->peers_[0]->endpoint();
  if (rr_open(0, &host) != 0) return lan;
  if (!lan->pump_until([&] { return tqlink_player_count(lan->peers_[0]->instance()) == 2; })) return lan;
  if (tqlink_lock_session(lan->peers_[0]->instance()) != 0) return lan;
  if (!lan->pump_until([&] { return tqlink_get_state(s.transport) == k_tqlink_connected; })) return lan;
  lan->peers_[0]->messages.clear();
  lan->peers_[0]->senders.clear();
  // The host peer holds member 0, so the session must have come out as member 1. Unlike host(),
  // this leaves units, the member tables and up unset.
  lan->ok_ = tqlink_local_player(s.transport) == 1;
  return lan;
}

lan_session::~lan_session() {
  // The peers go first, then the session, and the net's clock is taken out only after both.
  peers_.clear();
  link_sess_reset();
  link_sess_set_us_clock(nullptr);
}

void lan_session::receive() {
  if (S.transport) tqlink_update(S.transport);
}

void lan_session::pump() {
  net_fake_advance_ms(20);
  // The session is updated before the peers, so on a path without delay its datagrams reach them
  // in the same round, while their answers wait for the next one.
  receive();
  for (auto& p : peers_) p->update();
}

bool lan_session::pump_until(const std::function<bool()>& done, int rounds) {
  // The condition is tested before each round and once after the last, so one that already holds
  // costs no time. The default 500 rounds of 20 ms cover 10 seconds on the net's clock, with no
  // real waiting.
  for (int i = 0; i < rounds; ++i) {
    if (done()) return true;
    pump();
  }
  return done();
}

net_peer* lan_session::member(int member) {
  // Each peer is asked for its own member number, since that need not follow the order of peers_.
  for (auto& p : peers_)
    if (tqlink_local_player(p->instance()) == member) return p.get();
  return nullptr;
}

void bare_session(int units, int unit, int delay) {
  link_sess_reset();
  net_fake_reset(3);
  link_sess_clear();
  link_session& s = S;
  s.platform = net_fake_ops(0);
  s.units = units;
  s.unit = unit;
  s.delay = delay;
  s.up = 1;
  for (int i = 0; i < units; ++i) {
    s.member_unit[i] = i + 1;
    s.unit_member[i + 1] = i;
  }
}

void plant_frame(int unit, const link_frame& frame) {
  // The frame's own field number picks the slot, so frames k_link_ring_fields apart overwrite each
  // other. A unit without state is left alone.
  if (link_unit* u = link_sess_unit_state(unit)) u->ring[frame.field % k_link_ring_fields] = frame;
}

// ---- messages ------------------------------------------------------------------------

message_bytes session_message(uint8_t kind, uint8_t unit, const message_bytes& body) {
  // The header's bytes must exist before packing, which fills them in place; the body is appended
  // after them.
  message_bytes m(k_link_msg_header_size);
  (void)link_msg_header_pack(m, kind, unit, uint16_t(body.size()));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

message_bytes frame_message(uint8_t unit, const link_frame& frame, bool trim) {
  // The frame is packed into a buffer of the greatest size and cut to the length used; a failed
  // pack gives an empty message.
  message_bytes m(k_link_msg_most);
  int length = link_msg_frame_pack(m, unit, frame, trim);
  m.resize(length < 0 ? 0 : size_t(length));
  return m;
}

}  // namespace kt_test
