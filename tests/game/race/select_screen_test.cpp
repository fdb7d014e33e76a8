#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/node_log.h"
#include "tests/support/game/select_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

class SelectScreen : public kt_test::SelectTest {};

// The marker blinks by the frame counter: bit 4 in an interactive step,
// bit 1 in a decided one; a no-choice word of 2 or more never hides it.
TEST_F(SelectScreen, TheMarkersOffPhaseFollowsTheNoChoiceWord) {
  struct off_case {
    uint32_t no_choice, frame, off;
  };
  const off_case cases[] = {{0, 0x10, 1}, {0, 0x0F, 0}, {0, 0x2F, 0}, {1, 0x02, 1}, {1, 0x11, 0},
                            {2, 0xFFFFFFFF, 0}, {3, 0xFFFFFFFF, 0}, {0x40000000, 0xFFFFFFFF, 0}};
  plant32(k_task + k_sel_step, 4);
  for (const off_case& c : cases) {
    SCOPED_TRACE(c.no_choice);
    plant32(step_row(4) + k_row_no_choice, c.no_choice);
    plant32(k_frame_counter, c.frame);
    kt_ctx.r[12] = k_task;
    kt_ctx.r[10] = 0xDEAD;
    kt_call(k_fn_menu_marker_off);
    EXPECT_EQ(kt_ctx.r[10], c.off);
  }
}

// The drawing mode: moving, the transmission's decided step, the off phase,
// then the highlighted name with the sliding marker once the wheel is
// touched in an interactive step, else the marker on the choice.
TEST_F(SelectScreen, TheMarkerStateTakesMovingBeforeTheBlink) {
  struct state_case {
    const char* name;
    uint32_t moving, no_choice, trans, frame;
    uint8_t touched;
    uint32_t mode;
  };
  const state_case cases[] = {
      {"moving", 1, 0, 1, 0x10, 1, 0},
      {"the transmission decided", 0, 1, 1, 0x02, 0, 3},
      {"the off phase", 0, 1, 0, 0x02, 0, 1},
      {"touched and interactive", 0, 0, 0, 0, 1, 2},
      {"untouched", 0, 0, 0, 0, 0, 3},
      {"touched but decided", 0, 1, 0, 0, 1, 3},
  };
  plant32(k_task + k_sel_step, 0);
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant32(k_task + k_sel_moving, c.moving);
    plant32(step_row(0) + k_row_no_choice, c.no_choice);
    plant32(k_frame_counter, c.frame);
    plant8(k_task + k_sel_touched, c.touched);
    EXPECT_EQ(marker_state(k_task, c.no_choice, c.trans), c.mode);
  }
}

// The sliding x is base + p (spacing / 5) rounded to single after each
// step, left in f11; the modes draw the highlighted name and the model at
// the sliding x or on the choice's own x.
TEST_F(SelectScreen, TheMarkerSlidesInSinglePrecisionAndDrawsByItsMode) {
  plant32(k_task + k_sel_marker, 3);
  kt_ctx.r[12] = k_task;
  kt_ctx.f[10] = 1.0;
  kt_ctx.f[11] = 0.1f;
  kt_call(k_fn_menu_slide_pos);
  const float fifth = 1.0f / 5.0f;
  const float along = 3.0f * fifth;
  const float slide = 0.1f + along;
  EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(kt_ctx.f[11])),
            std::bit_cast<uint32_t>(slide));

  struct mode_case {
    uint32_t mode;
    bool name;
    std::vector<float> xs;
  };
  const mode_case cases[] = {
      {0, false, {slide}}, {1, false, {}}, {2, true, {slide}}, {3, true, {40.0f}}};
  const marker_place place = {k_trans_chosen_layout, k_trans_marker_model, k_trans_marker_x,
                              0.1f, 1.0f, 7.0f, 8.0f};
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.mode);
    inputs();
    rec.reset();
    rec = std::make_unique<kt_test::scene_recorder>();
    choice_draw(k_task, c.mode, place, 1);
    EXPECT_EQ(was_drawn(k_tiles_trans_chosen + 1, k_tilemaps + 4 * 128 + 4), c.name);
    kt_test::node_log log(*rec);
    ASSERT_EQ(log.rows().size(), c.xs.size());
    for (size_t i = 0; i < c.xs.size(); i++) {
      EXPECT_EQ(log.rows()[i].object, k_trans_marker_model);
      EXPECT_EQ(log.rows()[i].matrix[0], c.xs[i]);
      EXPECT_EQ(log.rows()[i].matrix[1], 7.0f);
      EXPECT_EQ(log.rows()[i].matrix[2], 8.0f);
    }
  }
}

