// The D9 texture-cache atlas. See atlas.h.
#include "render/d9/atlas.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "render/d9/apply.h"
#include "render/d9/slots.h"
#include "render/d9/texel.h"
#include "runtime/core/fatal.h"
#include "runtime/core/switches.h"

namespace {

// Decodes textures from the shadow sheet into shelves of an atlas and records each in a control
// table, where a word of 0 means not resident. r3d_d9_tc_picture walks a frame's draws and makes
// what is missing, within a texel budget, then sends the changed control pages.
// r3d_d9_tc_evict_stale removes textures whose sheet blocks changed, but their room returns only
// when r3d_d9_tc_drop_all empties everything. An epoch, advanced at each removal, lets mesh slots
// checked since then skip their lookups. The sheet must be applied before the picture is
// processed.
constexpr uint32_t k_sheet_w = 2048, k_page_rows = 1024;
// Together with a page_hi of 0 this marks an empty range, and min and max then need no special
// case for the first page.
constexpr uint32_t k_no_pages = 0xFFFFFFFFu;
constexpr size_t k_buffer_slack = 4096;
// What r3d_d9_prealloc makes: a 512 x 256 texture's level and its border.
constexpr size_t k_level_texels = 512 * 256 + k_buffer_slack;
constexpr size_t k_bordered_texels = 514 * 258 + k_buffer_slack;
constexpr uint32_t k_resident_prealloc = 8192;
// The test is a strict "greater", so at least 32 dead textures are needed before a reload is
// considered.
constexpr uint32_t k_load_least_dead = 31;

// A strip across the atlas that fills from left to right. used is the next free column and never
// shrinks while the shelf exists.
struct shelf_t {
  uint32_t top, height, used;
};

// Everything the atlas remembers between pictures. resident lists the indices of the nonzero
// control words, so dropping and evicting need not search the whole table.
struct atlas_t {
  uint32_t* ctl;  // k_d9_tc_words
  uint32_t* resident;
  uint32_t n_resident, resident_cap;
  uint32_t page_lo, page_hi;  // the control pages changed since the last upload
  shelf_t shelf[k_d9_tc_shelves];
  uint32_t n_shelves, shelf_top;
  // Compared with the epoch stored in a mesh slot; equal means nothing was removed since that slot
  // was checked.
  uint32_t epoch;
  // Evicted textures whose shelf room is still taken.
  uint32_t dead;
  int load_due;
  uint32_t* level;
  uint32_t* bordered;
  size_t level_cap, bordered_cap;
  // This picture's.
  uint64_t picture_texels;
  int picture_dropped;
  r3d_d9_tc_stats_t stats;
};
// The values follow the order of the members, and r3d_d9_tc_reset repeats them, so a new member
// has to be added in both places. The epoch starts at 1.
atlas_t g_a{nullptr, nullptr, 0, 0, k_no_pages, 0, {}, 0, 0, 1, 0, 0, nullptr, nullptr, 0, 0, 0, 0, {}};

// -1 stands for a switch not read yet; the same holds for the atlas height.
std::atomic<int> g_tc_on{-1};
std::atomic<int> g_atlas_h{-1};

void epoch_advance() {
  if (++g_a.epoch == 0) g_a.epoch = 1;  // 0 is the epoch of a slot never checked
}

// Keeps one half-open range. Changes in pages 3 and 7 give 3 to 8, and the unchanged pages between
// them go up too.
void page_changed(uint32_t index) {
  const uint32_t page = index / k_d9_tc_page_words;
  g_a.page_lo = std::min(g_a.page_lo, page);
  g_a.page_hi = std::max(g_a.page_hi, page + 1);
}

// Keeps whichever table succeeded and tries only the other again on the next call. The control
// table must start zeroed; the resident list is read only up to n_resident.
int tables_ready() {
  if (g_a.ctl && g_a.resident) return 1;
  if (!g_a.ctl) g_a.ctl = static_cast<uint32_t*>(std::calloc(k_d9_tc_words, sizeof(uint32_t)));
  if (!g_a.resident) {
    g_a.resident = static_cast<uint32_t*>(std::malloc(k_d9_tc_resident_first * sizeof(uint32_t)));
    if (g_a.resident) g_a.resident_cap = k_d9_tc_resident_first;
  }
  return g_a.ctl && g_a.resident;
}

// A decode buffer of at least need texels: one too small grows to grow_to.
int buffer_fit(uint32_t** buffer, size_t* cap, size_t need, size_t grow_to) {
  // grow_to must be at least need. When realloc fails, the old buffer and its capacity are still
  // valid.
  if (*cap >= need) return 1;
  uint32_t* grown = static_cast<uint32_t*>(std::realloc(*buffer, grow_to * sizeof(uint32_t)));
  if (!grown) return 0;
  *buffer = grown;
  *cap = grow_to;
  return 1;
}

void resident_append(uint32_t index) {
  if (g_a.n_resident == g_a.resident_cap) {
    const uint32_t cap = g_a.resident_cap * 2;
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(g_a.resident, size_t(cap) * sizeof(uint32_t)));
    if (!grown) kt_fatal(1, "[d9-tc] out of memory\n");
    g_a.resident = grown;
    g_a.resident_cap = cap;
  }
  g_a.resident[g_a.n_resident++] = index;
}

