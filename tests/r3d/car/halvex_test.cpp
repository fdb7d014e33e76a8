// The imported car: the pack's format and reader, the builder over a
// sibling set made here (24 chips of 4 MB written through the inverse of
// the groups' interleave, with a chip table of this test's own), its
// refusals, and the run time: placement, link words, residency in the
// polygon mirror and the private page, the background build and the dump.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "r3d/car/halvex.h"
#include "r3d/front/r3d_game.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_tex.h"
#include "runtime/startup/romset.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using bytes = std::vector<uint8_t>;

// 4 MB, or 4194304 bytes, the length the builder demands of a chip; the refusal cases use one byte
// more and a single byte.
constexpr uint32_t k_chip = 0x400000;
// The texture records start at 109952 and fill the rest: 63 headers of 12 bytes and 269312 texels
// of 2 bytes make 539380, and 109952 + 539380 = 649332.
constexpr uint64_t k_pack_length = 649332;
// Byte offsets of the part headers. The first follows the 32-byte pack header, and a part takes 36
// bytes plus 4 per word: body has 10662 words, so the next part starts at 32 + 36 + 42648 = 42716.
constexpr uint64_t k_part_offsets[9] = {32, 42716, 76540, 82800, 84252, 89876, 91724, 94296, 102124};
constexpr uint64_t k_textures_at = 109952;
// Word addresses in polygon memory, with the next part starting on a multiple of 16 words. Body
// ends at 0xE0000 + 0x29A6 = 0xE29A6, which rounds up to 0xE29B0.
constexpr uint32_t k_placed[9] = {0xE0000, 0xE29B0, 0xE4AB0, 0xE50D0, 0xE5240,
                                  0xE57C0, 0xE5990, 0xE5C10, 0xE63B0};

// The sheet's 8 x 8 tile order, written out here.
constexpr uint8_t k_tile[64] = {
    1,  0,  5,  4,  9,  8,  13, 12, 3,  2,  7,  6,  11, 10, 15, 14, 17, 16, 21, 20, 25, 24,
    29, 28, 19, 18, 23, 22, 27, 26, 31, 30, 33, 32, 37, 36, 41, 40, 45, 44, 35, 34, 39, 38,
    43, 42, 47, 46, 49, 48, 53, 52, 57, 56, 61, 60, 51, 50, 55, 54, 59, 58, 63, 62,
};

// The texel the sibling's texture page 1 holds at (x, y).
uint16_t page_texel(uint32_t x, uint32_t y) { return uint16_t(x * 37 + y * 1009 + 0x1234) ^ uint16_t(y << 7); }

// Put together byte by byte, so neither the alignment of p nor the byte order of the machine
// matters.
uint32_t le32_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16_at(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Model words of n words in p polygons that walk as the car's parts do;
// extra polygons and a word of padding when asked to end early.
std::vector<uint32_t> part_words(uint32_t n, uint32_t p, uint32_t seed) {
  // A polygon takes 7 words and 4 more for a new vertex, so n must be at least 7 p and leave no
  // more than four new vertices per polygon, or the unsigned subtractions wrap. With n = 24 and p
  // = 2, extra is 2: both polygons get one new vertex, 22 words are written and two zeros pad the
  // rest.
  std::vector<uint32_t> words;
  uint32_t extra = (n - 7 * p) / 4;  // new vertices beyond three per polygon header
  uint32_t x = seed * 2654435761u + 7;
  // A xorshift generator, so the same seed gives the same words in every run. The returned word
  // has bit 0 set and is therefore not zero, unlike the padding and the blank chips.
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x | 1;
  };
  for (uint32_t k = 0; k < p; k++) {
    uint32_t fresh = extra / p + (k < extra % p ? 1 : 0);  // 0..4 new vertices
    // Four new vertices need a quad; otherwise triangles and quads alternate with k. What the new
    // vertices do not supply is reused from before.
    uint32_t vertices = fresh == 4 ? 4 : 3 + (k & 1);
    uint32_t reused = vertices - fresh;
    // The random bits that carry structure are cleared first. Bit 6 marks a quad and the low bits
    // hold a run of ones as long as the reused count: a quad with one new vertex reuses three and
    // gets 0x47 in those positions.
    uint32_t w0 = (next() & ~0x4Fu) | (vertices == 4 ? 0x40u : 0) | ((1u << reused) - 1);
    // Bit 2 ends the walk, so it is set in the last polygon and cleared in those before it.
    uint32_t w1 = (next() & ~4u) | (k + 1 == p ? 4u : 0);
    words.push_back(w0);
    words.push_back(w1);
    for (int i = 2; i < 7; i++) words.push_back(next());
    for (uint32_t v = 0; v < 4 * fresh; v++) words.push_back(next());
  }
  while (words.size() < n) words.push_back(0);
  return words;
}

// ---- the sibling set ----------------------------------------------------------------------------

enum group_id { crom, crom3, vrom };

struct texture_source {
  uint32_t x, y, w, h;
};

// 24 chips in three groups, filled through the inverse of the interleave.
struct sibling_set {
  // names and chips share one index: 0 to 3 are crom, 4 to 7 crom3 and 8 to 23 vrom. put, seal and
  // the constructor all rely on that order.
  std::vector<std::string> names;
  std::vector<bytes> chips;
  // Its rows point at the strings in names, so the table belongs to this object and to no copy of
  // it.
  halvex_chip_table table{};
  std::vector<std::vector<uint32_t>> models;

