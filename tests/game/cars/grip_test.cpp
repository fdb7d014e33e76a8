// The player body's grip target, axle side forces and spin damping on a
// synthetic body: the cases that give no target (axles on opposite sides of
// a right angle, the rear slip window at a high yaw rate, all wheels off),
// the rolling model's target against the two-axle geometry, the angle
// note's ring, the 2 x 2 solve of the side forces on hand-solved and
// singular cases, and the damping of the spin about the ground axis.
#include "game/cars/grip.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/single.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using vec = std::array<double, 3>;
namespace cs = guest_single;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_body = 0x210000;
constexpr uint32_t k_list = 0x218000;
constexpr uint32_t k_spin_step_address = 0x23B8C;

constexpr float k_rate_scale = 0.5f;      // K(0x77CE8)
constexpr float k_target_scale = 2.0f;    // K(0x77CEC)
constexpr float k_slip_radians = float(6.283185307179586 / 65536.0);  // K(0x77D04)
constexpr float k_slide_yaw = 0.05f;      // K(0x62E00)
constexpr float k_gravity = 2.0f;         // K(0x77CFC)
constexpr float k_damp_limit = 12288.0f;  // K(0x62DF4)
constexpr float k_damp_scale = 1.0f / 16384.0f;  // K(0x62DF8)
constexpr float k_damp_square = 0.5f;     // K(0x62DFC)

// Wheel points (x, z): the front axle at z = -6, the rear at z = +6.
constexpr float k_wheel_xz[4][2] = {{-4, -6}, {4, -6}, {-4, 6}, {4, 6}};

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
uint32_t wheel(uint32_t k) { return k_body + k_body_wheels + k_body_wheel_bytes * k; }
void steer(uint32_t k, int16_t angle) { plant16(wheel(k) + 62, uint16_t(angle)); }

// The body's rotation: identity, or a quarter turn about y (X axis to -z).
void plant_rotation(bool turned) {
  const vec x = turned ? vec{0, 0, -1} : vec{1, 0, 0};
  const vec z = turned ? vec{1, 0, 0} : vec{0, 0, 1};
  plant_vec(k_body + k_body_axis_x, x);
  plant_vec(k_body + k_body_axis_y, {0, 1, 0});
  plant_vec(k_body + k_body_axis_z, z);
  plant_vec(k_body + k_body_position, {10, 20, 30});
}

// Distinct values in the current matrix, to see it kept.
void plant_current_matrix() {
  for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = 0.125 * (i + 1);
}
void expect_current_matrix_kept() {
  for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.125 * (i + 1)) << "f" << 20 + i;
}

struct spin_step_call {
  uint32_t car, body;
  double zero;
};
std::vector<spin_step_call> g_spin_steps;
void spin_step_stand_in() {
  g_spin_steps.push_back({kt_ctx.r[12], kt_ctx.r[4], kt_ctx.f[18]});
}

class CarsGrip : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::add_routine(k_spin_step_address, spin_step_stand_in, "spin_step_stand_in");
    kt_test::freeze_registry();
    grip_reset();
    g_spin_steps.clear();
    plant_f(0x77CE8, k_rate_scale);
    plant_f(0x77CEC, k_target_scale);
    plant_f(0x77D04, k_slip_radians);
    plant_f(0x62E00, k_slide_yaw);
    plant_f(0x77CFC, k_gravity);
    plant_f(0x62DF4, k_damp_limit);
    plant_f(0x62DF8, k_damp_scale);
    plant_f(0x62DFC, k_damp_square);
    kt_test::car_record().f32(k_car_time_factor, 1.0f).plant(k_car);
    plant_rotation(false);
    for (uint32_t k = 0; k < 4; k++) {
      plant_f(wheel(k) + 4, k_wheel_xz[k][0]);
      plant_f(wheel(k) + 12, k_wheel_xz[k][1]);
    }
    plant_vec(k_body + k_body_ground_axis, {0, 1, 0});
    plant32(k_body + k_body_car_flags, 0x00000100);
    kt_test::plant8(k_list, 0);
  }
};

// ---- the rates ---------------------------------------------------------------------------

