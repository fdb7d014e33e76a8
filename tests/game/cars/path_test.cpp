// The course path on a synthetic ring: row steps and their wraps, the node
// from the road quad, the lane index past row N, the travel and facing
// senses, follow_path's step count and its heading and height steps, and
// the steering word from hints and from the shared history.
#include "game/cars/path.h"

#include <cmath>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/course/course_services.h"
#include "game/system/trig.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::course_builder;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_target_rows = 0x240000;  // a lane table of the test's own
constexpr uint32_t k_rows = 100;
constexpr float k_radius = 300.0f;

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
int16_t peek_s16(uint32_t address) { return int16_t(peek16(address)); }

class CarsPath : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    ring_ = course_builder::ring(k_rows, k_radius, 12, 0);
    ASSERT_TRUE(ring_.plant());
    path_steer_history_reset();
  }

  // The centre row r's point.
  double row_x(uint32_t r) const { return peek_f(ring_.row_address(int32_t(r))); }
  double row_z(uint32_t r) const { return peek_f(ring_.row_address(int32_t(r)) + 8); }

  // A car at (x, z) on row offset `row` x 28 of the centre lane.
  void plant_car(double x, double z, uint32_t row, uint32_t flags = 0) const {
    kt_test::car_record()
        .u32(k_car_flags, flags)
        .f32(k_car_x, float(x))
        .f32(k_car_z, float(z))
        .u16(k_car_node_row, uint16_t(row * k_path_row_size))
        .u32(k_car_lane_table, ring_.centre_rows())
        .plant(k_car);
  }
  // The point a fraction t of the way from centre row a to row b.
  void between(uint32_t a, uint32_t b, double t, double* x, double* z) const {
    *x = row_x(a) + t * (row_x(b) - row_x(a));
    *z = row_z(a) + t * (row_z(b) - row_z(a));
  }

  course_builder ring_ = course_builder::ring(k_rows, k_radius, 12, 0);
};

// ---- row steps ---------------------------------------------------------------

TEST_F(CarsPath, ForwardPassAtRowNWrapsToZeroAndBackwardPassAtZeroToN) {
  double x, z;
  // Just beyond row N (the line, where row 0 lies) toward row 1.
  between(0, 1, 0.1, &x, &z);
  plant_car(x, z, k_rows);
  bool passed = false;
  EXPECT_EQ(car_path_advance(k_car, &passed), ring_.centre_rows() + k_rows * k_path_row_size);
  EXPECT_TRUE(passed);
  EXPECT_EQ(peek16(k_car + k_car_node_row), 0u);
  EXPECT_EQ(peek32(k_car + k_car_road_polygon), 0u);  // row N's quad (row 0's)

  // Just behind row 0, a car going against the path steps back to row N.
  between(k_rows - 1, 0, 0.9, &x, &z);
  plant_car(x, z, 0);
  EXPECT_EQ(car_path_retreat(k_car, &passed), ring_.centre_rows() + k_rows * k_path_row_size);
  EXPECT_TRUE(passed);
  EXPECT_EQ(peek16(k_car + k_car_node_row), k_rows * k_path_row_size);
}

TEST_F(CarsPath, RowStepsHoldBeforeTheRowPoint) {
  double x, z;
  between(10, 11, 0.5, &x, &z);
  plant_car(x, z, 11);
  bool passed = true;
  EXPECT_EQ(car_path_advance(k_car, &passed), ring_.centre_rows() + 11 * k_path_row_size);
  EXPECT_FALSE(passed);
  EXPECT_EQ(peek16(k_car + k_car_node_row), 11 * k_path_row_size);
  EXPECT_EQ(peek32(k_car + k_car_road_polygon), 11u);
  // Backwards from row 11 the car is still ahead of row 10.
  EXPECT_EQ(car_path_retreat(k_car, &passed), ring_.centre_rows() + 10 * k_path_row_size);
  EXPECT_FALSE(passed);
  EXPECT_EQ(peek16(k_car + k_car_node_row), 11 * k_path_row_size);
  // From row 12 it is behind row 11: the step back, +48 the old row's quad.
  plant16(k_car + k_car_node_row, 12 * k_path_row_size);
  car_path_retreat(k_car, &passed);
  EXPECT_TRUE(passed);
  EXPECT_EQ(peek16(k_car + k_car_node_row), 11 * k_path_row_size);
  EXPECT_EQ(peek32(k_car + k_car_road_polygon), 12u);
}

