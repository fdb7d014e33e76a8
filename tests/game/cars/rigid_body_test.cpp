// The rigid body: one field's step of a body as a table of cases (asleep,
// no pushes, turning and moving pushes, the car's time factor and turn
// scale, the constant increments), the turn of the current matrix about an
// axis, the velocity of a body point, the saved motion on the guest stack,
// the full push list, and an object drawn in the body's frame.
#include "game/cars/rigid_body.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "game/cars/body_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/world_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_body = k_player_body;
constexpr uint32_t k_list = k_player_push_list;
constexpr uint32_t k_car = 0x120000;
constexpr float k_gravity = 0.25f;

using vec = std::array<float, 3>;
using rot = std::array<float, 9>;

constexpr rot k_identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// A turn of +90 degrees about y: body x points along world -z.
constexpr rot k_quarter_y = {0, 0, -1, 0, 1, 0, 1, 0, 0};
// A rotation whose floats are not round numbers.
constexpr rot k_messy = {0.36f, 0.48f, -0.8f, -0.8f, 0.6f, 0.0f, 0.48f, 0.64f, 0.6f};

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (int i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
rot peek_rot(uint32_t body) {
  rot r;
  for (int k = 0; k < 9; k++) r[k] = peek_f(body + k_body_matrix + 4 * k);
  return r;
}

struct push {
  uint32_t kind;
  vec p;
  vec r;
};

void plant_pushes(uint32_t list, const std::vector<push>& pushes) {
  plant8(list + k_push_count, static_cast<uint8_t>(pushes.size()));
  for (size_t k = 0; k < pushes.size(); k++) {
    uint32_t entry = list + k_push_entries + static_cast<uint32_t>(k) * k_push_entry_bytes;
    plant32(entry + k_push_kind, pushes[k].kind);
    plant_vec(entry + k_push_vector, pushes[k].p);
    plant_vec(entry + k_push_point, pushes[k].r);
  }
}

// A body with round numbers: inverse mass 0.5, angular response (2, 4, 8),
// gravity (0, -0.25, 0), velocity (1, 2, 3), position (10, 20, 30).
void plant_body(uint32_t flags, const rot& r) {
  plant32(k_body + k_body_flags, flags);
  plant_f(k_body + k_body_inv_mass, 0.5f);
  plant_vec(k_body + k_body_ang_response, {2, 4, 8});
  for (int k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, r[k]);
  plant_vec(k_body + k_body_position, {10, 20, 30});
  plant_vec(k_body + k_body_spin, {0, 0, 0});
  plant_vec(k_body + k_body_velocity, {1, 2, 3});
  plant_vec(k_body + k_body_gravity, {0, -k_gravity, 0});
}

// The current matrix set to single-precision values that differ from
// every body value.
void set_current_matrix() {
  for (int k = 0; k < k_mtx_values; k++) kt_ctx.f[k_mtx_first_reg + k] = 100.5 + k;
}
void expect_current_matrix_kept() {
  for (int k = 0; k < k_mtx_values; k++) {
    EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + k], 100.5 + k) << "f" << k_mtx_first_reg + k;
  }
}

// The rotation a spin of (0, w, 0) gives from the identity, as the step
// computes it: axis w k, angle k q (times the scale), every value rounded.
rot turned_about_y(float w, float scale) {
  float q = w * w;
  float k = vorn_rsqrtf_keep(q);
  float angle = k * q;
  if (scale != 0) angle = angle * scale;
  float a = w * k;
  double sd;
  double cd;
  vorn_sincos_rad(angle, &sd, &cd);
  float s = static_cast<float>(sd);
  float c = static_cast<float>(cd);
  float a2 = a * a;
  float diag_y = a2 - (c * a2 - c);
  float sa = s * a;
  return {c, 0, -sa, 0, diag_y, 0, sa, 0, c};
}

class CarsRigidBody : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    push_list_reset();
    plant_f(k_body_turn_scale_k, 0.5f);
  }
};

enum class turn { none, about_y, about_y_scaled, changed };

struct step_case {
  const char* name;
  uint32_t flags;
  rot start;
  std::vector<push> pushes;
  bool car;           // car_body_step with the car record's time factor
  float time_factor;
  bool turn_scaled;   // bit 0x04 of +1343
  vec const_velocity;
  vec const_spin;
  vec velocity;       // expected
  vec spin;
  vec position;
  turn rotation;
};

