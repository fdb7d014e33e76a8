// The race order and the car ring: the places' one pass a field, the link
// places, the ring's bubble pass and turn, the ring links and indexes, the
// task's start and its two per-field steps, and a property run of eight
// cars over 2,000 fields.
#include "game/race/race_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "game/race/race_cars.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_cars = 0x200000;
constexpr uint32_t k_task = 0x2E0000;

uint32_t car(uint32_t i) { return k_cars + k_car_record_bytes * i; }

class RaceOrder : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
  }

  // n contiguous cars (the player car first), each at a race distance and
  // a path node, with a table holding them in the order given.
  static void plant_cars(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) car_record().u8(k_car_grid_slot, uint8_t(i)).plant(car(i));
    plant32(k_player_car, car(0));
    plant32(k_race_cars, n);
    plant32(k_rival_count, n - 1);
  }
  static void plant_table(uint32_t table, const std::vector<uint32_t>& cars_in_order) {
    for (uint32_t i = 0; i < cars_in_order.size(); i++) plant32(table + 4 * i, car(cars_in_order[i]));
  }
  // The cars of a table, as indexes.
  static std::vector<uint32_t> table_of(uint32_t table, uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; i++) out.push_back((peek32(table + 4 * i) - k_cars) / k_car_record_bytes);
    return out;
  }
};

