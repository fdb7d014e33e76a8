// The texture sheet's decode and the board's texture doors. Uploads arrive
// as a header and 16-bit source units in a tiled order (8 x 8 tiles, the
// texels of each pair of columns swapped); the decode places level 0 and
// the mip chain, marking the rows it writes. The FIFO's records and the
// VROM port's copies fill the emulated sheet in memory modes 1 and 2 and
// are always handed to the native path, which decodes them into its own
// sheet with the same decoder. Owns the emulated sheet, the FIFO words and
// the port's pending word, and their save-state block.
#include "r3d/walk/r3d_tex.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "r3d/base/r3d_memories.h"
#include "r3d/base/r3d_tex_send.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/bus.h"

// The FIFO's words are kept in host order and read back as the board's
// little-endian bytes.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t k_fifo_words = 262144;
constexpr uint32_t k_fifo_bytes = k_fifo_words * 4;
constexpr uint32_t k_upload_row_mask = k_tex_upload_rows - 1;
constexpr uint32_t k_page_row_mask = k_tex_page_rows - 1;
constexpr uint32_t k_column_mask = k_tex_width - 1;
constexpr uint32_t k_last_mip = 10;
// The shortest side a level may have for the chain to go on below it.
constexpr uint32_t k_mip_min_side = 4;

// A FIFO record's length word at or below this ends the parse.
constexpr uint32_t k_fifo_least_length = 3;

// A VROM port address with any of these bits names the texture ROM, else
// polygon RAM; the low 24 bits count words.
constexpr uint32_t k_port_rom_bits = 0x00F00000;
constexpr uint32_t k_port_word_mask = 0x00FFFFFF;

// ---- tiling ---------------------------------------------------------------------------------

// Source unit of tile position (i, j) at entry j * tw + i: bit 0 of i
// flipped, then bits j0, i1, i2, j1, j2 above it.
constexpr uint8_t k_tile8x8[64] = {
    1,  0,  5,  4,  9,  8,  13, 12,  //
    3,  2,  7,  6,  11, 10, 15, 14,  //
    17, 16, 21, 20, 25, 24, 29, 28,  //
    19, 18, 23, 22, 27, 26, 31, 30,  //
    33, 32, 37, 36, 41, 40, 45, 44,  //
    35, 34, 39, 38, 43, 42, 47, 46,  //
    49, 48, 53, 52, 57, 56, 61, 60,  //
    51, 50, 55, 54, 59, 58, 63, 62,  //
};
constexpr uint8_t k_tile8x4[32] = {
    1,  0,  5,  4,  3,  2,  7,  6,  9,  8,  13, 12, 11, 10, 15, 14,  //
    17, 16, 21, 20, 19, 18, 23, 22, 25, 24, 29, 28, 27, 26, 31, 30,  //
};
constexpr uint8_t k_tile8x2[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};

constexpr bool tile8x8_follows_its_bits() {
  for (uint32_t j = 0; j < 8; j++) {
    for (uint32_t i = 0; i < 8; i++) {
      uint32_t unit = ((i & 1) ^ 1) | (j & 1) << 1 | ((i >> 1) & 1) << 2 | ((i >> 2) & 1) << 3 |
                      ((j >> 1) & 1) << 4 | ((j >> 2) & 1) << 5;
      if (k_tile8x8[j * 8 + i] != unit) return false;
    }
  }
  return true;
}
static_assert(tile8x8_follows_its_bits());

// ---- the texture source ---------------------------------------------------------------------

struct tex_source {
  const uint8_t* data;
  uint64_t length;
  bool rom;
};

// Byte offset of unit k in the texture ROM, whose 32-bit words are stored
// big-endian: the even unit is the word's low half.
constexpr uint64_t rom_unit_offset(uint64_t k) { return (k >> 1) * 4 + ((k & 1) ? 0 : 2); }

// Unit k of any source: past the data a plain source reads 0 and the ROM
// wraps.
uint16_t unit_at(const tex_source& s, uint64_t k) {
  if (!s.rom) {
    uint64_t at = 2 * k;
    if (at + 1 >= s.length) return 0;
    return uint16_t(s.data[at] | s.data[at + 1] << 8);
  }
  if (s.length == 0) return 0;
  uint64_t at = rom_unit_offset(k) % s.length;
  uint8_t low = at + 1 < s.length ? s.data[at + 1] : 0;
  return uint16_t(s.data[at] << 8 | low);
}

