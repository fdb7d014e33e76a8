// The texture sheet: the texel formats, the tiled upload decode with its mip
// placement and changed rows, the private page's store and mip filter, the
// board's FIFO and VROM port, and the sheet's save-state block. Expected
// texels come from the interleave and placement rules written out here,
// not from the decoder's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "r3d/front/r3d_board.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_tex.h"
#include "r3d/front/r3d_test_recorder.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using Sheet = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t k_width = 2048;

uint16_t& at(Sheet& s, uint32_t x, uint32_t y) { return s[size_t(y) * k_width + x]; }

// An upload header: x and y in units of 32 texels, the size codes, the
// page, the 8-bit byte flags, 16-bit texels and the mip mode.
struct upload_header {
  uint32_t x32 = 0, y32 = 0, wcode = 0, hcode = 0, page = 0;
  bool low = false, high = false, texels16 = true;
  uint32_t mip = 1;
  uint32_t word() const {
    return x32 | y32 << 7 | wcode << 14 | hcode << 17 | page << 20 | uint32_t(low) << 21 | uint32_t(high) << 22 |
           uint32_t(texels16) << 23 | mip << 24;
  }
};

// n source units, unit k = value(k), little-endian as plain sources are.
template <class F>
Bytes units(uint32_t n, F value) {
  Bytes b(2 * size_t(n));
  for (uint32_t k = 0; k < n; k++) {
    b[2 * k] = uint8_t(value(k));
    b[2 * k + 1] = uint8_t(value(k) >> 8);
  }
  return b;
}
uint16_t numbered(uint32_t k) { return uint16_t(0x4000 + k); }

// The source unit of position (i, j) inside a tile tw wide: bit 0 of i
// flipped, then j0, then the bits of i that a tile this wide has, then j1, j2.
uint32_t unit_in_tile(uint32_t i, uint32_t j, uint32_t tw) {
  uint32_t u = ((i & 1) ^ 1) | (j & 1) << 1;
  int next = 2;
  for (uint32_t b = 1; (1u << b) < tw; b++) u |= ((i >> b) & 1) << next++;
  u |= ((j >> 1) & 1) << next;
  u |= ((j >> 2) & 1) << (next + 1);
  return u;
}

// The unit a 16-bit level of w x h reads at level texel (x, y).
uint32_t unit16(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  uint32_t tw = std::min(w, 8u), th = std::min(h, 8u);
  uint32_t tile = (y / th) * (w / tw) + x / tw;
  return tile * tw * th + unit_in_tile(x % tw, y % th, tw);
}

struct rect {
  uint32_t x, y, w, h;
};

bool row_marked(const uint32_t rows[64], uint32_t r) { return rows[r >> 5] >> (r & 31) & 1; }

// ---- texel formats --------------------------------------------------------------------------

TEST(R3dTexFormats, EveryFormatDecodesItsBitsAndMasksTheRest) {
  struct Case {
    uint32_t format;
    uint16_t texel;
    uint32_t colour;
    uint16_t mask;
  } cases[] = {
      {0, 0x8000, 0x00000000, 0xFFFF},  {0, 0x7FFF, 0xFFFFFFFF, 0xFFFF},  {0, 0x7C01, 0xFFFF0008, 0xFFFF},
      {0, 0xFC01, 0x00FF0008, 0xFFFF},  {1, 0x00A5, 0xAA555555, 0x00FF},  {1, 0xFFA5, 0xAA555555, 0x00FF},
      {2, 0x00A5, 0x55AAAAAA, 0x00FF},  {3, 0xA500, 0xAA555555, 0xFF00},  {3, 0xA5FF, 0xAA555555, 0xFF00},
      {4, 0xA500, 0x55AAAAAA, 0xFF00},  {5, 0x00FF, 0x00FFFFFF, 0x00FF},  {5, 0x0080, 0xFF808080, 0x00FF},
      {5, 0x3480, 0xFF808080, 0x00FF},  {6, 0x8012, 0xFF808080, 0xFF00},  {6, 0xFF12, 0x00FFFFFF, 0xFF00},
      {7, 0xF00F, 0xFFFF0000, 0xFFFF},  {7, 0x1234, 0x44112233, 0xFFFF},  {8, 0x000F, 0x00FFFFFF, 0x000F},
      {8, 0x0007, 0xFF777777, 0x000F},  {8, 0xFFF7, 0xFF777777, 0x000F},  {9, 0x0070, 0xFF777777, 0x00F0},
      {9, 0x00F0, 0x00FFFFFF, 0x00F0},  {10, 0x0300, 0xFF333333, 0x0F00}, {11, 0x1000, 0xFF111111, 0xF000},
      {11, 0xF000, 0x00FFFFFF, 0xF000}, {12, 0xA500, 0x55AAAAAA, 0xFF00}, {13, 0x0080, 0xFF808080, 0x00FF},
      {14, 0x8012, 0xFF808080, 0xFF00}, {15, 0xF00F, 0xFFFF0000, 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r3d_texel(c.format, c.texel), c.colour) << "format " << c.format << " texel " << std::hex << c.texel;
    EXPECT_EQ(r3d_texel_mask(c.format), c.mask) << "format " << c.format;
  }
}

