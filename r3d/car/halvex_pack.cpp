// The imported car's pack: its tables, its reader and its builder.
//
// The builder streams the sibling set's chips one group at a time and keeps
// only the byte ranges it needs (the group's windows), checking each chip's
// size and CRC-32 as it streams. From the CROM group it takes the texture
// table, the texture records it lists and two model parts; from the CROM3
// group two more texture records; from the VROM group the seven remaining
// parts. Every read goes through a window, so a set that is not the one
// expected fails with a reason instead of reading past a chip.
#include "r3d/car/halvex_pack.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "r3d/walk/r3d_tex.h"
#include "runtime/core/log.h"

// ---- the tables ---------------------------------------------------------------------------

const halvex_part_row k_hlx_part_rows[k_hlx_parts] = {
    {"body", 0x2D408, 10662, 490, k_hlx_crom},
    {"interior_cage", 0x564206, 8447, 465, k_hlx_vrom},
    {"glass", 0x2FDAE, 1556, 104, k_hlx_crom},
    {"undertray", 0x566744, 354, 22, k_hlx_vrom},
    {"chassis", 0x5668A6, 1397, 87, k_hlx_vrom},
    {"bonnet", 0x56657F, 453, 27, k_hlx_vrom},
    {"rear_spoiler", 0x566305, 634, 38, k_hlx_vrom},
    {"wheel_left", 0x3C8DFD, 1948, 124, k_hlx_vrom},
    {"wheel_right", 0x3C9D35, 1948, 124, k_hlx_vrom},
};

// The textures' rectangles: the same x, y on the sibling's texture page 1
// and on the private page.
const halvex_rect k_hlx_rects[k_hlx_textures] = {
    {0, 448, 64, 64, 0},     {128, 128, 128, 128, 0}, {128, 512, 128, 64, 7}, {256, 256, 128, 64, 0},
    {256, 320, 64, 32, 0},   {256, 352, 64, 32, 0},   {320, 320, 32, 32, 0},  {320, 352, 32, 32, 0},
    {352, 320, 32, 32, 0},   {352, 352, 32, 32, 0},   {384, 256, 64, 64, 0},  {384, 320, 64, 64, 0},
    {384, 384, 32, 64, 0},   {384, 448, 32, 32, 0},   {384, 480, 32, 32, 0},  {416, 384, 32, 64, 0},
    {416, 448, 32, 32, 0},   {416, 480, 32, 32, 0},   {448, 256, 64, 256, 0}, {512, 0, 64, 256, 7},
    {512, 256, 64, 64, 0},   {512, 320, 128, 64, 0},  {512, 384, 64, 64, 0},  {512, 448, 64, 64, 0},
    {576, 0, 64, 256, 7},    {576, 256, 32, 64, 0},   {576, 384, 64, 64, 0},  {576, 448, 64, 64, 0},
    {608, 256, 32, 32, 0},   {608, 288, 32, 32, 0},   {640, 0, 128, 128, 0},  {640, 256, 64, 32, 0},
    {640, 288, 64, 32, 0},   {640, 320, 64, 32, 0},   {640, 352, 64, 32, 0},  {640, 384, 64, 32, 0},
    {640, 416, 64, 32, 0},   {640, 448, 128, 32, 0},  {640, 480, 64, 32, 0},  {704, 128, 32, 32, 0},
    {704, 160, 32, 32, 0},   {704, 256, 64, 32, 0},   {704, 288, 64, 32, 0},  {704, 320, 64, 64, 0},
    {704, 384, 64, 32, 0},   {704, 416, 32, 32, 0},   {704, 480, 32, 32, 0},  {736, 160, 32, 32, 0},
    {736, 416, 32, 32, 0},   {736, 480, 32, 32, 0},   {768, 256, 128, 64, 0}, {768, 320, 64, 64, 0},
    {768, 384, 128, 128, 0}, {832, 320, 32, 32, 0},   {832, 352, 64, 32, 0},  {864, 320, 32, 32, 0},
    {896, 256, 128, 64, 0},  {896, 320, 128, 64, 0},  {896, 384, 128, 128, 0}, {1152, 384, 64, 64, 0},
    {1216, 384, 32, 64, 0},  {1216, 448, 32, 32, 0},  {1248, 384, 32, 32, 0},
};

