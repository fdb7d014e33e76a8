// The player car's chassis set-up: the axle centre from the model's wheel
// row, the body's masses, centre of gravity, wheel points, row values and
// box words from a synthetic row (hand-solved values), the ride values
// redone alone after a row change, the reset on a flat square under the
// player car, and the reset's guest entry and its registers.
#include "game/cars/chassis.h"

#include <array>
#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::course_builder;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_body = 0x10D000;   // the player car's body
constexpr uint32_t k_push_list = 0x10D8A0;
constexpr uint32_t k_player = 0x200000;  // the player car's record
constexpr uint32_t k_other = 0x200400;   // another car, whose row is set up
constexpr uint32_t k_wheel_row = 0x208000;
constexpr uint32_t k_model_offset = 8;   // the chosen car's model row offset
constexpr uint8_t k_chosen = 3;

constexpr float k_start_height = 40.0f;   // K(0x62EF0)
constexpr float k_mass_k = 8.0f;          // K(0x62EF4)
constexpr float k_restitution = 0.375f;   // K(0x62EFC)
constexpr float k_friction = 0.625f;      // K(0x62F00)
constexpr float k_gravity = 0.0625f;      // K(0x77CFC)
constexpr float k_ground_y = 2.5f;

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
uint32_t wheel(uint32_t i) { return k_body + 228 + 264 * i; }

// The model's wheel row: its floats at +8, +24, +40, +56.
void plant_wheel_row(float wa, float wb, float wc, float wd) {
  plant8(0x6AC58 + k_chosen, k_model_offset);
  plant32(0x6ACBC + k_model_offset, k_wheel_row);
  plant_f(k_wheel_row + 8, wa);
  plant_f(k_wheel_row + 24, wb);
  plant_f(k_wheel_row + 40, wc);
  plant_f(k_wheel_row + 56, wd);
}

// A row whose values give exact results with H = 0.5 and the wheel row
// 1, 2, 3, 4 (axle centre 2.5): the centre of gravity (0, 2, 0.25), the
// wheel points (-+1.5, 0.5, 1.25) in front and (-+2, 1, 3.25) behind.
kt_test::car_spec solved_row() {
  kt_test::car_spec s;
  s.f32(0, 4.0f).f32(16, 2.0f).f32(32, 5.0f).f32(48, 8.0f);
  s.f32(64, 2.0f).f32(80, 3.0f).f32(96, 4.0f).f32(112, 3.0f).f32(128, 0.25f);
  s.f32(192, 2.5f).f32(208, 3.0f).f32(416, 2.75f).f32(432, 3.5f);
  s.f32(448, 7.0f).f32(464, 9.0f);
  s.u32(832, 0x12345678).u32(848, 11).u32(864, 12).u32(880, 13).u32(896, 14);
  return s;
}

struct wheel_values {
  float x, y, z;         // +4, +8, +12
  float base, drop, ride;  // +24, +52, +56
};
// Wheels of the solved row: ride lengths 2.75 (front), 3.5 (rear), gy 2.
constexpr wheel_values k_solved_wheels[4] = {
    {-1.5f, 0.5f, 1.25f, -0.25f, 0.75f, -2.0f},
    {1.5f, 0.5f, 1.25f, -0.25f, 0.75f, -2.0f},
    {-2.0f, 1.0f, 3.25f, -0.5f, 1.5f, -2.0f},
    {2.0f, 1.0f, 3.25f, -0.5f, 1.5f, -2.0f},
};

class CarsChassis : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    plant_f(0x1500, 0.0f);
    plant_f(0x1504, 1.0f);
    plant_f(0x1508, 0.5f);
    plant_f(0x62EF0, k_start_height);
    plant_f(0x62EF4, k_mass_k);
    plant_f(0x62EFC, k_restitution);
    plant_f(0x62F00, k_friction);
    plant_f(0x77CFC, k_gravity);
    // The ground probe's default and starting best heights.
    plant_f(0x62F08, -777.0f);
    plant_f(0x62F2C, 1.0e6f);
    plant8(0x104F47, k_chosen);
    plant_wheel_row(1, 2, 3, 4);
  }

  // A car record at the address whose row pointer is `row`.
  static void plant_car(uint32_t address, uint32_t row, float x, float y, float z,
                        int16_t pitch, int16_t yaw, int16_t roll) {
    kt_test::car_record c;
    c.f32(k_car_x, x).f32(k_car_y, y).f32(k_car_z, z);
    c.s16(k_car_pitch, pitch).s16(k_car_yaw, yaw).s16(k_car_roll, roll);
    c.u32(k_car_spec, row);
    c.plant(address);
  }

  // Every byte of the body (and its push list) 0xA5, to show what is written.
  static void soil_body() {
    for (uint32_t a = k_body; a < 0x10DCC4; a += 4) plant32(a, 0xA5A5A5A5);
  }

  static std::vector<uint32_t> body_words() {
    std::vector<uint32_t> w;
    for (uint32_t a = k_body; a < 0x10DCC4; a += 4) w.push_back(peek32(a));
    return w;
  }

  static void expect_solved_wheels() {
    for (uint32_t i = 0; i < 4; i++) {
      const wheel_values& e = k_solved_wheels[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(peek_f(wheel(i) + 4), e.x);
      EXPECT_EQ(peek_f(wheel(i) + 8), e.y);
      EXPECT_EQ(peek_f(wheel(i) + 12), e.z);
      EXPECT_EQ(peek_f(wheel(i) + 24), e.base);
      EXPECT_EQ(peek_f(wheel(i) + 52), e.drop);
      EXPECT_EQ(peek_f(wheel(i) + 56), e.ride);
    }
  }
};