// ---- the decode ------------------------------------------------------------------------------

class R3dTexDecode : public ::testing::Test {
 protected:
  Sheet sheet = Sheet(k_tex_texels, 0);
  uint32_t rows[64] = {};

  int decode(const upload_header& h, const Bytes& data, int rom = 0) {
    return r3d_tex_decode(sheet.data(), h.word(), data.data(), data.size(), rom, rows);
  }
  size_t written() const { return sheet.size() - size_t(std::count(sheet.begin(), sheet.end(), 0)); }
};

// The first tile, its neighbour to the right and the first tile of the
// second tile row, then every texel by the interleave.
TEST_F(R3dTexDecode, SixteenBitTexelsFollowTheTiledOrder) {
  ASSERT_EQ(decode({}, units(1024, numbered)), 1);
  struct Case {
    uint32_t x, y, unit;
  } cases[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 3}, {2, 0, 5}, {8, 0, 65}, {0, 8, 257}, {7, 7, 62}, {31, 31, 1022}};
  for (const Case& c : cases) EXPECT_EQ(at(sheet, c.x, c.y), numbered(c.unit)) << c.x << "," << c.y;
  for (uint32_t y = 0; y < 32; y++) {
    for (uint32_t x = 0; x < 32; x++) ASSERT_EQ(at(sheet, x, y), numbered(unit16(x, y, 32, 32))) << x << "," << y;
  }
  EXPECT_EQ(written(), 1024u);  // mode 1: no mip chain
}

