// The player car's pushes on its body: which wheels push, NaNs kept out of
// the list, the wheel loads, the knock, the slipstream's air factor, the air
// drag, the stopping force by counter, the bounded list; and the
// forward-up rotation and the road frame.
#include "game/cars/body_forces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
using vec = std::array<double, 3>;
using rot = std::array<float, 9>;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_other = 0x201000;
constexpr uint32_t k_body = 0x210000;
constexpr uint32_t k_list = 0x10D8A0;  // the player car's push list (33 entries)

constexpr float k_gravity = 2.0f;  // K(0x77CFC)
constexpr rot k_identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// A quarter turn about y: X axis (0, 0, -1), Y axis (0, 1, 0), Z axis (1, 0, 0).
constexpr rot k_quarter_y = {0, 0, -1, 0, 1, 0, 1, 0, 0};

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
void plant_rot(uint32_t address, const rot& r) {
  for (uint32_t i = 0; i < 9; i++) plant_f(address + 4 * i, r[i]);
}
uint32_t entry(uint32_t k) { return k_list + k_push_entries + k * k_push_entry_bytes; }
vec entry_push(uint32_t k) { return peek_vec(entry(k) + k_push_vector); }
vec entry_point(uint32_t k) { return peek_vec(entry(k) + k_push_point); }
uint32_t entry_kind(uint32_t k) { return peek32(entry(k) + k_push_kind); }
uint32_t list_count() { return peek8(k_list); }
float f(double v) { return static_cast<float>(v); }

class CarsBodyForces : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    push_list_reset();
    plant_f(0x77CFC, k_gravity);
    plant8(k_list, 0);
    plant_rot(k_body + k_body_matrix, k_identity);
  }
};

// ---- the wheels ------------------------------------------------------------------------------

// Wheel k drives with (k + 1, 2, 3) and its second vector is (0, k + 1, 0.5);
// its point is (10 k, 20 + k ride height, 30 k).
void plant_wheels(const std::array<uint32_t, 4>& flags) {
  for (uint32_t k = 0; k < 4; k++) {
    const uint32_t w = body_wheel(k_body, k);
    plant32(w + k_wheel_flags, flags[k]);
    plant_vec(w + k_wheel_point, {10.0 * k, -99.0, 30.0 * k});
    plant_f(w + k_wheel_ride_height, 20.0 + k);
    plant_vec(w + k_wheel_drive_push, {k + 1.0, 2.0, 3.0});
    plant_vec(w + k_wheel_second_push, {0.0, k + 1.0, 0.5});
  }
}

TEST_F(CarsBodyForces, WheelsPushOnlyWhenOnTheGroundAndTheRearAxleIsDown) {
  constexpr uint32_t off = k_wheel_off;
  constexpr uint32_t no_push = k_wheel_no_push;
  struct wheel_case {
    const char* name;
    std::array<uint32_t, 4> flags;
    std::vector<uint32_t> pushing;
  };
  const wheel_case cases[] = {
      {"all down", {0, 0, 0, 0}, {0, 1, 2, 3}},
      {"front wheel flagged", {0, no_push, 0, 0}, {0, 2, 3}},
      {"rear wheel flagged", {0, 0, 0, no_push}, {0, 1, 2}},
      {"front wheel off", {off, 0, 0, 0}, {1, 2, 3}},
      {"rear right off", {0, 0, 0, off}, {2}},
      {"rear left off", {0, 0, off, 0}, {3}},
      {"other flag bits", {0x0C000000, 0, 0, 0}, {0, 1, 2, 3}},
  };
  plant_rot(k_body + k_body_matrix, k_quarter_y);
  for (const wheel_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant8(k_list, 0);
    plant_wheels(c.flags);
    mtx_identity();
    kt_ctx.f[31] = 7.25;
    body_add_wheel_forces(k_body, k_list);
    EXPECT_EQ(kt_ctx.f[20], 1.0);  // the current matrix is put back
    EXPECT_EQ(kt_ctx.f[31], 7.25);
    ASSERT_EQ(list_count(), 2 * c.pushing.size());
    for (size_t n = 0; n < c.pushing.size(); n++) {
      const double k = c.pushing[n];
      const vec point = {10 * k, 20 + k, 30 * k};
      // The world vectors in body axes: (v . X, v . Y, v . Z) = (-z, y, x).
      const vec drive = {-3.0 * k_gravity, 2.0 * k_gravity, (k + 1) * k_gravity};
      const vec second = {-0.5 * k_gravity, (k + 1) * k_gravity, 0.0};
      EXPECT_EQ(entry_kind(2 * n), 7u);
      EXPECT_EQ(entry_kind(2 * n + 1), 7u);
      EXPECT_EQ(entry_point(2 * n), point);
      EXPECT_EQ(entry_point(2 * n + 1), point);
      EXPECT_EQ(entry_push(2 * n), drive);
      EXPECT_EQ(entry_push(2 * n + 1), second);
    }
  }
}

