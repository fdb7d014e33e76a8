// The bookkeeping pages on planted counters: the values each line is
// printed with, the select's steps, and both pages as pictures.
#include "game/testmode/book/bookkeep_pages.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/system/backup.h"
#include "game/system/system_map.h"
#include "game/testmode/testmode_map.h"
#include "render/tilegen.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/render/golden_picture.h"

namespace {

using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

// The fixture plants its own format strings and select table into guest memory, runs the guest
// routines by address and reads back what they printed. A test calls open() first, since that sets
// the step which later frame() calls advance.
class BookkeepPages : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    // A line feed ends a line: the next print starts a row down at the
    // block's column.
    plant32(k_advance_handlers + 4 * '\n', k_advance_line_start_row);
    plant_text(k_page1_title_format, "BOOKKEEPING 1/2");
    const char* coins[6] = {"COIN 1   %d\n", "COIN 2   %d\n", "COINS    %d\n",
                            "SERVICE1 %d\n", "SERVICE2 %d\n", "SERVICES %d\n"};
    // The first three formats are for the two coin counters and their sum, the last three for the
    // two service counters and their sum. Each sum takes its own line, so page one prints six
    // count lines before the games line.
    for (uint32_t i = 0; i < 6; i++) plant_text(k_page1_coin_formats[i], coins[i]);
    plant_text(k_page1_games_format, "GAMES    %d\n");
    const char* times[5] = {"POWER ON ", "PLAY     ", "AVERAGE  ", "LONGEST  ", "SHORTEST "};
    for (uint32_t i = 0; i < 5; i++) {
      plant_text(k_page1_time_formats[i], std::string(times[i]) + "%d:%d:%d.%d\n");
    }
    plant_text(k_page1_footer_format, "PRESS SELECT");
    plant_text(k_page2_title_format, "BOOKKEEPING 2/2");
    plant_text(k_page2_footer_format, "PRESS SELECT");
    plant_text(k_histogram_heading_formats[0], "PLAY TIME\n");
    plant_text(k_histogram_heading_formats[1], "      C0  C2  C1  C3\n");
    plant_text(k_histogram_heading_formats[2], "\n");
    // The row formats lie 60 bytes apart, one for each bin, and each takes four counts.
    for (uint32_t k = 0; k < 10; k++) {
      plant_text(k_histogram_row_formats + 60 * k, "BIN" + std::to_string(k) + " %d %d %d %d\n");
    }
    // The step indexes this table on a select: step 0 runs the first entry and shows page two,
    // step 1 runs the second and leaves.
    plant32(k_bookkeep_actions, k_fn_bookkeep_page2_enter);
    plant32(k_bookkeep_actions + 4, k_fn_bookkeep_leave);
  }
  static void open() {
    kt_test::command_list_reset();
    // Opening should raise the page byte by one, to 0x31, and zero the step. The step starts at 7
    // so that the zero can only come from the routine.
    plant8(k_test_page, 0x30);
    plant8(k_bookkeep_step, 7);
    kt_call(k_fn_bookkeep_open);
  }
  // The list is emptied before the call, so texts() afterwards holds this frame's prints alone.
  static void frame(uint32_t edges) {
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    kt_call(k_fn_bookkeep_frame);
  }
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const kt_test::printed_text& p : kt_test::printed()) out.push_back(p.text);
    return out;
  }
};

TEST_F(BookkeepPages, PageOneSumsTheCoinsAndSplitsTheTimes) {
  // The counters add modulo 2^32 and print as signed numbers: 0xFFFFFFFF shows as -1, and with the
  // 1 in the next cell the sum wraps to 0.
  bk_put32(k_bookkeep_coins, 0xFFFFFFFF);
  bk_put32(k_bookkeep_coins + 4, 1);
  bk_put32(k_bookkeep_coins + 8, 3);
  bk_put32(k_bookkeep_coins + 12, 4);
  // Times are counted at 57 fields a second. 57 * 3661 fields are 1 h 1 min 1 s, and the one field
  // left over prints as 100 * 1 / 57 = 1 hundredth.
  bk_put32(k_bookkeep_power_on, 57 * 3661 + 1);
  // 900 = 15 * 57 + 45, and 100 * 45 / 57 truncates to 78, hence 0:0:15.78. With no games counted
  // yet the average must print as zero and not divide by zero.
  bk_put32(k_bookkeep_play_total, 900);
  open();
  EXPECT_EQ(peek8(k_test_page), 0x31);
  EXPECT_EQ(peek8(k_bookkeep_step), 0);
  const std::vector<std::string> want = {
      "BOOKKEEPING 1/2",      "COIN 1   -1\n",       "COIN 2   1\n",         "COINS    0\n",
      "SERVICE1 3\n",         "SERVICE2 4\n",        "SERVICES 7\n",         "GAMES    0\n",
      "POWER ON 1:1:1.1\n",   "PLAY     0:0:15.78\n", "AVERAGE  0:0:0.0\n",  "LONGEST  0:0:0.0\n",
      "SHORTEST 0:0:0.0\n",   "PRESS SELECT"};
  EXPECT_EQ(texts(), want);
  // Three games: the average is the total's third.
  bk_put32(k_bookkeep_games, 3);
  // 900 / 3 = 300 = 5 * 57 + 15 fields, and 100 * 15 / 57 truncates to 26. Text 10 is the average
  // line, after the title, seven counts and two times.
  open();
  EXPECT_EQ(texts().at(10), "AVERAGE  0:0:5.26\n");
}

