// The pit stop on a synthetic ring: the entry test, the steering toward the
// pit points, the gate, the collision weight, the crew's placement and
// release, the lift timetable of the work, and a whole pit cycle run
// through the state word from the entry to the player's restart.
#include "game/cars/pit.h"

#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/course/course_routines.h"
#include "game/race/race_map.h"
#include "game/world/world_routines.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "tests/support/game/car_record.h"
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

// Plants a car, a pit lane, a camera and a crew as raw words in guest RAM, calls the pit routines
// on them and compares the words left behind. SetUp supplies the constants and task slots; a test
// that needs boxes, points or a gate calls plant_pit, then plants a car built from racing_car. Two
// words carry control between fields: the car's state word names the routine to run next, and the
// pit timer word counts down the work and later the leaving. Most tests call the routines
// directly, while those that go through kt_call by guest address can also check the registers left
// behind.
constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_camera = 0x260000;
constexpr uint32_t k_object = 0x262000;
constexpr uint32_t k_crew = 0x270000;  // the group's first record, then the seven
constexpr uint32_t k_offsets = 0x280000;
constexpr uint32_t k_adjusts = 0x281000;
constexpr uint32_t k_stack = 0x2F0000;
constexpr uint32_t k_rows = 100;
constexpr float k_radius = 300.0f;
// A quarter is exact in binary, so the lift heights can be summed over hundreds of fields and
// compared for equality without a tolerance.
constexpr float k_lift_step = 0.25f;

// Floats live in guest RAM as their 32-bit patterns; going through the bits keeps planted and read
// values identical, which the exact float comparisons below rely on.
void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }

class CarsPit : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    ASSERT_TRUE(ring_.plant());
    kt_test::plant_ground_constants(-7.0f, 1.0e6f);
    pit_reset();
    kt_ctx.r[1] = k_stack;

    plant_f(k_pit_entry_speed_k, 2.0f);
    plant_f(k_pit_speed_scale_k, 0.5f);
    plant_f(k_pit_lift_step_k, k_lift_step);
    plant_f(k_way_out_divide_k, 100.0f);
    plant_f(k_speed_step_decrease_k, -0.25f);
    plant_f(k_car_speed_scale_k, 4.0f);
    plant_f(k_speed_step_scale_k, 1.0f);
    // With three laps, the entry test accepts shown laps 0 and 1 and refuses 2 and 3.
    plant8(k_race_laps, 3);
    plant32(k_camera_task_slot, k_camera);
    // The slot holds a pointer: the timetable test reads the lifting and working bits from the
    // first word of k_object, not from the slot itself.
    plant32(k_drive_friction_task, k_object);
    plant32(k_crew_group_slot, k_crew);
    // Each record's word at +8 is its size, the step from one record to the next when the crew is
    // released. The loop includes k_crew_members because the group's first record precedes the
    // members.
    for (uint32_t k = 0; k <= k_crew_members; k++) plant32(k_crew + 2048 * k + 8, 2048);
    // Car 1 selects the second pointer of the two crew tables planted next, hence their + 4. It
    // also enters the expected pose group of a member whose pose is 0.
    plant8(k_chosen_car, 1);
    plant32(k_crew_offsets + 4, k_offsets);
    plant32(k_crew_probe_adjusts + 4, k_adjusts);
    // A record is 12 bytes: two floats, then two halfwords. The values differ by member, so a
    // member placed from a neighbour's record shows up in the placement test.
    for (uint32_t k = 0; k < k_crew_members; k++) {
      plant_f(k_offsets + 12 * k, float(k));         // dx
      plant_f(k_offsets + 12 * k + 4, 1.0f);         // dz
      plant16(k_offsets + 12 * k + 8, 0x100 * k);    // yaw
      // Index 2, which is member 3, gets pose 0 so that the placement test also covers the
      // fallback to the car's own pose group; the others get 5 + k.
      plant16(k_offsets + 12 * k + 10, k == 2 ? 0 : 5 + k);  // pose
      // The adjustments are stored one entry further on than the offsets: the one for index k sits
      // at k + 1.
      plant_f(k_adjusts + 4 * (k + 1), 0.5f);
    }
    plant32(k_player_car, k_car);
  }

  // The pit lane: box 0 at row 0 of the ring, box 1 further on; points
  // along the ring from row 2 with the speeds given.
  void plant_pit(uint32_t gate_kind, float gate_x, float point_speed) {
    kt_test::pit_lane pit;
    // The two boxes differ only in z, by 35, so a test can tell which list entry was used from
    // that coordinate alone.
    pit.boxes = {{row_x(0), row_z(0) - 5.0f, 3.0f}, {row_x(0), row_z(0) - 40.0f, 3.0f}};
    // Even rows 2 to 38 give 19 points, so point n lies at row 2 + 2n; point 3, for example, is
    // row 8.
    for (uint32_t r = 2; r < 40; r += 2) pit.points[0].push_back({row_x(r), row_z(r), point_speed});
    // Both boxes get the same points, so the path does not depend on which box the car is linked
    // to.
    pit.points[1] = pit.points[0];
    pit.gate_kind = gate_kind;
    pit.gate_x = gate_x;
    pit.way_out_low = 0x11110000;
    pit.way_out_high = 0x22220000;
    // A fatal assertion in a helper returns only from the helper; the calling test goes on after a
    // failed plant.
    ASSERT_TRUE(kt_test::plant_pit_lane(pit));
  }

  float row_x(uint32_t r) const { return peek_f(ring_.row_address(int32_t(r))); }
  float row_z(uint32_t r) const { return peek_f(ring_.row_address(int32_t(r)) + 8); }

  // A racing car at row 0 of the ring, heading along it.
  kt_test::car_record racing_car() const {
    // The record is only a builder here and nothing reaches guest RAM until plant. A test that
    // sets k_car_flags again replaces the whole word, so it must repeat k_car_flag_race_reset if
    // it still needs that bit.
    kt_test::car_record car;
    car.u32(k_car_flags, k_car_flag_race_reset)
        .f32(k_car_x, row_x(0))
        .f32(k_car_z, row_z(0))
        .u32(k_car_lane_table, ring_.centre_rows())
        .f32(k_car_time_factor, 1.0f)
        .u32(k_car_gear, 1)
        .u8(k_car_weight, 127);
    return car;
  }

  // Runs the routine in the car's state word as the task pass does.
  void run_state() {
    // The state routines take the car's address in r12. The routine is looked up anew on each
    // call, so a change of state made in one field takes effect in the next.
    kt_ctx.r[12] = k_car;
    kt_call(peek32(k_car + k_car_state_routine));
  }

  course_builder ring_ = course_builder::ring(k_rows, k_radius, 12, 0);
};

