// Curved ground patches and the polygon at a point.
//
// Rounding: each helper below is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// difference, product and sum is rounded in the order written. The build
// keeps multiplies and adds apart (no fused multiply-add).
#include "game/cars/ground_patch.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "game/system/fprf.h"
#include "game/system/system_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

inline double image_zero() { return kt_rf32(k_image_zero); }
inline double image_one() { return kt_rf32(k_image_one); }
inline double image_half() { return kt_rf32(k_image_half); }

// The x and z of a quad's four corners as floats, straight from RAM where
// the eight words lie whole there.
void quad_corners_xz(uint32_t quad, float cx[4], float cz[4]) {
  if (quad <= k_ram_size - 8 * 4) [[likely]] {
    uint32_t w[8];
    std::memcpy(w, kt_ram_base + quad, sizeof w);
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; k++) {
      cx[k] = kt_bits_float(__builtin_bswap32(w[quad_corner_x(k) / 4]));
      cz[k] = kt_bits_float(__builtin_bswap32(w[quad_corner_z(k) / 4]));
    }
    return;
  }
  for (uint32_t k = 0; k < 4; k++) {
    cx[k] = static_cast<float>(kt_rf32(quad + quad_corner_x(k)));
    cz[k] = static_cast<float>(kt_rf32(quad + quad_corner_z(k)));
  }
}

bool is_single(double v) { return double(static_cast<float>(v)) == v; }

inline double cx(const ground_corners& c, int k) { return c.c[k][k_cx]; }
inline double cy(const ground_corners& c, int k) { return c.c[k][k_cy]; }
inline double cz(const ground_corners& c, int k) { return c.c[k][k_cz]; }

// v clamped to [lo, hi] as the location does it: lo unless v >= lo (NaN
// too), hi when v - hi >= lo.
inline double clamp_param(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  if (sub(v, hi) >= lo) return hi;
  return v;
}

// The register image of an integer conversion: the integer in the low word
// and the guest's fill above it.
inline double converted_word(int32_t v) {
  return std::bit_cast<double>(uint64_t{0xFFF80000} << 32 | uint32_t(v));
}

// FPRF's condition code (FPCC) as a comparison leaves it; the class bit kept.
inline void set_fpcc(uint32_t bits) {
  constexpr uint32_t k_fpcc_mask = 0xF000;
  kt_ctx.fpscr = (kt_ctx.fpscr & ~k_fpcc_mask) | bits << 12;
}

void round_regs(int first, int count) {
  for (int k = 0; k < count; k++) kt_ctx.f[first + k] = kt_single(kt_ctx.f[first + k]);
}

// The guest's corner registers f20-f31 as corners (c0 in f20-f22 ...).
constexpr int k_corner_first_reg = 20;
void corners_from_regs(ground_corners* c) {
  for (int k = 0; k < 4; k++) {
    for (int a = 0; a < 3; a++) c->c[k][a] = kt_single(kt_ctx.f[k_corner_first_reg + 3 * k + a]);
  }
}

// Newton steps the cubic solve allows.
constexpr int32_t k_newton_steps = 5;

// The guest frames the two "_body" entries pop.
constexpr uint32_t k_tangent_frame_bytes = 32;
constexpr uint32_t k_tangent_saved_pair = 0;     // f24, f25 as singles
constexpr uint32_t k_tangent_saved_quad = 16;    // f20-f23 as singles
constexpr uint32_t k_patch_frame_bytes = 32;     // f12-f19 as singles
constexpr uint32_t k_patch_r29_below = 112;

}  // namespace

// ---- location ---------------------------------------------------------------------------