// A coordinate of a level of a power-of-two size as the texture repeats:
// with mirror every odd repeat runs backwards.
uint32_t wrapped(int32_t c, uint32_t size, int mirror) {
  const uint32_t u = uint32_t(c), inside = u & (size - 1);
  return mirror && (u & size) ? size - 1 - inside : inside;
}

// ---- making one texture ----

struct level_t {
  uint32_t w, h;
};
level_t level_size(uint32_t W, uint32_t H, uint32_t i) { return level_t{std::max(W >> i, 1u), std::max(H >> i, 1u)}; }

// The shelf for a block: the lowest tall enough and no more than a third
// taller with room (the first of equals), else a new one on top.
int shelf_place(uint32_t bw, uint32_t bh, uint32_t* x, uint32_t* y) {
  int best = -1;
  for (uint32_t k = 0; k < g_a.n_shelves; ++k) {
    const shelf_t& s = g_a.shelf[k];
    // A block 100 high fits shelves 100 to 133 high: 400 is at least 3 * 133 = 399, but less than
    // 3 * 134 = 402. This keeps low blocks from wasting tall shelves.
    const int fits = s.height >= bh && uint64_t(bh) * 4 >= uint64_t(s.height) * 3 && bw <= k_d9_atlas_w - s.used;
    if (fits && (best < 0 || s.height < g_a.shelf[best].height)) best = int(k);
  }
  if (best >= 0) {
    shelf_t& s = g_a.shelf[best];
    *x = s.used;
    *y = s.top;
    s.used += bw;
    return 1;
  }
  uint32_t height = 0;
  r3d_d9_tc_size(nullptr, &height);
  if (g_a.n_shelves == k_d9_tc_shelves || g_a.shelf_top + bh > height) return 0;
  g_a.shelf[g_a.n_shelves++] = shelf_t{g_a.shelf_top, bh, bw};
  *x = 0;
  *y = g_a.shelf_top;
  g_a.shelf_top += bh;
  return 1;
}

// The neighbours a bleeding texel looks at, in the order ties are broken:
// right, below, below-right, left, above, above-left, above-right,
// below-left.
constexpr int k_bleed_dx[8] = {1, 0, 1, -1, 0, -1, 1, -1};
constexpr int k_bleed_dy[8] = {0, 1, 1, 0, -1, -1, -1, 1};

