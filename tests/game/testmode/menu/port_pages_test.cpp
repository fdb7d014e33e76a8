// The port's test pages on a synthetic program image: the widened main
// menu, the entry into the three pages, each page's value texts and steps,
// the settings push with its order and diagnostic switches, and the
// force-feedback test of INPUT SETTINGS.
#include "game/testmode/menu/port_pages.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "game/system/console.h"
#include "game/system/system_map.h"
#include "game/testmode/menu/port_menus.h"
#include "game/testmode/menu/port_push.h"
#include "game/testmode/testmode_map.h"
#include "render/tilegen.h"
#include "runtime/core/switches.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/startup/port.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_layer0 = 0xF10F8000;
// A row is 128 bytes of two-byte cells, so it holds 64 columns; cell(21, 20) is 0xF10F8000 + 2688
// + 40 = 0xF10F8AA8. Text checks go by this address, so a text drawn one cell off counts as
// missing.
uint32_t cell(uint32_t row, uint32_t column) { return k_layer0 + 128 * row + 2 * column; }

// What the push handed the host, call by call.
struct host_log {
  // Names are appended and stay until a test clears them or SetUp starts over, so both the order
  // and the number of calls can be checked.
  std::vector<std::string> calls;
  // The values below keep the last call's arguments. A call that is not made leaves the old ones,
  // so only the list above proves that a call happened.
  int32_t video[4];
  int32_t unlocked, vsync, trans, soundtrack, ffb_test;
  kaltorrecomp_input_settings input;
  kaltorrecomp_ffb2_settings ffb;
};
// Global because the host table below is made of lambdas without captures, which can reach nothing
// in the fixture.
host_log g_log;

// The entries are matched to the table's members by position alone, so a member added or moved
// there must be added or moved here too. The two settings structs arrive by pointer and are
// copied, so the checks do not depend on the sender's storage after the call.
constexpr port_push_host k_recording = {
    [](int32_t w, int32_t aw, int32_t ah, int32_t lines) {
      g_log.calls.push_back("video");
      g_log.video[0] = w, g_log.video[1] = aw, g_log.video[2] = ah, g_log.video[3] = lines;
    },
    [](int32_t v) { g_log.calls.push_back("framerate"), g_log.unlocked = v; },
    [](int32_t v) { g_log.calls.push_back("vsync"), g_log.vsync = v; },
    [](const kaltorrecomp_input_settings* v) { g_log.calls.push_back("input"), g_log.input = *v; },
    [](int32_t v) { g_log.calls.push_back("trans"), g_log.trans = v; },
    [](const kaltorrecomp_ffb2_settings* v) { g_log.calls.push_back("ffb2"), g_log.ffb = *v; },
    [](link_ground_probe, link_car_probe) { g_log.calls.push_back("probes"); },
    [](int32_t, int32_t, int32_t) { g_log.calls.push_back("link"); },
    [](int v) { g_log.calls.push_back("soundtrack"), g_log.soundtrack = v; },
    [](int32_t v) { g_log.calls.push_back("ffb_test"), g_log.ffb_test = v; },
};