// Each case's levels in order: rectangles written whole from consecutive
// units, nothing else written, exactly their rows marked.
TEST_F(R3dTexDecode, MipChainsLandInTheBottomRightQuarterOfTheirPage) {
  struct Case {
    const char* what;
    upload_header header;
    std::vector<rect> levels;
  } cases[] = {
      {"32 x 32, mode 0",
       {.mip = 0},
       {{0, 0, 32, 32}, {1024, 512, 16, 16}, {1536, 768, 8, 8}, {1792, 896, 4, 4}, {1920, 960, 2, 2}}},
      {"32 x 32 on page 1",
       {.page = 1, .mip = 0},
       {{0, 1024, 32, 32}, {1024, 1536, 16, 16}, {1536, 1792, 8, 8}, {1792, 1920, 4, 4}, {1920, 1984, 2, 2}}},
      {"32 x 32 at (64, 32)",
       {.x32 = 2, .y32 = 1, .mip = 0},
       {{64, 32, 32, 32}, {1056, 528, 16, 16}, {1552, 776, 8, 8}, {1800, 900, 4, 4}, {1924, 962, 2, 2}}},
      {"32 x 256",
       {.hcode = 3, .mip = 0},
       {{0, 0, 32, 256}, {1024, 512, 16, 128}, {1536, 768, 8, 64}, {1792, 896, 4, 32}, {1920, 960, 2, 16}}},
      {"256 x 32",
       {.wcode = 3, .mip = 0},
       {{0, 0, 256, 32}, {1024, 512, 128, 16}, {1536, 768, 64, 8}, {1792, 896, 32, 4}, {1920, 960, 16, 2}}},
      {"the chain alone",
       {.mip = 2},
       {{1024, 512, 16, 16}, {1536, 768, 8, 8}, {1792, 896, 4, 4}, {1920, 960, 2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(sheet.begin(), sheet.end(), 0);
    std::fill(std::begin(rows), std::end(rows), 0);
    ASSERT_EQ(decode(c.header, units(12000, numbered)), 1);
    uint32_t first_unit = 0;
    size_t area = 0;
    std::vector<bool> marked(2048, false);
    for (const rect& l : c.levels) {
      for (uint32_t y = 0; y < l.h; y++) {
        marked[l.y + y] = true;
        for (uint32_t x = 0; x < l.w; x++) {
          ASSERT_EQ(at(sheet, l.x + x, l.y + y), numbered(first_unit + unit16(x, y, l.w, l.h)))
              << "level at " << l.x << "," << l.y << " texel " << x << "," << y;
        }
      }
      first_unit += l.w * l.h;
      area += size_t(l.w) * l.h;
    }
    EXPECT_EQ(written(), area);
    for (uint32_t r = 0; r < 2048; r++) ASSERT_EQ(row_marked(rows, r), marked[r]) << "row " << r;
  }
}

// Each unit holds two 8-bit texels, the even column's in its high byte;
// the flags pick the sheet bytes that take them.
TEST_F(R3dTexDecode, EightBitTexelsWriteTheBytesTheirFlagsName) {
  auto unit_value = [](uint32_t k) { return uint16_t(((k * 7 + 3) & 0xFF) << 8 | ((k * 13 + 5) & 0xFF)); };
  Bytes data = units(512, unit_value);
  struct Case {
    bool low, high;
    uint16_t keep, spread;  // kept sheet bits; where the value goes
  } cases[] = {
      {true, false, 0xFF00, 0x001}, {false, true, 0x00FF, 0x100}, {true, true, 0, 0x101}, {false, false, 0xFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "low " << c.low << " high " << c.high);
    std::fill(sheet.begin(), sheet.end(), 0xABCD);
    ASSERT_EQ(decode({.low = c.low, .high = c.high, .texels16 = false}, data), 1);
    for (uint32_t y = 0; y < 32; y++) {
      for (uint32_t x = 0; x < 32; x++) {
        uint32_t tile = (y / 8) * 4 + x / 8;
        uint32_t k = tile * 32 + (unit_in_tile((x % 8) ^ 1, (y % 8) ^ 1, 8) >> 1);
        uint32_t value = x % 2 ? unit_value(k) & 0xFF : unit_value(k) >> 8;
        ASSERT_EQ(at(sheet, x, y), uint16_t((0xABCD & c.keep) | value * c.spread)) << x << "," << y;
      }
    }
    EXPECT_EQ(at(sheet, 32, 0), 0xABCD);
  }
}

// Past a plain source's end units read 0 (a unit whose second byte is
// missing too); the ROM's big-endian words wrap at the length.
TEST_F(R3dTexDecode, ShortSourcesReadZeroOrWrap) {
  Bytes plain = units(5, numbered);
  plain.push_back(0x77);  // unit 5 has one byte of two
  ASSERT_EQ(decode({}, plain), 1);
  EXPECT_EQ(at(sheet, 0, 0), numbered(1));
  EXPECT_EQ(at(sheet, 0, 1), numbered(3));
  EXPECT_EQ(at(sheet, 2, 0), 0);  // unit 5
  EXPECT_EQ(at(sheet, 3, 0), numbered(4));

  const Bytes rom = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  ASSERT_EQ(decode({}, rom, 1), 1);
  struct Case {
    uint32_t x, y;
    uint16_t texel;
  } cases[] = {
      {0, 0, 0x0011}, {1, 0, 0x2233},  // units 1 and 0: the first word's high and low halves
      {0, 1, 0x4455}, {1, 1, 0x6677},  // units 3 and 2
      {2, 0, 0x0011}, {3, 0, 0x2233},  // units 5 and 4 wrap to the first word
  };
  for (const Case& c : cases) EXPECT_EQ(at(sheet, c.x, c.y), c.texel) << c.x << "," << c.y;

  std::fill(sheet.begin(), sheet.end(), 0);
  EXPECT_EQ(r3d_tex_decode(sheet.data(), upload_header{}.word(), rom.data(), 0, 1, nullptr), 1);
  EXPECT_EQ(r3d_tex_decode(sheet.data(), upload_header{}.word(), nullptr, 100, 0, nullptr), 1);
  EXPECT_EQ(written(), 0u);
}

// The bytes a header reads are every level its mode stores in whole
// tiles; given exactly those, the decode writes what it writes from a
// longer source, and one unit fewer changes the last texel.
TEST_F(R3dTexDecode, SourceBytesCoverEveryLevelTheModeStores) {
  struct Case {
    const char* name;
    upload_header h;
    uint64_t bytes;
  };
  auto header = [](uint32_t wcode, uint32_t hcode, bool texels16, uint32_t mip) {
    upload_header h{};
    h.wcode = wcode, h.hcode = hcode, h.texels16 = texels16, h.high = !texels16, h.mip = mip;
    return h;
  };
  // 32 x 32: 1024 units; its chain 16 x 16, 8 x 8, 4 x 4, 2 x 2: 340.
  const Case cases[] = {
      {"16-bit level 0", header(0, 0, true, 1), 2048},
      {"8-bit level 0", header(0, 0, false, 1), 1024},
      {"the chain alone", header(0, 0, true, 2), 680},
      {"level 0 and the chain", header(0, 0, true, 0), 2728},
      {"64 x 32 with its chain", header(1, 0, true, 0), 2 * (2048 + 512 + 128 + 32 + 8)},
      {"mip mode 3", header(0, 0, true, 3), 0},
      {"the largest level 0", header(7, 7, true, 1), 4096ull * 4096 * 2},
  };
  std::vector<uint16_t> exact(k_tex_texels), longer(k_tex_texels), shorter(k_tex_texels);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t word = c.h.word();
    EXPECT_EQ(r3d_tex_source_bytes(word), c.bytes);
    if (c.bytes == 0 || c.bytes > 0x10000) continue;
    Bytes data = units(uint32_t(c.bytes / 2) + 64, [](uint32_t k) { return uint16_t(0x8000 | k); });
    std::fill(exact.begin(), exact.end(), 0);
    std::fill(longer.begin(), longer.end(), 0);
    std::fill(shorter.begin(), shorter.end(), 0);
    ASSERT_TRUE(r3d_tex_decode(exact.data(), word, data.data(), c.bytes, 0, nullptr));
    ASSERT_TRUE(r3d_tex_decode(longer.data(), word, data.data(), data.size(), 0, nullptr));
    ASSERT_TRUE(r3d_tex_decode(shorter.data(), word, data.data(), c.bytes - 2, 0, nullptr));
    EXPECT_TRUE(exact == longer);
    EXPECT_FALSE(exact == shorter);
  }
}

TEST_F(R3dTexDecode, MipModesAboveTwoAndAMissingSheetWriteNothing) {
  Bytes data = units(2000, numbered);
  for (uint32_t mip : {3u, 4u, 255u}) {
    EXPECT_EQ(decode({.mip = mip}, data), 0) << mip;
  }
  EXPECT_EQ(r3d_tex_decode(nullptr, upload_header{}.word(), data.data(), data.size(), 0, rows), 0);
  EXPECT_EQ(written(), 0u);
  for (uint32_t w : rows) EXPECT_EQ(w, 0u);
}

// A 64 x 4096 upload at (2016, 992) wraps its columns and rows at 2048,
// the later rows overwriting the earlier, and marks every row.
TEST_F(R3dTexDecode, TallAndEdgeUploadsWrapAndMarkAllRows) {
  ASSERT_EQ(decode({.x32 = 63, .y32 = 31, .wcode = 1, .hcode = 7}, units(64 * 4096, numbered)), 1);
  EXPECT_EQ(at(sheet, 2016, 992), numbered(1));
  EXPECT_EQ(at(sheet, 0, 992), numbered(unit16(32, 0, 64, 4096)));
  EXPECT_EQ(at(sheet, 0, 991), numbered(unit16(32, 4095, 64, 4096)));
  for (uint32_t w : rows) EXPECT_EQ(w, 0xFFFFFFFFu);
}

// ---- the private page -------------------------------------------------------------------------

// The box average of four texels, channel by channel, as the private page's
// mip filter must give it.
uint16_t box(uint32_t format, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  auto avg = [&](int shift, uint32_t mask) {
    uint32_t sum = (a >> shift & mask) + (b >> shift & mask) + (c >> shift & mask) + (d >> shift & mask);
    return ((sum + 2) / 4) << shift;
  };
  if (format == 0) {
    int set = (a >> 15) + (b >> 15) + (c >> 15) + (d >> 15);
    return uint16_t(avg(0, 31) | avg(5, 31) | avg(10, 31) | (set >= 2 ? 0x8000 : 0));
  }
  if (format <= 4 || format == 7) return uint16_t(avg(0, 15) | avg(4, 15) | avg(8, 15) | avg(12, 15));
  return uint16_t(avg(0, 255) | avg(8, 255));
}

class R3dTexPrivate : public R3dTexDecode {
 protected:
  uint16_t& page(uint32_t x, uint32_t y) { return at(sheet, x, 2048 + y); }
};

TEST_F(R3dTexPrivate, StoresOutsideThePageOrWithoutTexelsWriteNothing) {
  std::vector<uint16_t> texels(4 * 1024, 0x1111);
  struct Case {
    const char* what;
    uint32_t x, y, w, h;
    const uint16_t* texels;
  } cases[] = {
      {"x + w = 2049", 2045, 0, 4, 4, texels.data()},    {"y + h = 1025", 0, 1021, 4, 4, texels.data()},
      {"no width", 0, 0, 0, 4, texels.data()},           {"no height", 0, 0, 4, 0, texels.data()},
      {"no texels", 0, 0, 4, 4, nullptr},                {"x overflowing", 0xFFFFFFF0u, 0, 32, 4, texels.data()},
  };
  for (const Case& c : cases) {
    r3d_tex_private_store(sheet.data(), c.x, c.y, c.w, c.h, 0, c.texels);
    EXPECT_EQ(written(), 0u) << c.what;
  }
  r3d_tex_private_store(nullptr, 0, 0, 4, 4, 0, texels.data());  // no sheet: nothing to touch

  // The page's last texel, and no chain below four texels a side.
  r3d_tex_private_store(sheet.data(), 2047, 1023, 1, 1, 0, texels.data());
  EXPECT_EQ(page(2047, 1023), 0x1111);
  r3d_tex_private_store(sheet.data(), 0, 0, 3, 64, 0, texels.data());
  EXPECT_EQ(written(), 1u + 3 * 64);
}

// Level 0 untiled at its rows of the page; each level the box average of
// the one before, at the page's mip places, until a side is below four.
TEST_F(R3dTexPrivate, TheMipChainIsTheRoundedBoxAverageOfEachLevel) {
  struct Case {
    uint32_t format, x, y, w, h;
    int levels;  // below level 0
  } cases[] = {
      {0, 64, 32, 64, 64, 5}, {1, 0, 0, 64, 64, 5}, {7, 32, 0, 20, 8, 2},
      {5, 0, 96, 64, 16, 3},  {9, 0, 0, 4, 4, 1},
  };
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.w << " x " << c.h);
    std::fill(sheet.begin(), sheet.end(), 0);
    std::vector<uint16_t> level(size_t(c.w) * c.h);
    // Bit 0 set: every level's texels are non-zero, so a count finds stray writes.
    for (uint16_t& t : level) t = uint16_t((seed = seed * 1103515245 + 12345) >> 16 | 1);
    r3d_tex_private_store(sheet.data(), c.x, c.y, c.w, c.h, c.format, level.data());
    for (uint32_t y = 0; y < c.h; y++) {
      for (uint32_t x = 0; x < c.w; x++) ASSERT_EQ(page(c.x + x, c.y + y), level[y * c.w + x]);
    }
    uint32_t w = c.w, h = c.h;
    size_t area = level.size();
    for (int m = 1; m <= c.levels; m++) {
      uint32_t nw = w / 2, nh = h / 2;
      std::vector<uint16_t> next(size_t(nw) * nh);
      uint32_t column = 2048 - 2048 / (1u << m) + c.x / (1u << m);
      uint32_t row = 1024 - 1024 / (1u << m) + c.y / (1u << m);
      for (uint32_t j = 0; j < nh; j++) {
        for (uint32_t i = 0; i < nw; i++) {
          const uint16_t* top = &level[2 * j * w + 2 * i];
          next[j * nw + i] = box(c.format, top[0], top[1], top[w], top[w + 1]);
          ASSERT_EQ(page(column + i, row + j), next[j * nw + i]) << "level " << m << " texel " << i << "," << j;
        }
      }
      level = std::move(next);
      w = nw;
      h = nh;
      area += level.size();
    }
    EXPECT_EQ(written(), area);
  }
}

