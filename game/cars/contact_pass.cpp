// The player body's contact pass, the crashes, the spin steps and the
// putting back on the road.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/contact_pass.h"

#include <cstdint>

#include "game/cars/body_walls.h"
#include "game/cars/car_map.h"
#include "game/cars/chassis.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/ground_under.h"
#include "game/cars/lean.h"
#include "game/cars/obstacles.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/course/course_services.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/testmode/testmode_services.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

// The pass's stack frame: it holds the eight floating registers f12-f19
// that the pass keeps for its caller.
constexpr uint32_t k_pass_frame_bytes = 32;
constexpr int k_pass_kept_first = 12;
constexpr int k_pass_kept_count = 8;
// The corner bit of each wall side: side 0 the first corner, side 1 the
// third, side 2 the fourth, side 3 the second.
constexpr uint32_t k_corner_of_side[4] = {0, 2, 3, 1};
constexpr uint32_t k_wall_side_mask = 3;

kt_log_repeat g_put_back_missed;

inline int32_t s32_at(uint32_t address) { return static_cast<int32_t>(kt_r32(address)); }
inline uint32_t quad_of(int32_t polygon) {
  return kt_r32(k_ground_quads_word) + static_cast<uint32_t>(polygon) * k_quad_bytes;
}
// Clears n words from the address.
inline void clear_words(uint32_t address, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) kt_w32(address + 4 * i, 0);
}
// The constant force and torque (+112..+135) and the spin (+68..+79).
inline void clear_constants(uint32_t body) { clear_words(body + k_body_const_velocity, 6); }
inline void clear_spin(uint32_t body) { clear_words(body + k_body_spin, 3); }

inline void start_spin() { kt_w8(k_crash_shake_count, k_crash_shake_fields); }

// The quad's reference point as the car's position.
void car_to_reference(uint32_t car, uint32_t quad) {
  kt_w16(car + k_car_travel_dir, kt_r16(quad + k_quad_direction));
  for (uint32_t i = 0; i < 3; i++) kt_w32(car + k_car_x + 4 * i, kt_r32(quad + k_quad_reference + 4 * i));
}

// The walls as the charged guest call of their guest routine, with the
// registers their guest routine finds.
void walls_call(uint32_t car, uint32_t body, double zero) {
  kt_ctx.r[12] = car;
  kt_ctx.r[31] = body;
  kt_ctx.r[30] = body + k_body_ground_plane;
  kt_ctx.r[29] = body + k_body_contact_plane;
  kt_ctx.f[18] = zero;
  kt_set_crf_cmp(0, 0, 0);
  kt_dcall(k_fn_body_walls, [=] { body_walls(car, body, zero, nullptr); });
  kt_ctx.f[18] = kt_single(kt_ctx.f[18]);
}

}  // namespace

void contact_pass_reset() { g_put_back_missed = kt_log_repeat{}; }

// ---- the pass ------------------------------------------------------------------------------

void body_field(uint32_t car, uint32_t body, double zero, double one) {
  // What the guest routine keeps for its caller: its frame, r16 and
  // r27-r30, f12-f19 (as singles) and condition fields 2-7.
  const uint32_t r1 = kt_ctx.r[1];
  const uint32_t r16 = kt_ctx.r[16];
  uint32_t r27_30[4];
  for (int i = 0; i < 4; i++) r27_30[i] = kt_ctx.r[27 + i];
  const uint32_t cr = kt_ctx.cr;
  float kept[k_pass_kept_count];
  for (int i = 0; i < k_pass_kept_count; i++) {
    kept[i] = static_cast<float>(kt_ctx.f[k_pass_kept_first + i]);
  }

  const uint32_t spec = kt_r32(car + k_car_spec);
  kt_ctx.r[1] = r1 - k_pass_frame_bytes;
  kt_ctx.r[16] = spec;
  kt_ctx.r[27] = cr;
  kt_ctx.r[28] = kt_ctx.lr;
  kt_ctx.r[29] = body + k_body_contact_plane;
  kt_ctx.r[30] = body + k_body_ground_plane;

  body_box_corners(body);
  const int32_t road = body_find_ground(car, body);
  body_wheels_on_ground(car, body, spec, road);
  body_lift_off_stops(body, spec, zero);
  box_on_ground(body, body + k_body_contact_plane);
  body_round_objects(car, body, zero);
  walls_call(car, body, zero);
  body_limit_lean(body, zero, one);
  body_field_end(car, body);

  kt_ctx.r[1] = r1;
  kt_ctx.r[16] = r16;
  for (int i = 0; i < 4; i++) kt_ctx.r[27 + i] = r27_30[i];
  for (int i = 0; i < k_pass_kept_count; i++) kt_ctx.f[k_pass_kept_first + i] = kept[i];
  constexpr uint32_t fields_0_1 = 0xFF000000u;
  kt_ctx.cr = (kt_ctx.cr & fields_0_1) | (cr & ~fields_0_1);
}