// Plants the parts of the program image that the pages read, and puts the recording host in place
// of the real one. A test enters a page, runs frames with chosen switches, then looks at guest
// memory, the printed texts and the log.
class PortPages : public kt_test::TestmodeTest {
 protected:
  // The base class sets up first, since the planting below writes into guest memory. The log is
  // cleared before the host is attached, so a test starts with no calls in it.
  void SetUp() override {
    TestmodeTest::SetUp();
    kt_switches_reset();
    g_log = {};
    port_push_set_host_for_test(&k_recording);
    // Bare formats make a printed text equal to its argument, so the tests can compare whole
    // strings; with two texts the footer prints "F1F2".
    for (uint32_t f : {k_ga_label_format, k_ga_cursor_format, k_ga_name_format, k_ga_title_format})
      plant_text(f, "%s");
    plant_text(k_ga_number_format, "%d");
    plant_text(k_ga_footer_format, "%s%s");
    plant_text(k_cursor_glyph, ">");
    plant_text(k_ga_title, "ASSIGN");
    plant_text(k_ga_footer_texts[0], "F1");
    plant_text(k_ga_footer_texts[1], "F2");
    plant_text(k_ga_item8_label, "CREDITS");
    // Item 8's three names, and the game's nine records: records 0-7
    // step a byte 0x100200 + n with two values as a number on row 5 + 2n,
    // record 8 is the exit item on row 21.
    for (uint32_t k = 0; k < 3; k++) {
      plant_text(0x140F00 + 8 * k, "C" + std::to_string(k));
      plant32(k_ga_item8_names + 4 * k, 0x140F00 + 8 * k);
    }
    // A record is 12 bytes: the routine, the address of a descriptor, then column and row as
    // bytes. The descriptor holds the setting's address at 0, the number of values at 8 and the
    // value's column at 9. Record 3 thus sits on row 11, steps 0x100203 and shows its number in
    // column 36.
    for (uint32_t n = 0; n < 9; n++) {
      const uint32_t record = k_ga_game_records + 12 * n;
      const uint32_t desc = 0x140E00 + 12 * n;
      plant32(record, n < 8 ? k_fn_gameassign_item_next : k_fn_gameassign_exit);
      plant32(record + 4, desc);
      plant8(record + 8, 20);
      plant8(record + 9, uint8_t(5 + 2 * n));
      plant32(desc, 0x100200 + n);
      plant32(desc + 4, 0);
      plant8(desc + 8, 2);
      plant8(desc + 9, 36);
      plant_text(0x140D00 + 8 * n, "G" + std::to_string(n));
      plant32(k_ga_game_labels + 4 * n, 0x140D00 + 8 * n);
    }
  }
  // A test's scoped switches end with its body, before this runs, so the reset here comes after
  // they are gone. KT_DIFF is set without a scope and has to be removed by hand before that reset.
  void TearDown() override {
    port_push_set_host_for_test(nullptr);
    kt_test::set_switch("KT_DIFF", nullptr);
    kt_switches_reset();
    TestmodeTest::TearDown();
  }

  // Entry reads which main-menu item was chosen from the test cursor, so that is planted first.
  // The page number starts at 0x20 to show that entry moves it on to 0x21.
  static void enter_from(uint32_t item) {
    plant32(k_test_cursor, item);
    plant8(k_test_page, 0x20);
    gameassign_enter();
  }
  // Runs one frame of the page. The command list is emptied first, so the printed texts are those
  // of this frame only. Edges are the switches pressed just now, which move and select; held is
  // the steady state, which the force test reads.
  static void frame(uint32_t edges, uint32_t held = 0) {
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    plant32(k_switch_record, held);
    gameassign_frame();
  }
  // The text printed at a cell in the last drawing.
  static std::string text_at_cell(uint32_t at) {
    // A cell can be printed more than once in a frame; the last print wins, as it would on the
    // screen. A cell with no print gives "(none)", which no expected text equals.
    std::string found = "(none)";
    for (const kt_test::printed_text& p : kt_test::printed()) {
      if (p.cell == at) found = p.text;
    }
    return found;
  }
};

// ---- the main menu ------------------------------------------------------------------------

