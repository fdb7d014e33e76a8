// The player's rigid body against the course walls.
//
// Rounding: each helper of single.h is one single-precision operation on
// single-precision operands, so every product and sum is rounded in the
// order written. The build keeps multiplies and adds apart.
#include "game/cars/body_walls.h"

#include <cmath>

#include "game/cars/car_map.h"
#include "game/cars/contact_pass.h"
#include "game/cars/contacts.h"
#include "game/cars/ground_patch.h"
#include "game/cars/rigid_body.h"
#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

void load_vec(uint32_t address, double v[3]) {
  for (int i = 0; i < 3; i++) v[i] = kt_rf32(address + 4 * i);
}
void store_vec(uint32_t address, const double v[3]) {
  for (int i = 0; i < 3; i++) kt_w32(address + 4 * i, kt_float_bits(static_cast<float>(v[i])));
}
void fill_vec(uint32_t address, int count, double value) {
  const uint32_t bits = kt_float_bits(static_cast<float>(value));
  for (int i = 0; i < count; i++) kt_w32(address + 4 * i, bits);
}

// The registers of the current matrix's axes and translation.
constexpr int k_reg_y_axis = k_mtx_first_reg + 3;
constexpr int k_reg_z_axis = k_mtx_first_reg + 6;
constexpr int k_reg_translation = k_mtx_first_reg + 9;

// The wall pass walks at most as many corners as the box routines do.
constexpr uint32_t k_most_corners = k_box_most_corners;

// The angle wall_along_edge falls back on when the edge has no horizontal
// direction (its two ends share x and z).
constexpr uint32_t k_edge_default_angle = 0;

// Speeds and shifts of the glance's crash strength.
constexpr int32_t k_glance_strength_speed = 100;
constexpr int k_glance_plain_shift = 2;
constexpr int k_glance_strength_shift = 4;

// What the adapter leaves in the condition fields and FPSCR: the pass's
// last tests, noted by the native work while an adapter runs.
struct walls_notes {
  int enabled;
  uint32_t cr0_bits;     // 0: not set by the pass
  uint32_t cr1_bits;     // 0: not set by the pass
  bool has_class;
  double class_value;    // the last float result whose class FPSCR keeps
  bool carry_cleared;    // the glance's shift of a positive speed
};
walls_notes g_notes;

bool g_degenerate_logged = false;
bool g_count_logged = false;

uint32_t test_bits(uint32_t value) {
  return (value != 0 ? (static_cast<int32_t>(value) < 0 ? k_cr_lt : k_cr_gt) : k_cr_eq) |
         kt_ctx.xer >> 31;
}

// A normal that gives no direction: a wall strip whose chosen edge has no
// length leaves the reciprocal root's answer for 0 in it.
bool normal_degenerate(const double n[3]) {
  if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) return true;
  return n[0] == 0 && n[2] == 0;
}

// The wall plane (E0, N, R) of polygon q for the body's position; false
// when the strip is degenerate.
bool wall_plane(uint32_t body, int32_t q, double e0[3], double n[3], double r[3]) {
  const uint32_t walls = kt_r32(k_ground_walls_word);
  const uint32_t t = kt_r8(static_cast<uint32_t>(uint64_t{walls} + static_cast<uint32_t>(q)));
  const wall_strip corners = wall_strip_of(q);
  const double(&c)[4][3] = corners.c;
  const bool three_sided = c[2][0] == c[3][0] && c[2][2] == c[3][2];
  const bool edge_pair = (t & k_wall_byte_edge_pair) == k_wall_byte_edge_pair;
  const uint32_t w = kt_r8(k_wall_code_table + (t & k_wall_byte_code_bits));
  if (three_sided && (w & k_wall_byte_code_bits) == k_wall_code_edge_wall) {
    const uint32_t e = (w >> k_wall_code_edge_shift) & 3;
    const uint32_t f = (e + 1) & 3;
    wall_along_edge(c[e], c[f][0], c[f][2], kt_rf32(k_edge_wall_raise_k), k_edge_default_angle,
                    e0, n, r);
    return true;
  }
  if (three_sided && edge_pair) {
    wall_along_edge(c[0], c[1][0], c[1][2], kt_rf32(k_edge_pair_raise_k), k_edge_default_angle,
                    e0, n, r);
    return true;
  }
  wall_strip strip;
  const uint32_t first = !three_sided && edge_pair ? 1 : 0;
  for (uint32_t k = 0; k < 4; k++) {
    for (int a = 0; a < 3; a++) strip.c[k][a] = c[(k + first) & 3][a];
  }
  double e1[3];
  wall_face(strip, kt_rf32(body + k_body_position), kt_rf32(body + k_body_position + 8), e0, n,
            r, e1);
  return !normal_degenerate(n);
}

}  // namespace

