// The pages and values: the tables hold together, the values step by what
// they show, read and write where they live, show their texts, and the
// page stack and the name entry keep their bounds.
#include "menus/ui_pages.h"

#include <string>
#include <vector>

#include "menus/ui_front.h"
#include "tests/menus/front_fixture.h"

namespace {

using kt_test::fake;
using kt_test::FrontEnd;

TEST(UiPages, EveryRowNamesAPageAValueOrAnActionThatExists) {
  int value_rows = 0;
  for (int p = 0; p < k_pages; ++p) {
    const ui_page& page = k_pages_table[p];
    SCOPED_TRACE(k_pgname[p]);
    ASSERT_NE(page.title, nullptr);
    EXPECT_EQ(page.rows == nullptr, page.count == 0);
    for (int r = 0; r < page.count; ++r) {
      const ui_row& row = page.rows[r];
      switch (row.kind) {
        case k_row_page:
          EXPECT_TRUE(row.arg > 0 && row.arg < k_pages) << row.label;
          break;
        case k_row_value:
          ASSERT_TRUE(row.arg >= 0 && row.arg < k_values) << row.label;
          EXPECT_GT(k_values_table[row.arg].count, 0) << row.label;
          value_rows++;
          break;
        case k_row_pad:
          EXPECT_TRUE(row.arg >= 0 && row.arg < 14);
          break;
        case k_row_key:
          EXPECT_TRUE(row.arg >= 0 && row.arg < 17);
          break;
        default:
          break;
      }
    }
  }
  EXPECT_EQ(value_rows, 45);  // 43 values, GAME MODE and DIFFICULTY on two pages
  EXPECT_EQ(k_values_table[19].count, 0);
  EXPECT_EQ(k_values_table[44].count, 0);
}

// The shown texts of a value walked by repeated steps from an index.
std::vector<std::string> walk(int value, uint32_t from, int direction, int wrap, int steps) {
  std::vector<std::string> shown;
  uint32_t i = from;
  for (int n = 0; n < steps; ++n) {
    char text[32];
    value_text(value, i, text, sizeof text, 0);
    shown.push_back(text);
    i = value_step(value, i, direction, wrap);
  }
  return shown;
}

struct step_case {
  const char* what;
  int value;
  uint32_t from;
  int direction, wrap;
  uint32_t expect;
};

TEST(UiValues, StepByShownNumberOrByIndexWrappingAsTheirFlagSays) {
  const step_case cases[] = {
      {"STICK DEADZONE stored 0 shows 3,000 and steps to 3,500", 13, 0, 1, 0, 1},
      {"STICK DEADZONE 16,000 stays on RIGHT", 13, 26, 1, 0, 26},
      {"STICK DEADZONE 16,000 wraps to 0 on A", 13, 26, 1, 1, 27},
      {"STICK DEADZONE 0 stays on LEFT", 13, 27, -1, 0, 27},
      {"RESOLUTION NATIVE stays on LEFT", 5, 0, -1, 0, 0},
      {"RESOLUTION 8K stays on RIGHT", 5, 7, 1, 0, 7},
      {"SCREEN wraps up", 4, 5, 1, 1, 0},
      {"INPUT DEVICE wraps down", 20, 0, -1, 1, 2},
      {"PLAYERS 8 stays", 31, 6, 1, 0, 6},
      {"STEERING SPEED INSTANT stays", 39, 10, 1, 0, 10},
      {"STEER RATE MEDIUM goes to FAST", 17, 0, 1, 0, 1},
      {"STEER RATE OFF goes down nowhere", 17, 2, -1, 0, 2},
      {"FFB STRENGTH 100 goes down to 90", 22, 0, -1, 0, 9},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(value_step(c.value, c.from, c.direction, c.wrap), c.expect);
  }
  std::vector<std::string> deadzone;
  for (int i = 0; i <= 32; ++i) deadzone.push_back(std::to_string(i * 500));
  EXPECT_EQ(walk(13, 27, 1, 0, 33), deadzone);
  EXPECT_EQ(walk(5, 0, 1, 0, 9),
            (std::vector<std::string>{"NATIVE", "ARCADE", "480", "720", "1080", "1440", "2160", "8K", "8K"}));
  EXPECT_EQ(walk(5, 7, -1, 0, 9),
            (std::vector<std::string>{"8K", "2160", "1440", "1080", "720", "480", "ARCADE", "NATIVE", "NATIVE"}));
}

struct text_case {
  int value;
  uint32_t index;
  int32_t native_lines;
  const char* shown;
};

TEST(UiValues, ShowTheirLabelsNumbersAndWords) {
  const text_case cases[] = {
      {12, 0, 0, "0.50"},      {12, 10, 0, "1.00"},   {12, 30, 0, "2.00"},  {14, 0, 0, "LINEAR"},
      {16, 10, 0, "100"},      {17, 0, 0, "MEDIUM"},  {17, 2, 0, "OFF"},    {17, 1, 0, "FAST"},
      {18, 0, 0, "100"},       {18, 1, 0, "OFF"},     {23, 0, 0, "100"},    {23, 6, 0, "75"},
      {25, 2, 0, "OFF"},       {15, 0, 0, "12"},      {22, 0, 0, "100"},    {27, 10, 0, "100"},
      {5, 0, 0, "NATIVE"},     {5, 0, 1440, "NATIVE 1440"}, {5, 5, 1440, "ARCADE"}, {39, 10, 0, "INSTANT"},
      {31, 0, 0, "2"},         {36, 1, 0, "OFF"},
  };
  for (const text_case& c : cases) {
    char text[32];
    value_text(c.value, c.index, text, sizeof text, c.native_lines);
    EXPECT_STREQ(text, c.shown) << "value " << c.value << " index " << c.index;
  }
}

TEST_F(FrontEnd, ValuesAreReadAndWrittenWhereTheyLive) {
  fake().settings["music_volume"] = 47;
  fake().settings.erase("crt");
  fake().ee[0x2D] = 40;  // out of range: shows index 0
  fake().ee[0x43] = 5;   // CONTACT OFF and COMPUTER CARS OFF
  fake().ee[0x28] = 2;
  values_read();
  EXPECT_EQ(g_fe.val[27], 5u);  // 47 per cent shows 50
  EXPECT_EQ(g_fe.val[28], 8u);
  EXPECT_EQ(g_fe.val_none[10], 1);
  EXPECT_EQ(g_fe.val[13], 0u);
  EXPECT_EQ(g_fe.val[36], 1u);
  EXPECT_EQ(g_fe.val[37], 0u);
  EXPECT_EQ(g_fe.val[38], 1u);
  EXPECT_EQ(g_fe.val[4], 2u);

  value_set(27, 10);
  EXPECT_EQ(fake().settings["music_volume"], 100);
  EXPECT_EQ(g_fe.val[27], 10u);
  value_set(4, 3);  // at once: one byte
  EXPECT_EQ(fake().commits.back(), (std::vector<std::pair<int, int>>{{0x28, 3}}));
  const size_t commits = fake().commits.size();
  value_set(0, 2);  // at START: only held
  EXPECT_EQ(fake().commits.size(), commits);
  EXPECT_EQ(g_fe.val[0], 2u);
  value_set(3, 1);
  EXPECT_EQ(fake().fullscreen, 1);

  // The settings file cannot be read: unavailable, MUSIC at 100 per cent.
  fake().settings.clear();
  values_read();
  EXPECT_EQ(g_fe.val_none[27], 1);
  EXPECT_EQ(g_fe.val[27], 10u);
}

TEST_F(FrontEnd, ANinthPushLeavesTheStackButResetsThatPagesSelection) {
  stack_reset_main();
  for (int p = 1; p <= 7; ++p) page_push(p);
  ASSERT_EQ(g_fe.sp, 7);
  g_fe.sel[k_pg_records] = 3;
  page_push(k_pg_records);
  EXPECT_EQ(g_fe.sp, 7);
  EXPECT_EQ(page_top(), k_pg_sound);
  EXPECT_EQ(g_fe.sel[k_pg_records], 0);
  for (int i = 0; i < 9; ++i) page_pop();
  EXPECT_EQ(g_fe.sp, 0);
  EXPECT_EQ(page_top(), k_pg_main);
}

TEST_F(FrontEnd, TheNameEntryTakesTypedTextAndStoresSixteenSpacesAsNoName) {
  open_menu();
  fake().name = "OLD";
  values_read();
  name_begin();
  EXPECT_EQ(fake().text_mode, 1);
  EXPECT_EQ(g_fe.cur, 3);
  EXPECT_EQ(std::string(g_fe.edit), "OLD             ");
  fake().typed = "\b\bx-y?";
  name_field(0);
  EXPECT_EQ(std::string(g_fe.edit), "OX-Y            ");
  EXPECT_EQ(g_fe.cur, 4);
  fake().typed = "\r";
  name_field(0);
  EXPECT_EQ(fake().name, "OX-Y");
  EXPECT_EQ(g_fe.editing, 0);
  EXPECT_EQ(fake().text_mode, 0);

  name_begin();
  for (int i = 0; i < 4; ++i) name_field(0x80);  // X deletes under the cursor
  g_fe.cur = 0;
  for (int i = 0; i < 4; ++i) name_field(0x80);
  EXPECT_EQ(std::string(g_fe.edit), std::string(16, ' '));
  name_field(0x1);
  EXPECT_EQ(fake().name, "");
  EXPECT_STREQ(g_fe.name, "");
}

TEST_F(FrontEnd, TheNameGateReturnsToMultiplayerWhenTheNameStaysEmpty) {
  open_menu();
  page_push(k_pg_multi);
  run_action(k_act_online);
  ASSERT_EQ(page_top(), k_pg_online);
  ASSERT_EQ(g_fe.gate, 1);
  name_field(0x1);  // accepted empty
  EXPECT_EQ(page_top(), k_pg_multi);
  // With a name the gate goes on to the online page.
  run_action(k_act_online);
  fake().typed = "ab\r";
  name_field(0);
  EXPECT_EQ(fake().name, "AB");
  EXPECT_EQ(page_top(), k_pg_online_mp);
}

TEST_F(FrontEnd, TheStickScrollsTheLetterAndClampsAtTheEndsOfTheSet) {
  open_menu();
  name_begin();
  g_fe.edit[0] = 'A';
  fake().raw[1] = 32767;  // down: towards the end of the set
  for (int i = 0; i < 3; ++i) name_field(0);
  // 0.375 letters a field at full push from A.
  EXPECT_EQ(g_fe.edit[0], 'B');
  for (int i = 0; i < 200; ++i) name_field(0);
  EXPECT_EQ(g_fe.edit[0], ' ');
  EXPECT_FLOAT_EQ(g_fe.wheel, 39.0f);
  fake().raw[1] = -32767;
  for (int i = 0; i < 200; ++i) name_field(0);
  EXPECT_EQ(g_fe.edit[0], 'A');
  // Without the stick UP steps back, wrapping.
  fake().raw[1] = 0;
  name_field(0x10);
  EXPECT_EQ(g_fe.edit[0], ' ');
}

TEST_F(FrontEnd, TheTraceComparesAWrittenValueWithWhatTheGameDeclaresTwoFieldsOn) {
  open_menu();
  g_fe.trace = 1;
  fake().declared_input[0] = 3500;  // STICK DEADZONE as the game took it
  // Written at field count F (between fields here): the check runs at the
  // end of field F + 2.
  testing::internal::CaptureStderr();
  value_set(13, 1);  // 3,500
  fields(2);
  const std::string early = testing::internal::GetCapturedStderr();
  EXPECT_EQ(early.find("STICK DEADZONE: wrote"), std::string::npos);
  testing::internal::CaptureStderr();
  field();
  value_set(5, 2);  // RESOLUTION 1080, the game still at 0 lines
  fields(3);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("STICK DEADZONE: wrote 3500, the game declares 3500 (taken)"), std::string::npos) << log;
  EXPECT_NE(log.find("RESOLUTION: wrote 1080, the game declares 0 (NOT taken)"), std::string::npos) << log;
}

}  // namespace
