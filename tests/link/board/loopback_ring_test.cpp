// The loopback ring: a token comes back once, a block for every unit and in
// every field until the next is sent.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "link/board/comm_ring.h"

namespace {

// The context is filled with 0x5A before comm_ring_loopback runs, so a held flag the function left
// unset would read as something in flight, and the tests that expect a wait would fail. The two
// helpers receive into the fixture's own token and block, which the tests then compare.
class LoopbackRing : public testing::Test {
 protected:
  comm_loop_ring loop{};
  comm_ring_ops ops{};
  std::array<uint8_t, k_ring_token_bytes> token{};
  std::array<uint8_t, k_ring_block_bytes> block{};

  void SetUp() override {
    std::memset(&loop, 0x5A, sizeof loop);  // whatever a context held before
    comm_ring_loopback(&ops, &loop);
  }
  int token_recv() { return ops.token_recv(ops.ctx, token.data()); }
  int block_recv(int unit) { return ops.block_recv(ops.ctx, unit, block.data()); }
};

TEST_F(LoopbackRing, FillsTheRecordOnItsContext) {
  EXPECT_STREQ(ops.name, "loop");
  EXPECT_EQ(ops.ctx, &loop);
  EXPECT_NE(ops.reset, nullptr);
  EXPECT_NE(ops.token_send, nullptr);
  EXPECT_NE(ops.token_recv, nullptr);
  EXPECT_NE(ops.block_send, nullptr);
  EXPECT_NE(ops.block_recv, nullptr);
  // These two hooks stay null on this ring, so code that calls through the record has to test them
  // first.
  EXPECT_EQ(ops.begin, nullptr);
  EXPECT_EQ(ops.end, nullptr);
  EXPECT_EQ(loop.token_held, 0u);
  EXPECT_EQ(loop.block_held, 0u);
  EXPECT_EQ(loop.token[3], 0) << "the context is cleared";
}

TEST_F(LoopbackRing, WaitsUntilSomethingWasSent) {
  EXPECT_EQ(token_recv(), k_ring_wait);
  EXPECT_EQ(block_recv(0), k_ring_wait);
}

TEST_F(LoopbackRing, TokenComesBackOnce) {
  const uint8_t sent[k_ring_token_bytes] = {0x00, 0x90, 0x68, 0x09, 4, 5, 6, 0};
  ops.token_send(ops.ctx, sent);
  EXPECT_EQ(token_recv(), k_ring_ready);
  EXPECT_EQ(std::memcmp(token.data(), sent, sizeof sent), 0);
  EXPECT_EQ(token_recv(), k_ring_wait) << "taken";
}

TEST_F(LoopbackRing, BlockComesBackForEveryUnitUntilTheNext) {
  std::array<uint8_t, k_ring_block_bytes> first{}, second{};
  first.fill(0x11);
  // One byte unlike the fill lets the comparison catch a block that arrives shifted or is cut
  // before byte 1023.
  first[1023] = 0x99;
  second.fill(0x22);
  ops.block_send(ops.ctx, first.data());
  // Unit 0 is asked twice and the others once: neither an earlier read nor the unit number uses
  // the block up.
  for (int unit : {0, 1, 7, 31, 0}) {
    // Without this clearing, the bytes received for the unit before would pass the comparison even
    // if nothing was copied.
    block.fill(0);
    EXPECT_EQ(block_recv(unit), k_ring_ready) << unit;
    EXPECT_EQ(block, first) << unit;
  }
  ops.block_send(ops.ctx, second.data());
  EXPECT_EQ(block_recv(3), k_ring_ready);
  EXPECT_EQ(block, second);
}

TEST_F(LoopbackRing, ResetForgetsWhatIsInFlight) {
  const uint8_t sent[k_ring_token_bytes] = {0x00, 0x90, 0x68, 0x00, 0, 0, 0, 0};
  std::array<uint8_t, k_ring_block_bytes> sent_block{};
  ops.token_send(ops.ctx, sent);
  ops.block_send(ops.ctx, sent_block.data());
  ops.reset(ops.ctx);
  EXPECT_EQ(token_recv(), k_ring_wait);
  EXPECT_EQ(block_recv(0), k_ring_wait);
}

}  // namespace
