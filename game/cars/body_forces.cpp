// The player car's pushes on its rigid body (wheels, loads, knock, air drag,
// stopping force) and the forward-up rotation and road frame.
//
// Rounding: every product, quotient and sum is rounded to single precision
// (guest_single) before the next operation, in the order the comments give.
// Routines that borrow the current matrix (f20-f31) save it rounded to
// single precision and put it back the same way (mtx_save, mtx_restore).
#include "game/cars/body_forces.h"

#include <algorithm>
#include <cmath>

#include "game/cars/car_record.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

// The air drag's square of the rate scale is the grip target's constant.
constexpr uint32_t k_air_rate_scale_k = k_grip_rate_scale_k;

// The guest's save area of f12-f19 that the second entries find at r1 (8
// single-precision words), and the one of r16-r31 (16 words).
constexpr uint32_t k_fpr_save_bytes = 32;
constexpr int k_fpr_save_first = 12;
constexpr int k_fpr_save_count = 8;
constexpr uint32_t k_gpr_save_bytes = 64;
constexpr int k_gpr_save_first = 16;
constexpr int k_gpr_save_count = 16;

inline double neg(double a) { return -a; }

// v scaled to unit length by the reciprocal root of its squared length s;
// a zero s leaves v as it is. Returns s.
double normalise(double v[3]) {
  const double s = dot(v, v);
  if (s != 0) {
    const double r = vorn_rsqrtf(static_cast<float>(s));
    for (int i = 0; i < 3; i++) v[i] = mul(v[i], r);
  }
  // s is the squared length from before the scaling, so forward_up can still take its root as the
  // sine after the axis has become a unit vector.
  return s;
}

uint32_t wheel_flags(uint32_t body, uint32_t k) {
  return kt_r32(body_wheel(body, k) + k_wheel_flags);
}

}  // namespace

// ---- appending pushes ------------------------------------------------------------------------

int push_add(uint32_t list, uint32_t kind, const double push[3], const double point[3]) {
  return push_list_add(list, kind & 0xFF, push, point);
}

int push_add_checked(uint32_t list, const double push[3], const double point[3]) {
  double p[3];
  double r[3];
  for (int i = 0; i < 3; i++) {
    // The comparison fails only for NaN, which becomes zero; infinities and negative values pass
    // unchanged, since -3 gives 3 >= 0.
    p[i] = std::fabs(push[i]) >= 0 ? push[i] : 0.0;
    r[i] = std::fabs(point[i]) >= 0 ? point[i] : 0.0;
  }
  return push_add(list, k_push_kind_both, p, r);
}

// ---- the car's pushes ------------------------------------------------------------------------

void body_add_wheel_forces(uint32_t body, uint32_t list) {
  const mtx_saved saved = mtx_save();
  mtx_load_rot(body + k_body_matrix);
  const double g = kt_rf32(k_body_gravity_k);
  // Read once before the loop, because the front wheels (0 and 1) are visited before the rear pair
  // that decides whether they push.
  const bool rear_down =
      !(wheel_flags(body, 2) & k_wheel_off) && !(wheel_flags(body, 3) & k_wheel_off);
  for (uint32_t k = 0; k < k_body_wheel_count; k++) {
    const uint32_t flags = wheel_flags(body, k);
    if (flags & (k_wheel_off | k_wheel_no_push)) continue;
    if (k < 2 && !rear_down) continue;
    const uint32_t wheel = body_wheel(body, k);
    // The point's own y is skipped and the ride height stands in for it. wheels_push_load, in
    // contrast, uses the stored point whole.
    const double p[3] = {kt_rf32(wheel + k_wheel_point), kt_rf32(wheel + k_wheel_ride_height),
                         kt_rf32(wheel + k_wheel_point + 8)};
    // The two forces go in as separate entries at the same point, so one wheel takes up two places
    // in the list.
    for (uint32_t field : {k_wheel_drive_push, k_wheel_second_push}) {
      double v[3];
      vec_load(wheel + field, v);
      mtx_unapply_dir(v, v);
      for (int i = 0; i < 3; i++) v[i] = mul(v[i], g);
      push_add_checked(list, v, p);
    }
  }
  mtx_restore(saved);
}

