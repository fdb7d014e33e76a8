// The player car's chassis set-up (chassis.h).
#include "game/cars/chassis.h"

#include "game/cars/car_record.h"
#include "game/cars/ground.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

double half() { return kt_rf32(k_image_half); }

// The row value of an axle: the front one for wheels 0 and 1, the one a
// field step (16 bytes) later for wheels 2 and 3.
uint32_t axle_field(uint32_t spec, uint32_t front_field, uint32_t wheel) {
  return spec + front_field + (wheel < 2 ? 0 : k_spec_field_step);
}

// Zeroes `words` words from the address.
void clear_words(uint32_t address, uint32_t words) {
  for (uint32_t i = 0; i < words; i++) kt_w32(address + 4 * i, 0);
}

}  // namespace

double car_model_axle_centre() {
  const uint32_t offset = kt_r8(k_model_table + kt_r8(k_chosen_car));
  const uint32_t row = kt_r32(k_model_wheel_rows + offset);
  const double wa = kt_rf32(row + 8), wb = kt_rf32(row + 24);
  const double wc = kt_rf32(row + 40), wd = kt_rf32(row + 56);
  const double h = half();
  return mul(add(add(wd, wc), add(wa, wb)), mul(h, h));
}

void chassis_set_cg(uint32_t body, uint32_t spec) {
  const double h = half();
  const double a = kt_rf32(spec + k_spec_wheelbase);
  const double b = kt_rf32(spec + k_spec_load_ratio);
  const double centre = car_model_axle_centre();
  kt_wf32(body + k_body_cog_offset, sub(h, h));
  const double lever = sub(mul(a, h), quo(a, add(add(h, h), b)));
  kt_wf32(body + k_body_cog_offset + 4, sub(centre, lever));
  kt_w32(body + k_body_cog_offset + 8, kt_r32(spec + k_spec_ride_height));
}

void chassis_place_wheels(uint32_t body, uint32_t spec) {
  const double h = half();
  const double centre = car_model_axle_centre();
  double g[3];
  vec_load(body + k_body_cog_offset, g);
  const double length = kt_rf32(spec + k_spec_wheelbase);
  const double front_track = kt_rf32(spec + k_spec_track);
  const double rear_track = kt_rf32(spec + k_spec_track + k_spec_field_step);
  const double e = sub(centre, g[2]);
  const double reach = mul(length, h);

  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    const bool front = i < 2;
    const double track = mul(front ? front_track : rear_track, h);
    double p[3];
    // Wheels 0 and 2 on the -x side, 1 and 3 on the +x side.
    p[0] = (i % 2 == 0) ? -add(track, g[0]) : sub(track, g[0]);
    p[1] = sub(kt_rf32(axle_field(spec, k_spec_front_wheel_height, i)), g[1]);
    // The front axle ahead (-z), the rear behind.
    p[2] = front ? -sub(reach, e) : add(reach, e);
    vec_store(body_wheel(body, i) + k_wheel_point, p);
  }
}

void chassis_set_ride_height(uint32_t body, uint32_t car) {
  const uint32_t spec = car_spec(car);
  const double gy = kt_rf32(body + k_body_cog_offset + 4);
  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    const uint32_t w = body_wheel(body, i);
    const double drop = sub(kt_rf32(axle_field(spec, k_spec_front_wheel_radius, i)), gy);
    kt_wf32(w + k_wheel_height, drop);
    kt_wf32(w + k_wheel_ride_height, -gy);
    kt_wf32(w + k_wheel_ride_base, sub(kt_rf32(w + k_wheel_point + 4), drop));
  }
}

void chassis_load_spec(uint32_t body, uint32_t car) {
  const uint32_t spec = car_spec(car);
  const double h = half();
  const double two_h = add(h, h);
  // The inverse mass, then the three axes' responses: 2H over the row's
  // mass terms, one field step apart.
  for (uint32_t i = 0; i < 4; i++) {
    const double mass = kt_rf32(spec + k_spec_mass + k_spec_field_step * i);
    kt_wf32(body + k_body_inv_mass + 4 * i, quo(two_h, mass));
  }
  chassis_set_cg(body, spec);
  chassis_place_wheels(body, spec);
  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    kt_w32(body_wheel(body, i) + k_wheel_spec_value,
           kt_r32(axle_field(spec, k_spec_front_wheel_value, i)));
  }
  const uint32_t box = kt_r32(spec + k_spec_box_extents);
  kt_w32(body + k_body_box_extents, box | k_body_box_extent_sign);
  kt_w32(body + k_body_box_extents + 4, box & ~k_body_box_extent_sign);
  for (uint32_t i = 1; i < 5; i++) {
    kt_w32(body + k_body_box_extents + 4 + 4 * i,
           kt_r32(spec + k_spec_box_extents + k_spec_field_step * i));
  }
}

