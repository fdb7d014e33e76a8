// The walls of the bodiless cars on a synthetic course: a road quad
// (polygon 0) and a wall strip (polygon 1) along x between z = 8 and 10,
// one table of cases: the wheel-mask rules and the wall angle's crash
// window, the put-back on the road, the spark's speed and decay gates and
// its kind, a disarmed rival and the push-out's tie between its two edges.
#include "game/cars/walls.h"

#include <array>
#include <cstdint>
#include <functional>

#include "game/cars/car_map.h"
#include "game/cars/contact_pass.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::course_builder;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_road = 0;  // polygon numbers
constexpr uint32_t k_wall = 1;  // not the last crash word's 0
constexpr float k_turns[4] = {100, 200, 300, 400};  // K(0x62F30 + 4 side)
constexpr uint32_t k_point = k_car_world_points;  // every side measures wheel point 0
constexpr uint32_t k_crash_word = 0x1051F4;
constexpr uint32_t k_spin_fields = 183;  // u8: spin fields left
constexpr uint32_t k_spin_amount = 186;  // s16
constexpr uint32_t k_no_record = 238;    // u8: nonzero keeps the crash out of the books
constexpr uint32_t k_frame_word = 0x100000;
constexpr uint32_t k_last_emitter = 0x10706B;

double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float f(double v) { return float(v); }

// The depth of wheel point (px, pz) beyond the edge S -> E as the push-out
// measures it, single precision in its order.
struct edge {
  int32_t normal;
  float depth;
};
edge depth_of(float px, float pz, float sx, float sz, float ex, float ez, uint32_t def) {
  const int32_t a = vorn_atan2(f(ex - sx), f(ez - sz), def);
  const uint32_t n = uint32_t(a + 0x4000);
  return {a + 0x4000, f(f(f(px - ex) * vorn_sin(n)) + f(f(pz - ez) * vorn_cos(n)))};
}

// What one case arranges, runs and checks.
struct walls_case {
  const char* name;
  std::function<void()> arrange;
  std::function<void()> act;
  std::function<void()> check;
};

// A car at (0, 0, 0), heading 0, travel direction 0, its wheel point 0 at
// (0, 0, pz), the player car itself, standing still on the road.
void plant_car(float pz, std::array<uint16_t, 4> masks, int32_t speed = 0) {
  kt_test::car_record r;
  r.u32(k_car_wheel_polygons, k_road).u32(k_car_wheel_polygons + 4, k_road);
  r.u32(k_car_wheel_polygons + 8, k_wall).u32(k_car_wheel_polygons + 12, k_road);
  for (uint32_t k = 0; k < 4; k++) r.u16(k_car_wheel_surfaces + 2 * k, masks[k]);
  r.f32(k_point + 8, pz).s32(k_car_speed, speed).u32(k_car_road_polygon, k_road);
  r.u32(k_car_flags, k_car_flag_rotation_valid).u8(k_no_record, 1).f32(k_car_pace, 5.0f);
  r.plant(k_car);
  plant32(k_player_car, k_car);
}

// The push-out of the car at z = pz from the strip along edge A (z = 8):
// the position, the side, the heading and the rotation flag; and whether a
// spark started.
void expect_pushed(float pz, bool spark) {
  const edge a = depth_of(0, pz, 50, 8, -50, 8, k_wall);
  const float z = f(0.0f - f(vorn_cos(uint32_t(a.normal)) * a.depth));
  EXPECT_EQ(peek_f(k_car + k_car_z), z);
  EXPECT_EQ(peek8(k_car + k_car_wall_side), 2);
  EXPECT_EQ(int16_t(peek16(k_car + k_car_yaw)), kt_round_i32(f(k_turns[2] * a.depth)));
  EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_rotation_valid, 0u);
  EXPECT_EQ(peek8(k_last_emitter), spark ? 1 : 0);
}