uint32_t halvex_part_address(const halvex_part_row& row) {
  constexpr uint32_t k_crom_model_base = 0xF00000;
  return row.group == k_hlx_crom ? k_crom_model_base + 4 * row.source : 4 * row.source;
}

uint64_t halvex_built_length() {
  uint64_t n = k_hlx_header_bytes;
  for (const halvex_part_row& row : k_hlx_part_rows) n += k_hlx_part_header_bytes + 4ull * row.words;
  for (const halvex_rect& r : k_hlx_rects) n += k_hlx_tex_header_bytes + 2ull * r.w * r.h;
  return n;
}

// ---- the chip table ----------------------------------------------------------------------------

namespace {

const halvex_chip_table* g_chips = &halvex_std_chips;

bool rows_named(const halvex_chip* rows, int n) {
  for (int i = 0; i < n; i++) {
    if (!rows[i].name || !rows[i].name[0]) return false;
  }
  return true;
}

}  // namespace

int halvex_chips_filled(const halvex_chip_table* table) {
  return table && rows_named(table->crom1, k_hlx_group_chips) && rows_named(table->crom3, k_hlx_group_chips) &&
         rows_named(table->vromc, k_hlx_vrom_chips);
}

const halvex_chip_table* halvex_chips() { return g_chips; }
void halvex_set_chips(const halvex_chip_table* table) { g_chips = table ? table : &halvex_std_chips; }

// ---- reading a pack ---------------------------------------------------------------------------

namespace {

uint64_t round_up(uint64_t n, uint64_t step) { return (n + step - 1) / step * step; }

int refuse(const char** why, const char* reason) {
  if (why) *why = reason;
  return 0;
}

// The parts in file order, each placed after the one before.
int parse_parts(const uint8_t* pack, uint64_t length, uint32_t count, halvex_view* view, uint64_t* offset,
                const char** why) {
  uint64_t at = *offset;
  uint64_t address = k_hlx_first_word;
  for (uint32_t p = 0; p < count; p++) {
    if (at + k_hlx_part_header_bytes > length) return refuse(why, "a part header passes the end");
    halvex_part_header ph;
    std::memcpy(&ph, pack + at, sizeof ph);
    if (ph.index >= k_hlx_max_parts) return refuse(why, "a part index is above 15");
    uint64_t words_at = at + k_hlx_part_header_bytes;
    if (words_at + 4ull * ph.count > length) return refuse(why, "a part's words pass the end");
    if (address + ph.count > k_hlx_poly_words) return refuse(why, "a part does not fit polygon RAM");
    halvex_view_part& vp = view->parts[p];
    std::memset(vp.name, 0, sizeof vp.name);
    std::memcpy(vp.name, ph.name, k_hlx_name_bytes);
    vp.index = ph.index;
    vp.address = uint32_t(address);
    vp.count = ph.count;
    vp.words_at = words_at;
    address += round_up(ph.count, k_hlx_place_step);
    at = words_at + 4ull * ph.count;
  }
  *offset = at;
  return 1;
}

int parse_textures(const uint8_t* pack, uint64_t length, uint32_t count, uint64_t at, const char** why) {
  // Every header needs 12 bytes: a count the rest of the file cannot hold
  // is refused before any record is looked at.
  if (at + uint64_t(k_hlx_tex_header_bytes) * count > length) return refuse(why, "too many textures");
  for (uint32_t t = 0; t < count; t++) {
    if (at + k_hlx_tex_header_bytes > length) return refuse(why, "a texture header passes the end");
    halvex_view_tex tex;
    uint64_t next = halvex_pack_texture(pack, at, &tex);
    if (uint64_t(tex.x) + tex.w > k_hlx_page_width || uint64_t(tex.y) + tex.h > k_hlx_page_rows) {
      return refuse(why, "a texture lies outside the private page");
    }
    if (next > length) return refuse(why, "a texture's texels pass the end");
    at = next;
  }
  return 1;
}

}  // namespace