  sibling_set() {
    for (int c = 0; c < 24; c++) {
      names.push_back(std::string(c < 4 ? "hx_c1_" : c < 8 ? "hx_c3_" : "hx_v_") + std::to_string(c) + ".bin");
      chips.emplace_back(k_chip, 0);
    }
  }
  // Leaves the table out of the copy and seals again. A copied table would keep pointing at the
  // other set's names, which may be gone before this one.
  sibling_set(const sibling_set& other) : names(other.names), chips(other.chips), models(other.models) {
    seal();
  }

  // Turns a group address into a chip and an offset. Two neighbouring bytes share a chip, and the
  // CROM groups exchange them. Address 11 in crom: 11 / 8 * 2 = 2, the odd byte goes first, and 11
  // % 8 / 2 = 1, so it is byte 2 of chip 1. Address 37 in vrom is byte 3 of chip 10.
  void put(group_id g, uint64_t a, uint8_t v) {
    uint32_t count = g == vrom ? 16 : 4, interleave = 2 * count;
    bool swap = g != vrom;
    uint32_t first = g == crom ? 0 : g == crom3 ? 4 : 8;
    uint32_t odd = uint32_t(a & 1);
    uint64_t at = a / interleave * 2 + (swap ? 1 - odd : odd);
    // at() throws on an offset past the chip, so a wrong address ends the test instead of writing
    // over other memory.
    chips[first + (a % interleave) / 2].at(at) = v;
  }
  void put_be32(group_id g, uint64_t a, uint32_t v) {
    for (int i = 0; i < 4; i++) put(g, a + i, uint8_t(v >> (24 - 8 * i)));
  }
  void put_le32(group_id g, uint64_t a, uint32_t v) {
    for (int i = 0; i < 4; i++) put(g, a + i, uint8_t(v >> (8 * i)));
  }
  // A texture record at r: its length word and header before it, then the
  // tiled texels with the two of each word exchanged.
  void put_record(group_id g, uint32_t r, uint32_t header, uint32_t length, const texture_source& t) {
    // The two words lie in the 8 bytes below r, so r must be at least 8; the record at 8 has its
    // length at address 0.
    put_be32(g, r - 8, length);
    put_be32(g, r - 4, header);
    uint32_t per_row = t.w / 8;
    // Tiles run left to right, then down, so both sides must be multiples of 8. A 256-wide texture
    // has 32 tiles in a row, and tile 33 starts at texel (8, 8).
    for (uint32_t tile = 0; tile < t.w * t.h / 64; tile++) {
      for (uint32_t j = 0; j < 8; j++) {
        for (uint32_t i = 0; i < 8; i++) {
          uint16_t v = page_texel(t.x + tile % per_row * 8 + i, t.y + tile / per_row * 8 + j);
          // The last bit swaps the two texels of a 32-bit word. Texel (0, 0) has tile order 1 and
          // lands in unit 0, texel (1, 0) has order 0 and lands in unit 1.
          uint32_t unit = (64 * tile + k_tile[8 * j + i]) ^ 1;
          put(g, r + 2ull * unit, uint8_t(v >> 8));
          put(g, r + 2ull * unit + 1, uint8_t(v));
        }
      }
    }
  }
  void put_entry(uint32_t at, uint32_t w0, uint32_t w1, uint32_t w2) {
    put_be32(crom, at, w0);
    put_be32(crom, at + 4, w1);
    put_be32(crom, at + 8, w2);
  }
  // Must run after the last put, because the CRC-32 covers the chip as it is now. A chip changed
  // afterwards no longer matches its row, which the damaged chip case uses on purpose.
  void seal() {
    halvex_chip* rows[24];
    for (int c = 0; c < 4; c++) rows[c] = &table.crom1[c], rows[4 + c] = &table.crom3[c];
    for (int c = 0; c < 16; c++) rows[8 + c] = &table.vromc[c];
    for (int c = 0; c < 24; c++) {
      rows[c]->name = names[c].c_str();
      rows[c]->crc = uint32_t(crc32(0L, chips[c].data(), uInt(chips[c].size())));
    }
  }
  int index_of(const std::string& name) const {
    for (size_t c = 0; c < names.size(); c++)
      if (names[c] == name) return int(c);
    return -1;
  }
};

constexpr uint32_t k_list0_at = 0x7FE040;
// List 5 starts 96 words after list 0. The 22 entries of list 0 and its end mark take 276 of those
// 384 bytes, which leaves room for the case with one entry more.
constexpr uint32_t k_list5_at = 0x7FE040 + 4 * 96;

uint32_t header_of(uint32_t x, uint32_t y, uint32_t side_log) {
  // Position and side are stored in units of 32 texels, the side as a power of two: 32 gives 0 and
  // 256 gives 3. The texture at (256, 512) with side 256 becomes 8 | 16 << 7 | 3 << 14 | 3 << 17
  // plus the two fixed bits, 0x96C808.
  return (x / 32) | (y / 32) << 7 | side_log << 14 | side_log << 17 | 1u << 20 | 1u << 23;
}

