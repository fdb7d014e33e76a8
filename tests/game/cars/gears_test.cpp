// The gearbox: the shift timer's count toward 0, the automatic gearbox's
// strict thresholds, the manual lever's gates (hold, neutral, a gear), the
// transmission switch's output record, the thresholds from the model row
// and the manual gearbox's registers.
#include "game/cars/gears.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "game/cars/car_map.h"
#include "game/system/system_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;

float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }
int32_t gear() { return int32_t(peek32(k_car + k_car_gear)); }
int32_t timer() { return int8_t(peek8(k_car + k_car_shift_timer)); }
void set_gear(int32_t g) { plant32(k_car + k_car_gear, uint32_t(g)); }
void set_timer(int32_t t) { plant8(k_car + k_car_shift_timer, uint8_t(t)); }

// Gear 2's thresholds: up at 30, down at 10; gear 1's and 3's far away.
void plant_thresholds() {
  plant_f(k_gear_up_speeds + 4 * 1, 100.0f);
  plant_f(k_gear_up_speeds + 4 * 2, 30.0f);
  plant_f(k_gear_up_speeds + 4 * 3, 100.0f);
  plant_f(k_gear_down_speeds + 4 * 2, 10.0f);
  plant_f(k_gear_down_speeds + 4 * 3, 1.0f);
}

// The lever table: code c holds value v[c]; the switch word's lever bits.
void plant_lever(uint32_t code, uint8_t value) {
  plant8(k_gear_lever_table + code, value);
  plant32(k_switch_record_main, 0xFFFF8FFFu | (code << k_gear_lever_shift));
}

class CarsGears : public kt_test::GuestTest {};

TEST_F(CarsGears, ShiftTimerReachesZeroIn32CallsAndStays) {
  plant_thresholds();
  plant_lever(2, k_gear_lever_hold);
  struct run {
    bool manual;
    int32_t start;
  };
  for (const run r : {run{false, 32}, run{false, -32}, run{true, 32}, run{true, -32}}) {
    set_gear(2);
    plant_f(k_car + k_car_pace, 20.0f);
    set_timer(r.start);
    for (int i = 0; i < 31; i++) r.manual ? car_gear_manual(k_car) : (void)car_gear_auto(k_car);
    EXPECT_EQ(timer(), r.start > 0 ? 1 : -1) << r.manual << " " << r.start;
    r.manual ? car_gear_manual(k_car) : (void)car_gear_auto(k_car);
    EXPECT_EQ(timer(), 0) << r.manual << " " << r.start;
    r.manual ? car_gear_manual(k_car) : (void)car_gear_auto(k_car);
    EXPECT_EQ(timer(), 0) << r.manual << " " << r.start;
    EXPECT_EQ(gear(), 2);
  }
}

TEST_F(CarsGears, AutomaticThresholdsAreStrict) {
  plant_thresholds();
  struct row {
    float speed;
    int32_t gear, result, timer;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const row r : {row{30.0f, 2, 0, 4}, row{30.5f, 3, 1, 32}, row{9.5f, 1, -1, -32},
                      row{10.0f, 2, 0, 4}, row{nan, 2, 0, 4}}) {
    set_gear(2);
    set_timer(5);
    plant_f(k_car + k_car_pace, r.speed);
    EXPECT_EQ(car_gear_auto(k_car), r.result) << r.speed;
    EXPECT_EQ(gear(), r.gear) << r.speed;
    EXPECT_EQ(timer(), r.timer) << r.speed;
  }
}

TEST_F(CarsGears, AutomaticFirstGearDownShiftReadsTheUnwrittenWord) {
  // Nothing writes gear 1's down-shift speed: zeroed RAM keeps first gear
  // down to a standstill; a speed below it still drops to gear 0.
  plant_thresholds();
  set_gear(1);
  plant_f(k_car + k_car_pace, 0.0f);
  EXPECT_EQ(car_gear_auto(k_car), 0);
  plant_f(k_car + k_car_pace, -0.5f);
  EXPECT_EQ(car_gear_auto(k_car), -1);
  EXPECT_EQ(gear(), 0);
}

TEST_F(CarsGears, ManualLeverGates) {
  struct row {
    uint8_t value;
    int32_t gear_before;
    uint8_t delay_before;
    int32_t gear_after;
    uint8_t delay_after;
    int32_t timer_after;  // from 5
  };
  for (const row r : {
           row{k_gear_lever_hold, 3, 4, 3, 4, 4},  // nothing changes, the timer counts
           row{0, 2, 0, 0, 255, 4},                // no gate, delay clear: neutral at once
           row{0, 2, 1, 0, 0, 4},
           row{0, 2, 3, 2, 2, 4},    // a delay still running
           row{0, 0, 3, 0, 3, 4},    // already in neutral
           row{3, 1, 9, 3, 0, -32},  // a gear taken: delay cleared
           row{7, 1, 9, 7, 0, 32},
       }) {
    plant_lever(5, r.value);
    set_gear(r.gear_before);
    plant8(k_car + k_car_neutral_delay, r.delay_before);
    set_timer(5);
    car_gear_manual(k_car);
    EXPECT_EQ(gear(), r.gear_after) << int(r.value) << " " << r.gear_before;
    EXPECT_EQ(peek8(k_car + k_car_neutral_delay), r.delay_after) << int(r.value);
    EXPECT_EQ(timer(), r.timer_after) << int(r.value);
  }
}

