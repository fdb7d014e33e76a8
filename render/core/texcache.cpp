// The texture cache: keys and control words, the entry layout and the
// shelves, the texel decode with contour borrowing and padding, the
// set-up and tear-down, the plan of a picture, the making of an entry with
// the MMPX pass, and the sheet comparison. See texcache.h.
#include "render/core/texcache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_tex.h"
#include "render/core/arena.h"
#include "render/core/filters.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

// ---- keys and control words ----

namespace {

constexpr uint32_t k_cell = 32;                          // texels a side of a key's cell
constexpr uint32_t k_cells_across = k_tex_width / k_cell;  // 64
constexpr uint32_t k_cells_down = k_tc_sheet_rows / k_cell;  // 64: both pages
constexpr uint32_t k_cells_a_page = k_tex_page_rows / k_cell;  // 32
constexpr uint32_t k_word_present = 1u << 31;
constexpr uint32_t k_max_levels = 10;

}  // namespace

uint32_t tc_key(const tc_place& p) {
  uint32_t row = (p.flags & 7) + p.format * 8;
  uint32_t cell_row = (p.page * k_tex_page_rows + p.y) / k_cell;
  return (row * k_cells_down + cell_row) * k_cells_across + p.x / k_cell;
}

tc_place tc_key_place(uint32_t key) {
  uint32_t row = key / k_tc_ctl_width;
  uint32_t y = (key / k_cells_across) % k_cells_down * k_cell;
  return tc_place{key % k_cells_across * k_cell, y % k_tex_page_rows, y / k_tex_page_rows, row / 8, row % 8};
}

uint32_t tc_control_word(const tc_entry_at& a) {
  return k_word_present | (a.height_code & 7) << 28 | (a.width_code & 7) << 25 | (a.y & 4095) << 13 |
         (a.x & 8191);
}

bool tc_control_split(uint32_t word, tc_entry_at* at) {
  if (!(word & k_word_present)) return false;
  *at = tc_entry_at{word & 8191, (word >> 13) & 4095, (word >> 25) & 7, (word >> 28) & 7};
  return true;
}

// ---- the entry layout ----

uint32_t tc_levels(uint32_t width_code, uint32_t height_code) {
  return std::min(std::min(width_code, height_code) + 4, k_max_levels);
}

// Level 0 at the origin; levels 1 and up side by side in a row beneath it,
// each the 2x copy of its texels with 2 pixels of border all round.
tc_slot tc_level_slot(uint32_t width_code, uint32_t height_code, uint32_t level) {
  const uint32_t width = 32u << width_code, height = 32u << height_code;
  const uint32_t w = std::max(width >> level, 1u), h = std::max(height >> level, 1u);
  tc_slot s{0, 0, 2 * w + 4, 2 * h + 4, w, h};
  if (level > 0) {
    s.dx = 2 * width - ((4 * width) >> level) + 4 * (level - 1);
    s.dy = 2 * height + 4;
  }
  return s;
}

tc_size tc_entry_size(uint32_t width_code, uint32_t height_code) {
  const uint32_t width = 32u << width_code, height = 32u << height_code;
  uint32_t row = 0;
  for (uint32_t k = 1; k <= tc_levels(width_code, height_code); ++k)
    row += tc_level_slot(width_code, height_code, k).width;
  return tc_size{std::max(2 * width + 4, row), 2 * height + 4 + 2 * (height / 2) + 4};
}

// ---- shelves ----

bool tc_shelf_place(tc_shelves* s, uint32_t width, uint32_t height, uint32_t* x, uint32_t* y) {
  const uint32_t atlas_w = k_tc_atlas_width, atlas_h = k_tc_atlas_height;
  int best = -1;
  for (uint32_t k = 0; k < s->count; ++k) {
    const tc_shelf& shelf = s->shelf[k];
    bool fits = height <= shelf.height && 3 * shelf.height <= 4 * height && width <= atlas_w - shelf.used;
    if (fits && (best < 0 || shelf.height < s->shelf[best].height)) best = int(k);
  }
  if (best >= 0) {
    tc_shelf& shelf = s->shelf[best];
    *x = shelf.used;
    *y = shelf.y;
    shelf.used += width;
    return true;
  }
  if (s->count == k_tc_max_shelves || width > atlas_w || height > atlas_h - s->top) return false;
  s->shelf[s->count++] = tc_shelf{s->top, height, width};
  *x = 0;
  *y = s->top;
  s->top += height;
  return true;
}

// ---- texels ----

