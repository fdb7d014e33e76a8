// Interpolation between fields. A match pairs the current frame's instances
// with the previous frame's through a hash table of the previous instances'
// keys, whose duplicate chains pair the n-th instance of one identity with
// the n-th of the other field. Each pair's poses are split into a rotation
// (a unit quaternion) and three axis scales, so a blend turns the model
// instead of shrinking it through the lerp of two rotations. Camera cuts
// compare each viewport's camera motion with the motion before it, so a
// steady pan is blended and a jump in speed or direction is not.
#include "r3d/time/r3d_interp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "r3d/base/r3d_alloc.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// ---- constants ----

constexpr uint64_t k_seed_viewport = 0x9E3779B97F4A7C15ull;
constexpr uint64_t k_seed_duplicate = 0xD6E8FEB86659FD93ull;
// Shorter axes than this cannot be normalised.
constexpr float k_min_axis = 1e-9f;
// Normalised axes further from square than this make no rotation.
constexpr float k_max_skew = 0.02f;
// A camera whose first row is shorter (squared) has no usable rotation.
constexpr float k_min_row = 1e-12f;
// Below this sine of the half-angle the slerp weights are linear.
constexpr float k_linear_below = 1e-5f;
constexpr uint32_t k_first_table = 64;
constexpr uint32_t k_spare_results = 256;
// Camera steps without the motion before them are judged against this many
// times the cut limits.
constexpr float k_lone_step = 4.0f;
// KT_INTERP_DBG reports this many shape rejections, and this many of every
// other kind, per state: a field can reject thousands of pairs.
constexpr uint32_t k_dbg_shape_lines = 40;
constexpr uint32_t k_dbg_lines = 3000;

// ---- records ----

// A previous-field key: its first instance and the duplicate to pair next.
struct ip_slot_t {
  uint64_t key;  // 0: free
  int32_t first;
  int32_t cursor;
};
static_assert(sizeof(ip_slot_t) == 16);

struct ip_result_t {
  int32_t partner;  // -1: none
  uint8_t blendable;
  uint8_t zero[3];
  float q_prev[4], q_cur[4];  // w, x, y, z; q_cur on the side of q_prev
  float s_prev[3], s_cur[3];  // x negative for a mirrored pose
  float half, sin_half;
};
static_assert(sizeof(ip_result_t) == 72);

struct ip_history_t {
  float last[12], before[12];
  uint64_t last_field, before_field;
  uint32_t count;  // 0, 1 or 2 cameras
};

}  // namespace

struct r3d_interp_t {
  float cfg[k_ip_cfg_count];
  ip_slot_t* table;
  uint32_t table_cap;
  int32_t* chain;  // per previous instance: the next with its key, -1 at the end
  uint32_t chain_cap;
  ip_result_t* results;
  uint32_t result_cap;
  uint32_t nresults, nprev;  // of the last match
  uint32_t stats[k_ip_stat_count];
  float prev_cams[k_ip_cams][12], cur_cams[k_ip_cams][12];
  uint32_t nprev_cams, ncur_cams;
  float dt;
  ip_history_t history[k_ip_cams];
  bool last_cut;
  uint32_t dbg_shape, dbg_lines;  // KT_INTERP_DBG reports made
};
// Made zeroed in one block.
static_assert(std::is_trivially_copyable_v<r3d_interp_t>);

