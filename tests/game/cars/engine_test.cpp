// The engine, drivetrain and wheel speeds: the friction polynomial, the
// engine torque (engine braking by speed band, the throttle cut, the idle
// term, the torque curve's saturating index and its transmission tables),
// the brake that never reverses a wheel and takes its sign, the two axles'
// longitudinal forces, the drivetrain's coupling through a gear and its
// absence in neutral, the displayed revolutions' step limits, the front
// wheels' spin, the slip ratios and their effect triggers, the slope
// assistance, the speed recovery and the start boost's window.
#include "game/cars/engine.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "game/cars/car_map.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/system/system_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

// Guest addresses, spaced so the two curves cannot touch: 64 words from 0x220004 take 0x100 bytes,
// and the other curve starts 0x1000 bytes on.
constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_body = 0x210000;
constexpr uint32_t k_curve = 0x220004;  // the scale word lies just before
constexpr uint32_t k_other_curve = 0x221004;
constexpr uint32_t k_car_number = 1;
constexpr uint32_t k_curve_entries = 64;

// Floats travel as their bit patterns, so a value read back is the exact stored word and most
// checks can use EXPECT_EQ without a tolerance.
float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }
float car_f(uint32_t offset) { return peek_f(k_car + offset); }
// These writes go to the one car record, and its fields keep their values from one loop pass to
// the next. A case must plant again whatever the routine under test may have changed.
void set_car_f(uint32_t offset, float value) { plant_f(k_car + offset, value); }
void set_car_s32(uint32_t offset, int32_t value) { plant32(k_car + offset, uint32_t(value)); }
int32_t car_s32(uint32_t offset) { return int32_t(peek32(k_car + offset)); }

// The constants the tests plant (chosen so that most steps round).
constexpr float k_c0 = 1.0f, k_c1 = 0.1f, k_c2 = 0.003f;
constexpr float k_fs = 1.25f, k_fs2 = 0.7f;
constexpr float k_braking = 0.01f;
constexpr float k_engine_time = 60.0f, k_rear_time = 50.0f, k_front_time = 40.0f;
constexpr float k_front_load = 1.5f, k_rear_load = 2.0f, k_spin_time = 30.0f;
constexpr float k_rear_inertia = 3.0f, k_front_inertia = 2.0f;
constexpr float k_roll = 100.0f, k_revs = 10.0f;
constexpr float k_front_slip_speed = 1.0f, k_rear_slip_speed = 1.0f;
// Both thresholds apply to the signed slip ratio, which is negative when the wheel outruns the
// road: -0.5 lies below -0.3 and is wheelspin, 0.5 lies above 0.1 and is lock-up.
constexpr float k_wheelspin_at = -0.3f, k_lockup_at = 0.1f;  // the second the pool's 0.1
constexpr float k_band = 0.5f, k_pace_top = 100.0f, k_side_drag = 0.2f, k_boost = 1.5f;

// The model row's values.
constexpr float k_mass = 1000.0f, k_load_ratio = 0.8f, k_rf = 0.3f, k_rr = 0.32f;
constexpr float k_final = 3.5f, k_final2 = 1.1f, k_gear1 = 3.0f, k_gear2 = 2.0f;
constexpr float k_f608 = 1.0f, k_f624 = 2.0f, k_f640 = 0.5f;
// These are engine speeds, not displayed revolutions; the latter are 10 times as large, so 300 to
// 500 here is 3000 to 5000 on the display. The tests rely on the order idle, start low, start
// high, cut, top.
constexpr float k_idle = 80.0f, k_start_low = 300.0f, k_start_high = 500.0f;
constexpr float k_cut = 700.0f, k_top = 750.0f, k_ie = 0.2f;
// Engine speed times this scale gives the curve index: 300 gives 15, and even the top speed of 750
// gives 37, inside the 64 entries.
constexpr float k_scale = 0.05f, k_flat_torque = 200.0f;

// The friction as the model row and the constants make it, in the order of
// the sums and products.
float friction(float n) {
  // Rounded float products depend on their grouping, so each factor has its own statement;
  // regrouping could change the last bit and fail the exact comparisons. The factors come to about
  // 1.75, and at n = 300 the polynomial is about 1 + 30 + 270 = 301, which makes the friction
  // about 526.75.
  float s = k_f608 * (k_f624 * k_f624);
  s = s * k_f640;
  s = s * k_fs;
  s = s * k_fs2;
  float p = (k_c0 + k_c1 * n) + k_c2 * (n * n);
  return s * p;
}

// The engine braking term at an integer speed.
float braking(int32_t speed, float n) {
  // The clamp also catches standing and reversing cars: -20 counts as 100 and 1000 counts as 400,
  // so the factor on the friction runs from about 1 to about 4.
  int32_t v = speed < 100 ? 100 : speed > 400 ? 400 : speed;
  return float(v) * k_braking * friction(n);
}

// Equal entries make the torque independent of the index, so tests that are not about the index
// need not work it out. The scale goes into the word before entry 0, which is why a curve's
// address leaves room for one word.
void plant_curve(uint32_t curve, float scale, float value) {
  plant_f(curve - 4, scale);
  for (uint32_t i = 0; i < k_curve_entries; i++) plant_f(curve + 4 * i, value);
}

