// The player's car as the car draw benches and the instruction counts set
// it up: a board with an object table, a node template and the scene model
// recording, the car's tables (a body list of two, the body row, the lamp
// and shadow rows, four wheel rows, the seat and steering-wheel rows), the
// car turning and steering in a frame, seen from close by, its seat
// chosen; and 39 rivals in front of it at the highest detail. Each bench is
// its own program: the functions are inline here.
#pragma once
#include <cstdint>

#include "game/course/car_draw.h"
#include "game/course/cardraw_map.h"
#include "game/course/draw_order.h"
#include "game/course/rival_cars.h"
#include "game/system/matrix.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "trig_window.h"

constexpr uint32_t k_bench_car = 0x200000;
constexpr uint32_t k_bench_task = 0x201000;
constexpr uint32_t k_bench_figure = 0x202000;
constexpr uint32_t k_bench_camera = 0x203000;
constexpr uint32_t k_bench_tables = 0x230000;
constexpr uint32_t k_bench_objects = 80;
// A field's nodes: the player's car, then a new frame before the pool of
// 717 runs out.
constexpr uint32_t k_bench_car_nodes = 11;
constexpr uint32_t k_bench_fields_a_frame = 60;

inline void bench_car_put_f32(uint32_t address, float v) { kt_w32(address, kt_float_bits(v)); }

// The car's tables: a body list of two, the body row, the lamp and shadow
// rows and four wheel rows, every object among the first 80.
inline void bench_car_tables_up() {
  const uint32_t list = k_bench_tables, row = k_bench_tables + 0x100, lamps = k_bench_tables + 0x200;
  const uint32_t shadow = k_bench_tables + 0x300, wheels = k_bench_tables + 0x400;
  kt_w32(k_car_body_lists, list);
  kt_w32(k_car_body_rows, row);
  kt_w32(k_car_lamp_rows, lamps);
  kt_w32(k_car_shadow_rows, shadow);
  kt_w32(k_model_wheel_rows, wheels);
  kt_w16(list, 1);
  kt_w16(list + 2, 2);
  kt_w16(list + 4, k_body_list_end);
  for (uint32_t o = 0; o < 32; o += 2) {
    kt_w16(row + o, 10 + o / 2);
    kt_w16(lamps + o, 30 + o / 2);
    kt_w16(shadow + o, 50);
  }
  for (uint32_t k = 0; k < 4; k++) {
    bench_car_put_f32(wheels + 20 * k, k < 2 ? 0.8f : -0.8f);
    bench_car_put_f32(wheels + 20 * k + 4, 0.3f);
    bench_car_put_f32(wheels + 20 * k + 8, (k & 1) ? 1.4f : -1.4f);
    for (uint32_t d = 0; d < 3; d++) kt_w16(wheels + 20 * k + 12 + 2 * d, 55 + k);
  }
  kt_w32(k_seat_a_rows, k_bench_tables + 0x500);
  kt_w32(k_seat_b_rows, k_bench_tables + 0x500);
  kt_w32(k_steering_rows_a, k_bench_tables + 0x600);
  kt_w32(k_steering_rows_b, k_bench_tables + 0x600);
  bench_car_put_f32(k_bench_tables + 0x600, 0.3f);
  bench_car_put_f32(k_bench_tables + 0x604, 0.6f);
  bench_car_put_f32(k_bench_tables + 0x608, -0.2f);
}

// A board with an object table, a node template and the scene model
// recording, the player's car turning and steering in a frame, seen from
// close by, its seat chosen.
inline void bench_car_board_up() {
  bench_trig_board_up();
  kt_w32(k_image_one, kt_float_bits(1.0f));
  for (uint32_t i = 0; i < k_bench_objects; i++) kt_w32(k_object_models + 4 * i, 0x10000 + 0x100 * i);
  kt_w32(k_node_template + 32, 0x01000000);
  kt_w32(k_node_template + 36, 0x7FFF7FFF);
  r3d_api_prealloc();
  r3d_lists_init();
  r3d_frame_begin();
  bench_car_tables_up();
  kt_w32(k_player_car, k_bench_car);
  kt_w32(k_crew_group_slot, k_bench_figure);
  kt_w32(k_camera_director_word, k_bench_camera);
  kt_w8(k_camera_mode, 2);
  kt_w8(k_seat_view, 1);
  kt_w8(k_byte_1042C0, 1);
  kt_w16(k_steering_wheel_id, k_wheel_seat_a);
  kt_w16(k_view_shake_value, 0x0120);
  kt_w16(k_chassis_roll, 0x0300);
  kt_w32(k_bench_car + k_car_steering, 40 * 258);
  kt_w16(k_bench_car + k_car_steer_angle, 0x0400);
  for (uint32_t k = 0; k < 4; k++) kt_w16(k_bench_car + k_car_wheel_roll + 2 * k, 0x1000 * k);
  const float m[12] = {0.8660254f, 0, -0.5f, 0, 1, 0, 0.5f, 0, 0.8660254f, 1.5f, -2, 0.25f};
  for (uint32_t i = 0; i < 12; i++) {
    bench_car_put_f32(k_slot_seat_view + 4 * i, m[i]);
    bench_car_put_f32(k_slot_shadow + 4 * i, m[i]);
  }
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m[i];
}


