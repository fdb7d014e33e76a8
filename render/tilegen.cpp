// The tile generator's 2D layers: the field's two passes into the canvas or
// a redirected target, the host's layer controls, the diagnostics around
// the passes, and the fast renderer every path uses. The fast renderer cuts
// each pair's line into pieces (runs of the select columns that choose one
// layer, cut where HUD rows move its pixels) and keeps them while the line
// select and the rows stay; it takes each layer's name-table row resolved
// once for the 8 lines it serves and hands a piece to the inner loops of
// tilegen_rows.cpp, which write whole tile rows at a time. Colours come from
// per-pair palette tables converted a bank at a time as tiles first use
// them and kept while the palette stays. The reference renderer it must
// equal is in tilegen_ref.cpp.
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

#include "render/tg_snap.h"
#include "render/tilegen_rows.h"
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

int layer_mask() { return kt_switch_keep(&g_layer_mask_switch, kt_sw::KT_LAYER_MASK, layer_mask_of); }
// The layers the host enables and the layer mask lets through, a bit each.
int layers_shown() {
  int shown = layer_mask();
  for (int n = 0; n < k_tilegen_layers; n++) {
    if (!g_enable_layer[n]) shown &= ~(1 << n);
  }
  return shown;
}
uint32_t layer_params(const uint32_t regs[k_tilegen_regs], int pass, int shown, int enabled[4], int four_bit[4],
                      int x_scroll[4], int y_scroll[4], uint32_t offsets[2]);
bool switch_on(kt_switch_kept* kept, kt_sw key) {
  return kt_switch_keep(kept, key, kt_switch_value_on) != 0;
}

// ---- how whole tile rows are drawn -------------------------------------------------------
// The widest form this processor has, taken at start-up; every form gives
// the same pixels.

const int g_best_form = tilegen_rows_best_form();
std::atomic<int> g_tile_form{g_best_form};

// ---- the fast renderer's palette tables ------------------------------------------------
// Colours of one pair by palette index, made ready on first use a bank of
// 256 entries at a time (an 8-bit tile's palette, or the one that holds a
// 4-bit tile's 16), so that a run looks its pixels up without a test and
// the palette is read in order. The colours of a group of 16 entries
// outlive the call together with the palette colours they were
// converted from: a later call under the same colour offset that finds the
// same colours in video memory uses them as they are, so only the groups
// the game rewrote are converted again. Each thread that renders has its
// own tables.

constexpr int k_palette_entries = 32768;
constexpr int k_group_entries = 16;
constexpr int k_bank_groups = 16;
constexpr int k_bank_entries = k_group_entries * k_bank_groups;
constexpr int k_groups = k_palette_entries / k_group_entries;
constexpr int k_banks = k_groups / k_bank_groups;
// Every palette index the name table can form has its entry in video memory.
static_assert(k_tilegen_palette + 4 * uint64_t(k_palette_entries) <= k_vram_size);

struct palette_table {
  const uint8_t* vram;
#if !defined(__SSE2__)
  // Each channel's 32 values under the offset, in place in the ARGB word
  // (red holds the alpha too).
  uint32_t red[32], green[32], blue[32];
#endif
  int32_t add[3];  // what the offset adds to blue, green and red
  uint8_t bank_ready[k_banks];  // checked or converted in this call
  // 0 for a transparent entry. Past the palette's end a bank of zeros: the
  // colours of an empty tile.
  alignas(64) uint32_t colour[k_palette_entries + k_bank_entries];
  // What the colours were converted from: the colour offset, and per group
  // whether the colours are held and the entries' colours they came from.
  uint32_t held_offset;
  uint8_t group_held[k_groups];
  bool planes_held;  // the held groups have their byte planes too
  alignas(16) uint16_t words[k_palette_entries];
  // For byte shuffles, the same colours a group at a time as four planes of
  // 16 bytes (blue, green, red, alpha), at 4 bytes an entry as the colours
  // are; past the end the planes of the zeros.
  alignas(16) uint8_t planes[k_groups + 1][4][k_group_entries];
};

