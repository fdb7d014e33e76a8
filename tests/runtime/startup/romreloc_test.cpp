// Program relocation over a synthetic layout whose CRC-32s the test computes.
//
// Destination block (sorted by destination), and where each range comes from:
//   R0 [0x00000, 0x10000) <- source [0x90000, 0xA0000)
//   F0 [0x10000, 0x10100)    0x00
//   R1 [0x10100, 0x60100) <- source [0x00000, 0x50000)
//   F1 [0x60100, 0x60200)    0x00
//   R2 [0x60200, 0x9FFB8) <- source [0x50000, 0x8FDB8)
//   F2 [0x9FFB8, 0xA0000)    0xFF
// Source [0x8FDB8, 0x90000) lands nowhere.
#include "runtime/startup/romreloc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/runtime/guest_fixture.h"

namespace {

// The least image accepted: it ends where the block ends.
constexpr uint64_t k_image_size = uint64_t(k_rr_block_offset) + k_rr_block_size;

// The fix-ups: where they sit in the source, what they hold, and what the
// rebuilt block must hold at their destination.
constexpr uint32_t k_ptr_a_src = 0x100, k_ptr_a_dst = 0x10200;      // -> 0x90010 (R0)
constexpr uint32_t k_ptr_b_src = 0x50100, k_ptr_b_dst = 0x60300;    // -> 0x4 (R1)
constexpr uint32_t k_b_src = 0x200, k_b_dst = 0x10300;              // bl to source 0x90000
constexpr uint32_t k_bc_fwd_src = 0x4FFF0, k_bc_fwd_dst = 0x600F0;  // bcla +0x20 into R2
constexpr uint32_t k_bc_back_src = 0x50010, k_bc_back_dst = 0x60210;  // bc -0x20 into R1

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t crc(const uint8_t* p, uint32_t n) { return uint32_t(crc32(0L, p, n)); }

class Romreloc : public ::testing::Test {
 public:  // the cases' lambdas change the layout
  std::vector<uint8_t> image;
  std::vector<uint8_t> expected;  // the rebuilt block before the layout byte
  std::vector<romreloc_range> ranges;
  std::vector<romreloc_fill> fills;
  std::vector<uint32_t> fix_pointer, fix_branch;
  romreloc_tables tables{};

  uint8_t* source() { return image.data() + k_rr_block_offset; }

