// The boards' bring-up and take-down, in the order the boards need: the
// device map, the routine table and the interrupts first, then the scene
// model with its sources and worker, the CPU, the sound, drive and music
// boards, the nv file, the host, the link and the fields.
#include "program/bringup.h"

#include <cstddef>
#include <cstring>

#include "drive/board/drive_board.h"
#include "drive/board/drive_port.h"
#include "link/board/comm_board.h"
#include "link/hub/hub_client.h"
#include "link/hub/online_settings.h"
#include "link/link_session.h"
#include "link/lobby/lobby.h"
#include "link/modern/modern_receive.h"
#include "link/netplay.h"
#include "link/watchdog.h"
#include "program/field_work.h"
#include "program/port_boards.h"
#include "r3d/car/halvex.h"
#include "r3d/front/r3d_rows.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/walk/r3d_viewport.h"
#include "r3d/workers/r3d_bt.h"
#include "render/check/harness.h"
#include "render/check/oracle.h"
#include "render/r3d_soft.h"
#include "render/soft_old/r3dref.h"
#include "render/tilegen.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/guest/game_entry.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/port.h"
#include "sound/board/sound.h"
#include "sound/board/uart_row.h"

std::atomic<kt_pc_bt_sink_fn> kt_pc_bt_sink{nullptr};

