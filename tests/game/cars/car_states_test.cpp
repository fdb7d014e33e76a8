// The car state starts and state routines on a ring course: the race
// reset's link unit, the autopilot's and the road following's lap rule and
// registers, the path-car and autopilot starts, the rolling start, the
// player car's state adapters' leftovers and a demo run along the ring.
#include "game/cars/car_states.h"

#include <cstdint>
#include <string>

#include "game/cars/car_map.h"
#include "game/cars/path.h"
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
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_rows = 32;
constexpr uint32_t k_zones = 40;  // sight bits: rows of 4 x (40/32 + 1) = 8 bytes

// Guest cells the tests plant (named as the game uses them).
constexpr uint32_t k_zero = 0x1500, k_one = 0x1504, k_half = 0x1508;
constexpr uint32_t k_link_setting = 0x10011E, k_unit_number = 0x10011F, k_link_racers = 0x10F027;
constexpr uint32_t k_rolling_flag = 0x10525D, k_rolling_gear = 0x10525E;
constexpr uint32_t k_step_scale = 0x105264;
constexpr uint32_t k_demo_scale_k = 0x60AD8, k_rolling_speed_k = 0x60ADC;
constexpr uint32_t k_grid_speed_k = 0x77BEC;
constexpr uint32_t k_transmission = 0x104F46, k_state_running = 0x104004;
constexpr uint32_t k_player_body = 0x10D000;
constexpr uint32_t k_view_up = 0x1042CC;
constexpr uint32_t k_switch_word = 0x100080;
constexpr uint32_t k_up_speeds = 0x105210, k_down_speeds = 0x105230;

float peek_f(uint32_t a) { return kt_bits_float(peek32(a)); }
void plant_f(uint32_t a, float v) { plant32(a, kt_float_bits(v)); }

// Each test starts with a ring of radius 300 and one fresh record at k_car. The starts take that
// car to grid slot 0, which is why node 5 turns up in the expectations.
class CarsStates : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    car_states_reset();
    plant_f(k_zero, 0.0f);
    plant_f(k_one, 1.0f);
    plant_f(k_half, 0.5f);
    // The set-up divides the slot's grid speed by this constant. With both at 1.0 the speed factor
    // comes out as exactly 1.0, and the divisor must not be zero.
    plant_f(k_grid_speed_k, 1.0f);
    plant_f(k_demo_scale_k, 1.0f);
    plant_f(k_rolling_speed_k, 3.5f);
    kt_test::car_spec().gear(1, 3.0f).gear(2, 2.0f).gear(3, 1.5f).gear(4, 1.0f).plant(0);
    plant_ring(300);
    kt_test::car_record().plant(k_car);
  }
  // The ring of k_rows rows at radius r; grid slot 0 starts on node 5 of
  // the centre path, slot 1 on node 9 of lane 1.
  static void plant_ring(float r) {
    // The zone values play no part in these tests; their number does, because it fixes the 8-byte
    // stride of the sight rows that the register checks multiply by.
    std::vector<uint16_t> zones(k_zones, 0);
    course_builder b = course_builder::ring(k_rows, r, 12, 0);
    b.grid({0, 0, 5, 1.0f}).grid({0, 1, 9, 1.0f}).sight_zones(zones);
    // A fatal assertion returns from this helper only. A failure during SetUp keeps the test body
    // from running, but one in a direct call from a test does not stop that test.
    ASSERT_TRUE(b.plant());
  }
  static uint32_t node() { return peek16(k_car + k_car_path_node); }
};

// ---- starts ---------------------------------------------------------------------------------

