// The texture sheet and everything that lands in it: the sheet's geometry
// and mip placement, the upload header, the tiled upload decode, the
// private page written for the imported car, the twelve texel formats, and
// the board's two texture doors (the FIFO and the VROM port) with the
// emulated sheet they fill in memory modes 1 and 2 and the save-state
// block. Game thread only, except r3d_texel, which is pure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/walk/r3d_native_tex.h"

struct kt_state_stream;

// ---- geometry -----------------------------------------------------------------------------

// 2048 texels a row; rows 0-1023 are page 0, 1024-2047 page 1 (what uploads
// write, their rows wrapping at 2048), 2048-3071 the private page.
constexpr uint32_t k_tex_width = 2048;
constexpr uint32_t k_tex_page_rows = 1024;
constexpr uint32_t k_tex_upload_rows = 2048;
constexpr uint32_t k_tex_private_row = 2048;
constexpr uint32_t k_tex_rows = 3072;
constexpr size_t k_tex_texels = size_t(k_tex_width) * k_tex_rows;
constexpr size_t k_tex_upload_bytes = size_t(k_tex_width) * k_tex_upload_rows * 2;
// A changed-rows bitmap: one bit for each of rows 0-2047 (row r is bit
// r & 31 of word r >> 5).
constexpr int k_tex_row_words = 64;

// Mip level m of a texture at (x, y) of page p lies at column
// k_mip_x[m] + x / 2^m, row p * 1024 + k_mip_y[m] + y / 2^m: the chain
// fills the page's bottom-right quarter, level by level.
constexpr int k_mip_levels = 11;  // 0..10
inline constexpr uint32_t k_mip_div[k_mip_levels] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
inline constexpr uint32_t k_mip_x[12] = {0, 1024, 1536, 1792, 1920, 1984, 2016, 2032, 2040, 2044, 2046, 2047};
inline constexpr uint32_t k_mip_y[k_mip_levels] = {0, 512, 768, 896, 960, 992, 1008, 1016, 1020, 1022, 1023};

// ---- the upload header --------------------------------------------------------------------

// Mip modes: level 0 then its chain, level 0 only, the chain only; 3-255
// write nothing.
constexpr uint32_t k_tex_mip_all = 0;
constexpr uint32_t k_tex_mip_level0 = 1;
constexpr uint32_t k_tex_mip_chain = 2;

// The header word as the board reads it (the byte-reverse of the guest's
// value), taken apart.
struct r3d_tex_header_t {
  uint32_t x, y;  // texels; y within the page
  uint32_t page;  // 0 or 1
  uint32_t w, h;  // 32..4096
  bool low_byte, high_byte;  // which bytes of each texel an 8-bit upload writes
  bool texels16;
  uint32_t mip_mode;
};

constexpr r3d_tex_header_t r3d_tex_header_decode(uint32_t header) {
  r3d_tex_header_t t{};
  t.x = (header & 0x3F) * 32;
  t.y = ((header >> 7) & 0x1F) * 32;
  t.w = 32u << ((header >> 14) & 7);
  t.h = 32u << ((header >> 17) & 7);
  t.page = (header >> 20) & 1;
  t.low_byte = (header >> 21) & 1;
  t.high_byte = (header >> 22) & 1;
  t.texels16 = (header >> 23) & 1;
  t.mip_mode = header >> 24;
  return t;
}

// ---- decoding into a sheet ----------------------------------------------------------------

// One upload into a sheet of k_tex_rows rows: the header, the data read in
// 16-bit units (rom 0: little-endian, units past the length read 0; rom 1:
// the texture ROM's big-endian words, offsets wrapping at the length).
// Every row written is marked in changed_rows (u32[64]) when it is given.
// 1 when the sheet exists and the mip mode is 0, 1 or 2, else 0 and nothing
// written.
int r3d_tex_decode(uint16_t* sheet, uint32_t header, const uint8_t* data, uint64_t length, int rom,
                   uint32_t* changed_rows);
// The data bytes an upload with this header reads (level 0 and the mip
// chain its mode stores, in whole tiles); 0 for a mip mode that stores
// nothing.
[[nodiscard]] uint64_t r3d_tex_source_bytes(uint32_t header);
// w x h texels (row by row) onto the private page at (x, y) of it, with
// their mip chain box-filtered by the format's channels. Nothing when the
// rectangle leaves the page or a work buffer cannot be had.
void r3d_tex_private_store(uint16_t* sheet, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format,
                           const uint16_t* texels);
// The same store into the emulated sheet when it exists.
void r3d_tex_private_emulated(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format,
                              const uint16_t* texels);

// ---- texel formats ------------------------------------------------------------------------

// The bits of a texel that belong to a format (0..15; 12-15 are 4-7).
constexpr uint16_t r3d_texel_mask(uint32_t format) {
  constexpr uint16_t k_masks[12] = {0xFFFF, 0x00FF, 0x00FF, 0xFF00, 0xFF00, 0x00FF,
                                    0xFF00, 0xFFFF, 0x000F, 0x00F0, 0x0F00, 0xF000};
  format &= 15;
  return k_masks[format >= 12 ? format & 7 : format];
}

