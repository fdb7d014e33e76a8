// Ground under a point, ground planes, wheels on the ground, lift-off and
// the box against the ground.
//
// Rounding: each helper below is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/ground_under.h"

#include <cmath>

#include "game/cars/car_map.h"
#include "game/cars/contacts.h"
#include "game/cars/rigid_body.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

ground_under_trail g_trail{};

using namespace guest_single;

inline int32_t s32(uint32_t address) { return static_cast<int32_t>(kt_r32(address)); }

// One curved probe, its found flag and kind mask noted for the leftovers.
void probe(ground_probe_result* r, double x, double y, double z, int32_t polygon, int32_t road) {
  ground_probe_fine(r, x, y, z, polygon, road);
  if (g_trail.enabled) {
    g_trail.found = r->found ? 1 : 0;
    g_trail.kind_mask = r->kind_mask;
  }
}

// The ground quad of a polygon (the guest's 32-bit address arithmetic: a
// default that is no polygon reads whatever word lies there).
inline uint32_t quad_address(int32_t polygon) {
  return kt_r32(k_ground_quads_word) + static_cast<uint32_t>(polygon) * k_quad_bytes;
}

// The wheel's ride length: the front axle's for wheels 0 and 1.
inline uint32_t spec_axle(uint32_t spec, uint32_t front_field, uint32_t wheel) {
  return spec + front_field + (wheel < 2 ? 0 : k_spec_rear);
}

}  // namespace

// ---- the trail ----------------------------------------------------------------------------

ground_under_trail ground_under_trail_get() { return g_trail; }
void ground_under_trail_set(const ground_under_trail& trail) { g_trail = trail; }
void ground_under_reset() { g_trail = ground_under_trail{}; }

// ---- ground under a point -----------------------------------------------------------------

void ground_under(ground_under_result* result, int32_t default_polygon,
                  int32_t default_road_polygon, const double point[3], int* count) {
  const double x = point[0], y = point[1], z = point[2];
  const double d = kt_rf32(k_ground_retry_step_k);
  const double xd = add(x, d), zd = add(z, d);
  // The point, then the retries at +d in x, in z and in both; each with the
  // input height and the input defaults.
  const double px[k_ground_under_probes] = {x, xd, x, xd};
  const double pz[k_ground_under_probes] = {z, z, zd, zd};
  ground_probe_result r{};
  int n = 0;
  do {
    probe(&r, px[n], y, pz[n], default_polygon, default_road_polygon);
    n++;
  } while ((r.kind_mask & k_ground_none) && n < k_ground_under_probes);
  result->x = px[n - 1];
  result->height = r.height;
  result->z = pz[n - 1];
  result->polygon = r.polygon;
  result->road_polygon = r.road_polygon;
  result->kind_mask = r.kind_mask;
  if (count) *count = n;
}

uint32_t ground_under_point(int32_t* polygon, int32_t* road_polygon, double point[3], int* count) {
  ground_under_result g{};
  ground_under(&g, *polygon, *road_polygon, point, count);
  *polygon = g.polygon;
  *road_polygon = g.road_polygon;
  point[0] = g.x;
  point[1] = g.height;
  point[2] = g.z;
  return g.kind_mask;
}

int port_link_ground(double x, double y, double z, double* height) {
  // The peers predict the point; it comes rounded to single precision as
  // the course's coordinates are, and a point that is not finite (or whose
  // rounding is not) finds no ground.
  const double p[3] = {kt_single(x), kt_single(y), kt_single(z)};
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return 0;
  const ground_under_trail kept = g_trail;
  ground_under_result g{};
  ground_under(&g, 0, 0, p, nullptr);
  g_trail = kept;
  if (g.kind_mask & k_ground_none) return 0;
  if (height) *height = g.height;
  return 1;
}

// ---- ground planes ------------------------------------------------------------------------