TEST_F(CarsBodyForces, ANanForceComponentReachesTheListAsZero) {
  plant_wheels({0, 0, 0, 0});
  const uint32_t w = body_wheel(k_body, 2);
  plant32(w + k_wheel_drive_push + 4, 0x7FC00000);   // y NaN
  plant32(w + k_wheel_second_push + 8, 0xFFC00001);  // z NaN
  body_add_wheel_forces(k_body, k_list);
  ASSERT_EQ(list_count(), 8u);
  // Turned into body axes the NaN reaches every component (NaN x 0 is NaN).
  for (uint32_t n = 4; n < 6; n++) {
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(peek32(entry(n) + k_push_vector + 4 * i), 0u);
    EXPECT_EQ(entry_point(n), (vec{20, 22, 60}));
  }
  EXPECT_EQ(entry_push(6), (vec{4 * k_gravity, 2 * k_gravity, 3 * k_gravity}));

  // The point's NaNs too, through the guest entry.
  plant8(k_list, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  kt_ctx.r[30] = k_list;
  kt_ctx.f[1] = nan;
  kt_ctx.f[2] = 1.5;
  kt_ctx.f[3] = -2.0;
  kt_ctx.f[4] = 4.0;
  kt_ctx.f[5] = nan;
  kt_ctx.f[6] = 6.0;
  push_add_checked_abi();
  ASSERT_EQ(list_count(), 1u);
  EXPECT_EQ(entry_kind(0), 7u);
  EXPECT_EQ(entry_push(0), (vec{0.0, 1.5, -2.0}));
  EXPECT_EQ(entry_point(0), (vec{4.0, 0.0, 6.0}));
}

TEST_F(CarsBodyForces, WheelLoadsPushStraightUpAtTheWheelPoints) {
  plant_wheels({0, k_wheel_off, k_wheel_no_push, 0});
  for (uint32_t k = 0; k < 4; k++) {
    plant_f(body_wheel(k_body, k) + k_wheel_force, 1.5 + k);
    plant_f(body_wheel(k_body, k) + k_wheel_point + 4, -double(k));
  }
  wheels_push_load(k_body, k_list);
  const uint32_t down[] = {0, 2, 3};  // the flag that stops the drive pushes counts not here
  ASSERT_EQ(list_count(), 3u);
  for (uint32_t n = 0; n < 3; n++) {
    const double k = down[n];
    EXPECT_EQ(entry_kind(n), 7u);
    EXPECT_EQ(entry_push(n), (vec{0.0, (1.5 + k) * k_gravity, 0.0}));
    EXPECT_EQ(peek32(entry(n) + k_push_vector), 0u);
    EXPECT_EQ(peek32(entry(n) + k_push_vector + 8), 0u);
    EXPECT_EQ(entry_point(n), (vec{10 * k, -k, 30 * k}));
  }
}

TEST_F(CarsBodyForces, AKnockTurnsAndMovesApartOnlyInAWallCrash) {
  struct knock_case {
    const char* name;
    uint32_t mask;
    uint32_t flags;
    std::vector<uint32_t> kinds;
  };
  const knock_case cases[] = {
      {"no knock", 0, k_body_wall_crash, {}},
      {"knock", 0x10, 0x00020000, {7}},
      {"wall crash", 0x80000000, k_body_wall_crash | 0x4, {6, 5}},
  };
  const vec point = {1, 2, 3};
  const vec push = {4, 5, 6};
  const vec push2 = {7, 8, 9};
  for (const knock_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant8(k_list, 0);
    plant32(k_body + k_body_knock, c.mask);
    plant32(k_body + k_body_car_flags, c.flags);
    plant_vec(k_body + k_body_knock_point, point);
    plant_vec(k_body + k_body_knock_push, push);
    plant_vec(k_body + k_body_knock_push2, push2);
    body_add_knock(k_body, k_list);
    ASSERT_EQ(list_count(), c.kinds.size());
    for (uint32_t n = 0; n < c.kinds.size(); n++) {
      EXPECT_EQ(entry_kind(n), c.kinds[n]);
      EXPECT_EQ(entry_point(n), point);
      EXPECT_EQ(entry_push(n), n == 0 ? push : push2);
    }
  }
}

// ---- the slipstream and the air drag ---------------------------------------------------------

constexpr float k_reach = 8.0f;  // K(0x62E0C)
constexpr float k_width = 2.0f;  // K(0x62E10)

// The player car at the origin; the other cars' records from k_other, 0x300
// bytes apart, each travelling toward -z (direction 0) unless given.
struct other_car {
  bool active;
  float x;
  float z;
  float pace;
  int16_t direction;
};

void plant_race(uint32_t count, const std::vector<other_car>& others) {
  plant_f(0x62E0C, k_reach);
  plant_f(0x62E10, k_width);
  kt_test::car_record().f32(k_car_air_factor, -5.0f).plant(k_car);
  plant32(k_race_cars, count);
  plant32(k_other_cars, k_other);
  for (size_t n = 0; n < others.size(); n++) {
    const other_car& o = others[n];
    kt_test::car_record()
        .u32(k_car_stride, 0x300)
        .u32(k_car_flags, o.active ? k_car_flag_active : 0x2)
        .f32(k_car_x, o.x)
        .f32(k_car_z, o.z)
        .f32(k_car_pace, o.pace)
        .s16(k_car_travel_dir, o.direction)
        .plant(k_other + 0x300 * uint32_t(n));
  }
}

TEST_F(CarsBodyForces, TheSlipstreamOfACarAheadLowersTheAirFactor) {
  struct tow_case {
    const char* name;
    uint32_t count;
    std::vector<other_car> others;
    float air;
  };
  // Half the reach behind a car (along > 0, across 0): U - min(p / 4, 1).
  const other_car half_behind = {true, 0, -4, 2, 0};
  const tow_case cases[] = {
      {"one car in the race", 1, {half_behind}, 1.0f},
      {"half the reach behind, pace 2", 2, {half_behind}, 0.5f},
      {"half the reach behind, pace 3", 2, {{true, 0, -4, 3, 0}}, 0.25f},
      {"half the reach behind, pace 8", 2, {{true, 0, -4, 8, 0}}, 0.0f},
      {"the other car inactive", 2, {{false, 0, -4, 2, 0}}, 1.0f},
      {"ahead of the other car", 2, {{true, 0, -4, 2, -0x8000}}, 1.0f},
      {"beside its travel line", 2, {{true, 0, -4, 2, 0x4000}}, 1.0f},
      {"beyond the reach", 2, {{true, 0, -8, 2, 0}}, 1.0f},
      {"the same place", 2, {{true, 0, 0, 2, 0}}, 1.0f},
      {"the strongest of two", 3, {{true, 0, -4, 1, 0}, {true, 0, -4, 3, 0}}, 0.25f},
      {"the count limits the visit", 2, {{true, 0, -4, 1, 0}, {true, 0, -4, 3, 0}}, 0.75f},
      // Along 2, w = (6/8)^2: the pace 1 gives 0.5625.
      {"a quarter of the reach behind", 2, {{true, 0, -2, 1, 0}}, 1.0f - 0.5625f},
      // A count word beyond any race (a save state's) visits no more cars
      // than guest RAM holds records for, not four billion; the records
      // past the two planted are empty.
      {"the largest count word", 0xFFFFFFFF, {half_behind, {false, 0, -4, 3, 0}}, 0.5f},
      {"a count word past the signed range", 0x80000001, {half_behind, {false, 0, -4, 3, 0}}, 0.5f},
  };
  for (const tow_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_race(c.count, c.others);
    car_find_tow(k_car);
    EXPECT_EQ(peek_f(k_car + k_car_air_factor), c.air);
  }
}

// Drag constants: velocity scale 0.5, factors 2 / (3 + 1), rate scale 2; the
// row's drag areas 1.5 and 2.
void plant_drag(uint32_t spec_row) {
  plant_f(0x62E08, 0.5f);
  plant_f(0x77D08, 2.0f);
  plant_f(0x77D0C, 3.0f);
  plant_f(0x62E04, 1.0f);
  plant_f(0x77CEC, 2.0f);
  plant32(k_car + k_car_spec, spec_row);
}

TEST_F(CarsBodyForces, AirDragPushesAgainstTheVelocityInBodyAxes) {
  struct drag_case {
    const char* name;
    uint32_t count;
    vec velocity;
    bool pushes;
    vec push;
  };
  // t = 25, e = (2 x 1 / 4) x (1.5 x 2 x 25 x 0.5) x 4 = 75, in the
  // quarter-turned body's axes (-z, y, x) of w = -0.5 v.
  const drag_case cases[] = {
      {"one car", 1, {0, 0, -10}, true, {-75, 0, 0}},
      {"sideways", 1, {-10, 0, 0}, true, {0, 0, 75}},
      {"in half a slipstream", 2, {0, 0, -10}, true, {-37.5, 0, 0}},
      {"standing", 1, {0, 0, 0}, false, {}},
  };
  const uint32_t row =
      kt_test::car_spec().f32(k_spec_drag_area, 1.5f).f32(k_spec_drag_area + 16, 2.0f).plant(0);
  plant_rot(k_body + k_body_matrix, k_quarter_y);
  for (const drag_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_race(c.count, {{true, 0, -4, 2, 0}});
    plant_drag(row);
    plant8(k_list, 0);
    plant_vec(k_body + k_body_velocity, c.velocity);
    mtx_identity();
    body_add_air_drag(k_car, k_body, k_list);
    EXPECT_EQ(kt_ctx.f[20], 1.0);
    EXPECT_EQ(peek_f(k_car + k_car_air_factor), c.count == 1 ? 1.0f : 0.5f);
    ASSERT_EQ(list_count(), c.pushes ? 1u : 0u);
    if (!c.pushes) continue;
    EXPECT_EQ(entry_kind(0), 5u);
    EXPECT_EQ(entry_point(0), (vec{0, 0, 0}));
    EXPECT_EQ(entry_push(0), c.push);
  }
}

// ---- the stopping force ----------------------------------------------------------------------

TEST_F(CarsBodyForces, TheStoppingForceFollowsTheCounterAndIsAppendedEveryField) {
  constexpr float k_scale = 1.5f;                           // K(0x62E18)
  constexpr float k_factors[4] = {0.25f, 0.5f, 0.75f, 1.25f};  // K(0x62E20 + 4 (n - 1))
  constexpr float k_least = 4.0f;                           // K(0x62E14)
  constexpr float k_mass = 3.0f;
  struct stop_case {
    const char* name;
    uint8_t counter;
    vec velocity;
  };
  const stop_case cases[] = {
      {"counter 0", 0, {3, 0, 4}},     {"counter 1", 1, {3, 0, 4}},
      {"counter 2", 2, {0, -6, 8}},    {"counter 3", 3, {3, 0, 4}},
      {"counter 4", 4, {3, 0, 4}},     {"counter 200", 200, {3, 0, 4}},
      {"slow", 2, {0.5, 0, 0}},        {"still", 1, {0, 0, 0}},
  };
  const uint32_t row = kt_test::car_spec().f32(k_spec_mass, k_mass).plant(0);
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_f(0x62E18, k_scale);
    plant_f(0x62E14, k_least);
    for (uint32_t n = 0; n < 4; n++) plant_f(0x62E20 + 4 * n, k_factors[n]);
    kt_test::car_record().u8(k_car_stop_count, c.counter).f32(k_car_stop_force, -1).plant(k_car);
    plant32(k_car + k_car_spec, row);
    plant8(k_list, 0);
    plant_vec(k_body + k_body_velocity, c.velocity);
    body_add_stopping_force(k_car, k_body, k_list);

    const float g = c.counter == 0 ? 0.0f
                                   : f(f(k_scale * k_mass) * k_factors[std::min<int>(c.counter, 4) - 1]);
    EXPECT_EQ(peek8(k_car + k_car_stop_count), c.counter == 0 ? 0 : c.counter - 1);
    EXPECT_EQ(peek_f(k_car + k_car_stop_force), g);
    const float q = f(f(f(c.velocity[0] * c.velocity[0]) + f(c.velocity[1] * c.velocity[1])) +
                      f(c.velocity[2] * c.velocity[2]));
    const float s = 1.0f / std::sqrt(std::max(q, k_least));
    const float scale = f(-f(k_gravity * g) * s);
    ASSERT_EQ(list_count(), 1u);
    EXPECT_EQ(entry_kind(0), 5u);
    EXPECT_EQ(entry_point(0), (vec{0, 0, 0}));
    EXPECT_EQ(entry_push(0), (vec{f(scale * f(c.velocity[0])), f(scale * f(c.velocity[1])),
                                  f(scale * f(c.velocity[2]))}));
  }
}

