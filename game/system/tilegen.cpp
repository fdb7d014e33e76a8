// The tile generator's set-up, layer control, text font, tilesets and
// palette queue, as native functions and as guest routines at their guest
// addresses.
#include "game/system/tilegen.h"

#include "game/system/screen.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// Start-up values of the registers and tables.
constexpr uint32_t k_flip_start = 0xEF000000;
constexpr uint32_t k_reg16_start = 0x80808000;
constexpr uint32_t k_scroll_start = 0x00000080;
constexpr uint32_t k_table_start = 0x00800080;
constexpr uint32_t k_table_ones = ~uint32_t{0};
constexpr uint32_t k_table_bytes = 0x400;
constexpr uint32_t k_tables = 4;
constexpr uint32_t k_table_ones_bytes = 0x800;
constexpr uint32_t k_layers = 4;

// Two blank entries (0x0020 each) as the bus receives them.
constexpr uint32_t k_blank_pair = 0x20002000;
constexpr uint32_t k_tilemap_bytes = 0x2000;

// Palette entry 0 as screen_normal restores it, as the bus receives it.
constexpr uint32_t k_colour0_normal = 0x00800000;

// The font: eight 16-colour palettes, 128 glyphs of 32 bytes, each glyph
// drawn into two tiles.
constexpr uint32_t k_font_palettes = 8;
constexpr uint32_t k_palette_colours = 16;
constexpr uint32_t k_font_glyphs = 128;
constexpr uint32_t k_tile_4bpp_bytes = 32;
constexpr uint32_t k_tile_8bpp_bytes = 64;

// The palette queue's ring: 128 entries of {source, destination, count,
// unused}; offsets step by 16 and wrap at 0x800.
constexpr uint32_t k_entry_bytes = 16;
constexpr uint32_t k_ring_offsets = 0x7F0;

// Guest instructions a copied word or colour costs, and a pass of the
// full queue's wait.
constexpr uint32_t k_word_insns = 4;
constexpr uint32_t k_colour_insns = 4;
constexpr uint32_t k_entry_insns = 16;
constexpr uint32_t k_full_wait_insns = 3;