TEST_F(CarsRigidBody, StepOneField) {
  const push turning = {k_push_turns, {0, 0, -1}, {1, 0, 0}};  // torque (0, 1, 0)
  const std::vector<step_case> cases = {
      {"asleep", 0, k_identity, {{3, {1, 1, 1}, {1, 2, 3}}}, false, 0, false, {}, {},
       {1, 2, 3}, {0, 0, 0}, {10, 20, 30}, turn::none},
      {"empty list adds gravity", k_body_awake, k_identity, {}, false, 0, false, {}, {},
       {1, 1.75f, 3}, {0, 0, 0}, {11, 21.75f, 33}, turn::none},
      {"turning push alone", k_body_awake, k_identity, {turning}, false, 0, false, {}, {},
       {1, 1.75f, 3}, {0, 2, 0}, {11, 21.75f, 33}, turn::about_y},
      {"moving push in body axes", k_body_awake, k_quarter_y,
       {{k_push_moves, {2, 0, 0}, {3, 4, 5}}}, false, 0, false, {}, {},
       {1, 1.75f, 2}, {0, 0, 0}, {11, 21.75f, 32}, turn::none},
      {"zero spin keeps a rotation", k_body_awake, k_messy, {}, false, 0, false, {}, {},
       {1, 1.75f, 3}, {0, 0, 0}, {11, 21.75f, 33}, turn::none},
      {"car time factor 0.5", k_body_awake, k_identity, {}, true, 0.5f, false, {}, {},
       {1, 1.75f, 3}, {0, 0, 0}, {10.5f, 20.875f, 31.5f}, turn::none},
      {"car turn unscaled", k_body_awake, k_identity, {turning}, true, 1, false, {}, {},
       {1, 1.75f, 3}, {0, 2, 0}, {11, 21.75f, 33}, turn::about_y},
      {"car turn scaled", k_body_awake, k_identity, {turning}, true, 0.5f, true, {}, {},
       {1, 1.75f, 3}, {0, 2, 0}, {10.5f, 20.875f, 31.5f}, turn::about_y_scaled},
      {"prop ignores the turn scale", k_body_awake, k_identity, {turning}, false, 0, true,
       {}, {}, {1, 1.75f, 3}, {0, 2, 0}, {11, 21.75f, 33}, turn::about_y},
      {"constant increments", k_body_awake | k_body_constants, k_identity, {}, false, 0,
       false, {0.5f, 0, 0}, {0, 0.25f, 0}, {1.5f, 1.75f, 3}, {0, 0.25f, 0},
       {11.5f, 21.75f, 33}, turn::changed},
      {"constant increments need their flag", k_body_awake, k_identity, {}, false, 0, false,
       {0.5f, 0, 0}, {0, 0.25f, 0}, {1, 1.75f, 3}, {0, 0, 0}, {11, 21.75f, 33}, turn::none},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_body(c.flags, c.start);
    plant_vec(k_body + k_body_const_velocity, c.const_velocity);
    plant_vec(k_body + k_body_const_spin, c.const_spin);
    plant8(k_body + k_body_car_flag_byte, c.turn_scaled ? k_body_turn_scaled : 0);
    plant_pushes(k_list, c.pushes);
    kt_test::car_record().f32(460, c.time_factor).plant(k_car);
    set_current_matrix();

    if (c.car) {
      car_body_step(k_list, k_body, k_car);
    } else {
      body_step(k_list, k_body);
    }

    EXPECT_EQ(peek_vec(k_body + k_body_velocity), c.velocity);
    EXPECT_EQ(peek_vec(k_body + k_body_spin), c.spin);
    EXPECT_EQ(peek_vec(k_body + k_body_position), c.position);
    rot r = peek_rot(k_body);
    switch (c.rotation) {
      case turn::none:
        for (int k = 0; k < 9; k++) {
          EXPECT_EQ(kt_float_bits(r[k]), kt_float_bits(c.start[k])) << "rotation " << k;
        }
        break;
      case turn::about_y:
        EXPECT_EQ(r, turned_about_y(c.spin[1], 0));
        break;
      case turn::about_y_scaled:
        EXPECT_EQ(r, turned_about_y(c.spin[1], 0.5f));
        break;
      case turn::changed:
        EXPECT_NE(r, c.start);
        break;
    }
    EXPECT_EQ(peek32(k_body + k_body_flags), c.flags);
    expect_current_matrix_kept();
  }
}

