// The player car's car-to-body and body-to-car transfer, the time-up stop,
// the racing note, the sway word and the angles of a rotation, on synthetic
// records, a flat synthetic course and the program window's trig tables.
#include "game/cars/car_transfer.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "game/cars/car_map.h"
#include "game/cars/ground_under.h"
#include "game/cars/road.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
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
using kt_test::plant32;
using kt_test::plant8;
using vec = std::array<double, 3>;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_body = 0x210000;

constexpr float k_speed_scale = 4.0f;    // K(0x77B64)
constexpr float k_low_pace = 0.5f;       // K(0x62E3C)
constexpr float k_up_weight = 3.0f;      // K(0x62E44)
constexpr float k_look_ahead = 10.0f;    // K(0x62E40)
constexpr float k_height_scale = 0.5f;   // K(0x62E48)
constexpr float k_sway_scale = 2.0f;     // K(0x62E30)
constexpr float k_sway_limit = 8.0f;     // K(0x62E34)
constexpr float k_sway_word = 100.0f;    // K(0x62E38)
constexpr float k_ground_y = 2.5f;       // the flat course's height

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
int16_t peek_s16(uint32_t address) { return int16_t(peek16(address)); }
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
uint32_t wheel(uint32_t k) { return body_wheel(k_body, k); }

// The rotation that the angles give: the identity turned about y, x, z.
void rotation_of(uint16_t pitch, uint16_t yaw, uint16_t roll) {
  mtx_identity_rot();
  mtx_rotate_y_neg(yaw);
  mtx_rotate_x_neg(pitch);
  mtx_rotate_z_neg(roll);
}

// The angle difference as a 16-bit wrap.
int angle_gap(int32_t a, int32_t b) { return std::abs(int(int16_t(uint16_t(a - b)))); }

class CarsTransfer : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    car_transfer_reset();
    road_reset();
    ground_search_reset();
    ground_under_reset();
    plant_f(k_ground_default_height_k, -777.0f);
    plant_f(k_ground_best_height_k, 1.0e6f);
    plant_f(k_car_speed_scale_k, k_speed_scale);
    plant_f(k_travel_low_pace_k, k_low_pace);
    plant_f(k_view_up_weight_k, k_up_weight);
    plant_f(k_view_look_ahead_k, k_look_ahead);
    plant_f(k_view_height_scale_k, k_height_scale);
    plant_f(k_sway_torque_scale_k, k_sway_scale);
    plant_f(k_sway_torque_limit_k, k_sway_limit);
    plant_f(k_sway_word_scale_k, k_sway_word);
    plant_vec(k_view_up, {0, 1, 0});
  }

  // A car at (x, y, z) with the angles and velocity, its model row planted.
  static void plant_car(float x, float y, float z, uint16_t pitch, uint16_t yaw, uint16_t roll,
                        const vec& velocity, uint32_t flags = 0) {
    const uint32_t row = kt_test::car_spec()
                             .f32(k_spec_bump_stop, 0.25f)
                             .f32(k_spec_bump_stop + k_spec_rear, 0.75f)
                             .plant(0);
    kt_test::car_record()
        .u32(k_car_flags, flags)
        .f32(k_car_x, x)
        .f32(k_car_y, y)
        .f32(k_car_z, z)
        .u16(k_car_pitch, pitch)
        .u16(k_car_yaw, yaw)
        .u16(k_car_roll, roll)
        .f32(k_car_vx, float(velocity[0]))
        .f32(k_car_vy, float(velocity[1]))
        .f32(k_car_vz, float(velocity[2]))
        .u16(k_car_wheel_roll, 0x1234)
        .u16(k_car_wheel_roll + 6, 0x4321)
        .u32(k_car_spec, row)
        .plant(k_car);
  }

  // The body: its matrix the rotation of the angles at (x, y, z), the
  // velocity, the ground axis up and four wheels at the corners.
  static void plant_body(float x, float y, float z, uint16_t pitch, uint16_t yaw, uint16_t roll,
                         const vec& velocity) {
    const mtx_saved saved = mtx_save();
    rotation_of(pitch, yaw, roll);
    kt_ctx.f[29] = x;
    kt_ctx.f[30] = y;
    kt_ctx.f[31] = z;
    mtx_store(k_body + k_body_matrix);
    mtx_restore(saved);
    plant_vec(k_body + k_body_velocity, velocity);
    plant_vec(k_body + k_body_ground_axis, {0, 1, 0});
    plant_vec(k_body + k_body_cog_offset, {0, 0.5, 0});
    for (uint32_t k = 0; k < 4; k++) {
      plant_vec(wheel(k) + k_wheel_point, {k % 2 ? 4.0 : -4.0, 1.0, k < 2 ? -6.0 : 6.0});
      plant_f(wheel(k) + k_wheel_ride_height, -0.5);
      plant_f(wheel(k) + k_wheel_hang_ref, k == 1 ? 0.5 : 2.0);
      plant32(wheel(k) + k_wheel_polygon, 10 + k);
      kt_test::plant16(wheel(k) + k_wheel_kind_mask, uint16_t(1u << (k + 1)));
    }
  }
};

