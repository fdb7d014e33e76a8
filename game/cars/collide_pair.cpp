// The car pair contact and knock: box placement, the outline test, the
// contact pick, the push apart and the knock.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, so every product and sum is rounded in the
// order written.
#include "game/cars/collide_pair.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/road.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

bool g_still_logged = false;

// The box corner that stands for each side code, and the side of each
// corner.
constexpr uint32_t k_corner_of_side[k_collide_sides] = {0, 2, 3, 1};
constexpr uint32_t k_side_of_corner[k_collide_box_corners] = {0, 3, 1, 2};
// The outline takes the corners in this order.
constexpr uint32_t k_outline_corners[k_collide_box_corners] = {0, 1, 3, 2};

inline uint32_t corner_at(uint32_t car, uint32_t corner) {
  return car + k_car_world_points + k_collide_corner_bytes * corner;
}
inline double corner_x(uint32_t car, uint32_t corner) { return kt_rf32(corner_at(car, corner)); }
inline double corner_z(uint32_t car, uint32_t corner) {
  return kt_rf32(corner_at(car, corner) + 8);
}

inline bool is_player_field(uint32_t car) {
  return kt_r32(car + k_car_state_routine) == k_car_routine_1DEBC;
}
inline bool is_local(uint32_t car, uint32_t local_slot) {
  return kt_r8(car + k_car_grid_slot) == local_slot;
}

// The record holding the kept contact: record 1 while its flag is set.
inline uint32_t kept_record(uint32_t task) {
  return task + ((kt_r8(task + k_collide_pair_flags) & k_collide_flag_first)
                     ? k_collide_pair_first
                     : k_collide_pair_second);
}

// The box heading difference in quarter turns (0-3).
inline uint32_t quarters(uint32_t from, uint32_t to) {
  return ((kt_r16(to + k_car_box_heading) - kt_r16(from + k_car_box_heading)) >> 14) & 3;
}

}  // namespace

void collide_pair_reset() { g_still_logged = false; }

// ---- the boxes ---------------------------------------------------------------------------------

void car_box_place(uint32_t car) {
  object_rotation(car);
  // The translation: the car's position at its box height, raised along
  // the rotation's Y axis to the body shell.
  const uint32_t flags = kt_r32(car + k_car_flags);
  const double h = kt_rf32(car + ((flags & k_car_flag_stored_height) ? k_car_stored_height : k_car_y));
  const double s = kt_rf32(car + k_car_shell_height);
  const double pos[3] = {kt_rf32(car + k_car_x), h, kt_rf32(car + k_car_z)};
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[k_mtx_first_reg + 9 + i] = add(pos[i], mul(s, kt_ctx.f[k_mtx_first_reg + 3 + i]));
  }
  mtx_rotate_z_neg(kt_r16(car + k_car_shell_angles + 4));
  mtx_rotate_y_neg(kt_r16(car + k_car_shell_angles + 2));
  mtx_rotate_x_neg(kt_r16(car + k_car_shell_angles));

  // The box keeps the yaw of the shell's forward axis alone; the turn is
  // the one that gives the Z axis (sin h, 0, cos h), as the car rotation's.
  const uint32_t heading = static_cast<uint32_t>(
      vorn_atan2(kt_ctx.f[k_mtx_first_reg + 6], kt_ctx.f[k_mtx_first_reg + 8],
                 kt_r16(car + k_car_shell_angles)));
  kt_w16(car + k_car_box_heading, heading);
  mtx_identity_rot();
  mtx_rotate_y_neg(heading);

  const uint32_t table = kt_r32(k_box_corner_tables + kt_r8(k_box_corner_offsets + kt_r8(car + k_car_model)));
  // The local car's front is drawn in short in the first camera view.
  double front = kt_rf32(k_image_one);
  if (is_local(car, kt_r8(k_racer_index)) && kt_r32(k_collide_view_word) != 1 &&
      kt_r8(k_byte_1042C0) == 0) {
    front = kt_rf32(k_image_half);
  }
  for (uint32_t i = 0; i < k_collide_box_corners; i++) {
    const uint32_t at = table + k_collide_corner_bytes * i;
    double p[3] = {kt_rf32(at), kt_rf32(at + 4), kt_rf32(at + 8)};
    if (i < 2) p[2] = mul(p[2], front);
    double w[3];
    mtx_apply_point(p, w);
    for (int a = 0; a < 3; a++) kt_wf32(corner_at(car, i) + 4 * a, w[a]);
  }
}