// Exactly two of each four texels with bit 15: the level-1 texel has it;
// one of four: it has not. The rounding takes 1,2,2,2 to 2 and 1,1,1,2 to 1.
TEST_F(R3dTexPrivate, BitFifteenFollowsTheMajorityWithTiesSet) {
  std::vector<uint16_t> two(64 * 64), one(64 * 64);
  for (uint32_t y = 0; y < 64; y++) {
    for (uint32_t x = 0; x < 64; x++) {
      two[y * 64 + x] = (x + y) % 2 ? 0x8000 : 0;
      one[y * 64 + x] = x % 2 == 0 && y % 2 == 0 ? 0x8000 : 0;
    }
  }
  r3d_tex_private_store(sheet.data(), 0, 0, 64, 64, 0, two.data());
  for (uint32_t y = 0; y < 32; y++) {
    for (uint32_t x = 0; x < 32; x++) ASSERT_EQ(page(1024 + x, 512 + y), 0x8000) << x << "," << y;
  }
  r3d_tex_private_store(sheet.data(), 0, 0, 64, 64, 0, one.data());
  EXPECT_EQ(page(1024, 512), 0);

  const uint16_t texels[16] = {1, 2, 1, 1, 2, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  r3d_tex_private_store(sheet.data(), 0, 0, 4, 4, 0, texels);
  EXPECT_EQ(page(1024, 512), 2);
  EXPECT_EQ(page(1025, 512), 1);
}

// ---- the board's doors -----------------------------------------------------------------------

struct sent_upload {
  uint32_t header;
  const uint8_t* data;
  uint32_t bytes;
  int rom;
};
std::vector<sent_upload> g_sent;
void record_send(uint32_t header, const uint8_t* data, uint32_t bytes, int rom) {
  g_sent.push_back({header, data, bytes, rom});
}
const r3d_api_recorder k_recorder = {nullptr, record_send, nullptr, nullptr};

class R3dTexDoors : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    g_sent.clear();
  }
  // Suites that follow without a board reset find the default memory mode.
  void TearDown() override {
    kt_test::set_switch("KT_R3D_EMU", nullptr);
    kt_test::reset_board();
  }

  // The board brought up in the memory mode the switch gives, with a ROM.
  static void board_in_mode(const char* mode, Bytes vrom = {}) {
    kt_test::set_switch("KT_R3D_EMU", mode);
    kt_test::reset_board();
    if (!vrom.empty()) kt_test::set_rom(k_rom_vrom, std::move(vrom));
    r3d_init(21);
  }
  static void port(uint32_t reg, uint32_t board_value) {
    // The bus hands the port the byte-reverse of what the guest wrote.
    kt_test::device_write_word(k_vrom_port_base + 4 * reg, __builtin_bswap32(board_value));
  }
  static const uint16_t* emulated() { return r3d_sheet(); }
};

