// The car collision pass: the window set-up and its table choice, the
// marks, the gather along the race order (and its 16-slot bound), the
// follower counts, the pass with one car, the link's contact-off and parked
// units, and a soak of 17 cars on a ring course moved by a scripted motion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/cars/collide_pair.h"
#include "game/cars/collide_pass.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_cars = 0x200000;
constexpr uint32_t k_task = 0x2E0000;
constexpr uint32_t k_corners = 0x2D0000;  // model 0's box corners
constexpr uint32_t k_rows = 0x62F64;
constexpr uint32_t k_small_table = 0x62FE4;
constexpr uint32_t k_large_table = 0x63064;
constexpr uint32_t k_order_row = 0x10526D;
constexpr uint32_t k_cleared = 0x105260;
constexpr uint32_t k_knock_side = 0x10DD14;
constexpr uint32_t k_knock_car = 0x10DD18;
constexpr uint32_t k_knock_speed = 0x10DD1C;
constexpr uint32_t k_count_word = 0x104018;
constexpr uint32_t k_player_word = 0x1045A0;
constexpr uint32_t k_racers = 0x10F027;
constexpr uint32_t k_nodes_word = 0x104F34;
constexpr uint32_t k_linked_routine = 0x1AAD0;
constexpr float k_reach2 = 400.0f;

uint32_t car(uint32_t i) { return k_cars + k_car_record_bytes * i; }
double peek_f(uint32_t a) { return kt_bits_float(peek32(a)); }
void plant_f(uint32_t a, float v) { plant32(a, kt_float_bits(v)); }

// ---- the link's answers ------------------------------------------------------------------

struct fake_link {
  int off = 0;
  int parked_any = 0;
  std::array<int, 8> parked_unit{};
  int off_calls = 0, parked0_calls = 0, skipped_calls = 0;
};
fake_link g_fake;

int fake_off() {
  g_fake.off_calls++;
  return g_fake.off;
}
int fake_parked(int unit) {
  if (unit == 0) {
    g_fake.parked0_calls++;
    return g_fake.parked_any;
  }
  return unit < int(g_fake.parked_unit.size()) ? g_fake.parked_unit[unit] : 0;
}
void fake_skipped() { g_fake.skipped_calls++; }
constexpr collide_link_calls k_fake_calls = {fake_off, fake_parked, fake_skipped};

// ---- the fixture ---------------------------------------------------------------------------

// The window rows: for count c below 15, b = max(1, c / 2) cars before the
// player and a = c - 1 - b after (at least 0); row 15: 7 after, 8 before (16
// cars). Pair-order row 0 of the small table takes the slots in order, the
// large table's row 0 backwards; row 1 of both takes slot 0 only. Also the
// reach and height limits, the camera view and one box corner table: 2
// wide and 4 long.
void plant_tables() {
  plant_f(k_collide_reach2_k, k_reach2);
  plant_f(k_collide_height_limit_k, 10.0f);
  plant32(k_collide_view_word, 1);
  plant8(k_box_corner_offsets, 0);
  plant32(k_box_corner_tables, k_corners);
  const float corner[4][3] = {{-1, 0, -2}, {1, 0, -2}, {-1, 0, 2}, {1, 0, 2}};
  for (uint32_t i = 0; i < 4; i++) {
    for (uint32_t a = 0; a < 3; a++) plant_f(k_corners + 12 * i + 4 * a, corner[i][a]);
  }
  for (uint32_t c = 0; c < 16; c++) {
    uint32_t b = std::max<uint32_t>(1, c / 2), a = c > b + 1 ? c - 1 - b : 0;
    if (c == 15) a = 7, b = 8;
    plant32(k_rows + 8 * c, a);
    plant32(k_rows + 8 * c + 4, b);
  }
}
void plant_order(uint32_t table, uint32_t row, uint32_t b, const std::vector<uint32_t>& slots) {
  for (uint32_t k = 0; k < slots.size(); k++) {
    plant16(table + 32 * row + 2 * k, uint16_t(int16_t(int32_t(slots[k]) - int32_t(b))));
  }
}