int halvex_pack_parse(const uint8_t* pack, uint64_t length, halvex_view* view, const char** why) {
  if (!pack || length < k_hlx_header_bytes) return refuse(why, "shorter than its header");
  kaltorrecomp_halvex_pack_t h;
  std::memcpy(&h, pack, sizeof h);
  if (std::memcmp(h.magic, k_hlx_magic, sizeof h.magic) != 0) return refuse(why, "not a pack (magic)");
  if (h.version != k_hlx_version) return refuse(why, "a version other than 1");
  if (h.part_count > k_hlx_max_parts) return refuse(why, "more than 16 parts");
  *view = halvex_view{};
  view->part_count = h.part_count;
  uint64_t at = k_hlx_header_bytes;
  if (!parse_parts(pack, length, h.part_count, view, &at, why)) return 0;
  if (!parse_textures(pack, length, h.texture_count, at, why)) return 0;
  view->texture_count = h.texture_count;
  view->textures_at = at;
  return 1;
}

uint64_t halvex_pack_texture(const uint8_t* pack, uint64_t offset, halvex_view_tex* out) {
  halvex_tex_header th;
  std::memcpy(&th, pack + offset, sizeof th);
  *out = {th.x, th.y, th.w, th.h, th.format, offset + k_hlx_tex_header_bytes};
  return out->texels_at + 2ull * th.w * th.h;
}

// ---- the builder's state ----------------------------------------------------------------------

namespace {

constexpr uint32_t k_err_chars = 199;
constexpr uint32_t k_max_windows = 8;
// A chip is streamed no further than this: a member much longer than a
// chip fails with the size read so far.
constexpr uint32_t k_stream_cut = 0x410000;
constexpr uint32_t k_scratch_texels = 65536;
constexpr uint32_t k_crc_poly = 0xEDB88320;

char g_err[k_err_chars + 1];
char g_report[512];
uint32_t g_crct[256];
std::atomic<uint64_t> g_cur;
std::atomic<uint64_t> g_peak;
std::atomic<int> g_cancel;

__attribute__((format(printf, 1, 2))) bool fail(const char* format, ...) {
  if (g_err[0]) return false;
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_err, sizeof g_err, format, args);
  va_end(args);
  return false;
}

void* mem_take(size_t n) {
  void* p = std::calloc(n ? n : 1, 1);
  if (!p) return nullptr;
  uint64_t now = g_cur.fetch_add(n) + n;
  uint64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void mem_give(void* p, size_t n) {
  if (!p) return;
  std::free(p);
  g_cur.fetch_sub(n);
}

void crc_table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ k_crc_poly : c >> 1;
    g_crct[i] = c;
  }
}

