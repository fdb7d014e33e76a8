// The player car's suspension on synthetic bodies: the damper's sign by
// travel rate, the landing countdown, the wheel flags and copies, the
// wheel loads (off the ground, a pulling spring, a tilted ground), the hang
// references front and rear, the speed and spin limits with the clamp about
// the ground normal, the hold-down by height and its spin kick by view, the
// controls and the model row, and the guest entries.
#include "game/cars/suspension.h"

#include <array>
#include <cmath>

#include "game/cars/car_map.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using vec = std::array<float, 3>;

constexpr uint32_t k_body = 0x20000;
constexpr uint32_t k_car = 0x24000;

// The program image's constants as these tests plant them.
constexpr float k_rate = 2.0f;           // K(0x77CE8)
constexpr float k_divisor = 4.0f;        // K(0x77CF8)
constexpr float k_landing_step = 0.01f;  // K(0x62E54)
constexpr float k_damper_scale = 0.5f;   // K(0x62E58)
constexpr float k_falling = 0.25f;       // K(0x62E5C)
constexpr float k_speed_limit = 10.0f;   // K(0x62E60)
constexpr float k_spin_limit = 100.0f;   // K(0x62E64)
constexpr float k_normal_spin = 0.25f;   // K(0x62E68)
constexpr float k_kick[2] = {0.125f, 0.375f};  // K(0x62E8C), K(0x62E90)

// The model row's suspension values, front then rear.
struct axle {
  float rest, bump, hang, stiffness, damper;
};
constexpr axle k_front = {0.1f, 0.05f, 0.3f, 3.0f, 0.75f};
constexpr axle k_rear = {0.2f, 0.15f, 0.4f, 5.0f, 1.25f};

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
uint32_t wheel(uint32_t i) { return body_wheel(k_body, i); }

// What a wheel's forces come to (spring over the divisor, spring and damper
// over the divisor), rounded step by step in the routine's order.
struct forces {
  float spring, total;
};
forces expected_forces(float d, float p, const axle& a, uint32_t n) {
  const float v = (d - p) * k_rate;
  const float spring = -((d - a.rest) * a.stiffness);
  const float speed = std::fabs(v);
  float m = a.damper * k_damper_scale;
  m = m * (vorn_sqrtf(speed) + speed);
  m = m * 0.5f;
  m = m * k_divisor;
  const float damper = v < 0 ? m * k_falling : -m;
  const float b = 1.0f / k_divisor;
  const float weakening = 1.0f - k_landing_step * float(n);
  return {spring * b, (damper * weakening + spring) * b};
}

class CarsSuspension : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    plant_f(k_image_zero, 0.0f);
    plant_f(k_image_one, 1.0f);
    plant_f(k_image_half, 0.5f);
    plant_f(k_travel_rate_k, k_rate);
    plant_f(k_wheel_force_divisor_k, k_divisor);
    plant_f(k_landing_damper_step_k, k_landing_step);
    plant_f(k_damper_scale_k, k_damper_scale);
    plant_f(k_damper_falling_k, k_falling);
    plant_f(k_body_speed_limit_k, k_speed_limit);
    plant_f(k_body_spin_limit_k, k_spin_limit);
    plant_f(k_body_normal_spin_limit_k, k_normal_spin);
    plant_f(k_hold_down_kick_k, k_kick[0]);
    plant_f(k_hold_down_kick_k + 4, k_kick[1]);

    kt_test::car_spec model;
    const axle* axles[2] = {&k_front, &k_rear};
    for (uint32_t r = 0; r < 2; r++) {
      const uint32_t o = r * k_spec_rear;
      model.f32(k_spec_spring_rest + o, axles[r]->rest)
          .f32(k_spec_bump_stop + o, axles[r]->bump)
          .f32(k_spec_hang + o, axles[r]->hang)
          .f32(k_spec_spring_stiffness + o, axles[r]->stiffness)
          .f32(k_spec_damper + o, axles[r]->damper);
    }
    const uint32_t row = model.plant(0);
    kt_test::car_record().u32(k_car_spec, row).plant(k_car);

    // An identity rotation, the ground normal straight up.
    plant_vec(k_body + k_body_axis_x, {1, 0, 0});
    plant_vec(k_body + k_body_axis_y, {0, 1, 0});
    plant_vec(k_body + k_body_axis_z, {0, 0, 1});
    plant_vec(k_body + k_body_ground_axis, {0, 1, 0});
  }

  // A wheel at travel d (point height d + 0.25 over a hang reference of
  // 0.25) that had travel p last field.
  void plant_travel(uint32_t i, float d, float p) {
    plant_f(wheel(i) + k_wheel_point_y, d + 0.25f);
    plant_f(wheel(i) + k_wheel_hang_ref, 0.25f);
    plant_f(wheel(i) + k_wheel_travel, p);
  }
};