// Every car: active, testing its followers, weight 127, grid slot i, box
// 2 wide and 4 long, standing still; links made by link_ring.
void plant_car(uint32_t i, float x, float z, uint16_t node, uint16_t yaw = 0) {
  kt_test::car_record r;
  r.u32(k_car_flags, k_car_flag_active).u8(k_car_grid_slot, uint8_t(i));
  r.f32(k_car_x, x).f32(k_car_z, z).u16(k_car_path_node, node).u16(k_car_yaw, uint16_t(yaw));
  r.u16(k_car_travel_dir, yaw).u8(k_car_follower_tests, 1).u8(k_car_weight, 127);
  r.plant(car(i));
}
// The race order over cars 0..n-1 in that order (+196 ahead, +200 behind).
void link_ring(uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    plant32(car(i) + k_car_next, car((i + 1) % n));
    plant32(car(i) + k_car_previous, car((i + n - 1) % n));
  }
}

class CollidePass : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    collide_pass_reset();
    collide_pair_reset();
    g_fake = {};
    collide_pass_set_link_for_test(&k_fake_calls);
    plant_tables();
    plant32(k_nodes_word, 64);
    plant32(k_player_word, car(0));
    plant8(k_racer_index, 0);
  }
  void TearDown() override { collide_pass_reset(); }

  // n cars in a line along x, spaced dx apart, on one node, player car 0.
  void line_of_cars(uint32_t n, float dx) {
    for (uint32_t i = 0; i < n; i++) plant_car(i, dx * float(i), 0, 10);
    link_ring(n);
    plant32(k_count_word, n);
    collide_window_init(k_task);
  }
};

// ---- set-up, marks, gather, counts -------------------------------------------------------

TEST_F(CollidePass, WindowInitTakesTheRowAndTheTableByCarCount) {
  struct row_case {
    int32_t count;
    uint32_t row, table;
  };
  const row_case cases[] = {{-3, 0, 0x62FE2},  {0, 0, 0x62FE2},   {5, 5, 0x62FE2},
                            {15, 15, 0x62FE2}, {16, 15, 0x63062}, {40, 15, 0x63062}};
  for (const row_case& c : cases) {
    plant32(k_count_word, uint32_t(c.count));
    plant32(k_rows + 8 * c.row, 3 + c.row);      // a
    plant32(k_rows + 8 * c.row + 4, 1 + c.row);  // b
    collide_window_init(k_task);
    EXPECT_EQ(peek32(k_task + 120), c.table) << c.count;
    EXPECT_EQ(peek32(k_task + 124), (3 + c.row) + (1 + c.row) + 1) << c.count;
    EXPECT_EQ(peek32(k_task + 128), 0u - (1 + c.row)) << c.count;
    EXPECT_EQ(peek32(k_task + 132), 1 + c.row) << c.count;
  }
}

TEST_F(CollidePass, ClearMarksTouchesTheCountedCarsOnly) {
  for (uint32_t i = 0; i < 4; i++) {
    plant_car(i, 0, 0, 0);
    plant32(car(i) + k_car_flags, 0xFFFFFFFF);
    plant8(car(i) + k_car_window_offset, 3);
    plant8(car(i) + k_car_contact_side, 1);
  }
  plant32(k_count_word, 3);
  collide_clear_cars();
  EXPECT_EQ(peek8(car(0) + k_car_follower_tests), 5);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(peek32(car(i) + k_car_flags), 0xFFFFFFFF & ~0x38100020u) << i;
    EXPECT_EQ(peek8(car(i) + k_car_window_offset), 127) << i;
    EXPECT_EQ(peek8(car(i) + k_car_contact_side), 255) << i;
  }
  EXPECT_EQ(peek32(car(3) + k_car_flags), 0xFFFFFFFF);
  EXPECT_EQ(peek8(car(3) + k_car_window_offset), 3);
}