  void SetUp() override {
    image.resize(k_image_size);
    uint32_t x = 0x12345678;
    for (uint8_t& b : image) {
      x = x * 1103515245u + 12345u;
      b = uint8_t(x >> 24);
    }
    put32(source() + k_ptr_a_src, 0x90010);
    put32(source() + k_ptr_b_src, 0x4);
    put32(source() + k_b_src, 0x48000001 | ((0x90000 - k_b_src) & 0x03FFFFFC));
    put32(source() + k_bc_fwd_src, 0x41820003 | 0x20);
    put32(source() + k_bc_back_src, 0x40800000 | (uint32_t(-0x20) & 0xFFFC));
    source()[0x77B30 - 0x60200 + 0x50000] = 0x5A;  // not yet the layout byte

    ranges = {{0x00000, 0x90000, 0x10000, 0}, {0x10100, 0x00000, 0x50000, 0},
              {0x60200, 0x50000, 0x3FDB8, 0}};
    fills = {{0x10000, 0x100, 0}, {0x60100, 0x100, 0}, {0x9FFB8, 0x48, 0xFF}};
    fix_pointer = {k_ptr_a_dst, k_ptr_b_dst};
    fix_branch = {k_b_dst, k_bc_fwd_dst, k_bc_back_dst};

    // The layout the tables describe, with the fix-ups written out by hand.
    expected.assign(k_rr_block_size, 0);
    for (const romreloc_fill& f : fills) std::memset(&expected[f.dst], int(f.byte), f.length);
    for (const romreloc_range& r : ranges) {
      std::memcpy(&expected[r.dst], source() + r.src, r.length);
    }
    put32(&expected[k_ptr_a_dst], 0x10);
    put32(&expected[k_ptr_b_dst], 0x10104);
    put32(&expected[k_b_dst], 0x48000001 | (uint32_t(0 - int32_t(k_b_dst)) & 0x03FFFFFC));
    put32(&expected[k_bc_fwd_dst], 0x41820123);
    put32(&expected[k_bc_back_dst], 0x4080FEE0);
    for (romreloc_range& r : ranges) r.crc = crc(&expected[r.dst], r.length);

    const uint32_t chips[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    std::memcpy(tables.chip_crcs, chips, sizeof chips);
    tables.block_crc = crc(expected.data(), k_rr_block_size);
    install();
  }

  void install() {
    tables.ranges = ranges.data();
    tables.range_count = uint32_t(ranges.size());
    tables.fills = fills.data();
    tables.fill_count = uint32_t(fills.size());
    tables.fix_pointer = fix_pointer.data();
    tables.fix_pointer_count = uint32_t(fix_pointer.size());
    tables.fix_branch = fix_branch.data();
    tables.fix_branch_count = uint32_t(fix_branch.size());
    romreloc_set_tables(&tables);
  }

  void TearDown() override { romreloc_set_tables(nullptr); }
};

TEST_F(Romreloc, MapStdFindsTheRangeHoldingASourceOffset) {
  struct Case {
    uint32_t source;
    int32_t dest;
  } cases[] = {
      {0x00000, 0x10100}, {0x4FFFF, 0x600FF}, {0x50000, 0x60200}, {0x8FDB7, 0x9FFB7},
      {0x8FDB8, -1},      {0x8FFFF, -1},      {0x90000, 0x00000}, {0x9FFFF, 0x0FFFF},
      {0xA0000, -1},      {0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(map_std(c.source), c.dest) << std::hex << c.source;
}

TEST_F(Romreloc, RebuildsTheBlockWithPointerAndBranchFixUps) {
  std::vector<uint8_t> before = image;
  kt_test::capture_log_begin();
  ASSERT_EQ(romreloc_std_apply(image.data(), image.size()), 1) << kt_test::capture_log_end();
  kt_test::capture_log_end();

  const uint8_t* block = image.data() + k_rr_block_offset;
  EXPECT_EQ(get32(block + k_ptr_a_dst), 0x10u);
  EXPECT_EQ(get32(block + k_ptr_b_dst), 0x10104u);
  // bl keeps its link bit; its displacement now reaches destination 0.
  EXPECT_EQ(get32(block + k_b_dst), 0x4BFEFD01u);
  // Conditional branches keep condition, absolute and link bits.
  EXPECT_EQ(get32(block + k_bc_fwd_dst), 0x41820123u);
  EXPECT_EQ(get32(block + k_bc_back_dst), 0x4080FEE0u);
  // The layout byte is set after the block's CRC-32 was checked without it.
  EXPECT_EQ(block[k_rr_layout_byte_at], k_rr_layout_byte);
  expected[k_rr_layout_byte_at] = k_rr_layout_byte;
  EXPECT_TRUE(std::memcmp(block, expected.data(), k_rr_block_size) == 0);
  EXPECT_TRUE(std::memcmp(image.data(), before.data(), k_rr_block_offset) == 0);
}

TEST_F(Romreloc, EveryFailureLeavesTheImageUnchanged) {
  struct Case {
    const char* what;
    std::function<void(Romreloc&)> change;
    uint64_t size;
    const char* line;
  } cases[] = {
      {"a range's CRC-32", [](Romreloc& t) { t.ranges[1].crc ^= 1; }, k_image_size,
       "romset: the standard vorn program does not relocate: range 1 at 0x10100 rebuilt to CRC"},
      {"the block's CRC-32", [](Romreloc& t) { t.tables.block_crc ^= 1; }, k_image_size,
       "romset: the standard vorn program does not relocate: block rebuilt to CRC"},
      {"a pointer into the unmapped source",
       [](Romreloc& t) { put32(t.source() + k_ptr_a_src, 0x8FE00); }, k_image_size,
       "romset: relocation: pointer at 0x10200 has no target\n"},
      {"a branch into the unmapped source",
       [](Romreloc& t) {
         put32(t.source() + 0x300, 0x48000000 | ((0x8FE00 - 0x300) & 0x03FFFFFC));
         t.fix_branch.push_back(0x10400);
       },
       k_image_size, "romset: relocation: the map does not fit the program image\n"},
      {"a branch in a fill", [](Romreloc& t) { t.fix_branch.push_back(0x10010); }, k_image_size,
       "romset: relocation: the map does not fit the program image\n"},
      {"a pointer past the block", [](Romreloc& t) { t.fix_pointer.push_back(0x9FFFE); },
       k_image_size, "romset: relocation: the map does not fit the program image\n"},
      {"a fill past the block", [](Romreloc& t) { t.fills[2].length = 0x49; }, k_image_size,
       "romset: relocation: the map does not fit the program image\n"},
      {"a range reading past the block", [](Romreloc& t) { t.ranges[0].src = 0x90001; },
       k_image_size, "romset: relocation: the map does not fit the program image\n"},
      {"an image one byte short", [](Romreloc&) {}, k_image_size - 1,
       "romset: relocation: program image too small\n"},
      {"no tables", [](Romreloc& t) { t.ranges.clear(); }, k_image_size,
       "romset: relocation: this build has no relocation tables\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.change(*this);
    install();
    std::vector<uint8_t> before = image;
    kt_test::capture_log_begin();
    EXPECT_EQ(romreloc_std_apply(image.data(), c.size), 0) << c.what;
    std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
    EXPECT_TRUE(image == before) << c.what;
  }
}

TEST_F(Romreloc, ChipsOkOnlyForTheChipsOfTheTables) {
  const uint32_t right[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const uint32_t one_off[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444445};
  const uint32_t reordered[4] = {0x22222222, 0x11111111, 0x33333333, 0x44444444};
  EXPECT_EQ(romreloc_std_chips_ok(right), 1);
  EXPECT_EQ(romreloc_std_chips_ok(one_off), 0);
  EXPECT_EQ(romreloc_std_chips_ok(reordered), 0);
  romreloc_set_tables(nullptr);  // this build's tables are empty
  const uint32_t zeros[4] = {};
  EXPECT_EQ(romreloc_std_chips_ok(zeros), 0);
  EXPECT_EQ(romreloc_std_chips_ok(right), 0);
}

}  // namespace