TEST_F(CarsGrip, RatesScaleVelocityAndSpin) {
  plant_vec(k_body + k_body_velocity, {3, -1.5, 0.1});
  plant_vec(k_body + k_body_spin, {0.3, 7, -2});
  body_rates(k_body);
  const vec v = peek_vec(k_body + k_body_velocity_rate);
  const vec w = peek_vec(k_body + k_body_spin_rate);
  EXPECT_EQ(v, (vec{1.5, -0.75, double(0.1f * 0.5f)}));
  EXPECT_EQ(w, (vec{double(0.3f * 0.5f), 3.5, -1}));
}

// ---- the grip target: when there is none -------------------------------------------------

struct target_case {
  const char* name;
  int16_t front_steer, rear_steer, front_slip_copy;
  uint32_t contact;
  int16_t rear_slip;
  float yaw;
  bool target;
};

TEST_F(CarsGrip, NoTargetCases) {
  const target_case cases[] = {
      {"straight", 0, 0, 0, 0, 0, 0.1f, true},
      {"front past a right angle", 0x5000, 0, 0, 0, 0, 0.1f, false},
      {"front at a right angle", 0x4000, 0, 0, 0, 0, 0.1f, false},
      {"rear past a right angle", 0, -0x5000, 0, 0, 0, 0.1f, false},
      {"both past a right angle", 0x5000, 0x5000, 0, 0, 0, 0.1f, true},
      {"slip copy counted twice", 0x3000, 0, 0x1800, 0, 0, 0.1f, false},
      {"slip copy below", 0x3000, 0, 0x0FFF, 0, 0, 0.1f, true},
      {"all wheels off", 0, 0, 0, k_car_contact_all_off, 0, 0.1f, false},
      {"other contact bits", 0, 0, 0, 0x8000001E, 0, 0.1f, true},
      {"slip at the window's edge", 0, 0, 0, 0, 0x3800, 0.1f, true},
      {"slip in the window", 0, 0, 0, 0, 0x3801, 0.1f, false},
      {"slip at the window's top", 0, 0, 0, 0, 0x4FFF, 0.1f, false},
      {"negative slip in the window", 0, 0, 0, 0, -0x4FFF, -0.1f, false},
      {"slip past the window", 0, 0, 0, 0, 0x5000, 0.1f, true},
      {"negative slip past the window", 0, 0, 0, 0, -0x5000, 0.1f, true},
      {"slip in the window, low yaw", 0, 0, 0, 0, 0x4000, 0.04f, true},
      {"slip in the window, yaw at the bound", 0, 0, 0, 0, 0x4000, -0.05f, false},
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.name);
    grip_reset();
    steer(0, c.front_steer);
    steer(1, c.front_steer);
    steer(2, c.rear_steer);
    steer(3, c.rear_steer);
    plant16(k_body + k_body_front_slip, uint16_t(c.front_slip_copy));
    plant16(k_body + k_body_rear_slip, 0);
    plant32(k_car + k_car_contact, c.contact);
    plant16(k_car + k_car_rear_slip, uint16_t(c.rear_slip));
    plant_f(k_body + k_body_spin + 4, c.yaw);
    plant_vec(k_body + k_body_velocity_rate, {1, 0, -2});
    plant_vec(k_body + k_body_const_velocity, {5, 6, 7});
    plant_vec(k_body + k_body_const_spin, {8, 9, 10});
    plant32(k_body + k_body_car_flags, c.target ? 0x00000101 : 0x00000100);
    plant_current_matrix();

    EXPECT_EQ(body_grip_target(k_car, k_body), c.target);
    EXPECT_EQ(peek32(k_body + k_body_car_flags), c.target ? 0x00000100u : 0x00000101u);
    EXPECT_EQ(angle_note_get().count, c.target ? 1u : 0u);
    if (!c.target) {
      EXPECT_EQ(peek_vec(k_body + k_body_const_velocity), (vec{0, 0, 0}));
      EXPECT_EQ(peek_vec(k_body + k_body_const_spin), (vec{0, 0, 0}));
    }
    expect_current_matrix_kept();
  }
}

// ---- the grip target: the rolling model --------------------------------------------------