// The count word is guest RAM a save state can set to anything: the clear
// stops at the most cars guest RAM can hold records for instead of taking
// seconds. A stride of 0 keeps every step on the player's record.
TEST_F(CollidePass, ClearEndsWhateverTheCountWordSays) {
  for (uint32_t count : {0x7FFFFFFFu, 0x12345678u}) {
    SCOPED_TRACE(count);
    plant_car(0, 0, 0, 0);
    plant32(car(0) + k_car_stride, 0);
    plant32(car(0) + k_car_flags, 0xFFFFFFFF);
    plant8(car(0) + k_car_window_offset, 3);
    plant32(car(1) + k_car_flags, 0xFFFFFFFF);
    plant32(k_player_word, car(0));
    plant32(k_count_word, count);
    collide_clear_cars();
    EXPECT_EQ(peek32(car(0) + k_car_flags), 0xFFFFFFFF & ~0x38100020u);
    EXPECT_EQ(peek8(car(0) + k_car_window_offset), 127);
    EXPECT_EQ(peek32(car(1) + k_car_flags), 0xFFFFFFFF);
  }
}

TEST_F(CollidePass, GatherWalksBackThenForwardAndUnwrapsNodesRoundThePlayer) {
  // 20 cars in race order, the player car 10; nodes from 90 round to 20 on
  // a course of 100 nodes: the player at node 4 puts the centre at 54.
  const uint32_t n_cars = 20;
  const uint16_t nodes[n_cars] = {90, 92, 93, 95, 96, 97, 98, 99, 99, 0,
                                  4,  5,  6,  8,  9,  10, 12, 14, 17, 20};
  for (uint32_t i = 0; i < n_cars; i++) plant_car(i, 0, 0, nodes[i]);
  link_ring(n_cars);
  plant32(k_player_word, car(10));
  plant32(k_nodes_word, 100);
  plant32(k_count_word, n_cars);
  collide_window_init(k_task);  // row 15: 8 before, 7 after
  collide_gather_window(k_task);
  for (uint32_t k = 0; k < 16; k++) {
    const uint32_t c = car(2 + k);
    EXPECT_EQ(peek32(k_task + 56 + 4 * k), c) << k;
    EXPECT_EQ(int8_t(peek8(c + k_car_window_offset)), int32_t(k) - 8) << k;
    const uint16_t node = nodes[2 + k];
    EXPECT_EQ(peek16(c + k_car_unwrapped_node), node < 54 ? node + 100 : node) << k;
  }
  EXPECT_EQ(peek8(car(1) + k_car_window_offset), 0) << "outside the window: untouched";
  EXPECT_EQ(peek8(car(18) + k_car_window_offset), 0);
}

TEST_F(CollidePass, GatherStopsAtSixteenSlotsOnAShortCyclicRing) {
  // A window row asking for 20 cars over a ring of 3: the slots fill with
  // the ring's cars in turn and the words past the window stay.
  for (uint32_t i = 0; i < 3; i++) plant_car(i, 0, 0, 5);
  link_ring(3);
  plant32(k_task + 120, 0x62FE2);
  plant32(k_task + 124, 20);
  plant32(k_task + 132, 4);
  plant32(k_task + 136, 0xABCDEF01);
  collide_gather_window(k_task);
  for (uint32_t k = 0; k < 16; k++) {
    EXPECT_EQ(peek32(k_task + 56 + 4 * k), car((k + 3 - 4 % 3) % 3)) << k;
  }
  EXPECT_EQ(peek32(k_task + 120), 0x62FE2u);
  EXPECT_EQ(peek32(k_task + 124), 20u);
  EXPECT_EQ(peek32(k_task + 136), 0xABCDEF01u);
  collide_count_near(k_task);  // visits at most 32 cars, and ends
}