// A turn by 2 radians about y from the identity, checked against the
// geometry: the body's x axis swings from +x towards -z.
TEST_F(CarsRigidBody, TurnGoesTheRightWay) {
  rot r = turned_about_y(2, 0);
  EXPECT_NEAR(r[0], std::cos(2.0), 1e-6);
  EXPECT_NEAR(r[2], -std::sin(2.0), 1e-6);
  EXPECT_NEAR(r[6], std::sin(2.0), 1e-6);
}

// The guest entry leaves dv in f1-f3, dw in f4-f6 and f29-f31, and the
// body's rotation in f20-f28 when there were pushes.
TEST_F(CarsRigidBody, GatherLeavesItsRegisters) {
  plant_body(k_body_awake, k_quarter_y);
  plant_pushes(k_list, {{3, {2, 0, 0}, {0, 1, 0}}});  // torque (0, 0, -2)
  set_current_matrix();
  kt_ctx.r[3] = k_list;
  kt_ctx.r[4] = k_body;
  body_gather_pushes_abi();
  const double dv[3] = {0, -0.25, -1};
  const double dw[3] = {0, 0, -8};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(kt_ctx.f[1 + i], dv[i]);
    EXPECT_EQ(kt_ctx.f[4 + i], dw[i]);
    EXPECT_EQ(kt_ctx.f[29 + i], dw[i]);
  }
  for (int k = 0; k < 9; k++) EXPECT_EQ(kt_ctx.f[20 + k], k_quarter_y[k]) << k;

  // No pushes: gravity alone, the matrix untouched.
  plant_pushes(k_list, {});
  set_current_matrix();
  body_gather_pushes_abi();
  EXPECT_EQ(kt_ctx.f[2], -0.25);
  EXPECT_EQ(kt_ctx.f[20], 100.5);
}

// An arbitrary unit axis and angle against the rotation's closed form in
// double precision; the translation stays.
TEST_F(CarsRigidBody, RotateAboutAxis) {
  const double axis[3] = {0.48, 0.6, 0.64};
  const double angle = 0.7;
  for (int k = 0; k < k_mtx_values; k++) kt_ctx.f[k_mtx_first_reg + k] = k_messy[k % 9];
  kt_ctx.f[29] = 1.5;
  kt_ctx.f[30] = -2.25;
  kt_ctx.f[31] = 7;
  double before[9];
  for (int k = 0; k < 9; k++) before[k] = kt_ctx.f[k_mtx_first_reg + k];
  mtx_rotate_axis_rad(float(axis[0]), float(axis[1]), float(axis[2]), angle);

  double s = std::sin(angle);
  double c = std::cos(angle);
  double x = axis[0], y = axis[1], z = axis[2], t = 1 - c;
  double r[3][3] = {{c + t * x * x, t * x * y - s * z, t * x * z + s * y},
                    {t * x * y + s * z, c + t * y * y, t * y * z - s * x},
                    {t * x * z - s * y, t * y * z + s * x, c + t * z * z}};
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 3; i++) {
      double want = r[0][j] * before[i] + r[1][j] * before[3 + i] + r[2][j] * before[6 + i];
      EXPECT_NEAR(kt_ctx.f[k_mtx_first_reg + 3 * j + i], want, 2e-6) << j << "," << i;
    }
  }
  EXPECT_EQ(kt_ctx.f[29], 1.5);
  EXPECT_EQ(kt_ctx.f[30], -2.25);
  EXPECT_EQ(kt_ctx.f[31], 7.0);
}

// The velocity of a point: spin (0, 0, 1) at body point (1, 0, 0) moves it
// along body y; with the body turned a quarter about y and velocity
// (1, 2, 3) that is (1, 3, 3) in world axes, and in body axes
// (0, 1, 0) + (-3, 2, 1).
TEST_F(CarsRigidBody, PointVelocity) {
  plant_body(k_body_awake, k_quarter_y);
  plant_vec(k_body + k_body_spin, {0, 0, 1});
  set_current_matrix();
  const double r[3] = {1, 0, 0};
  double world[3];
  body_point_velocity(k_body, r, world);
  EXPECT_EQ(world[0], 1);
  EXPECT_EQ(world[1], 3);
  EXPECT_EQ(world[2], 3);
  double own[3];
  body_point_velocity_own(own, k_body, r);
  EXPECT_EQ(own[0], -3);
  EXPECT_EQ(own[1], 3);
  EXPECT_EQ(own[2], 1);
  expect_current_matrix_kept();
}