TEST_F(CarsPath, StandingOnARowPointTakesTheDefaultAngle) {
  plant_car(row_x(20), row_z(20), 20);
  const uint32_t p = ring_.row_address(20), q = ring_.row_address(21);
  const int32_t s = vorn_atan2(float(peek_f(p) - peek_f(q)), float(peek_f(p + 8) - peek_f(q + 8)), 0);
  bool passed = true;
  car_path_advance_from(k_car, uint32_t(s), &passed);  // h = s: not passed
  EXPECT_FALSE(passed);
  car_path_advance_from(k_car, uint32_t(s + 0x8000), &passed);  // h = s + half a turn
  EXPECT_TRUE(passed);
  EXPECT_EQ(peek16(k_car + k_car_node_row), 21 * k_path_row_size);
}

TEST_F(CarsPath, TrackNodeFollowsTheRoadQuad) {
  double x, z;
  between(30, 31, 0.5, &x, &z);
  plant_car(x, z, 5);
  plant16(k_car + k_car_path_node, 30);
  plant32(k_car + k_car_road_polygon, 31);
  plant16(k_car + k_car_surface_mask, 0x0002);  // every wheel on road polygons
  EXPECT_FALSE(car_track_node(k_car));
  EXPECT_EQ(peek16(k_car + k_car_node_row), 30 * k_path_row_size);
  EXPECT_EQ(peek16(k_car + k_car_prev_path_node), 30u);
  EXPECT_EQ(peek16(k_car + k_car_path_node), 31u);  // quad 31's node

  // Off the road the row step decides, and it sets +48 from the row.
  plant16(k_car + k_car_surface_mask, 0x0012);
  plant16(k_car + k_car_node_row, 30 * k_path_row_size);
  EXPECT_FALSE(car_track_node(k_car));
  EXPECT_EQ(peek16(k_car + k_car_node_row), 31 * k_path_row_size);
  EXPECT_EQ(peek16(k_car + k_car_path_node), 30u);
  plant32(k_car + k_car_flags, k_car_flag_against_path);
  EXPECT_TRUE(car_track_node(k_car));
}

// ---- lane points -------------------------------------------------------------

TEST_F(CarsPath, LaneIndexWrapsPastRowN) {
  plant_car(0, 0, 99);
  EXPECT_EQ(path_lane_index(k_car, 3), 2u);  // 102 - 100
  EXPECT_EQ(path_lane_point(k_car, 2, 3), ring_.lane_points(2) + 2 * k_lane_point_size);
  plant16(k_car + k_car_node_row, 97 * k_path_row_size);
  EXPECT_EQ(path_lane_index(k_car, 3), 100u);  // row N itself is kept
}

// ---- senses ------------------------------------------------------------------

TEST_F(CarsPath, FacingSenseSplitsAtAQuarterTurn) {
  struct facing {
    int16_t travel, road;
    bool against;
  };
  for (const facing& c : {facing{0, 0, false}, facing{0x3FFF, 0, false}, facing{0x4000, 0, true},
                          facing{-0x4000, 0, false}, facing{-0x4001, 0, true},
                          facing{0x1000, -0x3000, true}}) {
    plant_car(0, 0, 0, c.against ? 0 : k_car_flag_backwards);  // the other sense first
    plant16(k_car + k_car_travel_dir, uint16_t(c.travel));
    plant16(k_car + k_car_road_dir, uint16_t(c.road));
    EXPECT_EQ(car_aim_sense(k_car), c.road - 0x4000);
    EXPECT_EQ((peek32(k_car) & k_car_flag_backwards) != 0, c.against) << c.travel << " " << c.road;
  }
}