TEST_F(CollidePass, ABrokenRaceOrderLeavesTheRestOfTheWindowEmpty) {
  // Car 2's link ahead is 0: the window keeps cars 0-2, its last slot
  // empties, and nothing is written at the low addresses a car at 0 would
  // have.
  for (uint32_t i = 0; i < 4; i++) plant_car(i, 10.0f * float(i), 0, 10);
  link_ring(4);
  plant32(car(2) + k_car_next, 0);
  plant8(k_car_window_offset, 0x5A);
  plant16(k_car_unwrapped_node, 0x5A5A);
  plant32(k_count_word, 4);
  plant32(k_task + 120, 0x62FE2);
  plant32(k_task + 124, 4);
  plant32(k_task + 132, 0);
  plant32(k_task + 56 + 12, 0x1234);
  plant_order(k_small_table, 0, 0, {0, 1, 2, 3});
  kt_test::capture_log_begin();
  cars_collide_pass(k_task);
  const std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("link of 0"), std::string::npos) << log;
  for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(peek32(k_task + 56 + 4 * k), car(k)) << k;
  EXPECT_EQ(peek32(k_task + 56 + 12), 0u);
  EXPECT_EQ(peek8(k_car_window_offset), 0x5A);
  EXPECT_EQ(peek16(k_car_unwrapped_node), 0x5A5A);
}

TEST_F(CollidePass, FollowerCountsRunOverEqualAndNextNodes) {
  // The window's cars by slot, their unwrapped nodes, and the counts
  // expected; two cars behind the window (ring of 8) keep 0x7777 when the
  // run stops early.
  struct count_case {
    const char* name;
    std::vector<uint16_t> nodes;
    std::vector<uint16_t> counts;
    bool outside_untouched;
  };
  const count_case cases[] = {
      {"runs", {10, 10, 11, 11, 11, 13}, {4, 3, 2, 1, 0, 0}, false},
      {"gaps", {3, 5, 6, 6, 8, 9}, {0, 2, 1, 0, 1, 0}, false},
      {"one node stops at n", {7, 7, 7, 7}, {3, 2, 1, 0}, true},
  };
  for (const count_case& c : cases) {
    const uint32_t n = uint32_t(c.nodes.size());
    for (uint32_t i = 0; i < 8; i++) plant_car(i, 0, 0, 0);
    link_ring(8);
    // Cars 2..2+n-1 are the window; the rest lie below its first node.
    for (uint32_t i = 0; i < 8; i++) {
      const bool in = i >= 2 && i < 2 + n;
      plant16(car(i) + k_car_unwrapped_node, in ? c.nodes[i - 2] : uint16_t(100 + i));
      plant16(car(i) + k_car_follower_count, 0x7777);
      if (in) plant32(k_task + 56 + 4 * (i - 2), car(i));
    }
    plant32(k_task + 124, n);
    collide_count_near(k_task);
    for (uint32_t k = 0; k < n; k++) {
      EXPECT_EQ(peek16(car(2 + k) + k_car_follower_count), c.counts[k]) << c.name << " " << k;
    }
    if (c.outside_untouched) {
      EXPECT_EQ(peek16(car(1) + k_car_follower_count), 0x7777) << c.name;
    } else {
      EXPECT_EQ(peek16(car(1) + k_car_follower_count), 0) << c.name;
    }
  }
}

// ---- the pass ------------------------------------------------------------------------------

TEST_F(CollidePass, OneCarResetsTheHardestKnockAndStops) {
  plant_car(0, 0, 0, 10);
  plant8(car(0) + k_car_window_offset, 3);
  plant32(k_count_word, 1);
  plant8(k_knock_side, 2);
  plant32(k_knock_car, 0x1234);
  plant_f(k_knock_speed, 9.0f);
  plant32(k_cleared, 77);
  cars_collide_pass(k_task);
  EXPECT_EQ(peek8(k_knock_side), 255);
  EXPECT_EQ(peek32(k_knock_car), car(0));
  EXPECT_EQ(peek32(k_knock_speed), 0u);
  EXPECT_EQ(peek32(k_cleared), 0u);
  EXPECT_EQ(peek8(car(0) + k_car_window_offset), 3) << "no marks cleared";
  EXPECT_EQ(peek8(car(0) + k_car_follower_tests), 1);
  EXPECT_EQ(g_fake.off_calls, 0);
}