TEST_F(BookkeepPages, PageTwoShowsTenBinsOfFourCourses) {
  // Bin k of course slot c holds 10k + c.
  for (uint32_t k = 0; k < 10; k++) {
    // Each bin has six course slots in memory but the page prints four of them, in the order 0, 2,
    // 1, 3. Distinct values make a swapped column show.
    for (uint32_t c = 0; c < 6; c++) bk_put32(k_bookkeep_histogram + 4 * (c + 6 * k), 10 * k + c);
  }
  // Slot 1 of the last bin is the third number printed, so the row reads 90 92 0 93.
  bk_put32(k_bookkeep_histogram + 4 * (1 + 6 * 9), 0);
  open();
  frame(0x00000004);
  const std::vector<std::string> shown = texts();
  // One title, three heading texts, ten rows and one footer make 15, so the rows start at index 4.
  ASSERT_EQ(shown.size(), 15u);
  EXPECT_EQ(shown[0], "BOOKKEEPING 2/2");
  for (uint32_t k = 0; k < 9; k++) {
    EXPECT_EQ(shown[4 + k], "BIN" + std::to_string(k) + " " + std::to_string(10 * k) + " " +
                                std::to_string(10 * k + 2) + " " + std::to_string(10 * k + 1) +
                                " " + std::to_string(10 * k + 3) + "\n");
  }
  EXPECT_EQ(shown[13], "BIN9 90 92 0 93\n") << "an empty bin shows too";
  EXPECT_EQ(shown[14], "PRESS SELECT");
}

TEST_F(BookkeepPages, TwoSelectsShowPageTwoThenLeave) {
  open();
  frame(0x40000000);
  EXPECT_TRUE(texts().empty()) << "next does nothing";
  frame(0x80000000);
  // Page two is a step within the same test page: the page byte stays and only the step moves.
  EXPECT_EQ(peek8(k_test_page), 0x31);
  EXPECT_EQ(peek8(k_bookkeep_step), 1);
  // A nonzero value beforehand shows that leaving clears the step of the page it returns to.
  plant8(k_page_step, 9);
  frame(0x00000400);
  EXPECT_EQ(peek8(k_test_page), k_page_return);
  EXPECT_EQ(peek8(k_page_step), 0);
}

TEST_F(BookkeepPages, BothPagesMatchTheirPictures) {
  bk_put32(k_bookkeep_coins, 12);
  bk_put32(k_bookkeep_games, 2);
  bk_put32(k_bookkeep_power_on, 123456);
  // Two games make the average 10000 = 175 * 57 + 25 fields, drawn as 0:2:55.43. The total is also
  // the sum of the longest and the shortest time below.
  bk_put32(k_bookkeep_play_total, 20000);
  bk_put32(k_bookkeep_play_longest, 12000);
  bk_put32(k_bookkeep_play_shortest, 8000);
  // Only slot 2 is filled, so the digits 0 to 9 run down the second printed column and the other
  // columns are zeros.
  for (uint32_t k = 0; k < 10; k++) bk_put32(k_bookkeep_histogram + 4 * (2 + 6 * k), k);
  const auto matches = [](const char* name) {
    int width = 0, height = 0;
    const std::vector<uint32_t> picture = kt_test::page_picture({4, 2, 45}, &width, &height);
    return kt_test::golden_picture_matches(
        kt_test::golden_dir(__FILE__) + "/bookkeep_page_" + name + ".ppm", picture.data(), width, height);
  };
  open();
  EXPECT_TRUE(matches("1"));
  frame(0x80000000);
  EXPECT_TRUE(matches("2"));
  tilegen_reset();
}

}  // namespace