// A menu of 11 items from row 6, a title on row 2 and a footer on row 40:
// items 0-7 keep their rows, the new two take item 8's rows, the rest go
// four rows down, and the actions follow.
TEST_F(PortPages, TheMainMenuGainsTwoItemsAfterItemSeven) {
  const uint32_t list = 0x140000, texts = 0x140100;
  // The first word is an arbitrary mark that must be carried over unchanged. The word at 12 is the
  // index of the last item, 10 for eleven items, and becomes 12 with the two added.
  plant32(k_main_menu, 0xAABBCCDD);
  plant32(k_main_menu + 4, 9);
  plant32(k_main_menu + 8, 6);
  plant32(k_main_menu + 12, 10);
  plant32(k_main_menu + 16, list);
  // Each pair is a position and a text address. Positions are byte offsets into the layer, so 2 *
  // 128 + 20 is row 2, column 10.
  std::vector<uint32_t> pairs = {2 * 128 + 20, texts + 0xF0};
  for (uint32_t i = 0; i < 11; i++) {
    plant32(list + 4 * i, 0x1000 + i);
    pairs.push_back((6 + 2 * i) * 128 + 12);
    pairs.push_back(texts + 8 * i);
  }
  pairs.push_back(40 * 128 + 20);
  pairs.push_back(texts + 0xF8);
  pairs.push_back(0xFFFFFFFF);
  for (uint32_t i = 0; i < pairs.size(); i++) plant32(k_main_menu + 20 + 4 * i, pairs[i]);

  EXPECT_EQ(port_mainmenu(), k_port_main_menu);
  const std::vector<uint32_t> head = {0xAABBCCDD, 9, 6, 12, k_port_main_menu_actions};
  for (uint32_t i = 0; i < head.size(); i++) EXPECT_EQ(peek32(k_port_main_menu + 4 * i), head[i]) << i;
  std::vector<uint32_t> want = {2 * 128 + 20, texts + 0xF0};
  for (uint32_t i = 0; i < 11; i++) {
    const uint32_t position = (6 + 2 * i) * 128 + 12;
    if (i == 8) {
      // Item 8 stood on row 22, offset 22 * 128 + 12 = 2828. INPUT SETTINGS takes that place, and
      // MULTIPLAYER goes 0x100 bytes, two rows, below it.
      want.insert(want.end(), {position, k_port_main_menu_input_text, position + 0x100,
                               k_port_main_menu_mp_text});
    }
    // 0x200 bytes are four rows: item 8 goes from row 22 to 26 and item 10 from 26 to 30. That
    // stays above the footer, which keeps row 40.
    want.insert(want.end(), {i >= 8 ? position + 0x200 : position, texts + 8 * i});
  }
  want.insert(want.end(), {40 * 128 + 20, texts + 0xF8, 0xFFFFFFFF, 0});
  for (uint32_t i = 0; i < want.size(); i++) EXPECT_EQ(peek32(k_port_main_menu_pairs + 4 * i), want[i]) << i;
  // The two new items repeat item 7's action, 0x1007, so all three lead to the same entry. Only
  // the cursor left in the main menu tells the pages apart, which is why entry has to read it.
  const std::vector<uint32_t> actions = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006,
                                         0x1007, 0x1007, 0x1007, 0x1008, 0x1009, 0x100A};
  for (uint32_t i = 0; i < actions.size(); i++) EXPECT_EQ(peek32(k_port_main_menu_actions + 4 * i), actions[i]) << i;
  EXPECT_EQ(text_at(k_port_main_menu_input_text), "INPUT SETTINGS");
  EXPECT_EQ(text_at(k_port_main_menu_mp_text), "MULTIPLAYER");
}

// With KT_DIFF set the pages are the game's own: its menu, nine items,
// nothing built in the private area and nothing pushed.
TEST_F(PortPages, KtDiffLeavesTheGamesOwnPages) {
  kt_test::set_switch("KT_DIFF", "");
  kt_switches_reset();
  // A page number left over from an earlier visit must not count here: both page queries below
  // have to answer 0 in spite of it.
  plant32(k_port_page, 1);
  EXPECT_EQ(port_mainmenu(), k_main_menu);
  EXPECT_EQ(peek32(k_port_main_menu + 12), 0u);
  enter_from(8);
  EXPECT_EQ(ga_count(), 9u);
  // Entry puts the cursor on the last item, the exit item, which is 8 in a list of nine.
  EXPECT_EQ(peek8(k_page_cursor), 8);
  EXPECT_EQ(in_page(), 0);
  EXPECT_EQ(mp_page(), 0);
  EXPECT_EQ(peek32(k_in_records), 0u);
  EXPECT_EQ(peek32(k_ga_records), 0u);
  frame(0);
  EXPECT_TRUE(g_log.calls.empty());
  EXPECT_EQ(text_at_cell(cell(21, 20)), "G8") << "the exit item on the game's row";
}

// ---- entry ------------------------------------------------------------------------------