void body_box_corners(uint32_t body) {
  const double cx = kt_rf32(body + k_body_cog_offset);
  const double cy = kt_rf32(body + k_body_cog_offset + 4);
  const double cz = kt_rf32(body + k_body_cog_offset + 8);
  const double x[2] = {sub(kt_rf32(body + k_body_box_x0), cx),
                       sub(kt_rf32(body + k_body_box_x1), cx)};
  const double y[2] = {sub(kt_rf32(body + k_body_box_y0), cy), sub(kt_rf32(k_box_top_k), cy)};
  const double z[2] = {sub(kt_rf32(body + k_body_box_z0), cz),
                       sub(kt_rf32(body + k_body_box_z1), cz)};
  kt_w32(body + k_body_box, k_body_box_corner_count);
  for (uint32_t k = 0; k < k_body_box_corner_count; k++) {
    const double c[3] = {x[k & 1], y[k >> 2], z[(k >> 1) & 1]};
    vec_store(body + k_body_box_corners + 12 * k, c);
  }
}

int32_t body_find_ground(uint32_t car, uint32_t body) {
  const double s = kt_rf32(k_image_half);
  const double d = kt_rf32(k_ground_plane_raise_k);
  double p[3];
  vec_load(body + k_body_position, p);

  int32_t polygon = s32_at(car + k_car_ground_polygon);
  int32_t road = s32_at(car + k_car_road_polygon);
  double q[3] = {p[0], p[1], p[2]};
  ground_under_point(&polygon, &road, q, nullptr);
  kt_w32(car + k_car_ground_polygon, static_cast<uint32_t>(polygon));
  kt_w32(car + k_car_road_polygon, static_cast<uint32_t>(road));
  const double y0 = q[1];
  const double g[3] = {p[0], y0, p[2]};
  vec_store(body + k_body_ground_point, g);

  // Two more heights a step along x and along z; the polygon pair moves on
  // with each answer.
  int32_t polygon2 = polygon, road2 = road;
  double q1[3] = {add(p[0], s), p[1], p[2]};
  ground_under_point(&polygon2, &road2, q1, nullptr);
  double q2[3] = {p[0], p[1], add(p[2], s)};
  ground_under_point(&polygon2, &road2, q2, nullptr);
  const double y1 = q1[1], y2 = q2[1];

  double n[3] = {mul(sub(y0, y1), s), mul(s, s), mul(sub(y0, y2), s)};
  const double len2 = dot(n, n);
  if (len2 != 0) {
    const double r = vorn_rsqrtf(static_cast<float>(len2));
    for (double& v : n) v = mul(v, r);
  }
  vec_store(body + k_body_ground_plane, n);
  double raised[3];
  for (int i = 0; i < 3; i++) raised[i] = add(g[i], mul(d, n[i]));
  vec_store(body + k_body_ground_raised, raised);

  kt_w16(car + k_car_road_dir, kt_r16(quad_of(road) + k_quad_direction));
  return road;
}

// ---- crashes -------------------------------------------------------------------------------

void car_crash_record(uint32_t car) {
  if (kt_r16(car + k_car_crash_off) != 0) return;
  const int32_t v = s32_at(car + k_car_speed);
  if (v > k_crash_speed_high) {
    car_crash_throw_player(car);
    bookkeep_big_crash_call();
  } else if (v >= k_crash_speed_low) {
    car_crash_throw_player(car);
    bookkeep_crash();
  }
}

void car_wall_crash(uint32_t car, int32_t polygon) {
  if (polygon == s32_at(k_last_crash_polygon)) return;
  kt_w32(k_last_crash_polygon, static_cast<uint32_t>(polygon));

  const int32_t a = kt_rs16(car + k_car_travel_dir);
  const int32_t w = static_cast<int32_t>(kt_r16(quad_of(polygon) + k_quad_direction));
  // The angle between travel and wall, modulo half a turn.
  int32_t t = static_cast<int16_t>(a - w);
  if (t < 0) t += 0x8000;
  if (t > 0x3FFF) t -= 0x8000;
  t = t + (t >> 2);

  kt_w16(car + k_car_spin_amount, static_cast<uint32_t>(t));
  kt_w16(car + k_car_spin_target, static_cast<uint32_t>(a - t));
  kt_wf32(car + k_car_pace, mul(kt_rf32(car + k_car_pace), kt_rf32(k_car_crash_pace_k)));
  kt_w8(car + k_car_spin_count, k_crash_spin_fields);
  start_spin();
  car_crash_record(car);
}