// One word waits whatever register it went to; the second completes the
// pair from any register. ROM addresses wrap at the ROM's size.
TEST_F(R3dTexDoors, ThePortCopiesOnEverySecondWrite) {
  Bytes vrom(0x10000, 0);
  board_in_mode(nullptr, vrom);
  r3d_api_set_recorder(&k_recorder);
  uint64_t size = 0;
  const uint8_t* rom = bus_vrom(&size);
  ASSERT_EQ(size, vrom.size());
  port(3, 0x00100010);
  EXPECT_TRUE(g_sent.empty());
  port(7, 0x01000000);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].header, 0x01000000u);
  EXPECT_EQ(g_sent[0].data, rom + 0x40);
  EXPECT_EQ(g_sent[0].bytes, 0x10000u - 0x40);
  EXPECT_EQ(g_sent[0].rom, 1);

  port(0, 0x00F04001);  // 0x4001 words = 0x10004 bytes, past the end
  port(0, 0x02000000);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].data, rom + 4);
  EXPECT_EQ(g_sent[1].bytes, 0x10000u - 4);
}

// The copy lands in the native sheet at once, as a ROM copy does.
TEST_F(R3dTexDoors, APortCopyFromRomReachesTheNativeSheet) {
  Bytes vrom(0x1000, 0);
  vrom[0x102] = 0x12;  // word 0x40's low half: unit 0
  vrom[0x103] = 0x34;
  board_in_mode(nullptr, vrom);
  int32_t generation = r3d_api_tex_generation();
  port(0, 0x00100040);
  port(0, upload_header{}.word());
  ASSERT_NE(r3d_api_tex_sheet(), nullptr);
  EXPECT_EQ(r3d_api_tex_sheet()[1], 0x1234);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 1);
}

