// The recording ring: calls noted in order with their bytes and answers,
// receives answered as scripted.
#include "tests/support/link/ring_recorder.h"

#include <gtest/gtest.h>

namespace kt_test {
namespace {

// The calls go through the table with ctx as their first argument, so the recorder is met here as
// a user of comm_ring_ops would meet it.
TEST(RingRecorder, NotesEveryCallInOrderAndAnswersAsScripted) {
  ring_recorder ring("lockstep");
  const comm_ring_ops& ops = ring.ops();
  EXPECT_STREQ(ops.name, "lockstep");
  ring_token token{1, 2, 3, 4, 5, 6, 7, 8};
  ring_block block{};
  block[0] = 0xAB;
  block[1023] = 0xCD;
  // Queued token answers come back in the order given, one for each receive: 1, then 2, then 0
  // once none is left.
  ring.answer_token(1, token);
  ring.answer_token(2, token);
  ring.answer_block(0, 1, block);
  // The first number is the index asked for, the second the result, so index 1 answers 2 without
  // being used up.
  ring.answer_block_always(1, 2, block);

  ops.begin(ops.ctx);
  uint8_t got[1024] = {};
  EXPECT_EQ(ops.token_recv(ops.ctx, got), 1);
  EXPECT_EQ(got[7], 8);
  ops.token_send(ops.ctx, token.data());
  ops.block_send(ops.ctx, block.data());
  EXPECT_EQ(ops.block_recv(ops.ctx, 0, got), 1);
  EXPECT_EQ(got[1023], 0xCD);
  EXPECT_EQ(ops.block_recv(ops.ctx, 1, got), 2);
  EXPECT_EQ(ops.block_recv(ops.ctx, 2, got), 0);
  EXPECT_EQ(ops.block_recv(ops.ctx, 0, got), 0);  // its scripted answers are used up
  EXPECT_EQ(ops.block_recv(ops.ctx, 1, got), 2);  // a standing answer stays
  EXPECT_EQ(ops.block_recv(ops.ctx, 99, got), 0);
  ops.end(ops.ctx);
  EXPECT_EQ(ops.token_recv(ops.ctx, got), 2);
  EXPECT_EQ(ops.token_recv(ops.ctx, got), 0);
  ops.reset(ops.ctx);

  EXPECT_EQ(ring.order(),
            "begin token_recv token_send block_send block_recv:0 block_recv:1 block_recv:2 block_recv:0 "
            "block_recv:1 block_recv:99 end token_recv token_recv reset");
  EXPECT_EQ(ring.last_sent(ring_call_kind::token_send), std::vector<uint8_t>(token.begin(), token.end()));
  EXPECT_EQ(ring.last_sent(ring_call_kind::block_send).size(), 1024u);
  // Entry 0 is begin, so entry 1 is the first token_recv with its scripted 1; entry 6 is
  // block_recv:2, an index with no script.
  EXPECT_EQ(ring.calls()[1].answer, 1);
  EXPECT_EQ(ring.calls()[6].bytes.size(), 0u);  // an answer 0 wrote nothing
  ring.clear_calls();
  EXPECT_EQ(ring.order(), "");
}

// ctx is the recorder's own address, so the table must not outlive it, and a caller has to test
// reset, begin and end for null first.
TEST(RingRecorder, WithoutTheOptionalCallsTheyAreAbsent) {
  ring_recorder ring("loop", false);
  EXPECT_EQ(ring.ops().reset, nullptr);
  EXPECT_EQ(ring.ops().begin, nullptr);
  EXPECT_EQ(ring.ops().end, nullptr);
  EXPECT_NE(ring.ops().token_send, nullptr);
  EXPECT_EQ(ring.ops().ctx, &ring);
}

}  // namespace
}  // namespace kt_test