// ---- entry -------------------------------------------------------------------------------

TEST_F(CarsPit, EntryNeedsThePitSurfaceALapBeforeTheLastAndTheCarFacingThePath) {
  // The first row is the accepted baseline; the refused rows each spoil one condition. Surface
  // 0x0201 still enters, so the low bit of the mask does not matter to the test.
  const struct {
    uint16_t surface;
    uint8_t lap;
    uint32_t flags;
    bool enters;
  } cases[] = {
      {0x0200, 0, 0, true},
      {0x0201, 1, 0, true},
      {0x0200, 2, 0, false},  // the last lap of three
      {0x0200, 3, 0, false},
      {0x0100, 0, 0, false},
      {0x0200, 0, k_car_flag_backwards, false},
  };
  for (const auto& c : cases) {
    // The state word starts as the ordinary player field, so a refused entry must leave exactly
    // that value and not merely something other than the pit state.
    racing_car()
        .u16(k_car_surface_mask, c.surface)
        .u8(k_car_lap_shown, c.lap)
        .u32(k_car_flags, c.flags)
        .u32(k_car_state_routine, k_fn_player_car_field)
        .plant(k_car);
    car_check_pit_entry(k_car);
    EXPECT_EQ(peek32(k_car + k_car_state_routine),
              c.enters ? k_fn_car_pit_enter : k_fn_player_car_field)
        << "surface " << c.surface << " lap " << int(c.lap);
  }
}

// ---- steering ----------------------------------------------------------------------------