TEST_F(CollidePass, CloseCarsSideBySideArePushedApart) {
  line_of_cars(2, 1.5f);  // boxes 2 wide overlap by half a unit
  plant_order(k_small_table, 0, peek32(k_task + 132), {0, 1});
  cars_collide_pass(k_task);
  EXPECT_EQ(collide_pass_last().close_pairs, 1u);
  EXPECT_EQ(collide_pass_last().contacts, 1u);
  EXPECT_LT(peek_f(car(0) + k_car_x), 0.0);
  EXPECT_GT(peek_f(car(1) + k_car_x), 1.5);
  EXPECT_EQ(g_fake.off_calls, 1);
  EXPECT_EQ(g_fake.parked0_calls, 1);
  EXPECT_EQ(g_fake.skipped_calls, 0);
}

TEST_F(CollidePass, ContactOffLetsOnlyLinkSidePairsPassThrough) {
  // Four pairs far apart, each of two overlapping cars; window of 8 in
  // race order 0..7; the player is car 0. With contact off in a linked race
  // the player with a linked car and two linked cars pass through; a linked
  // car with a computer car and two computer cars collide.
  struct pair_case {
    uint32_t routine_a, routine_b;
    bool skipped;
  };
  const pair_case pairs[4] = {{0, k_linked_routine, true},
                              {k_linked_routine, k_linked_routine, true},
                              {k_linked_routine, 0x1C714, false},
                              {0, 0x1C714, false}};
  struct link_case {
    int off;
    uint8_t racers;
    int skips;
  };
  const link_case links[] = {{1, 2, 2}, {1, 1, 0}, {0, 2, 0}};
  for (const link_case& l : links) {
    for (uint32_t p = 0; p < 4; p++) {
      plant_car(2 * p, 100.0f * float(p), 0, uint16_t(10 + 2 * p));
      plant_car(2 * p + 1, 100.0f * float(p) + 1.5f, 0, uint16_t(10 + 2 * p));
      const bool player_pair = p == 0;
      if (!player_pair) plant32(car(2 * p) + k_car_state_routine, pairs[p].routine_a);
      plant32(car(2 * p + 1) + k_car_state_routine, pairs[p].routine_b);
    }
    link_ring(8);
    plant32(k_count_word, 8);
    collide_window_init(k_task);  // 4 before, 3 after: the whole ring
    const uint32_t b = peek32(k_task + 132);
    plant_order(k_small_table, 0, b, {0, 1, 2, 3, 4, 5, 6, 7});
    g_fake = {};
    g_fake.off = l.off;
    plant8(k_racers, l.racers);
    cars_collide_pass(k_task);
    EXPECT_EQ(collide_pass_last().close_pairs, 4u) << l.off << " " << int(l.racers);
    EXPECT_EQ(g_fake.off_calls, 4) << "once a close pair";
    EXPECT_EQ(g_fake.parked0_calls, 4);
    EXPECT_EQ(g_fake.skipped_calls, l.skips);
    EXPECT_EQ(collide_pass_last().skipped, uint32_t(l.skips));
    for (uint32_t p = 0; p < 4; p++) {
      const bool skipped = l.skips != 0 && pairs[p].skipped;
      const double gap = peek_f(car(2 * p + 1) + k_car_x) - peek_f(car(2 * p) + k_car_x);
      if (skipped) {
        EXPECT_EQ(gap, 1.5) << "pair " << p << " passes through";
      } else {
        EXPECT_GT(gap, 1.5) << "pair " << p << " collides";
      }
    }
  }
}

