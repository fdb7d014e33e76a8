// Tyres, grip and slip angles: the surface grip by class, the axle grip
// limits (load transfer, grip shift, smoothing), the axles' direction and
// cornering force with the slip fold, the tyre forces on the grip circle,
// the slip angle integrators and their damping, the slide persistence, the
// off-road drag (its table bounds) and the tyre wear's factors.
#include "game/cars/tyres.h"

#include <cmath>
#include <cstdint>

#include "game/cars/body_forces.h"
#include "game/cars/car_map.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/cars/suspension.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_body = 0x210000;
constexpr uint32_t k_wear_table = 0x230000;
constexpr uint32_t k_car_number = 1;
constexpr uint32_t k_wear_course = 2;

float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }
float car_f(uint32_t offset) { return peek_f(k_car + offset); }
void set_car_f(uint32_t offset, float value) { plant_f(k_car + offset, value); }
void set_car_s32(uint32_t offset, int32_t value) { plant32(k_car + offset, uint32_t(value)); }
void set_car_s16(uint32_t offset, int32_t value) { plant16(k_car + offset, uint16_t(value)); }
int32_t car_s16(uint32_t offset) { return int16_t(peek16(k_car + offset)); }
uint32_t wheel(uint32_t i) { return body_wheel(k_body, i); }

// The model row.
constexpr float k_mass = 1000.0f, k_load_ratio = 1.0f, k_wheelbase = 4.0f;
// The constants (most chosen so the sums are exact).
constexpr float k_front_transfer = 0.25f, k_rear_transfer = 0.5f, k_straight_rear = 1.0f;
constexpr float k_shift_airborne = 0.25f, k_shift_least = 0.1f;
constexpr float k_special = 0.75f, k_other = 0.3f;
constexpr float k_corner_speed = 1.0f, k_corner_slip = 0.25f, k_angle_scale = 1.0f;
constexpr float k_share = 0.5f;

class CarsTyres : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    tyres_reset();

    const struct {
      uint32_t address;
      float value;
    } constants[] = {
        {k_front_load_transfer_k, k_front_transfer}, {k_rear_load_transfer_k, k_rear_transfer},
        {k_rear_load_transfer_straight_k, k_straight_rear},
        {k_grip_shift_airborne_k, k_shift_airborne}, {k_grip_shift_least_k, k_shift_least},
        {k_grip_slip_ratio_k, 100.0f}, {k_grip_shift_rise_k, 4.0f}, {k_grip_smoothing_k, 1.0f},
        {k_grip_special_k, k_special}, {k_grip_other_k, k_other},
        {k_corner_speed_k, k_corner_speed}, {k_corner_slip_k, k_corner_slip},
        {k_slip_angle_scale_k, k_angle_scale}, {k_slide_pace_top_k, 8.0f},
        {k_slide_pace_low_k, 4.0f}, {k_slide_drive_gain_k, 2.0f},
        {k_front_side_share_k, k_share}, {k_rear_side_falloff_k, 0.0f},
        {k_slide_damp_slip_k, 1.0f / 16384.0f}, {k_slide_damp_steer_k, 0.0f},
        {k_slide_damp_grow_k, 0.0f}, {k_slide_damp_catch_up_k, 0.5f},
        {k_offroad_drag_k, 0.0625f},
    };
    for (const auto& c : constants) plant_f(c.address, c.value);

    spec_ = kt_test::car_spec()
                .f32(k_spec_mass, k_mass)
                .f32(k_spec_load_ratio, k_load_ratio)
                .f32(k_spec_wheelbase, k_wheelbase)
                .f32(k_spec_grip_shift_base, -8.0f)
                .f32(k_spec_grip_shift_limit, 8.0f)
                .plant(k_car_number);
    kt_test::car_record()
        .u32(k_car_spec, spec_)
        .f32(k_car_front_grip, 1.0f)
        .f32(k_car_rear_grip, 1.0f)
        .plant(k_car);
    kt_test::plant_pedal_curve(0.5f);
    plant8(k_course, 1);
  }

  uint32_t spec_ = 0;
};

// ---- surface grip -----------------------------------------------------------------------------

