// The older renderer's texture memory: uploads and their tile orders and
// mip places on small hand-made textures, the texel formats, the filtered
// fetch, the texture queue and the VROM port, and the save-state blocks.
#include "render/soft_old/texmem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "r3d/front/r3d_rows.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/bus.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_bits16 = 1u << 23, k_low8 = 1u << 21, k_high8 = 1u << 22;

uint32_t header(uint32_t x, uint32_t y, uint32_t wcode, uint32_t hcode, uint32_t page, uint32_t bits,
                uint32_t kind = 0) {
  return (x / 32) | (y / 32) << 7 | wcode << 14 | hcode << 17 | page << 20 | bits | kind << 24;
}

// n 16-bit units, unit k holding first + k, little-endian.
std::vector<uint8_t> units(size_t n, uint16_t first = 0) {
  std::vector<uint8_t> b(2 * n);
  for (size_t k = 0; k < n; k++) {
    uint16_t v = uint16_t(first + k);
    b[2 * k] = uint8_t(v), b[2 * k + 1] = uint8_t(v >> 8);
  }
  return b;
}

uint16_t texel(uint32_t column, uint32_t row) { return r3dref_sheet()[row * k_sheet_side + column]; }
bool written(uint32_t column, uint32_t row) { return r3dref_sheet_set()[row * k_sheet_side + column] != 0; }

class TextureMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    r3dref_texmem_reset();
    ASSERT_TRUE(r3dref_texmem_ensure());
  }
  void TearDown() override { r3dref_texmem_reset(); }
};

TEST_F(TextureMemory, TexelFormats) {
  struct row {
    uint32_t format;
    uint16_t texel;
    int flag;
    uint32_t argb;
  };
  const row rows[] = {
      {0, 0x7C00, 0, 0xFFFF0000}, {0, 0x8000 | 0x03E0, 0, 0x0000FF00}, {0, 0x0011, 0, 0xFF00008C},
      {1, 0x00A5, 0, 0xAA555555}, {2, 0x00F0, 0, 0xFF000000},          {3, 0xC300, 0, 0xCC333333},
      {4, 0x3C00, 0, 0xCC333333}, {5, 0x00FF, 1, 0x00FFFFFF},          {5, 0x00FF, 0, 0xFFFFFFFF},
      {5, 0x1280, 1, 0xFF808080}, {6, 0xFF12, 1, 0x00FFFFFF},          {6, 0x8012, 0, 0xFF808080},
      {7, 0x1234, 0, 0x44112233},
  };
  for (const row& r : rows) EXPECT_EQ(texel_argb(r.format, r.texel, r.flag), r.argb) << r.format << " " << r.texel;
}

TEST_F(TextureMemory, UploadsOfSixteenBitTiles) {
  // 32 x 32, kind 0, exactly its 2,048 bytes: level 0 only.
  std::vector<uint8_t> data = units(1024);
  upload_texture(header(64, 32, 0, 0, 1, k_bits16), data.data(), data.size());
  EXPECT_EQ(r3dref_tex_uploads(), 1u);
  const uint32_t row0 = 1024 + 32;
  // The tile order: texel (c, r) is unit k_tile16[8r + (c ^ 1)].
  EXPECT_EQ(texel(64, row0), 1);
  EXPECT_EQ(texel(65, row0), 0);
  EXPECT_EQ(texel(66, row0), 5);
  EXPECT_EQ(texel(64, row0 + 1), 3);
  EXPECT_EQ(texel(64, row0 + 2), 17);
  EXPECT_EQ(texel(71, row0 + 7), 62);
  EXPECT_EQ(texel(72, row0), 64 + 1);       // the second tile, to the right
  EXPECT_EQ(texel(64, row0 + 8), 4 * 64 + 1);  // the fifth, below
  EXPECT_FALSE(written(1024 + 32, 1024 + 512 + 16));  // no level 1
  // Refused: too wide for its column, too short, an unknown kind.
  upload_texture(header(1056, 0, 5, 0, 0, k_bits16), data.data(), data.size());
  upload_texture(header(0, 0, 0, 0, 0, k_bits16), data.data(), data.size() - 2);
  upload_texture(header(0, 0, 0, 0, 0, k_bits16, 3), data.data(), data.size());
  EXPECT_EQ(r3dref_tex_uploads(), 1u);
  EXPECT_FALSE(written(0, 0));
}