void quad_locate(const ground_corners& c, double x, double z, double* s_out, double* t_out) {
  const double h = image_half();
  const double o = image_one();
  *s_out = h;
  *t_out = h;

  const double a = -sub(mul(sub(cz(c, 2), cz(c, 1)), sub(cx(c, 3), cx(c, 0))),
                        mul(sub(cx(c, 2), cx(c, 1)), sub(cz(c, 3), cz(c, 0))));
  const double b =
      sub(add(mul(sub(cx(c, 1), x), sub(cz(c, 3), cz(c, 0))),
              mul(sub(cx(c, 2), cx(c, 1)), sub(cz(c, 0), z))),
          add(mul(sub(cx(c, 3), cx(c, 0)), sub(cz(c, 1), z)),
              mul(sub(cz(c, 2), cz(c, 1)), sub(cx(c, 0), x))));
  const double cc = sub(mul(sub(cz(c, 0), z), sub(cx(c, 1), x)),
                        mul(sub(cx(c, 0), x), sub(cz(c, 1), z)));

  double t;
  if (std::fabs(a) > kt_rf32(k_patch_quadratic_min_k)) {
    const double disc = sub(mul(b, b), mul(mul(4.0, a), cc));
    const double e = disc < 0 ? 0.0 : root(disc);
    const double two_a = mul(2.0, a);
    const double root1 = b > 0 ? quo(sub(-b, e), two_a) : quo(sub(e, b), two_a);
    const double root2 = quo(cc, mul(a, root1));
    t = std::fabs(sub(root2, h)) > std::fabs(sub(root1, h)) ? root1 : root2;
    if (t < kt_rf32(k_patch_root_low_k) || t > kt_rf32(k_patch_root_high_k)) return;
  } else {
    if (b == 0) return;
    t = quo(-cc, b);
    if (!(t > kt_rf32(k_patch_linear_low_k) && t < kt_rf32(k_patch_linear_high_k))) return;
  }
  const double lo = sub(o, o);
  t = clamp_param(t, lo, o);

  const double ex = add(sub(cx(c, 1), cx(c, 0)),
                        mul(t, sub(sub(cx(c, 2), cx(c, 3)), sub(cx(c, 1), cx(c, 0)))));
  const double ez = add(sub(cz(c, 1), cz(c, 0)),
                        mul(t, sub(sub(cz(c, 2), cz(c, 3)), sub(cz(c, 1), cz(c, 0)))));
  double k, s;
  if (std::fabs(ex) > std::fabs(ez)) {
    k = add(mul(sub(cx(c, 0), cx(c, 3)), t), sub(x, cx(c, 0)));
    s = k == 0 ? k : quo(k, ex);
  } else {
    k = add(mul(sub(cz(c, 0), cz(c, 3)), t), sub(z, cz(c, 0)));
    s = k == 0 ? k : quo(k, ez);
  }
  *s_out = clamp_param(s, lo, o);
  *t_out = t;
}

// ---- edge tangents and cubics -----------------------------------------------------------

namespace {

// The tangent at a corner of normal n (guest address) along (dx, dz), L2
// the squared tangent length; its scale factor and |V|^2 to the caller.
void corner_tangent(uint32_t n, double dx, double dz, double length2, double out[3], double* k_out,
                    double* v2_out, double normal[3]) {
  const double nx = kt_rf32(n + k_patch_normal_x);
  const double ny = kt_rf32(n + k_patch_normal_y);
  const double nz = kt_rf32(n + k_patch_normal_z);
  if (normal) {
    normal[0] = nx;
    normal[1] = ny;
    normal[2] = nz;
  }
  // In float arithmetic first (the same roundings as the double form, see
  // cubic_solve_float); a NaN anywhere sends it to the double form.
  {
    const float fx = float(dx), fz = float(dz);
    const float fnx = float(nx), fny = float(ny), fnz = float(nz);
    const float v[3] = {fny * fx, -(fnx * fx + fnz * fz), fny * fz};
    const float v2 = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
    const float k = v2 > 0 ? std::sqrt(float(length2) / v2) : std::sqrt(std::fabs(v2));
    const float o[3] = {k * v[0], k * v[1], k * v[2]};
    if (o[0] == o[0] && o[1] == o[1] && o[2] == o[2] && k == k && v2 == v2) {
      for (int a = 0; a < 3; a++) out[a] = o[a];
      *k_out = k;
      *v2_out = v2;
      return;
    }
  }
  const double v[3] = {mul(ny, dx), -add(mul(nx, dx), mul(nz, dz)), mul(ny, dz)};
  const double v2 = add(add(mul(v[0], v[0]), mul(v[1], v[1])), mul(v[2], v[2]));
  const double k = v2 > 0 ? root(quo(length2, v2)) : root(std::fabs(v2));
  for (int a = 0; a < 3; a++) out[a] = mul(k, v[a]);
  *k_out = k;
  *v2_out = v2;
}

}  // namespace

