// The rivals' draw order, detail tiers, detail budget and the player car's
// sight zone (draw_order.h).
#include "game/course/draw_order.h"

#include <cmath>

#include "game/course/course_objects.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"

namespace {

uint32_t entry(uint32_t n) { return k_draw_order + k_draw_order_entry_bytes * n; }
uint32_t player_car() { return kt_r32(k_player_car); }

// The cost is a u32 at an odd address: written and read a byte at a time.
void cost_write(uint32_t cost) {
  for (uint32_t b = 0; b < 4; b++) kt_w8(k_detail_cost + b, static_cast<uint8_t>(cost >> (24 - 8 * b)));
}
uint32_t cost_read() {
  uint32_t cost = 0;
  for (uint32_t b = 0; b < 4; b++) cost = (cost << 8) | kt_r8(k_detail_cost + b);
  return cost;
}

bool in_sight(uint32_t car) {
  const uint32_t both = kt_r32(player_car() + k_car_flags) & kt_r32(car + k_car_flags);
  return (both & k_car_flag_sight_bypass) != 0 || cobj_in_sight(car) != 0;
}

// The counts of cars at or above each level and their cost so far.
struct tier_totals {
  uint32_t at_least[k_detail_levels];
  uint32_t cost;
};

// A car's tier at depth w, its cost steps added to the totals.
uint32_t tier_of(uint32_t car, int32_t w, tier_totals& totals) {
  const uint32_t row = kt_r32(k_detail_cost_rows + k_detail_cost_row_stride * kt_r8(car + k_car_model));
  auto take = [&](uint32_t level) {
    totals.at_least[level]++;
    totals.cost += kt_r32(row + 4 * level);
  };
  take(0);
  if (w > k_tier_1_above) return 1;
  take(1);
  if (w > k_tier_2_above) return 2;
  take(2);
  if (w >= k_tier_3_from) return 3;
  take(3);
  if (w >= k_tier_5_from && w <= k_tier_5_to && kt_r32(row + 16) != 0) {
    take(4);
    return 5;
  }
  return 4;
}

// The car's depth in front of the camera (the current matrix) and its
// tier, 0 when it is not drawn.
uint32_t measure(uint32_t car, int32_t& w, tier_totals& totals) {
  const double at[3] = {kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z)};
  double seen[3];
  mtx_apply_point(at, seen);
  w = kt_round_i32(-seen[2]);
  if (w > k_draw_depth_far) w = k_draw_depth_far;
  const bool hidden = w < k_tier_depth_nearest ||
                      kt_round_i32(std::fabs(seen[0])) - k_tier_side_margin > w ||
                      kt_round_i32(std::fabs(seen[1])) - k_tier_side_margin > w || !in_sight(car) ||
                      !(kt_r32(car + k_car_flags) & k_car_flag_active) || w > k_tier_depth_most;
  return hidden ? 0 : tier_of(car, w, totals);
}

}  // namespace

uint32_t draw_order_init() {
  const uint32_t rivals = kt_r32(k_rival_count);
  const uint32_t walked = rivals < k_cars_most ? rivals : k_cars_most;
  uint32_t count = 0;
  uint32_t car = kt_r32(k_other_cars);
  for (uint32_t i = 0; i < walked; i++) {
    if (kt_r32(car + k_car_flags) & k_car_flag_active) {
      const uint32_t at = entry(count);
      kt_w32(at, car);
      kt_w16(at + k_draw_order_depth, k_draw_depth_far);
      count++;
    }
    car += kt_r32(car + k_car_stride);
  }
  kt_w8(k_draw_order_count, static_cast<uint8_t>(count));
  return count;
}

