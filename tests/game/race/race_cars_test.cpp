// A car's race bookkeeping: distance and its steady form, node and laps from
// the road polygon, the speed step, the routine pick, the checkpoint reset
// and the car lying on the ground.
#include "game/race/race_cars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "game/cars/pit.h"
#include "game/race/race_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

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
  // Speed 0 turns no wheel.
  EXPECT_EQ(peek16(k_car + k_car_wheel_roll + 2), 0x1234);
  EXPECT_EQ(peek16(k_car + k_car_wheel_roll + 6), 0xFFFF);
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
      {0x21, 0xFFFFFFFF, k_rival_routine, 0},  // from slot 32 on: never linked
      {0x40, 0x00000001, k_rival_routine, 0},  // not bit 0 again by a 5-bit shift
      {0x41, 0x00000002, k_rival_routine, 0},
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

// ---- path watch ----------------------------------------------------------------------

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
  plant32(k_checkpoint_list_word, k_checkpoint_list);
  plant32(k_checkpoint_list, 1);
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
}

// ---- laps and checkpoints ------------------------------------------------------------

// A course of 100 nodes (half 50), three laps to run, a player car walked
// node by node through car_watch_path, one call a field.
class RaceLaps : public RaceCars {
 protected:
  void SetUp() override {
    RaceCars::SetUp();
    plant32(k_course_length_word, 100);
    kt_test::plant8(k_race_laps, 3);
    plant32(k_race_fields, 1000);
  }
  // The checkpoint list: n, then the nodes of checkpoints n - 1 down to 1.
  static void plant_checkpoints(const std::vector<uint32_t>& nodes) {
    plant32(k_checkpoint_list_word, k_checkpoint_list);
    plant32(k_checkpoint_list, uint32_t(nodes.size() + 1));
    uint32_t j = 1;
    for (uint32_t node : nodes) plant32(k_checkpoint_list + 4 * j++, node);
    checkpoints_reset();
  }
};

