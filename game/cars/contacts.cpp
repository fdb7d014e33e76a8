// The rigid body's contact solver, lift-out and rest test.
//
// Rounding: each helper below is one single-precision operation on
// single-precision operands, computed in double and rounded once (exact for
// a sum, difference, product, quotient or square root of two floats), so
// every product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/contacts.h"

#include <cmath>
#include <cstring>

#include "game/cars/rigid_body.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

// (x^2 + y^2) + z^2.
inline double length_sq(const double v[3]) { return dot(v, v); }

inline double zero() { return kt_rf32(k_image_zero); }
inline double one() { return kt_rf32(k_image_one); }
inline double tolerance() { return kt_rf32(k_contact_tolerance_k); }

void set_vec(double v[3], double value) {
  for (int i = 0; i < 3; i++) v[i] = value;
}

// The guest address of corner i of a box or a corner block.
inline uint32_t corner_at(uint32_t block, uint32_t i) {
  return static_cast<uint32_t>(uint64_t{block} + k_box_corners + uint64_t{k_box_corner_bytes} * i);
}

// The transform of `count` corners (at least one): the count word is
// copied, the corners go through the current matrix. With `world`, the
// corners are handed back as they are stored, in single precision.
void corners_to_world(uint32_t box, uint32_t out, int64_t count, float (*world)[3] = nullptr) {
  kt_w32(out + k_box_count, kt_r32(box + k_box_count));
  uint32_t i = 0;
  do {
    double p[3];
    vec_load(corner_at(box, i), p);
    mtx_apply_point(p, p);
    vec_store(corner_at(out, i), p);
    if (world) {
      for (int a = 0; a < 3; a++) world[i][a] = static_cast<float>(p[a]);
    }
    i++;
  } while (--count > 0);
}

// Whether the bytes [address, address + bytes) lie whole in guest RAM.
inline bool in_ram(uint64_t address, uint64_t bytes) { return address + bytes <= k_ram_size; }

// count matrix values at an address, as mtx_load reads them: straight
// from RAM where they lie whole there.
template <int count>
void load_matrix(uint32_t address, double m[count]) {
  if (in_ram(address, 4 * count)) [[likely]] {
#pragma GCC unroll 12
    for (int k = 0; k < count; k++) m[k] = kt_bits_float(kt_ram_r32(address + 4 * k));
    return;
  }
  for (int k = 0; k < count; k++) m[k] = kt_rf32(address + 4 * k);
}

// The point through the matrix m, as mtx_apply_point takes it through the
// current matrix: each component's x term (with the translation) first,
// then the y and the z terms, each a single multiply-add.
[[gnu::always_inline]] inline void apply_point_by(const double m[k_mtx_values], const double in[3],
                                                  double out[3]) {
  double r[3];
  for (int i = 0; i < 3; i++) {
    r[i] = madd(m[6 + i], in[2], madd(m[3 + i], in[1], madd(m[i], in[0], m[9 + i])));
  }
  for (int i = 0; i < 3; i++) out[i] = r[i];
}

// The direction into the frame of the rotation m, as mtx_unapply_dir turns
// it through the current matrix: component i the dot product with axis i,
// its z term added last.
[[gnu::always_inline]] inline void unapply_dir_by(const double m[k_mtx_rot_values],
                                                  const double in[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; i++) {
    const double* axis = m + 3 * i;
    r[i] = madd(axis[2], in[2], madd(axis[1], in[1], mul(axis[0], in[0])));
  }
  for (int i = 0; i < 3; i++) out[i] = r[i];
}

// corners_to_world through the matrix m with the world corners handed back,
// for a box and a block that lie whole in RAM: each corner read, turned and
// stored before the next is read, as the word-by-word form does it.
void corners_to_world_in_ram(const double m[k_mtx_values], uint32_t box, uint32_t out,
                             uint32_t count, float (*world)[3]) {
  kt_w32(out + k_box_count, kt_r32(box + k_box_count));
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t from = corner_at(box, i), to = corner_at(out, i);
    double p[3];
    for (uint32_t a = 0; a < 3; a++) p[a] = kt_bits_float(kt_ram_r32(from + 4 * a));
    apply_point_by(m, p, p);
    for (uint32_t a = 0; a < 3; a++) {
      world[i][a] = static_cast<float>(p[a]);
      const uint32_t word = __builtin_bswap32(kt_float_bits(world[i][a]));
      std::memcpy(kt_ram_base + to + 4 * a, &word, 4);
    }
  }
}