// The load is already along the body's Y axis, so no matrix is borrowed. k_wheel_no_push is not
// tested here: a wheel with that flag still carries its load.
void wheels_push_load(uint32_t body, uint32_t list) {
  const double g = kt_rf32(k_body_gravity_k);
  for (uint32_t k = 0; k < k_body_wheel_count; k++) {
    const uint32_t wheel = body_wheel(body, k);
    if (kt_r32(wheel + k_wheel_flags) & k_wheel_off) continue;
    const double push[3] = {0.0, mul(kt_rf32(wheel + k_wheel_force), g), 0.0};
    double p[3];
    vec_load(wheel + k_wheel_point, p);
    push_add(list, k_push_kind_both, push, p);
  }
}

// The knock word is read but not cleared here; body_walls rewrites it when it finds walls or none.
// glance_off_wall zeroes the point and the first push, so those values yield an entry with a zero
// push.
void body_add_knock(uint32_t body, uint32_t list) {
  if (kt_r32(body + k_body_knock) == 0) return;
  double p[3];
  double push[3];
  vec_load(body + k_body_knock_point, p);
  vec_load(body + k_body_knock_push, push);
  if (kt_r32(body + k_body_car_flags) & k_body_wall_crash) {
    double push2[3];
    vec_load(body + k_body_knock_push2, push2);
    push_add(list, k_push_kind_turn, push, p);
    push_add(list, k_push_kind_move, push2, p);
  } else {
    push_add(list, k_push_kind_both, push, p);
  }
}

void car_air_clear(uint32_t car) { kt_w32(car + k_car_air_factor, kt_r32(k_image_one)); }

void car_find_tow(uint32_t car) {
  // Set before the early return, so a car alone in the race keeps a factor of one and takes the
  // full drag.
  car_air_clear(car);
  const uint32_t count = kt_r32(k_race_cars);
  if (count == 1) return;
  const double one = kt_rf32(k_image_one);
  const double half = kt_rf32(k_image_half);
  const double reach = kt_rf32(k_tow_reach_k);
  const double width = kt_rf32(k_tow_half_width_k);
  // Squared once so that the range test in the loop needs no root.
  const double reach2 = mul(reach, reach);
  double l = kt_rf32(k_image_zero);
  // A count of 0 visits nobody (the count less one taken as signed).
  const int64_t others = std::min<int64_t>(int64_t(count) - 1, k_cars_most);
  uint32_t other = kt_r32(k_other_cars);
  // The step to the next car is read from the current record, and it is taken for skipped cars
  // too.
  for (int64_t i = 0; i < others; i++, other += kt_r32(other + k_car_stride)) {
    if (!(kt_r32(other + k_car_flags) & k_car_flag_active)) continue;
    const double dz = sub(kt_rf32(other + k_car_z), kt_rf32(car + k_car_z));
    const double dx = sub(kt_rf32(other + k_car_x), kt_rf32(car + k_car_x));
    const double d2 = add(mul(dx, dx), mul(dz, dz));
    // A distance of zero is left out because the reciprocal root below needs a positive value;
    // written as a negated test, it also drops a NaN distance.
    if (!(d2 > 0 && d2 < reach2)) continue;
    // The bearing from the other car to this one, measured from the other car's travel direction.
    // The mask wraps the difference into 16 bits, so a negative difference still names the right
    // angle.
    const uint32_t a =
        uint32_t(vorn_atan2(neg(dx), neg(dz), 0) - int32_t(int16_t(kt_r16(other + k_car_travel_dir)))) &
        0xFFFF;
    // A squared distance times its reciprocal root is the distance: 25 x 0.2 = 5.
    const double d = mul(d2, vorn_rsqrt_quick(d2, half, add(half, one)));
    const double along = mul(d, vorn_cos(a));
    const double across = mul(d, vorn_sin(a));
    double w = quo(sub(reach, std::fabs(along)), reach);
    // A negative w is cut before squaring, or a car beyond the reach would count again. Halfway
    // along the reach w is 0.5 and becomes 0.25, while the sideways share c falls off linearly.
    w = w < 0 ? 0.0 : mul(w, w);
    double c = quo(sub(width, std::fabs(across)), width);
    if (!(c > 0)) c = 0.0;
    if (along > 0) {
      double t = mul(mul(w, kt_rf32(other + k_car_pace)), c);
      if (t < 0) t = 0.0;
      if (t > one) t = one;
      // The strongest tow wins and tows are not summed: 0.3 and 0.5 give 0.5, which leaves an air
      // factor of 0.5.
      if (t > l) l = t;
    }
  }
  car_set_f32(car, k_car_air_factor, static_cast<float>(sub(one, l < one ? l : one)));
}