// An alpha-tested level's colour bled from its most opaque neighbour into
// each texel less opaque than it, its own alpha kept; read from the level
// as decoded.
void bleed(const uint32_t* decoded, uint32_t* out, level_t l, int mirror_x, int mirror_y) {
  for (uint32_t r = 0; r < l.h; ++r) {
    for (uint32_t c = 0; c < l.w; ++c) {
      const uint32_t self = decoded[r * l.w + c];
      uint32_t best = self;
      for (int n = 0; n < 8; ++n) {
        const uint32_t nr = wrapped(int32_t(r) + k_bleed_dy[n], l.h, mirror_y);
        const uint32_t nc = wrapped(int32_t(c) + k_bleed_dx[n], l.w, mirror_x);
        const uint32_t other = decoded[nr * l.w + nc];
        // Strictly greater, so the earlier neighbour wins a tie and a texel as opaque as its
        // neighbours keeps its colour.
        if ((other >> 24) > (best >> 24)) best = other;
      }
      out[r * l.w + c] = (best & 0x00FFFFFFu) | (self & 0xFF000000u);
    }
  }
}

// The level inside a border of one texel taken as the texture repeats.
void border(const uint32_t* level, uint32_t* out, level_t l, int mirror_x, int mirror_y) {
  const uint32_t bw = l.w + 2;
  for (uint32_t r = 0; r < l.h + 2; ++r) {
    const uint32_t* from = level + size_t(wrapped(int32_t(r) - 1, l.h, mirror_y)) * l.w;
    for (uint32_t c = 0; c < bw; ++c) out[size_t(r) * bw + c] = from[wrapped(int32_t(c) - 1, l.w, mirror_x)];
  }
}

void decode_level(const uint16_t* sheet, uint32_t* out, level_t l, uint32_t xi, uint32_t yi, uint32_t page,
                  uint32_t format) {
  for (uint32_t r = 0; r < l.h; ++r) {
    // Rows wrap inside their page of 1,024 and columns at 2,048. On page 1 with yi 1,020, r = 6
    // reads sheet row 1,024 + 2 = 1,026.
    const uint16_t* row = sheet + size_t(page * k_page_rows + (yi + r) % k_page_rows) * k_sheet_w;
    for (uint32_t c = 0; c < l.w; ++c) out[size_t(r) * l.w + c] = r3d_d9_tc_texel(format, row[(xi + c) % k_sheet_w]);
  }
}