// Each test starts from the same state: planted constants, a model row, a car record that points
// to it, two flat curves and a straight pedal curve. The expected values are computed from the
// same k_ constants, so changing one changes both sides.
class CarsEngine : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    // An override replaces the base class's SetUp, so it has to be called explicitly, and it runs
    // before anything is planted.
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();

    const struct {
      uint32_t address;
      float value;
    } constants[] = {
        {k_engine_friction_c0_k, k_c0}, {k_engine_friction_c1_k, k_c1},
        {k_engine_friction_c2_k, k_c2}, {k_engine_friction_scale_k, k_fs},
        {k_engine_friction_scale2_k, k_fs2}, {k_engine_braking_k, k_braking},
        {k_engine_time_k, k_engine_time}, {k_rear_time_k, k_rear_time},
        {k_front_time_k, k_front_time}, {k_front_load_k, k_front_load},
        {k_rear_load_k, k_rear_load}, {k_front_spin_time_k, k_spin_time},
        {k_rear_wheel_inertia_k, k_rear_inertia}, {k_front_wheel_inertia_k, k_front_inertia},
        {k_wheel_roll_scale_k, k_roll}, {k_engine_revs_scale_k, k_revs},
        {k_front_slip_speed_k, k_front_slip_speed}, {k_rear_slip_speed_k, k_rear_slip_speed},
        {k_wheelspin_threshold_k, k_wheelspin_at}, {k_image_tenth, k_lockup_at},
        {k_recovery_band_k, k_band}, {k_recovery_pace_top_k, k_pace_top},
        {k_side_drag_k, k_side_drag}, {k_start_boost_k, k_boost},
    };
    for (const auto& c : constants) plant_f(c.address, c.value);

    // Only gears 1 and 2 get a ratio, so a drivetrain test that selects a higher gear must first
    // add one here. The three friction factors lie 16 bytes apart in the row.
    uint32_t row = kt_test::car_spec()
                       .f32(k_spec_mass, k_mass)
                       .f32(k_spec_load_ratio, k_load_ratio)
                       .f32(k_spec_front_wheel_radius, k_rf)
                       .f32(k_spec_rear_wheel_radius, k_rr)
                       .f32(k_spec_final_drive, k_final)
                       .f32(k_spec_final_drive2, k_final2)
                       .gear(1, k_gear1)
                       .gear(2, k_gear2)
                       .f32(k_spec_engine_friction, k_f608)
                       .f32(k_spec_engine_friction + 16, k_f624)
                       .f32(k_spec_engine_friction + 32, k_f640)
                       .f32(k_spec_idle_speed, k_idle)
                       .f32(k_spec_start_low, k_start_low)
                       .f32(k_spec_start_high, k_start_high)
                       .f32(k_spec_throttle_cut, k_cut)
                       .f32(k_spec_top_engine_speed, k_top)
                       .f32(k_spec_engine_inertia, k_ie)
                       .plant(k_car_number);
    spec_ = row;
    kt_test::car_record().u32(k_car_spec, row).plant(k_car);

    // The manual transmission's curve is flat; the automatic one differs.
    plant8(k_chosen_car, k_car_number);
    plant8(k_transmission, 1);
    // The tables hold one curve pointer per car number, four bytes each, so car 1 uses the word at
    // offset 4.
    plant32(k_torque_curves_manual + 4 * k_car_number, k_curve);
    plant32(k_torque_curves_auto + 4 * k_car_number, k_other_curve);
    plant_curve(k_curve, k_scale, k_flat_torque);
    // Twice the height makes a wrong choice of table visible: full throttle yields about 400 from
    // this curve and about 200 from the other.
    plant_curve(k_other_curve, k_scale, 2 * k_flat_torque);
    kt_test::plant_pedal_curve([](uint32_t i) { return float(i) / 255.0f; });
  }

  // The row's guest address, kept so that a test can pass the row directly or overwrite one of its
  // fields after SetUp.
  uint32_t spec_ = 0;
};

// ---- the engine ------------------------------------------------------------------------------

TEST_F(CarsEngine, FrictionIsThePolynomialInTheEngineSpeed) {
  // Speed 0 leaves just the polynomial's constant term; the larger speeds bring in the linear and
  // square terms with their rounding.
  for (float n : {0.0f, 1.0f, 123.4f, 749.9f}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(car_engine_friction(spec_, n), friction(n));
    // The guest entry takes the row in r16 and the speed in f1.
    kt_ctx.r[16] = spec_;
    kt_ctx.f[1] = n;
    kt_call(k_fn_engine_friction);
    // A guest floating point register holds a double, so the single precision result is widened
    // before it is compared.
    EXPECT_EQ(kt_ctx.f[1], double(friction(n)));
  }
}