void body_walls_reset() {
  g_degenerate_logged = false;
  g_count_logged = false;
  g_notes = walls_notes{};
}

void plane_copy(uint32_t destination, uint32_t source) {
  for (uint32_t i = 0; i < k_plane_bytes; i += 4) kt_w32(destination + i, kt_r32(source + i));
}

void mtx_load_body_shell(uint32_t car, uint32_t body) {
  mtx_load(body + k_body_matrix);
  const double h = kt_rf32(car + k_car_shell_height);
  for (int a = 0; a < 3; a++) {
    kt_ctx.f[k_reg_translation + a] =
        add(kt_ctx.f[k_reg_translation + a], mul(h, kt_ctx.f[k_reg_y_axis + a]));
  }
  mtx_rotate_z_neg(kt_r16(car + k_car_shell_angles + 4));
  mtx_rotate_y_neg(kt_r16(car + k_car_shell_angles + 2));
  mtx_rotate_x_neg(kt_r16(car + k_car_shell_angles));
}

void wall_along_edge(const double e0[3], double x1, double z1, double distance,
                     uint32_t default_angle, double out_e0[3], double n[3], double r[3]) {
  const double p[3] = {e0[0], e0[1], e0[2]};
  const int32_t g = vorn_atan2(sub(p[0], x1), sub(p[2], z1), default_angle);
  float s, c;
  vorn_sincos(static_cast<uint32_t>(g), &s, &c);
  n[0] = c;
  n[1] = 0;
  n[2] = -static_cast<double>(s);
  r[0] = add(p[0], mul(distance, c));
  r[1] = p[1];
  r[2] = sub(p[2], mul(distance, s));
  for (int a = 0; a < 3; a++) out_e0[a] = p[a];
}

uint32_t box_push_out(uint32_t body, uint32_t plane, uint32_t box, double* depth) {
  return body_box_lift_out_placed(body, plane, box, depth);
}

// ---- the wall pass, step by step -------------------------------------------------------

namespace {

// The ground under the box's corners: each one's polygon and kind mask, and their AND and OR.
struct corner_kinds {
  uint32_t count;
  int32_t polygon[k_most_corners];
  uint32_t mask[k_most_corners];
  uint32_t any;
  uint32_t all;
};

// What the lifts out of the walls hand on to the contact search, the crash and the glance.
struct wall_lifts {
  double h;             // the deepest lift met in corner order
  bool planes;          // some wall gave a plane: the first one is in k_first_wall_plane
  uint32_t first_mask;  // the first wall's lift mask
  int32_t q;            // the last wall polygon walked, the one a crash names
};

// At least one corner, and no more than the arrays hold: a bad count is cut and said once.
uint32_t corners_walked(uint32_t box) {
  uint32_t count = kt_r32(box + k_box_count);
  if (count == 0) count = 1;
  if (count > k_most_corners) {
    if (!g_count_logged) {
      g_count_logged = true;
      kt_log_write("[walls] body box at 0x%08x counts %u corners; the first %u are walked\n", box,
                   count, k_most_corners);
    }
    count = k_most_corners;
  }
  return count;
}

// The kinds under the corners decide whether the body is off the course, on the road or at a wall.
void corners_over_ground(uint32_t box, corner_kinds* kinds) {
  kinds->count = corners_walked(box);
  kinds->any = 0;
  kinds->all = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < kinds->count; k++) {
    double corner[3];
    load_vec(box + k_box_corners + k_box_corner_bytes * k, corner);
    mtx_apply_point(corner, corner);
    uint32_t flag_half = 0;
    kinds->polygon[k] =
        ground_polygon_at(corner[0], corner[1], corner[2], &flag_half, &kinds->mask[k]);
    kinds->any |= kinds->mask[k];
    kinds->all &= kinds->mask[k];
  }
}