void ground_plane_at(uint32_t plane, const double point[3], const ground_under_result& g,
                     double lift) {
  const double d = kt_rf32(k_image_half);
  const double ground[3] = {g.x, g.height, g.z};
  vec_store(plane + k_ground_plane_point, ground);

  ground_under_result h1{}, h2{};
  const double p1[3] = {add(point[0], d), point[1], point[2]};
  ground_under(&h1, g.polygon, g.road_polygon, p1, nullptr);
  const double p2[3] = {point[0], point[1], add(point[2], d)};
  ground_under(&h2, h1.polygon, h1.road_polygon, p2, nullptr);

  const double gd = mul(g.height, d);
  const double u = sub(gd, mul(h1.height, d));
  const double t = sub(gd, mul(h2.height, d));
  const double dd = mul(d, d);
  const double v = add(mul(t, t), add(mul(dd, dd), mul(u, u)));
  if (g_trail.enabled) g_trail.normal_length_sq = v;

  double n[3] = {v, v, v};  // all zero when v is
  if (v != 0) {
    const double r = vorn_rsqrtf(static_cast<float>(v));
    n[0] = mul(u, r);
    n[1] = mul(dd, r);
    n[2] = mul(t, r);
  }
  vec_store(plane + k_ground_plane_normal, n);
  double raised[3];
  for (int i = 0; i < 3; i++) raised[i] = add(ground[i], mul(lift, n[i]));
  vec_store(plane + k_ground_plane_raised, raised);
}

uint32_t body_find_ground_reset(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  double p[3];
  vec_load(body + k_body_position, p);
  ground_under_result g{};
  ground_under(&g, s32(car + k_car_ground_polygon), s32(car + k_car_road_polygon), p, nullptr);
  kt_w32(car + k_car_ground_polygon, static_cast<uint32_t>(g.polygon));
  kt_w32(car + k_car_road_polygon, static_cast<uint32_t>(g.road_polygon));
  ground_plane_at(body + k_body_ground_plane, p, g, kt_rf32(k_ground_reset_lift_k));
  const uint32_t angle = kt_r16(quad_address(g.road_polygon) + k_quad_direction);
  kt_w16(car + k_car_road_dir, angle);
  mtx_restore(saved);
  return angle;
}

void car_find_ground_plane(uint32_t car, int32_t default_polygon, int32_t default_road_polygon) {
  double p[3];
  vec_load(car + k_car_x, p);
  ground_under_result g{};
  ground_under(&g, default_polygon, default_road_polygon, p, nullptr);
  ground_plane_at(k_car_ground_plane, p, g, kt_rf32(k_ground_car_lift_k));
}

// ---- wheels and lift-off ------------------------------------------------------------------