// ---- the axle centre -----------------------------------------------------------------------

TEST_F(CarsChassis, AxleCentreSumsTheWheelRowTimesHSquared) {
  struct row {
    float wa, wb, wc, wd, h;
  };
  const row rows[] = {
      {1, 2, 3, 4, 0.5f},
      {1, 2, 3, 4, 0.3f},
      // Rounded at each sum: (wd + wc) first, then (wa + wb).
      {1.0e8f, 3.0f, -1.0e8f, 5.0f, 0.5f},
      {0.1f, 0.2f, 0.7f, 1.3f, 0.7f},
  };
  for (const row& r : rows) {
    plant_wheel_row(r.wa, r.wb, r.wc, r.wd);
    plant_f(0x1508, r.h);
    const float hh = r.h * r.h;
    const float want = ((r.wd + r.wc) + (r.wa + r.wb)) * hh;
    EXPECT_EQ(car_model_axle_centre(), double(want)) << r.wa << " " << r.h;
  }
  plant_wheel_row(1, 2, 3, 4);
  plant_f(0x1508, 0.5f);
  EXPECT_EQ(car_model_axle_centre(), 2.5);
}

// The row goes through the model offset byte of the chosen car.
TEST_F(CarsChassis, AxleCentreFollowsTheChosenCar) {
  plant8(0x6AC58 + 5, 16);
  plant32(0x6ACBC + 16, k_wheel_row + 0x100);
  for (uint32_t k = 0; k < 4; k++) plant_f(k_wheel_row + 0x100 + 8 + 16 * k, 2.0f);
  plant8(0x104F47, 5);
  EXPECT_EQ(car_model_axle_centre(), 2.0);
}

// ---- the chassis from the row ---------------------------------------------------------------

TEST_F(CarsChassis, LoadSpecFillsTheBodyFromTheRow) {
  const uint32_t row = solved_row().plant(1);
  plant_car(k_other, row, 0, 0, 0, 0, 0, 0);
  soil_body();
  chassis_load_spec(k_body, k_other);
  chassis_set_ride_height(k_body, k_other);

  EXPECT_EQ(peek_f(k_body + 4), 0.25f);
  EXPECT_EQ(peek_f(k_body + 8), 0.5f);
  EXPECT_EQ(peek_f(k_body + 12), 1.0f / 5.0f);
  EXPECT_EQ(peek_f(k_body + 16), 0.125f);
  EXPECT_EQ(peek32(k_body + 216), 0u);  // H - H: +0.0
  EXPECT_EQ(peek_f(k_body + 220), 2.0f);
  EXPECT_EQ(peek_f(k_body + 224), 0.25f);
  expect_solved_wheels();
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek_f(wheel(i) + 184), i < 2 ? 7.0f : 9.0f);
  const uint32_t box[6] = {0x92345678, 0x12345678, 11, 12, 13, 14};
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(peek32(k_body + 1616 + 4 * i), box[i]) << i;
  // The wheel flags and the motion are the reset's, not touched here.
  EXPECT_EQ(peek32(wheel(0)), 0xA5A5A5A5u);
  EXPECT_EQ(peek32(k_body + 56), 0xA5A5A5A5u);
}

// The sign bit of the row's first box word is set in one copy and cleared
// in the other, whatever it was.
TEST_F(CarsChassis, LoadSpecSplitsTheFirstBoxWordOnItsSignBit) {
  for (uint32_t word : {0x00000000u, 0x80000001u, 0xFFFFFFFFu}) {
    kt_test::car_spec s = solved_row();
    s.u32(832, word);
    plant_car(k_other, s.plant(1), 0, 0, 0, 0, 0, 0);
    chassis_load_spec(k_body, k_other);
    EXPECT_EQ(peek32(k_body + 1616), word | 0x80000000u);
    EXPECT_EQ(peek32(k_body + 1620), word & 0x7FFFFFFFu);
  }
}

