// The rivals' driving model on a straight path along -z: the lane's pull
// to the line, the exit path's walk, the turn limit, the hemmed car, the
// stopped car, the fallback heading of coincident path points, the dodge
// of the player, and the ground normal's two sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "game/race/race_cars.h"
#include "game/race/rivals.h"
#include "game/race/rivals_map.h"
#include "game/cars/ground_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek_f32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant_f32;

constexpr uint32_t k_player = 0x200000;
constexpr uint32_t k_car = 0x200300;
constexpr uint32_t k_rows = 0x2D0000;
constexpr uint32_t k_grid = 0x2C8000;
constexpr uint32_t k_zeros = 0x2C0000;  // quads and path triangles, all zero
constexpr uint32_t k_row_bytes = 28;


class RivalDrive : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    // Row k at (0, 0, -10 k), speed 1.
    for (uint32_t k = 0; k < 8; k++) {
      plant_f32(k_rows + k_row_bytes * k + 8, -10.0f * float(k));
      plant_f32(k_rows + k_row_bytes * k + 12, 1.0f);
    }
    plant32(k_ground_quads_word, k_zeros);
    plant32(k_road_sections_word, k_zeros);
    plant32(k_grid_tables + 4 * kt_test::peek8(k_course), k_grid);
    plant32(k_player_car, k_player);
    plant32(k_rival_count, 10);
    const struct {
      uint32_t address;
      float value;
    } constants[] = {
        {k_lane_band_k, 1.0f},         {k_dodge_least_pace_k, 1.0f},  {k_lane_freedom_k, 20.0f},
        {k_edge_gain_k, 0.0f},         {k_player_offset_least_k, 0.5f}, {k_exit_step_k, 2.0f},
        {k_line_step_k, 1.0f},         {k_middle_dodge_k, 0.5f},      {k_near_dodge_k, 0.25f},
        {k_player_check_range_k, 30.0f}, {k_far_distance_k, 50.0f},   {k_near_distance_k, 5.0f},
        {k_lane_width_k, 4.0f},        {k_slow_approach_k, 1.0f},     {k_image_one, 1.0f},
    };
    for (const auto& c : constants) plant_f32(c.address, c.value);
  }

  // The rival at (x, 0, -20), its current point row 1 (the rows after it at
  // z -20 and -30), facing -z.
  static car_record rival(float x) {
    return car_record()
        .u32(k_car_path_point, k_rows + k_row_bytes)
        .f32(k_car_x, x)
        .f32(k_car_z, -20.0f)
        .f32(k_car_pace, 2.0f)
        .f32(k_car_road_edge_low, -10.0f)
        .f32(k_car_road_edge_high, 10.0f)
        .u32(k_car_previous, k_player)
        .u16(k_car_ring_index, 5);
  }
};

