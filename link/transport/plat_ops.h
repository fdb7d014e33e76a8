// The transport's platform operations: the record of functions through
// which the link transport, the link session and the hub client reach the
// network, the clock, the log and a random source, and the process's own
// row of it over the os layer's one UDP socket.
#pragma once
#include <cstddef>
#include <cstdint>

// An IPv4 endpoint, address and port in host byte order.
struct tql_addr {
  uint32_t address;
  uint16_t port;
  uint8_t spare[2];
};
static_assert(sizeof(tql_addr) == 8);
static_assert(offsetof(tql_addr, port) == 4);

// The IPv4 limited broadcast address.
constexpr uint32_t k_tql_broadcast = 0xFFFFFFFFu;

using tql_log_fn = void (*)(const char* text);

// The operations in slot order. Every row fills every slot but the three
// reserved ones, which stay null.
struct tql_plat_ops {
  // Opens the row's one socket (replacing any earlier one) on port, with
  // broadcast when broadcast is nonzero: 0, or -1 with no socket left.
  int (*open)(uint16_t port, int broadcast);
  void (*close)();
  // One datagram: the bytes sent, or -1 (also without a socket).
  int (*send)(const tql_addr* to, const uint8_t* bytes, int length);
  // One waiting datagram, never waiting for one: its length with the sender
  // in *from; 0 when nothing is waiting; -1 on a hard error or without a
  // socket.
  int (*recv)(tql_addr* from, uint8_t* buffer, int capacity);
  // Milliseconds of a monotonic clock; the transport keeps the low 32 bits.
  uint64_t (*now)();
  void (*log)(const char* text);
  // Fills length bytes. Exactly 4 bytes are an election nonce and take the
  // row's nonce bias; anything else is drawn as it comes.
  void (*rand)(uint8_t* buffer, int length);
  void (*reserved[3])();
  // The IPv4 address of a host name or dotted address: 0, or -1.
  int (*resolve)(const char* host, uint32_t* address);
  // Bytes another machine cannot predict, for session ids and request
  // nonces; never biased. 0, or -1 when the source failed.
  int (*rand_unpredictable)(uint8_t* buffer, int length);
};
// Slot order: open 0, close 1, send 2, recv 3, now 4, log 5, rand 6, the
// reserved 7 to 9, resolve 10, then the unpredictable bytes.
static_assert(offsetof(tql_plat_ops, now) == 4 * sizeof(void*));
static_assert(offsetof(tql_plat_ops, rand) == 6 * sizeof(void*));
static_assert(offsetof(tql_plat_ops, resolve) == 10 * sizeof(void*));
static_assert(offsetof(tql_plat_ops, rand_unpredictable) == 11 * sizeof(void*));

// ---- the nonce bias -------------------------------------------------------------

// Bias 1 makes a 4-byte nonce a hosting machine's (at least 2^31 read
// little-endian: the top bits of its first and last byte set), so that it
// wins every host election; bias 2 makes it a joining machine's (all zero),
// so that two joiners never elect each other; any other bias, or any other
// length, leaves the bytes as drawn.
constexpr int k_tql_bias_host = 1;
constexpr int k_tql_bias_join = 2;
void tql_plat_apply_nonce_bias(uint8_t* buffer, int length, int bias);

// ---- the process's row ----------------------------------------------------------

// The row over the os layer's UDP socket. Its options are process-wide and
// stay as last set; the link session sets them before it makes a transport.
const tql_plat_ops* tql_plat_vorn();
// The bias of 4-byte draws (0 at start).
void tql_plat_vorn_set_nonce_bias(int bias);
// The port open binds in place of the one it is given: -1 (at start) binds
// the given port, 0 any free port, 1 to 65535 that port. Returns 0, or -1
// for any other value, which leaves the override as it was.
[[nodiscard]] int tql_plat_vorn_set_bind_port(int port);
// Where log lines go; null (at start) writes "[tqlink] <text>" to standard
// error.
void tql_plat_vorn_set_logger(tql_log_fn logger);
