// The GPU 2D layers' decisions: the pass plan, the tile test with its
// blank-tile memo, cover and dilation, block hashes and the pass key, and
// how a pass decides between unchanged, empty, whole and rectangles, with
// incremental cover when few tiles changed. Everything reads the
// snapshot's memory and stamps, never the live tile memory.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/d3d9/tg2d.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

// Counters that tg2d_decide adds to; tg2d_counts_take hands them out and zeroes them, so a reading
// covers the time since the previous one.
tg2d_counts_t g_n;
// Raised when tile_shows finds nothing opaque, so one name entry counts again if its pattern or
// palette stamp moves and it is still blank. tg2d_counts_take leaves it alone.
uint64_t g_blank_tiles;

// ---- switches ----

tg2d_switches_t g_sw;
uint32_t g_sw_read_at;
int g_sw_given;

// ---- memos ----

// Per (layer, tile) of the current epoch: the tile test and the tile hash.
uint32_t g_epoch = 1;
// A slot holds an answer only while its mark equals g_epoch. The marks start at 0 and the epoch at
// 1, so nothing is valid at first. The slots record neither plan nor snapshot, so a change of
// either needs tg2d_epoch_advance first.
uint32_t g_hit_epoch[4][4096];
uint8_t g_hit[4][4096];
uint32_t g_hash_epoch[4][4096];
uint64_t g_hash[4][4096];

// Per (mode, entry), for the run: the blank-tile answer with the pattern
// and palette block stamps it was worked out from.
struct entry_memo {
  uint32_t pattern_stamp, palette_stamp;
  uint8_t valid, shows;
};
// Outlives the epochs: the stamps, not g_epoch, tell whether an answer still holds. The first
// index is 1 for four-bit layers, since the same entry reads different pattern bytes in each
// depth.
entry_memo g_entry_memo[2][65536];

// ---- the why window ----

uint64_t g_why_inc_passes, g_why_inc_blocks, g_why_inc_fallback;
// Totals for the whole run; r3d_d3d9_2d_early_why prints them without clearing them, unlike the
// window counters above.
uint64_t g_check_passes, g_check_differing;
int g_check_said;
char g_why_text[k_tg2d_why_bytes];

// Indexed by tg2d_reason, so the order must match it. Name table reasons are 2 + 2 * layer + half:
// layer 2's second half is 7, "nt2b".
const char* const k_why_names[k_why_count] = {"constants", "stencil", "nt0a", "nt0b", "nt1a", "nt1b",
                                              "nt2a",      "nt2b",    "nt3a", "nt3b", "tiles"};

constexpr uint32_t k_stencil_block = k_tilegen_line_select >> 12;
constexpr uint32_t k_copy_first_block = k_tg2d_nt_copy_base >> 12;

inline int off_unless_zero(kt_sw key) { return !kt_switch_is(key, "0"); }

// The tile's pixels decide whether any is opaque.
int tile_shows(const uint8_t* vram, uint32_t entry, int four_bit) {
  // Four-bit tiles take 32 bytes, and entry bit 15 picks the second half of a 64-byte pair. Entry
  // 0x8012 reads at 32 * (2 * 0x12 + 1) = 1184, with colours 0x10 to 0x1F. Bit 15 set in a colour
  // word means transparent, so one clear bit settles the answer.
  if (four_bit) {
    const uint8_t* pattern = vram + 32 * (2 * (entry & 0x3FFF) + (entry >> 15));
    const uint32_t base = entry & 0x7FF0;
    for (int i = 0; i < 32; i++) {
      const uint32_t nibbles[2] = {uint32_t(pattern[i] >> 4), uint32_t(pattern[i] & 15)};
      for (uint32_t n : nibbles)
        if (!(tilegen_le16(vram + k_tilegen_palette + 4 * (base | n)) & 0x8000)) return 1;
    }
    return 0;
  }
  // Eight-bit tiles take 64 bytes and ignore entry bit 15. In both depths the pattern and the
  // colours stay inside one 4,096-byte block each, which is why two stamps are enough to validate
  // the memo.
  const uint8_t* pattern = vram + 64 * (entry & 0x3FFF);
  const uint32_t base = entry & 0x7F00;
  for (int i = 0; i < 64; i++)
    if (!(tilegen_le16(vram + k_tilegen_palette + 4 * (base | pattern[i])) & 0x8000)) return 1;
  return 0;
}

