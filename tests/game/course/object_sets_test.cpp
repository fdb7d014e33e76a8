// The member sets: the chaser lights' pattern, glow and flag bytes, the
// billboards facing the camera, the crowd's frame lists and state byte,
// and the scenery group's sets by camera height and close views.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::scene_call;

constexpr uint32_t k_camera = 0x243000;
constexpr uint32_t k_table = 0x244000;  // the crowd's frame table, or the near cells (+4)

class ObjectSets : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    plant32(k_camera_director_word, k_camera);
  }
  // The record with members seen only where listed.
  void start(uint32_t routine, uint8_t kind, uint32_t object, std::vector<uint32_t> seen) {
    plant_object(kind, object, 0, 0, 0, 0, false);
    for (uint32_t i = 0; i < 256; i++) plant32(k_unseen_row + 4 * i, 0);
    for (uint32_t m : seen) plant32(k_unseen_row + 4 * m, 1);
    run(routine, k_object);
  }
  std::vector<kt_test::drawn_event> draw() {
    return rig_draw([] { run(peek32(k_object + k_cobj_routine), k_object); });
  }
  static void key(uint32_t k) { static_cast<void>(world_scene().id_subkey(k)); }
  static void put_at(uint32_t id) { static_cast<void>(node_add_object_at(id)); }
};

TEST_F(ObjectSets, TheChaserLightsRunTheirPatternAlongTheLamps) {
  start(k_fn_cobj_034AD0_start, 0, 0, {3, 7});
  EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_chaser_lights_draw);
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_unseen_row);
  // The counter steps on even fields: 0, 80, 79 ... 1, 0, 80.
  std::vector<uint32_t> counts;
  for (uint32_t f = 0; f < 8; f++) {
    plant32(k_frame_counter, f);
    static_cast<void>(draw());
    counts.push_back(peek16(k_object + k_cobj_counter));
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{80, 80, 79, 79, 78, 78, 77, 77}));
  plant16(k_object + k_cobj_counter, 1);
  plant32(k_frame_counter, 162);
  static_cast<void>(draw());
  EXPECT_EQ(peek16(k_object + k_cobj_counter), 0u);
  static_cast<void>(draw());
  EXPECT_EQ(peek16(k_object + k_cobj_counter), 80u);

  // Lamp 7 (offset 0) shows byte 80 of the pattern, unlit; lamp 3 (offset
  // 2) byte 82, lit, with the glow of heading 0.
  for (uint32_t i : {3u, 7u}) {
    plant_float(k_lamp_positions + 12 * i, float(i));
    plant_float(k_lamp_positions + 12 * i + 8, -1.0f);
  }
  plant8(k_lamp_offsets + 3, 2);
  plant8(k_lamp_pattern + 82, 1);
  plant16(k_object + k_cobj_counter, 0);
  plant32(k_frame_counter, 4);
  EXPECT_EQ(draw(), rig_draw([] {
              mtx_load_translation(7, 0, -1);
              key(14);
              put_at(k_lamp_unlit);
              mtx_load_translation(3, 0, -1);
              key(6);
              put_at(k_lamp_lit);
              key(7);
              put_at(758);
            }));
  EXPECT_EQ(peek8(k_object + k_cobj_kind), 0u);
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_unseen_row);
}

TEST_F(ObjectSets, TheGlowFollowsTheCameraHeading) {
  const struct {
    uint16_t heading;
    uint32_t glow;
  } cases[] = {{0xD000, 759}, {0xF000, 759}, {0xF001, 758}, {0x1000, 758},
               {0x1001, 757}, {0x3001, 756}, {0x5000, 759}};
  for (const auto& c : cases) {
    start(k_fn_cobj_034AD0_start, 0, 0, {0});
    plant8(k_lamp_pattern + 80, 1);
    plant16(k_camera + k_director_heading, c.heading);
    const auto events = draw();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3][2], c.glow) << std::hex << c.heading;
  }
}

// With no lamp in sight the node flag bytes are still written: bytes 0 to
// 2 of the word cleared, byte 3 the field's parity, the dirty bit set.
TEST_F(ObjectSets, TheLightsWriteTheNodeFlagsWithNoLampInSight) {
  start(k_fn_cobj_034AD0_start, 0, 0, {});
  plant32(k_vp_flag_bit2, 0xFFFFFFFF);
  plant32(k_render_flags, 0x01000000);
  plant32(k_frame_counter, 5);
  EXPECT_TRUE(draw().empty());
  EXPECT_EQ(peek32(k_vp_flag_bit2), 1u);
  EXPECT_EQ(peek32(k_render_flags), 0x21000000u);
}

