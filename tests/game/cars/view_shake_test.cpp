// The view frame of a car without a body, the view and crash shakes and a
// model's top speed, on synthetic records, tables and the program window's
// trig tables.
#include "game/cars/view_shake.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "game/cars/car_map.h"
#include "game/cars/ground_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using vec = std::array<double, 3>;

// Each address is a scratch spot in guest memory. The two curves start 4 bytes past a round
// address because plant_curve stores a scale word at curve - 4. 128 floats take 0x200 bytes, so
// the automatic curve ends at 0x300204, well before the manual one begins.
constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_player = 0x201000;
constexpr uint32_t k_curve_auto = 0x300004;
constexpr uint32_t k_curve_manual = 0x300404;

// One-hot state masks: state 12 and 13 turn the view, 20 does not.
constexpr uint32_t k_mask_state12 = 0x80000000u >> 12;
// States count from the top bit down, so state 12 is 0x00080000, state 13 is 0x00040000 and state
// 20 is 0x00000800.
constexpr uint32_t k_mask_state13 = 0x80000000u >> 13;
constexpr uint32_t k_mask_state20 = 0x80000000u >> 20;

// Values are rounded to single precision before their bits are stored, so a planted double such as
// 0.1 reads back through peek_f as double(0.1f). Exact expectations must therefore be computed in
// float.
void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
int16_t peek_s16(uint32_t address) { return int16_t(peek16(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
// Reads a frame slot as raw words, so comparisons are bit for bit: a negative zero does not equal
// a positive one.
std::array<uint32_t, 12> peek_slot(uint32_t address) {
  std::array<uint32_t, 12> words{};
  for (uint32_t i = 0; i < 12; i++) words[i] = peek32(address + 4 * i);
  return words;
}
// A full turn is 0x10000 units. Cutting the difference to 16 signed bits gives the short way
// round, so 0xFFFF and 1 are 2 apart, not 0xFFFE.
int angle_gap(int32_t a, int32_t b) { return std::abs(int(int16_t(uint16_t(a - b)))); }

class CarsViewShake : public kt_test::GuestTest {
 protected:
  // The tables are planted after the program window is installed, so installing it cannot
  // overwrite them. Each entry encodes its own index, and the sign names the table: 1000 and up
  // for the speed-driven shake, -100 and down for the short one. A returned value thus shows which
  // entry was read.
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    for (uint32_t i = 0; i < k_view_shake_phases; i++)
      plant16(k_view_shake_table + 2 * i, uint16_t(1000 + i));
    for (uint32_t i = 0; i < k_view_shake_short_phases; i++)
      plant16(k_view_shake_short_table + 2 * i, uint16_t(int16_t(-100 - int(i))));
  }
};

// ---- the view shake ------------------------------------------------------------------------

TEST_F(CarsViewShake, ThePhaseStepsBySpeedAndPicksTheTableEntry) {
  struct row {
    int32_t speed;
    uint16_t phase;
    uint32_t index;
  };
  // The step grows with speed: 1 at 63, 2 at 64 and 100, 3 at 150, 4 at 151 and 8 at 300. The rows
  // on either side of 64 and 151 pin those two thresholds. The new phase wraps at 32, so 30 + 8 =
  // 38 becomes 6.
  const row rows[] = {
      {3, 31, 0},      // (31 + 0 + 1) AND 31
      {63, 5, 6},      {64, 5, 7},     {100, 0, 2},  {150, 0, 3},
      {151, 0, 4},     {300, 0, 8},    {300, 30, 6},
      // Only the low byte is the phase: the high byte is cleared.
      {100, 0x0110, 0x12},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.speed << " " << r.phase);
    kt_test::car_record().s32(k_car_speed, r.speed).u16(k_car_shake_phase, r.phase).plant(k_car);
    // The marker lies outside the planted table's values, so a match below proves that this call
    // stored the result.
    plant16(k_view_shake_value, 0xBEEF);
    EXPECT_EQ(car_view_shake(k_car), int32_t(1000 + r.index));
    EXPECT_EQ(peek16(k_car + k_car_shake_phase), r.index);
    EXPECT_EQ(peek_s16(k_view_shake_value), int16_t(1000 + r.index));
  }
}

// Below the threshold the speed itself comes back as the result. The phase keeps even its high
// byte, which a moving car would have had cleared, so the early return comes before any write.
TEST_F(CarsViewShake, AtSpeedTwoOrLessNothingChanges) {
  for (int32_t speed : {2, 0, -40}) {
    kt_test::car_record().s32(k_car_speed, speed).u16(k_car_shake_phase, 0x0107).plant(k_car);
    plant16(k_view_shake_value, 0xBEEF);
    EXPECT_EQ(car_view_shake(k_car), speed);
    EXPECT_EQ(peek16(k_car + k_car_shake_phase), 0x0107);
    EXPECT_EQ(peek16(k_view_shake_value), 0xBEEF);
  }
}

TEST_F(CarsViewShake, TheShortShakeCyclesFourStepsWhateverTheSpeed) {
  kt_test::car_record().s32(k_car_speed, 0).u32(k_car_short_shake, 1).u16(k_car_shake_phase, 2)
      .plant(k_car);
  // The record is planted once, so each call continues from the phase the previous one stored.
  // Starting at 2, the phase goes to 3 and then wraps to 0. A speed of 0 would stop the ordinary
  // shake, so the short-shake word must be tested before the speed.
  const uint32_t expected[] = {3, 0, 1, 2, 3};
  for (uint32_t i : expected) {
    EXPECT_EQ(car_view_shake(k_car), -100 - int32_t(i));
    EXPECT_EQ(peek16(k_car + k_car_shake_phase), i);
    EXPECT_EQ(peek_s16(k_view_shake_value), int16_t(-100 - int(i)));
  }
}

// Guest code may read registers the routine leaves behind, so the adapter has to reproduce them as
// well as the result.
TEST_F(CarsViewShake, TheAdapterLeavesTheTableOffsetOrTheShortTable) {
  kt_test::car_record().s32(k_car_speed, 151).u16(k_car_shake_phase, 1).plant(k_car);
  kt_ctx.r[12] = k_car;
  kt_ctx.r[5] = 0x5555;
  car_view_shake_abi();
  EXPECT_EQ(kt_ctx.r[3], 1005u);
  // Speed 151 steps the phase by 4, from 1 to 5. Entries are two bytes wide, so the offset left in
  // r4 is 10.
  EXPECT_EQ(kt_ctx.r[4], 10u);
  EXPECT_EQ(kt_ctx.r[5], 0x5555u);
  // The mask 0xE drops the lowest bit of the condition field, so only less, greater and equal are
  // compared.
  EXPECT_EQ(kt_crf(0) & 0xE, k_cr_eq);

  // Any nonzero short-shake word selects the short table, here 7 where the earlier test used 1.
  // r12 is not loaded again, so the first call must have left the car address in it.
  kt_test::car_record().s32(k_car_speed, 500).u32(k_car_short_shake, 7).plant(k_car);
  car_view_shake_abi();
  EXPECT_EQ(kt_ctx.r[3], uint32_t(-101));
  EXPECT_EQ(kt_ctx.r[4], uint32_t(-101));
  EXPECT_EQ(kt_ctx.r[5], k_view_shake_short_table);
}

// ---- the crash shake -----------------------------------------------------------------------

class CarsCrashShake : public CarsViewShake {
 protected:
  // The height entries have their top bit set, so a signed shift would give a different result
  // from the unsigned one expected: 0x8107 >> 2 is 0x2041. The yaw entries are negative and do
  // need a signed shift. The tables are filled through index k_crash_shake_fields inclusive
  // because the countdown itself is the index.
  void SetUp() override {
    CarsViewShake::SetUp();
    for (uint32_t k = 0; k <= k_crash_shake_fields; k++) {
      plant16(k_crash_shake_yaw_table + 2 * k, uint16_t(int16_t(-300 - 10 * int(k))));
      plant16(k_crash_shake_height_table + 2 * k, uint16_t(0x8000 + 0x100 * k + 7));
    }
    plant32(k_player_car, k_player);
    plant16(k_crash_shake_yaw, 0x1111);
    plant16(k_crash_shake_height_a, 0x2222);
    plant16(k_crash_shake_height_b, 0x3333);
  }
  // Replaces the whole record at k_player, which the routine reaches through the pointer planted
  // at k_player_car.
  static void spinning(uint8_t count) { kt_test::car_record().u8(k_car_spin_count, count).plant(k_player); }
};

TEST_F(CarsCrashShake, FullStrengthWhileThePlayerSpinsElseHalvedAndQuartered) {
  struct row {
    uint8_t count;
    uint8_t spin;
    int16_t yaw;
    uint16_t height;
  };
  const uint16_t h1 = 0x8000 + 0x100 + 7, h24 = 0x8000 + 0x1800 + 7;
  // The entry is picked by the count before it is decremented: count 1 reads entry 1 (yaw -310)
  // and then stores 0. Any nonzero spin count gives full strength. Otherwise the yaw is halved to
  // -155 and the height is quartered, and both height words receive the same value.
  const row rows[] = {
      {1, 5, -310, h1},
      {1, 0, -155, uint16_t(h1 >> 2)},
      {24, 28, -540, h24},
      {24, 0, -270, uint16_t(h24 >> 2)},
      {3, 0, -165, uint16_t((0x8000 + 0x300 + 7) >> 2)},  // -330 >> 1 rounds down
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.count) << " " << int(r.spin));
    spinning(r.spin);
    plant8(k_crash_shake_count, r.count);
    crash_shake_step();
    EXPECT_EQ(peek_s16(k_crash_shake_yaw), r.yaw);
    EXPECT_EQ(peek16(k_crash_shake_height_a), r.height);
    EXPECT_EQ(peek16(k_crash_shake_height_b), r.height);
    EXPECT_EQ(peek8(k_crash_shake_count), r.count - 1);
  }
}

