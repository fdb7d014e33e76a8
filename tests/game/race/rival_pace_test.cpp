// The rivals' pace: the catch-up offset's target and its steps in single
// and linked races, the target pace, and the traffic watch's braking for
// the player car and behind the car ahead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "game/race/rivals.h"
#include "game/race/rivals_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::car_record;
using kt_test::peek32;
using kt_test::peek_f32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant_f32;
using kt_test::plant8;

constexpr uint32_t k_player = 0x200000;
constexpr uint32_t k_car = 0x200300;
constexpr uint32_t k_ahead = 0x200600;


class RivalPace : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    plant32(k_player_car, k_player);
    // Entry i of each target table holds an f32 that names it.
    for (int32_t e = -15; e <= 15; e++) plant_f32(k_offsets_by_distance + uint32_t(4 * e), 100.0f + e);
    for (int32_t v = -63; v <= 63; v++) plant_f32(k_offsets_by_lead + uint32_t(4 * v), 1000.0f + v);
    plant_f32(k_offset_step_low_k, -0.5f);
    plant_f32(k_offset_step_high_k, 0.25f);
    plant_f32(k_offset_step_linked_low_k, -2.0f);
    plant_f32(k_offset_step_linked_high_k, 1.0f);
  }
};

// ---- catch-up ------------------------------------------------------------------------------

// A new target once the offset sits on the old one: the player's lead held
// to the drawn cars' window, corrected by the place difference (a negative
// index when the rival is ahead in places), limited to -63..63.
TEST_F(RivalPace, ANewTargetFromTheLeadTheWindowAndThePlaces) {
  struct row {
    const char* name;
    bool backwards;
    int32_t lead;
    int8_t lo;
    uint8_t hi;
    uint8_t player_place, car_place;
    int8_t correction;
    float target;
  } rows[] = {
      {"a player driving backwards", true, 5, -10, 20, 3, 3, 0, 0.0f},
      {"a lead inside the window", false, 5, -10, 20, 3, 3, 0, 1005.0f},
      {"a lead above the window", false, 30, -10, 20, 3, 3, 0, 1020.0f},
      {"a lead below the window", false, -30, -10, 20, 3, 3, 0, 990.0f},
      {"a rival behind in places", false, 5, -10, 20, 2, 6, 3, 1008.0f},
      {"a rival ahead in places", false, 5, -10, 20, 6, 2, -2, 1003.0f},
      {"the sum held to 63", false, 20, -10, 20, 3, 3, 60, 1063.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plant8(k_drawn_car_count, 3);
    plant8(k_lead_windows + 6, uint8_t(r.lo));
    plant8(k_lead_windows + 7, r.hi);
    plant8(k_lead_by_place + uint32_t(int32_t(r.player_place) - int32_t(r.car_place)),
           uint8_t(r.correction));
    car_record()
        .u32(k_car_flags, r.backwards ? 4 : 0)
        .s32(k_car_race_distance, 100 + r.lead)
        .u8(k_car_place, r.player_place)
        .plant(k_player);
    car_record()
        .s32(k_car_race_distance, 100)
        .u8(k_car_place, r.car_place)
        .f32(k_car_pace_offset, 7.0f)
        .f32(k_car_target_offset, 7.0f)
        .plant(k_car);
    rival_car_handicap(k_car);
    EXPECT_EQ(peek_f32(k_car + k_car_target_offset), r.target);
    EXPECT_EQ(peek_f32(k_car + k_car_pace_offset), 7.0f);  // the step comes a field later
  }
}

// The offset steps toward its target within the single race's or the
// linked race's limits; a linked race (or a watched neighbour whose
// distance differs) takes its target from the distance table, more than 15
// nodes apart its end entries.
TEST_F(RivalPace, OffsetStepsAndLinkedTargets) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    const char* name;
    uint8_t units;
    uint32_t mask;
    int16_t lineup;
    float offset, target;
    float new_offset, new_target;
  } rows[] = {
      {"single: up by at most the high limit", 1, 0, 100, 0.0f, 5.0f, 0.25f, 5.0f},
      {"single: down by at most the low limit", 1, 0, 100, 0.0f, -5.0f, -0.5f, -5.0f},
      {"single: the rest of the way", 1, 0, 100, 1.0f, 1.125f, 1.125f, 1.125f},
      {"linked: 20 nodes behind takes entry 15", 2, 0, 120, 100.0f, 0.0f, 101.0f, 115.0f},
      {"linked: 16 nodes ahead takes entry -15", 2, 0, 84, 86.0f, 0.0f, 85.0f, 85.0f},
      {"linked: 3 nodes behind", 2, 0, 103, 103.0f, 0.0f, 103.0f, 103.0f},
      {"watching: distances differ", 1, 0x40000, 90, 90.0f, 0.0f, 90.0f, 90.0f},
      {"watching: distances equal, a single race's step", 1, 0x40000, 100, 0.0f, 5.0f, 0.25f,
       5.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plant8(k_link_racers, r.units);
    plant32(k_state_mask, r.mask);
    car_record().s32(k_car_race_distance, 100).plant(k_player);
    car_record()
        .s32(k_car_race_distance, 100)
        .s16(k_car_lineup_distance, r.lineup)
        .f32(k_car_pace_offset, r.offset)
        .f32(k_car_target_offset, r.target)
        .plant(k_car);
    rival_car_handicap(k_car);
    EXPECT_EQ(peek_f32(k_car + k_car_pace_offset), r.new_offset);
    EXPECT_EQ(peek_f32(k_car + k_car_target_offset), r.new_target);
  }
  // A NaN difference is not equal: no new target, the step runs.
  plant8(k_link_racers, 1);
  plant32(k_state_mask, 0);
  car_record().f32(k_car_pace_offset, 1.0f).f32(k_car_target_offset, nan).plant(k_car);
  rival_car_handicap(k_car);
  EXPECT_TRUE(std::isnan(peek_f32(k_car + k_car_target_offset)));
}