void car_box_ensure(uint32_t car) {
  if (kt_r32(car + k_car_flags) & k_car_flag_box_placed) return;
  car_box_place(car);
  car_flags_set(car, k_car_flag_box_placed);
}

// ---- the outline test --------------------------------------------------------------------------

namespace {

// The outline test when only the edge index is wanted, in float
// arithmetic: each operation on singles rounds exactly as the guest's does,
// and a NaN, whatever its payload, fails the comparison either way. Only
// for inputs that are singles: a value held in double would lose its low
// bits in the conversion before the first difference.
uint32_t outside_edge(const float outline[8], float x, float z, float bound) {
  uint32_t i = 0;
  for (; i < k_collide_box_corners; i++) {
    const uint32_t j = (i + 1) % k_collide_box_corners;
    const float a = (outline[2 * i] - outline[2 * j]) * (z - outline[2 * j + 1]);
    const float b = (outline[2 * i + 1] - outline[2 * j + 1]) * (x - outline[2 * j]);
    if (a - b > bound) break;
  }
  return i;
}

// The outline's four edges for testing many points: each edge's
// differences and its end, lane i the edge from corner i to corner i + 1.
typedef float edge_lanes __attribute__((vector_size(16)));
typedef int32_t edge_mask __attribute__((vector_size(16)));
struct outline_edges {
  edge_lanes dx, dz, xj, zj;
};

outline_edges edges_of(const float o[8]) {
  const edge_lanes xi = {o[0], o[2], o[4], o[6]}, zi = {o[1], o[3], o[5], o[7]};
  const edge_lanes xj = {o[2], o[4], o[6], o[0]}, zj = {o[3], o[5], o[7], o[1]};
  return {xi - xj, zi - zj, xj, zj};
}

// Whether the point is outside no edge (outside_edge gives 4): the same
// operations on the four edges at once.
bool inside_edges(const outline_edges& e, float x, float z, float bound) {
  const edge_lanes a = e.dx * (z - e.zj);
  const edge_lanes b = e.dz * (x - e.xj);
  const edge_mask out = (a - b) > bound;
  return (out[0] | out[1] | out[2] | out[3]) == 0;
}

}  // namespace

uint32_t outline_edge_outside(const double outline[8], double x, double z, double bound,
                              double edge[4]) {
  bool singles = !edge && kt_single(x) == x && kt_single(z) == z && kt_single(bound) == bound;
  for (int k = 0; k < 8 && singles; k++) singles = kt_single(outline[k]) == outline[k];
  if (singles) {
    float f[8];
    for (int k = 0; k < 8; k++) f[k] = static_cast<float>(outline[k]);
    return outside_edge(f, static_cast<float>(x), static_cast<float>(z), static_cast<float>(bound));
  }
  double d[4] = {};
  uint32_t i = 0;
  for (; i < k_collide_box_corners; i++) {
    const uint32_t j = (i + 1) % k_collide_box_corners;
    const double xi = outline[2 * i], zi = outline[2 * i + 1];
    const double xj = outline[2 * j], zj = outline[2 * j + 1];
    d[0] = sub(xi, xj);
    d[1] = sub(z, zj);
    d[2] = sub(zi, zj);
    d[3] = sub(x, xj);
    if (sub(mul(d[0], d[1]), mul(d[2], d[3])) > bound) break;
  }
  if (edge) {
    for (int k = 0; k < 4; k++) edge[k] = d[k];
  }
  return i;
}