TEST_F(CarsCrashShake, CountdownOneEndsItAndZeroWritesNothing) {
  spinning(0);
  plant8(k_crash_shake_count, 1);
  crash_shake_step();
  EXPECT_EQ(peek8(k_crash_shake_count), 0);
  // The first step has overwritten the outputs, so the markers are planted again. The second step
  // must then leave them alone and keep the count at 0 rather than wrap it to 255.
  plant16(k_crash_shake_yaw, 0x1111);
  plant16(k_crash_shake_height_a, 0x2222);
  plant16(k_crash_shake_height_b, 0x3333);
  crash_shake_step();
  EXPECT_EQ(peek8(k_crash_shake_count), 0);
  EXPECT_EQ(peek16(k_crash_shake_yaw), 0x1111);
  EXPECT_EQ(peek16(k_crash_shake_height_a), 0x2222);
  EXPECT_EQ(peek16(k_crash_shake_height_b), 0x3333);
}

// ---- the top speed -------------------------------------------------------------------------

class CarsTopSpeed : public CarsViewShake {
 protected:
  // Model row fields and constants; the drag e is computed from them in
  // the routine's order.
  float mass = 1.5f, radius = 0.75f, fd2 = 1.25f, fd = 3.5f, top = 0.875f, load = 1.1f;
  float inertia = 0.3f, drag1 = 0.7f, drag2 = 0.45f, limit = 1000;
  float G = 1.3f, div = 0.6f, air_a = 0.2f, air_scale = 0.9f, wheel_k = 0.4f, scale = 3.6f;

