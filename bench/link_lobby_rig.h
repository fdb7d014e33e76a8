// The LAN lobby as its bench and the instruction counts set it up: a join
// lobby listing seven sessions on a platform of its own whose clock moves
// 17 ms a step, whose sends go nowhere and whose receive hands out one of
// the seven sessions' lobby answers a step, so every session stays listed
// and the list's query goes out every 59th step. Each bench is its own
// program: the functions are inline here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/session_messages.h"
#include "link/session_record.h"

struct bench_lobby_rig {
  uint64_t now_ms = 1000;
  uint8_t answers[k_lobby_entries][k_link_msg_most];
  int lengths[k_lobby_entries];
  int next = 0;
  bool due = false;  // one answer waits this step
  comm_ring_ops ops{};
};

inline bench_lobby_rig g_bench_lobby;

inline int bench_lobby_open(uint16_t, int) { return 0; }
inline void bench_lobby_close() {}
inline int bench_lobby_send(const tql_addr*, const uint8_t*, int length) { return length; }
inline int bench_lobby_recv(tql_addr* from, uint8_t* buffer, int capacity) {
  bench_lobby_rig& r = g_bench_lobby;
  if (!r.due) return 0;
  r.due = false;
  int k = r.next;
  r.next = (r.next + 1) % k_lobby_entries;
  if (r.lengths[k] > capacity) return 0;
  std::memcpy(buffer, r.answers[k], size_t(r.lengths[k]));
  *from = tql_addr{0x0A000001u + uint32_t(k), 40265, {0, 0}};
  return r.lengths[k];
}
inline uint64_t bench_lobby_now() { return g_bench_lobby.now_ms; }
inline void bench_lobby_log(const char*) {}
inline void bench_lobby_rand(uint8_t* buffer, int length) { std::memset(buffer, 0x5A, size_t(length)); }

inline constexpr tql_plat_ops k_bench_lobby_ops = {bench_lobby_open, bench_lobby_close, bench_lobby_send,
                                                   bench_lobby_recv, bench_lobby_now,   bench_lobby_log,
                                                   bench_lobby_rand};
inline void bench_lobby_bias(int) {}
inline int bench_lobby_bind(int) { return 0; }
inline void bench_lobby_logger(tql_log_fn) {}
inline constexpr link_plat_options k_bench_lobby_options = {bench_lobby_bias, bench_lobby_bind, bench_lobby_logger};

// The join lobby with its seven sessions listed: 0, or -1.
inline int bench_lobby_up() {
  bench_lobby_rig& r = g_bench_lobby;
  link_sess_reset();
  link_lobby_reset();
  link_lobby_set_platform(&k_bench_lobby_ops, &k_bench_lobby_options);
  if (link_sess_menu_open(2, 2, 0, 0, 0, &r.ops) != 0) return -1;
  for (int k = 0; k < k_lobby_entries; ++k) {
    link_msg_answer a{};
    a.present = 1;
    a.seats = 4;
    a.session_id = 0x1000u + uint32_t(k);
    std::snprintf(a.name, sizeof a.name, "HOST %d", k);
    std::snprintf(a.version, sizeof a.version, "%s", S.version);
    r.lengths[k] = link_msg_answer_pack(r.answers[k], 1, a);
  }
  for (int k = 0; k < k_lobby_entries; ++k) {
    r.due = true;
    lobby_field();
  }
  return M.count == k_lobby_entries ? 0 : -1;
}

// One step: the clock 17 ms on, one answer waiting, the lobby's step.
inline void bench_lobby_step() {
  g_bench_lobby.now_ms += 17;
  g_bench_lobby.due = true;
  lobby_field();
}
