// A car's race bookkeeping: distance and its steady form, node and laps from
// the road polygon, the speed step, the routine pick, the checkpoint reset
// and the car lying on the ground.
#include "game/race/race_cars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/car_record.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/program_window.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_course_length_word = 0x104F34;
constexpr uint32_t k_node_table_word = 0x104F30;
constexpr uint32_t k_node_table = 0x210000;
constexpr uint32_t k_checkpoint_list_word = 0x104F38;
constexpr uint32_t k_checkpoint_list = 0x211000;
constexpr uint32_t k_passed = 0x1051C4;
constexpr uint32_t k_all = 0x1051C8;
constexpr uint32_t k_lap_bytes = 0x1051CC;
constexpr uint32_t k_link_mask = 0x10F030;
constexpr uint32_t k_linked_routine = 0x1AAD0;
constexpr uint32_t k_rival_routine = 0x26260;
constexpr uint32_t k_quads_word = 0x104F1C;
constexpr uint32_t k_quads = 0x212000;

// The speed step's tables and constants.
constexpr uint32_t k_gear_tables = 0x79C48;
constexpr uint32_t k_drag_table = 0x7B95C;
constexpr uint32_t k_step_scale = 0x77B9C;
constexpr uint32_t k_step_decrease = 0x77C04;
constexpr uint32_t k_speed_scale = 0x77B64;
constexpr uint32_t k_gear_table = 0x213000;

void plant_f32(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }
float peek_f32(uint32_t address) { return kt_bits_float(peek32(address)); }

class RaceCars : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    race_car_record_reset();
  }
};

// ---- distance ------------------------------------------------------------------------

TEST_F(RaceCars, DistanceIsLapsTimesLengthPlusNode) {
  struct row {
    uint8_t lap;
    uint16_t node;
    int32_t length;
    int32_t distance;
  };
  const row rows[] = {
      {0, 0, 100, 0},
      {0, 37, 100, 37},
      {3, 12, 100, 312},
      {0xFF, 90, 100, -10},  // behind the line before the first crossing
      {0x80, 5, 1000, -127995},
  };
  for (const row& r : rows) {
    plant32(k_course_length_word, uint32_t(r.length));
    car_record().u8(k_car_lap, r.lap).u16(k_car_path_node, r.node).plant(k_car);
    car_set_distance(k_car);
    EXPECT_EQ(int32_t(peek32(k_car + k_car_race_distance)), r.distance) << int(r.lap);
    EXPECT_EQ(car_distance_now(k_car), r.distance);
  }
}

TEST_F(RaceCars, SteadyDistanceCorrectsALapCounterOutOfStep) {
  struct row {
    int32_t stored;
    uint8_t lap;
    uint16_t node;
    int32_t expected;
  };
  // Course length 100.
  const row rows[] = {
      {250, 2, 53, 253},    // an ordinary move
      {299, 2, 7, 307},     // the node wrapped, the lap counter not yet: D + 100
      {293, 2, 94, 294},    // the node moved on one
      {107, 2, 7, 107},     // the lap counter moved, the stored distance not: D - 100
      {200, 2, 7, 207},     // exactly +7: stored as it is
      {199, 2, 7, 107},     // +8: corrected by one lap
      {214, 2, 7, 207},     // exactly -7: stored as it is
      {215, 2, 7, 307},     // -8: corrected the other way
      {-1, 0xFF, 99, -1},   // behind the line, steady
  };
  plant32(k_course_length_word, 100);
  for (const row& r : rows) {
    car_record()
        .s32(k_car_race_distance, r.stored)
        .u8(k_car_lap, r.lap)
        .u16(k_car_path_node, r.node)
        .plant(k_car);
    EXPECT_EQ(car_set_distance_steady(k_car), r.expected) << r.stored;
    EXPECT_EQ(int32_t(peek32(k_car + k_car_race_distance)), r.expected) << r.stored;
  }
}

TEST_F(RaceCars, DistanceAdaptersLeaveTheCourseLength) {
  plant32(k_course_length_word, 100);
  car_record().u8(k_car_lap, 1).u16(k_car_path_node, 4).s32(k_car_race_distance, 100).plant(k_car);
  kt_ctx.r[12] = k_car;
  car_set_distance_steady_abi();
  EXPECT_EQ(kt_ctx.r[3], 104u);
  EXPECT_EQ(kt_ctx.r[4], 100u);
  kt_ctx.r[4] = 0;
  car_set_distance_abi();
  EXPECT_EQ(kt_ctx.r[4], 100u);
}

// ---- node from the road polygon ------------------------------------------------------

