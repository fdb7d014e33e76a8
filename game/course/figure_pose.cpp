// The figure pose builder: turns a skeletal figure's 63 sampled channels
// (seven points, forty-two angles) into its root and seventeen part
// matrices. The root stands at the first point, the torso aims at the
// second, the head turns toward the third at a limited rate, and each arm
// and leg is a two-bone chain reaching for its point (hands 3 and 4, feet
// 5 and 6). The player's driver grips the steering-wheel rim, and the
// steering shifts its torso aim and head. Single precision throughout,
// each operation rounded in the order written.
#include "game/course/figures.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The angle limits of the head: its turn a field and its pitch.
constexpr int32_t k_head_yaw_step = 2048;
constexpr int32_t k_head_pitch_step = 1024;
constexpr int32_t k_head_pitch_most = 8192;
constexpr int32_t k_head_yaw_least = -0x3FFF;
constexpr int32_t k_quarter = 0x4000;
constexpr uint32_t k_head_pitch_fallback = 0x5C18;
// The steering's reach into an arm's channel, and its limits for the arm
// on the wheel's near and far side.
constexpr int32_t k_grip_turn = 160;
constexpr int32_t k_grip_near = 127;
constexpr int32_t k_grip_far = 80;
constexpr uint32_t k_grip_left = 0xFFFF;
constexpr uint32_t k_grip_right = 0x7FFE;

double* reg() { return &kt_ctx.f[k_mtx_first_reg]; }
double mul(double a, double b) { return kt_single(a * b); }
double add(double a, double b) { return kt_single(a + b); }
double sub(double a, double b) { return kt_single(a - b); }
uint32_t channel(uint32_t f, uint32_t i) { return f + k_fig_channels + 4 * i; }
uint32_t point(uint32_t f, uint32_t k) { return f + k_fig_points + 12 * k; }
uint32_t part(uint32_t f, uint32_t j) { return f + k_fig_parts + k_mtx_bytes * j; }

// T += d times the current matrix's axis (0 X, 1 Y, 2 Z).
void cur_move(int axis, double d) {
  double* m = reg();
  for (int i = 0; i < 3; i++) m[9 + i] = add(m[9 + i], mul(d, m[3 * axis + i]));
}
// The point p + a·X + b·Z of the current axes, and p + d along one axis.
void point_xz(const double p[3], double a, double b, double out[3]) {
  const double* m = reg();
  for (int i = 0; i < 3; i++) out[i] = add(add(p[i], mul(a, m[i])), mul(b, m[6 + i]));
}
void point_along(const double p[3], int axis, double d, double out[3]) {
  const double* m = reg();
  for (int i = 0; i < 3; i++) out[i] = add(p[i], mul(d, m[3 * axis + i]));
}
void translation(double out[3]) {
  for (int i = 0; i < 3; i++) out[i] = reg()[9 + i];
}
void translation_set(const double p[3]) {
  for (int i = 0; i < 3; i++) reg()[9 + i] = p[i];
}
void triple_read(uint32_t at, double out[3]) {
  for (uint32_t i = 0; i < 3; i++) out[i] = kt_rf32(at + 4 * i);
}
void triple_write(uint32_t at, const double p[3]) {
  for (uint32_t i = 0; i < 3; i++) kt_wf32(at + 4 * i, p[i]);
}
// The matrix at m takes the current rotation with X' = -Y, Y' = X, Z' = Z.
void axes_swapped_store(uint32_t m) {
  const double* r = reg();
  const double rot[9] = {-r[3], -r[4], -r[5], r[0], r[1], r[2], r[6], r[7], r[8]};
  for (uint32_t i = 0; i < 9; i++) kt_wf32(m + 4 * i, rot[i]);
}
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

double steer_shift(uint32_t f, uint32_t factor) {
  if (!driver_steers(f)) return 0;
  return mul(static_cast<double>(player_steer()), kt_rf32(factor));
}