TEST_F(CarsPit, SteeringTurnsAtMost384AFieldAndTakesThePointSpeed) {
  plant_pit(k_pit_gate_none, 0.0f, 3.0f);
  const uint32_t point = kt_test::pit_point_address(0, 0);
  // The differences run from the point to the car, not the other way round; the expected heading
  // has to use the same order or it would be half a turn off.
  const float dx = row_x(0) - peek_f(point), dz = row_z(0) - peek_f(point + 4);
  const int32_t e = vorn_atan2(dx, dz, 0);
  // The difference is the wanted heading minus the current one. For 1000 the car turns 384 and
  // leaves 616 for later fields; for -200 it turns the full -200. The rows 384 and -385 sit at the
  // limit and just past it.
  const struct {
    int32_t difference;
    int32_t turn;
  } cases[] = {{1000, 384}, {384, 384}, {-200, -200}, {-385, -384}, {0, 0}};
  for (const auto& c : cases) {
    // The subtraction may leave the 16-bit angle range; the casts to uint16_t wrap it, as angles
    // are kept modulo 0x10000.
    const int32_t heading = e - c.difference;
    racing_car()
        .u16(k_car_travel_dir, uint16_t(heading))
        .u16(k_car_road_dir, uint16_t(e))
        .u32(k_car_flags, k_car_flag_rotation_valid)
        .plant(k_car);
    car_pit_steer(k_car);
    const uint16_t turned = uint16_t(heading + c.turn);
    // The one turned angle must land in the travel direction, the yaw and the view yaw alike. The
    // rotation flag was planted set, so its clearing below is a real change.
    EXPECT_EQ(peek16(k_car + k_car_travel_dir), turned) << c.difference;
    EXPECT_EQ(peek16(k_car + k_car_yaw), turned);
    EXPECT_EQ(peek16(k_car + k_car_view_yaw), turned);
    EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_rotation_valid, 0u);
    EXPECT_EQ(peek32(k_car + k_car_pit_point), 0u);
    // The target is the point's speed times the planted scale: 0.5 x 3 = 1.5.
    EXPECT_EQ(peek_f(k_car + k_car_target_speed), 0.5f * 3.0f);
  }
}

// A full turn is 0x10000, so a quarter is 0x4000. An offset of -0x4000 still keeps point 3, while
// 0x4001 and -0x4001 move on to point 4 within the same call.
TEST_F(CarsPit, APointMoreThanAQuarterTurnOffTheRoadIsSkippedAtOnce) {
  plant_pit(k_pit_gate_none, 0.0f, 3.0f);
  const uint32_t point = kt_test::pit_point_address(0, 3);
  // The direction is taken to point 3, the index planted below; using another point would shift
  // the offsets away from the quarter-turn boundary.
  const int32_t e = vorn_atan2(row_x(0) - peek_f(point), row_z(0) - peek_f(point + 4), 0);
  const struct {
    int32_t road_offset;  // road heading = e + this
    uint32_t next;
  } cases[] = {{0, 3}, {0x3FFF, 3}, {-0x4000, 3}, {0x4001, 4}, {0x8000, 4}, {-0x4001, 4}};
  for (const auto& c : cases) {
    racing_car()
        .u16(k_car_road_dir, uint16_t(e + c.road_offset))
        .u16(k_car_travel_dir, uint16_t(e))
        .u32(k_car_pit_point, 3)
        .plant(k_car);
    car_pit_steer(k_car);
    EXPECT_EQ(peek32(k_car + k_car_pit_point), c.next) << c.road_offset;
  }
}

// ---- the gate and the way out ------------------------------------------------------------

TEST_F(CarsPit, GateKindsAndDirections) {
  // Kind 2 is passed in neither direction. Kind 1 is passed in direction 1 below the gate's x and
  // in direction 0 above it, and kind 0 the other way round. The comparison is strict: a kind 1
  // car standing exactly at 300 has passed in neither direction.
  const struct {
    uint32_t kind;
    float x;  // the gate at x = 300
    bool passed_1, passed_0;
  } cases[] = {
      {2, 290.0f, false, false}, {2, 310.0f, false, false}, {2, 300.0f, false, false},
      {1, 290.0f, true, false},  {1, 310.0f, false, true},
      {0, 290.0f, false, true},  {0, 310.0f, true, false},
      {1, 300.0f, false, false},
  };
  for (const auto& c : cases) {
    // The kind belongs to the planted lane and not to the car, so the lane has to be planted again
    // for each case.
    plant_pit(c.kind, 300.0f, 0.0f);
    racing_car().f32(k_car_x, c.x).plant(k_car);
    EXPECT_EQ(pit_gate_passed(k_car, 1), c.passed_1) << c.kind << " at " << c.x;
    EXPECT_EQ(pit_gate_passed(k_car, 0), c.passed_0) << c.kind << " at " << c.x;
  }
}

