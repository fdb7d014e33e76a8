// The car collision pass (cars_collide_pass) over 16 cars close together:
// a block of 4 x 4 on one path node, where every pair of the window lies
// within the distance limit and the neighbours' boxes overlap, and a pack
// in two lanes 6 apart along the road, four cars a path node. Each
// iteration starts from the same cars (restored outside the clock).
// Reports the time per field with the pass's close pairs and contacts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "game/cars/collide_pair.h"
#include "game/cars/collide_pass.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "collide_tables.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"
#include "trig_window.h"

namespace {

constexpr uint32_t k_cars = 0x200000;
constexpr uint32_t k_car_count = 16;
constexpr uint32_t k_task = 0x2E0000;
constexpr uint32_t k_corners = 0x2D0000;
constexpr uint32_t k_window_before = 8;  // the player at slot 8 of 16

uint32_t car(uint32_t i) { return k_cars + k_car_record_bytes * i; }
void put_f(uint32_t a, float v) { kt_w32(a, kt_float_bits(v)); }

// 16 cars in race order, the player car first, weights 100 to 175. The
// block: 4 x 4, 1.8 apart across and 3.8 along (boxes 2 wide and 4 long),
// all on node 10. The pack: two lanes 1.9 apart (the boxes just touch),
// 6 apart along, node 10 + i / 4.
void board_up(bool block) {
  bench_trig_board_up();
  put_f(k_image_zero, 0.0f);
  put_f(k_image_one, 1.0f);
  put_f(k_image_half, 0.5f);
  put_f(k_image_tenth, 0.1f);  // the knock's exchange factor
  bench_collide_tables_put(k_corners, k_window_before);
  kt_w32(k_course_length, 64);
  kt_w32(k_race_cars, k_car_count);
  kt_w32(k_player_car, car(0));
  kt_w8(k_racer_index, 0);
  for (uint32_t i = 0; i < k_car_count; i++) {
    const uint32_t c = car(i);
    for (uint32_t off = 0; off < k_car_record_bytes; off += 4) kt_w32(c + off, 0);
    kt_w32(c + k_car_flags, k_car_flag_active);
    kt_w32(c + k_car_stride, k_car_record_bytes);
    kt_w8(c + k_car_grid_slot, uint8_t(i));
    put_f(c + k_car_x, block ? 1.8f * float(i % 4) : 1.9f * float(i % 2));
    put_f(c + k_car_z, block ? -3.8f * float(i / 4) : -6.0f * float(i / 2));
    put_f(c + k_car_pace, 1.0f + 0.1f * float(i));
    kt_w16(c + k_car_path_node, uint16_t(block ? 10 : 10 + i / 4));
    kt_w8(c + k_car_follower_tests, 1);
    kt_w8(c + k_car_weight, uint8_t(100 + 5 * i));
    kt_w32(c + k_car_next, car((i + 1) % k_car_count));
    kt_w32(c + k_car_previous, car((i + k_car_count - 1) % k_car_count));
  }
  collide_window_init(k_task);
}

void run(benchmark::State &state, bool block) {
  board_up(block);
  std::vector<uint32_t> start;
  for (uint32_t a = k_cars; a < car(k_car_count); a += 4) start.push_back(kt_r32(a));
  for (auto _ : state) {
    for (uint32_t i = 0; i < start.size(); i++) kt_w32(k_cars + 4 * i, start[i]);
    const auto begin = std::chrono::steady_clock::now();
    cars_collide_pass(k_task);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  state.counters["pairs"] = collide_pass_last().close_pairs;
  state.counters["contacts"] = collide_pass_last().contacts;
  if (!std::isfinite(kt_bits_float(kt_r32(car(5) + k_car_x)))) {
    state.SkipWithError("a car's position is not finite");
  }
}

void BM_CarCollideBlock(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_CarCollideBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CarCollidePack(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_CarCollidePack)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
