// The settings EEPROM's wear warning: below the limit the check goes on at
// once; from it the warning waits on its page for TEST.
#include "game/testmode/menu/eeprom_wear.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_texts = 0x140800;

// Rows are 128 bytes apart and columns 2, so cell(13, 20) is 0xF10F86A8.
uint32_t cell(uint32_t row, uint32_t column) { return k_layer0 + 128 * row + 2 * column; }

using shown = kt_test::shown_text;
using kt_test::shown_texts;

// Gives the page short texts of known length, so the column where each piece lands can be worked
// out by hand.
class EepromWear : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    plant_text(k_wear_title_format, "WARNING");
    plant_text(k_wear_line_formats[0], "WORN ");
    plant_text(k_wear_line_formats[1], "AFTER ");
    plant_text(k_wear_line_formats[2], "%x");
    plant_text(k_wear_foot_format, "%s");
    plant_text(k_wear_leave_format, "%s");
    plant_text(k_texts, "EXIT");
    plant_text(k_texts + 16, "LEAVE");
    // This word holds the address of the text, not the text itself; the planted "%s" formats print
    // what it points to.
    plant32(k_exit_text_word, k_texts);
    plant32(k_leave_text_word, k_texts + 16);
  }
};

TEST_F(EepromWear, BelowTheLimitTheCheckGoesOnWithoutAWord) {
  // One below the limit. The 9 planted in the page beforehand shows that the check itself writes
  // page 2.
  plant16(k_settings_copy1, 9999);
  plant8(k_test_page, 9);
  kt_call(k_fn_eeprom_wear_check);
  EXPECT_EQ(peek8(k_test_page), 2);
  EXPECT_TRUE(kt_test::vblank_commands().empty());
}

TEST_F(EepromWear, FromTheLimitTheWarningWaitsForTest) {
  // The limit belongs to the warning side. 10000 is 0x2710, and the pieces run on from column 15:
  // "WORN " takes five cells and "AFTER " six, so the number starts at column 26.
  plant16(k_settings_copy1, 10000);
  kt_call(k_fn_eeprom_wear_check);
  EXPECT_EQ(peek8(k_test_page), 4);
  // The three lines follow one another; the limit printed in hexadecimal.
  EXPECT_EQ(shown_texts(), (std::vector<shown>{{cell(3, 25), "WARNING"},
                                               {cell(13, 15), "WORN "},
                                               {cell(13, 20), "AFTER "},
                                               {cell(13, 26), "2710"},
                                               {cell(44, 19), "EXIT"}}));
  EXPECT_EQ(kt_test::screen_ops().front(), (kt_test::screen_op{'K', k_layer0, 0}));
  // Other switches leave the warning standing.
  for (uint32_t edges : {0x00000000u, 0x40000208u, 0x00000400u, 0x00000010u}) {
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    kt_call(k_fn_eeprom_wear_wait);
    EXPECT_EQ(peek8(k_test_page), 4) << std::hex << edges;
    EXPECT_TRUE(kt_test::vblank_commands().empty());
  }
  for (uint32_t edges : {0x00000004u, 0x80000000u}) {
    // The page is set back to 4 each time, because the first pass leaves it at 2 and the second
    // would otherwise prove nothing.
    plant8(k_test_page, 4);
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    kt_call(k_fn_eeprom_wear_wait);
    EXPECT_EQ(peek8(k_test_page), 2) << std::hex << edges;
    EXPECT_EQ(kt_test::screen_ops().front(), (kt_test::screen_op{'K', k_layer0, 0}));
    EXPECT_EQ(shown_texts(), (std::vector<shown>{{cell(18, 20), "LEAVE"}}));
  }
}

}  // namespace