// Wheel points with rounding: each product and sum in its order.
TEST_F(CarsChassis, WheelPointsRoundInOrder) {
  kt_test::car_spec s = solved_row();
  s.f32(64, 2.7f).f32(80, 1.55f).f32(96, 1.61f).f32(112, 1.3f).f32(128, 0.37f);
  s.f32(192, 0.41f).f32(208, 0.43f);
  const uint32_t row = s.plant(1);
  plant_wheel_row(0.11f, 0.13f, 0.17f, 0.19f);
  plant_f(0x1508, 0.45f);
  plant_car(k_other, row, 0, 0, 0, 0, 0, 0);
  chassis_load_spec(k_body, k_other);

  const float h = 0.45f;
  const float centre = ((0.19f + 0.17f) + (0.11f + 0.13f)) * (h * h);
  const float a = 2.7f;
  const float gy = centre - (a * h - a / ((h + h) + 1.3f));
  const float gx = h - h, gz = 0.37f;
  EXPECT_EQ(peek_f(k_body + 220), gy);
  const float e = centre - gz;
  const float want[4][3] = {
      {-(1.55f * h + gx), 0.41f - gy, -(a * h - e)},
      {1.55f * h - gx, 0.41f - gy, -(a * h - e)},
      {-(1.61f * h + gx), 0.43f - gy, a * h + e},
      {1.61f * h - gx, 0.43f - gy, a * h + e},
  };
  for (uint32_t i = 0; i < 4; i++) {
    for (uint32_t k = 0; k < 3; k++) {
      EXPECT_EQ(peek_f(wheel(i) + 4 + 4 * k), want[i][k]) << "wheel " << i << " axis " << k;
    }
  }
}

// After a row change the ride values follow the new ride lengths; the
// wheel points and everything else stay as they were.
TEST_F(CarsChassis, RideHeightMovesOnlyTheRideValues) {
  kt_test::car_spec s = solved_row();
  const uint32_t row = s.plant(1);
  plant_car(k_other, row, 0, 0, 0, 0, 0, 0);
  soil_body();
  chassis_load_spec(k_body, k_other);
  chassis_set_ride_height(k_body, k_other);
  const std::vector<uint32_t> before = body_words();

  // New ride lengths, and row values that would move the wheel points.
  s.f32(416, 3.0f).f32(432, 1.0f).f32(64, 9.0f).f32(80, 9.0f).f32(192, 9.0f).f32(128, 9.0f);
  s.plant(1);
  chassis_set_ride_height(k_body, k_other);
  const std::vector<uint32_t> after = body_words();

  for (uint32_t n = 0; n < before.size(); n++) {
    const uint32_t offset = 4 * n;
    const bool ride_value =
        offset >= 228 && offset < 228 + 4 * 264 &&
        ((offset - 228) % 264 == 24 || (offset - 228) % 264 == 52 || (offset - 228) % 264 == 56);
    if (!ride_value) {
      EXPECT_EQ(after[n], before[n]) << "body +" << offset;
    }
  }
  const float drop[4] = {1.0f, 1.0f, -1.0f, -1.0f};  // r - gy, gy = 2
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(peek_f(wheel(i) + 52), drop[i]) << i;
    EXPECT_EQ(peek_f(wheel(i) + 56), -2.0f) << i;
    EXPECT_EQ(peek_f(wheel(i) + 24), k_solved_wheels[i].y - drop[i]) << i;
  }
}

// ---- the reset ----------------------------------------------------------------------------

