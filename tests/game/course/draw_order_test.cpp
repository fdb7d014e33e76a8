// The rivals' draw order: the tiers by depth and side, the sight test and
// its bypass, the counts and cost by level, one bubble pass, the list's
// start; the budget fitting's sweeps, its linked rule and its end when
// nothing can move; the player car's sight zone.
#include "game/course/draw_order.h"

#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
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

constexpr uint32_t k_player = 0x200000;
constexpr uint32_t k_rivals = 0x201000;  // records of 0x400 bytes
constexpr uint32_t k_rival_bytes = 0x400;
// The table of steps that a car's cost is summed from, one word per detail level, reached through
// the row of k_model.
constexpr uint32_t k_cost_row = 0x230000;
constexpr uint32_t k_sight_table = 0x231000;
constexpr uint32_t k_seen_row = 0x232000;    // bit 0 set: in sight
constexpr uint32_t k_unseen_row = 0x232010;  // all clear
constexpr uint8_t k_model = 3;

uint32_t rival(uint32_t n) { return k_rivals + k_rival_bytes * n; }
void plant_f32(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

// Sets up one player, a camera and a single model's cost row, so that a rival's tier depends on
// what each test plants. The tests lay rivals and the order list into guest memory, run the
// update, then read tiers, counts and cost back from there.
class DrawOrder : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    plant32(k_player_car, k_player);
    car_record().plant(k_player);
    // The camera at the origin looking down -z: depth is -z.
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; i++) plant_f32(k_camera_matrix + 4 * i, identity[i]);
    // Cost steps 1, 0x10, 0x100, 0x1000, 0x10000 tell the levels apart.
    plant32(k_detail_cost_rows + k_detail_cost_row_stride * k_model, k_cost_row);
    // Each step has its own hex digit, so a total shows how many cars reach each level: one car at
    // level 3 costs 0x111, and a second at level 1 makes it 0x112.
    for (uint32_t k = 0; k < 5; k++) plant32(k_cost_row + 4 * k, 1u << (4 * k));
    // Zone 0 asks bit 0 of a record's sight row.
    plant32(k_sight_table_word, k_sight_table);
    // The table's first word is its number of zones; the halfwords with each zone's bit number
    // start at +4.
    plant32(k_sight_table, 32);
    plant32(k_seen_row, 1);
  }

  // Rival n at (x, y, -depth), active and in sight unless told.
  static void plant_rival(uint32_t n, float x, float y, float depth, uint32_t flags = k_car_flag_active,
                          uint32_t row = k_seen_row) {
    // The depth is negated because the camera looks down -z. The stride is the distance to the
    // next record, so it must match the spacing that rival() uses.
    car_record().u32(k_car_flags, flags).u8(k_car_model, k_model).u32(k_car_node_record, row)
        .f32(k_car_x, x).f32(k_car_y, y).f32(k_car_z, -depth).u32(k_car_stride, k_rival_bytes)
        .plant(rival(n));
  }
  // The order list as the given rivals, in order.
  static void plant_order(const std::vector<uint32_t>& rivals) {
    // The count is one byte, and an entry takes 8: the record's address, then its depth as a
    // halfword at +4. Only the address is planted, since the update works out the depth itself.
    plant8(k_draw_order_count, uint8_t(rivals.size()));
    for (uint32_t i = 0; i < rivals.size(); i++) plant32(k_draw_order + 8 * i, rival(rivals[i]));
  }
  // Index 0 holds level 1, so a car of tier t is counted at t - 1 and tier 0 has no place here.
  static std::vector<uint32_t> counts() {
    std::vector<uint32_t> c;
    for (uint32_t l = 0; l < 5; l++) c.push_back(peek8(k_detail_counts + l));
    return c;
  }
  // Put together from single bytes, the highest first: 0, 0, 0x17, 0x70 give 6000.
  static uint32_t cost() {
    uint32_t v = 0;
    for (uint32_t b = 0; b < 4; b++) v = (v << 8) | peek8(k_detail_cost + b);
    return v;
  }
};

// ---- tiers ------------------------------------------------------------------------------------