// Clear of the walls: no knock, and condition field 0 as the deciding mask test leaves it.
void no_wall(uint32_t body, const corner_kinds& kinds) {
  kt_w32(body + k_body_knock, 0);
  // The deciding test: the road bit of the AND, else the wall bits of the OR.
  const uint32_t decided =
      kinds.all & k_wall_mask_road ? kinds.all & k_wall_mask_road : kinds.any & k_wall_mask_walls;
  if (g_notes.enabled) g_notes.cr0_bits = test_bits(decided);
}

// Each wall corner's plane lifts the box out of it; the first plane is kept for the contact.
wall_lifts lift_out_of_walls(uint32_t car, uint32_t body, uint32_t box, const corner_kinds& kinds,
                             double zero, uint32_t* flags, body_walls_result* result) {
  const uint32_t plane = body + k_body_contact_plane;
  wall_lifts lifts{zero, false, 0, -1};
  uint32_t lifted = 0;
  for (uint32_t k = 0; k < kinds.count; k++) {
    if (!(kinds.mask[k] & k_wall_mask_walls)) continue;
    lifts.q = kinds.polygon[k];
    double e0[3], n[3], r[3];
    if (!wall_plane(body, lifts.q, e0, n, r)) {
      // A strip whose face edge has no length gives no wall direction:
      // its plane would lift the box by nonsense, so the corner is left out.
      result->degenerate = true;
      if (!g_degenerate_logged) {
        g_degenerate_logged = true;
        kt_log_write("[walls] wall polygon %d has a face edge of no length; no lift from it\n",
                     lifts.q);
      }
      continue;
    }
    store_vec(plane + k_plane_normal, n);
    store_vec(plane + k_plane_contact, r);
    store_vec(plane + k_plane_surface, e0);
    mtx_load_body_shell(car, body);
    double d = 0;
    const uint32_t m = box_push_out(body, plane, box, &d);
    lifted |= m;
    if (m) *flags |= k_body_wall_pushed_out;
    const double rise = sub(d, lifts.h);
    if (g_notes.enabled) {
      g_notes.cr1_bits = fcmp_bits(rise, zero);
      g_notes.has_class = true;
      g_notes.class_value = rise;
    }
    if (rise >= zero) lifts.h = d;
    if (!lifts.planes) {
      plane_copy(k_first_wall_plane, plane);
      lifts.first_mask = m;
      lifts.planes = true;
    }
  }
  kt_w32(body + k_body_knock, lifted);
  return lifts;
}

// Only the first wall's plane is searched for the contact point; 0 when there is none.
int first_wall_contact(uint32_t body, uint32_t box, const wall_lifts& lifts, double pc[3]) {
  // Without any wall plane (every strip degenerate) the first-plane cell
  // holds an older field's plane: nothing is copied and no contact sought.
  if (!lifts.planes) return 0;
  const uint32_t plane = body + k_body_contact_plane;
  plane_copy(plane, k_first_wall_plane);
  return box_contact(body, plane, box, lifts.first_mask, pc);
}

// The side of the body the contact lies on, from the signs of its x and z.
uint32_t wall_side(const double pc[3], double zero) {
  const uint32_t px = pc[0] > zero ? 1 : 0;
  const uint32_t pz = pc[2] > zero ? 1 : 0;
  return (pz ^ px) | (px << 1);
}

