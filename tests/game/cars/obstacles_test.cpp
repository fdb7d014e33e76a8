// Round obstacles: registering in the two slots, solid marks and the clear;
// the push-out of the body's box from each usable obstacle's surface plane,
// with its reach limit, the slots taken in order and a body standing at an
// obstacle's centre.
#include "game/cars/obstacles.h"

#include <array>
#include <cmath>

#include "game/cars/contacts.h"
#include "game/cars/ground_under.h"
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

constexpr uint32_t k_slots = 0x10DCC4;
constexpr uint32_t k_reach2_cell = 0x634A4;
constexpr uint32_t k_radius_cell = 0x634A8;
constexpr uint32_t k_raise_cell = 0x634AC;

constexpr uint32_t k_car = 0x30000;
constexpr uint32_t k_body = 0x20000;
constexpr uint32_t k_stack = 0x40000;
// The scratch plane: 256 below the stack pointer, on a 16-byte boundary.
constexpr uint32_t k_scratch = k_stack - 256;
constexpr uint32_t k_object0 = 0x190000;
constexpr uint32_t k_object1 = 0x190100;

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(static_cast<float>(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (int i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) { return {peek_f(address), peek_f(address + 4), peek_f(address + 8)}; }

float f(double v) { return static_cast<float>(v); }

// An object record: active flag, slot byte, position.
void plant_object(uint32_t object, uint8_t slot, const vec& position, bool active = true) {
  plant32(object + k_round_object_flags, active ? k_round_object_active : 0);
  plant8(object + k_round_object_slot, slot);
  plant_vec(object + k_round_object_position, position);
}

void use_slot(uint32_t s, uint32_t object) {
  plant32(k_slots + 8 * s, 0x80000001);
  plant32(k_slots + 8 * s + 4, object);
}

class CarsObstacles : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    obstacles_reset();
    plant_f(k_reach2_cell, 100);
    plant_f(k_radius_cell, 2);
    plant_f(k_raise_cell, 1);
    // The body upright at (0, 0, 3); its box a cube of half side 1.5. The
    // car's shell offsets are zero, so the shell matrix is the body's.
    const double rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, rot[k]);
    plant_vec(k_body + k_body_position, {0, 0, 3});
    plant32(k_body + k_body_box + k_box_count, 8);
    for (int i = 0; i < 8; i++) {
      plant_vec(k_body + k_body_box + k_box_corners + 12 * i,
                {i & 1 ? 1.5 : -1.5, i & 2 ? 1.5 : -1.5, i & 4 ? 1.5 : -1.5});
    }
    kt_ctx.r[1] = k_stack;
    for (int k = 0; k < 12; k++) kt_ctx.f[20 + k] = 0.125 * (k + 1);
  }
  vec position() { return peek_vec(k_body + k_body_position); }
  void run() { body_round_objects(k_car, k_body, 0.0); }
};

TEST_F(CarsObstacles, RegisterAndSolidFillTheObjectsSlotOnly) {
  struct reg_case {
    uint8_t slot;
    uint32_t flags0, object0, flags1, object1;
  };
  const reg_case cases[] = {
      {0, 0x80000001, k_object0, 0, 0},
      {1, 0, 0, 0x80000001, k_object0},
      {2, 0, 0, 0, 0},
      {0xFF, 0, 0, 0, 0},
  };
  for (const reg_case& c : cases) {
    SCOPED_TRACE(int{c.slot});
    for (uint32_t a = k_slots; a < k_slots + 16; a += 4) plant32(a, 0);
    plant_object(k_object0, c.slot, {0, 0, 0});
    round_object_register(k_object0);
    round_object_solid(k_object0);
    EXPECT_EQ(peek32(k_slots), c.flags0);
    EXPECT_EQ(peek32(k_slots + 4), c.object0);
    EXPECT_EQ(peek32(k_slots + 8), c.flags1);
    EXPECT_EQ(peek32(k_slots + 12), c.object1);
  }
  // The bits are or-ed in: the other bits of the flags word stay.
  plant32(k_slots + 8, 0x00100000);
  plant_object(k_object1, 1, {0, 0, 0});
  kt_ctx.r[12] = k_object1;
  kt_call(k_fn_round_object_register);
  EXPECT_EQ(peek32(k_slots + 8), 0x80100000u);
  EXPECT_EQ(peek32(k_slots + 12), k_object1);
}

TEST_F(CarsObstacles, ClearTakesTheFlagsAndKeepsTheAddresses) {
  use_slot(0, k_object0);
  use_slot(1, k_object1);
  kt_call(k_fn_round_objects_clear);
  EXPECT_EQ(peek32(k_slots), 0u);
  EXPECT_EQ(peek32(k_slots + 4), k_object0);
  EXPECT_EQ(peek32(k_slots + 8), 0u);
  EXPECT_EQ(peek32(k_slots + 12), k_object1);
  // Solid alone gives the solid bit without the registered one: still not
  // used by the push-out.
  plant_object(k_object1, 1, {0, 0, 0});
  kt_ctx.r[12] = k_object1;
  kt_call(k_fn_round_object_solid);
  EXPECT_EQ(peek32(k_slots + 8), 0x00000001u);
  run();
  EXPECT_EQ(position(), (vec{0, 0, 3}));
}

