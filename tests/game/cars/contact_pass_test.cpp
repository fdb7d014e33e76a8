// The crashes, the spin steps and the putting back on the road of the body
// contact pass, as one table of cases on a synthetic car, body and course:
// the crash records by speed band and their switch, the repeated polygon,
// the two angle folds, the spin divisions rounding toward zero, the
// crashed-corner bits, and the state of a body put back on the road (with
// the ground found under the road's reference point, and without).
#include "game/cars/contact_pass.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "game/cars/car_map.h"
#include "game/cars/ground_under.h"
#include "game/system/backup.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_services.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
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
using vec = std::array<double, 3>;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_body = 0x210000;
constexpr uint32_t k_spec = 0x218000;
constexpr uint32_t k_stack = 0x230000;

constexpr float k_ground_y = 2.5f;
constexpr float k_ride = 0.75f;            // spec +128
constexpr float k_crash_pace = 0.5f;       // K(0x62F28)
constexpr float k_crash_velocity = 0.25f;  // K(0x63498)
constexpr float k_put_back_raise = 1.5f;   // K(0x6349C)
constexpr float k_put_back_speed = 3.0f;   // K(0x634A0)
constexpr uint16_t k_road_direction = 0x4000;

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
uint32_t crashes() { return bkup_read32(bookkeep_cell(k_bookkeep_crashes + 4 * peek8(k_course))); }
uint32_t big_crashes() {
  return bkup_read32(bookkeep_cell(k_bookkeep_big_crashes + 4 * peek8(k_course)));
}

// A board with the program window, a single road quad over [-64, 64]^2
// heading k_road_direction, the constants, and the car as the player car
// whose crash throws are held (a voice and its band only).
course_builder fresh() {
  kt_test::reset_board();
  kt_test::program_window().install();
  course_builder c;
  c.polygon(kt_test::with_direction(kt_test::flat_quad(-64, -64, 64, 64, k_ground_y),
                                    k_road_direction));
  EXPECT_TRUE(c.plant());
  kt_test::plant_ground_constants(-777.0f, 1.0e6f);
  plant_f(0x6346C, 1.0f);  // the ground search's retry step
  plant_f(0x62F28, k_crash_pace);
  plant_f(0x63498, k_crash_velocity);
  plant_f(0x6349C, k_put_back_raise);
  plant_f(0x634A0, k_put_back_speed);
  plant32(k_player_car, k_car);
  plant32(0x1051DC, 1);  // crash motions held
  plant32(k_car + k_car_spec, k_spec);
  plant_f(k_spec + 128, k_ride);
  plant32(k_last_crash_polygon, 0xFFFFFFFF);
  kt_ctx.r[1] = k_stack;
  contact_pass_reset();
  ground_under_reset();
  return c;
}

// A unit body rotation.
void plant_identity_rotation() {
  plant_vec(k_body + k_body_axis_x, {1, 0, 0});
  plant_vec(k_body + k_body_axis_y, {0, 1, 0});
  plant_vec(k_body + k_body_axis_z, {0, 0, 1});
}

struct crash_row {
  int32_t speed;
  int16_t off;
  uint32_t crashes, big_crashes;
  bool thrown;
};

void crash_bands() {
  const crash_row rows[] = {
      {279, 0, 0, 0, false}, {280, 0, 1, 0, true},  {299, 0, 1, 0, true},
      {300, 0, 0, 1, true},  {300, 1, 0, 0, false}, {280, -1, 0, 0, false},
  };
  for (const crash_row& r : rows) {
    SCOPED_TRACE(std::to_string(r.speed) + " off " + std::to_string(r.off));
    fresh();
    plant32(k_car + k_car_speed, uint32_t(r.speed));
    plant16(k_car + k_car_crash_off, uint16_t(r.off));
    plant8(k_car + k_car_crash_band, 0x55);
    const uint32_t c0 = crashes(), b0 = big_crashes();
    car_crash_record(k_car);
    EXPECT_EQ(crashes() - c0, r.crashes);
    EXPECT_EQ(big_crashes() - b0, r.big_crashes);
    EXPECT_EQ(peek8(k_car + k_car_crash_band) != 0x55, r.thrown);
  }
}

