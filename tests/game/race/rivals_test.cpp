// The rival cars' start, field routine and states: the three ring-distance
// forms, the behaviour pick, the field routine's holds and its choice of
// drive, the gear spread, the hemmed flag, leaving, and retiring, waiting
// and stopping over the node place table.
#include "game/race/rivals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "game/cars/car_setup.h"
#include "game/course/course_map.h"
#include "game/race/race_cars.h"
#include "game/race/race_order.h"
#include "game/race/rivals_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/game/rival_race.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Fake speed and drive routines of a behaviour row, and what they saw.
constexpr uint32_t k_fake_speed = 0x2F0000;
constexpr uint32_t k_fake_drive = 0x2F0010;
constexpr uint32_t k_fake_row = 0x6399C + 8 * 3;
struct seen_calls {
  int speed = 0;
  int drive = 0;
  uint32_t drive_r3 = 0;
};
seen_calls g_seen;
void fake_speed() { g_seen.speed++; }
void fake_drive() {
  g_seen.drive++;
  g_seen.drive_r3 = kt_ctx.r[3];
}

class Rivals : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    g_seen = {};
  }

  // A ring of 60 nodes and the player car with n rivals on it, every car
  // active, spaced by the given nodes; the rivals run the fake behaviour.
  static std::vector<uint32_t> race(uint32_t rivals, uint32_t spacing = 3) {
    EXPECT_TRUE(kt_test::course_builder::ring(60, 300, 12, 0).plant());
    std::vector<uint32_t> cars =
        kt_test::plant_car_chain(rivals + 1, car_record().u32(k_car_flags, 1), 0, spacing);
    kt_test::add_routine(k_fake_speed, fake_speed, "fake_speed");
    kt_test::add_routine(k_fake_drive, fake_drive, "fake_drive");
    plant32(k_fake_row, k_fake_speed);
    plant32(k_fake_row + 4, k_fake_drive);
    for (uint32_t i = 1; i < cars.size(); i++) {
      plant32(cars[i] + k_car_behaviour, k_fake_row);
      plant32(cars[i] + k_car_state_routine, k_fn_rival_car_field);
      plant16(cars[i] + k_car_ring_index, uint16_t(i));
    }
    return cars;
  }
};

// ---- distances -----------------------------------------------------------------------------

// The field step's R - d form, the traffic watch's R + a form: each pinned
// on both sides of half the ring.
TEST_F(Rivals, RingDistancesKeepTheirTwoForms) {
  struct row {
    uint32_t r;
    uint16_t car, player;
    int32_t from_player;  // R - d
    uint32_t gap;         // R + a
  } rows[] = {
      {9, 8, 1, 2, 16},   // d = 7
      {9, 1, 8, 16, 16},  // d = -7
      {7, 3, 1, 2, 2},    // d = 2
      {7, 1, 3, 2, 2},    // d = -2
      {7, 4, 1, 4, 10},   // d = 3
      {7, 1, 4, 10, 10},  // d = -3
      {7, 2, 2, 0, 0},
  };
  for (const row& r : rows) {
    plant32(k_rival_count, r.r);
    plant32(k_player_car, 0x200000);
    car_record().u16(k_car_ring_index, r.player).plant(0x200000);
    car_record().u16(k_car_ring_index, r.car).plant(0x200300);
    EXPECT_EQ(rival_ring_from_player(0x200300), r.from_player) << r.car << " " << r.player;
    EXPECT_EQ(rival_ring_gap(0x200300, 0x200000), r.gap) << r.car << " " << r.player;
  }
}

TEST_F(Rivals, NodesFromThePlayerTheShortWayRound) {
  struct row {
    uint16_t car, player;
    uint32_t length, nodes;
  } rows[] = {{10, 4, 60, 6}, {4, 10, 60, 6}, {58, 2, 60, 4}, {45, 15, 60, 30}, {44, 15, 61, 29}};
  for (const row& r : rows) {
    plant32(k_course_length, r.length);
    plant32(k_player_car, 0x200000);
    car_record().u16(k_car_path_node, r.player).plant(0x200000);
    car_record().u16(k_car_path_node, r.car).plant(0x200300);
    EXPECT_EQ(car_nodes_from_player(0x200300), r.nodes) << r.car << " " << r.player;
  }
}

// ---- start ---------------------------------------------------------------------------------