void chassis_reset(uint32_t body, uint32_t car) {
  const mtx_saved saved = mtx_save();
  const uint32_t zero = kt_r32(k_image_zero);
  const double one = kt_rf32(k_image_one);

  // The body's constants and a still body at the starting height.
  kt_w32(body + k_body_position, zero);
  kt_w32(body + k_body_position + 4, kt_r32(k_chassis_start_height_k));
  kt_w32(body + k_body_position + 8, zero);
  kt_wf32(body + k_body_inv_mass, quo(one, kt_rf32(k_chassis_mass_k)));
  for (uint32_t i = 0; i < 3; i++) kt_wf32(body + k_body_ang_response + 4 * i, quo(one, one));
  kt_w32(body + k_body_restitution, kt_r32(k_chassis_restitution_k));
  kt_w32(body + k_body_friction, kt_r32(k_chassis_friction_k));
  mtx_identity_rot();
  mtx_store_rot(body + k_body_matrix);
  clear_words(body + k_body_spin, 6);
  clear_words(body + k_body_const_velocity, 6);
  kt_w32(body + k_body_gravity, zero);
  kt_wf32(body + k_body_gravity + 4, -kt_rf32(k_body_gravity_k));
  kt_w32(body + k_body_gravity + 8, zero);

  // On the ground under the player car, whichever car's row is set up.
  const uint32_t player = kt_r32(k_player_car);
  const double px = kt_rf32(player + k_car_x), pz = kt_rf32(player + k_car_z);
  ground_probe_result probe{};
  ground_probe_car(&probe, px, kt_bits_float(zero), pz, 0, 0);
  const uint32_t height = kt_float_bits(probe.height);
  kt_w32(player + k_car_y, height);
  kt_w32(player + k_car_stored_height, height);
  kt_w32(body + k_body_position, kt_float_bits(static_cast<float>(px)));
  kt_w32(body + k_body_position + 4, height);
  kt_w32(body + k_body_position + 8, kt_float_bits(static_cast<float>(pz)));

  // The player car's orientation: yaw, then pitch, then roll, each turned
  // the opposite way.
  mtx_identity_rot();
  mtx_rotate_y_neg(kt_r16(player + k_car_yaw));
  mtx_rotate_x_neg(kt_r16(player + k_car_pitch));
  mtx_rotate_z_neg(kt_r16(player + k_car_roll));
  mtx_store_rot(player + k_car_rotation);
  mtx_store_rot(body + k_body_matrix);

  clear_words(body + k_body_spin, 6);
  for (uint32_t i = 0; i < k_body_wheel_count; i++) kt_w32(body_wheel(body, i) + k_wheel_flags, 0);
  kt_w8(k_player_push_list + k_push_count, 0);
  kt_w32(body + k_body_knock, 0);
  kt_w32(body + k_body_box_lift_mask, 0);
  // These three words lie inside the player car's push list (chassis.h):
  // written as the reset always wrote them, harmless because the list is
  // rebuilt from its cleared count byte every field.
  kt_w32(body + k_body_reset_words, 0);
  kt_w32(body + k_body_reset_words + 8, 0);
  kt_w32(body + k_body_reset_words + 4, kt_r32(k_image_one));

  chassis_load_spec(body, car);
  mtx_restore(saved);
}

void chassis_clear_708() { kt_w16(k_player_body + k_body_sway, 0); }

void car_update_stub() {}

// ---- adapters written by hand -----------------------------------------------------------

// r31 = body, r12 = car. Leftovers: f3-f10 from the wheel points (f3 wheel
// 0's y, f4 wheel 2's y, f5 wheel 1's x, f6 wheel 0's x, f7 wheel 3's x,
// f8 wheel 2's x, f9 wheel 0's z, f10 wheel 2's z), f11 = the row's
// wheelbase, r5-r8 = the row's box words after the first, r2 = the push
// list, f12-f19 rounded to single precision.
void chassis_reset_abi() {
  const uint32_t body = kt_ctx.r[31];
  const uint32_t car = kt_ctx.r[12];
  chassis_reset(body, car);
  const uint32_t spec = car_spec(car);
  auto wheel = [body](uint32_t i, uint32_t axis) {
    return kt_rf32(body_wheel(body, i) + k_wheel_point + 4 * axis);
  };
  kt_ctx.f[3] = wheel(0, 1);
  kt_ctx.f[4] = wheel(2, 1);
  kt_ctx.f[5] = wheel(1, 0);
  kt_ctx.f[6] = wheel(0, 0);
  kt_ctx.f[7] = wheel(3, 0);
  kt_ctx.f[8] = wheel(2, 0);
  kt_ctx.f[9] = wheel(0, 2);
  kt_ctx.f[10] = wheel(2, 2);
  kt_ctx.f[11] = kt_rf32(spec + k_spec_wheelbase);
  for (uint32_t i = 0; i < 4; i++) {
    kt_ctx.r[5 + i] = kt_r32(spec + k_spec_box_extents + k_spec_field_step * (i + 1));
  }
  kt_ctx.r[2] = k_player_push_list;
  for (int i = 12; i <= 19; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

CARS_CHASSIS_ROUTINES(KT_ROUTINE_FORMS)