void body_add_air_drag(uint32_t car, uint32_t body, uint32_t list) {
  const mtx_saved saved = mtx_save();
  mtx_load_rot(body + k_body_matrix);
  // Runs before the speed test, so the air factor is fresh even when the car is at rest and no
  // drag is appended.
  car_find_tow(car);
  const double zero = kt_rf32(k_image_zero);
  const double scale = kt_rf32(k_air_velocity_scale_k);
  double w[3];
  vec_load(body + k_body_velocity, w);
  // -(scale x v - zero), then into body axes.
  for (int i = 0; i < 3; i++) w[i] = neg(sub(mul(scale, w[i]), zero));
  mtx_unapply_dir(w, w);
  const double t = dot(w, w);
  // Without speed there is no direction, and the division by len below would be by zero. The
  // matrix has to be put back on this path too.
  if (t <= 0) {
    mtx_restore(saved);
    return;
  }
  const uint32_t spec = car_spec(car);
  // ((K08 x air) / (K0C + K04)) x (((area x area2) x t) x half) x (rate x rate).
  const double a = quo(mul(kt_rf32(k_air_drag_scale_k), kt_rf32(car + k_car_air_factor)),
                       add(kt_rf32(k_air_divisor_a_k), kt_rf32(k_air_divisor_b_k)));
  const double b = mul(mul(mul(kt_rf32(spec + k_spec_drag_area), kt_rf32(spec + k_spec_drag_area + 16)), t),
                       kt_rf32(k_image_half));
  const double rate = kt_rf32(k_air_rate_scale_k);
  const double e = mul(mul(a, b), mul(rate, rate));
  const double len = root(t);
  double push[3];
  // w / len is the unit direction against the motion and e carries the size: w = (3, 0, 4) has len
  // 5 and gives e x (0.6, 0, 0.8). As e contains t, twice the speed gives four times the push.
  for (int i = 0; i < 3; i++) push[i] = quo(mul(e, w[i]), len);
  const double point[3] = {zero, zero, zero};
  push_add(list, k_push_kind_move, push, point);
  mtx_restore(saved);
}

void body_add_stopping_force(uint32_t car, uint32_t body, uint32_t list) {
  const mtx_saved saved = mtx_save();
  mtx_load_rot(body + k_body_matrix);
  const double zero = kt_rf32(k_image_zero);
  const uint32_t n = kt_r8(car + k_car_stop_count);
  double g = zero;
  if (n != 0) {
    kt_w8(car + k_car_stop_count, uint8_t(n - 1));
    // The force uses the count from before the decrement. Counts above the top share the last
    // factor; a lower one, such as 3, reads the float at base + 12.
    const uint32_t step = n < k_stop_factor_top ? n : k_stop_factor_top;
    g = mul(mul(kt_rf32(k_stop_scale_k), kt_rf32(car_spec(car) + k_spec_mass)),
            kt_rf32(k_stop_factor_base + 4 * step));
  }
  // Written on every call, so the field falls back to zero once the counter has run out.
  car_set_f32(car, k_car_stop_force, static_cast<float>(g));
  double v[3];
  vec_load(body + k_body_velocity, v);
  mtx_unapply_dir(v, v);
  double q = dot(v, v);
  const double least = kt_rf32(k_stop_least_speed2_k);
  // The floor keeps the root away from zero. Below it the push shrinks with the speed: if the
  // floor were 1, a speed of 0.5 would get half the force.
  if (!(q > least)) q = least;
  const double s = quo(kt_rf32(k_image_one), root(q));
  const double f = mul(neg(mul(kt_rf32(k_body_gravity_k), g)), s);
  double push[3];
  for (int i = 0; i < 3; i++) push[i] = mul(f, v[i]);
  const double point[3] = {zero, zero, zero};
  push_add(list, k_push_kind_move, push, point);
  mtx_restore(saved);
}