namespace {

// 1 from a successful kaltorrecomp_init to its shut-down: the board and the
// host are up and must be taken down before the process ends.
int g_up;

// The build worker's frame callback: each build goes on to the sink slot.
// With no sink the D9 checker, when it is on, takes the worker's builds.
void pc_bt_frame(const r3d_frame_t* build, uint64_t field, void*) {
  if (kt_pc_bt_sink_fn sink = kt_pc_bt_sink.load())
    sink(build, field);
  else if (r3d_d9_check_on())
    r3d_d9_check_frame_at(build, field);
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

// The older software renderer (KT_OLD3D) reads the FIFO at each flush and
// takes the VROM texture port's loads.
constexpr r3d_old_renderer_taps k_old_renderer_taps = {r3dref_fifo_flush, r3dref_vrom_texture};

// The sessions a comm board's fitting opens: the lobby's and the session's.
const comm_board_sessions k_link_sessions = {
    .start = link_sess_start,
    .menu_open = link_sess_menu_open,
    .menu_lobby_open = link_sess_menu_lobby_open,
    .menu_unit = link_sess_menu_unit,
    .menu_units = link_sess_menu_units,
    .settings_pin = link_sess_settings_pin,
    .shutdown = link_sess_shutdown,
    .start_online = link_sess_start_online,
};

// The lobby opens the hub through the hub client, shows its error text and
// runs the online lobby's step.
constexpr link_lobby_hub k_link_hub = {.open = hub_open, .error = hub_error_text, .lobby = hub_lobby};

// The session's neighbours: the lobby's entries, the hub client's and the
// MODERN receive's.
link_sess_neighbours g_link_neighbours;

}  // namespace

int kaltorrecomp_init(const kaltorrecomp_cfg* cfg) {
  kaltorrecomp_configure(cfg);
  const kaltorrecomp_cfg& c = *kaltorrecomp_config();
  // The link reads its saved back-end choice from the settings file itself,
  // and the hub's settings from online.ini in the same folder.
  link_sess_settings_file(c.settings_path);
  // The lobby, the hub client and the MODERN receive are the session's
  // neighbours, and the board's fitting opens its sessions through the lobby.
  g_link_neighbours = *link_lobby_neighbours();
  hub_neighbours_fill(&g_link_neighbours);
  md_neighbours_fill(&g_link_neighbours);
  link_sess_set_neighbours(&g_link_neighbours);
  link_lobby_set_hub(&k_link_hub);
  comm_board_set_sessions(&k_link_sessions);
  online_settings_file(c.settings_path);
  // The boards' rows, fitted into the device table before power-on.
  (void)sound_board_fit_rows();
  (void)r3d_fit_rows();
  r3d_set_old_renderer_taps(r3dref_selected() ? &k_old_renderer_taps : nullptr);
  (void)comm_board_fit_rows();
  drive_board_fit_port();
  link_fit_input_exchange();
  bus_init(c.roms);
  func_table_init();
  irq_init();
  kt_jtag_init(c.board_step);
  r3d_init(c.board_step);
  // The fields of KT_D9_SHOT get the oracle's dumps.
  r3d_d9_oracle_install();
  // The viewport decode repairs rectangles for the canvas the game declares.
  r3d_viewport_set_video_source(kaltorrecomp_port_video_get);
  // KT_R3D_THREAD: the scene is built on the build worker.
  if (int mode = r3d_bt_env_mode()) (void)r3d_bt_start(mode, 1, pc_bt_frame, nullptr);
  // The layers pin the rectangles of the game's HUD table.
  tilegen_set_hud_source(port_hud_rows);
  ppc_reset();
  kt_decomp_init();
  kt_safepoint_pc = c.safepoint ? int64_t(uint32_t(c.safepoint)) : -1;
  const kt_rom_image* roms = c.roms;
  sound_init(roms[k_rom_sound].data, roms[k_rom_sound].size, roms[k_rom_samples].data,
             roms[k_rom_samples].size);
  drive_board_set_rom(roms[k_rom_drive].data, roms[k_rom_drive].size);
  kaltorrecomp_ffb_port_install();
  sound_set_dmb(roms[k_rom_dmb].data, roms[k_rom_dmb].size, roms[k_rom_mpeg].data,
                roms[k_rom_mpeg].size);
  if (c.nv_path && *c.nv_path) kaltorrecomp_load_nvram();
  const char* title = c.title && *c.title ? c.title : "kaltorrecomp";
  if (!kt_host()->init(c.canvas_width, c.canvas_height, title)) return 0;
  // Closing the window while the exchange waits for its peer quits.
  netplay_set_quit(kaltorrecomp_quit);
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

void kaltorrecomp_shutdown() {
  r3d_board_report();
  kt_host()->asset_dump_shutdown();
  // The worker's builds reach the picture output through its sink: it stops
  // before the host takes the presenter and its render thread down.
  r3d_bt_shutdown();
  // The D9 checker's consumer, which the worker's builds fed.
  r3d_d9_check_stop();
  // The software rasterizers' band workers, idle between fields.
  r3d_soft_shutdown();
  r3dref_shutdown();
  // The sound board's and the mixer's threads, which queue audio to the host.
  sound_shutdown();
  kt_host()->shutdown();
  bus_shutdown();
  kt_fields_stop();
  g_up = 0;
}

void program_take_down() {
  // The update's check, install and cleanup threads, which need nothing
  // else of the program; a relaunch an install armed follows at exit.
  kt_host()->update_shutdown();
  netplay_shutdown();
  link_wd_stop();  // the link's watchdog, which sends through the session's socket
  if (g_up) {
    kaltorrecomp_shutdown();
  } else {
    // A start-up that failed, or was ended, after threads started: the
    // scene model's worker, the sound board's, and the presenter's render
    // thread of a platform that had not finished its start.
    kt_host()->asset_dump_shutdown();
    r3d_bt_shutdown();
    r3d_soft_shutdown();  // the software picture's band workers, if a draw started them
    r3dref_shutdown();
    r3d_d9_check_stop();
    sound_shutdown();
    kt_host()->shutdown();
  }
  r3d_fused_stop();  // the fused build's helpers, now that no build runs
  kaltorrecomp_halvex_stop();
  drive_board_close();  // the drive board lets go of its log's slot before the slots close
}

void program_reset() {
  g_up = 0;
  field_work_reset();
  kt_pc_bt_sink.store(nullptr);
}