TEST_F(DrawOrder, TierByDepthAndSide) {
  // The rows sit on both sides of each limit. Straight ahead, 45 to 199 is tier 1, 35 to 44 tier
  // 2, 20 to 34 tier 3, 10 to 19 tier 4 and 3 to 9 tier 5; from 2 down to -1 it is tier 4 again.
  // Tier 0 means not drawn: 200 or farther, -2 or less, or 25 off to the side.
  const struct {
    float depth, x, y;
    bool last_step;  // the cost row's step to level 5 is not 0
    uint8_t tier;
  } cases[] = {
      {199, 0, 0, true, 1}, {200, 0, 0, true, 0}, {45, 0, 0, true, 1},  {44, 0, 0, true, 2},
      {35, 0, 0, true, 2},  {34, 0, 0, true, 3},  {20, 0, 0, true, 3},  {19, 0, 0, true, 4},
      {9, 0, 0, true, 5},   {9, 0, 0, false, 4},  {3, 0, 0, true, 5},   {2, 0, 0, true, 4},
      {-1, 0, 0, true, 4},  {-2, 0, 0, true, 0},  {10, 25, 0, true, 0}, {10, 24, 0, true, 4},
      {10, -25, 0, true, 0}, {10, 0, 25, true, 0}, {10, 0, -24, true, 4}, {44.4f, 0, 0, true, 2},
  };
  for (const auto& c : cases) {
    // A zero last step stands for a model without level 5, so a car at depth 9 gets tier 4
    // instead.
    plant32(k_cost_row + 16, c.last_step ? 0x10000 : 0);
    plant_rival(0, c.x, c.y, c.depth);
    plant_order({0});
    draw_order_update();
    EXPECT_EQ(peek8(rival(0) + k_car_draw_tier), c.tier) << c.depth << " " << c.x << " " << c.y;
    // The counts hold the car at its level alone; the cost is its steps.
    std::vector<uint32_t> want(5, 0);
    // A car pays for its own level and those below it: tier 3 gives counts 0, 0, 1, 0, 0 and cost
    // 0x111, while tier 0 leaves both at zero.
    uint32_t steps = 0;
    if (c.tier) want[c.tier - 1] = 1;
    for (uint32_t k = 0; k < c.tier; k++) steps += 1u << (4 * k);
    EXPECT_EQ(counts(), want) << c.depth;
    EXPECT_EQ(cost(), steps) << c.depth;
    // The depth is stored for a car of tier 0 too, as a signed halfword without its fraction: 44.4
    // becomes 44, which is why that row gets tier 2 and not tier 1.
    EXPECT_EQ(int16_t(peek16(k_draw_order + k_draw_order_depth)), int16_t(c.depth)) << c.depth;
  }
}

// Depth 30 straight ahead gives tier 3, so a 0 here comes from the sight test or the active flag.
// The bypass needs the flag on both the player and the rival; either one alone still leaves the
// row's bit to decide.
TEST_F(DrawOrder, SightActiveAndBypass) {
  const struct {
    const char* name;
    uint32_t player_flags, flags, row;
    uint8_t tier;
  } cases[] = {
      {"in sight", 0, k_car_flag_active, k_seen_row, 3},
      {"out of sight", 0, k_car_flag_active, k_unseen_row, 0},
      {"both bypass", k_car_flag_sight_bypass, k_car_flag_active | k_car_flag_sight_bypass, k_unseen_row, 3},
      {"player alone bypasses", k_car_flag_sight_bypass, k_car_flag_active, k_unseen_row, 0},
      {"rival alone bypasses", 0, k_car_flag_active | k_car_flag_sight_bypass, k_unseen_row, 0},
      {"not active", 0, 0, k_seen_row, 0},
  };
  for (const auto& c : cases) {
    plant32(k_player + k_car_flags, c.player_flags);
    plant_rival(0, 0, 0, 30, c.flags, c.row);
    plant_order({0});
    draw_order_update();
    EXPECT_EQ(peek8(rival(0) + k_car_draw_tier), c.tier) << c.name;
  }
}

