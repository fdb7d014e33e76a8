// The lean limit, the turn onto the road and the end of the contact pass:
// the axes rebuilt from up and forward, a body inside the limit cone or
// already spinning back left alone, one past it set back onto the cone,
// the hard knock's triggers, and the heading's share of the turn back.
#include "game/cars/lean.h"

#include <array>
#include <cmath>
#include <string>

#include "game/cars/rigid_body.h"
#include "game/system/trig.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;

using vec = std::array<double, 3>;
using mat = std::array<double, 9>;

constexpr uint32_t k_lean_limit_cell = 0x634B0;
constexpr uint32_t k_side_weight_cell = 0x634B4;
constexpr uint32_t k_normal_weight_cell = 0x634B8;
constexpr uint32_t k_knock_speed2_cell = 0x634BC;

constexpr uint32_t k_car = 0x30000;
constexpr uint32_t k_body = 0x20000;
constexpr uint32_t k_stack = 0x40000;
constexpr uint32_t k_knocked_hard = 0x08000000;

constexpr mat k_identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(static_cast<float>(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (int i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) { return {peek_f(address), peek_f(address + 4), peek_f(address + 8)}; }
void plant_rotation(const mat& m) {
  for (int k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, m[k]);
}
mat peek_rotation() {
  mat m;
  for (int k = 0; k < 9; k++) m[k] = peek_f(k_body + k_body_matrix + 4 * k);
  return m;
}
float f(double v) { return static_cast<float>(v); }

int32_t heading() {
  const vec z = peek_vec(k_body + k_body_axis_z);
  return vorn_atan2(z[0], z[2], 0);
}

class CarsLean : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    plant_f(k_lean_limit_cell, 0.9);
    plant_f(k_side_weight_cell, 0.8);
    plant_f(k_normal_weight_cell, 0.6);
    plant_f(k_knock_speed2_cell, 25);
    plant_rotation(k_identity);
    plant_vec(k_body + k_body_ground_axis, {0, 1, 0});
    kt_ctx.r[1] = k_stack;
    set_marker_matrix();
  }
  static void set_marker_matrix() {
    for (int k = 0; k < 12; k++) kt_ctx.f[20 + k] = 0.125 * (k + 1);
  }
  static void expect_marker_matrix() {
    for (int k = 0; k < 12; k++) EXPECT_EQ(kt_ctx.f[20 + k], 0.125 * (k + 1)) << "f" << 20 + k;
  }
};

TEST_F(CarsLean, StoreAxesMakesForwardUnitAndSquareToUp) {
  const double up[3] = {0, 1, 0};
  double forward[3] = {1, 2, 3};
  body_store_axes(k_body, up, forward);
  // F' = (1, 0, 3); F'' = F' / |F'|; X = U x F'' = (F''.z, 0, -F''.x).
  const float r = vorn_rsqrtf(10.0f);
  const vec fz = {f(1.0f * r), 0.0, f(3.0f * r)};
  EXPECT_EQ(peek_vec(k_body + k_body_axis_z), fz);
  EXPECT_EQ(peek_vec(k_body + k_body_axis_y), (vec{0, 1, 0}));
  EXPECT_EQ(peek_vec(k_body + k_body_axis_x), (vec{fz[2], 0.0, -fz[0]}));
  EXPECT_EQ((vec{forward[0], forward[1], forward[2]}), fz);
}

TEST_F(CarsLean, InsideTheConeOrSpinningBackIsLeftAlone) {
  // Leaning 53 degrees about z: Y axis (-0.8, 0.6, 0), so up . n = 0.6.
  const mat leaning = {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1};
  struct alone_case {
    const char* what;
    mat rotation;
    vec spin;
  };
  const alone_case cases[] = {
      {"upright", k_identity, {0.1, 0.2, 0.3}},
      // The leaning axis in body axes is (0, 0, -1): a spin with z < 0
      // already turns the body back.
      {"spinning back", leaning, {0.1, 0.2, -0.3}},
  };
  for (const alone_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_rotation(c.rotation);
    plant_vec(k_body + k_body_spin, c.spin);
    kt_ctx.r[31] = k_body;
    kt_ctx.f[18] = 0.0;
    kt_ctx.f[19] = 1.0;
    kt_call(k_fn_body_limit_lean);
    for (int k = 0; k < 9; k++) EXPECT_EQ(peek_f(k_body + k_body_matrix + 4 * k), f(c.rotation[k]));
    EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{f(c.spin[0]), f(c.spin[1]), f(c.spin[2])}));
    expect_marker_matrix();
  }
}

TEST_F(CarsLean, PastTheLimitIsSetBackOntoTheCone) {
  const mat leaning = {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1};
  plant_rotation(leaning);
  plant_vec(k_body + k_body_spin, {0.25, 0.5, 0.75});
  body_limit_lean(k_body, 0.0, 1.0);
  // The leaning axis a = (0, 0, -0.8) made unit; the spin loses its part
  // about a, the rest is kept.
  const float az = f(-0.8f * vorn_rsqrtf(f(0.8f * 0.8f)));
  const float k = f(f(f(0.0f * 0.25f) + f(0.0f * 0.5f)) + f(az * 0.75f));
  EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{0.25, 0.5, f(0.75f - f(k * az))}));
  EXPECT_NEAR(peek_f(k_body + k_body_spin + 8), 0.0, 1e-6);
  // Up = 0.6 n + 0.8 unit(p), p = y - (y . n) n = (-0.8, 0, 0) as floats.
  const float y0 = f(-0.8), y1 = f(0.6);
  const float px = f(y0 - f(y1 * 0.0f));
  const float rp = vorn_rsqrtf(f(px * px));
  const float ws = f(0.8), wn = f(0.6);
  const vec up = {f(f(wn * 0.0f) + f(f(ws * rp) * px)), f(wn * 1.0f), 0.0};
  EXPECT_EQ(peek_vec(k_body + k_body_axis_y), up);
  EXPECT_NEAR(up[0], -0.8, 1e-6);
  // The forward axis was square to the new up already: kept (made unit).
  const float fz = vorn_rsqrtf(1.0f);
  EXPECT_EQ(peek_vec(k_body + k_body_axis_z), (vec{0, 0, fz}));
  EXPECT_EQ(peek_vec(k_body + k_body_axis_x), (vec{f(up[1] * fz), f(0.0f - f(up[0] * fz)), 0}));
  expect_marker_matrix();
}