// Whether units [first, first + n) all lie inside the data, so they can be
// read without checks.
bool holds(const tex_source& s, uint64_t first, uint64_t n) {
  uint64_t end = (first + n) * 2;
  return s.rom ? end + 2 <= s.length : end <= s.length;
}

struct plain_units {
  const uint8_t* data;
  uint16_t operator()(uint64_t k) const { return uint16_t(data[2 * k] | data[2 * k + 1] << 8); }
};
struct rom_units {
  const uint8_t* data;
  uint16_t operator()(uint64_t k) const {
    uint64_t at = rom_unit_offset(k);
    return uint16_t(data[at] << 8 | data[at + 1]);
  }
};
struct checked_units {
  const tex_source* source;
  uint16_t operator()(uint64_t k) const { return unit_at(*source, k); }
};

// ---- the tiled store ------------------------------------------------------------------------

// One rectangle of one level; y is a sheet row (the page included).
struct store_rect {
  uint16_t* sheet;
  uint32_t x, y, w, h;
  bool texels16, low_byte, high_byte;
};

struct tile_at {
  uint32_t x, y, w, h;
  const uint8_t* order;
  uint64_t base;
};

template <class Units>
void tile16(uint16_t* sheet, const tile_at& t, Units units) {
  for (uint32_t j = 0; j < t.h; j++) {
    uint16_t* row = sheet + size_t((t.y + j) & k_upload_row_mask) * k_tex_width;
    const uint8_t* order = t.order + j * t.w;
    for (uint32_t i = 0; i < t.w; i++) row[(t.x + i) & k_column_mask] = units(t.base + order[i]);
  }
}

// Each source unit holds two 8-bit texels, the even column's in its high
// byte. spread puts the value into the bytes the upload writes (0x001 the
// low, 0x100 the high, 0x101 both); the other byte is kept.
template <class Units>
void tile8(uint16_t* sheet, const tile_at& t, uint32_t spread, Units units) {
  uint16_t keep = uint16_t(~(0xFF * spread));
  for (uint32_t j = 0; j < t.h; j++) {
    uint16_t* row = sheet + size_t((t.y + j) & k_upload_row_mask) * k_tex_width;
    const uint8_t* order = t.order + (j ^ 1) * t.w;
    for (uint32_t i = 0; i < t.w; i++) {
      uint16_t unit = units(t.base + (order[i ^ 1] >> 1));
      uint32_t value = (i & 1) ? unit & 0xFF : unit >> 8;
      uint16_t& texel = row[(t.x + i) & k_column_mask];
      texel = uint16_t((texel & keep) | value * spread);
    }
  }
}

template <class Units>
void write_tile(const store_rect& r, const tile_at& t, Units units) {
  if (r.texels16) {
    tile16(r.sheet, t, units);
  } else {
    tile8(r.sheet, t, (r.low_byte ? 0x001u : 0) | (r.high_byte ? 0x100u : 0), units);
  }
}

// Stores one level from source unit s0; answers the units it consumed.
// Level sides are powers of two of at least 2, so a tile is 2, 4 or 8 on a
// side and its units are the first tw * th (16-bit) or tw * th / 2 (8-bit)
// from its base.
// The source units of one w x h level: whole tiles.
uint64_t level_units(uint32_t w, uint32_t h, bool texels16) {
  uint32_t tw = std::min(w, 8u), th = std::min(h, 8u);
  uint64_t per_tile = texels16 ? uint64_t(tw) * th : uint64_t(tw) * th / 2;
  return uint64_t((h + th - 1) / th) * ((w + tw - 1) / tw) * per_tile;
}