// Polygon RAM: in memory mode 1 the board's, into the emulated sheet and
// handed over; in mode 0 only the mirror, which is not kept, so nothing.
TEST_F(R3dTexDoors, APolygonRamCopyNeedsItsMemory) {
  board_in_mode("1");
  r3d_api_set_recorder(&k_recorder);
  uint64_t size = 0;
  uint8_t* poly = bus_poly(&size);
  ASSERT_NE(poly, nullptr);
  poly[0x200] = 0xCD;  // word 0x80's low half, low byte first
  poly[0x201] = 0xAB;
  ASSERT_NE(emulated(), nullptr);
  int32_t generation = r3d_sheet_gen();
  port(0, 0x00000080);
  port(0, upload_header{}.word());
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].data, poly + 0x200);
  EXPECT_EQ(g_sent[0].bytes, 2048u);  // a 32 x 32 level of 16-bit texels, not the rest of polygon RAM
  EXPECT_EQ(g_sent[0].rom, 0);
  EXPECT_EQ(emulated()[1], 0xABCD);
  EXPECT_EQ(r3d_sheet_gen(), generation + 1);

  // In the native mode the copy comes from the polygon mirror.
  board_in_mode(nullptr);
  r3d_api_set_recorder(&k_recorder);
  g_sent.clear();
  const uint32_t word = 0x0000ABCD;
  ASSERT_EQ(r3d_api_model_write(k_model_kind_upload, 0, 0x80, &word, 1), 1u);
  size_t mirror_bytes = 0;
  const uint8_t* mirror = reinterpret_cast<const uint8_t*>(r3d_api_model_poly(&mirror_bytes));
  ASSERT_NE(mirror, nullptr);
  port(0, 0x00000080);
  port(0, upload_header{}.word());
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].data, mirror + 0x200);
  EXPECT_EQ(g_sent[0].bytes, 2048u);
  ASSERT_GT(mirror_bytes, 0x200u + 2048u);

  // Near polygon RAM's end the copy has only what is left.
  g_sent.clear();
  port(0, uint32_t(mirror_bytes / 4 - 16));
  port(0, upload_header{}.word());
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].bytes, 64u);
  EXPECT_EQ(emulated(), nullptr);
}