// A layout row's cell: x / 8 and y / 8 truncated toward zero, 128 bytes a
// line, 2 bytes a column within the line; the guest-callable form leaves
// the tileset and both quotients in r6 to r8.
TEST_F(SelectScreen, ALayoutRowsCellTruncatesTowardZero) {
  struct cell_case {
    int32_t x, y;
    int32_t column, line;
    uint32_t cell;
  };
  const cell_case cases[] = {
      {8, 16, 1, 2, k_tilemaps + 256 + 2},
      {-9, 17, -1, 2, k_tilemaps + 256 + 0x7E},
      {15, -15, 1, -1, k_tilemaps - 128 + 2},
      {7, 7, 0, 0, k_tilemaps},
      {8 * 70, 8, 70, 1, k_tilemaps + 128 + 12},
  };
  constexpr uint32_t k_table = 0x7B000;
  for (const cell_case& c : cases) {
    SCOPED_TRACE(c.x);
    inputs();
    plant32(k_table + 12, static_cast<uint32_t>(c.x));
    plant32(k_table + 16, static_cast<uint32_t>(c.y));
    plant32(k_table + 20, 42);
    kt_ctx.r[9] = k_table;
    kt_ctx.r[10] = 1;
    kt_call(k_fn_layout_lookup);
    EXPECT_EQ(kt_ctx.r[6], 42u);
    EXPECT_EQ(static_cast<int32_t>(kt_ctx.r[7]), c.line);
    EXPECT_EQ(static_cast<int32_t>(kt_ctx.r[8]), c.column);
    layout_row_draw(k_table, 1);
    EXPECT_EQ(drawn(), (std::vector<std::pair<uint32_t, uint32_t>>{{42, c.cell}}));
  }
}

// The countdown shows whole seconds of 57 fields, truncated toward zero,
// in 5 x 7 digits.
TEST_F(SelectScreen, TheCountdownShowsWholeSeconds) {
  struct count_case {
    int32_t fields;
    const char* shown;
  };
  const count_case cases[] = {{56, "0"}, {57, "1"}, {113, "1"}, {114, "2"}, {-56, "0"}, {-57, "-1"}};
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.fields);
    inputs();
    plant32(k_task + k_sel_countdown, static_cast<uint32_t>(c.fields));
    kt_ctx.r[12] = k_task;
    kt_call(k_fn_menu_print_countdown);
    const std::vector<kt_test::printed_text> texts = kt_test::printed();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], (kt_test::printed_text{k_fn_big_text_draw_5x7, k_select_countdown_cell,
                                               c.shown, 4}));
  }
}

// All four VIEW buttons switch the catch-up off; fewer leave it to the
// host's answer, any nonzero answer being 1.
TEST_F(SelectScreen, AllFourViewButtonsOrTheHostSwitchTheCatchUpOff) {
  struct view_case {
    uint32_t switches;
    int host;
    uint32_t flag;
  };
  const view_case cases[] = {{0xF00, 0, 1}, {0xFFFF, 0, 1}, {0xE00, 0, 0},
                             {0x700, 5, 1}, {0x0FF, -1, 1}, {0, 0, 0}};
  for (const view_case& c : cases) {
    SCOPED_TRACE(c.switches);
    plant32(k_switch_record_main, c.switches);
    port->catchup_off = c.host;
    plant32(k_catch_up_off, 0xAAAAAAAA);
    kt_call(k_fn_all_view_buttons_held);
    EXPECT_EQ(kt_ctx.r[3], c.flag);
    EXPECT_EQ(peek32(k_catch_up_off), c.flag);
  }
}

// The backdrop row by transmission, car and course: the higher cars and
// courses fall onto the lower ones.
TEST_F(SelectScreen, TheBackdropRowFoldsTheHigherCarsAndCourses) {
  struct backdrop_case {
    uint8_t trans, car, course;
    uint32_t entry;
  };
  const backdrop_case cases[] = {
      {0, 5, 1, 0x28 / 4}, {0, 1, 1, 0x28 / 4}, {1, 4, 4, 1}, {1, 3, 3, 31}, {0, 7, 2, 0x58 / 4}};
  for (const backdrop_case& c : cases) {
    SCOPED_TRACE(c.entry);
    plant8(k_transmission, c.trans);
    plant8(k_chosen_car, c.car);
    plant8(k_course, c.course);
    kt_call(k_fn_select_backdrop_load);
    EXPECT_EQ(last_screen(), 100 + c.entry);
  }
}

// The text flags' pulse clears bits 0x04 and 0x01 and leaves 5 and the new
// byte for its caller.
TEST_F(SelectScreen, TheTextFlagsPulseClearsTwoBits) {
  plant8(k_scroll_flags, 0xFF);
  kt_call(k_fn_text_flags_pulse);
  EXPECT_EQ(peek8(k_scroll_flags), 0xFAu);
  EXPECT_EQ(kt_ctx.r[9], 5u);
  EXPECT_EQ(kt_ctx.r[10], 0xFAu);
}

}  // namespace