// The guest entry's leftovers: r3 and condition field 0 of its last test.
void crash_record_registers() {
  struct row {
    int32_t speed;
    int16_t off;
    uint32_t r3, cr0;
  };
  const row rows[] = {
      {300, 0, 300, k_cr_eq}, {290, 0, 290, k_cr_gt}, {279, 0, 279, k_cr_lt},
      {400, -2, 0xFFFE, k_cr_gt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.speed);
    fresh();
    plant32(k_car + k_car_speed, uint32_t(r.speed));
    plant16(k_car + k_car_crash_off, uint16_t(r.off));
    kt_ctx.r[12] = k_car;
    kt_ctx.lr = 0x12340;
    kt_ctx.xer = 0;
    car_crash_record_abi();
    EXPECT_EQ(kt_ctx.r[3], r.r3);
    EXPECT_EQ(kt_crf(0), r.cr0);
    EXPECT_EQ(kt_ctx.r[0], 0x12340u);
  }
}

// A wall crash against the polygon of the last one does nothing at all.
void same_polygon_twice() {
  const course_builder c = fresh();
  plant32(k_car + k_car_speed, 290);
  plant_f(k_car + k_car_pace, 8.0f);
  car_wall_crash(k_car, 0);
  EXPECT_EQ(peek32(k_last_crash_polygon), 0u);
  EXPECT_EQ(peek8(k_car + k_car_spin_count), 28u);
  EXPECT_EQ(peek8(k_crash_shake_count), 24u);
  EXPECT_EQ(peek_f(k_car + k_car_pace), 4.0);
  EXPECT_EQ(crashes(), 1u);

  plant8(k_car + k_car_spin_count, 5);
  plant8(k_crash_shake_count, 3);
  plant16(k_car + k_car_spin_amount, 0x1111);
  car_wall_crash(k_car, 0);
  EXPECT_EQ(peek8(k_car + k_car_spin_count), 5u);
  EXPECT_EQ(peek8(k_crash_shake_count), 3u);
  EXPECT_EQ(peek16(k_car + k_car_spin_amount), 0x1111u);
  EXPECT_EQ(peek_f(k_car + k_car_pace), 4.0);
  EXPECT_EQ(crashes(), 1u);
}

// Travel 0 against a wall at 0x7000: the fold gives 0x1000, plus a quarter.
void car_fold() {
  const course_builder c = fresh();
  plant16(c.quad(0) + 62, 0x7000);
  plant16(k_car + k_car_travel_dir, 0x0000);
  car_wall_crash(k_car, 0);
  EXPECT_EQ(peek16(k_car + k_car_spin_amount), 0x1400u);
  EXPECT_EQ(peek16(k_car + k_car_spin_target), 0xEC00u);
}

// A wall direction 0x4000 and travel 0x2000: g = -0x2000, f' = 0x4800.
void body_fold() {
  fresh();
  // The contact normal whose wall direction is a quarter turn.
  const vec normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  vec normal{};
  for (const vec& n : normals) {
    if (vorn_atan2(-n[2], n[0], 0) == 0x4000) normal = n;
  }
  ASSERT_NE(normal[0] + normal[2], 0.0);
  plant_vec(k_body + k_body_contact_plane, normal);
  plant16(k_car + k_car_travel_dir, 0x2000);
  plant16(k_car + k_car_yaw, 0x0800);
  plant8(k_car + k_car_stop_count, 7);
  plant_vec(k_body + k_body_velocity, {4, -8, 12});
  int32_t turn = 0;
  EXPECT_EQ(body_wall_crash(k_car, k_body, 3, &turn), 1);
  EXPECT_EQ(turn, -0x2000);
  EXPECT_EQ(peek16(k_car + k_car_spin_target), 0x4800u);
  EXPECT_EQ(peek16(k_car + k_car_spin_amount), 0x4000u);
  EXPECT_EQ(peek8(k_car + k_car_spin_count), 28u);
  EXPECT_EQ(peek8(k_car + k_car_stop_count), 32u);
  EXPECT_EQ(peek32(k_last_crash_polygon), 3u);
  EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{1, -2, 3}));

  // Spinning: only a nearly stopped car starts over; nothing else changes.
  for (int32_t speed : {11, 10}) {
    SCOPED_TRACE(speed);
    plant8(k_car + k_car_spin_count, 4);
    plant8(k_crash_shake_count, 2);
    plant32(k_car + k_car_speed, uint32_t(speed));
    turn = 99;
    EXPECT_EQ(body_wall_crash(k_car, k_body, 4, &turn), 0);
    EXPECT_EQ(turn, 99);
    EXPECT_EQ(peek8(k_car + k_car_spin_count), speed <= 10 ? 28u : 4u);
    EXPECT_EQ(peek8(k_crash_shake_count), speed <= 10 ? 24u : 2u);
    EXPECT_EQ(peek32(k_last_crash_polygon), 3u);
    EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{1, -2, 3}));
  }
}