TEST_F(CarsStates, RaceResetGivesTheLinkUnitOnlyToALinkOfTwoOrMore) {
  struct row {
    uint8_t link, unit, racers, expect;
  };
  // Both conditions have to hold. Link 1 with one racer or none gives 0, as does link 0 with four
  // racers, while link 1 with two racers passes on unit 3.
  for (const row r : {row{0, 3, 4, 0}, row{1, 3, 1, 0}, row{1, 3, 0, 0}, row{1, 3, 2, 3},
                      row{2, 5, 3, 5}}) {
    SCOPED_TRACE("link " + std::to_string(r.link) + " racers " + std::to_string(r.racers));
    // 9 is none of the expected results, so a link unit left unwritten fails in every row.
    kt_test::car_record().u8(k_car_link_unit, 9).plant(k_car);
    plant8(k_link_setting, r.link);
    plant8(k_unit_number, r.unit);
    plant8(k_link_racers, r.racers);
    car_race_start(k_car);
    EXPECT_EQ(peek8(k_car + k_car_link_unit), r.expect);
    EXPECT_EQ(car_state(k_car), k_fn_player_car_field);
    EXPECT_EQ(peek32(k_car + k_car_gear), 1u);
    EXPECT_EQ(peek8(k_car + k_car_weight), 127u);
    EXPECT_NE(peek32(k_car) & k_car_flag_race_reset, 0u);
    EXPECT_EQ(peek_f(k_car + 724), 1.0f);
    EXPECT_EQ(peek_f(k_car + 728), 1.0f);
    EXPECT_EQ(peek_f(k_view_up + 4), 1.0f);
    // Only the two lowest bits are tested, and both must be set; the rest of the word is free to
    // differ.
    EXPECT_EQ(peek32(k_player_body) & 3u, 3u);
    EXPECT_EQ(peek_f(k_step_scale), 1.0f);
  }
}

TEST_F(CarsStates, RaceEnterLeavesTheReturnAddressInR0) {
  kt_ctx.r[12] = k_car;
  // A PowerPC routine that saves its return address first copies LR to r0, so the adapter has to
  // leave that value there for guest code that looks at it.
  kt_ctx.lr = 0x1234560;
  car_race_enter_abi();
  EXPECT_EQ(kt_ctx.r[0], 0x1234560u);
  EXPECT_EQ(car_state(k_car), k_fn_player_car_field);
}

TEST_F(CarsStates, AutopilotStartTakesTheRollingSpeedOnlyInARollingStart) {
  for (uint8_t rolling : {0, 1}) {
    SCOPED_TRACE(int(rolling));
    // A fresh record for each pass keeps the pace of one pass from reaching the next.
    kt_test::car_record().plant(k_car);
    plant8(k_rolling_flag, rolling);
    kt_ctx.r[12] = k_car;
    car_autopilot_start_abi();
    EXPECT_EQ(car_state(k_car), k_fn_car_autopilot);
    EXPECT_EQ(peek8(k_car + k_car_weight), 127u);
    EXPECT_EQ(kt_ctx.r[10], rolling);
    // The shift brings condition field 0 down and the mask 0xE drops its summary overflow bit. The
    // flag is compared with 1, so 0 leaves "less than" and 1 leaves "equal".
    EXPECT_EQ((kt_ctx.cr >> 28) & 0xE, rolling == 1 ? k_cr_eq : k_cr_lt);
    // r4 is left pointing at the lane row the car was put on, with x at offset 0 and z at offset
    // 8. Outside a rolling start f1 still holds that z; in a rolling start it ends as 1.0.
    const uint32_t row = kt_ctx.r[4];
    EXPECT_EQ(peek32(k_car + k_car_x), peek32(row));
    if (rolling == 1) {
      EXPECT_EQ(peek_f(k_car + k_car_pace), 3.5f);
      EXPECT_EQ(peek_f(k_car + k_car_prev_pace), 3.5f);
      EXPECT_EQ(peek_f(k_car + k_car_speed_factor), 1.0f);
      EXPECT_EQ(kt_ctx.f[1], 1.0);
    } else {
      EXPECT_EQ(peek_f(k_car + k_car_pace), 0.0f);
      EXPECT_EQ(kt_ctx.f[1], double(peek_f(row + 8)));
    }
  }
}

TEST_F(CarsStates, PathCarStartLeavesTheStateInR3) {
  kt_ctx.r[12] = k_car;
  car_state_1C464_start_abi();
  EXPECT_EQ(kt_ctx.r[3], k_fn_car_autodrive);
  EXPECT_EQ(car_state(k_car), k_fn_car_autodrive);
  // The weight is stored before the set-up, whose record clear takes it.
  EXPECT_EQ(peek8(k_car + k_car_weight), 0u);
  EXPECT_EQ(node(), 5u);
}