uint32_t crc_update(uint32_t crc, const uint8_t* bytes, uint64_t n) {
  for (uint64_t i = 0; i < n; i++) crc = g_crct[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  put_le16(p, uint16_t(v));
  put_le16(p + 2, uint16_t(v >> 16));
}

// ---- groups and windows -----------------------------------------------------------------------

// A byte range of a group's address space, widened to whole interleave
// rows, with each chip's matching bytes.
struct window {
  uint64_t start, end;
  uint32_t chip_lo, chip_hi;
  uint8_t* chip[k_hlx_vrom_chips];
};

struct group {
  const halvex_chip* chips;
  uint32_t count;
  uint32_t interleave;  // two bytes per chip
  bool swap;            // the bytes of each 16-bit lane exchanged
  window win[k_max_windows];
  uint32_t windows;
  bool outside;  // a read found no window
};

group make_group(const halvex_chip* chips, uint32_t count, bool swap) {
  group g{};
  g.chips = chips;
  g.count = count;
  g.interleave = 2 * count;
  g.swap = swap;
  return g;
}

void grp_free(group* g) {
  for (uint32_t w = 0; w < g->windows; w++) {
    window& win = g->win[w];
    for (uint32_t c = 0; c < g->count; c++) mem_give(win.chip[c], win.chip_hi - win.chip_lo);
  }
  g->windows = 0;
}

// 1 when the window was added; 0 when the group has eight already, the
// range is empty or reaches past a chip, or memory runs out ("out of
// memory" is then the failure).
int win_add(group* g, uint64_t start, uint64_t end) {
  if (g->windows == k_max_windows || end <= start) return 0;
  uint64_t row = g->interleave;
  uint64_t lo = start / row * row;
  uint64_t hi = round_up(end, row);
  if (hi / row * 2 > k_hlx_chip_bytes) return 0;
  window& win = g->win[g->windows];
  win = window{};
  win.start = lo;
  win.end = hi;
  win.chip_lo = uint32_t(lo / row * 2);
  win.chip_hi = uint32_t(hi / row * 2);
  for (uint32_t c = 0; c < g->count; c++) {
    win.chip[c] = static_cast<uint8_t*>(mem_take(win.chip_hi - win.chip_lo));
    if (!win.chip[c]) {
      for (uint32_t k = 0; k < c; k++) mem_give(win.chip[k], win.chip_hi - win.chip_lo);
      fail("out of memory");
      return 0;
    }
  }
  g->windows++;
  return 1;
}

struct sink_ctx {
  group* g;
  uint32_t chip;
  uint64_t pos;
  uint32_t crc;
};

// Every byte goes into the CRC-32; those that fall in a window's chip range
// are kept.
int sink(void* user, const uint8_t* bytes, uint32_t count) {
  auto* s = static_cast<sink_ctx*>(user);
  s->crc = crc_update(s->crc, bytes, count);
  uint64_t first = s->pos, last = s->pos + count;
  for (uint32_t w = 0; w < s->g->windows; w++) {
    window& win = s->g->win[w];
    uint64_t lo = first > win.chip_lo ? first : win.chip_lo;
    uint64_t hi = last < win.chip_hi ? last : win.chip_hi;
    if (lo < hi) std::memcpy(win.chip[s->chip] + (lo - win.chip_lo), bytes + (lo - first), hi - lo);
  }
  s->pos = last;
  return s->pos <= k_stream_cut && !g_cancel.load();
}

bool chip_load(const kaltorrecomp_halvex_zip_ops* zip, void* handle, group* g, uint32_t c) {
  const halvex_chip& chip = g->chips[c];
  sink_ctx s{g, c, 0, 0xFFFFFFFFu};
  int whole = zip->stream(handle, chip.name, sink, &s);
  if (g_cancel.load()) return fail("stopped: the program is ending");
  if (!whole && s.pos == 0) return fail("%s is not in the zip", chip.name);
  if (s.pos != k_hlx_chip_bytes) {
    return fail("%s is %lu bytes or damaged, not the 4 MB of the standard velmarex set", chip.name,
                (unsigned long)s.pos);
  }
  uint32_t crc = ~s.crc;
  if (crc != chip.crc) {
    return fail("%s: CRC32 %08lX, not the standard velmarex set's %08lX", chip.name, (unsigned long)crc,
                (unsigned long)chip.crc);
  }
  return true;
}

bool grp_load(const kaltorrecomp_halvex_zip_ops* zip, void* handle, group* g) {
  for (uint32_t c = 0; c < g->count; c++) {
    if (!chip_load(zip, handle, g, c)) return false;
  }
  return true;
}

// The bytes at [address, address + n) of the group, from the first window
// that holds them all; without one, zeros and the outside flag.
bool gread(group* g, uint64_t address, uint64_t n, uint8_t* dst) {
  const window* win = nullptr;
  for (uint32_t w = 0; w < g->windows && !win; w++) {
    if (g->win[w].start <= address && address + n <= g->win[w].end) win = &g->win[w];
  }
  if (!win) {
    g->outside = true;
    std::memset(dst, 0, n);
    return false;
  }
  const uint64_t row = g->interleave;
  for (uint64_t k = 0; k < n; k++) {
    uint64_t a = address + k;
    uint64_t lane = a % row;
    uint64_t odd = a & 1;
    uint64_t at = a / row * 2 + (g->swap ? 1 - odd : odd);
    dst[k] = win->chip[lane / 2][at - win->chip_lo];
  }
  return true;
}

bool gread32(group* g, uint64_t address, uint32_t* value) {
  uint8_t b[4];
  bool ok = gread(g, address, 4, b);
  *value = be32(b);
  return ok;
}

// ---- the build --------------------------------------------------------------------------------

constexpr uint32_t k_table_at = 0x7FE000;
constexpr uint32_t k_table_entries_at = 0x7FE040;
constexpr uint32_t k_table_end = 0x7FEA00;
constexpr uint32_t k_records_end = 0x3A0080;
constexpr uint32_t k_list_limit = 40;
constexpr uint32_t k_list0_entries = 22;
constexpr uint32_t k_list5_min = 10;
constexpr uint32_t k_entry_floor = 0xFF000008;
constexpr uint32_t k_crom_record_bias = 0x1000000;
constexpr uint32_t k_crom3_record_bias = 0x1800000;
constexpr uint32_t k_crom3_window_bias = 0x17FFFF8;
constexpr uint32_t k_crom3_window_end = 0x1820000;
constexpr uint32_t k_crom3_headers[2] = {0x00F6F450, 0x00F6F458};
constexpr uint32_t k_crom3_first_entry = 8;
constexpr uint32_t k_end_of_list = 0xFFFFFFFF;
constexpr uint32_t k_max_texture_bytes = 0x20000;

struct entry {
  uint32_t w0, w1, w2;
};

struct build {
  const kaltorrecomp_halvex_zip_ops* zip;
  void* handle;
  uint8_t* pack;
  uint64_t length;
  uint16_t* scratch;
  uint64_t tex_at[k_hlx_textures];  // each record's texels in the pack
  uint64_t part_at[k_hlx_parts];    // each part's words in the pack
  entry list5[k_list_limit];
  int list5_n;
};

// The sheet's tile order: position (i, j) of an 8 x 8 tile holds source
// unit bit 0 of i flipped, then bits j0, i1, i2, j1, j2 above it.
constexpr uint32_t tile_unit(uint32_t i, uint32_t j) {
  return ((i & 1) ^ 1) | (j & 1) << 1 | ((i >> 1) & 1) << 2 | ((i >> 2) & 1) << 3 | ((j >> 1) & 1) << 4 |
         ((j >> 2) & 1) << 5;
}

bool write_layout(build* b) {
  b->length = halvex_built_length();
  b->pack = static_cast<uint8_t*>(mem_take(b->length));
  b->scratch = static_cast<uint16_t*>(mem_take(k_scratch_texels * sizeof(uint16_t)));
  if (!b->pack || !b->scratch) return fail("out of memory");
  kaltorrecomp_halvex_pack_t h{};
  std::memcpy(h.magic, k_hlx_magic, sizeof h.magic);
  h.version = k_hlx_version;
  h.part_count = k_hlx_parts;
  h.texture_count = k_hlx_textures;
  uint64_t at = k_hlx_header_bytes;
  for (int p = 0; p < k_hlx_parts; p++) {
    const halvex_part_row& row = k_hlx_part_rows[p];
    halvex_part_header ph{};
    std::strncpy(ph.name, row.name, k_hlx_name_bytes - 1);
    ph.index = uint32_t(p);
    ph.source = row.source;
    ph.count = row.words;
    std::memcpy(b->pack + at, &ph, sizeof ph);
    b->part_at[p] = at + sizeof ph;
    at = b->part_at[p] + 4ull * row.words;
    h.total_words += row.words;
  }
  for (int t = 0; t < k_hlx_textures; t++) {
    const halvex_rect& r = k_hlx_rects[t];
    halvex_tex_header th{r.x, r.y, r.w, r.h, r.format, 0};
    std::memcpy(b->pack + at, &th, sizeof th);
    b->tex_at[t] = at + sizeof th;
    at = b->tex_at[t] + 2ull * r.w * r.h;
  }
  std::memcpy(b->pack, &h, sizeof h);
  return true;
}

// Texture table list k: its entries (three words each) up to the one whose
// first word ends the list. -1 for a list of 40 or more, or a read outside
// the windows.
int list_entries(group* g, uint32_t k, entry* out) {
  uint32_t pointer;
  if (!gread32(g, k_table_at + 4 * k, &pointer)) return -1;
  uint64_t base = k_table_entries_at + 4ull * pointer;
  for (uint32_t n = 0; n < k_list_limit; n++) {
    entry e;
    uint64_t at = base + 12ull * n;
    if (!gread32(g, at, &e.w0) || !gread32(g, at + 4, &e.w1) || !gread32(g, at + 8, &e.w2)) return -1;
    if (e.w0 == k_end_of_list) return int(n);
    out[n] = e;
  }
  return -1;
}

// Writes the texels of a tiled texture at (X, Y) into every rectangle of
// the pack that overlaps it; texels outside them all are dropped.
void untile(build* b, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  int hits[k_hlx_textures];
  int n = 0;
  for (int t = 0; t < k_hlx_textures; t++) {
    const halvex_rect& r = k_hlx_rects[t];
    if (r.x < x0 + w && x0 < uint32_t(r.x + r.w) && r.y < y0 + h && y0 < uint32_t(r.y + r.h)) hits[n++] = t;
  }
  if (n == 0) return;
  const uint32_t tiles_per_row = w / 8;
  const uint32_t tiles = w * h / 64;
  for (uint32_t t = 0; t < tiles; t++) {
    uint32_t tx = x0 + t % tiles_per_row * 8, ty = y0 + t / tiles_per_row * 8;
    for (uint32_t j = 0; j < 8; j++) {
      for (uint32_t i = 0; i < 8; i++) {
        uint16_t v = b->scratch[64 * t + tile_unit(i, j)];
        uint32_t x = tx + i, y = ty + j;
        for (int k = 0; k < n; k++) {
          const halvex_rect& r = k_hlx_rects[hits[k]];
          if (x < r.x || x >= uint32_t(r.x + r.w) || y < r.y || y >= uint32_t(r.y + r.h)) continue;
          put_le16(b->pack + b->tex_at[hits[k]] + 2ull * ((x - r.x) + r.w * (y - r.y)), v);
        }
      }
    }
  }
}

// The header of a record must name a page-1 texture of 16-bit texels, one
// level or a chain, that the record's length holds.
bool header_usable(uint32_t header, uint32_t length_word) {
  constexpr uint32_t k_texels16 = 1u << 23, k_page1 = 1u << 20, k_mip_limit = 0x2000000;
  r3d_tex_header_t t = r3d_tex_header_decode(header);
  uint64_t bytes = 2ull * t.w * t.h;
  return (header & k_texels16) && header < k_mip_limit && bytes <= k_max_texture_bytes && (header & k_page1) &&
         length_word > 11 && length_word / 2 - 6 >= bytes;
}

// The texture record at R: its own two words before it, then its texels
// (the two of each 32-bit word exchanged), untiled into the pack.
bool record(build* b, group* g, uint32_t r, uint32_t header, uint32_t length_word, bool compare_header) {
  uint8_t own[8];
  if (!gread(g, uint64_t(r) - 8, 8, own)) {
    return fail("texture record at %lX is outside what was read", (unsigned long)r);
  }
  if (be32(own) != length_word || (compare_header && be32(own + 4) != header)) {
    return fail("texture record %lX: its own words differ from the table (not the standard velmarex set)",
                (unsigned long)r);
  }
  if (!header_usable(header, length_word)) {
    return fail("texture record %08lX: unexpected header", (unsigned long)header);
  }
  r3d_tex_header_t t = r3d_tex_header_decode(header);
  uint32_t texels = t.w * t.h;
  auto* raw = reinterpret_cast<uint8_t*>(b->scratch);
  if (!gread(g, r, 2ull * texels, raw)) {
    return fail("texture record at %lX runs outside what was read", (unsigned long)r);
  }
  for (uint32_t i = 0; i < texels; i += 2) {
    uint16_t first = uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]);
    uint16_t second = uint16_t(raw[2 * i + 2] << 8 | raw[2 * i + 3]);
    b->scratch[i] = second;
    b->scratch[i + 1] = first;
  }
  untile(b, (header & 0x3F) * 32, ((header >> 7) & 0x1F) * 32, t.w, t.h);
  return true;
}

