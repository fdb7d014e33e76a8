// The gearbox: the automatic and manual gearboxes, the transmission
// switch between them and the shift thresholds.
//
// The thresholds are single precision, each product and quotient rounded
// to a float in the order written; the model row's fields and the program
// image's constants are read when used.
#include "game/cars/gears.h"

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

using guest_single::mul;
using guest_single::quo;

namespace {

double field(uint32_t record, uint32_t offset) { return double(car_f32(record, offset)); }

// The threshold of gear g in the table at `table` (f32 by gear). The gear
// is not bounded: a gear of 0 or below reads the words before the table.
double threshold(uint32_t table, int32_t gear) { return kt_rf32(table + 4 * uint32_t(gear)); }

// Notes of the manual gearbox for its adapter's registers.
struct manual_left {
  uint32_t code;
  uint32_t value;
  uint32_t delay_read;  // +563 as the no-gate branch read it
};
manual_left left_manual{};

}  // namespace

int32_t shift_timer_step(uint32_t car) {
  int32_t timer = int8_t(kt_r8(car + k_car_shift_timer));
  if (timer > 0) {
    --timer;
  } else if (timer < 0) {
    ++timer;
  }
  kt_w8(car + k_car_shift_timer, uint32_t(timer) & 0xFF);
  return timer;
}

int32_t car_gear_auto(uint32_t car) {
  shift_timer_step(car);
  int32_t gear = int32_t(kt_r32(car + k_car_gear));
  double speed = field(car, k_car_pace);
  if (speed > threshold(k_gear_up_speeds, gear)) {
    kt_w8(car + k_car_shift_timer, uint32_t(k_shift_timer_up) & 0xFF);
    kt_w32(car + k_car_gear, uint32_t(gear + 1));
    return 1;
  }
  if (speed < threshold(k_gear_down_speeds, gear)) {
    kt_w8(car + k_car_shift_timer, uint32_t(k_shift_timer_down) & 0xFF);
    kt_w32(car + k_car_gear, uint32_t(gear - 1));
    return -1;
  }
  return 0;
}

void car_gear_manual(uint32_t car) {
  shift_timer_step(car);
  uint32_t code = (kt_r32(k_switch_record_main) >> k_gear_lever_shift) & k_gear_lever_code_mask;
  uint32_t value = kt_r8(k_gear_lever_table + code);
  left_manual.code = code;
  left_manual.value = value;
  if (value == k_gear_lever_no_gate) {
    uint32_t delay = kt_r8(car + k_car_neutral_delay);
    left_manual.delay_read = delay;
    if (kt_r32(car + k_car_gear) != 0) {
      // A gear taken clears the delay, so the drop to neutral is at once.
      kt_w8(car + k_car_neutral_delay, (delay - 1) & 0xFF);
      if (delay <= 1) kt_w32(car + k_car_gear, 0);
    }
    return;
  }
  if (value == k_gear_lever_hold) return;
  kt_w8(car + k_car_neutral_delay, 0);
  kt_w32(car + k_car_gear, value);
  int32_t timer = value < k_gear_lever_up_from ? k_shift_timer_down : k_shift_timer_up;
  kt_w8(car + k_car_shift_timer, uint32_t(timer) & 0xFF);
}

void gear_change(uint32_t car, gear_change_record *out) {
  gear_change_record note{};
  note.gear = int32_t(kt_r32(car + k_car_gear));
  if (kt_r8(k_transmission) != 0) {
    car_gear_manual(car);
    note.kind = k_gear_kind_manual;
    note.lever_bits = kt_r32(k_switch_record_main) & k_gear_lever_bits;
    note.lever_value = kt_r8(k_gear_lever_table + ((note.lever_bits >> k_gear_lever_shift)));
    note.neutral_delay = kt_r8(car + k_car_neutral_delay);
  } else {
    note.kind = k_gear_kind_auto;
    note.speed = car_f32(car, k_car_pace);
    note.result = car_gear_auto(car);
    note.timer = int8_t(kt_r8(car + k_car_shift_timer));
  }
  if (out) *out = note;
}

void car_update_gear(uint32_t car) { gear_change(car, nullptr); }

void car_gear_speeds(uint32_t car) {
  uint32_t spec = car_spec(car);
  double e = mul(mul(field(spec, k_spec_final_drive), field(spec, k_spec_final_drive2)),
                 kt_rf32(k_gear_speed_scale_k));
  double f = quo(field(spec, k_spec_rear_wheel_radius), e);
  for (uint32_t i = 0; i < 4; ++i) {
    double r = field(spec, k_spec_gear_ratios + k_spec_field_step * i);
    double q = quo(f, r);
    kt_w32(k_gear_up_speeds + 4 + 4 * i,
           kt_float_bits(float(mul(field(spec, k_spec_upshift_engine_speed), q))));
    kt_w32(k_gear_down_speeds + 8 + 4 * i,
           kt_float_bits(float(mul(q, field(spec, k_spec_downshift_engine_speed)))));
  }
  kt_w32(k_gear_up_speeds + 4 * 4, kt_r32(k_gear_top_up_speed_k));
}

// ---- adapters
// ----------------------------------------------------------------------------------

void car_gear_manual_abi() {
  left_manual = manual_left{};
  car_gear_manual(kt_ctx.r[12]);
  kt_ctx.r[4] = left_manual.code;
  kt_ctx.r[5] = k_gear_lever_table;
  kt_ctx.r[6] = 1;
  kt_ctx.r[7] = left_manual.value;
  if (left_manual.value == k_gear_lever_no_gate) {
    // The delay's decrement borrows only from 0.
    if (left_manual.delay_read != 0) {
      kt_ctx.xer |= k_xer_ca;
    } else {
      kt_ctx.xer &= ~k_xer_ca;
    }
  }
}
void car_gear_speeds_abi() {
  car_gear_speeds(kt_ctx.r[12]);
  kt_ctx.r[6] = k_gear_down_speeds_end;
  kt_ctx.r[7] = k_gear_speeds_left_r7;
}

CARS_GEAR_ROUTINES(KT_ROUTINE_FORMS)