// The hand's target on the steering-wheel rim for the steering s.
void rim_grip(int32_t s, bool left, double target[3]) {
  const uint32_t a = ((left ? k_grip_left : k_grip_right) - static_cast<uint32_t>(k_grip_turn * s)) & 0xFFFF;
  float sine, cosine;
  vorn_sincos(a, &sine, &cosine);
  const double r1 = kt_rf32(k_rim_radius_a_k);
  const double r2 = kt_rf32(k_rim_radius_b_k);
  const double t = mul(static_cast<double>(kt_rs16(k_view_shake_value)), kt_rf32(k_rim_tilt_a_k));
  target[0] = add(target[0], mul(cosine, r1));
  target[1] = add(target[1], add(mul(sine, r1), t));
  target[2] = add(target[2], sub(mul(sine, r2), mul(t, kt_rf32(k_rim_tilt_b_k))));
}

// The root of a limb: its point T + O.x·X + O.z·Z as the translation of
// its first part, then T moved by the table's two steps along X and Z and
// the limb's first three angles.
void limb_root(uint32_t o, uint32_t p, uint32_t k, uint32_t l, double root[3]) {
  double t[3];
  translation(t);
  point_xz(t, kt_rf32(o), kt_rf32(o + 8), root);
  triple_write(p + 36, root);
  cur_move(0, kt_rf32(l));
  cur_move(2, kt_rf32(l + 4));
  driver_mtx_rotate_zyx(k);
}

// The bone pair at the current matrix: the bend for lengths a and b to
// reach d when d is short of their sum, else the chain straight.
void bend_or_straight(double a, double b, double d, double side, uint32_t m, bool bend) {
  if (!bend) {
    mtx_store_rot(m);
    return;
  }
  double c1, c2;
  limb_bend(a, b, d, &c1, &c2);
  limb_apply_bend(c1, c2, side, m);
}

}  // namespace

bool driver_steers(uint32_t f) {
  return kt_r8(f + k_fig_mode) == k_fig_mode_driver && !(kt_r32(f + k_fig_flags) & k_fig_no_restart);
}

int32_t player_steer() {
  return static_cast<int32_t>(kt_r32(kt_r32(k_player_car) + k_car_steering)) >> 8;
}

// ---- the matrix steps ----------------------------------------------------------------------

void driver_points_to_world(uint32_t f) {
  float s, c;
  vorn_sincos(kt_r16(f + k_fig_yaw), &s, &c);
  kt_wf32(f + k_fig_yaw_sine, s);
  kt_wf32(f + k_fig_yaw_cosine, c);
  double base[3], o[3];
  triple_read(f + k_fig_x, base);
  if (kt_r32(f + k_fig_flags) & k_fig_origin) {
    triple_read(channel(f, 0), o);
  } else {
    o[0] = o[1] = o[2] = kt_rf32(k_image_zero);
  }
  for (uint32_t k = 0; k < 7; k++) {
    double p[3];
    triple_read(channel(f, 3 * k), p);
    const double dx = sub(p[0], o[0]);
    const double dz = sub(p[2], o[2]);
    const double w[3] = {add(sub(base[0], mul(dz, s)), mul(dx, c)), sub(add(p[1], base[1]), o[1]),
                         add(add(base[2], mul(dz, c)), mul(dx, s))};
    triple_write(point(f, k), w);
  }
}

void driver_mtx_set_euler_world(uint32_t channels, double s, double c) {
  float sp, cp, sq, cq, sr, cr;
  vorn_sincos(kt_r32(channels) & 0xFFFF, &sp, &cp);
  vorn_sincos(kt_r32(channels + 4) & 0xFFFF, &sq, &cq);
  vorn_sincos(kt_r32(channels + 8) & 0xFFFF, &sr, &cr);
  const double v = -sub(mul(mul(cr, cp), sq), mul(sr, sp));
  const double u = add(mul(mul(sr, cp), sq), mul(cr, sp));
  double* m = reg();
  m[0] = sub(mul(mul(cq, cp), c), mul(s, sq));
  m[1] = -mul(cq, sp);
  m[2] = add(mul(c, sq), mul(mul(cq, cp), s));
  m[3] = add(mul(u, c), mul(mul(sr, cq), s));
  m[4] = -sub(mul(mul(sr, sp), sq), mul(cr, cp));
  m[5] = -sub(mul(mul(sr, cq), c), mul(u, s));
  m[6] = sub(mul(v, c), mul(mul(cr, cq), s));
  m[7] = add(mul(mul(cr, sp), sq), mul(sr, cp));
  m[8] = add(mul(mul(cr, cq), c), mul(v, s));
}