uint32_t body_wheels_on_ground(uint32_t car, uint32_t body, uint32_t spec, int32_t road_polygon) {
  const mtx_saved saved = mtx_save();
  mtx_load(body + k_body_matrix);
  double n[3], up[3];
  vec_load(body + k_body_ground_plane + k_ground_plane_normal, n);
  vec_load(body + k_body_axis_y, up);
  const double c = dot(n, up);

  uint32_t contact_bits = 0;
  uint32_t off_count = 0;
  int32_t road = road_polygon;
  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    const uint32_t w = body_wheel(body, i);
    const double ride = kt_rf32(spec_axle(spec, k_spec_front_wheel_radius, i));
    double p[3] = {kt_rf32(w + k_wheel_point), sub(kt_rf32(w + k_wheel_height), ride),
                   kt_rf32(w + k_wheel_point + 8)};
    mtx_apply_point(p, p);
    ground_under_result g{};
    ground_under(&g, s32(w + k_wheel_polygon), road, p, nullptr);
    road = g.road_polygon;
    kt_w32(w + k_wheel_polygon, static_cast<uint32_t>(g.polygon));
    kt_w16(w + k_wheel_kind_mask, g.kind_mask & 0xFFFF);

    const uint32_t old = kt_r32(w + k_wheel_flags);
    uint32_t flags = old;
    if (p[1] <= g.height && c > 0) {
      kt_wf32(w + k_wheel_height, add(kt_rf32(w + k_wheel_height), sub(g.height, p[1])));
      flags &= ~(k_wheel_off | k_wheel_left | k_wheel_landed);
      if (old & k_wheel_off) flags |= k_wheel_landed;
    } else {
      flags |= k_wheel_off;
      if (old & k_wheel_off) {
        flags &= ~k_wheel_left;
      } else {
        flags |= k_wheel_left;
      }
      flags &= ~k_wheel_landed;
      contact_bits |= k_car_contact_wheel_off << i;
      off_count++;
    }
    kt_w32(w + k_wheel_flags, flags);
    kt_wf32(w + k_wheel_ride_height, sub(kt_rf32(w + k_wheel_height), ride));
    vec_store(w + k_wheel_ground_normal, n);
  }

  const bool all_off = off_count == k_body_wheel_count;
  const uint32_t body_old = kt_r32(body + k_body_car_flags);
  constexpr uint32_t k_wheel_body_flags =
      k_body_all_wheels_down | k_body_all_wheels_off | k_body_took_off;
  uint32_t body_flags = body_old & ~k_wheel_body_flags;
  if (off_count == 0) body_flags |= k_body_all_wheels_down;
  if (all_off) {
    body_flags |= k_body_all_wheels_off;
    if (!(body_old & k_body_all_wheels_off)) body_flags |= k_body_took_off;
  }
  kt_w32(body + k_body_car_flags, body_flags);

  constexpr uint32_t k_contact_wheel_bits =
      k_car_contact_all_off | (k_car_contact_wheel_off * 0xF);  // bits 0-4
  const uint32_t contact = (kt_r32(car + k_car_contact) & ~k_contact_wheel_bits) | contact_bits |
                           k_car_contact_written | (all_off ? k_car_contact_all_off : 0);
  kt_w32(car + k_car_contact, contact);
  mtx_restore(saved);
  return contact;
}

void body_lift_off_stops(uint32_t body, uint32_t spec, double floor) {
  double n[3], q[3];
  vec_load(body + k_body_ground_plane + k_ground_plane_normal, n);
  vec_load(body + k_body_ground_point, q);
  const mtx_saved saved = mtx_save();
  mtx_load(body + k_body_matrix);
  double p[3];
  vec_load(body + k_body_position, p);

  double best = 0;
  for (uint32_t i = 0; i < k_body_wheel_count; i++) {
    const uint32_t w = body_wheel(body, i);
    const double reach = add(kt_rf32(spec_axle(spec, k_spec_bump_stop, i)),
                             kt_rf32(spec_axle(spec, k_spec_front_wheel_radius, i)));
    double b[3] = {kt_rf32(w + k_wheel_point), sub(kt_rf32(w + k_wheel_point + 4), reach),
                   kt_rf32(w + k_wheel_point + 8)};
    mtx_apply_point(b, b);
    const double rel[3] = {sub(b[0], q[0]), sub(b[1], q[1]), sub(b[2], q[2])};
    const double h = dot(rel, n);
    const double value = h <= 0 ? -h : floor;
    if (sub(value, best) >= 0) best = value;
  }
  for (int a = 0; a < 3; a++) p[a] = add(p[a], mul(best, n[a]));
  vec_store(body + k_body_position, p);
  mtx_restore(saved);
}

// ---- the box against the ground -----------------------------------------------------------

