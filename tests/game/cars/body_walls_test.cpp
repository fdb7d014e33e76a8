// The player's body against the walls on synthetic courses: a body wholly on
// the road, a wall lift without a contact point, glances (with and without
// lift depth, the crash strength by speed), crashes, the body at rest
// deciding by the body shell's forward axis, a wall strip whose face edge
// has no length, the edge wall planes and the guest entry's registers.
#include "game/cars/body_walls.h"

#include <array>
#include <cmath>

#include "game/cars/car_map.h"
#include "game/cars/contacts.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/cars/walls.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::course_builder;
using kt_test::course_point;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
using vec = std::array<double, 3>;

constexpr uint32_t k_body = 0x20000;
constexpr uint32_t k_car = 0x30000;
constexpr uint32_t k_stack = 0x40000;
constexpr uint32_t k_first_plane_cell = 0x10DCA0;
constexpr uint32_t k_contact_cell = 0x10DD08;

constexpr float k_face_raise = 1.0f;     // K(0x634C0)
constexpr float k_edge_raise = 2.0f;     // K(0x6347C)
constexpr float k_pair_raise = 0.75f;    // K(0x63484)
constexpr float k_threshold = 0.5f;      // K(0x63488)
constexpr float k_turn_per_lift = 4096;  // K(0x6348C)

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}

// The wall: a rectangle over x in [2, 4], z in [-16, 16] whose list entries
// skip the edge c2 -> c3 (x = 2), so that it is found from x = 4 leftwards;
// its wall byte turns the strip by one corner, whose face towards the body
// is then the edge at x = 2 with normal (-1, 0, 0).
kt_test::ground_polygon wall_quad() {
  auto p = kt_test::wall_polygon({4, 0, 16}, {4, 0, -16}, {2, 0, -16}, {2, 0, 16},
                               kt_test::k_kind_wall, 0x0A);
  return kt_test::with_entry_flags(p, kt_test::k_entry_three_sided);
}

// The cells the box corners lie in around the origin.
std::vector<uint32_t> near_cells() {
  return {course_builder::cell(-1.5f, -2), course_builder::cell(-1.5f, 2),
          course_builder::cell(1.5f, -2), course_builder::cell(1.5f, 2)};
}

class CarsBodyWalls : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    body_walls_reset();
    kt_test::plant_ground_constants(-777.0f, 1.0e6f);
    kt_test::plant_wall_codes({});
    plant_f(0x634C0, k_face_raise);
    plant_f(0x6347C, k_edge_raise);
    plant_f(0x63484, k_pair_raise);
    plant_f(0x63488, k_threshold);
    plant_f(0x6348C, k_turn_per_lift);
    kt_ctx.r[1] = k_stack;
    // The body upright at the origin, its box 3 x 1 x 4 about it; ground
    // level. The car's shell has no height and no angles.
    const double rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, rot[k]);
    plant_vec(k_body + k_body_position, {0, 0.5, 0});
    plant_vec(k_body + k_body_ground_axis, {0, 1, 0});
    plant32(k_body + k_body_box + k_box_count, 8);
    for (int i = 0; i < 8; i++) {
      plant_vec(k_body + k_body_box + k_box_corners + 12 * i,
                {i & 1 ? 1.5 : -1.5, i & 2 ? 0.5 : -0.5, i & 4 ? 2.0 : -2.0});
    }
    // Flags the pass owns set beforehand, and one it does not.
    plant32(k_body + k_body_car_flags, 0x00010018 | 0x00000100);
    plant_vec(k_body + k_body_knock_push, {7, 7, 7});
    plant32(k_body + k_body_knock, 0xDEAD);
    for (int k = 0; k < 12; k++) kt_ctx.f[20 + k] = 0.125 * (k + 1);
  }

  void wall_course() {
    ASSERT_TRUE(course_builder().polygon(wall_quad()).in_cells(0, near_cells()).plant());
  }
  void velocity(const vec& v) { plant_vec(k_body + k_body_velocity, v); }
  body_walls_result run() {
    body_walls_result r;
    body_walls(k_car, k_body, 0.0, &r);
    return r;
  }
  uint32_t flags() { return peek32(k_body + k_body_car_flags); }
};