TEST_F(DrawOrder, CountsByLevelAndTheMatrixBack) {
  // The first five depths fall one into each level, and 250 is too far to be counted or to cost
  // anything.
  const float depths[] = {100, 40, 30, 10, 5, 250};
  for (uint32_t n = 0; n < 6; n++) plant_rival(n, 0, 0, depths[n]);
  plant_order({0, 1, 2, 3, 4, 5});
  // The update needs the matrix registers for the camera, so the caller's twelve values must come
  // back exactly. They all differ, which would also show a swapped pair.
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = 0.5 + i;
  draw_order_update();
  EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
  // Five cars reach level 1, four level 2, and so on down to one at level 5, which makes 0x12345.
  EXPECT_EQ(cost(), 5u * 1 + 4u * 0x10 + 3u * 0x100 + 2u * 0x1000 + 0x10000);
  for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], 0.5 + i) << i;
  // No entries: all nine bytes cleared.
  plant_order({});
  draw_order_update();
  EXPECT_EQ(counts(), (std::vector<uint32_t>(5, 0)));
  EXPECT_EQ(cost(), 0u);
}

// ---- the order --------------------------------------------------------------------------------

TEST_F(DrawOrder, OneBubblePassMovesTheNearestToTheFront) {
  // The pass runs from the back of the list to the front, swapping an entry with the one before it
  // when it is nearer. From 30, 20, 10 the 10 passes the 20, then the 30, leaving 10, 30, 20. The
  // nearest car is in front after one update, but the rest may need further updates to settle.
  // Equal depths keep their order.
  const struct {
    std::vector<float> depths;         // rival n's depth, listed in order 0, 1, 2
    std::vector<uint32_t> order;       // the rivals after one update
    std::vector<int16_t> stored;       // the entries' depths after it
  } cases[] = {
      {{30, 10, 20}, {1, 0, 2}, {10, 30, 20}},
      {{10, 10, 10}, {0, 1, 2}, {10, 10, 10}},
      {{30, 20, 10}, {2, 0, 1}, {10, 30, 20}},
      {{10, 20, 30}, {0, 1, 2}, {10, 20, 30}},
  };
  for (const auto& c : cases) {
    for (uint32_t n = 0; n < 3; n++) plant_rival(n, 0, 0, c.depths[n]);
    plant_order({0, 1, 2});
    draw_order_update();
    for (uint32_t i = 0; i < 3; i++) {
      // Address and depth must move together, or an entry would carry another car's depth.
      EXPECT_EQ(peek32(k_draw_order + 8 * i), rival(c.order[i])) << c.depths[0] << " entry " << i;
      EXPECT_EQ(int16_t(peek16(k_draw_order + 8 * i + 4)), c.stored[i]) << c.depths[0] << " entry " << i;
    }
  }
}

TEST_F(DrawOrder, InitListsTheActiveRivals) {
  plant_rival(0, 0, 0, 1);
  // No active flag: this rival is left out and the next one closes the gap, so rival 2 becomes the
  // second entry. The count of 3 below covers the records looked at, not those listed.
  plant_rival(1, 0, 0, 1, 0);
  plant_rival(2, 0, 0, 1);
  plant32(k_other_cars, rival(0));
  plant32(k_rival_count, 3);
  // A marker in the entry's last halfword, which the set-up must leave alone.
  plant16(k_draw_order + 6, 0xABCD);
  EXPECT_EQ(draw_order_init(), 2u);
  EXPECT_EQ(peek8(k_draw_order_count), 2);
  EXPECT_EQ(peek32(k_draw_order), rival(0));
  // The largest signed halfword, so an entry starts out as far away as the field can tell until an
  // update stores its real depth.
  EXPECT_EQ(peek16(k_draw_order + 4), 0x7FFF);
  EXPECT_EQ(peek16(k_draw_order + 6), 0xABCD);
  EXPECT_EQ(peek32(k_draw_order + 8), rival(2));
  // The guest entry answers the count in r3.
  kt_call(k_fn_draw_order_init);
  EXPECT_EQ(kt_ctx.r[3], 2u);
}

// ---- the budget -------------------------------------------------------------------------------