// ---- the time-up stop ----------------------------------------------------------------------

TEST_F(CarsTransfer, TimeUpHoldsTheBrakeAndCountsTheStopsUpTo255) {
  struct row {
    int32_t clock;
    uint32_t flags;
    int32_t speed;
    uint8_t count;
    bool stops;
    uint8_t count_after;  // after three fields
  };
  const row rows[] = {
      {57, 0, 100, 3, false, 3},                 // time left: nothing changes
      {56, 0, 100, 3, true, 6},                  // the last 56 fields
      {0, 0, 64, 253, true, 255},                // the counter's top, where it stays
      {-5, 0, 64, 255, true, 255},
      {10, 0, 63, 9, true, 9},                   // below speed 64 it does not count
      {1000, k_car_flag_stop, 200, 0, true, 3},  // the stop flag ignores the clock
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.clock);
    kt_test::car_record()
        .u32(k_car_flags, r.flags)
        .s32(k_car_speed, r.speed)
        .u8(k_car_stop_count, r.count)
        .plant(k_car);
    plant32(k_race_clock, uint32_t(r.clock));
    for (int field = 0; field < 3; field++) {
      // The driver's pedals as the controls left them this field.
      plant32(k_car + k_car_brake, 7);
      plant32(k_car + k_car_accelerator, 200);
      car_stop_at_time_up(k_car);
      EXPECT_EQ(peek32(k_car + k_car_brake), r.stops ? 255u : 7u);
      EXPECT_EQ(peek32(k_car + k_car_accelerator), r.stops ? 0u : 200u);
    }
    EXPECT_EQ(kt_r8(k_car + k_car_stop_count), r.count_after);
  }
}

TEST_F(CarsTransfer, TheBodyIsAwakeOnlyWhileTheRaceRuns) {
  for (uint8_t state : {uint8_t(0), uint8_t(19), uint8_t(20), uint8_t(200)}) {
    SCOPED_TRACE(int(state));
    for (uint32_t before : {0x00000000u, 0xF0F0F0F1u}) {
      plant8(k_state_running, state);
      plant32(k_body, before);
      body_note_racing(k_body);
      EXPECT_EQ(peek32(k_body), state > 19 ? before | 1u : before & ~1u);
    }
  }
}

// ---- car to body ---------------------------------------------------------------------------

TEST_F(CarsTransfer, CarToBodyPlacesTheOriginAtTheCentreOfGravity) {
  for (uint32_t flags : {0u, k_car_flag_stored_height}) {
    SCOPED_TRACE(flags);
    plant_car(10, 3, -20, 0, 0, 0, {1.5, -2.25, 0.125}, flags);
    plant_f(k_car + k_car_stored_height, 7.0);
    plant_vec(k_body + k_body_cog_offset, {0, 0.5, 0.25});
    kt_ctx.f[20] = 0.1;  // the current matrix survives (rounded to single)
    body_from_car(k_car, k_body);
    EXPECT_EQ(kt_ctx.f[20], double(0.1f));
    const double y = flags ? 7.0 : 3.0;
    EXPECT_EQ(peek_vec(k_body + k_body_position), (vec{10, y + 0.5, -20 + 0.25}));
    EXPECT_EQ(peek_vec(k_body + k_body_axis_x), (vec{1, 0, 0}));
    EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{1.5, -2.25, 0.125}));
    EXPECT_NE(peek32(k_car) & k_car_flag_rotation_valid, 0u);
  }
}

// ---- body to car ---------------------------------------------------------------------------

