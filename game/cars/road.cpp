// Wheel points, sitting on the road, road measurement, object rotation and
// the chassis' wheel-frame helpers.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/road.h"

#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/ground.h"
#include "game/cars/rigid_body.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

road_left_record g_left{};
road_angle_ring g_ring{};

// A course heading, its inputs kept in the ring.
int32_t heading(double y, double x, uint32_t def) {
  const int32_t angle = vorn_atan2(y, x, def);
  road_angle_input& e = g_ring.entries[g_ring.count % 4];
  e = {y, x, def, angle};
  g_ring.count++;
  return angle;
}

// A 16-bit angle eased a quarter of the way to its target: the difference of
// the two signed values as a full integer, shifted arithmetically.
void ease_angle(uint32_t address, int32_t target) {
  const int32_t now = kt_rs16(address);
  const int32_t diff = target - now;
  kt_w16(address, static_cast<uint16_t>(now + (diff >> 2)));
}

// One ground probe as the guest's call of the probe routine, charged as such.
void probe(ground_probe_result* r, double x, double y, double z, int32_t polygon, int32_t road) {
  kt_dcall(k_fn_ground_probe, [=] { ground_probe_car(r, x, y, z, polygon, road); });
}

inline double wheel_offset(uint32_t wheel, uint32_t axis) {
  return kt_rf32(k_road_wheel_offsets + k_road_point_bytes * wheel + 4 * axis);
}

inline uint32_t section_corner(uint32_t car, uint32_t k) {
  const uint32_t node = kt_r16(car + k_car_path_node);
  return kt_r32(k_road_sections_word) + k_road_section_bytes * node +
         k_road_section_corner_bytes * k;
}

// The guest's 32-bit address arithmetic for a road polygon's quad.
inline uint32_t quad_address(int32_t polygon) {
  return kt_r32(k_ground_quads_word) + static_cast<uint32_t>(polygon) * k_quad_bytes;
}

inline uint32_t wheel_record(uint32_t body, uint32_t k) {
  return body + k_body_wheels + k_body_wheel_bytes * k;
}

// v less its component along the unit axis a: v - (v . a) a; *along gets
// (v . a) a and *d the dot product.
void remove_along(const double v[3], const double a[3], double out[3], double along[3],
                  double* d) {
  const double dv = dot(v, a);
  for (int i = 0; i < 3; i++) {
    along[i] = mul(dv, a[i]);
    out[i] = sub(v[i], along[i]);
  }
  *d = dv;
}

}  // namespace

// ---- notes ---------------------------------------------------------------------------------

void road_left_begin() {
  g_left = road_left_record{};
  g_left.enabled = 1;
}
road_left_record road_left_get() { return g_left; }
road_angle_ring road_angle_ring_get() { return g_ring; }
void road_reset() {
  g_left = road_left_record{};
  g_ring = road_angle_ring{};
}

// ---- wheel points and sitting on the road ------------------------------------------------

void car_wheel_points(uint32_t car) {
  const mtx_saved saved = mtx_save();
  mtx_load_translation(kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z));
  if (kt_r32(car + k_car_flags) & k_car_flag_rotation_valid) {
    mtx_load_rot(car + k_car_rotation);
  } else {
    // The pitch is left out on this path.
    mtx_rotate_y_neg(kt_r16(car + k_car_yaw));
    mtx_rotate_z_neg(kt_r16(car + k_car_roll));
  }
  for (uint32_t k = 0; k < k_road_wheels; k++) {
    double p[3];
    vec_load(k_road_wheel_offsets + k_road_point_bytes * k, p);
    mtx_apply_point(p, p);
    vec_store(car + k_car_world_points + k_road_point_bytes * k, p);
  }
  mtx_restore(saved);
}