// ---- the autopilot and the road following ------------------------------------------------

TEST_F(CarsStates, AutopilotLapRuleAndRegisters) {
  struct row {
    uint8_t shown, lap, expect;
  };
  // The shown lap follows the lap count only while it is below 3. Thus 2 with lap 3 becomes 3, 3
  // with lap 4 stays 3, and 4 with lap 2 stays 4.
  for (const row r : {row{2, 3, 3}, row{3, 3, 3}, row{3, 4, 3}, row{0, 1, 1}, row{4, 2, 4}}) {
    SCOPED_TRACE(std::to_string(r.shown) + "/" + std::to_string(r.lap));
    kt_test::car_record().plant(k_car);
    car_autopilot_start(k_car);
    // Planted after the start, which would otherwise replace these values with its own.
    plant8(k_car + k_car_lap_shown, r.shown);
    plant8(k_car + k_car_lap, r.lap);
    // Position is held as raw words, so the later comparison is exact to the bit and no float
    // rounding can hide a small movement.
    const uint32_t x = peek32(k_car + k_car_x), z = peek32(k_car + k_car_z);
    const uint32_t yaw = peek16(k_car + k_car_yaw);
    kt_ctx.r[12] = k_car;
    car_autopilot_abi();
    EXPECT_EQ(peek8(k_car + k_car_lap_shown), r.expect);
    // r4 keeps the shown lap from before the update, not the value just stored, and condition
    // field 0 below is that old value compared with 3.
    EXPECT_EQ(kt_ctx.r[4], r.shown);
    EXPECT_EQ(kt_ctx.r[3], r.lap);
    const uint32_t cr0 = (kt_ctx.cr >> 28) & 0xE;
    EXPECT_EQ(cr0, r.shown < 3 ? k_cr_lt : r.shown > 3 ? k_cr_gt : k_cr_eq);
    EXPECT_EQ(peek32(k_car + k_car_x), x);
    EXPECT_EQ(peek32(k_car + k_car_z), z);
    EXPECT_EQ(peek16(k_car + k_car_yaw), yaw);
    EXPECT_EQ(node(), 5u);
  }
}

TEST_F(CarsStates, FollowRoadKeepsTheCarAndLeavesItsQuadAndRow) {
  car_autopilot_start(k_car);
  plant8(k_car + k_car_lap_shown, 2);
  plant8(k_car + k_car_lap, 3);
  // The quad of the road polygon the car had (the node tracking renews it).
  plant32(k_car + k_car_road_polygon, 7);
  // Quads are 64 bytes each, so polygon 7 lies 448 bytes into the table; the heading is the
  // halfword at offset 62, the last of the quad. The address is worked out before the call because
  // the polygon number changes during it.
  const uint32_t quad = peek32(0x104F1C) + 64 * 7;
  const uint32_t x = peek32(k_car + k_car_x), z = peek32(k_car + k_car_z);
  kt_ctx.r[12] = k_car;
  car_follow_road_abi();
  EXPECT_EQ(kt_ctx.r[2], quad);
  EXPECT_EQ(peek16(k_car + k_car_road_dir), peek16(quad + 62));
  // r5 is the byte offset of the node's sight row, not its address: node 5 gives 40. The next
  // check reaches the same number by taking the table's base from the stored row address.
  EXPECT_EQ(kt_ctx.r[5], node() * 8);
  EXPECT_EQ(kt_ctx.r[5], peek32(k_car + k_car_node_record) - peek32(0x104F0C));
  EXPECT_EQ(kt_ctx.r[4], 2u);
  EXPECT_EQ(peek8(k_car + k_car_lap_shown), 3u);
  EXPECT_EQ(peek32(k_car + k_car_x), x);
  EXPECT_EQ(peek32(k_car + k_car_z), z);
}

// ---- the player car's states -----------------------------------------------------------------