// Upside down exactly on the normal, or a forward along up, leaves no
// direction to make unit: the axes are kept rather than turned into NaN.
TEST_F(CarsLean, ADegenerateLeanKeepsTheAxesFinite) {
  lean_reset();
  const mat upside_down = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  plant_rotation(upside_down);
  plant_vec(k_body + k_body_spin, {0.25, 0.5, 0.75});
  kt_test::capture_log_begin();
  body_limit_lean(k_body, 0.0, 1.0);
  const double up[3] = {0, 1, 0};
  double forward[3] = {0, 2, 0};
  body_store_axes(k_body, up, forward);
  const std::string log = kt_test::capture_log_end();
  for (int k = 0; k < 9; k++) {
    EXPECT_EQ(peek_f(k_body + k_body_matrix + 4 * k), f(upside_down[k])) << k;
  }
  EXPECT_NE(log.find("keeps its axes"), std::string::npos) << log;
  expect_marker_matrix();
}

TEST_F(CarsLean, TurnOntoTheRoadTakesItsShareOfTheDifference) {
  struct turn_case {
    const char* what;
    uint16_t road;
    uint8_t flag_byte;
    int32_t turned;
  };
  const turn_case cases[] = {
      {"a quarter of 0x1000", 0x1000, 0, 0x400},
      {"a quarter of -0x1000", 0xF000, 0, -0x400},
      {"running against the road", 0x9000, 0x20, 0x400},
      {"3 by 4 rounds to no turn", 3, 0, 0},
  };
  for (const turn_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_rotation(k_identity);
    plant32(k_car + 140, 0x00000004);  // +142 = 4 frames left
    plant32(k_car + 420, c.road);  // +422 = the road direction
    plant8(k_body + k_body_car_flag_byte, c.flag_byte);
    ASSERT_EQ(heading(), 0);
    EXPECT_EQ(body_turn_onto_road(k_car, k_body), 1);
    EXPECT_NEAR(heading(), c.turned, 1);
    EXPECT_EQ(peek_vec(k_body + k_body_axis_y), (vec{0, 1, 0}));
    expect_marker_matrix();
  }
}

TEST_F(CarsLean, NoFramesLeftMeansNoTurn) {
  const mat tilted = {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1};
  for (uint32_t frames : {0x0000FFFFu, 0u}) {
    SCOPED_TRACE(frames);
    plant_rotation(tilted);
    plant32(k_car + 140, frames);
    plant32(k_car + 420, 0x1000);
    EXPECT_EQ(body_turn_onto_road(k_car, k_body), 0);
    EXPECT_EQ(peek_rotation(), (mat{f(0.6), f(0.8), 0, f(-0.8), f(0.6), 0, 0, 0, 1}));
    expect_marker_matrix();
  }
}

TEST_F(CarsLean, FieldEndKnocksHardOnTheFlagOrAWallPushAtSpeed) {
  // A hard knock copies the car's backwards flag (0x8) into the body's
  // flags as 0x20: with the car's 0x8 set, a knock shows as 0x20 set.
  struct end_case {
    const char* what;
    uint32_t car_flags;
    uint32_t body_flags;
    double speed2;
    bool knocked;
  };
  const end_case cases[] = {
      {"knocked-hard flag", k_knocked_hard | 0x8, 0, 0, true},
      {"knocked-hard flag while glancing", k_knocked_hard | 0x8, 0x18, 0, true},
      {"pushed out at speed", 0x8, 0x10, 26, true},
      {"pushed out at the speed limit", 0x8, 0x10, 25, false},
      {"pushed and glanced at speed", 0x8, 0x18, 100, false},
      {"glanced at speed", 0x8, 0x08, 100, false},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant32(k_car, c.car_flags);
    plant32(k_body + k_body_car_flags, c.body_flags);
    plant_vec(k_car + 120, {0, 0, std::sqrt(c.speed2)});
    kt_ctx.r[12] = k_car;
    kt_ctx.r[31] = k_body;
    kt_call(k_fn_body_field_end);
    EXPECT_EQ(peek32(k_car), c.car_flags & ~k_knocked_hard);
    EXPECT_EQ((peek32(k_body + k_body_car_flags) & 0x20) != 0, c.knocked);
  }
  // Without the car's backwards flag a knock clears 0x20.
  plant32(k_car, k_knocked_hard);
  plant32(k_body + k_body_car_flags, 0x20);
  body_field_end(k_car, k_body);
  EXPECT_EQ(peek32(k_body + k_body_car_flags), 0u);
  EXPECT_EQ(peek32(k_car), 0u);
}

TEST_F(CarsLean, FieldEndWithoutAKnockTurnsOntoTheRoad) {
  plant32(k_car, 0);
  plant32(k_car + 140, 0x00000004);
  plant32(k_car + 420, 0x1000);
  body_field_end(k_car, k_body);
  EXPECT_NEAR(heading(), 0x400, 1);
}

}  // namespace
