// The player's controls: the steering's dead zone and scale, the pedals'
// self-calibrating travel, history and pressed edge, the registers the
// guest's read leaves, and what the controls make of a car record: the
// front steering angle at a pace, the brake forces through the pedal curve
// (the accelerator braking a car that moves backwards), the brake peak's
// fall and the drive engagement's ramp.
#include "game/cars/controls.h"

#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_car_number = 1;

float peek_f32(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f32(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }

void plant_calibration(uint32_t address, uint8_t lowest, uint8_t highest, uint8_t top_margin,
                       uint8_t bottom_margin) {
  plant8(address, lowest);
  plant8(address + 1, highest);
  plant8(address + 2, top_margin);
  plant8(address + 3, bottom_margin);
}

// The calibration the race flow's reset stores: top 97, bottom 96.
void plant_reset_calibration(uint32_t address) { plant_calibration(address, 72, 112, 15, 24); }

// A pedal read on the brake's words.
int32_t read_brake(int32_t raw) {
  return pedal_read(raw, k_control_brake, k_control_brake_last, k_control_brake_edge,
                    k_brake_calibration);
}

int32_t brake_value() { return int32_t(peek32(k_control_brake)); }

// The registry frozen, so that the routines run by their guest addresses.
class CarsControls : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }
};

// ---- reading the controls ------------------------------------------------------------------

TEST_F(CarsControls, SteeringHasADeadZoneAndAFixedScale) {
  struct steering_case {
    uint32_t raw;
    int32_t steering;
  };
  const steering_case cases[] = {
      {128, 0},  {133, 0},    {123, 0},     {134, 1},   {122, -1},  {140, 11}, {207, 125},
      {208, 127}, {255, 127}, {48, -127},  {0, -127},  {49, -125},
  };
  for (const steering_case& c : cases) {
    SCOPED_TRACE(c.raw);
    plant32(k_control_steering, 55);
    plant32(k_analogue_steering, c.raw);
    controls_read();
    EXPECT_EQ(int32_t(peek32(k_control_steering)), c.steering);
    EXPECT_EQ(peek32(k_control_steering_last), 55u);
  }
}

TEST_F(CarsControls, TheResetCalibrationReadsNothingUpTo96AndFullFrom97) {
  for (int32_t raw = 72; raw <= 112; raw++) {
    SCOPED_TRACE(raw);
    plant_reset_calibration(k_brake_calibration);
    EXPECT_EQ(read_brake(raw), 1);
    EXPECT_EQ(brake_value(), raw <= 96 ? 0 : 255);
    // Inside the seen range the calibration stays as it was.
    EXPECT_EQ(peek32(k_brake_calibration), 0x48700F18u);
  }
}

TEST_F(CarsControls, ARawValueBeyondTheRangeSeenWidensItInTheSameRead) {
  plant_reset_calibration(k_brake_calibration);
  // Above the highest seen: top becomes 185 and 200 reads full at once.
  EXPECT_EQ(read_brake(200), 185 - 96);
  EXPECT_EQ(brake_value(), 255);
  EXPECT_EQ(peek8(k_brake_calibration + 1), 200);
  // Within the wider travel: (150 - 96) x 255 / 89, truncated.
  read_brake(150);
  EXPECT_EQ(brake_value(), 154);
  // Below the lowest seen: bottom becomes 54, and 30 is below it.
  EXPECT_EQ(read_brake(30), 185 - 54);
  EXPECT_EQ(brake_value(), 0);
  EXPECT_EQ(peek8(k_brake_calibration), 30);
  read_brake(60);
  EXPECT_EQ(brake_value(), 6 * 255 / 131);
  // The margins never change.
  EXPECT_EQ(peek8(k_brake_calibration + 2), 15);
  EXPECT_EQ(peek8(k_brake_calibration + 3), 24);
}

TEST_F(CarsControls, ANarrowTravelReadsNothingOrFull) {
  struct narrow_case {
    uint8_t top_margin;
    int32_t raw;
    int32_t value;
    int32_t span;
  };
  // Lowest 100, highest 110, no bottom margin: a top margin of 10 makes top
  // equal bottom (always 0, span 1); one of 20 puts top below bottom (0
  // below bottom, 255 from it).
  const narrow_case cases[] = {
      {10, 100, 0, 1}, {10, 105, 0, 1}, {10, 110, 0, 1},
      {20, 100, 255, -10}, {20, 104, 255, -10}, {20, 110, 255, -10},
  };
  for (const narrow_case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.top_margin) << " " << c.raw);
    plant_calibration(k_brake_calibration, 100, 110, c.top_margin, 0);
    EXPECT_EQ(read_brake(c.raw), c.span);
    EXPECT_EQ(brake_value(), c.value);
  }
}