void edge_tangents(double out[6], double xa, double za, double xb, double zb, uint32_t na,
                   uint32_t nb, tangent_trace* trace) {
  const double dx = sub(xb, xa);
  const double dz = sub(zb, za);
  const double tf = kt_rf32(k_patch_tangent_k);
  const double length2 = mul(mul(add(mul(dx, dx), mul(dz, dz)), tf), tf);
  double ka, kb, va2, vb2, nbv[3];
  corner_tangent(na, dx, dz, length2, out, &ka, &va2, nullptr);
  corner_tangent(nb, dx, dz, length2, out + 3, &kb, &vb2, nbv);
  if (trace) {
    for (int a = 0; a < 3; a++) trace->nb[a] = nbv[a];
    trace->dx = dx;
    trace->dz = dz;
    trace->ka = ka;
    trace->kb = kb;
    trace->length2 = length2;
    trace->vb2 = vb2;
  }
}

edge_tangent_pair ground_edge_tangents(double xa, double za, double xb, double zb, uint32_t na,
                                       uint32_t nb) {
  double out[6];
  edge_tangents(out, xa, za, xb, zb, na, nb, nullptr);
  edge_tangent_pair pair;
  for (int a = 0; a < 3; a++) {
    pair.ta[a] = out[a];
    pair.tb[a] = out[3 + a];
  }
  return pair;
}

namespace {

edge_cubic_coeffs cubic_of(double dx, double dz, double ax, double az, double bx, double bz) {
  const bool use_x = std::fabs(dz) < std::fabs(dx);
  const double d = use_x ? dx : dz;
  const double ta = use_x ? ax : az;
  const double tb = use_x ? bx : bz;
  const double w = quo(1.0, d);
  edge_cubic_coeffs k;
  k.p = sub(mul(add(ta, tb), w), 2.0);
  k.q = -sub(mul(add(tb, mul(2.0, ta)), w), 3.0);
  k.r = mul(w, ta);
  return k;
}

}  // namespace

edge_cubic_coeffs ground_edge_cubic(double xa, double za, double xb, double zb, const double ta[3],
                                    const double tb[3]) {
  return cubic_of(sub(xb, xa), sub(zb, za), ta[0], ta[2], tb[0], tb[2]);
}

// ---- the cubic solve --------------------------------------------------------------------

namespace {

// The solve in float arithmetic. Each float operation rounds its exact
// result once to single precision, as the double form's rounding of its
// double result does (a double holds more than twice a float's bits, so the
// two roundings agree), so both forms give the same values, except for the
// payload and sign of a NaN. Answers false, for the exact form to redo the
// work, when a NaN arises anywhere it could reach the result or the trace.
bool cubic_solve_float(const edge_cubic_coeffs& k, double target, cubic_trace& tr, double* out) {
  const float p = float(k.p), q = float(k.q), r = float(k.r), g = float(target);
  const float m = q / -(3.0f * p);
  if (m != m) return false;
  tr.turning = m;
  if (!(m > 0.0f && m < 1.0f)) {
    *out = target;
    return true;
  }
  tr.inside = true;
  tr.steps_left = k_newton_steps;
  const float at_m = ((p * m + q) * m + r) * m - g;
  if (at_m != at_m) return false;
  tr.last_step = at_m;
  if (at_m == 0) {
    *out = m;
    return true;
  }
  tr.iterated = true;
  float u = g;
  while (tr.steps_left > 0) {
    tr.steps_left--;
    const float pu_q = p * u + q;
    const float num = (pu_q * u + r) * u - g;
    const float den = (pu_q * 3.0f - q) * u + r;
    const float step = num / den;
    if (step != step) return false;
    tr.last_step = step;
    if (step == 0) break;
    u = u - step;
  }
  if (u != u) return false;
  *out = u;
  return true;
}

}  // namespace

double cubic_solve(const edge_cubic_coeffs& k, double target, cubic_trace* trace) {
  cubic_trace local;
  cubic_trace& tr = trace ? *trace : local;
  tr = cubic_trace{};
  double fast = 0;
  if (cubic_solve_float(k, target, tr, &fast)) return fast;
  tr = cubic_trace{};
  const double m = quo(k.q, -mul(3.0, k.p));
  tr.turning = m;
  if (!(m > 0.0 && m < 1.0)) return target;
  tr.inside = true;
  tr.steps_left = k_newton_steps;
  const double at_m = sub(mul(add(mul(add(mul(k.p, m), k.q), m), k.r), m), target);
  tr.last_step = at_m;
  if (at_m == 0) return m;
  tr.iterated = true;
  double u = target;
  while (tr.steps_left > 0) {
    tr.steps_left--;
    const double pu_q = add(mul(k.p, u), k.q);
    const double num = sub(mul(add(mul(pu_q, u), k.r), u), target);
    const double den = add(mul(sub(mul(pu_q, 3.0), k.q), u), k.r);
    const double step = quo(num, den);
    tr.last_step = step;
    if (step == 0) break;
    u = sub(u, step);
  }
  return u;
}