void load_vec_f(uint32_t address, float v[3]) {
  if (address <= k_ram_size - 12) [[likely]] {
    for (uint32_t i = 0; i < 3; i++) v[i] = kt_bits_float(kt_ram_r32(address + 4 * i));
    return;
  }
  for (int i = 0; i < 3; i++) v[i] = static_cast<float>(kt_rf32(address + 4 * i));
}

// Matrix element (row, column) of a 3 x 3 kept row by row.
inline double& at(double a[9], int row, int column) { return a[3 * row + column]; }

void swap_rows(double a[9], int r, int s) {
  for (int j = 0; j < 3; j++) {
    double t = at(a, r, j);
    at(a, r, j) = at(a, s, j);
    at(a, s, j) = t;
  }
}

// Reads K (f20-f28) or a vector from the guest registers as the guest's
// single-precision instructions take them.
void regs_in(int first, double* v, int count) {
  for (int k = 0; k < count; k++) v[k] = kt_single(kt_ctx.f[first + k]);
}
void regs_out(int first, const double* v, int count) {
  for (int k = 0; k < count; k++) kt_ctx.f[first + k] = v[k];
}

}  // namespace

// ---- the response matrix and the solve -------------------------------------------------

void point_response(uint32_t body, const double r[3], double k[9]) {
  const double u = one();
  double d[3];
  vec_load(body + k_body_ang_response, d);
  const double x = r[0], y = r[1], z = r[2];
  const double xx = mul(x, x), yy = mul(y, y), zz = mul(z, z);
  const double xy = mul(x, y), xz = mul(x, z), yz = mul(y, z);
  at(k, 0, 0) = add(add(u, mul(d[1], zz)), mul(d[2], yy));
  at(k, 1, 1) = add(add(u, mul(d[2], xx)), mul(d[0], zz));
  at(k, 2, 2) = add(add(u, mul(d[1], xx)), mul(d[0], yy));
  at(k, 0, 1) = at(k, 1, 0) = -mul(d[2], xy);
  at(k, 0, 2) = at(k, 2, 0) = -mul(d[1], xz);
  at(k, 1, 2) = at(k, 2, 1) = -mul(d[0], yz);
}

int lu_decompose3(double a[9], double* sign) {
  const double tiny = tolerance();
  const double u = one();
  *sign = u;
  // The largest magnitude of each row; its reciprocal scales the pivot
  // comparisons.
  double scale[3];
  for (int i = 0; i < 3; i++) {
    double big = std::fabs(at(a, i, 0));
    for (int j = 1; j < 3; j++) {
      if (std::fabs(at(a, i, j)) > big) big = std::fabs(at(a, i, j));
    }
    if (big <= tiny) return 0;
    scale[i] = big;
  }
  for (int i = 0; i < 3; i++) scale[i] = quo(u, scale[i]);

  // Column 0: the row with the largest scaled magnitude leads.
  const double s0 = mul(std::fabs(at(a, 0, 0)), scale[0]);
  const double s1 = mul(std::fabs(at(a, 1, 0)), scale[1]);
  const double s2 = mul(std::fabs(at(a, 2, 0)), scale[2]);
  if (s0 < s1 || s0 < s2) {
    int row = s1 > s2 ? 1 : 2;
    swap_rows(a, 0, row);
    scale[row] = scale[0];
    *sign = -*sign;
  }
  if (std::fabs(at(a, 0, 0)) <= tiny) return 0;
  const double inv = quo(u, at(a, 0, 0));
  at(a, 1, 0) = mul(at(a, 1, 0), inv);
  at(a, 2, 0) = mul(inv, at(a, 2, 0));
  at(a, 1, 1) = sub(at(a, 1, 1), mul(at(a, 1, 0), at(a, 0, 1)));
  at(a, 2, 1) = sub(at(a, 2, 1), mul(at(a, 2, 0), at(a, 0, 1)));

  // Column 1: a tie swaps.
  if (mul(std::fabs(at(a, 1, 1)), scale[1]) <= mul(std::fabs(at(a, 2, 1)), scale[2])) {
    swap_rows(a, 1, 2);
    *sign = -*sign;
    scale[2] = scale[1];
  }
  if (std::fabs(at(a, 1, 1)) <= tiny) return 0;
  at(a, 1, 2) = sub(at(a, 1, 2), mul(at(a, 1, 0), at(a, 0, 2)));
  at(a, 2, 1) = quo(at(a, 2, 1), at(a, 1, 1));
  at(a, 2, 2) =
      sub(at(a, 2, 2), add(mul(at(a, 0, 2), at(a, 2, 0)), mul(at(a, 1, 2), at(a, 2, 1))));
  return std::fabs(mul(at(a, 2, 2), scale[2])) > tiny ? 1 : 0;
}

