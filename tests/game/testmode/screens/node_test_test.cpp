// The node test: the tree's groups and objects, one node's scale, mark and
// node value, the buttons and the steering's scale step, and the
// registered frame's charge.
#include "game/testmode/screens/node_test.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "r3d/base/r3d_records.h"
#include "runtime/devices/input.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::peek_f32;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

// Where the tests keep the node value stack's top float.
constexpr uint32_t k_value_top = 0x141000;
// The steering's raw sample that controls_read turns into 11, and the
// centre.
constexpr uint8_t k_raw_right_11 = 140;
constexpr uint8_t k_raw_centre = 128;

class NodeTest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    r3d_lists_init();              // the 3D board's lists as start-up leaves them
    kt_test::transfers_ready();  // and each frame sent through them
    plant_f32(k_image_one, 1.0f);
    plant_f32(k_nt_scale_step, 0.25f);
    plant_text(k_nt_node_format, "%d %d");
    kt_input()->steer = k_raw_centre;
  }
  static void frame(uint32_t edges, uint8_t raw_steering = k_raw_centre) {
    plant32(k_switch_pressed, edges);
    kt_input()->steer = raw_steering;
    nodetest_frame();
  }
};

TEST_F(NodeTest, TheEntryResetsTheSelectionSwitchesAndScales) {
  plant8(k_test_page, 0x40);
  plant8(k_nt_selected, 9);
  for (uint32_t i = 0; i < 16; i++) plant_f32(k_nt_scales + 4 * i, 7.0f);
  kt_call(k_fn_nodetest_enter);
  EXPECT_EQ(peek8(k_test_page), 0x41);
  EXPECT_EQ(peek8(k_nt_selected), 0);
  EXPECT_EQ(peek8(k_nt_switch_a), 1);
  EXPECT_EQ(peek8(k_nt_switch_b), 1);
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(peek_f32(k_nt_scales + 4 * i), 1.0f) << i;
}

// Groups open "[" and close "]", objects are "o": 1 > 2 > 3; 4 > 5 > 6 and
// 7 in 4 with 8 and 9; 10 > 11 > 12 and 13 in 10 with 14 and 15. Node 0's
// object goes straight into the viewport's list. The selected node draws
// object 2, the others object 0.
TEST_F(NodeTest, TheFrameBuildsTheTreesHierarchy) {
  kt_call(k_fn_nodetest_enter);
  plant8(k_nt_selected, 6);
  plant8(k_nt_switch_b, 0);
  plant_f32(k_nt_scales + 4 * 6, 2.0f);
  plant_f32(k_nt_positions + 4 * 6, 3.0f);  // node 6's y
  frame(0);
  // The tree's 15 nodes and the group ends among and after them (the frame
  // end's own node follows).
  std::string shape;
  std::vector<uint32_t> objects;
  size_t nodes = 0;
  for (const kt_test::scene_event& e : rec->events()) {
    if (e.call == kt_test::scene_call::group_end) shape += ']';
    if (e.call != kt_test::scene_call::node) continue;
    if (++nodes > 15) break;
    shape += e.node.kind == k_node_group ? '[' : 'o';
    if (e.node.kind != k_node_group) objects.push_back(e.node.object);
  }
  EXPECT_EQ(shape, "[[o]][[o][oo]][[o][oo]]");
  EXPECT_EQ(objects, (std::vector<uint32_t>{0, 2, 0, 0, 0, 0, 0}));
  // Node 6 scaled by 2 before its move: the move's y doubled with the axes.
  std::vector<kt_test::node_row> selected;
  const kt_test::node_log log(*rec);
  for (const kt_test::node_row& row : log.rows()) {
    if (row.object == 2) selected.push_back(row);
  }
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].matrix[1], 6.0f);
  EXPECT_EQ(selected[0].matrix[3], 2.0f);
  EXPECT_EQ(rec->count(kt_test::scene_call::viewport_commit), 1u);
  EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
}