namespace {

void outline_of(uint32_t car, double outline[8]) {
  for (uint32_t k = 0; k < k_collide_box_corners; k++) {
    outline[2 * k] = corner_x(car, k_outline_corners[k]);
    outline[2 * k + 1] = corner_z(car, k_outline_corners[k]);
  }
}

}  // namespace

uint32_t collide_outline_edge_outside(uint32_t car, double x, double z) {
  double outline[8];
  outline_of(car, outline);
  return outline_edge_outside(outline, x, z, kt_rf32(k_image_zero), nullptr);
}

// ---- side codes and the overlap ------------------------------------------------------------------

uint32_t collide_side(uint32_t record, uint32_t owner, uint32_t other, uint32_t fallback) {
  const double dx = sub(kt_rf32(owner + k_car_x), kt_rf32(other + k_car_x));
  const double dz = sub(kt_rf32(owner + k_car_z), kt_rf32(other + k_car_z));
  const int32_t angle = vorn_atan2(dx, dz, fallback);
  const int32_t diff = static_cast<int16_t>(static_cast<uint32_t>(angle) -
                                            kt_r16(owner + k_car_box_heading));
  const uint32_t magnitude = static_cast<uint32_t>(std::abs(diff));
  uint32_t side;
  if (magnitude <= k_collide_ahead_angle) {
    side = 3;
  } else if (magnitude > k_collide_behind_angle) {
    side = 1;
  } else {
    side = diff < 0 ? 2 : 0;
  }
  kt_w8(owner + k_car_contact_side, side);
  kt_w16(record + k_pair_cleared_half, 0);
  kt_w8(record + k_pair_cleared_byte, 0);
  kt_w8(record + k_pair_other_side, (side - quarters(owner, other) - 2) & 3);
  return side;
}

bool collide_pair_overlap(uint32_t record) {
  const uint32_t a = kt_r32(record + k_pair_owner);
  const uint32_t b = kt_r32(record + k_pair_other);
  const mtx_saved saved = mtx_save();
  bool hit = false;
  const uint32_t both = kt_r32(a + k_car_flags) & kt_r32(b + k_car_flags);
  const double ha = add(kt_rf32(a + k_car_shell_height), kt_rf32(a + k_car_y));
  const double hb = add(kt_rf32(b + k_car_shell_height), kt_rf32(b + k_car_y));
  if ((both & k_car_flag_active) && std::fabs(sub(ha, hb)) < kt_rf32(k_collide_height_limit_k)) {
    const double zero = kt_rf32(k_image_zero);
    double outline[8];
    outline_of(a, outline);
    float f[8];
    for (int k = 0; k < 8; k++) f[k] = static_cast<float>(outline[k]);
    const outline_edges edges = edges_of(f);
    uint32_t mask = 0, last = 0;
    for (uint32_t c = 0; c < k_collide_box_corners; c++) {
      const float x = static_cast<float>(corner_x(b, c)), z = static_cast<float>(corner_z(b, c));
      if (!inside_edges(edges, x, z, static_cast<float>(zero))) continue;
      last = k_side_of_corner[c];
      mask |= 0x80000000u >> last;
    }
    if (mask != 0) {
      collide_side(record, a, b, last);
      const uint32_t f = kt_r8(a + k_car_contact_side);
      // B's side that met A's: the one facing it, else its neighbours,
      // else the far one.
      const uint32_t start = (quarters(b, a) + f - 1) & 3;
      uint32_t h = (start + 2) & 3;
      for (uint32_t step : {0u, 1u, 3u}) {
        if (mask & (0x80000000u >> ((start + step) & 3))) {
          h = (start + step) & 3;
          break;
        }
      }
      float s, c;
      vorn_sincos(kt_r16(a + k_car_box_heading) + (f + 1) * 0x4000, &s, &c);
      const uint32_t p = k_corner_of_side[h], q = k_corner_of_side[f & 3];
      const double depth = add(mul(sub(corner_z(b, p), corner_z(a, q)), c),
                               mul(s, sub(corner_x(b, p), corner_x(a, q))));
      kt_wf32(record + k_pair_push_x, sub(zero, mul(s, depth)));
      kt_wf32(record + k_pair_push_z, sub(zero, mul(c, depth)));
      hit = true;
    }
  }
  mtx_restore(saved);
  return hit;
}