TEST_F(RivalPace, TheTargetPaceIsThePathSpeedTimesTheFactorPlusTheOffset) {
  plant32(k_rival_count, 1);
  car_record().plant(k_player);
  plant_f32(0x2D0000 + 56 + 12, 3.0f);
  car_record()
      .u8(k_car_detail_tier, 1)
      .u32(k_car_lane_table, 0x2D0000)
      .u16(k_car_node_row, 56)
      .f32(k_car_pace_factor, 1.5f)
      .f32(k_car_pace_offset, 0.25f)
      .f32(k_car_target_offset, 0.25f)
      .f32(k_car_pace, 4.0f)
      .plant(k_car);
  rival_pace_by_path(k_car);
  EXPECT_EQ(peek_f32(k_car + k_car_target_speed), 4.75f);
}

// ---- traffic -------------------------------------------------------------------------------

// The watch with the player car 30 units ahead in x (ring gap 2 or 10 by
// the player's ring index) and the car ahead 40 units ahead (far distance
// 50, lane width 4, meeting distances² 100 and 400, margin 1).
TEST_F(RivalPace, TrafficBrakesForThePlayerOrBehindASlowerCarInTheLane) {
  struct row {
    const char* name;
    uint8_t tier, lap, place;
    uint16_t player_ring;
    float player_vx;   // the player's velocity in x (the rival's is 10)
    int32_t ahead_speed;
    float ahead_lateral, ahead_x;
    uint32_t brake;
  } rows[] = {
      {"a drawn rival never brakes", 1, 1, 10, 8, 0.0f, 50, 0.0f, 40.0f, 0},
      {"closing on the player within four ring places", 0, 1, 10, 8, 0.0f, 50, 0.0f, 40.0f, 5},
      {"the same from place 20", 0, 1, 20, 8, 0.0f, 50, 0.0f, 40.0f, 4},
      {"the front places meet from further", 0, 1, 3, 8, 6.0f, 50, 0.0f, 40.0f, 5},
      {"the back places not yet", 0, 1, 10, 8, 6.0f, 50, 0.0f, 40.0f, 0},
      {"parting from the player", 0, 1, 10, 8, 12.0f, 50, 0.0f, 40.0f, 0},
      {"lap 0 brakes only for the player", 0, 0, 10, 8, 0.0f, 50, 0.0f, 40.0f, 5},
      {"behind a slower car in the lane", 0, 1, 10, 0, 0.0f, 50, 3.0f, 40.0f, 5},
      {"behind an equally fast car", 0, 1, 10, 0, 0.0f, 60, 0.0f, 40.0f, 5},
      {"a faster car ahead is not watched", 0, 1, 10, 0, 0.0f, 61, 0.0f, 40.0f, 0},
      {"a slower car in another lane", 0, 1, 10, 0, 0.0f, 50, 5.0f, 40.0f, 0},
      {"a slower car out of reach", 0, 1, 10, 0, 0.0f, 50, 0.0f, 60.0f, 0},
      {"not before the line", 0, 0, 10, 0, 0.0f, 50, 0.0f, 40.0f, 0},
      {"not from places 0 to 4", 0, 1, 4, 0, 0.0f, 50, 0.0f, 40.0f, 0},
  };
  plant32(k_rival_count, 20);
  plant_f32(k_far_distance_k, 50.0f);
  plant_f32(k_lane_width_k, 4.0f);
  plant_f32(k_meet_distance2_back_k, 100.0f);
  plant_f32(k_meet_distance2_front_k, 400.0f);
  plant_f32(k_parting_margin_k, 1.0f);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    car_record()
        .u16(k_car_ring_index, r.player_ring)
        .f32(k_car_x, 30.0f)
        .f32(k_car_vx, r.player_vx)
        .plant(k_player);
    car_record()
        .u16(k_car_ring_index, 10)
        .u8(k_car_detail_tier, r.tier)
        .u8(k_car_lap_shown, r.lap)
        .u8(k_car_place, r.place)
        .s32(k_car_speed, 60)
        .f32(k_car_vx, 10.0f)
        .u32(k_car_next, k_ahead)
        .plant(k_car);
    car_record()
        .s32(k_car_speed, r.ahead_speed)
        .f32(k_car_x, r.ahead_x)
        .f32(k_car_road_lateral, r.ahead_lateral)
        .plant(k_ahead);
    rival_watch_traffic(k_car);
    EXPECT_EQ(peek32(k_car + k_car_brake), r.brake);
    EXPECT_EQ(peek8(k_car + k_car_level_count), r.brake);
  }
}

TEST_F(RivalPace, TheBrakeEasesByOneAField) {
  car_record().u32(k_car_brake, 2).plant(k_car);
  for (uint32_t expected : {1u, 0u, 0u}) {
    rival_brake_ease(k_car);
    EXPECT_EQ(peek32(k_car + k_car_brake), expected);
  }
}

}  // namespace