// Answers 0 when made, -1 when there is no room and -2 when fixed tables are too small. Level 0
// lies on top and the smaller levels stand in a row beneath it, each with its border.
int make_from(const uint16_t* sheet, r3d_d9_ops_t* ops, uint32_t index, uint32_t x, uint32_t y, uint32_t page,
              uint32_t format, uint32_t wrap, uint32_t wc, uint32_t hc) {
  const uint32_t W = 32u << wc, H = 32u << hc, L = r3d_d9_tc_levels(wc, hc);
  uint32_t row_w = 0;
  for (uint32_t i = 1; i <= L; ++i) row_w += level_size(W, H, i).w + 2;
  // The block is as wide as the wider of the two rows. A height of 32 needs 34 for level 0 and 18
  // for the row beneath, 52 in all.
  const uint32_t bw = std::max(W + 2, row_w), bh = H + 2 + H / 2 + 2;
  const size_t level_need = size_t(W) * H, bordered_need = size_t(W + 2) * (H + 2);
  // With fixed tables nothing may grow. The test stands before shelf_place so that a refusal uses
  // up no room, and -2 keeps texture_use from emptying the atlas, which would not help.
  if (r3d_d9_tables_fixed() &&
      (g_a.level_cap < level_need || g_a.bordered_cap < bordered_need || g_a.n_resident == g_a.resident_cap)) {
    g_a.stats.refusals++;
    return -2;
  }
  if (bw > k_d9_atlas_w) return -1;
  uint32_t x0 = 0, y0 = 0;
  if (!shelf_place(bw, bh, &x0, &y0)) return -1;
  if (!buffer_fit(&g_a.level, &g_a.level_cap, level_need, level_need + k_buffer_slack))
    kt_fatal(1, "[d9-tc] out of memory\n");
  if (!buffer_fit(&g_a.bordered, &g_a.bordered_cap, bordered_need, bordered_need + k_buffer_slack))
    kt_fatal(1, "[d9-tc] out of memory\n");
  const int mirror_x = (wrap & 4) != 0, mirror_y = (wrap & 2) != 0, alpha_tested = (wrap & 1) != 0;
  for (uint32_t i = 0; i <= L; ++i) {
    const level_t l = level_size(W, H, i);
    decode_level(sheet, g_a.level, l, r3d_d9_tc_level_x(x, i), r3d_d9_tc_level_y(y, i), page, format);
    const uint32_t* level = g_a.level;
    if (alpha_tested) {
      // Bled into the bordered buffer from the level as decoded, then back
      // into the level buffer, which the border reads.
      bleed(g_a.level, g_a.bordered, l, mirror_x, mirror_y);
      std::memcpy(g_a.level, g_a.bordered, size_t(l.w) * l.h * sizeof(uint32_t));
    }
    border(level, g_a.bordered, l, mirror_x, mirror_y);
    // Sums the widths of the levels to the left in closed form. With W = 64, levels 1, 2 and 3
    // start at 0, 34 and 52, since level 1 is 32 + 2 wide and level 2 is 16 + 2.
    const uint32_t ax = i == 0 ? x0 : x0 + W + 2 * i - ((2 * W) >> i) - 2;
    const uint32_t ay = i == 0 ? y0 : y0 + H + 2;
    ops->tc_write(ops->ctx, ax, ay, l.w + 2, l.h + 2, g_a.bordered);
    const uint64_t texels = uint64_t(l.w + 2) * (l.h + 2);
    g_a.stats.texels += texels;
    g_a.picture_texels += texels;
  }
  // The word is set only after all levels are written, and it goes to the page range and the
  // resident list together; later drops find it only through that list.
  g_a.ctl[index] = r3d_d9_tc_word(x0, y0, wc, hc);
  page_changed(index);
  resident_append(index);
  g_a.stats.made++;
  if (uint64_t(W) * H > uint64_t(g_a.stats.largest_w) * g_a.stats.largest_h) {
    g_a.stats.largest_w = W;
    g_a.stats.largest_h = H;
  }
  return 0;
}

// ---- the picture's step ----

void upload_pages(r3d_d9_ops_t* ops) {
  if (g_a.page_lo >= g_a.page_hi) return;
  if (ops->tc_ctl)
    ops->tc_ctl(ops->ctx, g_a.ctl + size_t(g_a.page_lo) * k_d9_tc_page_words, g_a.page_lo, g_a.page_hi - g_a.page_lo);
  // The range is emptied even when the back end takes no control pages.
  g_a.page_lo = k_no_pages;
  g_a.page_hi = 0;
}

// One texture a draw uses, made when it is not resident. Answers 1 when
// the picture's budget held it back.
int texture_use(r3d_d9_ops_t* ops, const r3d_d9_tex_pair_t& pair, const r3d_gpu_inst_t& inst, uint64_t budget) {
  g_a.stats.lookups++;
  const uint32_t w = pair.texture;
  // The texture word holds x in bits 0 to 10, y in 11 to 20, the page in 21, the format in 22 to
  // 25 and the size codes above. The instance adds its own offsets to x and y.
  const uint32_t sx = (w & 0x7FF) + (inst.iu[1] & 0x7FF), sy = (w >> 11 & 0x3FF) + (inst.iu[2] & 0x3FF);
  const uint32_t format = w >> 22 & 0xF, wc = w >> 26 & 7, hc = w >> 29 & 7;
  if (sx % 32 || sy % 32 || format >= k_d9_tc_formats) {
    g_a.stats.off_grid++;
    return 0;
  }
  // Offsets may run past the sheet, so they wrap: x 2,016 plus 64 is 2,080, which becomes 32. The
  // instance's low bit flips the page.
  const r3d_d9_tc_place_t place{sx % k_sheet_w, sy % k_page_rows, (w >> 21 & 1) ^ (inst.iu[3] & 1), format, pair.wrap};
  const uint32_t index = r3d_d9_tc_index(place);
  const uint32_t word = g_a.ctl[index];
  if (word) {
    const r3d_d9_tc_at_t at = r3d_d9_tc_word_at(word);
    // The size is not part of the index, so two sizes at one place share a word. The resident one
    // stays in use and the difference is only counted.
    if (at.width_code != wc || at.height_code != hc) g_a.stats.mismatches++;
    return 0;
  }
  // Tested before making, so the last texture may carry the picture past its budget. A budget of 0
  // means no limit.
  if (budget && g_a.picture_texels >= budget) {
    g_a.stats.over_budget++;
    return 1;
  }
  // Only -1 leads on to the emptying below; both success and a refusal end here.
  if (r3d_d9_tc_make(ops, index, place.x, place.y, place.page, format, pair.wrap, wc, hc) != -1) return 0;
  // After one emptying in this picture another failure is just counted, so a picture too big for
  // the atlas does not empty it over and over.
  if (g_a.picture_dropped) {
    g_a.stats.failures++;
    return 0;
  }
  // No room: the atlas is emptied once a picture and the texture tried
  // again.
  g_a.stats.room_drops++;
  g_a.picture_dropped = 1;
  if (ops->tc_drop) ops->tc_drop(ops->ctx);
  r3d_d9_tc_drop_all();
  if (r3d_d9_tc_make(ops, index, place.x, place.y, place.page, format, pair.wrap, wc, hc) == -1) g_a.stats.failures++;
  return 0;
}

}  // namespace

