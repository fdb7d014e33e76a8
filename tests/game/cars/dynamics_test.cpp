// The car dynamics step: the sub-steps' order in the full step and in the
// two reduced runs (the rear axle before the front), the hand-over of the
// axle forces to the wheel records (the rear drive force less the off-road
// drag, halved onto each wheel along its rolling direction; the front
// steering angle and the slip angles copied), the registered hand-over's
// registers, and a long run of full throttle on a flat course that stays
// finite with the engine speed inside its range.
#include "game/cars/dynamics.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "game/cars/body_forces.h"
#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/car_transfer.h"
#include "game/cars/chassis.h"
#include "game/cars/gears.h"
#include "game/cars/grip.h"
#include "game/cars/ground.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/cars/suspension.h"
#include "game/cars/tyres.h"
#include "game/system/system_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_rig.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_body = k_player_body;

float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }
// The address of wheel record k in the body. Wheels 0 and 1 are the front pair and 2 and 3 the
// rear, the split the hand-over test relies on.
uint32_t wheel(uint32_t k) { return k_body + k_body_wheels + k_body_wheel_bytes * k; }

// Sub-step addresses in the order they were reported. It lives outside the fixture because the
// observer is a plain function, and it keeps growing until it is cleared.
std::vector<uint32_t> trace;
void record(uint32_t address) { trace.push_back(address); }

// Each test starts with an empty trace, the observer installed and the three image constants
// planted. Tests that need a car call plant_car themselves, and may call it again to restart from
// a fresh record.
class CarsDynamics : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    trace.clear();
    dynamics_set_observer(&record);
    plant_f(k_image_zero, 0.0f);
    plant_f(k_image_one, 1.0f);
    // The hand-over scales axle forces by this constant, so a test that plants another value here
    // changes the force on each wheel.
    plant_f(k_image_half, 0.5f);
  }
  // The observer outlives the fixture object, so it is taken out here; otherwise later tests would
  // go on appending to the trace.
  void TearDown() override { dynamics_set_observer(nullptr); }

  // A car with the unit model row, in gear 1, and the body's axis up.
  void plant_car() {
    kt_test::car_record car;
    car.u32(k_car_spec, kt_test::car_spec().plant(0)).s32(k_car_gear, 1);
    car.plant(k_car);
    plant_f(k_body + k_body_ground_axis + 4, 1.0f);
    // The matrix rows are three floats, 12 bytes, so stepping 16 bytes lands on the diagonal:
    // offsets 0, 16 and 32. With the rest zero the body is unrotated.
    for (uint32_t i = 0; i < 3; i++) plant_f(k_body + k_body_matrix + 16 * i, 1.0f);
  }
};

TEST_F(CarsDynamics, StepRunsItsSubStepsInOrderRearBeforeFront) {
  plant_car();
  car_dynamics_step(k_car);
  const std::vector<uint32_t> expected = {
      k_fn_car_update_gear,      k_fn_car_controls_apply,     k_fn_car_engine_torque,
      k_fn_car_grip_update,      k_fn_rear_axle_update,       k_fn_rear_wheels_force,
      k_fn_rear_tyre_update,     k_fn_drivetrain_update,      k_fn_car_rear_slide,
      k_fn_front_axle_update,    k_fn_front_wheels_force,     k_fn_front_tyre_update,
      k_fn_front_wheels_spin,    k_fn_front_yaw_update,       k_fn_car_wheel_slip,
      k_fn_car_front_yaw_follow, k_fn_car_offroad_drag,       k_fn_car_slope_force,
      k_fn_car_ride_height,      k_fn_car_steer_sense,        k_fn_car_tyre_wear,
      k_fn_car_start_boost,      k_fn_car_apply_wheel_forces,
  };
  // Ties the list above to the step's own count. A sub-step added or dropped without updating the
  // list stops the test here, before the longer comparison.
  ASSERT_EQ(expected.size(), k_dynamics_substeps);
  EXPECT_EQ(trace, expected);
}

