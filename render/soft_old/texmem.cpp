// The older renderer's texture memory. Uploads and state loads run on the
// main thread, never while raster threads fetch: the field driver runs its
// bands after the field's uploads.
#include "render/soft_old/texmem.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/soft_old/walk.h"
#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "runtime/core/xout.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"

namespace {

uint16_t* g_sheet;
// One flag per texel, set by put(). It lets sample_level tell a texel that was never uploaded from
// one whose value is 0.
uint8_t* g_sheet_set;
// Bytes of the FIFO at the last read; used only to notice that it has grown.
uint64_t g_fifo_seen;
uint32_t g_tex_uploads;
// Byte order of the units read by upload_source: 1 only while r3dref_vrom_texture uploads. Left at
// 1, it would swap the bytes of every FIFO texture.
int g_src_be;
uint32_t g_trace_entries;
bool g_dumped;

// Must stay a power of two, since rows are wrapped with k_page_rows - 1 as a mask.
constexpr uint32_t k_page_rows = 1024;
// The folder of the diagnostic dumps, in the working folder: the asset
// dump's too.
constexpr char k_tex_dump_folder[] = "dump";
constexpr uint32_t k_trace_entries = 12;

// Tile unit of texel (c, r) of a 16-bit tile is k_tile16[8r + (c ^ 1)].
constexpr uint8_t k_tile16[64] = {0,  1,  4,  5,  8,  9,  12, 13, 2,  3,  6,  7,  10, 11, 14, 15,
                                  16, 17, 20, 21, 24, 25, 28, 29, 18, 19, 22, 23, 26, 27, 30, 31,
                                  32, 33, 36, 37, 40, 41, 44, 45, 34, 35, 38, 39, 42, 43, 46, 47,
                                  48, 49, 52, 53, 56, 57, 60, 61, 50, 51, 54, 55, 58, 59, 62, 63};
// Row r of an 8-bit tile takes units k_tile8[4r .. 4r + 3], each holding two
// texels, the even column's in its high byte.
constexpr uint8_t k_tile8[32] = {1,  3,  5,  7,  0,  2,  4,  6,  9,  11, 13, 15, 8,  10, 12, 14,
                                 17, 19, 21, 23, 16, 18, 20, 22, 25, 27, 29, 31, 24, 26, 28, 30};

struct upload_source {
  const uint8_t* data;
  uint64_t units;  // whole 16-bit units
  uint16_t unit(uint64_t k) const {
    const uint8_t* p = data + 2 * k;
    return g_src_be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
  }
};

struct level_place {
  uint32_t column, row;  // sheet position of the level's texel (0, 0)
  uint32_t row_base;     // the page's first row
};

// Rows wrap within their page and columns within the sheet: in page 1, level row 2040 plus 10
// lands on row 1026. value must be 0 in the bits of keep_mask, as the two are ORed.
void put(const level_place& at, uint32_t c, uint32_t r, uint16_t value, uint16_t keep_mask) {
  uint32_t row = at.row_base + ((at.row - at.row_base + r) & (k_page_rows - 1));
  uint32_t index = row * k_sheet_side + ((at.column + c) & (k_sheet_side - 1));
  g_sheet[index] = uint16_t((g_sheet[index] & keep_mask) | value);
  g_sheet_set[index] = 1;
}

void tile16(const upload_source& src, uint64_t first, const level_place& at, uint32_t tc, uint32_t tr) {
  for (uint32_t r = 0; r < 8; r++)
    for (uint32_t c = 0; c < 8; c++) put(at, tc + c, tr + r, src.unit(first + k_tile16[8 * r + (c ^ 1)]), 0);
}

void tile8(const upload_source& src, uint64_t first, const level_place& at, uint32_t tc, uint32_t tr, bool low,
           bool high) {
  // Keeps the byte this upload does not address, so two 8-bit textures can share the same texels.
  // With only low set, unit AB12 puts AB and 12 into the low bytes of two neighbouring columns.
  uint16_t keep = uint16_t((low ? 0 : 0x00FF) | (high ? 0 : 0xFF00));
  for (uint32_t r = 0; r < 8; r++) {
    for (uint32_t k = 0; k < 4; k++) {
      uint16_t unit = src.unit(first + k_tile8[4 * r + k]);
      for (uint32_t half = 0; half < 2; half++) {
        uint16_t v = half == 0 ? uint16_t(unit >> 8) : uint16_t(unit & 0xFF);
        uint16_t value = uint16_t((low ? v : 0) | (high ? v << 8 : 0));
        put(at, tc + 2 * k + half, tr + r, value, keep);
      }
    }
  }
}

struct upload_header {
  uint32_t x, y, width, height, page, kind;
  bool low, high, texels16;
};

// Positions come in steps of 32 texels and sizes as powers of two from 32. Header 00824081 gives x
// 32, y 32, 64 x 64, page 0, 16-bit texels and kind 0.
upload_header decode_header(uint32_t h) {
  upload_header u;
  u.x = (h & 0x3F) * 32;
  u.y = ((h >> 7) & 0x1F) * 32;
  u.width = 32u << ((h >> 14) & 7);
  u.height = 32u << ((h >> 17) & 7);
  u.page = (h >> 20) & 1;
  u.low = (h >> 21) & 1;
  u.high = (h >> 22) & 1;
  u.texels16 = (h >> 23) & 1;
  u.kind = h >> 24;
  return u;
}

// The size fields can encode up to 4096, so the limit of 1024 is a real check. Kinds 0 and 1 need
// all of level 0; kind 2 skips that level, and upload_level stops where its data ends.
bool refused(const upload_header& u, uint64_t length) {
  if (!g_sheet || u.width > 1024 || u.height > 1024) return true;
  if (u.x + u.width > k_sheet_side || u.y + u.height > k_page_rows || u.kind > 2) return true;
  uint64_t need = uint64_t(u.width) * u.height * (u.texels16 ? 2 : 1);
  return u.kind <= 1 && length < need;
}

// Writes one level's tiles from unit *next on; false when the data ran out
// inside it.
bool upload_level(const upload_header& u, const upload_source& src, uint32_t level, uint64_t* next) {
  const uint32_t w = u.width >> level, h = u.height >> level;
  // Each level starts halfway through the space left by the one before: rows of level 1 begin at
  // 512 and of level 2 at 768, so y 32 becomes row 528 in level 1. sample_level computes the same
  // place and must change along with this.
  const level_place at{k_sheet_side - (k_sheet_side >> level) + (u.x >> level),
                       u.page * k_page_rows + k_page_rows - (k_page_rows >> level) + (u.y >> level),
                       u.page * k_page_rows};
  const uint64_t tile_units = u.texels16 ? 64 : 32;
  // An 8-bit upload that names neither byte writes nothing, but its tiles are still stepped over.
  const bool writes = u.texels16 || u.low || u.high;
  for (uint32_t tr = 0; tr < h; tr += 8) {
    for (uint32_t tc = 0; tc < w; tc += 8) {
      // *next never passes src.units, so the subtraction cannot wrap. Tiles written before the
      // data ran out stay in the sheet.
      if (src.units - *next < tile_units) return false;
      if (u.texels16) {
        tile16(src, *next, at, tc, tr);
      } else if (writes) {
        tile8(src, *next, at, tc, tr, u.low, u.high);
      }
      *next += tile_units;
    }
  }
  return true;
}

bool trace_on() { return kt_switch_set(kt_sw::KT_TEX_TRACE) != 0; }

}  // namespace