// The set a standard build reads: the texture table with 22 records in the
// CROM group (13 of 256 x 256 covering the page with the two CROM3 ones,
// one small one inside a rectangle, eight outside every rectangle), the two
// CROM3 records, and the nine parts.
sibling_set make_standard_set() {
  sibling_set s;
  std::vector<texture_source> sources;
  for (uint32_t gy = 0; gy < 3; gy++) {
    for (uint32_t gx = 0; gx < 5; gx++) {
      if (gy == 1 && (gx == 2 || gx == 3)) continue;  // the CROM3 textures
      sources.push_back({gx * 256, gy * 256, 256, 256});
    }
  }
  // Overlaps a large texture. Both take their texels from page_texel, so the page comes out the
  // same whichever is copied last.
  sources.push_back({0, 448, 32, 32});
  for (uint32_t k = 0; k < 8; k++) sources.push_back({1600 + 32 * k, 800, 32, 32});
  // Words 0 and 5 of the index hold where lists 0 and 5 start, counted in words from k_list0_at.
  s.put_be32(crom, 0x7FE000, 0);
  s.put_be32(crom, 0x7FE000 + 4 * 5, 96);
  // Starts at 8 to leave room for the first record's length and header; the step below adds the
  // same 8 bytes for the record after it.
  uint32_t r = 8;
  for (size_t k = 0; k < sources.size(); k++) {
    const texture_source& t = sources[k];
    uint32_t header = header_of(t.x, t.y, t.w == 256 ? 3 : 0);
    uint32_t length = 2 * (2 * t.w * t.h) + 12;
    s.put_record(crom, r, header, length, t);
    // The entry repeats the record's header and length, which the builder compares with the record
    // itself. The address carries 0xFF000000 on top of the group offset, so the first record is
    // listed as 0xFF000008.
    s.put_entry(k_list0_at + 12 * uint32_t(k), r + 0xFF000000u, header, length);
    r += 2 * t.w * t.h + 8;
  }
  // An address of 0xFFFFFFFF ends a list. The refusal cases move this mark to make list 0 shorter
  // or longer.
  s.put_entry(k_list0_at + 12 * 22, 0xFFFFFFFF, 0, 0);
  const uint32_t crom3_first[2] = {0xFF000008, 0xFF100008};
  for (uint32_t e = 0; e < 10; e++) {
    // Entries 0 to 7 are filler without a record; the two CROM3 textures are entries 8 and 9. An
    // address such as 0x100 is accepted in the filler, while the same value in entry 9 is refused.
    uint32_t w0 = e >= 8 ? crom3_first[e - 8] : 0x100 * e, length = 2 * 0x20000 + 12;
    s.put_entry(k_list5_at + 12 * e, w0, 0, length);
    if (e >= 8) {
      // The sum wraps at 32 bits: 0xFF000008 + 0x1800000 gives 0x800008 within the crom3 group,
      // and the second record lands at 0x900008.
      uint32_t at = w0 + 0x1800000u;
      // The header in the record differs from the zero in its list entry, and the set still
      // builds, so a CROM3 record's header is not held against the table.
      s.put_record(crom3, at, 0xDEADBEEF, length, {e == 8 ? 512u : 768u, 256, 256, 256});
    }
  }
  s.put_entry(k_list5_at + 12 * 10, 0xFFFFFFFF, 0, 0);
  for (int p = 0; p < k_hlx_parts; p++) {
    const halvex_part_row& row = k_hlx_part_rows[p];
    // The words are kept in models as well as in the chips, so the tests can compare the pack and
    // the polygon mirror with them. A seed per part keeps the parts different.
    s.models.push_back(part_words(row.words, row.polygons, uint32_t(p + 1)));
    uint64_t at = halvex_part_address(row);
    // The same words go in with the high byte first for CROM and the low byte first for VROM; the
    // pack must show them alike.
    for (uint32_t i = 0; i < row.words; i++) {
      if (row.group == k_hlx_crom) s.put_be32(crom, at + 4 * i, s.models[p][i]);
      else s.put_le32(vrom, at + 4 * i, s.models[p][i]);
    }
  }
  s.seal();
  return s;
}

// Made once for the process, as it holds 96 MB of chips. It is const, so a test that changes a
// chip works on its own copy.
const sibling_set& standard_set() {
  static const sibling_set set = make_standard_set();
  return set;
}

// ---- a zip reader over the set in memory ----------------------------------------------------------

// The archive the fake reader opens: members by name, some of them
// replaced or left out by a case.
struct fake_zip {
  std::string path;
  const sibling_set* set = nullptr;
  std::map<std::string, bytes> replaced;
  std::vector<std::string> missing;
};
fake_zip g_zip;

// Answers null for another path or when no set is given, which is how the tests stand in for an
// absent archive.
void* fake_open(const char* path) { return g_zip.set && g_zip.path == path ? &g_zip : nullptr; }

// A missing name wins over a replacement, and a replacement over the set's chip. The member goes
// out in pieces of 64 KB, and a sink that answers 0 stops the stream, which then counts as failed.
int fake_stream(void* handle, const char* member, kaltorrecomp_halvex_chunk_fn sink, void* user) {
  auto* z = static_cast<fake_zip*>(handle);
  for (const std::string& m : z->missing)
    if (m == member) return 0;
  const bytes* b = nullptr;
  if (auto it = z->replaced.find(member); it != z->replaced.end()) b = &it->second;
  else if (int c = z->set->index_of(member); c >= 0) b = &z->set->chips[c];
  if (!b) return 0;
  for (size_t at = 0; at < b->size(); at += 0x10000) {
    uint32_t n = uint32_t(std::min<size_t>(0x10000, b->size() - at));
    if (!sink(user, b->data() + at, n)) return 0;
  }
  return 1;
}