TEST_F(TextureMemory, MipLevelsLieAtTheirPlaces) {
  // Kind 2 of 64 x 64: the data is level 1 (32 x 32) and the levels after it.
  std::vector<uint8_t> data = units(1024 + 256 + 64);
  upload_texture(header(128, 64, 1, 1, 1, k_bits16, 2), data.data(), data.size());
  EXPECT_EQ(texel(1024 + 64, 1024 + 512 + 32), 1);
  EXPECT_FALSE(written(128, 1024 + 64));
  // Level 2 (16 x 16) follows at column 1536 + x / 4; level 3 (8 x 8) too.
  EXPECT_EQ(texel(1536 + 32, 1024 + 768 + 16), 1024 + 1);
  EXPECT_EQ(texel(1792 + 16, 1024 + 896 + 8), 1024 + 256 + 1);
  // Kind 0 of 32 x 32 with enough data goes down to 8 x 8 and no further.
  std::vector<uint8_t> all = units(1024 + 256 + 64 + 16);
  upload_texture(header(0, 0, 0, 0, 0, k_bits16), all.data(), all.size());
  EXPECT_EQ(texel(1536, 768), 1024 + 256 + 1);
  EXPECT_FALSE(written(1792, 896));
}

TEST_F(TextureMemory, EightBitTilesKeepTheOtherByte) {
  std::vector<uint8_t> sixteen(2048, 0xEE);
  upload_texture(header(0, 0, 0, 0, 0, k_bits16, 1), sixteen.data(), sixteen.size());
  // Unit k = k: row 0 takes units 1, 3, 5, 7, each the even column's texel
  // in its high byte.
  std::vector<uint8_t> data = units(512, 0x0100);
  upload_texture(header(0, 0, 0, 0, 0, k_low8, 1), data.data(), data.size());
  EXPECT_EQ(texel(0, 0), 0xEE01);  // unit 0x0101: high byte to column 0
  EXPECT_EQ(texel(1, 0), 0xEE01);
  EXPECT_EQ(texel(2, 0), 0xEE01);  // unit 0x0103
  EXPECT_EQ(texel(3, 0), 0xEE03);
  EXPECT_EQ(texel(0, 1), 0xEE01);  // row 1: unit 0x0100
  EXPECT_EQ(texel(1, 1), 0xEE00);
  upload_texture(header(0, 0, 0, 0, 0, k_high8, 1), data.data(), data.size());
  EXPECT_EQ(texel(3, 0), 0x0303);
}

// A 32 x 32 texture at (0, 0) of page 0 in format 7, its texels given.
class TexelSampling : public TextureMemory {
 protected:
  void put(uint32_t c, uint32_t r, uint16_t v) {
    r3dref_sheet()[r * k_sheet_side + c] = v;
    r3dref_sheet_set()[r * k_sheet_side + c] = 1;
  }
  int64_t at(double u, double v, uint32_t mirror = 0, uint32_t level = 0) {
    return sample_level(0, 0, 32, 32, 0, 7, 0, mirror, u, v, level);
  }
};

TEST_F(TexelSampling, BilinearWeightsInTwoHundredFiftySixths) {
  for (uint32_t r = 0; r < 32; r++)
    for (uint32_t c = 0; c < 32; c++) put(c, r, 0x000F);  // black, opaque
  put(5, 5, 0xF00F);                                       // red
  // s = 4.75 - 0.5 = 4.25: a quarter of the way from column 4 to 5; t exactly on
  // row 5: the red texel weighs 64 / 256 of red 255.
  EXPECT_EQ(at(4.75, 5.5), int64_t(0xFF400000));
  EXPECT_EQ(at(5.5, 5.5), int64_t(0xFFFF0000));
  // Across the right edge: column 32 wraps to 0, or with the U mirror bit
  // (2) takes column 31.
  put(0, 5, 0x0F0F);
  put(31, 5, 0x00FF);
  EXPECT_EQ(at(32.0, 5.5), int64_t(0xFF008080));
  EXPECT_EQ(at(32.0, 5.5, 2), int64_t(0xFF0000FF));
  // Level 1 of the same texture sits at column 1024, row 512.
  put(1024, 512, 0xFFFF);
  put(1025, 512, 0xFFFF);
  put(1024, 513, 0xFFFF);
  put(1025, 513, 0xFFFF);
  EXPECT_EQ(at(2.0, 2.0, 0, 1), int64_t(0xFFFFFFFF));
}

