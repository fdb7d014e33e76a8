// The polygon load test's spiral and controls, the tile viewer's register
// and list position, and the colour test's polygon words and node flag.
#include "game/testmode/screens/load_test.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/func_table.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek_f32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant_f32;

constexpr uint32_t k_object = 77;

class LoadTest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    r3d_lists_init();
    kt_test::transfers_ready();
    plant_f32(k_loadtest_start_z, 30.0f);
    plant_f32(k_loadtest_spiral_limit, 3.0f);
    for (uint32_t k = 0; k < 8; k++) plant32(k_loadtest_objects + 4 * k, k_object + k);
    plant_f32(k_loadtest_z_step, 0.5f);
    plant_f32(k_loadtest_step_small, 1.0f);
    plant_f32(k_loadtest_step_middle, 2.0f);
    kt_call(k_fn_polyload_enter);
  }
  // The copies' (x, y) in the order placed.
  std::vector<std::pair<float, float>> placed() const {
    std::vector<std::pair<float, float>> out;
    for (const kt_test::scene_event& e : rec->of(kt_test::scene_call::node)) {
      if (e.node.object != k_object) continue;
      out.push_back({std::bit_cast<float>(e.node.translation[0]), std::bit_cast<float>(e.node.translation[1])});
    }
    return out;
  }
};

// The spiral with a step of 1 and a limit of 3 holds 21 positions: the
// copies are the first min(count, 21) of them.
TEST_F(LoadTest, TheSpiralPlacesTheFirstCountPositions) {
  EXPECT_EQ(peek32(k_loadtest_count), 100u);
  EXPECT_EQ(peek_f32(k_pose_position + 8), 30.0f);
  struct Case {
    int32_t count;
    uint32_t placed;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {7, 7}, {21, 21}, {100, 21}};
  mtx_identity();  // the copies move along the current matrix's axes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    rec->clear();
    EXPECT_EQ(loadtest_spiral(c.count, 30.0f), c.placed);
    EXPECT_EQ(placed().size(), c.placed);
  }
  rec->clear();
  (void)loadtest_spiral(7, 30.0f);
  EXPECT_EQ(placed(), (std::vector<std::pair<float, float>>{
                          {0, 0}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}}));
  EXPECT_EQ(std::bit_cast<float>(rec->of(kt_test::scene_call::node)[3].node.translation[2]), 30.0f);
}

// A step that cannot reach the limit, or a limit that is no number, gives
// the first copy alone; a limit the positions cannot reach ends at the
// positions' most.
TEST_F(LoadTest, ASpiralThatCannotEndStopsEarly) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float step, limit;
  } cases[] = {{0.0f, 3.0f}, {-1.0f, 3.0f}, {nan, 3.0f}, {inf, 3.0f}, {1.0f, nan}, {1.0f, inf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    SCOPED_TRACE(c.limit);
    plant_f32(k_image_one, c.step);
    plant_f32(k_loadtest_spiral_limit, c.limit);
    rec->clear();
    EXPECT_EQ(loadtest_spiral(5, 30.0f), 1u);
    EXPECT_EQ(placed().size(), 1u);
  }
  // A limit past what single-precision steps reach.
  plant_f32(k_image_one, 1.0f);
  plant_f32(k_loadtest_spiral_limit, 1e30f);
  rec->clear();
  EXPECT_EQ(loadtest_spiral(0x7FFFFFFF, 30.0f), k_spiral_positions_most);
}