// The bodiless spin step divides the spin amount by 42 toward zero.
void car_spin_divisions() {
  for (int16_t amount : {int16_t(-100), int16_t(100), int16_t(41)}) {
    SCOPED_TRACE(amount);
    fresh();
    plant8(k_car + k_car_spin_count, 28);
    plant16(k_car + k_car_spin_amount, uint16_t(amount));
    plant16(k_car + k_car_yaw, 0x1000);
    plant16(k_car + k_car_spin_target, 0x2345);
    plant32(k_car + k_car_flags, 0xFFFFFFFF);
    car_spin_step(k_car);
    EXPECT_EQ(int16_t(peek16(k_car + k_car_yaw)), 0x1000 - amount / 42);
    EXPECT_EQ(peek16(k_car + k_car_travel_dir), 0x2345u);
    EXPECT_EQ(peek8(k_car + k_car_spin_count), 27u);
    EXPECT_EQ(peek32(k_car + k_car_flags), ~k_car_flag_rotation_valid);
  }
}

// The body spin step turns by the amount / 28 toward zero: 55 and 28 turn
// alike, 27 not at all, -55 the other way; the horizontal speed is kept
// and pointed against the target direction.
void body_spin_divisions() {
  auto turned_x_axis = [](int16_t amount) {
    fresh();
    plant_identity_rotation();
    plant8(k_car + k_car_spin_count, 9);
    plant16(k_car + k_car_spin_amount, uint16_t(amount));
    plant16(k_car + k_car_spin_target, 0x0000);
    plant_vec(k_body + k_body_velocity, {3, 7, 4});
    plant_vec(k_body + k_body_spin, {1, 2, 3});
    plant_vec(k_body + k_body_const_velocity, {1, 2, 3});
    plant_vec(k_body + k_body_const_spin, {1, 2, 3});
    plant32(k_car + k_car_front_slip, 0x12345678);
    for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = 0.25 * (i + 1);
    body_spin_step(k_car, k_body, 0.0);
    for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.25 * (i + 1));
    float s, c;
    vorn_sincos(0, &s, &c);
    EXPECT_EQ(peek_vec(k_body + k_body_velocity), (vec{-5.0 * s, 7, -5.0 * c}));
    EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{0, 0, 0}));
    EXPECT_EQ(peek_vec(k_body + k_body_const_velocity), (vec{0, 0, 0}));
    EXPECT_EQ(peek_vec(k_body + k_body_const_spin), (vec{0, 0, 0}));
    EXPECT_EQ(peek32(k_car + k_car_front_slip), 0u);
    EXPECT_EQ(peek8(k_car + k_car_spin_count), 8u);
    EXPECT_EQ(peek32(k_body + k_body_car_flags) & k_body_constants_cleared, 1u);
    return peek_vec(k_body + k_body_axis_x);
  };
  const vec one = turned_x_axis(28);
  ASSERT_NE(one[2], 0.0);
  EXPECT_EQ(turned_x_axis(55), one);
  EXPECT_EQ(turned_x_axis(27), (vec{1, 0, 0}));
  const vec back = turned_x_axis(-55);
  EXPECT_EQ(back[0], one[0]);
  EXPECT_EQ(back[2], -one[2]);
}