double ground_cubic_solve(double p, double q, double r, double target) {
  return cubic_solve(edge_cubic_coeffs{p, q, r}, target, nullptr);
}

double edge_param(const double a[3], const double b[3], uint32_t na, uint32_t nb, double target,
                  bool* turning) {
  double tg[6];
  edge_tangents(tg, a[k_cx], a[k_cz], b[k_cx], b[k_cz], na, nb, nullptr);
  const edge_cubic_coeffs k =
      cubic_of(sub(b[k_cx], a[k_cx]), sub(b[k_cz], a[k_cz]), tg[0], tg[2], tg[3], tg[5]);
  cubic_trace tr;
  const double u = cubic_solve(k, target, &tr);
  if (tr.iterated && turning) *turning = true;
  return u;
}

// ---- the patch height -------------------------------------------------------------------

namespace {

// An edge's tangents (Ta at its start, Tb at its end) and its cubic.
struct patch_edge {
  double t[6];
  edge_cubic_coeffs k;
};

void patch_edge_of(const ground_corners& c, int from, int to, uint32_t patch, patch_edge* e) {
  edge_tangents(e->t, cx(c, from), cz(c, from), cx(c, to), cz(c, to), patch + patch_normal(from),
                patch + patch_normal(to), nullptr);
  e->k = cubic_of(sub(cx(c, to), cx(c, from)), sub(cz(c, to), cz(c, from)), e->t[0], e->t[2],
                  e->t[3], e->t[5]);
}

// The Hermite weights of w: h00, h01, h10, h11.
void hermite(double w, double h[4]) {
  const double w2 = mul(w, w);
  const double lead = mul(sub(mul(sub(mul(2.0, w), 2.0), w), w), w);  // 2w^3 - 3w^2
  h[1] = -lead;
  h[0] = add(lead, 1.0);
  const double w2w = sub(w2, w);
  h[3] = mul(w, w2w);
  h[2] = sub(h[3], w2w);
}

constexpr int k_ty = 1;  // the y of a tangent (Ta at +0, Tb at +3)

}  // namespace

double ground_patch(const ground_corners& c, uint32_t patch, double s, double t,
                    patch_trace* trace) {
  patch_trace local;
  patch_trace& tr = trace ? *trace : local;
  tr = patch_trace{};

  patch_edge e01, e32, e03, e12;
  patch_edge_of(c, 0, 1, patch, &e01);
  patch_edge_of(c, 3, 2, patch, &e32);
  patch_edge_of(c, 0, 3, patch, &e03);
  patch_edge_of(c, 1, 2, patch, &e12);

  const double ua = cubic_solve(e01.k, s, &tr.cubic[0]);
  double u = ua;
  if (cx(c, 2) != cx(c, 3) || cz(c, 2) != cz(c, 3)) {
    tr.has_e32 = true;
    const double ub = cubic_solve(e32.k, s, &tr.cubic[1]);
    u = add(mul(sub(1.0, t), ua), mul(t, ub));
  }
  const double va = cubic_solve(e03.k, t, &tr.cubic[2]);
  const double vb = cubic_solve(e12.k, t, &tr.cubic[3]);
  tr.last_cubic = 3;
  const double v = add(mul(sub(1.0, s), va), mul(s, vb));
  tr.u = u;
  tr.v = v;

  double hu[4], hv[4];
  hermite(u, hu);
  hermite(v, hv);
  for (int i = 0; i < 4; i++) {
    tr.wu[i] = hu[i];
    tr.wv[i] = hv[i];
  }
  enum { h00, h01, h10, h11 };

  // The eight slopes in the sum's order.
  const double slope[8] = {e03.t[k_ty], e12.t[k_ty], e12.t[3 + k_ty], e03.t[3 + k_ty],
                           e01.t[k_ty], e01.t[3 + k_ty], e32.t[3 + k_ty], e32.t[k_ty]};
  for (int i = 0; i < 8; i++) tr.slope[i] = slope[i];
  for (const cubic_trace& ct : tr.cubic) tr.iterated |= ct.iterated;

  double height = mul(mul(hu[h00], hv[h00]), cy(c, 0));
  height = add(height, mul(mul(hu[h01], hv[h00]), cy(c, 1)));
  height = add(height, mul(mul(hu[h01], hv[h01]), cy(c, 2)));
  height = add(height, mul(mul(hu[h00], hv[h01]), cy(c, 3)));
  height = add(height, mul(mul(hv[h10], hu[h00]), slope[0]));
  height = add(height, mul(mul(hv[h10], hu[h01]), slope[1]));
  height = add(height, mul(mul(hv[h11], hu[h01]), slope[2]));
  height = add(height, mul(mul(hv[h11], hu[h00]), slope[3]));
  height = add(height, mul(mul(hu[h10], hv[h00]), slope[4]));
  height = add(height, mul(mul(hu[h11], hv[h00]), slope[5]));
  height = add(height, mul(mul(hu[h11], hv[h01]), slope[6]));
  height = add(height, mul(mul(hu[h10], hv[h01]), slope[7]));
  return height;
}