int body_wall_crash(uint32_t car, uint32_t body, int32_t polygon, int32_t* turn) {
  if (kt_r8(car + k_car_spin_count) != 0) {
    // Already spinning: a car that has nearly stopped starts its spin over.
    if (s32_at(car + k_car_speed) <= k_spin_restart_speed) {
      kt_w8(car + k_car_spin_count, k_crash_spin_fields);
      start_spin();
    }
    return 0;
  }
  kt_w32(k_last_crash_polygon, static_cast<uint32_t>(polygon));
  if (kt_r8(car + k_car_stop_count) < k_body_crash_strength) {
    kt_w8(car + k_car_stop_count, k_body_crash_strength);
  }

  // The direction along the wall from the contact plane's normal.
  const double nx = kt_rf32(body + k_body_contact_plane);
  const double nz = kt_rf32(body + k_body_contact_plane + 8);
  const double r = vorn_rsqrtf(static_cast<float>(add(mul(nz, nz), mul(nx, nx))));
  const int32_t e = vorn_atan2(-mul(nz, r), mul(nx, r), k_wall_dir_default);

  const int32_t f = kt_rs16(car + k_car_travel_dir);
  int32_t g = (f - e) & 0x7FFF;
  if (g & 0x4000) g -= 0x8000;
  if (turn) *turn = g;

  kt_w8(car + k_car_spin_count, k_crash_spin_fields);
  const int32_t f2 = static_cast<int16_t>(f - (g + (g >> 2)));
  kt_w16(car + k_car_spin_target, static_cast<uint32_t>(f2));
  kt_w16(car + k_car_spin_amount, static_cast<uint32_t>(f2 - kt_rs16(car + k_car_yaw)));
  start_spin();

  const double k = kt_rf32(k_body_crash_velocity_k);
  double v[3];
  vec_load(body + k_body_velocity, v);
  for (double& c : v) c = mul(c, k);
  vec_store(body + k_body_velocity, v);
  return 1;
}

// ---- spin steps ----------------------------------------------------------------------------

void car_spin_step(uint32_t car) {
  kt_w8(car + k_car_spin_count, kt_r8(car + k_car_spin_count) - 1);
  const int32_t turn = kt_rs16(car + k_car_spin_amount) / k_car_spin_divisor;
  kt_w16(car + k_car_yaw, static_cast<uint32_t>(kt_rs16(car + k_car_yaw) - turn));
  kt_w16(car + k_car_travel_dir, kt_r16(car + k_car_spin_target));
  kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) & ~k_car_flag_rotation_valid);
}

void body_spin_step(uint32_t car, uint32_t body, double zero) {
  const mtx_saved saved = mtx_save();
  if (kt_r16(car + k_car_view_override) != 0) {
    // A car motion plays: the velocity becomes the unit along the road.
    uint32_t a = kt_r16(car + k_car_road_dir);
    if (kt_r8(body + k_body_car_flag_byte) & k_body_against_road) a += k_lean_half_turn;
    float sa, ca;
    vorn_sincos(a, &sa, &ca);
    kt_wf32(body + k_body_velocity, sa);
    kt_wf32(body + k_body_velocity + 8, ca);
    clear_constants(body);
  }

  // The horizontal speed kept, pointed against the spin target direction.
  double v[3];
  vec_load(body + k_body_velocity, v);
  const double h = vorn_sqrtf(static_cast<float>(add(mul(v[0], v[0]), mul(v[2], v[2]))));
  float s, c;
  vorn_sincos(kt_r16(car + k_car_spin_target), &s, &c);
  v[0] = sub(zero, mul(h, s));
  v[2] = sub(zero, mul(h, c));
  vec_store(body + k_body_velocity, v);

  const int32_t turn = kt_rs16(car + k_car_spin_amount) / k_body_spin_divisor;
  mtx_identity_rot();
  mtx_rotate_y_neg(static_cast<uint32_t>(turn));
  mtx_rotate_by(body + k_body_matrix);
  mtx_store_rot(body + k_body_matrix);

  kt_w32(car + k_car_front_slip, 0);
  kt_w32(body + k_body_car_flags, kt_r32(body + k_body_car_flags) | k_body_constants_cleared);
  kt_w8(car + k_car_spin_count, kt_r8(car + k_car_spin_count) - 1);
  clear_constants(body);
  clear_spin(body);
  mtx_restore(saved);
}

// ---- corners and knocks --------------------------------------------------------------------

void car_mark_crashed_corner(uint32_t car) {
  const uint32_t side = kt_r8(car + k_car_wall_side) & k_wall_side_mask;
  kt_w32(car + k_car_contact,
         kt_r32(car + k_car_contact) | k_car_contact_corner_crashed << k_corner_of_side[side]);
}