namespace {

// ---- small vector helpers ----

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float dot4(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
float length3(const float* a) { return std::sqrt(dot3(a, a)); }

void cross3(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void translation(const float pose[12], float out[3]) {
  out[0] = pose[3];
  out[1] = pose[7];
  out[2] = pose[11];
}

float distance3(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return length3(d);
}

// ---- decomposition ----

struct pose_parts_t {
  float q[4];  // w, x, y, z
  float s[3];
};

// The standard conversion of a rotation matrix (r[i][j], row i, column j)
// to a unit quaternion.
void quaternion_of(const float r[3][3], float q[4]) {
  const float trace = r[0][0] + r[1][1] + r[2][2];
  if (1.0f + trace > 0) {
    const float s = std::sqrt(1.0f + trace) * 2.0f;
    q[0] = 0.25f * s;
    q[1] = (r[2][1] - r[1][2]) / s;
    q[2] = (r[0][2] - r[2][0]) / s;
    q[3] = (r[1][0] - r[0][1]) / s;
  } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
    const float s = std::sqrt(1.0f + r[0][0] - r[1][1] - r[2][2]) * 2.0f;
    q[0] = (r[2][1] - r[1][2]) / s;
    q[1] = 0.25f * s;
    q[2] = (r[0][1] + r[1][0]) / s;
    q[3] = (r[0][2] + r[2][0]) / s;
  } else if (r[1][1] >= r[2][2]) {
    const float s = std::sqrt(1.0f + r[1][1] - r[0][0] - r[2][2]) * 2.0f;
    q[0] = (r[0][2] - r[2][0]) / s;
    q[1] = (r[0][1] + r[1][0]) / s;
    q[2] = 0.25f * s;
    q[3] = (r[1][2] + r[2][1]) / s;
  } else {
    const float s = std::sqrt(1.0f + r[2][2] - r[0][0] - r[1][1]) * 2.0f;
    q[0] = (r[1][0] - r[0][1]) / s;
    q[1] = (r[0][2] + r[2][0]) / s;
    q[2] = (r[1][2] + r[2][1]) / s;
    q[3] = 0.25f * s;
  }
  const float n = std::sqrt(dot4(q, q));
  for (int i = 0; i < 4; i++) q[i] /= n;
}

// A pose's rotation part as a rotation times three axis scales; false when
// it is none (an axis without length, skewed axes, or not finite).
bool decompose(const float pose[12], pose_parts_t* out) {
  float c[3][3];  // the columns
  for (int k = 0; k < 3; k++) {
    for (int i = 0; i < 3; i++) c[k][i] = pose[4 * i + k];
    out->s[k] = length3(c[k]);
    if (!(out->s[k] > k_min_axis) || !std::isfinite(out->s[k])) return false;
    for (int i = 0; i < 3; i++) c[k][i] /= out->s[k];
  }
  if (std::fabs(dot3(c[0], c[1])) > k_max_skew || std::fabs(dot3(c[2], c[0])) > k_max_skew ||
      std::fabs(dot3(c[2], c[1])) > k_max_skew) {
    return false;
  }
  float c12[3];
  cross3(c[1], c[2], c12);
  if (dot3(c[0], c12) < 0) {
    for (float& v : c[0]) v = -v;
    out->s[0] = -out->s[0];
  }
  float r[3][3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) r[i][j] = c[j][i];
  }
  quaternion_of(r, out->q);
  return true;
}

// The rotation rows of a unit quaternion with column k scaled by s[k].
void compose(const float q[4], const float s[3], float rows[3][4]) {
  const float w = q[0], x = q[1], y = q[2], z = q[3];
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                         {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                         {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) rows[i][k] = r[i][k] * s[k];
  }
}

// ---- cameras ----

struct camera_t {
  float pos[3];  // in the world
  float rot[9];  // the rotation, unscaled
};

float row0_sq(const float m[12]) { return m[0] * m[0] + m[1] * m[1] + m[2] * m[2]; }

void camera_of(const float m[12], camera_t* out) {
  float sq = row0_sq(m);
  if (sq < k_min_row) sq = 1;
  const float len = std::sqrt(sq);
  for (int j = 0; j < 3; j++) {
    // -(R^T t): column j of R against the translation.
    out->pos[j] = -(m[j] * m[3] + m[4 + j] * m[7] + m[8 + j] * m[11]) / sq;
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) out->rot[3 * i + j] = m[4 * i + j] / len;
  }
}

float turn_between(const camera_t& a, const camera_t& b) {
  float trace = 0;
  for (int i = 0; i < 9; i++) trace += a.rot[i] * b.rot[i];
  return std::acos(std::clamp((trace - 1) / 2, -1.0f, 1.0f));
}

void copy_cams(const r3d_gpu_vp_t* vps, uint32_t n, float out[k_ip_cams][12], uint32_t* count) {
  *count = vps ? std::min(n, k_ip_cams) : 0;
  for (uint32_t i = 0; i < *count; i++) std::memcpy(out[i], vps[i].camera, sizeof out[i]);
}

// ---- configuration ----

void read_switch(kt_sw key, float* value) {
  const char* text = kt_switch_text(key);
  if (text) *value = float(std::strtod(text, nullptr));
}