TEST_F(CarsPit, GatePassedSendsTheCarToDoneAndTheCameraAfterIt) {
  // The car stands at x = 300, below the gate at 400, which for kind 1 counts as passed in
  // direction 1.
  plant_pit(1, 400.0f, 0.0f);
  racing_car().u32(k_car_state_routine, k_fn_car_pit_approach).u16(k_car_yaw, 0x1234).plant(k_car);
  // A nonzero value is planted so that the zero expected below proves a write.
  plant32(k_collide_view_word, 7);
  EXPECT_EQ(car_pit_check_gate(k_car), 1u);
  EXPECT_EQ(peek32(k_car + k_car_state_routine), k_fn_car_pit_done);
  EXPECT_EQ(peek32(k_camera) & 1u, 1u);
  EXPECT_EQ(peek32(k_camera + 12), k_fn_camera_view_update);
  EXPECT_EQ(peek32(k_camera + 52), 0x1Fu);
  EXPECT_EQ(peek32(k_camera + 84), 0x1Fu);
  EXPECT_EQ(peek32(k_collide_view_word), 0u);
  EXPECT_EQ(peek16(k_pit_gate_yaw), 0x1234u);

  // With no gate the same car must get 0 back and keep its approach state, which shows that the
  // change above came from the gate.
  plant_pit(k_pit_gate_none, 400.0f, 0.0f);
  racing_car().u32(k_car_state_routine, k_fn_car_pit_approach).plant(k_car);
  EXPECT_EQ(car_pit_check_gate(k_car), 0u);
  EXPECT_EQ(peek32(k_car + k_car_state_routine), k_fn_car_pit_approach);
}

TEST_F(CarsPit, WayOutLaneBySideOfTheDivide) {
  // Kind 0, direction 0: passed when x < gate x (500).
  plant_pit(0, 500.0f, 0.0f);
  // The divide is planted at 100 and belongs to the low side: x = 100 takes the low lane and 150
  // the high one. At 600 the gate at 500 has not been passed, so the planted lane word 7 must
  // survive.
  const struct {
    float x;
    uint32_t lane;
  } cases[] = {{50.0f, 0x11110000}, {100.0f, 0x11110000}, {150.0f, 0x22220000}, {600.0f, 7}};
  for (const auto& c : cases) {
    racing_car().f32(k_car_x, c.x).u32(k_car_lane_table, 7).plant(k_car);
    car_pit_pick_way_out(k_car);
    EXPECT_EQ(peek32(k_car + k_car_lane_table), c.lane) << c.x;
  }
}

// ---- the collision weight ----------------------------------------------------------------

TEST_F(CarsPit, WeightInThePitWithAndWithoutALink) {
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  const float box_z = peek_f(kt_test::pit_box_address(0) + 4);
  // Both flags are needed for the pit rule; the first two cases carry one each and fall back to
  // the kept weight 42.
  const uint32_t in_pit = k_car_flag_race_reset | k_car_flag_in_pit;
  const struct {
    uint32_t flags;
    uint8_t unit;
    float z;
    uint8_t weight;
  } cases[] = {
      {k_car_flag_race_reset, 1, box_z + 1.0f, 42},  // not in the pit: the kept weight
      {k_car_flag_in_pit, 1, box_z + 1.0f, 42},
      {in_pit, 0, box_z + 1.0f, 255},  // no link
      {in_pit, 1, box_z + 1.0f, 0},    // past its box (list entry 0)
      {in_pit, 1, box_z, 255},
      {in_pit, 1, box_z - 1.0f, 255},
      {in_pit, 2, box_z - 1.0f, 0},  // box 2's record (entry 1) lies further on
  };
  // The link unit counts from 1, so unit n compares with list entry n - 1. At box_z - 1 a car
  // linked to unit 1 weighs 255, but with unit 2 it weighs 0, because entry 1 lies 35 lower in z
  // and the car is already beyond it.
  for (const auto& c : cases) {
    racing_car()
        .u32(k_car_flags, c.flags)
        .u8(k_car_link_unit, c.unit)
        .f32(k_car_z, c.z)
        .u8(k_car_pit_weight, 42)
        .plant(k_car);
    car_update_b4(k_car);
    EXPECT_EQ(peek8(k_car + k_car_weight), c.weight) << c.flags << " unit " << int(c.unit);
  }
}

// A routine called by guest address must also leave the registers its callers may read: the weight
// in r3 and the two compared z values in f1 and f2.
TEST_F(CarsPit, WeightAdapterLeavesTheComparison) {
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  const float box_z = peek_f(kt_test::pit_box_address(0) + 4);
  racing_car()
      .u32(k_car_flags, k_car_flag_race_reset | k_car_flag_in_pit)
      .u8(k_car_link_unit, 1)
      .f32(k_car_z, box_z + 1.0f)
      .plant(k_car);
  plant8(k_course, 0);
  kt_ctx.r[12] = k_car;
  kt_call(k_fn_car_update_b4);
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[6], 0u);
  EXPECT_EQ(kt_ctx.f[1], double(box_z));
  EXPECT_EQ(kt_ctx.f[2], double(box_z + 1.0f));
  // The mask 0xE keeps the less, greater and equal bits and drops the summary overflow bit. Less
  // is expected because f1, the box, is below f2, the car.
  EXPECT_EQ(kt_crf(0) & 0xE, k_cr_lt);
}

