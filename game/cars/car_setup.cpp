// Car set-up and placement (see car_setup.h).
//
// Every arithmetic step below works on single-precision operands held in
// doubles and is rounded to a float as it is formed (guest_single), in the
// order the comments give.
#include "game/cars/car_setup.h"

#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/ground_under.h"
#include "game/cars/road.h"
#include "game/cars/suspension.h"
#include "game/cars/view_shake.h"
#include "game/course/course_map.h"
#include "game/system/comm.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

using namespace guest_single;

namespace {

// The task clear's one line about a size that runs past guest RAM.
bool g_clear_cut_logged = false;

uint32_t course_number() { return kt_r8(k_course); }

// The current lane-table row of the car: +256 + +254.
uint32_t lane_row(uint32_t car) {
  return kt_r32(car + k_car_lane_table) + kt_r16(car + k_car_node_row);
}

// The bytes of one node's row of sight bits: 4 x (N / 32 + 1), N the sight
// table's first word (unsigned).
uint32_t node_row_bytes() {
  const uint32_t bits = kt_r32(kt_r32(k_sight_table_word));
  return 4 * (bits / 32 + 1);
}

// What set-up leaves in the registers for its guest callers: r4 = r5 = 0,
// the carry set, f1 the image's one.
void setup_leftovers() {
  kt_ctx.r[4] = 0;
  kt_ctx.r[5] = 0;
  kt_ctx.xer |= k_xer_ca;
  kt_ctx.f[1] = kt_rf32(k_image_one);
}

}  // namespace

void car_setup_reset() { g_clear_cut_logged = false; }

// ---- the task record -------------------------------------------------------------------------

void task_clear(uint32_t record) {
  const uint32_t size = kt_r32(record + k_car_stride);
  int32_t end = static_cast<int32_t>(record + size - 4);
  // A size that runs past guest RAM would write billions of words through
  // the device map: the clear stops at the top of RAM.
  const uint64_t wanted_end = uint64_t{record} + size - 4;
  if (static_cast<int32_t>(record + 16) <= end && wanted_end > k_ram_size - 4) {
    if (!g_clear_cut_logged) {
      g_clear_cut_logged = true;
      kt_log_write("[cars] task record %08X: size %08X runs past guest RAM, clear cut there\n",
                   record, size);
    }
    end = static_cast<int32_t>(k_ram_size - 4);
  }
  for (int32_t a = static_cast<int32_t>(record + 16); a <= end; a += 4) {
    kt_w32(static_cast<uint32_t>(a), 0);
  }
}

uint32_t car_grid_record(uint32_t car) {
  return kt_r32(k_grid_tables + 4 * course_number()) +
         k_grid_record_bytes * kt_r8(car + k_car_grid_slot);
}

// ---- set-up ----------------------------------------------------------------------------------

void car_setup(uint32_t car) {
  // 1. A clean record with the player's model row (every car takes it).
  task_clear(car);
  car_set_spec(car);

  // 2. The grid record and the model: the player's own car takes the
  // player's car number whatever its grid record says.
  const uint32_t grid = car_grid_record(car);
  const uint32_t slot = kt_r8(car + k_car_grid_slot);
  const uint32_t model = slot == kt_r8(k_racer_index) ? kt_r8(k_chosen_car) : kt_r8(grid + k_grid_model);
  kt_w8(car + k_car_model, model);

  // 3. The lane: entry 0 on a rolling start.
  const bool rolling = kt_r8(k_rolling_start_flag) == 1;
  const uint32_t lane = rolling ? 0 : kt_r32(grid + k_grid_lane);
  const uint32_t table = kt_r32(kt_r32(k_lane_list_word) + k_lane_entry_bytes * lane);
  kt_w32(car + k_car_lane_table, table);
  kt_w32(car + k_car_lane_word, table);

  // 4. The start node; 0 or less counts back from row N, one lap short.
  int32_t node;
  if (rolling) {
    const uint32_t offset = kt_r8(k_start_bytes + 8 * course_number() + k_start_node_offset);
    node = static_cast<int32_t>(((slot * 2 + 2) & k_rolling_slot_mask) - offset);
  } else {
    node = static_cast<int32_t>(kt_r32(grid + k_grid_start_node));
  }
  if (node <= 0) {
    kt_w8(car + k_car_lap, k_setup_lap_behind);
    node = static_cast<int32_t>(kt_r32(k_course_length)) + node;
  }

  // 5. The path position.
  const uint32_t n = static_cast<uint32_t>(node);
  kt_w16(car + k_car_node_row, n * k_lane_row_bytes);
  kt_w16(car + k_car_path_node, n);
  kt_w16(car + k_car_prev_path_node, n);
  kt_w16(car + k_car_checkpoint_node, 0);

  // 6. Target speed and speed factor.
  kt_w32(car + k_car_target_speed, kt_r32(k_grid_speed_k));
  kt_wf32(car + k_car_speed_factor, quo(kt_rf32(grid + k_grid_speed), kt_rf32(k_grid_speed_k)));

  // 7. The flags of the last run go.
  kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) & k_setup_flag_keep);

  // 8.-9. On the road, then settled by the road contact.
  car_place_on_road(car, nullptr);
  const uint32_t road = kt_r32(car + k_car_road_polygon);
  kt_dcall(k_fn_car_sit_on_road, [=] { car_sit_on_road(car, road); });

  // 10. The sight row and the rest.
  (void)car_node_record(car);
  kt_w8(car + k_car_contact_side, k_setup_no_contact_side);
  words_fill(k_setup_cleared_words, 0, static_cast<int32_t>(k_setup_cleared_word_count));
  kt_w32(car + k_car_time_factor, kt_r32(k_image_one));
}

