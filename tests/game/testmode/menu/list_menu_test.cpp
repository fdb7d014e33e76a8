// The list-menu engine on synthetic menus: the drawing with its clamped
// cursor, the cursor's moves and the selection by the switch edges, the
// submenus that keep the main menu's cursor, and the main menu's EEPROM
// count.
#include "game/testmode/menu/list_menu.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/system/system_routines.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "render/tilegen.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::printed_text;

// The first of four text layers, which lie 0x2000 bytes apart.
constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_texts = 0x140800;

using shown = kt_test::shown_text;
using kt_test::shown_texts;

uint32_t cell(uint32_t row, uint32_t column) { return k_layer0 + 128 * row + 2 * column; }

// Builds whole menus in guest memory and drives the engine through its cursor, page and switch
// words. The recorder inherited from the base class supplies the 3D calls.
class ListMenu : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    for (uint32_t format : {k_menu_text_format, k_menu_cursor_format, k_menu_next_cursor_format,
                            k_menu_previous_cursor_format, k_eeprom_count_format}) {
      plant_text(format, format == k_eeprom_count_format ? "%x" : "%s");
    }
    // Different letters for the two erase texts show which direction's routine cleared the old
    // cursor cell.
    plant_text(k_menu_next_erase_text, "n");
    plant_text(k_menu_previous_erase_text, "p");
    plant_text(k_cursor_glyph, ">");
  }

  // A menu at a guest address: its cursor column, item 0's row, items
  // texts "I0", "I1"... at column 12 of their rows, and an action list of
  // the given words.
  static void plant_menu(uint32_t menu, uint32_t column, uint32_t first_row,
                         const std::vector<uint32_t>& actions) {
    // The action list lies 0x200 and the texts 0x300 bytes past the menu, clear of its item
    // records. A text has 8 bytes before the next one starts, so longer names need a place of
    // their own.
    const uint32_t list = menu + 0x200;
    const uint32_t count = uint32_t(actions.size());
    plant32(menu + 4, column);
    plant32(menu + 8, first_row);
    // The menu stores the index of its last item rather than a count, so the list of actions must
    // not be empty.
    plant32(menu + 12, count - 1);
    plant32(menu + 16, list);
    for (uint32_t i = 0; i < count; i++) {
      plant32(list + 4 * i, actions[i]);
      const uint32_t text = menu + 0x300 + 8 * i;
      plant_text(text, "I" + std::to_string(i));
      // An item's position word is row * 128 + column, with the column not doubled as it is in a
      // cell address. Items stand two rows apart: with first row 6, item 1 gets 8 * 128 + 12 =
      // 1036 and is drawn at cell(8, 12).
      plant32(menu + 20 + 8 * i, (first_row + 2 * i) * 128 + 12);
      plant32(menu + 24 + 8 * i, text);
    }
    // Ends the item records, in the place where the next item's position word would be.
    plant32(menu + 20 + 8 * count, 0xFFFFFFFF);
  }

  static void frame(uint32_t edges) {
    // Emptied first, so that the texts read afterwards are those of this one frame.
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    listmenu_frame();
  }

  std::vector<kt_test::scene_call> calls() const {
    std::vector<kt_test::scene_call> out;
    // Only the kind of each call is kept, so two frames compare equal when they make the same
    // calls in the same order.
    for (const kt_test::scene_event& e : rec->events()) out.push_back(e.call);
    return out;
  }
  // The 3D board's lists as start-up leaves them, for the graphics menu's
  // empty frame.
  static void lists_ready() {
    r3d_lists_init();
    kt_test::transfers_ready();
  }

  static constexpr uint32_t k_menu = 0x140000;
};

// ---- drawing ------------------------------------------------------------------------------