// Nothing to release: the handle is g_zip itself, which outlives the build.
void fake_close(void*) {}

const kaltorrecomp_halvex_zip_ops k_fake_ops = {fake_open, fake_stream, fake_close};
const char* const k_sibling = "games/velmarex.zip";

class Halvex : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // The reset puts the program's own chip table back, so it has to come before use(), which
    // installs the set's.
    kaltorrecomp_halvex_reset();
    use(&standard_set());
  }
  void TearDown() override {
    kaltorrecomp_halvex_reset();
    g_zip = fake_zip{};
  }
  // Starts from an empty fake_zip, so the missing and replaced members of an earlier case are
  // gone. The set is held by pointer and must outlive the builds that read it.
  void use(const sibling_set* set) {
    g_zip = fake_zip{};
    g_zip.path = k_sibling;
    g_zip.set = set;
    halvex_set_chips(&set->table);
  }
  // A build over the fake reader: the pack (freed at the end) and the log.
  bytes build(std::string* log = nullptr) {
    kt_test::capture_log_begin();
    uint64_t n = 0;
    uint8_t* pack = kaltorrecomp_halvex_build_pack(&k_fake_ops, k_sibling, &n);
    std::string text = kt_test::capture_log_end();
    if (log) *log = text;
    // A refused build gives a null pack, which becomes an empty vector whatever n says.
    bytes out(pack, pack + (pack ? n : 0));
    kaltorrecomp_halvex_free_pack(pack);
    return out;
  }
  // Built at the first call from the set in force at that moment and then shared by the tests.
  // That first call needs the standard set and its chip table, or an empty pack would be kept for
  // the whole run.
  const bytes& good_pack() {
    static const bytes pack = build();
    return pack;
  }
};

// ---- the builder -------------------------------------------------------------------------------

TEST_F(Halvex, BuildsTheStandardPack) {
  const bytes& pack = good_pack();
  ASSERT_EQ(pack.size(), k_pack_length);
  EXPECT_EQ(halvex_built_length(), k_pack_length);
  EXPECT_EQ(std::memcmp(pack.data(), "VORNHLX1", 8), 0);
  // The header words are the version, the part count, the texture count and the words of all parts
  // together; the last two words are zero.
  EXPECT_EQ(le32_at(&pack[8]), 1u);
  EXPECT_EQ(le32_at(&pack[12]), 9u);
  EXPECT_EQ(le32_at(&pack[16]), 63u);
  EXPECT_EQ(le32_at(&pack[20]), 27399u);
  EXPECT_EQ(le32_at(&pack[24]) | le32_at(&pack[28]), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&pack[32]), "body");
  EXPECT_EQ(le32_at(&pack[32 + 24]), 0u);
  EXPECT_EQ(le32_at(&pack[32 + 28]), 0x2D408u);
  EXPECT_EQ(le32_at(&pack[32 + 32]), 10662u);
  // Every part where it belongs, with the words of the set in either byte
  // order and lane layout.
  const sibling_set& set = standard_set();
  for (int p = 0; p < 9; p++) {
    // A part header is 36 bytes, with the name at its start, the index at 24 and the word count at
    // 32; the model words follow it.
    const uint8_t* header = &pack[k_part_offsets[p]];
    SCOPED_TRACE(k_hlx_part_rows[p].name);
    EXPECT_STREQ(reinterpret_cast<const char*>(header), k_hlx_part_rows[p].name);
    EXPECT_EQ(le32_at(header + 24), uint32_t(p));
    ASSERT_EQ(le32_at(header + 32), set.models[p].size());
    std::vector<uint32_t> words(set.models[p].size());
    for (size_t i = 0; i < words.size(); i++) words[i] = le32_at(header + 36 + 4 * i);
    EXPECT_EQ(words, set.models[p]);
  }
  // Every rectangle filled from the page, untiled, whether its texels came
  // from the CROM or the CROM3 group.
  uint64_t at = k_textures_at;
  for (int t = 0; t < 63; t++) {
    const halvex_rect& r = k_hlx_rects[t];
    ASSERT_EQ(le16_at(&pack[at]), r.x);
    ASSERT_EQ(le16_at(&pack[at + 4]), r.w);
    ASSERT_EQ(le16_at(&pack[at + 8]), r.format);
    // Counted and checked once per rectangle, so a wrong order gives one failure rather than
    // thousands.
    int wrong = 0;
    for (uint32_t y = 0; y < r.h; y++) {
      for (uint32_t x = 0; x < r.w; x++) {
        wrong += le16_at(&pack[at + 12 + 2 * (x + r.w * y)]) != page_texel(r.x + x, r.y + y);
      }
    }
    EXPECT_EQ(wrong, 0) << "rectangle " << t;
    at += 12 + 2ull * r.w * r.h;
  }
  // The walk ends exactly at the pack's length, so nothing lies between the records or after the
  // last one.
  EXPECT_EQ(at, k_pack_length);
}

