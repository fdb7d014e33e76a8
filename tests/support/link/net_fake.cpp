// The in-memory network: endpoints, paths and datagrams in flight, reached
// through one generated platform row per endpoint.
#include "tests/support/link/net_fake.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <map>
#include <utility>

namespace kt_test {
namespace {

constexpr uint32_t k_loopback = 0x7F000001;
constexpr int k_datagram_max = 65507;  // the most one IPv4 UDP datagram carries
constexpr size_t k_in_flight_max = 65536;

// splitmix64: small, seedable, and the same sequence everywhere.
struct generator {
  uint64_t state = 0;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n = 0 gives 0 without advancing the sequence.
  uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(next() % n); }
};

struct datagram {
  // The receiver is an endpoint index settled at send time, so a later change of address does not
  // redirect a datagram in flight.
  int to;
  tql_addr from;
  uint64_t due_us;
  uint64_t order;  // ties of due time go in send order
  std::vector<uint8_t> bytes;
};

struct endpoint_state {
  uint32_t address;
  bool open = false;
  bool broadcast = false;
  uint16_t port = 0;
  int bias = 0;
  bool refuse_open = false;
  int failing_recvs = 0;
  net_fake_counts counts;
  std::vector<std::string> log;
};

struct net_state {
  std::array<endpoint_state, k_net_fake_endpoints> endpoints;
  std::array<std::array<net_fake_path, k_net_fake_endpoints>, k_net_fake_endpoints> paths;
  std::vector<datagram> in_flight;
  std::map<std::string, uint32_t> hosts;
  // Path events and random bytes draw from separate streams, so the number of random bytes a
  // transport asks for does not change which datagrams are lost.
  generator path_draws;
  generator rand_draws;
  uint64_t now_us = 0;
  uint64_t sent_order = 0;
};

net_state g_net;

bool valid(int endpoint) { return endpoint >= 0 && endpoint < k_net_fake_endpoints; }

void drop_waiting_for(int endpoint) {
  std::erase_if(g_net.in_flight, [&](const datagram& d) { return d.to == endpoint; });
}

// ---- the row's operations, for endpoint I -----------------------------------------

int fake_open(int self, uint16_t port, int broadcast) {
  endpoint_state& e = g_net.endpoints[size_t(self)];
  // Opening starts by closing the socket and dropping what waited for it, so a refused open also
  // leaves the endpoint closed with nothing queued.
  e.open = false;
  drop_waiting_for(self);
  if (e.refuse_open) return -1;
  e.open = true;
  e.broadcast = broadcast != 0;
  // Port 0 asks for any port; adding the endpoint's index gives each endpoint a different one.
  e.port = port != 0 ? port : uint16_t(k_net_fake_first_ephemeral + self);
  return 0;
}

void fake_close(int self) {
  g_net.endpoints[size_t(self)].open = false;
  drop_waiting_for(self);
}

void launch(int from, int to, const tql_addr& source, const uint8_t* bytes, int length) {
  const net_fake_path& path = g_net.paths[size_t(from)][size_t(to)];
  endpoint_state& sender = g_net.endpoints[size_t(from)];
  // A draw of 0 to 999 is compared with the permille: a loss of 250 drops draws 0 to 249, one in
  // four. The order of draws (loss, duplicate, then one trip per copy) decides what a seed
  // produces, so changing it changes the runs of existing tests.
  if (g_net.path_draws.below(1000) < uint32_t(path.loss_permille)) {
    sender.counts.lost += 1;
    return;
  }
  int copies = g_net.path_draws.below(1000) < uint32_t(path.duplicate_permille) ? 2 : 1;
  if (copies == 2) sender.counts.duplicated += 1;
  for (int c = 0; c < copies; ++c) {
    // Each copy that finds the net full counts as lost by itself, so one send can add two.
    if (g_net.in_flight.size() >= k_in_flight_max) {
      sender.counts.lost += 1;
      continue;
    }
    // Each copy draws its own trip. With a delay of 5000 and a reorder of 2000 it takes 5000 to
    // 7000 us, so a later datagram can overtake an earlier one.
    uint64_t trip = path.delay_us + g_net.path_draws.below(path.reorder_us + 1);
    g_net.in_flight.push_back(datagram{to, source, g_net.now_us + trip, g_net.sent_order++,
                                       std::vector<uint8_t>(bytes, bytes + length)});
  }
}

int fake_send(int self, const tql_addr* to, const uint8_t* bytes, int length) {
  endpoint_state& e = g_net.endpoints[size_t(self)];
  if (!e.open || !to || length < 0 || length > k_datagram_max || (length > 0 && !bytes)) return -1;
  bool broadcast = to->address == k_tql_broadcast;
  if (broadcast && !e.broadcast) return -1;  // as a socket without SO_BROADCAST refuses
  // Loopback means the sender's own machine, so it becomes the sender's address and reaches an
  // endpoint that shares that address.
  uint32_t host = to->address == k_loopback ? e.address : to->address;
  tql_addr source{};
  source.address = e.address;
  source.port = e.port;
  e.counts.sent += 1;
  bool reached = false;
  // A broadcast goes to every open endpoint on the port, the sender included if it is bound to it.
  for (int i = 0; i < k_net_fake_endpoints; ++i) {
    const endpoint_state& other = g_net.endpoints[size_t(i)];
    if (!other.open || other.port != to->port || (!broadcast && other.address != host)) continue;
    launch(self, i, source, bytes, length);
    reached = true;
    if (!broadcast) break;  // one socket takes a unicast datagram
  }
  // A datagram that nobody takes still returns its length, as UDP reports nothing back; only the
  // count shows it.
  if (!reached) e.counts.undeliverable += 1;
  return length;
}

int fake_recv(int self, tql_addr* from, uint8_t* buffer, int capacity) {
  endpoint_state& e = g_net.endpoints[size_t(self)];
  if (!e.open || !buffer || capacity < 1) return -1;
  if (e.failing_recvs > 0) {
    e.failing_recvs -= 1;
    return -1;
  }
  auto next = g_net.in_flight.end();
  // The list is not kept sorted, since trips vary, so this looks for the lowest pair of due time
  // and order. Due 90 with order 12 goes before due 100 with order 7, which goes before due 100
  // with order 9.
  for (auto it = g_net.in_flight.begin(); it != g_net.in_flight.end(); ++it) {
    if (it->to != self || it->due_us > g_net.now_us) continue;
    if (next == g_net.in_flight.end() || std::pair(it->due_us, it->order) < std::pair(next->due_us, next->order))
      next = it;
  }
  if (next == g_net.in_flight.end()) return 0;
  // The datagram is moved out first because erase invalidates the iterator.
  datagram d = std::move(*next);
  g_net.in_flight.erase(next);
  // A datagram too long for the buffer is used up and counted, and the call returns 0, as it does
  // when nothing is due.
  if (int(d.bytes.size()) > capacity) {
    e.counts.dropped_long += 1;
    return 0;
  }
  std::memcpy(buffer, d.bytes.data(), d.bytes.size());
  if (from) *from = d.from;
  e.counts.received += 1;
  return int(d.bytes.size());
}

void fake_log(int self, const char* text) {
  g_net.endpoints[size_t(self)].log.emplace_back(text ? text : "");
}

void fake_rand(int self, uint8_t* buffer, int length) {
  if (!buffer || length < 1) return;
  for (int i = 0; i < length; ++i) buffer[i] = uint8_t(g_net.rand_draws.next());
  tql_plat_apply_nonce_bias(buffer, length, g_net.endpoints[size_t(self)].bias);
}

int fake_rand_unpredictable(uint8_t* buffer, int length) {
  if (length < 0 || (length > 0 && !buffer)) return -1;
  // These bytes come from the same seeded stream as fake_rand's, so a run repeats with its seed,
  // but no nonce bias is applied.
  for (int i = 0; i < length; ++i) buffer[i] = uint8_t(g_net.rand_draws.next());
  return 0;
}

int fake_resolve(const char* host, uint32_t* address) {
  if (!host || !*host || !address) return -1;
  in_addr dotted{};
  // Dotted text is resolved without the table. The result is in host byte order, the form endpoint
  // addresses are kept in.
  if (inet_pton(AF_INET, host, &dotted) == 1) {
    *address = ntohl(dotted.s_addr);
    return 0;
  }
  auto known = g_net.hosts.find(host);
  if (known == g_net.hosts.end()) return -1;
  *address = known->second;
  return 0;
}

uint64_t fake_now() { return g_net.now_us / 1000; }

template <int I>
struct row {
  static int open(uint16_t port, int broadcast) { return fake_open(I, port, broadcast); }
  static void close() { fake_close(I); }
  static int send(const tql_addr* to, const uint8_t* bytes, int length) { return fake_send(I, to, bytes, length); }
  static int recv(tql_addr* from, uint8_t* buffer, int capacity) { return fake_recv(I, from, buffer, capacity); }
  static void log(const char* text) { fake_log(I, text); }
  static void rand(uint8_t* buffer, int length) { fake_rand(I, buffer, length); }
  static constexpr tql_plat_ops ops = {open, close, send, recv, fake_now, log, rand,
                                       {nullptr, nullptr, nullptr}, fake_resolve, fake_rand_unpredictable};
};

template <size_t... I>
constexpr std::array<tql_plat_ops, sizeof...(I)> rows(std::index_sequence<I...>) {
  return {row<int(I)>::ops...};
}
constexpr auto k_rows = rows(std::make_index_sequence<k_net_fake_endpoints>());

}  // namespace