void driver_mtx_rotate_zyx(uint32_t channels) {
  mtx_rotate_z(kt_r32(channels) & 0xFFFF);
  mtx_rotate_y(kt_r32(channels + 4) & 0xFFFF);
  mtx_rotate_x(kt_r32(channels + 8) & 0xFFFF);
}

// A target on the local Z axis (or at the origin) has no direction in the
// XY plane to turn toward: 1/sqrt(0) would fill the matrix with NaNs, so
// it stays unaimed.
double driver_mtx_aim(double x, double y, double z) {
  const double p[3] = {x, y, z};
  double l[3];
  mtx_unapply_point(p, l);
  const double xy = add(mul(l[0], l[0]), mul(l[1], l[1]));
  const double h = vorn_rsqrtf(static_cast<float>(add(xy, mul(l[2], l[2]))));
  if (xy > 0) {
    const double g = vorn_rsqrtf(static_cast<float>(xy));
    mtx_rotate_z_sc(mul(-l[1], g), mul(l[0], g));
    mtx_rotate_y_sc(mul(l[2], h), mul(kt_single(1.0 / g), h));
  }
  return kt_single(1.0 / h);
}

void limb_bend(double a, double b, double d, double* c1, double* c2) {
  const double aa = mul(a, a), bb = mul(b, b), dd = mul(d, d);
  const auto limit = [](double v) { return v > 1 ? 1.0 : v < -1 ? -1.0 : v; };
  *c1 = limit(kt_single(sub(add(aa, dd), bb) / mul(mul(2, d), a)));
  *c2 = limit(kt_single(sub(add(aa, bb), dd) / mul(mul(2, a), b)));
}

void limb_apply_bend(double c1, double c2, double side, uint32_t m) {
  const double one = kt_rf32(k_image_one);
  mtx_rotate_z_sc(mul(side, vorn_sqrtf(static_cast<float>(sub(one, mul(c1, c1))))), c1);
  mtx_store_rot(m);
  const double h = kt_rf32(k_image_half);
  const double sine = mul(-side, vorn_sqrtf(static_cast<float>(add(mul(c2, h), h))));
  const double cosine = vorn_sqrtf(static_cast<float>(sub(h, mul(c2, h))));
  mtx_rotate_z_sc(sine, cosine);
  mtx_rotate_z_sc(sine, cosine);
}

// ---- the limbs and the head ----------------------------------------------------------------

void driver_arm_pose(uint32_t f, uint32_t o, uint32_t p, uint32_t k, uint32_t l, uint32_t hand,
                     bool left) {
  double shoulder[3], upper[3];
  limb_root(o, p, k, l, shoulder);
  mtx_store_rot(p);
  point_along(shoulder, 2, kt_rf32(o + 20), upper);
  triple_write(p + 84, upper);
  cur_move(2, kt_rf32(l + 8));
  const bool steering = driver_steers(f);
  int32_t s = 0;
  if (steering) {
    s = left ? clamp(player_steer(), -k_grip_near, k_grip_far)
             : clamp(player_steer(), -k_grip_far, k_grip_near);
    kt_w32(k + 20, kt_r32(k + 20) + static_cast<uint32_t>(k_grip_turn * s));
  }
  driver_mtx_rotate_zyx(k + 12);
  double target[3];
  triple_read(hand, target);
  if (steering) rim_grip(s, left, target);
  const double d = driver_mtx_aim(target[0], target[1], target[2]);
  mtx_store_rot(p + 144);
  const double upper_len = kt_rf32(l + 12), fore_len = kt_rf32(l + 16);
  bend_or_straight(fore_len, upper_len, d, -1, p + 96, add(upper_len, fore_len) > d);
  mtx_store_rot(p + 48);
  double fore[3], elbow[3];
  triple_read(p + 84, elbow);
  point_along(elbow, 0, kt_rf32(o + 24), fore);
  triple_write(p + 132, fore);
  mtx_load_rot(p + 96);
  cur_move(0, kt_rf32(o + 36));
  driver_mtx_rotate_zyx(k + 24);
  mtx_store(p + 144);
}

