// The tile generator's 2D layers: the field's two passes into the canvas or
// a redirected target, the host's layer controls, the diagnostics around
// the passes, and the fast renderer every path uses. The fast renderer walks
// each line in runs of the select columns that choose one layer, takes the
// layer's name-table row resolved once for the 8 lines it serves, and writes
// whole tile rows at a time: colours from per-pair palette tables that are
// converted as tiles first use them and kept while the palette stays, 4-bit
// pixels by byte shuffles where the processor has them, and no per-pixel
// bounds test. The reference renderer it must equal is in tilegen_ref.cpp.
#include "render/tilegen.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#define TILEGEN_SHUFFLE_TILES 1  // a byte-shuffle path for 4-bit tiles, chosen at run time
#endif

#include "render/tg_snap.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

constexpr int k_all_layers = 15;
constexpr int k_perf_every = 1000;  // passes between timing lines

// ---- host controls and switches -----------------------------------------------------

int g_enable_layer[k_tilegen_layers] = {1, 1, 1, 1};
uint32_t* g_target;
int g_target_w, g_target_h;
tilegen_hud_source g_hud_source;

kt_switch_kept g_layer_mask_switch;
kt_switch_kept g_no_2d_switch;
kt_switch_kept g_ref_switch;
kt_switch_kept g_check_switch;
kt_switch_kept g_regs_switch;
kt_switch_kept g_perf_switch;
kt_switch_kept g_jobbench_switch;

int layer_mask_of(const char* value) {
  if (!value || !*value) return k_all_layers;
  return int(std::strtol(value, nullptr, 0)) & k_all_layers;
}

int layer_mask() { return kt_switch_keep(&g_layer_mask_switch, "KT_LAYER_MASK", layer_mask_of); }
bool switch_on(kt_switch_kept* kept, const char* name) {
  return kt_switch_keep(kept, name, kt_switch_value_on) != 0;
}

// ---- the fast renderer's palette tables ------------------------------------------------
// Colours of one pair by palette index, made ready on first use a group of
// 16 entries at a time (a 4-bit tile's palette) or a bank of 256 (an 8-bit
// tile's), so that a run looks its pixels up without a test. A group's
// colours outlive the call together with the palette words they were
// converted from: a later call under the same colour offset that finds the
// same words in video memory uses them as they are, so only the groups the
// game rewrote are converted again. Each thread that renders has its own
// tables.

constexpr int k_palette_entries = 32768;
constexpr int k_group_entries = 16;
constexpr int k_bank_groups = 16;
constexpr int k_groups = k_palette_entries / k_group_entries;
constexpr int k_banks = k_groups / k_bank_groups;
// Every palette index the name table can form has its entry in video memory.
static_assert(k_tilegen_palette + 4 * uint64_t(k_palette_entries) <= k_vram_size);

// A 5-bit channel widened to 8 bits, with its signed byte of a colour-offset
// register value added twice and clamped (the offset 0 leaves it as it is).
uint32_t offset_channel(uint32_t five, uint32_t colour_offset, int byte) {
  const uint32_t wide = five << 3 | five >> 2;
  if (colour_offset == 0) return wide;
  return uint32_t(std::clamp(int(wide) + 2 * int(int8_t(colour_offset >> (8 * byte))), 0, 255));
}

struct palette_table {
  const uint8_t* vram;
  // Each channel's 32 values under the offset, in place in the ARGB word
  // (red holds the alpha too), for the conversion without SSE2; what the
  // offset adds to blue, green and red, for the one with it.
  uint32_t red[32], green[32], blue[32];
  int32_t add[3];
  uint8_t group_ready[k_groups];  // checked or converted in this call
  uint8_t bank_ready[k_banks];
  uint32_t colour[k_palette_entries];  // 0 for a transparent entry
  // What the colours were converted from: the colour offset, and per group
  // whether the colours are held and the palette words they came from.
  uint32_t held_offset;
  uint8_t group_held[k_groups];
  uint32_t words[k_palette_entries];
  // The same colours a group at a time as four planes of 16 bytes (blue,
  // green, red, alpha), so that a byte shuffle looks up 4-bit pixels.
  alignas(16) uint8_t planes[k_groups][4][k_group_entries];
};

// The tiles that a line's run can touch: a whole line plus a tile on either
// side.
constexpr int k_run_tiles = k_tilegen_width / 8 + 2;

// Where a layer's native pixels land on one line: stretches of native
// pixels, in native order and covering the whole line, each moved by one
// canvas offset. They depend only on which HUD rows cover the line, so a
// layer keeps the ones of its last line and rebuilds them when that set
// changes.
struct hud_stretch {
  int from, to, offset;
};
constexpr uint32_t k_no_stretches = ~0u;  // no set of rows has been seen yet

struct layer_stretches {
  uint32_t covering;  // bit i: HUD row i covers the line for this layer
  int count;
  hud_stretch stretch[2 * k_tilegen_hud_rows + 1];
};

// One name-table entry of a layer's row, resolved: the row serves 8 lines.
struct tile_desc {
  const uint8_t* pixels;    // the tile's first row of pixels; null for an empty entry
  const uint32_t* colours;  // the colours its pixels index
  const uint8_t* planes;    // the same as byte planes (4-bit tiles)
};

struct layer_band {
  int band;  // the name-table row resolved, -1 before the first
  tile_desc tile[64];
};

struct fast_scratch {
  palette_table pair[2];
  layer_stretches layer[k_tilegen_layers];
  layer_band band[k_tilegen_layers];
};

thread_local std::unique_ptr<fast_scratch> t_scratch;
std::atomic<bool> g_scratch_refused;  // its line was written