TEST_F(PortPages, EntryPicksThePageFromTheMainMenuItem) {
  struct Case {
    // Items 8 and 9 open the two added pages; 7 and 0 show that other items open page 0. The
    // cursor starts on the exit item, so the count is one more: 23, 7 and 15 items.
    uint32_t item, page, cursor;
  } cases[] = {{8, 1, 22}, {9, 2, 6}, {7, 0, 14}, {0, 0, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    enter_from(c.item);
    EXPECT_EQ(peek32(k_port_page), c.page);
    EXPECT_EQ(peek8(k_page_cursor), c.cursor);
    EXPECT_EQ(peek8(k_test_page), 0x21);
    EXPECT_EQ(ga_count(), c.cursor + 1);
  }
  enter_from(8);
  // The texts are 8 bytes apart and begin with the default rather than the lowest value: indexes 0
  // to 26 run from 3000 to 16000, then 27 to 32 from 0 to 2500. A zeroed byte therefore means
  // 3000.
  EXPECT_EQ(text_at(k_in_stick_texts), "3000");
  EXPECT_EQ(text_at(k_in_stick_texts + 8 * 26), "16000");
  EXPECT_EQ(text_at(k_in_stick_texts + 8 * 27), "0");
  EXPECT_EQ(text_at(k_in_stick_texts + 8 * 32), "2500");
  // INPUT SETTINGS uses a copy of the exit record because it needs another row.
  EXPECT_EQ(ga_item_addr(22), 0x1F91C8u);
  EXPECT_EQ(peek8(0x1F91C8 + 9), 28) << "the exit item's copy on row 28";
  enter_from(7);
  EXPECT_EQ(ga_item_addr(8), k_ga_item8_record);
  EXPECT_EQ(ga_item_addr(9), k_ga_records);
  EXPECT_EQ(ga_item_addr(13), k_ga_vsync_record);
  // Offset 96 is record 8 of 12 bytes, the game's own exit item. Its stored row stays 21, and the
  // page draws it on row 31.
  EXPECT_EQ(ga_item_addr(14), k_ga_game_records + 96);
  frame(0);
  EXPECT_EQ(text_at_cell(cell(31, 20)), "G8") << "the exit item ten rows down";
  EXPECT_EQ(text_at_cell(cell(35, 20)), "F1F2");
}

// ---- values ------------------------------------------------------------------------------

// Item x stored byte: the text shown, then the byte after a select.
TEST_F(PortPages, EachItemShowsItsValueAndStepsIt) {
  struct Case {
    uint32_t entry, item, setting;
    uint8_t stored;
    const char* shown;
    uint8_t after;
  } cases[] = {
      // the game-assignments page
      {7, 8, k_setting_high_credit_max, 2, "C2", 0},
      {7, 9, k_setting_aspect, 0, "4:3", 1},
      {7, 9, k_setting_aspect, 5, "5:4", 0},
      {7, 9, k_setting_aspect, 255, "4:3", 0},
      {7, 10, k_setting_render_lines, 4, "2160", 0},
      {7, 10, k_setting_render_lines, 5, "ARCADE", 0},
      {7, 10, k_setting_render_lines, 7, "8K", 0},
      {7, 10, k_setting_render_lines, 255, "NATIVE", 0},
      {7, 11, k_soundtrack_option, 1, "CUSTOM", 0},
      {7, 12, k_setting_framerate, 0, "UNLOCKED", 1},
      {7, 13, k_setting_vsync, 255, "ON", 0},
      {7, 3, 0x100203, 1, "1", 0},
      // INPUT SETTINGS
      {8, 0, 0x10012D, 0, "3000", 1},
      {8, 0, 0x10012D, 32, "2500", 0},
      {8, 0, 0x10012D, 255, "3000", 0},
      {8, 1, 0x10012E, 0, "LINEAR", 1},
      {8, 1, 0x10012E, 2, "SLIGHT 20", 3},
      {8, 3, 0x100130, 10, "CUBIC 100", 0},
      {8, 2, 0x10012F, 16, "8", 0},
      {8, 4, 0x100131, 0, "MEDIUM", 1},
      {8, 4, 0x100131, 3, "SLOW", 0},
      {8, 5, 0x100132, 6, "ARCADE", 0},
      {8, 6, 0x100133, 2, "WHEEL", 0},
      {8, 7, 0x100134, 3, "OFF", 4},
      {8, 7, 0x100134, 255, "100", 0},
      {8, 8, 0x100135, 1, "ON", 0},
      {8, 8, 0x100135, 255, "ON", 0},
      {8, 9, 0x100136, 5, "75", 0},
      {8, 10, 0x100137, 1, "OFF", 2},
      {8, 12, 0x100139, 0, "LEGACY", 1},
      {8, 13, 0x10013A, 5, "150", 6},
      {8, 13, 0x10013A, 6, "0", 7},
      {8, 16, 0x10013D, 10, "40", 0},
      {8, 17, 0x10013E, 0, "ENHANCED", 1},
      {8, 18, 0x10013F, 0, "100", 1},
      {8, 18, 0x10013F, 1, "10", 2},
      {8, 19, 0x100140, 2, "SOFT", 0},
      {8, 19, 0x100140, 255, "NORMAL", 0},
      {8, 20, k_in_test_byte, 0, "HOLD START", 0},
      {8, 21, k_in_test_byte, 0, "HOLD START", 0},
      // MULTIPLAYER
      {9, 0, 0x100141, 4, "ONLINE JOIN", 0},
      {9, 1, 0x100142, 0, "2", 1},
      {9, 1, 0x100142, 6, "8", 0},
      {9, 1, 0x100142, 255, "2", 0},
      {9, 2, 0x100143, 1, "OFF", 0},
      {9, 3, 0x100144, 0, "OFF", 1},
      {9, 4, 0x100145, 1, "PARK", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entry) + " item " + std::to_string(c.item) + " byte " +
                 std::to_string(c.stored));
    enter_from(c.entry);
    // Planted after entry, because entry sets the page cursor to the exit item; planting it
    // earlier would leave the select on the wrong item.
    plant8(c.setting, c.stored);
    plant8(k_page_cursor, uint8_t(c.item));
    frame(0);
    // The place to look comes from the item's own record and descriptor, so the table needs no
    // rows or columns and a moved item does not break it.
    const uint32_t record = ga_item_addr(c.item);
    const uint32_t desc = peek32(record + 4);
    EXPECT_EQ(text_at_cell(cell(peek8(record + 9), peek8(desc + 9))), c.shown);
    // The value is checked before this select, since the same frame both steps the byte and draws.
    // On the two HOLD START items the select leaves the byte at 0.
    frame(0x00000400);
    EXPECT_EQ(peek8(c.setting), c.after);
  }
}

