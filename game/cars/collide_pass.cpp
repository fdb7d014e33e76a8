// The car collision pass: the window round the player, the follower counts
// and the close pairs handed to the pair contact.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, so the squared distance is rounded in the
// order written.
#include "game/cars/collide_pass.h"

#include <algorithm>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/collide_pair.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"
#include "runtime/startup/port.h"

namespace {

using namespace guest_single;

constexpr collide_link_calls k_port_link = {
    kaltorrecomp_link_contact_off,
    kaltorrecomp_link_unit_parked,
    kaltorrecomp_link_contact_skipped,
};

const collide_link_calls* g_link = &k_port_link;
collide_contact_watch g_watch = nullptr;
collide_pass_counts g_counts = {};

// The race order's links and the window's counts come from guest memory:
// a window row asking for more than the window's 16 slots, a pair-order
// entry pointing outside them, or a link of 0 would have the pass write
// past the window or into low RAM. Such a pass takes what fits, said once.
bool g_bad_window_logged = false;

void note_bad_window(const char* what) {
  if (g_bad_window_logged) return;
  g_bad_window_logged = true;
  kt_log_write("[cars] collision window: %s; the pass keeps to the window's 16 slots\n", what);
}

uint32_t window_slot(uint32_t task, uint32_t k) { return task + k_collide_window_cars + 4 * k; }

// The window's car count as the pass may use it: at most 16.
uint32_t window_count(uint32_t task) {
  const uint32_t n = kt_r32(task + k_collide_window_count);
  if (n <= k_collide_window_slots) return n;
  note_bad_window("more cars than slots");
  return k_collide_window_slots;
}

bool link_side(uint32_t car, uint32_t player) {
  return car == player || kt_r32(car + k_car_state_routine) == k_car_routine_linked;
}

// A linked unit's car whose unit the link has parked.
bool parked_unit_car(uint32_t car) {
  if (kt_r32(car + k_car_state_routine) != k_car_routine_linked) return false;
  return g_link->unit_parked(int(kt_r8(car + k_car_link_unit)) + 1) != 0;
}

// Whether the link keeps the pair apart (contact off between two link-side
// cars, or a car of a parked unit); each such pair is told to the link.
bool link_skips(uint32_t m, uint32_t o, uint32_t player) {
  const int off = g_link->contact_off();
  const int parked = g_link->unit_parked(0);
  if ((off == 0 && parked == 0) || kt_r8(k_link_racers) <= 1) return false;
  bool skip = off != 0 && link_side(m, player) && link_side(o, player);
  if (!skip && parked != 0) skip = parked_unit_car(m) || parked_unit_car(o);
  if (skip) {
    g_link->contact_skipped();
    g_counts.skipped++;
  }
  return skip;
}

void resolve_pair(uint32_t task, uint32_t m, uint32_t o) {
  if (!collide_pair_test(task, m, o)) return;
  g_counts.contacts++;
  collide_pick_contact(task);
  if (g_watch) g_watch(task, m, o, false);
  collide_push_apart(task, kt_rf32(k_image_half));
  collide_knock(task, kt_r8(k_racer_index));
  if (g_watch) g_watch(task, m, o, true);
}

}  // namespace

const collide_pass_counts& collide_pass_last() { return g_counts; }

void collide_pass_set_link_for_test(const collide_link_calls* calls) {
  g_link = calls ? calls : &k_port_link;
}

void collide_pass_set_watch_for_test(collide_contact_watch watch) { g_watch = watch; }

void collide_pass_reset() {
  g_link = &k_port_link;
  g_watch = nullptr;
  g_counts = {};
  g_bad_window_logged = false;
}

void collide_window_init(uint32_t task) {
  const int32_t count = int32_t(kt_r32(k_race_cars));
  uint32_t row = 0;
  if (count >= int32_t(k_collide_window_row_count)) {
    row = k_collide_window_row_count - 1;
  } else if (count > 0) {
    row = uint32_t(count);
  }
  const uint32_t at = k_collide_window_rows + k_collide_window_row_bytes * row;
  const uint32_t after = kt_r32(at);
  const uint32_t before = kt_r32(at + 4);
  kt_w32(task + k_collide_before, before);
  kt_w32(task + k_collide_window_count, after + before + 1);
  kt_w32(task + k_collide_minus_before, 0u - before);
  kt_w32(task + k_collide_pair_order,
         count < int32_t(k_collide_large_field) ? k_pair_order_small : k_pair_order_large);
}

void collide_clear_cars() {
  const uint32_t player = kt_r32(k_player_car);
  kt_w8(player + k_car_follower_tests, k_collide_player_follower_tests);
  const int32_t count = std::min(int32_t(kt_r32(k_race_cars)), int32_t(k_cars_most));
  const uint32_t stride = kt_r32(player + k_car_stride);
  uint32_t car = player;
  for (int32_t i = 0; i < count; i++) {
    kt_w8(car + k_car_window_offset, k_collide_outside_window);
    kt_w8(car + k_car_contact_side, k_collide_side_none);
    kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) & ~k_collide_cleared_flags);
    car += stride;
  }
}