// ---- no walls ----------------------------------------------------------------------------

TEST_F(CarsBodyWalls, AllOnTheRoadChangesOnlyTheFlagsAndTheKnockWord) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, 0.0f).plant());
  velocity({3, 0, -4});
  const vec position = peek_vec(k_body + k_body_position);
  const body_walls_result r = run();
  EXPECT_EQ(r.outcome, k_walls_none);
  EXPECT_EQ(r.and_mask, 0x0002u);
  EXPECT_EQ(flags(), 0x00000100u);
  EXPECT_EQ(peek32(k_body + k_body_knock), 0u);
  EXPECT_EQ(peek_vec(k_body + k_body_position), position);
  EXPECT_EQ(peek_vec(k_body + k_body_knock_push), (vec{0, 0, 0}));
  // The current matrix comes back.
  for (int k = 0; k < 12; k++) EXPECT_EQ(kt_ctx.f[20 + k], 0.125 * (k + 1));
}

// ---- lifts without contact, glances ---------------------------------------------------------

TEST_F(CarsBodyWalls, AWallLiftWithoutContactPointLeavesTheHeading) {
  wall_course();
  // The raised point lies behind the face: no corner reaches it.
  plant_f(0x634C0, -1.0f);
  velocity({0, 0, -10});
  const body_walls_result r = run();
  EXPECT_EQ(r.outcome, k_walls_no_contact);
  EXPECT_EQ(r.and_mask, 0x0020u);
  EXPECT_EQ(peek32(k_body + k_body_knock), 0u);
  EXPECT_EQ(flags(), 0x00000100u);
  EXPECT_EQ(peek_f(k_body + k_body_matrix), 1.0);
  EXPECT_EQ(peek_f(k_body + k_body_matrix + 8 * 4), 1.0);
  // The first wall's plane was kept and copied back: normal, raised point,
  // face point.
  for (uint32_t i = 0; i < 36; i += 4) {
    EXPECT_EQ(peek32(k_first_plane_cell + i), peek32(k_body + k_body_contact_plane + i)) << i;
  }
  EXPECT_EQ(peek_vec(k_body + k_body_contact_plane + 24), (vec{2, 0, 16}));
  EXPECT_EQ(peek_f(k_body + k_body_contact_plane + 12), 3.0);
}

TEST_F(CarsBodyWalls, AGlanceWithoutLiftDepthTurnsByNothing) {
  wall_course();
  velocity({0, 0, -10});
  const body_walls_result r = run();
  EXPECT_EQ(r.outcome, k_walls_glance);
  EXPECT_TRUE(r.moving);
  EXPECT_EQ(r.crash_turn, 0);
  // The corners at x = 1.5 lie before the face (x = 2) but past its raised
  // point (x = 1): a contact, no lift.
  EXPECT_EQ(peek_f(k_body + k_body_position), 0.0);
  // The masked corners are the odd ones (x = +1.5).
  EXPECT_EQ(peek32(k_body + k_body_knock), 0x55000000u);
  EXPECT_EQ(flags(), 0x00000100u | k_body_wall_pushed_out | k_body_wall_glance);
  const vec pc{1.5, 0, 0};
  EXPECT_EQ((vec{r.contact[0], r.contact[1], r.contact[2]}), pc);
  EXPECT_EQ(peek_vec(k_contact_cell), pc);
  EXPECT_EQ(peek8(k_car + k_car_wall_side), 3u);
  // The normal laid into level ground is the wall normal's horizontal part.
  const vec d = peek_vec(k_body + k_body_contact_plane);
  EXPECT_EQ(d[0], -1.0);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], 0.0);
  // The rotation turned by 0 stays the identity; knock point and pushes zero.
  for (int k = 0; k < 9; k++) {
    EXPECT_EQ(peek_f(k_body + k_body_matrix + 4 * k), k % 4 == 0 ? 1.0 : 0.0) << k;
  }
  for (uint32_t i = 0; i < 24; i += 4) EXPECT_EQ(peek32(k_body + k_body_knock_point + i), 0u);
}

