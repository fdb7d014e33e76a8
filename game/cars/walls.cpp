// Walls of the cars without a body, wall faces and scrape sparks.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/walls.h"

#include <cmath>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/contact_pass.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/ground_patch.h"
#include "game/cars/road.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

walls_left_record g_left{};

// The guest's 32-bit address arithmetic for a polygon's quad.
inline uint32_t quad_address(int32_t polygon) {
  return kt_r32(k_ground_quads_word) + static_cast<uint32_t>(polygon) * k_quad_bytes;
}

// Emitter e's strength byte: the car's own for emitter 0, the game's bytes
// for the others.
inline uint32_t spark_strength_address(uint32_t car, uint32_t e) {
  return e == 0 ? car + k_car_spark_strength : k_spark_strengths + (e - 1);
}

void note_position(uint32_t car) {
  if (!g_left.enabled) return;
  g_left.x = kt_rf32(car + k_car_x);
  g_left.z = kt_rf32(car + k_car_z);
}

}  // namespace

// ---- notes ---------------------------------------------------------------------------------

void walls_left_begin() {
  g_left = walls_left_record{};
  g_left.enabled = 1;
}
walls_left_record walls_left_get() { return g_left; }
void walls_reset() { g_left = walls_left_record{}; }

// ---- the strip and its face ----------------------------------------------------------------

wall_strip wall_strip_of(int32_t polygon) {
  const uint32_t q = quad_address(polygon);
  wall_strip s;
  for (uint32_t k = 0; k < 4; k++) {
    s.c[k][0] = kt_rf32(q + quad_corner_x(k));
    s.c[k][1] = kt_rf32(q + quad_height(k));
    s.c[k][2] = kt_rf32(q + quad_corner_z(k));
  }
  return s;
}

void wall_of_strip(wall_face_record* out, const wall_strip& strip, double x, double z) {
  const double(&c)[4][3] = strip.c;
  const double ax = add(c[0][0], c[1][0]), az = add(c[0][2], c[1][2]);
  const double bx = add(c[2][0], c[3][0]), bz = add(c[2][2], c[3][2]);
  const double half = kt_rf32(k_image_half);
  const double t = sub(mul(half, sub(mul(ax, bz), mul(bx, az))),
                       sub(mul(sub(bz, az), x), mul(sub(bx, ax), z)));
  // The edge from c2 to c1 faces the point on one side of the strip's
  // middle line, the edge from c0 to c3 on the other (and for a NaN).
  const double* e0 = t >= 0 ? c[2] : c[0];
  const double* e1 = t >= 0 ? c[1] : c[3];
  const double dx = sub(e0[0], e1[0]), dz = sub(e0[2], e1[2]);
  const double l = vorn_rsqrtf(static_cast<float>(add(mul(dx, dx), mul(dz, dz))));
  const double raise = kt_rf32(k_wall_face_raise_k);
  const double level = sub(e0[0], e0[0]);
  for (int i = 0; i < 3; i++) {
    out->e0[i] = e0[i];
    out->e1[i] = e1[i];
  }
  out->n[0] = mul(sub(e1[2], e0[2]), l);
  out->n[1] = level;
  out->n[2] = mul(sub(e0[0], e1[0]), l);
  out->r[0] = add(e0[0], mul(raise, out->n[0]));
  out->r[1] = level;
  out->r[2] = add(e0[2], mul(raise, out->n[2]));
}

void wall_face(const wall_strip& strip, double x, double z, double e0[3], double n[3],
               double r[3], double e1[3]) {
  wall_face_record f;
  wall_of_strip(&f, strip, x, z);
  for (int i = 0; i < 3; i++) {
    e0[i] = f.e0[i];
    n[i] = f.n[i];
    r[i] = f.r[i];
    e1[i] = f.e1[i];
  }
}

// ---- wheels against a wall polygon -----------------------------------------------------------

uint32_t wall_angle(uint32_t car, int32_t polygon) {
  const int32_t d = static_cast<int16_t>(
      static_cast<uint16_t>(kt_r16(quad_address(polygon) + k_quad_direction) -
                            kt_r16(car + k_car_travel_dir)));
  return static_cast<uint32_t>(d < 0 ? -d : d);
}