bool collide_pair_test(uint32_t task, uint32_t a, uint32_t b) {
  const uint32_t first = task + k_collide_pair_first;
  const uint32_t second = task + k_collide_pair_second;
  kt_w32(first + k_pair_owner, a);
  kt_w32(first + k_pair_other, b);
  kt_w32(second + k_pair_owner, b);
  kt_w32(second + k_pair_other, a);
  car_box_ensure(a);
  car_box_ensure(b);
  const bool one = collide_pair_overlap(first);
  const bool two = collide_pair_overlap(second);
  kt_w8(task + k_collide_pair_flags,
        (one ? k_collide_flag_first : 0) | (two ? k_collide_flag_second : 0));
  kt_w16(task + k_collide_cleared_half, 0);
  kt_w8(task + k_collide_cleared_byte, 0);
  return one || two;
}

// ---- the contact pick and the push -----------------------------------------------------------

void collide_pick_contact(uint32_t task) {
  const uint32_t need = k_collide_flag_first | k_collide_flag_second;
  const uint32_t flags = kt_r8(task + k_collide_pair_flags);
  if ((flags & need) != need) return;
  const uint32_t first = task + k_collide_pair_first;
  const uint32_t second = task + k_collide_pair_second;
  const uint32_t a = kt_r32(first + k_pair_owner);
  const uint32_t b = kt_r32(first + k_pair_other);
  const double dvx = sub(kt_rf32(b + k_car_vx), kt_rf32(a + k_car_vx));
  const double dvz = sub(kt_rf32(b + k_car_vz), kt_rf32(a + k_car_vz));
  // Record 1's push moves A; seen from B it is the other way round.
  const double x1 = sub(-kt_rf32(first + k_pair_push_x), dvx);
  const double z1 = sub(-kt_rf32(first + k_pair_push_z), dvz);
  const double x2 = sub(kt_rf32(second + k_pair_push_x), dvx);
  const double z2 = sub(kt_rf32(second + k_pair_push_z), dvz);
  const double e1 = add(mul(x1, x1), mul(z1, z1));
  const double e2 = add(mul(x2, x2), mul(z2, z2));
  const uint32_t drop = e2 <= e1 ? k_collide_flag_first : k_collide_flag_second;
  kt_w8(task + k_collide_pair_flags, flags & ~drop);
}

void collide_push_apart(uint32_t task, double share) {
  const uint32_t record = kept_record(task);
  const uint32_t a = kt_r32(record + k_pair_owner);
  const uint32_t b = kt_r32(record + k_pair_other);
  const uint32_t wa = kt_r8(a + k_car_weight);
  const uint32_t wb = kt_r8(b + k_car_weight);
  const double twice = add(share, share);
  const double none = sub(share, share);
  double sa, sb;
  if (wa == k_collide_weight_light && wb == k_collide_weight_light) {
    sa = share, sb = share;
  } else if (wa == k_collide_weight_light) {
    sa = twice, sb = none;
  } else if (wb == k_collide_weight_light) {
    sa = none, sb = twice;
  } else if (wa == k_collide_weight_fixed && wb == k_collide_weight_fixed) {
    sa = share, sb = share;
  } else if (wa == k_collide_weight_fixed) {
    sa = none, sb = twice;
  } else if (wb == k_collide_weight_fixed) {
    sa = twice, sb = none;
  } else {
    const double e = quo(twice, static_cast<double>(wa + wb));
    sa = mul(static_cast<double>(wb), e);
    sb = mul(static_cast<double>(wa), e);
  }
  const double px = kt_rf32(record + k_pair_push_x);
  const double pz = kt_rf32(record + k_pair_push_z);
  kt_wf32(a + k_car_x, sub(kt_rf32(a + k_car_x), mul(sa, px)));
  kt_wf32(a + k_car_z, sub(kt_rf32(a + k_car_z), mul(sa, pz)));
  kt_wf32(b + k_car_x, add(kt_rf32(b + k_car_x), mul(sb, px)));
  kt_wf32(b + k_car_z, add(kt_rf32(b + k_car_z), mul(sb, pz)));
  const uint32_t side = kt_r8(record + k_pair_cleared_half);
  kt_w8(b + k_car_wall_side, side);
  kt_w8(a + k_car_wall_side, (side + 2) & 3);
  kt_w8(b + k_car_contact_side, (kt_r8(a + k_car_contact_side) + 2) & 3);
}

