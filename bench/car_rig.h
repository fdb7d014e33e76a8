// The rig of the car benches: the tests' car rig (a flat synthetic course,
// the program image's tuning constants at test values, a car_spec row) on
// a board with the player's car and body set up on it at full throttle.
// Each bench is its own program, so the rig's names stay in this file's
// unnamed namespace.
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>
#include "game/cars/body_forces.h"
#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/chassis.h"
#include "game/cars/dynamics.h"
#include "game/cars/gears.h"
#include "game/cars/grip.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/rigid_body.h"
#include "game/cars/suspension.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"
#include "trig_window.h"
#include "tests/support/game/car_rig.h"

namespace {

constexpr uint32_t k_car = 0x200000;

void put_f(uint32_t a, float v) { kt_w32(a, kt_float_bits(v)); }

void board_up() {
  bench_trig_board_up();
  kt_test::car_rig_constants();
  kt_test::car_rig_course();
  const uint32_t row = kt_test::car_rig_spec();
  for (uint32_t off = 0; off < k_car_record_bytes; off += 4) kt_w32(k_car + off, 0);
  kt_w32(k_car + k_car_spec, row);
  kt_w32(k_car + k_car_gear, 1);
  put_f(k_car + k_car_front_grip, 1.0f);
  put_f(k_car + k_car_rear_grip, 1.0f);
  kt_w8(k_car + k_car_engage_ramp, 255);
  kt_w32(k_player_car, k_car);
  kt_w32(k_control_accelerator, 255);
  chassis_reset(k_player_body, k_car);
  chassis_set_ride_height(k_player_body, k_car);
  car_gear_speeds(k_car);
  car_take_controls(k_car);
}

}  // namespace