namespace {

// Five-bit channels expand as the GPU's x / 31 does, rounded to nearest:
// (c x 255 + 15) / 31. (The board's bit replication differs at 3, 7, 24
// and 28.)
constexpr uint32_t five_bits(uint32_t c) { return (c * 255 + 15) / 31; }

template <uint32_t F>
constexpr uint32_t texel_of(uint32_t t) {
  if constexpr (F == 0) {
    return ((t >> 15) & 1 ? 0u : 0xFF000000u) | five_bits((t >> 10) & 31) << 16 | five_bits((t >> 5) & 31) << 8 |
           five_bits(t & 31);
  } else {
    return r3d_texel_as<F>(t);
  }
}

}  // namespace

uint32_t tc_texel(uint32_t format, uint16_t texel) {
  return format == 0 ? texel_of<0>(texel) : r3d_texel(format, texel);
}

namespace {

// The neighbours a contour texel looks at, in the order they are tried.
constexpr int k_contour_dx[8] = {1, 0, 1, -1, 0, -1, 1, -1};
constexpr int k_contour_dy[8] = {0, 1, 1, 0, -1, -1, -1, 1};

}  // namespace

void tc_contour(const uint32_t* original, uint32_t* level, uint32_t width, uint32_t height, int mirror_u,
                int mirror_v) {
  for (uint32_t j = 0; j < height; ++j) {
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t self = original[j * width + i];
      uint32_t best = self;
      for (int n = 0; n < 8; ++n) {
        uint32_t nj = tc_address(int32_t(j) + k_contour_dy[n], height, mirror_v);
        uint32_t ni = tc_address(int32_t(i) + k_contour_dx[n], width, mirror_u);
        uint32_t c = original[nj * width + ni];
        if ((c >> 24) > (best >> 24)) best = c;
      }
      level[j * width + i] = (self >> 24) < (best >> 24) ? (best & 0x00FFFFFFu) | (self & 0xFF000000u) : self;
    }
  }
}

void tc_pad(const uint32_t* level, uint32_t width, uint32_t height, int mirror_u, int mirror_v, uint32_t* padded) {
  const uint32_t pw = width + 2 * k_tc_pad;
  for (uint32_t j = 0; j < height + 2 * k_tc_pad; ++j) {
    const uint32_t* from = level + tc_address(int32_t(j) - int32_t(k_tc_pad), height, mirror_v) * width;
    uint32_t* to = padded + j * pw;
    for (uint32_t i = 0; i < k_tc_pad; ++i) {
      to[i] = from[tc_address(int32_t(i) - int32_t(k_tc_pad), width, mirror_u)];
      to[k_tc_pad + width + i] = from[tc_address(int32_t(width + i), width, mirror_u)];
    }
    std::memcpy(to + k_tc_pad, from, width * sizeof(uint32_t));
  }
}

// ---- the cache's state ----

