#include "tests/support/game/car_rig.h"

#include <cstdint>

#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"

namespace kt_test {

namespace {

constexpr uint32_t k_curve = 0x230004;
constexpr uint32_t k_area = 0x500000;
constexpr uint32_t k_cells = k_area;
constexpr uint32_t k_attributes = k_cells + 2 * k_ground_cells;
constexpr uint32_t k_lists = k_attributes + 0x100;
constexpr uint32_t k_quads = k_lists + 0x100;
constexpr uint32_t k_patches = k_quads + 64;
void put_f(uint32_t a, float v) { kt_w32(a, kt_float_bits(v)); }

}  // namespace

// The program image's tuning constants: one throughout their blocks, then
// the few a moving car needs otherwise; the tables the sub-steps index.
void car_rig_constants() {
  const struct {
    uint32_t from, to;
  } blocks[] = {{0x609AC, 0x60A44},
                {0x62DF4, 0x62F30},
                {0x63464, 0x6347C},
                {0x77B64, 0x77D10},
                {0x896C4, 0x896D0}};
  for (const auto &b : blocks) {
    for (uint32_t a = b.from; a < b.to; a += 4) put_f(a, 1.0f);
  }
  put_f(k_image_zero, 0.0f);
  put_f(k_image_one, 1.0f);
  put_f(k_image_half, 0.5f);
  put_f(k_body_gravity_k, 0.02f);
  put_f(k_ground_default_height_k, -777.0f);
  put_f(k_ground_best_height_k, 1.0e6f);
  put_f(k_road_height_weight_k, 0.25f);
  put_f(k_gear_top_up_speed_k, 1.0e9f);
  put_f(k_gear_speed_scale_k, 0.05f);
  put_f(k_body_speed_limit_k, 1.0e4f);
  put_f(k_body_spin_limit_k, 1.0e4f);
  put_f(k_body_normal_spin_limit_k, 1.0e4f);
  put_f(k_slide_pace_top_k, 100.0f);
  put_f(k_slide_pace_low_k, 10.0f);
  put_f(k_grip_smoothing_k, 0.5f);
  put_f(k_engine_revs_scale_k, 10.0f);
  // A light engine with little friction and wheels lighter than the car.
  put_f(k_engine_friction_c0_k, 0.01f);
  put_f(k_engine_friction_c1_k, 0.0002f);
  put_f(k_engine_friction_c2_k, 0.0f);
  put_f(k_engine_braking_k, 0.01f);
  put_f(k_rear_wheel_inertia_k, 0.01f);
  put_f(k_front_wheel_inertia_k, 0.01f);
  // A damper weakened for a while after a landing, not turned round; a
  // small nose-down kick when the wheels leave the ground; the lean held
  // to 60 degrees from the ground's normal (cos and sin of the limit).
  put_f(k_landing_damper_step_k, 0.02f);
  put_f(k_hold_down_kick_k, 0.001f);
  put_f(k_hold_down_kick_k + 4, 0.001f);
  put_f(k_lean_limit_k, 0.5f);
  put_f(k_lean_normal_weight_k, 0.5f);
  put_f(k_lean_side_weight_k, 0.866f);
  for (uint32_t g = 0; g < 8; g++) {
    kt_w32(k_gear_step_limits + k_gear_step_limit_bytes * g, uint32_t(-100000));
    kt_w32(k_gear_step_limits + k_gear_step_limit_bytes * g + 4, 100000);
  }
  put_f(k_curve - 4, 0.01f);
  for (uint32_t i = 0; i < 1024; i++) put_f(k_curve + 4 * i, 2.0f);
  kt_w32(k_torque_curves_manual, k_curve);
  kt_w32(k_torque_curves_auto, k_curve);
  for (uint32_t i = 0; i < k_pedal_curve_entries; i++) {
    put_f(k_pedal_curve + 4 * i, float(i) / 255.0f);
  }
}

// One flat quad at height 0 over the whole grid, listed in every cell.
void car_rig_course() {
  kt_w32(k_ground_cell_table_word, k_cells);
  kt_w32(k_ground_attributes_word, k_attributes);
  kt_w32(k_ground_lists_word, k_lists);
  kt_w32(k_ground_quads_word, k_quads);
  kt_w32(k_ground_patches_word, k_patches);
  for (uint32_t c = 0; c < k_ground_cells; c++) kt_w16(k_cells + 2 * c, 1);
  kt_w32(k_lists, 0);
  kt_w32(k_lists + 4, 1);
  kt_w32(k_lists + 8, 0);
  kt_w8(k_attributes, 1);
  const float xs[4] = {-k_rig_half, -k_rig_half, k_rig_half, k_rig_half};
  const float zs[4] = {-k_rig_half, k_rig_half, k_rig_half, -k_rig_half};
  for (uint32_t k = 0; k < 4; k++) {
    put_f(k_quads + 8 * k, xs[k]);
    put_f(k_quads + 8 * k + 4, zs[k]);
    put_f(k_quads + 32 + 4 * k, 0.0f);
    put_f(k_patches + 12 * k + 4, 1.0f);
  }
}

// The car's model row: one in every field, then a car's proportions,
// collision box, suspension, drag and gears.
uint32_t car_rig_spec() {
  const uint32_t row = k_car_spec_rows;
  kt_w8(k_car_spec_row_offsets, 0);
  for (uint32_t off = 0; off < k_spec_row_bytes; off += k_spec_field_step) put_f(row + off, 1.0f);
  // The collision box about the centre of gravity: half width, (unused),
  // lower face, front and back faces; the upper face is a constant.
  const float box[5] = {0.9f, 0.0f, -0.25f, -2.2f, 1.2f};
  for (uint32_t i = 0; i < 5; i++) put_f(row + k_spec_box_extents + k_spec_field_step * i, box[i]);
  const struct {
    uint32_t offset;
    float value;
  } fields[] = {
      {k_spec_wheelbase, 2.5f},
      {k_spec_track, 1.5f},
      {k_spec_track + k_spec_field_step, 1.5f},
      {k_spec_ride_height, 0.5f},
      {k_spec_front_wheel_radius, 0.3f},
      {k_spec_rear_wheel_radius, 0.3f},
      // The suspension (front, then rear a field step on). The wheel
      // points lie level with the centre of gravity, which lies 1.75
      // behind the front axle and 0.75 ahead of the rear one, so the rear
      // springs are the stiffer: each pair is compressed to a travel of
      // 0.2 at rest, the body's centre 0.5 above the ground. The wheels
      // hang to 0.4 and the stops hold them at 0.05.
      {k_spec_front_wheel_height, 0.0f},
      {k_spec_rear_wheel_height, 0.0f},
      {k_spec_spring_rest, 0.3f},
      {k_spec_spring_rest + k_spec_rear, 0.3f},
      {k_spec_spring_stiffness, 1.5f},
      {k_spec_spring_stiffness + k_spec_rear, 3.5f},
      {k_spec_bump_stop, 0.05f},
      {k_spec_bump_stop + k_spec_rear, 0.05f},
      {k_spec_hang, 0.4f},
      {k_spec_hang + k_spec_rear, 0.4f},
      {k_spec_damper, 0.5f},
      {k_spec_damper + k_spec_rear, 0.5f},
      // Little air drag, so that the drive, not the drag, sets the pace
      // for the first hundreds of fields.
      {k_spec_drag_area, 0.05f},
      {k_spec_drag_area + k_spec_field_step, 0.05f},
      {k_spec_top_engine_speed, 800.0f},
      {k_spec_throttle_cut, 750.0f},
      {k_spec_idle_speed, 100.0f},
      {k_spec_start_low, 400.0f},
      {k_spec_engine_inertia, 0.05f},
      {k_spec_final_drive, 3.5f},
      {k_spec_downshift_engine_speed, 300.0f},
      {k_spec_upshift_engine_speed, 650.0f},  // also the start window's top
      {k_spec_grip_shift_base, 0.0f},
      {k_spec_grip_shift_limit, 0.2f},
      {k_spec_gear_ratios, 3.0f},
      {k_spec_gear_ratios + 16, 2.0f},
      {k_spec_gear_ratios + 32, 1.4f},
      {k_spec_gear_ratios + 48, 1.0f},
  };
  for (const auto &f : fields) put_f(row + f.offset, f.value);
  return row;
}

}  // namespace kt_test