// Stands for a tile's look through its entry, depth and two block stamps, without reading pixels.
// A write elsewhere in the same block therefore changes the hash too: that costs a needless redraw
// but misses nothing.
uint64_t tile_hash(const tgs_snap_t* snap, const tg2d_plan_t* plan, int layer, uint32_t tile) {
  if (g_hash_epoch[layer][tile] == g_epoch) return g_hash[layer][tile];
  const uint32_t e = tg2d_entry(snap->vram, layer, tile);
  // A zero entry draws nothing, so it gets a fixed hash and ignores the stamps of the blocks its
  // number would point at.
  uint64_t h = 0x5A5A5A5A5A5A5A5Aull;
  if (e != 0) {
    // The depth flag goes in bit 16, just above the 16-bit entry, so the two cannot overlap.
    h = kt_hash_finish(e | uint32_t(plan->four_bit[layer] != 0) << 16);
    h = kt_hash_finish(kt_hash_combine(h, snap->block_stamps[tg2d_pattern_block(e)]));
    h = kt_hash_finish(kt_hash_combine(h, snap->block_stamps[tg2d_palette_block(e)]));
  }
  g_hash_epoch[layer][tile] = g_epoch;
  g_hash[layer][tile] = h;
  return h;
}

// The map is 64 x 64 tiles: column 3 of row 2 is tile 131. Both arguments must be 0 to 63, so
// callers test for the -1 of an empty range first.
inline uint32_t tile_at(int xt, int yt) { return uint32_t(64 * yt + xt); }

}  // namespace

// ---- switches ----

tg2d_cull tg2d_cull_of(const char* value) {
  if (value && std::strcmp(value, "0") == 0) return k_tg2d_cull_off;
  if (value && std::strcmp(value, "1") == 0) return k_tg2d_cull_plain;
  return k_tg2d_cull_blank;
}

const tg2d_switches_t& tg2d_switches() {
  if (!g_sw_given && kt_switches_stale(&g_sw_read_at)) {
    g_sw.cull = tg2d_cull_of(kt_switch_value(kt_sw::KT_2D_CULL));
    g_sw.inc = off_unless_zero(kt_sw::KT_2D_INC);
    g_sw.incr = off_unless_zero(kt_sw::KT_2D_INCR);
    g_sw.early = off_unless_zero(kt_sw::KT_2D_EARLY);
    g_sw.incr_check = kt_switch_is(kt_sw::KT_2D_INCR_CHECK, "1");
    g_sw.comp = off_unless_zero(kt_sw::KT_2D_COMP);
    g_sw.debug = kt_switch_is(kt_sw::KT_2D_GPU_DEBUG, "1");
  }
  return g_sw;
}

// The struct is copied, so the caller's may go away after the call. While an override stands,
// tg2d_switches does not look at the environment.
void tg2d_switches_override(const tg2d_switches_t* given) {
  g_sw_given = given != nullptr;
  if (given) g_sw = *given;
  g_sw_read_at = 0;
}

// ---- shifts and the anchor key ----

uint32_t tg2d_anchor_key(const tilegen_hud_row* rows, int count, int width) {
  // A negative count is taken as 0; converted to size_t directly it would become a huge length.
  const uint32_t hash = kt_fnv1a32(rows, size_t(std::max(count, 0)) * sizeof(tilegen_hud_row));
  const uint32_t w = uint32_t(width);
  // Equal values would xor to 0 and give key 0, which the plan uses for "no rectangles"; 1 takes
  // its place. Other inputs cannot reach 0, because the prime is odd and the product wraps at 32
  // bits.
  return w == hash ? 1u : (w ^ hash) * k_fnv1a32_prime;
}

// At width 682 the candidates are 0 (left), 93 (centre) and 186 (right). At 496 all three are 0
// and collapse into one. The centre shift is present even without rectangles.
int tg2d_shifts(const tilegen_hud_row* rows, int count, int width, int out[3]) {
  int n = 0;
  auto add = [&](int s) {
    for (int i = 0; i < n; i++)
      if (out[i] == s) return;
    if (n < 3) out[n++] = s;
  };
  add(tg2d_centre_shift(width));
  for (int i = 0; i < count; i++) {
    const uint8_t a = rows[i].anchor;
    add(a == k_tilegen_anchor_left ? 0 : a == k_tilegen_anchor_right ? tg2d_right_shift(width)
                                                                      : tg2d_centre_shift(width));
  }
  // Sorting makes the result independent of the order of the rows, so reordering alone does not
  // move the candidates in the plan's tables.
  std::sort(out, out + n);
  return n;
}

// ---- the plan ----

int tg2d_blocks_across(int width) { return width > 1024 ? 128 : (width + 7) / 8; }
int tg2d_blocks_down(int height) { return height > 512 ? 64 : (height + 7) / 8; }