// Each pair of port words queues a copy until the trigger. A field of
// pairs (a save state can restore any guest words) queues no more than the
// queue's bound: the rest is dropped and counted, and the trigger empties
// the queue. Without the bound these 400 pairs held 800 MB.
TEST_F(R3dTexDoors, PortPairsWithoutEndQueueABoundedAmount) {
  board_in_mode(nullptr);
  const uint32_t word = 0x0000ABCD;
  ASSERT_EQ(r3d_api_model_write(k_model_kind_upload, 0, 0x80, &word, 1), 1u);
  upload_header big{};
  big.wcode = 5;  // 1024 x 1024 texels of 16 bits: 2 MB of polygon RAM each
  big.hcode = 5;
  const uint32_t dropped = r3d_ntex_stats()->dropped_sends;
  for (int pair = 0; pair < 400; pair++) {
    port(0, 0x00000000);
    port(1, big.word());
  }
  const uint64_t bound = 4 * uint64_t{k_tex_upload_bytes};
  EXPECT_LE(r3d_ntex_queued_bytes(), bound);
  EXPECT_GE(r3d_ntex_queued_bytes(), bound - (2u << 20) - 64);
  // Fifteen or sixteen copies fit, as the records' own bytes allow.
  EXPECT_GE(r3d_ntex_stats()->dropped_sends - dropped, 400u - bound / (2u << 20));
  EXPECT_LE(r3d_ntex_stats()->dropped_sends - dropped, 400u - bound / (2u << 20) + 1);
  r3d_tex_flush();
  EXPECT_EQ(r3d_ntex_queued_bytes(), 0u);
}

// Records written through the bus reach the emulated sheet at the trigger:
// each length word gives the record's words; a length of 3 or less ends
// the parse and drops the rest.
TEST_F(R3dTexDoors, FifoRecordsReachTheEmulatedSheetAtTheTrigger) {
  board_in_mode("1");
  uint32_t at_word = 0;
  auto write = [&](uint32_t board_word) {
    // The guest writes what the board reads byte-reversed.
    bus_write32(k_texfifo_base + 4 * at_word++, __builtin_bswap32(board_word));
  };
  auto record = [&](uint32_t x32, uint16_t base) {
    write(4108);  // (4108 / 2 + 2) / 4 = 514 words: the two above and 512 of data
    write(upload_header{.x32 = x32}.word());
    for (uint32_t n = 0; n < 512; n++) write(uint32_t(base + 2 * n) | uint32_t(base + 2 * n + 1) << 16);
  };
  record(0, 0x1000);
  record(1, 0x2000);
  write(3);
  write(upload_header{.x32 = 2}.word());
  write(0x55555555);
  int32_t generation = r3d_sheet_gen();
  r3d_flush();
  const uint16_t* sheet = emulated();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet[0], 0x1001);
  EXPECT_EQ(sheet[8], 0x1000 + 65);
  EXPECT_EQ(sheet[32], 0x2001);
  EXPECT_EQ(sheet[64], 0);
  EXPECT_EQ(r3d_sheet_gen(), generation + 2);
  r3d_flush();  // the FIFO was emptied
  EXPECT_EQ(r3d_sheet_gen(), generation + 2);
}

