// The front end's row of neighbours: the board's row (the runtime, the
// game, the settings-EEPROM editor, the art, the link and the updater's
// record here; the platform's half beside it), and the row a test installs.
#include "menus/ui_env.h"

#include "menus/ui.h"

#include <cstring>

#include "link/board/comm_board.h"
#include "link/hub/records.h"
#include "link/lobby/lobby.h"
#include "menus/art/ui_gfx.h"
#include "menus/eeprom/ui_eeprom.h"
#include "menus/update/update_parse.h"
#include "runtime/devices/input.h"
#include "runtime/diag/shot.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/port.h"

namespace {


// ---- the board's row ------------------------------------------------------------------

void quit_program(int status) { kaltorrecomp_quit(status); }
// A row entry is a plain function pointer and takes a function of exactly its type; going through
// a wrapper lets arguments and result convert as in an ordinary call.
int screenshot(const char* path) { return kaltorrecomp_screenshot(path); }
int link_lobby_switch() { return kaltorrecomp_link_lobby_switch(); }
int gfx_load(const char* folder) { return ui_gfx_load(folder); }

// The struct is copied as raw memory, so the order of its members is the order of the 12 values.
// It starts zeroed: a member the getter leaves alone reads as 0.
void declared_input(int32_t values[12]) {
  // The copy below writes sizeof declared bytes into the caller's 12 values; a struct that grew
  // would overrun them, so the build stops here instead.
  static_assert(sizeof(kaltorrecomp_input_settings) == 12 * sizeof(int32_t));
  kaltorrecomp_input_settings declared{};
  kaltorrecomp_port_input_get(&declared);
  std::memcpy(values, &declared, sizeof declared);
}

// Starts with every entry null, so an entry added to ui_env must be set here or in
// ui_env_fill_platform, or calling it goes through a null pointer.
ui_env board_row() {
  ui_env e{};
  e.frame_count = kaltorrecomp_frame_count;
  e.game_state = ui_game_state;
  e.game_link_status = ui_game_link_status;
  e.game_ram_loaded = ui_game_ram_loaded;
  e.game_restart = ui_game_restart;
  e.input_scripted = kt_input_scripted;
  e.quit = quit_program;
  e.screenshot = screenshot;
  e.native_lines = kaltorrecomp_present_native_lines_get;
  e.link_boots = kaltorrecomp_link_boots;
  e.link_lobby_switch = link_lobby_switch;
  e.declared_input = declared_input;
  e.declared_video = kaltorrecomp_port_video_get;
  e.declared_framerate = kaltorrecomp_port_framerate_get;
  e.declared_vsync = kaltorrecomp_port_vsync_get;
  e.ee_get = ui_ee_get;
  e.ee_commit = ui_ee_commit;
  e.ee_device_valid = ui_ee_device_valid;
  e.ee_boot_single = ui_ee_boot_single;
  e.gfx_load = gfx_load;
  e.gfx_have = ui_gfx_have;
  e.gfx_piece_rect = ui_gfx_piece_rect;
  e.gfx_canvas_point = ui_gfx_canvas_point;
  e.board_fitted = comm_board_fitted;
  e.lobby_awaiting = comm_board_lobby_awaiting;
  e.lobby_cancel = comm_board_lobby_cancel;
  e.link_info = link_sess_ui_info;
  e.link_cmd = link_sess_ui_cmd;
  e.update_info = update_info;
  e.update_can_install = update_can_install;
  e.update_check_start = update_check_start;
  e.update_install_start = update_install_start;
  e.version_is_newer = upd_version_is_newer;
  e.records_fetch = link_sess_records_fetch;
  e.records_poll = link_sess_records_poll;
  ui_env_fill_platform(&e);
  return e;
}

// Null selects the board's row. The pointer does not own the row it names.
const ui_env* g_env = nullptr;

}  // namespace

const ui_env& ui_env_row() {
  // Built once, on the first call, even if a test's row is installed by then; going back to null
  // later finds the same row again.
  static const ui_env k_board = board_row();
  return g_env ? *g_env : k_board;
}

// Takes effect at the next ui_env_row call; a reference fetched earlier still names the previous
// row.
void ui_env_install(const ui_env* env) { g_env = env; }