void tg2d_plan_make(const tgs_snap_t* snap, int pass, int width, int height, int blank_test, tg2d_plan_t* p) {
  std::memset(p, 0, sizeof(*p));
  p->pass = pass;
  p->width = width;
  p->height = height;
  p->across = tg2d_blocks_across(width);
  p->down = tg2d_blocks_down(height);
  p->blank_test = blank_test;
  tilegen_layer_params(snap->regs, pass, p->enabled, p->four_bit, p->x_scroll, p->y_scroll, p->offsets);
  for (int n = 0; n < 4; n++) p->line_scroll[n] = int(tilegen_reg(snap->regs, k_tilegen_scroll + 4 * n) >> 15 & 1);
  // Without rectangles the count is 0, so the null pointer passed on to tg2d_shifts is not read.
  const int hud_count = snap->hud ? std::clamp(snap->hud_count, 0, k_tilegen_hud_rows) : 0;
  p->anchors = hud_count > 0;
  p->anchor_key = p->anchors ? tg2d_anchor_key(snap->hud, hud_count, width) : 0;
  p->shift_count = tg2d_shifts(snap->hud, hud_count, width, p->shifts);
  p->centre = tg2d_centre_shift(width);
  p->right = tg2d_right_shift(width);
  // Keeps a partial bottom block from naming a tile row that it does not show.
  const int last_line = std::min(height - 1, k_tilegen_lines - 1);
  for (int L = 0; L < 4; L++) {
    if (!p->enabled[L]) continue;
    for (int by = 0; by < p->down; by++) {
      p->ytile[L][by][0] = uint8_t((((p->y_scroll[L] + 8 * by) & 511) >> 3) & 63);
      p->ytile[L][by][1] = uint8_t((((p->y_scroll[L] + std::min(8 * by + 7, last_line)) & 511) >> 3) & 63);
    }
    for (int c = 0; c < p->shift_count; c++) {
      const int s = p->shifts[c];
      for (int bx = 0; bx < p->across; bx++) {
        // The block's pixels in picture coordinates, clipped to picture and target. At width 682
        // and shift 93, block 11 gives -5 to 2, clipped to 0 to 2, and scroll 6 turns that into
        // tile columns 0 and 1. Block 10 ends at -6, so its range is empty.
        const int first = std::max(8 * bx - s, 0);
        const int last = std::min({8 * bx + 7 - s, k_tilegen_width - 1, width - s - 1});
        int8_t* x = p->xtile[L][c][bx];
        if (first > last) {
          x[0] = x[1] = -1;
          continue;
        }
        x[0] = int8_t((((first + p->x_scroll[L]) & 511) >> 3) & 63);
        x[1] = int8_t((((last + p->x_scroll[L]) & 511) >> 3) & 63);
      }
    }
  }
}

// ---- cover ----

void tg2d_epoch_advance() {
  // When the counter wraps to 0, old marks could match new epochs again, so all are cleared and
  // counting restarts at 1, keeping 0 for "never filled".
  if (++g_epoch == 0) {
    std::memset(g_hit_epoch, 0, sizeof g_hit_epoch);
    std::memset(g_hash_epoch, 0, sizeof g_hash_epoch);
    g_epoch = 1;
  }
}

uint64_t tg2d_blank_tiles() { return g_blank_tiles; }

// Answers whether a tile can show a pixel: a zero entry never does, and without the blank test any
// other entry counts as showing. The result is kept for the epoch, so blocks sharing a tile pay
// for it once.
int tg_hit(const tgs_snap_t* snap, const tg2d_plan_t* plan, int layer, uint32_t tile) {
  if (g_hit_epoch[layer][tile] == g_epoch) return g_hit[layer][tile];
  const uint32_t e = tg2d_entry(snap->vram, layer, tile);
  int shows = e != 0;
  if (shows && plan->blank_test) {
    const int mode = plan->four_bit[layer] != 0;
    entry_memo& m = g_entry_memo[mode][e];
    const uint32_t pattern = snap->block_stamps[tg2d_pattern_block(e)];
    const uint32_t palette = snap->block_stamps[tg2d_palette_block(e)];
    // Pattern or palette memory was touched since the answer was worked out, or there is none yet.
    // Reading up to 64 colours happens just here.
    if (!m.valid || m.pattern_stamp != pattern || m.palette_stamp != palette) {
      m = {pattern, palette, 1, uint8_t(tile_shows(snap->vram, e, mode))};
      if (!m.shows) g_blank_tiles++;
    }
    shows = m.shows;
  }
  g_hit_epoch[layer][tile] = g_epoch;
  g_hit[layer][tile] = uint8_t(shows);
  return shows;
}

// Tests up to four corner tiles for each enabled layer and candidate shift, at most 4 * 3 * 4 =
// 48, stopping at the first hit. It judges whole tiles, so a covered block may still show nothing,
// for example when a tile's opaque pixels lie in a neighbouring block.
int tg_cover_block(const tgs_snap_t* snap, const tg2d_plan_t* plan, int bx, int by) {
  if (8 * by >= k_tilegen_lines) return 0;
  for (int L = 0; L < 4; L++) {
    if (!plan->enabled[L]) continue;
    const uint8_t* y = plan->ytile[L][by];
    for (int c = 0; c < plan->shift_count; c++) {
      const int8_t* x = plan->xtile[L][c][bx];
      if (x[0] < 0) continue;
      for (int yi = 0; yi < 2; yi++)
        for (int xi = 0; xi < 2; xi++)
          if (tg_hit(snap, plan, L, tile_at(x[xi], y[yi]))) return 1;
    }
  }
  return 0;
}