// Polygons from the first word: a polygon is 7 header words and 4 per new
// vertex; a header whose word 6 is 0, or a polygon with word 1 bit 2 set,
// ends the model. The count, and where the walk stopped.
uint32_t walk_polygons(const uint8_t* words, uint32_t n, uint64_t* end) {
  uint64_t f = 0;
  uint32_t count = 0;
  while (f + 7 <= n) {
    uint32_t w0 = le32(words + 4 * f), w1 = le32(words + 4 * (f + 1)), w6 = le32(words + 4 * (f + 6));
    if (w6 == 0) break;
    int vertices = (w0 & 0x40) ? 4 : 3;
    int reused = std::popcount(w0 & 0xF);
    f += uint64_t(7 + 4 * (vertices - reused));
    count++;
    if (w1 & 4) break;
  }
  *end = f;
  return count;
}

bool model(build* b, group* g, int p, bool big_endian) {
  const halvex_part_row& row = k_hlx_part_rows[p];
  uint8_t* words = b->pack + b->part_at[p];
  if (!gread(g, halvex_part_address(row), 4ull * row.words, words)) {
    return fail("model %s is outside what was read", row.name);
  }
  for (uint32_t i = 0; i < row.words; i++) {
    uint8_t* w = words + 4 * i;
    put_le32(w, big_endian ? be32(w) : le32(w));
  }
  uint64_t end;
  uint32_t count = walk_polygons(words, row.words, &end);
  if (count != row.polygons || end != row.words) {
    return fail("model %s does not decode as a Halvex part (%lu polygons)", row.name, (unsigned long)count);
  }
  return true;
}