// ---- switches ----

int r3d_d9_tc_on() {
  int on = g_tc_on.load();
  if (on < 0) {
    const char* value = kt_switch_value(kt_sw::KT_D9_TEXCACHE);
    // On unless the switch's text begins with 0. The switch is read once, while the index mode is
    // asked on every call because the cache depends on its mesh slots.
    on = !(value && value[0] == '0');
    g_tc_on.store(on);
  }
  return on && r3d_d9_idx_mode() == 0;
}

uint32_t r3d_d9_tc_size(uint32_t* width, uint32_t* height) {
  int h = g_atlas_h.load();
  if (h < 0) {
    int32_t value = int32_t(k_d9_atlas_h_default);
    // The default is set again on failure, so the result does not depend on what a failed read
    // leaves in value.
    if (!kt_switch_number(kt_sw::KT_D9_ATLAS_H, &value)) value = int32_t(k_d9_atlas_h_default);
    h = std::clamp<int32_t>(value, int32_t(k_d9_atlas_h_least), int32_t(k_d9_atlas_h_most));
    g_atlas_h.store(h);
  }
  if (width) *width = k_d9_atlas_w;
  if (height) *height = uint32_t(h);
  return uint32_t(h);
}

// ---- textures ----

int r3d_d9_tc_make(r3d_d9_ops_t* ops, uint32_t index, uint32_t x, uint32_t y, uint32_t page, uint32_t format,
                   uint32_t wrap, uint32_t width_code, uint32_t height_code) {
  // Answers -1, as for no room, when the shadow, the tables or the back end's write call is
  // missing.
  const uint16_t* sheet = r3d_d9_shadow();
  if (!sheet || !tables_ready() || !ops->tc_write) return -1;
  return make_from(sheet, ops, index, x, y, page, format, wrap, width_code, height_code);
}

// Clears only the words in the resident list and marks their pages for the next upload. It also
// works before the tables exist, as the list is then empty.
void r3d_d9_tc_drop_all() {
  for (uint32_t k = 0; k < g_a.n_resident; ++k) {
    g_a.ctl[g_a.resident[k]] = 0;
    page_changed(g_a.resident[k]);
  }
  g_a.n_resident = 0;
  g_a.n_shelves = 0;
  g_a.shelf_top = 0;
  g_a.dead = 0;
  g_a.load_due = 0;
  // Makes every slot's stored epoch out of date, so the next picture looks all textures up again.
  epoch_advance();
}