// ---- the bounded list -----------------------------------------------------------------------

TEST_F(CarsBodyForces, AFullListDropsThePushAndLogsOnce) {
  const double p[3] = {1, 2, 3};
  const double r[3] = {4, 5, 6};
  const uint32_t behind = entry(k_player_push_capacity);
  plant32(behind, 0x12345678);
  plant32(entry(0) + 4, 0xCAFEF00D);
  for (uint32_t k = 0; k < k_player_push_capacity; k++) {
    ASSERT_EQ(push_add(k_list, 0xABCDEF05, p, r), 1);
  }
  EXPECT_EQ(entry_kind(0), 5u);  // only the kind's low byte
  EXPECT_EQ(peek32(entry(0) + 4), 0xCAFEF00Du);
  kt_test::capture_log_begin();
  EXPECT_EQ(push_add(k_list, 7, p, r), 0);
  EXPECT_EQ(push_add_checked(k_list, p, r), 0);
  plant32(body_wheel(k_body, 0) + k_wheel_force, kt_float_bits(1.0f));
  wheels_push_load(k_body, k_list);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(list_count(), k_player_push_capacity);
  EXPECT_EQ(peek32(behind), 0x12345678u);
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n';
  EXPECT_EQ(lines, 1u) << log;
}

// ---- frames ------------------------------------------------------------------------------------

