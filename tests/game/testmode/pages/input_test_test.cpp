// The input test page: each switch row's state for the switch word, the
// two held pairs that leave it, the analogue values printed after the
// rows, and the page as a picture.
#include <cstdint>
#include <string>
#include <vector>

#include "game/testmode/pages/input_test.h"
#include "game/testmode/testmode_map.h"
#include "render/tilegen.h"
#include "runtime/devices/input.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/render/golden_picture.h"

namespace {

using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_rows = 15;

// The address of a text cell, at 128 bytes a row and two a cell: cell(18, 32) is 0xF10F8000 +
// 0x900 + 0x40 = 0xF10F8940.
uint32_t cell(uint32_t row, uint32_t column) { return k_layer0 + 128 * row + 2 * column; }

class InputTestPage : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    // Each label is "Ln" (its own format); every state format "OFF" with
    // "ON" four bytes after it.
    for (uint32_t i = 0; i < k_rows; i++) {
      plant_text(IT_SWITCHES[i].label, "L" + std::to_string(i));
      plant_text(IT_SWITCHES[i].state_format, "OFF");
      // "OFF" and its terminator take exactly four bytes, so the two texts sit side by side
      // without overlapping.
      plant_text(IT_SWITCHES[i].state_format + 4, "ON");
    }
    plant_text(k_inputtest_title_format, "INPUT TEST");
    plant_text(k_inputtest_help_format, "HOLD TEST AND BUTTON TO EXIT");
    plant_text(k_inputtest_analogue_formats[0], "STEER %x");
    // The leading spaces here and in the next format count towards the widths from which the test
    // of the analogue values works out its columns.
    plant_text(k_inputtest_analogue_formats[1], " ACCEL %x");
    plant_text(k_inputtest_analogue_formats[2], " BRAKE %x");
    analogue(0x80, 0x10, 0xF0);
  }
  // Sets the values in the runtime's input record itself, where the page's next frame finds them.
  static void analogue(uint8_t steer, uint8_t accel, uint8_t brake) {
    kt_input_record* in = kt_input();
    in->steer = steer;
    in->accel = accel;
    in->brake = brake;
  }
  // One frame with the switch word held; the rows shown on.
  static std::vector<uint32_t> frame_on(uint32_t switches) {
    kt_test::command_list_reset();
    plant32(k_switch_record, switches);
    inputtest_frame();
    const std::vector<kt_test::printed_text> p = kt_test::printed();
    std::vector<uint32_t> on;
    // Each row prints its label and then its state, so row i's state is text 2 * i + 1. The size
    // check keeps the index inside the list if the page printed fewer texts, and the missing rows
    // then count as off.
    for (uint32_t i = 0; i < k_rows && 2 * i + 1 < p.size(); i++) {
      if (p[2 * i + 1].text == "ON") on.push_back(i);
    }
    return on;
  }
};