void driver_arm_left(uint32_t f) {
  const uint32_t w = kt_r32(k_limb_tables + 4 * kt_r8(f + k_fig_selector));
  driver_arm_pose(f, f + 200, part(f, 2), channel(f, 30), w + 4, point(f, 3), true);
}
void driver_arm_right(uint32_t f) {
  const uint32_t w = kt_r32(k_limb_tables + 4 * kt_r8(f + k_fig_selector));
  driver_arm_pose(f, f + 248, part(f, 6), channel(f, 39), w + 24, point(f, 4), false);
}

void driver_leg_pose(uint32_t f, uint32_t o, uint32_t p, uint32_t k, uint32_t l, uint32_t foot) {
  double hip[3], knee[3], target[3];
  limb_root(o, p, k, l, hip);
  triple_read(foot, target);
  const double d = driver_mtx_aim(target[0], target[1], target[2]);
  mtx_store_rot(p + 96);
  const double thigh = kt_rf32(l + 8), shin = kt_rf32(l + 12);
  bend_or_straight(shin, thigh, d, 1, p + 48, d < add(shin, thigh));
  mtx_store_rot(p);
  triple_read(p + 36, hip);
  point_along(hip, 0, kt_rf32(o + 12), knee);
  triple_write(p + 84, knee);
  mtx_load_rot(p + 48);
  cur_move(0, kt_rf32(o + 24));
  driver_mtx_set_euler_world(k + 12, kt_rf32(f + k_fig_yaw_sine), kt_rf32(f + k_fig_yaw_cosine));
  mtx_store(p + 96);
}

void driver_head_pose(uint32_t f, uint32_t table) {
  double target[3];
  triple_read(point(f, 2), target);
  target[0] = add(target[0], steer_shift(f, k_steer_head_k));
  const uint32_t flags = kt_r32(f + k_fig_flags);
  const bool snap = flags & k_fig_snap_head;
  kt_w32(f + k_fig_flags, flags & ~k_fig_snap_head);
  triple_write(f + k_fig_head_target, target);
  double t[3], neck[3];
  translation(t);
  point_along(t, 0, kt_rf32(f + k_fig_offsets + 12), neck);
  triple_write(part(f, 1) + 36, neck);
  cur_move(0, kt_rf32(table));
  driver_mtx_rotate_zyx(channel(f, 27));
  double l[3];
  mtx_unapply_point(target, l);
  const int32_t a = vorn_atan2(l[0], l[1], kt_r32(channel(f, 29)));
  int32_t h = ((static_cast<uint32_t>(a) - 1) & 0xFFFF) < 0xC000 ? k_quarter - a : k_quarter - 1;
  if (h < k_head_yaw_least) h = k_head_yaw_least;
  const int32_t yaw = static_cast<int32_t>(kt_r32(f + k_fig_head_yaw));
  int32_t step = h - yaw - k_quarter;
  if (!snap) step = clamp(step, -k_head_yaw_step, k_head_yaw_step);
  kt_w32(f + k_fig_head_yaw, static_cast<uint32_t>(yaw + step));
  const double across = vorn_sqrtf(static_cast<float>(add(mul(l[0], l[0]), mul(l[1], l[1]))));
  int32_t pitch = vorn_atan2(l[2], across, k_head_pitch_fallback);
  const int32_t was = static_cast<int32_t>(kt_r32(f + k_fig_head_pitch));
  if (!snap) pitch = clamp(pitch, was - k_head_pitch_step, was + k_head_pitch_step);
  pitch = clamp(pitch, -k_head_pitch_most, k_head_pitch_most);
  kt_w32(f + k_fig_head_pitch, static_cast<uint32_t>(pitch));
  mtx_rotate_z(static_cast<uint32_t>(yaw + step) & 0xFFFF);
  mtx_rotate_y(static_cast<uint32_t>(pitch) & 0xFFFF);
  mtx_store_rot(part(f, 1));
}