// Does not start an epoch itself: the caller must do so when the snapshot or plan has changed, or
// old tile answers are reused.
int tg2d_cover_all(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint8_t* cover) {
  int covered = 0;
  for (int by = 0; by < plan->down; by++)
    for (int bx = 0; bx < plan->across; bx++)
      covered += cover[by * plan->across + bx] = uint8_t(tg_cover_block(snap, plan, bx, by));
  return covered;
}

// One covered block away from the borders marks nine. The middle buffer is static, so two calls
// must not run at once.
int tg2d_dilate(const uint8_t* cover, int across, int down, uint8_t* dilated) {
  // Separable: each row's blocks widened by one either side, then each
  // column's by one up and down.
  static uint8_t wide[k_tg2d_mask_bytes];
  for (int by = 0; by < down; by++) {
    const uint8_t* c = cover + by * across;
    uint8_t* w = wide + by * across;
    for (int bx = 0; bx < across; bx++)
      w[bx] = uint8_t((c[bx] != 0) | (bx > 0 && c[bx - 1]) | (bx + 1 < across && c[bx + 1]));
  }
  int marked = 0;
  for (int by = 0; by < down; by++) {
    const uint8_t* up = by > 0 ? wide + (by - 1) * across : nullptr;
    const uint8_t* mid = wide + by * across;
    const uint8_t* low = by + 1 < down ? wide + (by + 1) * across : nullptr;
    uint8_t* d = dilated + by * across;
    for (int bx = 0; bx < across; bx++) {
      d[bx] = uint8_t(mid[bx] | (up ? up[bx] : 0) | (low ? low[bx] : 0));
      // The first step reduced the values to 0 or 1, so this sum is a count of blocks.
      marked += d[bx];
    }
  }
  return marked;
}

// ---- hashes ----

uint64_t tg2d_pass_key(const tg2d_plan_t* p) {
  uint64_t k = 0;
  auto in = [&k](uint64_t v) { k = kt_hash_combine(k, v); };
  in(uint64_t(p->pass));
  in(uint64_t(p->width));
  in(uint64_t(p->height));
  in(uint64_t(p->anchors));
  in(uint64_t(p->shift_count));
  in(p->anchors ? p->anchor_key : 0);
  in(uint64_t(p->blank_test));
  for (int pair = 0; pair < 2; pair++)
    if (p->enabled[2 * pair] || p->enabled[2 * pair + 1]) in(p->offsets[pair]);
  for (int c = 0; c < p->shift_count; c++) in(uint64_t(uint32_t(p->shifts[c])));
  in(uint64_t(uint32_t(p->centre)));
  in(uint64_t(uint32_t(p->right)));
  for (int L = 0; L < 4; L++) {
    // L & 2 is the first layer of the pair: layers 2 and 3 both look at 2 and 3. Bit 0 below keeps
    // an enabled layer with zero scrolls apart from a disabled one, which packs to 0. A disabled
    // even layer still adds its x scroll while its partner is on.
    const bool pair_on = p->enabled[L & 2] || p->enabled[(L & 2) + 1];
    uint64_t packed = 0;
    if (p->enabled[L])
      packed = 1 | uint64_t(p->four_bit[L] != 0) << 4 | uint64_t(p->x_scroll[L]) << 8 | uint64_t(p->y_scroll[L]) << 32;
    else if ((L & 1) == 0 && pair_on)
      packed = uint64_t(p->x_scroll[L]) << 8;
    in(packed);
  }
  return kt_hash_finish(k);
}

// Chains the row's line-select words onto the key, so a change to one line alters the hash of each
// block in that row. Rows below the picture read no memory and depend on the key alone.
uint64_t tg2d_row_seed(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint64_t key, int by) {
  if (8 * by >= k_tilegen_lines) return kt_hash_finish(kt_hash_combine(key, 0xB10C0FF));
  const int last = std::min({8 * by + 7, plan->height - 1, k_tilegen_lines - 1});
  uint64_t seed = key;
  for (int line = 8 * by; line <= last; line++)
    seed = kt_hash_step(seed, tilegen_le32(snap->vram + k_tilegen_line_select + 4 * line));
  return seed;
}