// Can be called again at any time: existing memory is kept and a failed half is tried anew. calloc
// leaves every texel marked as not uploaded.
int r3dref_texmem_ensure() {
  if (!g_sheet) g_sheet = static_cast<uint16_t*>(std::calloc(k_sheet_texels, sizeof(uint16_t)));
  if (!g_sheet_set) g_sheet_set = static_cast<uint8_t*>(std::calloc(k_sheet_texels, 1));
  return g_sheet && g_sheet_set;
}

uint16_t* r3dref_sheet() { return g_sheet; }
uint8_t* r3dref_sheet_set() { return g_sheet_set; }

void upload_texture(uint32_t header, const uint8_t* data, uint64_t length) {
  const upload_header u = decode_header(header);
  if (refused(u, length) || !g_sheet_set) return;
  // Halving the length drops an odd last byte.
  const upload_source src{data, length / 2};
  uint64_t next = 0;
  // Kind 0 loads level 0 and the smaller ones after it, kind 1 level 0 alone, and kind 2 starts at
  // level 1. next carries on from level to level, as their data lie back to back.
  for (uint32_t level = u.kind == 2 ? 1 : 0;; level++) {
    bool whole = upload_level(u, src, level, &next);
    if (!whole || next >= src.units || u.kind == 1) break;
    // Tiles are 8 x 8, so no level with a shorter side is loaded: 64 x 32 ends after level 2,
    // which is 16 x 8.
    if ((u.width >> (level + 1)) < 8 || (u.height >> (level + 1)) < 8) break;
  }
  g_tex_uploads++;
}

