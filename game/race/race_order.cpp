// The race-order task: the race order, the car ring, the collision pass and
// the drive board's per-field effect.
#include "game/race/race_order.h"

#include "game/cars/collide_pass.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/drive.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The ring turns only with more rivals than this, and moves at most this
// many cars a field.
constexpr int32_t k_turn_rivals_least = 4;
constexpr uint32_t k_turn_most = 3;

// The cars on the grid, 1 to 40.
uint32_t cars() {
  // Read as signed so that a word with its top bit set counts as negative and gives 1, where an
  // unsigned compare would give 40.
  const int32_t n = static_cast<int32_t>(kt_r32(k_race_cars));
  if (n < 1) return 1;
  return n > static_cast<int32_t>(k_order_table_entries) ? k_order_table_entries
                                                          : static_cast<uint32_t>(n);
}

// The rival count, 0 to 39.
uint32_t last_index() {
  const int32_t r = static_cast<int32_t>(kt_r32(k_rival_count));
  if (r < 0) return 0;
  return r > static_cast<int32_t>(k_order_table_entries - 1) ? k_order_table_entries - 1
                                                             : static_cast<uint32_t>(r);
}

uint32_t entry(uint32_t table, uint32_t i) { return kt_r32(table + 4 * i); }
void set_entry(uint32_t table, uint32_t i, uint32_t car) { kt_w32(table + 4 * i, car); }
// Touches entry i + 1 as well, so callers keep i below the last index.
void swap_entries(uint32_t table, uint32_t i) {
  const uint32_t a = entry(table, i);
  set_entry(table, i, entry(table, i + 1));
  set_entry(table, i + 1, a);
}

// Signed, so a car with a negative distance ranks behind one at 0.
int32_t distance(uint32_t car) { return static_cast<int32_t>(kt_r32(car + k_car_race_distance)); }
uint32_t node(uint32_t car) { return kt_r16(car + k_car_path_node); }

void drive_field() {
  drive_update();
  static_cast<void>(drive_status_check());
}

}  // namespace

// ---- the task ----------------------------------------------------------------------

void race_order_task_start(uint32_t task) {
  race_order_init();
  collide_window_init(task);
  kt_w32(task + k_task_routine_word, k_fn_race_order_task_field);
}

void race_order_task_field(uint32_t task) {
  race_order_places();
  // Numbers the cars by walking the race order, so it has to follow the pass that has just updated
  // it.
  race_order_link_places();
  race_order_ring();
  cars_collide(task);
  drive_field();
}

void race_order_task_players_only(uint32_t) { drive_field(); }

// ---- the tables --------------------------------------------------------------------

void race_order_init() {
  for (uint32_t w = 0; w < k_order_tables_words; w++) kt_w32(k_race_order + 4 * w, 0);
  const uint32_t player = kt_r32(k_player_car);
  const uint32_t stride = kt_r32(player + k_car_stride);
  const uint32_t n = cars();
  for (uint32_t i = 0; i < n; i++) {
    // The records lie one stride apart from the player's on: with n = 3 the entries are player + 2
    // strides, player + 1 stride, player.
    const uint32_t car = player + (n - 1 - i) * stride;
    set_entry(k_race_order, i, car);
    set_entry(k_race_ring, i, car);
  }
}

void race_order_update() {
  race_order_places();
  race_order_link_places();
  race_order_ring();
}

void race_order_places() {
  const uint32_t r = last_index();
  for (uint32_t i = 0; i < r; i++) {
    // A passed car is compared again at the next i, so it can drop several places in one pass:
    // distances 5, 9, 7 become 9, 5, 7 and then 9, 7, 5.
    if (distance(entry(k_race_order, i + 1)) > distance(entry(k_race_order, i))) {
      swap_entries(k_race_order, i);
    }
    // Written after the swap, since entry i is not touched again in this pass.
    kt_w8(entry(k_race_order, i) + k_car_place, i);
  }
  // The loop stops short of entry r; with no rivals this is the only place written.
  kt_w8(entry(k_race_order, r) + k_car_place, r);
}