TEST_F(ListMenu, OpeningDrawsTheTextsAndTheCursorClampedToTheItems) {
  plant_menu(k_menu, 10, 6, {1, 2, 3, 4, 5, 6});
  struct Case {
    int32_t cursor, drawn;
  } cases[] = {{0x7FFF, 5}, {999, 5}, {-3, 0}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    kt_test::command_list_reset();
    plant8(k_test_page, 0);
    // The cursor is a signed word. Stored as 0xFFFFFFFD, -3 must clamp to 0; compared as unsigned
    // it would clamp to 5 instead.
    plant32(k_test_cursor, uint32_t(c.cursor));
    listmenu_open(k_menu);
    EXPECT_EQ(peek8(k_test_page), 1);
    EXPECT_EQ(peek32(k_menu_current), k_menu);
    EXPECT_EQ(int32_t(peek32(k_test_cursor)), c.drawn);
    std::vector<shown> expected;
    for (uint32_t i = 0; i < 6; i++) expected.push_back({cell(6 + 2 * i, 12), "I" + std::to_string(i)});
    // The cursor is drawn after the item texts, in the menu's own column 10 and on the row of the
    // clamped item: item 5 is on row 16.
    expected.push_back({cell(6 + 2 * uint32_t(c.drawn), 10), ">"});
    EXPECT_EQ(shown_texts(), expected);
    // The four text layers are cleared first.
    const std::vector<kt_test::screen_op> ops = kt_test::screen_ops();
    // Stops the test here if there are fewer operations, because the loop below indexes the first
    // four.
    ASSERT_GE(ops.size(), 4u);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(ops[i], (kt_test::screen_op{'K', k_layer0 + 0x2000 * i, 0}));
  }
}