void car_sit_on_road(uint32_t car, uint32_t entry_road) {
  // The guest's rotation calls replace r4 with the sine table's address, so
  // wheel 0's default road polygon depends on which path the points took.
  const bool rotation_valid = (kt_r32(car + k_car_flags) & k_car_flag_rotation_valid) != 0;
  int32_t road = static_cast<int32_t>(rotation_valid ? entry_road : k_sine_table);
  car_wheel_points(car);

  double y[4];
  uint32_t mask[4];
  for (uint32_t k = 0; k < k_road_wheels; k++) {
    const uint32_t point = car + k_car_world_points + k_road_point_bytes * k;
    const uint32_t polygon_field = car + k_car_wheel_polygons + 4 * k;
    ground_probe_result r{};
    probe(&r, kt_rf32(point), kt_rf32(point + 4), kt_rf32(point + 8),
          static_cast<int32_t>(kt_r32(polygon_field)), road);
    kt_wf32(point + 4, r.height);
    kt_w32(polygon_field, static_cast<uint32_t>(r.polygon));
    kt_w16(car + car_wheel_surface(k), static_cast<uint16_t>(r.kind_mask));
    // Only the next wheel's probe sees the road polygon found here.
    road = r.road_polygon;
    y[k] = kt_rf32(point + 4);
    mask[k] = kt_r16(car + car_wheel_surface(k));
  }

  // Roll across the car, from the side axle whose ground is sure.
  double dx, dy;
  if (((mask[0] | mask[1]) & k_road_unsure_surfaces) == 0) {
    dx = sub(wheel_offset(1, 0), wheel_offset(0, 0));
    dy = sub(y[1], y[0]);
  } else {
    dx = sub(wheel_offset(3, 0), wheel_offset(2, 0));
    dy = sub(y[3], y[2]);
  }
  ease_angle(car + k_car_roll, vorn_atan2(dy, dx, 0));

  // Pitch along the car, from the side whose ground is sure.
  double dz;
  if (((mask[1] | mask[3]) & k_road_unsure_surfaces) == 0) {
    dz = sub(wheel_offset(3, 2), wheel_offset(1, 2));
    dy = sub(y[1], y[3]);
  } else {
    dz = sub(wheel_offset(2, 2), wheel_offset(0, 2));
    dy = sub(y[0], y[2]);
  }
  ease_angle(car + k_car_pitch, vorn_atan2(dy, dz, 0));

  // The ground under the car's centre.
  ground_probe_result body{};
  probe(&body, kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z),
        static_cast<int32_t>(kt_r32(car + k_car_ground_polygon)),
        static_cast<int32_t>(kt_r32(car + k_car_road_polygon)));
  kt_w32(car + k_car_ground_polygon, static_cast<uint32_t>(body.polygon));
  kt_w32(car + k_car_road_polygon, static_cast<uint32_t>(body.road_polygon));

  const double rear = add(y[2], y[3]);
  const double weight = kt_rf32(k_road_height_weight_k);
  kt_wf32(car + k_car_y, mul(weight, add(add(y[0], y[1]), rear)));
  kt_w16(car + k_car_surface_mask, static_cast<uint16_t>(mask[0] | mask[1] | mask[2] | mask[3]));
  kt_w16(car + k_car_road_dir,
         kt_r16(quad_address(static_cast<int32_t>(kt_r32(car + k_car_road_polygon))) +
                k_quad_direction));
  car_flags_clear(car, k_car_flag_rotation_valid);

  if (g_left.enabled) {
    g_left.y2 = y[2];
    g_left.y3 = y[3];
    g_left.mask2 = mask[2];
    g_left.mask3 = mask[3];
  }
}

// ---- road measurement --------------------------------------------------------------------

void car_quad_measure(double out[6], uint32_t car, double x, double z) {
  const double h = kt_rf32(k_image_half);
  double cx[4], cz[4];
  for (uint32_t k = 0; k < 4; k++) {
    const uint32_t corner = section_corner(car, k);
    cx[k] = kt_rf32(corner);
    cz[k] = kt_rf32(corner + 8);
  }
  const double m01x = mul(h, add(cx[0], cx[1])), m01z = mul(h, add(cz[0], cz[1]));
  const double m23x = mul(h, add(cx[2], cx[3])), m23z = mul(h, add(cz[2], cz[3]));
  const int32_t H = heading(sub(m01x, m23x), sub(m01z, m23z), 0);
  const int32_t J = heading(sub(cx[0], cx[3]), sub(cz[0], cz[3]), static_cast<uint32_t>(H));
  const int32_t L = heading(sub(cx[1], cx[2]), sub(cz[1], cz[2]), static_cast<uint32_t>(J));

  float fs, fc;
  vorn_sincos(static_cast<uint32_t>(H), &fs, &fc);
  const double sH = fs, cH = fc;
  const double centre_x = mul(h, add(m01x, m23x));
  const double centre_z = mul(h, add(m01z, m23z));
  const double c1dx = sub(cx[1], x), c1dz = sub(cz[1], z);
  const double R = add(mul(c1dz, cH), mul(c1dx, sH));
  const double U = add(mul(sub(cz[2], z), cH), mul(sub(cx[2], x), sH));
  out[0] = sub(mul(sub(centre_z, z), sH), mul(sub(centre_x, x), cH));
  out[1] = -R;
  out[2] = -U;
  out[3] = -add(mul(sub(U, R), h), R);

  vorn_sincos(static_cast<uint32_t>(J), &fs, &fc);
  out[4] = sub(mul(fs, sub(cz[0], z)), mul(fc, sub(cx[0], x)));
  vorn_sincos(static_cast<uint32_t>(L), &fs, &fc);
  const double sL = fs, cL = fc;
  out[5] = sub(mul(sL, c1dz), mul(cL, c1dx));

  if (g_left.enabled) {
    g_left.sl = sL;
    g_left.cl = cL;
    g_left.c1dx = c1dx;
    g_left.c1dz = c1dz;
    g_left.quadrant = static_cast<uint32_t>(L) >> 14 & 3;
  }
}