TEST_F(PortPages, TheCursorWrapsAndTheExitItemLeaves) {
  enter_from(9);
  EXPECT_EQ(text_at_cell(cell(5, 20)), "LINK");
  EXPECT_EQ(text_at_cell(cell(21, 20)), "LEAVE THE TEST MENU TO APPLY");
  // The glyph stands two columns left of the labels in column 20, here on the exit item's row.
  EXPECT_EQ(text_at_cell(cell(17, 18)), ">");
  frame(0x00000200);
  EXPECT_EQ(peek8(k_page_cursor), 0) << "next on the last";
  frame(0x00000100);
  EXPECT_EQ(peek8(k_page_cursor), 6) << "previous on 0";
  // A second select switch, besides the 0x400 used for stepping. It acts on the exit item because
  // the step back from 0 has just put the cursor there.
  frame(0x80000000);
  EXPECT_EQ(peek8(k_test_page), k_page_return);
  EXPECT_EQ(text_at_cell(cell(17, 20)), "G8") << "drawn after the action too";
}

// The session's name: unprintable bytes become '?', at most 16 shown, and
// a '%' in it is a character, not a format.
TEST_F(PortPages, TheSessionNameIsCleanedAndCut) {
  // The literal is split after \x7F because a hex escape takes all the hex digits that follow, and
  // B to F would be read into it. The name is static so that the lambda below can use it without a
  // capture.
  static const char* name = "A%s\x01\x7F" "BCDEFGHIJKLMNOPQRS";
  kaltorrecomp_port_boards boards = k_port_boards_null;
  boards.link_session_name = [] { return name; };
  const kaltorrecomp_port_boards* before = kaltorrecomp_port_boards_install(&boards);
  enter_from(9);
  // Put back straight after entry, so the text checked below must have been built during entry,
  // not by a later frame.
  kaltorrecomp_port_boards_install(before);
  EXPECT_EQ(text_at(k_mp_texts + 160 * 5), "A%s??BCDEFGHIJKL");
}

// ---- the push -------------------------------------------------------------------------------

