// The MODERN back end's field and the link overlay as their bench and the
// instruction counts set them up. The field: a host of 8 units on the tests'
// in-memory net (what the host sends is lost on its way, so no queue grows)
// with the MODERN receive on; each field every other unit's frame arrives
// with its car 1.5 m further on, and the ring's field runs as a board runs
// it: the MODERN field begin (silence, resends, timers), the token, every
// unit's block chosen by time with the 7 remote cars dead-reckoned, and the
// field's end with its schedule. The overlay: a LAN host's lobby on the
// tests' guest fixture, the game polling the board, its lines the same
// every field or its player count changing every field. Each bench is its
// own program: the functions are inline here.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "bench/link_ring_rig.h"
#include "link/board/comm_board.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/lobby/overlay.h"
#include "link/modern/modern_receive.h"
#include "link/ring/lockstep.h"
#include "link/session_messages.h"
#include "link/session_receive.h"
#include "link/session_record.h"
#include "link/transport/packets.h"
#include "runtime/ppc/bits.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

struct bench_modern_rig {
  std::unique_ptr<kt_test::lan_session> lan;
  link_sess_neighbours neighbours{};
  uint8_t message[k_link_units_most + 1][k_link_msg_most];
  int length = 0;
  tql_addr from[k_link_units_most + 1]{};
  uint64_t presented = 0;
};

inline bench_modern_rig g_bench_modern;

inline constexpr int k_bench_modern_units = 8;
inline constexpr double k_bench_modern_speed = 1.5;

inline std::span<uint8_t, k_link_dr_image_bytes> bench_modern_car(int unit) {
  uint8_t* block = g_bench_modern.message[unit] + k_link_frame_at_body + k_link_body_at_block;
  return std::span<uint8_t, k_link_dr_image_bytes>(block + k_link_dr_image_at, k_link_dr_image_bytes);
}

inline void bench_modern_up() {
  bench_modern_rig& r = g_bench_modern;
  r.lan.reset();
  // LEAVER PARK, as a lobby's session has it: the silent transport (nothing
  // but the frames reaches the host) is never taken for a lost peer.
  r.lan = kt_test::lan_session::host(k_bench_modern_units, 1, k_link_flag_modern | k_link_flag_leaver_park);
  if (!r.lan->ok()) std::abort();
  kt_test::net_fake_path lost;
  lost.loss_permille = 1000;
  for (int i = 1; i < k_bench_modern_units; ++i) kt_test::net_fake_set_path(0, i, lost);
  link_sess_set_us_clock(kt_test::net_fake_now_us);
  r.neighbours = link_sess_neighbours{};
  md_neighbours_fill(&r.neighbours);
  link_sess_set_neighbours(&r.neighbours);
  S.released = 1;
  (void)kt_test::log_of([] { link_sess_release_backend(); });
  S.modern_on = 1;
  md_switch_on(S.field);
  for (int unit = 2; unit <= k_bench_modern_units; ++unit) {
    link_frame frame{};
    frame.flags = k_frame_token_sent | k_frame_token_received | k_frame_block;
    frame.mode = 4;
    frame.block[28] = 20;  // racing
    r.length = link_msg_frame_pack(r.message[unit], uint8_t(unit), frame, false);
    if (r.length != int(k_link_frame_most)) std::abort();
    const auto car = bench_modern_car(unit);
    link_dr_wr32(car, k_dr_at_z, kt_float_bits(float(10 * unit)));
    link_dr_wr32(car, k_dr_at_vx, kt_float_bits(float(k_bench_modern_speed)));
    r.from[unit] = r.lan->member(unit - 1)->endpoint();
  }
}

inline void bench_modern_field() {
  bench_modern_rig& r = g_bench_modern;
  const uint32_t f = S.field;
  kt_test::net_fake_advance_us(uint64_t(MD.set.period_us));
  for (int unit = 2; unit <= k_bench_modern_units; ++unit) {
    tql_put32(r.message[unit] + k_link_frame_at_body + k_link_body_at_field, f);
    link_dr_wr32(bench_modern_car(unit), k_dr_at_x, kt_float_bits(float(k_bench_modern_speed * f)));
    handle_ls(r.from[unit], std::span<const uint8_t>(r.message[unit], size_t(r.length)));
  }
  bench_ring_board_field(k_bench_modern_units);
}

// Every remote car's presentations so far.
inline uint64_t bench_modern_presented() {
  uint64_t n = 0;
  for (int unit = 2; unit <= k_bench_modern_units; ++unit) n += md_sender_of(unit)->dr.presentations;
  return n;
}

inline void bench_modern_down() {
  link_sess_set_neighbours(nullptr);
  g_bench_modern.lan.reset();
}

// ---- the overlay ------------------------------------------------------------------------------

inline comm_board_state* g_bench_overlay_board;

inline void bench_overlay_up() {
  kt_test::reset_board();
  kt_test::set_switch("KT_LINK", "loop");
  comm_board_reset_for_tests();
  g_bench_overlay_board = comm_board_runtime();
  if (!g_bench_overlay_board) std::abort();
  kt_test::bare_session(2, 1, 1);
  link_lobby_reset([] { return "BENCHPC"; });
  S.lobby_mode = 1;
  S.up = 0;
  M.phase = k_phase_host_open;
  M.players = 4;
  (void)kt_test::log_of([] { lobby_message("WAITING FOR THE OTHER CABINETS"); });
  M.message_until = 0x7FFFFFFF;
}

// One field; `changed` flips the player count, so one row changes.
inline void bench_overlay_field(bool changed) {
  comm_board_state& board = *g_bench_overlay_board;
  board.tick++;
  board.tick_seen = board.tick;
  if (changed) M.players = M.players == 4 ? 8 : 4;
  overlay_field();
}