TEST_F(CarsPath, TravelSenseTakesTheCallersR3WhenTheMoveHasNoDirection) {
  // A NaN position gives the move no direction: the default angle decides.
  // 0x1DEBC (the player field's r3) is -0x2144 as an angle: against a road
  // heading of 0x3000, while the default 0 is with it.
  plant_car(std::nan(""), 0, 0);
  plant16(k_car + k_car_road_dir, 0x3000);
  kt_ctx.r[12] = k_car;
  kt_ctx.r[3] = k_heading_sense_r3;
  car_heading_sense_abi();
  EXPECT_TRUE(peek32(k_car) & k_car_flag_against_path);
  EXPECT_TRUE(std::isnan(peek_f(k_car + k_car_prev_x)));
  plant_f(k_car + k_car_prev_x, 0);
  car_heading_sense(k_car, 0);
  EXPECT_FALSE(peek32(k_car) & k_car_flag_against_path);

  // Unmoved: the yaw; moved: the heading of the move.
  plant_car(5, 5, 0);
  plant_f(k_car + k_car_prev_x, 5);
  plant_f(k_car + k_car_prev_z, 5);
  plant16(k_car + k_car_yaw, 0x8000);
  plant16(k_car + k_car_road_dir, 0);
  car_heading_sense(k_car);
  EXPECT_TRUE(peek32(k_car) & k_car_flag_against_path);
  plant_f(k_car + k_car_z, 4);  // moved toward -z: heading 0
  car_heading_sense(k_car);
  EXPECT_FALSE(peek32(k_car) & k_car_flag_against_path);
  EXPECT_EQ(peek_f(k_car + k_car_prev_z), 4.0);
}

// ---- follow_path -------------------------------------------------------------

class CarsFollowPath : public CarsPath {
 protected:
  static constexpr float k_divisor = 8.0f;  // K(0x60AF4)
  // A car behind row 40 going along the path, its lane table the test's own
  // whose row 41 lies `d` ahead in -z and 3 above, with heading h / 4.
  void plant_follow(double d, uint16_t travel = 0, uint16_t heading4 = 0) {
    double x, z;
    between(39, 40, 0.5, &x, &z);
    x = std::round(x);  // whole numbers: the target's distance is exact
    z = std::round(z);
    plant_car(x, z, 40);
    plant32(k_car + k_car_lane_table, k_target_rows);
    plant16(k_car + k_car_travel_dir, travel);
    plant_f(k_car + k_car_y, 1);
    plant_f(k_car + k_car_pace, 2);
    plant_f(k_car + k_car_speed_factor, 1);
    const uint32_t t = k_target_rows + 41 * k_path_row_size;
    plant_f(t, x);
    plant_f(t + 4, 4);
    plant_f(t + 8, z - d);
    plant_f(t + 12, 0.5f);
    plant16(t + k_path_row_heading, heading4);
    plant_f(k_path_step_scale_word, 1);
    plant_f(k_slow_approach_k, k_divisor);
    x_ = float(x);
    z_ = float(z);
  }
  float x_ = 0, z_ = 0;
};

TEST_F(CarsFollowPath, StepsAreTheDistanceOverTheStepRoundedToEven) {
  ASSERT_EQ(vorn_sqrtf(441.0f), 21.0f);
  ASSERT_EQ(vorn_sqrtf(529.0f), 23.0f);
  struct steps {
    double d;
    int32_t n, used;
  };
  for (const steps& c : {steps{4.8, 2, 4}, steps{21, 10, 10}, steps{23, 12, 12}}) {
    plant_follow(c.d);
    EXPECT_EQ(car_follow_path(k_car), c.n) << c.d;
    const double q = c.used == 4 ? double(k_divisor) : double(float(float(vorn_sqrtf(float(float(c.d) * float(c.d)))) / 2.0f));
    EXPECT_EQ(peek_f(k_car + k_car_y), double(float(1.0f + float(3.0f / float(q))))) << c.d;
    EXPECT_EQ(peek_f(k_car + k_car_target_speed), 0.5);
    // Straight ahead: heading 0, a step of 2 in -z.
    EXPECT_EQ(peek_s16(k_car + k_car_travel_dir), 0);
    EXPECT_EQ(peek_f(k_car + k_car_x), double(x_));
    EXPECT_EQ(peek_f(k_car + k_car_z), double(float(z_ - 2.0f)));
    EXPECT_EQ(peek_f(k_car + k_car_vz), -2.0);
  }
}

