// The rival cars' start, their per-field routine with its checks, the
// retiring, waiting and stopped states over the node place table, the
// finish's pace cut and the position check. The rows (RIVAL_ROUTINES) are
// made here for all three rival sources.
#include "game/race/rivals.h"

#include <cmath>

#include "game/cars/car_record.h"
#include "game/cars/car_routines.h"
#include "game/cars/car_setup.h"
#include "game/cars/gears.h"
#include "game/cars/path.h"
#include "game/cars/road.h"
#include "game/cars/walls.h"
#include "game/course/course_services.h"
#include "game/race/race_cars.h"
#include "game/race/rivals_map.h"
#include "game/system/console.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// The state mask's bit of a game state.
constexpr uint32_t state_bit(uint32_t state) { return 0x80000000u >> state; }
constexpr uint32_t k_mask_race_start = state_bit(19);
constexpr uint32_t k_mask_linked_attract = state_bit(13);
constexpr uint32_t k_mask_race = state_bit(21);

// The followed unit's state byte that holds the linked attract's rivals:
// bit 0x20 clear and 0x13 in its low five bits.
constexpr uint32_t k_lineup_ready_bit = 0x20;
constexpr uint32_t k_lineup_state_bits = 0x1F;
constexpr uint32_t k_lineup_hold_state = 0x13;

// The view editor's bit that holds every rival.
constexpr uint32_t k_view_editor_hold = 0x00000002;
// The car's flag of a leaving car.
constexpr uint32_t k_car_flag_leaving = 0x00000040;

constexpr uint32_t k_weight_racing = 127;
constexpr uint32_t k_weight_immovable = 255;
// Within this many nodes of the player a rival counts as near.
constexpr uint32_t k_near_nodes = 18;
// Ring distances to the player at which the drive routine runs.
constexpr int32_t k_drive_ring_most = 4;
// The gear spread: places from this one on shift as seldom as it does.
constexpr uint32_t k_spread_place_last = 31;
// The hemmed check: places up to this one are never hemmed, tiers up to
// this one neither; the knock count's step per game mode.
constexpr uint32_t k_hemmed_place_most = 7;
constexpr uint32_t k_hemmed_tier_most = 1;
constexpr uint32_t k_hemmed_knocks_step = 32;
// The cars behind the hemmed car along the ring that count: the second to
// the fourth.
constexpr int k_hemmed_behind_last = 4;
// The rival group never has more records than this.
constexpr uint32_t k_rivals_most = 39;
// The halt's loop: one branch to itself.
constexpr uint32_t k_halt_loop_insns = 1;

uint32_t player() { return kt_r32(k_player_car); }
uint16_t rival_flags(uint32_t car) { return uint16_t(kt_r16(car + k_car_rival_flags)); }
void set_rival_flags(uint32_t car, uint32_t flags) { kt_w16(car + k_car_rival_flags, flags); }
void copy_word(uint32_t to, uint32_t from) { kt_w32(to, kt_r32(from)); }
uint32_t rival_count() { return kt_r32(k_rival_count); }

// A guest routine named by address (a behaviour row's), the car in r12.
void call_by_address(uint32_t address, uint32_t car) {
  kt_ctx.r[12] = car;
  kt_call(address);
}

uint32_t course_length() { return kt_r32(k_course_length); }

}  // namespace

// ---- ring and node distances -------------------------------------------------------------

uint32_t car_nodes_from_player(uint32_t car) {
  const int32_t d = int32_t(kt_r16(car + k_car_path_node)) -
                    int32_t(kt_r16(player() + k_car_path_node));
  const uint32_t nodes = uint32_t(d < 0 ? -d : d);
  const uint32_t length = course_length();
  return nodes < (length >> 1) ? nodes : length - nodes;
}

int32_t rival_ring_from_player(uint32_t car) {
  const int32_t d = int32_t(kt_r16(car + k_car_ring_index)) -
                    int32_t(kt_r16(player() + k_car_ring_index));
  const uint32_t r = rival_count();
  const int64_t a = d < 0 ? -int64_t{d} : int64_t{d};
  if (a < int64_t{r >> 1}) return int32_t(a);
  return int32_t(r - uint32_t(d));
}

uint32_t rival_ring_gap(uint32_t car, uint32_t other) {
  const int32_t d = int32_t(kt_r16(other + k_car_ring_index)) -
                    int32_t(kt_r16(car + k_car_ring_index));
  const uint32_t a = uint32_t(d < 0 ? -d : d);
  const uint32_t r = rival_count();
  return a < (r >> 1) ? a : r + a;
}