void default_cfg(float cfg[k_ip_cfg_count]) {
  cfg[k_ip_angle] = k_ip_default_angle;
  cfg[k_ip_move] = k_ip_default_move;
  cfg[k_ip_cut_move] = k_ip_default_cut_move;
  cfg[k_ip_cut_angle] = k_ip_default_cut_angle;
  cfg[k_ip_world] = k_ip_default_world;
  read_switch(kt_sw::KT_INTERP_ANGLE, &cfg[k_ip_angle]);
  read_switch(kt_sw::KT_INTERP_MOVE, &cfg[k_ip_move]);
  read_switch(kt_sw::KT_INTERP_CUT_MOVE, &cfg[k_ip_cut_move]);
  read_switch(kt_sw::KT_INTERP_CUT_ANGLE, &cfg[k_ip_cut_angle]);
  read_switch(kt_sw::KT_INTERP_WORLD_MAX, &cfg[k_ip_world]);
}

// ---- the match's arrays ----

template <typename T>
bool grow(T** array, uint32_t* capacity, uint64_t wanted) {
  if (wanted > UINT32_MAX || wanted > SIZE_MAX / sizeof(T)) return false;
  void* p = r3d_realloc(k_r3d_alloc_interp, *array, size_t(wanted) * sizeof(T));
  if (!p) return false;
  *array = static_cast<T*>(p);
  *capacity = uint32_t(wanted);
  return true;
}

void free_arrays(r3d_interp_t* ip) {
  std::free(ip->table);
  std::free(ip->chain);
  std::free(ip->results);
  ip->table = nullptr;
  ip->chain = nullptr;
  ip->results = nullptr;
  ip->table_cap = ip->chain_cap = ip->result_cap = 0;
}

bool make_room(r3d_interp_t* ip, uint32_t nprev, uint32_t ncur) {
  if (ip->result_cap < ncur && !grow(&ip->results, &ip->result_cap, ncur + uint64_t(ncur / 2) + k_spare_results)) {
    return false;
  }
  if (ip->chain_cap < nprev && !grow(&ip->chain, &ip->chain_cap, nprev + uint64_t(nprev / 2) + k_spare_results)) {
    return false;
  }
  uint64_t slots = k_first_table;
  while (slots < 2ull * nprev) slots *= 2;
  return ip->table_cap >= slots || grow(&ip->table, &ip->table_cap, slots);
}

// The slot holding key, or the free slot where it belongs. The table always
// has more slots than twice the keys, so a free one is found.
ip_slot_t* probe(r3d_interp_t* ip, uint64_t key) {
  const uint32_t mask = ip->table_cap - 1;
  for (uint32_t at = uint32_t(key) & mask;; at = (at + 1) & mask) {
    ip_slot_t* slot = &ip->table[at];
    if (slot->key == key || slot->key == 0) return slot;
  }
}

// Every previous instance with an identity under its key; duplicates of a
// key chained in instance order. While the table is built a slot's cursor
// is the chain's last instance; it then starts at the first.
void index_previous(r3d_interp_t* ip, const r3d_gpu_meta_t* meta, uint32_t n) {
  std::memset(ip->table, 0, size_t(ip->table_cap) * sizeof(ip_slot_t));
  for (uint32_t i = 0; i < n; i++) {
    if (meta[i].identity == 0) continue;
    const uint64_t key = r3d_interp_key(meta[i].identity, meta[i].viewport);
    ip_slot_t* slot = probe(ip, key);
    ip->chain[i] = -1;
    if (slot->key == 0) {
      *slot = {key, int32_t(i), int32_t(i)};
    } else {
      ip->chain[slot->cursor] = int32_t(i);
      slot->cursor = int32_t(i);
    }
  }
  for (uint32_t s = 0; s < ip->table_cap; s++) ip->table[s].cursor = ip->table[s].first;
}

// ---- KT_INTERP_DBG ----

int dbg_on() {
  static kt_switch_kept dbg;
  return kt_switch_keep(&dbg, kt_sw::KT_INTERP_DBG, kt_switch_value_on);
}

const char* reject_name(int stat) {
  switch (stat) {
    case k_ip_shape_rejects: return "shape";
    case k_ip_sign_rejects: return "sign";
    case k_ip_world_rejects: return "world";
    case k_ip_move_rejects: return "move";
    default: return "angle";
  }
}