void wall_edge_depth(wall_edge_record* out, uint32_t car, double ex, double ez, double sx,
                     double sz, uint32_t def) {
  const int32_t a = vorn_atan2(sub(ex, sx), sub(ez, sz), def);
  const uint32_t turn = static_cast<uint32_t>(a) - kt_r16(car + k_car_yaw);
  const uint32_t side = (((turn >> 14) & 3) + 3) & 3;
  const uint32_t p = car + kt_r32(k_wall_point_offsets + 4 * side);
  const int32_t n = a + 0x4000;
  const double sn = vorn_sin(static_cast<uint32_t>(n));
  const double cn = vorn_cos(static_cast<uint32_t>(n));
  out->side = static_cast<int32_t>(side);
  out->angle = a;
  out->normal = n;
  out->depth = add(mul(sub(kt_rf32(p), ex), sn), mul(sub(kt_rf32(p + 8), ez), cn));
}

void car_wall_push_out(wall_edge_record* out, uint32_t car, int32_t polygon) {
  const wall_strip s = wall_strip_of(polygon);
  const bool three = s.c[2][0] == s.c[3][0] && s.c[2][2] == s.c[3][2];
  // Edge A and edge B as (start, end) corner numbers.
  const int a_start = three ? 1 : 3, a_end = three ? 2 : 0;
  const int b_start = three ? 0 : 1, b_end = three ? 1 : 2;
  wall_edge_record da, db;
  wall_edge_depth(&da, car, s.c[a_end][0], s.c[a_end][2], s.c[a_start][0], s.c[a_start][2],
                  static_cast<uint32_t>(polygon));
  wall_edge_depth(&db, car, s.c[b_end][0], s.c[b_end][2], s.c[b_start][0], s.c[b_start][2],
                  static_cast<uint32_t>(da.normal));
  // B only when strictly shallower: a tie or a NaN keeps A.
  const wall_edge_record& w = db.depth < da.depth ? db : da;
  kt_w8(car + k_car_wall_side, static_cast<uint8_t>(w.side));
  const uint32_t n = static_cast<uint32_t>(w.normal);
  kt_wf32(car + k_car_x, sub(kt_rf32(car + k_car_x), mul(vorn_sin(n), w.depth)));
  kt_wf32(car + k_car_z, sub(kt_rf32(car + k_car_z), mul(vorn_cos(n), w.depth)));
  const int32_t turn = kt_round_i32(mul(kt_rf32(k_wall_turn_k + 4 * w.side), w.depth));
  kt_w16(car + k_car_yaw, static_cast<uint16_t>(kt_r16(car + k_car_yaw) + turn));
  car_flags_clear(car, k_car_flag_rotation_valid);
  note_position(car);
  if (out) *out = w;
}

uint32_t car_scrape_sparks(uint32_t car) {
  const uint32_t player = kt_r32(k_player_car);
  int32_t s = static_cast<int32_t>(kt_r32(player + k_car_speed));
  uint32_t given = 0;
  const int32_t yaw_gap = static_cast<int32_t>(kt_r16(player + k_car_view_yaw)) -
                          static_cast<int32_t>(kt_r16(player + k_car_yaw));
  if (s > k_spark_least_speed && (yaw_gap < 0 ? -yaw_gap : yaw_gap) <= k_spark_yaw_window) {
    const uint32_t e = kt_r8(k_spark_last);
    const int32_t c = static_cast<int8_t>(kt_r8(spark_strength_address(car, e)));
    if (c <= k_spark_decayed) {
      const uint32_t n = e == k_spark_emitters - 1 ? 0 : e + 1;
      kt_w8(k_spark_last, static_cast<uint8_t>(n));
      uint32_t r = 0;
      uint8_t g = k_spark_strength_base;
      if (c == 0) {
        s += k_spark_fresh_speed;
      } else {
        r = kt_r32(k_frame_counter) % 7;
        g = static_cast<uint8_t>((r >> 1) + k_spark_strength_base);
      }
      uint8_t kind = 1;
      if (s > k_spark_kind3_speed && (c == 0 || r <= 2)) {
        kind = 3;
      } else if (s > k_spark_kind2_speed && r <= 4) {
        kind = 2;
      }
      kt_w8(spark_strength_address(car, n), g);
      kt_w8(k_spark_kinds + n, kind);
      kt_w8(k_spark_sides + n, kt_r8(car + k_car_wall_side));
      given = g;
    }
  }
  if (static_cast<int32_t>(kt_r32(car + k_car_speed)) > k_spark_shake_speed &&
      kt_r8(k_crash_shake_count) == 0) {
    kt_w8(k_crash_shake_count, k_spark_shake_fields);
  }
  if (g_left.enabled) {
    g_left.sparked = 1;
    g_left.polygon = static_cast<uint32_t>(s);
  }
  return given;
}

