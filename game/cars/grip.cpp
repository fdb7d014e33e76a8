// The player body's grip target, the axles' side forces and the spin
// damping.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, computed in double and rounded once, so every
// product and sum is rounded in the order written. The build keeps
// multiplies and adds apart (no fused multiply-add).
#include "game/cars/grip.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "game/cars/car_map.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

angle_note_record g_note{};

inline uint32_t wheel_record(uint32_t body, uint32_t k) {
  return body + k_body_wheels + k_body_wheel_bytes * k;
}
inline double sqrt_single(double v) { return vorn_sqrtf(static_cast<float>(v)); }

// v - (n . v) n, each product and difference rounded; the dot kept.
void remove_normal(const double v[3], const double n[3], double out[3], double* along) {
  const double p = dot(n, v);
  for (int i = 0; i < 3; i++) out[i] = sub(v[i], mul(p, n[i]));
  *along = p;
}

// An axle's mean steering angle with its copied slip angle counted twice.
int32_t axle_angle(uint32_t body, uint32_t a, uint32_t b, uint32_t slip) {
  const int32_t sum = kt_rs16(wheel_record(body, a) + k_grip_wheel_steer) + 2 * kt_rs16(body + slip) +
                      kt_rs16(wheel_record(body, b) + k_grip_wheel_steer);
  return sum >> 1;
}

// The three conditions under which the rolling model gives no target.
bool no_target(uint32_t car, uint32_t body, double cf, double cr) {
  if (!(mul(cr, cf) > 0)) return true;
  if (kt_r32(car + k_car_contact) & k_car_contact_all_off) return true;
  const int32_t slip = std::abs(kt_rs16(car + k_car_rear_slip));
  const double yaw = std::fabs(kt_rf32(body + k_body_spin + 4));
  return slip > k_grip_slide_low && kt_rf32(k_grip_slide_yaw_k) <= yaw &&
         slip < k_grip_slide_high;
}

}  // namespace

angle_note_record angle_note_get() { return g_note; }
void grip_reset() { g_note = {}; }

void body_axle_middle(uint32_t a, uint32_t b, double out[3]) {
  double m[3];
  axle_middle(m, a, b);
  for (int i = 0; i < 3; i++) out[i] = m[i];
}

void body_rates(uint32_t body) {
  const double k = kt_rf32(k_body_rate_scale_k);
  for (uint32_t i = 0; i < 3; i++) {
    kt_wf32(body + k_body_velocity_rate + 4 * i, mul(kt_rf32(body + k_body_velocity + 4 * i), k));
    kt_wf32(body + k_body_spin_rate + 4 * i, mul(kt_rf32(body + k_body_spin + 4 * i), k));
  }
}