// ---- start and routine pick ------------------------------------------------------------

void car_pick_behaviour(uint32_t car) {
  const uint32_t grid = car_grid_record(car);
  const uint32_t behaviour = kt_r32(grid + k_grid_behaviour);
  kt_w32(car + k_car_behaviour, k_behaviour_rows + k_behaviour_row_bytes * behaviour);
  car_pick_state(car);
}

void demo_car_start(uint32_t car) {
  call_by_address(k_fn_car_setup, car);
  car_pick_behaviour(car);
  kt_w8(car + k_car_weight, k_weight_racing);
  copy_word(car + k_car_pace, k_image_one);
  copy_word(car + k_car_prev_pace, k_image_one);
  const double factor = guest_single::mul(kt_rf32(player() + k_car_pace_factor),
                                          kt_rf32(k_demo_pace_factor_k));
  kt_wf32(car + k_car_pace_factor, factor);
}

// ---- the field routine ---------------------------------------------------------------------

namespace {

// Whether the rivals stand still this field: the view editor's hold, and
// unless the race begins rolling, the race start and the linked attract
// while the followed unit waits.
bool rivals_held() {
  if (kt_r32(k_view_editor_flags) & k_view_editor_hold) return true;
  if (kt_r8(k_rolling_start_flag) == 1) return false;
  const uint32_t mask = kt_r32(k_state_mask);
  if (mask & k_mask_race_start) return true;
  if (mask & k_mask_linked_attract) {
    const uint32_t state = kt_r8(kt_r32(k_link_lineup) + k_lineup_state_byte);
    if ((state & k_lineup_ready_bit) == 0 && (state & k_lineup_state_bits) == k_lineup_hold_state) {
      return true;
    }
  }
  return false;
}

}  // namespace

void rival_car_field_start(uint32_t car) {
  const bool backwards = (kt_r32(car + k_car_flags) & k_car_flag_against_path) != 0;
  const uint32_t point = backwards ? car_path_retreat(car, nullptr) : car_path_advance(car, nullptr);
  kt_w32(car + k_car_path_point, point);
  car_measure_road(car);
  car_mark_near_player(car);
  car_slowness(car);
}

void car_mark_near_player(uint32_t car) {
  if (car_nodes_from_player(car) <= k_near_nodes) {
    set_rival_flags(car, rival_flags(car) | k_rival_near_player);
  }
}

void rival_car_field(uint32_t car) {
  if (rivals_held()) return;
  kt_dcall(k_fn_rival_car_field_start, [car] { rival_car_field_start(car); });
  const uint32_t behaviour = kt_r32(car + k_car_behaviour);
  call_by_address(kt_r32(behaviour), car);

  // The drive routine runs for cars on their exit path, near the player in
  // the ring or drawn; its r3 is the fallback heading of the path frame.
  const uint16_t flags = rival_flags(car);
  bool drive = true;
  uint32_t fallback = flags;
  if ((flags & k_rival_exit_path) == 0) {
    if (rival_ring_from_player(car) <= k_drive_ring_most) {
      fallback = kt_r16(car + k_car_ring_index);
    } else if (kt_r8(car + k_car_detail_tier) != 0) {
      fallback = kt_r8(car + k_car_detail_tier);
    } else {
      drive = false;
    }
  }
  if (drive) {
    kt_ctx.r[3] = fallback;
    call_by_address(kt_r32(behaviour + 4), car);
  } else {
    kt_ctx.r[3] = 0;
    call_by_address(k_fn_car_follow_path, car);
  }

  car_node_from_section(car);
  rival_car_gearbox(car);
  static_cast<void>(rival_car_walls(car, nullptr));
  car_set_distance(car);
  car_node_record(car);
  car_check_hemmed(car);
  car_motion_check_call(car);
  car_motion_update_call(car);
  static_cast<void>(rival_car_field_end(car));
  car_level_step(car);
  rival_brake_ease(car);
}

void rival_car_gearbox(uint32_t car) {
  if (kt_r32(k_state_mask) & (k_mask_linked_attract | k_mask_race)) {
    uint32_t place = kt_r8(car + k_car_place);
    if (place > k_spread_place_last) place = k_spread_place_last;
    const uint32_t slice = (kt_r32(k_race_fields) & 0xFF) >> 3;
    if (slice < place) return;
  }
  static_cast<void>(car_gear_auto(car));
}

