// The coin settings: the step to the next ready-made setting, the
// conversions, the coin drawing, the manual page on a synthetic program
// image (with its picture) and the settings summary.
#include "game/testmode/book/coin_settings.h"

#include <cstdint>
#include <string>
#include <vector>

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

// A row of the text layer takes 128 bytes and a character two, so a row has 64 cells. Row 5,
// column 20 lies 5 * 128 + 2 * 20 = 680 bytes in.
uint32_t cell(uint32_t row, uint32_t column) { return k_text_layer_0 + 128 * row + 2 * column; }

// The fixture builds a small program image: texts, formats, name tables and five item records for
// the manual page. The tests then call the guest routines and look up what was printed by its cell
// address.
class CoinSettings : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    plant_text(k_ga_title, "COIN");
    plant_text(k_coin_manual_text, "MANUAL");
    plant_text(k_coin_label_text, "SETTING");
    plant_text(k_coin_column_text, "CREDIT");
    plant_text(k_ga_footer_texts[0], "SELECT ");
    plant_text(k_ga_footer_texts[1], "EXIT");
    plant_text(k_cursor_glyph, ">");
    // The bytes are shown by name: the text passed with each is a name
    // table, and its format's "%n" takes the byte and the table.
    for (uint32_t k = 0; k < 11; k++) {
      // The longest name, "10C", takes three characters, so four bytes for each name leave just
      // enough room for its terminator.
      plant_text(0x140B00 + 4 * k, std::to_string(k) + "C");
      plant32(k_coin_preset_text + 4 * k, 0x140B00 + 4 * k);
    }
    plant_text(k_manual_title_format, "%s %s");
    plant_text(k_manual_footer_format, "%s%s");
    for (uint32_t f : {k_manual_label_format, k_manual_cursor_format, k_manual_name_format})
      plant_text(f, "%s");
    plant_text(k_manual_number_format, "%d");
    plant_text(k_coin_preset_formats[0], "%s %d");
    plant_text(k_coin_preset_formats[1], "%s %s");
    plant_text(k_coin_manual_formats[0], "%s");
    plant_text(k_coin_manual_formats[1], "%s %s %s %s");
    plant_text(k_coin_byte_formats[0], "%n");
    plant_text(k_coin_byte_formats[1], "%n");
    // Items 0-3 step the four coin bytes (item 3 by its name table, the
    // others as numbers, ten values); item 4 leaves.
    for (uint32_t i = 0; i < 5; i++) {
      // An item record holds the routine a select runs, the address of a descriptor, and the
      // column and row of the item. Rows go 8, 11, 14, 17, 20. The descriptor holds the address of
      // the byte, its name table, the number of values and the column where the value is shown.
      const uint32_t record = k_manual_records + 12 * i;
      const uint32_t desc = 0x140E00 + 12 * i;
      plant32(record, i < 4 ? k_fn_manualset_item_next : k_fn_manualset_exit);
      plant32(record + 4, desc);
      plant8(record + 8, 10);
      plant8(record + 9, uint8_t(8 + 3 * i));
      plant32(desc, k_setting_coins + i);
      // A zero name table makes the value print as a number; only item 3 has names.
      plant32(desc + 4, i == 3 ? 0x140F00 : 0);
      plant8(desc + 8, 10);
      plant8(desc + 9, 30);
      plant_text(0x140D00 + 16 * i, i < 4 ? "VALUE " + std::to_string(i) : "EXIT");
      plant32(k_manual_labels + 4 * i, 0x140D00 + 16 * i);
    }
    for (uint32_t k = 0; k < 10; k++) {
      plant_text(0x140F80 + 8 * k, "BONUS" + std::to_string(k));
      plant32(0x140F00 + 4 * k, 0x140F80 + 8 * k);
    }
  }
  // The edges word stands for the switches pressed this frame: 0x100 is previous, 0x200 is next,
  // and 0x4, 0x400 and 0x80000000 each act as select.
  static void frame(uint32_t edges) {
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    kt_call(k_fn_manualset_frame);
  }
  // The last print at a cell wins, as a later text would cover an earlier one. "(none)" keeps a
  // cell that was never printed apart from one printed with an empty text.
  static std::string text_at_cell(uint32_t at) {
    std::string found = "(none)";
    for (const kt_test::printed_text& p : kt_test::printed()) {
      if (p.cell == at) found = p.text;
    }
    return found;
  }
};