bool body_grip_target(uint32_t car, uint32_t body) {
  const mtx_saved saved = mtx_save();
  const double h = kt_rf32(k_image_half);
  float sf, cf, sr, cr;
  vorn_sincos(static_cast<uint32_t>(axle_angle(body, 0, 1, k_body_front_slip)), &sf, &cf);
  vorn_sincos(static_cast<uint32_t>(axle_angle(body, 2, 3, k_body_rear_slip)), &sr, &cr);

  if (no_target(car, body, cf, cr)) {
    const double zero = kt_rf32(k_image_zero);
    for (uint32_t i = 0; i < 3; i++) {
      kt_wf32(body + k_body_const_velocity + 4 * i, zero);
      kt_wf32(body + k_body_const_spin + 4 * i, zero);
    }
    kt_w32(body + k_body_car_flags, kt_r32(body + k_body_car_flags) | k_body_no_grip_target);
    mtx_restore(saved);
    return false;
  }

  // The rolling model: each axle's wheels roll along their angle, the body
  // turning about the point where the two axles' normals meet.
  double mid[3];
  body_axle_middle(wheel_record(body, 0), wheel_record(body, 1), mid);
  const double zf = std::fabs(mid[2]);
  body_axle_middle(wheel_record(body, 2), wheel_record(body, 3), mid);
  const double zr = std::fabs(mid[2]);
  const double two_h = add(h, h);
  const double q = quo(two_h, add(zf, zr));
  const double tf = quo(-static_cast<double>(sf), std::fabs(static_cast<double>(cf)));
  const double tr = quo(-static_cast<double>(sr), std::fabs(static_cast<double>(cr)));
  const double g = add(mul(mul(zf, q), tr), mul(mul(zr, q), tf));
  const double e = cf > 0 ? two_h : -two_h;

  const double d = kt_rf32(k_grip_rate_scale_k);
  double n[3], rate[3], r[3];
  vec_load(body + k_body_ground_axis, n);
  vec_load(body + k_body_velocity_rate, rate);
  for (int i = 0; i < 3; i++) r[i] = mul(rate[i], d);
  double r_plane[3], r_along;
  remove_normal(r, n, r_plane, &r_along);
  const double vs = dot(r_plane, r_plane);
  const double w =
      mul(mul(sub(tr, tf), q), sqrt_single(quo(vs, add(mul(g, g), mul(two_h, two_h)))));

  const uint32_t slot = g_note.count & 3;
  g_note.e[slot] = e;
  g_note.minus_g[slot] = -g;
  g_note.count++;
  const int32_t b = vorn_atan2(-g, e, k_grip_slip_default);
  g_note.angle = b;

  // The target rolling direction: the body's forward axis turned about the
  // ground axis by the yaw of the step and the slip offset, in the road
  // plane.
  mtx_identity_rot();
  const double turn = add(w, mul(kt_rf32(k_grip_slip_radians_k), vorn_int_to_double(b)));
  mtx_rotate_axis_rad(n[0], n[1], n[2], turn);
  mtx_rotate_by(body + k_body_matrix);
  const double z_axis[3] = {kt_ctx.f[26], kt_ctx.f[27], kt_ctx.f[28]};
  double u[3], z_along;
  remove_normal(z_axis, n, u, &z_along);
  for (int i = 0; i < 3; i++) u[i] = -u[i];
  vec_normalise(u);

  // The target spin: the yaw rate about the ground axis, the rest of the
  // spin rate kept.
  mtx_load_rot(body + k_body_matrix);
  double s_body[3], s[3];
  vec_load(body + k_body_spin_rate, s_body);
  for (int i = 0; i < 3; i++) s_body[i] = mul(s_body[i], d);
  mtx_apply_dir(s_body, s);
  double s_plane[3], s_along;
  remove_normal(s, n, s_plane, &s_along);
  double t[3];
  for (int i = 0; i < 3; i++) t[i] = add(mul(w, n[i]), s_plane[i]);
  mtx_unapply_dir(t, t);
  for (uint32_t i = 0; i < 3; i++)
    kt_wf32(body + k_body_const_spin + 4 * i, sub(t[i], kt_rf32(body + k_body_spin + 4 * i)));

  // The target velocity: the rate along the ground axis kept, its speed in
  // the road plane along the rolling direction.
  const double k = mul(dot(n, rate), d);
  const double speed = sqrt_single(vs);
  for (uint32_t i = 0; i < 3; i++) {
    const double v = add(mul(k, n[i]), mul(speed, u[i]));
    kt_wf32(body + k_body_const_velocity + 4 * i,
              sub(sub(v, kt_rf32(body + k_body_velocity + 4 * i)),
                  kt_rf32(body + k_body_gravity + 4 * i)));
  }
  kt_w32(body + k_body_car_flags, kt_r32(body + k_body_car_flags) & ~k_body_no_grip_target);
  mtx_restore(saved);
  return true;
}

void axle_side_solve(double x, double y0, double sfx, double srx, double mf, double mr, double m,
                     double* front, double* rear) {
  const double pf = mul(mf, sfx);
  const double pr = mul(mr, srx);
  const double det = sub(mul(pf, srx), mul(pr, sfx));
  *front = quo(quo(sub(mul(srx, y0), mul(pr, x)), det), m);
  *rear = quo(quo(sub(mul(x, pf), mul(y0, sfx)), det), m);
}

