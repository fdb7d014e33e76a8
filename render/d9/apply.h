// The D9 packet apply: a packet's staged uploads reach the back end in the
// order they were made, then its staged memory is freed. Every taken
// packet is applied, also one whose picture is never drawn, because later
// packets carry only what changed after it. This module owns the shadow
// copy of the sheet's first 2,048 rows (shared with the atlas), so that
// only the 32-texel tiles of a row that really changed go up and the atlas
// learns which of its textures went stale, with its dirty map and row tile
// masks, and the record of the slowest apply. It rebuilds the mesh slots
// as the arena changes. Consumer's thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/d9/ops.h"
#include "render/d9/packet.h"

constexpr uint32_t k_d9_tile_texels = 32;          // a tile: 64 bytes of a row
constexpr uint32_t k_d9_block_side = 64;           // blocks of 32 x 32 texels a side
constexpr uint32_t k_d9_blocks = k_d9_block_side * k_d9_block_side;
constexpr double k_d9_slow_apply_ms = 12.0;
constexpr int k_d9_slow_lines = 300;

// Applies the packet; nothing when it is applied already.
void r3d_d9_apply(r3d_d9_packet_t* packet, r3d_d9_ops_t* ops);
// The slowest apply since the last call, as text ("none" when there was
// none); the record starts again.
void r3d_d9_apply_window(char* text, size_t size);

// The shadow sheet (2,048 x 2,048 texels), null before its first use.
[[nodiscard]] const uint16_t* r3d_d9_shadow();
// The tile masks of the shadow rows as the last copy of each row left them.
[[nodiscard]] const uint64_t* r3d_d9_tile_masks();
// The dirty map of the last packet's sheet work, one byte a block.
[[nodiscard]] const uint8_t* r3d_d9_dirty_blocks();

// ---- the tables made at start ----

// The shadow sheet: 1, or 0 when it could not be made.
int d9_apply_prealloc();

// ---- tests ----

void r3d_d9_apply_reset();
