// The car pair contact and knock on synthetic cars: two boxes of the same
// model (x from -1 to 1, front corners at z = -2, rear at z = 2; the front
// is -z), placed by the game's own matrix and trig routines on the
// synthetic tables. Tables of cases for the box placement, the outline
// test, the side codes, the pair test, the contact pick, the push apart and
// the knock.
#include "game/cars/collide_pair.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "game/cars/car_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_a = 0x200000;
constexpr uint32_t k_b = 0x200400;
constexpr uint32_t k_task = 0x201000;
constexpr uint32_t k_corners = 0x180000;  // the model's corner table
constexpr uint32_t k_corner_offsets = 0x63170;
constexpr uint32_t k_corner_tables = 0x63184;
constexpr uint32_t k_height_limit = 0x62F24;
constexpr uint32_t k_local_slot = 0x104017;
constexpr uint32_t k_view_byte = 0x1042C0;
constexpr uint32_t k_view_word = 0x1042C4;
constexpr uint32_t k_countdown = 0x1051EA;
constexpr uint32_t k_cues = 0x1044D7;
constexpr uint32_t k_hard_side = 0x10DD14;
constexpr uint32_t k_hard_other = 0x10DD18;
constexpr uint32_t k_hard_speed = 0x10DD1C;
constexpr uint32_t k_player_field_routine = 0x1DEBC;
constexpr uint32_t k_local = 7;  // the local player's slot
constexpr float k_limit = 2.0f;
constexpr float k_box[4][3] = {{-1, 0, -2}, {1, 0, -2}, {-1, 0, 2}, {1, 0, 2}};

double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float f(double v) { return float(v); }

struct car_at {
  float x = 0, y = 0, z = 0;
  uint16_t yaw = 0;
  uint8_t slot = 1;
  uint32_t flags = k_car_flag_active;
};

// A car of model 0 at the position, its shell straight on it.
void plant_car(uint32_t at, const car_at& c) {
  kt_test::car_record r;
  r.u32(k_car_flags, c.flags).u8(k_car_grid_slot, c.slot).u8(k_car_model, 0);
  r.f32(k_car_x, c.x).f32(k_car_y, c.y).f32(k_car_z, c.z).u16(k_car_yaw, c.yaw);
  r.u16(k_car_box_heading, c.yaw).u8(k_car_contact_side, k_collide_side_none);
  r.plant(at);
}

double corner(uint32_t car, uint32_t i, uint32_t axis) {
  return peek_f(car + k_car_world_points + 12 * i + 4 * axis);
}

class CarsCollidePair : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    collide_pair_reset();
    plant8(k_corner_offsets + 0, 0);
    plant32(k_corner_tables, k_corners);
    for (uint32_t i = 0; i < 4; i++) {
      for (uint32_t a = 0; a < 3; a++) plant_f(k_corners + 12 * i + 4 * a, k_box[i][a]);
    }
    plant_f(k_height_limit, k_limit);
    plant8(k_local_slot, k_local);
    plant32(k_view_word, 0);
    plant8(k_view_byte, 0);
  }
};

// ---- box placement -------------------------------------------------------------------------

struct box_case {
  const char* name;
  std::function<void()> arrange;
  float front;  // the front corners' z factor
  float y;      // the corners' height
};

class CarsCollideBox : public CarsCollidePair, public ::testing::WithParamInterface<box_case> {};