TEST_F(Halvex, BuiltPackParsesAndPlacesFromWordE0000) {
  const bytes& pack = good_pack();
  halvex_view view;
  ASSERT_EQ(halvex_pack_parse(pack.data(), pack.size(), &view, nullptr), 1);
  ASSERT_EQ(view.part_count, 9u);
  for (int p = 0; p < 9; p++) {
    EXPECT_STREQ(view.parts[p].name, k_hlx_part_rows[p].name);
    EXPECT_EQ(view.parts[p].address, k_placed[p]) << p;
    EXPECT_EQ(view.parts[p].words_at, k_part_offsets[p] + 36);
  }
  EXPECT_EQ(view.texture_count, 63u);
  EXPECT_EQ(view.textures_at, k_textures_at);
}

TEST_F(Halvex, RefusedSetsGiveTheirReasonAndNoPack) {
  const sibling_set& base = standard_set();
  // One chip from each group: index 1 is crom, 6 is crom3 and 20 is row 12 of the VROM table.
  const std::string c1 = base.names[1], c3 = base.names[6], v = base.names[20];
  // A damaged chip keeps the table's CRC-32 of the good one.
  bytes damaged_chip = base.chips[20];
  // The same bit that the damaged chip case flips, so the CRC-32 in the expected text is computed
  // rather than written out.
  damaged_chip[5] ^= 1;
  char crcs[64];
  std::snprintf(crcs, sizeof crcs, ": CRC32 %08X, not the standard velmarex set's %08X",
                unsigned(crc32(0L, damaged_chip.data(), k_chip)), unsigned(base.table.vromc[12].crc));
  const std::string damaged = v + crcs;
  // A change acts either on the chips or on the archive. The 6 MB member is reported as 4325376
  // bytes, 66 pieces of 64 KB, because the stream is stopped two pieces past the 64 that make 4
  // MB.
  struct Case {
    const char* what;
    std::function<void(sibling_set&, fake_zip&)> change;
    std::string reason;
  } cases[] = {
      {"member missing", [&](sibling_set&, fake_zip& z) { z.missing = {c3}; }, c3 + " is not in the zip"},
      {"chip one byte long", [&](sibling_set&, fake_zip& z) { z.replaced[v] = bytes(1, 0); },
       v + " is 1 bytes or damaged, not the 4 MB of the standard velmarex set"},
      {"chip one byte longer", [&](sibling_set&, fake_zip& z) { z.replaced[c1] = bytes(k_chip + 1, 0); },
       c1 + " is 4194305 bytes or damaged, not the 4 MB of the standard velmarex set"},
      {"chip cut while streaming", [&](sibling_set&, fake_zip& z) { z.replaced[c1] = bytes(6 << 20, 0); },
       c1 + " is 4325376 bytes or damaged, not the 4 MB of the standard velmarex set"},
      {"chip damaged", [](sibling_set& s, fake_zip&) { s.chips[20][5] ^= 1; }, damaged},
      {"list 0 with 21 entries",
       [](sibling_set& s, fake_zip&) { s.put_entry(k_list0_at + 12 * 21, 0xFFFFFFFF, 0, 0); },
       "the texture table is not the velmarex one"},
      {"list 0 with 23 entries",
       [](sibling_set& s, fake_zip&) {
         // The end mark of the standard list is overwritten by a further entry and set again one
         // place later.
         s.put_entry(k_list0_at + 12 * 22, 0xFF000010, 0, 0);
         s.put_entry(k_list0_at + 12 * 23, 0xFFFFFFFF, 0, 0);
       },
       "the texture table is not the velmarex one"},
      {"list 0 outside the table", [](sibling_set& s, fake_zip&) { s.put_be32(crom, 0x7FE000, 0x1000); },
       "the texture table is not the velmarex one"},
      {"list entry below the records",
       [](sibling_set& s, fake_zip&) { s.put_be32(crom, k_list0_at + 12 * 3, 0xFF000007); },
       "texture table entry 3 is out of range"},
      {"CROM3 entry out of range", [](sibling_set& s, fake_zip&) { s.put_be32(crom, k_list5_at + 12 * 9, 0x100); },
       "texture table entry 1 is out of range"},
      {"record's own length differs", [](sibling_set& s, fake_zip&) { s.put_be32(crom, 0, 7); },
       "texture record 8: its own words differ from the table (not the standard velmarex set)"},
      {"a part one word short",
       [](sibling_set& s, fake_zip&) {
         const halvex_part_row& row = k_hlx_part_rows[8];
         // One polygon more in one word less, then a zero: the walk reaches its last polygon
         // before the row's last word, so the length does not match.
         std::vector<uint32_t> words = part_words(row.words - 1, row.polygons + 1, 99);
         words.push_back(0);
         for (uint32_t i = 0; i < row.words; i++) s.put_le32(vrom, halvex_part_address(row) + 4 * i, words[i]);
       },
       "model wheel_right does not decode as a Halvex part (125 polygons)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sibling_set s = base;
    // Comes before the change, because use() empties g_zip and would undo a replaced or missing
    // member.
    use(&s);
    c.change(s, g_zip);
    // With the table sealed again the chips pass the CRC-32 check, and the refusal has to come
    // from the later check the case is about.
    if (std::string(c.what) != "chip damaged") s.seal();
    std::string log;
    EXPECT_TRUE(build(&log).empty());
    EXPECT_NE(log.find(std::string("halvex: ") + k_sibling + ": " + c.reason), std::string::npos) << log;
    EXPECT_NE(log.find(": the latch does nothing"), std::string::npos) << log;
    // A refused build must give back its working memory too.
    uint64_t held = 0;
    halvex_build_memory(&held, nullptr);
    EXPECT_EQ(held, 0u);
  }
}

TEST_F(Halvex, NoArchiveOrNoChipTableBuildsNothing) {
  std::string log;
  g_zip.set = nullptr;
  EXPECT_TRUE(build(&log).empty());
  EXPECT_NE(log.find(std::string("halvex: ") + k_sibling +
                     ": cannot be opened (put the standard velmarex romset next to the exe as velmarex.zip): "
                     "the latch does nothing"),
            std::string::npos)
      << log;
  // Brings the archive back, so the second refusal can come from the chip table alone.
  use(&standard_set());
  halvex_set_chips(nullptr);  // this build's table, which is empty
  EXPECT_TRUE(build(&log).empty());
  EXPECT_NE(log.find("chip table"), std::string::npos) << log;
}

// The reader's own zip operations over an archive on disk.
TEST_F(Halvex, BuildsFromARealArchive) {
  kt_test::scratch_dir dir{"vorn_halvex_test"};
  std::string path = dir / "velmarex.zip";
  const sibling_set& s = standard_set();
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr);
  for (size_t c = 0; c < s.chips.size(); c++) {
    // The last argument leaves the buffer with the caller. The library reads it no later than
    // zip_close, and the standard set lives until the process ends.
    zip_source_t* src = zip_source_buffer(za, s.chips[c].data(), s.chips[c].size(), 0);
    zip_int64_t index = zip_file_add(za, s.names[c].c_str(), src, 0);
    ASSERT_GE(index, 0);
    zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);
  const kaltorrecomp_halvex_zip_ops ops = {hz_open, hz_stream, hz_close};
  uint64_t n = 0;
  kt_test::capture_log_begin();
  uint8_t* pack = kaltorrecomp_halvex_build_pack(&ops, path.c_str(), &n);
  kt_test::capture_log_end();
  ASSERT_NE(pack, nullptr);
  // Both readers must lead to the same bytes, which also shows that the fake one streams the
  // members faithfully.
  EXPECT_EQ(bytes(pack, pack + n), good_pack());
  kaltorrecomp_halvex_free_pack(pack);
}