int body_knocked_hard(uint32_t car, uint32_t body, uint32_t body_flags, uint32_t car_flags) {
  const uint32_t flags = (car_flags & k_car_flag_backwards) ? body_flags | k_body_backwards
                                                            : body_flags & ~k_body_backwards;
  kt_w32(body + k_body_car_flags, flags);
  car_crash_throw_player(car);
  bookkeep_crash();
  return body_turn_onto_road(car, body);
}

// ---- back on the road ----------------------------------------------------------------------

void car_back_on_road(uint32_t car) {
  car_to_reference(car, quad_of(s32_at(car + k_car_road_polygon)));
  kt_w32(car + k_car_pace, 0);
}

void body_back_on_road(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  const double zero = kt_rf32(k_image_zero);
  const int32_t road = s32_at(car + k_car_road_polygon);
  car_to_reference(car, quad_of(road));
  kt_wf32(car + k_car_pace, zero);
  const double no_spin[3] = {zero, zero, zero};
  vec_store(body + k_body_spin, no_spin);

  mtx_identity_rot();
  mtx_rotate_y_neg(kt_r16(car + k_car_travel_dir));
  mtx_store_rot(body + k_body_matrix);

  // The ground under the reference point. Its defaults are no polygon
  // numbers; when nothing is found there the road polygon stands in for
  // the ground, at its own reference height.
  const int32_t no_polygon = static_cast<int32_t>(body + k_body_matrix);
  double p[3];
  vec_load(car + k_car_x, p);
  ground_under_result g{};
  ground_under(&g, no_polygon, static_cast<int32_t>(k_put_back_road_default), p, nullptr);
  int32_t polygon = g.polygon;
  double ground[3] = {g.x, g.height, g.z};
  if (polygon == no_polygon) {
    if (kt_log_repeat_take(&g_put_back_missed, "[cars] put-back point off the ground")) {
      kt_log_write("[cars] no ground under the put-back point of road polygon %d\n", road);
    }
    polygon = road;
    ground[0] = p[0];
    ground[1] = p[1];
    ground[2] = p[2];
  }
  kt_wf32(car + k_car_y, ground[1]);
  vec_store(body + k_body_ground_point, ground);
  const double ride = kt_rf32(kt_r32(car + k_car_spec) + k_spec_ride_height);
  const double raised_body[3] = {ground[0], add(ground[1], ride), ground[2]};
  vec_store(body + k_body_position, raised_body);

  // The plane of the polygon's first three corners.
  const uint32_t q = quad_of(polygon);
  double c[3][3];
  for (uint32_t k = 0; k < 3; k++) {
    c[k][0] = kt_rf32(q + quad_corner_x(k));
    c[k][1] = kt_rf32(q + quad_height(k));
    c[k][2] = kt_rf32(q + quad_corner_z(k));
  }
  double e1[3], e2[3], n[3];
  for (int i = 0; i < 3; i++) {
    e1[i] = sub(c[1][i], c[0][i]);
    e2[i] = sub(c[2][i], c[0][i]);
  }
  cross(e1, e2, n);
  vec_normalise(n);
  vec_store(body + k_body_ground_plane, n);
  const double lift = kt_rf32(k_put_back_raise_k);
  double raised[3];
  for (int i = 0; i < 3; i++) raised[i] = add(ground[i], mul(lift, n[i]));
  vec_store(body + k_body_ground_raised, raised);

  // The axes along the road direction laid into the plane.
  float s, co;
  vorn_sincos(kt_r16(car + k_car_travel_dir), &s, &co);
  double forward[3] = {s, zero, co};
  body_store_axes(body, n, forward);

  const double speed = kt_rf32(k_put_back_speed_k);
  double v[3];
  for (int i = 0; i < 3; i++) v[i] = mul(forward[i], speed);
  vec_store(body + k_body_velocity, v);

  chassis_set_ride_height(body, car);
  mtx_restore(saved);
}

// ---- adapters ------------------------------------------------------------------------------

// r0 = lr; r3 and condition field 0 from the last test the guest routine
// made: the no-record count when it is set, else the speed against its band.
void car_crash_record_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t off = kt_r16(car + k_car_crash_off);
  const int32_t v = s32_at(car + k_car_speed);
  kt_ctx.r[0] = kt_ctx.lr;
  car_crash_record(car);
  if (off != 0) {
    kt_ctx.r[3] = off;
    kt_set_crf_cmpl(0, off, 0);
  } else {
    kt_ctx.r[3] = static_cast<uint32_t>(v);
    kt_set_crf_cmp(0, v, v > k_crash_speed_high ? k_crash_speed_high + 1 : k_crash_speed_low);
  }
}

void body_wall_crash_abi() {
  int32_t turn = 0;
  body_wall_crash(kt_ctx.r[12], kt_ctx.r[31], static_cast<int32_t>(kt_ctx.r[25]), &turn);
}

CARS_CONTACT_PASS_ROUTINES(KT_ROUTINE_FORMS)