uint64_t tg_hash_block(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint64_t seed, int bx, int by) {
  // Rows below the picture take their seed as it is (tg2d_row_seed made it).
  if (8 * by >= k_tilegen_lines) return seed;
  uint64_t h = seed;
  for (int L = 0; L < 4; L++) {
    if (!plan->enabled[L]) continue;
    const uint8_t* y = plan->ytile[L][by];
    for (int c = 0; c < plan->shift_count; c++) {
      const int8_t* x = plan->xtile[L][c][bx];
      // An empty range gets its own marker for layer and shift. The shift index is at most 2, so 4
      // * L + c never repeats.
      if (x[0] < 0) {
        h = kt_hash_step(h, uint64_t(0xE0E0 + 4 * L + c));
        continue;
      }
      // The four corners go in as a fixed sequence, repeats included, so tiles that swap places
      // give another hash.
      h = kt_hash_step(h, tile_hash(snap, plan, L, tile_at(x[0], y[0])));
      h = kt_hash_step(h, tile_hash(snap, plan, L, tile_at(x[1], y[0])));
      h = kt_hash_step(h, tile_hash(snap, plan, L, tile_at(x[0], y[1])));
      h = kt_hash_step(h, tile_hash(snap, plan, L, tile_at(x[1], y[1])));
    }
  }
  // The position is mixed in, so two blocks with the same content still have different hashes.
  return kt_hash_finish(kt_hash_combine(h, uint64_t(bx + by * plan->across)));
}

void tg_hash_blocks(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint64_t key, uint64_t* hashes) {
  // The hash memo does not record the plan, so it starts afresh here. This also drops the tile
  // test's answers for the epoch.
  tg2d_epoch_advance();
  for (int by = 0; by < plan->down; by++) {
    const uint64_t seed = tg2d_row_seed(snap, plan, key, by);
    for (int bx = 0; bx < plan->across; bx++) hashes[by * plan->across + bx] = tg_hash_block(snap, plan, seed, bx, by);
  }
}

// ---- rectangles ----

int mask_rects(const uint8_t* mask, int width, int height, int* x0, int* x1, int* y0, int* y1, int limit) {
  // Grows rectangles downwards from runs of set bytes. Runs [2, 5) on rows 0 and 1 and [2, 6) on
  // row 2 give two rectangles, since a run must match both edges to extend one.
  int n = 0;
  for (int row = 0; row < height; row++) {
    const uint8_t* m = mask + size_t(row) * size_t(width);
    for (int x = 0; x < width;) {
      if (!m[x]) {
        x++;
        continue;
      }
      const int start = x;
      while (x < width && m[x]) x++;
      // Looks for a rectangle with the same edges that ended directly above this row. One already
      // extended on this row has y1 = row + 1 and cannot match again.
      int i = 0;
      while (i < n && !(x0[i] == start && x1[i] == x && y1[i] == row)) i++;
      if (i < n) {
        y1[i] = row + 1;
        continue;
      }
      // The arrays are left partly filled on this return, so the caller must not use them.
      if (n >= limit) return -1;
      x0[n] = start;
      x1[n] = x;
      y0[n] = row;
      y1[n] = row + 1;
      n++;
    }
  }
  return n;
}

void tg2d_for_runs(const uint8_t* mask, int across, int bx0, int bx1, int by0, int by1,
                   void (*run)(void* self, int first, int end, int by), void* self) {
  for (int by = by0; by < by1; by++)
    for (int bx = bx0; bx < bx1;) {
      if (!mask[by * across + bx]) {
        bx++;
        continue;
      }
      const int first = bx;
      while (bx < bx1 && mask[by * across + bx]) bx++;
      run(self, first, bx, by);
    }
}

// Gives the first target pixel whose centre lies at or past the scaled edge. With W = 496, T = 992
// and b = 1 that is ceil(15376 / 992) = ceil(15.5) = 16. Neighbouring blocks share the edge value,
// so they neither overlap nor leave a gap.
int tg2d_edge(int b, int layer_size, int target_size) {
  if (layer_size <= 0) return 0;
  // ceil((16 b T - W) / (2 W)) in integers, the numerator possibly negative.
  const int64_t num = int64_t(16) * b * target_size - layer_size, den = int64_t(2) * layer_size;
  // Integer division drops the fraction towards zero, so a negative numerator is already rounded
  // up by the plain quotient: b = 0 gives -W / 2W, hence 0. The clamp handles a last block that
  // reaches past the layer.
  int64_t q = num >= 0 ? (num + den - 1) / den : -((-num) / den);
  return int(std::clamp<int64_t>(q, 0, target_size));
}

// ---- deciding a pass ----