// Each entry is a length word, a header word and the texel data, the words little-endian. Reading
// stops at the first entry that is malformed or not yet complete.
void r3dref_parse_queue(const uint8_t* bytes, uint64_t used) {
  uint64_t at = 0;
  while (used - at >= 8) {
    const uint32_t length = rd32le(bytes + at), header = rd32le(bytes + at + 4);
    if (length < 4) break;
    // Half the length, rounded to whole 32-bit words: a length of 100 gives 50, and so an entry of
    // 52 bytes.
    const uint64_t entry = 4 * uint64_t(((length >> 1) + 2) >> 2);
    // An entry below 8 bytes would make entry - 8 wrap around. The check also keeps at within
    // used, which the loop's subtraction relies on.
    if (entry > used - at || entry < 8) break;
    if (g_trace_entries < k_trace_entries && trace_on()) {
      g_trace_entries++;
      kt_log_write("[tex] entry at %u: len %u -> %u words, header %08X%s\n", unsigned(at), length,
                   unsigned(entry / 4), header, "");
    }
    upload_texture(header, bytes + at + 8, entry - 8);
    at += entry;
  }
  if (trace_on()) {
    kt_log_write("[tex] fifo %u bytes, %u uploads so far%s\n", unsigned(used), g_tex_uploads,
                 at < used ? " (a partial entry left)" : "");
  }
}

void r3dref_feed_queue() {
  uint64_t used = 0;
  const uint8_t* fifo = bus_texfifo(&used, nullptr);
  if (!fifo || used <= g_fifo_seen) return;
  // Parsing begins at the start of the FIFO again, so an entry that was incomplete last time is
  // now read whole; earlier entries are uploaded and counted once more.
  r3dref_parse_queue(fifo, used);
  g_fifo_seen = used;
}

// The runtime empties the FIFO right after this; the count seen follows it
// back to 0, so the next flush's entries (however few bytes) are read too.
void r3dref_fifo_flush() {
  if (!r3dref_texmem_ensure()) return;
  r3dref_feed_queue();
  g_fifo_seen = 0;
}

// r1 has the same layout as a FIFO header; r2 is only traced.
void r3dref_vrom_texture(uint32_t r0, uint32_t r1, uint32_t r2) {
  if (kt_switch_set(kt_sw::KT_VROMTEX_TRACE)) {
    kt_log_write("[vromtex] load addr %08X header %08X ctrl %08X\n", r0, r1, r2);
  }
  uint64_t size = 0;
  const uint8_t* vrom = bus_vrom(&size);
  if (!vrom || size == 0 || !r3dref_texmem_ensure()) return;
  // r0 counts 32-bit words, so 100 hex is byte 400 hex, and addresses past the end wrap. The data
  // itself does not wrap: it stops at the end of the VROM.
  const uint64_t start = (uint64_t(r0) * 4) % size;
  g_src_be = 1;
  upload_texture(r1, vrom + start, size - start);
  g_src_be = 0;
}

