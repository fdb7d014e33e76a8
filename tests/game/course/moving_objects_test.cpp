// The flight-path object and the two-legged walker: the start delay, the
// legs and their steps, the walk between the limits with its pauses, and
// the limbs' turns.
#include <gtest/gtest.h>

#include <vector>

#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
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

class MovingObjects : public kt_test::ObjectRig {
 protected:
  static void add(uint32_t id) { static_cast<void>(node_add_object(id)); }
  std::vector<kt_test::drawn_event> field() {
    return rig_draw([] { run(peek32(k_object + k_cobj_routine), k_object); });
  }
  static float position(uint32_t i) { return kt_rf32(k_object + k_cobj_position + 4 * i); }
};

// Path rows: point (10 i, 0, -i), x angle 0x100 i, yaw 0x1000 i but row
// 1's -3, 2 fields a leg but leg 1's 0.
void plant_path(uint32_t path) {
  for (uint32_t i = 0; i < 20; i++) {
    const uint32_t row = path + k_flight_row_bytes * i;
    kt_wf32(row, 10.0 * i);
    kt_wf32(row + 4, 0.0);
    kt_wf32(row + 8, -1.0 * i);
    plant16(row + k_flight_row_angle_x, 0x100 * i);
    plant16(row + k_flight_row_yaw, i == 1 ? 0xFFFD : 0x1000 * i);
    plant32(row + k_flight_row_fields, i == 1 ? 0 : 2);
  }
}

TEST_F(MovingObjects, TheFlightPathWaitsThenFliesItsLegs) {
  const uint32_t r = k_object;
  plant_path(k_flight_path_0);
  plant_object(3, 0x300, 0, 0, 0, 0);
  run(k_fn_cobj_flyer_start, r);
  EXPECT_EQ(peek32(r + k_flight_path), k_flight_path_1);
  plant_object(0, 0x300, 0, 0, 0, 3);  // a delay of 3 fields
  run(k_fn_cobj_flyer_start, r);
  EXPECT_EQ(peek32(r + k_cobj_routine), k_fn_cobj_flyer_draw);
  EXPECT_EQ(peek32(r + k_flight_path), k_flight_path_0);
  for (int f = 1; f <= 3; f++) EXPECT_TRUE(field().empty()) << f;

  // Leg 0 in the fourth field: its start, unturned by its steps.
  EXPECT_EQ(field(), rig_draw([&] {
              mtx_load_translation(0, 0, 0);
              object_offset(r);
              for (uint32_t a : {0u, 0u}) mtx_rotate_y_neg(a);
              for (uint32_t a : {0u, 0u}) mtx_rotate_x_neg(a);
              add(0x300);
            }));
  // The angle steps truncate toward 0: -3 / 2 is -1.
  EXPECT_EQ(peek16(r + k_flight_step_yaw), 0xFFFFu);
  EXPECT_EQ(peek16(r + k_flight_step_x), 0x80u);
  EXPECT_EQ(field(), rig_draw([&] {
              mtx_load_translation(5, 0, -0.5);
              object_offset(r);
              mtx_rotate_y_neg(0);
              mtx_rotate_y_neg(0xFFFF);
              mtx_rotate_x_neg(0);
              mtx_rotate_x_neg(0x80);
              add(0x300);
            }));
  // Leg 1 lasts no field: leg 2 starts at once.
  EXPECT_EQ(field().size(), 1u);
  EXPECT_EQ(position(0), 20.0f);
  EXPECT_EQ(peek8(r + k_flight_next_leg), 3u);
  // Legs 2 to 17, then leg 18 from row 18 and leg 0 again from row 0.
  for (int f = 0; f < 2 * 16; f++) static_cast<void>(field());
  EXPECT_EQ(position(0), 180.0f);
  EXPECT_EQ(peek8(r + k_flight_next_leg), 0u);
  static_cast<void>(field());
  EXPECT_EQ(position(0), 180.0f);
  static_cast<void>(field());
  EXPECT_EQ(position(0), 0.0f);
  EXPECT_EQ(peek8(r + k_flight_next_leg), 1u);
  // In the pit it flies on undrawn.
  plant32(k_player + k_car_flags, k_car_flag_in_pit);
  EXPECT_TRUE(field().empty());
  EXPECT_EQ(peek16(r + k_flight_left), 0u);
}