// One line per rejected pair, the identity and both translations, up to
// the limits of its kind.
void dbg_reject(r3d_interp_t* ip, int stat, const r3d_gpu_meta_t& m, const float* prev, const float* cur) {
  if (!dbg_on()) return;
  uint32_t* made = stat == k_ip_shape_rejects ? &ip->dbg_shape : &ip->dbg_lines;
  if (*made >= (stat == k_ip_shape_rejects ? k_dbg_shape_lines : k_dbg_lines)) return;
  ++*made;
  kt_log_write("[interp] %s: identity %016llx viewport %u, from (%.3f %.3f %.3f) to (%.3f %.3f %.3f)\n",
               reject_name(stat), (unsigned long long)m.identity, unsigned(m.viewport), prev[3], prev[7], prev[11],
               cur[3], cur[7], cur[11]);
}

// ---- judging a pair ----

struct pair_t {
  const r3d_gpu_inst_t* prev;
  const r3d_gpu_meta_t* prev_meta;
  const r3d_gpu_inst_t* cur;
  const r3d_gpu_meta_t* cur_meta;
};

// The pair moved further through the world than its fields allow.
bool moved_in_world(const r3d_interp_t* ip, const pair_t& p) {
  const uint32_t vc = p.cur_meta->viewport, vp = p.prev_meta->viewport;
  if (!(ip->cfg[k_ip_world] > 0) || vc >= ip->ncur_cams || vp >= ip->nprev_cams) return false;
  float before[3], now[3];
  if (!r3d_interp_world(ip->prev_cams[vp], r3d_interp_pose(*p.prev), before)) return false;
  if (!r3d_interp_world(ip->cur_cams[vc], r3d_interp_pose(*p.cur), now)) return false;
  return distance3(before, now) > ip->cfg[k_ip_world] * ip->dt;
}

// The statistic that rejects the pair, or -1 with the result filled for a
// blend.
int judge(r3d_interp_t* ip, const pair_t& p, ip_result_t* r) {
  pose_parts_t a, b;
  if (!decompose(r3d_interp_pose(*p.prev), &a) || !decompose(r3d_interp_pose(*p.cur), &b)) return k_ip_shape_rejects;
  if ((a.s[0] < 0) != (b.s[0] < 0)) return k_ip_sign_rejects;
  if (moved_in_world(ip, p)) return k_ip_world_rejects;
  float ta[3], tb[3];
  translation(r3d_interp_pose(*p.prev), ta);
  translation(r3d_interp_pose(*p.cur), tb);
  if (distance3(ta, tb) > ip->cfg[k_ip_move]) return k_ip_move_rejects;
  float d = dot4(a.q, b.q);
  if (d < 0) {
    for (float& v : b.q) v = -v;
    d = -d;
  }
  const float half = std::acos(std::min(d, 1.0f));
  if (2 * half > ip->cfg[k_ip_angle]) return k_ip_angle_rejects;
  std::memcpy(r->q_prev, a.q, sizeof r->q_prev);
  std::memcpy(r->q_cur, b.q, sizeof r->q_cur);
  std::memcpy(r->s_prev, a.s, sizeof r->s_prev);
  std::memcpy(r->s_cur, b.s, sizeof r->s_cur);
  r->half = half;
  r->sin_half = std::sin(half);
  r->blendable = 1;
  return -1;
}

// Pairs a current instance with the next unpaired previous instance of its
// key and judges the pair.
void pair_current(r3d_interp_t* ip, const r3d_gpu_inst_t* prev, const r3d_gpu_meta_t* prev_meta,
                  const r3d_gpu_inst_t& cur, const r3d_gpu_meta_t& m, int pair_only, ip_result_t* r) {
  *r = ip_result_t{};
  r->partner = -1;
  if (m.identity == 0) {
    ip->stats[k_ip_no_identity]++;
    return;
  }
  ip_slot_t* slot = probe(ip, r3d_interp_key(m.identity, m.viewport));
  if (slot->key == 0 || slot->cursor < 0) {
    ip->stats[k_ip_unmatched]++;
    return;
  }
  const int32_t partner = slot->cursor;
  slot->cursor = ip->chain[partner];
  r->partner = partner;
  ip->stats[k_ip_matched]++;
  if (m.snap) {
    ip->stats[k_ip_snap]++;
    return;
  }
  if (pair_only) return;
  const pair_t p{&prev[partner], &prev_meta[partner], &cur, &m};
  const int rejected = judge(ip, p, r);
  ip->stats[rejected >= 0 ? rejected : k_ip_blendable]++;
  if (rejected >= 0) dbg_reject(ip, rejected, m, r3d_interp_pose(*p.prev), r3d_interp_pose(cur));
}

// ---- blending ----