// One node's set-up: the mark of the selected node under switch A, the
// scale when it is not the image's one (a NaN counts as different), and
// under switch B the node value s x g with its bits in the next word 1.
TEST_F(NodeTest, OneNodesScaleMarkAndNodeValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr uint32_t k_untouched = 0xDEADBEEF;
  struct Case {
    const char* what;
    uint32_t node;
    float scale;
    uint8_t a, b;
    uint32_t object, word1, value;
    float x_axis;
  } cases[] = {
      {"selected, scaled, handed down", 5, 2.0f, 1, 1, 2, 0x40400003, 0x40400000, 2.0f},
      {"selected at one: only the mark", 5, 1.0f, 1, 1, 2, 0x00000002, k_untouched, 1.0f},
      {"selected, switch A off", 5, 1.0f, 0, 1, 2, 0, k_untouched, 1.0f},
      {"scaled without switch B: its own matrix", 5, 2.0f, 1, 0, 2, 0x00000002, k_untouched, 2.0f},
      {"another node, handed down", 4, 2.0f, 1, 1, 0, 0x40400001, 0x40400000, 2.0f},
      {"a NaN scale counts as scaled", 4, nan, 1, 1, 0, 0x7FC00001, 0x7FC00000, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plant8(k_nt_selected, 5);
    plant8(k_nt_switch_a, c.a);
    plant8(k_nt_switch_b, c.b);
    plant_f32(k_nt_scales + 4 * c.node, c.scale);
    plant32(k_group_top, k_value_top);
    plant_f32(k_value_top, 1.5f);
    plant32(k_node_word1, 0);
    plant32(k_group_value, k_untouched);
    for (int i = 20; i < 32; i++) kt_ctx.f[i] = 9.0;  // not the identity: the node makes it
    kt_ctx.r[17] = c.node;
    kt_call(k_fn_nodetest_begin_node);
    EXPECT_EQ(kt_ctx.r[16], c.object);
    EXPECT_EQ(kt_ctx.r[17], c.node + 1);
    EXPECT_EQ(peek32(k_node_word1), c.word1);
    EXPECT_EQ(peek32(k_group_value), c.value);
    if (std::isnan(c.x_axis)) {
      EXPECT_TRUE(std::isnan(kt_ctx.f[20]));
    } else {
      EXPECT_EQ(kt_ctx.f[20], c.x_axis);
      EXPECT_EQ(kt_ctx.f[21], 0.0);
      EXPECT_EQ(kt_ctx.f[31], 0.0);
    }
  }
  const std::vector<kt_test::printed_text> lines = kt_test::printed();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].cell, 0xF10F8000u + 128 * 6 + 6);
  EXPECT_EQ(lines[0].text, "5 " + std::to_string(int32_t(kt_float_bits(2.0f))));
}

TEST_F(NodeTest, TheButtonsSelectFlipAndTheSteeringScales) {
  kt_call(k_fn_nodetest_enter);
  plant8(k_nt_selected, 15);
  frame(0x100);
  EXPECT_EQ(peek8(k_nt_selected), 0) << "VIEW 1 on 15 selects node 0";
  frame(0x100);
  EXPECT_EQ(peek8(k_nt_selected), 1);
  frame(0x200);
  EXPECT_EQ(peek8(k_nt_switch_b), 0);
  EXPECT_EQ(peek8(k_nt_switch_a), 1);
  frame(0x400);
  EXPECT_EQ(peek8(k_nt_switch_a), 0);
  frame(0x600);
  EXPECT_EQ(peek8(k_nt_switch_a), 1);
  EXPECT_EQ(peek8(k_nt_switch_b), 1);
  EXPECT_EQ(peek_f32(k_nt_scales + 4), 1.0f) << "a centred wheel keeps the scale";
  // 11 steering units of 0.25 a frame on the newly selected node.
  frame(0x100, k_raw_right_11);
  EXPECT_EQ(peek8(k_nt_selected), 2);
  EXPECT_EQ(peek_f32(k_nt_scales + 8), 3.75f);
  EXPECT_EQ(peek_f32(k_nt_scales + 4), 1.0f);
  frame(0, k_raw_right_11);
  EXPECT_EQ(peek_f32(k_nt_scales + 8), 6.5f);
  frame(0x80000000);
  EXPECT_EQ(peek8(k_test_page), 60);
}

// The registered frame: the base figures and the upload's extras, 3 for
// the selected node's mark, 25 for a scaled node under switch B, 4 a button
// edge and 2 for a wheel left of centre.
TEST_F(NodeTest, TheRegisteredFrameChargesItsExtras) {
  kt_call(k_fn_nodetest_enter);
  plant_f32(k_nt_scales + 4 * 9, 2.0f);
  plant32(k_render_flags, 0x30000000);
  plant32(k_switch_pressed, 0x300);
  kt_input()->steer = 122;  // steering -1
  kt_call(k_fn_nodetest_frame);
  EXPECT_EQ(pace_now().extra_insns, 46u + 254u + 3u + 25u + 8u + 2u);
  EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
}

}  // namespace