// Push then pop at the returned stack pointer restores the motion exactly
// and gives back the stack pointer; the block's last 8 bytes are not
// written and the words outside +20..+91 are not touched.
TEST_F(CarsRigidBody, StatePushPop) {
  plant_body(k_body_awake, k_messy);
  plant_vec(k_body + k_body_spin, {0.1f, -0.2f, 0.3f});
  constexpr uint32_t sp = 0x1F0000;
  for (uint32_t a = sp - 96; a < sp + 16; a += 4) plant32(a, 0xA5A5A5A5);
  std::vector<uint32_t> motion;
  for (uint32_t k = 0; k < k_body_motion_words; k++) {
    motion.push_back(peek32(k_body + k_body_motion + 4 * k));
  }

  kt_ctx.r[1] = sp;
  kt_ctx.r[3] = k_body;
  body_state_push_abi();
  ASSERT_EQ(kt_ctx.r[1], sp - 80);
  for (uint32_t k = 0; k < k_body_motion_words; k++) {
    EXPECT_EQ(peek32(sp - 80 + 4 * k), motion[k]) << k;
  }
  EXPECT_EQ(peek32(sp - 8), 0xA5A5A5A5u);
  EXPECT_EQ(peek32(sp - 4), 0xA5A5A5A5u);

  // A trial step and clears change the motion, the pop brings it back.
  body_step(k_list, k_body);
  body_clear_velocity(k_body);
  body_clear_spin(k_body);
  EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{0, 0, 0}));
  EXPECT_EQ(peek32(k_body + k_body_gravity + 4), kt_float_bits(-k_gravity));

  body_state_pop_abi();
  EXPECT_EQ(kt_ctx.r[1], sp);
  for (uint32_t k = 0; k < k_body_motion_words; k++) {
    EXPECT_EQ(peek32(k_body + k_body_motion + 4 * k), motion[k]) << k;
  }
}

// The player car's list holds 33 entries and a prop's 6; one more is
// dropped and logged once, and the word behind the list stays.
TEST_F(CarsRigidBody, FullPushListDropsTheEntry) {
  struct list_case {
    uint32_t list;
    uint32_t room;
  };
  constexpr uint32_t prop = 0x130000;
  const list_case lists[] = {{k_list, 33}, {prop + k_prop_push_list, 6}};
  const double p[3] = {1, 2, 3};
  const double r[3] = {4, 5, 6};
  for (const list_case& c : lists) {
    SCOPED_TRACE(c.room);
    push_list_reset();
    plant8(c.list, 0);
    uint32_t behind = c.list + k_push_entries + c.room * k_push_entry_bytes;
    plant32(behind, 0x12345678);
    for (uint32_t k = 0; k < c.room; k++) ASSERT_EQ(push_list_add(c.list, 1, p, r), 1);
    EXPECT_EQ(peek32(behind - 4), kt_float_bits(6.0f));  // the last entry's point z

    kt_test::capture_log_begin();
    EXPECT_EQ(push_list_add(c.list, 1, p, r), 0);
    EXPECT_EQ(push_list_add(c.list, 1, p, r), 0);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(peek8(c.list), c.room);
    EXPECT_EQ(peek32(behind), 0x12345678u);
    size_t lines = 0;
    for (char ch : log) lines += ch == '\n';
    EXPECT_EQ(lines, 1u) << log;
  }
  EXPECT_EQ(k_player_push_entries + 33 * k_push_entry_bytes, k_player_push_list_end);
}

// The object goes in with the body's matrix moved along the body's own
// axes; the node id comes back.
TEST_F(CarsRigidBody, DrawObjectInBodyFrame) {
  plant_body(k_body_awake, k_quarter_y);
  uint32_t next = peek32(k_next_node);
  uint32_t node = body_draw_object_at(k_body, 0, 2, 0, 0);
  EXPECT_EQ(node, next);
  EXPECT_NE(peek32(k_next_node), next);
  EXPECT_EQ(kt_ctx.f[29], 10);
  EXPECT_EQ(kt_ctx.f[30], 20);
  EXPECT_EQ(kt_ctx.f[31], 28);  // 2 along body x = world -z
}

}  // namespace