TEST_F(CarsBodyWalls, AGlanceTurnsByTheDeepestLiftAndRaisesTheCrashStrengthBySpeed) {
  wall_course();
  // The body at x = 0.75: its corners reach x = 2.25, a quarter into the wall.
  plant_vec(k_body + k_body_position, {0.75, 0.5, 0});
  velocity({0, 0, -10});
  struct strength_case {
    int32_t speed;
    uint8_t lap_shown, catch_up, before, after;
  };
  const strength_case cases[] = {
      {100, 0, 0, 1, 1},   // not above 100
      {200, 0, 0, 1, 3},   // 200 >> 2 = 50, 50 >> 4 = 3
      {200, 0, 0, 9, 9},   // never lowered
      {200, 1, 2, 1, 6},   // 200 / ((2 >> 1) + 1) = 100, 100 >> 4 = 6
      {200, 1, 7, 1, 3},   // 200 / 4 = 50
  };
  for (const strength_case& c : cases) {
    SCOPED_TRACE(c.speed * 1000 + c.lap_shown * 100 + c.catch_up * 10 + c.before);
    plant_vec(k_body + k_body_position, {0.75, 0.5, 0});
    for (int k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, k % 4 == 0 ? 1 : 0);
    plant32(k_car + k_car_speed, uint32_t(c.speed));
    plant8(k_car + k_car_lap_shown, c.lap_shown);
    plant8(k_car + k_car_catch_up_level, c.catch_up);
    plant8(k_car + k_car_stop_count, c.before);
    const body_walls_result r = run();
    EXPECT_EQ(r.outcome, k_walls_glance);
    EXPECT_EQ(peek8(k_car + k_car_stop_count), c.after);
    EXPECT_EQ(peek_f(k_body + k_body_position), 0.5);
    // Side 3 (x > 0 >= z): the turn 0.25 x 4096 keeps its sign.
    EXPECT_EQ(r.crash_turn, 1024);
    mtx_identity_rot();
    mtx_rotate_y_neg(1024);
    for (int k = 0; k < 9; k++) {
      EXPECT_EQ(peek_f(k_body + k_body_matrix + 4 * k), double(float(kt_ctx.f[20 + k]))) << k;
    }
  }
}

// ---- crashes and the body at rest -------------------------------------------------------------

TEST_F(CarsBodyWalls, ASteepApproachCrashes) {
  wall_course();
  velocity({-10, 0, 0});
  const body_walls_result r = run();
  EXPECT_EQ(r.outcome, k_walls_crash);
  EXPECT_EQ(r.crash_result, 1);
  const vec pc{1.5, 0, 0};
  EXPECT_EQ(peek_vec(k_body + k_body_knock_point), pc);
  EXPECT_EQ(peek_vec(k_contact_cell), pc);
  EXPECT_EQ(flags(), 0x00000100u | k_body_wall_pushed_out | k_body_wall_crash);
  EXPECT_EQ(peek_vec(k_body + k_body_knock_push), (vec{0, 0, 0}));
  EXPECT_EQ(peek_vec(k_body + k_body_knock_push2), (vec{0, 0, 0}));
  // Side 3's crashed-corner bit.
  EXPECT_NE(peek32(k_car + k_car_contact) & (0x20u << 1), 0u);
}

TEST_F(CarsBodyWalls, AtRestTheShellsForwardAxisDecides) {
  wall_course();
  struct rest_case {
    vec v;
    uint16_t shell_yaw;
    int32_t outcome;
    bool moving;
  };
  const rest_case cases[] = {
      {{0, 0, 0}, 0, k_walls_glance, false},       // Z along the wall
      {{0, 0, 0}, 0x4000, k_walls_crash, false},   // the shell's Z across it
      {{0, 0, -10}, 0x4000, k_walls_glance, true},  // moving: the velocity decides
  };
  for (const rest_case& c : cases) {
    SCOPED_TRACE(c.shell_yaw + (c.moving ? 1 : 0));
    plant_vec(k_body + k_body_position, {0, 0.5, 0});
    for (int k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, k % 4 == 0 ? 1 : 0);
    plant8(k_car + k_car_spin_count, 0);
    kt_test::plant16(k_car + k_car_shell_angles + 2, c.shell_yaw);
    velocity(c.v);
    const body_walls_result r = run();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.moving, c.moving);
  }
}

// ---- edge walls and the degenerate strip --------------------------------------------------

