// The ground search: one cell's polygon list walked for the polygons whose
// outline holds (x, z), each one's height under the point (planar, bilinear
// or curved), and the one nearest the point's own height kept. Every
// difference, product, quotient and sum is rounded to single precision as
// it is formed.
#include <cmath>
#include <cstring>

#include "game/cars/ground.h"
#include "game/cars/ground_patch.h"
#include "game/system/fprf.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"

namespace {

inline double sgl(double v) { return kt_single(v); }

// The constant pool's zero, one and one half.
inline double zero_k() { return kt_rf32(k_image_zero); }
inline double one_k() { return kt_rf32(k_image_one); }

// ---- the leftover notes ------------------------------------------------------------------

ground_search_left_record g_left = {0, 0, 0, -1, 0, {}};

// Whether the curved heights are charged as the guest search's calls of
// the patch routine (inside the guest-facing adapters only).
bool g_charge_patches = false;

inline void note(int i, double value) {
  if (g_left.enabled) [[unlikely]] ground_search_left_note(i, value);
}
// The FPRF class code (5 bits) of a single-precision result.
inline void note_class_of(double v) {
  if (g_left.enabled) [[unlikely]] g_left.fpclass = int32_t(fprf_class(v, false) >> 12);
}
// The condition code of an unordered comparison of a with b, with the C bit
// of the class the comparison finds left over.
int32_t compare_code(double a, double b, int32_t kept) {
  int32_t code = a < b ? 8 : a > b ? 4 : a == b ? 2 : 1;
  return code | (kept & 0x10);
}

// ---- corners -----------------------------------------------------------------------------

void read_corners(uint32_t quad, ground_corners* c) {
  if (quad < k_ram_size - k_quad_reference) [[likely]] {
    // The 48 bytes of corners and heights straight from RAM.
    uint32_t w[k_quad_reference / 4];
    std::memcpy(w, kt_ram_base + quad, sizeof w);
    for (uint32_t k = 0; k < 4; k++) {
      c->c[k][k_cx] = kt_bits_float(__builtin_bswap32(w[quad_corner_x(k) / 4]));
      c->c[k][k_cz] = kt_bits_float(__builtin_bswap32(w[quad_corner_z(k) / 4]));
      c->c[k][k_cy] = kt_bits_float(__builtin_bswap32(w[quad_height(k) / 4]));
    }
    return;
  }
  for (uint32_t k = 0; k < 4; k++) {
    c->c[k][k_cx] = kt_rf32(quad + quad_corner_x(k));
    c->c[k][k_cz] = kt_rf32(quad + quad_corner_z(k));
    c->c[k][k_cy] = kt_rf32(quad + quad_height(k));
  }
}

// The end of what a list may hold: the list words are read only inside
// guest RAM. A count that runs past it is cut there (logged once).
uint32_t bounded_count(uint64_t list, uint32_t count) {
  const uint64_t room = list + 4 <= k_ram_size ? (k_ram_size - (list + 4)) / 4 : 0;
  if (count <= room) return count;
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("ground search: list at 0x%llx counts %u entries past the end of RAM; cut to %llu\n",
                 static_cast<unsigned long long>(list), count,
                 static_cast<unsigned long long>(room));
  }
  return uint32_t(room);
}

// The height of an inside polygon in the search's mode.
double polygon_height(const ground_corners& c, uint32_t entry, uint32_t polygon, double x,
                      double z, int mode) {
  if (mode & k_ground_mode_planar) {
    if (entry & k_ground_entry_split) return split_height(c, x, z);
    return plane_height(c, c.c[1], c.c[2], x, z);
  }
  if (mode & k_ground_mode_bilinear) {
    if (g_left.enabled) g_left.bilinear = 1;
    if (entry & k_ground_entry_split) return bilinear_height(c, x, z);
    return plane_height(c, c.c[1], c.c[2], x, z);
  }
  const uint32_t patch = kt_r32(k_ground_patches_word) + k_patch_record_bytes * polygon;
  if (g_charge_patches) [[unlikely]] {
    const ground_corners* corners = &c;
    return kt_dcall(k_fn_ground_patch, [=] { return patch_height(*corners, patch, x, z); });
  }
  return patch_height(c, patch, x, z);
}