void draw_order_update() {
  const mtx_saved saved = mtx_save();
  mtx_load(k_camera_matrix);
  tier_totals totals{};
  int32_t carried = k_draw_depth_far;
  for (uint32_t n = kt_r8(k_draw_order_count); n-- > 0;) {
    const uint32_t at = entry(n);
    const uint32_t car = kt_r32(at);
    int32_t w = 0;
    kt_w8(car + k_car_draw_tier, static_cast<uint8_t>(measure(car, w, totals)));
    // One bubble step: a car farther than the one behind it swaps places
    // with it, so the nearest reaches the front in one pass.
    if (w > carried) {
      const uint32_t next = entry(n + 1);
      kt_w32(at, kt_r32(next));
      kt_w16(at + k_draw_order_depth, static_cast<uint16_t>(carried));
      kt_w32(next, car);
      kt_w16(next + k_draw_order_depth, static_cast<uint16_t>(w));
    } else {
      kt_w16(at + k_draw_order_depth, static_cast<uint16_t>(w));
      carried = w;
    }
  }
  for (uint32_t l = 0; l < k_detail_levels; l++) {
    const uint32_t above = l + 1 < k_detail_levels ? totals.at_least[l + 1] : 0;
    kt_w8(k_detail_counts + l, static_cast<uint8_t>(totals.at_least[l] - above));
  }
  cost_write(totals.cost);
  mtx_restore(saved);
}

detail_counts detail_fit(detail_counts counts, int32_t excess, bool linked) {
  uint32_t* c = counts.c;  // c[0] level 1 .. c[4] level 5
  bool fitted = excess <= 0;
  while (!fitted) {
    // A sweep: each car moves down at most one level, one car a level a
    // pass, from level 5 down; the moved cars join their new levels at
    // its end.
    uint32_t moved[4] = {};  // from level 5, 4, 3, 2
    bool sweep_moved = false;
    bool sweep_over = false;
    while (!sweep_over && !fitted) {
      bool pass_moved = false;
      for (uint32_t k = 0; k < 4 && !fitted && !sweep_over; k++) {
        const uint32_t level = 4 - k;  // index of level 5 - k
        if (c[level] == 0) continue;
        if (level == 1 && linked && (moved[0] + c[3] != 0 || moved[1] + c[2] != 0)) {
          sweep_over = true;
          break;
        }
        c[level]--;
        moved[k]++;
        excess -= k_detail_saving[k];
        pass_moved = sweep_moved = true;
        fitted = excess <= 0;
      }
      if (!pass_moved) sweep_over = true;
    }
    for (uint32_t k = 0; k < 4; k++) c[3 - k] += moved[k];
    // Nothing left to move (every car at level 1): the excess stays.
    if (!sweep_moved) break;
  }
  return counts;
}

void detail_fit_budget() {
  detail_counts counts{};
  for (uint32_t l = 0; l < k_detail_levels; l++) counts.c[l] = kt_r8(k_detail_counts + l);
  const uint32_t budget = kt_r32(k_detail_budgets + 4 * kt_r8(k_course));
  const int32_t excess = static_cast<int32_t>(cost_read() - budget);
  counts = detail_fit(counts, excess, kt_r8(k_link_setting) != 0);
  for (uint32_t l = 0; l < k_detail_levels; l++) kt_w8(k_detail_counts + l, static_cast<uint8_t>(counts.c[l]));
}

void player_sight_zone() {
  const uint32_t car = player_car();
  const uint32_t node = kt_r16(car + k_car_path_node);
  const uint32_t row = k_sight_zone_rows + k_sight_zone_row_bytes * kt_r8(k_course);
  const uint32_t flags = kt_r32(car + k_car_flags);
  if (node == kt_r32(row) || node == kt_r32(row + 4)) {
    kt_w32(car + k_car_flags, flags | k_car_flag_sight_bypass);
  } else if (node == kt_r32(row + 8) || node == kt_r32(row + 12)) {
    kt_w32(car + k_car_flags, flags & ~k_car_flag_sight_bypass);
  }
}

COURSE_DRAW_ORDER_ROUTINES(KT_ROUTINE_FORMS)
