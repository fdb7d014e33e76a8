// The rigid body step, the velocity of a body point, the axis turn of the
// current matrix, the saved motion and the body's object drawing.
//
// Rounding: every product and every sum is rounded to single precision
// (kt_single) before the next operation, in the order the comments give.
// Routines that borrow the current matrix (f20-f31) save it rounded to
// single precision and put it back the same way (mtx_save, mtx_restore).
#include "game/cars/rigid_body.h"

#include <cfloat>
#include <cstring>

#include "game/cars/car_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "game/world/world_routines.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

bool g_push_drop_logged = false;

void zero_words(uint32_t address, uint32_t words) {
  for (uint32_t k = 0; k < words; k++) kt_w32(address + 4 * k, 0);
}

}  // namespace

// Straight from and to RAM where the three words lie whole there.
void vec_load(uint32_t address, double v[3]) {
  if (address <= k_ram_size - 12) [[likely]] {
    uint32_t w[3];
    std::memcpy(w, kt_ram_base + address, sizeof w);
    for (int i = 0; i < 3; i++) v[i] = kt_bits_float(__builtin_bswap32(w[i]));
    return;
  }
  for (int i = 0; i < 3; i++) v[i] = kt_rf32(address + 4 * i);
}
void vec_store(uint32_t address, const double v[3]) {
  if (address <= k_ram_size - 12) [[likely]] {
    uint32_t w[3];
    for (int i = 0; i < 3; i++) w[i] = __builtin_bswap32(kt_float_bits(static_cast<float>(v[i])));
    std::memcpy(kt_ram_base + address, w, sizeof w);
    return;
  }
  for (int i = 0; i < 3; i++) kt_wf32(address + 4 * i, v[i]);
}

// ---- the push list's users ---------------------------------------------------------------

uint32_t push_list_capacity(uint32_t list) {
  return list == k_player_push_list ? k_player_push_capacity : k_prop_push_capacity;
}

int push_list_add(uint32_t list, uint32_t kind, const double push[3], const double point[3]) {
  uint32_t n = kt_r8(list + k_push_count);
  if (n >= push_list_capacity(list)) {
    if (!g_push_drop_logged) {
      kt_log_write("rigid body: push list at %08X full (%u entries), push dropped\n", list, n);
      g_push_drop_logged = true;
    }
    return 0;
  }
  uint32_t entry = list + k_push_entries + n * k_push_entry_bytes;
  kt_w32(entry + k_push_kind, kind);
  vec_store(entry + k_push_vector, push);
  vec_store(entry + k_push_point, point);
  kt_w8(list + k_push_count, n + 1);
  return 1;
}

void push_list_reset() { g_push_drop_logged = false; }

// ---- summing the pushes ------------------------------------------------------------------

void gather_pushes(uint32_t list, uint32_t body, double dv[3], double dw[3]) {
  double zero = kt_rf32(k_image_zero);
  double f[3] = {zero, zero, zero};
  double t[3] = {zero, zero, zero};
  uint32_t n = kt_r8(list + k_push_count);
  for (uint32_t k = 0; k < n; k++) {
    uint32_t entry = list + k_push_entries + k * k_push_entry_bytes;
    uint32_t kind = kt_r32(entry + k_push_kind);
    double p[3];
    double r[3];
    vec_load(entry + k_push_vector, p);
    vec_load(entry + k_push_point, r);
    if (kind & k_push_turns) {
      double torque[3];
      cross(r, p, torque);
      for (int i = 0; i < 3; i++) t[i] = add(t[i], torque[i]);
    }
    if (kind & k_push_moves) {
      for (int i = 0; i < 3; i++) f[i] = add(f[i], p[i]);
    }
  }
  double v[3];
  double w[3];
  if (n > 0) {
    double s = kt_rf32(body + k_body_inv_mass);
    mtx_load_rot(body + k_body_matrix);
    double sf[3];
    for (int i = 0; i < 3; i++) sf[i] = mul(s, f[i]);
    mtx_apply_dir(sf, v);
    for (int i = 0; i < 3; i++) {
      w[i] = mul(mul(s, kt_rf32(body + k_body_ang_response + 4 * i)), t[i]);
    }
  } else {
    for (int i = 0; i < 3; i++) v[i] = w[i] = zero;
  }
  for (int i = 0; i < 3; i++) {
    dv[i] = add(v[i], kt_rf32(body + k_body_gravity + 4 * i));
    dw[i] = w[i];
  }
}