void race_order_link_places() {
  if (kt_r8(k_link_setting) == 0 || kt_r8(k_link_racer_units) != kt_r8(k_link_own)) return;
  const uint32_t units = kt_r8(k_link_racers);
  const uint32_t n = cars();
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t car = entry(k_race_order, i);
    if (kt_r8(car + k_car_grid_slot) < units) kt_w8(car + k_car_link_place, k++);
  }
}

void race_order_ring() {
  const uint32_t r = last_index();
  // Left by race_ring_link at the end of its previous run, so it describes the ring before this
  // pass.
  const uint32_t tail = kt_r16(k_ring_tail_node);
  if (static_cast<int32_t>(r) > k_turn_rivals_least && node(entry(k_race_ring, 0)) < tail) {
    race_ring_turn();
  } else if (r != 0) {
    // Holds the node of the car now at entry i. After a swap that car sits at i + 1, so the value
    // stays: nodes 10, 30, 20 end as 30, 20, 10. Equal nodes do not swap.
    uint32_t carried = node(entry(k_race_ring, 0));
    for (uint32_t i = 0; i < r; i++) {
      const uint32_t next = node(entry(k_race_ring, i + 1));
      if (carried < next) {
        swap_entries(k_race_ring, i);
      } else {
        carried = next;
      }
    }
  }
  race_ring_link();
}

void race_ring_turn() {
  const int32_t tail = static_cast<int32_t>(kt_r16(k_ring_tail_node));
  auto ahead = [tail](uint32_t i) {
    return static_cast<int16_t>(node(entry(k_race_ring, i))) > tail;
  };
  // Entry 0 moves untested, and so does entry 2 when entry 1 is not ahead either. With tail 90 and
  // nodes 2, 5, 95, d is 2.
  uint32_t d = ahead(1) ? 1 : ahead(2) ? 2 : k_turn_most;
  const uint32_t n = cars();
  // Keeps n - d below from wrapping.
  if (d > n) d = n;
  // The shift overwrites the front entries, so they are saved first. With d = 2, A B C D E becomes
  // C D E A B.
  for (uint32_t i = 0; i < d; i++) set_entry(k_ring_turn_scratch, i, entry(k_race_ring, i));
  for (uint32_t i = 0; i + d < n; i++) set_entry(k_race_ring, i, entry(k_race_ring, i + d));
  for (uint32_t i = 0; i < d; i++) set_entry(k_race_ring, n - d + i, entry(k_ring_turn_scratch, i));
}

void race_ring_link() {
  const uint32_t c = last_index();
  // Only the cars between the two ends; k + 1 <= c also holds off the loop when c is 0, where c -
  // 1 would wrap.
  for (uint32_t k = 1; k + 1 <= c; k++) {
    const uint32_t car = entry(k_race_ring, k);
    kt_w32(car + k_car_next, entry(k_race_ring, k - 1));
    kt_w32(car + k_car_previous, entry(k_race_ring, k + 1));
    kt_w16(car + k_car_ring_index, c - k);
  }
  // Entry 0 takes the index of entry 1, not c. With a single car (c = 0)
  // the guest's entry c - 1 is the word before the ring.
  const uint32_t first = entry(k_race_ring, 0);
  const uint32_t last = entry(k_race_ring, c);
  kt_w32(first + k_car_next, last);
  kt_w32(first + k_car_previous, entry(k_race_ring, 1));
  kt_w16(first + k_car_ring_index, c - 1);
  // Must follow the writes to first: with a single car both are the same record, and these leave
  // it linked behind to itself with index 0.
  kt_w32(last + k_car_next, kt_r32(k_race_ring + 4 * c - 4));
  kt_w32(last + k_car_previous, first);
  kt_w16(last + k_car_ring_index, 0);
  // Kept for the next pass, which compares the first car's node with it to decide on a turn.
  kt_w16(k_ring_tail_node, node(last));
}

RACE_ORDER_ROUTINES(KT_ROUTINE_FORMS)