int box_on_ground(uint32_t body, uint32_t vector) {
  const mtx_saved saved = mtx_save();
  mtx_load_rot(body + k_body_matrix);
  for (uint32_t i = 0; i < 3; i++) kt_w32(body + k_body_box_push + 4 * i, 0);
  kt_w32(body + k_body_car_flags, kt_r32(body + k_body_car_flags) & ~k_body_box_touches);

  const uint32_t plane = body + k_body_ground_plane;
  const uint32_t box = body + k_body_box;
  double depth;
  const uint32_t mask = body_box_lift_out(body, plane, box, &depth);
  kt_w32(body + k_body_box_lift_mask, mask);
  double point[3];
  const int k = box_contact(body, plane, box, mask, point);
  if (!k) {
    mtx_restore(saved);
    return 0;
  }
  vec_store(body + k_body_box_contact, point);
  kt_w32(body + k_body_car_flags, kt_r32(body + k_body_car_flags) | k_body_box_touches);
  const uint32_t restitution = kt_r32(body + k_body_restitution);
  const uint32_t friction = kt_r32(body + k_body_friction);

  // The vector turned into the body's frame, pushed with each pair of
  // coefficients.
  struct coefficients {
    uint32_t friction, restitution, out;
  };
  const coefficients pushes[2] = {
      {k_box_ground_friction_k, k_image_half, body + k_body_box_push},
      {k_box_ground_friction2_k, k_box_ground_restitution2_k, body + k_body_box_push2}};
  for (int j = 0; j < 2; j++) {
    kt_w32(body + k_body_friction, kt_r32(pushes[j].friction));
    kt_w32(body + k_body_restitution, kt_r32(pushes[j].restitution));
    double v[3], push[3];
    vec_load(vector, v);
    mtx_unapply_dir(v, v);
    (void)body_contact_push(body, v, point, push);
    if (j == 0) {
      const double z = kt_rf32(k_image_zero);
      for (int a = 0; a < 3; a++) push[a] = mul(push[a], z);
    }
    vec_store(pushes[j].out, push);
  }
  kt_w32(body + k_body_restitution, restitution);
  kt_w32(body + k_body_friction, friction);
  mtx_restore(saved);
  return k;
}

// ---- adapters written by hand -----------------------------------------------------------

namespace {

// Switches the notes on for one adapter: the trail and the search's.
void notes_begin() {
  g_trail.enabled = 1;
  g_trail.found = 1;
  g_trail.kind_mask = 0;
  g_trail.normal_length_sq = 0;
  ground_search_left_begin();
}

// The probes' leftovers: the search's noted float registers and carry, the
// mode word, the last probe's kind mask (r5) and r6 = 0 when it found
// nothing. Then the plane's: the class of the squared normal length in
// FPSCR[FPRF] and condition field 0, f4 = half of it when positive and
// finite (the reciprocal root's half), f5-f11 rounded.
void notes_end() {
  ground_search_left_record left{};
  ground_search_left(&left);
  for (int i = 0; i < 12; i++) {
    if (left.mask & (1u << i)) kt_ctx.f[i] = left.fpr[i];
  }
  if (left.carry) kt_ctx.xer |= k_xer_ca;
  kt_ctx.r[10] = static_cast<uint32_t>(k_ground_mode_curved) << 20;
  kt_ctx.r[5] = g_trail.kind_mask;
  if (!g_trail.found) kt_ctx.r[6] = 0;

  const double v = g_trail.normal_length_sq;
  sc_fprf(v);
  kt_set_crf_bits(0, fprf_class(v, false) >> 12);
  if (v > 0 && std::isfinite(v)) kt_ctx.f[4] = kt_single(v * 0.5);
  for (int i = 5; i <= 11; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
  g_trail.enabled = 0;
}

void round_regs(int first, int last) {
  for (int i = first; i <= last; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

// f1-f3 = the raised point of a plane record, its z's class in FPRF.
void raised_out(uint32_t plane) {
  vec_load(plane + k_ground_plane_raised, &kt_ctx.f[1]);
  sc_fprf(kt_ctx.f[3]);
}

}  // namespace

// r3 = default polygon, r4 = default road polygon, f1-f3 = the point;
// r3 = polygon, r5 = kind mask, f1-f3 = (probed x, height, probed z).
void ground_under_abi() {
  int32_t polygon = static_cast<int32_t>(kt_ctx.r[3]);
  int32_t road = static_cast<int32_t>(kt_ctx.r[4]);
  double p[3] = {kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]};
  const uint32_t mask = ground_under_point(&polygon, &road, p, nullptr);
  kt_ctx.r[3] = static_cast<uint32_t>(polygon);
  kt_ctx.r[5] = mask;
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = p[i];
  round_regs(12, 14);
}

// r12 = car, r31 = body; r3 = the angle sign-extended, r4 = road polygon,
// r2 = its quad, f1-f3 = the body's raised point.
void body_find_ground_reset_abi() {
  round_regs(12, 17);
  const uint32_t car = kt_ctx.r[12];
  const uint32_t body = kt_ctx.r[31];
  notes_begin();
  const uint32_t angle = body_find_ground_reset(car, body);
  notes_end();
  const int32_t road = s32(car + k_car_road_polygon);
  kt_ctx.r[3] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(angle)));
  kt_ctx.r[4] = static_cast<uint32_t>(road);
  kt_ctx.r[2] = quad_address(road);
  raised_out(body + k_body_ground_plane);
}

