// The loopback ring: the ring of one board, which gets back what it sent.
#include <cstring>

#include "link/board/comm_ring.h"

namespace {

comm_loop_ring* loop(void* ctx) { return static_cast<comm_loop_ring*>(ctx); }

void loop_reset(void* ctx) {
  loop(ctx)->token_held = 0;
  loop(ctx)->block_held = 0;
}

void loop_token_send(void* ctx, const uint8_t token[k_ring_token_bytes]) {
  std::memcpy(loop(ctx)->token, token, k_ring_token_bytes);
  loop(ctx)->token_held = 1;
}

int loop_token_recv(void* ctx, uint8_t token[k_ring_token_bytes]) {
  if (!loop(ctx)->token_held) return k_ring_wait;
  std::memcpy(token, loop(ctx)->token, k_ring_token_bytes);
  loop(ctx)->token_held = 0;
  return k_ring_ready;
}

void loop_block_send(void* ctx, const uint8_t block[k_ring_block_bytes]) {
  std::memcpy(loop(ctx)->block, block, k_ring_block_bytes);
  loop(ctx)->block_held = 1;
}

// Every unit of a one-board ring is this board, so any index gets the block;
// it stays held, as each unit's block stands until its next send.
int loop_block_recv(void* ctx, int, uint8_t block[k_ring_block_bytes]) {
  if (!loop(ctx)->block_held) return k_ring_wait;
  std::memcpy(block, loop(ctx)->block, k_ring_block_bytes);
  return k_ring_ready;
}

}  // namespace

void comm_ring_loopback(comm_ring_ops* ops, comm_loop_ring* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  *ops = comm_ring_ops{
      .name = "loop",
      .ctx = ctx,
      .reset = loop_reset,
      .token_send = loop_token_send,
      .token_recv = loop_token_recv,
      .block_send = loop_block_send,
      .block_recv = loop_block_recv,
      .begin = nullptr,
      .end = nullptr,
  };
}