namespace {

struct changes {
  uint8_t stamp[k_tgs_blocks];  // the block's stamp differs from the base's
  int any;
};

void find_stamp_changes(const tgs_snap_t* snap, const tg2d_pass_t* pass, changes* c) {
  c->any = 0;
  // Stores 0 or 1 for the block and gathers it into any in one go. The result means something only
  // when the pass has a base, which tg2d_decide checks before using it.
  for (int b = 0; b < k_tgs_blocks; b++) c->any |= c->stamp[b] = snap->block_stamps[b] != pass->stamps[b];
}

// 1 when the kept copy's block differs in content from the snapshot's.
int block_content_changed(const tgs_snap_t* snap, const tg2d_pass_t* pass, const changes& c, uint32_t block) {
  // An equal stamp spares the comparison; a changed stamp with equal bytes still counts as
  // unchanged. The block must be one of the nine kept in nt_copy (0xF7 to 0xFF), or the offset
  // leaves the copy.
  if (!c.stamp[block]) return 0;
  const uint32_t at = block << 12;
  return std::memcmp(snap->vram + at, pass->nt_copy + (at - k_tg2d_nt_copy_base), k_tgs_block_size) != 0;
}

// A non-zero entry of an enabled layer reads a block whose stamp changed.
int tile_stamp_changed(const tgs_snap_t* snap, const changes& c, int layer, uint32_t tile) {
  const uint32_t e = tg2d_entry(snap->vram, layer, tile);
  return e != 0 && (c.stamp[tg2d_pattern_block(e)] || c.stamp[tg2d_palette_block(e)]);
}

// The first reason the pass may have changed, or -1 when it cannot have.
int early_reason(const tgs_snap_t* snap, const tg2d_plan_t* plan, const tg2d_pass_t* pass, const changes& c) {
  if (block_content_changed(snap, pass, c, k_stencil_block)) return k_why_stencil;
  for (int L = 0; L < 4; L++) {
    if (!plan->enabled[L]) continue;
    const uint32_t block = (k_tilegen_name_tables + k_tilegen_name_table_step * L) >> 12;
    for (int half = 0; half < 2; half++)
      if (block_content_changed(snap, pass, c, block + half)) return k_why_nt + 2 * L + half;
  }
  // Reaching this point means the enabled layers' name tables match the base, so just the pattern
  // and palette blocks behind the entries are left to test.
  for (int L = 0; L < 4; L++) {
    if (!plan->enabled[L]) continue;
    for (uint32_t t = 0; t < 4096; t++)
      if (tile_stamp_changed(snap, c, L, t)) return k_why_tiles;
  }
  return -1;
}

// The blocks a change can reach; 0 when too many tile references changed.
int affected_blocks(const tgs_snap_t* snap, const tg2d_plan_t* plan, const tg2d_pass_t* pass, const changes& c,
                    uint8_t* affected) {
  const int across = plan->across;
  std::memset(affected, 0, size_t(across) * size_t(plan->down));
  if (block_content_changed(snap, pass, c, k_stencil_block)) {
    const int lines = std::min(k_tilegen_lines, plan->height);
    for (int line = 0; line < lines; line++) {
      const uint32_t at = k_tilegen_line_select + 4 * line;
      if (std::memcmp(snap->vram + at, pass->nt_copy + (at - k_tg2d_nt_copy_base), 4) != 0)
        std::memset(affected + (line / 8) * across, 1, size_t(across));
    }
  }
  static uint16_t refs[k_tg2d_changed_refs][2];  // layer, tile
  int n = 0;
  for (int L = 0; L < 4; L++) {
    if (!plan->enabled[L]) continue;
    const uint32_t table = k_tilegen_name_tables + k_tilegen_name_table_step * L;
    for (uint32_t t = 0; t < 4096; t++) {
      // Entries are stored in swapped pairs, as tg2d_entry reads them: tile 5 sits at offset 8 and
      // tile 4 at offset 10. Comparing with the kept copy also catches an entry that became zero,
      // which tile_stamp_changed ignores.
      const uint32_t at = table + 2 * (t ^ 1);
      const bool entry_changed = c.stamp[at >> 12] &&
                                 std::memcmp(snap->vram + at, pass->nt_copy + (at - k_tg2d_nt_copy_base), 2) != 0;
      if (!entry_changed && !tile_stamp_changed(snap, c, L, t)) continue;
      // The mask may already hold stencil rows but no tiles yet, so the caller must throw it away
      // on 0.
      if (n == k_tg2d_changed_refs) return 0;
      refs[n][0] = uint16_t(L);
      refs[n][1] = uint16_t(t);
      n++;
    }
  }
  for (int r = 0; r < n; r++) {
    // Undoes tile_at: tile 131 is column 3, row 2. Blocks below the picture are skipped because
    // their hash depends on the key alone, which has not changed here.
    const int L = refs[r][0], tx = refs[r][1] & 63, ty = refs[r][1] >> 6;
    for (int by = 0; by < plan->down && 8 * by < k_tilegen_lines; by++) {
      if (plan->ytile[L][by][0] != ty && plan->ytile[L][by][1] != ty) continue;
      for (int bx = 0; bx < across; bx++)
        for (int cand = 0; cand < plan->shift_count; cand++) {
          const int8_t* x = plan->xtile[L][cand][bx];
          if (x[0] >= 0 && (x[0] == tx || x[1] == tx)) affected[by * across + bx] = 1;
        }
    }
  }
  return 1;
}

void incremental_check(const tgs_snap_t* snap, const tg2d_plan_t* plan, uint64_t key, const uint8_t* cover,
                       const uint64_t* hashes) {
  static uint8_t whole_cover[k_tg2d_mask_bytes];
  static uint64_t whole_hashes[k_tg2d_mask_bytes];
  // A new epoch, so the comparison does not lean on tile answers the incremental pass has just
  // stored. Differences are counted and logged (four messages at most); the incremental result is
  // still the one used.
  tg2d_epoch_advance();
  tg2d_cover_all(snap, plan, whole_cover);
  tg_hash_blocks(snap, plan, key, whole_hashes);
  int differ = 0;
  for (int i = 0; i < plan->across * plan->down; i++)
    differ += whole_cover[i] != cover[i] || whole_hashes[i] != hashes[i];
  g_check_passes++;
  if (differ) {
    g_check_differing++;
    if (g_check_said++ < 4)
      kt_log_write("[2d] incremental cover / hashes: %d blocks differ from the whole pass's (pass %d)\n", differ,
                   plan->pass);
  }
}

}  // namespace