// One bubble pass a field: a tie keeps the order, a car climbs one place a
// field and may fall several.
TEST_F(RaceOrder, PlacesMoveByOnePassAField) {
  struct row {
    const char* name;
    std::vector<int32_t> distances;  // of cars 0, 1, 2 in the order's entries 0, 1, 2
    std::vector<uint32_t> after_one, after_two;
  } rows[] = {
      {"equal distances keep their order", {100, 100, 100}, {0, 1, 2}, {0, 1, 2}},
      {"overtaking two takes two fields", {200, 150, 300}, {0, 2, 1}, {2, 0, 1}},
      {"the leader falls two places in one field", {50, 100, 90}, {1, 2, 0}, {1, 2, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plant_cars(3);
    for (uint32_t i = 0; i < 3; i++) plant32(car(i) + k_car_race_distance, uint32_t(r.distances[i]));
    plant_table(k_race_order, {0, 1, 2});
    race_order_places();
    EXPECT_EQ(table_of(k_race_order, 3), r.after_one);
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(peek8(car(r.after_one[i]) + k_car_place), i);
    race_order_places();
    EXPECT_EQ(table_of(k_race_order, 3), r.after_two);
  }
}

// Only the line-up's first unit with the link on numbers the linked
// players' cars (grid slots below the racer count) in race order.
TEST_F(RaceOrder, LinkPlacesOnlyOnTheLineUpsFirstUnit) {
  struct row {
    const char* name;
    uint8_t link, first, own;
    std::vector<uint8_t> link_places;  // cars 0 to 3 (slots 0 to 3), 9 untouched
  } rows[] = {
      {"the first unit numbers the players' cars", 1, 2, 2, {1, 9, 0, 9}},
      {"another unit leaves them", 1, 1, 2, {9, 9, 9, 9}},
      {"the link off leaves them", 0, 2, 2, {9, 9, 9, 9}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plant_cars(4);
    for (uint32_t i = 0; i < 4; i++) plant8(car(i) + k_car_link_place, 9);
    plant8(car(1) + k_car_grid_slot, 5);  // a rival's slot
    plant8(car(3) + k_car_grid_slot, 3);
    plant8(k_link_setting, r.link);
    plant8(k_link_racer_units, r.first);
    plant8(k_link_own, r.own);
    plant8(k_link_racers, 3);
    plant_table(k_race_order, {2, 1, 0, 3});
    race_order_link_places();
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek8(car(i) + k_car_link_place), r.link_places[i]) << i;
  }
}

// The ring's pass by path node: with more than four rivals a wrapped first
// car turns the ring (d = 1, 2 or 3 cars to the end, nodes compared as
// signed 16-bit against the tail node); with four or fewer the bubble pass
// carries the wrapped car to the end in one field.
TEST_F(RaceOrder, RingTurnsOrBubblesByTheTailNode) {
  struct row {
    const char* name;
    std::vector<uint16_t> nodes;  // of the ring's entries 0 to n - 1 (car i at entry i)
    std::vector<uint32_t> ring_after;
  } rows[] = {
      {"one leader crossed: d = 1", {2, 90, 80, 70, 60, 50}, {1, 2, 3, 4, 5, 0}},
      {"two crossed: d = 2", {2, 3, 80, 70, 60, 50}, {2, 3, 4, 5, 0, 1}},
      {"three crossed: d = 3", {2, 3, 4, 70, 60, 50}, {3, 4, 5, 0, 1, 2}},
      {"four crossed: still three a field", {1, 2, 3, 4, 60, 50}, {3, 4, 5, 0, 1, 2}},
      {"a node above 0x7FFF is below the tail", {2, 0x9000, 80, 70, 60, 50}, {2, 3, 4, 5, 0, 1}},
      {"no crossing: the bubble pass", {90, 80, 85, 70, 60, 50}, {0, 2, 1, 3, 4, 5}},
      {"four rivals: no turn, the wrapped car bubbles to the end", {2, 90, 80, 70, 50},
       {1, 2, 3, 4, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t n = uint32_t(r.nodes.size());
    plant_cars(n);
    for (uint32_t i = 0; i < n; i++) plant16(car(i) + k_car_path_node, r.nodes[i]);
    std::vector<uint32_t> start;
    for (uint32_t i = 0; i < n; i++) start.push_back(i);
    plant_table(k_race_ring, start);
    plant16(k_ring_tail_node, 50);
    race_order_ring();
    EXPECT_EQ(table_of(k_race_ring, n), r.ring_after);
    EXPECT_EQ(peek16(k_ring_tail_node), r.nodes[r.ring_after[n - 1]]);
  }
}

// Ring links: each car's ahead and behind neighbours round the ring, the
// index from the end (entry 0 sharing entry 1's: 3, 3, 2, 1, 0 for five).
TEST_F(RaceOrder, RingLinksAndIndexesOfFiveCars) {
  plant_cars(5);
  plant_table(k_race_ring, {4, 2, 0, 1, 3});
  race_ring_link();
  const std::vector<uint32_t> ring = {4, 2, 0, 1, 3};
  const uint16_t indexes[] = {3, 3, 2, 1, 0};
  for (uint32_t k = 0; k < 5; k++) {
    SCOPED_TRACE(k);
    const uint32_t c = car(ring[k]);
    EXPECT_EQ(peek32(c + k_car_next), car(ring[(k + 4) % 5]));
    EXPECT_EQ(peek32(c + k_car_previous), car(ring[(k + 1) % 5]));
    EXPECT_EQ(peek16(c + k_car_ring_index), indexes[k]);
  }
}

// The start fills both tables (the last record first, the player car last)
// after clearing the tables and the scratch, and hands the task its field
// step; the field step runs the collision pass (its contact words and the
// player car's follower-test byte show it) and the players-only step never.
TEST_F(RaceOrder, TaskStartAndTheTwoFieldSteps) {
  plant_cars(3);
  plant32(k_ring_turn_scratch + 60, 0x1234);
  plant32(k_race_order + 4 * 39, 0x5678);
  race_order_task_start(k_task);
  EXPECT_EQ(table_of(k_race_order, 3), (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(table_of(k_race_ring, 3), (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(peek32(k_ring_turn_scratch + 60), 0u);
  EXPECT_EQ(peek32(k_race_order + 4 * 39), 0u);
  EXPECT_EQ(peek32(k_task + k_task_routine_word), k_fn_race_order_task_field);

  constexpr uint32_t k_knock_side = 0x10DD14;
  plant8(k_knock_side, 0);
  race_order_task_players_only(k_task);
  EXPECT_EQ(peek8(k_knock_side), 0u);
  EXPECT_EQ(peek8(car(0) + k_car_follower_tests), 0u);
  race_order_task_field(k_task);
  EXPECT_EQ(peek8(k_knock_side), 255u);
  EXPECT_EQ(peek8(car(0) + k_car_follower_tests), 5u);
  EXPECT_EQ(peek8(car(0) + k_car_place), 2u);
}

// Eight cars stepping 0 to 6 nodes at random for 2,000 fields round a
// course of 60 nodes: after every field both tables hold each car once,
// the places are 0 to 7, and the ring links make one cycle.
TEST_F(RaceOrder, TablesStayPermutationsAndTheRingOneCycle) {
  constexpr uint32_t n = 8;
  constexpr uint32_t length = 60;
  plant_cars(n);
  plant32(k_course_length, length);
  race_order_init();
  std::mt19937 random(49);
  std::uniform_int_distribution<uint32_t> step(0, 6);
  for (uint32_t field = 0; field < 2000; field++) {
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t c = car(i);
      uint32_t node = peek16(c + k_car_path_node) + step(random);
      if (node >= length) {
        node -= length;
        plant8(c + k_car_lap, uint8_t(peek8(c + k_car_lap) + 1));
      }
      plant16(c + k_car_path_node, uint16_t(node));
      car_set_distance(c);
    }
    race_order_update();
    const std::vector<uint32_t> order = table_of(k_race_order, n);
    const std::vector<uint32_t> ring = table_of(k_race_ring, n);
    ASSERT_EQ(std::set<uint32_t>(order.begin(), order.end()).size(), n) << field;
    ASSERT_EQ(std::set<uint32_t>(ring.begin(), ring.end()).size(), n) << field;
    ASSERT_LT(*std::max_element(order.begin(), order.end()), n) << field;
    ASSERT_LT(*std::max_element(ring.begin(), ring.end()), n) << field;
    std::set<uint32_t> places;
    for (uint32_t i = 0; i < n; i++) places.insert(peek8(car(i) + k_car_place));
    ASSERT_EQ(places, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7})) << field;
    uint32_t at = car(0);
    std::set<uint32_t> seen;
    for (uint32_t k = 0; k < n; k++) {
      seen.insert(at);
      ASSERT_EQ(peek32(peek32(at + k_car_next) + k_car_previous), at) << field;
      at = peek32(at + k_car_previous);
    }
    ASSERT_EQ(at, car(0)) << field;
    ASSERT_EQ(seen.size(), n) << field;
  }
}

}  // namespace