// The search proper; *last gets the corners of the last polygon examined
// (left as given when the list is empty).
int32_t search(uint32_t list_index, double x, double y, double z, int mode, double* height,
               uint32_t* entry_flags, ground_corners* last) {
  const uint64_t list = uint64_t(kt_r32(k_ground_lists_word)) + 4 * uint64_t(list_index);
  double best = kt_rf32(k_ground_best_height_k);
  int32_t chosen = -1;
  uint32_t chosen_flags = 0;
  const uint32_t count = list + 4 <= k_ram_size ? bounded_count(list, kt_r32(uint32_t(list))) : 0;
  const uint32_t quads = kt_r32(k_ground_quads_word);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t entry = kt_r32(uint32_t(list + 4 + 4 * uint64_t(i)));
    const uint32_t polygon = entry & k_ground_entry_polygon;
    read_corners(quads + k_quad_bytes * polygon, last);
    if (!ground_inside(*last, x, z, (entry & k_ground_entry_three_sided) != 0)) continue;
    const double h = polygon_height(*last, entry, polygon, x, z, mode);
    if (entry & k_ground_entry_take_at_once) {
      *height = h;
      *entry_flags = entry >> k_ground_entry_flag_shift;
      return int32_t(polygon);
    }
    const double d_new = std::fabs(sgl(h - y));
    const double d_best = std::fabs(sgl(best - y));
    if (g_left.enabled) [[unlikely]] {
      note(4, d_new);
      note(5, d_best);
      g_left.fpclass = compare_code(d_best, d_new, int32_t(fprf_class(sgl(best - y), false) >> 12));
    }
    if (d_best > d_new) {
      best = h;
      chosen = int32_t(polygon);
      chosen_flags = entry >> k_ground_entry_flag_shift;
    }
  }
  *height = best;
  if (chosen >= 0) *entry_flags = chosen_flags;
  return chosen;
}

// The bilinear map's parameter from one of its quadratics: -1 when none
// fits (the caller falls back to the two triangles).
bool bilinear_t(double a, double b, double c, double* t) {
  double r1, r2;
  if (ground_solve_quadratic(a, b, c, &r1, &r2) == 0) return false;
  const double one = one_k(), lo = sgl(one - one);
  if (r1 >= lo && r1 <= one) {
    *t = r1;
  } else if (r2 >= lo && r2 <= one) {
    *t = r2;
  } else {
    return false;
  }
  return true;
}