TEST_F(CarsDynamics, ReducedRunsOrder) {
  plant_car();
  car_dynamics_coast(k_car);
  // The coasting run leaves out the gear, control, grip and tyre sub-steps but still ends with the
  // hand-over, so the wheel records get their forces.
  EXPECT_EQ(trace, (std::vector<uint32_t>{k_fn_rear_wheels_force, k_fn_drivetrain_update,
                                          k_fn_front_wheels_force, k_fn_front_wheels_spin,
                                          k_fn_car_apply_wheel_forces}));
  // The trace accumulates across calls, so without this the next comparison would also see the
  // coasting run's five entries.
  trace.clear();
  // This run starts with the automatic gear routine, not the gear update that opens the full step,
  // and has no hand-over at the end.
  car_dynamics_grip_only(k_car);
  EXPECT_EQ(trace, (std::vector<uint32_t>{k_fn_car_gear_auto, k_fn_car_controls_apply,
                                          k_fn_car_grip_update}));
}

// The rear drive force, with and without the off-road drag, lands halved
// on each rear wheel along its rolling direction; the front's likewise.
TEST_F(CarsDynamics, HandOverScalesTheAxleForcesOntoTheWheels) {
  struct row {
    // half is the value planted as the image's half constant. The last row uses 0.4 to show that
    // the scale is read from guest memory and not fixed at 0.5.
    float front, rear, drag, half;
  };
  for (const row r : {row{0.0f, 1234.567f, 0.0f, 0.5f}, row{-77.7f, 1234.567f, 31.3f, 0.5f},
                      row{10.1f, -3.3f, 0.7f, 0.4f}}) {
    plant_car();
    plant_f(k_image_half, r.half);
    plant_f(k_car + k_car_front_drive_force, r.front);
    plant_f(k_car + k_car_rear_drive_force, r.rear);
    plant_f(k_car + k_car_offroad_drag, r.drag);
    // Three different bit patterns, so that a copy from the wrong field shows up in the checks
    // below.
    plant16(k_car + k_car_steer_angle, 0x0321);
    plant16(k_car + k_car_front_slip, 0xFF00);
    plant16(k_car + k_car_rear_slip, 0x0123);
    // Moving, so that the wheels' rolling directions are not zero.
    plant_f(k_body + k_body_velocity, 3.0f);
    plant_f(k_body + k_body_velocity + 8, -20.0f);

    apply_wheel_forces(k_car, k_body);

    const float front = r.half * r.front;
    // Both products are rounded before the subtraction. Written as half x (rear - drag) the result
    // could differ in the last bit, which the bitwise comparison below would reject.
    const float rear = r.half * r.rear - r.drag * r.half;
    for (uint32_t k = 0; k < 4; k++) {
      const float x = k < 2 ? front : rear;
      for (uint32_t i = 0; i < 3; i++) {
        // Read back after the call, so the expected push follows whatever direction the wheel
        // record then holds; the direction itself is not checked here.
        const float d = peek_f(wheel(k) + k_wheel_travel_dir + 4 * i);
        // Comparing bits is stricter than comparing floats: in the first row the front force is 0,
        // and a negative direction component must give minus zero, not plain zero.
        EXPECT_EQ(peek32(wheel(k) + k_wheel_drive_push + 4 * i), kt_float_bits(d * x))
            << k << " " << i;
      }
    }
    if (r.drag == 0.0f) {
      // This checks the expected value, not the guest's: with no drag the subtraction must leave
      // the halved drive force exactly as it was.
      EXPECT_EQ(rear, r.half * r.rear);
    }
    EXPECT_EQ(peek16(wheel(0) + k_wheel_steer), 0x0321u);
    EXPECT_EQ(peek16(wheel(1) + k_wheel_steer), 0x0321u);
    EXPECT_EQ(peek16(k_body + k_body_front_slip), 0xFF00u);
    EXPECT_EQ(peek16(k_body + k_body_rear_slip), 0x0123u);
  }
}

TEST_F(CarsDynamics, FrontWheelsTakeTheSteeringAngleOfTheStep) {
  plant_car();
  plant_f(k_steer_pace_low_k, 1.0f);
  plant_f(k_steer_pace_high_k, 50.0f);
  plant_f(k_steer_divisor_low_k, 8.0f);
  plant_f(k_steer_divisor_high_k, 16.0f);
  // Pace 5 lies 4/49 of the way from 1 to 50, so the divisor is about 8.65 and 23220 / 8.65 gives
  // an angle near 2683, positive because the controls negate the steering.
  plant32(k_car + k_car_steering, uint32_t(-90 * 258));
  plant_f(k_car + k_car_pace, 5.0f);
  // A stale angle, so the test fails if the step never writes the wheel.
  plant16(wheel(0) + k_wheel_steer, 0x7777);
  car_dynamics_step(k_car);
  const uint32_t angle = peek16(k_car + k_car_steer_angle);
  // Without this, a step that left every angle at zero would pass the two comparisons below.
  EXPECT_NE(angle, 0u);
  EXPECT_EQ(peek16(wheel(0) + k_wheel_steer), angle);
  EXPECT_EQ(peek16(wheel(1) + k_wheel_steer), angle);
}