TEST_F(CarsFollowPath, HeadingDifferencesWrapBeforeTheySplit) {
  struct split {
    uint16_t travel;
    int16_t dh;
  };
  // The target's heading is 0: 0 - 0x8001 = 0x7FFF and 0 - 0x7FFF = -0x7FFF.
  for (const split& c : {split{0x8001, 0x1FFF}, split{0x7FFF, -0x1FFF}}) {
    plant_follow(4.8, c.travel);
    EXPECT_EQ(car_follow_path(k_car), 2);
    EXPECT_EQ(peek_s16(k_car + k_car_turn_rate), c.dh);
    const int16_t heading = int16_t(uint16_t(c.travel + uint16_t(c.dh)));
    EXPECT_EQ(peek_s16(k_car + k_car_travel_dir), heading);
    float s, co;
    vorn_sincos(uint16_t(heading), &s, &co);
    EXPECT_EQ(peek_f(k_car + k_car_x), double(float(x_ - float(s * 2.0f))));
    EXPECT_EQ(peek_f(k_car + k_car_z), double(float(z_ - float(co * 2.0f))));
    // The yaw moves toward four times the row's heading word, wrapped.
    EXPECT_EQ(peek_s16(k_car + k_car_rear_slip), int16_t(uint16_t(0 - uint16_t(heading))));
  }
  // Yaw: 4 x 0x2000 = 0x8000 from a yaw of 0 wraps to -0x8000: -0x2000 a step.
  plant_follow(4.8, 0, 0x2000);
  car_follow_path(k_car);
  EXPECT_EQ(peek_s16(k_car + k_car_yaw), -0x2000);
  EXPECT_EQ(peek_s16(k_car + k_car_rear_slip), -0x2000);
}

TEST_F(CarsFollowPath, AfterTheGoalTheTurnIsClampedWhileTheFinishRuns) {
  struct clamp {
    uint8_t state;
    int32_t timer;
    uint32_t flags;
    int16_t dh;
  };
  // 0x4000 over 4 steps is 0x1000, clamped to 48 only in state 23 with the
  // timer above 162 and the car facing along the path.
  for (const clamp& c : {clamp{23, 163, 0, 48}, clamp{23, 162, 0, 0x1000}, clamp{22, 200, 0, 0x1000},
                         clamp{23, 200, k_car_flag_backwards, 0}}) {
    plant_follow(4.8, 0xC000);
    plant32(k_car + k_car_state_routine, k_fn_car_pit_out_field);
    plant32(k_car + k_car_flags, c.flags);
    plant8(k_state_running, c.state);
    plant32(k_state_timer, uint32_t(c.timer));
    if (c.flags) {
      // Facing against the path the target is the row before: plant it too.
      const uint32_t t = k_target_rows + 39 * k_path_row_size;
      for (uint32_t w = 0; w < 7; w++) plant32(t + 4 * w, peek32(t + 2 * k_path_row_size + 4 * w));
    }
    car_follow_path(k_car);
    if (c.flags == 0) {
      EXPECT_EQ(peek_s16(k_car + k_car_turn_rate), c.dh) << int(c.state) << " " << c.timer;
    }
    else EXPECT_EQ(peek_s16(k_car + k_car_turn_rate), 0x1000);
  }
}