// ---- the suspension ----------------------------------------------------------------------

TEST_F(CarsSuspension, DamperPushesAgainstTheTravelRate) {
  struct row {
    float last;  // last field's travel; this field's is 0.25
    int sign;    // of the damper's share of the force
  };
  const row rows[] = {{0.25f, 0}, {0.5f, +1}, {0.0f, -1}};
  for (const row& r : rows) {
    for (uint32_t i = 0; i < 4; i++) plant_travel(i, 0.25f, r.last);
    wheels_suspension(k_car, k_body);
    for (uint32_t i = 0; i < 4; i++) {
      const axle& a = i < 2 ? k_front : k_rear;
      const forces want = expected_forces(0.25f, r.last, a, 0);
      const float spring = peek_f(wheel(i) + k_wheel_spring_force);
      const float total = peek_f(wheel(i) + k_wheel_force);
      EXPECT_EQ(kt_float_bits(spring), kt_float_bits(want.spring)) << r.last << " wheel " << i;
      EXPECT_EQ(kt_float_bits(total), kt_float_bits(want.total)) << r.last << " wheel " << i;
      const float damper = total - spring;
      EXPECT_EQ((damper > 0) - (damper < 0), r.sign) << r.last << " wheel " << i;
    }
  }
}

TEST_F(CarsSuspension, LandingCountdownHoldsAtThirtyThenCounts) {
  const uint32_t w = wheel(2);
  struct step {
    uint32_t flags;
    uint16_t count;
  };
  // Held 30 while the wheel keeps coming down, then one less a field.
  const step steps[] = {{k_wheel_landed, 30}, {k_wheel_landed, 30}, {0, 29}, {0, 28}};
  for (const step& s : steps) {
    plant32(w + k_wheel_flags, s.flags);
    plant_travel(2, 0.25f, 0.0f);
    wheels_suspension(k_car, k_body);
    EXPECT_EQ(peek16(w + k_wheel_landing_count), s.count);
    const forces want = expected_forces(0.25f, 0.0f, k_rear, s.count);
    EXPECT_EQ(kt_float_bits(peek_f(w + k_wheel_force)), kt_float_bits(want.total)) << s.count;
  }
  // A countdown at 0 stays there.
  plant16(w + k_wheel_landing_count, 0);
  wheels_suspension(k_car, k_body);
  EXPECT_EQ(peek16(w + k_wheel_landing_count), 0);
}

TEST_F(CarsSuspension, KeepsTravelFlagsAndTheWheelVector) {
  // Wheel 0 below the front bump stop (0.05), wheel 3 above the rear one.
  const uint32_t other = k_wheel_off | 0x00000100;
  for (uint32_t i = 0; i < 4; i++) {
    plant32(wheel(i) + k_wheel_flags, other | k_wheel_cleared | k_wheel_bottomed);
    plant_vec(wheel(i) + k_wheel_kept, {float(i), 2.5f, -1.0f});
  }
  plant_travel(0, 0.0f, 0.125f);
  plant_travel(3, 0.5f, 0.125f);
  wheels_suspension(k_car, k_body);

  EXPECT_EQ(peek32(wheel(0) + k_wheel_flags), other | k_wheel_bottomed);
  EXPECT_EQ(peek32(wheel(3) + k_wheel_flags), other);
  EXPECT_EQ(peek_f(wheel(3) + k_wheel_travel), 0.5f);
  EXPECT_EQ(peek_f(wheel(3) + k_wheel_last_travel), 0.125f);
  EXPECT_EQ(peek_f(wheel(3) + k_wheel_travel_rate), (0.5f - 0.125f) * k_rate);
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(peek_vec(wheel(i) + k_wheel_kept_copy), (vec{float(i), 2.5f, -1.0f}));
  }
}

TEST_F(CarsSuspension, HangsFrontAndRearWheels) {
  for (uint32_t i = 0; i < 4; i++) plant_f(wheel(i) + k_wheel_point_y, 1.0f + float(i));
  wheels_hang(k_car, k_body);
  for (uint32_t i = 0; i < 4; i++) {
    const float hang = i < 2 ? k_front.hang : k_rear.hang;
    EXPECT_EQ(peek_f(wheel(i) + k_wheel_hang_ref), (1.0f + float(i)) - hang) << i;
  }
}

// ---- the wheel loads ---------------------------------------------------------------------