TEST_F(CarsDynamics, HandOverAdapterLeavesCtrZeroAndTheMatrix) {
  plant_car();
  plant_f(k_car + k_car_rear_drive_force, 8.0f);
  plant_f(k_car + k_car_offroad_drag, 2.0f);
  // Distinct values in f20 to f31, which the PowerPC calling convention has a callee preserve;
  // they are checked again after the call.
  for (int i = 20; i < 32; i++) kt_ctx.f[i] = double(i) + 0.25;
  // Not zero, so that the zero checked below must come from the adapter.
  kt_ctx.ctr = 99;
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  car_apply_wheel_forces_abi();
  EXPECT_EQ(kt_ctx.ctr, 0u);
  for (int i = 20; i < 32; i++) EXPECT_EQ(kt_ctx.f[i], double(i) + 0.25) << i;
  // 0.5 x 8 = 4, the halved rear drive force before the drag is taken off; f5 holds the halved
  // drag, 2 x 0.5 = 1.
  EXPECT_EQ(kt_ctx.f[4], 4.0);  // K(half) x +676
  EXPECT_EQ(kt_ctx.f[5], 1.0);  // +336 x K(half)
}

TEST_F(CarsDynamics, CoastAdapterLeavesTheGearInTheCarry) {
  for (const int32_t gear : {0, 2}) {
    plant_car();
    plant32(k_car + k_car_gear, uint32_t(gear));
    kt_ctx.r[12] = k_car;
    kt_ctx.r[31] = 0x1234;
    kt_ctx.f[12] = 0.1;  // not a single-precision value
    // The carry starts as the opposite of what is expected, set for gear 0 and clear for gear 2,
    // so an adapter that leaves it alone fails both cases.
    kt_ctx.xer = gear ? 0 : k_xer_ca;
    car_dynamics_coast_abi();
    EXPECT_EQ((kt_ctx.xer & k_xer_ca) != 0, gear != 0);
    EXPECT_EQ(kt_ctx.r[31], 0x1234u);
    // The register comes back rounded to single precision: 0.1 as a double goes in and the nearest
    // float to it comes out.
    EXPECT_EQ(kt_ctx.f[12], double(0.1f));
  }
}

// ---- a long run
// -----------------------------------------------------------------------------

// One field of the player car's physics without the contact pass: car to
// body, controls, suspension and loads, the dynamics step, the wheel
// forces, the trial step, the grip target, the real step, body to car.
void player_physics_field(uint32_t car) {
  const uint32_t body = k_player_body, list = k_player_push_list;
  body_from_car(car, body);
  car_take_controls(car);
  wheels_suspension(car, body);
  wheels_ground_load(body);
  car_dynamics_step(car);
  // The push count is cleared before each of the two fills, so neither one starts from entries
  // that an earlier fill counted.
  kt_test::plant8(list + k_push_count, 0);
  body_add_wheel_forces(body, list);
  // The trial step. The rates, grip target and axle side forces are worked out after it and before
  // the real step, so this order matters.
  car_body_step(list, body, car);
  body_rates(body);
  (void)body_grip_target(car, body);
  (void)body_axle_side_forces(body);
  kt_test::plant8(list + k_push_count, 0);
  wheels_push_load(body, list);
  body_add_wheel_forces(body, list);
  car_body_step(list, body, car);
  (void)car_from_body(car, body);
}

// The car record's floats that the sub-steps write or read.
constexpr uint32_t k_car_floats[] = {
    k_car_pace,
    k_car_offroad_drag,
    k_car_torque,
    k_car_front_side_force,
    k_car_rear_side_force,
    k_car_front_brake_force,
    k_car_rear_brake_force,
    k_car_front_grip_limit,
    k_car_rear_grip_limit,
    k_car_front_corner_force,
    k_car_rear_corner_force,
    k_car_engine_speed,
    k_car_front_wheel_speed,
    k_car_rear_wheel_speed,
    k_car_front_long_force,
    k_car_rear_long_force,
    k_car_engagement,
    k_car_front_slip_ratio,
    k_car_rear_slip_ratio,
    k_car_front_axle_speed,
    k_car_rear_axle_speed,
    k_car_front_drive_force,
    k_car_rear_drive_force,
    k_car_front_side_share,
    k_car_rear_side_share,
    k_car_prev_pace,
    k_car_recovery_pace,
    k_car_front_grip,
    k_car_rear_grip,
    k_car_x,
    k_car_y,
    k_car_z,
};