// ---- the crew ----------------------------------------------------------------------------

TEST_F(CarsPit, CrewPlacedAroundTheBox) {
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  racing_car().u8(k_car_link_unit, 1).plant(k_car);  // the crew takes list entry 1
  // The placement is called with list index 1, so the expected positions come from box 1. The
  // weight rule differs here, since it takes the link unit less one.
  const uint32_t box = kt_test::pit_box_address(1);
  const float bx = peek_f(box), bz = peek_f(box + 4);
  pit_crew_place(k_car, 1);
  const uint8_t kinds[7] = {6, 7, 8, 9, 2, 4, 5};
  // Members count from 1 and the planted tables from 0, hence the k - 1. For member 2, x is bx - 1
  // and the yaw is 0x100.
  for (uint32_t k = 1; k <= 7; k++) {
    const uint32_t m = k_crew + 2048 * k;
    EXPECT_EQ(peek32(m), 1u) << k;
    EXPECT_EQ(peek32(m + 12), k_fn_figure_init);
    EXPECT_EQ(peek_f(m + 28), bx - float(k - 1));
    EXPECT_EQ(peek_f(m + 32), 0.0f) << "the ground under the probe, not the box's height";
    // The z offset is taken from the box's z first and the result is then negated, so the member's
    // z has the opposite sign to the lane's coordinates.
    EXPECT_EQ(peek_f(m + 36), -(bz - 1.0f));
    EXPECT_EQ(peek16(m + 42), 0x100 * (k - 1));
    EXPECT_EQ(peek8(m + 96), kinds[k - 1]);
    const uint32_t pose = k == 3 ? 0 : 5 + (k - 1);
    // For member 3 the pose group is 4 + 1 - 16 = -11, stored in a byte as 245.
    EXPECT_EQ(peek16(m + 1334), pose);
    // A pose of 0 takes the car's own pose group: 4 x car + group - 16.
    EXPECT_EQ(peek8(m + 84), pose == 0 ? uint8_t(4 * 1 + 1 - 16) : 1u);
  }
  EXPECT_EQ(peek32(k_crew), 0u) << "the group's first record is not a member";
  EXPECT_EQ(peek32(k_crew + 2048 * 8), 0u);
}

TEST_F(CarsPit, CrewNearTheEndOfRamIsPlacedOnlyWhereItFits) {
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  racing_car().plant(k_car);
  // Four records of 2048 bytes end exactly at 0x800000. The first is the group's own, so members 1
  // to 3 fit and member 4 would begin at the end of RAM.
  const uint32_t group = 0x800000 - 2048 * 4;  // members 1..3 fit
  plant32(k_crew_group_slot, group);
  pit_crew_place(k_car, 0);
  for (uint32_t k = 1; k <= 3; k++) EXPECT_EQ(peek32(group + 2048 * k), 1u) << k;
}

// ---- the work's timetable ----------------------------------------------------------------