void car_wall_glance(uint32_t car, int32_t polygon) {
  car_wall_push_out(nullptr, car, polygon);
  car_scrape_sparks(car);
}

void body_scrape_sparks(uint32_t car, uint32_t body) {
  if (kt_r8(body + k_body_scrape_byte) & k_body_scrape_bit) car_scrape_sparks(car);
}

void car_walls(uint32_t car) {
  uint32_t w[4];
  uint32_t all = 0xFFFF;
  for (uint32_t k = 0; k < 4; k++) {
    w[k] = kt_r16(car + k_car_wheel_surfaces + 2 * k);
    all &= w[k];
  }
  if (g_left.enabled) g_left.mask = all;
  if (all & k_wall_mask_road) return;
  if (all & k_wall_mask_any_off) {
    if (g_left.enabled) g_left.stage = 1;
    car_back_on_road(car);
    note_position(car);
    return;
  }
  uint32_t k = 0;
  while (k < 4 && !(w[k] & k_wall_mask_any_off)) k++;
  if (k == 4) return;
  const int32_t polygon = static_cast<int32_t>(kt_r32(car + k_car_wheel_polygons + 4 * k));
  const uint32_t angle = wall_angle(car, polygon);
  if (g_left.enabled) {
    g_left.mask = w[k];
    g_left.quad = quad_address(polygon);
    g_left.polygon = static_cast<uint32_t>(polygon);
    g_left.angle = angle;
  }
  if (angle >= k_wall_crash_angle_low && angle <= k_wall_crash_angle_high) {
    if (g_left.enabled) g_left.stage = 2;
    car_wall_crash(car, polygon);
    return;
  }
  if (g_left.enabled) g_left.stage = 3;
  car_wall_push_out(nullptr, car, polygon);
  car_scrape_sparks(car);
}

// ---- rival cars ----------------------------------------------------------------------------

int rival_car_walls(uint32_t car, rival_wall_out* out) {
  if (!(kt_r32(car + k_car_flags) & k_car_flag_rival_walls)) return 0;
  car_flags_clear(car, k_car_flag_rival_walls);
  const mtx_saved saved = mtx_save();
  object_rotation(car);
  // The translation: the car's position raised along the rotation's Y axis
  // to the body shell.
  const double h = kt_rf32(car + k_car_shell_height);
  const double pos[3] = {kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z)};
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[k_mtx_first_reg + 9 + i] = add(pos[i], mul(h, kt_ctx.f[k_mtx_first_reg + 3 + i]));
  }
  mtx_rotate_z_neg(kt_r16(car + k_car_shell_angles + 4));
  mtx_rotate_y_neg(kt_r16(car + k_car_shell_angles + 2));
  mtx_rotate_x_neg(kt_r16(car + k_car_shell_angles));

  const uint32_t count = ((kt_r32(k_rival_sample_count) - 1) & (k_rival_samples_max - 1)) + 1;
  double w[k_rival_samples_max][3];
  uint32_t any = 0;
  int32_t q = -1;  // only read once a sample or the car's centre named it
  for (uint32_t i = 0; i < count; i++) {
    double p[3];
    for (int a = 0; a < 3; a++) p[a] = kt_rf32(k_rival_samples + k_rival_sample_bytes * i + 4 * a);
    mtx_apply_point(p, w[i]);
    uint32_t flag_half = 0, mask = 0;
    const double x = w[i][0], y = w[i][1], z = w[i][2];
    const int32_t polygon = kt_dcall(k_fn_ground_polygon_at, [&] {
      return ground_polygon_at(x, y, z, &flag_half, &mask);
    });
    any |= mask;
    if (mask & k_wall_mask_walls) q = polygon;
  }
  if (!(any & k_wall_mask_walls)) {
    if (!(kt_r16(car + k_car_surface_mask) & k_wall_mask_walls)) {
      mtx_restore(saved);
      return 1;
    }
    q = static_cast<int32_t>(kt_r32(car + k_car_ground_polygon));
  }
  wall_face_record f;
  wall_of_strip(&f, wall_strip_of(q), kt_rf32(car + k_car_x), kt_rf32(car + k_car_z));
  double d = kt_rf32(k_image_zero);
  double w_e0[3] = {}, w_r[3] = {};
  for (uint32_t i = 0; i < count; i++) {
    for (int a = 0; a < 3; a++) w_e0[a] = sub(w[i][a], f.e0[a]);
    const double v = dot(f.n, w_e0);
    if (v < d) d = v;
  }
  const double push = std::fabs(d);
  kt_wf32(car + k_car_x, add(kt_rf32(car + k_car_x), mul(push, f.n[0])));
  kt_wf32(car + k_car_z, add(kt_rf32(car + k_car_z), mul(push, f.n[2])));
  kt_w8(car + k_car_knock_count, 0);
  kt_w16(car + k_car_motion_bits,
         static_cast<uint16_t>(kt_r16(car + k_car_motion_bits) & ~k_car_motion_wall_clear));
  if (static_cast<int32_t>(kt_r32(car + k_car_speed)) > k_rival_wall_hard_speed) {
    car_flags_set(car, k_car_flag_knocked_hard);
    kt_wf32(car + k_car_pace, mul(kt_rf32(car + k_car_pace), kt_rf32(k_rival_wall_pace_k)));
  }
  if (out) {
    const double* last = w[count - 1];
    for (int a = 0; a < 3; a++) {
      w_r[a] = sub(last[a], f.r[a]);
      w_e0[a] = sub(last[a], f.e0[a]);
      out->w_r[a] = w_r[a];
      out->w_e0[a] = w_e0[a];
    }
    out->n_r = dot(f.n, w_r);
    out->n_e0 = dot(f.n, w_e0);
  }
  mtx_restore(saved);
  return 2;
}