TEST_F(CoinSettings, TheNextSettingWrapsToOne) {
  // The ready-made settings run from 1 to 27. Zero means manual, so the step wraps from 27 to 1
  // and skips it, and a value out of range such as 200 also lands on 1.
  struct Case {
    uint8_t from, to;
  } cases[] = {{0, 1}, {1, 2}, {26, 27}, {27, 1}, {200, 1}};
  for (const Case& c : cases) {
    plant8(k_setting_coin_preset, c.from);
    // The page byte starts at another value so that the 32 can only come from the routine.
    plant8(k_test_page, 0x50);
    kt_call(k_fn_coinsetting_next);
    EXPECT_EQ(peek8(k_setting_coin_preset), c.to) << int(c.from);
    EXPECT_EQ(peek8(k_test_page), 32);
  }
}

// Stored, then as a choice, then stored again.
TEST_F(CoinSettings, TheConversionsAreNotInverses) {
  // A coin byte becomes a choice by losing one, held within 0 to 8, and comes back by gaining one:
  // 0 gives 0 and returns as 1, 12 gives 8 and returns as 9. The bonus byte differs at the bottom,
  // where choice 0 returns as 0, so a stored 1 is lost.
  struct Case {
    uint32_t at;
    uint8_t stored, choice, back;
  } cases[] = {{k_setting_coins, 0, 0, 1},     {k_setting_coins, 12, 8, 9},
               {k_setting_coins + 1, 5, 4, 5}, {k_setting_coins + 2, 9, 8, 9},
               {k_setting_bonus, 0, 0, 0},     {k_setting_bonus, 1, 0, 0},
               {k_setting_bonus, 5, 4, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " " + std::to_string(c.stored));
    plant8(c.at, c.stored);
    // Neither conversion takes an argument, and the second works on what the first left in the
    // same byte. The order of the two calls therefore matters.
    kt_call(k_fn_coinset_to_choices);
    EXPECT_EQ(peek8(c.at), c.choice);
    kt_call(k_fn_coinset_from_choices);
    EXPECT_EQ(peek8(c.at), c.back);
  }
}

TEST_F(CoinSettings, TheDrawingShowsTheSettingsRowOrTheManualLine) {
  // Settings index rows of ten bytes directly, so setting 3 starts 30 bytes in. The bytes 1 to 10
  // pick the names "1C" to "10C".
  for (uint32_t b = 0; b < 10; b++) plant8(k_coin_setting_rows + 10 * 3 + b, uint8_t(b + 1));
  plant8(k_setting_coin_preset, 3);
  kt_call(k_fn_coinsetting_draw);
  EXPECT_EQ(text_at_cell(cell(5, 20)), "SETTING 3");
  EXPECT_EQ(text_at_cell(cell(7, 20)), "CREDIT CREDIT");
  EXPECT_EQ(text_at_cell(cell(7, 36)), "1C");
  // Four names of two characters fill columns 36 to 43, which puts the fifth at 44. The second
  // five bytes do the same on row 13.
  EXPECT_EQ(text_at_cell(cell(7, 44)), "5C") << "each byte after the last";
  EXPECT_EQ(text_at_cell(cell(13, 36)), "6C");
  EXPECT_EQ(text_at_cell(cell(13, 44)), "10C");
  // A setting past the table draws what follows it, read from guest memory.
  kt_test::command_list_reset();
  plant8(k_setting_coin_preset, 255);
  kt_call(k_fn_coinsetting_draw);
  // The setting line, the column line and ten bytes are printed whatever the setting; no range
  // check cuts the drawing short.
  EXPECT_EQ(kt_test::printed().size(), 12u);
  kt_test::command_list_reset();
  plant8(k_setting_coin_preset, 0);
  kt_call(k_fn_coinsetting_draw);
  EXPECT_EQ(text_at_cell(cell(5, 20)), "SETTING");
  EXPECT_EQ(text_at_cell(cell(7, 20)), "CREDIT MANUAL CREDIT MANUAL");
}

