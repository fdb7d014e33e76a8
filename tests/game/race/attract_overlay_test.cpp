// The attract scene's overlay: its list drawn by region, VIEW 3 pretended at
// its start, the 128 fields' wait, the view list stepped every 128 fields
// with a press only where the view changes, and the four indicators.
#include <utility>
#include <vector>

#include "game/race/attract_screens.h"
#include "game/race/overlays_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_screens.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::drawn;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::screen_ops;

constexpr uint32_t k_task = 0x180000;

class AttractOverlay : public kt_test::FlowTest {
 protected:
  static void run(uint32_t routine) {
    kt_ctx.r[12] = k_task;
    kt_call(routine);
  }
  // The view list: its count, then its views.
  static void views(uint8_t count, const std::vector<uint8_t>& list) {
    plant8(k_demo_view_count, count);
    for (size_t i = 0; i < list.size(); i++) plant8(k_demo_views + uint32_t(i), list[i]);
  }
};

// The overlay list of the region; VIEW 3 pressed at the start, then 128
// fields before the cycling.
TEST_F(AttractOverlay, TheStartDrawsItsListAndPressesView3) {
  plant32(k_demo_overlay_home, 0x00070305);
  plant32(k_demo_overlay_home + 4, 0xFFFF0000);
  plant32(k_demo_overlay_export, 0x00080102);
  plant32(k_demo_overlay_export + 4, 0xFFFF0000);
  for (uint8_t region : {0, 1}) {
    kt_test::command_list_reset();
    plant8(k_region, region);
    plant32(k_main_pressed, 0x10);
    run(k_fn_demo_overlay_init);
    const std::vector<kt_test::screen_op> expect = {
        region == 0 ? drawn(7, k_tilemaps + 128 * 5 + 2 * 3) : drawn(8, k_tilemaps + 128 * 2 + 2)};
    EXPECT_EQ(screen_ops(), expect);
    EXPECT_EQ(peek32(k_main_pressed), 0x410u);
    EXPECT_EQ(kt_r8(k_task + k_overlay_view), 2u);
  }
  for (uint32_t f = 1; f < 128; f++) run(k_fn_demo_view_wait);
  EXPECT_EQ(peek32(k_task + k_task_routine_word), k_fn_demo_view_wait);
  run(k_fn_demo_view_wait);
  EXPECT_EQ(peek32(k_task + k_task_routine_word), k_fn_demo_views_frame);
  EXPECT_EQ(kt_r16(k_task + k_task_counter), 0u);
}

// The views pressed over the fields of the cycling, as (field, pressed
// word): a view the same as the one before presses nothing, the first is
// pressed at once unless it is the start's 2, a view past 23 is never
// pressed, and a count of 0 leaves the index unwrapped.
TEST_F(AttractOverlay, OnlyAChangedViewIsPressed) {
  using presses = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* name;
    uint8_t count;
    std::vector<uint8_t> list;
    presses expect;
  } cases[] = {
      {"first is the start's", 3, {2, 0, 0}, {{128, 0x100}, {384, 0x400}}},
      {"first pressed at once", 1, {1}, {{1, 0x200}}},
      {"past 23", 2, {24, 3}, {{128, 0x800}, {384, 0x800}}},
      {"count 0", 0, {5, 6, 7, 0}, {{1, 0x2000}, {128, 0x4000}, {256, 0x8000}, {384, 0x100}}},
  };
  for (const Case& c : cases) {
    views(c.count, c.list);
    plant8(k_task + k_overlay_view, 2);
    plant16(k_task + k_task_counter, 0);
    presses got;
    for (uint32_t f = 1; f <= 384; f++) {
      plant32(k_main_pressed, 0);
      run(k_fn_demo_views_frame);
      if (peek32(k_main_pressed) != 0) got.push_back({f, peek32(k_main_pressed)});
    }
    EXPECT_EQ(got, c.expect) << c.name;
  }
}

// The indicators: row b's first tileset, the current view kind's animated
// by the frame counter (a new frame every 4 fields).
TEST_F(AttractOverlay, TheCurrentViewsIndicatorIsAnimated) {
  views(1, {2});
  plant8(k_task + k_overlay_view, 2);
  for (uint32_t b = 0; b < 4; b++) {
    plant32(k_view_indicators + 8 * b, (10 * b) << 16 | (10 * b + 1));
    plant32(k_view_indicators + 8 * b + 4, (10 * b + 2) << 16 | (10 * b + 3));
  }
  plant8(k_view_kind, 1);
  plant32(k_frame_counter, 6);
  kt_test::command_list_reset();
  run(k_fn_demo_views_frame);
  const uint32_t cell = k_view_indicator_cell;
  EXPECT_EQ(screen_ops(), (std::vector<kt_test::screen_op>{drawn(0, cell), drawn(11, cell + 10),
                                                           drawn(20, cell + 20),
                                                           drawn(30, cell + 30)}));
}

}  // namespace