// ---- the test's controls ----------------------------------------------------------

void net_fake_reset(uint64_t seed) {
  // This drops sockets, paths, datagrams, host names, counts and logs, and sets the clock to 0.
  // Pointers from net_fake_ops stay valid, because the rows are constants outside this state.
  g_net = net_state{};
  for (int i = 0; i < k_net_fake_endpoints; ++i)
    g_net.endpoints[size_t(i)].address = k_net_fake_first_address + uint32_t(i);
  g_net.path_draws.state = seed;
  // The constant keeps the two streams from starting at the same state and yielding the same
  // numbers.
  g_net.rand_draws.state = seed ^ 0x5DEECE66Dull;
}

const tql_plat_ops* net_fake_ops(int endpoint) {
  return valid(endpoint) ? &k_rows[size_t(endpoint)] : nullptr;
}

void net_fake_set_address(int endpoint, uint32_t address) {
  if (valid(endpoint)) g_net.endpoints[size_t(endpoint)].address = address;
}

uint32_t net_fake_address(int endpoint) {
  return valid(endpoint) ? g_net.endpoints[size_t(endpoint)].address : 0;
}

int net_fake_port(int endpoint) {
  if (!valid(endpoint) || !g_net.endpoints[size_t(endpoint)].open) return -1;
  return g_net.endpoints[size_t(endpoint)].port;
}