// A 5-bit channel widened to 8 bits, with its signed byte of a colour-offset
// register value added twice and clamped (the offset 0 leaves it as it is).
[[maybe_unused]] uint32_t offset_channel(uint32_t five, uint32_t colour_offset, int byte) {
  const uint32_t wide = five << 3 | five >> 2;
  if (colour_offset == 0) return wide;
  return uint32_t(std::clamp(int(wide) + 2 * int(int8_t(colour_offset >> (8 * byte))), 0, 255));
}

// Planes are made only for the form that reads them.
void begin_table(palette_table* t, const uint8_t* vram, uint32_t offset, bool planes) {
  t->vram = vram;
  if (offset != t->held_offset || (planes && !t->planes_held)) {
    std::memset(t->group_held, 0, sizeof t->group_held);
    t->held_offset = offset;
  }
  t->planes_held = planes;
#if !defined(__SSE2__)
  for (uint32_t five = 0; five < 32; five++) {
    t->red[five] = 0xFF000000u | offset_channel(five, offset, 2) << 16;
    t->green[five] = offset_channel(five, offset, 1) << 8;
    t->blue[five] = offset_channel(five, offset, 0);
  }
#endif
  for (int byte = 0; byte < 3; byte++) t->add[byte] = 2 * int(int8_t(offset >> (8 * byte)));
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

// The colours (low halves) of 8 palette entries, as 16-bit lanes: each
// half sign-extended, so that the signed pack keeps it as it is.
inline __m128i colour_halves(const uint8_t* entries) {
  auto half = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  return _mm_packs_epi32(half(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries))),
                         half(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 16))));
}
#endif

// Whether the group's entries hold the colours its colours came from; the
// entries' upper halves do not count.
bool group_unchanged(const palette_table* t, uint32_t group, const uint8_t* entry) {
  if (!t->group_held[group]) return false;
  const uint16_t* held = t->words + k_group_entries * group;
#if defined(__SSE2__)
  auto same = [held, entry](int i) {
    return _mm_cmpeq_epi16(colour_halves(entry + 4 * i), _mm_load_si128(reinterpret_cast<const __m128i*>(held + i)));
  };
  return _mm_movemask_epi8(_mm_and_si128(same(0), same(8))) == 0xFFFF;
#else
  for (int i = 0; i < k_group_entries; i++) {
    if (held[i] != tilegen_le16(entry + 4 * i)) return false;
  }
  return true;
#endif
}

void keep_colours(uint16_t* held, const uint8_t* entry) {
#if defined(__SSE2__)
  _mm_store_si128(reinterpret_cast<__m128i*>(held), colour_halves(entry));
  _mm_store_si128(reinterpret_cast<__m128i*>(held + 8), colour_halves(entry + 32));
#else
  for (int i = 0; i < k_group_entries; i++) held[i] = uint16_t(tilegen_le16(entry + 4 * i));
#endif
}

void fill_group(palette_table* t, uint32_t group) {
  const uint8_t* entry = t->vram + k_tilegen_palette + 4 * k_group_entries * group;
  if (group_unchanged(t, group, entry)) return;
  keep_colours(t->words + k_group_entries * group, entry);
  t->group_held[group] = 1;
  uint32_t* colour = t->colour + k_group_entries * group;
#if defined(__SSE2__)
  const __m128i add[3] = {_mm_set1_epi32(t->add[0]), _mm_set1_epi32(t->add[1]), _mm_set1_epi32(t->add[2])};
#pragma GCC unroll 4
  for (int i = 0; i < k_group_entries; i += 4) {
    _mm_store_si128(reinterpret_cast<__m128i*>(colour + i), convert_four(entry + 4 * i, add));
  }
#else
  for (int i = 0; i < k_group_entries; i++, entry += 4) {
    const uint32_t c = tilegen_le16(entry);
    const uint32_t opaque = (c >> 15) - 1;  // all ones unless bit 15 makes it transparent
    colour[i] = (t->red[c & 31] | t->green[c >> 5 & 31] | t->blue[c >> 10 & 31]) & opaque;
  }
#endif
  if (t->planes_held) fill_planes(colour, t->planes[group]);
}

