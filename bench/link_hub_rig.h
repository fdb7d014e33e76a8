// The hub client's pump as its bench and the instruction counts run it: the
// client opened on a platform row of its own whose receive hands out 64
// RELAYED datagrams of the hub (each a ring frame message of 64 bytes) and
// then nothing, so that one pump takes all 64 and sends nothing (the
// client is not welcomed: no PING is due). The settings come from an
// online.ini in a temporary folder, with a key drawn for the run. Each bench
// is its own program: the functions are inline here.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/hub/browser.h"
#include "link/hub/datagrams.h"
#include "link/hub/hub_client.h"
#include "link/hub/online_settings.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/session_record.h"
#include "link/transport/packets.h"
#include "os/os_random.h"

inline constexpr int k_bench_relayed = 64;
inline constexpr uint16_t k_bench_hub_port = 40404;  // on the row's pretend network alone
inline constexpr uint32_t k_bench_hub_address = 0x7F000001;

struct bench_hub_rig {
  uint8_t datagram[k_hub_header_size + 12 + 64] = {};
  int served = 0;
  uint64_t clock_ms = 1;
};
inline bench_hub_rig g_bench_hub;

inline int bench_hub_open(uint16_t, int) { return 0; }
inline void bench_hub_close() {}
inline int bench_hub_send(const tql_addr*, const uint8_t*, int length) { return length; }
inline int bench_hub_recv(tql_addr* from, uint8_t* buffer, int capacity) {
  bench_hub_rig& r = g_bench_hub;
  if (r.served >= k_bench_relayed || capacity < int(sizeof r.datagram)) return 0;
  r.served++;
  *from = tql_addr{k_bench_hub_address, k_bench_hub_port, {0, 0}};
  std::memcpy(buffer, r.datagram, sizeof r.datagram);
  return int(sizeof r.datagram);
}
inline uint64_t bench_hub_now() { return g_bench_hub.clock_ms; }
inline void bench_hub_log(const char*) {}
inline void bench_hub_rand(uint8_t* buffer, int length) { std::memset(buffer, 0, size_t(length)); }
inline int bench_hub_unpredictable(uint8_t* buffer, int length) { return os_random_fill(buffer, size_t(length)); }
inline const tql_plat_ops k_bench_hub_row = {bench_hub_open, bench_hub_close, bench_hub_send, bench_hub_recv,
                                             bench_hub_now,  bench_hub_log,   bench_hub_rand, {},
                                             nullptr,        bench_hub_unpredictable};
inline void bench_no_bias(int) {}
inline int bench_any_port(int) { return 0; }
inline void bench_no_logger(tql_log_fn) {}
inline const link_plat_options k_bench_hub_options = {bench_no_bias, bench_any_port, bench_no_logger};

// Opens the client on the row; exits when it cannot.
inline void bench_hub_setup() {
  uint8_t key[k_hub_key_size];
  char folder[] = "/tmp/vorn_bench_hub_XXXXXX";
  if (os_random_fill(key, sizeof key) != 0 || !mkdtemp(folder)) std::exit(1);
  const std::string ini = std::string(folder) + "/online.ini";
  FILE* f = std::fopen(ini.c_str(), "w");
  if (!f) std::exit(1);
  std::fprintf(f, "hub_host = 127.0.0.1:%u\nhub_key = ", unsigned(k_bench_hub_port));
  for (uint8_t b : key) std::fprintf(f, "%02x", b);
  std::fprintf(f, "\n");
  std::fclose(f);
  online_settings_file((std::string(folder) + "/vornrace.ini").c_str());
  link_sess_reset();
  link_sess_clear();
  hub_client_reset();
  S.platform = &k_bench_hub_row;
  S.options = &k_bench_hub_options;
  const int opened = hub_open();
  std::remove(ini.c_str());
  rmdir(folder);
  if (opened != 0) std::exit(1);
  hub_choose(hub_client().hub, -1, "", 0);
  bench_hub_rig& r = g_bench_hub;
  (void)hub_header_pack(r.datagram, k_hub_relayed, uint16_t(sizeof r.datagram - k_hub_header_size));
  uint8_t* data = r.datagram + k_hub_header_size + 12;
  std::memcpy(data, "VNLK", 4);
  data[4] = 1;
}

// One pump taking the 64 datagrams.
inline void bench_hub_pump_64() {
  g_bench_hub.served = 0;
  g_bench_hub.clock_ms++;
  hub_pump();
}

// The browser's list over 8 hubs: the configured hub names seven others and
// every hub answers with 4 sessions, one of them full, so the list's two
// walks meet 32 records for its 7 rows. The client opened on the row
// above; the lobby lists (phase 8); the clock stands still.
inline void bench_browse_answer(uint16_t port, int sessions, int named, std::vector<uint8_t>* out) {
  std::vector<uint8_t>& p = *out;
  p.assign(40, 0);
  std::memcpy(p.data() + 8, "EU", 2);
  std::memcpy(p.data() + 12, "BENCH HUB", 9);
  p[36] = p[37] = uint8_t(sessions);
  p[38] = uint8_t(named);
  for (int i = 0; i < sessions; ++i) {
    uint8_t r[k_hub_session_record_size] = {};
    tql_put32(r, uint32_t(port) << 8 | uint32_t(i));
    r[4] = i == 0 ? 4 : 1;
    r[5] = 4;
    r[7] = 1;
    std::snprintf(reinterpret_cast<char*>(r + 12), 16, "S%u", unsigned(i));
    p.insert(p.end(), r, r + sizeof r);
  }
  for (int k = 0; k < named; ++k) {
    uint8_t e[12] = {};
    std::memcpy(e, "US", 2);
    tql_put32(e + 4, k_bench_hub_address);
    tql_put16(e + 8, uint16_t(k_bench_hub_port + 1 + k));
    p.insert(p.end(), e, e + sizeof e);
  }
}

inline void bench_browser_setup() {
  bench_hub_setup();
  M.phase = k_phase_online_list;
  const uint32_t now = link_sess_now_ms();
  std::vector<uint8_t> p;
  bench_browse_answer(k_bench_hub_port, 4, 7, &p);
  br_answer(0, p, now);
  for (int i = 1; i < br().count; ++i) {
    bench_browse_answer(uint16_t(k_bench_hub_port + i), 4, 0, &p);
    br_answer(i, p, now);
  }
  if (br().count != 8 || M.count != 7) std::exit(1);
}

inline void bench_br_list() { br_list(); }

// One field's step of the online lobby listing from the browser: the pump
// finds nothing, no round is due, nothing is chosen.
inline void bench_hub_lobby_field() { hub_lobby(0, link_sess_now_ms()); }