void blend(const ip_result_t& r, const r3d_gpu_inst_t& prev, float w, r3d_gpu_inst_t* out) {
  float a = 1 - w, b = w;
  if (!(r.sin_half < k_linear_below)) {
    a = std::sin((1 - w) * r.half) / r.sin_half;
    b = std::sin(w * r.half) / r.sin_half;
  }
  float q[4];
  for (int i = 0; i < 4; i++) q[i] = a * r.q_prev[i] + b * r.q_cur[i];
  const float n = std::sqrt(dot4(q, q));
  for (float& v : q) v /= n;
  float s[3];
  for (int k = 0; k < 3; k++) s[k] = r.s_prev[k] + (r.s_cur[k] - r.s_prev[k]) * w;
  float rows[3][4];
  compose(q, s, rows);
  float* dst[3] = {out->r0, out->r1, out->r2};
  const float* from[3] = {prev.r0, prev.r1, prev.r2};
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) dst[i][k] = rows[i][k];
    dst[i][3] = from[i][3] + (dst[i][3] - from[i][3]) * w;
  }
}

}  // namespace

// ---- the state ----

r3d_interp_t* r3d_interp_new(const float cfg[k_ip_cfg_count]) {
  void* p = r3d_realloc(k_r3d_alloc_interp, nullptr, sizeof(r3d_interp_t));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof(r3d_interp_t));
  r3d_interp_t* ip = static_cast<r3d_interp_t*>(p);
  if (cfg) {
    std::memcpy(ip->cfg, cfg, sizeof ip->cfg);
  } else {
    default_cfg(ip->cfg);
  }
  ip->dt = 1;
  return ip;
}

void r3d_interp_free(r3d_interp_t* ip) {
  if (!ip) return;
  free_arrays(ip);
  std::free(ip);
}

void r3d_interp_cfg(const r3d_interp_t* ip, float out[k_ip_cfg_count]) { std::memcpy(out, ip->cfg, sizeof ip->cfg); }

void r3d_interp_stats(const r3d_interp_t* ip, uint32_t out[k_ip_stat_count]) {
  std::memcpy(out, ip->stats, sizeof ip->stats);
}

// ---- matching and blending ----

void r3d_interp_set_cams(r3d_interp_t* ip, const r3d_gpu_vp_t* prev, uint32_t nprev, const r3d_gpu_vp_t* cur,
                         uint32_t ncur, float dt) {
  copy_cams(prev, nprev, ip->prev_cams, &ip->nprev_cams);
  copy_cams(cur, ncur, ip->cur_cams, &ip->ncur_cams);
  ip->dt = dt >= 1 ? dt : 1;  // a NaN counts as 1 too
}

void r3d_interp_match(r3d_interp_t* ip, const r3d_gpu_inst_t* prev, const r3d_gpu_meta_t* prev_meta, uint32_t nprev,
                      const r3d_gpu_inst_t* cur, const r3d_gpu_meta_t* cur_meta, uint32_t ncur, int pair_only) {
  ip->stats[k_ip_matches]++;
  ip->stats[k_ip_seen] += ncur;
  ip->nresults = 0;
  ip->nprev = 0;
  if (!prev || !prev_meta) nprev = 0;
  if (!cur || !cur_meta) ncur = 0;
  if (!make_room(ip, nprev, ncur)) {
    free_arrays(ip);
    ip->nprev_cams = ip->ncur_cams = 0;
    return;
  }
  index_previous(ip, prev_meta, nprev);
  for (uint32_t j = 0; j < ncur; j++) {
    pair_current(ip, prev, prev_meta, cur[j], cur_meta[j], pair_only, &ip->results[j]);
  }
  ip->nresults = ncur;
  ip->nprev = nprev;
  ip->nprev_cams = ip->ncur_cams = 0;
}

int32_t r3d_interp_partner(const r3d_interp_t* ip, uint32_t index) {
  if (index >= ip->nresults || !ip->results[index].blendable) return -1;
  return ip->results[index].partner;
}

int32_t r3d_interp_pair(const r3d_interp_t* ip, uint32_t index) {
  return index < ip->nresults ? ip->results[index].partner : -1;
}

