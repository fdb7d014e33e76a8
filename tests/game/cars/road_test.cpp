// Cars on the road by geometry, on synthetic courses: the quarter easing of
// pitch and roll, the other axle or side taken where a wheel finds no
// ground, a car walked up and down a ramp, the cached object rotation, the
// measurement against a road section, the levelling step and the chassis'
// wheel frames and travel.
#include "game/cars/road.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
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
using kt_test::plant32;
using vec = std::array<double, 3>;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_body = 0x210000;
constexpr uint32_t k_points = 0x220000;

constexpr float k_default_height = -777.0f;  // the probe's height when nothing is found
constexpr float k_weight = 0.25f;            // K(0x60AF0)
constexpr float k_frame_scale = 2.0f;        // K(0x60A40)
constexpr float k_travel_scale = 0.5f;       // K(0x77CE8)
constexpr float k_levels[5] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};  // K(0x77C64 + 4 i)
// The wheel offsets in the car's frame: wheels 0 and 1 the front axle (-z),
// wheels 0 and 2 the left side.
constexpr float k_offsets[4][3] = {{-4, 0, -6}, {4, 0, -6}, {-4, 0, 6}, {4, 0, 6}};

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
int16_t peek_s16(uint32_t address) { return int16_t(peek16(address)); }
double single(double v) { return double(float(v)); }
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
double wheel_y(uint32_t k) { return peek_f(k_car + k_car_world_points + 12 * k + 4); }
double wheel_x(uint32_t k) { return peek_f(k_car + k_car_world_points + 12 * k); }

class CarsRoad : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    road_reset();
    ground_search_reset();
    ground_under_reset();
    plant_f(0x62F08, k_default_height);
    plant_f(0x62F2C, 1.0e6f);
    for (uint32_t k = 0; k < 4; k++)
      for (uint32_t i = 0; i < 3; i++) plant_f(0x60AF8 + 12 * k + 4 * i, k_offsets[k][i]);
    plant_f(0x60AF0, k_weight);
    plant_f(0x60A40, k_frame_scale);
    plant_f(0x77CE8, k_travel_scale);
    for (uint32_t i = 0; i < 5; i++) plant_f(0x77C64 + 4 * i, k_levels[i]);
  }

  // A car at (x, y, z) with the given angles, every polygon field 0.
  static void plant_car(float x, float y, float z, uint16_t pitch, uint16_t yaw, uint16_t roll,
                        uint32_t flags = 0) {
    kt_test::car_record()
        .u32(k_car_flags, flags)
        .f32(k_car_x, x)
        .f32(k_car_y, y)
        .f32(k_car_z, z)
        .u16(k_car_pitch, pitch)
        .u16(k_car_yaw, yaw)
        .u16(k_car_roll, roll)
        .plant(k_car);
  }
};

// ---- sitting on the road -------------------------------------------------------------------

TEST_F(CarsRoad, PitchAndRollCloseAQuarterOfTheGapEachCall) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, 2.5f).plant());
  struct row {
    int16_t start;
    std::array<int16_t, 3> after;
  };
  // The level ground's target is 0; the shift is arithmetic, so a small
  // negative gap never closes.
  const row rows[] = {
      {0x0100, {0x00C0, 0x0090, 0x006C}},
      {-0x0100, {-0x00C0, -0x0090, -0x006C}},
      {3, {2, 1, 0}},
      {-3, {-3, -3, -3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.start);
    plant_car(16, 2.5f, 16, uint16_t(r.start), 0, uint16_t(r.start), k_car_flag_rotation_valid);
    for (int16_t want : r.after) {
      car_sit_on_road(k_car, 0);
      EXPECT_EQ(peek_s16(k_car + k_car_roll), want);
      EXPECT_EQ(peek_s16(k_car + k_car_pitch), want);
    }
    // Sitting changed the angles: the stored rotation no longer holds.
    EXPECT_EQ(peek32(k_car) & k_car_flag_rotation_valid, 0u);
  }
}