TEST_F(CollidePass, ParkedUnitsCarsAreSkipped) {
  // Linked cars of units 2 and 3 (+155 = unit - 1), each overlapping a
  // computer car; only unit 2 is parked.
  plant_car(0, -500, 0, 2);  // the player, alone
  plant_car(1, 0, 0, 10);
  plant_car(2, 1.5f, 0, 10);
  plant_car(3, 200, 0, 14);
  plant_car(4, 201.5f, 0, 14);
  plant32(car(1) + k_car_state_routine, k_linked_routine);
  plant8(car(1) + k_car_link_unit, 1);
  plant32(car(4) + k_car_state_routine, k_linked_routine);
  plant8(car(4) + k_car_link_unit, 2);
  link_ring(5);
  plant32(k_count_word, 5);
  collide_window_init(k_task);
  plant_order(k_small_table, 0, peek32(k_task + 132), {0, 1, 2, 3, 4});
  plant8(k_racers, 3);
  g_fake.parked_any = 1;
  g_fake.parked_unit[2] = 1;
  cars_collide_pass(k_task);
  EXPECT_EQ(collide_pass_last().close_pairs, 2u);
  EXPECT_EQ(g_fake.skipped_calls, 1);
  EXPECT_EQ(peek_f(car(2) + k_car_x) - peek_f(car(1) + k_car_x), 1.5) << "unit 2 parked";
  EXPECT_GT(peek_f(car(4) + k_car_x) - peek_f(car(3) + k_car_x), 1.5) << "unit 3 racing";
}

TEST_F(CollidePass, PairOrderTableByCarCountAndRow) {
  // Two overlapping pairs; the watch records the order the pass meets them
  // in. Small table row 0 ascending, large table row 0 descending, row 1 of
  // either takes slot 0 alone.
  static std::vector<uint32_t> seen;
  collide_pass_set_watch_for_test([](uint32_t, uint32_t first, uint32_t, bool pushed) {
    if (!pushed) seen.push_back(first);
  });
  struct order_case {
    uint32_t count;
    uint8_t row;
    std::vector<uint32_t> first_cars;  // car indexes
  };
  const order_case cases[] = {{15, 0, {9, 1}}, {16, 0, {1, 9}}, {15, 1, {}}, {16, 1, {}}};
  for (const order_case& c : cases) {
    for (uint32_t i = 0; i < c.count; i++) plant_car(i, 30.0f * float(i), 0, uint16_t(2 * i));
    plant_car(2, 30.0f + 1.5f, 0, 2);
    plant_car(10, 270.0f + 1.5f, 0, 18);
    link_ring(c.count);
    plant32(k_count_word, c.count);
    collide_window_init(k_task);  // row 15: b = 8, 16 slots, the player at slot 8
    // The window starts 8 cars behind the player (car 0): slot s holds car
    // (s - 8) mod count.
    const uint32_t b = peek32(k_task + 132);
    auto slot_of = [&](uint32_t i) { return (i + b) % c.count; };
    std::vector<uint32_t> up, down;
    for (uint32_t k = 0; k < 16; k++) up.push_back(k), down.push_back(15 - k);
    plant_order(k_small_table, 0, b, up);
    plant_order(k_large_table, 0, b, down);
    plant_order(k_small_table, 1, b, std::vector<uint32_t>(16, slot_of(0)));
    plant_order(k_large_table, 1, b, std::vector<uint32_t>(16, slot_of(0)));
    plant8(k_order_row, c.row);
    seen.clear();
    cars_collide_pass(k_task);
    std::vector<uint32_t> want;
    for (uint32_t i : c.first_cars) want.push_back(car(i));
    EXPECT_EQ(seen, want) << c.count << " row " << int(c.row);
  }
}

// ---- the soak ------------------------------------------------------------------------------

// 17 cars (the player car 0 and 16 others) on a ring course of 64 nodes,
// moved by a scripted motion (the path cars' own field is not run): each
// car goes round at its own pace, some drifting across the lanes, and the
// race order is re-sorted by angle every field before the pass.
constexpr uint32_t k_soak_cars = 17;
constexpr uint32_t k_soak_fields = 600;
constexpr double k_pi = 3.14159265358979323846;
constexpr double k_radius = 300.0;

