// The program image's tables the car collision pass reads, as the benches
// that run it set them: a reach of 20 (its square 400), a height limit of
// 10, the pass's view word on, one box-corner table (a box 2 wide and 4
// long) at `corners`, window rows of 7 cars with `before` of them behind
// the player, and the pair order of the large field counting from there.
// Each bench is its own program: the function is inline here.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/collide_pair.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"

inline void bench_collide_tables_put(uint32_t corners, uint32_t before) {
  kt_w32(k_collide_reach2_k, kt_float_bits(400.0f));
  kt_w32(k_collide_height_limit_k, kt_float_bits(10.0f));
  kt_w32(k_collide_view_word, 1);
  kt_w8(k_box_corner_offsets, 0);
  kt_w32(k_box_corner_tables, corners);
  const float corner[4][3] = {{-1, 0, -2}, {1, 0, -2}, {-1, 0, 2}, {1, 0, 2}};
  for (uint32_t i = 0; i < 4; i++) {
    for (uint32_t a = 0; a < 3; a++) kt_w32(corners + 12 * i + 4 * a, kt_float_bits(corner[i][a]));
  }
  for (uint32_t row = 0; row < k_collide_window_row_count; row++) {
    kt_w32(k_collide_window_rows + k_collide_window_row_bytes * row, 7);
    kt_w32(k_collide_window_rows + k_collide_window_row_bytes * row + 4, before);
  }
  for (uint32_t k = 0; k < k_collide_window_slots; k++) {
    kt_w16(k_pair_order_large + 2 + 2 * k, uint16_t(int16_t(int32_t(k) - int32_t(before))));
  }
  kt_w8(k_pair_order_row, 0);
}