TEST_F(TexelSampling, TransparentTexelsTakeTheOpaqueColour) {
  put(0, 0, 0xF00F);  // red, opaque
  put(1, 0, 0x00F0);  // blue, transparent
  put(0, 1, 0xF00F);
  put(1, 1, 0x00F0);
  // Half way: blue's colour gives way to red's; the alpha is the mean.
  EXPECT_EQ(at(1.0, 1.0), int64_t(0x80FF0000));
  // A texel never written fails the fetch.
  EXPECT_EQ(at(2.5, 1.0), -1);
}

TEST_F(TextureMemory, QueueEntriesParseUntilOneDoesNotFit) {
  std::vector<uint8_t> q;
  auto word = [&](uint32_t w) {
    for (int i = 0; i < 4; i++) q.push_back(uint8_t(w >> (8 * i)));
  };
  auto entry = [&](uint32_t hdr, size_t data_bytes) {
    // The entry's bytes, 4 x (((L >> 1) + 2) >> 2), are its head and data.
    word(uint32_t((data_bytes + 8) * 2 - 4));
    word(hdr);
    std::vector<uint8_t> d = units(data_bytes / 2);
    q.insert(q.end(), d.begin(), d.end());
  };
  entry(header(0, 0, 0, 0, 0, k_bits16, 1), 2048);
  entry(header(32, 0, 0, 0, 0, k_bits16, 1), 2048);
  entry(header(64, 0, 0, 0, 0, k_bits16, 1), 2048);
  q.resize(q.size() - 1);  // the last entry is one byte short
  r3dref_parse_queue(q.data(), q.size());
  EXPECT_EQ(r3dref_tex_uploads(), 2u);
  EXPECT_TRUE(written(32, 0));
  EXPECT_FALSE(written(64, 0));
  // A length word below 4 ends the queue.
  std::vector<uint8_t> bad = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  r3dref_parse_queue(bad.data(), bad.size());
  EXPECT_EQ(r3dref_tex_uploads(), 2u);
}

TEST(TextureStateBlocks, ExistWithTheirSizesBeforeAnyUse) {
  r3dref_texmem_reset();
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  r3dref_state(&s);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(kt_test::state_block_sizes(f), (std::vector<uint32_t>{8388608, 4194304, 8, 4}));
  std::fclose(f);
  r3dref_texmem_reset();
}

TEST_F(TextureMemory, TheStateRoundTripsTheFourBlocks) {
  std::vector<uint8_t> data = units(1024, 7);
  upload_texture(header(32, 32, 0, 0, 1, k_bits16, 1), data.data(), data.size());
  FILE* f = std::tmpfile();
  kt_state_stream save{f, kt_state_save, 1};
  r3dref_state(&save);
  ASSERT_TRUE(save.ok);
  r3dref_texmem_reset();
  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  r3dref_state(&load);
  std::fclose(f);
  ASSERT_TRUE(load.ok);
  EXPECT_EQ(r3dref_tex_uploads(), 1u);
  EXPECT_EQ(texel(32, 1024 + 32), 8);
  EXPECT_TRUE(written(63, 1024 + 63));
  EXPECT_FALSE(written(64, 1024 + 32));
}

TEST_F(TextureMemory, TheDumpIsWrittenOnceIntoTheDumpFolder) {
  for (const char* bad : {"", "..", "../tex.bin", "dumps/tex.bin", "dumps\\tex.bin", "/tmp/tex.bin"})
    EXPECT_FALSE(r3dref_dump_name_ok(bad)) << bad;
  EXPECT_TRUE(r3dref_dump_name_ok("tex.bin"));
  kt_test::scratch_dir dir("soft_old_dump");
  ASSERT_FALSE(dir.path().empty());
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  kt_test::scoped_switch name("KT_TEX_DUMP", "tex.bin");
  kt_test::scoped_switch from("KT_TEX_DUMP_AT", "3");
  r3dref_sheet()[1] = 0x1234;
  const int early = r3dref_tex_dump(2), wrote = r3dref_tex_dump(3), again = r3dref_tex_dump(4);
  EXPECT_EQ(chdir(before), 0);
  std::free(before);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(wrote, 1);
  EXPECT_EQ(again, 0);
  EXPECT_TRUE(kt_test::file_bytes(dir / "tex.bin").empty());  // not in the working folder itself
  const std::string bytes = kt_test::file_bytes(dir / "dump/tex.bin");
  ASSERT_EQ(bytes.size(), size_t(k_sheet_texels) * 2);
  EXPECT_EQ(uint8_t(bytes[2]), 0x34);
  EXPECT_EQ(uint8_t(bytes[3]), 0x12);
}

