// The tile generator's snapshot: one field's whole tile-generator state
// (video memory, registers, the game's HUD rows) for a reader that draws the
// layers later or on another thread, and so must not read the live state.
// The game thread publishes one snapshot a field; a reader acquires the
// newest, renders from it (tilegen_render_layer_state) and releases it. The
// copy goes by 4 KB blocks: a master copy takes the blocks the guest wrote
// since the last publish, and each of three buffers the blocks in which it
// is behind the master.
#pragma once
#include <cstdint>

#include "render/tilegen.h"

constexpr int k_tgs_buffers = 3;
constexpr int k_tgs_blocks = 288;  // 4 KB blocks of the video memory
constexpr uint32_t k_tgs_block_size = 0x1000;
constexpr uint32_t k_tgs_never_copied = 0xFFFFFFFF;

struct tgs_snap_t {
  const uint8_t* vram;  // what a renderer reads: the buffer's own copy
  const uint32_t* regs;
  const tilegen_hud_row* hud;
  int32_t hud_count;  // 0..16
  uint8_t* vram_copy;  // owned, k_vram_size bytes
  uint32_t reg_image[k_tilegen_regs];  // as the guest wrote them
  tilegen_hud_row hud_rows[k_tilegen_hud_rows];
  int32_t hud_row_count;
  uint64_t field;       // the field number of the publish
  uint64_t generation;  // the publish that filled the buffer
  // The master stamp each block of the copy was taken at.
  uint32_t block_stamps[k_tgs_blocks];
  int32_t readers;
};

// 1 once the snapshot has been started.
int tgs_on();
// Starts the snapshot: 0, also when already started; -1 with a log line when
// memory runs out (it stays off and may be started again).
int tgs_init();
// Publishes the tile-generator state into a free buffer, on the game thread
// after the field's guest work.
void tgs_publish(uint64_t field);
// The newest published buffer, held until released; null when the snapshot
// is off or nothing was published yet. Safe from any thread.
const tgs_snap_t* tgs_acquire();
// Lets go of an acquired buffer; null is ignored.
void tgs_release(const tgs_snap_t* snap);
// The counters since the previous call (publishes, blocks copied into the
// master, blocks copied into buffers, the average microseconds a publish),
// which it then resets; the count of blocks found changed without a dirty
// mark is kept for the whole run. Any output may be null.
void tgs_stats(uint32_t* publishes, uint32_t* master_blocks, uint32_t* buffer_blocks, int32_t* misses,
               double* average_us);

// Checks the snapshot against the live state once a field, for a picture
// of width x height; does nothing unless its diagnostic switch is on.
void tilegen_snap_check(int width, int height);

// Tests only: frees the copies and leaves the snapshot and its check off,
// with every counter at 0. fail_allocation makes the next starts' allocation
// number n (0 the master, 1..3 the buffers) fail; -1 lets all succeed.
void tgs_reset();
void tgs_fail_allocation(int n);