void fill_bank(palette_table* t, uint32_t bank) {
  t->bank_ready[bank] = 1;
#if defined(__SSE2__)
  // The bank's entries and the colours kept from them, asked for at once
  // (with the line of their last byte, as they need not start on a line).
  auto ask = [](const void* from, int bytes) {
    const char* at = static_cast<const char*>(from);
    for (int line = 0; line < bytes; line += 64) _mm_prefetch(at + line, _MM_HINT_T0);
    _mm_prefetch(at + bytes - 1, _MM_HINT_T0);
  };
  ask(t->vram + k_tilegen_palette + 4 * k_bank_entries * bank, 4 * k_bank_entries);
  ask(t->words + k_bank_entries * bank, 2 * k_bank_entries);
#endif
  for (uint32_t g = bank * k_bank_groups; g < (bank + 1) * k_bank_groups; g++) fill_group(t, g);
}

// The colours of a tile's palette base, ready for lookups: bits 4-14 of a
// 4-bit tile's entry, bits 8-14 of an 8-bit tile's; the colour of palette
// index i is at colour + i.
inline const uint32_t* palette_colours(palette_table* t, uint32_t base) {
  const uint32_t bank = base >> 8 & (k_banks - 1);
  if (!t->bank_ready[bank]) fill_bank(t, bank);
  return t->colour + base;
}

// ---- a layer's name-table rows -----------------------------------------------------------
// A layer's name-table row serves 8 lines, so its entries are resolved once
// for them: where each tile's pixels lie and which colours they index.
// Tile numbers reach 0x3FFF (0x7FFF in 4-bit mode), so every pattern byte
// lies in the first 1 MB of video memory.

// The pixels of an empty tile: its every row is zeros.
alignas(64) constexpr uint8_t k_empty_pixels[64] = {};

struct layer_band {
  int band;  // the name-table row resolved, -1 before the first
  tilegen_tile tile[k_tilegen_row_tiles];
};

// Resolves the 64 entries of the layer's name-table row (band 0 .. 63).
template <bool four_bit>
void resolve_band(const uint8_t* vram, int layer, palette_table* t, int band, layer_band* out) {
  const uint8_t* names = vram + k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * 64 * band;
  const uint32_t* const empty_colours = t->colour + k_palette_entries;
  out->band = band;
  // Each field is chosen and stored by itself: a whole tile chosen between
  // two in memory would be read back from stores that cannot forward.
  auto resolve = [&](uint32_t entry, int column) {
    // An empty entry makes its palette ready too, which changes no pixel.
    const uint8_t* pixels = vram + 64 * (entry & 0x3FFF) + (four_bit ? 32 * (entry >> 15) : 0);
    const uint32_t* colours = palette_colours(t, entry & (four_bit ? 0x7FF0 : 0x7F00));
#if defined(__SSE2__)
    // A tile's rows of pixels lie in one or two cache lines (video memory
    // need not start on one): asked for now, the line's 64 tiles arrive
    // together instead of one after another.
    _mm_prefetch(reinterpret_cast<const char*>(pixels), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(pixels) + (four_bit ? 31 : 63), _MM_HINT_T0);
#endif
    pixels = entry ? pixels : k_empty_pixels;
    colours = entry ? colours : empty_colours;
    out->tile[column].pixels = out->tile[column + 64].pixels = pixels;
    out->tile[column].colours = out->tile[column + 64].colours = colours;
  };
  // Entry c lies at c ^ 1: a word holds entry c + 1 in its low half and c
  // in its high half.
  for (int column = 0; column < 64; column += 2) {
    const uint32_t both = tilegen_le32(names + 2 * column);
    resolve(both >> 16, column);
    resolve(both & 0xFFFF, column + 1);
  }
}

