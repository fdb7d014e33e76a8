// The front end's own state and the operations its three modules share:
// the phases, dialogs and multiplayer hand-over (menus/ui.cpp), the pages
// and values (menus/ui_pages.cpp) and the input filter (menus/ui_filter.cpp).
// One record, one instance, reached from the main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/hub/records.h"
#include "link/lobby/lobby.h"

// ---- phases --------------------------------------------------------------------------

enum ui_phase_id : int {
  k_fe_off = 0,
  k_fe_splash = 1,
  k_fe_attract = 2,
  k_fe_menu = 3,
  k_fe_restart = 4,
  k_fe_handoff = 5,
  k_fe_game = 6,
  k_fe_mpwait = 7,
  k_fe_mpstart = 8,
  k_fe_phases = 9,
};
extern const char* const k_phase[k_fe_phases];
// Phases 1, 3, 4, 5 and 7 cover the game; 1, 4 and 7 mute it.
constexpr uint32_t k_fe_covering_mask = 186;
constexpr uint32_t k_fe_muted_mask = 146;

// How long a phase waits for the game, in fields.
constexpr uint64_t k_fe_splash_fields = 6961;
constexpr uint64_t k_fe_restart_fields = 3481;
constexpr uint64_t k_fe_handoff_fields = 1741;
constexpr uint64_t k_fe_menu_restart_fields = 3480;
constexpr uint64_t k_fe_quick_join_fields = 871;

// Update dialog states (k_ud).
enum ui_update_dialog : int {
  k_ud_closed = 0,
  k_ud_prompt = 1,
  k_ud_checking = 2,
  k_ud_progress = 3,
  k_ud_result = 4,
};

// The art piece of the pause overlay; without it the overlay stays off.
constexpr int k_pause_piece = 7;

// ---- pages and values ------------------------------------------------------------------

enum ui_page_id : int {
  k_pg_main = 0,
  k_pg_single,
  k_pg_options,
  k_pg_video,
  k_pg_controls,
  k_pg_pad,
  k_pg_wheel,
  k_pg_sound,
  k_pg_online,
  k_pg_multi,
  k_pg_online_mp,
  k_pg_lan,
  k_pg_host,
  k_pg_browser,
  k_pg_lobby,
  k_pg_nosess,
  k_pg_mpmsg,
  k_pg_qs,
  k_pg_reset,
  k_pg_padmap,
  k_pg_keyboard,
  k_pg_kbmap,
  k_pg_records,
  k_pages = 23,
};
constexpr int k_stack_depth = 8;
constexpr int k_values = 45;
constexpr int k_name_most = 16;

// The press script's entries.
constexpr int k_script_most = 256;
struct ui_script_entry {
  uint32_t buttons;
  uint64_t fields;   // a field entry: fields after the previous entry's press
  int32_t by_state;  // a state entry: waits for the state, then delay fields
  int32_t delay;
  char state[16];
};


struct ui_front {
  int on = -1;
  int phase = k_fe_off;
  uint64_t phase_at = 0;

  // Dialogs.
  int pause = 0, pause_sel = 0;
  uint64_t pause_fields = 0;
  int quit = 0, quit_sel = 0;
  int upd = k_ud_closed, upd_sel = 0;
  char upd_title[25] = {}, upd_l1[41] = {}, upd_l2[41] = {}, upd_latest[25] = {};
  int32_t upd_gen = 0;
  int upd_pending = 0, upd_boot = 0, upd_hub = 0, upd_hub_seen = 0;
  uint64_t upd_restart_at = 0;

  // Hand-off.
  int menu_seen = 0, start_held = 0, inject = 0;
  int menu_restart = 0;
  uint64_t menu_restart_at = 0;
  int restart_seen_low = 0, splash_restarts = 0;

  // Multiplayer.
  int mp_mode = 0, mp_want = 0, mp_boots = 0, mp_linked = 0, mp_cancel = 0;
  int mp_quick = 0;
  uint64_t mp_quick_at = 0;
  int mp_quick_lists = 0, mp_sel = 0;
  char mp_err[49] = {};
  int mp_asked = 0, mp_online = 1;
  link_ui_info mi = {};

