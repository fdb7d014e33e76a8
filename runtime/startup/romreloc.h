// Program relocation: rebuilds the RAM block of the standard set's program
// into the layout the native routines were made for, driven by four tables
// and proven by CRC-32s before it replaces the block.
#pragma once
#include <cstdint>

// The block: 640 KB at this offset of the 2 MB program image. Its offsets
// are the guest RAM addresses its code and data have when the game runs.
constexpr uint32_t k_rr_block_offset = 0x110000;
constexpr uint32_t k_rr_block_size = 0xA0000;
constexpr int k_rr_program_chips = 4;
// The one byte the target layout holds differently from the rebuilt block;
// it is set after the block's CRC-32 has been checked.
constexpr uint32_t k_rr_layout_byte_at = 0x77B30;
constexpr uint8_t k_rr_layout_byte = 2;

// A destination range copied from the source block; crc is the CRC-32 of
// the range's rebuilt bytes (after the fix-ups).
struct romreloc_range {
  uint32_t dst, src, length, crc;
};
struct romreloc_fill {
  uint32_t dst, length, byte;
};

// The relocation data. Ranges are sorted by destination; ranges and fills
// tile the destination block. fix_pointer lists the destination offsets of
// 32-bit absolute pointers, fix_branch those of relative branches.
struct romreloc_tables {
  uint32_t chip_crcs[k_rr_program_chips];  // the program chips the tables are for
  const romreloc_range* ranges;
  uint32_t range_count;
  const romreloc_fill* fills;
  uint32_t fill_count;
  const uint32_t* fix_pointer;
  uint32_t fix_pointer_count;
  const uint32_t* fix_branch;
  uint32_t fix_branch_count;
  uint32_t block_crc;  // of the whole rebuilt block
};

// The tables of this build (runtime/startup/romreloc_tables.cpp).
extern const romreloc_tables romreloc_std_tables;

// 1 when the four program chips' CRC-32s, in the program group's order, are
// the ones the tables were made for; 0 also when the build has no tables.
int romreloc_std_chips_ok(const uint32_t crcs[k_rr_program_chips]);
// Rebuilds the block in place: 1 on success, 0 with a log line on failure,
// the image then unchanged.
[[nodiscard]] int romreloc_std_apply(uint8_t* image, uint64_t size);
// The destination offset of a source offset, or -1 when no range holds it.
int32_t map_std(uint32_t offset);

// Tests only: relocate with other tables (null restores this build's).
void romreloc_set_tables(const romreloc_tables* tables);