fast_scratch* scratch() {
  if (!t_scratch) t_scratch.reset(new (std::nothrow) fast_scratch());  // zeroed: no colours kept yet
  return t_scratch.get();
}

void begin_table(palette_table* t, const uint8_t* vram, uint32_t offset) {
  t->vram = vram;
  if (offset != t->held_offset) {
    std::memset(t->group_held, 0, sizeof t->group_held);
    t->held_offset = offset;
  }
  for (uint32_t five = 0; five < 32; five++) {
    t->red[five] = 0xFF000000u | offset_channel(five, offset, 2) << 16;
    t->green[five] = offset_channel(five, offset, 1) << 8;
    t->blue[five] = offset_channel(five, offset, 0);
  }
  for (int byte = 0; byte < 3; byte++) t->add[byte] = 2 * int(int8_t(offset >> (8 * byte)));
  std::memset(t->group_ready, 0, sizeof t->group_ready);
  std::memset(t->bank_ready, 0, sizeof t->bank_ready);
}

// The group's 16 colours split into their byte planes.
void fill_planes(const uint32_t* colour, uint8_t planes[4][k_group_entries]) {
#if defined(__SSE2__)
  // A byte transpose of 16 words: three rounds of interleaving put each
  // byte position's 16 bytes together.
  auto at = [colour](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 4 * i)); };
  const __m128i a0 = _mm_unpacklo_epi8(at(0), at(1)), a1 = _mm_unpackhi_epi8(at(0), at(1));
  const __m128i a2 = _mm_unpacklo_epi8(at(2), at(3)), a3 = _mm_unpackhi_epi8(at(2), at(3));
  const __m128i b0 = _mm_unpacklo_epi8(a0, a1), b1 = _mm_unpackhi_epi8(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi8(a2, a3), b3 = _mm_unpackhi_epi8(a2, a3);
  const __m128i c0 = _mm_unpacklo_epi8(b0, b1), c1 = _mm_unpackhi_epi8(b0, b1);
  const __m128i c2 = _mm_unpacklo_epi8(b2, b3), c3 = _mm_unpackhi_epi8(b2, b3);
  _mm_store_si128(reinterpret_cast<__m128i*>(planes[0]), _mm_unpacklo_epi64(c0, c2));
  _mm_store_si128(reinterpret_cast<__m128i*>(planes[1]), _mm_unpackhi_epi64(c0, c2));
  _mm_store_si128(reinterpret_cast<__m128i*>(planes[2]), _mm_unpacklo_epi64(c1, c3));
  _mm_store_si128(reinterpret_cast<__m128i*>(planes[3]), _mm_unpackhi_epi64(c1, c3));
#else
  for (int i = 0; i < k_group_entries; i++) {
    for (int plane = 0; plane < 4; plane++) planes[plane][i] = uint8_t(colour[i] >> (8 * plane));
  }
#endif
}

#if defined(__SSE2__)
// Four palette entries (32-bit words, the colour in the low half) to ARGB,
// 0 where transparent: the channels widened and offset in 32-bit lanes,
// then packed with saturation to bytes, which clamps them to 0 .. 255 as
// offset_channel does, and put back together. add holds what the offset
// adds to blue, green and red, in that order.
inline __m128i convert_four(const uint8_t* entries, const __m128i add[3]) {
  const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)), _mm_set1_epi32(0xFFFF));
  const __m128i five = _mm_set1_epi32(31);
  auto wide = [](__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 3), _mm_srli_epi32(v, 2)); };
  const __m128i red = _mm_add_epi32(wide(_mm_and_si128(c, five)), add[2]);
  const __m128i green = _mm_add_epi32(wide(_mm_and_si128(_mm_srli_epi32(c, 5), five)), add[1]);
  const __m128i blue = _mm_add_epi32(wide(_mm_and_si128(_mm_srli_epi32(c, 10), five)), add[0]);
  // Bytes: blue 0-3, green 0-3, red 0-3, alpha 0-3.
  const __m128i planar =
      _mm_packus_epi16(_mm_packs_epi32(blue, green), _mm_packs_epi32(red, _mm_set1_epi32(255)));
  const __m128i blue_green = _mm_unpacklo_epi8(planar, _mm_srli_si128(planar, 4));
  const __m128i red_alpha = _mm_unpacklo_epi8(_mm_srli_si128(planar, 8), _mm_srli_si128(planar, 12));
  const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(c, _mm_set1_epi32(0x8000)), _mm_setzero_si128());
  return _mm_and_si128(_mm_unpacklo_epi16(blue_green, red_alpha), opaque);
}
#endif

// Whether the group's palette words are the ones its colours came from.
bool group_unchanged(const palette_table* t, uint32_t group, const uint8_t* entry) {
  if (!t->group_held[group]) return false;
  return std::memcmp(t->words + k_group_entries * group, entry, 4 * k_group_entries) == 0;
}

void fill_group(palette_table* t, uint32_t group) {
  t->group_ready[group] = 1;
  const uint8_t* entry = t->vram + k_tilegen_palette + 4 * k_group_entries * group;
  if (group_unchanged(t, group, entry)) return;
  std::memcpy(t->words + k_group_entries * group, entry, 4 * k_group_entries);
  t->group_held[group] = 1;
  uint32_t* colour = t->colour + k_group_entries * group;
#if defined(__SSE2__)
  const __m128i add[3] = {_mm_set1_epi32(t->add[0]), _mm_set1_epi32(t->add[1]), _mm_set1_epi32(t->add[2])};
#pragma GCC unroll 4
  for (int i = 0; i < k_group_entries; i += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + i), convert_four(entry + 4 * i, add));
  }
