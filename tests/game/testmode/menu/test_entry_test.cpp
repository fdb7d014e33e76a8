// The test mode's entry, leave message and exit, and the pages that end the
// test pages.
#include "game/testmode/menu/test_entry.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/system/system_routines.h"
#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_services.h"
#include "game/world/frame_cycle.h"
#include "runtime/guest/runtime_routines.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::screen_op;

constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_line_cell = 0xF10F9626;  // row 44, column 19
constexpr uint32_t k_text = 0x140000;

class TestEntry : public kt_test::TestmodeTest {};

TEST_F(TestEntry, EnteringLeavesTheReturnPageTheLowLampsAndTheDriveBoardsCommand) {
  r3d_lists_init();              // the 3D board's lists as start-up leaves them
  kt_test::transfers_ready();  // and the empty frame sent through them
  plant8(k_test_page, 0);
  plant8(k_lamp_shadow, 0xFF);
  plant32(0x106A14, 0x7000);  // a frame hook
  plant8(k_drive_last, 0xCA);  // as if the last command were the entry's own
  testmode_enter();
  EXPECT_EQ(peek8(k_test_page), 5);
  EXPECT_EQ(peek8(k_lamp_shadow), 0x03);
  EXPECT_EQ(peek32(0x106A14), 0u);
  // The ring was reset first, so the command is queued again.
  EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{0xCA}));
  // Layers 0 and 2 cleared, then the line masks set over the whole screen,
  // and the screen reset's four clears among what follows.
  const std::vector<screen_op> ops = kt_test::screen_ops();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0], (screen_op{'K', k_layer0, 0}));
  EXPECT_EQ(ops[1], (screen_op{'K', k_layer0 + 0x4000, 0}));
  EXPECT_EQ(ops[2], (screen_op{'C', 0, 0x1F803F8}));
}

TEST_F(TestEntry, LeavingShowsTheLeaveMessageOnClearedLayers) {
  plant_text(k_leave_format, "%s");
  plant_text(k_text, "BYE");
  plant32(k_leave_text_word, k_text);
  testmode_leave();
  EXPECT_EQ(peek8(k_test_page), 3);
  EXPECT_EQ(kt_test::screen_ops(),
            (std::vector<screen_op>{{'K', k_layer0, 0},
                                    {'K', k_layer0 + 0x2000, 0},
                                    {'K', k_layer0 + 0x4000, 0},
                                    {'K', k_layer0 + 0x6000, 0},
                                    {'T', 0xF10F8928, k_fn_text_draw}}));
  EXPECT_EQ(kt_test::printed().at(0).text, "BYE");
}

uint32_t g_starts;
void game_start_stand_in_abi() { g_starts++; }

TEST_F(TestEntry, TheExitCommitsTheSettingsAndGoesOnAtTheGamesStart) {
  vblanks_on();
  g_starts = 0;
  kt_test::add_routine(k_fn_game_start, game_start_stand_in_abi, "game_start");
  // Copy 1 changed by the operator: the exit commits it.
  plant8(k_settings_copy1 + 5, 0x33);
  const uint16_t commits = peek16(k_settings_copy1);
  EXPECT_EQ(kt_hook(k_fn_testmode_exit), k_fn_game_start);
  EXPECT_EQ(peek16(k_settings_copy1), uint16_t(commits + 1));
  EXPECT_EQ(peek8(k_settings_copy2 + 5), 0x33);
  // Called by guest address, the run goes on at the game's start, which
  // comes back to the host only because its stand-in returns. (The exit
  // turned the interrupts off: its wait for a vertical blank needs them.)
  EXPECT_EQ(kt_ctx.msr & 0x8000, 0u);
  vblanks_on();
  kt_call(k_fn_testmode_exit);
  EXPECT_EQ(g_starts, 1u);
  EXPECT_EQ(peek16(k_settings_copy1), uint16_t(commits + 1));  // nothing left to commit
}

TEST_F(TestEntry, TheEndingPagesLeaveOnASelectSwitch) {
  plant_text(k_continue_format, "%s");
  plant_text(k_exit_format, "%s");
  plant_text(k_text, "GO ON");
  plant_text(k_text + 16, "EXIT");
  plant32(k_continue_text_word, k_text);
  plant32(k_exit_text_word, k_text + 16);
  struct Case {
    const char* what;
    void (*page)();
    uint32_t edges;
    uint8_t page_after;
    std::vector<screen_op> ops;
    std::string text;
  } cases[] = {
      {"continue waits", testpage_wait_continue, 0x40000000, 9, {{'T', k_line_cell, k_fn_text_draw}}, "GO ON"},
      {"continue goes on", testpage_wait_continue, 0x00000400, 10,
       {{'T', k_line_cell, k_fn_text_draw},
        {'K', k_layer0, 0},
        {'K', k_layer0 + 0x2000, 0},
        {'K', k_layer0 + 0x4000, 0},
        {'K', k_layer0 + 0x6000, 0}},
       "GO ON"},
      {"exit line waits", testpage_show_exit, 0x00000100, 9, {{'T', k_line_cell, k_fn_text_draw}}, "EXIT"},
      {"exit line leaves", testpage_show_exit, 0x80000000, 5, {{'T', k_line_cell, k_fn_text_draw}}, "EXIT"},
      {"exit waits", testpage_wait_exit, 0x40000208, 9, {}, ""},
      {"exit leaves", testpage_wait_exit, 0x00000004, 5, {}, ""},
      {"the poll by its address leaves on VIEW 3", [] { kt_call(k_fn_testpage_poll_exit); }, 0x00000400, 5,
       {}, ""},
      {"the poll stays on START", [] { kt_call(k_fn_testpage_poll_exit); }, 0x00000010, 9, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::command_list_reset();
    plant8(k_test_page, 9);
    plant32(k_switch_pressed, c.edges);
    c.page();
    EXPECT_EQ(peek8(k_test_page), c.page_after);
    EXPECT_EQ(kt_test::screen_ops(), c.ops);
    if (!c.text.empty()) EXPECT_EQ(kt_test::printed().at(0).text, c.text);
  }
}

}  // namespace