// The path watch's cases, each a walk from a starting node and noted node:
// what the lap counter, the completed laps, the passed mask, the noted
// node, the events and the lap-watch word are after it.
TEST_F(RaceLaps, PathWatchCountsLapsAndCheckpointsByTheRules) {
  struct row {
    const char* name;
    std::vector<uint32_t> checkpoints;
    uint16_t start, noted;
    std::vector<uint16_t> walk;
    uint8_t lap_counter, laps_done;
    uint32_t passed;
    uint16_t noted_after;
    uint8_t events;
    uint32_t lap_watch;
  };
  const std::vector<row> rows = {
      {"n = 1: a forward crossing with the noted node past half counts", {}, 95, 95, {99, 2},
       1, 1, 0x80000000, 0, 1, 0},
      {"a crossing with the noted node below half counts no lap", {}, 95, 45, {99, 2},
       1, 0, 0x80000000, 45, 0, 0},
      {"a backward crossing first lowers the lap counter", {}, 1, 0, {98},
       0xFF, 0, 0x80000000, 0, 0, 0},
      {"a lap on a backward crossing sets the lap-watch word", {}, 2, 60, {98},
       0xFF, 1, 0x80000000, 0, 1, 1},
      {"steps of 6 note every node", {}, 40, 40, {46, 52, 58, 64, 70, 76, 82, 88, 94, 99, 3},
       1, 1, 0x80000000, 0, 1, 0},
      {"a 7-node skip leaves the noted node behind: no lap", {}, 40, 40,
       {47, 53, 59, 65, 71, 77, 83, 89, 95, 99, 3}, 1, 0, 0x80000000, 40, 0, 0},
      {"the half-lap node is noted after a skip", {}, 10, 10, {50, 99, 3},
       1, 1, 0x80000000, 0, 1, 0},
      {"two checkpoints in one field: the first in list order", {30, 20}, 15, 15, {35},
       0, 0, 0xA0000000, 15, 1, 0},
      {"a move that spans the first again still stops there", {30, 20}, 15, 15, {35, 19},
       0, 0, 0xA0000000, 19, 1, 0},
      {"the other counts when a later move spans it alone", {30, 20}, 15, 15, {35, 29, 19},
       0, 0, 0xE0000000, 19, 2, 0},
      {"a checkpoint on the old node counts, moving backwards too", {30, 20}, 20, 20, {18},
       0, 0, 0xC0000000, 20, 1, 0},
      {"a missing checkpoint keeps the lap from counting", {30, 20}, 25, 25,
       {31, 37, 43, 49, 55, 61, 67, 73, 79, 85, 91, 97, 2}, 1, 0, 0xA0000000, 97, 1, 0},
      {"with every checkpoint passed the line opens the next lap", {30, 20}, 15, 15,
       {21, 27, 33, 39, 45, 51, 57, 63, 69, 75, 81, 87, 93, 99, 2}, 1, 1, 0x80000000, 0, 3, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    kt_test::reset_board();
    kt_test::program_window().install();
    plant32(k_course_length_word, 100);
    kt_test::plant8(k_race_laps, 3);
    plant_checkpoints(r.checkpoints);
    car_record()
        .u16(k_car_path_node, r.start)
        .u16(k_car_prev_path_node, r.start)
        .u16(k_car_checkpoint_node, r.noted)
        .plant(k_car);
    for (uint16_t node : r.walk) {
      kt_test::plant16(k_car + k_car_path_node, node);
      car_watch_path(k_car);
    }
    EXPECT_EQ(peek8(k_car + k_car_lap), r.lap_counter);
    EXPECT_EQ(peek8(k_laps_completed), r.laps_done);
    EXPECT_EQ(peek8(k_car + k_car_lap_shown), r.laps_done);
    EXPECT_EQ(peek32(k_checkpoints_passed), r.passed);
    EXPECT_EQ(peek16(k_car + k_car_checkpoint_node), r.noted_after);
    EXPECT_EQ(peek8(k_car + k_car_checkpoint_events), r.events);
    EXPECT_EQ((peek32(k_car + k_car_flags) & k_car_flag_checkpoint_note) != 0, r.events != 0);
    EXPECT_EQ(peek32(k_race_start_cleared), r.lap_watch);
  }
}

// A car that backs over the line before its first forward crossing has a
// negative distance.
TEST_F(RaceLaps, BackingOverTheLineFirstGivesANegativeDistance) {
  plant_checkpoints({});
  car_record().u16(k_car_path_node, 1).u16(k_car_prev_path_node, 1).plant(k_car);
  kt_test::plant16(k_car + k_car_path_node, 98);
  car_watch_path(k_car);
  car_set_distance(k_car);
  EXPECT_EQ(int32_t(peek32(k_car + k_car_race_distance)), -100 + 98);
}

// The last-noted-node rule on its own, through its adapter: node in r3,
// course length in r4, the old noted node back in r3.
TEST_F(RaceLaps, NoteNodeReachedAdapterTakesNodeAndLength) {
  struct row {
    uint16_t noted, node;
    uint32_t length;
    uint16_t after;
  } rows[] = {
      {10, 16, 100, 16}, {10, 17, 100, 10}, {10, 50, 100, 50},
      {10, 51, 101, 10},  // half of 101 is 50
      {10, 9, 100, 10},   // backwards: node - noted wraps above 6
      {10, 10, 100, 10},
  };
  for (const row& r : rows) {
    car_record().u16(k_car_checkpoint_node, r.noted).plant(k_car);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[3] = r.node;
    kt_ctx.r[4] = r.length;
    car_note_node_reached_abi();
    EXPECT_EQ(kt_ctx.r[3], r.noted) << r.node;
    EXPECT_EQ(peek16(k_car + k_car_checkpoint_node), r.after) << r.node;
  }
}

// checkpoint_passed by k and the masks: a new bit is an event, a bit
// already set is nothing, k of 32 or more sets no bit but is an event, and
// the line on the last lap counts the lap without opening another.
TEST_F(RaceLaps, CheckpointPassedByItsNumberAndTheMasks) {
  struct row {
    const char* name;
    uint32_t k, passed, all;
    uint8_t laps_done;
    uint32_t passed_after;
    uint8_t laps_after, events;
  } rows[] = {
      {"a new checkpoint", 3, 0x80000000, 0xF0000000, 0, 0x90000000, 0, 1},
      {"a checkpoint passed already", 3, 0x90000000, 0xF0000000, 0, 0x90000000, 0, 0},
      {"k of 32", 32, 0x80000000, 0xF0000000, 0, 0x80000000, 0, 1},
      {"the line with a checkpoint missing, its bit set", 0, 0x80000000, 0xC0000000, 0,
       0x80000000, 0, 0},
      {"the line with its bit clear", 0, 0x40000000, 0xC0000000, 0, 0xC0000000, 0, 1},
      {"the line with every checkpoint: a lap, the next opened", 0, 0xC0000000, 0xC0000000, 1,
       0x80000000, 2, 1},
      {"the line on the last lap: the mask stays full", 0, 0xC0000000, 0xC0000000, 2, 0xC0000000,
       3, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plant32(k_checkpoints_passed, r.passed);
    plant32(k_checkpoints_all, r.all);
    kt_test::plant8(k_laps_completed, r.laps_done);
    car_record().u8(k_car_lap, 7).plant(k_car);
    checkpoint_passed(k_car, r.k);
    EXPECT_EQ(peek32(k_checkpoints_passed), r.passed_after);
    EXPECT_EQ(peek8(k_laps_completed), r.laps_after);
    EXPECT_EQ(peek8(k_car + k_car_checkpoint_events), r.events);
    if (r.laps_after != r.laps_done) {
      EXPECT_EQ(peek8(k_car + k_car_lap_shown), r.laps_after);
      EXPECT_EQ(peek8(k_last_lap_counter), 7u);
    }
  }
}

// A counted lap: its time, the best lap by time then by line fraction
// (the car's fraction +224 before the lap stands for it: the car has no
// speed, so the new fraction is 0), the race-over word on the last lap and
// the final-lap cue on the one before.
TEST_F(RaceLaps, LapDoneKeepsTheBestLapByTimeThenFraction) {
  struct row {
    const char* name;
    uint8_t lap;
    uint32_t start;  // race field counter at the lap's start (the counter is 100000)
    uint16_t best;
    float best_fraction, fraction;
    uint16_t best_after, last_after;
    float best_fraction_after;
    uint32_t race_over;
    uint8_t cue;
  } rows[] = {
      {"no best yet", 1, 99500, 0, 0.0f, 0.5f, 500, 500, 0.5f, 0, 0},
      {"a shorter lap", 1, 99500, 600, 0.1f, 0.5f, 500, 500, 0.5f, 0, 0},
      {"a longer lap", 1, 99500, 400, 0.1f, 0.5f, 400, 500, 0.1f, 0, 0},
      {"an equal time with a smaller fraction", 1, 99500, 500, 0.5f, 0.25f, 500, 500, 0.25f, 0,
       0},
      {"an equal time with a larger fraction", 1, 99500, 500, 0.5f, 0.75f, 500, 500, 0.5f, 0, 0},
      {"a lap of 65,541 fields against a best of 10", 1, 100000 - 65541, 10, 0.1f, 0.0f, 10, 5,
       0.1f, 0, 0},
      {"the lap before the last: the final-lap cue", 2, 99500, 0, 0.0f, 0.5f, 500, 500, 0.5f, 0,
       0x20},
      {"the last lap: the race is over", 3, 99500, 0, 0.0f, 0.5f, 500, 500, 0.5f, 0xFFFFFFFF, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plant32(k_race_fields, 100000);
    plant32(k_race_over, 0);
    kt_test::plant8(k_race_cue_flags, 0);
    car_record()
        .u8(k_car_lap_shown, r.lap)
        .u32(k_car_lap_start, r.start)
        .u16(k_car_best_lap, r.best)
        .f32(k_car_line_fraction, r.best_fraction)
        .f32(k_car_race_fraction, r.fraction)
        .plant(k_car);
    car_lap_done(k_car);
    EXPECT_EQ(peek16(k_car + k_car_best_lap), r.best_after);
    EXPECT_EQ(peek16(k_car + k_car_last_lap), r.last_after);
    EXPECT_EQ(peek_f32(k_car + k_car_line_fraction), r.best_fraction_after);
    EXPECT_EQ(peek32(k_car + k_car_lap_start), 100000u);
    EXPECT_EQ(peek32(k_lap_times + 4 * r.lap), 100000 - r.start);
    EXPECT_EQ(peek32(k_display_count_b), 114u);
    EXPECT_EQ(peek32(k_race_over), r.race_over);
    EXPECT_EQ(peek8(k_race_cue_flags), r.cue);
  }
}

// The extension time: only in the race state and only for a pending event,
// the list consumed in order, the course's bonus once the lap-watch word is
// set.
TEST_F(RaceLaps, CheckpointTimePaysPendingEventsInTheRaceState) {
  constexpr uint32_t k_extensions = 0x214000;
  plant32(k_course_time_table_word, k_extensions);
  plant32(k_extensions + 4, 300);
  plant32(k_extensions + 8, 200);
  kt_test::plant8(k_course, 2);
  plant32(k_word_1051A0, 1);
  kt_test::plant16(k_checkpoint_bonus + 4 * 2 + 2, uint16_t(-40));
  struct row {
    const char* name;
    uint8_t state;
    uint32_t flags;
    uint8_t paid;
    uint32_t lap_watch;
    int32_t clock_after;
    uint8_t paid_after;
    bool pending_after;
  } rows[] = {
      {"the first event", 21, k_car_flag_checkpoint_note, 0, 0, 1300, 1, false},
      {"the second event", 21, k_car_flag_checkpoint_note, 1, 0, 1200, 2, false},
      {"with the lap-watch word: the bonus, signed", 21, k_car_flag_checkpoint_note, 1, 1, 1160,
       2, false},
      {"nothing pending", 21, 0, 0, 1, 1000, 0, false},
      {"a demo keeps the event pending", 5, k_car_flag_checkpoint_note, 0, 0, 1000, 0, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    kt_test::plant8(k_game_state, r.state);
    plant32(k_race_clock, 1000);
    plant32(k_display_count_a, 0);
    plant32(k_race_start_cleared, r.lap_watch);
    car_record().u32(k_car_flags, r.flags | k_car_flag_active).u8(k_car_checkpoints, r.paid)
        .plant(k_car);
    car_checkpoint_time(k_car);
    EXPECT_EQ(int32_t(peek32(k_race_clock)), r.clock_after);
    EXPECT_EQ(peek8(k_car + k_car_checkpoints), r.paid_after);
    EXPECT_EQ((peek32(k_car + k_car_flags) & k_car_flag_checkpoint_note) != 0, r.pending_after);
    EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_active, k_car_flag_active);
    EXPECT_EQ(peek32(k_display_count_a), r.paid_after != r.paid ? 114u : 0u);
  }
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
