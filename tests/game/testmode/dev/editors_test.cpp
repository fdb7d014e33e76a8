// The developer editors: the switch that opens, steps and closes the
// overlay, the camera-view editor's steering steps, the texture browser's
// cursor and queue, the radar's markers, the gamma fill and the arrow.
#include <cstdint>
#include <vector>

#include "game/testmode/dev/arrow.h"
#include "game/testmode/dev/editor.h"
#include "game/testmode/dev/gamma.h"
#include "game/testmode/dev/radar.h"
#include "game/testmode/dev/texture_browser.h"
#include "game/testmode/dev/view_editor.h"
#include "game/world/camera_views.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::peek_f32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::screen_op;

constexpr uint32_t k_layer1 = 0xF10FA000;

// The editor tests call the host functions directly and keep all state in guest memory: a flags
// word, a page byte and a cursor byte. A test sets these, gives one frame of switches and checks
// the outcome code along with the memory.
class Editors : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    // Every view rides on a matrix in RAM, and backup RAM holds them.
    for (uint32_t v = 0; v < 16; v++) plant32(cam_view_at(v), 0x150000);
    // The saved copy is what closing goes back to when it drops edits, so it must exist before a
    // test changes a view.
    cam_views_save();
  }
  // Held switches and fresh edges are separate words, so a test can give either without the other.
  static uint32_t input(uint32_t held, uint32_t edges) {
    plant32(k_switch_record, held);
    plant32(k_switch_pressed, edges);
    return view_edit_input();
  }
  static uint32_t state() { return peek32(k_view_editor_flags); }
};

// ---- the switch -------------------------------------------------------------------------------

TEST_F(Editors, OpeningTakesTheHeldSwitchWithTheEdge) {
  // A spoiled gamma entry shows that opening resets the table.
  plant8(0x1074E0 + 7, 0x99);
  // Opening needs 0x10 held and the 0x100 edge in the same frame; either one alone leaves the
  // editor closed and the flags at zero.
  EXPECT_EQ(input(0, 0x100), k_editor_closed);
  EXPECT_EQ(input(0x10, 0), k_editor_closed);
  EXPECT_EQ(state(), 0u);
  // The service byte decides whether the switches are heeded: 0x80 makes the editor ignore them,
  // and 0x7F, the largest value below it, lets them through.
  plant8(k_service_record, 0x80);
  EXPECT_EQ(input(0x10, 0x100), k_editor_ignored);
  plant8(k_service_record, 0x7F);
  kt_test::command_list_reset();
  EXPECT_EQ(input(0x10, 0x100), k_editor_opened);
  EXPECT_EQ(state(), 0x03u);
  EXPECT_EQ(peek8(0x1074E0 + 7), 7);  // the gamma table back to the identity
  EXPECT_EQ(kt_test::screen_ops(), (std::vector<screen_op>{{'K', k_layer1, 0},
                                                          {'O', 0x600010, 0x1800100}}));
  EXPECT_EQ(peek16(0x100004) & 0x2000, 0x2000);
}

TEST_F(Editors, PagesStepWithinZeroToFive) {
  input(0x10, 0x100);
  // 0x1000 steps back and 0x2000 forward, and forward wins when both come. The ends hold instead
  // of wrapping, and a page out of range such as 200 comes back to 5.
  struct Case {
    uint8_t from;
    uint32_t edges;
    uint8_t to;
  } cases[] = {{0, 0x1000, 0}, {0, 0x2000, 1}, {4, 0x2000, 5}, {5, 0x2000, 5},
               {5, 0x1000, 4}, {3, 0x3000, 4}, {200, 0x1000, 5}};
  for (const Case& c : cases) {
    plant8(k_editor_page, c.from);
    plant8(k_editor_cursor, 6);
    // A page change drops flags 0x08 and 0x10 and clears the cursor, even at an end where the page
    // stays the same. From 0x1B only 0x03 is left.
    plant32(k_view_editor_flags, 0x1B);
    EXPECT_EQ(input(0, c.edges), k_editor_page_changed) << int(c.from);
    EXPECT_EQ(peek8(k_editor_page), c.to) << int(c.from);
    EXPECT_EQ(peek8(k_editor_cursor), 0);
    EXPECT_EQ(state(), 0x03u);
  }
}

TEST_F(Editors, AnOpenFrameKeepsThePageInRangeAndMarksTheIdleBit) {
  input(0x10, 0x100);
  plant8(k_editor_page, 9);
  // The edge that helps to open the editor does nothing special once it is open. It still counts
  // as activity, so bit 0x02 is cleared, and the next frame without edges sets it again.
  EXPECT_EQ(input(0, 0x100), k_editor_still_open);
  EXPECT_EQ(peek8(k_editor_page), 5);
  EXPECT_EQ(state(), 0x01u);
  EXPECT_EQ(input(0, 0), k_editor_still_open);
  EXPECT_EQ(state(), 0x03u);
}