TEST_F(CarsGears, TransmissionPicksTheGearboxAndFillsTheRecord) {
  plant_thresholds();
  set_gear(2);
  set_timer(0);
  plant_f(k_car + k_car_pace, 31.0f);
  gear_change_record out{};
  plant8(k_transmission, 0);
  gear_change(k_car, &out);
  EXPECT_EQ(out.kind, k_gear_kind_auto);
  EXPECT_EQ(out.gear, 2);
  EXPECT_EQ(out.speed, 31.0f);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.timer, 32);
  EXPECT_EQ(out.lever_bits, 0u);
  EXPECT_EQ(gear(), 3);

  plant8(k_transmission, 1);
  plant_lever(6, 4);
  plant8(k_car + k_car_neutral_delay, 7);
  gear_change(k_car, &out);
  EXPECT_EQ(out.kind, k_gear_kind_manual);
  EXPECT_EQ(out.gear, 3);
  EXPECT_EQ(out.lever_bits, 6u << k_gear_lever_shift);
  EXPECT_EQ(out.lever_value, 4u);
  EXPECT_EQ(out.neutral_delay, 0u);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(gear(), 4);

  // The registered routine discards the record and runs the same gearbox.
  plant_lever(1, 2);
  kt_ctx.r[12] = k_car;
  car_update_gear_abi();
  EXPECT_EQ(gear(), 2);
}

TEST_F(CarsGears, ThresholdsFromTheModelRow) {
  constexpr float radius = 0.33f, final1 = 3.7f, final2 = 1.1f, scale = 0.0123f;
  constexpr float up_engine = 610.0f, down_engine = 290.0f;
  const float ratios[4] = {3.2f, 2.1f, 1.45f, 1.05f};
  kt_test::car_spec spec;
  spec.f32(k_spec_rear_wheel_radius, radius)
      .f32(k_spec_final_drive, final1)
      .f32(k_spec_final_drive2, final2)
      .f32(k_spec_upshift_engine_speed, up_engine)
      .f32(k_spec_downshift_engine_speed, down_engine);
  for (uint32_t n = 1; n <= 4; n++) spec.gear(n, ratios[n - 1]);
  plant32(k_car + k_car_spec, spec.plant(1));
  plant_f(k_gear_speed_scale_k, scale);
  plant32(k_gear_top_up_speed_k, 0x12345678u);

  kt_ctx.r[12] = k_car;
  car_gear_speeds_abi();

  float e = final1 * final2;
  e = e * scale;
  const float f = radius / e;
  for (uint32_t i = 0; i < 4; i++) {
    const float q = f / ratios[i];
    if (i < 3) {
      EXPECT_EQ(peek_f(k_gear_up_speeds + 4 + 4 * i), up_engine * q) << i;
    }
    EXPECT_EQ(peek_f(k_gear_down_speeds + 8 + 4 * i), q * down_engine) << i;
  }
  EXPECT_EQ(peek32(k_gear_up_speeds + 16), 0x12345678u);
  // Gear 0's up-shift word and gear 1's down-shift word stay unwritten.
  EXPECT_EQ(peek32(k_gear_up_speeds), 0u);
  EXPECT_EQ(peek32(k_gear_down_speeds + 4), 0u);
  EXPECT_EQ(kt_ctx.r[6], k_gear_down_speeds_end);
  EXPECT_EQ(kt_ctx.r[7], k_gear_speeds_left_r7);
}

TEST_F(CarsGears, ManualAdapterRegisters) {
  struct row {
    uint8_t value;
    uint8_t delay;
    bool carry;
  };
  for (const row r : {row{0, 0, false}, row{0, 2, true}, row{3, 0, false}}) {
    plant_lever(4, r.value);
    set_gear(2);
    plant8(k_car + k_car_neutral_delay, r.delay);
    kt_ctx.xer = r.value == 0 ? 0 : k_xer_ca;  // untouched unless the lever has no gate
    kt_ctx.r[12] = k_car;
    car_gear_manual_abi();
    EXPECT_EQ(kt_ctx.r[4], 4u);
    EXPECT_EQ(kt_ctx.r[5], k_gear_lever_table);
    EXPECT_EQ(kt_ctx.r[6], 1u);
    EXPECT_EQ(kt_ctx.r[7], r.value);
    EXPECT_EQ((kt_ctx.xer & k_xer_ca) != 0, r.value == 0 ? r.carry : true) << int(r.delay);
  }
}

}  // namespace