// The boards take the camera frame's rotation at their own positions; a
// count of 0 draws none.
TEST_F(ObjectSets, BillboardsFaceTheCamera) {
  const float frame[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
  for (uint32_t i = 0; i < 9; i++) plant_float(k_camera_facing_matrix + 4 * i, frame[i]);
  for (uint32_t i = 0; i < 3; i++) plant_float(k_billboard_positions + 12 * i + 4, 10.0f * i);
  plant32(k_billboard_count, 3);
  start(k_fn_cobj2_billboards_start, 0, 0x300, {0, 2});
  EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_billboards_draw);
  EXPECT_EQ(draw(), rig_draw([] {
              for (uint32_t i : {0u, 2u}) {
                mtx_load_translation(0, 10.0 * i, 0);
                mtx_load_rot(k_camera_facing_matrix);
                key(i);
                static_cast<void>(node_add_object(0x300));
              }
            }));
  EXPECT_EQ(peek8(k_object + k_cobj_kind), 2u);
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_unseen_row);
  plant32(k_billboard_count, 0);
  EXPECT_TRUE(draw().empty());
}

// Member 1 (flags 0x0312: list 2 + 4 = 6, state byte 3 x 8 = 24) is in
// sight, member 0 is not; the frame starts at the kind and wraps at the
// table's count.
TEST_F(ObjectSets, TheCrowdPlaysEachMembersFrameList) {
  constexpr uint32_t k_list = 0x245000;
  plant32(k_table, 3);
  for (uint32_t l = 0; l < 8; l++) plant32(k_table + 4 + 4 * l, k_list + 0x100 * l);
  for (uint32_t f = 0; f < 3; f++) plant32(k_list + 0x600 + 4 * f, 0x360 + f);
  plant32(k_crowd_count, 2);
  const uint32_t m = k_crowd_members + k_crowd_member_bytes;
  plant_float(m, 5.0f);
  plant16(m + 12, 0x4000);
  plant16(m + 14, 0x0312);
  start(k_fn_cobj2_crowd_start, 1, k_table, {1});
  EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_crowd_draw);
  EXPECT_EQ(peek32(k_object + k_crowd_frames), 3u);
  const auto member = [](uint32_t id) {
    return [id] {
      mtx_load_translation(5, 0, 0);
      mtx_rotate_y_neg(0x4000);
      plant32(k_node_word3_flags, 0x20180000);
      key(1);
      static_cast<void>(node_add_object(id));
    };
  };
  EXPECT_EQ(draw(), rig_draw(member(0x362)));
  EXPECT_EQ(peek8(k_course1_progress), 1u);
  EXPECT_EQ(draw(), rig_draw(member(0x360)));
  plant32(k_unseen_row + 4, 0);
  EXPECT_TRUE(draw().empty());
  EXPECT_EQ(peek8(k_course1_progress), 0u);
  EXPECT_EQ(peek8(k_object + k_cobj_kind), 0u);
}