TEST_F(CarsTyres, SurfaceGripIsTheMeanOfThePresentClasses) {
  // A nonzero pool zero shows where the sums start.
  const float z = 0.125f, u = 1.0f, h = 0.5f;
  plant_f(k_image_zero, z);
  const struct {
    int32_t speed;
    uint32_t flags;
    float grip;
  } cases[] = {
      {9, 0x0004, u},  // slow: every surface grips as the road
      {0, 0x0400, u},
      {-5, 0x0000, u},
      {10, 0x0004, (z + h) / (z + u)},
      {50, 0x0006, ((z + u) + h) / (z + 2 * u)},
      {50, 0x000C, ((z + h) + h) / (z + 2 * u)},
      {50, 0x0002, (z + u) / (z + u)},
      {50, 0x0400, (z + k_special) / (z + u)},
      {50, 0x0001, (z + k_other) / (z + u)},  // no ground: the other class
      {50, 0x0011, (z + k_other) / (z + u)},  // the other bits count once
      {50, 0x0402, ((z + u) + k_special) / (z + 2 * u)},
      {50, 0x0000, z},  // no class at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    set_car_s32(k_car_speed, c.speed);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[3] = c.flags;
    kt_call(k_fn_surface_grip);
    EXPECT_EQ(kt_ctx.f[1], double(c.grip));
  }
}

// ---- the grip limits ---------------------------------------------------------------------------

// The wheel loads: 300 on each front wheel, 200 on each rear one.
void plant_loads() {
  for (uint32_t i = 0; i < 4; i++) plant_f(wheel(i) + k_wheel_normal_load2, i < 2 ? 300.0f : 200.0f);
}

TEST_F(CarsTyres, GripShiftByWheelsSlipAndCourse) {
  // Static load 500 a axle, rear share w = 0.5. Ordinary course: rear load
  // (400 - 500) x 0.5 + 500 = 450, front (100 x 0.25 + 500) = 525, B = 975,
  // X = (0.5 x 450 - 525 x 0.5) / 975. Course 3 nearly straight: rear 400,
  // front 550, B = 950, X = (200 - 275) / 950.
  const float dynamic = -37.5f / 975.0f;
  const float straight = -75.0f / 950.0f;
  const struct {
    uint32_t course;
    int32_t slip;
    bool off2, off3;
    int32_t sense, steer;
    float shift, b;
  } cases[] = {
      {1, 0, false, false, 0, 0, dynamic, 975.0f},
      {1, 0, true, false, 0, 0, k_shift_airborne, 975.0f},       // rear wheel off the ground
      {1, 0x3FFF, false, true, 0, 0, k_shift_airborne, 975.0f},
      {1, 0x4000, true, true, 0, 0, 0.0f, 975.0f},               // sliding: no shift
      {1, -0x4000, true, false, 0, 0, 0.0f, 975.0f},
      {1, 100, false, false, -1, 5, k_shift_least, 975.0f},      // opposed slide counter
      {1, 100, false, false, -1, -5, dynamic, 975.0f},
      {1, 100, false, false, 1, 5, dynamic, 975.0f},
      {3, 2048, false, false, 0, 0, straight, 950.0f},
      {0, -2048, false, false, 0, 0, straight, 950.0f},
      {3, 2049, false, false, 0, 0, dynamic, 975.0f},
  };
  plant_loads();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.course << " " << c.slip << " " << c.off2 << c.off3);
    plant8(k_course, uint8_t(c.course));
    set_car_s16(k_car_rear_slip, c.slip);
    set_car_s32(k_car_slide_count, c.sense);
    set_car_s16(k_car_steer_angle, c.steer);
    plant32(wheel(2) + k_wheel_flags, c.off2 ? k_wheel_off : 0);
    plant32(wheel(3) + k_wheel_flags, c.off3 ? k_wheel_off : 0);
    set_car_f(k_car_front_grip_limit, 0.0f);
    set_car_f(k_car_rear_grip_limit, 0.0f);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[31] = k_body;
    kt_call(k_fn_car_grip_update);
    // Speed 0: both axles grip as the road; smoothing 1 takes the target.
    EXPECT_EQ(car_f(k_car_front_grip_limit), (0.5f - c.shift) * c.b);
    EXPECT_EQ(car_f(k_car_rear_grip_limit), (0.5f + c.shift) * c.b);
  }
}