void car_check_hemmed(uint32_t car) {
  if (kt_r8(car + k_car_place) <= k_hemmed_place_most) return;
  if (kt_r8(car + k_car_detail_tier) <= k_hemmed_tier_most) return;
  if (kt_r8(car + k_car_knock_count) < (kt_r8(k_game_mode) + 1) * k_hemmed_knocks_step) return;
  const uint32_t p = player();
  uint32_t behind = kt_r32(car + k_car_previous);
  if (behind == p) return;
  for (int k = 2; k <= k_hemmed_behind_last; k++) {
    behind = kt_r32(behind + k_car_previous);
    if (behind == p) {
      set_rival_flags(car, rival_flags(car) | k_rival_hemmed);
      return;
    }
  }
}

uint32_t rival_car_field_end(uint32_t car) {
  if (kt_r32(car + k_car_state_routine) != k_fn_rival_car_field) return 0;
  if (kt_r32(car + k_car_flags) & k_car_flag_leaving) return rival_car_leaving(car);
  rival_car_state_check(car);
  return 0;
}

void rival_car_state_check(uint32_t car) {
  if (rival_flags(car) & (k_rival_exit_path | k_rival_motion_start)) return;
  if (kt_r16(car + k_car_body_pose) == 0) return;
  kt_w32(car + k_car_state_routine, k_fn_rival_retire_start);
}

uint32_t rival_car_leaving(uint32_t car) {
  if (cobj_in_sight(car)) {
    rival_car_state_check(car);
    return 0;
  }
  car_flags_clear(car, k_car_flag_active);
  kt_w8(k_cars_gone, kt_r8(k_cars_gone) + 1);
  return 1;
}

// ---- retiring, waiting and stopped ---------------------------------------------------------

void car_take_exit_path(uint32_t car) {
  const uint32_t path = kt_r32(k_exit_paths + 4 * kt_r8(k_course));
  if (path == k_no_exit_path) return;
  set_rival_flags(car, rival_flags(car) | k_rival_exit_path);
  kt_w32(car + k_car_lane_table, path);
}

namespace {

// One byte of the place table; nodes past its end are not kept.
void place_write(uint32_t node, uint32_t v) {
  if (node < k_node_place_bytes) kt_w8(k_node_place_table + node, v);
}

}  // namespace

bool node_place_taken(uint32_t node) {
  return node < k_node_place_bytes && kt_r8(k_node_place_table + node) == 1;
}

void car_mark_place(uint32_t car, uint32_t v) {
  const uint32_t node = kt_r16(car + k_car_path_node);
  const uint32_t last = course_length();
  place_write(node, v);
  if (node == 0) {
    place_write(1, v);
    place_write(last, v);
  } else if (node == last) {
    place_write(last - 1, v);
    place_write(0, v);
  } else {
    place_write(node - 1, v);
    place_write(node + 1, v);
  }
}

void rival_retire_start(uint32_t car) {
  kt_w32(car + k_car_state_routine, k_fn_rival_retiring_field);
  kt_w8(car + k_car_saved_weight, kt_r8(car + k_car_weight));
  kt_w8(car + k_car_weight, 0);
  rival_retire_take_path(car);
}

void rival_retire_take_path(uint32_t car) {
  car_take_exit_path(car);
  set_rival_flags(car, rival_flags(car) | k_rival_retiring);
  rival_retiring_field(car);
}

namespace {

// The retiring car stops at the roadside: inside the course's stop range
// it stays on the course, outside it keeps its retiring flag and is removed
// once out of sight.
void retiring_car_stops(uint32_t car) {
  const int32_t node = int32_t(kt_r16(car + k_car_path_node));
  const uint32_t range = k_stop_ranges + 4 * kt_r8(k_course);
  if (kt_rs16(range) <= node && node <= kt_rs16(range + 2)) {
    set_rival_flags(car, rival_flags(car) & ~k_rival_retiring);
  }
  kt_w32(car + k_car_state_routine, k_fn_rival_stopped_field);
  copy_word(car + k_car_stop_x, car + k_car_x);
  copy_word(car + k_car_stop_z, car + k_car_z);
  kt_w8(k_cars_gone, kt_r8(k_cars_gone) + 1);
  car_flags_set(car, k_car_flag_leaving);
  car_mark_place(car, 1);
}

}  // namespace

void rival_retiring_field(uint32_t car) {
  if (kt_r16(car + k_car_body_pose) <= 1) {
    const uint16_t flags = rival_flags(car);
    if (flags & (k_rival_motion_wait | k_rival_motion_start)) {
      kt_w32(car + k_car_state_routine, k_fn_rival_waiting_field);
    } else if (flags & k_rival_lane_band) {
      if (node_place_taken(kt_r16(car + k_car_path_node))) {
        kt_w32(car + k_car_state_routine, k_fn_rival_waiting_field);
      } else {
        retiring_car_stops(car);
      }
    }
  }
  rival_car_field(car);
}