  // Results are compared exactly, so this stays in float and keeps the order of operations.
  // Regrouping a product or widening to double could change the last bit and fail the tests.
  float drag() const {
    const float A = fd2 * fd * top;
    const float R2 = radius * radius;
    const float q = mass * R2 / (load * G + G);
    const float w = q * A * (div + air_a) * A * A * G;
    const float R3 = R2 * radius;
    const float inner = inertia * (A * A) + wheel_k + q;
    return drag2 * drag1 * air_scale * R3 * inner / (w + w);
  }
  // Copies the current member values into guest memory, so a test must change members such as
  // limit or air_scale before calling this.
  void plant_model(uint32_t car) {
    kt_test::car_spec()
        .f32(k_spec_mass, mass)
        .f32(k_spec_rear_wheel_radius, radius)
        .f32(k_spec_final_drive2, fd2)
        .f32(k_spec_final_drive, fd)
        .f32(k_spec_top_gear_ratio, top)
        .f32(k_spec_load_ratio, load)
        .f32(k_spec_engine_inertia, inertia)
        .f32(k_spec_drag_area, drag1)
        .f32(k_spec_drag_area2, drag2)
        .f32(k_spec_throttle_cut, limit)
        .plant(car);
    plant_f(k_top_speed_rate_k, G);
    plant_f(k_top_speed_divisor_k, div);
    plant_f(k_air_divisor_a_k, air_a);
    plant_f(k_air_drag_scale_k, air_scale);
    plant_f(k_rear_wheel_inertia_k, wheel_k);
    plant_f(k_top_speed_scale_k, scale);
    plant_f(k_image_one, 1.0f);
  }
  // A curve of 128 points with its points-per-speed scale h before it.
  static void plant_curve(uint32_t table, uint32_t car, uint32_t curve, float h, float (*v)(int)) {
    // The table holds one pointer per model row. Point j stands for the speed j / h, which is why
    // the last point lies at 127 / h.
    plant32(table + 4 * car, curve);
    plant_f(curve - 4, h);
    for (int j = 0; j < 128; j++) plant_f(curve + 4 * j, v(j));
  }
  // Converts an engine speed to the road speed in out[0]. With the default members a speed of 500
  // gives 0.75 * 500 / 3.828125 * 3.6, about 352.7.
  float top_of(float o) const { return radius * o / (fd2 * fd * top) * scale; }
};