TEST_F(CarsTyres, GripLimitsAreSmoothedBoundedAndScaledBySurface) {
  plant_loads();
  plant32(wheel(2) + k_wheel_flags, k_wheel_off);  // shift 0.25: targets 243.75, 731.25
  plant_f(k_grip_smoothing_k, 0.5f);
  set_car_s32(k_car_speed, 50);
  set_car_s16(k_car_wheel_surfaces + 0, 0x0002);
  set_car_s16(k_car_wheel_surfaces + 2, 0x0004);  // front: (1 + 0.5) / 2
  set_car_s16(k_car_wheel_surfaces + 4, 0x0002);
  set_car_s16(k_car_wheel_surfaces + 6, 0x0002);
  set_car_f(k_car_front_grip_limit, 100.0f);
  set_car_f(k_car_rear_grip_limit, 1000.0f);
  car_grip_update(k_car, k_body);
  EXPECT_EQ(car_f(k_car_front_grip_limit), 100.0f + 0.5f * (243.75f * 0.75f - 100.0f));
  EXPECT_EQ(car_f(k_car_rear_grip_limit), 1000.0f + 0.5f * (731.25f - 1000.0f));

  // A shift beyond the front's share would make its target negative: the
  // limit stops at zero.
  plant_f(k_grip_shift_airborne_k, 2.0f);
  plant_f(k_grip_smoothing_k, 1.0f);
  car_grip_update(k_car, k_body);
  EXPECT_EQ(car_f(k_car_front_grip_limit), 0.0f);
}

// ---- the axles -------------------------------------------------------------------------------

TEST_F(CarsTyres, SlipFoldIntoTheHalfPlane) {
  const struct {
    int32_t in, out;
  } cases[] = {{0x6000, 0x2000},  {-0x6000, -0x2000}, {0x4000, 0x4000}, {-0x4000, -0x4000},
               {0x4001, 0x3FFF},  {-0x4001, -0x3FFF}, {0x7FFF, 1},      {-0x8000, 0},
               {0x1234, 0x1234}};
  for (const auto& c : cases) EXPECT_EQ(fold_slip(c.in), c.out) << c.in;
}

TEST_F(CarsTyres, CorneringForceIsSlipTimesStiffnessInSeries) {
  // f = 2 x 1 x 4 x 0.5 = 4, y = 100 x 0.25 = 25: y f P / (f + P) = 50.
  EXPECT_EQ(cornering_force(100, 0.5f, 4.0f, 2.0f, 4.0f), 50.0f);
  EXPECT_EQ(cornering_force(-100, 0.5f, 4.0f, 2.0f, 4.0f), -50.0f);
  EXPECT_EQ(cornering_force(100, 0.5f, 4.0f, 0.0f, 4.0f), 0.0f);
}

// An upright body (identity matrix and road frame) moving at v along world
// -z without spin.
void plant_moving_body(float v) {
  for (uint32_t k = 0; k < 3; k++) {
    plant_f(k_body + k_body_matrix + 16 * k, 1.0f);
    plant_f(k_body + k_body_road_frame + 16 * k, 1.0f);
  }
  plant_f(k_body + k_body_velocity + 8, -v);
}

TEST_F(CarsTyres, StillAxlesTakeTheFallbackDirection) {
  set_car_s16(k_car_steer_angle, 0x100);
  front_axle_update(k_car, k_body);
  rear_axle_update(k_car, k_body);
  EXPECT_EQ(peek16(k_car + k_car_front_axle_dir), 0x5C18);
  EXPECT_EQ(peek16(k_car + k_car_rear_axle_dir), 0x5C18);
  EXPECT_EQ(car_f(k_car_front_axle_speed), 0.0f);
  EXPECT_EQ(car_f(k_car_rear_axle_speed), 0.0f);
  EXPECT_EQ(car_f(k_car_front_corner_force), 0.0f);
}