int mtx_lu_decompose(double* sign) { return lu_decompose3(&kt_ctx.f[k_mtx_first_reg], sign); }

int push_between(uint32_t body, double k[9], const double present[3], const double wanted[3],
                 double push[3]) {
  double sign;
  if (!lu_decompose3(k, &sign)) {
    set_vec(push, zero());
    return 0;
  }
  const double tiny = tolerance();
  double d[3];
  for (int i = 0; i < 3; i++) d[i] = sub(wanted[i], present[i]);
  // Forward through the unit lower factor, skipping the leading zeros of
  // the right side; the right side keeps its own order whatever rows the
  // decomposition exchanged.
  const double y0 = d[0];
  double y1 = d[1];
  double y2 = d[2];
  if (std::fabs(d[0]) > tiny) {
    y1 = sub(d[1], mul(at(k, 1, 0), d[0]));
    y2 = sub(sub(d[2], mul(at(k, 2, 0), d[0])), mul(at(k, 2, 1), y1));
  } else if (std::fabs(d[1]) > tiny) {
    y2 = sub(d[2], mul(at(k, 2, 1), d[1]));
  }
  // Backward through the upper factor.
  const double z2 = quo(y2, at(k, 2, 2));
  const double z1 = quo(sub(y1, mul(at(k, 1, 2), z2)), at(k, 1, 1));
  const double z0 = quo(sub(sub(y0, mul(at(k, 0, 1), z1)), mul(at(k, 0, 2), z2)), at(k, 0, 0));
  const double mass = quo(one(), kt_rf32(body + k_body_inv_mass));
  push[0] = mul(z0, mass);
  push[1] = mul(z1, mass);
  push[2] = mul(z2, mass);
  return 1;
}

// ---- contact pushes ----------------------------------------------------------------------

// The point's velocity in the body's frame, the velocity turned through a
// copy of the body's rotation; the current matrix is left as the guest's
// save and restore leave it, rounded to single precision.
void body_point_velocity_own(double out[3], uint32_t body, const double r[3]) {
  double spin[3];
  vec_load(body + k_body_spin, spin);
  double turn[3];
  cross(spin, r, turn);
  double v[3];
  vec_load(body + k_body_velocity, v);
  double rot[k_mtx_rot_values];
  load_matrix<k_mtx_rot_values>(body + k_body_matrix, rot);
  double local[3];
  unapply_dir_by(rot, v, local);
  for (int i = 0; i < 3; i++) out[i] = add(turn[i], local[i]);
  mtx_round_single();
}

// Neither push touches the current matrix past the point velocity's
// rounding, which is all the guest's save and restore around them leave.
int body_contact_push(uint32_t body, const double n[3], const double r[3], double push[3]) {
  double vp[3];
  body_point_velocity_own(vp, body, r);
  double k[9];
  point_response(body, r, k);
  double rest[3];
  set_vec(rest, zero());
  double j0[3];
  (void)push_between(body, k, vp, rest, j0);
  const double jn = dot(j0, n);
  int pushed = 0;
  if (jn >= k_least_normal_float && std::isfinite(jn)) {
    const double e = std::fabs(kt_rf32(body + k_body_restitution));
    const double mu = std::fabs(kt_rf32(body + k_body_friction));
    double jt[3];
    for (int i = 0; i < 3; i++) jt[i] = sub(j0[i], mul(jn, n[i]));
    const double length = kt_single(std::sqrt(length_sq(jt)));
    double m = quo(length, add(mul(jn, e), jn));
    if (m > mu) m = mu;
    const double f = length > zero() ? quo(m, length) : zero();
    const double an = std::fabs(jn);
    const double normal = add(mul(an, e), an);
    for (int i = 0; i < 3; i++) push[i] = mul(add(n[i], mul(f, jt[i])), normal);
    pushed = 1;
  } else {
    set_vec(push, zero());
  }
  return pushed;
}

int body_contact_stop(uint32_t body, const double n[3], const double r[3], double push[3]) {
  double vp[3];
  body_point_velocity_own(vp, body, r);
  const double vn = dot(vp, n);
  double wanted[3];
  for (int i = 0; i < 3; i++) wanted[i] = sub(vp[i], mul(vn, n[i]));
  double k[9];
  point_response(body, r, k);
  return push_between(body, k, vp, wanted, push);
}

// ---- lift-out, box contact and rest -------------------------------------------------------