int r3d_d9_tc_test(r3d_d9_ops_t* ops, const uint16_t* sheet, uint32_t x, uint32_t y, uint32_t page, uint32_t format,
                   uint32_t wrap, uint32_t width_code, uint32_t height_code) {
  if (!ops->tc_write || !tables_ready() || x % 32 || y % 32 || format >= k_d9_tc_formats) return -1;
  const uint32_t index = r3d_d9_tc_index(r3d_d9_tc_place_t{x, y, page, format, wrap});
  // Starts from an empty atlas, so all resident textures are lost to the test and have to be made
  // again.
  r3d_d9_tc_drop_all();
  const int made = make_from(sheet, ops, index, x, y, page, format, wrap, width_code, height_code);
  // Narrows the upload to the one page that holds index, whatever the drop above marked.
  g_a.page_lo = index / k_d9_tc_page_words;
  g_a.page_hi = g_a.page_lo + 1;
  upload_pages(ops);
  r3d_d9_tc_drop_all();
  // The second drop cleared the word here, but the emptied range keeps that from being sent, so
  // the back end still has the test texture's word.
  g_a.page_lo = k_no_pages;
  g_a.page_hi = 0;
  g_a.stats.made = g_a.stats.texels = 0;
  g_a.stats.largest_w = g_a.stats.largest_h = 0;
  return made == 0 ? int(index) : -1;
}

void r3d_d9_tc_picture(r3d_d9_ops_t* ops, const r3d_d9_packet_t* packet) {
  if (!tables_ready()) return;
  g_a.picture_dropped = 0;
  g_a.picture_texels = 0;
  // A reload asked for by evictions is done here, before any lookup, so no texture of this picture
  // is lost to it. The request is used up even when the atlas is no more than a quarter full.
  if (g_a.load_due) {
    g_a.load_due = 0;
    if (ops->tc_load_drop.first && g_a.shelf_top > r3d_d9_tc_size(nullptr, nullptr) / 4) {
      g_a.stats.load_drops++;
      if (ops->tc_drop) ops->tc_drop(ops->ctx);
      r3d_d9_tc_drop_all();
    }
  }
  const r3d_gpu_frame_t* g = packet->frame.gpu;
  const uint64_t budget = ops->tc_ok_budget.second;
  int picture_over = 0;
  r3d_d9_tex_pair_t pairs[k_d9_slot_textures];
  for (uint32_t k = 0; k < g->ndraws; ++k) {
    const r3d_gpu_draw_t& d = g->draws[k];
    if (d.instance >= g->ninst) continue;
    const r3d_gpu_inst_t& inst = g->inst[d.instance];
    const uint16_t slot = r3d_d9_slot_of_mesh(d.base_vertex);
    if (slot == k_d9_no_slot || (inst.iu[3] & 2)) continue;
    // A slot whose textures were all resident at this epoch, drawn where
    // they were looked up, needs no look.
    const int plain = (inst.iu[1] & 0x7FF) == 0 && (inst.iu[2] & 0x3FF) == 0 && (inst.iu[3] & 1) == 0;
    if (plain && r3d_d9_slot_epoch(slot) == g_a.epoch) continue;
    const uint32_t n = r3d_d9_slot_textures(slot, pairs);
    if (n == 0) continue;
    int slot_over = 0;
    // Every texture of the slot is tried even after one is held back, as those already resident
    // still need counting.
    for (uint32_t t = 0; t < n; ++t) slot_over |= texture_use(ops, pairs[t], inst, budget);
    picture_over |= slot_over;
    // Not marked when a texture was held back or the atlas was emptied in this picture, since some
    // of the slot's textures may then be absent.
    if (plain && !slot_over && !g_a.picture_dropped) r3d_d9_slot_set_epoch(slot, g_a.epoch);
  }
  // Once at the end, so that one range covers the evictions, drops and new textures together.
  upload_pages(ops);
  if (picture_over) g_a.stats.pictures_over++;
}