// Straight wheels: the target keeps the speed in the road plane but turns
// all of it forward, keeps the rate along the ground axis and asks for no
// yaw; the rest of the spin rate is kept.
TEST_F(CarsGrip, StraightWheelsTargetForwardWithoutYaw) {
  plant_vec(k_body + k_body_velocity_rate, {1.5, 0.25, -2});
  plant_vec(k_body + k_body_spin_rate, {0.125, 0.75, -0.0625});
  plant_vec(k_body + k_body_velocity, {0.5, 1, -3});
  plant_vec(k_body + k_body_gravity, {0, -0.25, 0});
  plant_vec(k_body + k_body_spin, {1, 2, 4});
  ASSERT_TRUE(body_grip_target(k_car, k_body));

  // r = rate x 2: (3, 0.5, -4); its planar length squared 25.
  const double speed = vorn_sqrtf(25.0f);
  const vec dv = peek_vec(k_body + k_body_const_velocity);
  EXPECT_EQ(dv[0], -0.5);                       // 0 - 0.5 - 0
  EXPECT_EQ(dv[1], 0.5 - 1 + 0.25);             // k = 0.25 x 2
  EXPECT_EQ(dv[2], double(float(-speed + 3)));  // -speed - (-3)
  const vec dw = peek_vec(k_body + k_body_const_spin);
  EXPECT_EQ(dw, (vec{0.25 - 1, 0 - 2, -0.125 - 4}));
  const angle_note_record note = angle_note_get();
  EXPECT_EQ(note.e[0], 1.0);
  EXPECT_EQ(note.minus_g[0], 0.0);
  EXPECT_EQ(note.angle, 0);
}

// Steered front wheels: the yaw rate of the two-axle model (speed x tan
// of the angle over the wheelbase, at the speed of the rear axle), the
// slip offset at the body's middle and the target velocity turned by both.
TEST_F(CarsGrip, SteeredFrontWheelsTargetTheRollingYaw) {
  const int16_t angle = 0x0800;
  steer(0, angle - 0x100);
  steer(1, angle + 0x100);
  plant_vec(k_body + k_body_velocity_rate, {0.5, 0, -4});
  plant_vec(k_body + k_body_spin_rate, {0, 0.25, 0});
  plant_vec(k_body + k_body_spin, {0, 0.5, 0});
  ASSERT_TRUE(body_grip_target(k_car, k_body));

  // In the routine's order: q = 1 / 12, tf = -tan, tr = -0.
  float sf, cf;
  vorn_sincos(uint32_t(angle), &sf, &cf);
  const double q = cs::quo(1, 12);
  const double tf = cs::quo(-double(sf), double(cf));
  const double tr = -0.0;
  const double g = cs::add(cs::mul(cs::mul(6, q), tr), cs::mul(cs::mul(6, q), tf));
  const double vs = cs::add(cs::mul(1, 1), cs::mul(-8, -8));
  const double root = vorn_sqrtf(float(cs::quo(vs, cs::add(cs::mul(g, g), 1))));
  const double w = cs::mul(cs::mul(cs::sub(tr, tf), q), root);
  EXPECT_NEAR(w, std::sqrt(65.0) * std::tan(angle * 6.283185307179586 / 65536) / 12 /
                     std::sqrt(1 + g * g),
              1e-5);
  EXPECT_EQ(peek_f(k_body + k_body_const_spin + 4), double(float(w - 0.5)));

  const angle_note_record note = angle_note_get();
  const int32_t b = vorn_atan2(-g, 1.0, 0xE428);
  EXPECT_EQ(note.count, 1u);
  EXPECT_EQ(note.minus_g[0], -g);
  EXPECT_EQ(note.angle, b);
  EXPECT_GT(b, 0);

  // The target velocity: the planar speed along the body's forward axis
  // turned about the ground axis by w + b radians.
  const double turn = w + double(k_slip_radians) * b;
  const vec dv = peek_vec(k_body + k_body_const_velocity);
  const double speed = vorn_sqrtf(float(vs));
  EXPECT_NEAR(dv[0], -speed * std::sin(turn), 1e-5);
  EXPECT_EQ(dv[1], 0.0);
  EXPECT_NEAR(dv[2], -speed * std::cos(turn), 1e-5);
}