#else
  for (int i = 0; i < k_group_entries; i++, entry += 4) {
    const uint32_t c = tilegen_le16(entry);
    const uint32_t opaque = (c >> 15) - 1;  // all ones unless bit 15 makes it transparent
    colour[i] = (t->red[c & 31] | t->green[c >> 5 & 31] | t->blue[c >> 10 & 31]) & opaque;
  }
#endif
  fill_planes(colour, t->planes[group]);
}

void fill_bank(palette_table* t, uint32_t bank) {
  t->bank_ready[bank] = 1;
  for (uint32_t g = bank * k_bank_groups; g < (bank + 1) * k_bank_groups; g++) {
    if (!t->group_ready[g]) fill_group(t, g);
  }
}

// The colours of a 4-bit tile's palette base (bits 4-14), ready for lookups.
inline const uint32_t* group_colours(palette_table* t, uint32_t base) {
  const uint32_t group = base >> 4 & (k_groups - 1);
  if (!t->group_ready[group]) fill_group(t, group);
  return t->colour + k_group_entries * group;
}

// The byte planes of a 4-bit tile's palette base.
inline const uint8_t* group_planes(palette_table* t, uint32_t base) {
  const uint32_t group = base >> 4 & (k_groups - 1);
  if (!t->group_ready[group]) fill_group(t, group);
  return t->planes[group][0];
}

// The colours of an 8-bit tile's palette base (bits 8-14).
inline const uint32_t* bank_colours(palette_table* t, uint32_t base) {
  const uint32_t bank = base >> 8 & (k_banks - 1);
  if (!t->bank_ready[bank]) fill_bank(t, bank);
  return t->colour + k_group_entries * k_bank_groups * bank;
}

struct layer_setup {
  int drawn, four_bit, x, y, line_scroll;
};

struct pass_setup {
  layer_setup layer[k_tilegen_layers];
  uint32_t offset[2];  // pair A, pair B
  bool any_drawn;
};

pass_setup setup_of(const uint32_t* regs, int pass) {
  pass_setup p{};
  int drawn[4], four_bit[4], x[4], y[4];
  tilegen_layer_params(regs, pass, drawn, four_bit, x, y, p.offset);
  for (int n = 0; n < k_tilegen_layers; n++) {
    uint32_t scroll = tilegen_reg(regs, k_tilegen_scroll + 4 * n);
    p.layer[n] = {drawn[n], four_bit[n], x[n], y[n], int(scroll >> 15 & 1)};
    p.any_drawn = p.any_drawn || drawn[n];
  }
  return p;
}

struct canvas {
  uint32_t* pixels;
  int width;
  int centred;  // the offset of a native pixel no HUD row moves
  bool direct;  // whole tiles may be written in one step
};

// One line of one pair: index 0 the primary layer, 1 the alternate.
struct pair_line {
  uint32_t mask;
  int column_origin;  // the select columns are counted from here
  int drawn[2], four_bit[2], x_scroll[2], tile_row[2];
  const tile_desc* tiles[2];            // the layer's name-table row of this line, resolved
  const layer_stretches* stretches[2];  // where the layer's pixels land
};

// ---- HUD stretches ---------------------------------------------------------------------

bool row_covers(const tilegen_hud_row& row, int layer, int line) {
  return (row.layer_mask >> layer & 1) && line >= int16_t(row.y0) && line < int16_t(row.y1);
}

int anchor_offset(uint8_t anchor, int width, int centred) {
  if (anchor == k_tilegen_anchor_left) return 0;
  if (anchor == k_tilegen_anchor_right) return width - k_tilegen_width;
  return centred;
}

// A HUD row's native pixels, clipped to the line.
int row_from(const tilegen_hud_row& row) { return std::max<int>(int16_t(row.x0), 0); }
int row_to(const tilegen_hud_row& row) { return std::min<int>(int16_t(row.x1), k_tilegen_width); }

// The stretches of the covering rows: the line is cut at every edge of a
// covering row, and each piece takes the offset of the first row in table
// order that holds it (the centred one when none does); neighbours of one
// offset are joined.
void build_stretches(const tilegen_hud_row* hud, int hud_count, uint32_t covering, const canvas& c,
                     layer_stretches* out) {
  int edge[2 * k_tilegen_hud_rows + 2];
  int edges = 0;
  edge[edges++] = 0;
  edge[edges++] = k_tilegen_width;
  for (int i = 0; i < hud_count; i++) {
    if (!(covering >> i & 1)) continue;
    const int from = row_from(hud[i]), to = row_to(hud[i]);
    if (from >= to) continue;
    edge[edges++] = from;
    edge[edges++] = to;
  }
  std::sort(edge, edge + edges);
  edges = int(std::unique(edge, edge + edges) - edge);
  out->covering = covering;
  out->count = 0;
  for (int e = 0; e + 1 < edges; e++) {
    int offset = c.centred;
    for (int i = 0; i < hud_count; i++) {
      if ((covering >> i & 1) && row_from(hud[i]) <= edge[e] && edge[e + 1] <= row_to(hud[i])) {
        offset = anchor_offset(hud[i].anchor, c.width, c.centred);
        break;
      }
    }
    if (out->count && out->stretch[out->count - 1].offset == offset) {
      out->stretch[out->count - 1].to = edge[e + 1];
    } else {
      out->stretch[out->count++] = {edge[e], edge[e + 1], offset};
    }
  }
}

// The layer's stretches on the line, rebuilt only when another set of HUD
// rows covers it than on the layer's last line.
const layer_stretches* stretches_of(const tilegen_hud_row* hud, int hud_count, int layer, int line,
                                    const canvas& c, layer_stretches* kept) {
  uint32_t covering = 0;
  for (int i = 0; i < hud_count; i++) covering |= uint32_t(row_covers(hud[i], layer, line)) << i;
  if (covering != kept->covering) build_stretches(hud, hud_count, covering, c, kept);
  return kept;
}