struct soak_contact {
  uint32_t a, b;
  double ax, az, bx, bz, px, pz;
  uint8_t wa, wb;
};
std::vector<soak_contact> g_open;
uint32_t g_contacts = 0;
uint32_t g_bad_push = 0;

void soak_watch(uint32_t task, uint32_t, uint32_t, bool pushed) {
  const uint32_t rec = (peek8(task + 52) & 0x80) ? task + 144 : task + 176;
  const uint32_t a = peek32(rec), b = peek32(rec + 4);
  if (!pushed) {
    g_open.push_back({a, b, peek_f(a + k_car_x), peek_f(a + k_car_z), peek_f(b + k_car_x),
                      peek_f(b + k_car_z), peek_f(rec + 24), peek_f(rec + 28),
                      peek8(a + k_car_weight), peek8(b + k_car_weight)});
    return;
  }
  const soak_contact c = g_open.back();
  g_open.pop_back();
  g_contacts++;
  const double dax = peek_f(a + k_car_x) - c.ax, daz = peek_f(a + k_car_z) - c.az;
  const double dbx = peek_f(b + k_car_x) - c.bx, dbz = peek_f(b + k_car_z) - c.bz;
  const double p2 = c.px * c.px + c.pz * c.pz;
  if (p2 == 0) return;
  // Along the push: A back, B forward, together 2H |push| (H = 0.5), each
  // share in the ratio of the other car's weight.
  const double along_a = -(dax * c.px + daz * c.pz) / std::sqrt(p2);
  const double along_b = (dbx * c.px + dbz * c.pz) / std::sqrt(p2);
  const double tol = 1e-3 * std::sqrt(p2) + 1e-4;
  const bool ok = along_a >= -tol && along_b >= -tol &&
                  std::fabs(along_a + along_b - std::sqrt(p2)) <= tol &&
                  std::fabs(along_a * c.wa - along_b * c.wb) <= tol * 255;
  if (!ok) g_bad_push++;
}

struct soak_result {
  std::vector<uint32_t> memory;
  uint32_t contacts;
  uint32_t bad_push;
  uint32_t not_finite;
};