TEST_F(CarsTyres, FrontCorneringForceTakesTheFoldedSteeringSlip) {
  plant_moving_body(3.0f);
  // c = 4 - 4 / 2 = 2: the front share c / wb = 0.5; stiffness limit 1.
  auto force = [&](int32_t steer) {
    set_car_s16(k_car_steer_angle, steer);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[31] = k_body;
    kt_call(k_fn_front_axle_update);
    return car_f(k_car_front_corner_force);
  };
  EXPECT_EQ(force(0x2000), cornering_force(0x2000, 0.5f, k_mass, 3.0f, 1.0f));
  EXPECT_EQ(car_f(k_car_front_axle_speed), 3.0f);
  EXPECT_EQ(car_s16(k_car_front_axle_dir), 0);
  EXPECT_EQ(force(0x6000), force(0x2000));
  EXPECT_EQ(force(-0x6000), force(-0x2000));
  EXPECT_LT(force(-0x2000), 0.0f);
}

// ---- the tyre forces -----------------------------------------------------------------------------

TEST_F(CarsTyres, TyreForcesOnTheGripCircle) {
  const float r = vorn_sqrtf(25.0f);  // |(3, 4)|
  const struct {
    bool rear;
    float limit;
    bool off;
    float fx, side, drive;
  } cases[] = {
      {false, 10.0f, false, 3.0f, 4.0f, 3.0f},  // inside the circle: unchanged
      {true, 10.0f, false, 3.0f, 4.0f, 3.0f},
      {false, 2.5f, false, 3.0f * (2.5f / r), 4.0f * (2.5f / r), 3.0f * (2.5f / r)},
      // A rear wheel off the ground: no longitudinal force, the drive stays.
      {true, 2.5f, true, 0.0f, 4.0f * (2.5f / r), 3.0f * (2.5f / r)},
      {false, 10.0f, true, 0.0f, 4.0f, 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rear << " " << c.limit << " " << c.off);
    uint32_t first = c.rear ? 2 : 0;
    for (uint32_t i = 0; i < 4; i++) plant32(wheel(i) + k_wheel_flags, 0);
    plant32(wheel(first + 1) + k_wheel_flags, c.off ? k_wheel_off : 0);
    set_car_f(c.rear ? k_car_rear_long_force : k_car_front_long_force, 3.0f);
    set_car_f(c.rear ? k_car_rear_corner_force : k_car_front_corner_force, 4.0f);
    set_car_f(c.rear ? k_car_rear_grip_limit : k_car_front_grip_limit, c.limit);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[31] = k_body;
    kt_call(c.rear ? k_fn_rear_tyre_update : k_fn_front_tyre_update);
    EXPECT_EQ(car_f(c.rear ? k_car_rear_long_force : k_car_front_long_force), c.fx);
    EXPECT_EQ(car_f(c.rear ? k_car_rear_side_force : k_car_front_side_force), c.side);
    EXPECT_EQ(car_f(c.rear ? k_car_rear_drive_force : k_car_front_drive_force), c.drive);
    EXPECT_EQ(car_f(c.rear ? k_car_rear_side_share : k_car_front_side_share), 0.0f);
  }
}

TEST_F(CarsTyres, SlipAngleSplitsTheTyreForce) {
  const int32_t angle = 0x1000;
  const float sn = vorn_sin(angle), cs = vorn_cos(angle);
  set_car_f(k_car_front_long_force, 3.0f);
  set_car_f(k_car_front_corner_force, 4.0f);
  set_car_f(k_car_front_grip_limit, 10.0f);
  set_car_s16(k_car_front_slip, angle);
  front_tyre_update(k_car, k_body);
  const float share = (4.0f * sn) * k_share;
  EXPECT_EQ(car_f(k_car_front_side_force), 4.0f - sn * 3.0f);
  EXPECT_EQ(car_f(k_car_front_side_share), share);
  EXPECT_EQ(car_f(k_car_front_drive_force), share + cs * 3.0f);

  // The rear while sliding at a pace of 5 (band 4 to 8, gain 2): the drive
  // gains 2 |sn| (8 - 5) / 4; a backward slide drives with cos; braking
  // keeps the force as it is.
  const struct {
    int32_t angle;
    float fx, drive;
  } rear[] = {
      {angle, 3.0f, (1.0f + (2.0f * sn) * 3.0f / 4.0f) * 3.0f},
      {-angle, 3.0f, (1.0f + (2.0f * sn) * 3.0f / 4.0f) * 3.0f},
      {angle, -3.0f, -3.0f},
      {0x5000, 3.0f, vorn_cos(0x5000) * 3.0f},
  };
  set_car_f(k_car_pace, 5.0f);
  for (const auto& c : rear) {
    SCOPED_TRACE(c.angle);
    set_car_f(k_car_rear_long_force, c.fx);
    set_car_f(k_car_rear_corner_force, 4.0f);
    set_car_f(k_car_rear_grip_limit, 10.0f);
    set_car_s16(k_car_rear_slip, c.angle);
    rear_tyre_update(k_car, k_body);
    EXPECT_EQ(car_f(k_car_rear_drive_force), c.drive);
    EXPECT_EQ(car_f(k_car_rear_side_share), 0.0f);
  }
}