// ---- runs of a layer ----------------------------------------------------------------------
// Consecutive select columns that choose the same layer make one run, drawn
// from that layer's tiles alone, an empty tile skipped. A layer's name-table
// row serves 8 lines, so its entries are resolved once for them: where each
// tile's pixels lie and which colours they index. Whole tiles are decoded
// and written in one step, the colours kept in registers; the partial tiles
// at either end of a run are masked to their pixels. Tile numbers reach
// 0x3FFF (0x7FFF in 4-bit mode), so every pattern byte lies in the first
// 1 MB of video memory.

// One layer's tiles on one line. Passed by value, so that the loops keep it
// in registers across their writes.
struct layer_line {
  const tile_desc* tiles;  // the layer's name-table row, 64 entries
  int row_offset;          // bytes from a tile's first row of pixels to this line's
};

// Resolves the 64 entries of the layer's name-table row (band 0 .. 63).
void resolve_band(const uint8_t* vram, int layer, int four_bit, palette_table* t, int band, layer_band* out) {
  const uint8_t* names = vram + k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * 64 * band;
  out->band = band;
  for (int column = 0; column < 64; column++) {
    const uint32_t entry = tilegen_le16(names + 2 * (column ^ 1));
    tile_desc& d = out->tile[column];
    if (!entry) {
      d = {};
      continue;
    }
    if (four_bit) {
      d = {vram + 32 * ((entry & 0x3FFF) * 2 + (entry >> 15)), group_colours(t, entry & 0x7FF0),
           group_planes(t, entry & 0x7FF0)};
    } else {
      d = {vram + 64 * (entry & 0x3FFF), bank_colours(t, entry & 0x7F00), nullptr};
    }
#if defined(__SSE2__)
    // A tile's rows of pixels share one cache line: asked for now, the
    // line's 64 tiles arrive together instead of one after another.
    _mm_prefetch(reinterpret_cast<const char*>(d.pixels), _MM_HINT_T0);
#endif
  }
}

// The palette offset of pixel x of a tile row: in 4-bit mode the nibbles of
// the row's little-endian word from the top down, in 8-bit mode byte x ^ 3.
template <bool four_bit>
inline uint32_t pixel_at(const uint8_t* px, int x) {
  if (four_bit) return tilegen_le32(px) >> (28 - 4 * x) & 15;
  return px[x ^ 3];
}

// Decodes 8 pixels of a tile into colours (0 where transparent).
template <bool four_bit>
inline void decode_tile(const layer_line& l, int column, uint32_t out[8]) {
  const tile_desc& d = l.tiles[column & 63];
  if (!d.pixels) {
    std::fill(out, out + 8, 0u);
    return;
  }
  const uint8_t* px = d.pixels + l.row_offset;
#pragma GCC unroll 8
  for (int x = 0; x < 8; x++) out[x] = d.colours[pixel_at<four_bit>(px, x)];
}

// Writes the opaque ones of n colours over out, without a branch on
// transparency: four at a time where the processor has SSE2.
inline void put_direct(uint32_t* out, const uint32_t* colours, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i colour = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    const __m128i keep = _mm_and_si128(_mm_cmpeq_epi32(colour, zero), old);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(colour, keep));
  }
#endif
  for (; i < n; i++) out[i] = colours[i] | (out[i] & (0u - uint32_t(colours[i] == 0)));
}

#if defined(__SSE2__)
// The colours of pixels a .. a + 3 of a tile row, in lanes 0 .. 3.
template <bool four_bit>
inline __m128i four_colours(const uint32_t* colour, const uint8_t* px, int a) {
  return _mm_setr_epi32(int(colour[pixel_at<four_bit>(px, a)]), int(colour[pixel_at<four_bit>(px, a + 1)]),
                        int(colour[pixel_at<four_bit>(px, a + 2)]), int(colour[pixel_at<four_bit>(px, a + 3)]));
}

// Four colours over out where they are opaque.
inline void put_four(uint32_t* out, __m128i colour) {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i keep = _mm_and_si128(_mm_cmpeq_epi32(colour, _mm_setzero_si128()), old);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(colour, keep));
}

// Lanes of -1 between two runs of 0, so that 8 lanes loaded from
// k_lane_ones + 8 - a are set from lane a on, from + 16 - b below lane b.
alignas(16) constexpr int32_t k_lane_ones[24] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 0, 0, 0, 0, 0, 0, 0, 0};

inline __m128i lanes(int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(k_lane_ones + at)); }

// A tile row's pixels a .. b - 1 over out (where its pixel 0 lands) where
// they are opaque; the other pixels of the 8 are written back as they were.
template <bool four_bit>
inline void put_tile_part(uint32_t* out, const uint32_t* colour, const uint8_t* px, int a, int b) {
  put_four(out, _mm_and_si128(four_colours<four_bit>(colour, px, 0), _mm_and_si128(lanes(8 - a), lanes(16 - b))));
  put_four(out + 4,
           _mm_and_si128(four_colours<four_bit>(colour, px, 4), _mm_and_si128(lanes(12 - a), lanes(20 - b))));
}
#endif

// A whole tile row's opaque pixels over out.
template <bool four_bit>
inline void put_tile(uint32_t* out, const uint32_t* colour, const uint8_t* px) {
#if defined(__SSE2__)
  put_four(out, four_colours<four_bit>(colour, px, 0));
  put_four(out + 4, four_colours<four_bit>(colour, px, 4));
#else
  uint32_t colours[8];
  for (int i = 0; i < 8; i++) colours[i] = colour[pixel_at<four_bit>(px, i)];
  put_direct(out, colours, 8);
#endif
}