// ---- the knock ---------------------------------------------------------------------------------

double knock_speed(uint32_t car, bool player_field, double direction[3]) {
  const double zero = kt_rf32(k_image_zero);
  for (int i = 0; i < 3; i++) direction[i] = zero;
  double speed;
  if (player_field) {
    const double v[3] = {kt_rf32(car + k_car_vx), kt_rf32(car + k_car_vy),
                         kt_rf32(car + k_car_vz)};
    const double q = dot(v, v);
    const double h = kt_rf32(k_image_half);
    const double k3 = add(add(h, h), h);
    const double hq = mul(h, q);
    double r = kt_single(1.0 / std::sqrt(q));
    for (int step = 0; step < 3; step++) r = mul(r, sub(k3, mul(hq, mul(r, r))));
    if (r < 0) r = zero;
    if (!std::isfinite(r)) {
      // A car standing still has no direction: the refinement of 1/sqrt(0)
      // gives no number, and the exchange would store one as its velocity.
      // It counts as speed 0 in no direction.
      if (!g_still_logged) {
        kt_log_write("car knock: car %08X has no direction (velocity %g %g %g), speed 0\n",
                     car, v[0], v[1], v[2]);
        g_still_logged = true;
      }
      return zero;
    }
    for (int i = 0; i < 3; i++) direction[i] = mul(v[i], r);
    speed = mul(q, r);
  } else {
    speed = kt_rf32(car + k_car_pace);
  }
  return speed < zero ? zero : speed;
}

void knock_set_speed(uint32_t car, bool local, bool player_field, double speed,
                     const double direction[3]) {
  if (local && !player_field) return;
  kt_wf32(car + k_car_pace, speed);
  if (!player_field) return;
  for (int i = 0; i < 3; i++) kt_wf32(car + k_car_vx + 4 * i, mul(direction[i], speed));
}

double signed_speed(uint32_t car, uint32_t flags) {
  double pace = kt_rf32(car + k_car_pace);
  const double zero = kt_rf32(k_image_zero);
  if (pace < zero) pace = zero;
  return (flags & k_car_flag_backwards) ? -pace : pace;
}