// ---- the slip angles ------------------------------------------------------------------------------

TEST_F(CarsTyres, FrontSlipKeepsAFifthOrASixthOfItsGap) {
  const struct {
    int32_t speed, target, slip, steer;
    bool braking;
    int32_t result;
  } cases[] = {
      {50, 1000, 0, 0, false, 800},     // gap 1000 / 5 = 200 left
      {50, 1000, 0, 0, true, 834},      // 1000 / 6 = 166 left
      {50, -1003, 0, 0, false, -803},   // truncated toward zero
      {50, -1003, 0, 0, true, -836},
      {50, 1000, 400, 100, false, 800},  // gap 1000 - 100 - 400 = 500
      {0, 1000, 400, 500, false, -400},  // standing: target 0, from 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.braking);
    set_car_s32(k_car_speed, c.speed);
    set_car_f(k_car_front_side_force, 0.0f);
    set_car_f(k_car_front_axle_speed, 1.0f);
    set_car_s16(k_car_front_axle_dir, c.target);
    set_car_s16(k_car_front_slip, c.slip);
    set_car_s16(k_car_steer_angle, c.steer);
    set_car_s32(k_car_brake, c.braking ? 200 : 199);
    set_car_s32(k_car_brake_peak, 200);
    kt_ctx.r[12] = k_car;
    kt_call(k_fn_front_yaw_update);
    EXPECT_EQ(car_s16(k_car_front_slip), c.result);
  }
}

TEST_F(CarsTyres, FrontSlipTargetAddsTheSideForceAngle) {
  // G = 1 x 1000 x 0.5 = 500; o = round(1250 / (500 x 2)) = 1.
  set_car_s32(k_car_speed, 50);
  set_car_f(k_car_front_side_force, 1250.0f);
  set_car_f(k_car_front_axle_speed, 2.0f);
  set_car_s16(k_car_front_axle_dir, 499);
  set_car_s32(k_car_brake_peak, 1);
  front_yaw_update(k_car);
  EXPECT_EQ(car_s16(k_car_front_slip), 400);
}

struct slide_case {
  int32_t speed, slip, dir, steer;
  uint32_t walls;
  uint8_t level;
  int32_t step, result;
};

TEST_F(CarsTyres, RearSlideIntegratesAndDampsInItsWindow) {
  // Zero side force: the target is the axle direction. From 0x1800 toward
  // 0x2000: v = 2048 - 409 = 1639, a = 7783. From 0x2000 toward 0x1800:
  // v = -1639, a = 6553.
  const int32_t fade_b = int32_t(std::nearbyint(-1639.0f * (1.0f - 1.0f * (6553.0f / 16384.0f))));
  const slide_case cases[] = {
      // Growing on its own without a wall: left as integrated.
      {150, 0x1800, 0x2000, 0, 0, 2, 1639, 7783},
      {150, -0x1800, -0x2000, 0, 0, 2, -1639, -7783},
      // After a wall glance or push-out: damped by 1 - Q^3, Q = level / 2.
      {150, 0x1800, 0x2000, 0, k_body_wall_glance, 2, 0, 0x1800},
      {150, 0x1800, 0x2000, 0, k_body_wall_pushed_out, 0, 1639, 7783},
      {150, 0x1800, 0x2000, 0, k_body_wall_glance, 1, 1434, 7578},  // B = 0.875
      // Recovering against the steering (or without it): the step is stopped.
      {150, 0x2000, 0x1800, 0, 0, 0, 0, 0x2000},
      {150, 0x2000, 0x1800, -5, 0, 0, 0, 0x2000},
      // Recovering with the steering: B = 1 - |a| / 16384.
      {150, 0x2000, 0x1800, 5, 0, 0, fade_b, 6553 + 1639 + fade_b},
      // Outside the window: left as integrated.
      {99, 0x2000, 0x1800, 0, 0, 0, -1639, 6553},
      {150, 0x0800, 0x0C00, 0, 0, 0, 820, 2868},
      {150, 0x3C00, 0x5000, 5, 0, 0, 4096, 0x3C00 + 4096},
      // Standing: both cleared.
      {0, 0x1800, 0x2000, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " " << c.slip << " " << c.dir << " " << c.walls);
    set_car_s32(k_car_speed, c.speed);
    set_car_f(k_car_rear_side_force, 0.0f);
    set_car_f(k_car_rear_axle_speed, 1.0f);
    set_car_s16(k_car_rear_slip, c.slip);
    set_car_s16(k_car_rear_axle_dir, c.dir);
    set_car_s16(k_car_steer_angle, c.steer);
    set_car_s32(k_car_steering, -1000);
    plant8(k_car + k_car_catch_up_level, c.level);
    plant32(k_body + k_body_car_flags, c.walls);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[31] = k_body;
    kt_call(k_fn_car_rear_slide);
    EXPECT_EQ(car_s16(k_car_rear_slip_step), c.step);
    EXPECT_EQ(car_s16(k_car_rear_slip), c.result);
  }
}

