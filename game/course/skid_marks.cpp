// The skid marks of the player car's four wheels. Strip s belongs to wheel
// 3 - s: strips 0 and 1 to the rear wheels (right, left), 2 and 3 to the
// front ones. Every product and sum is rounded to single precision in the
// order written.
#include "game/course/skid_marks.h"

#include <cmath>

#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

bool g_cut_logged = false;

double k(uint32_t address) { return kt_rf32(address); }
bool rear(uint32_t s) { return s < 2; }

// A point of strip s in the car body frame (slot 9) into the world.
void body_point(uint32_t table, uint32_t s, double out[3]) {
  const double p[3] = {k(table - 8 * s), k(k_image_zero), k(table + 4 - 8 * s)};
  mtx_load(k_slot_car_tilted);
  mtx_apply_point(p, out);
}

void store_position(uint32_t point, const double p[3]) {
  for (int i = 0; i < 3; i++) kt_wf32(point + 4 * i, p[i]);
}

// A slide's level from the axle's yaw angle: |sin| times the factor,
// rounded to the nearest (ties to even), less the offset; -1 below 0.
int32_t yaw_level(uint32_t car, uint32_t yaw, uint32_t factor, int32_t offset) {
  if (static_cast<int32_t>(kt_r32(car + k_car_speed)) <= k_skid_least_speed) return -1;
  const double s = mul(std::fabs(static_cast<double>(vorn_sin(kt_r16(car + yaw)))), k(factor));
  const int32_t n = kt_round_i32(s) - offset;
  return n >= 0 ? n : -1;
}

// The first field of a lift moves the end index on, so that the last laid
// point keeps its mark; later fields hold the free end at the wheel.
void strip_lift(uint32_t strip, const double wheel[3]) {
  const uint32_t state = kt_r16(strip + k_skid_state);
  const uint32_t end = kt_r16(strip + k_skid_end);
  if (!(state & k_skid_lifted_bit)) {
    kt_w16(strip + k_skid_state, k_skid_lifted);
    kt_w16(strip + k_skid_end, (end + 1) % k_skid_ring);
    return;
  }
  const uint32_t q = skid_point(strip, end);
  store_position(q, wheel);
  kt_w32(q + k_skid_length, kt_r32(k_image_zero));
}

void point_angles(uint32_t q, double length, uint32_t pitch, uint32_t heading, uint32_t roll) {
  kt_wf32(q + k_skid_length, length);
  kt_w16(q + k_skid_pitch, pitch);
  kt_w16(q + k_skid_heading, heading);
  kt_w16(q + k_skid_roll, roll);
}

// The end point stretched toward the wheel, and a new point laid every w
// along the line to it: at most a ring's worth in a field, so that a
// segment length of 0 or less cannot hold the field.
void strip_lay(uint32_t strip, uint32_t s, const double wheel[3], int32_t level, double h,
               uint32_t car) {
  kt_w16(strip + k_skid_state, k_skid_laying);
  const double w = k(rear(s) ? k_image_one : k_image_half);
  uint32_t end = kt_r16(strip + k_skid_end);
  uint32_t q = skid_point(strip, end);
  double qp[3] = {k(q), k(q + 4), k(q + 8)};
  const uint32_t a1 =
      static_cast<uint32_t>(vorn_atan2(sub(qp[0], wheel[0]), sub(qp[2], wheel[2]), 0)) & 0xFFFF;
  const double dy = sub(wheel[1], qp[1]);
  const double e = mul(k(k_skid_pitch_factor_k), dy);
  const double zero = k(k_image_zero);
  const uint32_t a2 =
      (static_cast<uint32_t>(vorn_atan2(sub(zero, h), sub(zero, e), 0)) + 0x4000) & 0xFFFF;
  const uint32_t roll = kt_r16(car + k_car_roll);
  double length = h;
  point_angles(q, length, a2, a1, roll);
  for (uint32_t laid = 0; length >= w; laid++) {
    if (laid == k_skid_ring) {
      if (!g_cut_logged) {
        g_cut_logged = true;
        kt_log_write("[skid] a strip lays no more than %u points a field; the rest of its "
                     "stretch is left\n",
                     k_skid_ring);
      }
      break;
    }
    kt_wf32(q + k_skid_length, w);
    end = (end + 1) % k_skid_ring;
    kt_w16(strip + k_skid_end, end);
    double d[3], u[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) d[i] = sub(wheel[i], qp[i]);
    const double sq = dot(d, d);
    if (sq != 0.0) {
      const double r = vorn_rsqrtf_keep(static_cast<float>(sq));
      for (int i = 0; i < 3; i++) u[i] = mul(d[i], r);
    }
    for (int i = 0; i < 3; i++) qp[i] = add(qp[i], mul(w, u[i]));
    q = skid_point(strip, end);
    store_position(q, qp);
    length = sub(length, w);
    point_angles(q, length, a2, a1, roll);
    kt_w16(q + k_skid_laid_heading, a1);
    kt_w32(q + k_skid_level, static_cast<uint32_t>(level));
  }
}