// The entry sets the manual setting and starts on item 4; previous on
// item 0 goes to 4; a select steps the value under the cursor; the exit
// stores the choices back.
TEST_F(CoinSettings, TheManualPageWalksItsItems) {
  // A setting other than 0 shows that entering the page switches to manual.
  plant8(k_setting_coin_preset, 9);
  plant8(k_setting_coins, 3);
  // The stored 2 becomes choice 1 on entry, which the first select on item 3 then steps to 2.
  plant8(k_setting_bonus, 2);
  plant8(k_test_page, 0x22);
  kt_call(k_fn_manualset_enter);
  EXPECT_EQ(peek8(k_test_page), 0x23);
  EXPECT_EQ(peek8(k_setting_coin_preset), 0);
  EXPECT_EQ(peek8(k_page_cursor), 4);
  EXPECT_EQ(peek8(k_setting_coins), 2) << "as a choice";
  EXPECT_EQ(text_at_cell(cell(20, 8)), ">");
  frame(0x00000200);
  EXPECT_EQ(peek8(k_page_cursor), 0) << "next on 4";
  frame(0x00000100);
  EXPECT_EQ(peek8(k_page_cursor), 4) << "previous on 0";
  frame(0x00000100);
  EXPECT_EQ(peek8(k_page_cursor), 3);
  frame(0x80000000);
  EXPECT_EQ(peek8(k_setting_bonus), 2);
  EXPECT_EQ(text_at_cell(cell(17, 30)), "BONUS2");
  // Item 3 has ten values, 0 to 9, so a select on 9 wraps to 0.
  plant8(k_setting_bonus, 9);
  frame(0x00000400);
  EXPECT_EQ(peek8(k_setting_bonus), 0) << "past the last value";
  // Next moves from item 3 to item 4, where the select runs the exit routine instead of stepping a
  // value. Leaving turns coin choice 2 back into the stored 3.
  frame(0x00000200);
  frame(0x00000004);
  EXPECT_EQ(peek8(k_test_page), 32);
  EXPECT_EQ(peek8(k_setting_coins), 3);
}

TEST_F(CoinSettings, TheManualPageMatchesItsPicture) {
  plant8(k_setting_coins, 4);
  plant8(k_setting_chute1_value, 1);
  plant8(k_setting_chute2_value, 0);
  plant8(k_setting_bonus, 3);
  plant8(k_test_page, 0x22);
  kt_call(k_fn_manualset_enter);
  // The page opens on item 4, so two nexts pass through item 0 to item 1, and the select then
  // steps the value of item 1 before the picture is taken.
  frame(0x00000200);
  frame(0x00000200);
  frame(0x80000000);
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = kt_test::page_picture({4, 2, 36}, &width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/manual_page.ppm",
                                              picture.data(), width, height));
  tilegen_reset();
}

TEST_F(CoinSettings, TheSummaryPrintsEightLinesAndTheCoinLine) {
  // Each line's byte is 1: entry 1 of its name table, named after the
  // table (the tables overlap in the image, lines 5 and 8 share one).
  const uint32_t bytes[8] = {0x10011E, 0x10011F, 0x100120, 0x100121,
                             0x100122, 0x100123, 0x100126, 0x100127};
  // The name comes from the low byte of the table's address, so two lines that share a table plant
  // the same text and cannot disagree.
  const auto name_of = [](uint32_t i) { return "T" + std::to_string(k_summary_names[i] & 0xFF); };
  for (uint32_t i = 0; i < 8; i++) {
    plant_text(k_summary_labels[i], "L" + std::to_string(i));
    plant8(bytes[i], 1);
    plant_text(0x140C00 + 8 * i, name_of(i));
    // Table entries are four bytes, so entry 1, the one the planted byte picks, is at offset 4.
    plant32(k_summary_names[i] + 4, 0x140C00 + 8 * i);
    plant_text(k_summary_formats[i], "%s=%n\n");
  }
  plant_text(k_summary_preset_format, "%s %d");
  plant_text(k_summary_manual_format, "%s %s");
  plant8(k_setting_coin_preset, 5);
  kt_call(k_fn_settings_draw_summary);
  std::vector<kt_test::printed_text> texts = kt_test::printed();
  // Eight setting lines, then the coin line, which is printed last and at a cell of its own.
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts[0].cell, cell(5, 20));
  for (uint32_t i = 0; i < 8; i++) {
    EXPECT_EQ(texts[i].text, "L" + std::to_string(i) + "=" + name_of(i) + "\n") << i;
  }
  EXPECT_EQ(texts[8].cell, cell(27, 18));
  EXPECT_EQ(texts[8].text, "SETTING 5");
  kt_test::command_list_reset();
  // Setting 0 takes the manual format, which prints the word in place of the number.
  plant8(k_setting_coin_preset, 0);
  kt_call(k_fn_settings_draw_summary);
  EXPECT_EQ(kt_test::printed().back().text, "SETTING MANUAL");
}

}  // namespace
