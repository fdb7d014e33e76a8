// The configuration module: the configuration record, quitting and the one
// shut-down, and the hooks the program's field work calls. The boards are
// brought up, run and taken down by the program (program/), which this
// module reaches only through the boards' record.
#include "runtime/startup/kaltorrecomp.h"

#include <cstdlib>

#include "runtime/core/fatal.h"
#include "runtime/core/xout.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/startup/boards.h"
#include "runtime/startup/crash.h"
#include "runtime/startup/nvram.h"

int64_t kt_safepoint_pc = -1;

namespace {

kaltorrecomp_cfg g_cfg;

uint64_t g_gf_last;  // the field of the game's last finished frame
kt_frame_hook_fn g_frame_hook;
kt_render_filter_fn g_render_want;

kt_exit_fn g_exit = [](int status) { std::exit(status); };

}  // namespace

// ---- configuration, quit and shut-down ---------------------------------------

void kaltorrecomp_configure(const kaltorrecomp_cfg* cfg) {
  g_cfg = *cfg;
  if (g_cfg.canvas_width == 0) g_cfg.canvas_width = k_canvas_default_width;
  if (g_cfg.canvas_height == 0) g_cfg.canvas_height = k_canvas_default_height;
}

void kaltorrecomp_quit(int status) {
  if (kt_boards()->netplay_role() != 2) kaltorrecomp_save_nvram();
  kaltorrecomp_exit(status);
}

int kaltorrecomp_finish(int status) {
  kt_fatal_set_exit(nullptr);  // a fatal error from here on must not start the shut-down again
  kt_boards()->take_down();
  kt_out_close_all();
  // Last, so that a shut-down that stalls is still reported.
  hang_watch_stop();
  return status;
}

void kaltorrecomp_exit(int status) {
  g_exit(kaltorrecomp_finish(status));
  std::exit(status);
}

const kaltorrecomp_cfg* kaltorrecomp_config() { return &g_cfg; }

// ---- the field's hooks -------------------------------------------------------

void kaltorrecomp_set_frame_hook(kt_frame_hook_fn hook) { g_frame_hook = hook; }

void kaltorrecomp_set_render_filter(kt_render_filter_fn filter) { g_render_want = filter; }

kt_frame_hook_fn kaltorrecomp_frame_hook() { return g_frame_hook; }

kt_render_filter_fn kaltorrecomp_render_filter() { return g_render_want; }

uint64_t kaltorrecomp_game_frame() {
  const uint64_t field = kaltorrecomp_frame_count();
  g_gf_last = field ? field : 1;
  return g_gf_last;
}

uint64_t kaltorrecomp_game_frame_last() { return g_gf_last; }

void kaltorrecomp_game_frame_reset() { g_gf_last = 0; }

void kaltorrecomp_state(kt_state_stream* s) {
  kt_field_clock_state(s);
}

void kaltorrecomp_reset() {
  g_cfg = kaltorrecomp_cfg{};
  kt_field_clock_reset();
  g_gf_last = 0;
  g_frame_hook = nullptr;
  g_render_want = nullptr;
  kt_safepoint_pc = -1;
  kt_boards()->reset();
}

void kaltorrecomp_set_exit(kt_exit_fn exit_fn) {
  g_exit = exit_fn ? exit_fn : [](int status) { std::exit(status); };
}
