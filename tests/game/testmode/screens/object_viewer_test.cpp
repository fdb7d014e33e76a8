// The object viewer: the object and item steps with their wraps, the
// item's steering in the step's frame, START's reset before the steering,
// a frame's two nodes and node flag, and the readout as a picture.
#include "game/testmode/screens/object_viewer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "runtime/ppc/func_table.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek_f32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

// The highest object index, not the number of objects: indices 0 to 5 are valid, so a table for
// them needs six words and a step past 5 lands on 0.
constexpr uint32_t k_count = 5;

class ObjectViewer : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    kt_test::program_window window;
    window.rom_image_word(k_model_image_last, k_count);
    // The bound is inclusive because index k_count is itself selectable. Word i is 0x610000 +
    // 0x100 * i, so each object can be told apart in the readout; index 2 holds 0x610200.
    for (uint32_t i = 0; i <= k_count; i++) {
      window.rom_image_word(k_objview_object_words + 4 * i, 0x610000 + 0x100 * i);
    }
    install_window(window);
    r3d_lists_init();
    kt_test::transfers_ready();
    // These steps and positions are exact in binary floating point, which is what lets the tests
    // compare the moved positions with EXPECT_EQ instead of a tolerance.
    plant_f32(k_objview_z_step, 0.5f);
    plant_f32(k_objview_reset_z, 40.0f);
    plant_f32(k_objview_x_step, 0.25f);
    plant_f32(k_objview_y_step, 2.0f);
    plant_f32(k_objview_light_length, 2.0f);
    plant_f32(k_objview_reference_x, -8.0f);
    plant_f32(k_objview_reference_z, 50.0f);
    // The entry runs after the constants are planted, since the pose starts from them: the frame
    // test finds z at 40, the planted reset depth, without ever pressing START.
    kt_call(k_fn_objview_enter);
  }
  // objview_controls under the switch words and the steering.
  static uint32_t controls(uint32_t held, uint32_t edges, int32_t steering = 0) {
    plant32(k_switch_record, held);
    plant32(k_switch_pressed, edges);
    plant32(k_control_steering, static_cast<uint32_t>(steering));
    uint32_t item = 0, h = 0;
    // The two out-values are dropped; the tests read the item and the pose back from guest memory,
    // and only the returned object index is used.
    return objview_controls(&item, &h);
  }
};