// The corners go through a copy of the matrix (the body's, or the current
// one), which leaves the current matrix as the guest's save and restore
// leave it: each value rounded to single precision.
uint32_t lift_out(uint32_t body, uint32_t plane, uint32_t box, int load, double* depth) {
  const uint32_t c = box_corner_count(kt_r32(box + k_box_count));
  double m[k_mtx_values];
  if (load) {
    load_matrix<k_mtx_values>(body + k_body_matrix, m);
  } else {
    for (int k = 0; k < k_mtx_values; k++) m[k] = kt_ctx.f[k_mtx_first_reg + k];
  }
  // The world corners go to a scratch block below the guest stack pointer,
  // room for the c corners that are walked: the transform walks those, not
  // the box's own count, so a count word above 32 cannot write past it.
  const uint32_t scratch =
      static_cast<uint32_t>((uint64_t{kt_ctx.r[1]} - k_lift_scratch_below -
                             uint64_t{k_box_corner_bytes} * (c - 1)) &
                            ~uint64_t{k_lift_scratch_align - 1});
  float world[k_box_most_corners][3];
  const uint64_t corner_bytes = k_box_corners + uint64_t{k_box_corner_bytes} * c;
  const bool scratch_in_ram = in_ram(scratch, corner_bytes);
  if (scratch_in_ram && in_ram(box, corner_bytes)) [[likely]] {
    corners_to_world_in_ram(m, box, scratch, c, world);
  } else {
    const mtx_saved saved = mtx_save();
    for (int k = 0; k < k_mtx_values; k++) kt_ctx.f[k_mtx_first_reg + k] = m[k];
    corners_to_world(box, scratch, c, world);
    mtx_restore(saved);
  }

  // The depths are taken on floats, each operation rounded as on the
  // doubles rounded to single; they are only compared, so a NaN among them
  // acts alike whatever its bits and plain float operations give the same
  // mask and depth. The corners are those just stored, read back only
  // where the scratch block is not plain RAM, whose reads need not give
  // back what was written.
  float n[3], p1[3], p2[3];
  load_vec_f(plane + k_plane_normal, n);
  load_vec_f(plane + k_plane_contact, p1);
  load_vec_f(plane + k_plane_surface, p2);
  if (!scratch_in_ram) {
    for (uint32_t i = 0; i < c; i++) load_vec_f(corner_at(scratch, i), world[i]);
  }
  const float z = static_cast<float>(zero());
  uint32_t mask = 0;
  float least = z;
  for (uint32_t i = 0; i < c; i++) {
    const float* p = world[i];
    const float d2 = (n[0] * (p[0] - p2[0]) + n[1] * (p[1] - p2[1])) + n[2] * (p[2] - p2[2]);
    const float d1 = (n[0] * (p[0] - p1[0]) + n[1] * (p[1] - p1[1])) + n[2] * (p[2] - p1[2]);
    if (d2 < least) least = d2;
    if (d1 < z) mask |= contact_bit(i);
  }
  *depth = std::fabs(least);
  double position[3];
  vec_load(body + k_body_position, position);
  for (int a = 0; a < 3; a++) position[a] = add(position[a], mul(*depth, double(n[a])));
  vec_store(body + k_body_position, position);
  mtx_round_single();
  return mask;
}

uint32_t body_box_lift_out(uint32_t body, uint32_t plane, uint32_t box, double* depth) {
  return lift_out(body, plane, box, 1, depth);
}

uint32_t body_box_lift_out_placed(uint32_t body, uint32_t plane, uint32_t box, double* depth) {
  return lift_out(body, plane, box, 0, depth);
}

void body_rest_if_still(uint32_t body, uint32_t, uint32_t box, uint32_t mask) {
  const uint32_t c = box_corner_count(kt_r32(box + k_box_count));
  int touching = 0;
  for (uint32_t i = 0; i < c; i++) touching += (mask & contact_bit(i)) != 0;
  if (touching < 3) return;
  double v[3], w[3];
  vec_load(body + k_body_velocity, v);
  vec_load(body + k_body_spin, w);
  const double speed = kt_rf32(k_rest_speed_k);
  const double spin = mul(one(), kt_rf32(k_rest_spin_k));
  if (length_sq(v) <= mul(speed, speed) && length_sq(w) <= mul(spin, spin)) {
    kt_w32(body + k_body_flags, kt_r32(body + k_body_flags) & ~k_body_awake);
  }
}