rot current_rotation() {
  rot m;
  for (int i = 0; i < 9; i++) m[i] = f(kt_ctx.f[20 + i]);
  return m;
}

void expect_rotation_near(const rot& got, const rot& want) {
  for (int i = 0; i < 9; i++) EXPECT_NEAR(got[i], want[i], 2e-6) << i;
}

TEST_F(CarsBodyForces, ForwardUpLaysMinusZAlongForwardAndYTowardUp) {
  const double r = 1 / std::sqrt(2.0);
  struct frame_case {
    const char* name;
    vec forward;
    vec up;
    int result;
    rot rotation;  // X, Y, Z axes
  };
  const frame_case cases[] = {
      {"parallel", {0, 0, -1}, {0, 0, -2}, 1, k_identity},
      {"antiparallel", {0, 1, 0}, {0, -1, 0}, 1, k_identity},
      {"zero forward", {0, 0, 0}, {0, 1, 0}, 1, k_identity},
      {"straight ahead", {0, 0, -1}, {0, 1, 0}, 0, k_identity},
      {"to +x", {1, 0, 0}, {0, 1, 0}, 0, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
      // An up that is not square to forward: Y becomes up, Z turns with it.
      {"up leaning sideways", {0, 0, -1}, {r, r, 0}, 0, {f(r), f(-r), 0, f(r), f(r), 0, 0, 0, 1}},
      {"up leaning back", {0, 0, -1}, {0, 0.6, 0.8}, 0, {1, 0, 0, 0, 0.6f, 0.8f, 0, -0.8f, 0.6f}},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 20; i < 32; i++) kt_ctx.f[i] = 9.0;
    double sine = -1;
    EXPECT_EQ(mtx_from_forward_up(c.forward.data(), c.up.data(), &sine), c.result);
    expect_rotation_near(current_rotation(), c.rotation);
    for (int i = 29; i < 32; i++) EXPECT_EQ(kt_ctx.f[i], 0.0);
    if (c.result == 1) {
      EXPECT_EQ(sine, -1);  // not written
    }
  }

  // The guest entry: r3 and r7.
  kt_ctx.r[7] = 0;
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = cases[0].forward[i];
  for (int i = 0; i < 3; i++) kt_ctx.f[4 + i] = cases[0].up[i];
  mtx_from_forward_up_abi();
  EXPECT_EQ(kt_ctx.r[3], 1u);
  EXPECT_EQ(kt_ctx.r[7], 0u);
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = cases[4].forward[i];
  for (int i = 0; i < 3; i++) kt_ctx.f[4 + i] = cases[4].up[i];
  mtx_from_forward_up_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[7], 0x1EE80u);
}