TEST_F(CarsPit, LiftFollowsTheTimerAndDoneComesOnThe627thWorkField) {
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  racing_car()
      .u32(k_car_flags, k_car_flag_race_reset | k_car_flag_in_pit)
      .u32(k_car_state_routine, k_fn_car_pit_stopped)
      .plant(k_car);
  std::vector<float> lift;
  std::vector<uint32_t> object;
  // The stopped routine runs the first work field itself, so index 0 of both lists is that field
  // and the loop below starts at field 2.
  car_pit_stopped(k_car);  // the first work field
  EXPECT_EQ(peek32(k_car + k_car_pit_timer), 627u);
  lift.push_back(peek_f(k_car + k_car_shell_height));
  object.push_back(peek32(k_object));
  for (uint32_t field = 2; field <= 627; field++) {
    // Checked before each call, so a work state that ended even one field early would fail here.
    EXPECT_EQ(peek32(k_car + k_car_state_routine), k_fn_car_pit_work) << field;
    car_pit_work(k_car);
    lift.push_back(peek_f(k_car + k_car_shell_height));
    object.push_back(peek32(k_object));
  }
  EXPECT_EQ(peek32(k_car + k_car_state_routine), k_fn_car_pit_done);
  EXPECT_EQ(peek32(k_pit_timer_word), 0u);

  float expected = 0.0f;
  for (uint32_t i = 0; i < lift.size(); i++) {
    // Index 0 is timer 626 and index 626 is timer 0, one entry for each of the 627 fields.
    const int32_t t = 626 - int32_t(i);
    // Timers 626 to 619 give eight steps up, and 599 and 342 one more each, so the height peaks at
    // 10 x 0.25 = 2.5. The nine steps from 284 to 276 bring it back to 0.25.
    const bool up = (t >= 619) || t == 599 || t == 342;
    const bool down = t >= 276 && t <= 284;
    if (up) expected += k_lift_step;
    if (down) expected -= k_lift_step;
    // Fatal on purpose: after one wrong step the running sum would be off for the remaining fields
    // too.
    ASSERT_EQ(lift[i], expected) << "timer " << t;
    if (up) {
      EXPECT_NE(object[i] & k_pit_object_lifting, 0u) << t;
    }
    if (t >= 285 && t <= 618 && !up) {
      EXPECT_NE(object[i] & k_pit_object_working, 0u) << t;
    }
    if (down) {
      EXPECT_EQ(object[i] & (k_pit_object_lifting | k_pit_object_working), 0u) << t;
    }
  }
  // The one step left over is not removed by the work; the leaving test below shows the done state
  // setting the height to 0.
  EXPECT_EQ(expected, k_lift_step);  // ten steps up, nine down
}

// ---- leaving -----------------------------------------------------------------------------

TEST_F(CarsPit, LeaveGoesBackToThePlayerOrInTheDemoToTheAutopilot) {
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  const struct {
    uint8_t state;
    uint32_t next;
  } cases[] = {{21, k_fn_player_car_restart}, {13, k_fn_car_autopilot}};
  for (const auto& c : cases) {
    plant8(k_game_state, c.state);
    // The group's first record is marked as well, so the test can tell a release of the members
    // from a clearing of the whole block.
    for (uint32_t k = 0; k <= 7; k++) plant32(k_crew + 2048 * k, 1);
    racing_car()
        .u32(k_car_flags, k_car_flag_race_reset | k_car_flag_in_pit)
        .u32(k_car_state_routine, k_fn_car_pit_work)
        .f32(k_car_shell_height, 2.0f)
        .plant(k_car);
    // The done state must run first, because it starts the count that the leaving runs down: two
    // calls return false and the third releases the car.
    car_pit_done(k_car);
    EXPECT_EQ(peek_f(k_car + k_car_shell_height), 0.0f);
    EXPECT_FALSE(car_pit_leave(k_car));
    EXPECT_FALSE(car_pit_leave(k_car));
    EXPECT_EQ(peek32(k_car + k_car_state_routine), k_fn_car_pit_leave);
    EXPECT_TRUE(car_pit_leave(k_car));
    EXPECT_EQ(peek32(k_car + k_car_state_routine), c.next) << int(c.state);
    EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_in_pit, 0u);
    EXPECT_EQ(peek32(k_crew), 1u) << "the group's first record keeps its flag";
    for (uint32_t k = 1; k <= 7; k++) EXPECT_EQ(peek32(k_crew + 2048 * k), 0u) << k;
  }
}

TEST_F(CarsPit, LeaveWalksNoFurtherThanTheCrewsRecords) {
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  // This is where the next step from member 1 would land if its size word were followed without a
  // limit.
  const uint32_t beyond = k_crew + 2048 + 0x10000;
  for (uint32_t k = 0; k <= 7; k++) plant32(k_crew + 2048 * k, 1);
  plant32(k_crew + 2048 + 8, 0x10000);  // member 1's size word points far away
  plant32(beyond, 1);
  racing_car().u32(k_car_flags, k_car_flag_race_reset | k_car_flag_in_pit).plant(k_car);
  // A timer of 1 makes this the last leaving field, so one call reaches the crew's release.
  plant32(k_pit_timer_word, 1);
  EXPECT_TRUE(car_pit_leave(k_car));
  EXPECT_EQ(peek32(k_crew + 2048), 0u);
  EXPECT_EQ(peek32(beyond), 1u);
  // Member 2 keeps its flag: the walk steps by the size words and not by a fixed 2048, so it ends
  // after member 1 instead of continuing with the neighbour.
  EXPECT_EQ(peek32(k_crew + 2048 * 2), 1u);
}