TEST_F(Editors, ClosingOnTheViewsPageSavesTheViewsAndOnAnotherDropsTheEdits) {
  // Page 2 is the views page, where closing keeps the edit; page 3 stands for the others, where
  // the views are read back from backup RAM.
  for (uint8_t page : {2, 3}) {
    SCOPED_TRACE(int(page));
    input(0x10, 0x100);
    plant8(k_editor_page, page);
    plant8(k_editor_cursor, 4);
    // This edit is in working memory only. After closing it reads 12.5 if it was saved and 0 if
    // the backup was restored.
    plant_f32(cam_view_at(0) + 4, 12.5f);
    // Of these five flags only 0x04 outlives the close.
    plant32(k_view_editor_flags, 0x1F);
    kt_test::command_list_reset();
    // Closing takes the 0x10 edge alone, with nothing held.
    EXPECT_EQ(input(0, 0x10), k_editor_closed_now);
    EXPECT_EQ(state(), 0x04u);
    EXPECT_EQ(peek8(k_editor_page), 0);
    EXPECT_EQ(peek8(k_editor_cursor), 0);
    EXPECT_EQ(peek_f32(cam_view_at(0) + 4), page == 2 ? 12.5f : 0.0f);
    EXPECT_EQ(kt_test::screen_ops().back(), (screen_op{'C', 0x600010, 0x1800100}));
    EXPECT_EQ(peek16(0x100004) & 0x2000, 0);
    // The next case starts from the views as backup RAM holds them.
    plant_f32(cam_view_at(0) + 4, 0.0f);
    cam_views_save();
  }
}

// ---- the camera-view editor ---------------------------------------------------------------------

TEST_F(Editors, TheSteeringStepsAViewAngleByItsBand) {
  // The two directions are not mirror images: 40 steps by 1 but -40 by -2, and 39 gives no step
  // while -1 already gives -1. At 80 and -80 the steering itself becomes the step.
  struct Case {
    int32_t steering, step;
  } cases[] = {{80, 80}, {79, 2}, {40, 1}, {39, 0}, {-1, -1}, {-40, -2}, {-80, -80}};
  for (const Case& c : cases) EXPECT_EQ(view_angle_step(c.steering), c.step) << c.steering;

  const uint32_t view = cam_view_at(3);
  plant8(k_current_view, 3);
  // A nonzero word at offset 32 is what lets the view be edited.
  plant32(view + 32, 1);
  plant8(k_editor_cursor, 4);  // the second angle
  // A steering of 100 is past the bands and is added whole: 0xFFF0 + 0x64 = 0x10054, of which 16
  // bits stay.
  plant16(view + 18, 0xFFF0);
  plant32(k_wheel_word, 100);
  plant32(k_switch_pressed, 0);
  view_edit_page();
  EXPECT_EQ(peek16(view + 18), 0x0054);  // wrapped at 16 bits
  // Down moves the cursor before the edit: the third angle takes the step.
  plant32(k_switch_pressed, 0x800);
  // -39 falls in the band that steps by -1, so the third angle goes from 0 to 0xFFFF.
  plant32(k_wheel_word, uint32_t(-39));
  view_edit_page();
  EXPECT_EQ(peek8(k_editor_cursor), 5);
  EXPECT_EQ(peek16(view + 20), 0xFFFF);
}

TEST_F(Editors, AViewNotEditableTakesOnlyTheAction) {
  const uint32_t view = cam_view_at(0);
  plant8(k_current_view, 0);
  plant32(view + 32, 0);
  plant8(k_editor_cursor, 0);
  plant_f32(view + 4, 1.0f);
  // The action clears the low byte of each of the four angles, so 0x1234 to 0x1237 all end as
  // 0x1200.
  for (uint32_t k = 0; k < 4; k++) plant16(view + 16 + 2 * k, 0x1234 + k);
  plant32(k_wheel_word, 100);
  // Down and the action come in the same frame. The cursor and the float must stay as they were
  // while the angles still change.
  plant32(k_switch_pressed, 0x800 | 0x200);
  view_edit_page();
  EXPECT_EQ(peek8(k_editor_cursor), 0);
  EXPECT_EQ(peek_f32(view + 4), 1.0f);
  for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(peek16(view + 16 + 2 * k), 0x1200);
}

TEST_F(Editors, AViewFloatMovesByTheStepTimesTheSteering) {
  const uint32_t view = cam_view_at(1);
  plant8(k_current_view, 1);
  plant32(view + 32, 1);
  // The move is 0.25 * -6 = -1.5, which takes the float from 1.0 to -0.5. These values are exact
  // in binary, so they can be compared for equality.
  plant_f32(0x89CA4, 0.25f);
  plant_f32(view + 28, 1.0f);
  plant8(k_editor_cursor, 8);
  plant32(k_wheel_word, uint32_t(-6));
  plant32(k_switch_pressed, 0x800);  // already on the last item
  view_edit_page();
  EXPECT_EQ(peek8(k_editor_cursor), 8);
  EXPECT_EQ(peek_f32(view + 28), -0.5f);
}