TEST_P(CarsCollideBox, CornersAndFront) {
  plant_car(k_a, {10, 3, -20});
  GetParam().arrange();
  car_box_place(k_a);
  EXPECT_EQ(peek16(k_a + k_car_box_heading), 0);
  for (uint32_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(corner(k_a, i, 0), f(10 + k_box[i][0]));
    EXPECT_EQ(corner(k_a, i, 1), GetParam().y);
    const float z = i < 2 ? f(k_box[i][2] * GetParam().front) : k_box[i][2];
    EXPECT_EQ(corner(k_a, i, 2), f(-20 + z));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarsCollideBox,
    ::testing::Values(
        box_case{"OtherCar", [] {}, 1.0f, 3},
        box_case{"LocalCarInView0", [] { plant8(k_a + k_car_grid_slot, k_local); }, 0.5f, 3},
        box_case{"LocalCarInOtherView",
                 [] {
                   plant8(k_a + k_car_grid_slot, k_local);
                   plant8(k_view_byte, 1);
                 },
                 1.0f, 3},
        box_case{"LocalCarViewWordOne",
                 [] {
                   plant8(k_a + k_car_grid_slot, k_local);
                   plant32(k_view_word, 1);
                 },
                 1.0f, 3},
        box_case{"ShellRaised", [] { plant_f(k_a + k_car_shell_height, 0.5f); }, 1.0f, 3.5f},
        box_case{"StoredHeight",
                 [] {
                   plant32(k_a + k_car_flags, k_car_flag_active | k_car_flag_stored_height);
                   plant_f(k_a + k_car_stored_height, -4.0f);
                 },
                 1.0f, -4.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A car turned an eighth: the box heading follows the shell's forward axis
// and the corners turn with it, the front one ahead along -(sin h, cos h).
TEST_F(CarsCollidePair, BoxTurnsWithTheCar) {
  plant_car(k_a, {0, 0, 0, 0x2000});
  car_box_place(k_a);
  EXPECT_NEAR(double(peek16(k_a + k_car_box_heading)), double(0x2000), 1.0);
  const double r = std::sqrt(0.5);
  // Corner 1 (1, 0, -2) turned by h = 45 degrees: x' = x cos + z sin, z' = z cos - x sin.
  EXPECT_NEAR(corner(k_a, 1, 0), (1 - 2) * r, 1e-5);
  EXPECT_NEAR(corner(k_a, 1, 2), (-2 - 1) * r, 1e-5);
  // A box placed this field stays as it is.
  plant32(k_a + k_car_flags, k_car_flag_active | k_car_flag_box_placed);
  plant_f(k_a + k_car_world_points, 99.0f);
  car_box_ensure(k_a);
  EXPECT_EQ(peek_f(k_a + k_car_world_points), 99.0f);
}

// ---- the outline test ------------------------------------------------------------------------

struct outline_case {
  const char* name;
  float x, z, bound;
  uint32_t edge;
};

class CarsCollideOutline : public CarsCollidePair,
                           public ::testing::WithParamInterface<outline_case> {};

// The box outline (-1, -2), (1, -2), (1, 2), (-1, 2): its edges in turn
// face -z, +x, +z and -x.
TEST_P(CarsCollideOutline, FirstEdgeOutside) {
  const double outline[8] = {-1, -2, 1, -2, 1, 2, -1, 2};
  const outline_case& c = GetParam();
  double d[4];
  EXPECT_EQ(outline_edge_outside(outline, c.x, c.z, c.bound, d), c.edge);
  const uint32_t i = c.edge == 4 ? 3 : c.edge, j = (i + 1) % 4;
  EXPECT_EQ(d[0], outline[2 * i] - outline[2 * j]);
  EXPECT_EQ(d[1], f(c.z - outline[2 * j + 1]));
  EXPECT_EQ(d[2], outline[2 * i + 1] - outline[2 * j + 1]);
  EXPECT_EQ(d[3], f(c.x - outline[2 * j]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarsCollideOutline,
    ::testing::Values(outline_case{"Inside", 0.25f, 0.5f, 0, 4},
                      outline_case{"OnTheEdgeIsInside", 1.0f, 0.5f, 0, 4},
                      outline_case{"Ahead", 0, -2.5f, 0, 0},
                      outline_case{"Right", 1.5f, 0, 0, 1},
                      outline_case{"Behind", 0, 3, 0, 2},
                      outline_case{"Left", -1.5f, 0, 0, 3},
                      outline_case{"AheadAndRightStopsAtTheFirst", 2, -3, 0, 0},
                      outline_case{"JustOutsideWithinTheBound", 1.25f, 0, 1.5f, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A point or bound held in double and not a single: each difference rounds
// the exact value once, so the edge is the same with or without the
// differences asked for. Point just ahead of the front edge by 2^-40 (lost
// when the point is made a single first); a point 2^-22 ahead (test value
// 2^-21) against a bound just below 2^-21 (a single bound would be 2^-21).
TEST_F(CarsCollidePair, OutlineOfAValueHeldInDouble) {
  const double outline[8] = {-1, -2, 1, -2, 1, 2, -1, 2};
  const struct {
    double x, z, bound;
  } cases[] = {{0, -2 - std::ldexp(1.0, -40), 0},
               {0, -2 - std::ldexp(1.0, -22), std::ldexp(1.0, -21) - std::ldexp(1.0, -60)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    double d[4];
    EXPECT_EQ(outline_edge_outside(outline, c.x, c.z, c.bound, d), 0u);
    EXPECT_EQ(outline_edge_outside(outline, c.x, c.z, c.bound, nullptr), 0u);
  }
}

// ---- side codes --------------------------------------------------------------------------------

struct side_case {
  const char* name;
  uint16_t heading_a, heading_b;
  uint32_t side, other_side;
};

class CarsCollideSide : public CarsCollidePair, public ::testing::WithParamInterface<side_case> {};

// B straight ahead along -z (the direction from B to A has angle 0); A's box
// heading moves the angle across the bounds 0xDB4 and 0x724B.
TEST_P(CarsCollideSide, Codes) {
  const side_case& c = GetParam();
  plant_car(k_a, {0, 0, 0, c.heading_a});
  plant_car(k_b, {0, 0, -5, c.heading_b});
  const uint32_t rec = k_task + k_collide_pair_first;
  plant32(rec + k_pair_cleared_half, 0xFFFFFFFF);
  EXPECT_EQ(collide_side(rec, k_a, k_b, 0x1234), c.side);
  EXPECT_EQ(peek8(k_a + k_car_contact_side), c.side);
  EXPECT_EQ(peek32(rec + k_pair_cleared_half), c.other_side);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarsCollideSide,
    // other_side: (side - quarter turns from A's heading to B's - 2) & 3.
    ::testing::Values(side_case{"AheadOnTheBound", 0x10000 - 0xDB4, 0, 3, 1},
                      side_case{"JustPastAheadLeft", 0x10000 - 0xDB5, 0, 0, 2},
                      side_case{"JustPastAheadRight", 0xDB5, 0, 2, 1},
                      side_case{"NotYetBehind", 0x10000 - 0x724B, 0, 0, 1},
                      side_case{"Behind", 0x10000 - 0x724C, 0, 1, 2},
                      side_case{"BehindFlat", 0x8000, 0x8000, 1, 3},
                      side_case{"OtherTurnedAQuarter", 0, 0x4000, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two cars at one point: the fallback angle decides.
TEST_F(CarsCollidePair, SideOfCarsAtOnePointTakesTheFallback) {
  plant_car(k_a, {1, 0, 1, 0x4000});
  plant_car(k_b, {1, 0, 1, 0});
  EXPECT_EQ(collide_side(k_task + k_collide_pair_first, k_a, k_b, 0x4000), 3u);
  EXPECT_EQ(collide_side(k_task + k_collide_pair_first, k_a, k_b, 0xC000), 1u);
}

// The adapter leaves the difference of the positions and the other car's.
TEST_F(CarsCollidePair, SideAdapterLeavesThePositions) {
  plant_car(k_a, {1.5f, 0, 2});
  plant_car(k_b, {-1, 0, 0.25f});
  kt_ctx.r[29] = k_task + k_collide_pair_first;
  kt_ctx.r[28] = k_a;
  kt_ctx.r[27] = k_b;
  kt_ctx.r[3] = 0;
  collide_side_abi();
  EXPECT_EQ(kt_ctx.f[20], 2.5);
  EXPECT_EQ(kt_ctx.f[21], 1.75);
  EXPECT_EQ(kt_ctx.f[22], -1.0);
  EXPECT_EQ(kt_ctx.f[23], 0.25);
}

// ---- the pair test -------------------------------------------------------------------------------

struct pair_case {
  const char* name;
  car_at b;
  uint8_t flags;  // the pair flags
  uint8_t side_a, side_b;
};

class CarsCollideTest : public CarsCollidePair, public ::testing::WithParamInterface<pair_case> {};

TEST_P(CarsCollideTest, Flags) {
  const pair_case& c = GetParam();
  plant_car(k_a, {});
  plant_car(k_b, c.b);
  plant32(k_task + k_collide_pair_flags, 0xFFFFFFFF);
  EXPECT_EQ(collide_pair_test(k_task, k_a, k_b), c.flags != 0);
  EXPECT_EQ(peek32(k_task + k_collide_pair_flags), uint32_t(c.flags) << 24);
  EXPECT_EQ(peek32(k_task + k_collide_pair_first + k_pair_owner), k_a);
  EXPECT_EQ(peek32(k_task + k_collide_pair_first + k_pair_other), k_b);
  EXPECT_EQ(peek32(k_task + k_collide_pair_second + k_pair_owner), k_b);
  EXPECT_EQ(peek32(k_task + k_collide_pair_second + k_pair_other), k_a);
  EXPECT_EQ(peek8(k_a + k_car_contact_side), c.side_a);
  EXPECT_EQ(peek8(k_b + k_car_contact_side), c.side_b);
  EXPECT_NE(peek32(k_a + k_car_flags) & k_car_flag_box_placed, 0u);
  EXPECT_NE(peek32(k_b + k_car_flags) & k_car_flag_box_placed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarsCollideTest,
    ::testing::Values(
        // B 3.5 ahead: its rear corners in A's box, A's front in B's.
        pair_case{"NoseToTail", {0, 0, -3.5f}, 0xC0, 3, 1},
        pair_case{"SideBySide", {1.5f, 0, 0}, 0xC0, 2, 0},
        pair_case{"Apart", {0, 0, -4.5f}, 0x00, 255, 255},
        // The heights differ by the limit: they pass each other.
        pair_case{"HeightAtTheLimit", {0, k_limit, -3.5f}, 0x00, 255, 255},
        pair_case{"HeightBelowTheLimit", {0, 1.9375f, -3.5f}, 0xC0, 3, 1},
        pair_case{"OtherOutOfCollisions", {0, 0, -3.5f, 0, 1, 0}, 0x00, 255, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// Nose to tail: record 1 pushes A back (+z) by the overlap depth 0.5,
// record 2 pushes B forward; the side codes of the records.
TEST_F(CarsCollidePair, NoseToTailPushesAlongTheCars) {
  plant_car(k_a, {});
  plant_car(k_b, {0, 0, -3.5f});
  ASSERT_TRUE(collide_pair_test(k_task, k_a, k_b));
  const uint32_t r1 = k_task + k_collide_pair_first, r2 = k_task + k_collide_pair_second;
  EXPECT_EQ(peek_f(r1 + k_pair_push_x), 0.0);
  EXPECT_EQ(peek_f(r1 + k_pair_push_z), -0.5);
  float s, c;
  vorn_sincos(0x8000, &s, &c);
  // B's side 1 (corner 2) against A's corner 0: depth (-2 - -1.5) cos 0x8000.
  const float d = f(f(-0.5f * c) + f(s * 0.0f));
  EXPECT_EQ(peek_f(r2 + k_pair_push_x), f(0.0f - f(s * d)));
  EXPECT_EQ(peek_f(r2 + k_pair_push_z), f(0.0f - f(c * d)));
  EXPECT_EQ(peek8(r1 + k_pair_other_side), 1);
  EXPECT_EQ(peek8(r2 + k_pair_other_side), 3);
}

// ---- the contact pick ------------------------------------------------------------------------

struct pick_case {
  const char* name;
  uint8_t flags;
  float dvz;  // B's velocity z minus A's
  uint8_t kept;
};

class CarsCollidePick : public CarsCollidePair, public ::testing::WithParamInterface<pick_case> {};

// Record 1 pushes A by (0, 1), record 2 pushes B by (0, 2): the one nearer
// the relative velocity stays.
TEST_P(CarsCollidePick, Kept) {
  const pick_case& c = GetParam();
  plant_car(k_a, {});
  plant_car(k_b, {});
  plant_f(k_b + k_car_vz, c.dvz);
  const uint32_t r1 = k_task + k_collide_pair_first, r2 = k_task + k_collide_pair_second;
  plant32(r1 + k_pair_owner, k_a);
  plant32(r1 + k_pair_other, k_b);
  plant_f(r1 + k_pair_push_z, 1.0f);
  plant_f(r2 + k_pair_push_z, 2.0f);
  plant8(k_task + k_collide_pair_flags, c.flags | 0x01);
  collide_pick_contact(k_task);
  EXPECT_EQ(peek8(k_task + k_collide_pair_flags), c.kept | 0x01);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarsCollidePick,
    ::testing::Values(pick_case{"OnlyFirst", 0x80, 2.0f, 0x80},
                      pick_case{"OnlySecond", 0x40, -1.0f, 0x40},
                      pick_case{"NearerTheSecond", 0xC0, 1.75f, 0x40},
                      pick_case{"NearerTheFirst", 0xC0, -0.75f, 0x80},
                      // e1 = |-1 - 0.5|^2 = e2 = |2 - 0.5|^2: the second stays.
                      pick_case{"TieKeepsTheSecond", 0xC0, 0.5f, 0x40}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the push apart ----------------------------------------------------------------------------

struct push_case {
  const char* name;
  uint8_t wa, wb;
  float sa, sb;  // the shares of a share of 0.5
};

class CarsCollidePush : public CarsCollidePair, public ::testing::WithParamInterface<push_case> {};

TEST_P(CarsCollidePush, Shares) {
  const push_case& c = GetParam();
  plant_car(k_a, {1, 0, 2});
  plant_car(k_b, {-1, 0, 4});
  plant8(k_a + k_car_weight, c.wa);
  plant8(k_b + k_car_weight, c.wb);
  plant8(k_a + k_car_contact_side, 3);
  // Record 2 kept: {A, B} there.
  const uint32_t rec = k_task + k_collide_pair_second;
  plant32(rec + k_pair_owner, k_a);
  plant32(rec + k_pair_other, k_b);
  plant_f(rec + k_pair_push_x, 0.25f);
  plant_f(rec + k_pair_push_z, -0.75f);
  plant8(k_task + k_collide_pair_flags, k_collide_flag_second);
  collide_push_apart(k_task, 0.5);
  EXPECT_EQ(peek_f(k_a + k_car_x), f(1 - f(c.sa * 0.25f)));
  EXPECT_EQ(peek_f(k_a + k_car_z), f(2 - f(c.sa * -0.75f)));
  EXPECT_EQ(peek_f(k_b + k_car_x), f(-1 + f(c.sb * 0.25f)));
  EXPECT_EQ(peek_f(k_b + k_car_z), f(4 + f(c.sb * -0.75f)));
  EXPECT_EQ(peek8(k_b + k_car_wall_side), 0);
  EXPECT_EQ(peek8(k_a + k_car_wall_side), 2);
  EXPECT_EQ(peek8(k_b + k_car_contact_side), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarsCollidePush,
    ::testing::Values(push_case{"BothLight", 0, 0, 0.5f, 0.5f},
                      push_case{"FirstLight", 0, 100, 1.0f, 0.0f},
                      push_case{"SecondLight", 100, 0, 0.0f, 1.0f},
                      push_case{"BothFixed", 255, 255, 0.5f, 0.5f},
                      push_case{"FirstFixedAgainst100", 255, 100, 0.0f, 1.0f},
                      push_case{"SecondFixed", 100, 255, 1.0f, 0.0f},
                      // e = 1 / 150: A moves by 50 e, B by 100 e.
                      push_case{"Weighted", 100, 50, f(50 * f(1.0f / 150)),
                                f(100 * f(1.0f / 150))}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the knock ---------------------------------------------------------------------------------

struct knock_case {
  const char* name;
  std::function<void()> arrange;
  std::function<void()> check;
};

class CarsCollideKnock : public CarsCollidePair, public ::testing::WithParamInterface<knock_case> {
 protected:
  void SetUp() override {
    CarsCollidePair::SetUp();
    // A (slot 1) runs into B (slot 2) ahead of it, both along direction
    // 0x100, paces 10 and 20, integer speeds 40 and 45, places 5.
    plant_car(k_a, {});
    plant_car(k_b, {0, 0, 0, 0, 2});
    for (uint32_t car : {k_a, k_b}) {
      plant16(car + k_car_travel_dir, 0x100);
      plant8(car + k_car_place, 5);
    }
    plant_f(k_a + k_car_pace, 10);
    plant_f(k_b + k_car_pace, 20);
    plant32(k_a + k_car_speed, 40);
    plant32(k_b + k_car_speed, 45);
    plant8(k_a + k_car_contact_side, 3);
    plant8(k_a + k_car_knock_count, 4);
    plant8(k_countdown, 3);
    plant_f(k_hard_speed, 1000);
    const uint32_t rec = k_task + k_collide_pair_first;
    plant32(rec + k_pair_owner, k_a);
    plant32(rec + k_pair_other, k_b);
    plant8(k_task + k_collide_pair_flags, k_collide_flag_first);
  }
};

TEST_P(CarsCollideKnock, Case) {
  GetParam().arrange();
  collide_knock(k_task, k_local);
  GetParam().check();
}

// The speeds after an exchange of paces 10 and 20 by the factor 0.1.
const float k_t = f(f(20.0f - 10.0f) * f(0.1));

void expect_paces(float a, float b) {
  EXPECT_EQ(peek_f(k_a + k_car_pace), a);
  EXPECT_EQ(peek_f(k_b + k_car_pace), b);
}

uint32_t knocked(uint32_t car) { return peek32(car + k_car_flags) & k_car_flag_knocked; }

INSTANTIATE_TEST_SUITE_P(
    Cases, CarsCollideKnock,
    ::testing::Values(
        knock_case{"NoseToTailExchanges", [] {},
                   [] {
                     expect_paces(f(10 + k_t), f(20 - k_t));
                     EXPECT_EQ(peek8(k_a + k_car_knock_count), 5);
                     EXPECT_EQ(knocked(k_a) | knocked(k_b), 0u);
                   }},
        knock_case{"TailToNoseExchanges", [] { plant8(k_a + k_car_contact_side, 1); },
                   [] { expect_paces(f(10 + k_t), f(20 - k_t)); }},
        knock_case{"KnockCountWraps", [] { plant8(k_a + k_car_knock_count, 255); },
                   [] { EXPECT_EQ(peek8(k_a + k_car_knock_count), 0); }},
        knock_case{"SideBySideKeepsSpeeds", [] { plant8(k_a + k_car_contact_side, 0); },
                   [] {
                     expect_paces(10, 20);
                     EXPECT_EQ(peek8(k_a + k_car_knock_count), 4);
                   }},
        knock_case{"DirectionsWithinTheSlack", [] { plant16(k_b + k_car_travel_dir, 0x100 + 0xFFF); },
                   [] { expect_paces(f(10 + k_t), f(20 - k_t)); }},
        knock_case{"DirectionsApart", [] { plant16(k_b + k_car_travel_dir, 0x100 + 0x1000); },
                   [] { expect_paces(10, 20); }},
        knock_case{"DirectionsApartTheOtherWay",
                   [] { plant16(k_b + k_car_travel_dir, 0x100 - 0x1001); },
                   [] { expect_paces(10, 20); }},
        knock_case{"NoSpeedBelowZero",
                   [] {
                     plant_f(k_a + k_car_pace, -50);  // counts as 0
                     plant_f(k_b + k_car_pace, -5);
                   },
                   [] { expect_paces(0, 0); }},
        knock_case{"LocalCarOffThePlayerFieldKeepsItsPace",
                   [] { plant8(k_a + k_car_grid_slot, k_local); },
                   [] { expect_paces(10, f(20 - k_t)); }},
        // The player field's car takes |velocity| (3, 0, -4) for its speed
        // and keeps its direction.
        knock_case{"PlayerFieldCar",
                   [] {
                     plant8(k_a + k_car_grid_slot, k_local);
                     plant32(k_a + k_car_state_routine, k_player_field_routine);
                     plant_f(k_a + k_car_vx, 3);
                     plant_f(k_a + k_car_vz, -4);
                   },
                   [] {
                     const double t = (20 - 5) * 0.1, s = 5 + t;
                     EXPECT_NEAR(peek_f(k_a + k_car_pace), s, 1e-5);
                     EXPECT_NEAR(peek_f(k_b + k_car_pace), 20 - t, 1e-5);
                     EXPECT_NEAR(peek_f(k_a + k_car_vx), 0.6 * s, 1e-5);
                     EXPECT_EQ(peek_f(k_a + k_car_vy), 0.0);
                     EXPECT_NEAR(peek_f(k_a + k_car_vz), -0.8 * s, 1e-5);
                   }},
        // A standing player-field car: speed 0 in no direction, never a
        // velocity that is not a number.
        knock_case{"StandingPlayerFieldCar",
                   [] { plant32(k_a + k_car_state_routine, k_player_field_routine); },
                   [] {
                     const float t = f(f(20.0f - 0.0f) * f(0.1));
                     expect_paces(t, f(20 - t));
                     for (uint32_t k = 0; k < 3; k++) {
                       EXPECT_EQ(peek32(k_a + k_car_vx + 4 * k), 0u) << k;
                     }
                   }},
        knock_case{"FastKnockMarksOtherCars",
                   [] { plant32(k_b + k_car_speed, 101); },
                   [] {
                     EXPECT_NE(knocked(k_a), 0u);
                     EXPECT_NE(knocked(k_b), 0u);
                     EXPECT_NE(peek32(k_a + k_car_flags) & k_car_flag_active, 0u);
                   }},
        knock_case{"KnockAtTheLimitMarksNone", [] { plant32(k_b + k_car_speed, 100); },
                   [] { EXPECT_EQ(knocked(k_a) | knocked(k_b), 0u); }},
        knock_case{"ReversingCarCountsNegative",
                   [] {
                     plant32(k_a + k_car_flags, k_car_flag_active | k_car_flag_backwards);
                     plant32(k_a + k_car_speed, 30);
                   },
                   [] {
                     EXPECT_NE(knocked(k_a), 0u);
                     EXPECT_NE(knocked(k_b), 0u);
                   }},
        knock_case{"NoMarkForTheLocalCarOrTheFront",
                   [] {
                     plant8(k_a + k_car_grid_slot, k_local);
                     plant8(k_b + k_car_place, 2);
                     plant32(k_b + k_car_speed, 200);
                   },
                   [] { EXPECT_EQ(knocked(k_a) | knocked(k_b), 0u); }},
        knock_case{"HardKnockOfTheLocalCar",
                   [] {
                     plant8(k_countdown, 0);
                     plant8(k_b + k_car_grid_slot, k_local);
                     plant32(k_b + k_car_speed, 71);
                   },
                   [] {
                     EXPECT_EQ(peek8(k_countdown), 24);
                     EXPECT_EQ(peek8(k_cues), 0x40);
                   }},
        knock_case{"SoftKnockClearsTheBit",
                   [] {
                     plant8(k_countdown, 0);
                     plant8(k_cues, 0xFF);
                     plant8(k_a + k_car_grid_slot, k_local);
                     plant32(k_b + k_car_speed, 70);
                   },
                   [] {
                     EXPECT_EQ(peek8(k_countdown), 24);
                     EXPECT_EQ(peek8(k_cues), 0xBF);
                   }},
        knock_case{"CountdownRunningKeepsTheBit",
                   [] {
                     plant8(k_a + k_car_grid_slot, k_local);
                     plant32(k_b + k_car_speed, 100);
                   },
                   [] {
                     EXPECT_EQ(peek8(k_countdown), 3);
                     EXPECT_EQ(peek8(k_cues), 0);
                   }},
        knock_case{"NoLocalCarNoCountdown", [] { plant8(k_countdown, 0); },
                   [] { EXPECT_EQ(peek8(k_countdown), 0); }},
        // The hardest knock: |signed B - signed A| after the exchange.
        knock_case{"HardestKnockOfLocalA",
                   [] {
                     plant_f(k_hard_speed, 0);
                     plant8(k_a + k_car_grid_slot, k_local);
                     plant32(k_a + k_car_state_routine, k_player_field_routine);
                     plant_f(k_a + k_car_vz, -10);
                   },
                   [] {
                     EXPECT_EQ(peek8(k_hard_side), 3);
                     EXPECT_EQ(peek32(k_hard_other), k_b);
                     EXPECT_EQ(peek_f(k_hard_speed),
                               f(peek_f(k_b + k_car_pace) - peek_f(k_a + k_car_pace)));
                   }},
        knock_case{"HardestKnockOfLocalB",
                   [] {
                     // Exactly the knock's |(-20) - (10 + t)|: it counts.
                     plant_f(k_hard_speed, std::fabs(f(-20.0f - f(10 + k_t))));
                     plant8(k_b + k_car_grid_slot, k_local);
                     plant8(k_b + k_car_contact_side, 1);
                     plant32(k_b + k_car_flags, k_car_flag_active | k_car_flag_backwards);
                   },
                   [] {
                     // B, the local car off the player field, kept its pace
                     // 20 and counts it negative.
                     EXPECT_EQ(peek8(k_hard_side), 1);
                     EXPECT_EQ(peek32(k_hard_other), k_a);
                     EXPECT_EQ(peek_f(k_hard_speed), std::fabs(f(-20.0f - f(10 + k_t))));
                   }},
        knock_case{"SofterKnockKeepsTheRecord",
                   [] {
                     plant32(k_hard_other, 0x1234);
                     plant8(k_hard_side, 9);
                     plant8(k_a + k_car_grid_slot, k_local);
                   },
                   [] {
                     EXPECT_EQ(peek8(k_hard_side), 9);
                     EXPECT_EQ(peek32(k_hard_other), 0x1234u);
                     EXPECT_EQ(peek_f(k_hard_speed), 1000.0);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The knock of a standing player-field car is logged once.
TEST_F(CarsCollidePair, StandingCarLoggedOnce) {
  plant_car(k_a, {});
  plant32(k_a + k_car_state_routine, k_player_field_routine);
  double d[3] = {7, 7, 7};
  kt_test::capture_log_begin();
  EXPECT_EQ(knock_speed(k_a, true, d), 0.0);
  EXPECT_EQ(knock_speed(k_a, true, d), 0.0);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], 0.0);
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n';
  EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
