// Interpolation between two fields' GPU frames: pairs each instance of the
// newer frame with the instance of the older one that has the same identity
// in the same viewport, decides which pairs may be blended, blends their
// poses at a weight (rotation by slerp, scale and translation linearly) and
// tells camera cuts per viewport, so that a cut is never blended across.
// A state is a self-contained object with no global state behind it: the
// render thread owns one, the previous-pose tracking of the builder owns
// another and borrows its thresholds and its camera-cut test. A state is
// used by one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/gpu/r3d_gpu_frame.h"

struct r3d_interp_t;

// ---- configuration and statistics ----

// The configuration's five floats, in this order.
enum r3d_interp_cfg_index : int {
  k_ip_angle,      // largest turn blended, radians
  k_ip_move,       // largest move blended, view units
  k_ip_cut_move,   // camera cut: change of speed per field, view units
  k_ip_cut_angle,  // camera cut: change of turn rate per field, radians
  k_ip_world,      // largest world motion per field blended (0: no test)
  k_ip_cfg_count,
};

// The statistics' thirteen counters, in this order.
enum r3d_interp_stat_index : int {
  k_ip_matches,  // match calls (fields)
  k_ip_seen,     // current instances seen
  k_ip_matched,
  k_ip_blendable,
  k_ip_unmatched,
  k_ip_snap,  // matched, but the instance must not be blended
  k_ip_no_identity,
  k_ip_angle_rejects,
  k_ip_move_rejects,
  k_ip_shape_rejects,  // a pose that is no rotation with scale
  k_ip_sign_rejects,   // one pose mirrored, the other not
  k_ip_world_rejects,
  k_ip_cuts,  // cut_frame calls that found a camera cut
  k_ip_stat_count,
};

// The defaults; each can be overridden at creation by a diagnostic switch
// (KT_INTERP_ANGLE, KT_INTERP_MOVE, KT_INTERP_CUT_MOVE, KT_INTERP_CUT_ANGLE,
// KT_INTERP_WORLD_MAX) holding a decimal number.
constexpr float k_ip_default_angle = 1.2f;
constexpr float k_ip_default_move = 200.0f;
constexpr float k_ip_default_cut_move = 0.6f;
constexpr float k_ip_default_cut_angle = 0.1f;
constexpr float k_ip_default_world = 4.0f;

// Cameras of at most this many viewports take part in matching and in the
// cut history.
constexpr uint32_t k_ip_cams = 16;

// ---- the state ----

// A new state with the given configuration (null: the defaults and the
// switches); null when out of memory.
[[nodiscard]] r3d_interp_t* r3d_interp_new(const float cfg[k_ip_cfg_count]);
// Releases the state and its arrays; null is ignored.
void r3d_interp_free(r3d_interp_t* ip);
void r3d_interp_cfg(const r3d_interp_t* ip, float out[k_ip_cfg_count]);
void r3d_interp_stats(const r3d_interp_t* ip, uint32_t out[k_ip_stat_count]);

// ---- matching and blending ----

// The cameras (the last 12 floats of each record) of at most 16 viewports of
// each field and their distance in fields (at least 1), for the next match
// only: every match forgets them.
void r3d_interp_set_cams(r3d_interp_t* ip, const r3d_gpu_vp_t* prev, uint32_t nprev, const r3d_gpu_vp_t* cur,
                         uint32_t ncur, float dt);
// Pairs the current instances with the previous ones and decides, per pair,
// whether it may be blended; with pair_only set the pairs are only made.
// Growth failure leaves no results, so nothing blends.
void r3d_interp_match(r3d_interp_t* ip, const r3d_gpu_inst_t* prev, const r3d_gpu_meta_t* prev_meta, uint32_t nprev,
                      const r3d_gpu_inst_t* cur, const r3d_gpu_meta_t* cur_meta, uint32_t ncur, int pair_only);
// The previous instance that current instance `index` blends with, or -1
// (not blendable, or past the last match's results).
[[nodiscard]] int32_t r3d_interp_partner(const r3d_interp_t* ip, uint32_t index);
// The previous instance that current instance `index` was paired with,
// blendable or not, or -1 (unpaired, or past the last match's results).
[[nodiscard]] int32_t r3d_interp_pair(const r3d_interp_t* ip, uint32_t index);
// Writes count instances to out: the current ones, with the blendable ones
// replaced by their blend at weight w (0: the previous pose, 1: the current
// one). At w >= 1 out is a plain copy of cur.
void r3d_interp_apply(const r3d_interp_t* ip, const r3d_gpu_inst_t* prev, const r3d_gpu_inst_t* cur, uint32_t count,
                      float w, r3d_gpu_inst_t* out);

// ---- camera cuts ----

// 1 when any of the first 16 viewports' cameras cut since the last call;
// count 0 forgets the last call's finding.
[[nodiscard]] int r3d_interp_cut_frame(r3d_interp_t* ip, const r3d_gpu_vp_t* vps, uint32_t count, uint64_t field);
// 1 when the camera cut between prev and cur, dt fields apart; older (may be
// null) is the camera dt2 fields before prev, against which a steady pan or
// dolly is told from a jump.
[[nodiscard]] int r3d_interp_cam_cut(const r3d_interp_t* ip, const float* older, const float prev[12],
                                     const float cur[12], float dt, float dt2);

// ---- pose helpers shared with the previous-pose tracking ----

// An instance's three rows as one 3 x 4 pose.
inline const float* r3d_interp_pose(const r3d_gpu_inst_t& inst) { return inst.r0; }
static_assert(offsetof(r3d_gpu_inst_t, r1) == 16 && offsetof(r3d_gpu_inst_t, r2) == 32,
              "an instance's rows lie one after another");

// An instance's key: its identity combined with its viewport and mixed,
// always odd so never 0. The n-th further instance of one identity in one
// viewport of a field (duplicate n, from 1) gets a key of its own, so that
// it pairs with the n-th of the other field.
[[nodiscard]] uint64_t r3d_interp_key(uint64_t identity, uint32_t viewport, uint32_t duplicate = 0);
// The world position of a pose's translation seen from a camera (both 3 x 4
// row-major); 0 when the camera's first row has no length.
[[nodiscard]] int r3d_interp_world(const float camera[12], const float pose[12], float out[3]);