bool add_part_windows(group* g, halvex_group_id id) {
  for (const halvex_part_row& row : k_hlx_part_rows) {
    if (row.group != id) continue;
    uint64_t at = halvex_part_address(row);
    if (!win_add(g, at, at + 4ull * row.words)) return fail("out of memory");
  }
  return true;
}

bool crom_textures(build* b, group* g) {
  entry list0[k_list_limit];
  int n0 = list_entries(g, 0, list0);
  b->list5_n = list_entries(g, 5, b->list5);
  if (n0 != int(k_list0_entries) || b->list5_n < int(k_list5_min)) {
    return fail("the texture table is not the velmarex one");
  }
  for (uint32_t i = 0; i < k_list0_entries; i++) {
    const entry& e = list0[i];
    if (e.w0 < k_entry_floor) return fail("texture table entry %u is out of range", i);
    if (!record(b, g, e.w0 + k_crom_record_bias, e.w1, e.w2, true)) return false;
  }
  return true;
}

bool crom_step(build* b) {
  group g = make_group(halvex_chips()->crom1, k_hlx_group_chips, true);
  bool ok = (win_add(&g, k_table_at, k_table_end) && win_add(&g, 0, k_records_end)) || fail("out of memory");
  ok = ok && add_part_windows(&g, k_hlx_crom) && grp_load(b->zip, b->handle, &g) && crom_textures(b, &g);
  for (int p = 0; p < k_hlx_parts && ok; p++) {
    if (k_hlx_part_rows[p].group == k_hlx_crom) ok = model(b, &g, p, true);
  }
  grp_free(&g);
  return ok;
}

