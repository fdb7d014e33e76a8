// What the two forked sides of a MODERN ring run once the session is
// released: their blocks with a moving car, the paced fields with the board
// coming up to its ring, the checks of what the other side's frames gave,
// and the wait until the other side is through.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "link/board/comm_board.h"
#include "link/modern/modern_receive.h"
#include "link/ring/lockstep.h"
#include "link/session_record.h"
#include "os/os_udp.h"
#include "runtime/ppc/bits.h"
#include "tests/support/link/forked_side.h"

namespace kt_test {

// The fields before this unit's board runs: the ring forms in lockstep.
constexpr uint32_t k_side_board_up_at = 20;

// This unit's block of field f: its car 0.5 m further on each field, the
// rest of the block zero but its first bytes, so it goes out trimmed.
inline void modern_side_block(uint8_t* block, uint32_t f, int unit) {
  std::memset(block, 0, k_ring_block_bytes);
  block[0] = uint8_t(f);
  block[1] = uint8_t(unit);
  block[28] = 20;  // racing
  link_dr_image car(block + k_link_dr_image_at, k_link_dr_image_bytes);
  link_dr_wr32(car, k_dr_at_x, kt_float_bits(float(0.5 * f)));
  link_dr_wr32(car, k_dr_at_z, kt_float_bits(float(10 * unit)));
  link_dr_wr32(car, k_dr_at_vx, kt_float_bits(0.5f));
}

// The released ring's fields as a board runs them: 0, 13 past the
// deadline or 14 when the ring was cut.
inline int modern_side_fields(comm_board_state* board, bool host, uint32_t fields, uint64_t deadline_ms) {
  for (uint32_t f = 0; f < fields; ++f) {
    if (os_udp_now_ms() > deadline_ms) return 13;
    if (f == k_side_board_up_at) board->mode = host ? k_comm_mode_master_running : k_comm_mode_slave_running;
    ls_begin(&S);
    uint8_t block[k_ring_block_bytes];
    modern_side_block(block, f, S.unit);
    ls_block_send(&S, block);
    for (int index = 0; index < 2; ++index) (void)ls_block_recv(&S, index, block);
    ls_end(&S);
    if (S.cut) return 14;
  }
  return 0;
}

// After the fields: 0, or 15 not live, 16 half the other side's frames or
// fewer taken, 17 its car dead-reckoned in half the fields or fewer.
inline int modern_side_verdict(int other, uint32_t fields) {
  const md_sender& r = *md_sender_of(other);
  if (!S.modern_on) return 15;
  if (r.frames < fields / 2) return 16;
  if (r.dr.presentations < fields / 2) return 17;
  return 0;
}

// Says this side is through and services the network until the other is.
inline void modern_side_linger(bool host, const std::string& dir, uint64_t deadline_ms) {
  std::ofstream(dir + (host ? "/host.done" : "/join.done")).put('1');
  const std::string other = dir + (host ? "/join.done" : "/host.done");
  while (!side_file_exists(other) && os_udp_now_ms() < deadline_ms) {
    ls_service();
    side_idle();
  }
  for (int i = 0; i < 100; ++i, side_idle()) ls_service();
}

}  // namespace kt_test
