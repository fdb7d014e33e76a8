// The tile generator's 2D layers: the field's two passes into the canvas or
// a redirected target, the host's layer controls, the diagnostics around
// the passes, and the fast renderer every path uses. The fast renderer walks
// each line a 32-pixel select column at a time, decodes the selected layer's
// tiles under the column whole (one name-table fetch a tile), looks colours
// up in per-pair palette tables filled as tiles first use them and writes
// the run without a per-pixel bounds test. The reference renderer it must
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
// Colours of one pair by palette index, converted on first use a group of
// 16 entries at a time (a 4-bit tile's palette) or a bank of 256 (an 8-bit
// tile's), so that a run looks its pixels up without a test. The colour
// offset differs per pair and per call, so the tables are marked empty at
// every call. Each thread that renders has its own.

constexpr int k_palette_entries = 32768;
constexpr int k_group_entries = 16;
constexpr int k_bank_groups = 16;
constexpr int k_groups = k_palette_entries / k_group_entries;
constexpr int k_banks = k_groups / k_bank_groups;

struct palette_table {
  const uint8_t* vram;
  uint32_t offset;
  uint8_t group_ready[k_groups];
  uint8_t bank_ready[k_banks];
  uint32_t colour[k_palette_entries];  // 0 for a transparent entry
};

// The tiles that a select column's 32 pixels can touch.
constexpr int k_run_tiles = 5;

struct fast_scratch {
  palette_table pair[2];
  int32_t shift[2][k_tilegen_width];  // HUD shift rows of a line's two layers
};

thread_local std::unique_ptr<fast_scratch> t_scratch;
std::atomic<bool> g_scratch_refused;  // its line was written

fast_scratch* scratch() {
  if (!t_scratch) t_scratch.reset(new (std::nothrow) fast_scratch);
  return t_scratch.get();
}

void begin_table(palette_table* t, const uint8_t* vram, uint32_t offset) {
  t->vram = vram;
  t->offset = offset;
  std::memset(t->group_ready, 0, sizeof t->group_ready);
  std::memset(t->bank_ready, 0, sizeof t->bank_ready);
}

void fill_group(palette_table* t, uint32_t group) {
  t->group_ready[group] = 1;
  for (uint32_t i = 0; i < k_group_entries; i++) {
    t->colour[group * k_group_entries + i] = tilegen_palette_colour(t->vram, group * k_group_entries + i, t->offset);
  }
}

void fill_bank(palette_table* t, uint32_t bank) {
  t->bank_ready[bank] = 1;
  for (uint32_t g = bank * k_bank_groups; g < (bank + 1) * k_bank_groups; g++) {
    if (!t->group_ready[g]) fill_group(t, g);
  }
}

// The group of a palette base (bits 4-14), ready for lookups.
inline void ready_group(palette_table* t, uint32_t base) {
  const uint32_t group = base >> 4 & (k_groups - 1);
  if (!t->group_ready[group]) fill_group(t, group);
}

// The bank of a palette base (bits 8-14).
inline void ready_bank(palette_table* t, uint32_t base) {
  const uint32_t bank = base >> 8 & (k_banks - 1);
  if (!t->bank_ready[bank]) fill_bank(t, bank);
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
  bool direct;  // such pixels land inside the row without a test
};

// One line of one pair: index 0 the primary layer, 1 the alternate.
struct pair_line {
  const uint8_t* vram;
  uint32_t mask;
  int column_origin;  // the select columns are counted from here
  int drawn[2], four_bit[2], x_scroll[2], tile_row[2];
  const uint8_t* names[2];  // the layer's name-table row of this line
  const int32_t* shift[2];  // per native pixel offset, null when no HUD row moves the layer
};

// ---- HUD shift rows ----------------------------------------------------------------------

bool row_covers(const tilegen_hud_row& row, int layer, int line) {
  return (row.layer_mask >> layer & 1) && line >= int16_t(row.y0) && line < int16_t(row.y1);
}

int anchor_offset(uint8_t anchor, int width, int centred) {
  if (anchor == k_tilegen_anchor_left) return 0;
  if (anchor == k_tilegen_anchor_right) return width - k_tilegen_width;
  return centred;
}

// Fills the layer's shift row for the line when some HUD row covers it.
// Rows are laid last to first, so the earliest one in the table ends on top.
bool build_shift_row(const tilegen_hud_row* hud, int hud_count, int layer, int line, const canvas& c,
                     int32_t shift[k_tilegen_width]) {
  bool built = false;
  for (int i = hud_count - 1; i >= 0; i--) {
    if (!row_covers(hud[i], layer, line)) continue;
    if (!built) std::fill(shift, shift + k_tilegen_width, c.centred);
    built = true;
    int from = std::max<int>(int16_t(hud[i].x0), 0);
    int to = std::min<int>(int16_t(hud[i].x1), k_tilegen_width);
    if (from < to) std::fill(shift + from, shift + to, anchor_offset(hud[i].anchor, c.width, c.centred));
  }
  return built;
}

// ---- runs of a layer ----------------------------------------------------------------------
// A select column's run is drawn from the tiles of the layer it selects,
// decoded whole in one fixed pass each, their name-table entry fetched once.