TEST_F(InputTestPage, EachRowShowsOnForItsValueOfTheSwitchWord) {
  // The bits 0x7000 are matched as one value, not bit by bit: 0x5000 lights row 2 alone though it
  // contains row 4's 0x1000, and 0x7000 lights nothing. The other rows answer to single bits, so
  // 0x5315 splits into 0x5000 (row 2), 0x0200 and 0x0100 (rows 7 and 6), 0x10 (row 10), 0x04 (row
  // 11) and 0x01 (row 0).
  struct Case {
    uint32_t switches;
    std::vector<uint32_t> on;
  } cases[] = {
      {0x00000000, {}},   {0x00005000, {2}},     {0x00006000, {3}},     {0x00001000, {4}},
      {0x00002000, {5}},  {0x00007000, {}},      {0x00000001, {0}},     {0x00000002, {1}},
      {0x00000100, {6}},  {0x00000200, {7}},     {0x00000400, {8}},     {0x00000800, {9}},
      {0x00000010, {10}}, {0x00000004, {11}},    {0x00000008, {12}},    {0x80000000, {13}},
      {0x40000000, {14}}, {0x00005315, {0, 2, 6, 7, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.switches);
    EXPECT_EQ(frame_on(c.switches), c.on);
  }
  // Label and state share the row of their line, the state ten columns on.
  frame_on(0);
  const std::vector<kt_test::printed_text> p = kt_test::printed();
  ASSERT_EQ(p.size(), 2 * k_rows + 3);
  EXPECT_EQ(p[2 * 13].cell, cell(18, 32));
  EXPECT_EQ(p[2 * 13 + 1].cell, cell(18, 42));
  EXPECT_EQ(p[2 * 12 + 1].cell, cell(20, 27));
}

TEST_F(InputTestPage, TheAnalogueValuesFollowTheRowsOneAfterAnother) {
  frame_on(0);
  const std::vector<kt_test::printed_text> p = kt_test::printed();
  ASSERT_EQ(p.size(), 2 * k_rows + 3);
  EXPECT_EQ(p[30].text, "STEER 80");
  EXPECT_EQ(p[31].text, " ACCEL 10");
  EXPECT_EQ(p[32].text, " BRAKE F0");
  // Only the first value has a place of its own; each later one starts where the text before it
  // ended. "STEER 80" is 8 cells and " ACCEL 10" is 9, which gives columns 17, 25 and 34.
  EXPECT_EQ(p[30].cell, cell(22, 17));
  EXPECT_EQ(p[31].cell, cell(22, 17 + 8));
  EXPECT_EQ(p[32].cell, cell(22, 17 + 8 + 9));
}

TEST_F(InputTestPage, OnlyBothSwitchesOfAPairLeaveInTheSameFrame) {
  // The pairs are 0x04 with 0x08 and 0x80000000 with 0x40000000. The last case holds one switch of
  // each pair, which must not count as a pair.
  struct Case {
    uint32_t switches;
    uint8_t page;
  } cases[] = {{0x00000004, 41}, {0x0000000C, 5},  {0x00000008, 41},
               {0x80000000, 41}, {0xC0000000, 5},  {0x80000008, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.switches);
    // Planted anew for each case, since a case that leaves the page sets it to 5.
    plant8(k_test_page, 41);
    frame_on(c.switches);
    EXPECT_EQ(peek8(k_test_page), c.page);
  }
}

TEST_F(InputTestPage, TheEntryGoesOnAPageAndDrawsItsHead) {
  plant8(k_test_page, 40);
  inputtest_enter();
  EXPECT_EQ(peek8(k_test_page), 41);
  const std::vector<kt_test::printed_text> p = kt_test::printed();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].cell, cell(3, 24));
  EXPECT_EQ(p[1].cell, cell(32, 20));
  const std::vector<kt_test::screen_op> ops = kt_test::screen_ops();
  ASSERT_GE(ops.size(), 4u);
  // The first four screen operations go to four layers 0x2000 apart, 0xF10F8000 to 0xF10FE000, in
  // ascending order.
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(ops[i], (kt_test::screen_op{'K', k_layer0 + 0x2000 * i, 0}));
}

TEST_F(InputTestPage, ThePageMatchesItsPicture) {
  plant8(k_test_page, 40);
  inputtest_enter();
  plant32(k_switch_record, 0x00005315);
  // Called directly and not through frame_on, which would empty the command list and lose the
  // title and help text that the entry queued for the same picture.
  inputtest_frame();
  int width = 0, height = 0;
  // Columns from 16 on and rows 2 to 33, which takes in the title on row 3, the help text on row
  // 32 and the analogue values from column 17.
  const std::vector<uint32_t> picture = kt_test::page_picture({16, 2, 32}, &width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/input_test_page.ppm",
                                              picture.data(), width, height));
  // Drawing the picture sets up tile-generator state that this fixture has no TearDown to drop, so
  // the test drops it itself.
  tilegen_reset();
}

}  // namespace