TEST_F(ObjectViewer, TheObjectStepsWrapAndVIEW4StepsEveryFrame) {
  struct Case {
    const char* name;
    uint32_t start, held, edges, frames, index;
  } cases[] = {
      {"next at the count", k_count, 0, k_sw_lever_up, 1, 0},
      {"previous at 0", 0, 0, k_sw_lever_down, 1, k_count},
      {"next before previous", 2, 0, k_sw_lever_up | k_sw_lever_down, 1, 3},
      {"the lever held alone: no step", 2, k_sw_lever_up, 0, 3, 2},
      {"VIEW 4 and the lever held", 1, k_sw_view_4 | k_sw_lever_up, 0, 3, 4},
      {"VIEW 4 held: edges ignored", 1, k_sw_view_4, k_sw_lever_up, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The start is planted once for each case, not for each frame, so steps add up: VIEW 4 with
    // the lever held goes from 1 to 4 in three frames.
    plant32(k_pose_choice, c.start);
    uint32_t index = 0;
    for (uint32_t f = 0; f < c.frames; f++) index = controls(c.held, c.edges);
    EXPECT_EQ(index, c.index);
    // The returned index and the stored choice must agree, or the object drawn in this frame would
    // differ from the one the next frame steps from.
    EXPECT_EQ(peek32(k_pose_choice), c.index);
  }
}

TEST_F(ObjectViewer, TheItemStepsAndTheSelectedItemTakesThatFramesSteering) {
  struct Case {
    const char* name;
    // The item is kept as a byte offset, four times its number: 0, 4 and 8 are the angles, 12 and
    // 16 the light, 20 and 24 the x and y positions. A step therefore changes it by 4, and 24
    // wraps to 0.
    uint16_t item;
    uint32_t edges;
    int32_t steering;
    uint16_t item_after;
    uint32_t address;   // what the steering changes
    uint16_t before, after;
  } cases[] = {
      {"VIEW 2 on item 6 wraps to the x angle", 24, k_sw_view_2, 5, 0, k_pose_angle_x, 0x0100, 0x0105},
      {"VIEW 1 on item 0 wraps to the y position", 0, k_sw_view_1, 0, 24, 0, 0, 0},
      {"the angle wraps past a turn", 0, 0, 0x20, 0, k_pose_angle_x, 0xFFF0, 0x0010},
      {"a negative steering", 4, 0, -3, 4, k_pose_angle_y, 0x0001, 0xFFFE},
      {"the z angle", 4, k_sw_view_2, 9, 8, k_pose_angle_z, 0, 9},
      {"the light's horizontal", 12, 0, 1, 12, k_pose_light_h, 7, 8},
      {"the light's vertical", 12, k_sw_view_2, 1, 16, k_pose_light_v, 7, 8},
  };
  // The item steps before the steering is applied, so the new item takes it: from 24, VIEW 2
  // selects 0 and a steering of 5 turns the x angle from 0x0100 to 0x0105. Angles are 16 bits
  // wide, so 0xFFF0 + 0x20 leaves 0x0010. A zero address marks the case that checks the item
  // alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant16(k_pose_item, c.item);
    if (c.address) plant16(c.address, c.before);
    (void)controls(0, c.edges, c.steering);
    EXPECT_EQ(peek16(k_pose_item), c.item_after);
    if (c.address) EXPECT_EQ(peek16(c.address), c.after);
  }
  // The positions move by the steering times their steps.
  plant16(k_pose_item, 20);
  // Item 20 is x: 1 + 8 * 0.25 = 3.
  plant_f32(k_pose_position, 1.0f);
  (void)controls(0, 0, 8);
  EXPECT_EQ(peek_f32(k_pose_position), 3.0f);
  plant16(k_pose_item, 24);
  // Item 24 is y, four bytes after x: 1 + (-2) * 2 = -3.
  plant_f32(k_pose_position + 4, 1.0f);
  (void)controls(0, 0, -2);
  EXPECT_EQ(peek_f32(k_pose_position + 4), -3.0f);
}

// START resets the pose first: the steering and the pedals then act on the
// reset pose in the same frame.
TEST_F(ObjectViewer, StartResetsThePoseBeforeTheSteeringAndPedals) {
  // Item 0 is selected so that the steering lands on an angle the reset also clears. Steering
  // first would leave 0 there, and no reset at all would leave 0x123B; only reset, then steer,
  // gives 7.
  plant16(k_pose_item, 0);
  plant16(k_pose_angle_x, 0x1234);
  plant16(k_pose_light_v, 0x0400);
  plant_f32(k_pose_position + 8, 99.0f);
  plant32(k_control_accelerator, 10);
  plant32(k_control_brake, 4);
  (void)controls(0, k_sw_start, 7);
  EXPECT_EQ(peek16(k_pose_angle_x), 7);
  EXPECT_EQ(peek16(k_pose_light_v), 0);
  // The reset depth 40 plus (10 - 4) pedal units at 0.5 each gives 43. Without the reset the
  // planted 99 would have become 102.
  EXPECT_EQ(peek_f32(k_pose_position + 8), 43.0f);
}