// A step of -1 between the limits 0 and 3: the walker walks up from z 1
// to 3, pauses 180 fields turning 182 a field, then walks down.
TEST_F(MovingObjects, TheWalkerWalksBetweenItsLimitsAndTurnsInItsPauses) {
  const uint32_t r = k_object;
  plant_float(k_walker_step, -1.0f);
  plant_float(k_walker_limit_0, 0.0f);
  plant_float(k_walker_limit_1, 3.0f);
  plant_object(0, 0x300, 0, 0, 1, 0x1111);
  run(k_fn_cobj_walker_start, r);
  EXPECT_EQ(peek32(r + k_cobj_routine), k_fn_cobj_walker_draw);
  const struct {
    int fields;
    float z;
    uint32_t yaw, direction, pause;
  } steps[] = {
      {1, 2, 0, 1, 1},
      {1, 3, 0, 1, 1},
      {1, 3, 0, 0, 180},  // the next step would pass 3
      {179, 3, 179 * 182, 0, 1},
      {1, 2, 0x8000, 0, 1},
  };
  for (const auto& s : steps) {
    for (int f = 0; f < s.fields; f++) static_cast<void>(field());
    EXPECT_EQ(position(2), s.z) << s.z << " " << s.yaw;
    EXPECT_EQ(peek16(r + k_cobj_yaw), s.yaw) << s.z << " " << s.yaw;
    EXPECT_EQ(peek32(r + k_walker_direction), s.direction) << s.z << " " << s.yaw;
    EXPECT_EQ(peek32(r + k_walker_pause), s.pause) << s.z << " " << s.yaw;
  }
}

// In field 16 the stride is sin(0x4000) / 2 = 0.5 and, with a swing factor
// of 1000, the legs turn by 0xAAA + 500 and 0xAAA - 500.
TEST_F(MovingObjects, TheWalkersLimbsSwingAndSlide) {
  const uint32_t r = k_object;
  plant_float(k_walker_swing, 1000.0f);
  plant_float(k_walker_hip_x, 1.0f);
  plant_float(k_walker_hip_y, 2.0f);
  plant_float(k_walker_legs_apart, 3.0f);
  plant_float(k_walker_arms_x, 4.0f);
  plant_float(k_walker_arms_y, 5.0f);
  plant_float(k_walker_arms_apart, 6.0f);
  plant_object(0, 0x300, 7, 8, 9, 0x2000);
  run(k_fn_cobj_walker_start, r);
  plant32(r + k_walker_pause, 50);  // pausing: the yaw turns by 182 first
  plant32(k_frame_counter, 16);
  EXPECT_EQ(walker_stride(), 0.5f);
  EXPECT_EQ(field(), rig_draw([&] {
              object_place(r);
              mtx_rotate_y_neg(0x2000 + 182);
              add(0x300);
              const mtx_saved body = mtx_save();
              mtx_translate(1, 2, 0);
              const mtx_saved hip = mtx_save();
              mtx_rotate_x_neg(0xAAA);
              mtx_rotate_x_neg(500);
              add(k_walker_leg_a);
              mtx_restore(hip);
              mtx_translate(3, 0, 0);
              mtx_rotate_x_neg(0xAAA);
              mtx_rotate_x_neg(0x10000 - 500);
              add(k_walker_leg_b);
              mtx_restore(body);
              mtx_translate(4, 5, 0);
              const mtx_saved arms = mtx_save();
              mtx_translate(0, 0, 0.5);
              add(k_walker_arm_a);
              mtx_restore(arms);
              mtx_translate(6, 0, -0.5);
              add(k_walker_arm_b);
            }));
}

}  // namespace
