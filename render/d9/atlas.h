// The D9 core's texture-cache atlas. Textures a picture uses are decoded
// from the shadow sheet (apply.h) into an A8R8G8B8 atlas of 4,096 texels
// by KT_D9_ATLAS_H rows, each with all its mip levels and a one-texel
// border made with its wrap mode, and a control table tells the back end's
// pixel program where a texture lies. Textures are made on demand during a
// picture's draw, packed by a shelf allocator, stay until the sheet texels
// under them change (the apply evicts them) or the atlas is emptied. The
// atlas itself is the back end's, written only through tc_write; this
// module owns the control table, the resident list, the shelves, the
// decode buffers and the counters. Consumer's thread only.
#pragma once
#include <cstdint>

#include "render/d9/ops.h"
#include "render/d9/packet.h"

constexpr uint32_t k_d9_atlas_w = 4096;
constexpr uint32_t k_d9_atlas_h_default = 2048;
// The control word keeps 12 bits of the atlas y, so no atlas is higher.
constexpr uint32_t k_d9_atlas_h_most = 4096;
constexpr uint32_t k_d9_atlas_h_least = 256;
constexpr uint32_t k_d9_tc_shelves = 512;
constexpr uint32_t k_d9_tc_page_words = 4096;
constexpr uint32_t k_d9_tc_pages = 96;  // a page per format and wrap code
constexpr uint32_t k_d9_tc_words = k_d9_tc_page_words * k_d9_tc_pages;
constexpr uint32_t k_d9_tc_resident_first = 4096;
constexpr uint32_t k_d9_tc_resident = 1u << 30;  // the control word's resident bit

// ---- switches ----

// KT_D9_TEXCACHE read once: on unless it begins "0"; and only in index
// mode 0.
[[nodiscard]] int r3d_d9_tc_on();
// 4,096 and the atlas height (KT_D9_ATLAS_H read once: 2,048 by default,
// 256 at least, 4,096 at most); answers the height.
uint32_t r3d_d9_tc_size(uint32_t* width, uint32_t* height);

// ---- control indices and words ----

// Where a texture lies on the sheet: x (0 to 2,047) and y (0 to 1,023)
// multiples of 32, page 0 or 1, format 0 to 11, wrap code 0 to 7.
struct r3d_d9_tc_place_t {
  uint32_t x, y, page, format, wrap;
};
[[nodiscard]] constexpr uint32_t r3d_d9_tc_index(const r3d_d9_tc_place_t& p) {
  return p.x / 32 | (p.page * 1024 + p.y) / 32 << 6 | (p.wrap + p.format * 8) << 12;
}
[[nodiscard]] constexpr r3d_d9_tc_place_t r3d_d9_tc_index_place(uint32_t index) {
  const uint32_t row = index >> 6 & 63;
  return r3d_d9_tc_place_t{(index & 63) * 32, (row & 31) * 32, row >> 5, (index >> 12) / 8, (index >> 12) % 8};
}
// The block's top-left atlas texel (border included) and the two size
// codes, resident.
[[nodiscard]] constexpr uint32_t r3d_d9_tc_word(uint32_t x, uint32_t y, uint32_t width_code, uint32_t height_code) {
  return (y & 0xFF) | (x >> 8 & 0xF) << 8 | (y >> 8 & 0xF) << 12 | (x & 0xFF) << 16 | width_code << 24 |
         height_code << 27 | k_d9_tc_resident;
}
struct r3d_d9_tc_at_t {
  uint32_t x, y, width_code, height_code;
};
[[nodiscard]] constexpr r3d_d9_tc_at_t r3d_d9_tc_word_at(uint32_t word) {
  return r3d_d9_tc_at_t{(word >> 16 & 0xFF) | (word >> 8 & 0xF) << 8, (word & 0xFF) | (word >> 12 & 0xF) << 8,
                        word >> 24 & 7, word >> 27 & 7};
}
// The mip levels beyond level 0: the smaller size code + 4, at most 10.
[[nodiscard]] constexpr uint32_t r3d_d9_tc_levels(uint32_t width_code, uint32_t height_code) {
  const uint32_t smaller = width_code < height_code ? width_code : height_code;
  return smaller + 4 > 10 ? 10 : smaller + 4;
}
// Where level i of a texture at (x, y) of its page starts on the sheet.
[[nodiscard]] constexpr uint32_t r3d_d9_tc_level_x(uint32_t x, uint32_t i) { return (x >> i) + 2048 - (2048 >> i); }
[[nodiscard]] constexpr uint32_t r3d_d9_tc_level_y(uint32_t y, uint32_t i) { return (y >> i) + 1024 - (1024 >> i); }

// ---- textures ----

// Makes one texture from the shadow sheet into the atlas: 0 made, -1 no
// room, -2 refused by a fixed table.
int r3d_d9_tc_make(r3d_d9_ops_t* ops, uint32_t index, uint32_t x, uint32_t y, uint32_t page, uint32_t format,
                   uint32_t wrap, uint32_t width_code, uint32_t height_code);
// Empties the atlas's records: every control word, the resident list, the
// shelves, the dead count and a load due; the epoch moves on.
void r3d_d9_tc_drop_all();
// The self-test: the texture made from the given sheet (2,048 texels a
// row) into an emptied atlas, its control page uploaded, the atlas emptied
// again. The index, or -1 when the tables, tc_write or the place refuse.
int r3d_d9_tc_test(r3d_d9_ops_t* ops, const uint16_t* sheet, uint32_t x, uint32_t y, uint32_t page, uint32_t format,
                   uint32_t wrap, uint32_t width_code, uint32_t height_code);

// The picture's step, after begin and ctab: the textures its draws use
// made within the budget, the changed control pages uploaded.
void r3d_d9_tc_picture(r3d_d9_ops_t* ops, const r3d_d9_packet_t* packet);
// After an apply's sheet copy: every resident texture any of whose levels
// lies on a dirty block (64 x 64 blocks of 32 x 32 texels, a byte each) is
// evicted; a load falls due when many went.
void r3d_d9_tc_evict_stale(const uint8_t* dirty_blocks);
// The control table exists.
[[nodiscard]] int r3d_d9_tc_ready();
// The atlas epoch: moves on whenever textures leave the atlas.
[[nodiscard]] uint32_t r3d_d9_tc_epoch();
// A control word (0: not resident).
[[nodiscard]] uint32_t r3d_d9_tc_control(uint32_t index);

struct r3d_d9_tc_stats_t {
  uint64_t made, texels, room_drops, mismatches, off_grid, failures, evictions, lookups, refusals, over_budget,
      pictures_over, load_drops;
  uint32_t resident, shelves, shelf_top, largest_w, largest_h;
  uint32_t dead;
  int load_due;
};
void r3d_d9_tc_stats(r3d_d9_tc_stats_t* out);

// ---- the tables made at start ----

// The control table, a resident list of at least 8,192 and the decode
// buffers at their working size: 1, or 0 when one could not be made.
int d9_tc_prealloc();

// ---- tests ----

// Everything freed and forgotten, the read-once switches too.
void r3d_d9_tc_reset();