// ---- frames ------------------------------------------------------------------------------------

int forward_up(const double forward[3], const double up[3], double* out_sine,
               forward_up_note* out) {
  // Both turns below build on the current matrix, so it has to start as the identity.
  mtx_identity();
  const double zero = kt_rf32(k_image_zero);
  const double one = kt_rf32(k_image_one);
  forward_up_note note{};
  cross(forward, up, note.cross);
  note.len2 = dot(note.cross, note.cross);
  note.sine = zero;
  // This early return leaves out_sine unwritten; only the note receives the zero sine.
  if (note.len2 == 0) {
    if (out) *out = note;
    return 1;
  }
  // The -Z axis onto forward: about (0, 0, -1) x forward.
  const double back[3] = {zero, zero, neg(one)};
  double axis[3];
  // The product is (fy, -fx, 0), whose length is the sine of the turn, while -fz is its cosine.
  // This holds only for a unit forward: (1, 0, 0) gives the axis (0, -1, 0), sine 1 and cosine 0,
  // a quarter turn.
  cross(back, forward, axis);
  double s2 = normalise(axis);
  double sine = root(s2);
  // Forward lies along Z, so the product names no axis and Y is used. With sine 0 the cosine
  // decides: (0, 0, -1) gives no turn, (0, 0, 1) a half turn.
  if (s2 == 0) {
    axis[0] = zero;
    axis[1] = one;
    axis[2] = zero;
  }
  mtx_rotate_axis_sc(axis, sine, neg(forward[2]));
  // The Y axis toward up: about (0, 1, 0) x u, u = up in the turned frame.
  double u[3];
  // Must follow the first turn, since u is up as seen in the frame that turn made. When up is
  // square to forward, u has no z part, so the second turn is about Z and leaves the -Z axis on
  // forward.
  mtx_unapply_dir(up, u);
  const double y[3] = {zero, one, zero};
  cross(y, u, axis);
  s2 = normalise(axis);
  sine = root(s2);
  if (s2 == 0) {
    axis[0] = zero;
    axis[1] = one;
    axis[2] = zero;
  }
  mtx_rotate_axis_sc(axis, sine, u[1]);
  note.sine = sine;
  if (out_sine) *out_sine = sine;
  if (out) *out = note;
  return 0;
}

int mtx_from_forward_up(const double forward[3], const double up[3], double* out_sine) {
  return forward_up(forward, up, out_sine, nullptr);
}

int road_frame(uint32_t body, forward_up_note* out) {
  mtx_load(body + k_body_matrix);
  double n[3];
  double p[3];
  double t[3];
  double z[3];
  vec_load(body + k_body_ground_axis, n);
  vec_load(body + k_body_ground_point, p);
  vec_load(body + k_body_position, t);
  vec_load(body + k_body_axis_z, z);
  double rel[3];
  for (int i = 0; i < 3; i++) rel[i] = sub(p[i], t[i]);
  // The signed distance to the plane along n, for a unit n. With n = (0, 1, 0), the ground point
  // at height 2 and the body at 5, d is -3 and the offset (0, -3, 0) before it is turned into body
  // axes.
  const double d = dot(n, rel);
  double offset[3];
  for (int i = 0; i < 3; i++) offset[i] = mul(d, n[i]);
  mtx_unapply_dir(offset, offset);
  vec_store(body + k_body_road_offset, offset);
  // The body's forward direction in the road plane.
  const double zn = dot(z, n);
  double f[3];
  // Takes out the part of Z along n and flips the rest, since forward is -Z. For n = (0, 1, 0) and
  // z = (0, 0.6, 0.8) this leaves (0, 0, -0.8), which normalise makes (0, 0, -1).
  for (int i = 0; i < 3; i++) f[i] = neg(sub(z[i], mul(zn, n[i])));
  normalise(f);
  double fb[3];
  double nb[3];
  // Both vectors must be turned into body axes before forward_up, which overwrites the body's
  // matrix with the identity.
  mtx_unapply_dir(f, fb);
  mtx_unapply_dir(n, nb);
  const int result = forward_up(fb, nb, nullptr, out);
  // Stored whatever the result, so a body whose Z axis is parallel to the ground axis gets the
  // identity as its road frame.
  mtx_store_rot(body + k_body_road_frame);
  return result;
}