TEST_F(RaceCars, NodeFromSectionMovesNodeAndSideAndCountsAForwardWrap) {
  struct row {
    uint16_t old_node;
    uint16_t new_node;
    uint8_t lap;
    uint8_t lap_after;  // +153 and, when it changed, +152
  };
  // Course length 50: a node that falls back by more than 46 wrapped.
  const row rows[] = {
      {10, 11, 1, 1},
      {49, 2, 1, 2},    // fell back 47: across the line
      {48, 2, 1, 1},    // fell back exactly 46: no lap
      {2, 49, 1, 1},    // backwards across the line: not counted here
      {49, 0, 0xFF, 0},  // the first crossing
      {49, 1, 0xFF, 0},
  };
  plant32(k_course_length_word, 50);
  plant32(k_node_table_word, k_node_table);
  const uint32_t polygon = 7;
  for (const row& r : rows) {
    plant16(k_node_table + 4 * polygon, r.new_node);
    plant16(k_node_table + 4 * polygon + 2, 0x0203);
    car_record()
        .u32(k_car_road_polygon, polygon)
        .u16(k_car_path_node, r.old_node)
        .u16(k_car_quad_node, 0x0102)
        .u8(k_car_lap, r.lap)
        .u8(k_car_lap_shown, 0x55)
        .plant(k_car);
    kt_ctx.r[12] = k_car;
    car_node_from_section_abi();
    EXPECT_EQ(kt_ctx.r[5], r.new_node);
    EXPECT_EQ(peek16(k_car + k_car_path_node), r.new_node);
    EXPECT_EQ(peek16(k_car + k_car_prev_path_node), r.old_node);
    EXPECT_EQ(peek16(k_car + k_car_quad_node), 0x0203);
    EXPECT_EQ(peek16(k_car + k_car_prev_quad_node), 0x0102);
    EXPECT_EQ(peek8(k_car + k_car_lap), r.lap_after) << r.old_node << "->" << r.new_node;
    EXPECT_EQ(peek8(k_car + k_car_lap_shown), r.lap_after != r.lap ? r.lap_after : 0x55);
  }
}

// ---- the speed step ------------------------------------------------------------------

class RaceCarsSpeed : public RaceCars {
 protected:
  static constexpr int32_t k_gear = 2;
  static constexpr int32_t k_speed = 5;
  static constexpr float k_push = 3.0f;
  static constexpr float k_drag = 0.75f;
  static constexpr float k_level = 0.25f;
  static constexpr float k_scale = 0.1f;
  static constexpr float k_decrease = -0.5f;
  static constexpr float k_to_speed = 3.6f;

  void SetUp() override {
    RaceCars::SetUp();
    plant32(k_gear_tables + 4 * k_gear, k_gear_table);
    plant_f32(k_gear_table + 4 * k_speed, k_push);
    plant_f32(k_drag_table + 4 * k_speed, k_drag);
    plant_f32(k_step_scale, k_scale);
    plant_f32(k_step_decrease, k_decrease);
    plant_f32(k_speed_scale, k_to_speed);
  }

  // The largest increase: ((push - drag) - levelling) x scale, each rounded.
  static float most() { return ((k_push - k_drag) - k_level) * k_scale; }

  void plant_car(float pace, float target) {
    car_record()
        .s32(k_car_speed, k_speed)
        .s32(k_car_gear, k_gear)
        .f32(k_car_stop_force, k_level)
        .f32(k_car_pace, pace)
        .f32(k_car_target_speed, target)
        .u16(k_car_wheel_roll + 0, 0x0000)
        .u16(k_car_wheel_roll + 2, 0x1234)
        .u16(k_car_wheel_roll + 4, 0x8000)
        .u16(k_car_wheel_roll + 6, 0xFFFF)
        .plant(k_car);
  }
};

TEST_F(RaceCarsSpeed, ChangeIsLimitedByTheAccelerationAndTheGreatestDecrease) {
  struct row {
    float pace;
    float target;
    float change;
  };
  const float a = most();  // 0.2
  const row rows[] = {
      {10.0f, 30.0f, a},                  // far below the target: full acceleration
      {10.0f, 10.1f, 10.1f - 10.0f},      // the rest up to the target
      {10.0f, 10.0f, 0.0f},               // at the target
      {10.0f, 9.75f, -0.25f},             // slowing within the greatest decrease
      {10.0f, 2.0f, k_decrease},          // slowing at most by it
      {0.25f, 0.0f, -0.25f},              // down to a stop
  };
  for (const row& r : rows) {
    plant_car(r.pace, r.target);
    car_speed_step(k_car);
    const float pace = r.pace + r.change;
    EXPECT_EQ(peek_f32(k_car + k_car_acceleration), r.change) << r.pace << " " << r.target;
    EXPECT_EQ(peek_f32(k_car + k_car_pace), pace);
    EXPECT_EQ(peek_f32(k_car + k_car_prev_pace), r.pace);
    EXPECT_EQ(int32_t(peek32(k_car + k_car_speed)), int32_t(std::nearbyint(pace * k_to_speed)));
  }
}