double ground_patch_at(const ground_corners* c, uint32_t patch, double s, double t) {
  const ground_corners copy = *c;
  return ground_patch(copy, patch, s, t, nullptr);
}

// ---- the polygon at a point -------------------------------------------------------------

void ground_spot_at(ground_spot* result, double x, double y, double z, spot_trace* trace) {
  static kt_log_repeat past_ram;
  *result = ground_spot{};
  const uint32_t cell = uint32_t(ground_grid_cell(float(x), float(z)));
  const uint32_t list_index = kt_r16(kt_r32(k_ground_cell_table_word) + 2 * cell);
  const uint64_t list = uint64_t{kt_r32(k_ground_lists_word)} + 4 * uint64_t{list_index};
  if (trace) {
    trace->list_index = list_index;
    trace->last_entry_address = uint32_t(list);
    trace->found = false;
  }
  if (list + 4 > k_ram_size) {
    if (kt_log_repeat_take(&past_ram, "[ground] polygon list past guest RAM")) {
      kt_log_write("[ground] polygon list %u at 0x%llx lies past guest RAM\n", list_index,
                   static_cast<unsigned long long>(list));
    }
    return;
  }
  uint64_t count = kt_r32(uint32_t(list));
  // The walk stops at the end of guest RAM whatever the count says.
  const uint64_t room = (k_ram_size - (list + 4)) / 4;
  if (count > room) {
    if (kt_log_repeat_take(&past_ram, "[ground] polygon list past guest RAM")) {
      kt_log_write("[ground] polygon list %u counts %llu entries past guest RAM\n", list_index,
                   static_cast<unsigned long long>(count));
    }
    count = room;
  }

  const uint32_t quads = kt_r32(k_ground_quads_word);
  double best = kt_rf32(k_ground_best_height_k);
  int32_t chosen = -1;
  uint32_t flag_half = 0;
  // A point of single x and z takes the inside test on floats, unless the
  // search's leftovers are noted, which the test on doubles does.
  const bool singles = !ground_search_left_on() && is_single(x) && is_single(z);
  const float zero = static_cast<float>(image_zero());
  for (uint64_t i = 0; i < count; i++) {
    const uint32_t at = uint32_t(list + 4 + 4 * i);
    const uint32_t entry = kt_r32(at);
    if (trace) trace->last_entry_address = at;
    const uint32_t polygon = entry & k_ground_entry_polygon;
    const uint32_t quad = quads + k_quad_bytes * polygon;
    const bool three_sided = (entry & k_ground_entry_three_sided) != 0;
    float cx[4], cz[4];
    quad_corners_xz(quad, cx, cz);
    if (singles) {
      if (!ground_inside_singles(cx, cz, float(x), float(z), three_sided, zero)) continue;
    } else {
      ground_corners c{};
      for (uint32_t k = 0; k < 4; k++) {
        c.c[k][k_cx] = cx[k];
        c.c[k][k_cz] = cz[k];
      }
      if (!ground_inside(c, x, z, three_sided)) continue;
    }
    const double reference = kt_rf32(quad + k_quad_reference_y);
    if (entry & k_ground_entry_take_at_once) {
      chosen = int32_t(polygon);
      flag_half = entry >> k_ground_entry_flag_shift;
      break;
    }
    const double d = std::fabs(sub(reference, y));
    if (d < best) {
      chosen = int32_t(polygon);
      flag_half = entry >> k_ground_entry_flag_shift;
      best = d;
    }
  }
  if (chosen < 0) return;
  const uint32_t attribute = kt_r8(kt_r32(k_ground_attributes_word) + uint32_t(chosen));
  result->polygon = chosen;
  result->flag_half = flag_half;
  result->kind_mask =
      (attribute & k_ground_attribute_no_kind) ? 0 : 1u << (attribute & k_ground_kind_bits);
  if (trace) trace->found = true;
}

