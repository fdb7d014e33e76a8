// The race-order task's field with 40 cars: the order and the ring alone
// (places, link places, ring pass and links), the collision pass alone over
// the same cars, and the whole field step (order, ring, collision pass and
// the drive board's effect), in one run so that the two with the pass
// compare. Between iterations, outside the clock, every car moves on by its
// pace; the collision iterations start from the same cars each time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "collide_tables.h"
#include "game/cars/collide_pass.h"
#include "game/race/race_order.h"
#include "game/system/car_record_map.h"
#include "race_order_cars.h"
#include "runtime/devices/guest_mem.h"
#include "trig_window.h"

namespace {

constexpr uint32_t k_cars = 40;
constexpr uint32_t k_task = 0x2E0000;
constexpr uint32_t k_corners = 0x2D0000;
constexpr uint32_t k_window_before = 8;

void board_up() {
  bench_trig_board_up();
  kt_w32(k_image_zero, kt_float_bits(0.0f));
  kt_w32(k_image_one, kt_float_bits(1.0f));
  kt_w32(k_image_half, kt_float_bits(0.5f));
  kt_w32(k_image_tenth, kt_float_bits(0.1f));
  bench_collide_tables_put(k_corners, k_window_before);
  bench_race_order_cars(k_cars);
  race_order_task_start(k_task);
}

template <class F>
void timed(benchmark::State& state, F step, bool restore) {
  board_up();
  const uint32_t end = k_bench_order_cars + k_car_record_bytes * k_cars;
  std::vector<uint32_t> start;
  for (uint32_t a = k_bench_order_cars; a < end; a += 4) start.push_back(kt_r32(a));
  for (auto _ : state) {
    if (restore) {
      for (uint32_t i = 0; i < start.size(); i++) kt_w32(k_bench_order_cars + 4 * i, start[i]);
    } else {
      bench_race_order_move(k_cars);
    }
    const auto begin = std::chrono::steady_clock::now();
    step();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - begin).count());
  }
}

void BM_RaceOrderAndRing(benchmark::State& state) {
  timed(state, [] { race_order_update(); }, false);
}
BENCHMARK(BM_RaceOrderAndRing)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RaceOrderCollidePassAlone(benchmark::State& state) {
  timed(state, [] { cars_collide_pass(k_task); }, true);
  state.counters["pairs"] = collide_pass_last().close_pairs;
}
BENCHMARK(BM_RaceOrderCollidePassAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RaceOrderField(benchmark::State& state) {
  timed(state, [] { race_order_task_field(k_task); }, true);
  state.counters["pairs"] = collide_pass_last().close_pairs;
}
BENCHMARK(BM_RaceOrderField)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