// Crash and glance are judged against the wall's normal laid into the ground plane.
void lay_normal_into_ground(uint32_t body, double dn[3]) {
  const uint32_t plane = body + k_body_contact_plane;
  double nw[3], g[3];
  load_vec(plane + k_plane_normal, nw);
  load_vec(body + k_body_ground_axis, g);
  dn[0] = add(mul(nw[1], g[2]), mul(nw[0], g[1]));
  dn[1] = -add(mul(nw[0], g[0]), mul(nw[2], g[2]));
  dn[2] = sub(mul(nw[2], g[1]), mul(nw[1], g[0]));
  store_vec(plane + k_plane_normal, dn);
}

// How squarely the body meets the wall: its motion's direction, at rest its z axis, on the normal.
double approach(uint32_t body, const double dn[3], double zero, bool* moving) {
  double v[3];
  load_vec(body + k_body_velocity, v);
  const double v2 = dot(v, v);
  *moving = v2 > zero;
  if (*moving) {
    const double inv = quo(kt_rf32(k_image_one), root(v2));
    const double u[3] = {mul(v[0], inv), mul(v[1], inv), mul(v[2], inv)};
    return dot(u, dn);
  }
  const double z_axis[3] = {kt_ctx.f[k_reg_z_axis], kt_ctx.f[k_reg_z_axis + 1],
                            kt_ctx.f[k_reg_z_axis + 2]};
  return dot(dn, z_axis);
}

// A square hit is a crash: the knock point is kept and the crash routine turns the car.
void crash_into_wall(uint32_t car, uint32_t body, int32_t q, const double pc[3], double zero,
                     uint32_t* flags, body_walls_result* result) {
  result->outcome = k_walls_crash;
  store_vec(body + k_body_knock_point, pc);
  store_vec(k_wall_contact_point, pc);
  *flags |= k_body_wall_crash;
  car_mark_crashed_corner(car);
  fill_vec(body + k_body_knock_push, 3, zero);
  fill_vec(body + k_body_knock_push2, 3, zero);
  int32_t turn = 0;
  result->crash_result = body_wall_crash(car, body, q, &turn);
  result->crash_turn = turn;
}

// A glance at speed holds the car back: its speed gives a stop count, taken when larger.
void glance_stop(uint32_t car) {
  const int32_t s = static_cast<int32_t>(kt_r32(car + k_car_speed));
  if (s <= k_glance_strength_speed) return;
  int32_t reduced;
  if (kt_r8(car + k_car_lap_shown) == 0) {
    reduced = s >> k_glance_plain_shift;
    if (g_notes.enabled) g_notes.carry_cleared = true;
  } else {
    reduced = s / static_cast<int32_t>((kt_r8(car + k_car_catch_up_level) >> 1) + 1);
  }
  const int32_t strength = reduced >> k_glance_strength_shift;
  if (static_cast<int32_t>(kt_r8(car + k_car_stop_count)) < strength) {
    kt_w8(car + k_car_stop_count, static_cast<uint32_t>(strength));
  }
}

// A glancing hit turns the body away from the wall by the lift's depth.
void glance_off_wall(uint32_t car, uint32_t body, double h, const double pc[3], double zero,
                     uint32_t* flags, body_walls_result* result) {
  result->outcome = k_walls_glance;
  *flags |= k_body_wall_glance;
  store_vec(k_wall_contact_point, pc);
  glance_stop(car);
  double turn = mul(h, kt_rf32(k_wall_glance_turn_k));
  const uint32_t side_bit = kt_r8(car + k_car_wall_side) & 1;
  if (!side_bit) turn = -turn;
  if (g_notes.enabled) {
    g_notes.cr0_bits = test_bits(side_bit);
    g_notes.class_value = turn;
  }
  const int32_t angle = kt_round_i32(turn);
  result->crash_turn = angle;
  mtx_identity_rot();
  mtx_rotate_y_neg(static_cast<uint32_t>(angle));
  mtx_rotate_by(body + k_body_matrix);
  mtx_store_rot(body + k_body_matrix);
  fill_vec(body + k_body_knock_point, 6, zero);
}