bool crom3_step(build* b) {
  group g = make_group(halvex_chips()->crom3, k_hlx_group_chips, true);
  bool ok = true;
  for (uint32_t i = 0; i < 2 && ok; i++) {
    uint32_t first = b->list5[k_crom3_first_entry + i].w0;
    ok = first >= k_entry_floor &&
         win_add(&g, uint32_t(first + k_crom3_window_bias), uint32_t(first + k_crom3_window_end));
    if (!ok) fail("texture table entry %u is out of range", i);
  }
  ok = ok && grp_load(b->zip, b->handle, &g);
  for (uint32_t i = 0; i < 2 && ok; i++) {
    const entry& e = b->list5[k_crom3_first_entry + i];
    ok = record(b, &g, e.w0 + k_crom3_record_bias, k_crom3_headers[i], e.w2, false);
  }
  grp_free(&g);
  return ok;
}

bool vrom_step(build* b) {
  group g = make_group(halvex_chips()->vromc, k_hlx_vrom_chips, false);
  bool ok = add_part_windows(&g, k_hlx_vrom) && grp_load(b->zip, b->handle, &g);
  for (int p = 0; p < k_hlx_parts && ok; p++) {
    if (k_hlx_part_rows[p].group == k_hlx_vrom) ok = model(b, &g, p, false);
  }
  grp_free(&g);
  return ok;
}