// The near set below a rounded camera height of 20, the far set from it;
// an item of flag 0 is left out of close views from the car.
TEST_F(ObjectSets, TheSceneryGroupPicksItsSetByCameraHeight) {
  plant32(k_table, 2);  // two near cells, at k_table + 4 (the second of page 1)
  plant32(k_table + 4, 0x01020000);
  plant32(k_table + 8, 0x03040100);
  plant32(k_scenery_far_cells + 4, 0x05060000);
  plant32(k_scenery_near_count, 2);
  plant32(k_scenery_near_items, 0x06000000);
  plant32(k_scenery_near_items + 4, 0x06010001);
  plant32(k_scenery_far_count, 1);
  plant32(k_scenery_far_items, 0x07000000);
  plant_float(k_close_view_distance, 10.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float height, distance;
    uint32_t cell;
    std::vector<uint32_t> items;
  } cases[] = {
      {19.4f, 20.0f, 0xC000 | (3 << 7) | 4, {0x601, 0x600}},
      {nan, 20.0f, 0xC000 | (3 << 7) | 4, {0x601, 0x600}},
      {19.4f, 10.0f, 0xC000 | (3 << 7) | 4, {0x601}},  // a close view
      {19.6f, 20.0f, 0x8000 | (5 << 7) | 6, {0x700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    start(k_fn_cobj2_scenery_start, 0, k_table + 4, {36, 37, 0});
    EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_scenery_draw);
    EXPECT_EQ(peek8(k_object + k_cobj_kind), 2u);
    plant_float(k_camera + k_director_height, c.height);
    plant_float(k_camera + k_director_distance, c.distance);
    plant32(k_frame_counter, 0);
    const auto events = draw();
    ASSERT_EQ(events.size(), 1 + c.items.size());
    EXPECT_EQ(events[0][0], uint32_t(scene_call::node));
    EXPECT_EQ(events[0][3] & 0xFFFF, c.cell);
    for (size_t i = 0; i < c.items.size(); i++) {
      EXPECT_EQ(events[1 + i], (kt_test::drawn_event{uint32_t(scene_call::static_ref),
                                                    c.items[i]})) << i;
    }
    EXPECT_EQ(peek8(k_object + k_cobj_kind), 2u);
    EXPECT_EQ(peek32(k_object + k_object_sight_row), k_unseen_row);
    // Odd fields keep the cell; the next even field wraps to cell 0.
    plant32(k_frame_counter, 1);
    static_cast<void>(draw());
    EXPECT_EQ(peek16(k_object + k_cobj_counter), 1u);
    plant32(k_frame_counter, 2);
    static_cast<void>(draw());
    EXPECT_EQ(peek16(k_object + k_cobj_counter), 0u);
  }
}

TEST_F(ObjectSets, ACloseViewNeedsNoScriptALowModeAndANearCamera) {
  plant_float(k_close_view_distance, 10.0f);
  const struct {
    uint32_t script;
    uint8_t mode;
    float distance;
    uint32_t view;
  } cases[] = {{0, 1, 10.0f, 2}, {1, 1, 10.0f, 0}, {0, 2, 10.0f, 0}, {0, 0, 10.5f, 0}};
  for (const auto& c : cases) {
    plant32(k_collide_view_word, c.script);
    plant8(k_view_lamp_number, c.mode);
    plant_float(k_camera + k_director_distance, c.distance);
    kt_ctx.r[3] = 7;
    kt_call(k_fn_cobj2_view_from_car);
    EXPECT_EQ(kt_ctx.r[3], c.view) << c.script << " " << int(c.mode) << " " << c.distance;
  }
}

// A set's count past its table is cut at the table's members: counts
// above it (to all ones, which would walk for minutes) draw just what the
// table's size draws, and the cut is said once across two fields.
TEST_F(ObjectSets, AMemberCountPastItsTableIsCut) {
  plant32(k_table, 1);  // the crowd's one frame, or the near set's one cell
  plant_float(k_close_view_distance, 10.0f);
  plant_float(k_camera + k_director_distance, 20.0f);
  const struct {
    const char* set;
    uint32_t start;
    uint32_t count_at;
    uint32_t most;
    float height;  // the scenery group's near set below 19.5
  } sets[] = {
      {"billboards", k_fn_cobj2_billboards_start, k_billboard_count, 50, 0},
      {"crowd", k_fn_cobj2_crowd_start, k_crowd_count, 107, 0},
      {"far scenery", k_fn_cobj2_scenery_start, k_scenery_far_count, 36, 30.0f},
      {"near scenery", k_fn_cobj2_scenery_start, k_scenery_near_count, 58, 10.0f},
  };
  std::vector<uint32_t> all(256);
  for (uint32_t m = 0; m < 256; m++) all[m] = m;
  for (const auto& set : sets) {
    std::vector<kt_test::drawn_event> at_size;
    for (uint32_t count : {set.most, set.most + 1, 0xFFFFu, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << set.set << " " << count);
      object_sets_reset();
      plant_float(k_camera + k_director_height, set.height);
      plant32(set.count_at, count);
      start(set.start, 0, k_table + 4, all);
      kt_test::capture_log_begin();
      const auto begin = std::chrono::steady_clock::now();
      const auto first = draw();
      const auto second = draw();
      const auto took = std::chrono::steady_clock::now() - begin;
      const std::string log = kt_test::capture_log_end();
      EXPECT_LT(took, std::chrono::milliseconds(500));
      EXPECT_EQ(first, second);
      if (at_size.empty()) {
        at_size = first;
        EXPECT_GE(at_size.size(), set.most);
      } else {
        EXPECT_EQ(first, at_size);
      }
      const std::string said = std::string("[cobj] the ") + set.set + " set has " + std::to_string(count) +
                               " members, more than the " + std::to_string(set.most) +
                               " of its table: " + std::to_string(set.most) + " drawn\n";
      kt_test::expect_cut_said_once(log, said, count != set.most, "[cobj]");
    }
  }
}

}  // namespace