TEST_F(CarsBodyForces, TheRoadFrameIsTheBodyAgainstTheRoadPlane) {
  struct road_case {
    const char* name;
    rot body;
    vec normal;
    int result;
    rot frame;
    vec offset;
  };
  // The body 5 above a point of the plane through (0, 2, 0).
  const road_case cases[] = {
      {"level", k_identity, {0, 1, 0}, 0, k_identity, {0, -3, 0}},
      {"level, turned body", k_quarter_y, {0, 1, 0}, 0, k_identity, {0, -3, 0}},
      // n = (0, 0.6, 0.8): the frame's Y axis is n, its -Z the body's forward
      // direction in the road plane.
      {"pitched road", k_identity, {0, 0.6, 0.8}, 0, {1, 0, 0, 0, 0.6f, 0.8f, 0, -0.8f, 0.6f},
       {0, f(f(-1.8f) * 0.6f), f(f(-1.8f) * 0.8f)}},
      {"nose on the road's normal", {1, 0, 0, 0, 0, -1, 0, 1, 0}, {0, 1, 0}, 1, k_identity,
       {0, 0, -3}},
  };
  for (const road_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_rot(k_body + k_body_matrix, c.body);
    plant_vec(k_body + k_body_position, {0, 5, 0});
    plant_vec(k_body + k_body_ground_axis, c.normal);
    plant_vec(k_body + k_body_ground_point, {0, 2, 0});
    plant_rot(k_body + k_body_road_frame, {9, 9, 9, 9, 9, 9, 9, 9, 9});
    kt_ctx.r[3] = k_body;
    body_road_frame_abi();
    EXPECT_EQ(kt_ctx.r[3], uint32_t(c.result));
    rot frame;
    for (uint32_t i = 0; i < 9; i++) frame[i] = f(peek_f(k_body + k_body_road_frame + 4 * i));
    expect_rotation_near(frame, c.frame);
    const vec offset = peek_vec(k_body + k_body_road_offset);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(offset[i], c.offset[i], 1e-6) << i;
  }
}