soak_result run_soak() {
  kt_test::reset_board();
  kt_test::program_window().install();
  kt_test::course_builder::ring(64, float(k_radius), 12, 0).plant();
  collide_pass_reset();
  collide_pair_reset();
  plant_tables();
  std::vector<uint32_t> order;
  for (uint32_t k = 0; k < 16; k++) order.push_back(k);
  for (uint32_t row = 0; row < 4; row++) {
    std::vector<uint32_t> rotated;
    for (uint32_t k = 0; k < 16; k++) rotated.push_back((k + 5 * row) % 16);
    plant_order(k_large_table, row, 8, rotated);
  }
  plant32(k_player_word, car(0));
  plant32(k_count_word, k_soak_cars);
  plant8(k_racer_index, 0);
  collide_window_init(k_task);
  collide_pass_set_watch_for_test(soak_watch);
  g_open.clear();
  g_contacts = 0;
  g_bad_push = 0;

  // Cars bunched over a sixth of the ring on four lanes, paces 1 to 1.4
  // units a field; every third car drifts across the lanes.
  const double lanes[4] = {-6, -2, 2, 6};
  for (uint32_t i = 0; i < k_soak_cars; i++) {
    const double angle = 2 * k_pi * (1.0 / 6.0) * double(i) / k_soak_cars;
    const double r = k_radius + lanes[i % 4];
    plant_car(i, float(r * std::cos(angle)), float(-r * std::sin(angle)), 0);
    plant_f(car(i) + k_car_pace, float(1.0 + 0.1 * (i % 5)));
    plant8(car(i) + k_car_weight, uint8_t(64 + 10 * i));
  }
  uint32_t not_finite = 0;
  for (uint32_t field = 0; field < k_soak_fields; field++) {
    plant8(k_order_row, uint8_t(field & 3));
    // Move each car along the ring by its pace; the drifters across.
    std::vector<std::pair<double, uint32_t>> by_angle;
    for (uint32_t i = 0; i < k_soak_cars; i++) {
      const uint32_t c = car(i);
      double x = peek_f(c + k_car_x), z = peek_f(c + k_car_z);
      double angle = std::atan2(-z, x);
      if (angle < 0) angle += 2 * k_pi;
      double r = std::sqrt(x * x + z * z);
      const double pace = std::max(0.2, peek_f(c + k_car_pace));
      angle += pace / r;
      if (i % 3 == 1) r += 0.08 * ((field / 150 + i) % 2 ? 1 : -1);
      r += 0.01 * (k_radius + lanes[i % 4] - r);
      x = r * std::cos(angle);
      z = -r * std::sin(angle);
      plant_f(c + k_car_x, float(x));
      plant_f(c + k_car_z, float(z));
      const uint16_t yaw = uint16_t(std::lround(angle / (2 * k_pi) * 65536.0) & 0xFFFF);
      plant16(c + k_car_yaw, yaw);
      plant16(c + k_car_travel_dir, yaw);
      plant32(c + k_car_flags, peek32(c + k_car_flags) & ~k_car_flag_rotation_valid);
      plant16(c + k_car_path_node, uint16_t(uint32_t(angle / (2 * k_pi) * 64) % 64));
      by_angle.push_back({angle, i});
    }
    std::sort(by_angle.begin(), by_angle.end());
    for (uint32_t k = 0; k < k_soak_cars; k++) {
      const uint32_t c = car(by_angle[k].second);
      plant32(c + k_car_next, car(by_angle[(k + 1) % k_soak_cars].second));
      plant32(c + k_car_previous, car(by_angle[(k + k_soak_cars - 1) % k_soak_cars].second));
    }
    cars_collide_pass(k_task);
    for (uint32_t i = 0; i < k_soak_cars; i++) {
      const uint32_t c = car(i);
      const uint32_t floats[] = {k_car_x,  k_car_y,  k_car_z, k_car_pace,
                                 k_car_vx, k_car_vy, k_car_vz};
      for (uint32_t off : floats) not_finite += !std::isfinite(peek_f(c + off));
      for (uint32_t w = 0; w < 12; w++)
        not_finite += !std::isfinite(peek_f(c + k_car_world_points + 4 * w));
    }
    not_finite += !std::isfinite(peek_f(k_knock_speed));
    for (uint32_t rec : {k_task + 144, k_task + 176}) {
      not_finite += !std::isfinite(peek_f(rec + 24)) + !std::isfinite(peek_f(rec + 28));
    }
  }
  collide_pass_set_watch_for_test(nullptr);
  soak_result out{{}, g_contacts, g_bad_push, not_finite};
  for (uint32_t a = 0x100000; a < 0x110000; a += 4) out.memory.push_back(peek32(a));
  for (uint32_t a = k_cars; a < car(k_soak_cars); a += 4) out.memory.push_back(peek32(a));
  for (uint32_t a = k_task; a < k_task + 256; a += 4) out.memory.push_back(peek32(a));
  return out;
}

TEST_F(CollidePass, SoakOnTheRingStaysFinitePushesApartAndRepeats) {
  const soak_result first = run_soak();
  EXPECT_EQ(first.not_finite, 0u);
  EXPECT_GT(first.contacts, 20u) << "the motion brings cars into contact";
  EXPECT_EQ(first.bad_push, 0u) << "of " << first.contacts << " contacts";
  const soak_result second = run_soak();
  EXPECT_EQ(second.contacts, first.contacts);
  EXPECT_TRUE(first.memory == second.memory) << "two runs leave the same guest memory";
}

}  // namespace