// Pixels a .. b - 1 of tile column `column`, pixel 0 landing at canvas x
// `at` of the row: in one step when all 8 land inside the row, else
// through colours and only those pixels.
template <bool four_bit>
inline void put_partial(const layer_line& l, int column, int a, int b, uint32_t* row, int width, int at) {
#if defined(__SSE2__)
  if (at >= 0 && at + 8 <= width) {
    const tile_desc& d = l.tiles[column & 63];
    if (d.pixels) put_tile_part<four_bit>(row + at, d.colours, d.pixels + l.row_offset, a, b);
    return;
  }
#endif
  uint32_t colours[8];
  decode_tile<four_bit>(l, column, colours);
  put_direct(row + at + a, colours + a, b - a);
}

// n native pixels of the layer from layer x on, written from canvas x `at`
// of the row on (all of them inside it). Kept out of line, so that its loop
// has the registers to itself.
template <bool four_bit>
[[gnu::noinline]] void draw_tiles(const layer_line l, int x, int n, uint32_t* row, int width, int at) {
  int column = x >> 3;
  if (const int skip = x & 7) {
    const int m = std::min(8 - skip, n);
    put_partial<four_bit>(l, column, skip, skip + m, row, width, at - skip);
    column++;
    at += m;
    n -= m;
  }
  for (; n >= 8; at += 8, column++, n -= 8) {
    const tile_desc& d = l.tiles[column & 63];
    if (d.pixels) put_tile<four_bit>(row + at, d.colours, d.pixels + l.row_offset);
  }
  if (n > 0) put_partial<four_bit>(l, column, 0, n, row, width, at);
}

#if defined(TILEGEN_SHUFFLE_TILES)
// 4-bit tiles through byte shuffles: the row's 8 nibbles become byte
// indices, and one shuffle of each colour plane looks all 8 pixels up.
bool shuffles_available() {
  __builtin_cpu_init();  // this may run before the processor's features are read otherwise
  return __builtin_cpu_supports("ssse3") != 0;
}
std::atomic<bool> g_shuffle_tiles{shuffles_available()};

// Plane n's bytes at the indices.
__attribute__((target("ssse3"))) inline __m128i plane_bytes(const uint8_t* planes, int n, __m128i index) {
  return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(planes + 16 * n)), index);
}

// Pixels 0 .. 3 and 4 .. 7 of a 4-bit tile row (word bits, pixel x in bits
// 31 - 4x .. 28 - 4x) from the group's planes.
__attribute__((target("ssse3"))) inline void shuffle_colours(const uint8_t* planes, uint32_t bits, __m128i* low,
                                                             __m128i* high) {
  // Each byte twice, top byte first; then the high nibble of the first
  // copy and the low nibble of the second, so byte x holds pixel x.
  const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(bits)),
                                          _mm_setr_epi8(3, 3, 2, 2, 1, 1, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i index = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(spread, 4), _mm_set1_epi16(0x000F)),
                                     _mm_and_si128(spread, _mm_set1_epi16(0x0F00)));
  const __m128i blue_green = _mm_unpacklo_epi8(plane_bytes(planes, 0, index), plane_bytes(planes, 1, index));
  const __m128i red_alpha = _mm_unpacklo_epi8(plane_bytes(planes, 2, index), plane_bytes(planes, 3, index));
  *low = _mm_unpacklo_epi16(blue_green, red_alpha);
  *high = _mm_unpackhi_epi16(blue_green, red_alpha);
}

// Pixels a .. b - 1 of a tile column over the row, pixel 0 landing at
// canvas x `at`, as put_partial does.
__attribute__((target("ssse3"))) inline void shuffle_partial(const layer_line& l, int column, int a, int b,
                                                             uint32_t* row, int width, int at) {
  if (at >= 0 && at + 8 <= width) {
    const tile_desc& d = l.tiles[column & 63];
    if (!d.pixels) return;
    __m128i low, high;
    shuffle_colours(d.planes, tilegen_le32(d.pixels + l.row_offset), &low, &high);
    put_four(row + at, _mm_and_si128(low, _mm_and_si128(lanes(8 - a), lanes(16 - b))));
    put_four(row + at + 4, _mm_and_si128(high, _mm_and_si128(lanes(12 - a), lanes(20 - b))));
    return;
  }
  uint32_t colours[8];
  decode_tile<true>(l, column, colours);
  put_direct(row + at + a, colours + a, b - a);
}

// draw_tiles for 4-bit tiles through byte shuffles.
[[gnu::noinline]] __attribute__((target("ssse3"))) void draw_tiles_shuffled(const layer_line l, int x, int n,
                                                                           uint32_t* row, int width, int at) {
  int column = x >> 3;
  if (const int skip = x & 7) {
    const int m = std::min(8 - skip, n);
    shuffle_partial(l, column, skip, skip + m, row, width, at - skip);
    column++;
    at += m;
    n -= m;
  }
  for (; n >= 8; at += 8, column++, n -= 8) {
    const tile_desc& d = l.tiles[column & 63];
    if (!d.pixels) continue;
    __m128i low, high;
    shuffle_colours(d.planes, tilegen_le32(d.pixels + l.row_offset), &low, &high);
    put_four(row + at, low);
    put_four(row + at + 4, high);
  }
  if (n > 0) shuffle_partial(l, column, 0, n, row, width, at);
}
#endif

// The layer's colours of layer pixels from .. to (one line, wrapping), at
// the pointer answered.
template <bool four_bit>
const uint32_t* decode_run(const layer_line& l, int from, int to, uint32_t out[k_run_tiles * 8]) {
  uint32_t* tile = out;
  for (int column = from >> 3; column <= to >> 3; column++, tile += 8) decode_tile<four_bit>(l, column, tile);
  return out + (from & 7);
}