TEST_F(CarsTransfer, OutsideTheRaceTheAnglesRebuildTheRotationAndTheCarStands) {
  plant8(k_state_running, 19);
  const uint16_t pitch = 0x0400, yaw = 0x2345, roll = 0xFC00;
  plant_car(10, 3, -20, pitch, yaw, roll, {1, 2, 3}, 0);
  // The body lies elsewhere, turned otherwise and moving.
  plant_body(50, 60, 70, 0, 0x4000, 0, {4, 5, 6});
  const int32_t speed = car_from_body(k_car, k_body);

  EXPECT_EQ(speed, 0);
  EXPECT_EQ(peek32(k_car + k_car_speed), 0u);
  EXPECT_EQ(peek_f(k_car + k_car_pace), 0.0);
  EXPECT_EQ(peek_vec(k_car + k_car_vx), (vec{0, 0, 0}));
  EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{0, 0, 0}));
  // The position and angles stay; the travel direction is the yaw.
  EXPECT_EQ(peek_vec(k_car + k_car_x), (vec{10, 3, -20}));
  EXPECT_EQ(peek16(k_car + k_car_pitch), pitch);
  EXPECT_EQ(peek16(k_car + k_car_yaw), yaw);
  EXPECT_EQ(peek16(k_car + k_car_roll), roll);
  EXPECT_EQ(peek16(k_car + k_car_travel_dir), yaw);
  EXPECT_EQ(peek_f(k_car + k_car_stored_height), 3.0);
  for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(peek16(k_car + k_car_wheel_roll + 2 * k), 0u);
  const uint32_t flags = peek32(k_car + k_car_flags);
  EXPECT_NE(flags & k_car_flag_rotation_valid, 0u);
  EXPECT_EQ(flags & k_car_flag_stored_height, 0u);

  rotation_of(pitch, yaw, roll);
  for (uint32_t i = 0; i < 9; i++) {
    EXPECT_EQ(peek_f(k_car + k_car_rotation + 4 * i), kt_ctx.f[20 + i]) << i;
  }
  // Surfaces and polygons come from the wheels.
  EXPECT_EQ(peek16(k_car + k_car_surface_mask), 0x1Eu);
  // Drawn heights: cog y + min(point y - the axle's rest, hang); wheel 1's
  // hang is the smaller.
  const double drawn[4] = {1.25, 1.0, 0.75, 0.75};
  for (uint32_t k = 0; k < 4; k++) {
    EXPECT_EQ(peek32(k_car + k_car_wheel_polygons + 4 * k), 10 + k);
    EXPECT_EQ(peek16(k_car + car_wheel_surface(k)), 1u << (k + 1));
    EXPECT_EQ(peek_f(k_car + k_car_drawn_heights + 12 * k), drawn[k]) << k;
  }
}

TEST_F(CarsTransfer, RacingPutsTheCarOnTheGroundUnderTheBody) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_ground_y).plant());
  plant8(k_state_running, 20);
  plant_car(0, 0, 0, 0, 0, 0, {0, 0, 0}, 0);
  plant_body(10, 8, -12, 0, 0x1000, 0, {0.25, -3.0, -1.0});
  const int32_t speed = car_from_body(k_car, k_body);

  // The origin less the turned centre-of-gravity offset, then dropped to
  // the ground; the stored height keeps the body's own.
  EXPECT_EQ(peek_vec(k_car + k_car_x), (vec{10, k_ground_y, -12}));
  EXPECT_EQ(peek_f(k_car + k_car_stored_height), 7.5);
  const uint32_t flags = peek32(k_car + k_car_flags);
  EXPECT_NE(flags & k_car_flag_stored_height, 0u);
  EXPECT_LE(angle_gap(peek_s16(k_car + k_car_yaw), 0x1000), 2);
  // The pace counts the motion along the ground only.
  const double pace = double(std::sqrt(float(0.25 * 0.25 + 1.0)));
  EXPECT_NEAR(peek_f(k_car + k_car_pace), pace, 1e-6);
  EXPECT_EQ(speed, int32_t(std::nearbyint(float(k_speed_scale * peek_f(k_car + k_car_pace)))));
  EXPECT_EQ(peek_vec(k_car + k_car_vx), (vec{0.25, -3.0, -1.0}));
  // Moving along -z with a little +x: heading = atan2(-x, -z) of the motion.
  EXPECT_LE(angle_gap(peek_s16(k_car + k_car_travel_dir), vorn_atan2(-0.25, 1.0, 0)), 2);
}