void driver_waist_pose(uint32_t f) {
  const mtx_saved saved = mtx_save();
  const auto halfway = [f](uint32_t i, uint32_t j) {
    const uint32_t a = kt_r32(channel(f, i)), b = kt_r32(channel(f, j));
    return (b + static_cast<uint32_t>(static_cast<int16_t>(a - b) >> 1)) & 0xFFFF;
  };
  mtx_rotate_z(halfway(24, 48));
  mtx_rotate_y(halfway(25, 49));
  mtx_rotate_x(halfway(26, 50));
  axes_swapped_store(f + k_fig_root);
  mtx_restore(saved);
}

void driver_hips_pose(uint32_t f) {
  driver_mtx_rotate_zyx(channel(f, 48));
  axes_swapped_store(part(f, 10));
}

// ---- the pose ------------------------------------------------------------------------------

void driver_pose(uint32_t f) {
  driver_points_to_world(f);
  const mtx_saved entry = mtx_save();
  driver_mtx_set_euler_world(channel(f, 21), kt_rf32(f + k_fig_yaw_sine),
                             kt_rf32(f + k_fig_yaw_cosine));
  double root[3];
  triple_read(point(f, 0), root);
  translation_set(root);
  triple_write(f + k_fig_root + 36, root);
  triple_write(part(f, 0) + 36, root);
  triple_write(part(f, 10) + 36, root);
  const mtx_saved rooted = mtx_save();
  driver_mtx_rotate_zyx(channel(f, 24));
  double aim[3];
  triple_read(point(f, 1), aim);
  aim[0] = add(aim[0], steer_shift(f, k_steer_torso_k));
  static_cast<void>(driver_mtx_aim(aim[0], aim[1], aim[2]));
  mtx_store_rot(part(f, 0));
  const mtx_saved torso = mtx_save();
  const uint32_t w = kt_r32(k_limb_tables + 4 * kt_r8(f + k_fig_selector));
  driver_head_pose(f, w);
  mtx_restore(torso);
  driver_arm_left(f);
  mtx_restore(torso);
  driver_arm_right(f);
  mtx_restore(rooted);
  driver_waist_pose(f);
  driver_hips_pose(f);
  const mtx_saved hips = mtx_save();
  driver_leg_pose(f, f + 308, part(f, 11), channel(f, 51), w + 44, point(f, 5));
  mtx_restore(hips);
  driver_leg_pose(f, f + 344, part(f, 14), channel(f, 57), w + 60, point(f, 6));
  mtx_restore(entry);
}

// ---- the registered entries of the shared operations -------------------------------------------

// T += f1·X.
void driver_cur_move_x_abi() { cur_move(0, kt_ctx.f[1]); }
// T += f1·X + f2·Z.
void driver_cur_move_xz_abi() {
  cur_move(0, kt_ctx.f[1]);
  cur_move(2, kt_ctx.f[2]);
}
// The point T + f1·X + f2·Z into f5 to f7.
void driver_cur_point_xz_abi() {
  double t[3], out[3];
  translation(t);
  point_xz(t, kt_ctx.f[1], kt_ctx.f[2], out);
  for (int i = 0; i < 3; i++) kt_ctx.f[5 + i] = out[i];
}
// The world point f1 to f3 in the current frame, into f12 to f14.
void driver_cur_to_local_abi() {
  const double p[3] = {kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]};
  double l[3];
  mtx_unapply_point(p, l);
  for (int i = 0; i < 3; i++) kt_ctx.f[12 + i] = l[i];
}

COURSE_FIGURE_POSE_ROUTINES(KT_ROUTINE_FORMS)
