// The choice of output: the field's draw list turned into CPU vertices and
// batches, a GPU frame with the previous poses of its instances, or both
// compared, by the GPU switch; the time it takes beyond the GPU phases is
// the render phase's.
#include "r3d/front/r3d_output.h"

#include <algorithm>

#include "r3d/base/r3d_phases.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/gpu/r3d_gpu_vs.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_drawlist.h"

namespace {

// The GPU frame from the whole list, after its leaves were drawn on the CPU
// (clear 0) or instead of that (clear 1).
void gpu_frame_from(const r3d_drawlist_t* list, int clear) {
  gd_begin(clear);
  gd_more_v(list->viewports, list->viewport_count, list->leaves, list->leaf_count);
}

// What the CPU rendering leaves in the work state, also when only a GPU
// frame was made.
void finish_list(const r3d_drawlist_t* list) {
  r3d_work_t* w = r3d_work();
  w->viewport_count = std::min(list->viewport_count, k_r3d_max_viewports);
  w->ctab = list->final_ctab;
}

// The previous poses of the instances not posed yet, then the field's end.
void pose_frame(const r3d_drawlist_t* list) {
  gd_view_t v;
  gd_view(&v);
  pv_more(v.inst, v.meta, v.ninst);
  pv_end(list->viewport_count);
}

}  // namespace

void render_any(const r3d_drawlist_t* list) {
  bool timed = r3d_ph_on() != 0;
  uint64_t start = timed ? r3d_ph_stamp() : 0;
  uint64_t gpu_before = timed ? r3d_ph_gpu_ticks() : 0;
  const int g = r3d_gpu_switch();
  if (g == 0) {
    render_drawlist(list);
  } else if (g == 1) {
    const bool batches = r3d_gpu_batches_wanted() != 0;
    if (batches) render_drawlist(list);
    // The fused build converts its leaves chunk by chunk as it goes.
    if (batches || !r3d_fz_gpu_done()) gpu_frame_from(list, batches ? 0 : 1);
    finish_list(list);
    pose_frame(list);
    r3d_fz_gpu_done_clear();
  } else {
    render_drawlist(list);
    gpu_frame_from(list, 0);
    finish_list(list);
    gm_compare();
  }
  if (!timed) return;
  uint64_t spent = r3d_ph_stamp() - start;
  uint64_t gpu_gained = r3d_ph_gpu_ticks() - gpu_before;
  if (spent > gpu_gained) r3d_ph_add(k_ph_render, spent - gpu_gained);
}