// The direction is turned through a copy of the body's rotation, and the
// current matrix is left as the guest's save and restore leave it, rounded
// to single precision.
int box_contact(uint32_t body, uint32_t direction, uint32_t box, uint32_t mask, double point[3]) {
  const uint32_t c = box_corner_count(kt_r32(box + k_box_count));
  double rot[k_mtx_rot_values];
  load_matrix<k_mtx_rot_values>(body + k_body_matrix, rot);
  double dl[3];
  vec_load(direction, dl);
  unapply_dir_by(rot, dl, dl);
  const double z = zero();
  double sum = z;
  double acc[3];
  set_vec(acc, z);
  int kept = 0;
  const bool box_in_ram = in_ram(box, k_box_corners + uint64_t{k_box_corner_bytes} * c);
  for (uint32_t j = 0; j < c; j++) {
    if (!(mask & contact_bit(j))) continue;
    double p[3];
    const uint32_t corner = corner_at(box, j);
    if (box_in_ram) [[likely]] {
      for (uint32_t a = 0; a < 3; a++) p[a] = kt_bits_float(kt_ram_r32(corner + 4 * a));
    } else {
      vec_load(corner, p);
    }
    const double t = dot(p, dl);
    if (!(t < z)) continue;
    kept++;
    sum = add(sum, t);
    for (int a = 0; a < 3; a++) acc[a] = add(acc[a], mul(t, p[a]));
  }
  int found = 0;
  if (kept) {
    const double inv = quo(one(), sum);
    for (int a = 0; a < 3; a++) point[a] = mul(acc[a], inv);
    found = 1;
  } else {
    set_vec(point, z);
  }
  mtx_round_single();
  return found;
}

void box_to_world(uint32_t box, uint32_t out) {
  corners_to_world(box, out, static_cast<int32_t>(kt_r32(box + k_box_count)));
}

// ---- wrappers by value ------------------------------------------------------------------

contact_mat body_point_response(uint32_t body, contact_vec r) {
  contact_mat k;
  point_response(body, r.v, k.k);
  return k;
}

int body_push_between(uint32_t body, contact_mat* k, contact_vec present, contact_vec wanted,
                      contact_vec* push) {
  return push_between(body, k->k, present.v, wanted.v, push->v);
}

// ---- adapters written by hand -----------------------------------------------------------

// r3 = body, r4 = a record whose +12 holds the point; K to f20-f28.
void body_point_response_abi() {
  double r[3];
  vec_load(kt_ctx.r[4] + k_response_record_point, r);
  double k[9];
  point_response(kt_ctx.r[3], r, k);
  regs_out(k_mtx_first_reg, k, 9);
}

// K in f20-f28 (its LU factors back there), present velocity f1-f3, wanted
// f4-f6; the push to f1-f3.
void body_push_between_abi() {
  double k[9], a[3], b[3], push[3];
  regs_in(k_mtx_first_reg, k, 9);
  regs_in(1, a, 3);
  regs_in(4, b, 3);
  (void)push_between(kt_ctx.r[3], k, a, b, push);
  regs_out(k_mtx_first_reg, k, 9);
  regs_out(1, push, 3);
}

namespace {

// r3 = body, f1-f3 = normal, f4-f6 = point; the push to f1-f3.
void contact_abi(int (*routine)(uint32_t, const double*, const double*, double*)) {
  double n[3], r[3], push[3];
  regs_in(1, n, 3);
  regs_in(4, r, 3);
  (void)routine(kt_ctx.r[3], n, r, push);
  regs_out(1, push, 3);
}

// r3 = body, r4 = plane block, r5 = box; the mask to r3, the depth to f1.
void lift_out_abi(int load) {
  double depth;
  kt_ctx.r[3] = lift_out(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5], load, &depth);
  kt_ctx.f[1] = depth;
}

}  // namespace

void body_contact_push_abi() { contact_abi(body_contact_push); }
void body_contact_stop_abi() { contact_abi(body_contact_stop); }
void body_box_lift_out_abi() { lift_out_abi(1); }
void body_box_lift_out_placed_abi() { lift_out_abi(0); }

// r3 = body, r4 = direction address, r5 = box, r6 = mask; the guest entry
// hands no result back in registers.
void box_contact_abi() {
  double point[3];
  (void)box_contact(kt_ctx.r[3], kt_ctx.r[4], kt_ctx.r[5], kt_ctx.r[6], point);
}

// The matrix in f20-f28 decomposed in place.
void mat3_lu_decompose_abi() {
  double sign;
  (void)mtx_lu_decompose(&sign);
}

CARS_CONTACT_ROUTINES(KT_ROUTINE_FORMS)