TEST_F(CarsControls, ThePressedEdgeMarksOnlyTheFirstFieldAtHalfTravel) {
  // A calibration whose travel is the raw value itself.
  plant_calibration(k_accelerator_calibration, 0, 255, 0, 0);
  plant_reset_calibration(k_brake_calibration);
  struct field {
    uint32_t raw;
    uint32_t edge;
  };
  const field fields[] = {{100, 0}, {127, 0}, {128, 1}, {200, 0}, {255, 0},
                          {127, 0}, {130, 1}, {130, 0}, {0, 0}};
  uint32_t previous = 0;
  for (const field& f : fields) {
    SCOPED_TRACE(f.raw);
    plant32(k_analogue_accelerator, f.raw);
    controls_read();
    EXPECT_EQ(peek32(k_control_accelerator), f.raw);
    EXPECT_EQ(peek32(k_control_accelerator_last), previous);
    EXPECT_EQ(peek32(k_control_accelerator_edge), f.edge);
    previous = f.raw;
  }
}

TEST_F(CarsControls, BothPedalsAreReadEachWithItsOwnWords) {
  plant_calibration(k_accelerator_calibration, 0, 255, 0, 0);
  plant_reset_calibration(k_brake_calibration);
  plant32(k_analogue_accelerator, 140);
  plant32(k_analogue_brake, 97);
  controls_read();
  EXPECT_EQ(peek32(k_control_accelerator), 140u);
  EXPECT_EQ(peek32(k_control_accelerator_edge), 1u);
  EXPECT_EQ(peek32(k_control_brake), 255u);
  EXPECT_EQ(peek32(k_control_brake_edge), 1u);
  EXPECT_EQ(peek32(k_brake_calibration), 0x48700F18u);
}

TEST_F(CarsControls, TheGuestReadLeavesTheBrakesWordsAndComparisons) {
  struct leftover_case {
    uint8_t lowest, highest, top_margin, bottom_margin;
    uint32_t raw;
    uint32_t brake;
    uint32_t cr1;  // the raw brake against the lowest before the read
    uint32_t cr0;  // the span against 0
  };
  const leftover_case cases[] = {
      {72, 112, 15, 24, 50, 0, k_cr_lt, k_cr_gt},     // bottom 74, top 97
      {72, 112, 15, 24, 72, 0, k_cr_eq, k_cr_gt},
      {72, 112, 15, 24, 100, 255, k_cr_gt, k_cr_gt},
      {100, 110, 10, 0, 105, 0, k_cr_gt, k_cr_eq},    // top equals bottom
      {100, 110, 20, 0, 105, 255, k_cr_gt, k_cr_lt},  // top below bottom
  };
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.raw);
    plant_calibration(k_brake_calibration, c.lowest, c.highest, c.top_margin, c.bottom_margin);
    plant32(k_analogue_brake, c.raw);
    kt_ctx.xer = k_xer_so;
    kt_ctx.cr = 0;
    kt_call(k_fn_controls_read);
    EXPECT_EQ(kt_ctx.r[4], k_control_brake);
    EXPECT_EQ(kt_ctx.r[5], k_control_brake_last);
    EXPECT_EQ(kt_ctx.r[6], k_control_brake_edge);
    EXPECT_EQ(kt_ctx.r[7], k_brake_calibration);
    EXPECT_EQ(kt_ctx.r[8], c.brake);
    EXPECT_EQ(kt_crf(1), c.cr1 | k_cr_so);
    EXPECT_EQ(kt_crf(0), c.cr0 | k_cr_so);
  }
}

TEST_F(CarsControls, ThePedalAdapterTakesItsWordsFromTheRegisters) {
  plant_reset_calibration(k_accelerator_calibration);
  plant32(k_control_accelerator, 7);
  kt_ctx.r[3] = 200;
  kt_ctx.r[4] = k_control_accelerator;
  kt_ctx.r[5] = k_control_accelerator_last;
  kt_ctx.r[6] = k_control_accelerator_edge;
  kt_ctx.r[7] = k_accelerator_calibration;
  kt_call(k_fn_pedal_read);
  EXPECT_EQ(kt_ctx.r[3], 200u) << "the span goes to no register";
  EXPECT_EQ(peek32(k_control_accelerator), 255u);
  EXPECT_EQ(peek32(k_control_accelerator_last), 7u);
  EXPECT_EQ(peek32(k_control_accelerator_edge), 1u);
}

// ---- the controls in the car -----------------------------------------------------------------