// Turns a raw 16-bit texel into ARGB. Five-bit channels repeat their top bits (16 becomes 132) and
// four-bit ones are multiplied by 17 (8 becomes 136), so the highest value reaches 255.
uint32_t texel_argb(uint32_t format, uint16_t t, int flag) {
  auto grey = [](uint32_t a, uint32_t g) { return a << 24 | g << 16 | g << 8 | g; };
  auto wide5 = [](uint32_t v) { return (v << 3) | (v >> 2); };
  switch (format & 7) {
    case 0: {
      // In this format a set top bit means transparent.
      uint32_t a = (t & 0x8000) ? 0 : 255;
      return a << 24 | wide5((t >> 10) & 31) << 16 | wide5((t >> 5) & 31) << 8 | wide5(t & 31);
    }
    case 1:
    case 2:
      // Formats 1 and 2 read the low byte, with alpha in its upper half. Formats 3 and 4 read the
      // high byte, and 4 has alpha in the lower half.
      return grey(((t >> 4) & 15) * 17, (t & 15) * 17);
    case 3:
      return grey(((t >> 12) & 15) * 17, ((t >> 8) & 15) * 17);
    case 4:
      return grey(((t >> 8) & 15) * 17, ((t >> 12) & 15) * 17);
    case 5:
    case 6: {
      uint32_t g = (format == 5) ? (t & 0xFF) : uint32_t(t >> 8);
      // With the flag set, full white is the transparent colour of the formats without alpha.
      return flag && g == 255 ? 0x00FFFFFFu : grey(255, g);
    }
    default:
      // Four bits each of red, green, blue and alpha from the top: F08C gives 255, 0, 136 and
      // alpha 204.
      return ((t >> 12) & 15) * 17 << 16 | ((t >> 8) & 15) * 17 << 8 | ((t >> 4) & 15) * 17 |
             (t & 15) * 17 << 24;
  }
}

namespace {

// size must be a power of two. The bit u & size marks every second repeat, which mirroring runs
// backwards: with size 8, 9 becomes 6. Negative coordinates work through unsigned wrap-around, so
// -1 becomes 7, or 0 when mirrored.
uint32_t wrap(uint32_t u, uint32_t size, bool mirror) {
  const uint32_t mask = size - 1;
  return mirror && (u & size) ? (~u & mask) : (u & mask);
}

uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

}  // namespace

int64_t sample_level(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t page, uint32_t format,
                     int flag, uint32_t mirror, double u, double v, uint32_t level) {
  if (!g_sheet) return -1;
  // A size of 0 counts as 32.
  const uint32_t w = (width ? width : 32) >> level, h = (height ? height : 32) >> level;
  const double scale = double(1u << level);
  // Texel centres lie at half coordinates, so u = 0.5 at level 0 hits column 0 exactly, with no
  // share of column 1.
  const double s = u / scale - 0.5, t = v / scale - 0.5;
  const int32_t i0 = kt_sat_i32(std::floor(s)), j0 = kt_sat_i32(std::floor(t));
  const uint32_t fs = uint32_t(kt_sat_i32((s - double(i0)) * 256.0));
  const uint32_t ft = uint32_t(kt_sat_i32((t - double(j0)) * 256.0));
  // Bit 1 of mirror (value 2) applies to columns and bit 0 to rows.
  const uint32_t cols[2] = {wrap(uint32_t(i0), w, mirror & 2), wrap(uint32_t(i0) + 1, w, mirror & 2)};
  const uint32_t rows[2] = {wrap(uint32_t(j0), h, mirror & 1), wrap(uint32_t(j0) + 1, h, mirror & 1)};
  const uint32_t col_base = k_sheet_side - (k_sheet_side >> level) + (x >> level);
  const uint32_t row_base = k_page_rows - (k_page_rows >> level) + ((y & (k_page_rows - 1)) >> level);
  uint32_t texel[4];
  for (int k = 0; k < 4; k++) {
    const uint32_t col = (col_base + cols[k & 1]) & (k_sheet_side - 1);
    const uint32_t row = (page & 1) * k_page_rows + ((row_base + rows[k >> 1]) & (k_page_rows - 1));
    const uint32_t index = row * k_sheet_side + col;
    // One texel of the four that was never uploaded fails the whole sample; fetch() then falls
    // back to level 0 or reports it missing.
    if (g_sheet_set && !g_sheet_set[index]) return -1;
    texel[k] = texel_argb(format, g_sheet[index], flag);
  }
  // Transparent texels take the colour of the most opaque one, so the
  // filter does not bleed their (meaningless) colour into the edge.
  if ((texel[0] & texel[1] & texel[2] & texel[3]) >> 24 != 0xFF) {
    int best = 0;
    for (int k = 1; k < 4; k++)
      if ((texel[k] >> 24) > (texel[best] >> 24)) best = k;
    for (int k = 0; k < 4; k++)
      if ((texel[k] >> 24) < (texel[best] >> 24)) texel[k] = (texel[k] & 0xFF000000u) | (texel[best] & 0xFFFFFF);
  }
  // The weights add up to 65536, which the shift by 16 removes after rounding. fs 64 and ft 128
  // give 24576, 8192, 24576 and 8192.
  const uint32_t weight[4] = {(256 - fs) * (256 - ft), fs * (256 - ft), (256 - fs) * ft, fs * ft};
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t sum = 0;
    for (int k = 0; k < 4; k++) sum += channel(texel[k], shift) * weight[k];
    out |= ((sum + 0x8000) >> 16) << shift;
  }
  return out;
}

