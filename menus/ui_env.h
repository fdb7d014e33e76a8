// The front end's neighbours: every call it makes into the runtime, the
// game, the settings-EEPROM editor, the art, the platform, the link and
// the updater goes through one record, so the phases, pages and input run
// in tests against a fake game and a fake clock. The board's row calls the
// real modules; tests install a row of their own. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "menus/update/update.h"

struct link_ui_info;
struct link_records_page;

struct ui_env {
  // ---- the runtime and the game ----
  uint64_t (*frame_count)();
  uint64_t (*ticks_us)();
  uint32_t (*game_state)();
  int (*game_link_status)();
  int (*game_ram_loaded)();
  void (*game_restart)();
  int (*input_scripted)();
  // Ends the program; a test's row returns.
  void (*quit)(int status);
  int (*screenshot)(const char* path);
  int32_t (*native_lines)();
  int (*link_boots)();
  int (*link_lobby_switch)();
  // What the game declared last: its 12 input values (in the port's
  // order), its picture (canvas width, aspect, 3D lines), frame rate and
  // vsync.
  void (*declared_input)(int32_t values[12]);
  int (*declared_video)(int32_t* canvas_width, int32_t* aspect_w, int32_t* aspect_h, int32_t* lines);
  int (*declared_framerate)();
  int (*declared_vsync)();

  // ---- the settings EEPROM ----
  int (*ee_get)(uint32_t pos);
  int (*ee_commit)(const int32_t* offsets, const int32_t* values, int count, int ram);
  int (*ee_device_valid)();
  int (*ee_boot_single)();

  // ---- the art ----
  int (*gfx_load)(const char* folder);
  int (*gfx_have)(int piece);
  void (*gfx_piece_rect)(int piece, int* x, int* y, int* w, int* h);
  void (*gfx_canvas_point)(int width, int height, int px, int py, int* design_x, int* design_y);

  // ---- the platform ----
  int (*ui_default)();
  const char* (*ui_dir)();
  uint32_t (*buttons)();
  int (*mouse)(int* x, int* y, int* w, int* h, int* wheel);
  void (*mouse_pointer)(int show);
  // The raw controls (steering, stick Y, right and left trigger); what gave them.
  int (*raw_input)(int32_t out[4]);
  int (*text_mode)(int on);
  int (*text)(char* dst, int max);
  void (*sfx_load)(const char* folder);
  void (*sfx)(int sound);
  void (*sfx_idle)();
  int (*setting)(const char* name, int value);
  int (*fullscreen)(int on);
  const char* (*name)(const char* text);
  void (*cap_reset)();
  void (*cap_stop)();
  void (*padcap_stop)();
  void (*kbcap_stop)();
  void (*padmap_set)(int action, int source);
  void (*padmap_reset)();
  void (*kbmap_set)(int action, int scancode);
  void (*kbmap_reset)();
  int (*reset_binds)();

  // ---- the link ----
  int (*board_fitted)();
  int (*lobby_awaiting)();
  void (*lobby_cancel)();
  void (*link_info)(link_ui_info* info);
  void (*link_cmd)(int cmd, uint32_t arg);

  // ---- the updater ----
  void (*update_info)(update_status* out);
  int (*update_can_install)();
  void (*update_check_start)(int asked);
  void (*update_install_start)();
  int (*version_is_newer)(const char* ours, const char* theirs);

  // ---- the quick setup, the mapping captures and the records ----
  // The wheel's capture: begin listening for a kind of control, poll for
  // what it heard (1 with its description), the binding of what it heard,
  // write it as a key's binding, and the binding a key holds now.
  int (*cap_begin)(int kind);
  int (*cap_poll)(char* text, size_t size);
  int (*cap_binding)(char* out, size_t size);
  int (*cap_apply)(const char* key, char* value, size_t size);
  int (*cap_now)(const char* key, char* out, size_t size);
  void (*padcap_begin)();
  int (*padcap_poll)();
  void (*kbcap_begin)();
  int (*kbcap_poll)();
  int (*padmap_get)(int action);
  void (*kbmap_label)(int action, char* buf, int size);
  int (*records_fetch)(int course, int mode, int rows, int board);
  int (*records_poll)(link_records_page* page);
};

// The installed row; the board's until a test installs one.
const ui_env& ui_env_row();
// Installs a row (null: the board's again). It must stay valid while
// installed and have every entry filled.
void ui_env_install(const ui_env* env);


// The platform's half of the board's row, filled by the file that sees
// the platform's headers (their button constants clash with the art's).
void ui_env_fill_platform(ui_env* env);