// One table of the drive's rules, each on one field.
TEST_F(RivalDrive, SteeringLaneAndMotionRules) {
  struct row {
    const char* name;
    uint16_t flags;
    float x, pace, slowness;
    uint16_t yaw, road;  // the start yaw, the ground quad's direction
    float lane;          // +700 after the field
    int32_t turn;      // +72 after less before (s16); 9999: more than 1,820
    bool moved, on_ground;
  } rows[] = {
      {"full path speed: pulled to the line by the step", 0, 5.0f, 2.0f, 0.0f, 0, 0, 4.0f, 0,
       true, false},
      {"a slow car keeps its offset", 0, 5.0f, 2.0f, 0.5f, 0, 0, 5.0f, 0, true, false},
      {"the exit path walks to the line, unheld by the edges", 0x0100, 5.0f, 100.0f, 0.0f, 0,
       0x4000, 2.0f, 9999, true, false},
      {"off the exit path the turn is held to 1,820", 0, 5.0f, 100.0f, 0.0f, 0, 0x4000, 4.0f,
       1820, true, false},
      {"a target behind: still at most 1,820", 0, 0.0f, 2.0f, 0.0f, 0x8000, 0, 0.0f, -1820, true,
       false},
      {"a stopped car does not move", 0, 0.0f, 0.0f, 0.0f, 0, 0, 0.0f, 0, false, false},
      {"a hemmed car keeps its heading and lies on the ground", 0x0200, 5.0f, 2.0f, 0.0f, 0x1000,
       0x4000, 0.0f, 0, true, true},
      {"near the player: on the ground", 0x0008, 5.0f, 2.0f, 0.0f, 0, 0, 4.0f, 0, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    car_record().s32(k_car_speed, 0).u16(k_car_ring_index, 40).plant(k_player);
    rival(r.x)
        .u16(k_car_rival_flags, r.flags)
        .f32(k_car_pace, r.pace)
        .f32(k_car_slowness, r.slowness)
        .u16(k_car_travel_dir, r.yaw)
        .plant(k_car);
    plant16(k_zeros + 62, r.road);
    const uint32_t x = peek32(k_car + k_car_x);
    const uint32_t z = peek32(k_car + k_car_z);
    rival_car_drive(k_car, 0);
    if ((r.flags & k_rival_hemmed) == 0) EXPECT_EQ(peek_f32(k_car + k_car_lane_offset), r.lane);
    const int32_t turn = int16_t(uint16_t(peek16(k_car + k_car_travel_dir) - r.yaw));
    if (r.turn == 9999) {
      EXPECT_GT(std::abs(turn), 1820);
    } else {
      EXPECT_EQ(turn, r.turn);
    }
    EXPECT_EQ(peek32(k_car + k_car_x) != x || peek32(k_car + k_car_z) != z, r.moved);
    EXPECT_EQ((peek32(k_car + k_car_flags) & 0x2000) != 0, r.on_ground);
    EXPECT_EQ(peek32(k_car + k_car_flags) & 0x0800, 0u);
  }
}

// A hemmed car moves straight along its heading by its pace.
TEST_F(RivalDrive, AHemmedCarMovesByItsPace) {
  car_record().plant(k_player);
  rival(5.0f).u16(k_car_rival_flags, 0x0200).u16(k_car_travel_dir, 0).f32(k_car_pace, 2.0f).plant(k_car);
  rival_car_drive(k_car, 0);
  EXPECT_EQ(peek_f32(k_car + k_car_x), 5.0f);
  EXPECT_EQ(peek_f32(k_car + k_car_z), -22.0f);
  EXPECT_EQ(peek_f32(k_car + k_car_vz), -2.0f);
}

// Two coincident path points: the path heading is the fallback angle, so
// the car's offset from the point is measured along another axis.
TEST_F(RivalDrive, CoincidentPathPointsTakeTheFallbackHeading) {
  plant_f32(k_rows + 3 * k_row_bytes + 8, -20.0f);
  for (const uint32_t fallback : {0u, 0x4000u}) {
    car_record().plant(k_player);
    rival(5.0f).plant(k_car);
    rival_car_drive(k_car, fallback);
    // The car stands 5 to the side of the point along heading 0 (pulled one
    // step to the line), on the point's line along the fallback's quarter
    // turn.
    if (fallback == 0) {
      EXPECT_EQ(peek_f32(k_car + k_car_lane_offset), 4.0f);
    } else {
      EXPECT_LT(std::fabs(peek_f32(k_car + k_car_lane_offset)), 0.01f);
    }
  }
}

// The dodge of the player within five ring places, 40 units of speed or
// more apart, and never below the least pace.
TEST_F(RivalDrive, TheDodgeOfThePlayerNeedsSpeedAndPace) {
  struct row {
    const char* name;
    int32_t player_speed;
    float pace;
    float lane;
  } rows[] = {
      {"40 apart: the near dodge", 100, 2.0f, 5.0f - 0.25f},
      {"39 apart: none", 99, 2.0f, 5.0f},
      {"below the least pace: none", 100, 0.5f, 5.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    car_record()
        .s32(k_car_speed, r.player_speed)
        .u16(k_car_ring_index, 3)
        .f32(k_car_x, 5.0f)
        .f32(k_car_z, -30.0f)
        .plant(k_player);
    rival(5.0f).s32(k_car_speed, 60).f32(k_car_pace, r.pace).f32(k_car_slowness, 1.0f).plant(k_car);
    rival_car_drive(k_car, 0);
    EXPECT_EQ(peek_f32(k_car + k_car_lane_offset), r.lane);
  }
}

// The ground normal from the ground quad, or from the path triangle of the
// car's node when the probe kind has bit 0x0002.
TEST_F(RivalDrive, TheGroundNormalTakesThePathTriangleByTheProbeKind) {
  // Quad 0 flat; triangle of node 2 tilted in z.
  const uint32_t triangle = k_zeros + 0x1000 + 2 * 64;
  plant32(k_road_sections_word, k_zeros + 0x1000);
  const float points[3][3] = {{0, 0, 0}, {10, 0, 0}, {0, 5, -10}};
  for (uint32_t k = 0; k < 3; k++) {
    for (uint32_t i = 0; i < 3; i++) plant_f32(triangle + 12 * k + 4 * i, points[k][i]);
  }
  for (const uint16_t kind : {uint16_t(1), uint16_t(2)}) {
    car_record().u16(k_car_surface_mask, kind).u16(k_car_path_node, 2).plant(k_car);
    const car_normal n = car_ground_normal(k_car);
    if (kind == 2) {
      // (p1 - p2) x (p1 - p0) = (10, -5, 10) x (10, 0, 0).
      EXPECT_EQ(n.x, 0.0);
      EXPECT_EQ(n.y, 100.0);
      EXPECT_EQ(n.z, 50.0);
    } else {
      EXPECT_EQ(n.x, 0.0);
      EXPECT_EQ(n.y, 0.0);
      EXPECT_EQ(n.z, 0.0);
    }
  }
}

}  // namespace