TEST_F(PortPages, ThePushSendsTheDecodedOptionsInOrder) {
  // One frame gives exactly one round of calls, so entry itself pushes nothing. INPUT SETTINGS is
  // chosen because the force test is sent from there.
  enter_from(8);
  frame(0);
  const std::vector<std::string> order = {"video", "framerate", "vsync", "input", "trans",
                                          "ffb2",  "probes",    "link",  "soundtrack", "ffb_test"};
  EXPECT_EQ(g_log.calls, order);
  // With the option bytes untouched, width 496 and 0 lines are sent. The stored bytes are indexes,
  // and the host gets the decoded values, such as 3000 for the stick's byte 0.
  EXPECT_EQ(std::vector<int32_t>(g_log.video, g_log.video + 4), (std::vector<int32_t>{496, 4, 3, 0}));
  EXPECT_EQ(g_log.unlocked, 1);
  EXPECT_EQ(g_log.vsync, 1);
  const kaltorrecomp_input_settings& in = g_log.input;
  EXPECT_EQ((std::vector<int32_t>{in.stick_deadzone, in.stick_linearity, in.trigger_deadzone,
                                  in.trigger_linearity, in.steer_rate, in.steer_lock, in.device,
                                  in.ffb_kicks, in.ffb_invert, in.ffb_centre, in.ffb_vibration,
                                  in.rumble}),
            (std::vector<int32_t>{3000, 0, 12, 0, 10, -1, 0, 100, 0, 100, 100, 100}));
  const kaltorrecomp_ffb2_settings& f = g_log.ffb;
  EXPECT_EQ((std::vector<int32_t>{f.mode, f.load, f.road, f.impact, f.damping, f.road_mode,
                                  f.maximum, f.slew}),
            (std::vector<int32_t>{0, 100, 100, 100, 50, 1, 100, 1}));
  EXPECT_EQ(g_log.soundtrack, 0);

  struct Case {
    uint8_t aspect, lines;
    int32_t width, lines_sent;
  } cases[] = {{6, 5, 496, 384}, {1, 6, 682, 480}, {255, 7, 496, 4320}, {5, 8, 480, 0}};
  for (const Case& c : cases) {
    plant8(k_setting_aspect, c.aspect);
    plant8(k_setting_render_lines, c.lines);
    frame(0);
    EXPECT_EQ(g_log.video[0], c.width) << int(c.aspect);
    EXPECT_EQ(g_log.video[3], c.lines_sent) << int(c.lines);
  }
  // STEERING LOAD at 150 still sends FFB CENTRE (here 25) as the load.
  plant8(0x10013A, 5);
  plant8(0x100136, 3);
  frame(0);
  EXPECT_EQ(g_log.ffb.load, 25);
  // Off INPUT SETTINGS there is no test request.
  enter_from(9);
  // The log still holds the earlier frames, so it is cleared before counting. Nine calls are the
  // ten of the list above without the last.
  g_log.calls.clear();
  frame(0);
  EXPECT_EQ(g_log.calls.size(), 9u);
}

TEST_F(PortPages, TheDiagnosticSwitchesForceSingleValues) {
  kt_test::scoped_switch aspect("KT_DEBUG_ASPECT", "4");
  kt_test::scoped_switch framerate("KT_DEBUG_FRAMERATE", "0");
  kt_test::scoped_switch vsync("KT_DEBUG_VSYNC", "1");
  kt_test::scoped_switch soundtrack("KT_DEBUG_SOUNDTRACK", "1");
  kt_test::scoped_switch input("KT_DEBUG_INPUT", "1000,,,,3,,7");
  kt_test::scoped_switch ffb("KT_DEBUG_FFB2", ",55");
  // Needed after the switches are set and before the first frame, so that the push sees the new
  // values.
  kt_switches_reset();
  enter_from(7);
  frame(0);
  // The forced values differ from what untouched options send, 496, 1, 1 and 0, so a switch that
  // is ignored fails the test.
  EXPECT_EQ(g_log.video[0], 1366);
  EXPECT_EQ(g_log.unlocked, 0);
  EXPECT_EQ(g_log.vsync, 0);
  EXPECT_EQ(g_log.soundtrack, 1);
  // Empty fields leave their options alone. Field 0 is taken as the value itself, but field 4 is
  // an index like the stored byte, so 3 becomes a rate of 24. Field 6 is 7, which is no device,
  // and gives 0.
  EXPECT_EQ(g_log.input.stick_deadzone, 1000);
  EXPECT_EQ(g_log.input.steer_rate, 24) << "field 4 an index";
  EXPECT_EQ(g_log.input.device, 0) << "field 6 out of range";
  // Field 1 is the load. Without the switch the push sends FFB CENTRE in its place; a load given
  // here is kept. The road field after it is absent and stays 100.
  EXPECT_EQ(g_log.ffb.load, 55) << "given: no replacement";
  EXPECT_EQ(g_log.ffb.road, 100);
}

