// The Direct3D 9 back end's state beside the drawing operations' (g_d3d9):
// what start-up, the picture's frame, the reports and shut-down share
// (startup.cpp, picture.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "render/d3d9/backend.h"
#include "render/d3d9/rules.h"
#include "render/d3d9/tg2d.h"
#include "render/d9/ops.h"
#include "render/d9/pacer.h"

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
  r3d_d9_ops_t be;
  // ---- the picture ----
  int var, gv_pic, shot_now;
  uint64_t st_pics, st_skipped, st_applied;
  double pcm_pres_ms;
  uint64_t t_begin;
  double rp_apply_us, rp_target_us, rp_2d_us;  // summed since the last picture's end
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
  int qmax_set;  // KT_D9_QMAX gave the queue limit
  d3d9_shot_list_t shots;
  int shots_read;
  double time_cpu_ms, time_pres_ms;
  uint64_t time_pics, time_draws, time_calls;
  uint64_t gv_mark[3];
  d3d9_counts_t n_mark;  // the counters at the last picture's end
  uint64_t merge_mark[4];  // pictures, draws, draw calls, indices copied at the last read
  uint64_t merge_pictures;
  // ---- the GPU 2D layers ----
  uint64_t l2d_gen;  // the snapshot generation last drawn
  int l2d_w, l2d_h, l2d_drawn;
  tg2d_check_plan_t check_plan;
  int checks_read, inc_check;
  // ---- the build-worker simulation's packet flow (a window of 500 fields) ----
  uint64_t flow_fields, flow_pictures, flow_packets, flow_idle, flow_age_sum, flow_age_max;
  uint64_t flow_pub_mark, flow_fold_mark, flow_pubfold_mark;
  // ---- the refresh clock ----
  int vr_read;
  double vr_rate;  // Hz; 0: off
  uint64_t vr_k, vr_calls;
  double vr_from, vr_to;
  FILE* vr_log;
  int vr_crc_on, vr_have_prev;
  uint32_t vr_crc, vr_prev_crc;
  uint64_t vr_drawn, vr_same, vr_same_run, vr_crc_run;
  r3d_d9_pace_t vr_pace;
};
extern d3d9_frame_state_t g_d3d9f;

// Releases every object the back end made, in shut-down's order, each
// through the accounting.
void d3d9_release_all();

// The view, smoothing and sizes of the last frame call, as the build
// worker's sink reads them on its own thread.
struct d3d9_sink_view_t {
  std::atomic<int> view_x, view_y, view_w, view_h, smooth, internal_w, internal_h, bb_w, bb_h;
};
extern d3d9_sink_view_t g_d3d9_sink_view;

// ---- the diagnostic modes of the frame call (worker_sim.cpp) ----

// At the first frame call: whether the build-worker simulation runs, and
// its set-up (queue limit, the sink installed).
void d3d9_bt_decide();
// The simulation's part of a frame call before the take: the view kept
// for the sink, a 2D-only packet when one is due.
void d3d9_bt_before_take(int view_x, int view_y, int view_w, int view_h, int smooth, uint64_t field);
// After the take: the flow counted; 1 when the refresh clock took the
// packets (nothing more to do this call).
int d3d9_bt_after_take(r3d_d9_packet_t** packets, int count, uint64_t field);
// The picture CRC of the back buffer under the refresh clock.
void d3d9_vr_crc();
// The refresh clock's log closed; with flush its pacer's packets applied
// and released.
void d3d9_vr_close(int flush);