// ---- the reader ---------------------------------------------------------------------------------

void poke32(bytes& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

TEST_F(Halvex, ReaderRefusesPacksThatBreakTheFormat) {
  // The record is 12 bytes of header and 2048 of texels, so it starts at 649332 - 2060 = 647272.
  const uint64_t last_tex = k_pack_length - (12 + 2 * 32 * 32);  // rectangle 62 is 32 x 32
  // The values sit just past a limit. 0x40000001 words times 4 is 4 in 32 bits, so the length must
  // be computed wider. 0x20001 words from 0xE0000 end at 0x100001. The last texture is 32 wide: at
  // x = 0x7E1 it ends at 2049 of 2048, and at y = 0x3E1 at 1025 of 1024.
  struct Case {
    const char* what;
    std::function<void(bytes&)> change;
  } cases[] = {
      {"part index 16", [](bytes& b) { poke32(b, k_part_offsets[3] + 24, 16); }},
      {"last texture one byte short", [](bytes& b) { b.pop_back(); }},
      {"header only", [](bytes& b) { b.resize(31); }},
      {"magic", [](bytes& b) { b[7] = '2'; }},
      {"version 2", [](bytes& b) { poke32(b, 8, 2); }},
      {"17 parts", [](bytes& b) { poke32(b, 12, 17); }},
      {"words past the end, 4 n past 32 bits", [](bytes& b) { poke32(b, 32 + 32, 0x40000001); }},
      {"part placed past polygon RAM", [](bytes& b) { poke32(b, 32 + 32, 0x20001); }},
      {"texture count past the end", [](bytes& b) { poke32(b, 16, 0xFFFFFFFF); }},
      {"texture past the page's width", [last_tex](bytes& b) { b[last_tex] = 0xE1, b[last_tex + 1] = 0x07; }},
      {"texture past the page's rows", [last_tex](bytes& b) { b[last_tex + 2] = 0xE1, b[last_tex + 3] = 0x03; }},
  };
  for (const Case& c : cases) {
    bytes b = good_pack();
    c.change(b);
    halvex_view view;
    EXPECT_EQ(halvex_pack_parse(b.data(), b.size(), &view, nullptr), 0) << c.what;
  }
  // Bytes after the last texture are ignored; a texture that ends on the
  // page's edges is inside.
  bytes longer = good_pack();
  longer.push_back(0xAA);
  // x and y are neighbouring 16-bit fields, so one word sets both: 2016 + 32 = 2048 and 992 + 32 =
  // 1024 touch the edges without passing them.
  poke32(longer, last_tex, (2048 - 32) | (1024 - 32) << 16);
  halvex_view view;
  EXPECT_EQ(halvex_pack_parse(longer.data(), longer.size(), &view, nullptr), 1);
}

// ---- the run time -------------------------------------------------------------------------------

class HalvexRun : public Halvex {
 protected:
  void SetUp() override {
    Halvex::SetUp();
    // Comes after the base set-up, which resets the run-time state. A test that resets again and
    // wants a build registers the reader again.
    kaltorrecomp_halvex_set_romzip(&k_fake_ops, k_sibling);
  }
  // Members are constructed before SetUp and destroyed after TearDown, so the two switches cover
  // the whole test.
  kt_test::scoped_switch mirror_{"KT_R3D_MODEL", "1"};
  kt_test::scoped_switch sheet_{"KT_R3D_TEX", "1"};
};

TEST_F(HalvexRun, LatchPlacesThePackAndHandsOutLinkWords) {
  EXPECT_EQ(kaltorrecomp_halvex_child(0), 0u);  // nothing placed yet
  EXPECT_EQ(kaltorrecomp_halvex_latched(), 0);
  kt_test::capture_log_begin();
  kaltorrecomp_halvex_set(1);
  kt_test::capture_log_end();
  EXPECT_EQ(kaltorrecomp_halvex_latched(), 1);
  EXPECT_EQ(kaltorrecomp_halvex_child(0), 0x10E0000u);
  // A link word is the part's address with bit 24 set: 0xE0000 becomes 0x10E0000. Zero means that
  // there is no such part.
  for (uint32_t p = 0; p < 9; p++) EXPECT_EQ(kaltorrecomp_halvex_child(p), k_placed[p] | 0x1000000u) << p;
  EXPECT_EQ(kaltorrecomp_halvex_child(9), 0u);
  EXPECT_EQ(kaltorrecomp_halvex_child(15), 0u);
  EXPECT_EQ(kaltorrecomp_halvex_child(16), 0u);
  // A confirm replaces what the latch held: zeros switch it off, and the 5 given in the second
  // call is what the latch then reports.
  kaltorrecomp_halvex_confirm(3, 0, 0);
  EXPECT_EQ(kaltorrecomp_halvex_latched(), 0);
  EXPECT_EQ(kaltorrecomp_halvex_resident(), 0);
  kaltorrecomp_halvex_confirm(7, 1, 5);
  EXPECT_EQ(kaltorrecomp_halvex_latched(), 5);
}

TEST_F(HalvexRun, ResidentWritesThePartsAgainWhenOverwrittenAndThePageOnce) {
  kt_test::capture_log_begin();
  kaltorrecomp_halvex_set(1);
  ASSERT_EQ(kaltorrecomp_halvex_resident(), 1);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(kaltorrecomp_halvex_uploads(), 1u);
  const sibling_set& set = standard_set();
  size_t size = 0;
  const uint32_t* poly = r3d_api_model_poly(&size);
  ASSERT_NE(poly, nullptr);
  for (int p = 0; p < 9; p++) {
    EXPECT_EQ(std::vector<uint32_t>(poly + k_placed[p], poly + k_placed[p] + set.models[p].size()), set.models[p])
        << p;
  }
  ASSERT_EQ(r3d_api_tex_private_armed(), 1);
  // Kept to show at the end that none of the later uploads wrote the page again.
  int32_t page_gen = r3d_api_tex_private_gen();
  const uint16_t* sheet = r3d_api_tex_sheet();
  ASSERT_NE(sheet, nullptr);
  const halvex_rect& r = k_hlx_rects[21];  // a CROM3 texture's
  // The private page begins at row 2048 of a sheet 2048 texels wide. The offsets 7 and 5 differ,
  // so exchanged axes would be noticed.
  EXPECT_EQ(sheet[size_t(2048 + r.y + 5) * 2048 + r.x + 7], page_texel(r.x + 7, r.y + 5));

  // Unchanged: nothing written again.
  EXPECT_EQ(kaltorrecomp_halvex_resident(), 1);
  EXPECT_EQ(kaltorrecomp_halvex_uploads(), 1u);
  // The last word of the glass overwritten (as by the game's own upload or
  // a state load): all parts again, the page not.
  const uint32_t zero = 0;
  // The glass has 1556 words, so 1555 is its last; a check of the first words alone would miss
  // this change.
  r3d_api_model_write(k_model_kind_upload, k_cause_other, k_placed[2] + 1555, &zero, 1);
  EXPECT_EQ(kaltorrecomp_halvex_resident(), 1);
  EXPECT_EQ(kaltorrecomp_halvex_uploads(), 2u);
  EXPECT_EQ(poly[k_placed[2] + 1555], set.models[2][1555]);
  // A cleared mirror: once more.
  r3d_poly_reset();
  EXPECT_EQ(kaltorrecomp_halvex_resident(), 1);
  EXPECT_EQ(kaltorrecomp_halvex_uploads(), 3u);
  EXPECT_EQ(r3d_api_tex_private_gen(), page_gen);
}

TEST_F(HalvexRun, BackgroundBuildIsJoinedWhenTheCarIsFirstNeeded) {
  kaltorrecomp_halvex_preload();
  kaltorrecomp_halvex_preload();  // one thread only
  kt_test::capture_log_begin();
  // Asking for the car waits for the build, so the link word below can be read without another
  // wait.
  EXPECT_EQ(kaltorrecomp_halvex_available(), 1);
  kt_test::capture_log_end();
  EXPECT_EQ(kaltorrecomp_halvex_child(8), k_placed[8] | 0x1000000u);
  // A build at start that failed is reported, and the latch stays off.
  kaltorrecomp_halvex_reset();
  sibling_set broken = standard_set();
  broken.put_entry(k_list0_at + 12 * 21, 0xFFFFFFFF, 0, 0);
  broken.seal();
  // Follows the reset, which would otherwise put the program's own chip table back before the
  // second build.
  use(&broken);
  kaltorrecomp_halvex_set_romzip(&k_fake_ops, k_sibling);
  kaltorrecomp_halvex_preload();
  kt_test::capture_log_begin();
  kaltorrecomp_halvex_set(1);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(kaltorrecomp_halvex_latched(), 0);
  EXPECT_NE(log.find("halvex: the pack built at start is missing (see the refusal above)"), std::string::npos)
      << log;
  // The refusal found by the background build reaches the log as well, beside the line about the
  // missing pack.
  EXPECT_NE(log.find("the texture table is not the velmarex one"), std::string::npos) << log;
}

TEST_F(HalvexRun, StopEndsABuildInProgress) {
  kaltorrecomp_halvex_preload();
  EXPECT_EQ(kaltorrecomp_halvex_building(), 1);
  kt_test::capture_log_begin();
  kaltorrecomp_halvex_stop();
  kt_test::capture_log_end();
  EXPECT_EQ(kaltorrecomp_halvex_building(), 0) << "the thread is joined";
  // A second stop with no build running must do no harm.
  kaltorrecomp_halvex_stop();
  uint64_t held = 0;
  halvex_build_memory(&held, nullptr);
  // A build ended early gives back its memory like a refused one.
  EXPECT_EQ(held, 0u);
}

TEST_F(HalvexRun, WithoutTheArchiveTheLatchStaysOff) {
  g_zip.set = nullptr;
  kaltorrecomp_halvex_preload();
  kt_test::capture_log_begin();
  kaltorrecomp_halvex_set(1);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("cannot be opened"), std::string::npos) << log;
  EXPECT_EQ(kaltorrecomp_halvex_latched(), 0);
  // Tried once: no second build and nothing more said.
  kt_test::capture_log_begin();
  kaltorrecomp_halvex_set(1);
  EXPECT_EQ(kaltorrecomp_halvex_resident(), 0);
  // Neither the second latch nor the residency check may repeat the message, or it would fill the
  // log.
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(kaltorrecomp_halvex_latched(), 0);
  EXPECT_EQ(kaltorrecomp_halvex_uploads(), 0u);
}

