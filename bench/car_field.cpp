// The player car's whole field (player_car_field with its tail: contact
// pass, body to car, race bookkeeping) on a flat course at full throttle,
// alone and with 16 path cars' fields (path_car_field) after it. Each
// iteration starts from the same cars and body (restored outside the
// clock). Reports the time per field.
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
#include "game/cars/player_field.h"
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
#include "car_rig.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_path_cars = 0x210000;  // 16 records after the player's
constexpr uint32_t k_path_car_count = 16;
constexpr uint32_t k_stack = 0x2F0000;

// The rig's board with sixteen path cars.
void board_up_with_path_cars() {
  board_up();
  for (uint32_t i = 0; i < k_path_car_count; i++) {
    const uint32_t car = k_path_cars + k_car_record_bytes * i;
    for (uint32_t off = 0; off < k_car_record_bytes; off += 4) kt_w32(car + off, 0);
    kt_w32(car + k_car_stride, k_car_record_bytes);
    kt_w8(car + k_car_grid_slot, uint8_t(i + 1));
    put_f(car + k_car_x, float(i) * 8.0f);
    put_f(car + k_car_time_factor, 1.0f);
  }
  put_f(k_car + k_car_time_factor, 1.0f);
  kt_ctx.r[1] = k_stack;
}

void one_field(bool with_path_cars) {
  (void)player_car_field(k_car);
  if (!with_path_cars) return;
  for (uint32_t i = 0; i < k_path_car_count; i++) {
    (void)path_car_field_run(k_path_cars + k_car_record_bytes * i);
  }
}

// The words of the car records, the body and its push list.
struct snapshot {
  std::vector<uint32_t> cars, body;
};
snapshot take() {
  snapshot s;
  for (uint32_t a = k_car; a < k_path_cars + k_car_record_bytes * k_path_car_count; a += 4) {
    s.cars.push_back(kt_r32(a));
  }
  for (uint32_t a = k_player_body; a < k_player_push_list_end; a += 4) s.body.push_back(kt_r32(a));
  return s;
}
void put_back(const snapshot &s) {
  for (uint32_t i = 0; i < s.cars.size(); i++) kt_w32(k_car + 4 * i, s.cars[i]);
  for (uint32_t i = 0; i < s.body.size(); i++) kt_w32(k_player_body + 4 * i, s.body[i]);
  kt_ctx.r[1] = k_stack;
}

void run(benchmark::State &state, bool with_path_cars) {
  board_up_with_path_cars();
  for (int i = 0; i < 30; i++) one_field(false);
  const snapshot start = take();
  for (auto _ : state) {
    put_back(start);
    const auto begin = std::chrono::steady_clock::now();
    one_field(with_path_cars);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  if (!std::isfinite(kt_bits_float(kt_r32(k_car + k_car_x)))) {
    state.SkipWithError("the car's position is not finite");
  }
}

void BM_PlayerCarField(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_PlayerCarField)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PlayerCarFieldWithPathCars(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_PlayerCarFieldWithPathCars)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