void car_measure_road(uint32_t car) {
  double out[6];
  car_quad_measure(out, car, kt_rf32(car + k_car_x), kt_rf32(car + k_car_z));
  kt_wf32(car + k_car_measure_centre, out[0]);
  kt_wf32(car + k_car_measure_ahead1, out[1]);
  kt_wf32(car + k_car_measure_ahead2, out[2]);
  kt_wf32(car + k_car_measure_ahead, out[3]);
  kt_wf32(car + k_car_measure_corner0, out[4]);
  kt_wf32(car + k_car_measure_corner1, out[5]);
}

// ---- object rotation ---------------------------------------------------------------------

bool object_rotation(uint32_t object) {
  if (kt_r32(object + k_car_flags) & k_car_flag_rotation_valid) {
    mtx_load_rot(object + k_car_rotation);
    return false;
  }
  car_flags_set(object, k_car_flag_rotation_valid);
  mtx_identity_rot();
  mtx_rotate_y_neg(kt_r16(object + k_car_yaw));
  mtx_rotate_x_neg(kt_r16(object + k_car_pitch));
  mtx_rotate_z_neg(kt_r16(object + k_car_roll));
  mtx_store_rot(object + k_car_rotation);
  if (g_left.enabled) g_left.rebuilt = 1;
  return true;
}

// ---- the chassis helpers -----------------------------------------------------------------

void axle_middle(double out[3], uint32_t a, uint32_t b) {
  const double h = kt_rf32(k_image_half);
  const double zero = sub(h, h);
  out[0] = zero;
  out[1] = zero;
  out[2] = mul(h, add(kt_rf32(a + 12), kt_rf32(b + 12)));
}

double car_level_step(uint32_t car) {
  const uint32_t n = kt_r8(car + k_car_stop_count);
  uint32_t index = 0;
  if (n != 0) {
    kt_w8(car + k_car_stop_count, static_cast<uint8_t>(n - 1));
    index = n < k_level_factor_top ? n : k_level_factor_top;
  }
  const double factor = kt_rf32(k_level_factors + 4 * index);
  kt_wf32(car + k_car_stop_force, factor);
  return factor;
}

void vec_normalise(double v[3]) {
  const double s = dot(v, v);
  if (s != 0) {
    const double r = vorn_rsqrtf_keep(static_cast<float>(s));
    for (int i = 0; i < 3; i++) v[i] = mul(v[i], r);
  } else {
    for (int i = 0; i < 3; i++) v[i] = s;
  }
}

void axle_directions(uint32_t wheel_a, uint32_t wheel_b, const double v[3], double side[3],
                     double along[3]) {
  const int32_t angle = (kt_rs16(wheel_a + k_wheel_steer) + kt_rs16(wheel_b + k_wheel_steer)) >> 1;
  mtx_identity_rot();
  mtx_rotate_axis(v[0], v[1], v[2], static_cast<uint32_t>(angle));
  const double Z[3] = {kt_ctx.f[26], kt_ctx.f[27], kt_ctx.f[28]};
  const double l = -dot(Z, v);
  double w[3] = {add(Z[0], mul(l, v[0])), -add(Z[1], mul(l, v[1])), -add(Z[2], mul(l, v[2]))};
  vec_normalise(w);
  w[0] = -w[0];
  double a[3];
  cross(w, v, a);
  for (int i = 0; i < 3; i++) {
    side[i] = w[i];
    along[i] = a[i];
  }
}

void wheels_update_frames(uint32_t body) {
  const mtx_saved saved = mtx_save();
  double v[3];
  vec_load(body + k_body_ground_axis, v);
  const double scale = kt_rf32(k_wheel_frame_scale_k);
  for (uint32_t k = 0; k < k_road_wheels; k++) {
    const uint32_t w = wheel_record(body, k);
    vec_store(w + k_wheel_axis, v);
    mtx_identity_rot();
    mtx_rotate_axis(v[0], v[1], v[2], kt_r16(w + k_wheel_steer));
    mtx_rotate_by(body + k_body_matrix);
    const double s[3] = {mul(scale, kt_ctx.f[26]), mul(scale, kt_ctx.f[27]),
                         mul(scale, kt_ctx.f[28])};
    double forward[3], along[3], d;
    remove_along(s, v, forward, along, &d);
    vec_normalise(forward);
    vec_store(w + k_wheel_forward_dir, forward);
    double side[3];
    cross(forward, v, side);
    vec_normalise(side);
    vec_store(w + k_wheel_side_dir, side);
  }
  mtx_restore(saved);
}