TEST_F(CarsStates, RollingStartKeepsItsGearAndHandsOverInTheRaceState) {
  car_demo_start(k_car);
  // Thresholds that never shift, so the demo field keeps the gear given.
  for (uint32_t g = 0; g < 6; ++g) {
    plant_f(k_up_speeds + 4 * g, 1.0e9f);
    plant_f(k_down_speeds + 4 * g, -1.0e9f);
  }
  struct row {
    uint8_t kept, manual, state;
  };
  // State 20 ends the roll and 19 lets it go on, whichever gearbox is chosen. The rows run on the
  // same car without a new start, so each plants all the cells it depends on.
  for (const row r : {row{3, 0, 19}, row{2, 0, 20}, row{2, 1, 19}}) {
    SCOPED_TRACE(std::to_string(r.kept) + " manual " + std::to_string(r.manual));
    plant8(k_rolling_gear, r.kept);
    plant8(k_transmission, r.manual);
    plant8(k_state_running, r.state);
    plant32(k_switch_word, 0);  // lever code 0, table value 0: no gate
    const bool over = player_car_roll(k_car);
    EXPECT_EQ(over, r.state == 20);
    EXPECT_EQ(peek_f(k_car + k_car_engagement), 1.0f);
    // The axle speeds are compared as words because they must be copies of the pace, not values
    // worked out again.
    EXPECT_EQ(peek32(k_car + k_car_front_axle_speed), peek32(k_car + k_car_pace));
    EXPECT_EQ(peek32(k_car + k_car_rear_axle_speed), peek32(k_car + k_car_pace));
    EXPECT_EQ(peek32(k_car + k_car_stored_height), peek32(k_car + k_car_y));
    // The kept gear is what the car had before the manual gearbox's turn.
    EXPECT_EQ(peek8(k_rolling_gear), r.kept);
    // With the manual gearbox the lever code of 0 puts the car in gear 0, while the kept gear
    // above is still 2.
    EXPECT_EQ(peek32(k_car + k_car_gear), r.manual ? 0u : uint32_t(r.kept));
  }
}

TEST_F(CarsStates, RollingAdapterLeavesTheHeightAndPutsSavedRegistersBack) {
  car_demo_start(k_car);
  plant8(k_state_running, 19);
  // A different value in each register also exposes two that were swapped on the way back, not
  // just one that was lost.
  for (int i = 16; i < 32; ++i) kt_ctx.r[i] = 0x1000u + uint32_t(i);
  for (int i = 12; i < 20; ++i) kt_ctx.f[i] = 0.1 * i;
  kt_ctx.r[12] = k_car;
  player_car_rolling_abi();
  EXPECT_EQ(kt_ctx.f[1], double(peek_f(k_car + k_car_stored_height)));
  for (int i = 16; i < 32; ++i) EXPECT_EQ(kt_ctx.r[i], 0x1000u + uint32_t(i)) << i;
  // The floating-point registers come back through single precision. 0.1 * 13 has no exact single
  // form, so the expected value is rounded to float first; comparing with the unrounded double
  // would fail.
  for (int i = 12; i < 20; ++i) EXPECT_EQ(kt_ctx.f[i], double(float(0.1 * i))) << i;
}

TEST_F(CarsStates, PlayerStateAdaptersLeaveTheNodeRowRegisters) {
  // Both adapters must end with the same leftovers: the sight row's address in r3, the node in r4
  // and the row's byte offset in r5.
  for (const auto adapter : {&player_car_field_abi, &player_car_restart_abi}) {
    car_race_start(k_car);
    for (int i = 16; i < 32; ++i) kt_ctx.r[i] = 0x2000u + uint32_t(i);
    for (int i = 12; i < 20; ++i) kt_ctx.f[i] = 0.3 * i;
    kt_ctx.r[12] = k_car;
    adapter();
    EXPECT_EQ(kt_ctx.r[3], peek32(k_car + k_car_node_record));
    EXPECT_EQ(kt_ctx.r[4], node());
    EXPECT_EQ(kt_ctx.r[5], node() * 8);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(kt_ctx.r[i], 0x2000u + uint32_t(i)) << i;
    for (int i = 12; i < 20; ++i) EXPECT_EQ(kt_ctx.f[i], double(float(0.3 * i))) << i;
  }
}