TEST_F(RaceCarsSpeed, PaceNeverGoesBelowZero) {
  plant_car(0.125f, -5.0f);
  car_speed_step(k_car);
  EXPECT_EQ(peek_f32(k_car + k_car_acceleration), k_decrease);
  EXPECT_EQ(peek32(k_car + k_car_pace), 0u);  // the image's zero, +0.0
  EXPECT_EQ(peek32(k_car + k_car_speed), 0u);
}

TEST_F(RaceCarsSpeed, IntegerSpeedRoundsToEvenAndTurnsTheWheels) {
  // Pace 2.5 x 1.0 lies halfway: the even 2.
  plant_f32(k_speed_scale, 1.0f);
  plant_car(2.5f, 2.5f);
  kt_ctx.r[12] = k_car;
  car_speed_step_abi();
  EXPECT_EQ(peek32(k_car + k_car_speed), 2u);
  const uint16_t before[4] = {0x0000, 0x1234, 0x8000, 0xFFFF};
  for (uint32_t w = 0; w < 4; w++) {
    EXPECT_EQ(peek16(k_car + k_car_wheel_roll + 2 * w), uint16_t(before[w] - 128)) << w;
  }
  EXPECT_EQ(kt_ctx.r[3], 0xFFFFu - 128);  // the last wheel's new angle
}

// ---- slowness ------------------------------------------------------------------------

TEST_F(RaceCars, SlownessIsTheShareBelowTheLaneSpeed) {
  constexpr uint32_t lanes = 0x214000;
  struct row {
    float lane;
    float pace;
    float slowness;
  };
  const row rows[] = {
      {40.0f, 30.0f, (40.0f - 30.0f) / 40.0f},
      {40.0f, 40.0f, 0.0f},
      {40.0f, 50.0f, 0.0f},
  };
  for (const row& r : rows) {
    plant_f32(lanes + 3 * 28 + 12, r.lane);
    car_record()
        .u32(k_car_lane_table, lanes)
        .u16(k_car_node_row, 3 * 28)
        .f32(k_car_pace, r.pace)
        .f32(k_car_slowness, 9.0f)
        .plant(k_car);
    car_slowness(k_car);
    EXPECT_EQ(peek_f32(k_car + k_car_slowness), r.slowness) << r.pace;
  }
}

// ---- routine pick --------------------------------------------------------------------

TEST_F(RaceCars, PickStateGivesLinkedSlotsTheRoadFollowing) {
  struct row {
    uint8_t slot;
    uint32_t mask;
    uint32_t routine;
    uint32_t result;
  };
  const row rows[] = {
      {0, 0x00000001, k_linked_routine, 0x00000001},
      {3, 0x00000008, k_linked_routine, 0x00000001},
      {3, 0x0000000C, k_linked_routine, 0x00000001},
      {2, 0x0000000C, k_linked_routine, 0x00000003},
      {4, 0x0000000C, k_rival_routine, 0x00000000},
      {31, 0x80000000, k_linked_routine, 0x00000001},
      {0x21, 0xFFFFFFFF, k_rival_routine, 0},  // bit 0x20: never linked
      {0x41, 0x00000002, k_linked_routine, 0x00000001},  // the shift's low five bits
  };
  for (const row& r : rows) {
    plant32(k_link_mask, r.mask);
    car_record().u8(k_car_grid_slot, r.slot).u32(k_car_state_routine, 0xDEAD).plant(k_car);
    kt_ctx.r[12] = k_car;
    car_pick_state_abi();
    EXPECT_EQ(peek32(k_car + k_car_state_routine), r.routine) << int(r.slot);
    EXPECT_EQ(kt_ctx.r[3], r.result) << int(r.slot);
  }
}

// ---- checkpoints ---------------------------------------------------------------------

