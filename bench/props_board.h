// The props as the props bench and the instruction counts set them up: a
// flat course of 512 x 512, 39 unit-box props in a row across it and 40
// cars in a chain, none within a prop's reach. Awake, every prop slides on
// the ground and its motion is put back before each field, so that every
// field does the ground, the lift-outs, the rest rule, the contact and the
// step; resting, a field is the knock search and the draw alone. Each bench
// is its own program: the functions are inline here.
#pragma once
#include <cstdint>

#include "car_draw_board.h"
#include "game/cars/contacts.h"
#include "game/cars/rigid_body.h"
#include "game/cars/contact_map.h"
#include "game/course/props.h"
#include "runtime/ppc/dq.h"
#include "tests/support/game/course_builder.h"

constexpr uint32_t k_bench_prop_spec = 0x240000;
constexpr uint32_t k_bench_prop_objects = 0x250000;  // 0x80 bytes each
constexpr uint32_t k_bench_prop_cars = 0x260000;
constexpr uint32_t k_bench_prop_stack = 0x2F0000;
constexpr uint32_t k_bench_props = 39;
constexpr uint32_t k_bench_prop_cars_count = 40;
// A frame's nodes run out after 717: a new frame every 15 fields of 39.
constexpr uint32_t k_bench_prop_fields_a_frame = 15;

inline uint32_t bench_prop_object(uint32_t n) { return k_bench_prop_objects + 0x80 * n; }

// The motions the awake fields start from.
inline uint32_t g_bench_prop_motion[k_bench_props][k_body_motion_words];

inline void bench_props_up(bool awake) {
  bench_car_board_up();
  kt_test::course_builder::flat_square(256, 32, 0.0f).plant();
  kt_test::plant_ground_constants(-777.0f, 1.0e6f);
  const struct {
    uint32_t address;
    float value;
  } constants[] = {{k_body_gravity_k, 0.02f},  {k_rest_speed_k, 0.05f},
                   {k_rest_spin_k, 0.02f},     {k_contact_tolerance_k, 0x1p-20f},
                   {k_knock_skin_k, 0.015625f}, {k_knock_reach_k, 4.0f},
                   {k_knock_scale_y_k, 2.0f},  {k_knock_scale_z_k, 0.5f},
                   {k_knock_spin_k, 0.25f},    {k_knock_throw_k, 0.5f},
                   {k_knock_up_k, 0.125f},     {k_ground_skin_k, 0.0078125f}};
  for (const auto& c : constants) bench_car_put_f32(c.address, c.value);
  kt_ctx.r[1] = k_bench_prop_stack;
  const uint32_t s = k_bench_prop_spec;
  kt_w32(s + k_prop_spec_object, 12);
  for (uint32_t a = 0; a < 4; a++) bench_car_put_f32(s + k_prop_spec_mass + 4 * a, 1.0f);
  bench_car_put_f32(s + k_prop_spec_restitution, 0.25f);
  bench_car_put_f32(s + k_prop_spec_friction, 0.5f);
  bench_car_put_f32(s + k_prop_spec_centre + 4, 0.5f);
  kt_w32(s + k_prop_spec_box + k_box_count, 8);
  for (uint32_t i = 0; i < 8; i++) {
    const uint32_t corner = s + k_prop_spec_box + k_box_corners + 12 * i;
    bench_car_put_f32(corner, i & 1 ? 0.5f : -0.5f);
    bench_car_put_f32(corner + 4, i & 2 ? 0.5f : -0.5f);
    bench_car_put_f32(corner + 8, i & 4 ? 0.5f : -0.5f);
  }
  // The cars along z = 100, upright.
  kt_w32(k_player_car, k_bench_prop_cars);
  kt_w32(k_race_cars, k_bench_prop_cars_count);
  for (uint32_t i = 0; i < k_bench_prop_cars_count; i++) {
    const uint32_t car = k_bench_prop_cars + k_car_record_bytes * i;
    kt_w32(car + k_car_flags, k_car_flag_active | k_car_flag_rotation_valid);
    kt_w32(car + k_car_stride, k_car_record_bytes);
    bench_car_put_f32(car + k_car_x, -200.0f + 10.0f * float(i));
    bench_car_put_f32(car + k_car_y, 0.5f);
    bench_car_put_f32(car + k_car_z, 100.0f);
    for (uint32_t a = 0; a < 3; a++) bench_car_put_f32(car + k_car_rotation + 16 * a, 1.0f);
  }
  kt_w32(k_prop_count, 0);
  for (uint32_t n = 0; n < k_bench_props; n++) {
    const uint32_t o = bench_prop_object(n);
    kt_w32(o + k_cobj_object, s);
    bench_car_put_f32(o + k_cobj_position, -190.0f + 10.0f * float(n));
    prop_start(o);
    const uint32_t body = kt_r32(o + k_cobj_prop) + k_prop_body;
    if (!awake) continue;
    kt_w32(body + k_body_flags, k_body_awake);
    bench_car_put_f32(body + k_body_velocity, 0.5f);
    bench_car_put_f32(body + k_body_spin + 4, 0.1f);
    for (uint32_t w = 0; w < k_body_motion_words; w++) {
      g_bench_prop_motion[n][w] = kt_r32(body + k_body_motion + 4 * w);
    }
  }
}

// One field of the 39 props; awake ones start from their saved motion.
inline void bench_props_field(bool awake, uint32_t& fields) {
  for (uint32_t n = 0; n < k_bench_props; n++) {
    const uint32_t o = bench_prop_object(n);
    if (awake) {
      const uint32_t body = kt_r32(o + k_cobj_prop) + k_prop_body;
      kt_w32(body + k_body_flags, k_body_awake);
      for (uint32_t w = 0; w < k_body_motion_words; w++) {
        kt_w32(body + k_body_motion + 4 * w, g_bench_prop_motion[n][w]);
      }
    }
    prop_update(o);
  }
  if (++fields < k_bench_prop_fields_a_frame) return;
  fields = 0;
  world_scene().frame_end();
  r3d_frame_begin();
}