tql_addr net_fake_endpoint(int endpoint) {
  tql_addr a{};
  a.address = net_fake_address(endpoint);
  int port = net_fake_port(endpoint);
  a.port = port < 0 ? 0 : uint16_t(port);
  return a;
}

// Time moves only through these calls. A datagram that is not yet due stays in flight until the
// test moves the clock to its due time.
void net_fake_set_us(uint64_t us) { g_net.now_us = us; }
void net_fake_advance_us(uint64_t us) { g_net.now_us += us; }
void net_fake_advance_ms(uint64_t ms) { g_net.now_us += ms * 1000; }
uint64_t net_fake_now_us() { return g_net.now_us; }
uint64_t net_fake_now_ms() { return g_net.now_us / 1000; }

void net_fake_set_paths(const net_fake_path& path) {
  for (auto& from : g_net.paths) from.fill(path);
}

void net_fake_set_path(int from, int to, const net_fake_path& path) {
  // A path covers one direction, so the way back has to be set separately. The new values affect
  // later sends only, as a datagram's due time is fixed when it is launched.
  if (valid(from) && valid(to)) g_net.paths[size_t(from)][size_t(to)] = path;
}

void net_fake_set_nonce_bias(int endpoint, int bias) {
  if (valid(endpoint)) g_net.endpoints[size_t(endpoint)].bias = bias;
}

void net_fake_set_host(const std::string& name, uint32_t address) { g_net.hosts[name] = address; }

void net_fake_refuse_open(int endpoint, bool refuse) {
  if (valid(endpoint)) g_net.endpoints[size_t(endpoint)].refuse_open = refuse;
}

void net_fake_fail_recv(int endpoint, int count) {
  // Each failing receive uses up one of the count and leaves the waiting datagrams in place.
  if (valid(endpoint)) g_net.endpoints[size_t(endpoint)].failing_recvs = count;
}

net_fake_counts net_fake_count(int endpoint) {
  return valid(endpoint) ? g_net.endpoints[size_t(endpoint)].counts : net_fake_counts{};
}

// Datagrams already due but not yet received are counted too.
int net_fake_in_flight() { return int(g_net.in_flight.size()); }

const std::vector<std::string>& net_fake_log(int endpoint) {
  // The result is a reference, so a bad index needs an empty list that outlives the call.
  static const std::vector<std::string> none;
  return valid(endpoint) ? g_net.endpoints[size_t(endpoint)].log : none;
}

}  // namespace kt_test
