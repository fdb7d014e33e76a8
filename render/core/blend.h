// Blended pictures: with the game's frame rate unlocked the render thread
// presents more pictures than the game makes fields, and draws the 3D scene
// of each between the two newest fields. The field-time fit says how far
// the present moment lies between them; the instances are blended pose by
// pose and the projections of unchanged viewports linearly, and no field
// that starts a new camera is blended with the one before.
//
// The preparation is a function over a small state record, the two
// packets' views, the fit's line and a time, so tests drive it without a
// thread or a clock. The render thread's own state sits behind the
// rc_blend_* functions below; everything here runs on the render thread.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/time/r3d_interp.h"
#include "render/core/pacing.h"

struct pk_packet;

// A packet as the blend sees it.
struct rc_blend_in_t {
  uint64_t field;
  uint64_t serial;
  int unlocked;    // the game's frame rate was unlocked at submission
  int has_3d;
  int gpu;         // the build is a GPU frame
  int camera_cut;  // a new camera starts with this field
  // The packet's build; its GPU frame (build->gpu) holds one GPU viewport
  // record per viewport of the build.
  const r3d_frame_t* build;
};

// Fields further apart than this are not blended.
constexpr uint64_t k_rc_blend_max_fields = 4;

struct rc_blend_t {
  r3d_interp_t* ip;  // null: nothing is blended
  r3d_gpu_inst_t* inst;  // the blended instances
  uint64_t inst_bytes;   // their capacity
  r3d_gpu_vp_t* gvp;     // the blended GPU viewport records
  uint64_t gvp_bytes;
  // The serials of the pair last matched: a pair is matched once, and its
  // later pictures only blend.
  uint64_t match_cur, match_prv;
  float cap_w;  // the factor of the last picture, -1 when it was not blended
  // The blended copy of the build.
  r3d_frame_t frame;
  r3d_gpu_frame_t gpu;
};

// The factor between field q (0) and field p (1) of a picture shown at now
// over the fitted line time = b + a x field. The picture lags the newest
// field by one field period; the factor is clamped to 0..1.
[[nodiscard]] double rc_blend_weight(double b, double a, uint64_t now_us, uint64_t field_p,
                                     uint64_t field_q);

// A state with its interpolation made with the default configuration (ip
// stays null when out of memory); rc_blend_free releases all of it.
[[nodiscard]] rc_blend_t rc_blend_new();
void rc_blend_free(rc_blend_t* blend);

// Whether a new camera starts with this packet's field; 0 for a packet
// without a GPU frame with 3D content, which leaves the history as it was.
[[nodiscard]] int rc_blend_cut(rc_blend_t* blend, const rc_blend_in_t& packet);

// The blended copy of p's build for a picture between q (the packet kept
// before p, or null) and p shown now (on the clock, placed between the two
// fields by the fit), or null when p is drawn as it is:
// when p's frame rate is locked, the picture is a screenshot, p starts a new
// camera, either lacks a GPU frame with 3D content, metadata and instances,
// or q is not 1 to 4 fields older. The copy points at the state's blended
// instances (and, when p and q have the same viewports, the blended GPU
// viewport records) and stays valid until the next call; the state's cap_w
// is the factor, or -1 for null.
[[nodiscard]] const r3d_frame_t* rc_blend_prepare(rc_blend_t* blend, const rc_blend_in_t& p,
                                                  const rc_blend_in_t* q, int shot, const rc_fit_t* fit,
                                                  const rc_clock_t* clock);

// ---- the render thread's state ----

// At render-thread start, after the pacing: a fresh state.
void rc_blend_start();
// At shutdown.
void rc_blend_stop();
// The view of a packet.
[[nodiscard]] rc_blend_in_t rc_blend_view(const pk_packet* packet);
// For every taken packet whose frame rate is unlocked: stores in the packet
// whether a new camera starts with it.
void rc_blend_note_field(pk_packet* packet);
// rc_blend_prepare over the render thread's state, its fit and the core's
// clock; w receives the factor (-1 when null comes back). The caller uploads
// the copy's GPU frame (instances only when this is a repeated picture) and
// forgets which packet's GPU frame it uploaded last, so that the next
// picture drawn as it is uploads again.
[[nodiscard]] const r3d_frame_t* rc_blend_picture(const pk_packet* p, const pk_packet* q, int shot,
                                                  float* w);
// The factor of the last picture, -1 when it was not blended.
[[nodiscard]] float rc_blend_cap_w();
// The render thread's state, for tests and reports.
const rc_blend_t* rc_blend_state();