TEST_F(Editors, TheDebugCameraDrivesTheViewWithThePedalsAndTheSteering) {
  const uint32_t view = cam_view_at(2);
  plant8(k_current_view, 2);
  // The two scales belong to different moves: 0.5 for up and down, 0.25 along the heading. With d
  // = 20 they give 1 - 10 = -9 and 10 - 5 = 5.
  plant_f32(0x89CAC, 0.5f);
  plant_f32(0x89CA8, 0.25f);
  plant32(0x104484, 30);  // accelerator
  plant32(0x104488, 10);  // brake: d = 20
  plant32(k_wheel_word, 7);
  plant32(k_switch_pressed, 0);
  // Up and down, turning about x.
  plant_f32(view + 8, 1.0f);
  plant16(view + 16, 0x0100);
  // With 0x800 the pedals move the height and the steering turns the first angle. The steering is
  // subtracted whole, without the editor's bands: 0x0100 - 7 = 0x00F9.
  debugcam_page(0x800);
  EXPECT_EQ(peek_f32(view + 8), -9.0f);
  EXPECT_EQ(peek16(view + 16), 0x00F9);
  // Along the director's heading (0: straight along z), turning about y.
  const uint32_t director = 0x165000;
  plant32(k_camera_director_word, director);
  plant16(director + 70, 0);
  plant_f32(view + 12, 10.0f);
  plant16(view + 18, 0);
  // Without that edge the same pedals move the view along z at heading 0, and the steering turns
  // the second angle, from 0 down to 0xFFF9.
  debugcam_page(0);
  EXPECT_EQ(peek_f32(view + 12), 5.0f);
  EXPECT_EQ(peek16(view + 18), 0xFFF9);
  // The readout's switches.
  struct Case {
    uint32_t edges, flags;
  } cases[] = {{0x200, 0x08}, {0x400, 0x10}, {0x4000, 0x08}, {0x4600, 0x08}};
  for (const Case& c : cases) {
    // The flags start over in each case, so a bit set by one cannot show up in the next.
    plant32(k_view_editor_flags, 0x01);
    plant32(k_switch_pressed, c.edges);
    debugcam_page(0);
    EXPECT_EQ(state(), 0x01 | c.flags) << std::hex << c.edges;
  }
}

// ---- the texture browser --------------------------------------------------------------------------

TEST_F(Editors, TheTextureBrowserMovesItsCursorAndQueuesTheChosenSet) {
  plant8(k_editor_page, 1);
  EXPECT_EQ(texedit_page(), k_texedit_other_page);
  plant8(k_editor_page, 0);
  // The cursor runs from 0 to 7 and holds at both ends, and a press that cannot move it is still
  // reported as a move.
  struct Case {
    uint8_t from;
    uint32_t edges;
    uint8_t to;
    uint32_t outcome;
  } cases[] = {{7, 0x800, 7, k_texedit_moved}, {2, 0x800, 3, k_texedit_moved},
               {0, 0x400, 0, k_texedit_moved}, {3, 0x400, 2, k_texedit_moved},
               {3, 0x000, 3, k_texedit_idle}};
  for (const Case& c : cases) {
    plant8(k_editor_cursor, c.from);
    plant32(k_switch_pressed, c.edges);
    EXPECT_EQ(texedit_page(), c.outcome) << int(c.from);
    EXPECT_EQ(peek8(k_editor_cursor), c.to) << int(c.from);
  }
  // The planted position is 16 bytes short of the other planted address, so queuing one more set
  // brings it back to 0x1071A0 rather than on to 0x1071C0.
  plant32(0x1074A0, 0x1071C0);
  plant32(0x1074A4, 0x1071B0);
  plant8(k_editor_cursor, 2);
  plant32(k_switch_pressed, 0x200);
  EXPECT_EQ(texedit_page(), k_texedit_queued);
  EXPECT_EQ(peek32(0x1074A4), 0x1071A0u);  // the queue starts over
}

// ---- the radar --------------------------------------------------------------------------------------