// ---- placement -------------------------------------------------------------------------------

void car_place_on_road(uint32_t car, double normal[3]) {
  const mtx_saved saved = mtx_save();

  // The slot's lateral weight w on corners 1 and 2, d = half - w on 0 and 3.
  const uint32_t slot = kt_r8(car + k_car_grid_slot);
  const double w = kt_rf32(k_grid_lateral_weights + 4 * (slot & 1));
  const double d = sub(kt_rf32(k_image_half), w);
  const uint32_t node = kt_r16(car + k_car_path_node);
  const uint32_t section = kt_r32(k_road_sections_word) + k_road_section_bytes * node;
  double p[k_road_section_corners][3];
  for (uint32_t k = 0; k < k_road_section_corners; k++) {
    for (uint32_t axis = 0; axis < 3; axis++) {
      p[k][axis] = kt_rf32(section + k_road_section_corner_bytes * k + 4 * axis);
    }
  }

  // Position: ((P0 d + P1 w) + P2 w) + P3 d per axis.
  double pos[3];
  for (uint32_t axis = 0; axis < 3; axis++) {
    pos[axis] = add(add(add(mul(p[0][axis], d), mul(p[1][axis], w)), mul(p[2][axis], w)),
                    mul(p[3][axis], d));
    kt_wf32(car + k_car_x + 4 * axis, pos[axis]);
  }
  kt_wf32(car + k_car_prev_x, pos[0]);
  kt_wf32(car + k_car_prev_z, pos[2]);

  // The ground under it.
  ground_probe_result found{};
  const int32_t polygon = static_cast<int32_t>(kt_r32(car + k_car_ground_polygon));
  const int32_t road_polygon = static_cast<int32_t>(kt_r32(car + k_car_road_polygon));
  kt_dcall(k_fn_ground_probe, [&] {
    ground_probe_car(&found, pos[0], pos[1], pos[2], polygon, road_polygon);
  });
  kt_wf32(car + k_car_y, found.height);
  kt_w32(car + k_car_ground_polygon, static_cast<uint32_t>(found.polygon));
  kt_w32(car + k_car_road_polygon, static_cast<uint32_t>(found.road_polygon));

  // The road heading of the road polygon's quad (32-bit address arithmetic).
  const uint32_t quad =
      kt_r32(k_ground_quads_word) + k_quad_bytes * static_cast<uint32_t>(found.road_polygon);
  const uint32_t t = kt_r16(quad + k_quad_direction);
  kt_w16(car + k_car_road_dir, t);
  kt_w16(car + k_car_yaw, t);
  kt_w16(car + k_car_travel_dir, t);

  // The surface normal B x A (A = P1 - P0, B = P1 - P2), into the road frame.
  double a[3], b[3], n[3];
  for (uint32_t axis = 0; axis < 3; axis++) {
    a[axis] = sub(p[1][axis], p[0][axis]);
    b[axis] = sub(p[1][axis], p[2][axis]);
  }
  cross(b, a, n);
  const uint32_t minus_t = static_cast<uint32_t>(-static_cast<int32_t>(t));
  mtx_identity();
  mtx_rotate_y_neg(minus_t);
  mtx_apply_dir(n, n);

  // Pitch from (n.y, n.z), roll from (n.y, n.x).
  const int32_t pitch = vorn_atan2(n[2], n[1], minus_t);
  kt_w16(car + k_car_pitch, static_cast<uint32_t>(pitch));
  const int32_t roll = -vorn_atan2(n[0], n[1], static_cast<uint32_t>(pitch));
  kt_w16(car + k_car_roll, static_cast<uint32_t>(roll));
  if (normal) {
    for (uint32_t axis = 0; axis < 3; axis++) normal[axis] = n[axis];
  }

  mtx_restore(saved);
}

