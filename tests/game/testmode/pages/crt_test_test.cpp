// The CRT test: the palette ramps, tile patterns, frame and bars it writes
// into tile-generator memory read back word for word, the character grid,
// the step machine on the select edge, and both screens as the CPU tile
// generator draws them.
#include "game/testmode/pages/crt_test.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/system/system_routines.h"
#include "game/testmode/testmode_map.h"
#include "render/tg_snap.h"
#include "render/tilegen.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/render/golden_picture.h"

namespace {

using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_palette = 0xF1100000;
constexpr uint32_t k_tiles = 0xF10F4000;

// The guest word at a cell pair of layer 0 (standard rows unless wide).
uint32_t pair_at(uint32_t row, uint32_t cell, bool wide = false) {
  return bus_read32(k_layer0 + (wide ? 256 : 128) * row + 2 * cell);
}
// The guest word the tile generator takes for the cells left and right.
constexpr uint32_t pair_word(uint32_t left, uint32_t right) {
  return __builtin_bswap32(left << 16 | right);
}
constexpr uint32_t k_frame_word = 0x003D003D;

class CrtTest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    vblanks_on();
  }
  void TearDown() override {
    tgs_reset();
    tilegen_reset();
    TestmodeTest::TearDown();
  }
  static void frame(uint32_t edges) {
    plant32(0x100094, edges);
    kt_call(k_fn_crt_test_frame);
  }
};

TEST_F(CrtTest, ThePaletteHoldsTheFourRampsInBothBlocks) {
  crt_make_palette();
  struct Case {
    uint32_t entry, word;
  } cases[] = {{0x3D00, 0x00000000}, {0x3D05, 0x05000000}, {0x3D15, 0xA0000000},
               {0x3D2F, 0x003C0000}, {0x3D3F, 0xEF3D0000}, {0x7D00, 0x10000000},
               {0x7D25, 0x00540000}, {0x7D3F, 0xFF7F0000}};
  for (const Case& c : cases) {
    EXPECT_EQ(bus_read32(k_palette + 4 * c.entry), c.word) << std::hex << c.entry;
  }
  EXPECT_EQ(bus_read32(k_palette + 4 * 0x3D40), 0u);
  EXPECT_EQ(bus_read32(k_palette + 4 * 0x3CFF), 0u);
}

TEST_F(CrtTest, TheTileSetsHoldSolidAndSplitPatterns) {
  crt_make_tiles(0);
  struct Case {
    uint32_t address, word;
  } four_bit[] = {
      {k_tiles + 0x000, 0x00000000},          {k_tiles + 0x01C, 0x00000000},
      {k_tiles + 0x140 + 0x400, 0x55555555},  // solid 5 of ramp 1
      {k_tiles + 0x3C0 + 0xC00, 0xFFFFFFFF},  // solid 15 of ramp 3
      {k_tiles + 0x020, 0x11110000},          // split pair 0, every row
      {k_tiles + 0x03C, 0x11110000},
      {k_tiles + 0x060, 0x33332222},          {k_tiles + 0x1C0 + 0x20, 0xFFFFEEEE},
      {k_tiles + 0x1C0 + 0x20 + 0x800, 0xFFFFEEEE},
      {k_tiles + 0x200 + 0x20, 0x00000000},   // no split past pair 7
      {k_tiles + 0xFE0, 0x00000000},          {k_tiles + 0x1000, 0x00000000},
  };
  for (const Case& c : four_bit) EXPECT_EQ(bus_read32(c.address), c.word) << std::hex << c.address;
  crt_make_tiles(1);
  const Case eight_bit[] = {
      {k_tiles + 0x000, 0x00000000},          {k_tiles + 0x0C0 + 0x1000, 0x23232323},
      {k_tiles + 0x3FC + 0x1800, 0x3F3F3F3F},
      {k_tiles + 0x400 + 0x080 + 0x800, 0x14141414},  // split 2 of ramp 1: left
      {k_tiles + 0x404 + 0x080 + 0x800, 0x15151515},  // and right
      {k_tiles + 0x43C + 0x080 + 0x800, 0x15151515},
      {k_tiles + 0x1DFC, 0x3F3F3F3F},         {k_tiles + 0x1E00, 0x00000000},
  };
  for (const Case& c : eight_bit) EXPECT_EQ(bus_read32(c.address), c.word) << std::hex << c.address;
}

