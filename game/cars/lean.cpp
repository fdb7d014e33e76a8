// The lean limit, the turn onto the road and the end of the contact pass.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, so every product and sum is rounded in the
// order written.
#include "game/cars/lean.h"

#include <cmath>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/contact_pass.h"
#include "game/cars/rigid_body.h"
#include "game/cars/tyres.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

// The current matrix's Y and Z axes (f23-f25, f26-f28).
void current_axis(int first, double out[3]) {
  for (int i = 0; i < 3; i++) out[i] = kt_ctx.f[first + i];
}
constexpr int k_axis_y_reg = k_mtx_first_reg + 3;
constexpr int k_axis_z_reg = k_mtx_first_reg + 6;

// The car's squared speed, (x^2 + y^2) + z^2.
double car_speed2(uint32_t car) {
  double v[3];
  vec_load(car + k_car_vx, v);
  return dot(v, v);
}

bool finite3(const double v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// An up vector exactly along the normal's opposite, or a forward exactly
// along up, leaves no direction to make unit: the axes would all become NaN
// and stay so. Such a step keeps the axes as they were, said once.
bool g_degenerate_logged = false;

void note_degenerate(const char* what) {
  if (g_degenerate_logged) return;
  g_degenerate_logged = true;
  kt_log_write("[cars] %s has no direction to make unit: the body keeps its axes\n", what);
}

}  // namespace

void lean_reset() { g_degenerate_logged = false; }

void body_store_axes(uint32_t body, const double up[3], double forward[3]) {
  const double l = dot(up, forward);
  double f[3];
  for (int i = 0; i < 3; i++) f[i] = sub(forward[i], mul(l, up[i]));
  const double r = vorn_rsqrtf(static_cast<float>(dot(f, f)));
  for (int i = 0; i < 3; i++) f[i] = mul(f[i], r);
  if (!finite3(f) && finite3(forward)) {
    note_degenerate("a forward direction along up");
    return;
  }
  double x[3];
  cross(up, f, x);
  vec_store(body + k_body_axis_x, x);
  vec_store(body + k_body_axis_y, up);
  vec_store(body + k_body_axis_z, f);
  for (int i = 0; i < 3; i++) forward[i] = f[i];
}

void body_limit_lean(uint32_t body, double zero, double one) {
  double n[3], y[3], z[3];
  vec_load(body + k_body_ground_axis, n);
  const mtx_saved saved = mtx_save();
  mtx_load_rot(body + k_body_matrix);
  current_axis(k_axis_y_reg, y);
  current_axis(k_axis_z_reg, z);
  if (dot(y, n) > kt_rf32(k_lean_limit_k)) {
    mtx_restore(saved);
    return;
  }
  // The axis about which the body leans away from the normal, body axes.
  double nl[3], a[3];
  mtx_unapply_dir(n, nl);
  const double e[3] = {zero, one, zero};
  cross(e, nl, a);
  const double a2 = dot(a, a);
  if (a2 != 0) {
    const double r = vorn_rsqrtf_keep(static_cast<float>(a2));
    for (int i = 0; i < 3; i++) a[i] = mul(a[i], r);
  }
  double s[3];
  vec_load(body + k_body_spin, s);
  const double k = dot(a, s);
  if (k > zero) {
    mtx_restore(saved);
    return;
  }
  for (int i = 0; i < 3; i++) s[i] = sub(s[i], mul(k, a[i]));
  vec_store(body + k_body_spin, s);
  // The up vector on the limit cone: the normal and the leaning direction
  // (up without its part along the normal, made unit) weighted.
  const double c = dot(y, n);
  double p[3];
  for (int i = 0; i < 3; i++) p[i] = sub(y[i], mul(c, n[i]));
  const double rp = vorn_rsqrtf(static_cast<float>(dot(p, p)));
  const double wn = kt_rf32(k_lean_normal_weight_k);
  const double ws = kt_rf32(k_lean_side_weight_k);
  double u[3];
  for (int i = 0; i < 3; i++) u[i] = add(mul(wn, n[i]), mul(mul(ws, rp), p[i]));
  if (!finite3(u) && finite3(y) && finite3(n)) {
    note_degenerate("a body upside down on the ground's normal");
    mtx_restore(saved);
    return;
  }
  body_store_axes(body, u, z);
  mtx_restore(saved);
}

int body_turn_onto_road(uint32_t car, uint32_t body) {
  const int32_t n = static_cast<int16_t>(kt_r16(car + k_car_view_override));
  if (n <= 0) return 0;
  const mtx_saved saved = mtx_save();
  double z[3];
  vec_load(body + k_body_axis_z, z);
  const int32_t d = vorn_atan2(z[0], z[2], static_cast<uint32_t>(n));
  uint32_t e = kt_r16(car + k_car_road_dir);
  if (kt_r8(body + k_body_car_flag_byte) & k_body_against_road) e -= k_lean_half_turn;
  const int32_t diff = static_cast<int16_t>(static_cast<uint16_t>(e - static_cast<uint32_t>(d)));
  const int32_t t = diff / n;
  double g[3], turned[3];
  vec_load(body + k_body_ground_axis, g);
  mtx_identity_rot();
  mtx_rotate_axis(g[0], g[1], g[2], static_cast<uint32_t>(t));
  mtx_apply_dir(z, turned);
  body_store_axes(body, g, turned);
  mtx_restore(saved);
  return 1;
}

void body_field_end(uint32_t car, uint32_t body) {
  const uint32_t f = kt_r32(car + k_car_flags);
  const uint32_t rest = f & ~k_car_flag_knocked_hard;
  kt_w32(car + k_car_flags, rest);
  const uint32_t wall_bits = k_body_wall_pushed_out | k_body_wall_glance;
  bool knock = (f & k_car_flag_knocked_hard) != 0;
  if (!knock) {
    const uint32_t bf = kt_r32(body + k_body_car_flags);
    knock = (bf & wall_bits) == k_body_wall_pushed_out &&
            car_speed2(car) > kt_rf32(k_wall_knock_speed2_k);
  }
  if (knock) {
    body_knocked_hard(car, body, kt_r32(body + k_body_car_flags), rest);
    return;
  }
  body_turn_onto_road(car, body);
}

// ---- adapters ------------------------------------------------------------------------------

CARS_LEAN_ROUTINES(KT_ROUTINE_FORMS)