namespace {

constexpr uint32_t k_rows_none = 0xFFFFFFFFu;
constexpr uint32_t k_ctl_pitch = k_tc_ctl_width * 4;
constexpr uint32_t k_sheet_pitch = k_tex_width * 2;
constexpr uint32_t k_run_texels = k_cell;  // the comparison works on 64-byte runs
constexpr uint32_t k_pool_first = 65536;
// The most uses the memo table can point at; a pool this full is emptied.
constexpr uint32_t k_pool_limit = k_tc_memo_records * k_tc_uses_per_draw;
// The MMPX output pixel (6, 6) falls on the slot's corner: the viewport
// starts this far above and left of it.
constexpr float k_viewport_lead = 6.0f;

const render_device_ops* g_dev = render_device_null();
rd_texture g_sheet_tex{0};

// The control table and the rows changed since it was last sent.
uint32_t* g_tc_ctl = nullptr;
rd_texture g_tc_ctlt{0};
uint32_t g_ctl_lo = k_rows_none, g_ctl_hi = 0;

// The atlas and the sheet copy.
rd_target g_tc_atl{0};
sc_atlas g_view{};
uint16_t* g_tc_sheet = nullptr;
int g_tc_on = 0;
int g_fail_logged = 0;
// The direct path's last compared sheet generation.
int g_direct_compared = 0;
int32_t g_direct_gen = 0;

tc_shelves g_tc_sh{};
uint32_t* g_tc_res = nullptr;
uint32_t g_tc_nres = 0;

// The per-draw memo over a pool of uses. A record is valid while its
// generation is the current one; the generation moves when the mirror's
// epoch does and when the pool is emptied.
struct memo_record {
  uint32_t base_vertex, first_index, index_count;
  uint32_t epoch, offset, count;
  uint32_t generation;
};
memo_record* g_tmemo = nullptr;
uint32_t g_memo_gen = 0;
uint32_t g_memo_epoch = 0;
uint32_t* g_tpool = nullptr;
uint8_t* g_tpoolf = nullptr;
uint32_t g_tpool_n = 0, g_tpool_cap = 0;

// Scratch textures of the padded levels, by size.
struct scratch {
  uint32_t width, height;
  rd_texture texture;
};
scratch g_tc_scr[k_tc_scratch_slots];
uint32_t g_tc_nscr = 0;

// The decode buffers: a level, its copy for contour borrowing, the padded
// source.
uint32_t* g_level = nullptr;
uint32_t* g_level_copy = nullptr;
uint32_t* g_padded = nullptr;
uint64_t g_level_cap = 0, g_padded_cap = 0;

tc_stats g_tcs{};
kt_switch_kept g_sw_budget;

// The plans timed after a set-up.
struct plan_timing {
  int left, done;
  double sum_ms, longest_ms;
  uint64_t regions_at, texels_at;
};
plan_timing g_timing{};

const render_device_ops& dev() { return *g_dev; }

int budget_meaning(const char* value) {
  if (!value || !*value) return 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(value, &end, 0);
  if (end == value || n == 0) return 0;
  return int(std::min<unsigned long>(n, 0x7FFFFFFF));
}

void extend_rows(uint32_t key) {
  const uint32_t row = tc_key_row(key);
  g_ctl_lo = std::min(g_ctl_lo, row);
  g_ctl_hi = std::max(g_ctl_hi, row + 1);
}

// Every resident key's word back to 0, and the atlas given up whole.
void clear_resident() {
  for (uint32_t k = 0; k < g_tc_nres; ++k) {
    g_tc_ctl[g_tc_res[k]] = 0;
    extend_rows(g_tc_res[k]);
  }
  g_tc_nres = 0;
  g_tc_sh.count = 0;
  g_tc_sh.top = 0;
}

void free_memo() {
  std::free(g_tmemo);
  std::free(g_tpool);
  std::free(g_tpoolf);
  g_tmemo = nullptr;
  g_tpool = nullptr;
  g_tpoolf = nullptr;
  g_tpool_n = g_tpool_cap = 0;
}

void free_decode_buffers() {
  std::free(g_level);
  std::free(g_level_copy);
  std::free(g_padded);
  g_level = g_level_copy = g_padded = nullptr;
  g_level_cap = g_padded_cap = 0;
}

// The CPU memory goes and the atlas is given up (its resident words back
// to 0); the device objects are forgotten: the caller has released them,
// or their device is gone.
void forget_cache() {
  if (g_tc_ctl) clear_resident();
  g_tc_atl = rd_target{0};
  for (uint32_t k = 0; k < g_tc_nscr; ++k) g_tc_scr[k] = scratch{};
  g_tc_nscr = 0;
  std::free(g_tc_sheet);
  g_tc_sheet = nullptr;
  free_decode_buffers();
  free_memo();
}

// tc_free: the atlas, the scratch textures and the sheet copy.
void tc_free() {
  dev().release_target(g_tc_atl);
  for (uint32_t k = 0; k < g_tc_nscr; ++k) dev().release_texture(g_tc_scr[k].texture);
  forget_cache();
}

void log_stats(const char* when) {
  kt_log_write("[%s-tex] TEXTURES MMPX 2X %s: %llu regions (%llu texels) decoded, %llu whole and %llu tile "
               "drops, %llu size conflicts, %llu off-tile, %llu deferred and %llu refused of %llu uses\n",
               dev().tag, when, (unsigned long long)g_tcs.regions_decoded, (unsigned long long)g_tcs.texels_decoded,
               (unsigned long long)g_tcs.whole_drops, (unsigned long long)g_tcs.tile_drops,
               (unsigned long long)g_tcs.size_conflicts, (unsigned long long)g_tcs.off_tile_uses,
               (unsigned long long)g_tcs.deferred_uses, (unsigned long long)g_tcs.refused_regions,
               (unsigned long long)g_tcs.uses_examined);
}

// ---- set-up and tear-down ----

bool control_table_ready() {
  if (!g_tc_ctl) g_tc_ctl = static_cast<uint32_t*>(std::calloc(k_tc_keys, sizeof(uint32_t)));
  if (!g_tc_ctl) return false;
  if (!g_tc_res) g_tc_res = static_cast<uint32_t*>(std::malloc(k_tc_keys * sizeof(uint32_t)));
  if (!g_tc_res) return false;
  if (rd_none(g_tc_ctlt)) {
    g_tc_ctlt = dev().create_texture(k_rd_r32ui, int(k_tc_ctl_width), int(k_tc_ctl_rows), k_rd_tex_default);
    if (rd_none(g_tc_ctlt)) return false;
    // A new texture holds what the CPU table holds: every word 0 while the
    // cache was off.
    if (!dev().write_texture(g_tc_ctlt, 0, 0, int(k_tc_ctl_width), int(k_tc_ctl_rows),
                             reinterpret_cast<const uint8_t*>(g_tc_ctl), k_ctl_pitch)) {
      dev().release_texture(g_tc_ctlt);
      g_tc_ctlt = rd_texture{0};
      return false;
    }
    g_ctl_lo = k_rows_none;
    g_ctl_hi = 0;
  }
  return true;
}

bool sheet_copy_ready() {
  g_tc_sheet = static_cast<uint16_t*>(std::malloc(size_t(k_tc_sheet_rows) * k_tex_width * sizeof(uint16_t)));
  return g_tc_sheet && dev().read_texture(g_sheet_tex, 0, 0, int(k_tex_width), int(k_tc_sheet_rows),
                                          reinterpret_cast<uint8_t*>(g_tc_sheet), k_sheet_pitch);
}

bool set_up() {
  if (!control_table_ready()) return false;
  g_tc_atl = dev().create_target(k_tc_atlas_width, k_tc_atlas_height, 0);
  if (g_tc_atl.id == 0) return false;
  if (!sheet_copy_ready()) return false;
  clear_resident();
  g_view = sc_atlas{g_tc_ctlt, g_tc_atl};
  g_direct_compared = 0;
  g_timing = plan_timing{k_tc_timed_plans, 0, 0.0, 0.0, g_tcs.regions_decoded, g_tcs.texels_decoded};
  g_tc_on = 1;
  g_fail_logged = 0;
  return true;
}

void tear_down() {
  tc_free();
  g_tc_on = 0;
  log_stats("off");
}

// ---- the per-draw memo ----

// The draws' texture uses, each (texture word, flag bits).
struct use_list {
  const uint32_t* words;
  const uint8_t* flags;
  uint32_t count;
};

// A new epoch makes every list stale: the pool starts over.
void memo_begin(uint32_t epoch) {
  if (g_memo_gen != 0 && epoch == g_memo_epoch) return;
  g_memo_epoch = epoch;
  if (++g_memo_gen == 0) g_memo_gen = 1;
  g_tpool_n = 0;
}

bool memo_ready() {
  if (!g_tmemo) g_tmemo = static_cast<memo_record*>(std::calloc(k_tc_memo_records, sizeof(memo_record)));
  return g_tmemo != nullptr;
}

// Room in the pool for one more draw's uses: doubling, and emptied (every
// list made stale) once it would grow past what the table can point at.
bool pool_room() {
  if (g_tpool_n + k_tc_uses_per_draw <= g_tpool_cap) return true;
  if (g_tpool_cap >= k_pool_limit) {
    if (++g_memo_gen == 0) g_memo_gen = 1;
    g_tpool_n = 0;
    return true;
  }
  uint32_t capacity = g_tpool_cap ? g_tpool_cap * 2 : k_pool_first;
  uint32_t* words = static_cast<uint32_t*>(std::realloc(g_tpool, capacity * sizeof(uint32_t)));
  if (!words) return false;
  g_tpool = words;
  uint8_t* flags = static_cast<uint8_t*>(std::realloc(g_tpoolf, capacity));
  if (!flags) return false;
  g_tpoolf = flags;
  g_tpool_cap = capacity;
  return true;
}

// The distinct textured uses of the draw's vertices in index order, at
// most 16; vertices and indices past the mirror are not read.
uint32_t walk_draw(const r3d_gpu_draw_t& d, const arena_mirror_view& m, uint32_t* words, uint8_t* flags) {
  uint32_t n = 0;
  const uint64_t end = std::min<uint64_t>(uint64_t(d.first_index) + d.index_count, m.index_count);
  for (uint64_t i = d.first_index; i < end; ++i) {
    const uint64_t p = uint64_t(m.indices[i]) + d.base_vertex;
    if (p >= m.vertex_count || m.flags[p] == 0) continue;
    const uint32_t t = m.texture_words[p];
    const uint8_t f = m.flags[p] & 7;
    bool known = false;
    for (uint32_t k = 0; k < n && !known; ++k) known = words[k] == t && flags[k] == f;
    if (known) continue;
    if (n == k_tc_uses_per_draw) break;
    words[n] = t;
    flags[n++] = f;
  }
  return n;
}

bool draw_uses(const r3d_gpu_draw_t& d, const arena_mirror_view& m, use_list* out) {
  if (!memo_ready()) return false;
  const uint32_t h = ((d.first_index * 0x9E37u) ^ d.index_count ^ (d.base_vertex * 0x9E3779B1u)) & 0x7FFFu;
  memo_record& r = g_tmemo[h];
  const bool valid = r.generation == g_memo_gen && r.epoch == m.epoch && r.base_vertex == d.base_vertex &&
                     r.first_index == d.first_index && r.index_count == d.index_count;
  if (!valid) {
    if (!pool_room()) return false;
    uint32_t n = walk_draw(d, m, g_tpool + g_tpool_n, g_tpoolf + g_tpool_n);
    r = memo_record{d.base_vertex, d.first_index, d.index_count, m.epoch, g_tpool_n, n, g_memo_gen};
    g_tpool_n += n;
  }
  *out = use_list{g_tpool + r.offset, g_tpoolf + r.offset, r.count};
  return true;
}

// ---- making an entry ----

// Room in the decode buffers for level 0 of a W x H texture, the largest
// of its levels; they only grow while the cache is on.
bool decode_room(uint32_t width, uint32_t height) {
  const uint64_t level = uint64_t(width) * height;
  const uint64_t padded = uint64_t(width + 2 * k_tc_pad) * (height + 2 * k_tc_pad);
  if (g_level_cap >= level && g_padded_cap >= padded) return true;
  const uint64_t level_cap = std::max(level, g_level_cap), padded_cap = std::max(padded, g_padded_cap);
  free_decode_buffers();
  g_level = static_cast<uint32_t*>(std::malloc(level_cap * sizeof(uint32_t)));
  g_level_copy = static_cast<uint32_t*>(std::malloc(level_cap * sizeof(uint32_t)));
  g_padded = static_cast<uint32_t*>(std::malloc(padded_cap * sizeof(uint32_t)));
  if (!g_level || !g_level_copy || !g_padded) {
    kt_log_write("[%s-tex] out of memory for a %ux%u texture: it is drawn from the sheet\n", dev().tag, width, height);
    free_decode_buffers();
    return false;
  }
  g_level_cap = level_cap;
  g_padded_cap = padded_cap;
  return true;
}

template <uint32_t F>
void decode_rows(const uint16_t* sheet, uint32_t column, uint32_t row, uint32_t page, uint32_t w, uint32_t h,
                 uint32_t* out) {
  for (uint32_t j = 0; j < h; ++j) {
    const uint16_t* from = sheet + size_t(page * k_tex_page_rows + ((row + j) & (k_tex_page_rows - 1))) * k_tex_width;
    for (uint32_t i = 0; i < w; ++i) out[j * w + i] = texel_of<F>(uint32_t(from[(column + i) & (k_tex_width - 1)]));
  }
}

using decode_fn = void (*)(const uint16_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*);
constexpr decode_fn k_decoders[12] = {decode_rows<0>, decode_rows<1>, decode_rows<2>,  decode_rows<3>,
                                      decode_rows<4>, decode_rows<5>, decode_rows<6>,  decode_rows<7>,
                                      decode_rows<8>, decode_rows<9>, decode_rows<10>, decode_rows<11>};

// A level of the texture from the sheet copy, where the mip chain places
// it (the page's bottom-right quarter holds levels 1 and up), wrapping at
// the page's edges.
void decode_level(const tc_place& p, uint32_t level, uint32_t w, uint32_t h, uint32_t* out) {
  const uint32_t column = (p.x >> level) + k_tex_width - (k_tex_width >> level);
  const uint32_t row = (p.y >> level) + k_tex_page_rows - (k_tex_page_rows >> level);
  k_decoders[p.format](g_tc_sheet, column, row, p.page, w, h, out);
}

// A scratch texture of exactly this size: the one kept, else a new one
// (in place of the last when all 32 are taken). {0} when none can be made.
rd_texture scratch_for(uint32_t width, uint32_t height) {
  for (uint32_t k = 0; k < g_tc_nscr; ++k)
    if (g_tc_scr[k].width == width && g_tc_scr[k].height == height) return g_tc_scr[k].texture;
  uint32_t at = g_tc_nscr;
  if (at == k_tc_scratch_slots) {
    at = k_tc_scratch_slots - 1;
    dev().release_texture(g_tc_scr[at].texture);
    g_tc_scr[at] = scratch{};
    --g_tc_nscr;
  }
  rd_texture made = dev().create_texture(k_rd_bgra8, int(width), int(height), k_rd_tex_default);
  if (rd_none(made)) return made;
  g_tc_scr[at] = scratch{width, height, made};
  ++g_tc_nscr;
  return made;
}

// One level: decoded, borrowed from when the contour flag says so, padded,
// uploaded into its scratch texture and drawn 2x into its slot by the
// MMPX program, point sampled with no blending, cut to the slot by the
// scissor. False when its scratch texture or constants could not be had.
bool draw_level(const tc_place& p, uint32_t wc, uint32_t hc, uint32_t level, uint32_t x0, uint32_t y0) {
  const tc_slot s = tc_level_slot(wc, hc, level);
  const uint32_t w = s.texels_w, h = s.texels_h;
  const int mirror_u = (p.flags & 4) ? 1 : 0, mirror_v = (p.flags & 2) ? 1 : 0;
  decode_level(p, level, w, h, g_level);
  if (p.flags & 1) {
    std::memcpy(g_level_copy, g_level, size_t(w) * h * sizeof(uint32_t));
    tc_contour(g_level_copy, g_level, w, h, mirror_u, mirror_v);
  }
  tc_pad(g_level, w, h, mirror_u, mirror_v, g_padded);
  const uint32_t pw = w + 2 * k_tc_pad, ph = h + 2 * k_tc_pad;
  rd_texture source = scratch_for(pw, ph);
  if (rd_none(source)) return false;
  dev().write_texture(source, 0, 0, int(pw), int(ph), reinterpret_cast<const uint8_t*>(g_padded), pw * 4);
  const float constants[4] = {float(pw), float(ph), 1.0f / float(pw), 1.0f / float(ph)};
  if (!fx_cb(constants, 4)) return false;
  const uint32_t x = x0 + s.dx, y = y0 + s.dy;
  dev().set_scissor(int(x), int(y), int(s.width), int(s.height));
  fx_draw(fx_program(k_fx_fullscreen_vs), fx_program(k_fx_mmpx_ps), fx_of_texture(source), fx_source{},
          float(x) - k_viewport_lead, float(y) - k_viewport_lead, float(2 * pw), float(2 * ph), k_rd_point, 0, 1);
  g_tcs.texels_decoded += uint64_t(w) * h;
  return true;
}

// tc_make: 0 made, -1 no room in the atlas, -2 refused or not made.
int tc_make(uint32_t key, const tc_place& p, uint32_t wc, uint32_t hc) {
  const uint32_t width = 32u << wc, height = 32u << hc;
  if (!fx_ready(k_fx_fullscreen_vs) || !fx_ready(k_fx_mmpx_ps) || width > k_tc_max_width ||
      height > k_tc_max_height) {
    ++g_tcs.refused_regions;
    return -2;
  }
  if (!decode_room(width, height)) return -2;
  const tc_size size = tc_entry_size(wc, hc);
  uint32_t x0 = 0, y0 = 0;
  if (!tc_shelf_place(&g_tc_sh, size.width, size.height, &x0, &y0)) return -1;
  dev().bind_target(g_tc_atl, 0);
  bool drawn = true;
  for (uint32_t k = 0; k <= tc_levels(wc, hc) && drawn; ++k) drawn = draw_level(p, wc, hc, k, x0, y0);
  // A level that could not be drawn leaves its shelf space unused.
  if (!drawn) return -2;
  g_tc_ctl[key] = tc_control_word(tc_entry_at{x0, y0, wc, hc});
  extend_rows(key);
  g_tc_res[g_tc_nres++] = key;
  ++g_tcs.regions_decoded;
  return 0;
}

// ---- the plan ----

void send_rows() {
  if (g_ctl_lo >= g_ctl_hi) return;
  const uint8_t* rows = reinterpret_cast<const uint8_t*>(g_tc_ctl + size_t(g_ctl_lo) * k_tc_ctl_width);
  // A write that did not go keeps the rows for the next plan.
  if (!dev().write_texture(g_tc_ctlt, 0, int(g_ctl_lo), int(k_tc_ctl_width), int(g_ctl_hi - g_ctl_lo), rows,
                           k_ctl_pitch))
    return;
  g_ctl_lo = k_rows_none;
  g_ctl_hi = 0;
}

struct plan_state {
  uint64_t start, budget;
  bool flushed;
};

// One use of a draw through its instance: made when absent and the budget
// allows, counted otherwise.
void plan_use(plan_state* ps, uint32_t t, uint8_t flags, const r3d_gpu_inst_t& inst) {
  const uint32_t x = ((t & (k_tex_width - 1)) + inst.iu[1]) & (k_tex_width - 1);
  const uint32_t y = (((t >> k_gm_tex_y_shift) & (k_tex_page_rows - 1)) + inst.iu[2]) & (k_tex_page_rows - 1);
  const uint32_t format = (t >> k_gm_tex_format_shift) & 15;
  if (x % k_cell || y % k_cell || format > 11) {
    ++g_tcs.off_tile_uses;
    return;
  }
  const tc_place place{x, y, ((t >> 21) ^ inst.iu[3]) & 1, format, flags & 7u};
  const uint32_t key = tc_key(place);
  const uint32_t wc = (t >> k_gm_tex_width_shift) & 7, hc = (t >> k_gm_tex_height_shift) & 7;
  tc_entry_at at;
  if (tc_control_split(g_tc_ctl[key], &at)) {
    // The vertex program finds other size codes and takes the sheet.
    if (at.width_code != wc || at.height_code != hc) ++g_tcs.size_conflicts;
    return;
  }
  if (g_tcs.texels_decoded - ps->start >= ps->budget) {
    ++g_tcs.deferred_uses;
    return;
  }
  if (tc_make(key, place, wc, hc) == -1 && !ps->flushed) {
    clear_resident();
    ++g_tcs.whole_drops;
    ps->flushed = true;
    tc_make(key, place, wc, hc);
  }
}

void plan_draws(const r3d_gpu_frame_t* g, plan_state* ps) {
  arena_mirror_view m;
  arena_mirror(&m);
  memo_begin(m.epoch);
  for (uint32_t k = 0; k < g->ndraws; ++k) {
    const r3d_gpu_draw_t& d = g->draws[k];
    use_list uses;
    if (d.instance >= g->ninst || !g->inst || !draw_uses(d, m, &uses)) continue;
    const r3d_gpu_inst_t& inst = g->inst[d.instance];
    for (uint32_t u = 0; u < uses.count; ++u) {
      ++g_tcs.uses_examined;
      // The private page is never in the atlas.
      if (inst.iu[3] & 2) {
        g_tcs.off_tile_uses += uses.count - u;
        break;
      }
      plan_use(ps, uses.words[u], uses.flags[u], inst);
    }
  }
}

void note_timing(double ms) {
  if (g_timing.left <= 0) return;
  --g_timing.left;
  ++g_timing.done;
  g_timing.sum_ms += ms;
  g_timing.longest_ms = std::max(g_timing.longest_ms, ms);
  if (g_timing.left > 0) return;
  kt_log_write("[%s-tex] TEXTURES MMPX 2X: the first %d plans took %.3f ms on average, %.3f ms at most; "
               "%llu regions (%llu texels) decoded\n",
               dev().tag, g_timing.done, g_timing.sum_ms / g_timing.done, g_timing.longest_ms,
               (unsigned long long)(g_tcs.regions_decoded - g_timing.regions_at),
               (unsigned long long)(g_tcs.texels_decoded - g_timing.texels_at));
}

// ---- the sheet comparison ----

// Any marked cell under a rectangle of the page (first column and row,
// size in texels), wrapping at the page's edges as the texels do.
bool cells_marked(const uint8_t* changed, uint32_t page, uint32_t column, uint32_t row, uint32_t w, uint32_t h) {
  const uint32_t first_cc = column / k_cell, first_cr = row / k_cell;
  const uint32_t ncc = std::min((column + w - 1) / k_cell - first_cc + 1, k_cells_across);
  const uint32_t ncr = std::min((row + h - 1) / k_cell - first_cr + 1, k_cells_a_page);
  for (uint32_t a = 0; a < ncr; ++a) {
    const uint8_t* cells = changed + (page * k_cells_a_page + (first_cr + a) % k_cells_a_page) * k_cells_across;
    for (uint32_t b = 0; b < ncc; ++b)
      if (cells[(first_cc + b) % k_cells_across]) return true;
  }
  return false;
}

// Whether any level of the key's entry lies over a changed cell.
bool entry_changed(uint32_t key, const uint8_t* changed) {
  tc_entry_at at;
  if (!tc_control_split(g_tc_ctl[key], &at)) return true;
  const tc_place p = tc_key_place(key);
  const uint32_t width = 32u << at.width_code, height = 32u << at.height_code;
  for (uint32_t k = 0; k <= tc_levels(at.width_code, at.height_code); ++k) {
    const uint32_t column = (p.x >> k) + k_tex_width - (k_tex_width >> k);
    const uint32_t row = (p.y >> k) + k_tex_page_rows - (k_tex_page_rows >> k);
    if (cells_marked(changed, p.page, column, row, std::max(width >> k, 1u), std::max(height >> k, 1u)))
      return true;
  }
  return false;
}

// The resident walk with swap removal: the key moved into a removed slot
// is looked at next.
void drop_changed(const uint8_t* changed) {
  for (uint32_t k = 0; k < g_tc_nres;) {
    const uint32_t key = g_tc_res[k];
    if (!entry_changed(key, changed)) {
      ++k;
      continue;
    }
    g_tc_ctl[key] = 0;
    extend_rows(key);
    g_tc_res[k] = g_tc_res[--g_tc_nres];
    ++g_tcs.tile_drops;
  }
}

void compare_sheet(const uint16_t* sheet, int32_t rows) {
  if (!g_tc_on || !g_tc_sheet || !sheet || rows <= 0) return;
  const uint32_t n = std::min<uint32_t>(uint32_t(rows), k_tc_sheet_rows);
  uint8_t changed[k_cells_down * k_cells_across] = {};
  bool any = false;
  for (uint32_t r = 0; r < n; ++r) {
    const uint16_t* now = sheet + size_t(r) * k_tex_width;
    uint16_t* kept = g_tc_sheet + size_t(r) * k_tex_width;
    if (std::memcmp(now, kept, k_sheet_pitch) == 0) continue;
    uint8_t* cells = changed + (r / k_cell) * k_cells_across;
    for (uint32_t c = 0; c < k_cells_across; ++c) {
      if (cells[c] || std::memcmp(now + c * k_run_texels, kept + c * k_run_texels, k_run_texels * 2) == 0) continue;
      cells[c] = 1;
      any = true;
    }
    std::memcpy(kept, now, k_sheet_pitch);
  }
  if (any && g_tc_nres) drop_changed(changed);
}

}  // namespace