void r3d_interp_apply(const r3d_interp_t* ip, const r3d_gpu_inst_t* prev, const r3d_gpu_inst_t* cur, uint32_t count,
                      float w, r3d_gpu_inst_t* out) {
  if (count == 0) return;
  if (out != cur) std::memmove(out, cur, size_t(count) * sizeof(r3d_gpu_inst_t));
  if (ip->nresults == 0 || w >= 1 || !prev) return;
  if (!(w > 0)) w = 0;
  const uint32_t n = std::min(count, ip->nresults);
  for (uint32_t j = 0; j < n; j++) {
    const ip_result_t& r = ip->results[j];
    // A partner past the previous count of the match cannot be in prev.
    if (!r.blendable || uint32_t(r.partner) >= ip->nprev) continue;
    blend(r, prev[r.partner], w, &out[j]);
  }
}

// ---- camera cuts ----

int r3d_interp_cam_cut(const r3d_interp_t* ip, const float* older, const float prev[12], const float cur[12], float dt,
                       float dt2) {
  if (!(row0_sq(prev) > k_min_row) || !(row0_sq(cur) > k_min_row)) return 0;
  if (older && !(row0_sq(older) > k_min_row)) older = nullptr;
  if (!(dt >= 1)) dt = 1;
  if (!(dt2 >= 1)) dt2 = 1;
  const float m = ip->cfg[k_ip_cut_move], a = ip->cfg[k_ip_cut_angle];
  camera_t p, c;
  camera_of(prev, &p);
  camera_of(cur, &c);
  float step[3];
  for (int i = 0; i < 3; i++) step[i] = (c.pos[i] - p.pos[i]) / dt;
  const float turn = turn_between(p, c) / dt;
  if (!older) {
    const int cut = length3(step) > k_lone_step * m || turn > k_lone_step * a;
    if (cut && dbg_on()) kt_log_write("[interp] camera cut: step %.4f turn %.5f per field\n", length3(step), turn);
    return cut;
  }
  camera_t o;
  camera_of(older, &o);
  float change[3];
  for (int i = 0; i < 3; i++) change[i] = step[i] - (p.pos[i] - o.pos[i]) / dt2;
  const float turn_change = std::fabs(turn - turn_between(o, p) / dt2);
  const int cut = length3(change) > m || turn_change > a;
  if (cut && dbg_on()) {
    kt_log_write("[interp] camera cut: speed change %.4f turn change %.5f per field\n", length3(change), turn_change);
  }
  return cut;
}

int r3d_interp_cut_frame(r3d_interp_t* ip, const r3d_gpu_vp_t* vps, uint32_t count, uint64_t field) {
  if (count == 0 || !vps) {
    ip->last_cut = false;
    return 0;
  }
  bool cut = false;
  for (uint32_t i = 0; i < std::min(count, k_ip_cams); i++) {
    const float* cam = vps[i].camera;
    if (!(row0_sq(cam) > k_min_row)) continue;
    ip_history_t& h = ip->history[i];
    if (h.count >= 1) {
      const float* older = h.count == 2 && !ip->last_cut ? h.before : nullptr;
      const float dt = field > h.last_field ? float(field - h.last_field) : 1.0f;
      const float dt2 = h.last_field > h.before_field ? float(h.last_field - h.before_field) : 1.0f;
      if (r3d_interp_cam_cut(ip, older, h.last, cam, dt, dt2)) cut = true;
    }
    std::memcpy(h.before, h.last, sizeof h.before);
    h.before_field = h.last_field;
    std::memcpy(h.last, cam, sizeof h.last);
    h.last_field = field;
    h.count = std::min(h.count + 1, 2u);
  }
  ip->last_cut = cut;
  if (!cut) return 0;
  ip->stats[k_ip_cuts]++;
  return 1;
}

// ---- pose helpers ----

uint64_t r3d_interp_key(uint64_t identity, uint32_t viewport, uint32_t duplicate) {
  uint64_t k = identity ^ ((uint64_t(viewport) + 1) * k_seed_viewport);
  if (duplicate) k ^= uint64_t(duplicate) * k_seed_duplicate;
  k ^= k >> 31;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 29;
  return k | 1;
}

int r3d_interp_world(const float camera[12], const float pose[12], float out[3]) {
  const float sq = row0_sq(camera);
  if (!(sq > k_min_row)) return 0;
  const float d[3] = {pose[3] - camera[3], pose[7] - camera[7], pose[11] - camera[11]};
  for (int j = 0; j < 3; j++) out[j] = (camera[j] * d[0] + camera[4 + j] * d[1] + camera[8 + j] * d[2]) / sq;
  return 1;
}