// Clearing the flags is enough, since the kept arrays are read only behind them. Needed before a
// size change: hashes are compared by index, which depends on the number of blocks across.
void tg2d_pass_drop(tg2d_pass_t* pass) {
  pass->has_base = 0;
  pass->key_valid = 0;
  pass->cover_valid = 0;
}

// Tries the cheapest answer first and falls through: nothing read has changed, then cover of the
// affected blocks, then the whole cover and hashes. Its work buffers are static, so decisions must
// run one at a time.
void tg2d_decide(const tgs_snap_t* snap, const tg2d_plan_t* plan, tg2d_pass_t* pass, int forced,
                 tg2d_decision_t* out) {
  const tg2d_switches_t& sw = tg2d_switches();
  const int blocks = plan->across * plan->down;
  const int inc = sw.inc && !forced;
  const uint64_t key = tg2d_pass_key(plan);
  const bool same_key = pass->key_valid && pass->key == key;
  out->kind = k_tg2d_unchanged;
  out->early = out->incremental = 0;
  out->rect_count = 0;
  g_n.passes++;
  g_n.blocks += uint64_t(blocks);
  tg2d_epoch_advance();

  static changes c;
  find_stamp_changes(snap, pass, &c);
  // Leaves out->draw unwritten, so it has no meaning for this kind. On the early path the base
  // also stays as it was, and stamps that moved without effect are compared again next time.
  auto unchanged = [&](int early) {
    out->kind = k_tg2d_unchanged;
    out->layer_state = pass->layer_state;
    out->early = early;
    g_n.unchanged++;
    g_n.early_unchanged += uint64_t(early);
  };
  // 1. The early decision: no hashing when nothing the pass reads changed.
  if (inc && pass->has_base && sw.early) {
    if (!same_key) {
      pass->why[k_why_constants]++;
    } else {
      const int why = c.any ? early_reason(snap, plan, pass, c) : -1;
      if (why < 0) return unchanged(1);
      pass->why[why]++;
    }
  }
  // 2. Incremental cover, or 3. the whole pass's.
  static uint8_t cover[k_tg2d_mask_bytes], affected[k_tg2d_mask_bytes];
  static uint64_t hashes[k_tg2d_mask_bytes];
  int have_hashes = 0;
  if (inc && pass->has_base && pass->cover_valid && same_key && sw.incr) {
    if (affected_blocks(snap, plan, pass, c, affected)) {
      // Unaffected blocks keep the base's values, which holds because the key is the same and
      // nothing they read has changed.
      std::memcpy(cover, pass->cover, size_t(blocks));
      std::memcpy(hashes, pass->hashes, size_t(blocks) * 8);
      int count = 0;
      for (int by = 0; by < plan->down; by++) {
        uint64_t seed = 0;
        bool seeded = false;
        for (int bx = 0; bx < plan->across; bx++) {
          const int i = by * plan->across + bx;
          if (!affected[i]) continue;
          // The row seed is made at the first affected block, so untouched rows cost no line
          // reads.
          if (!seeded) seed = tg2d_row_seed(snap, plan, key, by), seeded = true;
          cover[i] = uint8_t(tg_cover_block(snap, plan, bx, by));
          hashes[i] = tg_hash_block(snap, plan, seed, bx, by);
          count++;
        }
      }
      have_hashes = 1;
      out->incremental = 1;
      g_n.inc_passes++;
      g_n.inc_blocks += uint64_t(count);
      g_why_inc_passes++;
      g_why_inc_blocks += uint64_t(count);
      if (sw.incr_check) incremental_check(snap, plan, key, cover, hashes);
    } else {
      g_n.inc_fallback++;
      g_why_inc_fallback++;
    }
  }
  const uint64_t t_cover = kt_stage_now_us();
  if (!have_hashes) tg2d_cover_all(snap, plan, cover);
  const int marked = tg2d_dilate(cover, plan->across, plan->down, pass->dilated);
  g_n.cover_us += kt_stage_now_us() - t_cover;
  // Dilation marks at least the covered blocks, so no marks means that nothing is covered.
  const int state = marked ? 1 : 2;

  // 4. Without incremental redraw: the whole pass, or nothing.
  if (!inc) {
    // No hashes were worked out for this draw, so the base cannot describe it; the next
    // incremental decision starts without one and draws whole. A forced draw is whole even when
    // nothing is covered, though draw still lists just the covered blocks.
    tg2d_pass_drop(pass);
    std::memcpy(out->draw, cover, size_t(blocks));
    out->layer_state = pass->layer_state = forced ? 0 : state;
    out->kind = marked || forced ? k_tg2d_whole : k_tg2d_empty;
    if (out->kind == k_tg2d_empty) g_n.empty_skipped++;
    else g_n.whole++;
    return;
  }
  // 5. Incremental redraw: the blocks whose hashes changed.
  if (pass->has_base && same_key && !c.any) return unchanged(0);
  if (!have_hashes) {
    const uint64_t t_hash = kt_stage_now_us();
    tg_hash_blocks(snap, plan, key, hashes);
    g_n.hash_us += kt_stage_now_us() - t_hash;
  }
  // Saved before the flags are set, because the comparison below must know whether pass->hashes
  // held a real base.
  const int had_base = pass->has_base;
  pass->has_base = pass->key_valid = pass->cover_valid = 1;
  pass->key = key;
  // Stamps, name tables, cover and hashes must come from the same snapshot. They are stored even
  // if no hash turns out to differ, so the next decision compares against the newest memory.
  std::memcpy(pass->stamps, snap->block_stamps, sizeof pass->stamps);
  std::memcpy(pass->nt_copy, snap->vram + k_tg2d_nt_copy_base, k_tg2d_nt_copy_bytes);
  static uint8_t changed[k_tg2d_mask_bytes];
  int changed_count = blocks;
  if (had_base) {
    changed_count = 0;
    // Must run before the new hashes overwrite the base's.
    for (int i = 0; i < blocks; i++) changed_count += changed[i] = hashes[i] != pass->hashes[i];
  }
  std::memcpy(pass->cover, cover, size_t(blocks));
  std::memcpy(pass->hashes, hashes, size_t(blocks) * 8);
  g_n.blocks_changed += uint64_t(changed_count);
  if (had_base && changed_count == 0) return unchanged(0);
  pass->layer_state = out->layer_state = state;
  // After a key change nearly all hashes differ, so the mask tends to merge into one large
  // rectangle.
  if (had_base) {
    const int n = mask_rects(changed, plan->across, plan->down, out->x0, out->x1, out->y0, out->y1,
                             k_tg2d_redraw_rects);
    if (n >= 0) {
      out->kind = k_tg2d_rects;
      out->rect_count = n;
      // A block that lost its cover stays inside the rectangles but is not in draw.
      for (int i = 0; i < blocks; i++) out->draw[i] = cover[i] && changed[i];
      g_n.rects_redrawn += uint64_t(n);
      return;
    }
    // More than 64 rectangles would be needed, so the pass falls back to drawing all covered
    // blocks.
    g_n.rects_over++;
  }
  out->kind = k_tg2d_whole;
  std::memcpy(out->draw, cover, size_t(blocks));
  g_n.whole++;
}