uint64_t store(const store_rect& r, const tex_source& src, uint64_t s0) {
  uint32_t tw = std::min(r.w, 8u), th = std::min(r.h, 8u);
  const uint8_t* order = r.w >= 8 ? k_tile8x8 : r.w == 4 ? k_tile8x4 : k_tile8x2;
  uint64_t per_tile = r.texels16 ? uint64_t(tw) * th : uint64_t(tw) * th / 2;
  if (!r.texels16 && !r.low_byte && !r.high_byte) return level_units(r.w, r.h, r.texels16);
  uint64_t base = s0;
  for (uint32_t ty = r.y; ty < r.y + r.h; ty += th) {
    for (uint32_t tx = r.x; tx < r.x + r.w; tx += tw) {
      tile_at t{tx, ty, tw, th, order, base};
      if (!holds(src, base, per_tile)) {
        write_tile(r, t, checked_units{&src});
      } else if (src.rom) {
        write_tile(r, t, rom_units{src.data});
      } else {
        write_tile(r, t, plain_units{src.data});
      }
      base += per_tile;
    }
  }
  return base - s0;
}

void mark_rows(uint32_t* rows, uint32_t first, uint32_t count) {
  if (!rows) return;
  if (count >= k_tex_upload_rows) {
    std::fill(rows, rows + k_tex_row_words, 0xFFFFFFFFu);
    return;
  }
  for (uint32_t n = 0; n < count; n++) {
    uint32_t r = (first + n) & k_upload_row_mask;
    rows[r >> 5] |= 1u << (r & 31);
  }
}

// ---- the upload -----------------------------------------------------------------------------

// Calls fn(x, y, w, h) for each level the header's mip mode stores, in
// source order; y is a sheet row (the page included).
template <class Fn>
void each_level(const r3d_tex_header_t& t, Fn&& fn) {
  uint32_t page_row = t.page * k_tex_page_rows;
  if (t.mip_mode != k_tex_mip_chain) {
    fn(t.x, page_row + t.y, t.w, t.h);
    if (t.mip_mode == k_tex_mip_level0) return;
  }
  for (uint32_t m = 1;; m++) {
    uint32_t w = t.w >> m, h = t.h >> m;
    fn(t.x / k_mip_div[m] + k_mip_x[m], page_row + t.y / k_mip_div[m] + k_mip_y[m], w, h);
    if (w < k_mip_min_side || h < k_mip_min_side || m >= k_last_mip) break;
  }
}

int decode(uint16_t* sheet, uint32_t header, const tex_source& src, uint32_t* rows) {
  r3d_tex_header_t t = r3d_tex_header_decode(header);
  if (!sheet || t.mip_mode > k_tex_mip_chain) return 0;
  uint64_t next = 0;
  each_level(t, [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    store_rect level{sheet, x, y, w, h, t.texels16, t.low_byte, t.high_byte};
    next += store(level, src, next);
    mark_rows(rows, y, h);
  });
  return 1;
}

// ---- the private page's mip filter ----------------------------------------------------------

// The channels a format's texels are averaged by: each is (texel >> shift)
// & mask. Bit 15 of format 0 is a channel of its own, and the rounding
// average of four one-bit values is 1 exactly when two or more are set.
struct box_channels {
  int count;
  uint8_t shift[4];
  uint16_t mask[4];
};
constexpr box_channels k_box_rgb555 = {4, {0, 5, 10, 15}, {31, 31, 31, 1}};
constexpr box_channels k_box_nibbles = {4, {0, 4, 8, 12}, {15, 15, 15, 15}};
constexpr box_channels k_box_bytes = {2, {0, 8}, {255, 255}};

const box_channels& channels_of(uint32_t format) {
  switch (format) {
    case 0: return k_box_rgb555;
    case 1:
    case 2:
    case 3:
    case 4:
    case 7: return k_box_nibbles;
    default: return k_box_bytes;
  }
}

uint16_t box_texel(const box_channels& c, uint16_t a, uint16_t b, uint16_t d, uint16_t e) {
  uint32_t out = 0;
  for (int k = 0; k < c.count; k++) {
    int s = c.shift[k];
    uint32_t m = c.mask[k];
    uint32_t sum = (a >> s & m) + (b >> s & m) + (d >> s & m) + (e >> s & m) + 2;
    out |= (sum >> 2) << s;
  }
  return uint16_t(out);
}