TEST_F(RaceCars, CheckpointResetSetsOneBitPerCheckpoint) {
  struct row {
    uint32_t count;
    uint32_t all;
  };
  const row rows[] = {
      {0, 0}, {1, 0x80000000}, {3, 0xE0000000}, {32, 0xFFFFFFFF}, {40, 0xFFFFFFFF},
  };
  plant32(k_checkpoint_list_word, k_checkpoint_list);
  for (const row& r : rows) {
    plant32(k_checkpoint_list, r.count);
    plant32(k_passed, 0x1234);
    plant16(k_lap_bytes, 0x0305);
    plant32(k_all, 0x5555);
    checkpoints_reset_abi();
    EXPECT_EQ(peek32(k_passed), 0x80000000u);
    EXPECT_EQ(peek16(k_lap_bytes), 0u);
    EXPECT_EQ(peek32(k_all), r.all) << r.count;
  }
}

// ---- path watch (least form) ---------------------------------------------------------

TEST_F(RaceCars, PathWatchCountsLineCrossingsBothWays) {
  struct row {
    uint16_t before;
    uint16_t now;
    uint8_t lap;
    uint8_t lap_after;
  };
  const row rows[] = {
      {10, 12, 1, 1},
      {99, 1, 1, 2},    // forward over the line
      {1, 99, 2, 1},    // back over it
      {0, 99, 0, 0xFF},  // backing over the line before the first lap
      {10, 60, 1, 1},   // exactly half the course: a move within the lap
      {50, 50, 3, 3},
  };
  plant32(k_course_length_word, 100);
  for (const row& r : rows) {
    car_record()
        .u16(k_car_prev_path_node, r.before)
        .u16(k_car_path_node, r.now)
        .u8(k_car_lap, r.lap)
        .plant(k_car);
    car_watch_path(k_car);
    EXPECT_EQ(peek16(k_car + k_car_prev_path_node), r.now);
    EXPECT_EQ(peek8(k_car + k_car_lap), r.lap_after) << r.before << "->" << r.now;
  }
  EXPECT_EQ(race_car_record().path_watches, 6u);
}

// ---- lying on the ground -------------------------------------------------------------

// A quad rising along -z: corners 0..2 at (0, 0, 0), (4, 0, 0), (4, 1, -4).
TEST_F(RaceCars, LieOnGroundTakesPitchAndRollFromTheTurnedNormal) {
  plant32(k_quads_word, k_quads);
  const uint32_t quad = k_quads + 64 * 2;
  const float corner[3][3] = {{0, 0, 0}, {4, 0, 0}, {4, 1, -4}};
  for (uint32_t k = 0; k < 3; k++) {
    plant_f32(quad + 8 * k, corner[k][0]);
    plant_f32(quad + 32 + 4 * k, corner[k][1]);
    plant_f32(quad + 8 * k + 4, corner[k][2]);
  }
  // (p1 - p2) x (p1 - p0) = (0, -1, 4) x (4, 0, 0) = (0, 16, 4).
  car_record().u32(k_car_ground_polygon, 2).s16(k_car_yaw, 0).plant(k_car);
  const car_normal n = car_ground_normal(k_car);
  EXPECT_EQ(n.x, 0.0);
  EXPECT_EQ(n.y, 16.0);
  EXPECT_EQ(n.z, 4.0);

  mtx_identity();
  mtx_translate(1.0, 2.0, 3.0);
  const mtx_saved before = mtx_save();
  kt_ctx.r[12] = k_car;
  car_lie_on_ground_abi();
  EXPECT_EQ(int16_t(peek16(k_car + k_car_pitch)), int16_t(vorn_atan2(4.0, 16.0, 0)));
  EXPECT_EQ(peek16(k_car + k_car_roll), 0u);
  EXPECT_EQ(kt_ctx.f[18], 16.0);
  const mtx_saved after = mtx_save();
  for (int i = 0; i < k_mtx_values; i++) EXPECT_EQ(after.values[i], before.values[i]) << i;

  // A quarter turn of the heading brings the slope across the car: roll.
  car_record().u32(k_car_ground_polygon, 2).s16(k_car_yaw, 0x4000).plant(k_car);
  car_normal turned{};
  car_ground_normal_turned(k_car, &turned);
  EXPECT_NEAR(turned.y, 16.0, 1e-5);
  EXPECT_NEAR(std::fabs(turned.x), 4.0, 1e-5);
  EXPECT_NEAR(turned.z, 0.0, 1e-5);
  car_lie_on_ground(k_car);
  EXPECT_NEAR(std::abs(int16_t(peek16(k_car + k_car_roll))), vorn_atan2(4.0, 16.0, 0), 1);
  EXPECT_NEAR(int16_t(peek16(k_car + k_car_pitch)), 0, 1);
}

}  // namespace