// ---- a pass's layers and a pair's line ------------------------------------------------------

struct layer_setup {
  int drawn, four_bit, x, y, line_scroll;
};

struct pass_setup {
  layer_setup layer[k_tilegen_layers];
  uint32_t offset[2];  // pair A, pair B
  bool any_drawn;
};

pass_setup setup_of(const uint32_t* regs, int pass, int shown) {
  pass_setup p{};
  int drawn[4], four_bit[4], x[4], y[4];
  layer_params(regs, pass, shown, drawn, four_bit, x, y, p.offset);
  for (int n = 0; n < k_tilegen_layers; n++) {
    uint32_t scroll = tilegen_reg(regs, k_tilegen_scroll + 4 * n);
    p.layer[n] = {drawn[n], four_bit[n], x[n], y[n], int(scroll >> 15 & 1)};
    p.any_drawn = p.any_drawn || drawn[n];
  }
  return p;
}

inline bool pair_drawn(const pass_setup& setup, int pair) {
  return setup.layer[2 * pair].drawn || setup.layer[2 * pair + 1].drawn;
}

struct canvas {
  uint32_t* pixels;
  int width;
  int centred;  // the offset of a native pixel no HUD row moves
  bool direct;          // whole tiles may be written in one step
  tilegen_rows_fn rows;  // the loop of the call's form
};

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
  int valid_until;    // the first line below which the set may change
  uint32_t version;   // counts the builds
  int count;
  hud_stretch stretch[2 * k_tilegen_hud_rows + 1];
};

// One line of one pair: index 0 the primary layer, 1 the alternate.
struct pair_line {
  uint32_t mask;
  int column_origin;  // the select columns are counted from here
  int drawn[2];
  tilegen_pair_row row;                 // the layers' tiles and scrolls on this line
  const layer_stretches* stretches[2];  // where the layer's pixels land
};

// ---- HUD stretches ---------------------------------------------------------------------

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
  out->version++;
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
// rows covers it than on the layer's last line. The set can change only
// on a line where one of the layer's rows starts or ends, so it is not
// looked at again before the next such line (lines come in order).
const layer_stretches* stretches_of(const tilegen_hud_row* hud, int hud_count, int layer, int line,
                                    const canvas& c, layer_stretches* kept) {
  if (line < kept->valid_until) return kept;
  uint32_t covering = 0;
  int until = k_tilegen_lines;
  for (int i = 0; i < hud_count; i++) {
    if (!(hud[i].layer_mask >> layer & 1)) continue;
    const int y0 = int16_t(hud[i].y0), y1 = int16_t(hud[i].y1);
    covering |= uint32_t(line >= y0 && line < y1) << i;
    if (y0 > line) until = std::min(until, y0);
    if (y1 > line) until = std::min(until, y1);
  }
  kept->valid_until = until;
  if (covering != kept->covering) build_stretches(hud, hud_count, covering, c, kept);
  return kept;
}

// ---- a pair's line in pieces ----------------------------------------------------------------
// Consecutive select columns that choose the same layer make one run, drawn
// from that layer's tiles alone; a run is cut where the layer's stretches
// change, and (for the direct writes) clipped to the native pixels that
// land inside the row. The pieces depend only on the select mask, where
// its columns start and the layers' stretches, so a pair keeps those of
// its last line while they stay.

// At most 17 runs of select columns, each cut once more at each inner edge
// of the two layers' stretches.
constexpr int k_max_pieces = 17 + 2 * 2 * k_tilegen_hud_rows;