uint32_t pack_crc(const uint8_t* pack, uint64_t n) { return ~crc_update(0xFFFFFFFFu, pack, n); }

void report_failure(const char* path) {
  std::snprintf(g_report, sizeof g_report, "halvex: %s: %s: the latch does nothing\n", path,
                g_err[0] ? g_err : "not built");
  kt_log_write("%s", g_report);
}

}  // namespace

uint8_t* kaltorrecomp_halvex_build_pack(const kaltorrecomp_halvex_zip_ops* zip, const char* path, uint64_t* length) {
  auto started = std::chrono::steady_clock::now();
  g_err[0] = 0;
  g_report[0] = 0;
  g_peak = g_cur.load();  // a pack still held from an earlier build stays counted
  crc_table();
  if (length) *length = 0;
  if (!path) path = "";
  if (!halvex_chips_filled(halvex_chips())) {
    fail("this build's velmarex chip table (the chips' member names and CRC-32s) is not filled in");
    report_failure(path);
    return nullptr;
  }
  build b{};
  b.zip = zip;
  b.handle = zip && zip->open ? zip->open(path) : nullptr;
  if (!b.handle) {
    std::snprintf(g_report, sizeof g_report,
                  "halvex: %s: cannot be opened (put the standard velmarex romset next to the exe as "
                  "velmarex.zip): the latch does nothing\n",
                  path);
    kt_log_write("%s", g_report);
    return nullptr;
  }
  bool ok = write_layout(&b) && crom_step(&b) && crom3_step(&b) && vrom_step(&b);
  mem_give(b.scratch, k_scratch_texels * sizeof(uint16_t));
  zip->close(b.handle);
  if (!ok) {
    mem_give(b.pack, b.length);
    report_failure(path);
    return nullptr;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  kt_log_write("halvex: built the pack from %s: %d parts, %d textures, %llu bytes, CRC-32 %08X, peak %llu KB "
               "of working memory, %.2f s\n",
               path, k_hlx_parts, k_hlx_textures, (unsigned long long)b.length, pack_crc(b.pack, b.length),
               (unsigned long long)(g_peak.load() / 1024), seconds);
  if (length) *length = b.length;
  return b.pack;
}

void kaltorrecomp_halvex_free_pack(uint8_t* pack) { mem_give(pack, halvex_built_length()); }

const char* halvex_build_report() { return g_report; }
void halvex_build_cancel(int cancel) { g_cancel = cancel; }

void halvex_build_memory(uint64_t* current, uint64_t* peak) {
  if (current) *current = g_cur.load();
  if (peak) *peak = g_peak.load();
}