class CarsWalls : public kt_test::GuestTest, public ::testing::WithParamInterface<walls_case> {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    walls_reset();
    contact_pass_reset();
    kt_test::plant_ground_constants(-1000.0f, 1.0e6f);
    for (uint32_t s = 0; s < 4; s++) {
      plant32(k_wall_point_offsets + 4 * s, k_point);
      plant_f(k_wall_turn_k + 4 * s, k_turns[s]);
    }
    plant_f(0x62F28, 0.5f);  // the crash's pace factor
    // c0..c3 as the push-out reads them: edge A from c3 to c0 at z = 8,
    // edge B from c1 to c2 at z = 10.
    course_builder b;
    kt_test::ground_polygon road = kt_test::flat_quad(-50, -50, 50, 0, 0);
    road.reference = {3, 1, -4};
    b.polygon(kt_test::with_direction(road, 0x1234));
    b.polygon(kt_test::wall_polygon({-50, 0, 8}, {-50, 0, 10}, {50, 0, 10}, {50, 0, 8}));
    ASSERT_TRUE(b.plant());
  }
};

TEST_P(CarsWalls, Case) {
  GetParam().arrange();
  GetParam().act();
  GetParam().check();
}

// One wheel on the wall (masks 2, 2, 0x20, 2): wheel 2's polygon is tested
// at the wall angle given.
walls_case one_wheel_on_wall(const char* name, uint16_t direction, bool crash) {
  return {name,
          [direction] {
            plant_car(8.5f, {0x0002, 0x0002, 0x0020, 0x0002}, 61);
            kt_test::plant16(peek32(k_ground_quads_word) + 64 * k_wall + 62, direction);
          },
          [] { car_walls(k_car); },
          [crash] {
            if (crash) {
              EXPECT_EQ(peek32(k_crash_word), k_wall);
              EXPECT_EQ(peek8(k_car + k_spin_fields), 28);
              // Travel 0 against the wall at 0x1000: -0x1000 plus its quarter.
              EXPECT_EQ(int16_t(peek16(k_car + k_spin_amount)), -0x1400);
              EXPECT_EQ(peek_f(k_car + k_car_z), 0.0);
              EXPECT_EQ(peek8(k_last_emitter), 0);
            } else {
              EXPECT_EQ(peek8(k_car + k_spin_fields), 0);
              expect_pushed(8.5f, true);
            }
          }};
}

