// The gearbox: automatic shifting by speed thresholds, manual shifting by
// the gear lever's gate, the choice between them by the transmission
// setting, and the shift thresholds computed from the car's model row.
//
// The shift thresholds are one global set (f32 by gear in game RAM), for
// the car whose model row was last given to car_gear_speeds. The automatic
// gearbox reads gear 1's down-shift speed and the word before it, which no
// routine writes: zeroed RAM keeps them 0.
//
// Row names and native routines: the row car_update_gear (the guest's
// transmission switch) is the routine gear_change, which fills an output
// record that the pit routines read; car_update_gear is gear_change with
// the record discarded. The other rows are the routines of their names.
// The routines take the car record in r12; the adapters of the manual
// gearbox and the thresholds are written by hand, since they leave
// registers.
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"

// What one gear_change call did. The manual gearbox fills kind, gear,
// lever_bits, lever_value and neutral_delay; the automatic one kind, gear,
// speed, result and timer. The fields a gearbox does not fill are 0.
struct gear_change_record {
  int32_t kind;            // 1 manual, 0 automatic
  int32_t gear;            // +316 before the call
  float speed;             // +52 (automatic)
  int32_t result;          // 1 up-shift, -1 down-shift, 0 none (automatic)
  int32_t timer;           // the new shift timer +332 (automatic)
  uint32_t lever_bits;     // the switch word AND k_gear_lever_bits (manual)
  uint32_t lever_value;    // the lever table's byte for the code (manual)
  uint32_t neutral_delay;  // +563 after the call (manual)
};

constexpr int32_t k_gear_kind_auto = 0;
constexpr int32_t k_gear_kind_manual = 1;

// The shift timer: set to +32 by an up-shift, -32 by a down-shift, and
// stepped toward 0 by one each call of either gearbox.
constexpr int32_t k_shift_timer_up = 32;
constexpr int32_t k_shift_timer_down = -32;

// The gear lever: its code in bits 12..14 of the switch word.
constexpr uint32_t k_gear_lever_shift = 12;
constexpr uint32_t k_gear_lever_code_mask = 7;
constexpr uint32_t k_gear_lever_bits = k_gear_lever_code_mask << k_gear_lever_shift;
// Lever table values: 0 no gate (toward neutral), 6 nothing changes; from
// 7 up the shift timer is set as for an up-shift.
constexpr uint32_t k_gear_lever_no_gate = 0;
constexpr uint32_t k_gear_lever_hold = 6;
constexpr uint32_t k_gear_lever_up_from = 7;

// The value the thresholds' guest routine leaves in r7 (its loop's last
// row offset).
constexpr uint32_t k_gear_speeds_left_r7 = 560;

// The shift timer +332 stepped one toward 0; returns the new value.
int32_t shift_timer_step(uint32_t car);

// The automatic gearbox: returns 1 (up-shift), -1 (down-shift) or 0. Both
// comparisons are strict, so a NaN speed shifts nowhere; the gear is not
// bounded here.
int32_t car_gear_auto(uint32_t car);

// The manual gearbox from the lever's gate.
void car_gear_manual(uint32_t car);

// The gearbox the transmission setting selects, its work noted in *out
// (which may be null).
void gear_change(uint32_t car, gear_change_record *out);
void car_update_gear(uint32_t car);

// The shift thresholds from the car's model row (+656).
void car_gear_speeds(uint32_t car);