void collide_knock(uint32_t task, uint32_t local_slot) {
  const mtx_saved saved = mtx_save();
  const uint32_t record = kept_record(task);
  const uint32_t a = kt_r32(record + k_pair_owner);
  const uint32_t b = kt_r32(record + k_pair_other);
  const bool a_local = is_local(a, local_slot);
  const bool b_local = is_local(b, local_slot);

  // Nose to tail along one travel direction: the speeds move towards each
  // other by the exchange factor.
  const uint32_t side = kt_r8(a + k_car_contact_side);
  const uint32_t dirs = kt_r16(b + k_car_travel_dir) - kt_r16(a + k_car_travel_dir);
  if (((dirs + k_collide_dir_slack) & k_collide_dir_mask) == 0 && (side == 1 || side == 3)) {
    kt_w8(a + k_car_knock_count, kt_r8(a + k_car_knock_count) + 1);
    const double k = kt_rf32(k_image_tenth);
    const double zero = kt_rf32(k_image_zero);
    const bool a_field = is_player_field(a);
    const bool b_field = is_player_field(b);
    double da[3], db[3];
    const double sa = knock_speed(a, a_field, da);
    const double sb = knock_speed(b, b_field, db);
    const double t = mul(sub(sb, sa), k);
    double na = add(sa, t);
    double nb = sub(sb, t);
    if (na < zero) na = zero;
    if (nb < zero) nb = zero;
    knock_set_speed(a, a_local, a_field, na, da);
    knock_set_speed(b, b_local, b_field, nb, db);
  }

  uint32_t fa = kt_r32(a + k_car_flags);
  uint32_t fb = kt_r32(b + k_car_flags);
  const int64_t ia = static_cast<int32_t>(kt_r32(a + k_car_speed));
  const int64_t ib = static_cast<int32_t>(kt_r32(b + k_car_speed));
  const int64_t va = (fa & k_car_flag_backwards) ? -ia : ia;
  const int64_t vb = (fb & k_car_flag_backwards) ? -ib : ib;
  if (std::llabs(vb - va) > k_collide_knock_speed) {
    if (!a_local && kt_r8(a + k_car_place) > k_collide_knock_place) fa |= k_car_flag_knocked;
    if (!b_local && kt_r8(b + k_car_place) > k_collide_knock_place) fb |= k_car_flag_knocked;
  }

  if (kt_r8(k_crash_shake_count) == 0 && (a_local || b_local)) {
    kt_w8(k_crash_shake_count, k_collide_knock_fields);
    const uint32_t cues = kt_r8(k_race_cue_flags) & ~uint32_t{k_collide_hard_knock_bit};
    const bool hard = std::llabs(ia - ib) >= k_collide_hard_speed;
    kt_w8(k_race_cue_flags, cues | (hard ? k_collide_hard_knock_bit : 0));
  }

  const double d = std::fabs(sub(signed_speed(b, fb), signed_speed(a, fa)));
  if ((a_local || b_local) && !(d < kt_rf32(k_hardest_knock_speed))) {
    kt_w8(k_crash_kind, kt_r8((a_local ? a : b) + k_car_contact_side));
    kt_w32(k_crash_other, a_local ? b : a);
    kt_wf32(k_hardest_knock_speed, d);
  }

  kt_w32(a + k_car_flags, fa);
  kt_w32(b + k_car_flags, fb);
  mtx_restore(saved);
}

// ---- adapters ----------------------------------------------------------------------------------

// The outline in (f20, f22), (f23, f25), (f26, f28), (f29, f31); the
// differences at the edge where the test stopped go to f21, f24, f27, f30.
void outline_edge_outside_abi() {
  double outline[8];
  for (int k = 0; k < 4; k++) {
    outline[2 * k] = kt_ctx.f[20 + 3 * k];
    outline[2 * k + 1] = kt_ctx.f[22 + 3 * k];
  }
  double edge[4];
  static_cast<void>(outline_edge_outside(outline, kt_ctx.f[1], kt_ctx.f[3], kt_ctx.f[18], edge));
  for (int k = 0; k < 4; k++) kt_ctx.f[21 + 3 * k] = edge[k];
}

// Leaves f20 = owner.x - other.x, f21 = owner.z - other.z, f22 = other.x,
// f23 = other.z.
void collide_side_abi() {
  const uint32_t owner = kt_ctx.r[28], other = kt_ctx.r[27];
  static_cast<void>(collide_side(kt_ctx.r[29], owner, other, kt_ctx.r[3]));
  const double ox = kt_rf32(other + k_car_x), oz = kt_rf32(other + k_car_z);
  kt_ctx.f[20] = sub(kt_rf32(owner + k_car_x), ox);
  kt_ctx.f[21] = sub(kt_rf32(owner + k_car_z), oz);
  kt_ctx.f[22] = ox;
  kt_ctx.f[23] = oz;
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_pair_overlap KT_NATIVE(collide_pair_overlap)
CARS_COLLIDE_PAIR_ROUTINES(KT_ROUTINE_FORMS)