TEST_F(CarsRoad, AWheelWithoutGroundHandsPitchAndRollToTheOtherAxleOrSide) {
  // The car's wheels stand in four different cells; the one under wheel k
  // lists nothing. Taking the angles from the wheel without ground would
  // tilt the car toward the default height by thousands of units.
  for (uint32_t hole = 0; hole < 4; hole++) {
    SCOPED_TRACE(hole);
    const float hx = 16 + k_offsets[hole][0], hz = 16 + k_offsets[hole][2];
    ASSERT_TRUE(course_builder::hole_cell(64, 16, 2.5f, hx, hz).plant());
    plant_car(16, 2.5f, 16, 0, 0, 0);
    car_sit_on_road(k_car, 0);
    EXPECT_EQ(peek_s16(k_car + k_car_roll), 0);
    EXPECT_EQ(peek_s16(k_car + k_car_pitch), 0);
    double y[4];
    for (uint32_t k = 0; k < 4; k++) {
      y[k] = wheel_y(k);
      EXPECT_EQ(y[k], k == hole ? k_default_height : 2.5) << k;
      EXPECT_EQ(peek16(k_car + car_wheel_surface(k)), k == hole ? 0x0001 : 0x0002) << k;
    }
    EXPECT_EQ(peek16(k_car + k_car_surface_mask), 0x0003);
    const double want = single(k_weight * single(single(y[0] + y[1]) + single(y[2] + y[3])));
    EXPECT_EQ(peek_f(k_car + k_car_y), want);
  }
}

TEST_F(CarsRoad, ACarWalkedUpAndDownTheRampKeepsItsWheelsOnItAndPitchesWithIt) {
  // The ramp rises by a quarter of a unit per unit of x, from 0 at x = -32.
  course_builder b;
  b.polygon(kt_test::ramp_quad(-32, -16, 32, 16, 0, 16));
  ASSERT_TRUE(b.plant());
  const double slope_angle = std::atan(0.25) * 0x8000 / 3.14159265358979323846;
  auto ground = [](double x) { return (x + 32) * 0.25; };

  // Up the ramp facing uphill (forward -(sin h, cos h) = +x), then back down
  // facing downhill.
  struct leg {
    uint16_t yaw;
    float from, step;
    int sign;  // of the slope ahead of the car
  };
  const leg legs[] = {{0xC000, -24, 2, +1}, {0x4000, 24, -2, -1}};
  plant_car(-24, 0, 0, 0, 0xC000, 0);
  for (const leg& l : legs) {
    kt_w16(k_car + k_car_yaw, l.yaw);
    for (int i = 0; i <= 24; i++) {
      const float x = l.from + l.step * float(i);
      SCOPED_TRACE(x);
      kt_w32(k_car + k_car_x, kt_float_bits(x));
      const int32_t before = peek_s16(k_car + k_car_pitch);
      car_sit_on_road(k_car, 0);
      for (uint32_t k = 0; k < 4; k++) EXPECT_NEAR(wheel_y(k), ground(wheel_x(k)), 1e-4) << k;
      EXPECT_NEAR(peek_f(k_car + k_car_y), ground(x), 1e-4);
      EXPECT_EQ(peek_s16(k_car + k_car_roll), 0);
      // The target: the slope seen along the car, within the tables' error.
      const double dy = single(wheel_y(1) - wheel_y(3));
      const int32_t target = vorn_atan2(dy, single(k_offsets[3][2] - k_offsets[1][2]), 0);
      EXPECT_NEAR(target, l.sign * slope_angle, 4);
      EXPECT_EQ(peek_s16(k_car + k_car_pitch), int16_t(before + ((target - before) >> 2)));
    }
    // After two dozen calls the pitch has all but met the slope.
    EXPECT_NEAR(peek_s16(k_car + k_car_pitch), l.sign * slope_angle, 8);
  }
}

TEST_F(CarsRoad, TheWheelPointsLeaveThePitchOutUnlessTheStoredRotationHolds) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, 0).plant());
  // A quarter turn of yaw with a pitch: the points only turn about y.
  plant_car(10, 1, 20, 0x2000, 0x4000, 0);
  car_wheel_points(k_car);
  for (uint32_t k = 0; k < 4; k++) {
    const vec p = peek_vec(k_car + k_car_world_points + 12 * k);
    EXPECT_NEAR(std::fabs(p[0] - 10), 6.0, 1e-5) << k;
    EXPECT_EQ(p[1], 1.0) << k;
    EXPECT_NEAR(std::fabs(p[2] - 20), 4.0, 1e-5) << k;
  }
  // With the flag the stored rotation (a half turn about y) is used.
  const float half_turn[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  for (uint32_t i = 0; i < 9; i++) plant_f(k_car + k_car_rotation + 4 * i, half_turn[i]);
  kt_w32(k_car + k_car_flags, k_car_flag_rotation_valid);
  const mtx_saved kept = mtx_save();
  car_wheel_points(k_car);
  const vec p0 = peek_vec(k_car + k_car_world_points);
  EXPECT_EQ(p0, (vec{10 + 4, 1, 20 + 6}));
  const mtx_saved after = mtx_save();
  for (int i = 0; i < k_mtx_values; i++) EXPECT_EQ(after.values[i], kept.values[i]) << i;
}