// Decodes 8 pixels of a tile row into colours (0 where transparent). Tile
// numbers reach 0x3FFF (0x7FFF in 4-bit mode), so every pattern byte lies in
// the first 1 MB of video memory.
inline void decode_tile(const uint8_t* vram, uint32_t entry, int four_bit, int tile_row, palette_table* t,
                        uint32_t out[8]) {
  if (four_bit) {
    const uint32_t tile = (entry & 0x3FFF) * 2 + (entry >> 15);
    const uint32_t bits = tilegen_le32(vram + 32 * tile + 4 * tile_row);
    const uint32_t base = entry & 0x7FF0;
    ready_group(t, base);
    const uint32_t* colour = t->colour + base;
#pragma GCC unroll 8
    for (int x = 0; x < 8; x++) out[x] = colour[bits >> (28 - 4 * x) & 15];
    return;
  }
  const uint8_t* row = vram + 64 * (entry & 0x3FFF) + 8 * tile_row;
  const uint32_t low = tilegen_le32(row), high = tilegen_le32(row + 4);
  const uint32_t base = entry & 0x7F00;
  ready_bank(t, base);
  const uint32_t* colour = t->colour + base;
#pragma GCC unroll 4
  for (int x = 0; x < 4; x++) {  // pixel x is byte x ^ 3
    out[x] = colour[low >> (24 - 8 * x) & 255];
    out[4 + x] = colour[high >> (24 - 8 * x) & 255];
  }
}

// The layer's colours of native pixels k .. end - 1 (at most a column), at
// the pointer answered.
const uint32_t* decode_run(const pair_line& p, int which, int k, int end, palette_table* t,
                           uint32_t out[k_run_tiles * 8]) {
  const int from = k + p.x_scroll[which], to = end - 1 + p.x_scroll[which];
  uint32_t* tile = out;
  for (int column = from >> 3; column <= to >> 3; column++, tile += 8) {
    const uint32_t entry = tilegen_le16(p.names[which] + 2 * ((column & 63) ^ 1));
    if (entry) {
      decode_tile(p.vram, entry, p.four_bit[which], p.tile_row[which], t, tile);
    } else {
      std::fill(tile, tile + 8, 0u);
    }
  }
  return out + (from & 7);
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

// Writes the opaque ones of n colours from canvas x on, those inside the row.
void put_clipped(const canvas& c, uint32_t* row, int x, const uint32_t* colours, int n) {
  const int from = std::max(0, -x), to = std::min(n, c.width - x);
  if (from < to) put_direct(row + (x + from), colours + from, to - from);
}

// Writes the opaque ones of n colours as native pixels k .. k + n - 1: each
// stretch that the HUD shift row moves by one offset is clipped to the row
// once. Stretches go in native order, so where two land on the same pixel
// the later one wins, as pixel by pixel.
void put_run(const canvas& c, uint32_t* row, const int32_t* shift, int k, int n, const uint32_t* colours) {
  if (!shift) {
    if (c.direct) {
      put_direct(row + c.centred + k, colours, n);
    } else {
      put_clipped(c, row, c.centred + k, colours, n);
    }
    return;
  }
  for (int i = 0; i < n;) {
    const int offset = shift[k + i];
    int end = i + 1;
    while (end < n && shift[k + end] == offset) end++;
    put_clipped(c, row, offset + k + i, colours + i, end - i);
    i = end;
  }
}

// The line, a select column at a time; the selected layer alone draws there,
// with no fall-back to the other one.
void draw_pair_line(const canvas& c, const pair_line& p, palette_table* t, uint32_t* row) {
  uint32_t colours[k_run_tiles * 8];
  for (int k = 0; k < k_tilegen_width;) {
    const int at = p.column_origin + k;
    const int end = std::min(k_tilegen_width, k + 32 - (at & 31));
    const int which = (p.mask >> (15 - ((at >> 5) & 15)) & 1) ? 0 : 1;
    if (p.drawn[which]) put_run(c, row, p.shift[which], k, end - k, decode_run(p, which, k, end, t, colours));
    k = end;
  }
}

// The pair's line set-up: scrolls (from the line's table where a layer asks),
// the select mask, name-table rows and HUD shift rows.
pair_line line_of(const tilegen_state_view& state, int hud_count, const pass_setup& setup, const canvas& c,
                  int pair, int line, int32_t shift[2][k_tilegen_width]) {
  pair_line p{};
  p.vram = state.vram;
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
    p.names[which] = state.vram + k_tilegen_name_tables + k_tilegen_name_table_step * n + 2 * 64 * (y >> 3);
    bool moved = l.drawn && build_shift_row(state.hud, hud_count, n, line, c, shift[which]);
    p.shift[which] = moved ? shift[which] : nullptr;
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
  const canvas c{pixels, width, centred, direct && width >= k_tilegen_width};
  for (int pair = 0; pair < 2; pair++) begin_table(&work->pair[pair], state.vram, setup.offset[pair]);
  for (int line = 0; line < lines; line++) {
    uint32_t* row = pixels + size_t(line) * size_t(width);
    if (clear) clear_rows(pixels, width, line, line + 1);
    for (int pair = 1; pair >= 0; pair--) {  // pair B first, so pair A wins
      if (!setup.layer[2 * pair].drawn && !setup.layer[2 * pair + 1].drawn) continue;
      const pair_line p = line_of(state, hud_count, setup, c, pair, line, work->shift);
      draw_pair_line(c, p, &work->pair[pair], row);
    }
  }
}

void tilegen_reset() {
  for (int& on : g_enable_layer) on = 1;
  tilegen_set_target(nullptr, 0, 0);
  g_logged_any = false;
  g_perf_us = g_perf_passes = 0;
  g_check_repeat = {};
  g_jobbench_repeat = {};
}