TEST_F(CarsFollowPath, AutodriveStepsProbesAndBooksTheCar) {
  kt_test::plant_ground_constants(-777.0f, 1.0e6f);
  plant_follow(21);
  // A bump request the motion choice clears, and the player's sound hold
  // that the motion update counts down.
  plant32(k_car + k_car_flags, k_car_flag_rotation_valid | k_car_flag_knocked);
  plant8(k_racer_index, 3);
  plant8(k_car + k_car_grid_slot, 3);
  plant32(k_crash_sound_hold, 9);
  EXPECT_EQ(car_autodrive(k_car), 3u);
  // On the ring's flat road: height 0, the quad under the car its polygon.
  EXPECT_EQ(peek_f(k_car + k_car_y), 0.0);
  EXPECT_EQ(peek32(k_car + k_car_road_polygon), peek32(k_car + k_car_ground_polygon));
  EXPECT_EQ(peek32(k_car + k_car_road_polygon), 39u);
  EXPECT_EQ(peek16(k_car + k_car_path_node), 39u);
  EXPECT_FALSE(peek32(k_car) & k_car_flag_rotation_valid);
  EXPECT_FALSE(peek32(k_car) & k_car_flag_knocked);
  EXPECT_EQ(peek32(k_crash_sound_hold), 8u);
}

// ---- steering ----------------------------------------------------------------

TEST_F(CarsPath, NoHintsConstantTurnDrivesTheWordToMinus2560) {
  double x, z;
  between(49, 50, 0.5, &x, &z);
  plant_car(x, z, 50);
  plant16(k_car + k_car_turn_rate, 10);
  for (int field = 0; field < 40; field++) EXPECT_EQ(car_steer_along_path(k_car), 0);
  EXPECT_EQ(int32_t(peek32(k_car + k_car_steering)), -2560);
  EXPECT_EQ(peek_s16(k_car + k_car_steer_angle), 320);
  EXPECT_EQ(peek32(k_steer_history), 0xF6F6F6F6u);  // shared by every car
  // The history's first field: only the newest byte, -10, of a mean of -3.
  path_steer_history_reset();
  plant32(k_car + k_car_steering, 0);
  car_steer_along_path(k_car);
  EXPECT_EQ(int32_t(peek32(k_car + k_car_steering)), (-3 * 256) >> 1);
}

TEST_F(CarsPath, HintFiveFromFilterZero) {
  double x, z;
  between(59, 60, 0.5, &x, &z);
  plant_car(x, z, 60);
  plant16(ring_.row_address(61) + k_path_row_hint, 5);  // the next row's hint
  plant8(k_frame_counter_low, 1);
  EXPECT_EQ(car_steer_along_path(k_car), 5);
  EXPECT_EQ(peek_s16(k_car + k_car_steer_angle), 5);
  EXPECT_EQ(int32_t(peek32(k_car + k_car_steering)), -16);
  EXPECT_FALSE(peek32(k_car) & k_car_flag_path_step);
  // Facing against the path the previous row's hint counts, negated; the
  // frame counter's low byte 0 marks the step.
  plant_car(x, z, 60, k_car_flag_backwards);
  plant16(ring_.row_address(59) + k_path_row_hint, 5);
  plant8(k_frame_counter_low, 0);
  EXPECT_EQ(car_steer_along_path(k_car), -5);
  EXPECT_EQ(peek_s16(k_car + k_car_steer_angle), -5);  // 0 + (-20 - 0) / 4
  EXPECT_EQ(int32_t(peek32(k_car + k_car_steering)), 24);  // -(-5 >> 1) x 8
  EXPECT_TRUE(peek32(k_car) & k_car_flag_path_step);
}

// ---- lane helpers ------------------------------------------------------------

TEST_F(CarsPath, ReleasedIsTheLinkMaskShiftedBySlot) {
  plant32(k_link_racer_mask, 0x0000000A);
  struct released {
    uint8_t slot;
    uint32_t value;
  };
  for (const released& c : {released{1, 5}, released{3, 1}, released{0x21, 0},
                            released{0x41, 5}}) {  // the shift's six bits: 0x41 is 1
    plant_car(0, 0, 0);
    plant8(k_car + k_car_grid_slot, c.slot);
    EXPECT_EQ(car_released(k_car), c.value) << int(c.slot);
  }
}