int32_t ground_polygon_at(double x, double y, double z, uint32_t* flag_half, uint32_t* kind_mask) {
  ground_spot spot;
  ground_spot_at(&spot, x, y, z, nullptr);
  *flag_half = spot.flag_half;
  *kind_mask = spot.kind_mask;
  return spot.polygon;
}

// ---- adapters written by hand -----------------------------------------------------------

namespace {

// f1 = xa, f3 = za, f4 = xb, f6 = zb, r3 = na, r4 = nb; Ta to f1-f3, Tb to
// f4-f6, the tangent routine's return word to r3.
void tangents_abi(tangent_trace* trace) {
  double out[6];
  edge_tangents(out, kt_single(kt_ctx.f[1]), kt_single(kt_ctx.f[3]), kt_single(kt_ctx.f[4]),
                kt_single(kt_ctx.f[6]), kt_ctx.r[3], kt_ctx.r[4], trace);
  for (int a = 0; a < 6; a++) kt_ctx.f[1 + a] = out[a];
  kt_ctx.r[3] = k_patch_tangent_return;
  round_regs(20, 6);
}

// ground_patch's registers: corners f20-f31, r30 = patch record, f1 = s,
// f2 = t; the height to f2, the weights to f0 and f4-f11 (U, then h00..h11
// of U and of V), the slopes over the corners' x and z registers.
void patch_abi(patch_trace* tr) {
  ground_corners c;
  corners_from_regs(&c);
  const uint32_t patch = kt_ctx.r[30];
  const double height =
      ground_patch(c, patch, kt_single(kt_ctx.f[1]), kt_single(kt_ctx.f[2]), tr);
  kt_ctx.f[2] = height;
  kt_ctx.f[0] = tr->u;
  for (int i = 0; i < 4; i++) {
    kt_ctx.f[4 + i] = tr->wu[i];
    kt_ctx.f[8 + i] = tr->wv[i];
  }
  for (int i = 0; i < 8; i++) kt_ctx.f[k_patch_slope_reg[i]] = tr->slope[i];
  const cubic_trace& last = tr->cubic[tr->last_cubic];
  kt_ctx.r[2] = k_patch_r2_base;
  kt_ctx.r[3] = last.inside ? uint32_t(last.steps_left) : k_patch_tangent_return;
  kt_ctx.r[4] = patch + 2 * k_patch_normal_bytes;
  if (tr->iterated) {
    kt_ctx.xer |= k_xer_ca;
  } else {
    kt_ctx.xer &= ~k_xer_ca;
  }
  round_regs(12, 2);
  sc_fprf(height);
}

}  // namespace

void edge_tangents_abi() {
  tangent_trace trace;
  tangents_abi(&trace);
}

// The tangents, then the epilogue of the guest caller: its frame at r1
// holds f24, f25 (singles at +0, +4) and f20-f23 (singles at +16).
void edge_tangents_body_abi() {
  tangent_trace tr;
  tangents_abi(&tr);
  const double inter[9] = {tr.nb[0], tr.nb[1], tr.nb[2], tr.dx,     tr.dz,
                           tr.ka,    tr.kb,    tr.length2, tr.vb2};
  for (int i = 0; i < 9; i++) kt_ctx.f[7 + i] = inter[i];
  sc_fprf(kt_ctx.f[6]);
  const uint32_t sp = kt_ctx.r[1];
  kt_ctx.f[24] = kt_rf32(sp + k_tangent_saved_pair);
  kt_ctx.f[25] = kt_rf32(sp + k_tangent_saved_pair + 4);
  for (int i = 0; i < 4; i++) kt_ctx.f[20 + i] = kt_rf32(sp + k_tangent_saved_quad + 4 * i);
  kt_ctx.r[1] = sp + k_tangent_frame_bytes;
  kt_ctx.r[0] = kt_ctx.lr;
}

