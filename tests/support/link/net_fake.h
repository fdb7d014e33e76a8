// An in-memory network behind the transport's platform record, for tests of
// the link: up to eight endpoints, each a platform row of its own with one
// socket, on a clock the test sets, over paths that lose, delay, duplicate
// and reorder datagrams as told. Every random choice comes from a seeded
// generator, so a seed replays a run exactly.
//
// What it models of a real network:
//   - an endpoint has an IPv4 address on the loopback net (127.0.1.1 + index unless set) and,
//     once open, a port (an ephemeral one, 49152 + index, for port 0);
//   - a datagram to 127.0.0.1 goes to the sender's own address;
//   - a broadcast (255.255.255.255) needs the sender opened with broadcast
//     and reaches every open endpoint on that port, the sender's own socket
//     included, as a host's own broadcast loops back to it;
//   - a datagram to no open socket is counted and lost (recv answers 0, as
//     for a refused send);
//   - a datagram longer than recv's capacity is dropped whole (recv answers
//     0); closing a socket drops what waits for it.
// The net is one per process, since a platform row has no context; every
// test that uses it begins with net_fake_reset.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/transport/plat_ops.h"

namespace kt_test {

constexpr int k_net_fake_endpoints = 8;
constexpr uint32_t k_net_fake_first_address = 0x7F000101;  // 127.0.1.1
constexpr uint16_t k_net_fake_first_ephemeral = 49152;

// How datagrams fare on one direction between two endpoints.
struct net_fake_path {
  int loss_permille = 0;       // of every 1,000 datagrams, this many are lost
  int duplicate_permille = 0;  // this many arrive twice (each copy with its own delay)
  uint32_t delay_us = 0;       // every datagram's trip
  uint32_t reorder_us = 0;     // plus 0 to reorder_us of its own, so a later one may overtake
};

// What happened to one endpoint's datagrams: sent, lost, duplicated and
// undeliverable count at the sender, received and dropped_long at the
// receiver.
struct net_fake_counts {
  uint64_t sent = 0;
  uint64_t lost = 0;           // on a path (or past 65,536 in flight), before they arrived
  uint64_t duplicated = 0;
  uint64_t undeliverable = 0;  // no open socket at the address and port
  uint64_t received = 0;       // handed out by recv
  uint64_t dropped_long = 0;   // longer than recv's capacity
};

// A fresh net: every socket closed, clock at 0, every path clear, default
// addresses, no names, no faults, logs and counts empty, both generators
// (the paths' and the rand rows') seeded from seed.
void net_fake_reset(uint64_t seed = 1);

// The platform row of endpoint 0 to 7 (null for another index).
const tql_plat_ops* net_fake_ops(int endpoint);

void net_fake_set_address(int endpoint, uint32_t address);
uint32_t net_fake_address(int endpoint);
// The endpoint's bound port, or -1 while its socket is closed.
int net_fake_port(int endpoint);
// The endpoint as a peer sees it (its address and bound port).
tql_addr net_fake_endpoint(int endpoint);

// The clock: both rows' now (milliseconds) and the microsecond clock of the
// link's smoother are views of one count of microseconds.
void net_fake_set_us(uint64_t us);
void net_fake_advance_us(uint64_t us);
void net_fake_advance_ms(uint64_t ms);
uint64_t net_fake_now_us();
uint64_t net_fake_now_ms();

// Every direction between every two endpoints, or one direction.
void net_fake_set_paths(const net_fake_path& path);
void net_fake_set_path(int from, int to, const net_fake_path& path);

// The nonce bias of an endpoint's rand row (tql_plat_apply_nonce_bias).
void net_fake_set_nonce_bias(int endpoint, int bias);
// A name resolve answers (dotted addresses resolve without one).
void net_fake_set_host(const std::string& name, uint32_t address);
// Faults: open refuses while set; the next count receives answer -1.
void net_fake_refuse_open(int endpoint, bool refuse);
void net_fake_fail_recv(int endpoint, int count);

net_fake_counts net_fake_count(int endpoint);
// Datagrams on their way or waiting, to every endpoint.
int net_fake_in_flight();
// The lines the endpoint's row logged.
const std::vector<std::string>& net_fake_log(int endpoint);

}  // namespace kt_test