// Side 0, 1, 2, 3 mark 0x20, 0x80, 0x100, 0x40; the bits only accumulate.
void crashed_corners() {
  fresh();
  plant32(k_car + k_car_contact, 0x20);
  const uint32_t sides[] = {1, 1, 6, 3, 0};  // 6: its low two bits, side 2
  const uint32_t after[] = {0xA0, 0xA0, 0x1A0, 0x1E0, 0x1E0};
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    plant8(k_car + k_car_wall_side, uint8_t(sides[i]));
    car_mark_crashed_corner(k_car);
    EXPECT_EQ(peek32(k_car + k_car_contact), after[i]);
  }
}

// A body put back on the road: no spin, the road's direction, the ride
// height above the ground, the put-back speed along the road. Without
// ground under the reference point, the road polygon stands in.
void put_back() {
  for (bool off_ground : {false, true}) {
    SCOPED_TRACE(off_ground ? "off the ground" : "on the ground");
    const course_builder c = fresh();
    const vec ref = off_ground ? vec{500, 9, 20} : vec{10, 9, 20};
    plant_vec(c.quad(0) + 48, ref);
    plant32(k_car + k_car_road_polygon, 0);
    plant_f(k_car + k_car_pace, 6.0f);
    plant_vec(k_body + k_body_spin, {1, 2, 3});
    plant_vec(k_body + k_body_position, {-30, 40, -50});
    for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = 0.5 * (i + 1);
    kt_test::capture_log_begin();
    body_back_on_road(k_car, k_body);
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(log.find("put-back") != std::string::npos, off_ground);
    for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.5 * (i + 1));

    const double ground_y = off_ground ? ref[1] : k_ground_y;
    EXPECT_EQ(peek16(k_car + k_car_travel_dir), k_road_direction);
    EXPECT_EQ(peek_f(k_car + k_car_pace), 0.0);
    EXPECT_EQ(peek_f(k_car + k_car_x), ref[0]);
    EXPECT_EQ(peek_f(k_car + k_car_z), ref[2]);
    EXPECT_EQ(peek_f(k_car + k_car_y), ground_y);
    EXPECT_EQ(peek_vec(k_body + k_body_spin), (vec{0, 0, 0}));
    EXPECT_EQ(peek_vec(k_body + k_body_ground_point), (vec{ref[0], ground_y, ref[2]}));
    EXPECT_EQ(peek_vec(k_body + k_body_position),
              (vec{ref[0], double(float(ground_y + k_ride)), ref[2]}));
    EXPECT_EQ(peek_vec(k_body + k_body_ground_plane), (vec{0, 1, 0}));
    EXPECT_EQ(peek_vec(k_body + k_body_ground_raised),
              (vec{ref[0], double(float(ground_y + k_put_back_raise)), ref[2]}));
    float s, co;
    vorn_sincos(k_road_direction, &s, &co);
    const vec forward{s, 0, co};
    EXPECT_EQ(peek_vec(k_body + k_body_axis_z), forward);
    EXPECT_EQ(peek_vec(k_body + k_body_axis_y), (vec{0, 1, 0}));
    EXPECT_EQ(peek_vec(k_body + k_body_velocity),
              (vec{double(s * k_put_back_speed), 0, double(co * k_put_back_speed)}));
  }
}

// A bodiless car put back: the reference point, the direction, no pace.
void car_put_back() {
  const course_builder c = fresh();
  plant_vec(c.quad(0) + 48, {1, 2, 3});
  plant_f(k_car + k_car_pace, 6.0f);
  car_back_on_road(k_car);
  EXPECT_EQ(peek_vec(k_car + k_car_x), (vec{1, 2, 3}));
  EXPECT_EQ(peek16(k_car + k_car_travel_dir), k_road_direction);
  EXPECT_EQ(peek32(k_car + k_car_pace), 0u);
}