double body_axle_side_forces(uint32_t body) {
  double n[3], nb[3];
  vec_load(body + k_body_ground_axis, n);
  mtx_load_rot(body + k_body_matrix);
  mtx_unapply_dir(n, nb);
  double af[3], sf[3], ar[3], sr[3];
  axle_directions(wheel_record(body, 0), wheel_record(body, 1), nb, af, sf);
  axle_directions(wheel_record(body, 2), wheel_record(body, 3), nb, ar, sr);

  double f[3];
  vec_load(body + k_body_const_velocity, f);
  mtx_load_rot(body + k_body_matrix);
  mtx_unapply_dir(f, f);
  const double m = mul(kt_rf32(body + k_body_inv_mass), kt_rf32(k_body_gravity_k));
  const double wf = mul(kt_rf32(body + k_body_front_axle_preset), m);
  const double wr = mul(kt_rf32(body + k_body_rear_axle_preset), m);

  double mid[3];
  body_axle_middle(wheel_record(body, 0), wheel_record(body, 1), mid);
  const double mf = mid[2];
  body_axle_middle(wheel_record(body, 2), wheel_record(body, 3), mid);
  const double mr = mid[2];

  // What the preset axle forces leave to the tyres: the sideways force and
  // the yaw turn.
  const double x =
      sub(sub(f[0], mul(dot(nb, f), nb[0])), add(mul(ar[0], wr), mul(af[0], wf)));
  const double yaw_turn =
      quo(kt_rf32(body + k_body_const_spin + 4), kt_rf32(body + k_body_ang_response + 4));
  const double y0 = sub(yaw_turn, add(mul(mul(af[0], wf), mf), mul(mul(ar[0], wr), mr)));
  double front, rear;
  axle_side_solve(x, y0, sf[0], sr[0], mf, mr, m, &front, &rear);
  kt_wf32(body + k_body_front_side_force, front);
  kt_wf32(body + k_body_rear_side_force, rear);
  return front;
}

void body_damp_spin(uint32_t car, uint32_t body, uint32_t list) {
  const mtx_saved saved = mtx_save();
  if (kt_r8(car + k_car_spin_count) != 0) {
    // The contact pass's spin step, by its guest address.
    kt_ctx.r[12] = car;
    kt_ctx.r[4] = body;
    kt_ctx.f[18] = kt_rf32(k_image_zero);
    kt_call(k_fn_body_spin_step);
  }
  kt_dcall(k_fn_car_body_step, [=] { car_body_step(list, body, car); });

  mtx_load_rot(body + k_body_matrix);
  double spin[3], w[3], n[3];
  vec_load(body + k_body_spin, spin);
  mtx_apply_dir(spin, w);
  vec_load(body + k_body_ground_axis, n);
  double w_plane[3], p;
  remove_normal(w, n, w_plane, &p);

  const int32_t slip = kt_rs16(car + k_car_rear_slip);
  const int32_t a = std::abs(slip);
  double about = p;
  if (a <= k_spin_damp_top) {
    const double one = kt_rf32(k_image_one);
    const double limit = kt_rf32(k_spin_damp_limit_k);
    const double a_f = vorn_int_to_double(a);
    const double dd = a_f > limit ? limit : a_f;
    const double d = mul(kt_rf32(k_spin_damp_scale_k), dd);
    double e;
    if (slip * kt_rs16(car + k_car_rear_slip_step) < 0) {
      // The slip angle is coming back: damp hard.
      const double back = sub(one, d);
      e = mul(sub(one, mul(back, back)), one);
    } else {
      e = mul(mul(d, d), kt_rf32(k_spin_damp_square_k));
    }
    about = mul(sub(one, e), p);
  }
  double out[3];
  for (int i = 0; i < 3; i++) out[i] = add(w_plane[i], mul(about, n[i]));
  mtx_unapply_dir(out, out);
  vec_store(body + k_body_spin, out);
  mtx_restore(saved);
}

// ---- adapters ----------------------------------------------------------------------------

CARS_GRIP_ROUTINES(KT_ROUTINE_FORMS)
