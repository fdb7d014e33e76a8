// The configuration module: the configuration record, bringing the board
// and the host up and down, the run from the reset vector, and the host's
// per-field work that the interrupt controller runs when a field is due.
#include "runtime/startup/kaltorrecomp.h"

#include <execinfo.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "drive/board/drive_board.h"
#include "drive/board/drive_port.h"
#include "link/board/comm_board.h"
#include "link/link_session.h"
#include "link/netplay.h"
#include "os/os_crash.h"
#include "r3d/car/halvex.h"
#include "r3d/front/r3d_rows.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/walk/r3d_viewport.h"
#include "r3d/workers/r3d_bt.h"
#include "render/field.h"
#include "render/r3d_soft.h"
#include "render/tg_snap.h"
#include "render/tilegen.h"
#include "runtime/core/fatal.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/core/xout.h"
#include "runtime/devices/input.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/guest/game_entry.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/crash.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/port.h"
#include "runtime/startup/savestate.h"
#include "sound/board/sound.h"
#include "sound/board/uart_row.h"

int64_t kt_safepoint_pc = -1;
std::atomic<kt_pc_bt_sink_fn> kt_pc_bt_sink{nullptr};

namespace {

kaltorrecomp_cfg g_cfg;

uint64_t g_gf_last;     // the field of the game's last finished frame
uint64_t g_stall_mark;  // the last game frame when the stall was first reported
kt_frame_hook_fn g_frame_hook;
kt_render_filter_fn g_render_want;
int g_stage_ready;

kt_exit_fn g_exit = [](int status) { std::exit(status); };

// 1 from a successful kaltorrecomp_init to its shut-down: the board and the
// host are up and must be taken down before the process ends.
int g_up;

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
  if (g_gf_last == 0 || g_gf_last > frames()) return;
  uint64_t now = frames();
  uint64_t fields = now - g_gf_last;
  if (fields > k_stall_fields) {
    if (g_stall_mark == 0) {
      g_stall_mark = g_gf_last;
      const char* status = link_sess_status();
      kt_log_write(
          "[stall] f%llu: the game's main loop has finished no frame for %llu fields (the last at "
          "field %llu); the fields run on (interrupts, sound, the link); link: %s; UI covering "
          "%d\n",
          (unsigned long long)now, (unsigned long long)fields, (unsigned long long)g_gf_last,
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
        (unsigned long long)now, (unsigned long long)(g_gf_last - g_stall_mark));
    g_stall_mark = 0;
  }
}

// The build worker's frame callback: each build goes on to the sink slot.
void pc_bt_frame(const r3d_frame_t* build, uint64_t field, void*) {
  if (kt_pc_bt_sink_fn sink = kt_pc_bt_sink.load()) sink(build, field);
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

// The menus' picture alone while they cover the game; else, on the fields
// the render filter lets through, the field's build, which the asset dump
// sees before the picture output composes and shows it.
void draw_picture() {
  const kt_host_services* host = kt_host();
  if (host->ui_covering()) {
    host->present_ui();
    return;
  }
  if (g_render_want && !g_render_want(frames())) return;
  const r3d_frame_t* build = field_build();
  host->asset_dump_field(build);
  render_field(build, canvas_width_for(build), g_cfg.canvas_height);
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

// The game's HUD table as the layers take it: at most their rows copied, the
// game's own count answered.
int port_hud_rows(tilegen_hud_row rows[k_tilegen_hud_rows]) {
  static_assert(sizeof(kaltorrecomp_hud_item) == sizeof(tilegen_hud_row));
  static_assert(offsetof(kaltorrecomp_hud_item, anchor) == offsetof(tilegen_hud_row, anchor));
  static_assert(offsetof(kaltorrecomp_hud_item, layer_mask) == offsetof(tilegen_hud_row, layer_mask));
  const kaltorrecomp_hud_item* table = nullptr;
  int n = kaltorrecomp_port_hud_get(&table);
  if (table && n > 0) std::memcpy(rows, table, size_t(n < k_tilegen_hud_rows ? n : k_tilegen_hud_rows) * sizeof *rows);
  return table ? n : 0;
}

}  // namespace

// ---- configuration, start-up and shut-down ------------------------------------

int kaltorrecomp_init(const kaltorrecomp_cfg* cfg) {
  g_cfg = *cfg;
  if (g_cfg.canvas_width == 0) g_cfg.canvas_width = k_canvas_default_width;
  if (g_cfg.canvas_height == 0) g_cfg.canvas_height = k_canvas_default_height;
  // The boards' rows, fitted into the device table before power-on.
  (void)sound_board_fit_rows();
  (void)r3d_fit_rows();
  (void)comm_board_fit_rows();
  drive_board_fit_port();
  link_fit_input_exchange();
  bus_init(g_cfg.roms);
  func_table_init();
  irq_init();
  kt_jtag_init(g_cfg.board_step);
  r3d_init(g_cfg.board_step);
  // The viewport decode repairs rectangles for the canvas the game declares.
  r3d_viewport_set_video_source(kaltorrecomp_port_video_get);
  // KT_R3D_THREAD: the scene is built on the build worker.
  if (int mode = r3d_bt_env_mode()) (void)r3d_bt_start(mode, 1, pc_bt_frame, nullptr);
  // The layers pin the rectangles of the game's HUD table.
  tilegen_set_hud_source(port_hud_rows);
  ppc_reset();
  kt_decomp_init();
  kt_safepoint_pc = g_cfg.safepoint ? int64_t(uint32_t(g_cfg.safepoint)) : -1;
  const kt_rom_image* roms = g_cfg.roms;
  sound_init(roms[k_rom_sound].data, roms[k_rom_sound].size, roms[k_rom_samples].data,
             roms[k_rom_samples].size);
  drive_board_set_rom(roms[k_rom_drive].data, roms[k_rom_drive].size);
  kaltorrecomp_ffb_port_install();
  sound_set_dmb(roms[k_rom_dmb].data, roms[k_rom_dmb].size, roms[k_rom_mpeg].data,
                roms[k_rom_mpeg].size);
  if (g_cfg.nv_path && *g_cfg.nv_path) kaltorrecomp_load_nvram();
  const char* title = g_cfg.title && *g_cfg.title ? g_cfg.title : "kaltorrecomp";
  if (!kt_host()->init(g_cfg.canvas_width, g_cfg.canvas_height, title)) return 0;
  if (!netplay_init_from_env()) kt_log_write("[kaltorrecomp] netplay did not start; playing alone\n");
  if (comm_board_fitted()) kaltorrecomp_link_snapshot();
  kt_host()->ui_init();
  kaltorrecomp_start_fields();
  g_up = 1;
  return 1;
}

void kaltorrecomp_run() {
  if (!func_table_call(k_fn_rom_reset)) {
    kt_log_write("[kaltorrecomp] reset vector 0xFFF00100 was not lifted -- nothing to run\n");
    return;
  }
  // The guest program has ended; the host keeps the fields going.
  while (kaltorrecomp_running()) kaltorrecomp_end_frame();
}

void kaltorrecomp_quit(int status) {
  if (netplay_role() != 2) kaltorrecomp_save_nvram();
  kaltorrecomp_exit(status);
}

void kaltorrecomp_shutdown() {
  r3d_board_report();
  kt_host()->asset_dump_shutdown();
  // The worker's builds reach the picture output through its sink: it stops
  // before the host takes the presenter and its render thread down.
  r3d_bt_shutdown();
  // The software rasterizer's band workers, idle between fields.
  r3d_soft_shutdown();
  // The sound board's and the mixer's threads, which queue audio to the host.
  sound_shutdown();
  kt_host()->shutdown();
  bus_shutdown();
  kt_fields_stop();
  g_up = 0;
}

int kaltorrecomp_finish(int status) {
  kt_fatal_set_exit(nullptr);  // a fatal error from here on must not start the shut-down again
  netplay_shutdown();
  if (g_up) {
    kaltorrecomp_shutdown();
  } else {
    // A start-up that failed, or was ended, after threads started: the
    // scene model's worker, the sound board's, and the presenter's render
    // thread of a platform that had not finished its start.
    r3d_bt_shutdown();
    sound_shutdown();
    kt_host()->shutdown();
  }
  r3d_fused_stop();  // the fused build's helpers, now that no build runs
  kaltorrecomp_halvex_stop();
  drive_board_close();  // the drive board lets go of its log's slot before the slots close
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

int kaltorrecomp_poll() {
  link_sess_poll_begin();
  int go_on = kt_host()->poll();
  link_sess_poll_end();
  return go_on;
}

// ---- per-field host work -----------------------------------------------------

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
  if (g_frame_hook) g_frame_hook();
  stage_account(k_stage_hook, &mark);

  sound_run_field();
  stage_account(k_stage_sound, &mark);
  test_hang();

  poll_or_quit("[vorn] quit: the window was closed (its close button, Alt+F4 or Windows) at field %llu\n");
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

namespace {
// The interrupt controller hands every field to the work above. Set before
// main, so every program and test that links the start-up has it.
const bool g_handover_set = (kt_field_set_handover(kaltorrecomp_end_frame, kaltorrecomp_begin_frame), true);
}  // namespace

void kaltorrecomp_set_frame_hook(kt_frame_hook_fn hook) { g_frame_hook = hook; }

void kaltorrecomp_set_render_filter(kt_render_filter_fn filter) { g_render_want = filter; }

uint64_t kaltorrecomp_game_frame() {
  g_gf_last = frames() ? frames() : 1;
  return g_gf_last;
}

void kaltorrecomp_game_frame_reset() { g_gf_last = 0; }

void kaltorrecomp_state(kt_state_stream* s) {
  kt_field_clock_state(s);
}

void kaltorrecomp_reset() {
  g_cfg = kaltorrecomp_cfg{};
  g_up = 0;
  kt_field_clock_reset();
  g_gf_last = 0;
  g_stall_mark = 0;
  g_frame_hook = nullptr;
  g_render_want = nullptr;
  render_field_reset();
  kt_safepoint_pc = -1;
  kt_pc_bt_sink.store(nullptr);
}

void kaltorrecomp_set_exit(kt_exit_fn exit_fn) {
  g_exit = exit_fn ? exit_fn : [](int status) { std::exit(status); };
}