TEST_F(CarsDynamics, FullThrottleStraightAheadStaysFiniteAndInRange) {
  // SetUp installed the observer; over 300 fields it would collect 23 addresses a field that
  // nothing here reads.
  dynamics_set_observer(nullptr);
  kt_test::program_window().install();
  kt_test::freeze_registry();
  road_reset();
  ground_search_reset();
  ground_under_reset();
  car_transfer_reset();
  tyres_reset();
  grip_reset();
  kt_test::car_rig_constants();
  ASSERT_TRUE(kt_test::course_builder::flat_square(2048, 128, 0.0f).plant());

  kt_test::car_spec spec;
  spec.f32(k_spec_wheelbase, 2.5f)
      .f32(k_spec_track, 1.5f)
      .f32(k_spec_track + k_spec_field_step, 1.5f)
      .f32(k_spec_ride_height, 0.5f)
      .f32(k_spec_front_wheel_radius, 0.3f)
      .f32(k_spec_rear_wheel_radius, 0.3f)
      .f32(k_spec_top_engine_speed, 700.0f)
      .f32(k_spec_idle_speed, 80.0f)
      .f32(k_spec_downshift_engine_speed, 300.0f)
      .f32(k_spec_upshift_engine_speed, 600.0f)
      .f32(k_spec_grip_shift_base, 0.0f)
      .f32(k_spec_grip_shift_limit, 0.2f);
  const float ratios[4] = {3.0f, 2.0f, 1.4f, 1.0f};
  // Gears are numbered from 1 and the array from 0, hence the n - 1.
  for (uint32_t n = 1; n <= 4; n++) spec.gear(n, ratios[n - 1]);
  const uint32_t row = spec.plant(0);

  kt_test::car_record()
      .u32(k_car_spec, row)
      .s32(k_car_gear, 1)
      .f32(k_car_front_grip, 1.0f)
      .f32(k_car_rear_grip, 1.0f)
      .u8(k_car_engage_ramp, 255)
      .plant(k_car);
  plant32(k_player_car, k_car);
  // Planted as finished control values on the 0 to 255 scale that controls_read leaves, so no
  // pedal calibration is needed.
  plant32(k_control_accelerator, 255);
  plant32(k_control_brake, 0);
  plant32(k_control_steering, 0);
  // The chassis and gear speed set-up take the car's address, so the record and its spec row are
  // planted first.
  chassis_reset(k_body, k_car);
  chassis_set_ride_height(k_body, k_car);
  car_gear_speeds(k_car);

  const float top = kt_bits_float(spec.word(k_spec_top_engine_speed));
  for (int field = 0; field < 300; field++) {
    player_physics_field(k_car);
    // These are assertions, so the run stops at the first field and offset that go bad, before a
    // NaN can spread and hide where it began.
    for (const uint32_t off : k_car_floats) {
      ASSERT_TRUE(std::isfinite(peek_f(k_car + off))) << "field " << field << " car +" << off;
    }
    // The body's matrix, spin and velocity, and the wheels' drive forces.
    for (uint32_t off = k_body_matrix; off < k_body_velocity + 12; off += 4) {
      ASSERT_TRUE(std::isfinite(peek_f(k_body + off))) << "field " << field << " body +" << off;
    }
    for (uint32_t k = 0; k < 4; k++) {
      for (uint32_t i = 0; i < 3; i++) {
        ASSERT_TRUE(std::isfinite(peek_f(wheel(k) + k_wheel_drive_push + 4 * i)))
            << "field " << field << " wheel " << k;
      }
    }
    const float n = peek_f(k_car + k_car_engine_speed);
    ASSERT_GE(n, 0.0f) << field;
    // The top speed itself is allowed, so an engine held exactly at 700 passes.
    ASSERT_LE(n, top) << field;
  }
}

}  // namespace