// ---- the rivals -------------------------------------------------------------------------------

constexpr uint32_t k_bench_rivals = 39;
constexpr uint32_t k_bench_rival_cars = 0x210000;  // records of k_bench_rival_bytes
constexpr uint32_t k_bench_rival_bytes = 0x400;
// A field's nodes with the rivals: the player car's, then each rival's
// shadow, group and four wheels; a new frame every two fields keeps the
// pool of 717 from running out.
constexpr uint32_t k_bench_rival_nodes = 6;
constexpr uint32_t k_bench_field_nodes = k_bench_car_nodes + k_bench_rivals * k_bench_rival_nodes;
constexpr uint32_t k_bench_rival_fields_a_frame = 2;
// The rivals' objects: shadow, body and lamp at level 5, wheel k.
constexpr uint32_t k_bench_rival_shadow = 50;
constexpr uint32_t k_bench_rival_body = 5;
constexpr uint32_t k_bench_rival_lamp = 40;
constexpr uint32_t k_bench_rival_wheel = 55;

// The rivals' tables (model 0's columns, every id among the first 80), a
// cost row and a budget they fit, and 39 rivals 3 to 9 units in front of
// the camera, all at level 5, all in sight; the draw order built.
inline void bench_car_rivals_up() {
  bench_car_board_up();
  const uint32_t tables = k_bench_tables + 0x800;
  const uint32_t shadow = tables, bodies = tables + 0x40, lamps = tables + 0x80, costs = tables + 0xC0;
  kt_w32(k_rival_shadows, shadow);
  kt_w32(k_rival_bodies, bodies);
  kt_w32(k_rival_lamps, lamps);
  kt_w32(k_rival_wheel_rows, kt_r32(k_model_wheel_rows));
  kt_w16(shadow, k_bench_rival_shadow);
  for (uint32_t l = 0; l <= 5; l++) {
    kt_w16(bodies + 2 * l, k_bench_rival_body);
    kt_w16(lamps + 4 * l, k_bench_rival_lamp);
    kt_w16(lamps + 4 * l + 2, k_bench_rival_lamp + 1);
  }
  kt_w32(k_detail_cost_rows, costs);
  for (uint32_t k = 0; k < 5; k++) kt_w32(costs + 4 * k, 10);
  kt_w32(k_detail_budgets, 100000);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (uint32_t i = 0; i < 12; i++) bench_car_put_f32(k_camera_matrix + 4 * i, identity[i]);
  kt_w32(k_bench_car + k_car_flags, k_car_flag_sight_bypass);
  for (uint32_t n = 0; n < k_bench_rivals; n++) {
    const uint32_t car = k_bench_rival_cars + k_bench_rival_bytes * n;
    kt_w32(car + k_car_flags, k_car_flag_active | k_car_flag_rotation_valid | k_car_flag_sight_bypass);
    kt_w8(car + k_car_grid_slot, uint8_t(1 + n));
    kt_w32(car + k_car_stride, k_bench_rival_bytes);
    bench_car_put_f32(car + k_car_x, float(n % 13) - 6);
    bench_car_put_f32(car + k_car_z, -float(3 + n % 7));
    for (uint32_t i = 0; i < 9; i++) bench_car_put_f32(car + k_car_rotation + 4 * i, identity[i]);
    kt_w32(car + k_car_brake, 5 * (n % 2));
  }
  kt_w32(k_other_cars, k_bench_rival_cars);
  kt_w32(k_rival_count, k_bench_rivals);
  draw_order_init();
}

// Ends the scene model's field and begins the next one every a_frame
// fields (fields counts them).
inline void bench_car_field_done(uint32_t& fields, uint32_t a_frame) {
  if (++fields < a_frame) return;
  fields = 0;
  world_scene().frame_end();
  r3d_frame_begin();
}
