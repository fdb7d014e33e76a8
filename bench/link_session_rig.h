// The link session as the session bench and the instruction counts set it
// up: a session of four in which unit 2 sends its frames as 1,048-byte
// session messages (the whole 1,024-byte block), a new field each. As the
// host (unit 1, over the transport host of bench/link_host.h, whose
// platform sends go nowhere) the session checks the sender's endpoint,
// relays each frame to the two other guests and stores it; as a joiner
// (unit 3) it stores it. Each bench is its own program: the functions are
// inline here.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bench/link_host.h"
#include "link/link_session.h"
#include "link/session_messages.h"
#include "link/session_receive.h"
#include "link/session_record.h"

struct bench_session_rig {
  uint8_t message[k_link_msg_most];
  int length = 0;
  tql_addr from{};
  uint32_t field = 0;
};

inline bench_session_rig g_bench_session;

inline void bench_session_up(bool host) {
  link_sess_reset();
  link_session& s = S;
  bench_link_up();
  s.platform = &k_bench_link_ops;
  s.host = host ? 1 : 0;
  s.units = 4;
  s.unit = host ? 1 : 3;
  s.delay = 1;
  s.up = 1;
  for (int i = 0; i < 4; ++i) {
    s.member_unit[i] = i + 1;
    s.unit_member[i + 1] = i;
  }
  // The joiner hears unit 2 through its host; only the host holds the
  // transport whose members it checks the endpoint against.
  if (host) s.transport = g_bench_link.host;
  bench_session_rig& r = g_bench_session;
  r = bench_session_rig{};
  link_frame frame{};
  frame.flags = k_frame_token_sent | k_frame_token_received | k_frame_block;
  frame.mode = 4;
  uint32_t x = 1048;
  for (uint8_t& b : frame.block) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  frame.block[28] = 20;  // a racing unit: no pre-race frame is kept
  r.length = link_msg_frame_pack(r.message, 2, frame, false);
  if (r.length != int(k_link_frame_most)) std::abort();
  r.from = host ? bench_link_guest(1) : bench_link_guest(0);
}

// One frame handled: the next field of unit 2, within the ring's reach of
// this unit's own field.
inline void bench_session_frame() {
  bench_session_rig& r = g_bench_session;
  r.field += 1;
  S.field = r.field;
  tql_put32(r.message + k_link_frame_at_body + k_link_body_at_field, r.field);
  handle_ls(r.from, std::span<const uint8_t>(r.message, size_t(r.length)));
}

// Unplugs the rig's transport from the session before the rig frees it.
inline void bench_session_down() {
  S.transport = nullptr;
  link_sess_reset();
}
