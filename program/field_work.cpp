// The field's work order. Every board's per-field step runs here, in one
// fixed order, so that each field's guest state, samples and pictures
// follow from the field before alone.
#include "program/field_work.h"

#include <execinfo.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/board/drive_board.h"
#include "link/link_session.h"
#include "os/os_crash.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/workers/r3d_bt.h"
#include "render/check/harness.h"
#include "render/check/oracle.h"
#include "render/d9/packet.h"
#include "render/field.h"
#include "render/soft_old/r3dref.h"
#include "render/tg_snap.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/devices/input.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/port.h"
#include "sound/board/sound.h"

namespace {

uint64_t g_stall_mark;  // the last game frame when the stall was first reported
int g_stage_ready;

// Stall reports: first after this many fields without a game frame, the
// ten-second stack at 600, then a line every 1,800.
constexpr uint64_t k_stall_fields = 179;
constexpr uint64_t k_stall_stack_fields = 600;
constexpr uint64_t k_stall_repeat_fields = 1800;
constexpr int k_stall_stack_frames = 28;
constexpr size_t k_stall_stack_text = 1070;

// Prints the host stack of the main thread, innermost first, each frame as
// an offset in the program or in another module.
void kt_report_host_stack(const char* label) {
  void* frames[k_stall_stack_frames + 1];
  int n = backtrace(frames, k_stall_stack_frames + 1);
  char text[k_stall_stack_text + 64];
  size_t used = 0;
  const void* exe = os_exe_base();
  for (int i = 1; i < n && used < k_stall_stack_text; i++) {  // 0 is this function
    const char* module = nullptr;
    uint64_t offset = 0;
    int w;
    if (os_module_at(frames[i], &module, &offset) && module) {
      uint64_t exe_offset = 0;
      const char* exe_name = nullptr;
      bool in_exe = exe && os_module_at(exe, &exe_name, &exe_offset) && exe_name &&
                    std::strcmp(exe_name, module) == 0;
      w = in_exe ? std::snprintf(text + used, sizeof text - used, " exe+%llX", (unsigned long long)offset)
                 : std::snprintf(text + used, sizeof text - used, " %s+%llX", module,
                                 (unsigned long long)offset);
    } else {
      w = std::snprintf(text + used, sizeof text - used, " %p", frames[i]);
    }
    if (w < 0 || used + size_t(w) >= sizeof text) break;
    used += size_t(w);
  }
  text[used] = '\0';
  kt_log_write("[stall] host stack %s (innermost first; exe base %p):%s\n", label, exe, text);
}

uint64_t frames() { return kaltorrecomp_frame_count(); }

// Stage timing: a mark is only taken when the diagnostic is on.
uint64_t stage_mark() { return kt_stage_on() ? kt_stage_now_us() : 0; }

void stage_account(int stage, uint64_t* mark) {
  if (!kt_stage_on()) return;
  uint64_t now = kt_stage_now_us();
  kt_stage_add(stage, now - *mark);
  *mark = now;
}

void stall_check() {
  const uint64_t last = kaltorrecomp_game_frame_last();
  if (last == 0 || last > frames()) return;
  uint64_t now = frames();
  uint64_t fields = now - last;
  if (fields > k_stall_fields) {
    if (g_stall_mark == 0) {
      g_stall_mark = last;
      const char* status = link_sess_status();
      kt_log_write(
          "[stall] f%llu: the game's main loop has finished no frame for %llu fields (the last at "
          "field %llu); the fields run on (interrupts, sound, the link); link: %s; UI covering "
          "%d\n",
          (unsigned long long)now, (unsigned long long)fields, (unsigned long long)last,
          status && *status ? status : "off", kt_host()->ui_covering());
      kt_report_host_stack("at 3 s");
    } else if (fields == k_stall_stack_fields) {
      kt_report_host_stack("at 10 s");
    } else if (fields % k_stall_repeat_fields == 0) {
      kt_log_write("[stall] f%llu: still no frame from the game's main loop (%llu fields)\n",
                   (unsigned long long)now, (unsigned long long)fields);
    }
  } else if (g_stall_mark != 0) {
    kt_log_write(
        "[stall] f%llu: the game's main loop is back: a frame finished after %llu fields without "
        "one\n",
        (unsigned long long)now, (unsigned long long)(last - g_stall_mark));
    g_stall_mark = 0;
  }
}

// The field's build: in-line, or waited for on the build worker (mode 1).
// The worker's free-running builds (mode 2) reach only its sink, so the
// field is drawn without a 3D build.
const r3d_frame_t* field_build() {
  switch (r3d_bt_mode()) {
    case 1:
      return r3d_bt_build_sync();
    case 2:
      r3d_bt_end_frame();
      return nullptr;
    default:
      return r3d_build();
  }
}

// The canvas width: the one the game declared, else the one the build
// needs (with free-running builds, the worker's last build).
int canvas_width_for(const r3d_frame_t* build) {
  int declared_width = 0;
  if (kaltorrecomp_port_video_get(&declared_width, nullptr, nullptr, nullptr)) {
    return declared_width;
  }
  return r3d_bt_mode() == 2 ? r3d_bt_canvas_width() : r3d_canvas_width(build);
}

// The D9 checker takes every build when it is on; otherwise the fields of
// the shot list get the oracle's dumps.
void check_or_shoot(const r3d_frame_t* build) {
  if (!build) return;
  if (r3d_d9_check_on()) {
    r3d_d9_check_frame_at(build, frames());
    return;
  }
  if (build->gpu && r3d_d9_shot_wanted(frames()))
    r3d_d9_oracle(build, frames(), r3d_canvas_width(build), 0, 0, 0, k_d9_oracle_near);
}

// The menus' picture alone while they cover the game; else, on the fields
// the render filter lets through, the field's build, which the asset dump
// sees before the picture output composes and shows it.
void draw_picture() {
  const kt_host_services* host = kt_host();
  if (host->ui_covering()) {
    host->present_ui();
    return;
  }
  const kt_render_filter_fn render_want = kaltorrecomp_render_filter();
  if (render_want && !render_want(frames())) return;
  // The older renderer (KT_OLD3D) draws from the board's memories: no build.
  const r3d_frame_t* build = r3dref_selected() ? nullptr : field_build();
  host->asset_dump_field(build);
  check_or_shoot(build);
  render_field(build, canvas_width_for(build), kaltorrecomp_config()->canvas_height);
}

// "N[:S]": at field N, spin for S seconds (10 by default) so that the hang
// watch sees a stall.
void test_hang() {
  static kt_switch_kept set;
  if (!kt_switch_keep(&set, kt_sw::KT_TEST_HANG, [](const char* v) { return int(v != nullptr); })) return;
  const char* v = kt_switch_value(kt_sw::KT_TEST_HANG);
  char* end = nullptr;
  uint64_t field = std::strtoull(v, &end, 0);
  unsigned seconds = 10;
  if (end && *end == ':') seconds = unsigned(std::strtoul(end + 1, nullptr, 0));
  if (field == 0 || frames() != field) return;
  uint64_t until = kt_stage_now_us() + uint64_t(seconds) * 1000000;
  while (kt_stage_now_us() < until) {
  }
}

void poll_or_quit(const char* message) {
  const int go_on = kaltorrecomp_poll();
  if (go_on == k_poll_display_lost) kaltorrecomp_quit(1);  // the platform said why
  if (go_on) return;
  kt_log_write(message, (unsigned long long)frames());
  kaltorrecomp_quit(0);
}

void pause_loop() {
  const kt_host_services* host = kt_host();
  if (!host->ui_sim_paused()) return;
  kt_log_write("[pause] field %llu: the game paused (the pause overlay, single player)\n",
               (unsigned long long)frames());
  uint64_t paused = 0;
  while (host->ui_sim_paused()) {
    host->ui_sim_paused_field();
    poll_or_quit("[vorn] quit: the window was closed while paused at field %llu\n");
    kt_input_latch();
    host->ui_field();
    if (host->ui_covering()) {
      host->present_ui();
    } else {
      render_field_again();
    }
    paused++;
  }
  kt_log_write("[pause] field %llu: the game resumed after %llu paused fields\n",
               (unsigned long long)frames(), (unsigned long long)paused);
}

}  // namespace