TEST_F(CarsSuspension, SplitsTheWheelForceOverTheGroundNormal) {
  struct row {
    uint32_t flags;
    float force;
    vec normal;
    float side, load;
  };
  // A force of 2 straight up over the tilted normal (0.6, +-0.8, 0).
  const float l = 2.0f * 0.8f;
  const float across[2] = {0.0f - l * 0.6f, 2.0f - l * 0.8f};
  const float s = vorn_sqrtf(across[0] * across[0] + across[1] * across[1]);
  const row rows[] = {
      {k_wheel_off, 50.0f, {0, 1, 0}, 0, 0},           // off the ground: nothing
      {0, -3.0f, {0.6f, 0.8f, 0}, 0, 0},               // a pulling spring counts as 0
      {0, 2.0f, {0, 1, 0}, 0, 2.0f},                   // all along the normal
      {0, 2.0f, {0.6f, 0.8f, 0}, s, 0.8f * 2.0f},      // tilted ground
      {0, 2.0f, {0.6f, -0.8f, 0}, s, 0},               // normal load below 0 is 0
  };
  for (const row& r : rows) {
    const uint32_t w = wheel(1);
    plant32(w + k_wheel_flags, r.flags);
    plant_f(w + k_wheel_force, r.force);
    plant_vec(w + k_wheel_ground_normal, r.normal);
    for (uint32_t f : {k_wheel_side_load, k_wheel_normal_load, k_wheel_normal_load2}) {
      plant_f(w + f, 99.0f);
    }
    wheels_ground_load(k_body);
    EXPECT_EQ(peek_f(w + k_wheel_side_load), r.side) << r.force;
    EXPECT_EQ(peek_f(w + k_wheel_normal_load), r.load) << r.force;
    EXPECT_EQ(peek_f(w + k_wheel_normal_load2), r.load) << r.force;
  }
}

// ---- the motion limits -------------------------------------------------------------------

TEST_F(CarsSuspension, LimitsSpinAboutTheGroundNormal) {
  // The second rotation's X axis is the world's up: the normal is body x.
  struct row {
    bool turned;
    vec spin, want;
  };
  const float L = k_normal_spin;
  const row rows[] = {
      {false, {0.5f, L, 0.125f}, {0.5f, L, 0.125f}},       // exactly at the limit: kept
      {false, {0.5f, -L, 0.125f}, {0.5f, -L, 0.125f}},
      {false, {0.5f, 2 * L, 0.125f}, {0.5f, L, 0.125f}},   // clamped, sign kept
      {false, {0.5f, -4 * L, 0.125f}, {0.5f, -L, 0.125f}},
      {true, {-3 * L, 0.5f, 0}, {-L, 0.5f, 0}},
  };
  for (const row& r : rows) {
    if (r.turned) {
      plant_vec(k_body + k_body_axis_x, {0, 1, 0});
      plant_vec(k_body + k_body_axis_y, {-1, 0, 0});
    }
    plant_vec(k_body + k_body_spin, r.spin);
    const double s = body_limit_motion(k_body);
    EXPECT_EQ(s, r.turned ? r.spin[0] : r.spin[1]);
    EXPECT_EQ(peek_vec(k_body + k_body_spin), r.want) << r.spin[0] << " " << r.spin[1];
  }
}

TEST_F(CarsSuspension, ScalesVelocityAndSpinDownToTheirLimits) {
  plant_f(k_body_spin_limit_k, 1.0f);
  plant_vec(k_body + k_body_velocity, {30, 0, 40});
  plant_vec(k_body + k_body_spin, {0.375f, 0, 0.5f});  // length 0.625: under 1
  body_limit_motion(k_body);
  const float r = k_speed_limit / vorn_sqrtf(2500.0f);
  EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{30 * r, 0, 40 * r}));
  EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{0.375f, 0, 0.5f}));

  plant_vec(k_body + k_body_velocity, {3, 0, 4});  // length 5: under 10
  plant_vec(k_body + k_body_spin, {3, 0, 4});
  body_limit_motion(k_body);
  const float q = 1.0f / vorn_sqrtf(25.0f);
  EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{3, 0, 4}));
  EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{3 * q, 0, 4 * q}));
}

