// The race-order task's cars as the race-order benches and the instruction
// counts set them: n contiguous car records at k_bench_order_cars (the
// player car first, n at most 40), active and in two lanes 1.9 apart, 6
// apart along the road, car i on path node 10 + i / 4 of a course of 64
// nodes with its race distance, both tables filled from the records and
// linked into a ring. Planted into the board as it stands. Each bench is
// its own program: the functions are inline here.
#pragma once
#include <cstdint>

#include "game/race/race_cars.h"
#include "game/race/race_map.h"
#include "game/race/race_order.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"

constexpr uint32_t k_bench_order_cars = 0x200000;
constexpr uint32_t k_bench_order_course = 64;

inline uint32_t bench_order_car(uint32_t i) { return k_bench_order_cars + k_car_record_bytes * i; }

inline void bench_race_order_cars(uint32_t n) {
  kt_w32(k_course_length, k_bench_order_course);
  kt_w32(k_race_cars, n);
  kt_w32(k_rival_count, n - 1);
  kt_w32(k_player_car, bench_order_car(0));
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t c = bench_order_car(i);
    for (uint32_t off = 0; off < k_car_record_bytes; off += 4) kt_w32(c + off, 0);
    kt_w32(c + k_car_flags, k_car_flag_active);
    kt_w32(c + k_car_stride, k_car_record_bytes);
    kt_w8(c + k_car_grid_slot, uint8_t(i));
    kt_w32(c + k_car_x, kt_float_bits(1.9f * float(i % 2)));
    kt_w32(c + k_car_z, kt_float_bits(-6.0f * float(i / 2)));
    kt_w32(c + k_car_pace, kt_float_bits(1.0f + 0.1f * float(i)));
    kt_w8(c + k_car_follower_tests, 1);
    kt_w8(c + k_car_weight, uint8_t(100 + i));
    kt_w16(c + k_car_path_node, 10 + i / 4);
    car_set_distance(c);
  }
  race_order_init();
  race_ring_link();
}

// Every car a node on by its grid slot's pace (i mod 3 nodes), wrapping at
// the course's end with a lap: the field's moves for the next order pass.
inline void bench_race_order_move(uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t c = bench_order_car(i);
    uint32_t node = kt_r16(c + k_car_path_node) + i % 3;
    if (node >= k_bench_order_course) {
      node -= k_bench_order_course;
      kt_w8(c + k_car_lap, kt_r8(c + k_car_lap) + 1);
    }
    kt_w16(c + k_car_path_node, node);
    car_set_distance(c);
  }
}