uint32_t car_snap_to_path(uint32_t car) {
  const uint32_t demo = kt_r32(k_demo_lanes + 4 * course_number());
  if (demo != k_no_demo_lanes) kt_w32(car + k_car_lane_table, demo);
  const uint32_t row = lane_row(car);
  for (uint32_t axis = 0; axis < 3; axis++) {
    kt_w32(car + k_car_x + 4 * axis, kt_r32(row + k_lane_row_x + 4 * axis));
  }
  kt_w16(car + k_car_pitch, kt_r16(row + k_lane_row_pitch));
  const uint32_t heading = k_lane_row_heading_scale * kt_r16(row + k_lane_row_heading);
  kt_w16(car + k_car_yaw, heading);
  kt_w16(car + k_car_travel_dir, heading);
  kt_w16(car + k_car_roll, kt_r16(row + k_lane_row_roll));
  return row;
}

void rivals_pick_models() {
  if (kt_r8(k_link_racers) > 1) return;
  const uint32_t course = course_number();
  const uint32_t player = kt_r8(k_chosen_car);
  for (uint32_t i = 0; i < k_rival_models; i++) {
    const uint32_t index = kt_r8(k_rival_cars + 4 * course + i);
    if (index == k_rival_none) continue;
    const uint32_t rival = kt_r32(k_player_car) + k_car_record_bytes * index;
    kt_w8(rival + k_car_model, kt_r8(k_rival_car_models + 16 * course + 4 * player + i));
  }
}

uint32_t car_node_record(uint32_t car) {
  const uint32_t record = kt_r32(k_node_rows_word) + kt_r16(car + k_car_path_node) * node_row_bytes();
  kt_w32(car + k_car_node_record, record);
  return record;
}

// ---- the show and parked states --------------------------------------------------------------

void car_show_start(uint32_t car) {
  car_setup(car);
  kt_w32(car + k_car_state_routine, k_fn_car_show_field);
  kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) & ~k_setup_show_flag_clear);
}

void car_show_field(uint32_t car, int32_t polygon, int32_t road_polygon) {
  kt_dcall(k_fn_car_find_ground_plane, [=] { car_find_ground_plane(car, polygon, road_polygon); });
  kt_dcall(k_fn_car_view_frame, [=] { car_view_frame_on_course(car); });
}

void car_park_start(uint32_t car) {
  car_setup(car);
  kt_w32(car + k_car_state_routine, k_fn_car_parked_field);
}

void car_parked_field() {}

// ---- adapters --------------------------------------------------------------------------------

void car_setup_abi() {
  car_setup(kt_ctx.r[12]);
  setup_leftovers();
  kt_set_cr0(0);
}

// The placement leaves no register for its callers beyond the current
// matrix, which it keeps.
void car_place_on_road_abi() { car_place_on_road(kt_ctx.r[12], nullptr); }

// The snap leaves r3 = the row's roll as a signed halfword, r4 = the row,
// r6 = course x 4 and f1 = the row's z.
void car_snap_to_path_abi() {
  const uint32_t row = car_snap_to_path(kt_ctx.r[12]);
  kt_ctx.r[3] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(kt_r16(row + k_lane_row_roll))));
  kt_ctx.r[4] = row;
  kt_ctx.r[6] = 4 * course_number();
  kt_ctx.f[1] = kt_rf32(row + k_lane_row_z);
}

// r3: the player car's record, or the linked unit count when skipped.
void rivals_pick_models_abi() {
  const uint32_t units = kt_r8(k_link_racers);
  rivals_pick_models();
  kt_ctx.r[3] = units > 1 ? units : kt_r32(k_player_car);
}

// r3 = the row, r4 = the node, r5 = node x row bytes.
void car_node_record_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t record = car_node_record(car);
  const uint32_t node = kt_r16(car + k_car_path_node);
  kt_ctx.r[3] = record;
  kt_ctx.r[4] = node;
  kt_ctx.r[5] = node * node_row_bytes();
}

void car_show_start_abi() {
  car_show_start(kt_ctx.r[12]);
  setup_leftovers();
}

CARS_SETUP_ROUTINES(KT_ROUTINE_FORMS)