// r3 = default polygon, r4 = default road polygon, r12 = car; f1-f3 = the
// raised point of the car's plane record.
void car_find_ground_plane_abi() {
  round_regs(12, 18);
  notes_begin();
  car_find_ground_plane(kt_ctx.r[12], static_cast<int32_t>(kt_ctx.r[3]),
                        static_cast<int32_t>(kt_ctx.r[4]));
  notes_end();
  raised_out(k_car_ground_plane);
}

// The guest body of the box step: before the box goes against the ground it
// finds each corner's height above the ground plane, keeping the lowest of
// all but the last (from the pool's zero) for its comparison with the
// last; then it closes its caller's frame (f12-f19 from the 8 singles at
// r1, r1 += 32, r0 = LR).
void body_box_on_ground_inner_abi() {
  const uint32_t body = kt_ctx.r[31];
  // The corners the box routines walk (contacts.h): a count word of 8.
  const uint32_t corners = box_corner_count(kt_r32(body + k_body_box + k_box_count));
  double last_height = 0, lowest = kt_rf32(k_image_zero);
  double last_rel[3] = {0, 0, 0};
  {
    const mtx_saved saved = mtx_save();
    mtx_load(body + k_body_matrix);
    double n[3], q[3], raised[3];
    vec_load(body + k_body_ground_plane + k_ground_plane_normal, n);
    vec_load(body + k_body_ground_point, q);
    vec_load(body + k_body_ground_raised, raised);
    for (uint32_t i = 0; i < corners; i++) {
      double c[3];
      vec_load(body + k_body_box_corners + k_box_corner_bytes * i, c);
      mtx_apply_point(c, c);
      const double rel[3] = {sub(c[0], q[0]), sub(c[1], q[1]), sub(c[2], q[2])};
      const double h = dot(rel, n);
      if (i + 1 < corners) {
        if (h < lowest) lowest = h;
      } else {
        last_height = h;
        for (int a = 0; a < 3; a++) last_rel[a] = sub(c[a], raised[a]);
      }
    }
    mtx_restore(saved);
  }
  (void)box_on_ground(body, kt_ctx.r[29]);

  kt_ctx.r[3] = kt_r32(body + k_body_box_lift_mask);
  kt_ctx.f[2] = kt_rf32(body + k_body_position + 4);
  kt_ctx.f[3] = kt_rf32(body + k_body_position + 8);
  for (int a = 0; a < 3; a++) kt_ctx.f[4 + a] = last_rel[a];
  kt_ctx.f[10] = last_height;
  // An unordered comparison sets the field's fourth bit.
  kt_set_crf_bits(1, fcmp_bits(last_height, lowest));
  const uint32_t frame = kt_ctx.r[1];
  for (uint32_t i = 0; i < 8; i++) kt_ctx.f[12 + i] = kt_rf32(frame + 4 * i);
  kt_ctx.r[1] = frame + 32;
  kt_ctx.r[0] = kt_ctx.lr;
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_body_box_on_ground KT_NATIVE(box_on_ground)
CARS_GROUND_UNDER_ROUTINES(KT_ROUTINE_FORMS)