// Every point of the strip as a mark: placed and turned, lifted along its
// own Y axis, stretched along Z by its length, its model by level and age.
void strip_draw(uint32_t strip) {
  const uint32_t end = kt_r16(strip + k_skid_end);
  const double one = k(k_image_one);
  for (uint32_t n = 0; n < k_skid_ring; n++) {
    const uint32_t q = skid_point(strip, n);
    mtx_identity();
    mtx_translate(k(q), k(q + 4), k(q + 8));
    mtx_rotate_y_neg(kt_r16(q + k_skid_heading));
    mtx_rotate_x_neg(kt_r16(q + k_skid_pitch));
    mtx_rotate_z_neg(kt_r16(q + k_skid_roll));
    const double lift = k(k_skid_lift_k);
    for (int i = 0; i < 3; i++) {
      double& t = kt_ctx.f[k_mtx_first_reg + 9 + i];
      t = add(t, mul(lift, kt_ctx.f[k_mtx_first_reg + 3 + i]));
    }
    mtx_scale(one, one, k(q + k_skid_length));
    const double stretch = k(k_skid_length_factor_k);
    for (int i = 0; i < 3; i++) {
      double& z = kt_ctx.f[k_mtx_first_reg + 6 + i];
      z = mul(z, stretch);
    }
    int32_t level = static_cast<int32_t>(kt_r32(q + k_skid_level));
    level = level < 0 ? 0 : (level > k_skid_levels_last ? k_skid_levels_last : level);
    const uint32_t age = (end - n) % k_skid_ring;
    const uint32_t table = kt_r32(k_skid_tables + 4 * static_cast<uint32_t>(level));
    static_cast<void>(node_add_object(kt_r32(table + 4 * age)));
  }
}

}  // namespace

void skid_marks_reset() { g_cut_logged = false; }

int32_t skid_level(uint32_t car, uint32_t s) {
  int32_t v;
  if (!rear(s)) {
    v = yaw_level(car, k_car_front_slip, k_skid_front_factor_k, k_skid_front_offset);
    if (v > k_skid_front_most) v = k_skid_front_most;
  } else if (static_cast<int8_t>(kt_r8(car + k_car_wheelspin_timer)) > k_skid_spin_above) {
    v = k_skid_spin_level;
  } else {
    v = yaw_level(car, k_car_rear_slip, k_skid_rear_factor_k, k_skid_rear_offset);
  }
  const bool plain = !(kt_r16(car + car_wheel_surface(3 - s)) & k_skid_no_mark_surface);
  const bool grounded = !(kt_r32(car + k_car_contact) & (k_car_contact_wheel_off << (3 - s)));
  if (!plain || kt_r8(k_byte_1042C0) == 0 || kt_r32(car + k_car_shell_height) != 0 || !grounded) {
    return -1;
  }
  return v;
}

void skid_marks_init(uint32_t task) {
  kt_w32(task + k_cobj_routine, k_fn_skid_marks_update);
  for (uint32_t s = 0; s < k_skid_strip_count; s++) {
    const uint32_t strip = skid_strip(task, s);
    kt_w16(strip + k_skid_state, k_skid_laying);
    kt_w16(strip + k_skid_end, 0);
    double start[3];
    body_point(k_skid_start_points_k, s, start);
    for (uint32_t n = 0; n < k_skid_ring; n++) {
      const uint32_t q = skid_point(strip, n);
      store_position(q, start);
      kt_w32(q + k_skid_length, kt_r32(k_image_zero));
      kt_w32(q + k_skid_pitch, 0);
      kt_w16(q + k_skid_roll, 0);
      kt_w32(q + k_skid_level, k_skid_start_level);
    }
  }
}

// A stretch that is not a number or infinite (the car moved without
// limit, a teleport) lifts the strip instead of laying without end.
void skid_marks_run(uint32_t task) {
  const uint32_t car = kt_r32(k_player_car);
  const mtx_saved saved = mtx_save();
  for (uint32_t s = 0; s < k_skid_strip_count; s++) {
    const uint32_t strip = skid_strip(task, s);
    double wheel[3];
    body_point(k_skid_wheel_points_k, s, wheel);
    const int32_t level = skid_level(car, s);
    double h = 0;
    if (level >= 0) {
      const uint32_t q = skid_point(strip, kt_r16(strip + k_skid_end));
      const double dx = sub(wheel[0], k(q)), dz = sub(wheel[2], k(q + 8));
      h = vorn_sqrt_keep(add(mul(dx, dx), mul(dz, dz)));
    }
    if (level < 0 || !std::isfinite(h)) {
      strip_lift(strip, wheel);
    } else {
      strip_lay(strip, s, wheel, level, h, car);
    }
    strip_draw(strip);
  }
  mtx_restore(saved);
}

void skid_marks_update(uint32_t task) { skid_marks_run(task); }

COURSE_SKID_ROUTINES(KT_ROUTINE_FORMS)