TEST_F(LoadTest, TheDistanceFollowsTheLatencyWithVIEW4) {
  struct Case {
    int32_t ticks;
    float z;
  } cases[] = {{16, 30.0f}, {-16, 30.0f}, {17, 31.0f}, {-17, 31.0f}, {1650, 32.0f}, {16500, 30.0f + 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    plant_f32(k_pose_position + 8, 30.0f);
    plant16(k_pose_item, 0);
    plant32(k_switch_record, k_sw_view_4);
    plant32(k_switch_pressed, 0);
    plant32(k_irq04_latency, static_cast<uint32_t>(c.ticks));
    plant32(k_control_steering, 100);
    polytest_controls();
    EXPECT_EQ(peek_f32(k_pose_position + 8), c.z);
  }
  // Without VIEW 4 the wheel moves it; items 1 and 2 turn the z and y angles.
  plant_f32(k_pose_position + 8, 30.0f);
  plant32(k_switch_record, 0);
  plant32(k_control_steering, static_cast<uint32_t>(-4));
  polytest_controls();
  EXPECT_EQ(peek_f32(k_pose_position + 8), 28.0f);
  plant32(k_switch_pressed, k_sw_view_2);
  polytest_controls();
  EXPECT_EQ(peek16(k_pose_item), 1);
  EXPECT_EQ(peek16(k_pose_angle_z), 0xFFFC);
  polytest_controls();
  polytest_controls();
  EXPECT_EQ(peek16(k_pose_item), 2) << "not past the last item";
  EXPECT_EQ(peek16(k_pose_angle_y), 0xFFF8);
}

// A frame: START held adds a copy, VIEW 3 only under a high latency; the
// lever's edge picks the next object, from 7 back to 0.
TEST_F(LoadTest, TheFrameRaisesTheCountAndPicksTheObject) {
  plant32(k_loadtest_count, 4);
  plant32(k_pose_choice, 7);
  plant32(k_switch_record, k_sw_start);
  plant32(k_switch_pressed, k_sw_lever_up);
  EXPECT_EQ(loadtest_frame(), 5u);
  EXPECT_EQ(peek32(k_pose_choice), 0u);
  EXPECT_EQ(placed().size(), 5u);
  EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
  plant32(k_switch_pressed, 0);
  plant32(k_switch_record, k_sw_view_3);
  plant32(k_irq08_latency, 16);
  EXPECT_EQ(loadtest_frame(), 5u);
  plant32(k_irq08_latency, 17);
  EXPECT_EQ(loadtest_frame(), 6u);
}

// ---- the tile viewer -------------------------------------------------------------------------

TEST_F(LoadTest, TheTileViewerSetsTheLayersAndStepsThroughTheList) {
  plant32(k_tileview_set_count, 3);
  for (uint32_t k = 0; k < 3; k++) plant32(k_tileview_sets + 4 * k, 10 + k);
  struct Case {
    int32_t position;
    uint32_t held, edges;
    uint32_t layers;
    int32_t after;
  } cases[] = {
      {0, k_sw_start, 0, 0x00770000, 0},
      {0, 0, 0, 0x00330000, 0},
      {0, k_sw_start, k_sw_start, 0x00770000, 1},
      {1, 0, k_sw_start, 0x00330000, 2},
      {2, 0, k_sw_start, 0x00330000, 0},
      {7, 0, k_sw_start, 0x00330000, 0},   // the object viewer's larger index
      {-5, 0, k_sw_start, 0x00330000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    plant32(k_pose_choice, static_cast<uint32_t>(c.position));
    plant32(k_switch_record, c.held);
    plant32(k_switch_pressed, c.edges);
    kt_call(k_fn_tileview_frame);
    EXPECT_EQ(bus_tilegen_regs()[(k_tilegen_layer_ctrl - k_tilegen_regs_base) / 4], c.layers);
    EXPECT_EQ(static_cast<int32_t>(peek32(k_pose_choice)), c.after);
    if (c.edges) EXPECT_EQ(peek16(k_tile_bases + 2 * (10 + c.after)), 0x0100);
  }
}

// ---- the colour test -------------------------------------------------------------------------

TEST_F(LoadTest, TheColourTestsLeverSendsAndSetsWhileHeld) {
  kt_test::emulated_memories memories;
  kt_test::transfers_ready();
  plant_f32(k_test_pose_z, 25.0f);
  kt_call(k_fn_colortest_enter);
  EXPECT_EQ(peek16(k_pose_angle_x), 0x4000);
  EXPECT_EQ(peek_f32(k_pose_position + 8), 25.0f);
  struct Case {
    uint32_t held;
    uint32_t polygon_word, flag;
  } cases[] = {
      {0, 0x0000FC00, 0},
      {k_sw_lever_down, 0xFF000000, 0},  // sent after the first word
      {k_sw_lever_up, 0x0000FC00, 1},
      {0, 0x0000FC00, 0},  // released: each frame sets it again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    rec->clear();
    plant32(k_switch_record, c.held);
    plant32(k_switch_pressed, 0);
    kt_call(k_fn_colortest_frame);
    EXPECT_EQ(bus_read32(k_colortest_board_word), c.polygon_word);
    EXPECT_EQ(peek32(k_vp_flag_bit2), c.flag);
    EXPECT_EQ(kt_test::node_log(*rec).objects().at(0), 446u);
  }
}

}  // namespace