// ---- the adapters ------------------------------------------------------------------------

TEST_F(CarsPit, WorkAdapterLeavesTheGateInCtr) {
  // The car's x of 300 is below 1000, so kind 1 ends the work and leaves 1 in ctr, while kind 2
  // leaves 0 and the state stays. The planted 9 shows that ctr was written in both cases.
  for (const uint32_t kind : {1u, 2u}) {
    plant_pit(kind, 1000.0f, 0.0f);  // kind 1 passes below x = 1000
    racing_car().u32(k_car_state_routine, k_fn_car_pit_work).plant(k_car);
    // Timer 400 is far from running out, so a change to the done state can only come from the
    // gate.
    plant32(k_pit_timer_word, 400);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[1] = k_stack;
    kt_ctx.ctr = 9;
    kt_call(k_fn_car_pit_work);
    EXPECT_EQ(kt_ctx.ctr, kind == 1 ? 1u : 0u);
    EXPECT_EQ(peek32(k_car + k_car_state_routine), kind == 1 ? k_fn_car_pit_done : k_fn_car_pit_work);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    EXPECT_EQ(kt_crf(0) & 0xE, k_cr_eq) << "the weight's leftovers outside a box";
  }
}

TEST_F(CarsPit, LeaveAdapterLeavesTheCheckpointRegisters) {
  // Without the note flag, or in state 22, r4 ends as the course length 100. With the note in
  // state 21 the clock switch decides: zero gives 114, and 5 gives the planted race clock 777.
  const struct {
    uint8_t state;
    uint32_t note;  // the car's checkpoint note flag
    uint32_t clock_switch;
    uint32_t r4;
    uint32_t cr0;
  } cases[] = {
      {21, 0, 0, 100, k_cr_eq},
      {13, 0, 0, 100, k_cr_lt},
      {22, k_car_flag_checkpoint_note, 0, 100, k_cr_gt},
      {21, k_car_flag_checkpoint_note, 0, 114, k_cr_eq},
      {21, k_car_flag_checkpoint_note, 5, 777, k_cr_gt},
  };
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  for (const auto& c : cases) {
    plant8(k_game_state, c.state);
    plant32(k_course_length, 100);
    plant32(k_race_clock, 777);
    plant32(k_race_start_cleared, c.clock_switch);
    racing_car().u32(k_car_flags, k_car_flag_race_reset | c.note).plant(k_car);
    // With 3 fields to go the crew is not yet released, so ctr must still hold the 9 planted
    // below.
    plant32(k_pit_timer_word, 3);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[1] = k_stack;
    // Compares copy the summary overflow bit of xer into the condition field. Clearing xer keeps
    // that bit out, so cr0 can be compared whole here, without the mask used elsewhere.
    kt_ctx.xer = 0;
    kt_ctx.ctr = 9;
    kt_call(k_fn_car_pit_leave);
    EXPECT_EQ(kt_ctx.r[4], c.r4) << int(c.state);
    EXPECT_EQ(kt_ctx.r[5], peek16(k_car + k_car_path_node));
    EXPECT_EQ(kt_crf(0), c.cr0) << int(c.state);
    EXPECT_EQ(kt_ctx.xer & k_xer_ca,
              (peek16(k_car + k_car_surface_mask) & 0xFFFD) != 0 ? k_xer_ca : 0u);
    EXPECT_EQ(kt_ctx.r[3], peek32(k_car + k_car_y));
    EXPECT_EQ(kt_ctx.ctr, 9u) << "not the last field";
    EXPECT_EQ(kt_ctx.r[1], k_stack);
  }
}

// ---- the drive after the goal ------------------------------------------------------------