// A frame: the shown object at the pose and the reference object beside it
// under the identity view; the service switch marks the first node; VIEW 3
// sets the node flag and prints nothing.
TEST_F(ObjectViewer, AFrameDrawsTheObjectAndTheReference) {
  plant32(k_pose_choice, 3);
  plant_f32(k_pose_position, 1.0f);
  plant_f32(k_pose_position + 4, 2.0f);
  plant8(k_service_record, 0x08);
  // Node word 1 starts at zero, so the bit 0x2 checked below has to come from the service switch
  // and not from an earlier value.
  plant32(k_node_word1, 0);
  kt_test::command_list_reset();
  plant32(k_switch_record, 0);
  plant32(k_switch_pressed, 0);
  kt_call(k_fn_objview_frame);
  const kt_test::node_log log(*rec);
  ASSERT_GE(log.rows().size(), 2u);  // the frame end's own after them
  EXPECT_EQ(log.rows()[0].object, 3u);
  EXPECT_EQ(log.rows()[1].object, 9u);
  const std::vector<kt_test::scene_event> nodes = rec->of(kt_test::scene_call::node);
  EXPECT_EQ(nodes[0].node.words1_3[0] & 0x2, 0x2u) << "the service switch marks the shown object";
  // Elements 0 to 2 of the logged matrix are read as x, y and z. The first node has the planted 1
  // and 2 with the depth the entry left; the second has the reference position, whose y is 0.
  EXPECT_EQ(log.rows()[0].matrix[0], 1.0f);
  EXPECT_EQ(log.rows()[0].matrix[1], 2.0f);
  EXPECT_EQ(log.rows()[0].matrix[2], 40.0f);
  EXPECT_EQ(log.rows()[1].matrix[0], -8.0f);
  EXPECT_EQ(log.rows()[1].matrix[1], 0.0f);
  EXPECT_EQ(log.rows()[1].matrix[2], 50.0f);
  EXPECT_EQ(peek32(k_vp_flag_bit2), 0u);
  EXPECT_EQ(peek32(k_sun_level), peek32(k_image_one));
  EXPECT_EQ(rec->count(kt_test::scene_call::frame_end), 1u);
  EXPECT_FALSE(kt_test::printed().empty());

  // Both the recorder and the command list are emptied, otherwise the text of the first frame
  // would still count as printed and the empty check below would fail.
  rec->clear();
  kt_test::command_list_reset();
  plant32(k_switch_record, k_sw_view_3);
  // A TEST edge comes in the same frame as the held VIEW 3, so one call checks the node flag, the
  // missing readout and the change to page 60.
  plant32(k_switch_pressed, 0x80000000);
  kt_call(k_fn_objview_frame);
  EXPECT_EQ(peek32(k_vp_flag_bit2), 1u);
  EXPECT_TRUE(kt_test::printed().empty());
  EXPECT_EQ(kt_test::peek8(k_test_page), 60);
}

TEST_F(ObjectViewer, TheReadoutShowsThePose) {
  plant_text(k_objview_index_format, "OBJ %d");
  plant_text(k_objview_word_format, "W%x");  // the room up to the next format
  const char* angles[3] = {"XA %x", "YA %x", "ZA %x"};
  for (int i = 0; i < 3; i++) plant_text(k_objview_angle_formats[i], angles[i]);
  plant_text(k_objview_light_format, "L %x %x %x");
  plant_text(k_objview_light_formats[0], "LH %x");
  plant_text(k_objview_light_formats[1], "LV %x");
  plant_text(k_objview_position_format, "P %x %x %x");
  for (int i = 0; i < 8; i++) plant_text(k_objview_legend_formats[i], "LG" + std::to_string(i));
  plant_text(k_objview_cursor_format, ">");
  // Item i gets row 2 + i for its cursor, so that each row names one item.
  for (uint32_t i = 0; i < 7; i++) plant8(k_objview_cursor_rows + i, uint8_t(2 + i));
  plant32(k_pose_choice, 2);
  // Offset 8 is item 2, whose cursor row is 2 + 2 = 4.
  plant16(k_pose_item, 8);
  plant16(k_pose_angle_x, 0x1234);
  plant16(k_pose_light_h, 0x4000);
  kt_test::command_list_reset();
  plant32(k_switch_record, 0);
  plant32(k_switch_pressed, 0);
  kt_call(k_fn_objview_frame);
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = kt_test::page_picture({0, 0, 12}, &width, &height);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/object_viewer.ppm",
                                              picture.data(), width, height));
  bool word = false, cursor_row = false;
  for (const kt_test::printed_text& p : kt_test::printed()) {
    // The planted word for object 2 is 0x610200 and the readout shows 200, so 0x610000 has been
    // taken off before printing.
    word |= p.text == "W200";
    // A text row is 128 bytes and a column 2, so this cell is column 1 of row 4. Both flags are
    // gathered over the whole list because the order of printing does not matter here.
    cursor_row |= p.text == ">" && p.cell == k_text_layer_0 + 2 + 128 * 4;
  }
  EXPECT_TRUE(word) << "the table word less its bias";
  EXPECT_TRUE(cursor_row) << "item 2's row";
}

}  // namespace