// Pace bounds 10 and 50, divisors 4 and 8 at them; pedal curve entry i is
// 1 + i / 4 (exact).
class CarsControlsApply : public CarsControls {
 protected:
  void SetUp() override {
    CarsControls::SetUp();
    plant_f32(k_steer_pace_low_k, 10.0f);
    plant_f32(k_steer_pace_high_k, 50.0f);
    plant_f32(k_steer_divisor_low_k, 4.0f);
    plant_f32(k_steer_divisor_high_k, 8.0f);
    kt_test::plant_pedal_curve([](uint32_t i) { return 1.0f + float(i) * 0.25f; });
    spec.f32(k_spec_mass, 2.0f)
        .f32(k_spec_front_brake_share, 0.75f)
        .f32(k_spec_rear_brake_share, 0.25f)
        .f32(k_spec_front_wheel_radius, 0.5f)
        .f32(k_spec_rear_wheel_radius, 0.625f);
    plant_state_mask(0);
  }

  static float curve(uint32_t i) { return 1.0f + float(i) * 0.25f; }

  void plant_state_mask(uint32_t mask) { plant32(k_state_mask, mask); }

  // Plants the record and the spec row, runs the sub-step.
  void apply() {
    record.u32(k_car_spec, spec.plant(k_car_number));
    record.plant(k_car);
    car_controls_apply(k_car);
  }
  // The next field on the same record.
  void apply_again() { car_controls_apply(k_car); }

  int16_t steer_angle() const { return int16_t(peek16(k_car + k_car_steer_angle)); }

  kt_test::car_record record;
  kt_test::car_spec spec;
};

TEST_F(CarsControlsApply, SteeringAngleScalesWithThePace) {
  struct angle_case {
    float pace;
    int32_t steering;
    int16_t angle;
  };
  const angle_case cases[] = {
      {0.0f, 32766, -8192},    // below the lower bound: divisor 4, -8191.5 ties to even
      {10.0f, -1000, 250},
      {30.0f, 32766, -5461},   // halfway: divisor 6
      {20.0f, 7, -1},          // a quarter: divisor 5, -1.4
      {20.0f, 8, -2},          // -1.6
      {50.0f, 32766, -4096},   // the upper bound: divisor 8, -4095.75
      {1000.0f, -32766, 4096},
  };
  for (const angle_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pace << " " << c.steering);
    record.f32(k_car_pace, c.pace).s32(k_car_steering, c.steering);
    apply();
    EXPECT_EQ(steer_angle(), c.angle);
  }
}

TEST_F(CarsControlsApply, AnAngleOutOfRangeSaturatesAsTheGuestConverts) {
  plant_f32(k_steer_divisor_low_k, 0.0f);
  plant_f32(k_steer_divisor_high_k, 0.0f);
  struct saturating_case {
    int32_t steering;
    int16_t angle;
  };
  // -0 / 0 is NaN, -1 / 0 minus infinity: both 0; 1 / 0 gives -1.
  const saturating_case cases[] = {{0, 0}, {1, 0}, {-1, -1}};
  for (const saturating_case& c : cases) {
    SCOPED_TRACE(c.steering);
    record.f32(k_car_pace, 30.0f).s32(k_car_steering, c.steering).u16(k_car_steer_angle, 0x1234);
    apply();
    EXPECT_EQ(steer_angle(), c.angle);
  }
}

TEST_F(CarsControlsApply, BrakeForcesComeThroughThePedalCurve) {
  struct brake_case {
    uint16_t rear_slip;
    int32_t brake;
    int32_t accelerator;
    uint32_t index;
  };
  const brake_case cases[] = {
      {0x0000, 100, 255, 100},  // forwards: the accelerator does not brake
      {0x7000, 0, 255, 0},
      {0x9000, 0, 255, 0},      // -0x7000
      {0x7001, 0, 255, 255},    // backwards: full accelerator brakes fully
      {0x8FFF, 0, 255, 255},    // -0x7001
      {0x8000, 10, 20, 30},
      {0x7001, 200, 200, 255},  // capped at the curve's end
      {0x7001, -50, 20, 0},     // and at its start
  };
  for (const brake_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rear_slip << std::dec << " " << c.brake);
    record.u16(k_car_rear_slip, c.rear_slip).s32(k_car_brake, c.brake).s32(k_car_accelerator,
                                                                             c.accelerator);
    apply();
    // Mass x share x radius x factor: 0.75 and 0.3125 times the factor.
    EXPECT_EQ(peek_f32(k_car + k_car_front_brake_force), 0.75f * curve(c.index));
    EXPECT_EQ(peek_f32(k_car + k_car_rear_brake_force), 0.3125f * curve(c.index));
  }
}