const walls_case k_cases[] = {
    one_wheel_on_wall("angle_0FFF_pushed_out", 0x0FFF, false),
    one_wheel_on_wall("angle_1000_crashes", 0x1000, true),
    one_wheel_on_wall("angle_7000_pushed_out", 0x7000, false),
    {"all_off_back_on_road",
     [] { plant_car(8.5f, {0x0001, 0x0001, 0x0001, 0x0001}, 61); },
     [] { car_walls(k_car); },
     [] {
       // The road polygon (+48) gives the place and direction, whatever the
       // wheels found.
       EXPECT_EQ(peek_f(k_car + k_car_x), 3.0);
       EXPECT_EQ(peek_f(k_car + k_car_y), 1.0);
       EXPECT_EQ(peek_f(k_car + k_car_z), -4.0);
       EXPECT_EQ(peek16(k_car + k_car_travel_dir), 0x1234);
       EXPECT_EQ(peek_f(k_car + k_car_pace), 0.0);
       EXPECT_EQ(peek8(k_last_emitter), 0);
     }},
    {"spark_speed_60_not_tried",
     [] { plant_car(0, {2, 2, 2, 2}, 60); },
     [] { EXPECT_EQ(car_scrape_sparks(k_car), 0u); },
     [] {
       EXPECT_EQ(peek8(k_last_emitter), 0);
       EXPECT_EQ(peek8(k_crash_shake_count), 24);  // the car's own speed is above 59
     }},
    {"spark_speed_61_strength_33",
     [] {
       plant_car(0, {2, 2, 2, 2}, 61);
       plant8(k_car + k_car_spark_strength, 33);
       plant8(k_car + k_car_wall_side, 3);
       plant32(k_frame_word, 12);  // r = 12 mod 7 = 5
     },
     [] { EXPECT_EQ(car_scrape_sparks(k_car), 45u); },
     [] {
       EXPECT_EQ(peek8(k_last_emitter), 1);
       EXPECT_EQ(peek8(k_spark_strengths), 45);  // emitter 1
       EXPECT_EQ(peek8(k_spark_kinds + 1), 1);
       EXPECT_EQ(peek8(k_spark_sides + 1), 3);
     }},
    {"spark_strength_34_waits",
     [] {
       plant_car(0, {2, 2, 2, 2}, 61);
       plant8(k_car + k_car_spark_strength, 34);
     },
     [] { EXPECT_EQ(car_scrape_sparks(k_car), 0u); },
     [] {
       EXPECT_EQ(peek8(k_last_emitter), 0);
       EXPECT_EQ(peek8(k_spark_strengths), 0);
     }},
    {"spark_fresh_emitter_at_160_is_kind_3",
     [] {
       plant_car(0, {2, 2, 2, 2}, 160);
       plant8(k_last_emitter, 2);  // emitter 2's strength (0x107061) is 0
       plant32(k_frame_word, 6);   // r would be 6 and forbid kind 3
       plant8(k_crash_shake_count, 5);
     },
     [] { EXPECT_EQ(car_scrape_sparks(k_car), 43u); },
     [] {
       EXPECT_EQ(peek8(k_last_emitter), 3);
       EXPECT_EQ(peek8(k_spark_strengths + 2), 43);
       EXPECT_EQ(peek8(k_spark_kinds + 3), 3);
       EXPECT_EQ(peek8(k_crash_shake_count), 5);  // a running shake is kept
     }},
    {"rival_disarmed_changes_nothing",
     [] {
       plant_car(0, {0x20, 0x20, 0x20, 0x20}, 200);
       plant32(k_car + k_car_flags, 0);
       for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = 0.1 * i;
     },
     [] {
       uint8_t before[k_car_record_bytes];
       for (uint32_t i = 0; i < k_car_record_bytes; i++) before[i] = peek8(k_car + i);
       rival_wall_out out;
       out.n_r = 7;
       EXPECT_EQ(rival_car_walls(k_car, &out), 0);
       EXPECT_EQ(out.n_r, 7);
       for (uint32_t i = 0; i < k_car_record_bytes; i++) {
         ASSERT_EQ(peek8(k_car + i), before[i]) << "car byte " << i;
       }
     },
     [] {
       for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.1 * i);
     }},
    {"rival_armed_pushed_off_the_far_face",
     [] {
       // One sample point, the shell's origin: the car's place, half a
       // unit inside the strip's face at z = 10 (the one facing it).
       plant_car(0, {2, 2, 2, 2}, 200);
       plant32(k_car + k_car_flags, k_car_flag_rival_walls);
       plant_f(k_car + k_car_z, 9.5f);
       kt_test::plant16(k_car + k_car_motion_bits, 0x0201);
       plant8(k_car + k_car_knock_count, 9);
       plant32(k_rival_sample_count, 33);  // counts as 1
       plant_f(k_wall_face_raise_k, 2.0f);
       plant_f(k_rival_wall_pace_k, 0.25f);
     },
     [] {
       rival_wall_out out;
       EXPECT_EQ(rival_car_walls(k_car, &out), 2);
       const float l = vorn_rsqrtf(10000.0f);
       const float nz = f(100.0f * l);
       const float depth = f(nz * -0.5f);
       EXPECT_EQ(out.n_e0, depth);
       EXPECT_EQ(out.w_e0[0], -50.0);
       EXPECT_EQ(out.w_r[2], f(9.5f - f(10.0f + f(2.0f * nz))));
       EXPECT_EQ(peek_f(k_car + k_car_z), f(9.5f + f(-depth * nz)));
     },
     [] {
       const uint32_t flags = peek32(k_car + k_car_flags);
       EXPECT_EQ(flags & k_car_flag_rival_walls, 0u);
       EXPECT_NE(flags & k_car_flag_knocked_hard, 0u);
       EXPECT_EQ(peek_f(k_car + k_car_pace), 1.25);
       EXPECT_EQ(peek16(k_car + k_car_motion_bits), 0x0001);
       EXPECT_EQ(peek8(k_car + k_car_knock_count), 0);
     }},
    {"push_out_tie_keeps_edge_a",
     [] { plant_car(9.0f, {2, 2, 0x20, 2}); },
     [] {
       // Both edges 1 deep: A's normal points along +z, B's along -z.
       const edge a = depth_of(0, 9, 50, 8, -50, 8, k_wall);
       const edge b = depth_of(0, 9, -50, 10, 50, 10, uint32_t(a.normal));
       ASSERT_EQ(a.depth, b.depth);
       wall_edge_record w;
       car_wall_push_out(&w, k_car, k_wall);
       EXPECT_EQ(w.normal, a.normal);
       EXPECT_EQ(w.depth, a.depth);
     },
     [] { expect_pushed(9.0f, false); }},
};

INSTANTIATE_TEST_SUITE_P(Table, CarsWalls, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<walls_case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