// The box corners about the centre of gravity, lower face first.
void box_corners() {
  fresh();
  plant_f(0x6345C, 5.0f);
  plant_vec(k_body + k_body_cog_offset, {1, 2, 3});
  const float extents[6] = {-4, 6, 0, -1, -10, 20};  // +1616 .. +1636
  for (uint32_t i = 0; i < 6; i++) plant_f(k_body + k_body_box_x0 + 4 * i, extents[i]);
  body_box_corners(k_body);
  EXPECT_EQ(peek32(k_body + k_body_box), 8u);
  EXPECT_EQ(peek_vec(k_body + k_body_box_corners), (vec{-5, -3, -13}));
  EXPECT_EQ(peek_vec(k_body + k_body_box_corners + 12 * 3), (vec{5, -3, 17}));
  EXPECT_EQ(peek_vec(k_body + k_body_box_corners + 12 * 6), (vec{-5, 3, 17}));
}

// The ground under the body on flat road: up normal, raised point, road
// polygon and its direction.
void find_ground() {
  fresh();
  plant_f(0x63460, 0.5f);
  plant_vec(k_body + k_body_position, {5, 10, -7});
  plant32(k_car + k_car_ground_polygon, 0xFFFF);
  plant32(k_car + k_car_road_polygon, 0xFFFF);
  EXPECT_EQ(body_find_ground(k_car, k_body), 0);
  EXPECT_EQ(peek32(k_car + k_car_ground_polygon), 0u);
  EXPECT_EQ(peek32(k_car + k_car_road_polygon), 0u);
  EXPECT_EQ(peek16(k_car + k_car_road_dir), k_road_direction);
  EXPECT_EQ(peek_vec(k_body + k_body_ground_point), (vec{5, k_ground_y, -7}));
  EXPECT_EQ(peek_vec(k_body + k_body_ground_plane), (vec{0, 1, 0}));
  EXPECT_EQ(peek_vec(k_body + k_body_ground_raised), (vec{5, k_ground_y + 0.5, -7}));
}

// The whole pass on flat road: the corners and the ground found, and the
// registers the guest routine keeps for its caller: r1, r16, r27-r30,
// f12-f19 as singles and condition fields 2-7; field 0 is the walls'
// "equal", field 1 as it was.
void whole_pass() {
  fresh();
  plant_identity_rotation();
  plant_vec(k_body + k_body_position, {5, k_ground_y + 3, -7});
  for (uint32_t i = 0; i < 6; i++) plant_f(k_body + k_body_box_x0 + 4 * i, i % 2 ? 1.0f : -1.0f);
  plant_f(0x6345C, 0.5f);
  const uint32_t regs[] = {1, 16, 27, 28, 29, 30};
  for (uint32_t r : regs) kt_ctx.r[r] = r == 1 ? k_stack : 0x1000 + r;
  for (int i = 12; i < 18; i++) kt_ctx.f[i] = 0.1 * i;
  kt_ctx.cr = 0x12345678;
  kt_ctx.xer = 0;
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  kt_ctx.f[18] = 0.0;
  kt_ctx.f[19] = 1.0;
  body_field_abi();
  for (uint32_t r : regs) EXPECT_EQ(kt_ctx.r[r], r == 1 ? k_stack : 0x1000 + r) << "r" << r;
  for (int i = 12; i < 18; i++) EXPECT_EQ(kt_ctx.f[i], double(float(0.1 * i))) << "f" << i;
  EXPECT_EQ(kt_ctx.f[18], 0.0);
  EXPECT_EQ(kt_ctx.f[19], 1.0);
  EXPECT_EQ(kt_ctx.cr, 0x22345678u);
  EXPECT_EQ(peek32(k_body + k_body_box), 8u);
  EXPECT_EQ(peek_vec(k_body + k_body_ground_point), (vec{5, k_ground_y, -7}));
  EXPECT_EQ(peek16(k_car + k_car_road_dir), k_road_direction);
}

TEST(CarsContactPass, CrashesSpinsAndPutBacks) {
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"crash bands", crash_bands},
      {"crash record registers", crash_record_registers},
      {"same polygon twice", same_polygon_twice},
      {"car fold", car_fold},
      {"body fold", body_fold},
      {"car spin divisions", car_spin_divisions},
      {"body spin divisions", body_spin_divisions},
      {"crashed corners", crashed_corners},
      {"body put back", put_back},
      {"car put back", car_put_back},
      {"box corners", box_corners},
      {"find ground", find_ground},
      {"whole pass", whole_pass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