TEST_F(CarsTransfer, AtLowPaceTheTravelDirectionComesFromTheRotation) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_ground_y).plant());
  plant8(k_state_running, 20);
  for (uint16_t yaw : {uint16_t(0x0000), uint16_t(0x1800), uint16_t(0xC400), uint16_t(0x7F00)}) {
    SCOPED_TRACE(yaw);
    plant_car(0, 0, 0, 0, 0, 0, {0, 0, 0}, 0);
    plant_body(1, 5, 1, 0, yaw, 0, {0, 0, 0});
    car_from_body(k_car, k_body);
    EXPECT_EQ(peek_f(k_car + k_car_pace), 0.0);
    EXPECT_LE(angle_gap(peek_s16(k_car + k_car_travel_dir), yaw), 2);
  }
  // With the threshold below zero a car at rest keeps d = v = 0, and the
  // angle falls back to the speed word (0 here).
  plant_f(k_travel_low_pace_k, -1.0f);
  plant_car(0, 0, 0, 0, 0, 0, {0, 0, 0}, 0);
  plant_body(1, 5, 1, 0, 0x1800, 0, {0, 0, 0});
  car_from_body(k_car, k_body);
  EXPECT_EQ(peek16(k_car + k_car_travel_dir), 0u);
}

TEST_F(CarsTransfer, TheAdapterLeavesTheTransfersRegisters) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_ground_y).plant());
  plant8(k_state_running, 20);
  plant_car(0, 0, 0, 0, 0, 0, {0, 0, 0}, 0);
  plant_body(1, 5, 1, 0, 0x2000, 0, {0, 0, -2});
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  kt_ctx.xer = 0;
  car_from_body_abi();
  EXPECT_EQ(kt_ctx.r[2], 0x60000u);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_ctx.f[5], -0.5);
  EXPECT_EQ(uint32_t(std::bit_cast<uint64_t>(kt_ctx.f[0])), peek32(k_car + k_car_speed));
  const uint32_t roll = peek16(k_car + k_car_view_roll);
  const uint32_t scaled = (roll << 2) & 0xFFFF;
  EXPECT_EQ(kt_ctx.r[5], roll & 0x40 ? 0x10000 - scaled : scaled);
  EXPECT_GT(view_dir_len2_get(), 0.0);
  EXPECT_EQ(kt_ctx.cr >> 24 & 0xF, k_cr_gt);
}

// ---- the view frames -----------------------------------------------------------------------

TEST_F(CarsTransfer, TheViewYawOffsetEasesFasterTheNearerTheCarPointsAlongTheView) {
  // The car's forward row along +z; it moves so that the view direction (the
  // negated velocity, long enough to need no look-ahead) lies theta off it.
  struct row {
    int32_t theta;
    int16_t offset;
    int16_t after;
  };
  const row rows[] = {
      {0x1000, 0x0400, 0},      {-0x1000, -0x0400, 0},    {0x3800, 0x0400, 0x0200},
      {-0x3800, -0x0400, -0x0200}, {0x4800, 0x0400, 0x0300}, {0x5800, 0x0400, 0x0380},
      {0x7000, 0x0400, 0x03E0}, {0x7000, -0x0400, -0x03E0},
      // The step is -o shifted arithmetically: 1 closes, -1 never does.
      {0x5800, 1, 0},           {0x5800, -1, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.theta << " " << r.offset);
    const double t = r.theta * M_PI / 32768.0;
    plant_car(0, 0, 0, 0, 0, 0, {-20 * std::sin(t), 0, -20 * std::cos(t)}, 0);
    plant_vec(k_car + k_car_forward_row, {0, 0, 1});
    plant_body(0, 0, 0, 0, 0, 0, {0, 0, 0});
    kt_test::plant16(k_view_yaw_offset, uint16_t(r.offset));
    plant32(k_view_cleared_word, 0xDEADBEEF);
    car_view_frames(k_car, k_body);
    EXPECT_EQ(peek_s16(k_view_yaw_offset), r.after);
    EXPECT_EQ(peek32(k_view_cleared_word), 0u);
    // The road frame follows the forward row on the level ground.
    EXPECT_EQ(peek_vec(k_road_frame_slot + 24), (vec{0, 0, 1}));
  }
}

// ---- the sway ------------------------------------------------------------------------------