// ---- save state --------------------------------------------------------------------------------

FILE* saved(void (*fn)(kt_state_stream*)) {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  fn(&s);
  EXPECT_TRUE(s.ok);
  return f;
}

kt_state_stream run(FILE* f, int32_t mode) {
  std::rewind(f);
  kt_state_stream s{f, mode, 1};
  r3d_tex_state(&s);
  return s;
}

// Memory mode 0: rows 0-2047 of the native sheet and the port's pending
// word come back, every row is marked changed and the generation moves;
// the private page is in no state. A check pass changes nothing.
TEST_F(R3dTexDoors, TheNativeSheetRoundTripsThroughAState) {
  board_in_mode(nullptr, Bytes(0x1000, 0));
  uint16_t* sheet = r3d_api_tex_sheet();
  ASSERT_NE(sheet, nullptr);
  for (size_t i = 0; i < size_t(k_width) * 2048; i += 1021) sheet[i] = uint16_t(i);
  sheet[size_t(k_width) * 2048] = 0x7777;  // the private page
  port(0, 0x00100000);                     // one word pending
  FILE* f = saved(r3d_tex_state);
  Sheet kept(sheet, sheet + size_t(k_width) * 2048);

  std::fill(sheet, sheet + k_tex_texels, 0x5A5A);
  port(0, 0x00100000);  // completes the pair: nothing pends now
  uint32_t taken[64];
  ASSERT_EQ(r3d_api_tex_rows_take(taken), 1);
  int32_t generation = r3d_api_tex_generation();
  EXPECT_TRUE(run(f, kt_state_check).ok);
  EXPECT_EQ(r3d_api_tex_generation(), generation);
  EXPECT_EQ(sheet[0], 0x5A5A);

  EXPECT_TRUE(run(f, kt_state_load).ok);
  std::fclose(f);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sheet));
  EXPECT_EQ(sheet[size_t(k_width) * 2048], 0x5A5A);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 1);
  ASSERT_EQ(r3d_api_tex_rows_take(taken), 1);
  for (uint32_t w : taken) EXPECT_EQ(w, 0xFFFFFFFFu);

  r3d_api_set_recorder(&k_recorder);
  port(5, upload_header{}.word());  // the loaded pending word was the ROM address
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].rom, 1);
}

// A state file can hold any counts: a port count above 1 is taken as 0 and
// a FIFO count above the FIFO's capacity as 0 (memory mode 1 keeps the
// FIFO).
TEST_F(R3dTexDoors, LoadedCountsBeyondTheirCapacityCountZero) {
  board_in_mode("1");
  FILE* f = std::tmpfile();
  {
    kt_state_stream s{f, kt_state_save, 1};
    Sheet sheet(size_t(k_width) * 2048, 0);
    sheet[7] = 0x0707;
    uint32_t fifo_n = 262145, port_words[2] = {0x00100000, 0}, port_n = 7;
    std::vector<uint32_t> fifo(262144, 0);
    kt_state_io(&s, sheet.data(), uint32_t(sheet.size() * 2));
    kt_state_io(&s, &fifo_n, 4);
    kt_state_io(&s, port_words, 8);
    kt_state_io(&s, &port_n, 4);
    kt_state_io(&s, fifo.data(), uint32_t(fifo.size() * 4));
    ASSERT_TRUE(s.ok);
  }
  int32_t generation = r3d_sheet_gen();
  EXPECT_TRUE(run(f, kt_state_load).ok);
  std::fclose(f);
  EXPECT_EQ(emulated()[7], 0x0707);
  EXPECT_EQ(r3d_sheet_gen(), generation + 1);

  r3d_api_set_recorder(&k_recorder);
  port(0, 0x00000000);
  EXPECT_TRUE(g_sent.empty());  // the first word of a new pair
  port(0, upload_header{}.word());
  EXPECT_EQ(g_sent.size(), 1u);

  FILE* again = saved(r3d_tex_state);
  std::rewind(again);
  kt_state_stream s{again, kt_state_load, 1};
  Sheet sheet(size_t(k_width) * 2048);
  uint32_t fifo_n = 1;
  kt_state_io(&s, sheet.data(), uint32_t(sheet.size() * 2));
  kt_state_io(&s, &fifo_n, 4);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(fifo_n, 0u);
  std::fclose(again);
}

}  // namespace
