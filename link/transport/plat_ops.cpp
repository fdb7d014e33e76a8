// The process's platform row over the os layer: one UDP socket, the
// millisecond clock, a log line, and random bytes (a fast generator for the
// election nonces, the kernel's source for values that must not be
// guessed).
#include "link/transport/plat_ops.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os/os_clock.h"
#include "os/os_random.h"
#include "os/os_udp.h"

namespace {

int g_bind = -1;
uint64_t g_rng = 0;  // 0: not yet seeded
int g_bias = 0;
tql_log_fn g_log = nullptr;

void plat_log(const char* text);

int plat_open(uint16_t port, int broadcast) {
  uint16_t bind_port = g_bind >= 0 ? uint16_t(g_bind) : port;
  if (os_udp_open(bind_port, broadcast) != 0) {
    char line[96];
    std::snprintf(line, sizeof line, "cannot bind UDP port %u: %s", unsigned(bind_port),
                  std::strerror(os_udp_last_error()));
    plat_log(line);
    return -1;
  }
  return 0;
}

void plat_close() { os_udp_close(); }

int plat_send(const tql_addr* to, const uint8_t* bytes, int length) {
  if (!to) return -1;
  return os_udp_send(to->address, to->port, bytes, length);
}

int plat_recv(tql_addr* from, uint8_t* buffer, int capacity) {
  uint32_t address = 0;
  uint16_t port = 0;
  int got = os_udp_recv(&address, &port, buffer, capacity);
  if (got > 0 && from) {
    *from = tql_addr{};
    from->address = address;
    from->port = port;
  }
  return got;
}

uint64_t plat_now() { return os_udp_now_ms(); }

void plat_log(const char* text) {
  if (!text) return;
  if (g_log) {
    g_log(text);
    return;
  }
  std::fprintf(stderr, "[tqlink] %s\n", text);
}

// A 64-bit xorshift, seeded once from the monotonic counter and the process
// id, so that two programs started together on one machine still draw
// different nonces.
uint64_t next_draw() {
  if (g_rng == 0) {
    g_rng = os_counter() ^ (uint64_t(uint32_t(getpid())) << 32) ^ 0x9E3779B97F4A7C15ull;
    if (g_rng == 0) g_rng = 0x9E3779B97F4A7C15ull;
  }
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return g_rng;
}

void plat_rand(uint8_t* buffer, int length) {
  if (!buffer || length < 1) return;
  for (int i = 0; i < length; i += 8) {
    uint64_t draw = next_draw();
    for (int b = 0; b < 8 && i + b < length; ++b) buffer[i + b] = uint8_t(draw >> (8 * b));
  }
  tql_plat_apply_nonce_bias(buffer, length, g_bias);
}

int plat_resolve(const char* host, uint32_t* address) { return os_udp_resolve(host, address); }

int plat_rand_unpredictable(uint8_t* buffer, int length) {
  if (length < 0) return -1;
  return os_random_fill(buffer, size_t(length));
}

const tql_plat_ops g_plat = {
    plat_open, plat_close, plat_send, plat_recv, plat_now, plat_log, plat_rand,
    {nullptr, nullptr, nullptr}, plat_resolve, plat_rand_unpredictable,
};

}  // namespace

void tql_plat_apply_nonce_bias(uint8_t* buffer, int length, int bias) {
  if (!buffer || length != 4) return;
  if (bias == k_tql_bias_host) {
    buffer[0] |= 0x80;
    buffer[3] |= 0x80;
  } else if (bias == k_tql_bias_join) {
    std::memset(buffer, 0, 4);
  }
}

const tql_plat_ops* tql_plat_vorn() { return &g_plat; }

void tql_plat_vorn_set_nonce_bias(int bias) { g_bias = bias; }

int tql_plat_vorn_set_bind_port(int port) {
  if (port < -1 || port > 65535) {
    char line[64];
    std::snprintf(line, sizeof line, "bind port %d refused: not -1 to 65535", port);
    plat_log(line);
    return -1;
  }
  g_bind = port;
  return 0;
}

void tql_plat_vorn_set_logger(tql_log_fn logger) { g_log = logger; }