TEST_F(CarsPath, LaneStartPutsTheCarOnItsLanePointThreeRowsAhead) {
  plant8(k_start_bytes + k_start_lane_even + 8 * 2, 1);
  plant8(k_start_bytes + k_start_lane_even + 1 + 8 * 2, 3);
  plant8(k_course, 2);
  plant_f(k_lane_start_speed_k, 7.5f);
  plant_f(k_lane_start_factor_k, 0.25f);
  for (uint8_t slot : {4, 5}) {
    plant_car(0, 0, 98);
    plant8(k_car + k_car_grid_slot, slot);
    car_onto_lane(k_car);
    const uint32_t p = ring_.lane_points(slot & 1 ? 3 : 1) + k_lane_point_size * 1;  // 101 - 100
    EXPECT_EQ(peek32(k_car + k_car_x), peek32(p));
    EXPECT_EQ(peek32(k_car + k_car_z), peek32(p + 4));
    car_lane_speed(k_car);
    EXPECT_EQ(peek_f(k_car + k_car_pace), 7.5);
    EXPECT_EQ(peek_f(k_car + k_car_prev_pace), 7.5);
    EXPECT_EQ(peek_f(k_car + k_car_speed_factor), 0.25);
  }
}

TEST_F(CarsPath, SidesAreTheSignedDistancesAcrossTheLaneLines) {
  // On the centre row 70's point: 0 from lane 0, the lane offsets (12 x 0.5,
  // 12 x 0.25) from the others, lanes 1 and 2 opposite. The lines run along
  // the chords, half a row's turn off the radius: the offsets x cos(pi / N).
  plant_car(row_x(70), row_z(70), 70);
  car_path_sides(k_car);
  const double chord = std::cos(M_PI / k_rows);
  EXPECT_NEAR(peek_f(k_car + k_car_lane_offsets), 0.0, 1e-3);
  EXPECT_NEAR(std::fabs(peek_f(k_car + k_car_lane_offsets + 4)), 6.0 * chord, 1e-3);
  EXPECT_NEAR(peek_f(k_car + k_car_lane_offsets + 4), -peek_f(k_car + k_car_lane_offsets + 8), 1e-3);
  EXPECT_NEAR(std::fabs(peek_f(k_car + k_car_lane_offsets + 12)), 3.0 * chord, 1e-3);
}

TEST_F(CarsPath, RollOnMovesAlongTheTravelHeading) {
  plant_car(10, 20, 0);
  plant16(k_car + k_car_travel_dir, 0x4000);  // toward -x
  plant_f(k_car + k_car_pace, 3);
  car_roll_on(k_car);
  float s, c;
  vorn_sincos(0x4000, &s, &c);
  EXPECT_EQ(peek_f(k_car + k_car_x), double(float(10.0f - float(s * 3.0f))));
  EXPECT_EQ(peek_f(k_car + k_car_z), double(float(20.0f - float(c * 3.0f))));
  EXPECT_EQ(peek_f(k_car + k_car_vx), -double(float(s * 3.0f)));
}

TEST_F(CarsPath, RecordingBeginMarksTheRowAfterN) {
  plant32(k_path_recording_switch, 1);
  plant16(k_path_recording_count, 7);
  path_recording_begin();
  const uint32_t row = k_path_recording_rows + k_path_row_size * (k_rows + 1);
  EXPECT_EQ(peek16(k_path_recording_count), 0u);
  EXPECT_EQ(peek32(row), 0xFFFFFFFFu);
  EXPECT_EQ(peek32(row + 12), 0xFFFFFFFFu);
  EXPECT_EQ(peek16(row + 26), 0xFFFFu);
  EXPECT_EQ(peek32(row + 28), 0u);
}

}  // namespace