// f1 = xa, f3 = za, f4 = xb, f6 = zb, f7 = Ta.x, f9 = Ta.z, f10 = Tb.x,
// f0 = Tb.z; p, q, r to f2, f3, f4.
void edge_cubic_abi() {
  const double dx = sub(kt_single(kt_ctx.f[4]), kt_single(kt_ctx.f[1]));
  const double dz = sub(kt_single(kt_ctx.f[6]), kt_single(kt_ctx.f[3]));
  const edge_cubic_coeffs k = cubic_of(dx, dz, kt_single(kt_ctx.f[7]), kt_single(kt_ctx.f[9]),
                                       kt_single(kt_ctx.f[10]), kt_single(kt_ctx.f[0]));
  kt_ctx.f[2] = k.p;
  kt_ctx.f[3] = k.q;
  kt_ctx.f[4] = k.r;
}

// f1 = target, f2 = p, f3 = q, f4 = r; u to f1. Condition field 0 holds
// the turning point against 0 and field 1 against 1 (when it was compared);
// FPRF the last comparison's code, or the last step's class when Newton ran.
void cubic_solve_abi() {
  const edge_cubic_coeffs k{kt_single(kt_ctx.f[2]), kt_single(kt_ctx.f[3]),
                            kt_single(kt_ctx.f[4])};
  cubic_trace tr;
  kt_ctx.f[1] = cubic_solve(k, kt_single(kt_ctx.f[1]), &tr);
  const uint32_t low = fcmp_bits(tr.turning, 0.0);
  kt_set_crf_bits(0, low);
  if (!(low & k_cr_gt)) {
    set_fpcc(low);
    return;
  }
  const uint32_t high = fcmp_bits(tr.turning, 1.0);
  kt_set_crf_bits(1, high);
  if (!(high & k_cr_lt)) {
    set_fpcc(high);
    return;
  }
  kt_ctx.r[3] = uint32_t(tr.steps_left);
  if (tr.iterated) {
    sc_fprf(tr.last_step);
  } else {
    set_fpcc(k_cr_eq);
  }
}

void ground_patch_abi() {
  patch_trace tr;
  patch_abi(&tr);
}

// The patch height, then the epilogue of the guest caller: f12-f19 from the
// singles at r1.
void ground_patch_body_abi() {
  patch_trace tr;
  patch_abi(&tr);
  kt_ctx.f[1] = tr.wv[0];
  kt_ctx.f[3] = tr.wv[1];
  const uint32_t sp = kt_ctx.r[1];
  kt_ctx.r[29] = sp - k_patch_r29_below;
  for (int i = 0; i < 8; i++) kt_ctx.f[12 + i] = kt_rf32(sp + 4 * i);
  kt_ctx.r[1] = sp + k_patch_frame_bytes;
  kt_ctx.r[0] = kt_ctx.lr;
}

// f1 = x, f2 = y, f3 = z; the polygon to r3 and r10, the kind mask to r5,
// the flag half to r6.
void ground_polygon_at_abi() {
  const double x = kt_single(kt_ctx.f[1]);
  const double y = kt_single(kt_ctx.f[2]);
  const double z = kt_single(kt_ctx.f[3]);
  ground_spot spot;
  spot_trace tr;
  ground_spot_at(&spot, x, y, z, &tr);
  const bool found = tr.found;
  kt_ctx.r[3] = found ? uint32_t(spot.polygon) : 4 * tr.list_index;
  kt_ctx.r[5] = spot.kind_mask;
  kt_ctx.r[6] = spot.flag_half;
  kt_ctx.r[10] = uint32_t(spot.polygon);
  kt_ctx.r[2] = found ? 1 : k_patch_r2_base;
  if (!found) {
    kt_ctx.r[4] = kt_r32(k_ground_cell_table_word);
  } else if (spot.kind_mask == 2) {
    kt_ctx.r[4] = uint32_t(spot.polygon);
  } else {
    kt_ctx.r[4] = kt_r32(k_ground_attributes_word);
  }
  kt_ctx.r[7] = tr.last_entry_address;
  kt_ctx.f[0] = converted_word(ground_round(z));
  round_regs(20, 12);
}

CARS_PATCH_ROUTINES(KT_ROUTINE_FORMS)