TEST_F(CarsStates, PlayerRegsAreTheGuestPlayerRoutinesRegisters) {
  player_regs(k_car);
  EXPECT_EQ(kt_ctx.r[31], k_player_body);
  EXPECT_EQ(kt_ctx.r[12], k_car);
  EXPECT_EQ(kt_ctx.f[18], 0.0);
  EXPECT_EQ(kt_ctx.f[19], 1.0);
}

// ---- a demo run ----------------------------------------------------------------------------

// Two demo cars go round a small ring for 200 fields (four units a field,
// over a lap): every field the node stays on the path and within a row of
// the lane row driven, the distance is N x lap + node, and a lap is counted
// exactly when the node wraps past the line.
TEST_F(CarsStates, DemoCarsRunTheRingCoherently) {
  // At radius 100 the centre line is about 628 units round, so 200 fields of 4 units cover 800 and
  // pass the line. Rows are nearly 20 units apart, so a field cannot cross more than one.
  plant_ring(100);
  // This has to precede the starts, which copy the scale into k_step_scale.
  plant_f(k_demo_scale_k, 4.0f);
  const uint32_t cars[2] = {k_car, k_car + k_car_record_bytes};
  kt_test::car_record().u8(4, 1).plant(cars[1]);
  for (uint32_t car : cars) {
    car_demo_start(car);
    ASSERT_EQ(car_state(car), k_fn_car_demo_field);
    EXPECT_EQ(peek8(car + k_car_weight), 255u);
    EXPECT_EQ(peek_f(k_step_scale), 4.0f);
  }
  const int32_t n = int32_t(peek32(0x104F34));
  int32_t laps[2] = {0, 0};
  for (int field = 0; field < 200; ++field) {
    for (uint32_t c = 0; c < 2; ++c) {
      const uint32_t car = cars[c];
      SCOPED_TRACE("field " + std::to_string(field) + " car " + std::to_string(c));
      const int32_t node_before = int32_t(peek16(car + k_car_path_node));
      // The lap is a signed byte: a car that starts behind the line holds 0xFF, meaning -1.
      const int32_t lap_before = int8_t(peek8(car + k_car_lap));
      car_demo_field(car);
      const int32_t node_now = int32_t(peek16(car + k_car_path_node));
      const int32_t lap = int8_t(peek8(car + k_car_lap));
      ASSERT_GE(node_now, 0);
      ASSERT_LT(node_now, n);
      // With 32 rows, lap 1 at node 5 is 37, and lap -1 at node 31 is -1, so the distance runs on
      // smoothly across the line.
      ASSERT_EQ(int32_t(peek32(car + k_car_race_distance)), n * lap + node_now);
      // The record holds the row as a byte offset, and a lane row is 28 bytes long.
      const int32_t row = int32_t(peek16(car + k_car_node_row)) / 28;
      // The difference is taken round the ring: row 0 with node 31 gives 1, one row ahead, while n
      // - 1 means one row behind.
      const int32_t lead = ((row - node_now) % n + n) % n;
      ASSERT_TRUE(lead <= 1 || lead == n - 1) << "row " << row << " node " << node_now;
      // Going from node 31 to 0 counts as 1. A step backwards would come out as n - 1, so the
      // limit of 1 forbids reversing as well as skipping.
      const int32_t step = ((node_now - node_before) % n + n) % n;
      ASSERT_LE(step, 1);
      // Since the step is already known to be 0 or 1, a smaller node number can only mean that the
      // line was crossed.
      ASSERT_EQ(lap - lap_before, node_now < node_before ? 1 : 0);
      laps[c] += lap - lap_before;
    }
  }
  // Without at least one crossing for each car, the lap check in the loop would only have been
  // tried on its zero case.
  EXPECT_GE(laps[0], 1);
  EXPECT_GE(laps[1], 1);
}

}  // namespace