TEST_F(CarsPit, GoalStartHandsTheCarToTheDriveAfterTheGoal) {
  plant_pit(0, 500.0f, 0.0f);  // passed in direction 0 below x = 500: the way out is chosen
  racing_car()
      .u32(k_car_flags, k_car_flag_race_reset | k_pit_flags_cleared)
      .u32(k_car_contact, 0x1FF)
      .u32(k_car_brake, 200)
      .u32(k_car_steering, 77)
      .u8(k_car_spin_count, 9)
      .f32(k_car_pace, 1.0f)
      .plant(k_car);
  kt_ctx.r[12] = k_car;
  kt_call(k_fn_car_goal_start);
  EXPECT_EQ(peek32(k_car + k_car_state_routine), k_fn_car_pit_out_field);
  EXPECT_EQ(peek32(k_car + k_car_flags) & 0x00400000, 0u);
  // The planted 0x1FF splits into 0x1E, which must be cleared, and 0x1E1, which must be kept;
  // together the two checks cover each planted bit.
  EXPECT_EQ(peek32(k_car + k_car_contact) & 0x1E, 0u);
  EXPECT_EQ(peek32(k_car + k_car_contact) & 0x1E1, 0x1E1u);
  EXPECT_EQ(peek8(k_car + k_car_weight), 255u);
  EXPECT_EQ(peek32(k_car + k_car_brake), 0u);
  EXPECT_EQ(peek32(k_car + k_car_steering), 0u);
  EXPECT_EQ(peek8(k_car + k_car_spin_count), 0u);
  EXPECT_EQ(peek32(k_car + k_car_accelerator), 255u);
  EXPECT_EQ(peek8(k_byte_1042C0), 3u);
  EXPECT_EQ(peek8(k_byte_1042C2), 99u);
  // The row above the divide (x = 300 > 100) takes the second lane table.
  EXPECT_EQ(peek32(k_car + k_car_lane_table), 0x22220000u);
  // Compared as raw words, so the stored height must be a bit-for-bit copy of the car's y.
  EXPECT_EQ(peek32(k_car + k_car_stored_height), peek32(k_car + k_car_y));
}

// ---- the whole cycle ---------------------------------------------------------------------

TEST_F(CarsPit, WholeCycleFromEntryToTheRestart) {
  // A point speed of 0 gives a target speed of 0, so the approach brakes the car to a stop.
  // Without a gate the work has to end by its timer.
  plant_pit(k_pit_gate_none, 0.0f, 0.0f);
  plant8(k_game_state, 21);
  racing_car()
      .u16(k_car_surface_mask, k_pit_entry_surface)
      .u32(k_car_state_routine, k_fn_player_car_field)
      .f32(k_car_pace, 1.0f)
      .s32(k_car_speed, 300)
      .plant(k_car);
  car_check_pit_entry(k_car);
  ASSERT_EQ(peek32(k_car + k_car_state_routine), k_fn_car_pit_enter);

  // The states in order, with the fields each ran.
  std::vector<std::pair<uint32_t, uint32_t>> states;
  // The bound makes a cycle that never reaches the restart fail on the checks below instead of
  // hanging the test.
  for (uint32_t field = 0; field < 2000; field++) {
    // Read before the call, so the field is counted for the routine that ran and not for the state
    // it left behind.
    const uint32_t state = peek32(k_car + k_car_state_routine);
    if (state == k_fn_player_car_restart) break;
    if (states.empty() || states.back().first != state) states.push_back({state, 0});
    states.back().second++;
    run_state();
    if (state == k_fn_car_pit_enter) {
      EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_in_pit, k_car_flag_in_pit);
      EXPECT_EQ(peek32(k_camera + 12), k_camera_routine_pit_lane);
      EXPECT_EQ(peek8(k_byte_104050), 2u);
      EXPECT_EQ(peek8(k_car + k_car_weight), 255u) << "no link: solid in the pit";
    }
  }
  // Fatal because the checks below index six entries.
  ASSERT_EQ(states.size(), 6u);
  const uint32_t order[6] = {k_fn_car_pit_enter, k_fn_car_pit_approach, k_fn_car_pit_stopped,
                             k_fn_car_pit_work,  k_fn_car_pit_done,     k_fn_car_pit_leave};
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(states[i].first, order[i]) << i;
  EXPECT_EQ(states[0].second, 1u);
  EXPECT_GT(states[1].second, 1u) << "the approach slows the car over fields";
  EXPECT_EQ(states[2].second, 1u);
  EXPECT_EQ(states[3].second, 626u) << "the stopped field ran the first of the 627";
  EXPECT_EQ(states[4].second, 1u);
  EXPECT_EQ(states[5].second, 3u);
  EXPECT_EQ(peek32(k_car + k_car_state_routine), k_fn_player_car_restart);
  EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_in_pit, 0u);
  EXPECT_EQ(peek_f(k_car + k_car_shell_height), 0.0f);
  EXPECT_EQ(peek32(k_camera + 12), k_camera_routine_pit_stopped);
  EXPECT_EQ(peek8(k_byte_104050), 3u);
  EXPECT_EQ(peek32(k_car + k_car_speed), 0u);
  EXPECT_EQ(peek8(k_car + k_car_weight), 127u) << "the weight kept at entry is back";
}

}  // namespace