TEST_F(CarsObstacles, UnusableSlotsAreSkipped) {
  struct skip_case {
    const char* what;
    uint32_t flags;
    uint32_t object;
    bool active;
  };
  const skip_case cases[] = {
      {"registered, not solid", 0x80000000, k_object0, true},
      {"solid, not registered", 0x00000001, k_object0, true},
      {"object inactive", 0x80000001, k_object0, false},
      {"address at the limit", 0x80000001, 0x17FFFF, true},
      {"address negative", 0x80000001, 0x80000000, true},
  };
  for (const skip_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_vec(k_body + k_body_position, {0, 0, 3});
    plant_object(k_object0, 0, {0, 0, 0}, c.active);
    plant32(k_slots, c.flags);
    plant32(k_slots + 4, c.object);
    run();
    EXPECT_EQ(position(), (vec{0, 0, 3}));
  }
  // The same obstacle made usable pushes the body out.
  use_slot(0, k_object0);
  plant_object(k_object0, 0, {0, 0, 0});
  run();
  EXPECT_NE(position(), (vec{0, 0, 3}));
}

TEST_F(CarsObstacles, PushOutBuildsTheSurfacePlaneAndLiftsTheBox) {
  // The obstacle off the body's corner: d = (-2, 5, -1), q = (25 + 4) + 1.
  plant_object(k_object0, 0, {-2, 5, 2});
  use_slot(0, k_object0);
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  kt_ctx.f[18] = 0.0;
  kt_call(k_fn_body_round_objects);

  const float r = vorn_rsqrtf(30.0f);
  const vec n = {f(0.0f - f(-2.0f * r)), 0.0, f(0.0f - f(-1.0f * r))};
  const vec p = {f(-2.0f + f(2.0f * f(n[0]))), 5.0, f(2.0f + f(2.0f * f(n[2])))};
  const vec raised = {f(p[0] + f(1.0f * f(n[0]))), 5.0, f(p[2] + f(1.0f * f(n[2])))};
  EXPECT_EQ(peek_vec(k_scratch + k_ground_plane_normal), n);
  EXPECT_EQ(peek_vec(k_scratch + k_ground_plane_point), p);
  EXPECT_EQ(peek_vec(k_scratch + k_ground_plane_raised), raised);
  // The deepest corner (-1.5, ., 1.5) lies below the surface plane by m;
  // the body moves out along the normal by |m|.
  const float m = f(f(f(-1.5f - f(p[0])) * f(n[0])) + f(0.0f)) + f(f(1.5f - f(p[2])) * f(n[2]));
  ASSERT_LT(m, 0.0f);
  const float depth = std::fabs(m);
  EXPECT_EQ(position(), (vec{f(0.0f + f(depth * f(n[0]))), 0.0, f(3.0f + f(depth * f(n[2])))}));
  // The stack pointer and the current matrix are as before.
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  for (int k = 0; k < 12; k++) EXPECT_EQ(kt_ctx.f[20 + k], 0.125 * (k + 1)) << "f" << 20 + k;
}

TEST_F(CarsObstacles, ReachLimitIsInclusive) {
  // d = (0, 0, -3): q = 9.
  plant_object(k_object0, 0, {0, 0, 0});
  use_slot(0, k_object0);
  const float limits[] = {9.0f, std::nextafter(9.0f, 0.0f)};
  const bool pushed[] = {true, false};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    plant_vec(k_body + k_body_position, {0, 0, 3});
    plant_f(k_reach2_cell, limits[i]);
    run();
    EXPECT_EQ(position() != (vec{0, 0, 3}), pushed[i]);
  }
}

TEST_F(CarsObstacles, SlotsAreTakenInOrderEachOnTheMovedBody) {
  // Slot 0 straight behind the body pushes it along +z; slot 1 to its left
  // at the height the first push leaves it then pushes straight along +x.
  // Taken the other way round, slot 1 would push along a slant.
  plant_object(k_object0, 0, {0, 0, 0});
  plant_object(k_object1, 1, {-3, 0, 3.5});
  use_slot(0, k_object0);
  use_slot(1, k_object1);
  run();
  const float r = vorn_rsqrtf(9.0f);
  const float nz = f(0.0f - f(-3.0f * r));
  const float d0 = std::fabs(f(f(0.0f + f(0.0f * nz)) + f(f(1.5f - f(2.0f * nz)) * nz)));
  const float z = f(3.0f + f(d0 * nz));
  ASSERT_EQ(z, 3.5f);  // the case is exact
  const float nx = f(0.0f - f(-3.0f * r));
  const float px = f(-3.0f + f(2.0f * nx));
  const float d1 = std::fabs(f(f(-1.5f - px) * nx));
  EXPECT_EQ(position(), (vec{f(0.0f + f(d1 * nx)), 0.0, 3.5}));
  EXPECT_EQ(position()[0], 0.5);
}

TEST_F(CarsObstacles, BodyAtAnObstaclesCentreIsNotPushedByIt) {
  // Slot 0 exactly at the body's position (q = 0: no direction to push
  // along); slot 1 still pushes.
  plant_object(k_object0, 0, {0, 0, 3});
  plant_object(k_object1, 1, {0, 0, 0});
  use_slot(0, k_object0);
  use_slot(1, k_object1);
  run();
  const vec p = position();
  for (double v : p) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(p[0], 0.0);
  EXPECT_GT(p[2], 3.0);
  // Alone, the centre obstacle leaves the body where it was.
  plant_vec(k_body + k_body_position, {0, 0, 3});
  plant32(k_slots + 8, 0);
  run();
  EXPECT_EQ(position(), (vec{0, 0, 3}));
}

}  // namespace