// ---- reports ----

tg2d_counts_t tg2d_counts_take() {
  const tg2d_counts_t n = g_n;
  g_n = {};
  return n;
}

// Takes an array of two passes and clears their reason counts while printing. The text sits in a
// static buffer that the next call overwrites.
const char* r3d_d3d9_2d_early_why(tg2d_pass_t* passes) {
  size_t at = 0;
  auto put = [&at](const char* format, auto... values) {
    if (at >= sizeof g_why_text - 1) return;
    const int n = std::snprintf(g_why_text + at, sizeof g_why_text - at, format, values...);
    // snprintf answers the length it wanted, which can exceed the space left; the clamp stops at
    // 511, and later calls then add nothing.
    if (n > 0) at = std::min(sizeof g_why_text - 1, at + size_t(n));
  };
  g_why_text[0] = 0;
  for (int p = 0; p < 2; p++) {
    put("%spass %d:", p ? "; " : "", p);
    for (int r = 0; r < k_why_count; r++) {
      if (passes[p].why[r]) put(" %s %llu", k_why_names[r], (unsigned long long)passes[p].why[r]);
      passes[p].why[r] = 0;
    }
  }
  const tg2d_switches_t& sw = tg2d_switches();
  put(" | incremental cover + hashes: %llu passes (%.0f blocks each), %llu fell back (too many tiles)%s",
      (unsigned long long)g_why_inc_passes,
      g_why_inc_passes ? double(g_why_inc_blocks) / double(g_why_inc_passes) : 0.0,
      (unsigned long long)g_why_inc_fallback, sw.incr ? "" : " (KT_2D_INCR=0)");
  if (sw.incr_check)
    put("; check (KT_2D_INCR_CHECK): %llu passes so far, %llu differing", (unsigned long long)g_check_passes,
        (unsigned long long)g_check_differing);
  g_why_inc_passes = g_why_inc_blocks = g_why_inc_fallback = 0;
  return g_why_text;
}