#ifdef __SSE2__
// Eight texels of the next level from sixteen of each of two rows, with
// the same rounding as box_texel: each channel's neighbours are summed in
// pairs (madd), the two rows added, then (sum + 2) >> 2.
void box8(const box_channels& c, const uint16_t* top, const uint16_t* bottom, uint16_t* out) {
  auto load = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i t0 = load(top), t1 = load(top + 8), b0 = load(bottom), b1 = load(bottom + 8);
  const __m128i ones = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < c.count; k++) {
    __m128i shift = _mm_cvtsi32_si128(c.shift[k]);
    __m128i mask = _mm_set1_epi16(short(c.mask[k]));
    auto pairs = [&](__m128i v) { return _mm_madd_epi16(_mm_and_si128(_mm_srl_epi16(v, shift), mask), ones); };
    __m128i low = _mm_add_epi32(pairs(t0), pairs(b0));
    __m128i high = _mm_add_epi32(pairs(t1), pairs(b1));
    __m128i average = _mm_srli_epi16(_mm_add_epi16(_mm_packs_epi32(low, high), two), 2);
    acc = _mm_or_si128(acc, _mm_sll_epi16(average, shift));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), acc);
}
#endif

// n texels of the next level from rows top and bottom (2n texels each).
void box_row(const box_channels& c, const uint16_t* top, const uint16_t* bottom, uint16_t* out, uint32_t n) {
  uint32_t i = 0;
#ifdef __SSE2__
  for (; i + 8 <= n; i += 8) box8(c, top + 2 * i, bottom + 2 * i, out + i);
#endif
  for (; i < n; i++) out[i] = box_texel(c, top[2 * i], top[2 * i + 1], bottom[2 * i], bottom[2 * i + 1]);
}

uint16_t* private_row(uint16_t* sheet, uint32_t row_in_page) {
  return sheet + size_t(k_tex_private_row + (row_in_page & k_page_row_mask)) * k_tex_width;
}

// Levels 1 on, each from the one before; src holds level 0.
void private_mips(uint16_t* sheet, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format, uint16_t* src,
                  uint16_t* dst) {
  const box_channels& c = channels_of(format);
  for (uint32_t m = 1;; m++) {
    uint32_t nw = w >> 1, nh = h >> 1;
    for (uint32_t j = 0; j < nh; j++) {
      const uint16_t* top = src + size_t(2 * j) * w;
      box_row(c, top, top + w, dst + size_t(j) * nw, nw);
    }
    uint32_t column = k_mip_x[m] + x / k_mip_div[m];
    for (uint32_t j = 0; j < nh; j++) {
      uint16_t* row = private_row(sheet, k_mip_y[m] + y / k_mip_div[m] + j);
      for (uint32_t i = 0; i < nw; i++) row[(column + i) & k_column_mask] = dst[size_t(j) * nw + i];
    }
    std::swap(src, dst);
    w = nw;
    h = nh;
    if (w < k_mip_min_side || h < k_mip_min_side || m >= k_last_mip) break;
  }
}

// ---- the doors' state -----------------------------------------------------------------------

uint16_t* g_emu_sheet;  // memory modes 1 and 2
int32_t g_emu_gen;
uint32_t* g_fifo;  // memory modes 1 and 2
uint32_t g_fifo_n;
uint32_t g_port[2];
uint32_t g_port_n;  // 0 or 1 between writes
r3d_fifo_hook_fn g_fifo_hook;

// The emulated sheet and the FIFO, allocated zero-filled when absent.
bool emulated_ready() {
  if (!g_emu_sheet) g_emu_sheet = static_cast<uint16_t*>(std::calloc(k_tex_texels, sizeof(uint16_t)));
  if (!g_fifo) g_fifo = static_cast<uint32_t*>(std::calloc(k_fifo_words, sizeof(uint32_t)));
  if (g_emu_sheet && g_fifo) return true;
  kt_log_write("[r3d-tex] out of memory for the emulated texture sheet or FIFO\n");
  return false;
}

void emulated_upload(uint32_t header, const tex_source& src) {
  if (decode(g_emu_sheet, header, src, nullptr)) g_emu_gen++;
}

// Records of the gathered FIFO, each its length word, its header and its
// data; a record's data runs to the end of what was gathered.
void parse_fifo() {
  uint64_t i = 0;
  while (i + 2 < g_fifo_n) {
    uint32_t length = g_fifo[i];
    uint32_t header = g_fifo[i + 1];
    if (length <= k_fifo_least_length) break;
    tex_source src{reinterpret_cast<const uint8_t*>(g_fifo + i + 2), (g_fifo_n - (i + 2)) * 4, false};
    emulated_upload(header, src);
    i += ((length >> 1) + 2) >> 2;
  }
}