TEST_F(HalvexRun, APackFileThatDoesNotParseIsRefused) {
  kt_test::scratch_dir dir{"vorn_halvex_test"};
  struct Case {
    const char* what;
    std::function<void(bytes&)> change;
    int available;
  } cases[] = {
      {"as built", [](bytes&) {}, 1},
      {"part index 16", [](bytes& b) { poke32(b, k_part_offsets[0] + 24, 16); }, 0},
      {"last texture one byte short", [](bytes& b) { b.pop_back(); }, 0},
  };
  // Built while the set's chip table is in force: a reset restores this
  // build's own.
  const bytes good = good_pack();
  // An empty pack would make the changes write outside the vector, so the test stops here.
  ASSERT_FALSE(good.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kaltorrecomp_halvex_reset();
    bytes b = good;
    c.change(b);
    std::string path = dir / "car.pack";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    // Lives to the end of the iteration, so the next case starts without this path.
    kt_test::scoped_switch asset("KT_HALVEX_ASSET", path.c_str());
    kt_test::capture_log_begin();
    EXPECT_EQ(kaltorrecomp_halvex_available(), c.available);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(kaltorrecomp_halvex_child(0), c.available ? 0x10E0000u : 0u);
    if (!c.available) {
      EXPECT_NE(log.find("is not a pack: the latch does nothing"), std::string::npos) << log;
    }
  }
}

