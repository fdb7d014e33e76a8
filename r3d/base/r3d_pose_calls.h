// The previous poses as the GPU frame's set-up and the fused build hand
// them each field's instances: the per-field calls of the previous-pose
// table, which the time stage keeps (r3d_prev.cpp) and the GPU stage below
// it calls while it converts a field's leaves.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

struct r3d_gpu_frame_t;
struct r3d_gpu_inst_t;
struct r3d_gpu_meta_t;

// The cameras of a field's viewports as one thread saw them, for posing on
// another thread while the viewport records are being written.
struct pv_cams_t {
  float cam[k_r3d_max_viewports][12];
  uint32_t count;
};

// ---- a field ----

// The per-field set-up, before any instance: picks this field's table and
// whether the other one holds the previous field. Nothing is posed yet.
void pv_begin();
// 1 while this field's build is tracked.
[[nodiscard]] int pv_active();
// Poses the instances from those done so far up to count, against the
// cameras of the GPU frame's viewport records; may be called repeatedly.
void pv_more(const r3d_gpu_inst_t* inst, const r3d_gpu_meta_t* meta, uint32_t count);
// The same against cameras copied earlier (pv_cams_take).
void pv_more_cams(const r3d_gpu_inst_t* inst, const r3d_gpu_meta_t* meta, uint32_t count, const pv_cams_t* cams);
// Copies the cameras of the GPU frame's viewports converted so far.
void pv_cams_take(pv_cams_t* out);
// Ends the field once every instance is posed: camera cuts, the
// projections to blend from, this field's cameras kept for the next.
void pv_end(uint32_t nvp);
// The frame's pose fields: the pose array, the projections, the field
// number, the previous table and the newest count; all zero while this
// field is not tracked.
void pv_fill_frame(r3d_gpu_frame_t* frame);

// ---- tests and start-up ----

// Everything freed and off, the switch read again at the next field.
void r3d_prev_reset();
