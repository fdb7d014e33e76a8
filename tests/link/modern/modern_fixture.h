// A MODERN session for the receive's and the field begin's tests: a bare
// session (no transport) on the in-memory net's clock with the MODERN
// receive as its neighbour, switched on at field 0, and frames with a car
// image and state bytes the test chooses.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/leavers.h"
#include "link/link_session.h"
#include "link/modern/md_begin.h"
#include "link/modern/md_setup.h"
#include "link/modern/modern_receive.h"
#include "link/ring/lockstep.h"
#include "link/session_receive.h"
#include "link/session_record.h"
#include "runtime/ppc/bits.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"

namespace kt_test {

// A unit's frame of field `field`: its block's first byte marks the field,
// its state bytes 12, 28, 31 and 35 hold `state`, its car stands at x on
// the road moving vx a field.
inline link_frame modern_frame(uint32_t field, uint8_t state = 0, double x = 0, double vx = 0) {
  link_frame f{};
  f.valid = 1;
  f.field = field;
  f.flags = k_frame_token_sent | k_frame_token_received | k_frame_block;
  f.block[0] = uint8_t(field);
  for (size_t at : k_block_state_bytes) f.block[at] = state;
  link_dr_image car(f.block + k_link_dr_image_at, k_link_dr_image_bytes);
  link_dr_wr32(car, k_dr_at_x, kt_float_bits(float(x)));
  link_dr_wr32(car, k_dr_at_vx, kt_float_bits(float(vx)));
  return f;
}

// The x a block's car image shows.
inline double car_x(const uint8_t* block) {
  const link_dr_image_view car(block + k_link_dr_image_at, k_link_dr_image_bytes);
  return kt_bits_float(link_dr_rd32(car, k_dr_at_x));
}

class ModernSession : public ::testing::Test {
 protected:
  void SetUp() override { start(2, 1); }
  void TearDown() override {
    md_set_yield(nullptr);
    link_sess_reset();
    md_setup_reset();
  }

  // `units` units, this one `unit`, the session flags MODERN and `flags`,
  // the receive on at field 0 with the clock at 100 s.
  void start(int units, int unit, uint8_t flags = 0, int delay = 1) {
    bare_session(units, unit, delay);
    link_sess_set_us_clock(net_fake_now_us);
    net_fake_set_us(100000000);
    S.flags = uint8_t(k_link_flag_modern | flags);
    neighbours_ = link_sess_neighbours{};
    md_neighbours_fill(&neighbours_);
    link_sess_set_neighbours(&neighbours_);
    (void)log_of([] { link_sess_release_backend(); });
    S.modern_on = 1;
    md_switch_on(S.field);
  }
  // The schedule anchored with its position `t` fields now.
  void position_at(double t) {
    MD.anchored = 1;
    MD.origin = double(net_fake_now_us()) - t * MD.set.period_us;
  }
  // A frame of another unit arriving as the wire brings it.
  void arrive(int unit, const link_frame& frame) {
    const message_bytes m = frame_message(uint8_t(unit), frame);
    handle_ls(net_fake_endpoint(unit - 1), m);
  }
  // One field of this unit's ring step: the clock one period on, the begin,
  // this unit's token and block, the block of ring index 0 read, the end.
  // Answers the block read.
  std::vector<uint8_t> field() {
    net_fake_advance_us(uint64_t(MD.set.period_us));
    ls_begin(&S);
    uint8_t token[k_ring_token_bytes] = {0x00, 0x90, 0x68, 0x09, 1, 0, 1, 0};
    ls_token_send(&S, token);
    (void)ls_token_recv(&S, token);
    uint8_t block[k_ring_block_bytes] = {};
    ls_block_send(&S, block);
    (void)ls_block_recv(&S, 0, block);
    ls_end(&S);
    return {block, block + k_ring_block_bytes};
  }

  link_sess_neighbours neighbours_{};
};

}  // namespace kt_test
