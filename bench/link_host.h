// The link transport's host as the link session bench and the instruction
// counts set it up: a connected session of four, its three guests' DATA
// datagrams (512-byte frames with the previous frame and the trailer, as a
// busy field gives them) waiting 64 at a time, each taken into its member's
// jitter buffer and relayed to the two other guests. The datagrams come in
// and go out through the instance's own send and receive hooks, so nothing
// but the transport is measured; the clock moves one millisecond an update,
// so the ping and roster timers run as they do in play. Each bench is its
// own program: the functions are inline here.
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/transport/packets.h"
#include "link/transport/session.h"

constexpr int k_bench_link_guests = 3;
constexpr int k_bench_link_drain = 64;
constexpr uint32_t k_bench_link_address = 0x0A000001;  // the host; guest i is this + i
constexpr uint16_t k_bench_link_port = 40300;

struct bench_link_datagram {
  std::array<uint8_t, k_tql_buffer_size> bytes;
  int length;
  tql_addr from;
};

struct bench_link_rig {
  tqlink_instance* host = nullptr;
  std::array<bench_link_datagram, k_bench_link_drain> waiting{};
  int next = 0;        // the next waiting datagram recv hands out
  int count = 0;       // the datagrams waiting
  uint64_t sent = 0;   // datagrams the host sent
  uint64_t now_ms = 1000;
  uint16_t number[k_bench_link_guests] = {};  // each guest's next frame
};

inline bench_link_rig g_bench_link;

inline tql_addr bench_link_guest(int i) {
  tql_addr a{};
  a.address = k_bench_link_address + uint32_t(i);
  a.port = k_bench_link_port;
  return a;
}

inline int bench_link_open(uint16_t, int) { return 0; }
inline void bench_link_close() {}
inline int bench_link_plat_send(const tql_addr*, const uint8_t*, int length) { return length; }
inline int bench_link_plat_recv(tql_addr*, uint8_t*, int) { return 0; }
inline uint64_t bench_link_now() { return g_bench_link.now_ms; }
inline void bench_link_log(const char*) {}
inline void bench_link_rand(uint8_t* buffer, int length) {
  for (int i = 0; i < length; ++i) buffer[i] = uint8_t(0x5A + i);
}
inline int bench_link_resolve(const char*, uint32_t*) { return -1; }
inline int bench_link_rand_unpredictable(uint8_t* buffer, int length) {
  bench_link_rand(buffer, length);
  return 0;
}
inline const tql_plat_ops k_bench_link_ops = {
    bench_link_open, bench_link_close, bench_link_plat_send, bench_link_plat_recv, bench_link_now,
    bench_link_log, bench_link_rand, {nullptr, nullptr, nullptr}, bench_link_resolve,
    bench_link_rand_unpredictable};

inline int bench_link_send(void*, const tql_addr*, const uint8_t*, int length) {
  g_bench_link.sent += 1;
  return length;
}
inline int bench_link_recv(void*, tql_addr* from, uint8_t* buffer, int capacity) {
  bench_link_rig& r = g_bench_link;
  if (r.next >= r.count) return 0;
  const bench_link_datagram& d = r.waiting[size_t(r.next++)];
  if (d.length > capacity) return 0;
  std::memcpy(buffer, d.bytes.data(), size_t(d.length));
  *from = d.from;
  return d.length;
}

// One datagram waiting, handled by the next update.
inline void bench_link_put(const tql_addr& from, int length, const uint8_t* bytes) {
  bench_link_datagram& d = g_bench_link.waiting[size_t(g_bench_link.count++)];
  std::memcpy(d.bytes.data(), bytes, size_t(length));
  d.length = length;
  d.from = from;
}

// The 64 datagrams of the next update: the guests' DATA packets in turn,
// each a new frame of its guest. The packets are built once; a refill
// writes the frames' numbers into their headers.
inline void bench_link_refill() {
  bench_link_rig& r = g_bench_link;
  for (int k = 0; k < k_bench_link_drain; ++k) {
    int guest = k % k_bench_link_guests;
    tql_put16(r.waiting[size_t(k)].bytes.data() + k_tql_at_seq, r.number[guest]++);
  }
  r.next = 0;
  r.count = k_bench_link_drain;
}

inline void bench_link_up() {
  bench_link_rig& r = g_bench_link;
  std::free(r.host);
  r = bench_link_rig{};
  r.host = static_cast<tqlink_instance*>(std::calloc(1, tqlink_instance_size()));
  tqlink_config c{};
  c.ops = &k_bench_link_ops;
  c.port = k_bench_link_port;
  std::strcpy(c.name, "HOST");
  c.tag = 3;
  c.players = 4;
  c.manual_lock = 1;
  c.send = bench_link_send;
  c.recv = bench_link_recv;
  if (tqlink_init(r.host, &c) != 0) std::abort();
  tqlink_start_lan(r.host);
  // The guests join the searching machine's session, which makes it their
  // host, and it locks the four in.
  std::array<uint8_t, k_tql_buffer_size> packet{};
  uint8_t id[8];
  bench_link_rand(id, 8);
  for (int i = 1; i <= k_bench_link_guests; ++i) {
    tql_hello hello{};
    hello.protocol = 1;
    hello.tag = 3;
    std::strcpy(hello.name, "GUEST");
    hello.session_id = tql_get64(id);
    bench_link_put(bench_link_guest(i), tql_hello_pack(packet, k_tql_no_index, uint16_t(i), hello), packet.data());
  }
  tqlink_update(r.host);
  r.next = r.count = 0;
  if (tqlink_player_count(r.host) != k_bench_link_guests + 1 || tqlink_lock_session(r.host) != 0) std::abort();
  // The guests' frames: random-looking bytes, the previous frame differing
  // in 16 places from the one two back, so the trailer is carried.
  std::array<uint8_t, k_tql_frame_max> frame{}, prev{}, two_back{};
  uint32_t x = 512;
  for (size_t b = 0; b < frame.size(); ++b) {
    x = x * 1103515245u + 12345u;
    frame[b] = uint8_t(x >> 16);
    prev[b] = uint8_t(x >> 8);
    two_back[b] = b % 32 == 7 ? uint8_t(prev[b] ^ 0x81) : prev[b];
  }
  for (int k = 0; k < k_bench_link_drain; ++k) {
    int guest = k % k_bench_link_guests + 1;
    bench_link_datagram& d = r.waiting[size_t(k)];
    d.length = tql_vnidata_pack2(d.bytes, uint8_t(guest), 0, frame, prev, two_back);
    d.from = bench_link_guest(guest);
  }
}

// One update draining the 64 waiting datagrams.
inline void bench_link_drain_64() {
  bench_link_refill();
  tqlink_update(g_bench_link.host);
  g_bench_link.now_ms += 1;
}
