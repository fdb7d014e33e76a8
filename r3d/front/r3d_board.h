// The R3D scene model as the board's device rows reach it: the memory mode,
// the status window, the trigger with its flush, DMA, the VROM texture port
// and the model's live copies of the board's memories. The board side keeps
// counters and a timing signature of the guest's board traffic, and can
// record or replay the line-of-sight answers. Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/base/r3d_memories.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_tex.h"

// ---- modes ------------------------------------------------------------------------------

// Board mode: 1 "null", the model takes DMAs into culling and polygon RAM so
// the bus does not copy them; 0 "live", the bus copies them.
[[nodiscard]] int r3d_board_null();

// ---- the board's windows ------------------------------------------------------------------

// A read of the status window at a byte offset (guest address & 0xFFFFFF),
// with the interrupt controller's ping: the status word at 0 (2 while the
// ping is set), the four line-of-sight result words at 20-32, 0 elsewhere.
uint32_t r3d_board_status_read(uint32_t offset, int ping);
// The status window's row read: the same for the guest's address, with the
// interrupt controller's ping of the moment; and its word read, which
// answers a whole aligned word as the row read does.
uint32_t r3d_board_status_row_read(uint32_t address, int size, int real_read);
uint32_t r3d_board_status_word_read(uint32_t address, int real_read);
// The guest's write to the trigger register, before the flush.
void r3d_board_trigger();
// Offered every DMA copy first: 1 when the model took it (the bus must not
// copy), 0 when the bus copies.
int r3d_board_dma(uint32_t dst, uint32_t src, uint32_t len);
// The trigger's work: the recorded field becomes the one the next build
// reads.
void r3d_flush();
// The VROM texture port's write (r3d_vrom_port_write) is the texture
// sheet's, in r3d_tex.h.

// The model's live copies of the culling memories, or null (the polygon
// memory's, r3d_api_model_poly_live, is the mirror's, in r3d_poly.h).
uint8_t* r3d_api_native_lo_live(size_t* size);
uint8_t* r3d_api_native_hi_live(size_t* size);

// ---- counters -------------------------------------------------------------------------------

// DMA destinations by board address.
enum r3d_dma_class : int {
  k_dma_port,     // any other address of 0x80000000-0x9FFFFFFF
  k_dma_cull_lo,  // culling RAM lo
  k_dma_cull_hi,  // culling RAM hi
  k_dma_poly,     // polygon RAM
  k_dma_other,    // everything else
  k_dma_classes,
};

// The status window's words counted: the status word, three unused words,
// then the four line-of-sight words.
constexpr int k_status_words = 9;

// The board's 24 counters, in this order.
struct r3d_board_stats_t {
  uint64_t status_reads[k_status_words];
  uint64_t ping_reads;    // status-word reads with the ping set
  uint64_t ping_changes;  // status-word reads whose ping differs from the last
  uint64_t triggers;
  uint64_t dma_moves[k_dma_classes];
  uint64_t dma_bytes[k_dma_classes];
  uint64_t sunk_bytes;  // DMA bytes the model took in the bus's place
  // When in guest time the game touched the board, and how.
  uint64_t signature;
};
static_assert(sizeof(r3d_board_stats_t) == 24 * sizeof(uint64_t));

[[nodiscard]] const r3d_board_stats_t* r3d_board_stats();

// The line-of-sight words answered by a record or replay file, the replay
// words that were missing, and an FNV-1a hash over every answered word.
struct r3d_board_los_stats_t {
  uint64_t words;
  uint64_t missing;
  uint64_t signature;
};
[[nodiscard]] r3d_board_los_stats_t r3d_board_los_stats();

// Tests and start-up only: the files closed, every decision forgotten and
// the counters as at power-on.
void r3d_board_reset();