// The runtime's FIFO and VROM, on a board with emulated memories.
class BoardTextures : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3dref_texmem_reset();
    ASSERT_TRUE(r3dref_texmem_ensure());
  }
  void TearDown() override { r3dref_texmem_reset(); }
  // A queue entry of a 32 x 32 level-0 texture at column x, written to the
  // FIFO's window as the guest writes words (most significant byte first,
  // so the board reads each word's bytes reversed).
  void fifo_entry(uint32_t x, uint16_t first) {
    auto put = [](uint32_t le) { kt_test::device_write_word(0x94000000, __builtin_bswap32(le)); };
    put((2048 + 8) * 2 - 4);
    put(header(x, 0, 0, 0, 0, k_bits16, 1));
    std::vector<uint8_t> d = units(1024, first);
    for (size_t i = 0; i < d.size(); i += 4) put(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | uint32_t(d[i + 3]) << 24);
  }
  kt_test::emulated_memories emulated_;
};

TEST_F(BoardTextures, TheQueueIsReadWhenItGrewAndAtEachFlush) {
  ASSERT_NE(bus_texfifo(nullptr, nullptr), nullptr);
  fifo_entry(0, 0);
  r3dref_feed_queue();
  EXPECT_EQ(r3dref_tex_uploads(), 1u);
  r3dref_feed_queue();  // nothing new
  EXPECT_EQ(r3dref_tex_uploads(), 1u);
  fifo_entry(32, 0);
  r3dref_feed_queue();  // grew: read again from its first entry
  EXPECT_EQ(r3dref_tex_uploads(), 3u);
  // At the flush what the FIFO gained is read before the runtime empties
  // it, and a later, smaller queue is read in its turn.
  r3dref_fifo_flush();
  bus_texfifo_reset();
  EXPECT_EQ(r3dref_tex_uploads(), 3u);
  fifo_entry(64, 9);
  r3dref_fifo_flush();
  EXPECT_EQ(r3dref_tex_uploads(), 4u);
  EXPECT_EQ(texel(65, 0), 9);
}

TEST_F(BoardTextures, TheVromPortLoadsBigEndianUnits) {
  std::vector<uint8_t> vrom(8192 + 2048);
  for (size_t k = 0; k < 1024; k++) {
    vrom[8192 + 2 * k] = uint8_t(k >> 8);
    vrom[8192 + 2 * k + 1] = uint8_t(k);
  }
  kt_test::set_rom(k_rom_vrom, vrom);
  r3dref_vrom_texture(8192 / 4, header(0, 0, 0, 0, 0, k_bits16, 1), 0);
  EXPECT_EQ(r3dref_tex_uploads(), 1u);
  EXPECT_EQ(texel(0, 0), 1);
  EXPECT_EQ(texel(71, 7), 0);  // past the texture's tiles: untouched
  EXPECT_EQ(texel(7, 7), 62);
  // Through the port's third register, once the program has tapped it.
  const r3d_old_renderer_taps taps = {r3dref_fifo_flush, r3dref_vrom_texture};
  r3d_set_old_renderer_taps(&taps);
  kt_test::device_write_word(0x90000000, __builtin_bswap32(8192 / 4));
  kt_test::device_write_word(0x90000004, __builtin_bswap32(header(32, 0, 0, 0, 0, k_bits16, 1)));
  kt_test::device_write_word(0x90000008, 0);
  r3d_set_old_renderer_taps(nullptr);
  EXPECT_EQ(r3dref_tex_uploads(), 2u);
  EXPECT_EQ(texel(32, 0), 1);
}

}  // namespace