// Refusing separators and ".." keeps the dump inside its folder.
int r3dref_dump_name_ok(const char* name) {
  return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

int r3dref_tex_dump(uint64_t field) {
  const char* name = kt_switch_text(kt_sw::KT_TEX_DUMP);
  if (!name || g_dumped || !g_sheet) return 0;
  int32_t from = 0;
  if (kt_switch_number(kt_sw::KT_TEX_DUMP_AT, &from) && field < uint64_t(from < 0 ? 0 : from)) return 0;
  // Set before the name and folder are checked, so a failed attempt is logged once and not in
  // every field.
  g_dumped = true;
  if (!r3dref_dump_name_ok(name)) {
    kt_log_write("[r3dref] KT_TEX_DUMP takes a file name without folders: \"%s\" not written\n", name);
    return 0;
  }
  if (::mkdir(k_tex_dump_folder, 0777) != 0 && errno != EEXIST) {
    kt_log_write("[r3dref] the folder %s cannot be made: %s\n", k_tex_dump_folder, std::strerror(errno));
    return 0;
  }
  const std::string path = std::string(k_tex_dump_folder) + "/" + name;
  if (kt_out_file_bytes(path.c_str(), g_sheet, k_sheet_texels * sizeof(uint16_t)) != 0) return 0;
  kt_log_write("[r3dref] texture memory written to %s at field %llu\n", path.c_str(), (unsigned long long)field);
  return 1;
}

uint32_t r3dref_tex_uploads() { return g_tex_uploads; }
uint64_t r3dref_fifo_seen() { return g_fifo_seen; }

void r3dref_state(kt_state_stream* s) {
  if (!r3dref_texmem_ensure()) {
    kt_log_write("[r3dref] out of memory for the texture memory's state\n");
    kt_state_fail(s);
    return;
  }
  // The order and sizes of these four calls are the layout of the saved state; changing them makes
  // existing states unreadable. Both buffers must exist first, hence the check above.
  kt_state_io(s, g_sheet, k_sheet_texels * sizeof(uint16_t));
  kt_state_io(s, g_sheet_set, k_sheet_texels);
  kt_state_io(s, &g_fifo_seen, sizeof g_fifo_seen);
  kt_state_io(s, &g_tex_uploads, sizeof g_tex_uploads);
}

// Pointers handed out by r3dref_sheet and r3dref_sheet_set are dead after this, so no raster
// thread may still be sampling. Until memory is allocated again, sample_level returns -1.
void r3dref_texmem_reset() {
  std::free(g_sheet);
  std::free(g_sheet_set);
  g_sheet = nullptr;
  g_sheet_set = nullptr;
  g_fifo_seen = 0;
  g_tex_uploads = 0;
  g_src_be = 0;
  g_trace_entries = 0;
  g_dumped = false;
}