// ---- the VROM port --------------------------------------------------------------------------

// The polygon-RAM mirror that memory modes 0 and 2 copy from, its queued
// writes brought in first; null while it is out of step or off.
const uint8_t* poly_mirror(uint64_t* size) {
  r3d_api_res_sync();
  size_t bytes = 0;
  const uint32_t* mirror = r3d_api_model_poly(&bytes);
  *size = mirror ? bytes : 0;
  return reinterpret_cast<const uint8_t*>(mirror);
}

// A polygon-RAM copy goes with the bytes its header reads and no more (the
// native path copies what it is handed into its queue, and the rest of
// polygon RAM can be 4 MB); units past them read 0 either way. A ROM copy
// is not queued and wraps at its length, so it goes whole.
void hand_to_native(uint32_t header, const tex_source& src) {
  uint64_t length = src.rom ? src.length : std::min(src.length, r3d_tex_source_bytes(header));
  uint32_t bytes = uint32_t(std::min<uint64_t>(length, UINT32_MAX));
  r3d_api_tex_send(header, src.data, bytes, src.rom ? 1 : 0);
}

void port_copy_rom(uint64_t offset, uint32_t header, int memory_mode) {
  uint64_t size = 0;
  const uint8_t* rom = bus_vrom(&size);
  if (!rom || size == 0) return;
  uint64_t at = offset % size;
  tex_source src{rom + at, size - at, true};
  if (memory_mode != 0) emulated_upload(header, src);
  hand_to_native(header, src);
}

void port_copy_poly(uint64_t offset, uint32_t header, int memory_mode) {
  uint64_t board_size = 0;
  const uint8_t* board = memory_mode != 0 ? bus_poly(&board_size) : nullptr;
  if (board && offset < board_size) emulated_upload(header, {board + offset, board_size - offset, false});
  uint64_t size = board_size;
  const uint8_t* poly = memory_mode == 1 ? board : poly_mirror(&size);
  if (poly && offset < size) hand_to_native(header, {poly + offset, size - offset, false});
}

// ---- save state -----------------------------------------------------------------------------

bool loading(const kt_state_stream* s) { return s && s->mode == kt_state_load; }

void transfer(kt_state_stream* s, uint16_t* sheet, uint32_t* fifo_n, uint32_t* fifo) {
  kt_state_io(s, sheet, uint32_t(k_tex_upload_bytes));
  kt_state_io(s, fifo_n, sizeof *fifo_n);
  kt_state_io(s, g_port, sizeof g_port);
  kt_state_io(s, &g_port_n, sizeof g_port_n);
  kt_state_io(s, fifo, k_fifo_bytes);
  // A file may hold any count; the port holds at most one pending word.
  if (g_port_n > 1) g_port_n = 0;
}

void emulated_state(kt_state_stream* s) {
  if (!emulated_ready()) {
    kt_state_fail(s);
    return;
  }
  transfer(s, g_emu_sheet, &g_fifo_n, g_fifo);
  if (g_fifo_n > k_fifo_words) g_fifo_n = 0;
  if (!loading(s)) return;
  g_emu_gen++;
  r3d_api_tex_resync(g_emu_sheet);
}

// The native path keeps no FIFO: a count of 0 and zero words are saved,
// and a loaded FIFO is read and dropped.
void native_state(kt_state_stream* s) {
  uint16_t* sheet = r3d_api_tex_sheet_live();
  auto* scratch = static_cast<uint32_t*>(std::calloc(k_fifo_words, sizeof(uint32_t)));
  if (!sheet || !scratch) {
    std::free(scratch);
    kt_log_write("[r3d-tex] no texture sheet for the save state\n");
    kt_state_fail(s);
    return;
  }
  uint32_t fifo_n = 0;
  transfer(s, sheet, &fifo_n, scratch);
  std::free(scratch);
  if (loading(s)) r3d_api_tex_resync(sheet);
}

}  // namespace

// ---- decoding -------------------------------------------------------------------------------

int r3d_tex_decode(uint16_t* sheet, uint32_t header, const uint8_t* data, uint64_t length, int rom,
                   uint32_t* changed_rows) {
  tex_source src{data, data ? length : 0, rom != 0};
  return decode(sheet, header, src, changed_rows);
}

