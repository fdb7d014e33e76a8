// The lockstep ring as its bench and the instruction counts set it up: a
// host of 2 or 8 units on the tests' in-memory net, where what the host
// sends is lost on its way (so no queue grows while nothing reads it). A
// field: every other unit's frame message of the field, with its whole
// block, handled by the session (the sender's endpoint checked, the frame
// relayed to the other joiners and stored); then the ring's field as a
// board runs it: the wait (met at once: the frames of the field before are
// there), the token sent and rebuilt, the block sent and every unit's block
// received, and the field's end, which publishes the frame, sends it to
// every joiner and services the transport. Each bench is its own program:
// the functions are inline here.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "link/link_session.h"
#include "link/ring/lockstep.h"
#include "link/session_messages.h"
#include "link/session_receive.h"
#include "link/session_record.h"
#include "link/transport/packets.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"

struct bench_ring_rig {
  std::unique_ptr<kt_test::lan_session> lan;
  int units = 0;
  uint8_t message[k_link_units_most + 1][k_link_msg_most];
  int length = 0;
  tql_addr from[k_link_units_most + 1]{};
};

inline bench_ring_rig g_bench_ring;

inline void bench_ring_up(int units) {
  bench_ring_rig& r = g_bench_ring;
  r.lan.reset();
  r.lan = kt_test::lan_session::host(units, 1);
  if (!r.lan->ok()) std::abort();
  r.units = units;
  kt_test::net_fake_path lost;
  lost.loss_permille = 1000;
  for (int i = 1; i < units; ++i) kt_test::net_fake_set_path(0, i, lost);
  for (int unit = 2; unit <= units; ++unit) {
    link_frame frame{};
    frame.flags = k_frame_token_sent | k_frame_token_received | k_frame_block;
    frame.mode = 4;
    uint32_t x = uint32_t(unit) * 1048u;
    for (uint8_t& b : frame.block) {
      x = x * 1103515245u + 12345u;
      b = uint8_t(x >> 16);
    }
    frame.block[28] = 20;  // a racing unit: no pre-race frame is kept
    r.length = link_msg_frame_pack(r.message[unit], uint8_t(unit), frame, false);
    if (r.length != int(k_link_frame_most)) std::abort();
    r.from[unit] = r.lan->member(unit - 1)->endpoint();
  }
}

// The ring's field as a board of `units` runs it: the begin, the token sent
// and received, the block sent and every unit's block received, the end.
inline void bench_ring_board_field(int units) {
  const uint32_t f = S.field;
  ls_begin(&S);
  uint8_t token[k_ring_token_bytes] = {0x00, 0x90, 0x68, 0x09, 1, 0, 1, 0};
  ls_token_send(&S, token);
  (void)ls_token_recv(&S, token);
  uint8_t block[k_ring_block_bytes] = {};
  block[0] = uint8_t(f);
  ls_block_send(&S, block);
  for (int i = 0; i < units; ++i) (void)ls_block_recv(&S, i, block);
  ls_end(&S);
}

inline void bench_ring_field() {
  bench_ring_rig& r = g_bench_ring;
  const uint32_t f = S.field;
  for (int unit = 2; unit <= r.units; ++unit) {
    tql_put32(r.message[unit] + k_link_frame_at_body + k_link_body_at_field, f);
    handle_ls(r.from[unit], std::span<const uint8_t>(r.message[unit], size_t(r.length)));
  }
  bench_ring_board_field(r.units);
}

inline void bench_ring_down() { g_bench_ring.lan.reset(); }