// The drawing routine by its guest address: the cursor clamped to the
// current menu, stored back and drawn on its item.
TEST_F(ListMenu, TheCursorIsClampedToTheMenuAndStoredBack) {
  plant_menu(k_menu, 10, 6, {1, 2, 3, 4, 5, 6});
  // Set by hand, since the drawing routine is called without opening a menu and takes the item
  // range from this word.
  plant32(k_menu_current, k_menu);
  struct Case {
    int32_t cursor, drawn;
  } cases[] = {{-1, 0}, {0, 0}, {5, 5}, {6, 5}, {999, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    kt_test::command_list_reset();
    plant32(k_test_cursor, uint32_t(c.cursor));
    kt_call(k_fn_listmenu_draw_cursor);
    EXPECT_EQ(int32_t(peek32(k_test_cursor)), c.drawn);
    EXPECT_EQ(shown_texts(), (std::vector<shown>{{cell(6 + 2 * uint32_t(c.drawn), 10), ">"}}));
  }
}

// ---- moving and selecting ---------------------------------------------------------------------

TEST_F(ListMenu, TheEdgesMoveTheCursorOrSelectTheItemsPage) {
  // Action 2 has a bit above its low byte, so the case that selects it shows that only 0x12
  // reaches the page.
  plant_menu(k_menu, 10, 6, {0x101, 0x102, 0x00000112, 0x104, 0x105, 0x106});
  // Next is 0x40000000, 0x200 or 0x8, previous is 0x100, and select is 0x400 or 0x80000000. A move
  // wins over a selection in the same frame. The last case sets every bit except these and 0x4. A
  // move draws the erase text on the old item first, then the cursor on the new one.
  struct Case {
    const char* what;
    int32_t from;
    uint32_t edges;
    int32_t to;
    uint8_t page;
    std::vector<shown> drawn;
  } cases[] = {
      {"next on the last wraps to 0", 5, 0x00000008, 0, 1, {{cell(16, 10), "n"}, {cell(6, 10), ">"}}},
      {"next", 1, 0x40000000, 2, 1, {{cell(8, 10), "n"}, {cell(10, 10), ">"}}},
      {"previous on 0 wraps to the last", 0, 0x100, 5, 1, {{cell(6, 10), "p"}, {cell(16, 10), ">"}}},
      {"next and select only move", 3, 0x80000200, 4, 1, {{cell(12, 10), "n"}, {cell(14, 10), ">"}}},
      {"previous before select", 3, 0x80000100, 2, 1, {{cell(12, 10), "p"}, {cell(10, 10), ">"}}},
      {"select takes the action's low byte", 2, 0x00000400, 2, 0x12, {}},
      {"TEST selects too", 3, 0x80000000, 3, 0x04, {}},
      {"other switches do nothing", 3, 0x3FFFF8F3, 3, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole state is planted again for each case, because the one before may have moved the
    // cursor or left the page.
    plant32(k_menu_current, k_menu);
    plant32(k_test_cursor, uint32_t(c.from));
    plant8(k_test_page, 1);
    plant8(k_menu_selected, 0xEE);
    frame(c.edges);
    EXPECT_EQ(int32_t(peek32(k_test_cursor)), c.to);
    EXPECT_EQ(peek8(k_test_page), c.page);
    // The marker 0xEE must survive a move and an idle frame; a selection clears the byte to 0.
    EXPECT_EQ(peek8(k_menu_selected), c.page != 1 ? 0 : 0xEE);
    EXPECT_EQ(shown_texts(), c.drawn);
  }
}

TEST_F(ListMenu, AOneItemMenuKeepsItsCursor) {
  // The last index is 0, so next and previous both wrap straight back to the only item.
  plant_menu(k_menu, 3, 20, {0x7});
  plant32(k_menu_current, k_menu);
  for (uint32_t edges : {0x40000208u, 0x100u}) {
    plant32(k_test_cursor, 0);
    frame(edges);
    EXPECT_EQ(peek32(k_test_cursor), 0u) << std::hex << edges;
  }
}

// ---- submenus and the main menu ---------------------------------------------------------------

TEST_F(ListMenu, ASubmenuOpensOnItsLastItemAndTheMainMenuComesBackOnItsItem) {
  plant_menu(k_main_menu, 8, 4, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15});
  plant_menu(k_coin_menu, 2, 10, {0x20, 0x21, 0x22});
  // Entering a submenu saves this cursor and leaving restores it. The main menu has six items, so
  // 4 is within range and is not clamped.
  plant32(k_test_cursor, 4);
  mainmenu_open();
  EXPECT_EQ(peek32(k_test_cursor), 4u);

  kt_test::command_list_reset();
  coinmenu_enter();
  EXPECT_EQ(peek32(k_menu_current), k_coin_menu);
  EXPECT_EQ(peek32(k_test_cursor), 2u);
  // The cursor, then the manual coin setting's two lines.
  const std::vector<shown> coin_texts = shown_texts();
  ASSERT_GE(coin_texts.size(), 3u);
  // Third from the end, because two more lines follow the cursor. Item 2 of a menu starting at row
  // 10 is on row 14.
  EXPECT_EQ(coin_texts[coin_texts.size() - 3], (shown{cell(14, 2), ">"}));

  // Leaving sets page 5 and puts the cursor back; the main menu is drawn only by the open that
  // follows.
  coinmenu_exit();
  EXPECT_EQ(peek8(k_test_page), 5);
  kt_test::command_list_reset();
  mainmenu_open();
  EXPECT_EQ(peek32(k_test_cursor), 4u);
  EXPECT_EQ(shown_texts().back(), (shown{cell(12, 8), ">"}));

  // The sound menu is a submenu too; coming back restores the cursor the
  // same way.
  plant_menu(k_sound_menu, 1, 2, {0x30, 0x31});
  // Entered from the main menu with the cursor at 4, so that is the value saved again, while the
  // submenu starts on its last item, 1.
  soundmenu_enter();
  EXPECT_EQ(peek32(k_menu_current), k_sound_menu);
  EXPECT_EQ(peek32(k_test_cursor), 1u);
  submenu_exit();
  EXPECT_EQ(peek32(k_test_cursor), 4u);
}

// The graphics tests' menu is a submenu that first sends an empty 3D frame;
// the sound menu's opening and exit keep to the same cursor.
TEST_F(ListMenu, TheGraphicsMenuOpensOnItsLastItemAfterAnEmptyFrame) {
  plant_menu(k_gfx_menu, 4, 8, {0x40, 0x41, 0x42, 0x43, 0x05});
  plant32(k_test_cursor, 3);
  plant8(k_test_page, 9);
  // The frame a bare begin and end send from the board's start-up state.
  lists_ready();
  // Forgets the calls recorded so far, so the reference holds just the bare begin and end.
  rec->clear();
  r3d_frame_begin();
  (void)r3d_frame_end_framed();
  const std::vector<kt_test::scene_call> empty_frame = calls();
  // The reference frame has already used the lists. They are set up again so that the menu's frame
  // starts from the same state and the two can be compared.
  lists_ready();
  rec->clear();
  kt_call(k_fn_gfxmenu_enter);
  EXPECT_EQ(peek8(k_test_page), 1);
  EXPECT_EQ(peek32(k_menu_current), k_gfx_menu);
  EXPECT_EQ(peek32(k_test_cursor), 4u);
  EXPECT_EQ(shown_texts().back(), (shown{cell(16, 4), ">"}));
  // An empty reference would match a menu that sent nothing, so it is checked before the
  // comparison.
  ASSERT_FALSE(empty_frame.empty());
  EXPECT_EQ(empty_frame.front(), kt_test::scene_call::frame_begin);
  EXPECT_EQ(calls(), empty_frame);
  EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
  kt_call(k_fn_gfxmenu_exit);
  EXPECT_EQ(peek8(k_test_page), 5);
  EXPECT_EQ(peek32(k_test_cursor), 3u);

  plant_menu(k_sound_menu, 1, 2, {0x30, 0x31, 0x32});
  // Opening, unlike entering, keeps the cursor at 1 instead of moving to the last item, and leaves
  // the saved cursor alone. The exit therefore brings back the 3 planted here, not 1.
  plant32(k_menu_cursor_saved, 3);
  plant32(k_test_cursor, 1);
  kt_call(k_fn_soundmenu_open);
  EXPECT_EQ(peek32(k_menu_current), k_sound_menu);
  EXPECT_EQ(peek32(k_test_cursor), 1u);
  kt_call(k_fn_soundmenu_exit);
  EXPECT_EQ(peek8(k_test_page), 5);
  EXPECT_EQ(peek32(k_test_cursor), 3u);
}

TEST_F(ListMenu, TheGraphicsMenuMatchesItsPicture) {
  const char* names[] = {"POLYGON TEST", "TEXTURE TEST", "FOG TEST", "VIEWPORT TEST", "EXIT"};
  plant_menu(k_gfx_menu, 10, 6, {0x40, 0x41, 0x42, 0x43, 0x05});
  // These names do not fit the 8-byte text slots, so they go 0x20 apart and the item records are
  // pointed at them. This must come after plant_menu, which writes its own texts and addresses.
  for (uint32_t i = 0; i < 5; i++) plant_text(k_gfx_menu + 0x300 + 0x20 * i, names[i]);
  for (uint32_t i = 0; i < 5; i++) plant32(k_gfx_menu + 24 + 8 * i, k_gfx_menu + 0x300 + 0x20 * i);
  plant32(k_test_cursor, 0);
  // Needed before entering, because the menu sends a 3D frame on its way in.
  lists_ready();
  gfxmenu_enter();
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = kt_test::page_picture({10, 4, 12}, &width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/graphics_menu.ppm",
                                              picture.data(), width, height));
  tilegen_reset();
}

TEST_F(ListMenu, TheMainMenuShowsTheEepromCountWhileTheOtherButtonIsHeld) {
  plant_menu(k_main_menu, 8, 4, {0x10});
  // The count comes from the same settings word as the wear check's and is printed in hexadecimal,
  // so 0x2A shows as "2A".
  plant16(k_settings_copy1, 0x2A);
  for (uint32_t held : {0x00000000u, 0x40000000u, 0x00000008u}) {
    SCOPED_TRACE(held);
    kt_test::command_list_reset();
    // The switches held down are read here, not the newly pressed edges that drive the cursor.
    plant32(k_switch_record, held);
    mainmenu_open();
    const bool counted = held != 0;
    // The count is printed after the cursor, at row 44, column 19: 44 * 128 + 2 * 19 = 0x1626.
    // With neither switch held, the cursor on the only item stays the last text.
    const shown last = counted ? shown{0xF10F9626, "2A"} : shown{cell(4, 8), ">"};
    EXPECT_EQ(shown_texts().back(), last);
  }
}

}  // namespace