TEST_F(CarsBodyWalls, ThreeSidedWallsTakeTheirPlaneAlongAnEdge) {
  // A triangle over the corners at x = +1.5: (2.5, -16), (0, 16), (2.5, 16).
  struct edge_case {
    uint8_t wall_byte;
    std::array<uint8_t, 16> codes;
    vec e0;
    double raise;
    double x1, z1;
  };
  std::array<uint8_t, 16> edge1{};
  edge1[3] = 0x42;  // code 2 along edge 1
  const edge_case cases[] = {
      {0x03, edge1, {0, 0, 16}, k_edge_raise, 2.5, 16},     // edge 1: c1 -> c2
      {0x0A, {}, {2.5, 0, -16}, k_pair_raise, 0, 16},       // the edge pair: c0 -> c1
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(int{c.wall_byte});
    kt_test::plant_wall_codes(c.codes);
    auto t = kt_test::with_wall(kt_test::triangle({2.5, 0, -16}, {0, 0, 16}, {2.5, 0, 16}),
                                c.wall_byte);
    t.attribute = kt_test::k_kind_wall;
    ASSERT_TRUE(course_builder().polygon(t).in_cells(0, near_cells()).plant());
    plant_vec(k_body + k_body_position, {0, 0.5, 0});
    velocity({0, 0, -10});
    (void)run();
    double e0[3], n[3], r[3];
    const double p[3] = {c.e0[0], c.e0[1], c.e0[2]};
    wall_along_edge(p, c.x1, c.z1, c.raise, 0, e0, n, r);
    EXPECT_EQ(peek_vec(k_first_plane_cell), (vec{n[0], n[1], n[2]}));
    EXPECT_EQ(peek_vec(k_first_plane_cell + 12), (vec{r[0], r[1], r[2]}));
    EXPECT_EQ(peek_vec(k_first_plane_cell + 24), c.e0);
  }
}

TEST_F(CarsBodyWalls, AStripWhoseFaceEdgeHasNoLengthGivesNoLift) {
  // Corners c1 and c2 coincide: the face chosen for the body's side is the
  // edge c2 -> c1. Over the triangle's upper left half (z >= x).
  auto w = kt_test::wall_polygon({-16, 0, -16}, {-16, 0, 16}, {-16, 0, 16}, {16, 0, 16});
  ASSERT_TRUE(course_builder().polygon(w).plant());
  plant_vec(k_body + k_body_position, {-10, 0.5, 10});
  velocity({-10, 0, 0});
  plant_vec(k_first_plane_cell, {5, 6, 7});
  const body_walls_result r = run();
  EXPECT_TRUE(r.degenerate);
  EXPECT_EQ(r.and_mask, 0x0020u);
  EXPECT_EQ(r.outcome, k_walls_no_contact);
  EXPECT_EQ(peek_vec(k_body + k_body_position), (vec{-10, 0.5, 10}));
  EXPECT_EQ(peek32(k_body + k_body_knock), 0u);
  EXPECT_EQ(flags(), 0x00000100u);
  // Nothing of an older field's plane is taken up.
  EXPECT_EQ(peek_vec(k_first_plane_cell), (vec{5, 6, 7}));
}

// ---- the guest entry ------------------------------------------------------------------------

TEST_F(CarsBodyWalls, TheGuestEntryLeavesItsLastTests) {
  wall_course();
  velocity({-10, 0, 0});
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  kt_ctx.f[18] = 0.1;  // rounded to single precision on the way back
  kt_ctx.cr = 0;
  body_walls_abi();
  EXPECT_EQ(kt_ctx.f[18], double(0.1f));
  // Crash: |a| above the threshold.
  EXPECT_EQ(kt_ctx.cr >> 24 & 0xF, k_cr_gt);
  EXPECT_EQ(kt_ctx.fpscr & 0x1F000u, 0x04000u);  // a = 1, positive normal
  EXPECT_NE(flags() & k_body_wall_crash, 0u);

  ASSERT_TRUE(course_builder::flat_square(64, 16, 0.0f).plant());
  kt_ctx.f[18] = 0;
  body_walls_abi();
  EXPECT_EQ(kt_ctx.cr >> 28, k_cr_gt);  // the road bit of the AND
}

}  // namespace