TEST_F(PortPages, TheFieldParserReadsDecimalsAndSaturates) {
  struct Case {
    const char* text;
    uint32_t given;
    std::vector<int32_t> values;
  } cases[] = {
      {",5,,7", 0b1010, {0, 5, 0, 7}},
      {"4x,-3", 0b11, {4, -3, 0, 0}},
      {"99999999999,-99999999999", 0b11, {INT32_MAX, INT32_MIN, 0, 0}},
      {"1,2,3,4,5", 0b1111, {1, 2, 3, 4}},
      {"", 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    int32_t values[4] = {};
    EXPECT_EQ(port_debug_fields(c.text, values, 4), c.given) << c.text;
    EXPECT_EQ(std::vector<int32_t>(values, values + 4), c.values) << c.text;
  }
  int32_t twelve[12] = {};
  // One field more than the array holds: the thirteenth must neither be written past the end nor
  // set a bit, so the mask stays at twelve ones.
  EXPECT_EQ(port_debug_fields("1,1,1,1,1,1,1,1,1,1,1,1,1", twelve, 12), 0xFFFu) << "13 fields";
}

// The test runs while a start button is held on TEST LEFT or TEST RIGHT.
TEST_F(PortPages, TheForceTestFollowsTheStartButtons) {
  enter_from(8);
  struct Case {
    uint8_t item;
    uint32_t held;
    int32_t direction;
  } cases[] = {{20, 0x10, -1}, {20, 0x800, -1}, {20, 0, 0}, {21, 0x10, 1}, {19, 0x10, 0}};
  for (const Case& c : cases) {
    plant8(k_page_cursor, c.item);
    frame(0, c.held);
    EXPECT_EQ(g_log.ffb_test, c.direction) << int(c.item) << " " << c.held;
  }
  // Through the runtime's own call: the host drops a request more than
  // two fields old, so the test ends when the page stops sending.
  static uint64_t field = 100;
  // Without the recording host the push goes to the runtime, whose getter is read below. The
  // request is sent at field 100: at 102 it is two fields old and still holds, at 103 it is three
  // and reads as 0.
  port_push_set_host_for_test(nullptr);
  kaltorrecomp_port_reset();
  kaltorrecomp_port_set_clock([] { return field; });
  plant8(k_page_cursor, 20);
  frame(0, 0x10);
  EXPECT_EQ(kaltorrecomp_port_ffb_test_get(), -1);
  field += 2;
  EXPECT_EQ(kaltorrecomp_port_ffb_test_get(), -1);
  field += 1;
  EXPECT_EQ(kaltorrecomp_port_ffb_test_get(), 0);
  kaltorrecomp_port_reset();
}

// ---- pictures ------------------------------------------------------------------------------

// Each page after next three times and select twice: the cursor from
// the exit item round to item 2, whose value is stepped twice.
TEST_F(PortPages, EachPageAfterAScriptedWalkMatchesItsPicture) {
  struct Case {
    uint32_t entry;
    const char* name;
  } cases[] = {{7, "assign"}, {8, "input"}, {9, "multiplayer"}};
  // The session's name is the computer's without an online name: the
  // pictures hold the name of a computer without one.
  const kaltorrecomp_port_boards* before = kaltorrecomp_port_boards_install(&k_port_boards_null);
  kaltorrecomp_port_boards boards = *before;
  boards.link_session_name = [] { return "VORN RACE"; };
  kaltorrecomp_port_boards_install(&boards);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enter_from(c.entry);
    // Three steps from the last item go to 0, 1 and 2. Each frame starts a new command list, so
    // the picture shows only the last one, drawn after the second select.
    for (int i = 0; i < 3; i++) frame(0x00000200);
    for (int i = 0; i < 2; i++) frame(0x00000400);
    int width = 0, height = 0;
    // The crop starts at column 16, just left of the cursor glyph, and takes 36 rows from row 2,
    // which includes the footer on row 35. At half size that is (496 - 128) / 2 = 184 by 36 * 8 /
    // 2 = 144 pixels.
    const std::vector<uint32_t> picture = kt_test::page_picture({16, 2, 36}, &width, &height);
    EXPECT_TRUE(kt_test::golden_picture_matches(
        kt_test::golden_dir(__FILE__) + "/port_page_" + c.name + ".ppm", picture.data(), width, height));
  }
  // Drawing the picture sets the layer control and scroll registers, which would otherwise carry
  // over into later tests.
  tilegen_reset();
  kaltorrecomp_port_boards_install(before);
}

}  // namespace