// The standard frame leaves the 62-cell rows' last two cells but writes
// them in the middle rows; the wide one reaches cell 79 only.
TEST_F(CrtTest, TheFrameCoversItsLayoutsCells) {
  bus_write32(k_layer0 + 124, 0x12345678);             // row 0, cells 62-63
  bus_write32(k_layer0 + 128 * 47 + 124, 0x12345678);  // row 47
  crt_draw_border();
  EXPECT_EQ(pair_at(0, 0), k_frame_word);
  EXPECT_EQ(pair_at(0, 60), k_frame_word);
  EXPECT_EQ(pair_at(0, 62), 0x12345678u);
  EXPECT_EQ(pair_at(47, 62), 0x12345678u);
  EXPECT_EQ(pair_at(6, 6), k_frame_word);
  EXPECT_EQ(pair_at(6, 8), 0u);
  EXPECT_EQ(pair_at(41, 54), 0u);
  EXPECT_EQ(pair_at(41, 56), k_frame_word);
  EXPECT_EQ(pair_at(6, 62), k_frame_word);
  EXPECT_EQ(pair_at(48, 0), 0u);

  for (uint32_t a = 0; a < 0x8000; a += 4) bus_write32(k_layer0 + a, 0);
  plant16(0x100006, 0x0002);
  crt_draw_border();
  EXPECT_EQ(pair_at(0, 78, true), k_frame_word);
  EXPECT_EQ(pair_at(0, 80, true), 0u);
  EXPECT_EQ(pair_at(59, 78, true), k_frame_word);
  EXPECT_EQ(pair_at(53, 6, true), k_frame_word);
  EXPECT_EQ(pair_at(53, 8, true), 0u);
  EXPECT_EQ(pair_at(53, 70, true), 0u);
  EXPECT_EQ(pair_at(53, 72, true), k_frame_word);
  EXPECT_EQ(pair_at(53, 80, true), 0u);
  EXPECT_EQ(pair_at(60, 0, true), 0u);
}

// A row of a band: six cells a group, solid and split cells at one and a
// half cells an intensity, the right half through the bright block.
TEST_F(CrtTest, TheBarsLayTheirBandsOutByDepthAndLayout) {
  struct Case {
    uint32_t depth;
    bool wide;
    uint32_t row, cell, left, right;
  } cases[] = {
      {0, false, 6, 8, 0x3D00, 0xBD00},   {0, false, 6, 10, 0x3D01, 0x3D02},
      {0, false, 6, 12, 0xBD01, 0x3D03},  {0, false, 15, 14, 0x3D14, 0xBD12},
      {0, false, 15, 18, 0xBD13, 0x3D17}, {0, false, 15, 38, 0x7D14, 0xFD12},
      {0, false, 41, 54, 0xFD37, 0x7D3F}, {1, false, 15, 8, 0x3D20, 0x3D30},
      {1, false, 33, 30, 0x3D77, 0x3D6F}, {0, true, 6, 8, 0x3D00, 0x3D00},
      {0, true, 6, 10, 0x3D01, 0x3D01},   {0, true, 18, 40, 0x7D10, 0x7D10},
      {1, true, 53, 70, 0x7D6F, 0x7D6F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << (c.wide ? " wide " : " ") << c.row << " " << c.cell);
    plant16(0x100006, c.wide ? 0x0002 : 0);
    crt_draw_bars(c.depth);
    EXPECT_EQ(pair_at(c.row, c.cell, c.wide), pair_word(c.left, c.right));
    EXPECT_EQ(pair_at(c.row, 0, c.wide), k_frame_word);
  }
}

// The grid's rows: a left text, sixty middles, a right text, the next row
// two cells on; a record of no rows goes on at the same cell.
TEST_F(CrtTest, TheGridWritesItsRecordsRowsStraightIntoCells) {
  plant_text(0x140800, "L");
  plant_text(0x140802, "M");
  plant_text(0x140804, "R");
  plant_text(0x140806, "ab");
  const uint32_t records[3][4] = {{1, 0x140800, 0x140802, 0x140804},
                                  {0, 0x140806, 0x140806, 0x140806},
                                  {2, 0x140804, 0x140800, 0x140802}};
  for (uint32_t r = 0; r < 3; r++) {
    for (uint32_t w = 0; w < 4; w++) plant32(0x55854 + 16 * r + 4 * w, records[r][w]);
  }
  plant8(0x106A0C, 2);
  frame(0);
  EXPECT_EQ(peek8(0x106A0C), 3);
  // A cell at p lies at p XOR 2, its character in the first byte.
  auto cell_char = [](uint32_t row, uint32_t column) {
    return char(bus_read8((k_layer0 + 128 * row + 2 * column) ^ 2));
  };
  std::string row0, row1, row2;
  for (uint32_t c = 0; c < 62; c++) {
    row0 += cell_char(0, c);
    row1 += cell_char(1, c);
    row2 += cell_char(2, c);
  }
  EXPECT_EQ(row0, "L" + std::string(60, 'M') + "R");
  EXPECT_EQ(row1, "R" + std::string(60, 'L') + "M");
  EXPECT_EQ(row2, row1);
  EXPECT_EQ(pair_at(0, 62), 0u);
  EXPECT_EQ(pair_at(3, 0), 0u);
  const std::vector<kt_test::shown_text> shown = kt_test::shown_texts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].cell, k_layer0 + 128 * 3 + 42);
  EXPECT_EQ(shown[1].cell, k_layer0 + 128 * 45 + 32);
}