// The layer's tiles in the form its loops take.
layer_line line_tiles(const pair_line& p, int which) {
  return {p.tiles[which], (p.four_bit[which] ? 4 : 8) * p.tile_row[which]};
}

// Native pixels k .. end - 1 of the selected layer, written at canvas
// offset + k: only those that land inside the row. Unless the canvas asks
// for the bounds-tested form, the stretch is first cut to the pixels that
// land inside and its whole tiles are written in one step.
void draw_stretch(const canvas& c, const pair_line& p, int which, uint32_t* row, int k, int end, int offset) {
  const layer_line l = line_tiles(p, which);
  if (!c.direct) {
    uint32_t colours[k_run_tiles * 8];
    const int from = k + p.x_scroll[which], to = end - 1 + p.x_scroll[which];
    const uint32_t* run =
        p.four_bit[which] ? decode_run<true>(l, from, to, colours) : decode_run<false>(l, from, to, colours);
    for (int i = 0; i < end - k; i++) {
      const int at = offset + k + i;
      if (run[i] && at >= 0 && at < c.width) row[at] = run[i];
    }
    return;
  }
  k = std::max(k, -offset);
  end = std::min(end, c.width - offset);
  if (k >= end) return;
  const int x = k + p.x_scroll[which], n = end - k, at = offset + k;
  if (!p.four_bit[which]) {
    draw_tiles<false>(l, x, n, row, c.width, at);
#if defined(TILEGEN_SHUFFLE_TILES)
  } else if (g_shuffle_tiles.load(std::memory_order_relaxed)) {
    draw_tiles_shuffled(l, x, n, row, c.width, at);
#endif
  } else {
    draw_tiles<true>(l, x, n, row, c.width, at);
  }
}

inline int selected(const pair_line& p, int at) { return (p.mask >> (15 - ((at >> 5) & 15)) & 1) ? 0 : 1; }

// The line, a run of select columns at a time; the selected layer alone
// draws there, with no fall-back to the other one. Within a run the layer's
// stretches go in native order, so where two land on the same pixel the
// later one wins, as pixel by pixel.
void draw_pair_line(const canvas& c, const pair_line& p, uint32_t* row) {
  for (int k = 0; k < k_tilegen_width;) {
    const int which = selected(p, p.column_origin + k);
    int end = std::min(k_tilegen_width, k + 32 - ((p.column_origin + k) & 31));
    while (end < k_tilegen_width && selected(p, p.column_origin + end) == which) {
      end = std::min(k_tilegen_width, end + 32);
    }
    if (p.drawn[which]) {
      const layer_stretches& s = *p.stretches[which];
      for (int i = 0; i < s.count; i++) {
        const hud_stretch& h = s.stretch[i];
        if (h.to <= k || h.from >= end) continue;
        draw_stretch(c, p, which, row, std::max(k, h.from), std::min(end, h.to), h.offset);
      }
    }
    k = end;
  }
}

// The pair's line set-up: scrolls (from the line's table where a layer asks),
// the select mask, name-table rows and HUD stretches.
pair_line line_of(const tilegen_state_view& state, int hud_count, const pass_setup& setup, const canvas& c,
                  int pair, int line, palette_table* table, layer_stretches kept[k_tilegen_layers],
                  layer_band bands[k_tilegen_layers]) {
  pair_line p{};
  uint32_t select = tilegen_le32(state.vram + k_tilegen_line_select + 4 * line);
  p.mask = pair == 0 ? select >> 16 : select & 0xFFFF;
  bool per_line = false;
  for (int which = 0; which < 2; which++) {
    const int n = 2 * pair + which;
    const layer_setup& l = setup.layer[n];
    p.drawn[which] = l.drawn;
    p.four_bit[which] = l.four_bit;
    p.x_scroll[which] = l.x;
    if (l.line_scroll) {
      per_line = true;
      p.x_scroll[which] = int(tilegen_le16(state.vram + k_tilegen_line_scroll + k_tilegen_line_scroll_step * n +
                                           2 * line) & 511);
    }
    int y = (line + l.y) & 511;
    p.tile_row[which] = y & 7;
    if (!l.drawn) continue;
    layer_band& band = bands[n];
    if (band.band != y >> 3) resolve_band(state.vram, n, l.four_bit, table, y >> 3, &band);
    p.tiles[which] = band.tile;
    p.stretches[which] = stretches_of(state.hud, hud_count, n, line, c, &kept[n]);
  }
  // With line scroll the select columns are the screen's; without, they
  // move with the primary layer.
  p.column_origin = per_line ? 0 : setup.layer[2 * pair].x;
  return p;
}

void clear_rows(uint32_t* pixels, int width, int from, int to) {
  if (from < to) std::memset(pixels + size_t(from) * size_t(width), 0, size_t(to - from) * size_t(width) * 4);
}

// ---- diagnostics of the passes -------------------------------------------------------------

uint32_t g_logged_layers;  // register 0x20 when it was last logged
bool g_logged_any;
uint64_t g_perf_us, g_perf_passes;
kt_log_repeat g_check_repeat, g_jobbench_repeat;
std::vector<uint32_t> g_scratch_a, g_scratch_b;  // the diagnostics' second pictures

void log_register_changes(const uint32_t* regs) {
  uint32_t layers = tilegen_reg(regs, k_tilegen_layer_ctrl);
  if (g_logged_any && layers == g_logged_layers) return;
  g_logged_any = true;
  g_logged_layers = layers;
  kt_log_write("[2d] layer registers: 0x20 %08X, offsets %08X %08X, scroll %08X %08X %08X %08X\n", layers,
               tilegen_reg(regs, k_tilegen_reg16), tilegen_reg(regs, k_tilegen_reg17),
               tilegen_reg(regs, k_tilegen_scroll), tilegen_reg(regs, k_tilegen_scroll + 4),
               tilegen_reg(regs, k_tilegen_scroll + 8), tilegen_reg(regs, k_tilegen_scroll + 12));
}