// ---- object rotation -----------------------------------------------------------------------

TEST_F(CarsRoad, ObjectRotationRebuildsOnceAndLoadsTheCacheAfterwards) {
  plant_car(0, 0, 0, 0x1234, 0x4567, 0x0ABC);
  mtx_load_translation(7, 8, 9);
  kt_ctx.r[3] = k_car;
  kt_ctx.r[7] = 0;
  object_rotation_abi();
  EXPECT_EQ(kt_ctx.r[7], 0x1D868u);
  EXPECT_NE(peek32(k_car) & k_car_flag_rotation_valid, 0u);
  std::array<double, 9> built;
  for (int i = 0; i < 9; i++) {
    built[i] = kt_ctx.f[20 + i];
    EXPECT_EQ(peek_f(k_car + k_car_rotation + 4 * i), built[i]) << i;
  }
  EXPECT_EQ((vec{kt_ctx.f[29], kt_ctx.f[30], kt_ctx.f[31]}), (vec{7, 8, 9}));

  // New angles with the flag still set: the cached rotation comes back.
  kt_w16(k_car + k_car_yaw, 0x0100);
  mtx_identity_rot();
  kt_ctx.r[7] = 0;
  object_rotation_abi();
  EXPECT_EQ(kt_ctx.r[7], 0u);
  for (int i = 0; i < 9; i++) EXPECT_EQ(kt_ctx.f[20 + i], built[i]) << i;
  EXPECT_FALSE(object_rotation(k_car));
}

// ---- road measurement ----------------------------------------------------------------------

TEST_F(CarsRoad, TheCentreOfARectangularSectionMeasuresNoOffset) {
  // Sections running along -z (heading 0) and along +x (heading 0xC000),
  // centred away from the origin: 8 wide, 20 long.
  struct row {
    float cx, cz;
    bool along_x;
  };
  const row rows[] = {{0, 0, false}, {100, -40, false}, {-36, 52, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.cx);
    course_builder b = course_builder::flat_square(64, 16, 0);
    kt_test::road_section s;
    // Corners 0 and 1 across the back edge, 2 and 3 across the front.
    const float back[2][2] = {{-4, 10}, {4, 10}}, front[2][2] = {{4, -10}, {-4, -10}};
    const float* c[4] = {back[0], back[1], front[0], front[1]};
    for (int k = 0; k < 4; k++) {
      const float a = c[k][0], d = c[k][1];
      s.corner[k] = r.along_x ? kt_test::course_point{r.cx - d, 0, r.cz + a}
                              : kt_test::course_point{r.cx + a, 0, r.cz + d};
    }
    b.section(s);
    ASSERT_TRUE(b.plant());
    plant_car(r.cx, 0, r.cz, 0, 0, 0);
    kt_ctx.r[12] = k_car;
    car_measure_road_abi();
    const double centre = peek_f(k_car + 432), ahead1 = peek_f(k_car + 440),
                 ahead2 = peek_f(k_car + 444), mean = peek_f(k_car + 448);
    EXPECT_EQ(centre, 0.0);
    EXPECT_EQ(ahead1, -10.0);
    EXPECT_EQ(ahead1, -ahead2);
    EXPECT_EQ(mean, 0.0);
    EXPECT_EQ(peek_f(k_car + 428), -peek_f(k_car + 424));
    EXPECT_EQ(std::fabs(peek_f(k_car + 424)), 4.0);
    EXPECT_EQ(peek32(k_car + 436), 0u);
    // The measurement's registers: f11 down to f6 the six results.
    EXPECT_EQ(kt_ctx.f[11], centre);
    EXPECT_EQ(kt_ctx.f[10], ahead1);
    EXPECT_EQ(kt_ctx.f[9], ahead2);
    EXPECT_EQ(kt_ctx.f[8], mean);
    EXPECT_EQ(kt_ctx.f[5], kt_ctx.f[6]);

    // Off the centre the point's offset across the heading shows.
    double out[6];
    const float off = 1.5f;
    car_quad_measure(out, k_car, r.cx + (r.along_x ? 0 : off), r.cz + (r.along_x ? off : 0));
    EXPECT_EQ(std::fabs(out[0]), off);
    EXPECT_EQ(out[1], -10.0);
  }
}