int body_road_frame(uint32_t body) { return road_frame(body, nullptr); }

// ---- adapters ------------------------------------------------------------------------------

namespace {

void load_vec_regs(int first, double v[3]) {
  for (int i = 0; i < 3; i++) v[i] = kt_ctx.f[first + i];
}

// r3 = the result, CR0 from it; r7 = the return point of the axis turns
// when the rotation was built.
void forward_up_leave(int result) {
  kt_ctx.r[3] = uint32_t(result);
  kt_set_cr0(result);
  // With result 1 no axis turn ran, so r7 keeps its value.
  if (result == 0) kt_ctx.r[7] = k_forward_up_r7;
}

// f12-f19 from the 8 singles at r1, r1 += 32, r0 = lr.
void restore_fpr_save() {
  const uint32_t sp = kt_ctx.r[1];
  for (int k = 0; k < k_fpr_save_count; k++) {
    kt_ctx.f[k_fpr_save_first + k] = kt_rf32(sp + 4 * k);
  }
  kt_ctx.r[1] = sp + k_fpr_save_bytes;
  kt_ctx.r[0] = kt_ctx.lr;
}

}  // namespace

void push_add_checked_abi() {
  double push[3];
  double point[3];
  load_vec_regs(1, push);
  load_vec_regs(4, point);
  push_add_checked(kt_ctx.r[30], push, point);
}

void car_find_tow_abi() {
  car_find_tow(kt_ctx.r[12]);
  // car_find_tow itself leaves the matrix registers alone; the rounding its guest entry shows is
  // done here.
  mtx_round_single();
}

void mtx_from_forward_up_abi() {
  double forward[3];
  double up[3];
  load_vec_regs(1, forward);
  load_vec_regs(4, up);
  forward_up_leave(mtx_from_forward_up(forward, up, nullptr));
}

void mtx_from_forward_up_nosave_abi() {
  // The work comes first, because restore_fpr_save then moves r1 past the save area and sets r0.
  mtx_from_forward_up_abi();
  restore_fpr_save();
}

void body_road_frame_nosave_abi() {
  // Kept in a local because r3 is overwritten below with the road frame's address, not with the
  // result.
  const uint32_t body = kt_ctx.r[3];
  const int result = body_road_frame(body);
  if (result == 0) kt_ctx.r[7] = k_forward_up_r7;
  kt_ctx.r[3] = body + k_body_road_frame;
  const uint32_t sp = kt_ctx.r[1];
  for (int k = 0; k < k_gpr_save_count; k++) {
    kt_ctx.r[k_gpr_save_first + k] = kt_r32(sp + 4 * k);
  }
  kt_ctx.r[1] = sp + k_gpr_save_bytes;
  for (int k = 0; k < k_fpr_save_count; k++) {
    // f12-f19 are rounded in place, not loaded from the stack, so r1 moves only past the 64 bytes
    // of r16-r31.
    kt_ctx.f[k_fpr_save_first + k] = kt_single(kt_ctx.f[k_fpr_save_first + k]);
  }
  kt_ctx.r[0] = kt_ctx.lr;
}

CARS_FORCE_ROUTINES(KT_ROUTINE_FORMS)