// Select held: only its edge moves the waiting step on, once.
TEST_F(CrtTest, HeldSelectStepsOncePerPress) {
  plant8(0x106A0C, 1);
  plant32(0x100090, 0x00000004);
  frame(0x00000004);
  EXPECT_EQ(peek8(0x106A0C), 2);
  for (int f = 0; f < 4; f++) frame(0);  // step 2 draws, then step 3 waits
  EXPECT_EQ(peek8(0x106A0C), 3);
  frame(0x00000400);
  EXPECT_EQ(peek8(0x106A0C), 4);
}

// Step 4 returns to the main menu whatever led into the test; a step past
// it does nothing.
TEST_F(CrtTest, TheLastStepReturnsToTheMainMenuAndLaterStepsIdle) {
  for (uint8_t page : {uint8_t{0}, uint8_t{0x2A}, uint8_t{0x60}}) {
    plant8(k_test_page, page);
    plant8(0x106A0C, 4);
    frame(0);
    EXPECT_EQ(peek8(0x106A0C), 0);
    EXPECT_EQ(peek8(k_test_page), 5);
  }
  plant8(k_test_page, 0x2A);
  plant8(0x106A0C, 5);
  kt_test::command_list_reset();
  frame(0x80000404);
  EXPECT_EQ(peek8(0x106A0C), 5);
  EXPECT_EQ(peek8(k_test_page), 0x2A);
  EXPECT_TRUE(kt_test::vblank_commands().empty());
  EXPECT_EQ(pair_at(0, 0), 0u);
}

// The entry goes on a page and clears the text layers but keeps the step.
TEST_F(CrtTest, TheEntryKeepsTheStep) {
  plant8(k_test_page, 0x2A);
  plant8(0x106A0C, 3);
  kt_call(k_fn_crt_test_enter);
  EXPECT_EQ(peek8(k_test_page), 0x2B);
  EXPECT_EQ(peek8(0x106A0C), 3);
  EXPECT_EQ(kt_test::screen_ops().size(), 4u);
}

// ---- the screens as pictures ------------------------------------------------------------------

// The texts drawn as the test pages' pictures draw them; the layer control as the game sets it in normal play (layer 0 4-bit, above
// the 3D picture), layer 0 on every line, and the layers drawn from a
// published snapshot by the CPU tile generator, every second pixel.
std::vector<uint32_t> screen_picture(int* width, int* height) {
  kt_test::page_texts_draw();
  for (uint32_t line = 0; line < 384; line++) bus_write32(k_line_masks + 4 * line, __builtin_bswap32(0xFFFF0000));
  bus_write32(k_tilegen_layer_ctrl, 0x00330000);
  bus_write32(k_tilegen_scroll, __builtin_bswap32(0x80000000));
  EXPECT_EQ(tgs_init(), 0);
  tgs_publish(1);
  const tgs_snap_t* snap = tgs_acquire();
  constexpr int k_w = 496, k_h = 384;
  std::vector<uint32_t> full(size_t(k_w) * k_h);
  tilegen_render_layer_state(1, full.data(), k_w, k_h, snap);
  tgs_release(snap);
  *width = k_w / 2;
  *height = k_h / 2;
  std::vector<uint32_t> out;
  for (int y = 0; y < *height; y++) {
    for (int x = 0; x < *width; x++) out.push_back(full[size_t(2 * y) * k_w + 2 * x] & 0xFFFFFF);
  }
  return out;
}

TEST_F(CrtTest, BothScreensMatchTheirPictures) {
  plant_text(0x8F7A0, "BARS");
  plant_text(0x8F7B4, "PRESS SELECT");
  plant_text(0x8F7D4, "GRID");
  plant_text(0x8F7E8, "PRESS SELECT");
  plant_text(0x140800, "+");
  plant_text(0x140802, "-");
  plant_text(0x140804, "|");
  plant_text(0x140806, " ");
  const uint32_t records[3][4] = {{1, 0x140800, 0x140802, 0x140800},
                                  {46, 0x140804, 0x140806, 0x140804},
                                  {1, 0x140800, 0x140802, 0x140800}};
  for (uint32_t r = 0; r < 3; r++) {
    for (uint32_t w = 0; w < 4; w++) plant32(0x55854 + 16 * r + 4 * w, records[r][w]);
  }
  plant8(0x106A0C, 0);
  frame(0);
  int width = 0, height = 0;
  std::vector<uint32_t> picture = screen_picture(&width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/crt_bars.ppm",
                                              picture.data(), width, height));
  tgs_reset();
  frame(0x80000000);
  kt_test::command_list_reset();
  for (uint32_t a = 0; a < 0x2000; a += 4) bus_write32(k_layer0 + a, 0);
  frame(0);
  picture = screen_picture(&width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/crt_grid.ppm",
                                              picture.data(), width, height));
}

}  // namespace