TEST_F(CarsTopSpeed, TheSearchStopsAtTheFirstPointBelowTheDrag) {
  plant_model(2);
  const float e = drag();
  ASSERT_GT(e, 0.0f);
  // Torque v = 40 e t^2 below t = 2, then e t^2 / 2: the first point below
  // the drag is the first at or beyond t = 2 (h = 4: j = 8).
  static float g_e;
  // The curve callback is a plain function pointer, so the lambda cannot capture e and reads it
  // from a static instead.
  g_e = e;
  plant_curve(k_torque_curves_auto, 2, k_curve_auto, 4.0f, [](int j) {
    const float t = float(j) * (1.0f / 4.0f);
    return t < 2 ? 40 * g_e * t * t : g_e * t * t / 2;
  });
  double out[2] = {0, 0};
  car_model_top_speed(out, 2, 0);
  // At j = 8 the torque is 2e against a drag of 4e, so the search stops there and the result uses
  // the point before it. Point 7 is at t = 1.75 with torque 122.5e, which gives o = sqrt(122.5),
  // about 11.07. The speed 1.75 is under the limit, so o is not replaced.
  const float l = 7 * 0.25f;
  const float m = kt_bits_float(peek32(k_curve_auto + 4 * 7));
  const float o = vorn_sqrtf(m / e);
  EXPECT_LT(l, limit);
  EXPECT_EQ(out[1], double(o));
  EXPECT_EQ(out[0], double(top_of(o)));
}

TEST_F(CarsTopSpeed, ACurveAboveTheDragKeepsPoint127AndTheLimitDecides) {
  // The torque never falls below the drag: l = 127 / h, m = point 127's.
  struct row {
    float h, limit;
    bool limited;
  };
  // The limit is compared with the curve speed 127 / h, not with the square root, and equality
  // counts as limited. With h = 1 a limit of 127 applies and 128 does not. With h = 0.5 the curve
  // speed is 254, still under 300.
  const row rows[] = {{1.0f, 100.0f, true}, {1.0f, 127.0f, true}, {1.0f, 128.0f, false},
                      {0.5f, 300.0f, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.h << " " << r.limit);
    limit = r.limit;
    plant_model(1);
    // At 1e30 a float cannot resolve the added j, so the curve is flat and stays far above the
    // drag at every point.
    plant_curve(k_torque_curves_manual, 1, k_curve_manual, r.h, [](int j) { return 1.0e30f + j; });
    double out[2] = {0, 0};
    kt_ctx.r[3] = 9;  // model 9 is row 1
    kt_ctx.r[4] = 1;
    car_model_top_speed_abi();
    const float m = kt_bits_float(peek32(k_curve_manual + 4 * 127));
    const float o = r.limited ? r.limit : vorn_sqrtf(m / drag());
    EXPECT_EQ(kt_ctx.f[2], double(o));
    EXPECT_EQ(kt_ctx.f[1], double(top_of(o)));
    EXPECT_EQ(kt_ctx.r[4], k_torque_curves_manual);
    car_model_top_speed(out, 9, 1);
    EXPECT_EQ(out[1], double(o));
  }
}