// ---- adapters ------------------------------------------------------------------------------

// r12 = car. Leaves r2 = the wall polygon's quad address, r3 = the polygon
// (the player's speed as the spark saw it, once one was tried), r6 = the
// masks' AND (the wheel's mask once a wheel was chosen), r8 = the wall
// angle, f3 and f4 = the car's x and z as last written.
void car_walls_abi() {
  const uint32_t car = kt_ctx.r[12];
  walls_left_begin();
  car_walls(car);
  const walls_left_record left = g_left;
  g_left.enabled = 0;
  if (left.stage >= 2) {
    kt_ctx.r[2] = left.quad;
    kt_ctx.r[8] = left.angle;
    kt_ctx.r[3] = left.polygon;
  }
  kt_ctx.r[6] = left.mask;
  if (left.stage == 1 || left.stage == 3) {
    kt_ctx.f[3] = left.x;
    kt_ctx.f[4] = left.z;
  }
}

// r12 = car, r3 = polygon; f20-f31 come back rounded to single precision.
void car_wall_glance_abi() {
  car_wall_glance(kt_ctx.r[12], static_cast<int32_t>(kt_ctx.r[3]));
  mtx_round_single();
}

// r12 = car, f3, f4 = E.x, E.z, f5, f6 = S.x, S.z, r3 = the default angle.
void wall_edge_depth_abi() {
  wall_edge_record out;
  wall_edge_depth(&out, kt_ctx.r[12], kt_ctx.f[3], kt_ctx.f[4], kt_ctx.f[5], kt_ctx.f[6],
                  kt_ctx.r[3]);
}

// r12 = car; r3 = 0, 1 or 2; when pushed f4-f11 = W - R, W - E0, N . (W -
// R), N . (W - E0) of the last sample point.
void rival_car_walls_abi() {
  rival_wall_out out;
  const int result = rival_car_walls(kt_ctx.r[12], &out);
  kt_ctx.r[3] = static_cast<uint32_t>(result);
  if (result != 2) return;
  for (int a = 0; a < 3; a++) {
    kt_ctx.f[4 + a] = out.w_r[a];
    kt_ctx.f[7 + a] = out.w_e0[a];
  }
  kt_ctx.f[10] = out.n_r;
  kt_ctx.f[11] = out.n_e0;
}

// f20-f31 = c0..c3, f1 = x, f3 = z; the face comes back in f20-f31: E0, N,
// R, E1.
void wall_face_abi() {
  wall_strip s;
  for (int k = 0; k < 4; k++) {
    for (int a = 0; a < 3; a++) s.c[k][a] = kt_ctx.f[k_mtx_first_reg + 3 * k + a];
  }
  wall_face_record f;
  wall_of_strip(&f, s, kt_ctx.f[1], kt_ctx.f[3]);
  for (int a = 0; a < 3; a++) {
    kt_ctx.f[k_mtx_first_reg + a] = f.e0[a];
    kt_ctx.f[k_mtx_first_reg + 3 + a] = f.n[a];
    kt_ctx.f[k_mtx_first_reg + 6 + a] = f.r[a];
    kt_ctx.f[k_mtx_first_reg + 9 + a] = f.e1[a];
  }
}

CARS_WALL_ROUTINES(KT_ROUTINE_FORMS)