TEST_F(CarsSuspension, HoldsARisenBodyDown) {
  const vec v = {3, 4, 0};  // 4 along the normal
  struct row {
    float rise;
    float want_y;
    vec want_v;
  };
  const float S = vorn_sqrtf(25.0f);
  const float r3 = 1.0f / vorn_sqrtf(9.0f);
  // Half the normal part kept at a rise of 1.5.
  const float r5 = 1.0f / vorn_sqrtf(9.0f + 4.0f);
  const row rows[] = {
      {1.0f, 11.0f, v},                            // exactly the unit: kept
      {3.0f, 12.0f, {3 * r3 * S, 0 * r3 * S, 0}},  // back to 2U, normal part gone
      {1.5f, 11.5f, {3 * r5 * S, 2 * r5 * S, 0}},
  };
  for (const row& r : rows) {
    plant_f(k_car + k_car_y, 10.0f);
    plant_f(k_body + k_body_position + 4, 10.0f + r.rise);
    plant_vec(k_body + k_body_velocity, v);
    body_hold_down(k_car, k_body);
    EXPECT_EQ(peek_f(k_body + k_body_position + 4), r.want_y) << r.rise;
    EXPECT_EQ(peek_vec(k_body + k_body_velocity), r.want_v) << r.rise;
  }
  // Moving towards the ground: only the height is put back.
  plant_f(k_body + k_body_position + 4, 13.0f);
  plant_vec(k_body + k_body_velocity, {3, -4, 0});
  body_hold_down(k_car, k_body);
  EXPECT_EQ(peek_f(k_body + k_body_position + 4), 12.0f);
  EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{3, -4, 0}));
}

TEST_F(CarsSuspension, AirborneSpinLosesItsNormalPartAndGetsTheViewsKick) {
  plant8(k_hold_down_kick_choice + 3, 0xFE);  // bit 0 clear: the first kick
  plant8(k_hold_down_kick_choice + 5, 0x01);
  struct row {
    uint32_t flags;
    uint8_t view;
    vec spin, want;
  };
  const row rows[] = {
      {0, 3, {1, 2, 3}, {1, 2, 3}},  // wheels down: untouched
      {k_body_all_wheels_off, 3, {1, 2, 3}, {1, 0, 3}},
      {k_body_all_wheels_off | k_body_took_off, 0x13, {1, 2, 3}, {-k_kick[0], 0, 3}},
      {k_body_all_wheels_off | k_body_took_off, 5, {-1, 2, 3}, {-1 - k_kick[1], 0, 3}},
  };
  for (const row& r : rows) {
    plant32(k_body + k_body_car_flags, r.flags);
    plant8(k_hold_down_view, r.view);
    plant_vec(k_body + k_body_spin, r.spin);
    plant_f(k_body + k_body_position + 4, 0.0f);
    body_hold_down(k_car, k_body);
    EXPECT_EQ(peek_vec(k_body + k_body_spin), r.want) << r.flags << " view " << int(r.view);
  }
}

// ---- the controls and the model row ------------------------------------------------------

TEST_F(CarsSuspension, TakesTheControlWords) {
  plant32(k_control_steering, 0x00000081);  // the steering byte -127
  plant32(k_control_brake, 0x12345678);
  plant32(k_control_accelerator, 200);
  car_take_controls(k_car);
  EXPECT_EQ(int32_t(peek32(k_car + k_car_steering)), -127 * 258);
  EXPECT_EQ(peek32(k_car + k_car_brake), 0x12345678u);
  EXPECT_EQ(peek32(k_car + k_car_accelerator), 200u);
}

TEST_F(CarsSuspension, CarNumberPicksItsRowByItsLowThreeBits) {
  for (uint32_t slot = 0; slot < 8; slot++) plant8(k_car_spec_row_offsets + slot, uint8_t(0x20 * slot));
  plant8(k_car_spec_row_offsets + 1, 0xF4);
  plant8(k_chosen_car, 9);
  car_set_spec(k_car);
  EXPECT_EQ(peek32(k_car + k_car_spec), k_car_spec_rows + 0xF4);
}

// ---- the guest entries -------------------------------------------------------------------

TEST_F(CarsSuspension, EntriesTakeR12AndR31AndPutTheMatrixBackRounded) {
  for (uint32_t i = 0; i < 4; i++) plant_f(wheel(i) + k_wheel_point_y, 2.0f);
  plant32(k_body + k_body_car_flags, k_body_all_wheels_off);
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  for (int k = 0; k < 12; k++) kt_ctx.f[20 + k] = 0.1 * (k + 1);
  wheels_hang_abi();
  EXPECT_EQ(peek_f(wheel(3) + k_wheel_hang_ref), 2.0f - k_rear.hang);
  wheels_suspension_abi();
  wheels_ground_load_abi();
  body_limit_motion_abi();
  body_hold_down_abi();
  for (int k = 0; k < 12; k++) EXPECT_EQ(kt_ctx.f[20 + k], double(float(0.1 * (k + 1)))) << k;
}

}  // namespace
