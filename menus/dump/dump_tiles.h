// The asset dump's tiles: once a field, every tile that a shown layer of
// the tile generator shows in its visible window is looked at, and each
// new one (its pattern with its palette) is drawn into a cell of a tile
// sheet of its palette group; the sheets changed in the field go to the
// writer as PNG files, with their raw pixels beside them (so that a later
// run continues each sheet where this one left it) and their new index
// lines. A stamp per tile-map entry value and depth looks at each value
// once a field. Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "menus/dump/dump_writer.h"

// A sheet: 16 x 16 cells of 8 x 8 pixels.
constexpr int k_dump_sheet_side = 128;
constexpr size_t k_dump_sheet_bytes = size_t(4) * k_dump_sheet_side * k_dump_sheet_side;

// At the dump's start: the seen set and the groups' next free cells from
// the index file, which then gets its header when it has none.
void dump_tiles_start();
// One field's look at the layers; vram is the tile generator's memory
// (0x120000 bytes), regs its 64 registers as the guest wrote them.
void dump_tiles_scan(const uint8_t* vram, const uint32_t* regs, uint64_t field, dump_push_fn push);

struct dump_tile_counts {
  uint64_t looked;          // entries looked at (past the stamp)
  uint64_t placed;          // new tiles drawn into a sheet
  uint64_t sheets_queued;   // sheet jobs the writer took
  uint64_t sheets_refused;  // sheet jobs the full queue did not take
  uint64_t sheets_skipped;  // sheets whose earlier state could not be read, left as they are
};
[[nodiscard]] const dump_tile_counts* dump_tile_counts_now();
// The group of a palette hash: its next free cell, or -1 when there is no
// such group.
[[nodiscard]] int64_t dump_tile_next_cell(uint64_t palette_hash);
[[nodiscard]] size_t dump_tile_groups();
[[nodiscard]] size_t dump_tile_seen();

// Tests and start-up only: the set, the groups with their sheets, the
// stamps and the counts forgotten.
void dump_tiles_reset();