struct pair_pieces {
  bool valid;
  uint32_t mask;
  int column_origin;
  uint32_t version[2];  // of the layers' stretches, 0 for a layer not drawn
  int count;
  tilegen_span piece[k_max_pieces];
};

inline int selected(const pair_line& p, int at) { return (p.mask >> (15 - ((at >> 5) & 15)) & 1) ? 0 : 1; }

uint32_t stretches_version(const pair_line& p, int which) {
  return p.drawn[which] ? p.stretches[which]->version : 0;
}

bool pieces_hold(const pair_pieces& pieces, const pair_line& p) {
  return pieces.valid && pieces.mask == p.mask && pieces.column_origin == p.column_origin &&
         pieces.version[0] == stretches_version(p, 0) && pieces.version[1] == stretches_version(p, 1);
}

void cut_pieces(const canvas& c, const pair_line& p, pair_pieces* out) {
  out->valid = true;
  out->mask = p.mask;
  out->column_origin = p.column_origin;
  for (int which = 0; which < 2; which++) out->version[which] = stretches_version(p, which);
  out->count = 0;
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
        int from = std::max(k, h.from), to = std::min(end, h.to);
        if (c.direct) {
          from = std::max(from, -h.offset);
          to = std::min(to, c.width - h.offset);
        }
        if (from < to) out->piece[out->count++] = {which, from, to - from, h.offset + from};
      }
    }
    k = end;
  }
}

// The pieces over the row, in native order, so that where two land on the
// same pixel the later one wins, as pixel by pixel. The direct writes take
// the form's loop; the bounds-tested ones decode each piece and test each
// pixel.
void draw_pieces(const canvas& c, const pair_line& p, const pair_pieces& pieces, uint32_t* row) {
  if (c.direct) {
    c.rows(p.row, pieces.piece, pieces.count, row, c.width);
    return;
  }
  for (int i = 0; i < pieces.count; i++) {
    const tilegen_span& piece = pieces.piece[i];
    const int which = piece.which;
    uint32_t colours[k_tilegen_width];
    tilegen_rows_decode(p.row.layer[which], p.row.four_bit[which], piece.from + p.row.x_scroll[which], piece.n,
                        colours);
    for (int j = 0; j < piece.n; j++) {
      if (colours[j] && piece.at + j >= 0 && piece.at + j < c.width) row[piece.at + j] = colours[j];
    }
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
    p.row.four_bit[which] = l.four_bit != 0;
    p.row.x_scroll[which] = l.x;
    if (l.line_scroll) {
      per_line = true;
      p.row.x_scroll[which] = int(tilegen_le16(state.vram + k_tilegen_line_scroll + k_tilegen_line_scroll_step * n +
                                           2 * line) & 511);
    }
    if (!l.drawn) continue;
    const int y = (line + l.y) & 511;
    layer_band& band = bands[n];
    if (band.band != y >> 3) {
      if (l.four_bit) {
        resolve_band<true>(state.vram, n, table, y >> 3, &band);
      } else {
        resolve_band<false>(state.vram, n, table, y >> 3, &band);
      }
    }
    p.row.layer[which] = {band.tile, (l.four_bit ? 4 : 8) * (y & 7), table->colour, table->planes[0][0]};
    p.stretches[which] = stretches_of(state.hud, hud_count, n, line, c, &kept[n]);
  }
  // With line scroll the select columns are the screen's; without, they
  // move with the primary layer.
  p.column_origin = per_line ? 0 : setup.layer[2 * pair].x;
  return p;
}

// ---- the fast renderer's scratch ---------------------------------------------------------------
// Each thread that renders has its own.

struct fast_scratch {
  palette_table pair[2];
  layer_stretches layer[k_tilegen_layers];
  layer_band band[k_tilegen_layers];
  pair_pieces pieces[2];
};

thread_local std::unique_ptr<fast_scratch> t_scratch;
std::atomic<bool> g_scratch_refused;  // its line was written