// ---- the dump -----------------------------------------------------------------------------------

TEST_F(HalvexRun, DumpWritesThePackOrFails) {
  kt_test::scratch_dir dir{"vorn_halvex_test"};
  std::string path = dir / "car.pack";
  kt_test::capture_log_begin();
  EXPECT_EQ(kaltorrecomp_halvex_dump(path.c_str()), 0);
  // Opening a file for writing does not create its directory, so this path fails; the dump answers
  // 1 for failure and 0 for success.
  EXPECT_EQ(kaltorrecomp_halvex_dump((dir / "missing/car.pack").c_str()), 1);
  std::string log = kt_test::capture_log_end();
  std::string written = kt_test::file_bytes(path);
  EXPECT_EQ(bytes(written.begin(), written.end()), good_pack());
  EXPECT_NE(log.find("halvex: cannot write " + (dir / "missing/car.pack")), std::string::npos) << log;
  // Without a reader nothing is built and the file stays.
  kt_test::capture_log_begin();
  kaltorrecomp_halvex_set_romzip(nullptr, nullptr);
  EXPECT_EQ(kaltorrecomp_halvex_dump(path.c_str()), 1);
  log = kt_test::capture_log_end();
  EXPECT_NE(log.find("halvex: no zip reader registered"), std::string::npos) << log;
  // The refused dump must not have emptied the file written before.
  EXPECT_EQ(kt_test::file_bytes(path).size(), k_pack_length);
}

}  // namespace
