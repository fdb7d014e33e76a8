// The comm board's ring: the one record of operations through which the
// board moves each field's ring data, and the loopback ring, its null row,
// on which a single board's ring closes on itself.
//
// The board hands the ring its bytes as they lie in its bank, an 8-byte
// token and a 1,024-byte block a unit, and never sees what carries them.
// Within one field the board calls begin; then, while a ring forms or runs,
// a master receives its token before it sends and a slave sends before it
// receives; an exchange sends its block once and then receives the units'
// blocks from index 0 upward, stopping at the first that is not there; last
// end. A receive that answers "wait" is not repeated within the field: the
// board takes it as a missed token or a failed exchange.
#pragma once
#include <cstdint>

constexpr uint32_t k_ring_token_bytes = 8;
constexpr uint32_t k_ring_block_bytes = 1024;

// What a receive answers. "ended" carries valid data as "ready" does, and
// tells the board that the ring has ended.
constexpr int k_ring_wait = 0;
constexpr int k_ring_ready = 1;
constexpr int k_ring_ended = 2;

// The ring's operations. The record is copied into the board when the board
// is fitted; ctx stays owned by the transport and is passed to every entry.
struct comm_ring_ops {
  const char* name;  // for messages: "loop", "lockstep"
  void* ctx;
  // Forgets any token or block in flight; at formation start. May be null.
  void (*reset)(void* ctx);
  void (*token_send)(void* ctx, const uint8_t token[k_ring_token_bytes]);
  int (*token_recv)(void* ctx, uint8_t token[k_ring_token_bytes]);
  void (*block_send)(void* ctx, const uint8_t block[k_ring_block_bytes]);
  // The block of ring unit `unit` (0 to units - 1) for this field.
  int (*block_recv)(void* ctx, int unit, uint8_t block[k_ring_block_bytes]);
  // Around every field's ring step, whatever the board's mode. May be null.
  void (*begin)(void* ctx);
  void (*end)(void* ctx);
};

// ---- the loopback ring ---------------------------------------------------------

// What the loopback ring holds between a send and a receive.
struct comm_loop_ring {
  uint8_t token[k_ring_token_bytes];
  uint8_t block[k_ring_block_bytes];
  uint32_t token_held;
  uint32_t block_held;
};

// Clears ctx and fills ops with the loopback ring on it: name "loop", no
// begin or end. A token comes back once, to the next receive (in the same
// field in a slave's order, the next field in a master's); the last block
// sent comes back for every unit index, field after field, until another is
// sent. Before anything is sent both receives answer "wait"; the ring never
// ends.
void comm_ring_loopback(comm_ring_ops* ops, comm_loop_ring* ctx);