// ---- the step ----------------------------------------------------------------------------

void body_step_any(uint32_t list, uint32_t body, int car_flag, double time_factor) {
  uint32_t flags = kt_r32(body + k_body_flags);
  if ((flags & k_body_awake) == 0) return;
  mtx_saved saved = mtx_save();

  double dv[3];
  double dw[3];
  gather_pushes(list, body, dv, dw);
  if (flags & k_body_constants) {
    for (int i = 0; i < 3; i++) dw[i] = add(dw[i], kt_rf32(body + k_body_const_spin + 4 * i));
    for (int i = 0; i < 3; i++) dv[i] = add(dv[i], kt_rf32(body + k_body_const_velocity + 4 * i));
  }

  double w[3];
  double v[3];
  double p[3];
  for (int i = 0; i < 3; i++) w[i] = add(kt_rf32(body + k_body_spin + 4 * i), dw[i]);
  for (int i = 0; i < 3; i++) v[i] = add(kt_rf32(body + k_body_velocity + 4 * i), dv[i]);
  for (int i = 0; i < 3; i++) {
    double move = car_flag ? mul(time_factor, v[i]) : v[i];
    p[i] = add(kt_rf32(body + k_body_position + 4 * i), move);
  }
  vec_store(body + k_body_velocity, v);
  vec_store(body + k_body_spin, w);
  vec_store(body + k_body_position, p);

  // The spin's length turns the body about the spin's direction; a spin
  // too short for a normal float does not turn it.
  double q = add(add(mul(w[0], w[0]), mul(w[1], w[1])), mul(w[2], w[2]));
  if (q > kt_rf32(k_image_zero) && q >= FLT_MIN) {
    double k = vorn_rsqrtf_keep(static_cast<float>(q));
    double angle = mul(k, q);
    if (car_flag && (kt_r8(body + k_body_car_flag_byte) & k_body_turn_scaled)) {
      angle = mul(angle, kt_rf32(k_body_turn_scale_k));
    }
    mtx_load_rot(body + k_body_matrix);
    mtx_rotate_axis_rad(mul(w[0], k), mul(w[1], k), mul(w[2], k), angle);
    mtx_store_rot(body + k_body_matrix);
  }
  mtx_restore(saved);
}

void body_step(uint32_t list, uint32_t body) { body_step_any(list, body, 0, 0.0); }

void car_body_step(uint32_t list, uint32_t body, uint32_t car) {
  if ((kt_r32(body + k_body_flags) & k_body_awake) == 0) return;
  body_step_any(list, body, 1, kt_rf32(car + k_car_time_factor));
}

// ---- the turn about an axis --------------------------------------------------------------

void mtx_rotate_axis_rad(double x, double y, double z, double angle) {
  double s;
  double c;
  vorn_sincos_rad(angle, &s, &c);
  // c + t v^2 as v^2 - (c v^2 - c); t uv as uv - c uv.
  auto diagonal = [c](double v) {
    double v2 = mul(v, v);
    return sub(v2, sub(mul(c, v2), c));
  };
  auto off = [c](double u, double v) {
    double uv = mul(u, v);
    return sub(uv, mul(c, uv));
  };
  double txy = off(x, y);
  double tyz = off(y, z);
  double txz = off(x, z);
  const double r[3][3] = {
      {diagonal(x), sub(txy, mul(s, z)), add(txz, mul(s, y))},
      {add(txy, mul(s, z)), diagonal(y), sub(tyz, mul(s, x))},
      {sub(txz, mul(s, y)), add(tyz, mul(s, x)), diagonal(z)},
  };
  // Axis j' = R0j X + R1j Y + R2j Z, summed as (Y term + X term) + Z term.
  double* m = &kt_ctx.f[k_mtx_first_reg];
  double turned[9];
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 3; i++) {
      double xs = mul(r[0][j], m[i]);
      double ys = mul(r[1][j], m[3 + i]);
      double zs = mul(r[2][j], m[6 + i]);
      turned[3 * j + i] = add(add(ys, xs), zs);
    }
  }
  for (int k = 0; k < k_mtx_rot_values; k++) m[k] = turned[k];
  for (int k = k_mtx_rot_values; k < k_mtx_values; k++) m[k] = kt_single(m[k]);
}