// The body goes to the player car's x and z at the ground height there,
// with the player car's orientation, whatever car's row is set up and
// whatever height either car had.
TEST_F(CarsChassis, ResetPutsTheBodyOnTheGroundUnderThePlayerCar) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_ground_y).plant());
  kt_test::car_spec player_row;
  player_row.f32(0, 1.0f);
  plant_car(k_player, player_row.plant(0), 10.3f, 100.0f, -7.7f, 0x0800, 0x4000, -0x0400);
  plant32(0x1045A0, k_player);
  plant_car(k_other, solved_row().plant(1), -30.0f, -50.0f, 20.0f, 0, 0x2000, 0);
  soil_body();
  plant16(k_body + 1800, 0x5A5A);

  chassis_reset(k_body, k_other);

  EXPECT_EQ(peek_f(k_body + 56), 10.3f);
  EXPECT_EQ(peek_f(k_body + 60), k_ground_y);
  EXPECT_EQ(peek_f(k_body + 64), -7.7f);
  EXPECT_EQ(peek_f(k_player + k_car_y), k_ground_y);
  EXPECT_EQ(peek_f(k_player + k_car_stored_height), k_ground_y);
  EXPECT_EQ(peek_f(k_other + k_car_y), -50.0f);

  // The player car's orientation, stored in both.
  for (uint32_t k = 0; k < 9; k++) {
    EXPECT_EQ(peek32(k_body + 20 + 4 * k), peek32(k_player + k_car_rotation + 4 * k)) << k;
  }
  mtx_identity_rot();
  mtx_rotate_y_neg(0x4000);
  mtx_rotate_x_neg(0x0800);
  mtx_rotate_z_neg(0xFC00);
  for (int k = 0; k < 9; k++) {
    EXPECT_EQ(peek_f(k_body + 20 + 4 * k), float(kt_ctx.f[20 + k])) << k;
  }

  // Still, with the constants; the masses and wheels from the row set up.
  for (uint32_t off = 68; off < 92; off += 4) EXPECT_EQ(peek32(k_body + off), 0u) << off;
  for (uint32_t off = 112; off < 136; off += 4) EXPECT_EQ(peek32(k_body + off), 0u) << off;
  EXPECT_EQ(peek32(k_body + 92), 0u);
  EXPECT_EQ(peek_f(k_body + 96), -k_gravity);
  EXPECT_EQ(peek32(k_body + 100), 0u);
  EXPECT_EQ(peek_f(k_body + 104), k_restitution);
  EXPECT_EQ(peek_f(k_body + 108), k_friction);
  EXPECT_EQ(peek_f(k_body + 4), 0.25f);
  EXPECT_EQ(peek_f(k_body + 16), 0.125f);
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(peek32(wheel(i)), 0u) << i;
    EXPECT_EQ(peek_f(wheel(i) + 4), k_solved_wheels[i].x) << i;
  }
  // The ride values are not the reset's.
  EXPECT_EQ(peek32(wheel(0) + 52), 0xA5A5A5A5u);
  EXPECT_EQ(peek32(k_body + 1468), 0u);
  EXPECT_EQ(peek32(k_body + 1380), 0u);
  EXPECT_EQ(peek8(k_push_list), 0u);
  EXPECT_EQ(peek32(k_body + 2300), 0u);
  EXPECT_EQ(peek_f(k_body + 2304), 1.0f);
  EXPECT_EQ(peek32(k_body + 2308), 0u);
  // The sway word is chassis_clear_708's.
  EXPECT_EQ(peek16(k_body + 1800), 0x5A5Au);
  chassis_clear_708();
  EXPECT_EQ(peek16(k_body + 1800), 0u);
}

// The guest entry: r31 = body, r12 = car; the wheel points, the row's
// wheelbase and box words and the push list left in registers, f12-f19
// rounded, the current matrix put back rounded.
TEST_F(CarsChassis, ResetEntryLeavesItsRegisters) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_ground_y).plant());
  const uint32_t row = solved_row().plant(1);
  plant_car(k_player, row, 1.0f, 0.0f, 2.0f, 0, 0x1000, 0);
  plant32(0x1045A0, k_player);
  for (int i = 12; i <= 31; i++) kt_ctx.f[i] = 1.0 / 3.0 + i;
  kt_ctx.r[31] = k_body;
  kt_ctx.r[12] = k_player;

  chassis_reset_abi();

  EXPECT_EQ(peek_f(k_body + 60), k_ground_y);
  const double want_f[] = {0.5, 1.0, 1.5, -1.5, 2.0, -2.0, 1.25, 3.25, 2.0};
  for (int i = 0; i < 9; i++) EXPECT_EQ(kt_ctx.f[3 + i], want_f[i]) << "f" << 3 + i;
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(kt_ctx.r[5 + i], 11 + i) << "r" << 5 + i;
  EXPECT_EQ(kt_ctx.r[2], k_push_list);
  for (int i = 12; i <= 31; i++) {
    EXPECT_EQ(kt_ctx.f[i], double(float(1.0 / 3.0 + i))) << "f" << i;
  }
}

// The other entries take body and row or car from r31, r16 and r12.
TEST_F(CarsChassis, EntriesTakeTheirRegisters) {
  const uint32_t row = solved_row().plant(1);
  plant_car(k_other, row, 0, 0, 0, 0, 0, 0);
  kt_ctx.r[31] = k_body;
  kt_ctx.r[16] = row;
  chassis_set_cg_abi();
  EXPECT_EQ(peek_f(k_body + 220), 2.0f);
  chassis_place_wheels_abi();
  kt_ctx.r[12] = k_other;
  chassis_set_ride_height_abi();
  expect_solved_wheels();
  plant32(k_body + 4, 0);
  chassis_load_spec_abi();
  EXPECT_EQ(peek_f(k_body + 4), 0.25f);
  const uint32_t before = peek32(k_body + 4);
  car_update_stub_abi();
  EXPECT_EQ(peek32(k_body + 4), before);
}

}  // namespace