void collide_gather_window(uint32_t task) {
  const uint32_t nodes = kt_r32(k_course_length);
  const uint32_t player = kt_r32(k_player_car);
  uint32_t centre = kt_r16(player + k_car_path_node) + nodes / 2;
  if (nodes != 0) centre %= nodes;
  const uint32_t n = window_count(task);
  const uint32_t before = kt_r32(task + k_collide_before);
  // b is below n as the window rows give it; more steps back would only
  // go round the ring again.
  const uint32_t steps = before < k_collide_window_slots ? before : k_collide_window_slots;
  uint32_t car = player;
  for (uint32_t i = 0; i < steps && car != 0; i++) car = kt_r32(car + k_car_previous);
  for (uint32_t k = 0; k < n; k++) {
    if (car == 0) {
      note_bad_window("a race-order link of 0");
      for (; k < n; k++) kt_w32(window_slot(task, k), 0);
      return;
    }
    kt_w8(car + k_car_window_offset, uint8_t(k - before));
    const uint32_t node = kt_r16(car + k_car_path_node);
    kt_w16(car + k_car_unwrapped_node,
           uint16_t(node) < uint16_t(centre) ? uint16_t(node + nodes) : uint16_t(node));
    kt_w32(window_slot(task, k), car);
    car = kt_r32(car + k_car_next);
  }
}

void collide_count_near(uint32_t task) {
  const uint32_t n = window_count(task);
  if (n == 0) return;
  uint32_t car = kt_r32(window_slot(task, n - 1));
  if (car == 0) return;
  uint32_t run = 0;
  uint32_t previous_run = 0;
  uint16_t previous = uint16_t(kt_r16(car + k_car_unwrapped_node));
  for (uint32_t visited = 0; visited < 2 * n && car != 0; visited++) {
    const uint16_t node = uint16_t(kt_r16(car + k_car_unwrapped_node));
    if (node == previous) {
      kt_w16(car + k_car_follower_count, uint16_t(previous_run + run));
      run += 1;
    } else if (node == uint16_t(previous - 1)) {
      kt_w16(car + k_car_follower_count, uint16_t(run));
      previous_run = run;
      run = 1;
    } else {
      kt_w16(car + k_car_follower_count, 0);
      run = 1;
      previous_run = 0;
    }
    previous = node;
    if (run >= n) break;
    car = kt_r32(car + k_car_previous);
  }
}

void cars_collide_pass(uint32_t task) {
  g_counts = {};
  const uint32_t player = kt_r32(k_player_car);
  kt_w32(k_collide_cleared_word, 0);
  kt_w8(k_crash_kind, k_collide_side_none);
  kt_wf32(k_hardest_knock_speed, 0.0);
  kt_w32(k_crash_other, player);
  if (int32_t(kt_r32(k_race_cars)) <= 1) return;

  collide_clear_cars();
  collide_gather_window(task);
  collide_count_near(task);

  const uint32_t n = window_count(task);
  const uint32_t before = kt_r32(task + k_collide_before);
  const uint32_t order =
      kt_r32(task + k_collide_pair_order) + 2 + k_pair_order_row_bytes * kt_r8(k_pair_order_row);
  for (uint32_t k = 0; k < n; k++) {
    const uint32_t slot = uint32_t(kt_rs16(order + 2 * k)) + before;
    if (slot >= k_collide_window_slots) {
      note_bad_window("a pair-order entry outside the window");
      continue;
    }
    const uint32_t m = kt_r32(window_slot(task, slot));
    if (m == 0) continue;
    if ((kt_r32(m + k_car_flags) & k_car_flag_active) == 0) continue;
    if (kt_r8(m + k_car_follower_tests) == 0) continue;
    const uint32_t followers = kt_r16(m + k_car_follower_count);
    uint32_t o = m;
    for (uint32_t j = 0; j < followers; j++) {
      o = kt_r32(o + k_car_next);
      if (o == 0) {
        note_bad_window("a race-order link of 0");
        break;
      }
      const double dx = sub(kt_rf32(o + k_car_x), kt_rf32(m + k_car_x));
      const double dz = sub(kt_rf32(o + k_car_z), kt_rf32(m + k_car_z));
      const double d2 = add(mul(dx, dx), mul(dz, dz));
      if (!(d2 < kt_rf32(k_collide_reach2_k))) continue;
      g_counts.close_pairs++;
      if (link_skips(m, o, player)) continue;
      resolve_pair(task, m, o);
    }
  }
}

void cars_collide(uint32_t task) {
  const mtx_saved saved = mtx_save();
  cars_collide_pass(task);
  mtx_restore(saved);
}

// ---- adapters ------------------------------------------------------------------------------

// The pass keeps f12-f15 and f20-f31 in single-precision slots of its
// frame: they come back rounded.
void cars_collide_abi() {
  cars_collide(kt_ctx.r[12]);
  for (int i = 12; i <= 15; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

CARS_COLLIDE_PASS_ROUTINES(KT_ROUTINE_FORMS)