// A zero air scale makes the drag exactly zero. The curve speed of 127 is below the limit of 500,
// so the rule for a curve that never crosses the drag would divide by zero here. The expected 500
// shows that zero drag is handled as its own case.
TEST_F(CarsTopSpeed, NoDragKeepsTheEngineLimit) {
  air_scale = 0;
  limit = 500;
  plant_model(0);
  plant_curve(k_torque_curves_auto, 0, k_curve_auto, 1.0f, [](int) { return 5.0f; });
  double out[2] = {0, 0};
  car_model_top_speed(out, 0, 0);
  EXPECT_EQ(out[1], 500.0);
  EXPECT_EQ(out[0], double(top_of(500)));
}

// ---- the view frame on the course ----------------------------------------------------------

class CarsViewFrameOnCourse : public CarsViewShake {
 protected:
  // Sets up level ground, an upright view and a previous view facing +z, so any turn or tilt in a
  // result comes from what the test adds.
  void SetUp() override {
    CarsViewShake::SetUp();
    plant_f(k_course_view_up_weight_k, 3.0f);
    plant_f(k_course_view_look_ahead_k, 10.0f);
    plant_vec(k_view_up, {0, 1, 0});
    plant_vec(k_car_ground_plane, {0, 1, 0});
    // The previous view frame looks along +z.
    plant_vec(k_view_frame_z_row, {0, 0, 1});
  }
  // A car whose valid rotation has its forward row along (sin, 0, cos) of
  // the heading, travelling at the pace in the direction.
  static void plant_car(uint16_t heading, uint16_t travel, float pace, int32_t steering,
                        uint8_t spins, int16_t spin_target, int16_t spin_amount) {
    // Fills the rows (c, 0, -s), (0, 1, 0) and (s, 0, c), a pure turn about the vertical. Heading
    // 0x2000 is an eighth of a turn, so s and c are both about 0.707.
    float s = 0, c = 0;
    vorn_sincos(heading, &s, &c);
    kt_test::car_record()
        .u32(k_car_flags, k_car_flag_rotation_valid)
        .f32(k_car_rotation, c).f32(k_car_rotation + 8, -s)
        .f32(k_car_rotation + 16, 1.0f)
        .f32(k_car_forward_row, s).f32(k_car_forward_row + 8, c)
        .f32(k_car_pace, pace)
        .u16(k_car_travel_dir, travel)
        .s32(k_car_steering, steering)
        .u8(k_car_spin_count, spins)
        .s16(k_car_spin_target, spin_target)
        .s16(k_car_spin_amount, spin_amount)
        .plant(k_car);
  }
};

TEST_F(CarsViewFrameOnCourse, ALevelCarMovingAheadGetsTheIdentityFrames) {
  plant32(k_state_mask, k_mask_state20);
  plant_car(0, 0, 20.0f, 0, 0, 0, 0);
  // A nonzero offset is planted so that the zero read afterwards proves the call reset it.
  plant16(k_view_yaw_offset, 0x0400);
  car_view_frame_on_course(k_car);
  const std::array<uint32_t, 12> identity = {
      kt_float_bits(1), 0, 0, 0, kt_float_bits(1), 0, 0, 0, kt_float_bits(1), 0, 0, 0};
  EXPECT_EQ(peek_slot(k_road_frame_slot), identity);
  EXPECT_EQ(peek_slot(k_view_frame_slot), identity);
  EXPECT_EQ(peek_s16(k_view_yaw_offset), 0);
  EXPECT_EQ(peek16(k_car + k_car_view_yaw), 0);
  EXPECT_EQ(peek16(k_car + k_car_view_pitch), 0);
  EXPECT_EQ(peek16(k_car + k_car_view_roll), 0);
}

TEST_F(CarsViewFrameOnCourse, TheViewFollowsTheTravelDirection) {
  // Moving along heading 0x2000 while pointing along it: the view yaw is
  // the travel direction's.
  plant32(k_state_mask, k_mask_state20);
  plant_car(0x2000, 0x2000, 20.0f, 0, 0, 0, 0);
  car_view_frame_on_course(k_car);
  // The tolerance of 2 units allows for rounding in the table-based trigonometry. The yaw is
  // checked twice, in the car's record and as the direction of the frame's z row, so the two must
  // agree.
  EXPECT_LE(angle_gap(peek16(k_car + k_car_view_yaw), 0x2000), 2);
  EXPECT_LE(angle_gap(vorn_atan2(peek_f(k_view_frame_z_row), peek_f(k_view_frame_z_row + 8), 0),
                      0x2000),
            2);
}