  // Pictures.
  int dirty = 1, odirty = 1;
  int gen = 0;

  // Pages, values and the name (menus/ui_pages.cpp).
  int stack[k_stack_depth] = {};
  int sp = 0;
  int sel[k_pages] = {};
  uint32_t val[k_values] = {};
  uint8_t val_none[k_values] = {};
  char name[k_name_most + 1] = {};
  char edit[k_name_most + 1] = {};
  int cur = 0, editing = 0, gate = 0, wheel_on = 0;
  float wheel = 0;
  int reset_done = 0;
  int padcap_index = -1, kbcap_index = -1;

  // Input (menus/ui_filter.cpp).
  uint32_t held = 0, edges = 0;
  uint64_t last_edge_us = 0;
  int edge_seen = 0;  // a press was accepted before
  int start_was = 0, tap = 0;
  int mouse_x = -1, mouse_y = -1, mouse_btn = 0;
  uint32_t live_ui = 0, live_buttons = 0;
  uint8_t live[4] = {};
  uint32_t shown_ui = 0, shown_buttons = 0;  // the live readings last drawn
  uint8_t shown_live[4] = {};
  ui_script_entry script[k_script_most] = {};
  int nscript = 0, iscript = 0;
  uint64_t script_base = 0;        // the previous entry's press field
  uint64_t script_hold_until = 0;  // a pressed entry holds until this field, 0 none
  uint64_t script_due = 0;         // the current state entry's press field, 0 none
  uint32_t script_held = 0;

  // Diagnostics.
  char dir[1024] = {};
  char shot_dir[512] = {};
  uint64_t shot_game_at = 0;  // the field of the game picture's screenshot, 0 none
  uint64_t shot_ui_at = 0;    // the field of the front-end pictures' screenshots, 0 none
  int trace = 0, input_log = 0;
  int muted_logged = -1;  // the game sound as last logged
  int check_value = -1;   // a value written whose declared form is due for a check
  uint64_t check_at = 0;
  uint8_t logged_record[28] = {};
  int logged_any = 0;
};

extern ui_front g_fe;

// ---- shared operations -------------------------------------------------------------

// menus/ui.cpp
void set_phase(int phase);
void pause_set(int open, const char* why);
void quit_set(int open);
void upd_open(int state, const char* why);
void upd_close(const char* why);
void upd_install();
void upd_check_visible();
void mp_boot(int link, int want);
void mp_leave();
void mp_show(int want);
// QUIT TO MENU of the pause overlay.
void pause_quit_to_menu();
// QUIT of the quit dialog.
void quit_program();
// The field number of now.
uint64_t fe_now();
int fe_quiet();
// Something the front end shows changed: its screenshots are due.
void fe_changed();
void fe_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Quick join's choice among the listed sessions, -1 for none.
int quick_join_pick(const link_ui_info& mi);
// The service status's message (1 to 4), null for 0 and others.
const char* service_text(int status);

// menus/ui_pages.cpp
void page_push(int page);
void page_pop();
void stack_reset_main();
void values_read();
int page_top();
// Runs an action row.
void run_action(int action);
void name_begin();
void name_end(int accept);
// The name entry's input of one field: typed text, then the buttons.
void name_field(uint32_t presses);
void value_set(int value, uint32_t index);
uint32_t value_next(int value, int direction, int wrap);
int value_wraps(int value);
// The trace's comparison of the value last written with what the game
// now declares of it.
void value_check_declared(int value);
// 1 when a row of the page is a value row whose value can change.
int row_is_value(int page, int row);

// menus/ui_filter.cpp
void menu_input_inner(uint32_t presses);
// Reads KT_UI_PRESS into the script.
void script_read(const char* text);
// "  A", "  B", "  X" and "  START" for the menu buttons held, in that order.
void held_buttons_text(uint32_t buttons, char* out, size_t size);

// The front end's state back to before ui_init (tests and start-up only).
void ui_reset();