fast_scratch* scratch() {
  if (!t_scratch) t_scratch.reset(new (std::nothrow) fast_scratch());  // zeroed: no colours kept yet
  return t_scratch.get();
}

void clear_rows(uint32_t* pixels, int width, int from, int to) {
  if (from < to) std::memset(pixels + size_t(from) * size_t(width), 0, size_t(to - from) * size_t(width) * 4);
}

// Draws lines [from, to) of a pass with the calling thread's scratch; with
// clear, each line is cleared before it is drawn (and every one of them
// when the pass draws no layer). The lines' content does not depend on the
// lines drawn before them, so any range draws what the whole pass draws
// there.
void draw_lines(uint32_t* pixels, int width, const tilegen_state_view& state, const pass_setup& setup, int from,
                int to, bool clear, bool direct) {
  if (from >= to) return;
  if (!setup.any_drawn) {
    if (clear) clear_rows(pixels, width, from, to);
    return;
  }
  fast_scratch* work = scratch();
  if (!work) {
    if (clear) clear_rows(pixels, width, from, to);
    if (!g_scratch_refused.exchange(true)) {
      kt_log_write("[2d] out of memory for the layers' palette tables: the layers are not drawn\n");
    }
    return;
  }
  const int form = g_tile_form.load(std::memory_order_relaxed);
  const int hud_count = state.hud ? std::clamp(state.hud_count, 0, k_tilegen_hud_rows) : 0;
  const int centred = (width - k_tilegen_width) / 2;
  const canvas c{pixels, width, centred, direct, tilegen_rows_for(form)};
  for (int pair = 0; pair < 2; pair++) {
    if (pair_drawn(setup, pair)) begin_table(&work->pair[pair], state.vram, setup.offset[pair], form == k_tilegen_form_shuffle);
    work->pieces[pair].valid = false;
  }
  for (layer_stretches& kept : work->layer) {
    kept.covering = k_no_stretches;
    kept.valid_until = 0;
  }
  for (layer_band& band : work->band) band.band = -1;
  for (int line = from; line < to; line++) {
    uint32_t* row = pixels + size_t(line) * size_t(width);
    if (clear) clear_rows(pixels, width, line, line + 1);
    for (int pair = 1; pair >= 0; pair--) {  // pair B first, so pair A wins
      if (!pair_drawn(setup, pair)) continue;
      const pair_line p = line_of(state, hud_count, setup, c, pair, line, &work->pair[pair], work->layer, work->band);
      pair_pieces& pieces = work->pieces[pair];
      if (!pieces_hold(pieces, p)) cut_pieces(c, p, &pieces);
      draw_pieces(c, p, pieces, row);
    }
  }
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
  if (switch_on(&g_ref_switch, kt_sw::KT_TILEGEN_REF)) {
    tilegen_render_pass_ref(pass, pixels, width, height, state, 0);
  } else if (switch_on(&g_check_switch, kt_sw::KT_TILEGEN_CHECK)) {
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
  if (switch_on(&g_no_2d_switch, kt_sw::KT_NO_2D)) return;
  int width = g_target_w, height = g_target_h;
  uint32_t* pixels = g_target ? g_target : kt_host()->framebuffer(&width, &height);
  tilegen_hud_row rows[k_tilegen_hud_rows];
  const tilegen_state_view state = live_state(rows);
  if (!pixels || width < 1 || height < 1 || !state.vram || !state.regs) return;
  if (switch_on(&g_regs_switch, kt_sw::KT_TILEGEN_REGS)) log_register_changes(state.regs);
  const bool perf = switch_on(&g_perf_switch, kt_sw::KT_TILEGEN_PERF);
  const uint64_t start = perf ? kt_stage_now_us() : 0;
  draw_pass(pass, pixels, width, height, state);
  if (perf) note_perf(kt_stage_now_us() - start);
  if (switch_on(&g_jobbench_switch, kt_sw::KT_TILEGEN_JOBBENCH)) job_bench(pass, width, height, state);
}

void tilegen_render_layer(int pass, uint32_t* pixels, int width, int height) {
  if (!pixels || width < 1 || height < 1) return;
  tilegen_hud_row rows[k_tilegen_hud_rows];
  const tilegen_state_view state = live_state(rows);
  if (switch_on(&g_ref_switch, kt_sw::KT_TILEGEN_REF)) {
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
  return layer_params(regs, pass, layers_shown(), enabled, four_bit, x_scroll, y_scroll, offsets);
}

namespace {

uint32_t layer_params(const uint32_t regs[k_tilegen_regs], int pass, int shown, int enabled[4], int four_bit[4],
                      int x_scroll[4], int y_scroll[4], uint32_t offsets[2]) {
  static const uint32_t k_no_regs[k_tilegen_regs] = {};
  if (!regs) regs = k_no_regs;
  const uint32_t layers = tilegen_reg(regs, k_tilegen_layer_ctrl);
  for (int n = 0; n < k_tilegen_layers; n++) {
    const uint32_t scroll = tilegen_reg(regs, k_tilegen_scroll + 4 * n);
    const int above = int(layers >> (8 + n) & 1);
    if (enabled) enabled[n] = (shown >> n & 1) && (scroll >> 31) && above == (pass != 0);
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

}  // namespace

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
  const pass_setup setup = state.vram && state.regs ? setup_of(state.regs, pass, layers_shown()) : pass_setup{};
  draw_lines(pixels, width, state, setup, 0, lines, clear != 0, direct != 0);
}

bool tilegen_rows_begin(tilegen_rows_job* job, uint32_t* pixels, int width, int height) {
  // The diagnostics' forms draw and check whole passes.
  if (switch_on(&g_ref_switch, kt_sw::KT_TILEGEN_REF) || switch_on(&g_check_switch, kt_sw::KT_TILEGEN_CHECK) ||
      switch_on(&g_perf_switch, kt_sw::KT_TILEGEN_PERF) ||
      switch_on(&g_jobbench_switch, kt_sw::KT_TILEGEN_JOBBENCH) || g_target) {
    return false;
  }
  job->pixels = pixels;
  job->width = width;
  job->height = height;
  job->state = live_state(job->hud);
  if (switch_on(&g_no_2d_switch, kt_sw::KT_NO_2D) || !job->state.regs) job->state.vram = nullptr;
  if (!job->state.vram) job->state.regs = nullptr;
  if (job->state.regs && switch_on(&g_regs_switch, kt_sw::KT_TILEGEN_REGS)) log_register_changes(job->state.regs);
  job->shown = layers_shown();
  for (int pass = 0; pass < 2; pass++) {
    job->any_drawn[pass] = job->state.regs && setup_of(job->state.regs, pass, job->shown).any_drawn;
  }
  return true;
}

void tilegen_render_rows(const tilegen_rows_job& job, int pass, int row0, int row1) {
  if (pass < 0 || pass > 1 || !job.any_drawn[pass] || !job.pixels || job.width < 1) return;
  const int lines = std::min(job.height, k_tilegen_lines);
  draw_lines(job.pixels, job.width, job.state, setup_of(job.state.regs, pass, job.shown), std::max(row0, 0),
             std::min(row1, lines), false, true);
}

int tilegen_tile_form(int form) {
  const int chosen = form < 0 ? g_best_form : std::min(form, g_best_form);
  g_tile_form.store(chosen, std::memory_order_relaxed);
  return chosen;
}

void tilegen_reset() {
  for (int& on : g_enable_layer) on = 1;
  tilegen_set_target(nullptr, 0, 0);
  g_logged_any = false;
  g_perf_us = g_perf_passes = 0;
  g_check_repeat = {};
  g_jobbench_repeat = {};
}