// ---- the cache ----

void tc_use(const render_device_ops* device, rd_texture sheet) {
  if (!device) device = render_device_null();
  if (device != g_dev) {
    forget_cache();
    g_tc_ctlt = rd_texture{0};
    g_tc_on = 0;
    g_dev = device;
  }
  g_sheet_tex = sheet;
}

int tc_want(int wanted) {
  if (wanted && !g_tc_on && !set_up()) {
    tc_free();
    if (!g_fail_logged) kt_log_write("[%s-tex] TEXTURES MMPX 2X: cannot make the atlas -- ORIGINAL\n", dev().tag);
    g_fail_logged = 1;
  } else if (!wanted && g_tc_on) {
    tear_down();
  }
  return g_tc_on;
}

int tc_on() { return g_tc_on; }

void tc_plan(const r3d_gpu_frame_t* frame) {
  if (!g_tc_on || !frame) return;
  const auto began = std::chrono::steady_clock::now();
  plan_state ps{g_tcs.texels_decoded, fx_texel_budget_lifted() ? UINT64_MAX : tc_budget(), false};
  if (frame->draws) plan_draws(frame, &ps);
  dev().set_scissor_test(0);
  send_rows();
  note_timing(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
}

const sc_atlas* tc_atlas() { return g_tc_on && g_tc_atl.id != 0 ? &g_view : nullptr; }

void tc_sheet_written(const uint16_t* sheet, int32_t rows) { compare_sheet(sheet, rows); }

void tc_direct_sheet(const uint16_t* sheet, int32_t rows, int32_t generation) {
  if (!g_tc_on || (g_direct_compared && generation == g_direct_gen)) return;
  compare_sheet(sheet, rows);
  g_direct_compared = 1;
  g_direct_gen = generation;
}

void tc_shutdown() {
  if (g_tc_on) log_stats("at shutdown");
  tc_free();
  dev().release_texture(g_tc_ctlt);
  std::free(g_tc_ctl);
  std::free(g_tc_res);
  g_tc_ctl = g_tc_res = nullptr;
  g_ctl_lo = k_rows_none;
  g_ctl_hi = 0;
  g_tc_ctlt = rd_texture{0};
  g_tc_on = g_fail_logged = 0;
  g_memo_gen = 0;
  g_tcs = tc_stats{};
  g_timing = plan_timing{};
  g_dev = render_device_null();
  g_sheet_tex = rd_texture{0};
}

// ---- statistics and views ----

void tc_stats_get(tc_stats* out) { *out = g_tcs; }

uint32_t tc_control(uint32_t key) { return g_tc_ctl && key < k_tc_keys ? g_tc_ctl[key] : 0; }
uint32_t tc_resident_count() { return g_tc_nres; }
uint32_t tc_resident_key(uint32_t at) { return at < g_tc_nres ? g_tc_res[at] : 0; }

uint32_t tc_memo_pool_used() { return g_tpool_n; }

void tc_dirty_rows(uint32_t* lo, uint32_t* hi) {
  *lo = g_ctl_lo;
  *hi = g_ctl_hi;
}

uint64_t tc_budget() {
  int n = kt_switch_keep(&g_sw_budget, kt_sw::KT_TEX_BUDGET, budget_meaning);
  return n > 0 ? uint64_t(n) : k_tc_default_budget;
}
