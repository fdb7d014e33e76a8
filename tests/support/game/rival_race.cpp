// The rival race of the soak, the benchmark and the instruction counts.
#include "tests/support/game/rival_race.h"

#include <gtest/gtest.h>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/race/race_order.h"
#include "game/race/rivals.h"
#include "game/race/rivals_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {

// One drive force table serves every gear.
constexpr uint32_t k_force_table = 0x2A0000;
constexpr uint32_t k_force_entries = 256;
constexpr uint32_t k_gears = 8;
// Bit 21 counted from the top of the word, which is 0x400.
constexpr uint32_t k_race_mask = 0x80000000u >> 21;

// The speed step's tables: the same force at every speed, no drag, gears
// that never shift.
void plant_speed_tables() {
  // Each gear's table pointer gets the same address, so the 256 floats planted below stand for all
  // eight gears.
  for (uint32_t gear = 0; gear < k_gears; gear++) {
    plant32(k_gear_acceleration_tables + 4 * gear, k_force_table);
    plant_f32(k_gear_up_speeds + 4 * gear, 1e9f);
    plant_f32(k_gear_down_speeds + 4 * gear, -1.0f);
  }
  for (uint32_t speed = 0; speed < k_force_entries; speed++) plant_f32(k_force_table + 4 * speed, 1.0f);
  plant_f32(k_speed_step_scale_k, 0.25f);
  plant_f32(k_speed_step_decrease_k, -1.0f);
  plant_f32(k_car_speed_scale_k, 4.0f);
  plant_f32(k_path_step_scale_word, 1.0f);
}

// Plants the tuning values the rival routines read, the offset table and the one behaviour row
// that every rival shares.
void plant_rival_constants() {
  const struct {
    uint32_t address;
    float value;
  } constants[] = {
      {k_slow_approach_k, 1.0f},      {k_lane_freedom_k, 20.0f},       {k_line_step_k, 0.5f},
      {k_lane_width_k, 3.0f},         {k_far_distance_k, 40.0f},       {k_near_distance_k, 10.0f},
      {k_near_dodge_k, 0.5f},         {k_middle_dodge_k, 0.25f},       {k_lane_band_k, 2.0f},
      {k_edge_gain_k, 0.0f},          {k_meet_distance2_back_k, 100.0f},
      {k_meet_distance2_front_k, 400.0f}, {k_offset_step_low_k, -0.125f},
      {k_offset_step_high_k, 0.125f},
  };
  for (const auto& c : constants) plant_f32(c.address, c.value);
  // The table's address is its middle entry, for a lead of 0. A negative v wraps in uint32_t, so v
  // = -1 lands 4 bytes below it; v = 8 lands 32 bytes above and holds 0.25.
  for (int32_t v = -k_offsets_by_lead_end; v <= k_offsets_by_lead_end; v++) {
    plant_f32(k_offsets_by_lead + uint32_t(4 * v), float(v) / 32.0f);
  }
  // The row holds two routine addresses, the pace first and the drive in the next word.
  plant32(k_behaviour_rows, k_fn_rival_pace_by_path);
  plant32(k_behaviour_rows + 4, k_fn_rival_car_drive);
}

}  // namespace

std::vector<uint32_t> rival_race(uint32_t rivals, uint32_t length, uint32_t spacing) {
  EXPECT_TRUE(course_builder::ring(length, 600, 12, 0).plant());
  std::vector<uint32_t> cars =
      plant_car_chain(rivals + 1, car_record().u32(k_car_flags, k_car_flag_active), 0, spacing);
  plant_speed_tables();
  plant_rival_constants();
  // Starts at 1 because car 0 is the player's, which gets no rival routine or behaviour.
  for (uint32_t i = 1; i < cars.size(); i++) {
    plant32(cars[i] + k_car_state_routine, k_fn_rival_car_field);
    plant32(cars[i] + k_car_behaviour, k_behaviour_rows);
    // The pace factors cycle through five values: rivals 1 to 5 get 7, 8, 9, 10 and 6.
    plant_f32(cars[i] + k_car_pace_factor, 6.0f + float(i % 5));
    plant8(cars[i] + k_car_detail_tier, uint8_t(i % 3 == 0 ? 2 : 0));
  }
  plant32(k_state_mask, k_race_mask);
  // Started last, when the car chain, the rivals' fields and the state mask are all in place.
  race_order_init();
  return cars;
}

// The order is updated before any rival runs. The player's car is not driven here.
void rival_race_field(const std::vector<uint32_t>& cars, uint32_t field) {
  plant32(k_race_fields, field);
  race_order_update();
  for (uint32_t i = 1; i < cars.size(); i++) {
    // The routine takes its car in r12, set anew for each call.
    kt_ctx.r[12] = cars[i];
    kt_call(kt_r32(cars[i] + k_car_state_routine));
  }
}

}  // namespace kt_test