void retiring_mark_and_drive(uint32_t car) {
  car_mark_place(car, 1);
  rival_car_field(car);
}

void rival_waiting_field(uint32_t car) {
  const uint16_t flags = rival_flags(car);
  bool start = (flags & k_rival_motion_start) != 0;
  if (!start && kt_r32(k_start_spacing) == 0) {
    const uint32_t node = kt_r16(car + k_car_path_node);
    start = node_place_taken(node) || node < kt_r16(player() + k_car_path_node);
  }
  if (start) {
    kt_w32(k_start_spacing, k_start_spacing_fields);
    set_rival_flags(car, flags & k_rival_start_keep);
    // The guest takes the weight from a register no task sets; the weight
    // the retire start saved keeps runs repeatable.
    kt_w8(car + k_car_weight, kt_r8(car + k_car_saved_weight));
    kt_w32(car + k_car_state_routine, k_fn_rival_car_field);
    copy_word(car + k_car_lane_table, car + k_car_rejoin_path);
  }
  rival_car_field(car);
}

void rival_stopped_field(uint32_t car) {
  kt_w8(car + k_car_weight, k_weight_immovable);
  copy_word(car + k_car_pace, k_image_zero);
  copy_word(car + k_car_vz, k_image_zero);
  copy_word(car + k_car_vx, k_image_zero);
  copy_word(car + k_car_vy, k_image_zero);
  copy_word(car + k_car_x, car + k_car_stop_x);
  copy_word(car + k_car_z, car + k_car_stop_z);
  stopped_car_remove_unseen(car, kt_r32(car + k_car_stop_z));
}

void stopped_car_remove_unseen(uint32_t car, uint32_t fallback) {
  if (cobj_in_sight(car) || (rival_flags(car) & k_rival_retiring) == 0) {
    stopped_car_field(car, fallback);
    return;
  }
  car_flags_clear(car, k_car_flag_active);
  car_mark_place(car, 0);
  stopped_car_field(car, 0);
}

void stopped_car_free_place(uint32_t car) {
  car_mark_place(car, 0);
  stopped_car_field(car, 0);
}

void stopped_car_field(uint32_t car, uint32_t fallback) {
  static_cast<void>(rival_car_drive(car, fallback));
  static_cast<void>(rival_car_walls(car, nullptr));
  car_set_distance(car);
  car_node_record(car);
}

void rivals_cut_pace() {
  uint32_t count = rival_count();
  if (count > k_rivals_most) count = k_rivals_most;
  const double factor = kt_rf32(k_finish_pace_factor_k);
  uint32_t car = kt_r32(k_other_cars);
  for (uint32_t i = 0; i < count; i++) {
    kt_wf32(car + k_car_pace_factor, guest_single::mul(kt_rf32(car + k_car_pace_factor), factor));
    car += kt_r32(car + k_car_stride);
  }
}

// ---- the position check --------------------------------------------------------------------

uint32_t rival_cars_find_nan() {
  uint32_t count = rival_count();
  if (count > k_rivals_most) count = k_rivals_most;
  const uint32_t first = kt_r32(k_other_cars);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t car = first + i * k_car_record_bytes;
    if (std::isnan(kt_rf32(car + k_car_y))) return car;
  }
  return 0;
}

void rival_cars_nan_check(uint32_t argument) {
  if (kt_r32(k_rival_check_word) != 1) return;
  if (rival_cars_find_nan() != 0) rival_nan_stop(argument);
}

namespace {

// The print's argument area below the caller's frame, the first argument
// in its word below, as the one-argument print lays it.
constexpr uint32_t k_below_frame = 16;

void print_with(uint32_t cell, uint32_t text, uint32_t argument) {
  const uint32_t args = kt_ctx.r[1] - k_below_frame;
  kt_w32(args - 4, argument);
  static_cast<void>(con_printf(cell, args, text));
}

}  // namespace

void rival_nan_stop(uint32_t argument) {
  print_with(k_rival_nan_cell, k_rival_nan_text, argument);
  rival_nan_stop_second();
}

void rival_nan_stop_second() {
  print_with(k_rival_nan_cell_second, k_rival_nan_text_second, 0);
  // The program halts showing the texts: guest time, fields, picture and
  // sound go on, no further game routine runs.
  for (;;) kt_idle(k_halt_loop_insns);
}

RIVAL_ROUTINES(KT_ROUTINE_FORMS)