// Four targets kept, the newest in slot (count - 1) AND 3; opposite front
// angles give opposite offsets, and both axles past a right angle run the
// model backwards (e = -1).
TEST_F(CarsGrip, AngleNoteRingKeepsFourTargets) {
  plant_vec(k_body + k_body_velocity_rate, {0, 0, -1});
  const int16_t steers[5] = {0x0400, -0x0400, 0x0800, 0x5000, 0x0200};
  std::vector<double> minus_g;
  for (int16_t s : steers) {
    const int16_t rear = s == 0x5000 ? 0x5000 : 0;
    steer(0, s);
    steer(1, s);
    steer(2, rear);
    steer(3, rear);
    ASSERT_TRUE(body_grip_target(k_car, k_body));
    const angle_note_record note = angle_note_get();
    const uint32_t slot = (note.count - 1) & 3;
    minus_g.push_back(note.minus_g[slot]);
    EXPECT_EQ(note.e[slot], s == 0x5000 ? -1.0 : 1.0);
  }
  const angle_note_record note = angle_note_get();
  EXPECT_EQ(note.count, 5u);
  EXPECT_EQ(note.minus_g[0], minus_g[4]);  // the fifth overwrote the first
  for (int i = 1; i < 4; i++) EXPECT_EQ(note.minus_g[i], minus_g[i]);
  EXPECT_GT(minus_g[0], 0);
  EXPECT_EQ(minus_g[1], -minus_g[0]);
  EXPECT_EQ(note.angle, vorn_atan2(minus_g[4], 1.0, 0xE428));
}

// ---- the axle side forces ---------------------------------------------------------------

// Straight wheels: side directions (1, 0, 0), axles at -6 and +6. With
// X = 3, Y0 = 2 / 0.5 = 4 and m = 0.25 x 2: det = -12,
// front = (4 - 18) / -12 / 0.5, rear = (-18 - 4) / -12 / 0.5. The body
// turned a quarter about y takes its force in body axes.
TEST_F(CarsGrip, SideForcesHandSolved) {
  for (bool turned : {false, true}) {
    SCOPED_TRACE(turned ? "turned body" : "level body");
    plant_rotation(turned);
    plant_f(k_body + k_body_inv_mass, 0.25);
    plant_f(k_body + k_body_ang_response + 4, 0.5);
    plant_f(k_body + k_body_front_axle_preset, 1.5);  // along the rolling direction: no x component
    plant_f(k_body + k_body_rear_axle_preset, -2.5);
    // The force: 3 along the body's x, 9 along the ground axis (removed), 5 along z.
    plant_vec(k_body + k_body_const_velocity, turned ? vec{5, 9, -3} : vec{3, 9, 5});
    plant_vec(k_body + k_body_const_spin, {0, 2, 0});
    plant_current_matrix();
    kt_ctx.f[4] = 0;
    kt_ctx.r[31] = k_body;
    body_axle_side_forces_abi();
    const double front = double(float(14.0 / 12.0)) * 2;
    const double rear = double(float(22.0 / 12.0)) * 2;
    EXPECT_EQ(peek_f(k_body + k_body_front_side_force), front);
    EXPECT_EQ(peek_f(k_body + k_body_rear_side_force), rear);
    EXPECT_EQ(kt_ctx.f[4], front);
    // The current matrix holds the body's rotation, its translation kept.
    for (int i = 0; i < 9; i++) EXPECT_EQ(kt_ctx.f[20 + i], peek_f(k_body + k_body_matrix + 4 * i));
    for (int i = 9; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.125 * (i + 1));
  }
}

// Both axles at the same place: det = 0, the forces are infinite (or NaN
// with a zero numerator), as the guest divides.
TEST_F(CarsGrip, SideForcesSingular) {
  for (uint32_t k = 0; k < 4; k++) plant_f(wheel(k) + 12, 3);
  plant_f(k_body + k_body_inv_mass, 0.25);
  plant_f(k_body + k_body_ang_response + 4, 0.5);
  plant_vec(k_body + k_body_const_velocity, {3, 0, 0});
  plant_vec(k_body + k_body_const_spin, {0, 2, 0});
  // front = (4 - 9) / 0, rear = (9 - 4) / 0.
  EXPECT_EQ(body_axle_side_forces(k_body), -INFINITY);
  EXPECT_EQ(peek_f(k_body + k_body_rear_side_force), INFINITY);

  double front = 1, rear = 1;
  axle_side_solve(0, 0, 1, 1, 6, 6, 0.5, &front, &rear);
  EXPECT_TRUE(std::isnan(front));
  EXPECT_TRUE(std::isnan(rear));
  axle_side_solve(3, 4, 0, 0, -6, 6, 0.5, &front, &rear);  // no side directions
  EXPECT_TRUE(std::isnan(front));
  EXPECT_TRUE(std::isnan(rear));
}