// ---- the velocity of a point -------------------------------------------------------------

void body_point_velocity(uint32_t body, const double r[3], double out[3]) {
  mtx_saved saved = mtx_save();
  double spin[3];
  vec_load(body + k_body_spin, spin);
  double turn[3];
  cross(spin, r, turn);
  double* m = &kt_ctx.f[k_mtx_first_reg];
  vec_load(body + k_body_velocity, m + k_mtx_rot_values);
  mtx_load_rot(body + k_body_matrix);
  mtx_apply_point(turn, out);
  mtx_restore(saved);
}

// ---- saved motion and clears -------------------------------------------------------------

uint32_t body_state_push(uint32_t body, uint32_t sp) {
  uint32_t block = sp - k_body_state_block;
  for (uint32_t k = 0; k < k_body_motion_words; k++) {
    kt_w32(block + 4 * k, kt_r32(body + k_body_motion + 4 * k));
  }
  return block;
}

uint32_t body_state_pop(uint32_t body, uint32_t sp) {
  for (uint32_t k = 0; k < k_body_motion_words; k++) {
    kt_w32(body + k_body_motion + 4 * k, kt_r32(sp + 4 * k));
  }
  return sp + k_body_state_block;
}

void body_clear_velocity(uint32_t body) { zero_words(body + k_body_velocity, 3); }
void body_clear_spin(uint32_t body) { zero_words(body + k_body_spin, 3); }

// ---- drawing in the body's frame ---------------------------------------------------------

uint32_t body_draw_object_at(uint32_t body, uint32_t id, double x, double y, double z) {
  mtx_load(body + k_body_matrix);
  mtx_translate(x, y, z);
  return node_add_object(id);
}

uint32_t body_draw_object_at_saved(uint32_t body, uint32_t id, double x, double y, double z) {
  return body_draw_object_at(body, id, x, y, z);
}

void body_nothing() {}

// ---- adapters written by hand ------------------------------------------------------------

// dv to f1-f3, dw to f4-f6 and f29-f31.
void body_gather_pushes_abi() {
  double dv[3];
  double dw[3];
  gather_pushes(kt_ctx.r[3], kt_ctx.r[4], dv, dw);
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[1 + i] = dv[i];
    kt_ctx.f[4 + i] = dw[i];
    kt_ctx.f[29 + i] = dw[i];
  }
}

void body_point_velocity_abi() {
  const double r[3] = {kt_single(kt_ctx.f[1]), kt_single(kt_ctx.f[2]), kt_single(kt_ctx.f[3])};
  body_point_velocity(kt_ctx.r[3], r, &kt_ctx.f[1]);
}

// The node's registers as node_add_object leaves them.
void body_draw_object_at_abi() {
  uint32_t body = kt_ctx.r[3];
  mtx_load(body + k_body_matrix);
  mtx_translate(kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]);
  kt_ctx.r[3] = kt_ctx.r[4];
  node_add_object_abi();
}

void body_nothing_abi() {
  body_nothing();
  for (int i = 12; i <= 19; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
  kt_ctx.r[0] = kt_ctx.lr;
}

CARS_BODY_ROUTINES(KT_ROUTINE_FORMS)