// At a wall, the angle of approach at the first wall's contact decides crash or glance.
void against_walls(uint32_t car, uint32_t body, uint32_t box, const corner_kinds& kinds,
                   double zero, uint32_t* flags, body_walls_result* result) {
  const wall_lifts lifts = lift_out_of_walls(car, body, box, kinds, zero, flags, result);
  result->outcome = k_walls_no_contact;
  if (g_notes.enabled) g_notes.cr0_bits = k_cr_eq | kt_ctx.xer >> 31;
  double pc[3] = {zero, zero, zero};
  if (!first_wall_contact(body, box, lifts, pc)) return;
  for (int i = 0; i < 3; i++) result->contact[i] = pc[i];
  kt_w8(car + k_car_wall_side, wall_side(pc, zero));
  double dn[3];
  lay_normal_into_ground(body, dn);
  const double a = approach(body, dn, zero, &result->moving);
  const double threshold = kt_rf32(k_wall_crash_threshold_k);
  if (g_notes.enabled) {
    g_notes.cr1_bits = fcmp_bits(std::fabs(a), threshold);
    g_notes.has_class = true;
    g_notes.class_value = a;
  }
  if (std::fabs(a) > threshold) {
    crash_into_wall(car, body, lifts.q, pc, zero, flags, result);
  } else {
    glance_off_wall(car, body, lifts.h, pc, zero, flags, result);
  }
}

}  // namespace

void body_walls(uint32_t car, uint32_t body, double zero, body_walls_result* out) {
  body_walls_result result;
  uint32_t flags = kt_r32(body + k_body_car_flags) & ~k_body_wall_flags;
  const mtx_saved saved = mtx_save();
  mtx_load_body_shell(car, body);
  fill_vec(body + k_body_knock_push, 3, zero);

  const uint32_t box = body + k_body_box;
  corner_kinds kinds;
  corners_over_ground(box, &kinds);
  result.and_mask = kinds.all;
  if (kinds.all & k_wall_mask_off) {
    result.outcome = k_walls_back_on_road;
    body_back_on_road(car, body);
  } else if ((kinds.all & k_wall_mask_road) || !(kinds.any & k_wall_mask_walls)) {
    result.outcome = k_walls_none;
    no_wall(body, kinds);
  } else {
    against_walls(car, body, box, kinds, zero, &flags, &result);
  }

  kt_w32(body + k_body_car_flags, flags);
  mtx_restore(saved);
  if (out) *out = result;
}

// r12 = car, r31 = body, f18 = zero. f18 comes back rounded; condition
// fields 0 and 1, XER's carry and FPSCR's result class as the pass's last
// tests leave them: the road and wall mask test (no wall), the contact
// test and the last lift's depth comparison (no contact point), the side
// bit test and the crash threshold comparison with the approach value's
// class (glance, crash; a glance at speed leaves the carry of the speed's
// shift clear).
void body_walls_abi() {
  const double zero = kt_single(kt_ctx.f[18]);
  kt_ctx.f[18] = zero;
  g_notes = walls_notes{};
  g_notes.enabled = 1;
  body_walls(kt_ctx.r[12], kt_ctx.r[31], zero, nullptr);
  g_notes.enabled = 0;
  if (g_notes.cr0_bits) kt_set_crf_bits(0, g_notes.cr0_bits);
  if (g_notes.cr1_bits) kt_set_crf_bits(1, g_notes.cr1_bits);
  if (g_notes.carry_cleared) kt_ctx.xer &= ~k_xer_ca;
  if (g_notes.has_class) sc_fprf(g_notes.class_value);
}

CARS_BODY_WALL_ROUTINES(KT_ROUTINE_FORMS)