TEST_F(Editors, TheRadarMarksEveryCarButThePlayersOwnEntryThenThePlayer) {
  // A nonzero word here turns the radar off: both calls return 0 and no node is added.
  plant32(0x1051A0, 1);
  EXPECT_EQ(radar_start(), 0u);
  EXPECT_EQ(radar_draw(), 0u);
  EXPECT_TRUE(kt_test::node_log(*rec).rows().empty());

  plant32(0x1051A0, 0);
  constexpr uint32_t k_cars = 0x160000;
  plant32(k_player_car, k_cars);
  // The word holds the last index of the race order, not the number of cars.
  plant32(0x10401C, 2);  // three cars in the race order
  for (uint32_t i = 0; i < 3; i++) plant32(0x1056A0 + 4 * i, k_cars + 0x400 * i);
  // Byte 212 of the player's car is its index in the race order. The loop over the cars skips that
  // entry, so the player is not marked twice.
  plant8(k_cars + 212, 0);  // the player's own entry is the first
  plant8(k_course, 1);
  // The object numbers are halfwords indexed by course, so course 1 reads at offset 2.
  plant16(0x77118 + 2, 0x321);
  EXPECT_EQ(radar_start(), 1u);
  EXPECT_EQ(radar_draw(), 1u);
  // The order is the course's object, one 1127 for each of the two other cars, then 1128 for the
  // player, added last.
  EXPECT_EQ(kt_test::node_log(*rec).objects(), (std::vector<uint32_t>{0x321, 1127, 1127, 1128}));
}

// ---- the gamma table ----------------------------------------------------------------------------------

TEST_F(Editors, ASegmentFillsTheLineBetweenItsEnds) {
  gamma_table_reset();
  for (uint32_t i = 0; i < 256; i++) EXPECT_EQ(peek8(0x1074E0 + i), i);
  // This byte gives segment 0 its start in the gamma table. With 0 there and 32 at entry 16, the
  // line rises by 2 an entry.
  plant8(0x89CF0, 0);
  plant8(0x1074E0 + 16, 32);
  gamma_segment_fill(0);
  for (uint32_t j = 0; j < 16; j++) EXPECT_EQ(peek8(0x1074E0 + j), 2 * j) << j;
  EXPECT_EQ(peek8(0x1074E0 + 16), 32);
  // Falling lines truncate toward zero; the last segment is 15 wide.
  plant8(0x89CFF, 0xF0);
  plant8(0x1074E0 + 0xF0, 20);
  plant8(0x1074E0 + 0xFF, 0);
  gamma_segment_fill(15);
  EXPECT_EQ(peek8(0x1074E0 + 0xF0), 20);
  // Rounding down instead of toward zero would give 18 here and 1 at 0xFE.
  EXPECT_EQ(peek8(0x1074E0 + 0xF1), 19);  // 20 + (1 x -20) / 15 = 20 - 1
  EXPECT_EQ(peek8(0x1074E0 + 0xFE), 2);   // 20 + (14 x -20) / 15 = 20 - 18
  EXPECT_EQ(peek8(0x1074E0 + 0xFF), 0);
}

// ---- the arrow ---------------------------------------------------------------------------------------

TEST_F(Editors, AZeroArrowAddsNoNode) {
  // The length starts at -1 so that the 0.0 below proves it is written even when no node is added.
  double length = -1;
  EXPECT_EQ(arrow_draw(1, 2, 3, 0, 0, 0, &length), 0u);
  EXPECT_EQ(length, 0.0);
  EXPECT_TRUE(kt_test::node_log(*rec).rows().empty());
  // The second three numbers are the arrow's own vector and not its end point: (0, 3, 4) has
  // length 5 wherever the arrow starts.
  EXPECT_EQ(arrow_draw(1, 2, 3, 0, 3, 4, &length), 1u);
  EXPECT_EQ(length, 5.0);
  EXPECT_EQ(kt_test::node_log(*rec).objects(), (std::vector<uint32_t>{9}));
}

TEST_F(Editors, TheSavedArrowGivesBackTheRegistersItUsed) {
  // f1 to f3 carry the start and f4 to f6 the vector, here (0, 0, 2). The call returns the node
  // count in r3 and the length, 2, in f1, so these two change.
  kt_ctx.f[1] = 0, kt_ctx.f[2] = 0, kt_ctx.f[3] = 0;
  kt_ctx.f[4] = 0, kt_ctx.f[5] = 0, kt_ctx.f[6] = 2;
  // f7, r4 and r12 hold marker values that are no part of the arrow; they must read the same after
  // the call, as must f6.
  kt_ctx.f[7] = 7.5;
  kt_ctx.r[4] = 0x4444;
  kt_ctx.r[12] = 0x1212;
  kt_call(k_fn_arrow_draw_saved);
  EXPECT_EQ(kt_ctx.r[3], 1u);
  EXPECT_EQ(kt_ctx.f[1], 2.0);
  EXPECT_EQ(kt_ctx.f[6], 2.0);
  EXPECT_EQ(kt_ctx.f[7], 7.5);
  EXPECT_EQ(kt_ctx.r[4], 0x4444u);
  EXPECT_EQ(kt_ctx.r[12], 0x1212u);
}

}  // namespace