TEST_F(CarsTyres, FrontSlipFollowsASlideByTheSteeringShare) {
  const struct {
    int32_t steer, rear, front, steering, result;
  } cases[] = {
      {100, 0x2000, 0, 16383, (0x2000 - 100) * 16383 / 32766},
      {-100, -0x2000, 0, -16383, (-0x2000 + 100) * 16383 / 32766},
      {100, 0x2000, 0x3000, 16383, 0x3000},  // the front already beyond the slide
      {-100, 0x2000, 0, 16383, 0},           // steering against the slide
      {100, 0x4001, 0, 16383, 0},            // beyond the quarter turn
      {100, 0x4000, 0, 32766, 0x4000 - 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.steer << " " << c.rear << " " << c.front);
    set_car_s16(k_car_steer_angle, c.steer);
    set_car_s16(k_car_rear_slip, c.rear);
    set_car_s16(k_car_front_slip, c.front);
    set_car_s32(k_car_steering, c.steering);
    car_front_yaw_follow(k_car);
    EXPECT_EQ(car_s16(k_car_front_slip), c.result);
  }
}

TEST_F(CarsTyres, SlidePersistenceCountsWithTheSlideAndDecays) {
  const struct {
    int32_t slip, count, result;
  } cases[] = {
      {1025, 7, 8},   {-1025, -7, -8}, {1025, 0, 1},   {-1025, 0, -1},
      {1024, 7, 5},   {-1024, -7, -5}, {0, 1, 0},      {0, -2, 0},
      {2000, -7, -5}, {-2000, 7, 5},   {-2000, 1, 0},
  };
  for (const auto& c : cases) {
    set_car_s16(k_car_rear_slip, c.slip);
    set_car_s32(k_car_slide_count, c.count);
    car_steer_sense(k_car);
    EXPECT_EQ(int32_t(peek32(k_car + k_car_slide_count)), c.result) << c.slip << " " << c.count;
  }
}

// ---- off-road drag and tyre wear ----------------------------------------------------------------