void wheels_update_travel(uint32_t body) {
  const double k_scale = kt_rf32(k_travel_rate_k);
  const double zero = kt_rf32(k_image_zero);
  for (uint32_t k = 0; k < k_road_wheels; k++) {
    const uint32_t w = wheel_record(body, k);
    const double p[3] = {kt_rf32(w + k_wheel_point), kt_rf32(w + k_wheel_ride_height),
                         kt_rf32(w + k_wheel_point + 8)};
    double vel[3];
    body_point_velocity(body, p, vel);
    const double u[3] = {mul(k_scale, vel[0]), mul(k_scale, vel[1]), mul(k_scale, vel[2])};
    double axis[3];
    vec_load(w + k_wheel_axis, axis);
    double t[3], along[3], d;
    remove_along(u, axis, t, along, &d);
    const double speed = vorn_sqrtf(static_cast<float>(dot(t, t)));
    vec_normalise(t);
    double dir[3] = {t[0], t[1], t[2]};
    if (!(speed > zero)) vec_load(w + k_wheel_forward_dir, dir);
    vec_store(w + k_wheel_travel_dir, dir);
    kt_wf32(w + k_wheel_planar_speed, speed);
    // The guest works in the current matrix's registers and leaves its last
    // wheel's values there.
    for (int i = 0; i < 3; i++) {
      kt_ctx.f[20 + i] = t[i];
      kt_ctx.f[23 + i] = along[i];
    }
    kt_ctx.f[26] = d;
    kt_ctx.f[27] = speed;
    kt_ctx.f[28] = k_scale;
  }
}

// ---- adapters ----------------------------------------------------------------------------

// r12 = car, r4 = wheel 0's road polygon when the rotation is valid.
void car_sit_on_road_abi() {
  const uint32_t car = kt_ctx.r[12];
  road_left_begin();
  car_sit_on_road(car, kt_ctx.r[4]);
  const road_left_record left = g_left;
  g_left.enabled = 0;
  kt_ctx.f[1] = kt_rf32(car + k_car_y);
  kt_ctx.f[2] = add(left.y2, left.y3);
  kt_ctx.f[3] = left.y2;
  kt_ctx.f[4] = left.y3;
  kt_ctx.f[5] = kt_rf32(k_road_height_weight_k);
  kt_ctx.r[4] = left.mask2 | left.mask3;
  kt_ctx.r[5] = left.mask2;
  kt_ctx.r[6] = left.mask3;
  kt_ctx.r[2] = quad_address(static_cast<int32_t>(kt_r32(car + k_car_road_polygon)));
}

namespace {

// The registers the measurement's guest code leaves: f11 down to f6 hold
// the six results in order (centre, the two distances ahead, their mean,
// corner 0, corner 1).
void measure_out(const double out[6]) {
  for (int i = 0; i < 6; i++) kt_ctx.f[11 - i] = out[i];
}

// L's sincos: the quadrant in r6, compared with zero in cr0.
void quadrant_out(uint32_t quadrant) {
  kt_ctx.r[6] = quadrant;
  kt_set_cr0(static_cast<int32_t>(quadrant));
}

}  // namespace

// r12 = car, f1 = x, f2 = z.
void car_quad_measure_abi() {
  double out[6];
  road_left_begin();
  car_quad_measure(out, kt_ctx.r[12], kt_ctx.f[1], kt_ctx.f[2]);
  g_left.enabled = 0;
  measure_out(out);
}

void car_measure_road_abi() {
  const uint32_t car = kt_ctx.r[12];
  road_left_begin();
  car_measure_road(car);
  const road_left_record left = g_left;
  g_left.enabled = 0;
  double out[6];
  out[0] = kt_rf32(car + k_car_measure_centre);
  out[1] = kt_rf32(car + k_car_measure_ahead1);
  out[2] = kt_rf32(car + k_car_measure_ahead2);
  out[3] = kt_rf32(car + k_car_measure_ahead);
  out[4] = kt_rf32(car + k_car_measure_corner0);
  out[5] = kt_rf32(car + k_car_measure_corner1);
  measure_out(out);
  kt_ctx.f[5] = out[5];
  kt_ctx.f[1] = left.sl;
  kt_ctx.f[2] = left.cl;
  kt_ctx.f[3] = left.c1dx;
  kt_ctx.f[4] = left.c1dz;
  quadrant_out(left.quadrant);
}

// r3 = object; r7 = the rebuild's return point when it rebuilt.
void object_rotation_abi() {
  if (object_rotation(kt_ctx.r[3])) kt_ctx.r[7] = k_object_rotation_rebuilt_r7;
}

// r3, r4 = the two point records; f1 = f2 = 0, f3 = the middle's height.
void axle_middle_abi() {
  double out[3];
  axle_middle(out, kt_ctx.r[3], kt_ctx.r[4]);
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = out[i];
}

CARS_ROAD_ROUTINES(KT_ROUTINE_FORMS)
