// The Direct3D 9 back end's state beside the drawing operations' (g_d3d9):
// what start-up, the picture's frame, the reports and shut-down share
// (startup.cpp, picture.cpp).
#pragma once
#include <cstdint>

#include "render/d3d9/backend.h"
#include "render/d3d9/rules.h"
#include "render/d9/ops.h"

struct d3d9_frame_state_t {
  const d3d9_compiler_t* compiler;
  void* hwnd;
  int object, device;  // made
  d3d9_surf bb;
  uint32_t bb_w, bb_h;
  int pc_cw, pc_ch, pc_ww, pc_wh, pc_iw, pc_ih;
  int ms_pc, ms_cfg;  // ms_cfg -1 until the first picture
  int ready, lost;
  float depth_k;
  int two_d_gpu;  // -1 until decided
  r3d_d9_ops_t be;
  // ---- the picture ----
  int var, gv_pic, shot_now;
  uint64_t st_pics, st_skipped, st_applied;
  double pcm_pres_ms;
  uint64_t t_begin;
  double rp_apply_us, rp_target_us;  // summed since the last picture's end
  double plan_mark, runs_mark;       // the core's parts at the last picture
  d3d9_rp_window_t rp;
  // ---- the diagnostic modes (read at first use) ----
  int modes_read;
  int shots_only, timing;
  uint64_t draw_from;
  uint32_t shotvar;
  int gpuvar, gpuvar_cycle, gpuvar_read;
  int tshot;
  int target_read, target_w, target_h;
  int bt_decided, bt_on;
  d3d9_shot_list_t shots;
  int shots_read;
  double time_cpu_ms, time_pres_ms;
  uint64_t time_pics, time_draws, time_calls;
  uint64_t gv_mark[3];
  d3d9_counts_t n_mark;  // the counters at the last picture's end
};
extern d3d9_frame_state_t g_d3d9f;

// Releases every object the back end made, in shut-down's order, each
// through the accounting.
void d3d9_release_all();