bool bilinear_s(double a, double b, double c, double* s) {
  double r1, r2;
  if (ground_solve_quadratic(a, b, c, &r1, &r2) == 0) return false;
  const double one = one_k(), lo = sgl(one - one);
  const bool r2_in = r2 >= lo && r2 <= one;
  if (r1 > lo && r1 <= one) {
    *s = r1;
  } else if (r1 == lo) {
    if (r2 == lo) {
      *s = r1;
    } else if (r2_in) {
      *s = r2;
    } else {
      return false;
    }
  } else if (r2_in) {
    *s = r2;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// ---- the leftover record -----------------------------------------------------------------

void ground_search_left_begin() {
  g_left = {1, 0, 0, -1, 0, {}};
}

void ground_search_left_note(int i, double value) {
  if (!g_left.enabled || i < 0 || i >= 12) return;
  g_left.fpr[i] = value;
  g_left.mask |= 1u << i;
}

void ground_search_left_class(int32_t code) {
  if (g_left.enabled) g_left.fpclass = code;
}

void ground_search_left_carry() {
  if (g_left.enabled) g_left.carry = 1;
}

void ground_search_left(ground_search_left_record* out) {
  *out = g_left;
  g_left.enabled = 0;
}

bool ground_search_left_on() { return g_left.enabled != 0; }

void ground_search_reset() {
  g_left = {0, 0, 0, -1, 0, {}};
  g_charge_patches = false;
}

bool ground_search_charge_patches(bool on) {
  const bool was = g_charge_patches;
  g_charge_patches = on;
  return was;
}

// ---- inside test and heights -------------------------------------------------------------

double ground_edge_side(double a, double b, double c, double d) {
  return sgl(sgl(a * d) - sgl(b * c));
}

bool ground_inside(const ground_corners& c, double x, double z, bool three_sided) {
  const double zero = zero_k();
  for (int k = 0; k < 4; k++) {
    if (k == 2 && three_sided) continue;
    const double* a = c.c[k];
    const double* b = c.c[(k + 1) & 3];
    const double ex = sgl(b[k_cx] - a[k_cx]), ez = sgl(b[k_cz] - a[k_cz]);
    const double px = sgl(x - a[k_cx]), pz = sgl(z - a[k_cz]);
    const double second = sgl(px * ez);
    const double s = sgl(sgl(ex * pz) - second);
    if (g_left.enabled) [[unlikely]] {
      note(4, ex);
      note(5, ez);
      note(6, px);
      note(7, pz);
      note(8, s);
      note(9, second);
      note_class_of(s);
    }
    if (s > zero) return false;
  }
  return true;
}

double plane_height(const ground_corners& c, const double a_in[3], const double b_in[3], double x,
                    double z) {
  const double* o = c.c[0];
  double a[3], b[3];
  for (int i = 0; i < 3; i++) {
    a[i] = sgl(a_in[i] - o[i]);
    b[i] = sgl(b_in[i] - o[i]);
  }
  const double nx = sgl(sgl(a[1] * b[2]) - sgl(a[2] * b[1]));
  const double ny = sgl(sgl(a[2] * b[0]) - sgl(a[0] * b[2]));
  const double nz = sgl(sgl(a[0] * b[1]) - sgl(a[1] * b[0]));
  const double px = sgl(x - o[k_cx]), pz = sgl(z - o[k_cz]);
  const double sum = sgl(sgl(nx * px) + sgl(nz * pz));
  const double h = sgl(o[k_cy] - sgl(sum / ny));
  note_class_of(h);
  return h;
}

double split_height(const ground_corners& c, double x, double z) {
  const double* o = c.c[0];
  const double dz = sgl(c.c[2][k_cz] - o[k_cz]), dx = sgl(c.c[2][k_cx] - o[k_cx]);
  const double px = sgl(x - o[k_cx]), pz = sgl(z - o[k_cz]);
  const double f = sgl(sgl(dz * px) - sgl(dx * pz));
  const double zero = zero_k();
  if (g_left.enabled) [[unlikely]] {
    note(4, dz);
    note(5, px);
    note(6, dx);
    note(7, pz);
    note(8, -f);
    note(9, zero);
    g_left.fpclass = compare_code(zero, -f, g_left.fpclass < 0 ? 0 : g_left.fpclass);
  }
  if (f > zero) return plane_height(c, c.c[2], c.c[3], x, z);
  return plane_height(c, c.c[1], c.c[2], x, z);
}

double bilinear_height(const ground_corners& c, double x, double z) {
  const double* c0 = c.c[0];
  const double* c1 = c.c[1];
  const double* c2 = c.c[2];
  const double* c3 = c.c[3];
  const double dx = sgl(c3[k_cx] - c0[k_cx]), dz = sgl(c3[k_cz] - c0[k_cz]);
  const double ex = sgl(c1[k_cx] - c0[k_cx]), ez = sgl(c1[k_cz] - c0[k_cz]);
  const double kx = sgl(sgl(c2[k_cx] + c0[k_cx]) - sgl(c3[k_cx] + c1[k_cx]));
  const double kz = sgl(sgl(c2[k_cz] + c0[k_cz]) - sgl(c1[k_cz] + c3[k_cz]));
  const double px = sgl(c0[k_cx] - x), pz = sgl(c0[k_cz] - z);
  const double u = sgl(sgl(kz * px) - sgl(kx * pz));
  const double v = sgl(sgl(ex * dz) - sgl(ez * dx));
  double t, s;
  if (!bilinear_t(-sgl(sgl(dx * kz) - sgl(dz * kx)), sgl(v - u), -sgl(sgl(ez * px) - sgl(ex * pz)),
                  &t) ||
      !bilinear_s(-sgl(sgl(kz * ex) - sgl(kx * ez)), sgl(-u - v), -sgl(sgl(dz * px) - sgl(dx * pz)),
                  &s)) {
    return split_height(c, x, z);
  }
  const double one = one_k();
  const double mt = sgl(one - t), ms = sgl(one - s);
  const double h0 = sgl(sgl(mt * ms) * c0[k_cy]);
  const double h1 = sgl(sgl(mt * s) * c1[k_cy]);
  const double h2 = sgl(sgl(s * t) * c2[k_cy]);
  const double h3 = sgl(sgl(ms * t) * c3[k_cy]);
  return sgl(sgl(sgl(h0 + h1) + h2) + h3);
}

double patch_height(const ground_corners& c, uint32_t patch_address, double x, double z) {
  double s, t;
  quad_locate(c, x, z, &s, &t);
  if (!g_left.enabled) [[likely]] return ground_patch(c, patch_address, s, t, nullptr);
  patch_trace trace;
  const double h = ground_patch(c, patch_address, s, t, &trace);
  // The blending weights the guest leaves: U's four in f4-f7, V's in f8-f11.
  for (int i = 0; i < 4; i++) {
    note(4 + i, trace.wu[i]);
    note(8 + i, trace.wv[i]);
  }
  if (trace.iterated) g_left.carry = 1;
  note_class_of(h);
  return h;
}

double ground_patch_height(uint32_t patch_address, double x, double z) {
  ground_corners c;
  std::memcpy(c.c, &kt_ctx.f[20], sizeof c.c);
  const double h = patch_height(c, patch_address, x, z);
  for (int i = 20; i < 32; i++) kt_ctx.f[i] = sgl(kt_ctx.f[i]);
  return h;
}

// ---- the quadratic -----------------------------------------------------------------------

int ground_solve_quadratic(double a, double b, double c, double* root1, double* root2) {
  const double zero = zero_k();
  *root1 = zero;
  *root2 = zero;
  const double nb = -b;
  if (a == zero) {
    if (nb == zero) return 0;
    *root1 = *root2 = sgl(-c / b);
    return 1;
  }
  if (nb != zero) {
    if (c == zero) {
      *root1 = sgl(nb / a);
      return 2;
    }
    const double a2 = sgl(a + a), c2 = sgl(c + c);
    const double disc = sgl(sgl(b * b) - sgl(a2 * c2));
    if (disc < zero) return 0;
    if (disc == zero) {
      *root1 = *root2 = sgl(nb / a2);
      return 1;
    }
    const double root = sgl(std::sqrt(disc));
    const double q = nb > zero ? sgl(nb + root) : sgl(nb - root);
    *root2 = sgl(q / a2);
    *root1 = sgl(c2 / q);
    return 2;
  }
  const double ca = sgl(c / a);
  if (ca > zero) return 0;
  *root1 = *root2 = sgl(std::sqrt(std::fabs(ca)));
  return 1;
}

// ---- the search --------------------------------------------------------------------------

int32_t ground_search(uint32_t list_index, double x, double y, double z, int mode, double* height,
                      uint32_t* entry_flags) {
  ground_corners last;
  return search(list_index, x, y, z, mode, height, entry_flags, &last);
}

// ---- adapters written by hand -----------------------------------------------------------

namespace {

// The notes of `left` into the registers they stand for.
void left_out(const ground_search_left_record& left) {
  for (int i = 0; i < 12; i++) {
    if (left.mask & (1u << i)) kt_ctx.f[i] = left.fpr[i];
  }
  if (left.fpclass >= 0) {
    kt_ctx.fpscr = (kt_ctx.fpscr & ~k_fprf_mask) | (uint32_t(left.fpclass) << 12 & k_fprf_mask);
  }
  if (left.carry) kt_ctx.xer |= k_xer_ca;
}

}  // namespace

// r3 = list index, f1-f3 = the point, CR field 2 = the mode, r23 = the flag
// half kept when nothing is chosen; f20-f31 are the routine's scratch and
// come back holding the last polygon's corners.
void ground_search_abi() {
  ground_corners last;
  std::memcpy(last.c, &kt_ctx.f[20], sizeof last.c);
  ground_search_left_begin();
  double height;
  uint32_t flags = kt_ctx.r[23];
  const bool charged = ground_search_charge_patches(true);
  const int32_t polygon = search(kt_ctx.r[3], kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3],
                                 int(kt_crf(2)), &height, &flags, &last);
  ground_search_charge_patches(charged);
  ground_search_left_record left;
  ground_search_left(&left);
  left_out(left);
  std::memcpy(&kt_ctx.f[20], last.c, sizeof last.c);
  kt_ctx.r[3] = uint32_t(polygon);
  kt_ctx.r[6] = flags;
  kt_ctx.f[2] = height;
}

// The inside test's early exit: no register written; when f7 f4 - f6 f5
// exceeds f18 the guest goes on at CTR instead of returning.
void edge_side_abi() {
  const double s = ground_edge_side(kt_ctx.f[7], kt_ctx.f[6], kt_ctx.f[5], kt_ctx.f[4]);
  if (s > kt_ctx.f[18]) kt_cret = kt_ctx.ctr & ~3u;
}

void solve_quadratic_abi() {
  double r1, r2;
  kt_ctx.r[3] = uint32_t(ground_solve_quadratic(kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3], &r1, &r2));
  kt_ctx.f[1] = r1;
  kt_ctx.f[2] = r2;
}

// The search's curved branch: the height of the polygon in f20-f31 at
// (f1, f3), then the search's epilogue (r16-r31 and f12-f19 from the frame
// at r1, which is popped; r0 = lr).
void patch_height_abi() {
  ground_corners c;
  std::memcpy(c.c, &kt_ctx.f[20], sizeof c.c);
  const uint32_t patch = kt_ctx.r[4];
  const double x = kt_ctx.f[1], z = kt_ctx.f[3];
  const double h = kt_dcall(k_fn_ground_patch, [&] { return patch_height(c, patch, x, z); });
  kt_ctx.f[2] = h;
  kt_ctx.f[1] = sgl(x);
  kt_ctx.f[3] = sgl(z);
  const uint32_t frame = kt_ctx.r[1];
  for (int i = 0; i < 16; i++) kt_ctx.r[16 + i] = kt_r32(frame + 4 * uint32_t(i));
  for (int i = 0; i < 8; i++) kt_ctx.f[12 + i] = kt_rf32(frame + 64 + 4 * uint32_t(i));
  kt_ctx.r[1] = frame + 96;
  kt_ctx.r[0] = kt_ctx.lr;
}