TEST_F(CarsTyres, OffRoadDragByWheelsAndSpeedWithinTheTables) {
  for (uint32_t i = 0; i < k_offroad_drag_entries; i++) {
    plant_f(k_offroad_drag_many + 4 * i, float(i) + 0.5f);
    plant_f(k_offroad_drag_one + 4 * i, -float(i) - 0.25f);
  }
  plant_f(k_offroad_drag_one + 4 * k_offroad_drag_entries, 12345.0f);  // past the second table
  const struct {
    uint16_t surfaces[4];
    int32_t speed;
    float entry;
  } cases[] = {
      {{0x0002, 0x0002, 0x0002, 0x0002}, 100, 0.0f},
      {{0x0004, 0x0002, 0x0002, 0x0002}, 100, -100.25f},
      {{0x0002, 0x0002, 0x0008, 0x000C}, 100, 100.5f},
      {{0x0010, 0x0001, 0x0002, 0x0400}, 100, 0.0f},  // not off-road classes
      {{0x0004, 0x0004, 0x0004, 0x0004}, 511, 511.5f},
      // Speeds outside the tables take the nearest entry.
      {{0x0004, 0x0004, 0x0004, 0x0004}, 512, 511.5f},
      {{0x0008, 0x0002, 0x0002, 0x0002}, 5000, -511.25f},
      {{0x0004, 0x0004, 0x0004, 0x0004}, -3, 0.5f},
  };
  plant8(k_car + k_car_catch_up_level, 4);  // drag = e - 4 x 0.0625 x e
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " " << c.surfaces[0]);
    for (uint32_t w = 0; w < 4; w++) set_car_s16(car_wheel_surface(w), c.surfaces[w]);
    set_car_s32(k_car_speed, c.speed);
    kt_ctx.r[12] = k_car;
    kt_call(k_fn_car_offroad_drag);
    EXPECT_EQ(car_f(k_car_offroad_drag), c.entry - 0.25f * c.entry);
  }
}

TEST_F(CarsTyres, TyreWearCountsEventsAndPicksTheCoursesFactor) {
  plant32(k_tyre_wear_tables + 4 * k_wear_course, k_wear_table);
  for (uint32_t i = 0; i <= k_wear_factors; i++) plant_f(k_wear_table + 4 * i, 1.0f - float(i) / 32.0f);
  plant8(k_course, k_wear_course);
  plant8(k_tyre_wear_setting, 1);

  enum : uint32_t { spin = 1, slide = 2, crash = 4, sparks = 8, spun = 16 };
  const struct {
    uint32_t wear;
    int32_t speed;
    uint16_t surface;
    uint32_t events;
    uint32_t result;
  } cases[] = {
      {0, 99, 0x0002, 0, 0},
      {0, 100, 0x0002, 0, 1},
      {0, 299, 0x0004, 0, 1},
      {0, 300, 0x0002, 0, 2},
      {0, 300, 0x0100, 0, 2},
      {0, 300, 0x0004, 0, 10},
      {0, 0, 0x0002, spin, 1},
      {0, 0, 0x0002, slide, 10},
      {0, 0, 0x0002, crash | sparks | spun, 32},
      {0x0FFF, 100, 0x0002, 0, 0x1000},
      {0xEFFF, 100, 0x0002, 0, 0xF000},     // the 16th factor
      {0xFFFF0, 300, 0x0004, 0, 0xFFFFA},   // far beyond: still the 16th
      {0xFFFFFFF0, 0, 0x0002, 0, 0x10},     // a negative counter keeps its size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wear << " " << c.speed << " " << c.events);
    plant32(k_car + k_car_wear, c.wear);
    set_car_s32(k_car_speed, c.speed);
    plant16(k_car + k_car_surface_mask, c.surface);
    plant8(k_car + k_car_wheelspin_timer, (c.events & spin) ? 3 : 0);
    set_car_s16(k_car_rear_slip, (c.events & slide) ? -0x5000 : 0x4000);
    set_car_s16(k_car_crash_off, (c.events & crash) ? 1 : 0);
    plant8(k_car + k_car_spark_strength, (c.events & sparks) ? 9 : 0);
    plant8(k_car + k_car_spin_count, (c.events & spun) ? 28 : 0);
    kt_ctx.r[12] = k_car;
    kt_call(k_fn_car_tyre_wear);
    EXPECT_EQ(peek32(k_car + k_car_wear), c.result);
    uint32_t index = c.result >> 12 > 15 ? 15 : c.result >> 12;
    EXPECT_EQ(car_f(k_car_front_grip), 1.0f - float(index) / 32.0f);
    EXPECT_EQ(car_f(k_car_rear_grip), 1.0f - float(index) / 32.0f);
  }

  // With the setting off nothing changes.
  plant8(k_tyre_wear_setting, 0);
  plant32(k_car + k_car_wear, 0xF000);
  set_car_f(k_car_front_grip, 2.0f);
  set_car_s32(k_car_speed, 300);
  car_tyre_wear(k_car);
  EXPECT_EQ(peek32(k_car + k_car_wear), 0xF000u);
  EXPECT_EQ(car_f(k_car_front_grip), 2.0f);
}

}  // namespace