TEST_F(CarsViewFrameOnCourse, OutsideStates12And13NeitherSteeringNorSpinTurnsTheView) {
  plant32(k_state_mask, k_mask_state20);
  plant_car(0, 0, 20.0f, 0, 0, 0, 0);
  car_view_frame_on_course(k_car);
  const auto plain = peek_slot(k_view_frame_slot);
  // The call rewrites the view frame that the next call starts from. The up vector and z row are
  // put back so both runs begin alike and only the steering and spin fields differ.
  plant_vec(k_view_up, {0, 1, 0});
  plant_vec(k_view_frame_z_row, {0, 0, 1});
  plant_car(0, 0, 20.0f, 0x1000 << 5, 3, 0x3000, 0x7000);
  car_view_frame_on_course(k_car);
  EXPECT_EQ(peek_slot(k_view_frame_slot), plain);
  EXPECT_EQ(peek16(k_car + k_car_view_yaw), 0);
}

TEST_F(CarsViewFrameOnCourse, InStates12And13TheSteeringAndTheSpinTurnTheView) {
  // Steering 0x1000 << 5 turns by 0x1000; a spin of two steps toward
  // 0x2000 from the previous view's yaw 0 turns by 0x1000 as well.
  plant32(k_state_mask, k_mask_state12);
  plant_car(0, 0, 20.0f, 0x1000 << 5, 0, 0, 0);
  car_view_frame_on_course(k_car);
  const int32_t steered = int16_t(peek16(k_car + k_car_view_yaw));
  // Only the size of the steering turn is checked here. The spin case below is compared with the
  // signed value, so both must turn the same way.
  EXPECT_LE(angle_gap(std::abs(steered), 0x1000), 2);

  plant32(k_state_mask, k_mask_state13);
  plant_vec(k_view_frame_z_row, {0, 0, 1});
  // The remaining angle is divided by the spin count: (0x2000 - 0) / 2 = 0x1000. The previous z
  // row is reset to +z first because that division starts from its yaw.
  plant_car(0, 0, 20.0f, 0, 2, 0x2000, 0x7000);
  car_view_frame_on_course(k_car);
  EXPECT_LE(angle_gap(int16_t(peek16(k_car + k_car_view_yaw)), steered), 2);
}

TEST_F(CarsViewFrameOnCourse, TheAdapterLeavesThePitchAndTheTurnsReturnPoint) {
  // A slope under the car tilts the view: r3 is the pitch sign-extended.
  const double r = 1 / std::sqrt(1.25);
  for (uint32_t mask : {k_mask_state20, k_mask_state13}) {
    // Both tilts are run so that r3 is checked with a positive and a negative pitch, where missing
    // sign extension would show.
    for (double tilt : {0.5, -0.5}) {
      plant32(k_state_mask, mask);
      plant_vec(k_car_ground_plane, {0, r, tilt * r});
      plant_vec(k_view_up, {0, r, tilt * r});
      plant_car(0, 0, 20.0f, 0, 0, 0, 0);
      kt_ctx.r[12] = k_car;
      kt_ctx.f[15] = 0.1;
      car_view_frame_abi();
      const int16_t pitch = peek_s16(k_car + k_car_view_pitch);
      EXPECT_NE(pitch, 0);
      EXPECT_EQ(kt_ctx.r[3], uint32_t(int32_t(pitch)));
      EXPECT_EQ(kt_ctx.r[2], 0x60000u);
      // The value left in r7 depends on the path taken: state 13 goes through the turn and state
      // 20 skips it.
      EXPECT_EQ(kt_ctx.r[7], mask == k_mask_state13 ? 0x204ACu : 0x2045Cu);
      // 0.1 has no exact single form, so this match shows that f15 comes back rounded to single
      // precision rather than untouched.
      EXPECT_EQ(kt_ctx.f[15], double(0.1f));
    }
  }
}

}  // namespace