uint64_t r3d_tex_source_bytes(uint32_t header) {
  r3d_tex_header_t t = r3d_tex_header_decode(header);
  if (t.mip_mode > k_tex_mip_chain) return 0;
  uint64_t units = 0;
  each_level(t, [&](uint32_t, uint32_t, uint32_t w, uint32_t h) { units += level_units(w, h, t.texels16); });
  return 2 * units;
}

void r3d_tex_private_store(uint16_t* sheet, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format,
                           const uint16_t* texels) {
  if (!sheet || !texels || w == 0 || h == 0) return;
  if (uint64_t(x) + w > k_tex_width || uint64_t(y) + h > k_tex_page_rows) return;
  size_t n = size_t(w) * h;
  auto* level = static_cast<uint16_t*>(std::malloc(n * sizeof(uint16_t)));
  auto* next = static_cast<uint16_t*>(std::malloc(n * sizeof(uint16_t)));
  if (level && next) {
    std::memcpy(level, texels, n * sizeof(uint16_t));
    for (uint32_t r = 0; r < h; r++) {
      std::memcpy(private_row(sheet, y + r) + x, level + size_t(r) * w, w * sizeof(uint16_t));
    }
    if (w >= k_mip_min_side && h >= k_mip_min_side) private_mips(sheet, x, y, w, h, format, level, next);
  }
  std::free(level);
  std::free(next);
}

void r3d_tex_private_emulated(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format,
                              const uint16_t* texels) {
  if (!g_emu_sheet) return;
  r3d_tex_private_store(g_emu_sheet, x, y, w, h, format, texels);
  g_emu_gen++;
}

// ---- the doors ------------------------------------------------------------------------------

int r3d_tex_init() {
  if (r3d_emu_mem() != 0) (void)emulated_ready();
  g_fifo_n = 0;
  g_port_n = 0;
  r3d_api_tex_reset();
  if (g_emu_sheet) std::memset(g_emu_sheet, 0, k_tex_upload_bytes);
  g_emu_gen++;
  return 1;
}

void r3d_tex_flush() {
  if (!g_fifo) {
    r3d_api_tex_commit();
    return;
  }
  parse_fifo();
  g_fifo_n = 0;
  r3d_api_tex_commit();
  r3d_api_tex_check(g_emu_sheet, g_emu_gen);
}

// The board reads the FIFO's bytes little-endian, so it keeps each word's
// byte-reverse: the record's length and header words then read as the
// board sees them, and the data's bytes lie in arrival order.
void r3d_fifo_write(uint32_t word) {
  if (g_fifo_hook) g_fifo_hook(word);
  if (g_fifo && g_fifo_n < k_fifo_words) g_fifo[g_fifo_n++] = __builtin_bswap32(word);
}

// Every write is a word of the pair, whatever register it addresses: the
// source address, then the header that starts the copy.
void r3d_vrom_port_write(uint32_t, uint32_t value) {
  if (g_port_n > 1) g_port_n = 0;
  g_port[g_port_n++] = value;
  if (g_port_n < 2) return;
  g_port_n = 0;
  uint32_t address = g_port[0], header = g_port[1];
  uint64_t offset = uint64_t(address & k_port_word_mask) * 4;
  int memory_mode = r3d_emu_mem();
  if (address & k_port_rom_bits) {
    port_copy_rom(offset, header, memory_mode);
  } else {
    port_copy_poly(offset, header, memory_mode);
  }
}

void r3d_tex_state(kt_state_stream* s) {
  if (r3d_emu_mem() != 0) {
    emulated_state(s);
  } else {
    native_state(s);
  }
}

const uint16_t* r3d_sheet() { return g_emu_sheet; }
int32_t r3d_sheet_gen() { return g_emu_gen; }

void r3d_tex_test_fifo_hook(r3d_fifo_hook_fn hook) { g_fifo_hook = hook; }

void r3d_tex_reset() {
  std::free(g_emu_sheet);
  std::free(g_fifo);
  g_emu_sheet = nullptr;
  g_fifo = nullptr;
  g_emu_gen = 0;
  g_fifo_n = 0;
  g_port[0] = g_port[1] = 0;
  g_port_n = 0;
  g_fifo_hook = nullptr;
  r3d_ntex_reset();
}