int kaltorrecomp_poll() {
  link_sess_poll_begin();
  int go_on = kt_host()->poll();
  link_sess_poll_end();
  return go_on;
}

void kaltorrecomp_end_frame() {
  if (!g_stage_ready) {
    g_stage_ready = 1;
    kt_stage_init();
  }
  kt_gsub_pause();
  uint64_t mark = stage_mark();
  // The time since the previous field's work ended was the guest's.
  static uint64_t guest_mark = mark;
  stage_account(k_stage_guest, &guest_mark);
  kt_field_count_advance();
  stall_check();

  if (drive_board_fitted()) drive_board_field_tick(kt_input()->steer);
  static kt_switch_kept trace_frames;
  if (kt_switch_keep(&trace_frames, kt_sw::KT_TRACE_FRAMES, kt_switch_value_on)) {
    kt_log_write("[kaltorrecomp] field %llu\n", (unsigned long long)frames());
  }
  kt_host()->ui_field();
  stage_account(k_stage_hook, &mark);

  draw_picture();
  stage_account(k_stage_render, &mark);

  int w = 0, h = 0;
  kt_host()->framebuffer(&w, &h);
  if (w > 0) tilegen_snap_check(w, h < 384 ? h : 384);
  if (const kt_frame_hook_fn hook = kaltorrecomp_frame_hook()) hook();
  stage_account(k_stage_hook, &mark);

  sound_run_field();
  stage_account(k_stage_sound, &mark);
  test_hang();

  poll_or_quit("[vorn] quit: the window was closed (its close button, Alt+F4 or Windows) at field %llu\n");
  // The latch runs the force output's field step that main installs, for
  // the host's pad, between the controls' sample and the record's hand-over.
  kt_input_latch();
  stage_account(k_stage_poll, &mark);

  pause_loop();

  if (kt_stage_on()) {
    kt_stage_field(frames());
    if (frames() % k_stage_report_every == 0) {
      kt_stage_report(frames());
      r3d_bt_report(frames());
    }
  }
  guest_mark = stage_mark();
  kt_gsub_resume();
}

void kaltorrecomp_begin_frame() {}

void field_work_reset() {
  g_stall_mark = 0;
  render_field_reset();
}