uint64_t differing(const uint32_t* a, const uint32_t* b, size_t n) {
  uint64_t count = 0;
  for (size_t i = 0; i < n; i++) count += a[i] != b[i];
  return count;
}

// Both renderers over the same old content: the fast one into the target,
// the reference into a copy.
void draw_checked(int pass, uint32_t* pixels, int width, int height, const tilegen_state_view& state) {
  const size_t n = size_t(width) * size_t(height);
  g_scratch_a.assign(pixels, pixels + n);
  tilegen_render_pass_fast(pass, pixels, width, height, state, 0, 1);
  tilegen_render_pass_ref(pass, g_scratch_a.data(), width, height, state, 0);
  uint64_t count = differing(pixels, g_scratch_a.data(), n);
  if (count && kt_log_repeat_take(&g_check_repeat, "[2d] fast and reference layers differ")) {
    kt_log_write("[2d] fast and reference layers differ: pass %d, %llu pixels\n", pass, (unsigned long long)count);
  }
}

// Clears the whole buffer and draws every pixel through the bounds-tested path.
void tilegen_job_r12(int pass, uint32_t* pixels, int width, int height, const tilegen_state_view& state) {
  clear_rows(pixels, width, 0, height);
  tilegen_render_pass_fast(pass, pixels, width, height, state, 0, 0);
}

// Clears row by row and writes directly where it may.
void tilegen_job_r13(int pass, uint32_t* pixels, int width, int height, const tilegen_state_view& state) {
  tilegen_render_pass_fast(pass, pixels, width, height, state, 1, 1);
}

void job_bench(int pass, int width, int height, const tilegen_state_view& state) {
  const size_t n = size_t(width) * size_t(height);
  g_scratch_a.resize(n);
  g_scratch_b.resize(n);
  tilegen_job_r12(pass, g_scratch_a.data(), width, height, state);
  tilegen_job_r13(pass, g_scratch_b.data(), width, height, state);
  uint64_t count = differing(g_scratch_a.data(), g_scratch_b.data(), n);
  if (count && kt_log_repeat_take(&g_jobbench_repeat, "[2d] clear-mode variants differ")) {
    kt_log_write("[2d] clear-mode variants differ: pass %d, %llu pixels\n", pass, (unsigned long long)count);
  }
}

void note_perf(uint64_t us) {
  g_perf_us += us;
  if (++g_perf_passes < k_perf_every) return;
  kt_log_write("[2d] layer passes: %.1f us a pass over the last %d\n", double(g_perf_us) / double(g_perf_passes),
               k_perf_every);
  g_perf_us = 0;
  g_perf_passes = 0;
}

void draw_pass(int pass, uint32_t* pixels, int width, int height, const tilegen_state_view& state) {
  if (switch_on(&g_ref_switch, "KT_TILEGEN_REF")) {
    tilegen_render_pass_ref(pass, pixels, width, height, state, 0);
  } else if (switch_on(&g_check_switch, "KT_TILEGEN_CHECK")) {
    draw_checked(pass, pixels, width, height, state);
  } else {
    tilegen_render_pass_fast(pass, pixels, width, height, state, 0, 1);
  }
}

// The live video memory, registers and HUD table; no video memory when the
// board is down.
tilegen_state_view live_state(tilegen_hud_row rows[k_tilegen_hud_rows]) {
  uint64_t size = 0;
  const uint8_t* vram = bus_vram(&size);
  tilegen_state_view state{};
  state.vram = size >= k_vram_size ? vram : nullptr;
  state.regs = bus_tilegen_regs();
  state.hud = rows;
  state.hud_count = tilegen_hud_table(rows);
  return state;
}

}  // namespace

// ---- the face -----------------------------------------------------------------------------

void tilegen_set_hud_source(tilegen_hud_source source) { g_hud_source = source; }

int tilegen_hud_table(tilegen_hud_row rows[k_tilegen_hud_rows]) {
  if (!g_hud_source) return 0;
  return std::clamp(g_hud_source(rows), 0, k_tilegen_hud_rows);
}

void tilegen_set_target(uint32_t* pixels, int width, int height) {
  g_target = pixels;
  g_target_w = pixels ? width : 0;
  g_target_h = pixels ? height : 0;
}

void tilegen_render_pass(int pass) {
  if (switch_on(&g_no_2d_switch, "KT_NO_2D")) return;
  int width = g_target_w, height = g_target_h;
  uint32_t* pixels = g_target ? g_target : kt_host()->framebuffer(&width, &height);
  tilegen_hud_row rows[k_tilegen_hud_rows];
  const tilegen_state_view state = live_state(rows);
  if (!pixels || width < 1 || height < 1 || !state.vram || !state.regs) return;
  if (switch_on(&g_regs_switch, "KT_TILEGEN_REGS")) log_register_changes(state.regs);
  const bool perf = switch_on(&g_perf_switch, "KT_TILEGEN_PERF");
  const uint64_t start = perf ? kt_stage_now_us() : 0;
  draw_pass(pass, pixels, width, height, state);
  if (perf) note_perf(kt_stage_now_us() - start);
  if (switch_on(&g_jobbench_switch, "KT_TILEGEN_JOBBENCH")) job_bench(pass, width, height, state);
}