// The second entries end as the guest's register restoring ends: the
// saved words at r1 back, r1 past them, r0 = lr.
TEST_F(CarsBodyForces, TheSecondEntriesRestoreTheCallersRegisters) {
  constexpr uint32_t k_stack = 0x220000;
  for (uint32_t k = 0; k < 16; k++) plant32(k_stack + 4 * k, 0x1000 + k);
  for (uint32_t k = 0; k < 8; k++) plant_f(k_stack + 4 * k, 0.5 + k);

  kt_ctx.r[1] = k_stack;
  kt_ctx.lr = 0x4444;
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = i == 0 ? 1.0 : 0.0;
  kt_ctx.f[4] = 0;
  kt_ctx.f[5] = 1;
  kt_ctx.f[6] = 0;
  mtx_from_forward_up_nosave_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[1], k_stack + 32);
  EXPECT_EQ(kt_ctx.r[0], 0x4444u);
  for (int k = 0; k < 8; k++) EXPECT_EQ(kt_ctx.f[12 + k], 0.5 + k) << k;

  plant_vec(k_body + k_body_ground_axis, {0, 1, 0});
  for (uint32_t k = 0; k < 16; k++) plant32(k_stack + 4 * k, 0x1000 + k);
  kt_ctx.r[1] = k_stack;
  kt_ctx.r[3] = k_body;
  kt_ctx.r[7] = 0;
  kt_ctx.f[13] = 0.1;  // not a single
  body_road_frame_nosave_abi();
  EXPECT_EQ(kt_ctx.r[3], k_body + k_body_road_frame);
  EXPECT_EQ(kt_ctx.r[7], 0x1EE80u);
  EXPECT_EQ(kt_ctx.r[1], k_stack + 64);
  EXPECT_EQ(kt_ctx.r[0], 0x4444u);
  for (int k = 0; k < 16; k++) EXPECT_EQ(kt_ctx.r[16 + k], 0x1000u + k) << k;
  EXPECT_EQ(kt_ctx.f[13], double(0.1f));
}

}  // namespace