namespace r3d_texel_detail {
// Written without branches so that the same steps decode one texel (U is
// uint32_t) or several side by side (U a vector of uint32_t).
template <class U> constexpr U four(U t, int shift) { return ((t >> shift) & 15) * 17; }
template <class U> constexpr U five(U t, int shift) {
  U c = (t >> shift) & 31;
  return c << 3 | c >> 2;
}
template <class U> struct channels {
  U red, green, blue, alpha;
};
template <class U> constexpr channels<U> grey(U v, U alpha) { return {v, v, v, alpha}; }
// A grey byte; the byte 0xFF is transparent white.
template <class U> constexpr channels<U> grey_byte(U v) { return grey(v, (((v + 1) >> 8) ^ 1) * 255); }
// A grey nibble; the nibble 15 is transparent white.
template <class U> constexpr channels<U> grey_nibble(U n) {
  return grey(n * 17, (((n + 1) >> 4) ^ 1) * 255);
}
}  // namespace r3d_texel_detail

// A texel of format class F (0..11; 12-15 read as 4-7) as red, green, blue
// and alpha in 0..255, for one texel or a vector of them.
template <uint32_t F, class U>
constexpr r3d_texel_detail::channels<U> r3d_texel_channels(U t) {
  using namespace r3d_texel_detail;
  static_assert(F < 12, "formats 12-15 decode as 4-7");
  if constexpr (F >= 8) {
    return grey_nibble((t >> (4 * (F - 8))) & 15);
  } else if constexpr (F == 0) {
    return {five(t, 10), five(t, 5), five(t, 0), (((t >> 15) & 1) ^ 1) * 255};
  } else if constexpr (F == 1) {
    return grey(four(t, 0), four(t, 4));
  } else if constexpr (F == 2) {
    return grey(four(t, 4), four(t, 0));
  } else if constexpr (F == 3) {
    return grey(four(t, 8), four(t, 12));
  } else if constexpr (F == 4) {
    return grey(four(t, 12), four(t, 8));
  } else if constexpr (F == 5) {
    return grey_byte(t & 0xFF);
  } else if constexpr (F == 6) {
    return grey_byte(t >> 8);
  } else {
    return {four(t, 12), four(t, 8), four(t, 4), four(t, 0)};
  }
}

// The same as 0xAARRGGBB.
template <uint32_t F, class U>
constexpr U r3d_texel_as(U t) {
  auto c = r3d_texel_channels<F>(t);
  return c.alpha << 24 | c.red << 16 | c.green << 8 | c.blue;
}

// A texel of a format (0..15) as a colour 0xAARRGGBB.
constexpr uint32_t r3d_texel(uint32_t format, uint16_t texel) {
  uint32_t t = texel;
  switch (format & 15) {
    case 0: return r3d_texel_as<0>(t);
    case 1: return r3d_texel_as<1>(t);
    case 2: return r3d_texel_as<2>(t);
    case 3: return r3d_texel_as<3>(t);
    case 4: case 12: return r3d_texel_as<4>(t);
    case 5: case 13: return r3d_texel_as<5>(t);
    case 6: case 14: return r3d_texel_as<6>(t);
    case 7: case 15: return r3d_texel_as<7>(t);
    case 8: return r3d_texel_as<8>(t);
    case 9: return r3d_texel_as<9>(t);
    case 10: return r3d_texel_as<10>(t);
    default: return r3d_texel_as<11>(t);
  }
}

// ---- the board's doors --------------------------------------------------------------------

// Resets the doors and the sheets (start-up and r3d_reset); answers 1.
int r3d_tex_init();
// At every trigger: the gathered FIFO records reach the emulated sheet and
// the native path's queue its sheet.
void r3d_tex_flush();
// One word of the board's texture FIFO as the guest wrote it (its most
// significant byte first in the FIFO), in arrival order; memory modes 1 and 2.
void r3d_fifo_write(uint32_t word);
// A write to the VROM texture port, one of the board's device rows.
void r3d_vrom_port_write(uint32_t reg, uint32_t value);

// The save-state block: rows 0-2047, the FIFO's word count, the VROM port's
// two words and their count, then the 262,144 FIFO words.
void r3d_tex_state(kt_state_stream* s);

// The emulated sheet (k_tex_rows rows), or null in memory mode 0, and its
// generation.
const uint16_t* r3d_sheet();
int32_t r3d_sheet_gen();

// Tests only: each FIFO word is handed to the hook as well (null: none).
using r3d_fifo_hook_fn = void (*)(uint32_t word);
void r3d_tex_test_fifo_hook(r3d_fifo_hook_fn hook);
// Tests and start-up only: the doors and both sheets freed and every
// decision forgotten, as at power-on.
void r3d_tex_reset();