void tilegen_render_layer(int pass, uint32_t* pixels, int width, int height) {
  if (!pixels || width < 1 || height < 1) return;
  tilegen_hud_row rows[k_tilegen_hud_rows];
  const tilegen_state_view state = live_state(rows);
  if (switch_on(&g_ref_switch, "KT_TILEGEN_REF")) {
    tilegen_render_pass_ref(pass, pixels, width, height, state, 1);
  } else {
    tilegen_render_pass_fast(pass, pixels, width, height, state, 1, 1);
  }
}

void tilegen_render_layer_state(int pass, uint32_t* pixels, int width, int height, const tgs_snap_t* snap) {
  tilegen_state_view state{};
  if (snap) state = {snap->vram, snap->regs, snap->hud, snap->hud_count};
  tilegen_render_pass_fast(pass, pixels, width, height, state, 1, 1);
}

uint32_t tilegen_layer_params(const uint32_t regs[k_tilegen_regs], int pass, int enabled[4], int four_bit[4],
                              int x_scroll[4], int y_scroll[4], uint32_t offsets[2]) {
  static const uint32_t k_no_regs[k_tilegen_regs] = {};
  if (!regs) regs = k_no_regs;
  const uint32_t layers = tilegen_reg(regs, k_tilegen_layer_ctrl);
  const int mask = layer_mask();
  for (int n = 0; n < k_tilegen_layers; n++) {
    const uint32_t scroll = tilegen_reg(regs, k_tilegen_scroll + 4 * n);
    const int above = int(layers >> (8 + n) & 1);
    if (enabled) enabled[n] = g_enable_layer[n] && (scroll >> 31) && (mask >> n & 1) && above == (pass != 0);
    if (four_bit) four_bit[n] = int(layers >> (12 + n) & 1);
    if (x_scroll) x_scroll[n] = int(scroll & 511);
    if (y_scroll) y_scroll[n] = int(scroll >> 16 & 511);
  }
  const uint32_t pair_b = tilegen_reg(regs, k_tilegen_reg17);
  if (offsets) {
    offsets[0] = tilegen_reg(regs, k_tilegen_reg16);
    offsets[1] = pair_b;
  }
  return pair_b;
}

void tilegen_enable_layer(int index, int on) {
  if (index >= 0 && index < k_tilegen_layers) g_enable_layer[index] = on;
}

uint32_t tilegen_palette_colour(const uint8_t* vram, uint32_t index, uint32_t colour_offset) {
  // The palette fills video memory to its end: a larger index has no entry.
  if (index >= (k_vram_size - k_tilegen_palette) / 4) return 0;
  const uint32_t c = tilegen_le16(vram + k_tilegen_palette + 4 * index);
  if (c & 0x8000) return 0;
  auto wide = [](uint32_t five) { return five << 3 | five >> 2; };
  const uint32_t red = wide(c & 31), green = wide(c >> 5 & 31), blue = wide(c >> 10 & 31);
  if (colour_offset == 0) return 0xFF000000u | red << 16 | green << 8 | blue;
  // Each signed byte of the offset counts twice: blue, green, red from the low byte up.
  auto moved = [colour_offset](uint32_t channel, int byte) {
    return uint32_t(std::clamp(int(channel) + 2 * int(int8_t(colour_offset >> (8 * byte))), 0, 255));
  };
  return 0xFF000000u | moved(red, 2) << 16 | moved(green, 1) << 8 | moved(blue, 0);
}

void tilegen_render_pass_fast(int pass, uint32_t* pixels, int width, int height,
                              const tilegen_state_view& state, int clear, int direct) {
  if (!pixels || width < 1 || height < 1) return;
  const int lines = std::min(height, k_tilegen_lines);
  if (clear) clear_rows(pixels, width, lines, height);
  const pass_setup setup = state.vram && state.regs ? setup_of(state.regs, pass) : pass_setup{};
  if (!setup.any_drawn) {
    if (clear) clear_rows(pixels, width, 0, lines);
    return;
  }
  fast_scratch* work = scratch();
  if (!work) {
    if (clear) clear_rows(pixels, width, 0, lines);
    if (!g_scratch_refused.exchange(true)) {
      kt_log_write("[2d] out of memory for the layers' palette tables: the layers are not drawn\n");
    }
    return;
  }
  const int hud_count = state.hud ? std::clamp(state.hud_count, 0, k_tilegen_hud_rows) : 0;
  const int centred = (width - k_tilegen_width) / 2;
  const canvas c{pixels, width, centred, direct != 0};
  for (int pair = 0; pair < 2; pair++) begin_table(&work->pair[pair], state.vram, setup.offset[pair]);
  for (layer_stretches& kept : work->layer) kept.covering = k_no_stretches;
  for (layer_band& band : work->band) band.band = -1;
  for (int line = 0; line < lines; line++) {
    uint32_t* row = pixels + size_t(line) * size_t(width);
    if (clear) clear_rows(pixels, width, line, line + 1);
    for (int pair = 1; pair >= 0; pair--) {  // pair B first, so pair A wins
      if (!setup.layer[2 * pair].drawn && !setup.layer[2 * pair + 1].drawn) continue;
      const pair_line p = line_of(state, hud_count, setup, c, pair, line, &work->pair[pair], work->layer, work->band);
      draw_pair_line(c, p, row);
    }
  }
}

int tilegen_shuffle_tiles(int on) {
#if defined(TILEGEN_SHUFFLE_TILES)
  if (!shuffles_available()) return 0;
  g_shuffle_tiles.store(on != 0, std::memory_order_relaxed);
  return 1;
#else
  (void)on;
  return 0;
#endif
}

void tilegen_reset() {
  for (int& on : g_enable_layer) on = 1;
  tilegen_set_target(nullptr, 0, 0);
  g_logged_any = false;
  g_perf_us = g_perf_passes = 0;
  g_check_repeat = {};
  g_jobbench_repeat = {};
}