TEST_F(Rivals, TheStartPicksTheBehaviourRowOfTheGridRecord) {
  std::vector<uint32_t> cars = race(2);
  const uint32_t grid = car_grid_record(cars[2]);
  plant32(grid + k_grid_behaviour, 5);
  plant32(0x6393C, kt_float_bits(2.5f));
  plant32(cars[2] + k_car_state_routine, 0);
  rival_car_start(cars[2]);
  EXPECT_EQ(peek32(cars[2] + k_car_behaviour), 0x6399Cu + 8 * 5);
  EXPECT_EQ(peek32(cars[2] + k_car_state_routine), k_fn_rival_car_field);
  EXPECT_EQ(peek8(cars[2] + k_car_weight), 127);
  EXPECT_EQ(peek32(cars[2] + k_car_pace), kt_float_bits(2.5f));
}

// ---- the field routine ---------------------------------------------------------------------

// The holds of the field: nothing runs, not even the speed routine.
TEST_F(Rivals, TheFieldIsHeldByTheViewEditorTheStartAndTheLinkedWait) {
  struct row {
    const char* name;
    uint32_t editor, mask;
    uint8_t rolling, unit_state;
    bool runs;
  } rows[] = {
      {"racing", 0, 0x400, 0, 0, true},
      {"the view editor's hold", 2, 0x400, 0, 0, false},
      {"a standing start waits in state 19", 0, 0x1000, 0, 0, false},
      {"a rolling start runs in state 19", 0, 0x1000, 1, 0, true},
      {"the linked attract while the unit waits", 0, 0x40000, 0, 0x13, false},
      {"the linked attract once the unit is ready", 0, 0x40000, 0, 0x33, true},
      {"the linked attract in another unit state", 0, 0x40000, 0, 0x12, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> cars = race(1);
    g_seen = {};
    plant32(k_view_editor_flags, r.editor);
    plant32(k_state_mask, r.mask);
    plant8(k_rolling_start_flag, r.rolling);
    plant32(k_link_lineup, 0x2E0000);
    plant8(0x2E0000 + 29, r.unit_state);
    rival_car_field(cars[1]);
    EXPECT_EQ(g_seen.speed, r.runs ? 1 : 0);
  }
}

// The drive routine's r3 and whether it runs: the exit path, near in the
// ring, drawn, or far and undrawn (the path alone moves it).
TEST_F(Rivals, TheDriveRoutineByExitPathRingDistanceAndTier) {
  struct row {
    const char* name;
    uint16_t flags, ring_index;
    uint8_t tier;
    bool drives;
    uint32_t r3;
  } rows[] = {
      // The field start has set the near-player flag by then.
      {"on the exit path", 0x0100, 10, 0, true, 0x0108},
      {"four ring places away", 0, 4, 0, true, 4},
      {"five ring places away", 0, 5, 0, false, 0},
      {"far and drawn", 0, 10, 3, true, 3},
      {"far and undrawn", 0, 10, 0, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> cars = race(20, 1);
    g_seen = {};
    const uint32_t car = cars[5];
    plant16(car + k_car_rival_flags, r.flags);
    plant16(car + k_car_ring_index, r.ring_index);
    plant8(car + k_car_detail_tier, r.tier);
    plant32(k_path_step_scale_word, kt_float_bits(1.0f));
    plant32(car + k_car_pace, kt_float_bits(2.0f));
    const uint32_t x = peek32(car + k_car_x);
    const uint32_t z = peek32(car + k_car_z);
    rival_car_field(car);
    EXPECT_EQ(g_seen.speed, 1);
    EXPECT_EQ(g_seen.drive, r.drives ? 1 : 0);
    if (r.drives) EXPECT_EQ(g_seen.drive_r3, r.r3);
    // The fake drive does not move the car; the path step does.
    EXPECT_EQ(peek32(car + k_car_x) != x || peek32(car + k_car_z) != z, !r.drives);
  }
}

// The gear spread in the race: the leader shifts every field, place 31
// and below only in the last 8 fields of 256; other states always.
TEST_F(Rivals, GearStepsSpreadByPlace) {
  struct row {
    uint32_t mask;
    uint8_t place;
    uint32_t fields_shifting;
  } rows[] = {{0x400, 0, 256}, {0x400, 1, 248}, {0x400, 31, 8}, {0x400, 40, 8},
              {0x40000, 16, 128}, {0x2000, 31, 256}};
  std::vector<uint32_t> cars = race(1);
  const uint32_t car = cars[1];
  for (const row& r : rows) {
    plant32(k_state_mask, r.mask);
    uint32_t shifted = 0;
    for (uint32_t field = 0; field < 256; field++) {
      plant32(k_race_fields, 0x1200 + field);
      plant8(car + k_car_place, r.place);
      // A pace above the up-shift speed: every gear step shifts up.
      plant32(car + k_car_pace, kt_float_bits(1000.0f));
      plant32(car + k_car_gear, 1);
      rival_car_gearbox(car);
      if (peek32(car + k_car_gear) != 1) shifted++;
    }
    EXPECT_EQ(shifted, r.fields_shifting) << r.mask << " " << int(r.place);
  }
}

TEST_F(Rivals, HemmedWhenThePlayerIsTwoToFourCarsBehind) {
  struct row {
    const char* name;
    uint8_t place, tier, knocks;
    int player_behind;  // cars behind along the ring, 0 none
    bool hemmed;
  } rows[] = {
      {"player two behind", 8, 2, 32, 2, true},
      {"player four behind", 8, 2, 32, 4, true},
      {"player directly behind", 8, 2, 32, 1, false},
      {"player five behind", 8, 2, 32, 5, false},
      {"place 7", 7, 2, 32, 2, false},
      {"tier 1", 8, 1, 32, 2, false},
      {"too few knocks", 8, 2, 31, 2, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> cars = race(6);
    plant8(k_game_mode, 0);
    // Car 1's ring behind it: cars 2, 3, ... with the player at the given
    // step.
    std::vector<uint32_t> chain = {cars[2], cars[3], cars[4], cars[5], cars[6]};
    if (r.player_behind > 0) chain.insert(chain.begin() + (r.player_behind - 1), cars[0]);
    uint32_t at = cars[1];
    for (uint32_t next : chain) {
      plant32(at + k_car_previous, next);
      at = next;
    }
    plant8(cars[1] + k_car_place, r.place);
    plant8(cars[1] + k_car_detail_tier, r.tier);
    plant8(cars[1] + k_car_knock_count, r.knocks);
    car_check_hemmed(cars[1]);
    EXPECT_EQ((peek16(cars[1] + k_car_rival_flags) & 0x0200) != 0, r.hemmed);
  }
}

// A leaving car in sight stays (and runs the retire check); out of sight
// it is removed and counted.
TEST_F(Rivals, ALeavingCarInSightStays) {
  for (const bool in_sight : {true, false}) {
    SCOPED_TRACE(in_sight);
    std::vector<uint32_t> cars = race(1);
    const uint32_t car = cars[1];
    plant32(car + k_car_flags, 0x41);
    plant16(car + k_car_body_pose, 3);
    plant8(k_cars_gone, 2);
    // The sight: zone 0 of the player car sees bit 0 of the car's sight row.
    plant32(k_sight_table_word, 0x2E8000);
    plant32(0x2E8000, 1);
    plant16(0x2E8004, 0);
    plant32(cars[0] + k_car_ground_polygon, 0);
    plant32(car + k_car_node_record, 0x2E8100);
    plant32(0x2E8100, in_sight ? 1 : 0);
    const uint32_t removed = rival_car_field_end(car);
    EXPECT_EQ(removed, in_sight ? 0u : 1u);
    EXPECT_EQ(peek32(car + k_car_flags) & 1, in_sight ? 1u : 0u);
    EXPECT_EQ(peek8(k_cars_gone), in_sight ? 2 : 3);
    EXPECT_EQ(peek32(car + k_car_state_routine),
              in_sight ? k_fn_rival_retire_start : k_fn_rival_car_field);
  }
}

// ---- retiring, waiting and stopped ---------------------------------------------------------

TEST_F(Rivals, PlaceMarksHoldThreeNodesOnTheLoop) {
  struct row {
    uint16_t node;
    std::vector<uint32_t> marked;
  } rows[] = {{0, {0, 1, 60}}, {60, {59, 60, 0}}, {30, {29, 30, 31}}, {600, {}}};
  std::vector<uint32_t> cars = race(1);
  for (const row& r : rows) {
    for (uint32_t i = 0; i < 512; i++) plant8(k_node_place_table + i, 0);
    plant16(cars[1] + k_car_path_node, r.node);
    car_mark_place(cars[1], 1);
    std::vector<uint32_t> marked;
    for (uint32_t i = 0; i < 512; i++) {
      if (peek8(k_node_place_table + i)) marked.push_back(i);
    }
    std::vector<uint32_t> expected = r.marked;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(marked, expected) << r.node;
  }
}

// The retire start keeps the weight, takes the exit path (or, without
// one, keeps its path) and marks the car retiring.
TEST_F(Rivals, RetireStartTakesTheExitPathWhenTheCourseHasOne) {
  for (const uint32_t exit : {0x2D0000u, 0xFFFFFFFFu}) {
    std::vector<uint32_t> cars = race(1);
    const uint32_t car = cars[1];
    const uint32_t path = peek32(car + k_car_lane_table);
    plant32(0x63E80 + 4 * peek8(k_course), exit);
    plant8(car + k_car_weight, 127);
    plant16(car + k_car_body_pose, 5);
    rival_retire_start(car);
    EXPECT_EQ(peek32(car + k_car_state_routine), k_fn_rival_retiring_field);
    EXPECT_EQ(peek8(car + k_car_saved_weight), 127);
    EXPECT_EQ(peek8(car + k_car_weight), 0);
    const bool has_exit = exit != 0xFFFFFFFF;
    EXPECT_EQ(peek16(car + k_car_rival_flags) & 0x0110, has_exit ? 0x0110 : 0x0010);
    EXPECT_EQ(peek32(car + k_car_lane_table), has_exit ? exit : path);
  }
}

// Two rivals reach their lane at one node: the first stops and holds the
// place, the second finds it taken and waits.
TEST_F(Rivals, TheSecondCarRetiringToANodeWaits) {
  std::vector<uint32_t> cars = race(2, 0);
  plant32(0x63E94 + 4 * peek8(k_course), 0x0000003C);  // stop range 0..60
  plant8(k_cars_gone, 0);
  for (uint32_t k : {1u, 2u}) {
    plant32(cars[k] + k_car_state_routine, k_fn_rival_retiring_field);
    plant16(cars[k] + k_car_rival_flags, 0x0410);
    plant16(cars[k] + k_car_path_node, 20);
  }
  rival_retiring_field(cars[1]);
  EXPECT_EQ(peek32(cars[1] + k_car_state_routine), k_fn_rival_stopped_field);
  EXPECT_EQ(peek16(cars[1] + k_car_rival_flags) & 0x0010, 0);  // inside the stop range
  EXPECT_EQ(peek32(cars[1] + k_car_flags) & 0x40, 0x40u);
  EXPECT_EQ(peek8(k_cars_gone), 1);
  EXPECT_EQ(peek8(k_node_place_table + 20), 1);
  plant16(cars[2] + k_car_rival_flags, 0x0410);
  rival_retiring_field(cars[2]);
  EXPECT_EQ(peek32(cars[2] + k_car_state_routine), k_fn_rival_waiting_field);
  EXPECT_EQ(peek8(k_cars_gone), 1);
}

// A waiting car starts on a motion bit, or with the spacing at 0 when
// its place is taken or it is behind the player; a start sets the spacing
// to 171 and takes the saved weight and the rejoin path.
TEST_F(Rivals, WaitingCarsStartBySpacingPlaceAndThePlayer) {
  struct row {
    const char* name;
    uint16_t flags, node;
    uint32_t spacing;
    bool taken, starts;
  } rows[] = {
      {"behind the player, spacing 0", 0x0110, 10, 0, false, true},
      {"behind the player, spacing running", 0x0110, 10, 5, false, false},
      {"ahead of the player", 0x0110, 40, 0, false, false},
      {"ahead, its place taken", 0x0110, 40, 0, true, true},
      {"a motion starts it at once", 0x0190, 40, 5, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> cars = race(1);
    const uint32_t car = cars[1];
    plant16(cars[0] + k_car_path_node, 30);
    plant32(car + k_car_state_routine, k_fn_rival_waiting_field);
    plant16(car + k_car_rival_flags, r.flags);
    plant16(car + k_car_path_node, r.node);
    plant8(car + k_car_saved_weight, 127);
    plant32(car + k_car_rejoin_path, peek32(car + k_car_lane_table));
    plant32(k_start_spacing, r.spacing);
    plant8(k_node_place_table + r.node, r.taken ? 1 : 0);
    rival_waiting_field(car);
    EXPECT_EQ(peek32(car + k_car_state_routine),
              r.starts ? k_fn_rival_car_field : k_fn_rival_waiting_field);
    EXPECT_EQ(peek32(k_start_spacing), r.starts ? 171u : r.spacing);
    EXPECT_EQ(peek8(car + k_car_weight), r.starts ? 127 : 0);
    EXPECT_EQ(peek16(car + k_car_rival_flags) & 0x0110, r.starts ? 0 : 0x0110);
  }
}

TEST_F(Rivals, TheFinishCutsEveryRivalsPace) {
  std::vector<uint32_t> cars = race(3);
  plant32(0x63940, kt_float_bits(0.5f));
  for (uint32_t i = 0; i < cars.size(); i++) {
    plant32(cars[i] + k_car_pace_factor, kt_float_bits(3.0f));
  }
  rivals_cut_pace();
  EXPECT_EQ(peek32(cars[0] + k_car_pace_factor), kt_float_bits(3.0f));
  for (uint32_t i = 1; i < cars.size(); i++) {
    EXPECT_EQ(peek32(cars[i] + k_car_pace_factor), kt_float_bits(1.5f)) << i;
  }
}

// The position check finds the first rival whose height is not a number,
// and looks only while its word is 1.
TEST_F(Rivals, ThePositionCheckFindsABrokenHeight) {
  std::vector<uint32_t> cars = race(4);
  EXPECT_EQ(rival_cars_find_nan(), 0u);
  plant32(cars[3] + k_car_y, 0x7FC00000);
  plant32(cars[4] + k_car_y, 0x7FC00000);
  EXPECT_EQ(rival_cars_find_nan(), cars[3]);
  // The player car is not a rival.
  plant32(cars[3] + k_car_y, 0);
  plant32(cars[4] + k_car_y, 0);
  plant32(cars[0] + k_car_y, 0x7FC00000);
  EXPECT_EQ(rival_cars_find_nan(), 0u);
  plant32(cars[2] + k_car_y, 0x7FC00000);
  plant32(k_rival_check_word, 0);
  rival_cars_nan_check(7);  // returns: the check is off
}

// ---- the whole field -----------------------------------------------------------------------

// 39 rivals with the real pace and drive round a ring of 120 nodes for
// 3,000 fields with the race order task, the player car standing at node
// 0: after every field the floats are finite, each distance is lap x L +
// node, the order and the ring hold each car once and the ring is one
// cycle; two runs leave the same guest memory.
std::vector<uint8_t> soak_run() {
  kt_test::reset_board();
  kt_test::freeze_registry();
  kt_test::program_window().install();
  constexpr uint32_t rivals = 39;
  constexpr uint32_t length = 120;
  const std::vector<uint32_t> cars = kt_test::rival_race(rivals, length, 3);
  for (uint32_t field = 0; field < 3000; field++) {
    kt_test::rival_race_field(cars, field);
    for (const uint32_t c : cars) {
      for (uint32_t f : {k_car_x, k_car_y, k_car_z, k_car_pace, k_car_lane_offset, k_car_pace_offset}) {
        if (!std::isfinite(kt_bits_float(peek32(c + f)))) {
          ADD_FAILURE() << "field " << field << " car " << c << " +" << f;
          return {};
        }
      }
      const int32_t distance = int8_t(peek8(c + k_car_lap)) * int32_t(length) + peek16(c + k_car_path_node);
      if (c != cars[0] && int32_t(peek32(c + k_car_race_distance)) != distance) {
        ADD_FAILURE() << "field " << field << " car " << c << " distance " << int32_t(peek32(c + k_car_race_distance)) << " lap " << int(peek8(c + k_car_lap)) << " node " << peek16(c + k_car_path_node) << " routine " << std::hex << peek32(c + k_car_state_routine);
        return {};
      }
    }
    std::set<uint32_t> order, ring, places;
    for (uint32_t i = 0; i < cars.size(); i++) {
      order.insert(peek32(k_race_order + 4 * i));
      ring.insert(peek32(k_race_ring + 4 * i));
      places.insert(peek8(cars[i] + k_car_place));
    }
    uint32_t at = cars[0];
    for (uint32_t k = 0; k < cars.size(); k++) at = peek32(at + k_car_previous);
    if (order.size() != cars.size() || ring.size() != cars.size() ||
        places.size() != cars.size() || *places.rbegin() != rivals || at != cars[0]) {
      ADD_FAILURE() << "field " << field << ": the order, the places or the ring";
      return {};
    }
  }
  // Every rival has gone round at least once.
  for (uint32_t i = 1; i < cars.size(); i++) {
    EXPECT_GT(int32_t(peek32(cars[i] + k_car_race_distance)), int32_t(length)) << i;
  }
  return std::vector<uint8_t>(kt_ram_base, kt_ram_base + k_ram_size);
}

TEST_F(Rivals, ThirtyNineRivalsRunThreeThousandFieldsTheSameTwice) {
  const std::vector<uint8_t> first = soak_run();
  ASSERT_FALSE(first.empty());
  const std::vector<uint8_t> second = soak_run();
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(first == second);
}

}  // namespace