class CarsTransferSway : public CarsTransfer {
 protected:
  // Up normals, rolling along -z, so each wheel's side direction is -x and
  // its torque about z is D times the ride height (+56).
  void plant_sway(float side_force, float inverse_mass) {
    kt_test::car_record()
        .f32(k_car_front_side_force, side_force)
        .f32(k_car_rear_side_force, side_force)
        .plant(k_car);
    plant_body(0, 0, 0, 0, 0, 0, {0, 0, 0});
    plant_f(k_body + k_body_inv_mass, inverse_mass);
    plant_vec(k_body + k_body_ang_response, {1, 1, 1});
    for (uint32_t k = 0; k < 4; k++) {
      plant_vec(wheel(k) + k_wheel_ground_normal, {0, 1, 0});
      plant_vec(wheel(k) + k_wheel_travel_dir, {0, 0, -1});
      plant_f(wheel(k) + k_wheel_force, 1.0);
    }
  }
};

TEST_F(CarsTransferSway, TheWordFollowsTheClampedTorqueByFourteenSixteenths) {
  struct row {
    float side_force;
    int16_t start;
    std::array<int16_t, 5> after;
  };
  // A torque beyond the limit counts as the limit: h = (100 x 8) >> 2 = 200.
  const row rows[] = {
      {-1000, 0, {175, 328, 462, 512, 512}},
      {1000, 0, {-175, -329, -463, -512, -512}},
      {0, 512, {448, 392, 343, 300, 262}},
      {0, -512, {-448, -392, -343, -301, -264}},
      {0, 700, {512, 448, 392, 343, 300}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.start);
    plant_sway(r.side_force, 1.0f);
    kt_test::plant16(k_body + k_body_sway, uint16_t(r.start));
    for (int16_t want : r.after) {
      body_tyre_sway(k_car, k_body);
      EXPECT_EQ(peek_s16(k_body + k_body_sway), want);
    }
  }
}

TEST_F(CarsTransferSway, TheTorqueLiesAcrossTheGroundNormalAndNaNsBecomeZero) {
  plant_sway(-0.25f, 1.0f);
  body_tyre_sway(k_car, k_body);
  // D = (1 / 2) x 1 x -0.25 a wheel, its torque about z -D x -0.5 x -1
  // (side direction -x): 0.0625, four of them scaled by K x inverse mass x
  // response = 2.
  EXPECT_EQ(peek_vec(k_body + k_body_sway_torque), (vec{0, 0, 0.5}));
  plant_sway(-0.25f, std::nanf(""));
  kt_test::plant16(k_body + k_body_sway, 64);
  body_tyre_sway(k_car, k_body);
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(peek32(k_body + k_body_sway_torque + 4 * i), 0u);
  EXPECT_EQ(peek_s16(k_body + k_body_sway), 56);
}

// ---- the angles of a rotation --------------------------------------------------------------

TEST_F(CarsTransfer, AnglesOfARotationGiveBackTheAnglesThatBuiltIt) {
  struct row {
    int16_t yaw, pitch, roll;
  };
  const row rows[] = {
      {0, 0, 0},          {0x2000, 0, 0},        {-0x3000, 0, 0},    {0, 0x0800, 0},
      {0, 0, 0x0C00},     {0x1000, 0x0800, 0},   {-0x3000, 0x0400, 0x0C00},
      {0x4000, -0x0800, -0x1000}, {0x7000, 0x1800, 0x2000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.yaw << " " << r.pitch << " " << r.roll);
    rotation_of(uint16_t(r.pitch), uint16_t(r.yaw), uint16_t(r.roll));
    int32_t yaw = 0, pitch = 0, roll = 0;
    mtx_to_angles(0x4990, &yaw, &pitch, &roll);
    EXPECT_LE(angle_gap(yaw, r.yaw), 2);
    EXPECT_LE(angle_gap(pitch, r.pitch), 2);
    EXPECT_LE(angle_gap(roll, r.roll), 2);
  }
  // A Z row with no horizontal part takes the fallback as its yaw.
  rotation_of(0xC000, 0, 0);
  kt_ctx.f[26] = 0;
  kt_ctx.f[28] = 0;
  int32_t yaw = 0, pitch = 0, roll = 0;
  mtx_to_angles(0x4990, &yaw, &pitch, &roll);
  EXPECT_EQ(yaw, 0x4990);
}

}  // namespace