// ---- levelling -----------------------------------------------------------------------------

TEST_F(CarsRoad, TheLevellingCounterPicksItsFactorAndCountsDown) {
  struct row {
    uint8_t counter;
    float factor;
    uint8_t after;
  };
  const row rows[] = {{7, k_levels[4], 6}, {4, k_levels[4], 3}, {2, k_levels[2], 1},
                      {1, k_levels[1], 0}, {0, k_levels[0], 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(int(r.counter));
    kt_test::car_record().u8(k_car_stop_count, r.counter).plant(k_car);
    kt_ctx.r[12] = k_car;
    car_level_step_abi();
    EXPECT_EQ(kt_ctx.f[1], r.factor);
    EXPECT_EQ(peek_f(k_car + k_car_stop_force), r.factor);
    EXPECT_EQ(kt_r8(k_car + k_car_stop_count), r.after);
  }
}

// ---- the chassis helpers -------------------------------------------------------------------

TEST_F(CarsRoad, AxleMiddleAndNormalising) {
  plant_f(k_points + 12, 3.0f);
  plant_f(k_points + 64 + 12, 4.5f);
  kt_ctx.r[3] = k_points;
  kt_ctx.r[4] = k_points + 64;
  axle_middle_abi();
  EXPECT_EQ((vec{kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]}), (vec{0, 0, 3.75}));

  double zero[3] = {0, 0, 0};
  vec_normalise(zero);
  EXPECT_EQ((vec{zero[0], zero[1], zero[2]}), (vec{0, 0, 0}));
  double v[3] = {3, 0, 4};
  vec_normalise(v);
  EXPECT_NEAR(v[0], 0.6, 1e-6);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_NEAR(v[2], 0.8, 1e-6);
}

TEST_F(CarsRoad, WheelFramesAndTravelOfALevelBody) {
  // A level body, axis up, no steering.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (uint32_t i = 0; i < 9; i++) plant_f(k_body + k_body_matrix + 4 * i, identity[i]);
  plant_vec(k_body + k_body_ground_axis, {0, 1, 0});
  const mtx_saved kept = mtx_save();
  wheels_update_frames(k_body);
  const mtx_saved after = mtx_save();
  for (int i = 0; i < k_mtx_values; i++) EXPECT_EQ(after.values[i], kept.values[i]) << i;
  for (uint32_t k = 0; k < 4; k++) {
    const uint32_t w = k_body + k_body_wheels + k_body_wheel_bytes * k;
    EXPECT_EQ(peek_vec(w + k_wheel_axis), (vec{0, 1, 0}));
    EXPECT_EQ(peek_vec(w + k_wheel_forward_dir), (vec{0, 0, 1}));
    EXPECT_EQ(peek_vec(w + k_wheel_side_dir), (vec{-1, 0, 0}));
  }

  // Moving along x with a rise: the travel is the part across the axis;
  // at rest the forward direction stands in.
  struct row {
    vec velocity;
    vec dir;
    double speed;
  };
  // u = K(0x77CE8) x velocity: (3, 1, 4), of which (3, 0, 4) lies across.
  const row rows[] = {{{6, 2, 8}, {0.6, 0, 0.8}, 5.0}, {{0, 3, 0}, {0, 0, 1}, 0.0}};
  for (const row& r : rows) {
    plant_vec(k_body + k_body_velocity, r.velocity);
    plant_vec(k_body + k_body_spin, {0, 0, 0});
    wheels_update_travel(k_body);
    for (uint32_t k = 0; k < 4; k++) {
      const uint32_t w = k_body + k_body_wheels + k_body_wheel_bytes * k;
      const vec dir = peek_vec(w + k_wheel_travel_dir);
      for (int i = 0; i < 3; i++) EXPECT_NEAR(dir[i], r.dir[i], 1e-6) << k;
      EXPECT_NEAR(peek_f(w + k_wheel_planar_speed), r.speed, 1e-5);
    }
  }
}

}  // namespace
