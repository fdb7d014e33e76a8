// The rig of the car benches: a flat synthetic course, the program image's
// tuning constants at test values, a unit car_spec row (the car model's
// parameters), and a board with the player's car and body set up on it at
// full throttle. Each bench is its own program, so the rig's names stay in
// this file's unnamed namespace.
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
#include "runtime/core/bits.h"
#include "runtime/core/decomp.h"
#include "runtime/core/ppc.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"

namespace {

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_curve = 0x230004;
constexpr uint32_t k_area = 0x500000;  // the course tables
constexpr uint32_t k_cells = k_area;
constexpr uint32_t k_attributes = k_cells + 2 * k_ground_cells;
constexpr uint32_t k_lists = k_attributes + 0x100;
constexpr uint32_t k_quads = k_lists + 0x100;
constexpr uint32_t k_patches = k_quads + 64;
constexpr float k_half = 4096.0f;  // the one flat quad's half size

void put_f(uint32_t a, float v) { kt_w32(a, kt_float_bits(v)); }

// The ROM window's sine table, from the start of the CROM image.
const std::vector<uint8_t> &crom() {
  static std::vector<uint8_t> image;
  if (image.empty()) {
    image.resize(k_sine_quarter + 4 - k_program_window_base);
    for (uint32_t i = 0; i <= 0x4000; i++) {
      const uint32_t w = kt_float_bits(float(std::sin(i * (M_PI / 2) / 0x4000)));
      const uint32_t at = k_sine_table + 4 * i - k_program_window_base;
      for (int b = 0; b < 4; b++) image[at + b] = uint8_t(w >> (24 - 8 * b));
    }
  }
  return image;
}

// The program image's tuning constants: one throughout their blocks, then
// the few a moving car needs otherwise; the tables the sub-steps index.
void constants_up() {
  const struct {
    uint32_t from, to;
  } blocks[] = {{0x609AC, 0x60A44},
                {0x62DF4, 0x62F30},
                {0x63464, 0x6347C},
                {0x77B64, 0x77D10},
                {0x896C4, 0x896D0}};
  for (const auto &b : blocks) {
    for (uint32_t a = b.from; a < b.to; a += 4) put_f(a, 1.0f);
  }
  put_f(k_image_zero, 0.0f);
  put_f(k_image_one, 1.0f);
  put_f(k_image_half, 0.5f);
  put_f(k_body_gravity_k, 0.02f);
  put_f(k_ground_default_height_k, -777.0f);
  put_f(k_ground_best_height_k, 1.0e6f);
  put_f(k_road_height_weight_k, 0.25f);
  put_f(k_gear_top_up_speed_k, 1.0e9f);
  put_f(k_gear_speed_scale_k, 0.05f);
  put_f(k_body_speed_limit_k, 1.0e4f);
  put_f(k_body_spin_limit_k, 1.0e4f);
  put_f(k_body_normal_spin_limit_k, 1.0e4f);
  put_f(k_slide_pace_top_k, 100.0f);
  put_f(k_slide_pace_low_k, 10.0f);
  put_f(k_grip_smoothing_k, 0.5f);
  put_f(k_engine_revs_scale_k, 30.0f);
  for (uint32_t g = 0; g < 8; g++) {
    kt_w32(k_gear_step_limits + k_gear_step_limit_bytes * g, uint32_t(-100000));
    kt_w32(k_gear_step_limits + k_gear_step_limit_bytes * g + 4, 100000);
  }
  put_f(k_curve - 4, 0.01f);
  for (uint32_t i = 0; i < 1024; i++) put_f(k_curve + 4 * i, 2.0f);
  kt_w32(k_torque_curves_manual, k_curve);
  kt_w32(k_torque_curves_auto, k_curve);
  for (uint32_t i = 0; i < k_pedal_curve_entries; i++) {
    put_f(k_pedal_curve + 4 * i, float(i) / 255.0f);
  }
}

// One flat quad at height 0 over the whole grid, listed in every cell.
void course_up() {
  kt_w32(k_ground_cell_table_word, k_cells);
  kt_w32(k_ground_attributes_word, k_attributes);
  kt_w32(k_ground_lists_word, k_lists);
  kt_w32(k_ground_quads_word, k_quads);
  kt_w32(k_ground_patches_word, k_patches);
  for (uint32_t c = 0; c < k_ground_cells; c++) kt_w16(k_cells + 2 * c, 1);
  kt_w32(k_lists, 0);
  kt_w32(k_lists + 4, 1);
  kt_w32(k_lists + 8, 0);
  kt_w8(k_attributes, 1);
  const float xs[4] = {-k_half, -k_half, k_half, k_half};
  const float zs[4] = {-k_half, k_half, k_half, -k_half};
  for (uint32_t k = 0; k < 4; k++) {
    put_f(k_quads + 8 * k, xs[k]);
    put_f(k_quads + 8 * k + 4, zs[k]);
    put_f(k_quads + 32 + 4 * k, 0.0f);
    put_f(k_patches + 12 * k + 4, 1.0f);
  }
}

// The car's model row: one in every field, the box extents 1, then a
// car's proportions and gears.
uint32_t spec_up() {
  const uint32_t row = k_car_spec_rows;
  kt_w8(k_car_spec_row_offsets, 0);
  for (uint32_t off = 0; off < k_spec_row_bytes; off += k_spec_field_step) put_f(row + off, 1.0f);
  for (uint32_t i = 0; i < 5; i++) kt_w32(row + k_spec_box_extents + k_spec_field_step * i, 1);
  const struct {
    uint32_t offset;
    float value;
  } fields[] = {
      {k_spec_wheelbase, 2.5f},
      {k_spec_track, 1.5f},
      {k_spec_track + k_spec_field_step, 1.5f},
      {k_spec_ride_height, 0.5f},
      {k_spec_front_wheel_radius, 0.3f},
      {k_spec_rear_wheel_radius, 0.3f},
      {k_spec_top_engine_speed, 700.0f},
      {k_spec_idle_speed, 80.0f},
      {k_spec_downshift_engine_speed, 300.0f},
      {k_spec_upshift_engine_speed, 600.0f},
      {k_spec_grip_shift_base, 0.0f},
      {k_spec_grip_shift_limit, 0.2f},
      {k_spec_gear_ratios, 3.0f},
      {k_spec_gear_ratios + 16, 2.0f},
      {k_spec_gear_ratios + 32, 1.4f},
      {k_spec_gear_ratios + 48, 1.0f},
  };
  for (const auto &f : fields) put_f(row + f.offset, f.value);
  return row;
}

// The car in gear 1 at the origin, full throttle, its body reset onto the
// course, then a few fields run so that the body has settled and rolls.
void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_crom] = {crom().data(), crom().size()};
  ppc_reset();
  irq_init();
  bus_init(roms);
  kt_decomp_init();
  constants_up();
  course_up();
  const uint32_t row = spec_up();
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