// Tests every level of each resident texture against the dirty map, since each level is read from
// its own place on the sheet.
void r3d_d9_tc_evict_stale(const uint8_t* dirty) {
  if (!g_a.ctl) return;
  const uint32_t before = g_a.n_resident;
  for (uint32_t k = 0; k < g_a.n_resident;) {
    const uint32_t index = g_a.resident[k];
    const r3d_d9_tc_place_t p = r3d_d9_tc_index_place(index);
    const r3d_d9_tc_at_t at = r3d_d9_tc_word_at(g_a.ctl[index]);
    const uint32_t W = 32u << at.width_code, H = 32u << at.height_code, L = r3d_d9_tc_levels(at.width_code, at.height_code);
    int stale = 0;
    for (uint32_t i = 0; i <= L && !stale; ++i) {
      const level_t l = level_size(W, H, i);
      const uint32_t xs = r3d_d9_tc_level_x(p.x, i), ys = r3d_d9_tc_level_y(p.y, i);
      // Blocks wrap as the texels do when the level passes the page's edge.
      for (uint32_t by = ys / 32; by <= (ys + l.h - 1) / 32 && !stale; ++by)
        for (uint32_t bx = xs / 32; bx <= (xs + l.w - 1) / 32 && !stale; ++bx)
          stale = dirty[(p.page * 32 + by % 32) * k_d9_block_side + bx % k_d9_block_side];
    }
    if (!stale) {
      ++k;
      continue;
    }
    g_a.ctl[index] = 0;
    page_changed(index);
    epoch_advance();
    g_a.stats.evictions++;
    // The last entry fills the gap and k stays put, so the moved entry is tested next. With A, B,
    // C and A stale, C is looked at before B.
    g_a.resident[k] = g_a.resident[--g_a.n_resident];
  }
  g_a.dead += before - g_a.n_resident;
  // Asks for a reload once the dead are at least as many as the living: 40 dead with 30 resident
  // is enough, 40 with 41 is not.
  if (g_a.dead >= g_a.n_resident && g_a.dead > k_load_least_dead) g_a.load_due = 1;
}

int r3d_d9_tc_ready() { return g_a.ctl != nullptr; }
uint32_t r3d_d9_tc_epoch() { return g_a.epoch; }
// An index outside the table answers 0, just like a texture that is not resident.
uint32_t r3d_d9_tc_control(uint32_t index) { return g_a.ctl && index < k_d9_tc_words ? g_a.ctl[index] : 0; }

void r3d_d9_tc_stats(r3d_d9_tc_stats_t* out) {
  *out = g_a.stats;
  out->resident = g_a.n_resident;
  out->shelves = g_a.n_shelves;
  out->shelf_top = g_a.shelf_top;
  out->dead = g_a.dead;
  out->load_due = g_a.load_due;
}

// ---- the tables made at start ----

int d9_tc_prealloc() {
  if (!tables_ready()) return 0;
  // Grown ahead of need, because make_from refuses a texture once tables are fixed and the list is
  // full.
  if (g_a.resident_cap < k_resident_prealloc) {
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(g_a.resident, k_resident_prealloc * sizeof(uint32_t)));
    if (!grown) return 0;
    g_a.resident = grown;
    g_a.resident_cap = k_resident_prealloc;
  }
  // Enough for 512 x 256 or 256 x 512 texels. With fixed tables a 512 x 512 texture needs 262,144
  // texels and is refused by buffers of this size.
  return buffer_fit(&g_a.level, &g_a.level_cap, k_level_texels, k_level_texels) &&
         buffer_fit(&g_a.bordered, &g_a.bordered_cap, k_bordered_texels, k_bordered_texels);
}

// ---- tests ----

void r3d_d9_tc_reset() {
  std::free(g_a.ctl);
  std::free(g_a.resident);
  std::free(g_a.level);
  std::free(g_a.bordered);
  // Back to the state at program start. The two switches are marked unread as well, so a test can
  // change them.
  g_a = atlas_t{nullptr, nullptr, 0, 0, k_no_pages, 0, {}, 0, 0, 1, 0, 0, nullptr, nullptr, 0, 0, 0, 0, {}};
  g_tc_on.store(-1);
  g_atlas_h.store(-1);
}