TEST_F(CarsControlsApply, BrakeForcesRoundInTheGuestsOrder) {
  // Mass 0.1, share 0.1, radius 1.3 and factor 1.9: left to right the
  // product rounds to 0.0247000009, every other grouping to 0.024699999.
  spec.f32(k_spec_mass, 0.1f).f32(k_spec_front_brake_share, 0.1f).f32(k_spec_front_wheel_radius,
                                                                       1.3f);
  kt_test::plant_pedal_curve(1.9f);
  apply();
  EXPECT_EQ(peek32(k_car + k_car_front_brake_force), 0x3CCA57A8u);
}

TEST_F(CarsControlsApply, TheBrakePeakFollowsARiseAndFallsTwelveAField) {
  record.s32(k_car_brake, 200);
  apply();
  std::vector<int32_t> peaks{int32_t(peek32(k_car + k_car_brake_peak))};
  plant32(k_car + k_car_brake, 0);
  for (int i = 0; i < 19; i++) {
    apply_again();
    peaks.push_back(int32_t(peek32(k_car + k_car_brake_peak)));
  }
  std::vector<int32_t> want;
  for (int32_t p = 188; p > -12; p -= 12) want.push_back(p);  // 188 ... 8, -4
  // Below the released brake the peak takes the brake's 0 and stays there.
  while (want.size() < peaks.size()) want.push_back(0);
  EXPECT_EQ(peaks, want);

  // A brake above a falling peak takes over at once.
  plant32(k_car + k_car_brake_peak, 50);
  plant32(k_car + k_car_brake, 100);
  apply_again();
  EXPECT_EQ(int32_t(peek32(k_car + k_car_brake_peak)), 88);
}

TEST_F(CarsControlsApply, TheDriveEngagesAlongARampWhileTheCarMayPullAway) {
  struct engage_case {
    const char* what;
    uint32_t state_mask;
    uint8_t ramp;
    int32_t speed;
    int32_t brake;
    int32_t revs;
    uint16_t rear_slip;
    uint8_t ramp_after;
  };
  const engage_case cases[] = {
      {"rolling", 0x800, 100, 5, 0, 0, 0, 106},
      {"capped", 0x800, 252, 5, 0, 0, 0, 255},
      {"revved start", 0x800, 10, 0, 49, 4000, 0, 16},
      {"braked start", 0x800, 10, 0, 50, 4000, 0, 0},
      {"idle start", 0x800, 10, 0, 0, 3999, 0, 0},
      {"slip at the limit", 0x800, 10, 5, 0, 0, 0xC000, 16},
      {"sliding", 0x800, 10, 5, 0, 0, 0x4001, 0},
      {"race start", k_state_mask_race_start, 100, 5, 0, 5000, 0, 0},
  };
  for (const engage_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_state_mask(c.state_mask);
    record.u8(k_car_engage_ramp, c.ramp)
        .s32(k_car_speed, c.speed)
        .s32(k_car_brake, c.brake)
        .s32(k_car_revs, c.revs)
        .u16(k_car_rear_slip, c.rear_slip)
        .f32(k_car_engagement, -1.0f);
    apply();
    EXPECT_EQ(peek8(k_car + k_car_engage_ramp), c.ramp_after);
    EXPECT_EQ(peek_f32(k_car + k_car_engagement), curve(c.ramp_after));
  }
}

TEST_F(CarsControlsApply, TheRaceStartHoldsTheDriveWhateverThePedals) {
  plant_state_mask(k_state_mask_race_start);
  record.s32(k_car_speed, 20).s32(k_car_accelerator, 255).s32(k_car_revs, 8000);
  apply();
  for (int i = 0; i < 5; i++) {
    apply_again();
    EXPECT_EQ(peek8(k_car + k_car_engage_ramp), 0);
    EXPECT_EQ(peek_f32(k_car + k_car_engagement), curve(0));
  }
}

TEST_F(CarsControlsApply, TheAdapterTakesTheRecordFromR12) {
  record.u32(k_car_spec, spec.plant(k_car_number))
      .f32(k_car_pace, 10.0f)
      .s32(k_car_steering, -400)
      .s32(k_car_brake, 8)
      .s32(k_car_speed, 1);
  record.plant(k_car);
  kt_ctx.r[3] = 0;
  kt_ctx.r[12] = k_car;
  kt_call(k_fn_car_controls_apply);
  EXPECT_EQ(steer_angle(), 100);
  EXPECT_EQ(peek_f32(k_car + k_car_front_brake_force), 0.75f * curve(8));
  EXPECT_EQ(peek8(k_car + k_car_engage_ramp), 6);
}

}  // namespace
