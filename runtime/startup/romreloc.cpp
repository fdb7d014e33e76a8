// Program relocation. Owns the table pointer in use and the ranges' order by
// source offset, which the source-to-destination lookup searches. Nothing
// touches the image until the rebuilt block has passed every CRC-32 check.
#include "runtime/startup/romreloc.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/log.h"

namespace {

const romreloc_tables* g_tables = &romreloc_std_tables;
// Range indices sorted by source offset, and the tables they were built for.
std::vector<uint32_t> g_order;
// Null never equals g_tables, which is set from the start, so the first lookup builds the order.
const romreloc_tables* g_order_for = nullptr;

constexpr uint32_t k_opcode_branch = 18;  // b, ba, bl, bla
// Both displacement masks leave out the two lowest bits, which hold the absolute and link flags of
// a PowerPC branch. Displacements are therefore multiples of 4.
constexpr uint32_t k_disp_branch = 0x03FFFFFC;
constexpr uint32_t k_disp_conditional = 0x0000FFFC;

const char* const k_does_not_fit = "romset: relocation: the map does not fit the program image\n";

bool has_tables(const romreloc_tables* t) { return t->ranges != nullptr && t->range_count > 0; }

// With no tables the loop never runs and the order stays empty, so map_std answers -1 for every
// offset.
void build_order() {
  const romreloc_tables* t = g_tables;
  g_order.clear();
  for (uint32_t i = 0; has_tables(t) && i < t->range_count; i++) {
    // Insertion sort: 50 rows, and equal sources keep table order.
    size_t at = g_order.size();
    g_order.push_back(i);
    // The strict comparison stops at an equal source, which keeps the later row behind the earlier
    // one.
    while (at > 0 && t->ranges[g_order[at - 1]].src > t->ranges[i].src) {
      g_order[at] = g_order[at - 1];
      at--;
    }
    g_order[at] = i;
  }
  g_order_for = t;
}

// The sums are 64-bit so that a 32-bit offset near the top cannot wrap: 0xFFFFFFFC + 4 gives
// 0x100000000, which fails against the block size.
bool inside(uint64_t offset, uint64_t length, uint64_t start, uint64_t span) {
  return offset >= start && offset + length <= start + span;
}

// Guest words are big-endian. Building them byte by byte works on any host byte order and at
// unaligned offsets.
uint32_t get_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The range whose destination span holds the offset (ranges are sorted by
// destination), or null.
const romreloc_range* range_at_destination(uint32_t offset) {
  const romreloc_tables* t = g_tables;
  uint32_t lo = 0, hi = t->range_count;
  // The search ends with lo at the first range that starts above the offset, so the candidate is
  // the one before it. An offset in a gap past that candidate's end gives null.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t->ranges[mid].dst <= offset) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  const romreloc_range* r = &t->ranges[lo - 1];
  return uint64_t(offset) < uint64_t(r->dst) + r->length ? r : nullptr;
}

// The layout's copy: fills, then ranges, all inside the block.
bool copy_layout(const uint8_t* source, uint8_t* dest) {
  const romreloc_tables* t = g_tables;
  // Fills are written first, so where a range overlaps a fill the range's bytes stay.
  for (uint32_t i = 0; i < t->fill_count; i++) {
    const romreloc_fill& f = t->fills[i];
    if (!inside(f.dst, f.length, 0, k_rr_block_size)) return false;
    std::memset(dest + f.dst, int(f.byte & 0xFF), f.length);
  }
  for (uint32_t i = 0; i < t->range_count; i++) {
    const romreloc_range& r = t->ranges[i];
    if (!inside(r.dst, r.length, 0, k_rr_block_size) ||
        !inside(r.src, r.length, 0, k_rr_block_size)) {
      return false;
    }
    std::memcpy(dest + r.dst, source + r.src, r.length);
  }
  return true;
}

bool fix_pointers(uint8_t* dest) {
  const romreloc_tables* t = g_tables;
  // Block offsets equal guest addresses, so the stored pointer goes into map_std as it is. Each
  // offset may be listed once only: a second pass would map a value that has already moved.
  for (uint32_t i = 0; i < t->fix_pointer_count; i++) {
    uint32_t at = t->fix_pointer[i];
    if (!inside(at, 4, 0, k_rr_block_size)) {
      kt_log_write("%s", k_does_not_fit);
      return false;
    }
    int32_t target = map_std(get_be32(dest + at));
    if (target < 0) {
      kt_log_write("romset: relocation: pointer at 0x%05X has no target\n", at);
      return false;
    }
    put_be32(dest + at, uint32_t(target));
  }
  return true;
}

// Each branch keeps its opcode, condition, absolute and link bits; only the
// displacement is recomputed from where the branch and its target moved.
bool fix_branches(uint8_t* dest) {
  const romreloc_tables* t = g_tables;
  for (uint32_t i = 0; i < t->fix_branch_count; i++) {
    uint32_t at = t->fix_branch[i];
    const romreloc_range* r =
        inside(at, 4, 0, k_rr_block_size) ? range_at_destination(at) : nullptr;
    if (!r) {
      kt_log_write("%s", k_does_not_fit);
      return false;
    }
    // The displacement still refers to the old layout, so the branch's old position is needed.
    // With dst 0x2000 and src 0x1000, a branch at 0x2010 came from 0x1010.
    uint32_t source_at = at - r->dst + r->src;
    uint32_t ins = get_be32(dest + at);
    bool unconditional = ins >> 26 == k_opcode_branch;
    uint32_t field = unconditional ? k_disp_branch : k_disp_conditional;
    // Sign extension. The 26-bit field is shifted up until its sign bit is bit 31, then back down:
    // 0x03FFFFFC becomes 0xFFFFFF00, then -4. The 16-bit field gets its sign from int16_t.
    int32_t disp = unconditional ? int32_t((ins & field) << 6) >> 6 : int32_t(int16_t(ins & field));
    int32_t target = map_std(source_at + uint32_t(disp));
    if (target < 0) {
      kt_log_write("%s", k_does_not_fit);
      return false;
    }
    // Unsigned wraparound gives backward branches their two's complement form: target 0x2000 from
    // 0x2010 is 0xFFFFFFF0, stored as 0xFFF0 in a conditional branch. The mask drops higher bits
    // without a range check, so check_crcs has to judge the result.
    uint32_t new_disp = uint32_t(target) - at;
    put_be32(dest + at, (ins & ~field) | (new_disp & field));
  }
  return true;
}

// Ranges go first so that the log can name the one that differs. The block's CRC then also covers
// the fills and any bytes no range holds.
bool check_crcs(const uint8_t* dest) {
  const romreloc_tables* t = g_tables;
  for (uint32_t i = 0; i < t->range_count; i++) {
    const romreloc_range& r = t->ranges[i];
    uint32_t crc = uint32_t(crc32(0L, dest + r.dst, r.length));
    if (crc != r.crc) {
      kt_log_write(
          "romset: the standard vorn program does not relocate: range %u at 0x%05X rebuilt to CRC "
          "%08X, expected %08X\n",
          i, r.dst, crc, r.crc);
      return false;
    }
  }
  uint32_t crc = uint32_t(crc32(0L, dest, k_rr_block_size));
  if (crc != t->block_crc) {
    kt_log_write(
        "romset: the standard vorn program does not relocate: block rebuilt to CRC %08X, expected "
        "%08X\n",
        crc, t->block_crc);
    return false;
  }
  return true;
}

}  // namespace

// ---- lookups ---------------------------------------------------------------

int romreloc_std_chips_ok(const uint32_t crcs[k_rr_program_chips]) {
  if (!has_tables(g_tables)) return 0;
  for (int i = 0; i < k_rr_program_chips; i++) {
    if (crcs[i] != g_tables->chip_crcs[i]) return 0;
  }
  return 1;
}

int32_t map_std(uint32_t offset) {
  // Compares addresses only, so tables edited in place are not noticed here.
  if (g_order_for != g_tables) build_order();
  const romreloc_tables* t = g_tables;
  // The last range (by source) that starts at or below the offset.
  size_t lo = 0, hi = g_order.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (t->ranges[g_order[mid]].src <= offset) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return -1;
  const romreloc_range& r = t->ranges[g_order[lo - 1]];
  if (uint64_t(offset) >= uint64_t(r.src) + r.length) return -1;
  // With src 0x1000, length 0x100 and dst 0x3000, offset 0x1010 gives 0x3010, while 0x1100 is one
  // past the end and gives -1.
  return int32_t(offset - r.src + r.dst);
}

// ---- the rebuild -----------------------------------------------------------

int romreloc_std_apply(uint8_t* image, uint64_t size) {
  if (image == nullptr || size < uint64_t(k_rr_block_offset) + k_rr_block_size) {
    kt_log_write("romset: relocation: program image too small\n");
    return 0;
  }
  if (!has_tables(g_tables)) {
    kt_log_write("romset: relocation: this build has no relocation tables\n");
    return 0;
  }
  // Rebuilt even when the order looks current, so the run starts from the tables as they are now.
  build_order();
  uint8_t* source = static_cast<uint8_t*>(std::malloc(k_rr_block_size));
  // Zeroed, so bytes that no fill or range covers have a fixed value in the block's CRC.
  uint8_t* dest = static_cast<uint8_t*>(std::calloc(1, k_rr_block_size));
  bool ok = source != nullptr && dest != nullptr;
  if (!ok) {
    kt_log_write("romset: relocation: out of memory\n");
  } else {
    std::memcpy(source, image + k_rr_block_offset, k_rr_block_size);
    ok = copy_layout(source, dest);
    if (!ok) kt_log_write("%s", k_does_not_fit);
    // The order matters: the fix-ups edit words that copy_layout has placed, and the CRCs are of
    // the fixed bytes. The first failure skips the remaining steps.
    ok = ok && fix_pointers(dest) && fix_branches(dest) && check_crcs(dest);
  }
  if (ok) {
    dest[k_rr_layout_byte_at] = k_rr_layout_byte;
    std::memcpy(image + k_rr_block_offset, dest, k_rr_block_size);
  }
  std::free(source);
  std::free(dest);
  return ok ? 1 : 0;
}

// ---- tests -----------------------------------------------------------------

void romreloc_set_tables(const romreloc_tables* tables) {
  g_tables = tables ? tables : &romreloc_std_tables;
  // Forces a new order on the next lookup, even when the same address is set again with changed
  // contents.
  g_order_for = nullptr;
}