// How many bytes from a, up to n, lie in one readable region of guest
// memory (RAM, a ROM window, a directly mapped memory). A prefix of a span
// that is readable is readable, so the end is found by halving.
uint32_t readable_bytes(uint32_t a, uint32_t n) {
  if (n == 0 || bus_read_span(a, n)) return n;
  uint32_t lo = 0, hi = n;  // lo bytes readable, hi not
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (bus_read_span(a, mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Copies words of tile patterns in their own byte order, as far as pattern
// memory and the readable source go; true when every word was readable.
// The counts of a data block give at most 2^20 words.
bool patterns_copy(uint32_t destination, uint32_t source, uint32_t words) {
  uint32_t readable = readable_bytes(source, 4 * words);
  bool whole = readable == 4 * words;
  uint32_t n = readable / 4;
  if (destination < k_tile_patterns || destination >= k_tile_patterns_end) {
    n = 0;
  } else if (n > (k_tile_patterns_end - destination) / 4) {
    n = (k_tile_patterns_end - destination) / 4;
  }
  for (uint32_t i = 0; i < n; i++) bus_write32(destination + 4 * i, kt_r32(source + 4 * i));
  kt_loop_passes(k_word_insns, n);
  return whole;
}

// A colour as the little-endian palette RAM receives it (0x1234 arrives as
// 0x34120000).
inline uint32_t colour_word(uint32_t colour) { return __builtin_bswap32(colour & 0xFFFF); }

// Copies one queue entry's colours, the first at source + 2, inside palette
// RAM and as far as the source is readable.
void colours_copy(uint32_t source, uint32_t destination, uint32_t count) {
  uint32_t n = 0;
  if (destination >= k_palette_ram && destination < k_palette_ram_end) {
    uint32_t room = (k_palette_ram_end - destination) / 4;
    n = count < room ? count : room;
    n = readable_bytes(source + 2, 2 * n) / 2;
  }
  for (uint32_t i = 0; i < n; i++) {
    bus_write32(destination + 4 * i, colour_word(kt_r16(source + 2 + 2 * i)));
  }
  kt_cyc += k_entry_insns + n * k_colour_insns;
}

// The time base now, with the instructions charged so far folded in.
uint32_t timebase_now() {
  kt_cyc_settle();
  return kt_timebase(k_spr_tbl_read);
}

// The data block of tileset t in the selected directory.
uint32_t tileset_block(uint32_t tileset) { return kt_r32(kt_r32(k_tileset_dir) + 8 * tileset); }

// The palette addresses of an 8-bit tileset: Q's bits 10-15 pick the
// 1 KB palette, its bit 9 the bank.
uint32_t palette_8bpp(uint32_t q) {
  return k_palette_ram | (q & 0xFC00) | ((q << 7) & k_palette_bank_bytes);
}

// One group of an 8-bit data block: u16 colour count, the colours, two
// bytes of padding after an odd count, u16 tile count, the patterns.
struct group_8bpp {
  uint32_t colours;  // the colour count
  uint32_t tiles;
  uint32_t patterns;
  uint32_t next;  // the next group
  bool whole;     // the colours and the tile count lie in readable memory
};

// False when not even the group's colour count can be read.
bool group_8bpp_read(uint32_t at, group_8bpp* g) {
  if (!bus_read_span(at, 2)) return false;
  g->colours = kt_r16(at);
  uint32_t tile_count = at + 2 + 2 * g->colours + 2 * (g->colours & 1);
  g->whole = readable_bytes(at, tile_count + 2 - at) == tile_count + 2 - at;
  g->tiles = g->whole ? kt_r16(tile_count) : 0;
  g->patterns = tile_count + 2;
  g->next = g->patterns + k_tile_8bpp_bytes * g->tiles;
  return true;
}

// A 4-bit group: 16 colours, u16 tile count, two unused bytes, patterns.
constexpr uint32_t k_group_4bpp_head = 2 * k_palette_colours + 4;

}  // namespace

// ---- set-up and layer control -------------------------------------------------------------

void tilegen_init() {
  bus_write32(k_tilegen_flip, k_flip_start);
  bus_write32(k_tilegen_reg16, k_reg16_start);
  bus_write32(k_tilegen_reg17, k_reg16_start);
  tilegen_put(k_tilegen_layer_ctrl, k_layer_ctrl_normal);
  kt_w16(k_layer_ctrl_shadow, k_layer_ctrl_normal);
  for (uint32_t a = 0; a < k_table_ones_bytes; a += 4) {
    bus_write32(k_tilegen_table_ones + a, k_table_ones);
  }
  for (uint32_t i = 0; i < k_layers; i++) bus_write32(k_tilegen_scroll + 4 * i, k_scroll_start);
  for (uint32_t a = 0; a < k_tables * k_table_bytes; a += 4) {
    bus_write32(k_tilegen_tables + a, k_table_start);
  }
  kt_w32(k_palette_budget, k_palette_budget_start);
  kt_cyc += (k_table_ones_bytes + k_tables * k_table_bytes) / 4 * k_word_insns;
}

uint32_t layer_ctrl_set(uint32_t value) {
  uint32_t previous = kt_r16(k_layer_ctrl_shadow);
  if (value != k_layer_ctrl_read) {
    tilegen_put(k_tilegen_layer_ctrl, value);
    kt_w16(k_layer_ctrl_shadow, value);
  }
  return previous;
}

void screen_blank() {
  layer_ctrl_set(k_layer_ctrl_blank);
  bus_write32(k_palette_ram, 0);
}

void screen_normal() {
  layer_ctrl_set(k_layer_ctrl_normal);
  bus_write32(k_palette_ram, k_colour0_normal);
}

uint32_t tilemap_clear(uint32_t tilemap) {
  for (uint32_t a = 0; a < k_tilemap_bytes; a += 4) bus_write32(tilemap + a, k_blank_pair);
  kt_cyc += k_tilemap_bytes / 4 * k_word_insns;
  return tilemap + k_tilemap_bytes;
}

void text_font_load() {
  for (uint32_t k = 0; k < k_font_palettes; k++) {
    uint32_t palette = k_palette_ram + 4 * k_palette_colours * k;
    for (uint32_t i = 0; i < k_palette_colours; i++) {
      bus_write32(palette + 4 * i, colour_word(kt_r16(k_font_colours_bank0 + 2 * i)));
      bus_write32(palette + k_palette_bank_bytes + 4 * i,
                  colour_word(kt_r16(k_font_colours_bank1 + 2 * i)));
    }
  }
  // Glyph g fills tiles 2g and 2g + 1.
  for (uint32_t g = 0; g < k_font_glyphs; g++) {
    uint32_t glyph = k_font_patterns + k_tile_4bpp_bytes * g;
    uint32_t tiles = k_tile_patterns + 2 * k_tile_4bpp_bytes * g;
    for (uint32_t a = 0; a < k_tile_4bpp_bytes; a += 4) {
      uint32_t word = kt_r32(glyph + a);
      bus_write32(tiles + a, word);
      bus_write32(tiles + k_tile_4bpp_bytes + a, word);
    }
  }
  bus_write32(k_tilegen_reg16, 0);
  bus_write32(k_tilegen_reg17, 0);
  kt_cyc += (2 * k_font_palettes * k_palette_colours + 2 * k_font_glyphs * 8) * k_word_insns;
}

// ---- tilesets -------------------------------------------------------------------------------

// A group walk ends after its group count, or at the first group that does
// not lie whole in readable memory: the counts are guest data.
uint32_t tileset_upload(uint32_t tileset, uint32_t position, uint32_t* base, uint32_t* next) {
  uint32_t block = tileset_block(tileset);
  uint32_t kind = kt_r16(block);
  uint32_t groups = kt_r16(block + 2);
  uint32_t at = block + 4;
  if (kind == k_tileset_8bpp) {
    uint32_t h = ((position - 1) >> 8) + 1;
    uint32_t q = h << 10;
    for (uint32_t i = 0; i < groups; i++) {
      group_8bpp g;
      if (!group_8bpp_read(at, &g)) break;
      palette_queue_push(at, palette_8bpp(q), g.colours);
      if (!g.whole) break;
      if (!patterns_copy(k_tile_patterns + 16 * q, g.patterns, g.tiles * 16)) break;
      q += 512;
      at = g.next;
    }
    *base = h << 8;
    *next = ((position - 1) & ~0xFFu) + ((groups * 128 + 255) & ~0xFFu) + 256;
    return kind;
  }
  if (kind == k_tileset_4bpp) {
    uint32_t r = 4 * position;
    for (uint32_t i = 0; i < groups; i++) {
      if (!bus_read_span(at, k_group_4bpp_head)) break;
      uint32_t tiles = kt_r16(at + 2 * k_palette_colours);
      palette_queue_push(at - 2, k_palette_ram | (r & 0x1FFC0), k_palette_colours);
      uint32_t patterns = at + k_group_4bpp_head;
      if (!patterns_copy(k_tile_patterns | ((r << 4) & 0xFFFC0), patterns, tiles * 8)) break;
      r += 4 * k_palette_colours;
      at = patterns + k_tile_4bpp_bytes * tiles;
    }
    *base = position;
    *next = position + k_palette_colours * groups;
    return kind;
  }
  return 0;
}

// The tile base kept for a tileset of another kind is the position it was
// offered, and the position does not move.
uint32_t tilesets_load(uint32_t list) {
  uint32_t count = kt_r32(k_tileset_count);
  uint32_t position = kt_r32(k_tile_next);
  uint32_t at = list;
  for (;; at += 2) {
    if (!bus_read_span(at, 2)) break;
    uint32_t tileset = kt_r16(at);
    if ((tileset & 0x8000) || tileset >= count) break;
    uint32_t base = position, next = position;
    tileset_upload(tileset, position, &base, &next);
    kt_w16(k_tile_bases + 2 * tileset, base);
    position = next;
    if (position > k_tile_position_limit) break;
  }
  kt_w32(k_tile_next, position);
  return at;
}

// ---- palettes -------------------------------------------------------------------------------

// The ring offsets are kept inside the ring whatever the guest left in
// them. The entry is written with interrupts off, so the vblank drain never
// takes half of one; the full queue's wait runs with them on, and the drain
// ends it. Afterwards interrupts are as the caller had them (on, wherever
// the game pushes), so a caller that holds them off keeps them off.
uint32_t palette_queue_push(uint32_t source, uint32_t destination, uint32_t count) {
  while (int32_t(kt_r32(k_palette_queue_count)) >= int32_t(k_palette_queue_max)) {
    kt_idle_to_tick(k_full_wait_insns);
  }
  uint32_t enabled = kt_ctx.msr & k_msr_ee;
  kt_ctx.msr &= ~k_msr_ee;
  uint32_t write = kt_r32(k_palette_queue_write) & k_ring_offsets;
  uint32_t entry = k_palette_ring + write;
  kt_w32(entry, source);
  kt_w32(entry + 4, destination);
  kt_w32(entry + 8, count);
  kt_w32(k_palette_queue_write, (write + k_entry_bytes) & k_ring_offsets);
  kt_w32(k_palette_queue_count, kt_r32(k_palette_queue_count) + 1);
  kt_ctx.msr |= enabled;
  return source + 2 * count;
}

// The deadline is compared as a difference, so a time base that wraps
// between the two readings still ends the drain on time.
void palette_queue_drain() {
  uint32_t deadline = timebase_now() + kt_r32(k_palette_budget);
  while (int32_t(timebase_now() - deadline) <= 0) {
    int32_t queued = int32_t(kt_r32(k_palette_queue_count));
    if (queued <= 0) break;
    uint32_t read = kt_r32(k_palette_queue_read) & k_ring_offsets;
    uint32_t entry = k_palette_ring + read;
    kt_w32(k_palette_queue_count, uint32_t(queued - 1));
    kt_w32(k_palette_queue_read, (read + k_entry_bytes) & k_ring_offsets);
    colours_copy(kt_r32(entry), kt_r32(entry + 4), kt_r32(entry + 8));
  }
}

void palette_reload(uint32_t tileset, uint32_t slot, uint32_t bank) {
  uint32_t count = kt_r32(k_tileset_count);
  if (tileset >= count || slot >= count) return;
  uint32_t base = kt_r16(k_tile_bases + 2 * slot);
  uint32_t block = tileset_block(tileset);
  uint32_t kind = kt_r16(block);
  if (kind == k_tileset_8bpp) {
    palette_reload_8bpp(block, base);
  } else if (kind == k_tileset_4bpp) {
    palette_reload_4bpp(block, base, bank);
  }
}

// The colours of every group are read as one run from the first group's.
void palette_reload_4bpp(uint32_t block, uint32_t base, uint32_t bank) {
  uint32_t colours = kt_r16(block + 2) * k_palette_colours;
  uint32_t palette = k_palette_ram | ((base << 2) & 0xFFC0) | (bank & 1) * k_palette_bank_bytes;
  palette_queue_push(block + 2, palette, colours);
}

void palette_reload_8bpp(uint32_t block, uint32_t base) {
  uint32_t groups = kt_r16(block + 2);
  uint32_t q = (base >> 8) << 10;
  uint32_t at = block + 4;
  for (uint32_t i = 0; i < groups; i++) {
    group_8bpp g;
    if (!group_8bpp_read(at, &g)) break;
    palette_queue_push(at, palette_8bpp(q), g.colours);
    uint32_t pattern_bytes = k_tile_8bpp_bytes * g.tiles;
    if (!g.whole || readable_bytes(g.patterns, pattern_bytes) != pattern_bytes) break;
    q += 512;
    at = g.next;
  }
}

// ---- adapters ------------------------------------------------------------------------------

// r3 the previous shadow, r4 the argument, r5 the word at the shadow (the
// shadow above the display mode word).
void layer_ctrl_set_abi() {
  uint32_t value = kt_ctx.r[3];
  kt_ctx.r[3] = layer_ctrl_set(value);
  kt_ctx.r[4] = value;
  kt_ctx.r[5] = kt_r32(k_layer_ctrl_shadow);
}

// r4 the tile base and r5 the next position, both as they came for a kind
// that uploads nothing.
void tileset_upload_abi() {
  uint32_t base = kt_ctx.r[4], next = kt_ctx.r[5];
  kt_ctx.r[3] = tileset_upload(kt_ctx.r[3], kt_ctx.r[4], &base, &next);
  kt_ctx.r[4] = base;
  kt_ctx.r[5] = next;
}

// r3 the list; the registers the list load leaves, and XER's carry when a
// listed tileset had data to upload.
void tilesets_load_abi() {
  uint32_t list = kt_ctx.r[3];
  uint32_t stop = tilesets_load(list);
  uint32_t set_ca = tilesets_load_set_ca(list, stop);
  tilesets_load_left(stop);
  if (set_ca) kt_ctx.xer |= k_xer_ca;
}

// The caller's source and destination advance past the colours.
void palette_queue_push_abi() {
  uint32_t destination = kt_ctx.r[4], count = kt_ctx.r[5];
  kt_ctx.r[3] = palette_queue_push(kt_ctx.r[3], destination, count);
  kt_ctx.r[4] = destination + 4 * count;
}

SYSTEM_TILEGEN_ROUTINES(KT_ROUTINE_FORMS)