TEST_F(DrawOrder, FitSweepsLevelByLevel) {
  // A fit moves cars down by levels and keeps their number. In the first row both level 5 cars
  // drop to 4 and one goes on to 3, three steps in all. The single and linked rows both take two
  // steps, but linked ends with both cars at level 2 instead of at 1 and 3. An excess of zero or
  // less changes nothing. Level 1 is the floor, so the fit must end there even with excess left
  // over.
  const struct {
    const char* name;
    detail_counts in;
    int32_t excess;
    bool linked;
    detail_counts out;
  } cases[] = {
      {"two sweeps' worth in one", {{0, 0, 0, 2, 2}}, 1000, false, {{0, 0, 1, 3, 0}}},
      {"single", {{0, 1, 0, 1, 0}}, 500, false, {{1, 0, 1, 0, 0}}},
      {"linked", {{0, 1, 0, 1, 0}}, 500, true, {{0, 2, 0, 0, 0}}},
      {"fits", {{1, 2, 3, 4, 5}}, 0, false, {{1, 2, 3, 4, 5}}},
      {"under", {{1, 2, 3, 4, 5}}, -20, true, {{1, 2, 3, 4, 5}}},
      {"all at level 1", {{4, 0, 0, 0, 0}}, 100, false, {{4, 0, 0, 0, 0}}},
      {"nothing fits it", {{0, 0, 0, 0, 1}}, 100000, false, {{1, 0, 0, 0, 0}}},
      {"nothing drawn", {{0, 0, 0, 0, 0}}, 5, true, {{0, 0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    const detail_counts got = detail_fit(c.in, c.excess, c.linked);
    for (uint32_t l = 0; l < 5; l++) EXPECT_EQ(got.c[l], c.out.c[l]) << c.name << " level " << l + 1;
  }
}

TEST_F(DrawOrder, BudgetReadsTheCourseAndWritesTheCounts) {
  plant8(k_course, 1);
  // Budgets are words indexed by course, so course 1 reads the one at +4. The cost of 6000 is 1000
  // over it, the same excess and counts as the first row of the sweep test.
  plant32(k_detail_budgets + 4, 5000);
  const uint8_t before[5] = {0, 0, 0, 2, 2};
  for (uint32_t l = 0; l < 5; l++) plant8(k_detail_counts + l, before[l]);
  for (uint32_t b = 0; b < 4; b++) plant8(k_detail_cost + b, uint8_t(6000 >> (24 - 8 * b)));
  kt_call(k_fn_detail_fit_budget);
  EXPECT_EQ(counts(), (std::vector<uint32_t>{0, 0, 1, 3, 0}));
  // The fit rewrites the counts but not the stored cost, so the second call below compares the
  // same 6000 again.
  EXPECT_EQ(cost(), 6000u);
  // A cost equal to the budget changes nothing.
  plant32(k_detail_budgets + 4, 6000);
  kt_call(k_fn_detail_fit_budget);
  EXPECT_EQ(counts(), (std::vector<uint32_t>{0, 0, 1, 3, 0}));
}

// ---- the sight zone ---------------------------------------------------------------------------

TEST_F(DrawOrder, SightZoneSetsAndClearsByNode) {
  plant8(k_course, 2);
  // A course's row is four words, 16 bytes, which puts course 2 at +32. The first two nodes set
  // flag 0x200 and the last two clear it.
  const uint32_t row = k_sight_zone_rows + 32;
  const uint32_t nodes[4] = {10, 11, 20, 21};
  for (uint32_t i = 0; i < 4; i++) plant32(row + 4 * i, nodes[i]);
  // Nodes must match exactly: 15 lies between the two pairs and leaves the flag as it was, set or
  // clear. Bit 0 is there to show that the other flags survive.
  const struct {
    uint32_t flags_before;
    uint16_t node;
    uint32_t flags_after;
  } cases[] = {
      {0x1, 10, 0x201}, {0x1, 11, 0x201}, {0x201, 20, 0x1}, {0x201, 21, 0x1},
      {0x201, 15, 0x201}, {0x1, 15, 0x1},
  };
  for (const auto& c : cases) {
    // The record is planted anew for each case, so the flags do not carry over from the one
    // before.
    car_record().u32(k_car_flags, c.flags_before).u16(k_car_path_node, c.node).plant(k_player);
    kt_call(k_fn_player_sight_zone);
    EXPECT_EQ(peek32(k_player + k_car_flags), c.flags_after) << c.node;
  }
}

}  // namespace