TEST_F(CarsEngine, ClosedThrottleLeavesTheEngineBrakingOfTheSpeedBand) {
  // With the pedal at 0 the product (braking + curve) x 0 vanishes and only minus the braking
  // remains. The speed must be above idle, or the idle term would be added: at road speed 50 the
  // result is about -526.75.
  const float n = 300.0f;  // above idle, below the cut
  const struct {
    int32_t speed;
    int32_t band;
  } cases[] = {{50, 100}, {-20, 100}, {100, 100}, {250, 250}, {400, 400}, {1000, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    set_car_f(k_car_engine_speed, n);
    set_car_s32(k_car_speed, c.speed);
    set_car_s32(k_car_accelerator, 0);
    car_engine_torque(k_car);
    EXPECT_EQ(car_f(k_car_torque), -braking(c.band, n));
  }
}

TEST_F(CarsEngine, AtOrAboveTheCutTheTorqueIsExactlyTheEngineBraking) {
  // The cut speed itself is in the list because the comparison includes it. The pedal is at 255,
  // so a curve that still counted would show up as about 200 of extra torque.
  for (float n : {k_cut, 720.0f, k_top}) {
    SCOPED_TRACE(n);
    set_car_f(k_car_engine_speed, n);
    set_car_s32(k_car_speed, 150);
    set_car_s32(k_car_accelerator, 255);
    kt_ctx.r[12] = k_car;
    kt_call(k_fn_car_engine_torque);
    EXPECT_EQ(car_f(k_car_torque), -braking(150, n));
  }
}

TEST_F(CarsEngine, OpenThrottleGivesTheCurvePlusTheIdleTermAtIdle) {
  const float full = 1.0f;  // pedal 255
  const struct {
    float n;
    bool idle;
  } cases[] = {{300.0f, false}, {k_idle + 1.0f, false}, {k_idle, true}, {10.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    set_car_f(k_car_engine_speed, c.n);
    set_car_s32(k_car_speed, 200);
    set_car_s32(k_car_accelerator, 255);
    car_engine_torque(k_car);
    // Braking is added before the pedal factor and taken off after it, so at full throttle the two
    // nearly cancel and leave the curve's 200. The steps stay separate because (h + 200) - h need
    // not round to exactly 200.
    float h = braking(200, c.n);
    float d = (h + k_flat_torque) * full;
    // The idle term is the friction at the idle speed, not at the current one, so 80 and 10 both
    // add about 49.35. The limit is inclusive: 80 gets the term and 81 does not.
    if (c.idle) d = d + friction(k_idle);
    EXPECT_EQ(car_f(k_car_torque), d - h);
  }
  // Half throttle through the pedal curve.
  set_car_f(k_car_engine_speed, 300.0f);
  set_car_s32(k_car_accelerator, 128);
  car_engine_torque(k_car);
  // Half throttle does not halve the torque, since the braking is taken off in full: h is about
  // 1053.5, so 1253.5 x 128 / 255 - 1053.5 is about -424, and the engine still slows the car.
  float h = braking(200, 300.0f);
  EXPECT_EQ(car_f(k_car_torque), (h + k_flat_torque) * (128.0f / 255.0f) - h);
}

TEST_F(CarsEngine, TorqueCurveFollowsTheTransmission) {
  set_car_f(k_car_engine_speed, 300.0f);
  set_car_s32(k_car_speed, 200);
  set_car_s32(k_car_accelerator, 255);
  plant8(k_transmission, 0);
  car_engine_torque(k_car);
  float h = braking(200, 300.0f);
  EXPECT_EQ(car_f(k_car_torque), (h + 2 * k_flat_torque) - h);
}

// The index is the scaled speed truncated with the guest's saturation; the
// word offset wraps, so NaN and negative overflow read entry 0 and both a
// positive overflow and an index of -1 read the scale word itself.
TEST_F(CarsEngine, CurveIndexSaturatesLikeTheGuestConversion) {
  // No friction: the torque is the curve's entry at full throttle.
  plant_f(spec_ + k_spec_engine_friction, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The guest conversion turns NaN and large negative values into 0x80000000 and large positive
  // ones into 0x7FFFFFFF. Times four in 32 bits these become 0 and 0xFFFFFFFC, that is entry 0 and
  // the word just before it. An index of -1 gives the same 0xFFFFFFFC.
  const struct {
    const char* what;
    float scale;
    float n;
    uint32_t entry;  // k_curve_entries: the scale word
  } cases[] = {
      {"in range", 0.05f, 300.0f, 15},      {"truncated", 0.05f, 319.9f, 15},
      {"entry 0", 0.001f, 300.0f, 0},       {"NaN scale", nan, 300.0f, 0},
      {"negative overflow", -1e30f, 300.0f, 0},
      {"positive overflow", 1e30f, 300.0f, k_curve_entries},
      {"minus one", -0.005f, 300.0f, k_curve_entries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Entry i holds 1000 + i, so the torque itself tells which word was read: 300 x 0.05 gives
    // index 15 and a torque of 1015. When the scale word is read, the torque equals the scale.
    for (uint32_t i = 0; i < k_curve_entries; i++) plant_f(k_curve + 4 * i, float(1000 + i));
    plant_f(k_curve - 4, c.scale);
    set_car_f(k_car_engine_speed, c.n);
    set_car_s32(k_car_accelerator, 255);
    car_engine_torque(k_car);
    float want = c.entry == k_curve_entries ? c.scale : float(1000 + c.entry);
    EXPECT_EQ(car_f(k_car_torque), want);
  }
}

// ---- the brake ---------------------------------------------------------------------------------

TEST_F(CarsEngine, BrakeSlowsTowardsZeroAndTakesTheWheelsSign) {
  constexpr uint32_t k_brake = 0x230000;
  const struct {
    float brake, a, b, c;
    float wheel, stored;
  } cases[] = {
      {1.0f, 5.0f, 1.0f, 0.5f, 3.0f, 1.0f},      // slowed by 1 / 1 / 0.5
      {10.0f, 5.0f, 1.0f, 1.0f, 0.0f, 10.0f},    // would reverse: stops
      {1.0f, -5.0f, 1.0f, 0.5f, -3.0f, -1.0f},   // backwards: stored force negated
      {10.0f, -5.0f, 1.0f, 1.0f, 0.0f, -10.0f},  // backwards and stopped
      {-2.0f, -5.0f, 1.0f, 1.0f, -7.0f, 2.0f},   // a stored negative force re-flipped
      {3.0f, 0.0f, 1.0f, 1.0f, 0.0f, 3.0f},      // standing wheel stays
      {0.3f, 1.0f, 3.0f, 0.1f, 0.0f, 0.3f},      // each quotient rounded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    plant_f(k_brake, c.brake);
    // Two divisions, each rounded, rather than one by the product of b and c. For the first row 1
    // / 1 / 0.5 = 2, which leaves 5 - 2 = 3.
    float f = c.brake / c.b / c.c;
    float want = c.wheel;
    if (c.a > 0 && f < c.a) want = c.a - f;
    EXPECT_EQ(brake_wheel(k_brake, c.a, c.b, c.c), want);
    // The call changes the sign in memory, not just the returned speed, so its outcome depends on
    // the sign left there before: a stored -2 with a wheel at -5 becomes 2, and the wheel goes to
    // -7.
    EXPECT_EQ(peek_f(k_brake), c.stored);
  }
}

// ---- wheel forces ------------------------------------------------------------------------------

TEST_F(CarsEngine, RearForceMixesTheRoadTheWheelAndTheEngineThroughTheGear) {
  const float axle = 12.5f, wheel = 30.0f, torque = 40.0f, engine = 400.0f;
  const float engagement = 0.75f, brake = 20.0f;
  for (int32_t gear : {2, 0}) {
    SCOPED_TRACE(gear);
    set_car_f(k_car_rear_axle_speed, axle);
    kt_test::plant16(k_car + k_car_rear_slip, 0);  // cos 1
    set_car_f(k_car_rear_wheel_speed, wheel);
    set_car_f(k_car_torque, torque);
    set_car_f(k_car_engine_speed, engine);
    set_car_f(k_car_engagement, engagement);
    set_car_f(k_car_rear_brake_force, brake);
    set_car_s32(k_car_gear, gear);
    kt_ctx.r[12] = k_car;
    kt_call(k_fn_rear_wheels_force);

    // The road's speed expressed as a wheel speed, here 12.5 x 50 / 0.32, about 1953. The slip
    // angle of 0 makes the cosine factor 1.
    float u = axle * 1.0f * k_rear_time / k_rr;
    // The rear axle carries 1 / (ratio + 1) of the mass, here about 555.6 of 1000; the front force
    // uses ratio / (ratio + 1) for the other 444.4. The squared radius turns that mass into an
    // inertia at the wheel.
    float e = k_mass / (k_load_ratio + 1.0f) / k_rear_load * (k_rr * k_rr);
    float g = torque / k_ie / k_rear_time + engine;
    // In neutral the zero j removes the engine's inertia and speed from the mix, and no division
    // by a gear ratio takes place. In gear 2 the ratio is 2 x 3.5 x 1.1 = 7.7, so the engine
    // counts with its square, about 59.3, while its speed is divided by 7.7.
    float j = 0.0f, i = g;
    if (gear >= 1) {
      float r = k_gear2 * k_final * k_final2;
      j = r * r;
      i = g / r;
    }
    float l = k_ie * engagement * j;
    float sum = l + k_rear_inertia + e;
    float a = (e * u + k_rear_inertia * wheel + l * i) / sum;
    float f = brake / sum / k_rear_time;
    // The brake can take at most the whole mixed speed, so it stops the wheel at 0 instead of
    // turning it round.
    float now = a - (f > a ? a : f);
    EXPECT_EQ(car_f(k_car_rear_long_force), e * (now - u) * k_rear_time / k_rr);
  }
}

TEST_F(CarsEngine, FrontForceMixesTheRoadAndTheWheel) {
  const float axle = 8.0f, wheel = 20.0f, brake = 0.5f;
  set_car_f(k_car_front_axle_speed, axle);
  kt_test::plant16(k_car + k_car_front_slip, 0);
  set_car_f(k_car_front_wheel_speed, wheel);
  set_car_f(k_car_front_brake_force, brake);
  front_wheels_force(k_car);
  float l = axle * 1.0f * k_front_time / k_rf;
  // The same mix as at the rear but without an engine term, and with the squared radius as the
  // first factor. This order has to stay, since the result is compared exactly.
  float e = (k_rf * k_rf) * (k_load_ratio / (1.0f + k_load_ratio)) * k_mass / k_front_load;
  float sum = k_front_inertia + e;
  float a = (e * l + k_front_inertia * wheel) / sum;
  // No limit on the brake is needed for these numbers: it takes off about 0.0004 from a mixed
  // speed of about 993.
  float now = a - brake / sum / k_front_time;
  EXPECT_EQ(car_f(k_car_front_long_force), e * (now - l) * k_front_time / k_rf);
}

// The flipped sign has to stay in the field, because the drivetrain step and the front spin step
// later read the force from there and subtract it. A negative force then moves a backwards wheel
// up towards 0.
TEST_F(CarsEngine, RollingBackwardsFlipsTheStoredBrakeForceInTheSameField) {
  set_car_f(k_car_front_axle_speed, -8.0f);
  set_car_f(k_car_front_wheel_speed, -20.0f);
  set_car_f(k_car_front_brake_force, 0.5f);
  front_wheels_force(k_car);
  EXPECT_EQ(car_f(k_car_front_brake_force), -0.5f);

  set_car_f(k_car_rear_axle_speed, -8.0f);
  set_car_f(k_car_rear_wheel_speed, -20.0f);
  set_car_f(k_car_rear_brake_force, 0.5f);
  rear_wheels_force(k_car);
  EXPECT_EQ(car_f(k_car_rear_brake_force), -0.5f);
}

// ---- the drivetrain ----------------------------------------------------------------------------

// A strong brake stops the rear wheel, whichever way it turned (the rear
// force's brake step has left the stored force the wheel's sign); it never
// turns it the other way.
TEST_F(CarsEngine, BrakingNeverReversesTheRearWheel) {
  for (float wheel : {25.0f, -25.0f}) {
    SCOPED_TRACE(wheel);
    set_car_f(k_car_rear_axle_speed, 0.0f);
    set_car_f(k_car_rear_wheel_speed, wheel);
    set_car_f(k_car_rear_brake_force, 1e6f);
    set_car_s32(k_car_gear, 0);
    // This call must come before the drivetrain step: for the wheel at -25 it turns the stored 1e6
    // into -1e6, the sign the drivetrain needs to brake towards 0.
    rear_wheels_force(k_car);
    set_car_f(k_car_rear_long_force, 0.0f);  // the tyre step left nothing
    drivetrain_update(k_car);
    EXPECT_EQ(car_f(k_car_rear_wheel_speed), 0.0f);
  }
}

TEST_F(CarsEngine, NeutralDecouplesTheEngineFromTheRearWheel) {
  const float torque = 6.0f;
  float wheel_after[2] = {};
  float engine_after[2] = {};
  const float engines[2] = {200.0f, 600.0f};
  for (int k = 0; k < 2; k++) {
    set_car_s32(k_car_gear, 0);
    set_car_f(k_car_engagement, 1.0f);
    set_car_f(k_car_engine_speed, engines[k]);
    set_car_f(k_car_torque, torque);
    set_car_f(k_car_rear_wheel_speed, 30.0f);
    set_car_f(k_car_rear_long_force, 0.0f);
    set_car_f(k_car_rear_brake_force, 0.0f);
    drivetrain_update(k_car);
    wheel_after[k] = car_f(k_car_rear_wheel_speed);
    engine_after[k] = car_f(k_car_engine_speed);
    // The engine moves by its own torque alone: 6 / 0.2 / 60 = 0.5, so 200 becomes 200.5 and 600
    // becomes 600.5, both below the top speed.
    EXPECT_EQ(engine_after[k], engines[k] + torque / k_ie / k_engine_time);
  }
  EXPECT_EQ(wheel_after[0], wheel_after[1]);
  // Only the wheel's own inertia is left in the weighted mean. It is written as a product and a
  // quotient to keep the rounding of that mean.
  EXPECT_EQ(wheel_after[0], 30.0f * k_rear_inertia / k_rear_inertia);

  // In gear the same two engine speeds pull the wheel differently, and the
  // engine follows the wheel.
  for (int k = 0; k < 2; k++) {
    // Torque, engagement and the zero forces carry over from the first loop. The two speeds are
    // planted again because the drivetrain step overwrites them.
    set_car_s32(k_car_gear, 1);
    set_car_f(k_car_engine_speed, engines[k]);
    set_car_f(k_car_rear_wheel_speed, 30.0f);
    drivetrain_update(k_car);
    wheel_after[k] = car_f(k_car_rear_wheel_speed);
    engine_after[k] = car_f(k_car_engine_speed);
  }
  EXPECT_NE(wheel_after[0], wheel_after[1]);
  // Here r is 3 x 3.5 x 1.1 = 11.55, so a wheel at 30 matches an engine speed of 346.5. The two
  // engine speeds lie on either side of it, one holding the wheel back and one driving it. The
  // check allows a tenth of a percent for rounding.
  float r = k_gear1 * k_final * k_final2;
  EXPECT_NEAR(engine_after[0], wheel_after[0] * r, 1e-3f * engine_after[0]);
}

TEST_F(CarsEngine, EngineSpeedStaysBetweenZeroAndTheTop) {
  const struct {
    float torque;
    float engine;
  } cases[] = {{-1e6f, 100.0f}, {1e6f, 100.0f}, {0.0f, k_top}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.torque);
    set_car_s32(k_car_gear, 0);
    set_car_f(k_car_engine_speed, c.engine);
    set_car_f(k_car_torque, c.torque);
    drivetrain_update(k_car);
    // A torque of 1e6 would move the speed by about 83333 in one step, so both ends of the clamp
    // are reached. The last row starts at the top with no torque and must stay there. Revolutions
    // follow the clamped speed: 750 gives 7500.
    float want = c.torque < 0 ? 0.0f : k_top;
    EXPECT_EQ(car_f(k_car_engine_speed), want);
    EXPECT_EQ(car_s32(k_car_revs), int32_t(std::lround(want * k_revs)));
  }
}

TEST_F(CarsEngine, RearWheelsRollBackByTheirSpeed) {
  set_car_s32(k_car_gear, 0);
  set_car_f(k_car_rear_wheel_speed, 1.2345f);
  kt_test::plant16(k_car + k_car_wheel_roll + 4, 100);
  kt_test::plant16(k_car + k_car_wheel_roll + 6, 0);
  drivetrain_update(k_car);
  // By default nearbyint rounds halves to even, while lround rounds them away from zero. Here
  // 123.45 becomes 123, and the roll goes from 100 to -23 in a signed 16-bit field.
  int32_t e = int32_t(std::nearbyint(k_roll * car_f(k_car_rear_wheel_speed)));
  EXPECT_EQ(e, 123);
  EXPECT_EQ(int16_t(peek16(k_car + k_car_wheel_roll + 4)), int16_t(100 - e));
  EXPECT_EQ(int16_t(peek16(k_car + k_car_wheel_roll + 6)), int16_t(-e));
  EXPECT_EQ(peek16(k_car + k_car_wheel_roll), 0u);  // the front ones untouched
}

TEST_F(CarsEngine, DisplayedRevolutionsKeepToTheGearsStepLimits) {
  // Gear 2's pair {-50, 100}; gear 0's {-7, 9}. No engagement: the engine
  // keeps its speed and the revolutions are 10 x its speed.
  plant32(k_gear_step_limits + 16, uint32_t(-50));
  // A gear's pair takes 8 bytes, the limit for falling first and the one for rising second, so
  // gear 2 starts at offset 16 and gear 0 at offset 0.
  plant32(k_gear_step_limits + 20, 100);
  plant32(k_gear_step_limits, uint32_t(-7));
  plant32(k_gear_step_limits + 4, 9);
  const struct {
    int32_t gear;
    float engine;
    int32_t shown;
    int32_t after;
  } cases[] = {
      {2, 150.0f, 1000, 1100}, {2, 90.0f, 1000, 950}, {2, 103.0f, 1000, 1030},
      {2, 100.0f, 1000, 1000}, {0, 150.0f, 1000, 1009}, {0, 0.0f, 1000, 993},
  };
  // In gear 2 an engine speed of 150 asks for 1500, but the display may rise by only 100, to 1100;
  // 90 asks for 900 and falls by only 50, to 950. At 103 the gap of 30 is within the limits, so
  // 1030 is reached at once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    set_car_s32(k_car_gear, c.gear);
    set_car_f(k_car_engagement, 0.0f);
    set_car_f(k_car_torque, 0.0f);
    set_car_f(k_car_engine_speed, c.engine);
    set_car_s32(k_car_shown_revs, c.shown);
    drivetrain_update(k_car);
    EXPECT_EQ(car_s32(k_car_revs), int32_t(c.engine * k_revs));
    EXPECT_EQ(car_s32(k_car_shown_revs), c.after);
  }
  // Field by field the display closes on the revolutions at the step limit.
  set_car_s32(k_car_gear, 2);
  set_car_f(k_car_engine_speed, 500.0f);
  set_car_s32(k_car_shown_revs, 0);
  for (int field = 1; field <= 50; field++) {
    // The displayed value is carried from call to call, so one wrong field would spoil those after
    // it, and ASSERT stops at the first. At 100 a field, 5000 is reached in field 50 exactly.
    drivetrain_update(k_car);
    ASSERT_EQ(car_s32(k_car_shown_revs), field * 100 < 5000 ? field * 100 : 5000);
  }
}

// ---- the front wheels --------------------------------------------------------------------------

TEST_F(CarsEngine, FrontWheelsSpinDownAndStopRatherThanReverse) {
  const struct {
    float wheel, force, brake;
  } cases[] = {{20.0f, 10.0f, 5.0f}, {20.0f, 10.0f, 1e6f}, {-20.0f, -10.0f, -5.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brake);
    set_car_f(k_car_front_wheel_speed, c.wheel);
    set_car_f(k_car_front_long_force, c.force);
    set_car_f(k_car_front_brake_force, c.brake);
    kt_test::plant16(k_car + k_car_wheel_roll, 0);
    kt_test::plant16(k_car + k_car_wheel_roll + 2, 0);
    front_wheels_spin(k_car);
    float h = c.wheel - c.force * k_rf / k_front_inertia / k_spin_time;
    float l = h - c.brake / k_front_inertia / k_spin_time;
    // A change of sign between the speed before and after braking means the brake would have
    // reversed the wheel, so it stops at 0. With brake 5 the speed goes from 20 to 19.95 and then
    // to about 19.87; with 1e6 it would fall far below 0.
    float want = h * l >= 0 ? l : 0.0f;
    EXPECT_EQ(car_f(k_car_front_wheel_speed), want);
    int16_t e = int16_t(std::nearbyint(k_roll * want));
    EXPECT_EQ(int16_t(peek16(k_car + k_car_wheel_roll)), int16_t(-e));
    EXPECT_EQ(int16_t(peek16(k_car + k_car_wheel_roll + 2)), int16_t(-e));
  }
}

// ---- slip and its effects ----------------------------------------------------------------------

TEST_F(CarsEngine, SlipRatiosAreRelativeToTheFasterOfRoadAndWheel) {
  // Road speeds: front 6 x 1 / 0.3 = 20, rear 6.4 / 0.32 = 20.
  const struct {
    float wheel;
    float ratio;
  } cases[] = {{40.0f, (20.0f - 40.0f) / 40.0f}, {10.0f, (20.0f - 10.0f) / 20.0f},
               {-10.0f, (20.0f - 10.0f) / 20.0f}, {20.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wheel);
    // The negative front axle speed shows that slip uses magnitudes: -6 / 0.3 counts as a road
    // speed of 20.
    set_car_f(k_car_front_axle_speed, -6.0f);
    set_car_f(k_car_rear_axle_speed, 6.4f);
    set_car_f(k_car_front_wheel_speed, c.wheel);
    set_car_f(k_car_rear_wheel_speed, c.wheel);
    set_car_s32(k_car_speed, 0);
    car_wheel_slip(k_car);
    float gf = std::fabs(-6.0f * k_front_slip_speed * 1.0f / k_rf);
    float gr = std::fabs(6.4f * k_rear_slip_speed * 1.0f / k_rr);
    float w = std::fabs(c.wheel);
    // Dividing by the larger speed keeps the ratio between -1 and 1. It also avoids division by
    // zero: the divisor is positive whenever the difference is not 0, and equal speeds, two zeros
    // included, return 0.
    auto ratio = [w](float g) { float s = g - w; return s < 0 ? s / w : s > 0 ? s / g : 0.0f; };
    EXPECT_EQ(car_f(k_car_front_slip_ratio), ratio(gf));
    EXPECT_EQ(car_f(k_car_rear_slip_ratio), ratio(gr));
    EXPECT_FLOAT_EQ(car_f(k_car_rear_slip_ratio), c.ratio);
  }
}

TEST_F(CarsEngine, SlipStartsTheEffectsWhileTheCarMoves) {
  const struct {
    const char* what;
    float wheel;
    int32_t speed;
    uint8_t spin, lock;
  } cases[] = {
      {"wheelspin", 40.0f, 30, 16, 0},     // ratio -0.5
      {"lock-up", 10.0f, 30, 0, 24},       // ratio 0.5
      {"standing", 40.0f, 0, 0, 0},
      {"slow lock-up", 10.0f, 19, 0, 0},
      {"rolling true", 20.0f, 30, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_car_f(k_car_rear_axle_speed, 6.4f);
    set_car_f(k_car_rear_wheel_speed, c.wheel);
    set_car_f(k_car_rear_grip_limit, 1.0f);
    set_car_s32(k_car_speed, c.speed);
    // Both timers are cleared for each case, so a value found afterwards comes from this call. The
    // speed condition differs between the effects only in what is tested here: 19 is too slow for
    // the lock-up, 0 for the wheelspin.
    plant8(k_car + k_car_wheelspin_timer, 0);
    plant8(k_car + k_car_lockup_timer, 0);
    car_wheel_slip(k_car);
    EXPECT_EQ(peek8(k_car + k_car_wheelspin_timer), c.spin);
    EXPECT_EQ(peek8(k_car + k_car_lockup_timer), c.lock);
  }
}

TEST_F(CarsEngine, TriggersStartTheirTimersOnlyWhenOpen) {
  const struct {
    float grip;
    uint8_t before;
    uint8_t spin_after;
    uint8_t lock_after;
  } cases[] = {
      {1.0f, 0, 16, 24},   {1.0f, 3, 24, 24},   {1.0f, 4, 24, 4},
      {1.0f, 5, 5, 5},     {1.0f, 0xF0, 24, 24},  // a negative timer is open
      {0.0f, 0, 0, 0},     {-1.0f, 2, 2, 2},
  };
  // Wheelspin starts at 16 from a clear timer but at 24 from one already running, and it may
  // restart up to 4; the lock-up always starts at 24 and may restart only up to 3. Without a
  // positive grip limit neither timer changes. The byte counts as signed, so 0xF0 is below these
  // limits.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.before));
    set_car_f(k_car_rear_grip_limit, c.grip);
    set_car_s32(k_car_speed, 20);
    plant8(k_car + k_car_wheelspin_timer, c.before);
    plant8(k_car + k_car_lockup_timer, c.before);
    car_trigger_wheelspin(k_car);
    kt_ctx.r[12] = k_car;
    kt_call(k_fn_car_trigger_lockup);
    EXPECT_EQ(peek8(k_car + k_car_wheelspin_timer), c.spin_after);
    EXPECT_EQ(peek8(k_car + k_car_lockup_timer), c.lock_after);
  }
}

// ---- adjustments of the drive force -------------------------------------------------------------

TEST_F(CarsEngine, SlopeForceHelpsUphillOnTheGround) {
  const struct {
    const char* what;
    uint32_t flags;
    float vy;
    bool helps;
  } cases[] = {
      {"uphill", 0, 4.0f, true},
      {"downhill", 0, -4.0f, false},
      {"airborne", k_body_all_wheels_off, 4.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plant32(k_body + k_body_car_flags, c.flags);
    // A velocity of (3, 4, 0) has length 5, which makes the slope 4 / 5 without a rounded square
    // root.
    plant_f(k_body + k_body_velocity, 3.0f);
    plant_f(k_body + k_body_velocity + 4, c.vy);
    plant_f(k_body + k_body_velocity + 8, 0.0f);
    set_car_f(k_car_front_drive_force, 10.0f);
    set_car_f(k_car_rear_drive_force, 20.0f);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[31] = k_body;
    kt_call(k_fn_car_slope_force);
    // Each axle gets the same addition: 1000 x 0.8 x 0.5 x 0.5 = 200, so the front force goes from
    // 10 to 210 and the rear one from 20 to 220.
    float extra = c.helps ? k_mass * (c.vy / 5.0f) * 0.5f * 0.5f : 0.0f;
    EXPECT_EQ(car_f(k_car_front_drive_force), 10.0f + extra);
    EXPECT_EQ(car_f(k_car_rear_drive_force), 20.0f + extra);
  }
  // A body at rest has no slope.
  plant32(k_body + k_body_car_flags, 0);
  // A zero velocity has no length to divide by, so the forces must stay as they are. The 20
  // expected below is what the airborne case left in the field.
  for (int i = 0; i < 3; i++) plant_f(k_body + k_body_velocity + 4 * i, 0.0f);
  car_slope_force(k_car, k_body);
  EXPECT_EQ(car_f(k_car_rear_drive_force), 20.0f);
}

TEST_F(CarsEngine, RecoveryGivesBackPaceLostToTheSideForces) {
  const struct {
    const char* what;
    float pace, prev, recovery, shares, drive;
  } cases[] = {
      {"pulled down to the pace", 10.0f, 10.0f, 12.0f, 0.0f, 100.0f},
      {"within the band", 10.0f, 10.0f, 10.3f, 0.0f, 100.0f},
      {"side forces lose pace", 10.0f, 9.5f, 10.0f, -2000.0f, 100.0f},
      {"no drive to give", 10.0f, 10.0f, 10.3f, 0.0f, -5.0f},
      {"capped at the top", 120.0f, 120.0f, 120.0f, 0.0f, 100.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_car_f(k_car_pace, c.pace);
    set_car_f(k_car_prev_pace, c.prev);
    set_car_f(k_car_recovery_pace, c.recovery);
    set_car_f(k_car_front_side_share, c.shares);
    set_car_f(k_car_rear_side_share, 0.0f);
    set_car_f(k_car_rear_drive_force, c.drive);
    car_ride_height(k_car);

    // Negative side shares raise the target and so does a gain in pace: in the third row 10 + 2000
    // / 1000 x 0.2 + 0.5 = 10.9.
    float d = c.recovery - (c.shares + 0.0f) / k_mass * k_side_drag + (c.pace - c.prev);
    float pull = d - c.pace;
    // The target moves towards the pace by at most 0.5 a call: 12 against a pace of 10 becomes
    // 11.5, while 10.3 reaches 10 at once and leaves nothing to recover.
    pull = pull < -k_band ? -k_band : pull > k_band ? k_band : pull;
    float t = d - pull;
    if (t < c.pace) t = c.pace;
    // The cap comes after the floor, so it wins even when the pace is higher: at 120 the target
    // becomes 100, which is below the pace, and no drive is added.
    if (t > k_pace_top) t = k_pace_top;
    float drive = c.drive;
    if (c.pace < t && drive > 0) {
      // The extra drive is paid for out of the target: 100 gains 50, and 11.5 drops by 50 / 1000 x
      // 0.2 to 11.49.
      float extra = 0.5f * drive;
      drive = drive + extra;
      t = t - extra / k_mass * k_side_drag;
    }
    EXPECT_EQ(car_f(k_car_prev_pace), c.pace);
    EXPECT_EQ(car_f(k_car_recovery_pace), t);
    EXPECT_EQ(car_f(k_car_rear_drive_force), drive);
  }
}

// The start window: revolutions 3000 to 5000 (10 x the row's speeds), its
// lower half up to 4000.
TEST_F(CarsEngine, StartBoostWindowLastsFortySevenFields) {
  set_car_s32(k_car_gear, 1);
  set_car_s32(k_car_speed, 0);
  // 3500 lies in the lower half of the window, so holding the brake sets the timer to its full
  // value in each field instead of letting it run down.
  set_car_s32(k_car_shown_revs, 3500);
  set_car_f(k_car_rear_drive_force, 100.0f);
  set_car_f(k_car_rear_grip_limit, 1.0f);

  // Held hard: the window opens, no boost while the brake is above 250.
  for (int field = 0; field < 3; field++) {
    set_car_s32(k_car_brake, 255);
    car_start_boost(k_car);
    EXPECT_EQ(peek8(k_car + k_car_boost_timer), k_start_boost_fields);
    EXPECT_EQ(car_f(k_car_rear_drive_force), 100.0f);
  }
  // At exactly 250 the window holds and the boost applies.
  set_car_s32(k_car_brake, 250);
  kt_ctx.r[12] = k_car;
  kt_call(k_fn_car_start_boost);
  EXPECT_EQ(peek8(k_car + k_car_boost_timer), k_start_boost_fields);
  EXPECT_EQ(car_f(k_car_rear_drive_force), 100.0f * k_boost);
  EXPECT_EQ(peek8(k_car + k_car_engage_ramp), 255u);
  EXPECT_EQ(peek8(k_car + k_car_wheelspin_timer), 0u);  // standing: no wheelspin

  // Released and rolling: 47 boosted fields, each starting the wheelspin.
  set_car_s32(k_car_brake, 0);
  set_car_s32(k_car_speed, 5);
  // With the brake released the timer counts down although the display still shows 3500, so the
  // brake is part of what keeps the window open.
  for (uint32_t field = 1; field <= k_start_boost_fields; field++) {
    SCOPED_TRACE(field);
    // The boost multiplies the stored force in place, so without a fresh 100 in each field the
    // second one would give 225 instead of 150.
    set_car_f(k_car_rear_drive_force, 100.0f);
    plant8(k_car + k_car_engage_ramp, 0);
    plant8(k_car + k_car_wheelspin_timer, 0);
    car_start_boost(k_car);
    // The boost still applies in the field in which the timer goes from 1 to 0, which is why a
    // timer of 47 gives 47 boosted fields.
    ASSERT_EQ(car_f(k_car_rear_drive_force), 100.0f * k_boost);
    ASSERT_EQ(peek8(k_car + k_car_boost_timer), k_start_boost_fields - field);
    ASSERT_EQ(peek8(k_car + k_car_engage_ramp), 255u);
    ASSERT_EQ(peek8(k_car + k_car_wheelspin_timer), 16u);
  }
  set_car_f(k_car_rear_drive_force, 100.0f);
  car_start_boost(k_car);
  EXPECT_EQ(car_f(k_car_rear_drive_force), 100.0f);
  EXPECT_EQ(peek8(k_car + k_car_boost_timer), 0u);
}

TEST_F(CarsEngine, StartBoostWindowByTheDisplayedRevolutions) {
  const struct {
    int32_t shown;
    int32_t gear;
    uint8_t timer_before;
    uint8_t timer_after;
    bool boosted;
  } cases[] = {
      {3000, 1, 0, 47, true},   {4000, 1, 0, 47, true},   {2999, 1, 0, 0, false},
      {2999, 1, 10, 9, true},   {4001, 1, 10, 9, true},   {5000, 1, 10, 0, false},
      {3500, 2, 10, 9, true},   {3500, 0, 0, 47, true},   {9000, -1, 5, 0, false},
  };
  // Both 3000 and 4000 open the window. Just outside, at 2999 or 4001, a running timer only counts
  // on, and from 5000 it is cleared without a boost. Gear 0 opens the window like gear 1, while
  // gear 2 only lets a running one continue.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    set_car_s32(k_car_gear, c.gear);
    set_car_s32(k_car_speed, 0);
    set_car_s32(k_car_brake, 250);
    set_car_s32(k_car_shown_revs, c.shown);
    set_car_f(k_car_rear_drive_force, 100.0f);
    plant8(k_car + k_car_boost_timer, c.timer_before);
    car_start_boost(k_car);
    EXPECT_EQ(peek8(k_car + k_car_boost_timer), c.timer_after);
    EXPECT_EQ(car_f(k_car_rear_drive_force), c.boosted ? 100.0f * k_boost : 100.0f);
  }
}

}  // namespace