// ---- the spin damping --------------------------------------------------------------------

struct damp_case {
  int16_t slip, step;
  double factor;  // of the spin about the ground axis
};

// The limit 12288 and scale 2^-14 make D = 0.5 at 0x2000 and 0.75 at the
// limit: E = D^2 / 2 going out, 1 - (1 - D)^2 coming back.
TEST_F(CarsGrip, DampSpinBySlipAngle) {
  const damp_case cases[] = {
      {0, 0, 1.0},           {0x2000, 0, 0.875},     {0x2000, 5, 0.875},
      {0x2000, -5, 0.25},    {-0x2000, 5, 0.25},     {-0x2000, -5, 0.875},
      {0x4000, 1, 0.71875},  {0x4000, -1, 0.0625},   {0x3800, 1, 0.71875},
      {0x4001, 1, 1.0},      {0x4001, -1, 1.0},      {-0x4001, 1, 1.0},
      {-0x8000, 1, 1.0},
  };
  for (bool turned : {false, true}) {
    for (const damp_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (turned ? "turned " : "level ") << std::hex
                                        << c.slip << " step " << c.step);
      plant_rotation(turned);
      plant16(k_car + k_car_rear_slip, uint16_t(c.slip));
      plant16(k_car + k_car_rear_slip_step, uint16_t(c.step));
      plant_vec(k_body + k_body_spin, {0.25, 0.5, -0.125});
      plant_current_matrix();
      body_damp_spin(k_car, k_body, k_list);
      EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{0.25, 0.5 * c.factor, -0.125}));
      expect_current_matrix_kept();
    }
  }
  EXPECT_TRUE(g_spin_steps.empty());
}

// A tilted ground axis: only the spin about it is damped.
TEST_F(CarsGrip, DampSpinAboutTheGroundAxis) {
  plant_vec(k_body + k_body_ground_axis, {1, 0, 0});
  plant16(k_car + k_car_rear_slip, 0x2000);
  plant_vec(k_body + k_body_spin, {0.25, 0.5, -0.125});
  body_damp_spin(k_car, k_body, k_list);
  EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{0.25 * 0.875, 0.5, -0.125}));
}

// The spin step of a spinning car, then the real step, then the damping:
// the step's spin increment is damped and the body moved.
TEST_F(CarsGrip, DampSpinAfterSpinStepAndRealStep) {
  kt_test::plant8(k_car + k_car_spin_count, 3);
  plant32(k_body + k_body_flags, k_body_awake | k_body_constants);
  plant_vec(k_body + k_body_velocity, {0, 0, -1});
  plant_vec(k_body + k_body_spin, {0, 0, 0});
  plant_vec(k_body + k_body_const_spin, {0, 0.5, 0});
  plant16(k_car + k_car_rear_slip, 0x2000);
  plant_current_matrix();
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  kt_ctx.r[30] = k_list;
  body_damp_spin_abi();

  ASSERT_EQ(g_spin_steps.size(), 1u);
  EXPECT_EQ(g_spin_steps[0].car, k_car);
  EXPECT_EQ(g_spin_steps[0].body, k_body);
  EXPECT_EQ(g_spin_steps[0].zero, 0.0);
  EXPECT_EQ(peek_vec(k_body + k_body_position), (vec{10, 20, 29}));
  const vec spin = peek_vec(k_body + k_body_spin);
  EXPECT_NEAR(spin[1], 0.5 * 0.875, 1e-6);
  EXPECT_NEAR(spin[0], 0, 1e-6);
  EXPECT_NEAR(spin[2], 0, 1e-6);
  expect_current_matrix_kept();
}

}  // namespace
