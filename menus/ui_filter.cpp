// The front end's input: once a field, before the game sees its freshly
// sampled record, the menu buttons become accepted presses (one press in
// 150 ms at most), the mouse adds its own, Escape and the dialogs take
// theirs, START goes to whoever owns it in this phase and game state, and
// the record is left to the game, given or spared START, or made neutral
// while the front end has the controls. The same presses drive the pages
// at the end of the field (menu_input_inner). Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/ui_input.h"
#include "menus/ui.h"
#include "menus/ui_env.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "menus/ui_setup.h"
#include "runtime/core/log.h"
#include "runtime/devices/input.h"

namespace {

// Asks for the row at each use instead of keeping it, so a row installed between two calls is
// honoured.
const ui_env& env() { return ui_env_row(); }

// Compared with >, so a gap of 150,000 microseconds is accepted and one of 149,999 is refused.
constexpr uint64_t k_debounce_us = 149999;
// Record buttons that turn a held START into a combination, so that its release no longer counts
// as a tap.
constexpr uint32_t k_view_buttons = 0x3C00;
constexpr uint32_t k_rec_start = 0x10;
constexpr uint32_t k_rec_starts = 0x30;  // START and START 2
constexpr int k_rows_left = 311, k_rows_right = 1609;
constexpr int k_design_middle = 960;
// A press at t is held while the time is below t + 3: fields t, t + 1 and t + 2.
constexpr int k_script_hold_fields = 3;
constexpr int k_script_default_delay = 30;
constexpr uint32_t k_move_keys = k_ui_up | k_ui_down;
constexpr uint32_t k_select_keys = k_ui_a | k_ui_start;

// In this file 0 goes with a choice taken, 1 with going back and 2 with a moved selection.
void sound(int n) { env().sfx(n); }

// ---- the press script ----------------------------------------------------------------

uint32_t button_named(const char* name, size_t n) {
  static constexpr struct {
    const char* name;
    uint32_t bits;
  } k_names[] = {{"A", k_ui_a},     {"B", k_ui_b},  {"U", k_ui_up},        {"D", k_ui_down},   {"L", k_ui_left},
                 {"R", k_ui_right}, {"X", k_ui_x},  {"START", k_ui_start}, {"ESC", k_ui_escape}};
  // The name is a slice of the script without a terminator, so the length must match as well: a
  // slice "S" does not pass for "START".
  for (const auto& entry : k_names)
    if (std::strlen(entry.name) == n && std::strncmp(entry.name, name, n) == 0) return entry.bits;
  // An unknown name gives no buttons; its script entry still waits its turn and uses up its hold
  // time.
  return 0;
}

// Reads the number at the end of PLAYERS2 (two or more) or PLAYERSEQ2 (exactly two). No digits, or
// text after them, never holds, nor does a lobby that is already starting.
bool lobby_players(const char* rest, bool exactly) {
  char* end = nullptr;
  const long n = std::strtol(rest, &end, 10);
  if (end == rest || *end) return false;
  const link_ui_info& mi = g_fe.mi;
  if (mi.starting) return false;
  return exactly ? mi.count == n : mi.count >= n;
}

// Whether the state a script entry waits for holds now.
bool state_holds(const char* name) {
  const int phase = g_fe.phase;
  // A page's own name holds while that page is on top in the menu phase, with neither the quit
  // dialog nor a menu restart in the way.
  for (int page = 0; page < k_pages; ++page)
    if (std::strcmp(name, k_pgname[page]) == 0)
      return phase == k_fe_menu && page_top() == page && !g_fe.quit && !g_fe.menu_restart;
  if (std::strcmp(name, "LISTED") == 0)
    return phase == k_fe_menu && page_top() == k_pg_browser && g_fe.mi.sessions_count > 0;
  // Must be tested before PLAYERS, which is its prefix: there the rest of PLAYERSEQ2 would be
  // "EQ2", which is no number.
  if (std::strncmp(name, "PLAYERSEQ", 9) == 0) return lobby_players(name + 9, true);
  if (std::strncmp(name, "PLAYERS", 7) == 0) return lobby_players(name + 7, false);
  if (std::strcmp(name, "QUEUED") == 0) return g_fe.mi.state == 5;
  if (std::strcmp(name, "LINKED") == 0) return g_fe.mp_linked != 0;
  if (std::strcmp(name, "GAME") == 0) return phase == k_fe_game;
  if (std::strcmp(name, "ATTRACT") == 0) return phase == k_fe_attract;
  if (std::strcmp(name, "PAUSE") == 0) return g_fe.pause != 0;
  if (std::strcmp(name, "UPDATE") == 0) return g_fe.upd == k_ud_prompt;
  if (std::strcmp(name, "UPDRESULT") == 0) return g_fe.upd == k_ud_result;
  if (std::strcmp(name, "UPDANY") == 0) return g_fe.upd == k_ud_prompt || g_fe.upd == k_ud_result;
  // State 21 alone, narrower than the states 18 to 21 in which start_in_game treats START as in a
  // race.
  if (std::strcmp(name, "RACE") == 0) return phase == k_fe_game && env().game_state() == 21;
  return setup_state_holds(name) > 0;
}

// The script's buttons held at this field (counted with the paused fields).
uint32_t script_buttons(uint64_t field) {
  if (g_fe.nscript == 0) return 0;
  // Adding the paused fields keeps the script's time moving during a pause, so an entry can also
  // press buttons in the pause dialog.
  const uint64_t t = field + g_fe.pause_fields;
  // When the hold ends the next entry is looked at in the same field. If it is due at once and
  // names the same button, no release is seen and no new press results, so such entries need at
  // least 4 fields between them.
  if (g_fe.script_hold_until) {
    if (t < g_fe.script_hold_until) return g_fe.script_held;
    g_fe.script_hold_until = 0;
    g_fe.iscript++;
  }
  if (g_fe.iscript >= g_fe.nscript) return 0;
  const ui_script_entry& entry = g_fe.script[g_fe.iscript];
  uint64_t due;
  if (entry.by_state) {
    // The first field in which the state holds fixes the due time, and the state is not asked
    // again: seen at 500 with a delay of 30, the press comes at 530 even if the state has passed.
    // 0 means not seen yet.
    if (!g_fe.script_due && state_holds(entry.state)) g_fe.script_due = t + uint64_t(entry.delay);
    if (!g_fe.script_due) return 0;
    due = g_fe.script_due;
  } else {
    // Counted from the start of the previous press, or from 0 for the first entry: A@100,B@50
    // presses A at 100 and B at 150.
    due = g_fe.script_base + entry.fields;
  }
  if (t < due) return 0;
  g_fe.script_due = 0;
  // The base is the field of the actual press, not the due one, so a late press moves the
  // following entries with it.
  g_fe.script_base = t;
  g_fe.script_held = entry.buttons;
  g_fe.script_hold_until = t + k_script_hold_fields;
  fe_trace("[ui] f%llu script press 0x%X\n", (unsigned long long)t, unsigned(entry.buttons));
  return entry.buttons;
}

// ---- the mouse ---------------------------------------------------------------------------

// The rows under the pointer in the open dialog or page.
struct mouse_rows {
  int have;  // 0: a click presses A
  int count, first_y, pitch, height, left, right;
  int* selected;
  int page;  // -1 for a dialog
};

// Starts as a two-row dialog and is adjusted for what is open, tested in the order in which the
// dialogs take presses: quit, update, pause, then the top page.
mouse_rows rows_here() {
  mouse_rows r{1, 2, 0, 64, 64, k_rows_left, k_rows_right, nullptr, -1};
  if (g_fe.quit) {
    r.first_y = 477;
    r.selected = &g_fe.quit_sel;
  } else if (g_fe.upd != k_ud_closed) {
    r.have = 0;
  } else if (g_fe.pause) {
    int x = 0, y = 0, w = 0, h = 0;
    env().gfx_piece_rect(k_pause_piece, &x, &y, &w, &h);
    // Centres two rows of pitch 64, 128 in all, in the art piece: with y 400 and h 328 the rows
    // start at 500 and 564.
    r.first_y = y + (h - 128) / 2;
    // Less than the pitch of 64, so the 4 units between the rows belong to neither.
    r.height = 60;
    r.left = x;
    r.right = x + w;
    r.selected = &g_fe.pause_sel;
  } else {
    const int top = page_top();
    if (top == k_pg_browser || top == k_pg_lobby || top == k_pg_qs) {
      // These pages have no entry geometry here, so a click anywhere on them counts as A, as in
      // the update dialog.
      r.have = 0;
    } else {
      r.page = top;
      r.count = k_pages_table[top].count;
      page_row_geometry(top, &r.first_y, &r.pitch);
      r.height = r.pitch;
      r.selected = &g_fe.sel[top];
    }
  }
  return r;
}

// Returns -1 off the rows. Left and top edges belong to a row, right and bottom ones do not, so
// touching rows cannot both claim a point.
int row_at(const mouse_rows& r, int x, int y) {
  if (!r.have || x < r.left || x >= r.right) return -1;
  for (int i = 0; i < r.count; ++i) {
    const int top = r.first_y + i * r.pitch;
    if (y >= top && y < top + r.height) return i;
  }
  return -1;
}

// The mouse's presses of this field; accepted: a button press was taken.
uint32_t mouse_field(uint32_t accepted) {
  const ui_env& e = env();
  int x = 0, y = 0, w = 0, h = 0, wheel = 0;
  const int m = e.mouse(&x, &y, &w, &h, &wheel);
  // Without bit 0x100 or a usable window size there is no position. Storing -1 makes the pointer
  // count as moved once it is back at a real one.
  if (!(m & 0x100) || w <= 0 || h <= 0) {
    e.mouse_pointer(0);
    g_fe.mouse_x = -1;
    return 0;
  }
  const bool moved = x != g_fe.mouse_x || y != g_fe.mouse_y;
  // An accepted button press hides the pointer, even if the mouse moved in the same field; the
  // next movement without one shows it again.
  if (accepted)
    e.mouse_pointer(0);
  else if (moved)
    e.mouse_pointer(1);
  const int buttons = m & 3;
  // A click is a button that was up in the last field and is down now, or one the platform reports
  // by its separate bit, 4 for left and 8 for right.
  const bool left_click = ((buttons & 1) && !(g_fe.mouse_btn & 1)) || (m & 4);
  const bool right_click = ((buttons & 2) && !(g_fe.mouse_btn & 2)) || (m & 8);
  g_fe.mouse_x = x;
  g_fe.mouse_y = y;
  g_fe.mouse_btn = buttons;
  // The position and buttons are stored before this return, so a button still held when the typing
  // or capture ends is not taken for a new click.
  if (g_fe.editing || g_fe.padcap_index >= 0 || g_fe.kbcap_index >= 0) return 0;

  // Stays at -1, off the rows, unless the window point is converted to the design.
  int dx = -1, dy = -1;
  e.gfx_canvas_point(w, h, x, y, &dx, &dy);
  const mouse_rows rows = rows_here();
  const int row = row_at(rows, dx, dy);
  uint32_t presses = 0;
  // The pointer selects a row only while it moves; otherwise a resting one would undo each UP or
  // DOWN at once.
  if (row >= 0 && moved && *rows.selected != row) {
    *rows.selected = row;
    sound(2);
    g_fe.dirty = g_fe.odirty = 1;
  }
  if (left_click) {
    if (!rows.have) {
      presses |= k_ui_a;
    } else if (row >= 0) {
      // A click without movement must select its row first, because the press below acts on the
      // selected row.
      if (*rows.selected != row) {
        *rows.selected = row;
        g_fe.dirty = g_fe.odirty = 1;
      }
      // A value row has two halves: x 959 steps the value down, x 960 steps it up. Other rows take
      // the click as A.
      if (rows.page >= 0 && row_is_value(rows.page, row))
        presses |= dx < k_design_middle ? k_ui_left : k_ui_right;
      else
        presses |= k_ui_a;
    }
  }
  if (right_click) presses |= k_ui_b;
  // One press a field, however far the wheel turned.
  if (wheel > 0) presses |= k_ui_up;
  if (wheel < 0) presses |= k_ui_down;
  return presses;
}

// ---- the dialogs ---------------------------------------------------------------------------

// UP or DOWN moves a two-row dialog to its other row.
void toggle_row(int* row, uint32_t p) {
  // UP and DOWN do the same with two rows, and both together still switch once. The row must be 0
  // or 1 for the switch to stay in range.
  if (!(p & k_move_keys)) return;
  *row ^= 1;
  sound(2);
  g_fe.dirty = g_fe.odirty = 1;
}

void quit_dialog_input(uint32_t p) {
  toggle_row(&g_fe.quit_sel, p);
  // B is tested first, so B together with A goes back instead of choosing.
  if (p & k_ui_b) {
    sound(1);
    quit_set(0);
  } else if (p & k_select_keys) {
    sound(0);
    // Row 1 quits and row 0 closes the dialog, as does B.
    if (g_fe.quit_sel == 1)
      quit_program();
    else
      quit_set(0);
  }
}

void update_dialog_input(uint32_t p) {
  if (g_fe.upd == k_ud_prompt) {
    toggle_row(&g_fe.upd_sel, p);
    if (p & k_ui_b) {
      sound(1);
      upd_close("LATER (B)");
    } else if (p & k_select_keys) {
      sound(0);
      // Here row 0 is the one that acts and row 1 the one that closes, the reverse of the quit and
      // pause dialogs.
      if (g_fe.upd_sel == 0)
        upd_install();
      else
        upd_close("LATER");
    }
  } else if (g_fe.upd == k_ud_checking || g_fe.upd == k_ud_result) {
    // B and A both close, and differ only in the sound and the reason given. In other update
    // states presses are dropped, since the filter clears them after this call.
    if (p & k_ui_b) {
      sound(1);
      upd_close("B");
    } else if (p & k_select_keys) {
      sound(0);
      upd_close("A");
    }
  }
}

void pause_input(uint32_t p) {
  toggle_row(&g_fe.pause_sel, p);
  if (p & k_ui_b) {
    sound(1);
    pause_set(0, "closed: RESUME (B)");
  } else if (p & k_select_keys) {
    sound(0);
    if (g_fe.pause_sel == 1)
      pause_quit_to_menu();
    else
      pause_set(0, "closed: RESUME");
  }
}

// ---- START -----------------------------------------------------------------------------

void open_menu() {
  g_fe.start_held = 1;
  g_fe.edges = 0;
  values_read();
  stack_reset_main();
  set_phase(k_fe_menu);
}

// Passes START to the game while it is down and opens the pause on release, if it was a tap.
// start_was is 0 for up, 1 for down and the game's, 2 for down but used by the front end; 2 lasts
// until release, so that START is neither passed on nor a tap.
void start_in_race(kt_input_record* rec, bool start) {
  if (start && g_fe.start_was != 2) rec->buttons |= k_rec_start;
  // A press begins as a tap unless a view button is already down; a view button at any later field
  // of the hold cancels it.
  if (start && g_fe.start_was == 0)
    g_fe.tap = (rec->buttons & k_view_buttons) == 0;
  else if (start && (rec->buttons & k_view_buttons))
    g_fe.tap = 0;
  if (!start && g_fe.start_was == 1 && g_fe.tap) {
    g_fe.tap = 0;
    if (env().gfx_have(k_pause_piece)) pause_set(1, "open (START tap)");
  }
  if (!start) g_fe.tap = 0;
  g_fe.start_was = start ? (g_fe.start_was == 2 ? 2 : 1) : 0;
}

void start_in_game(kt_input_record* rec, bool start, uint32_t s) {
  // The pause takes all presses. Setting 2 keeps the START that chose RESUME from reaching the
  // game or opening the pause again before it is let go.
  if (g_fe.pause) {
    pause_input(g_fe.edges);
    g_fe.edges = 0;
    g_fe.tap = 0;
    g_fe.start_was = start ? 2 : 0;
    return;
  }
  if (s >= 18 && s <= 21) {
    start_in_race(rec, start);
    return;
  }
  g_fe.tap = 0;
  // In these states the game gets neither START bit, and the pause opens on the press itself, not
  // on the release.
  if (s == 24 || s == 25 || s == 28) {
    rec->buttons &= ~k_rec_starts;
    if ((g_fe.edges & k_ui_start) && env().gfx_have(k_pause_piece)) pause_set(1, "open (START)");
    g_fe.start_was = start ? 2 : 0;
    return;
  }
  if (start && g_fe.start_was != 2) rec->buttons |= k_rec_start;
  g_fe.start_was = start ? (g_fe.start_was == 2 ? 2 : 1) : 0;
}

void start_ownership(kt_input_record* rec, uint32_t b) {
  const bool start = (b & k_ui_start) != 0;
  const uint32_t s = env().game_state();
  if (g_fe.phase == k_fe_attract) {
    // Before the menu has been seen, START in states 2 to 13 opens it, whether it comes as a menu
    // press or is already in the game's record. Afterwards START is added to the record for the
    // game. An active update dialog stops both.
    if (!g_fe.upd && s >= 2 && s <= 13 && !g_fe.menu_seen) {
      if ((g_fe.edges & k_ui_start) || (rec->buttons & k_rec_start)) open_menu();
    } else if (!g_fe.upd && g_fe.menu_seen && start) {
      rec->buttons |= k_rec_start;
    }
    g_fe.start_was = start ? (g_fe.menu_seen ? 1 : 2) : 0;
    return;
  }
  if (g_fe.phase == k_fe_game && !g_fe.quit) {
    start_in_game(rec, start, s);
    return;
  }
  // START is the front end's in every other phase.
  g_fe.tap = 0;
  // A START held while the phase changes to the game is thus marked as used, and must be released
  // before the game can get it.
  g_fe.start_was = start ? 2 : 0;
}

// ---- the record ------------------------------------------------------------------------

void make_neutral(kt_input_record* rec) {
  // The gear is carried over the clearing, so taking the controls away does not change it; the
  // guns and the steering need values other than 0.
  const uint8_t gear = rec->gear;
  std::memset(rec, 0, sizeof *rec);
  rec->gun1_x = rec->gun2_x = 399;
  rec->gun1_y = rec->gun2_y = 271;
  rec->steer = 128;
  rec->gear = gear;
  if (g_fe.inject) rec->buttons = k_rec_start;
}

void log_record(const kt_input_record* rec, uint64_t field) {
  if (!g_fe.input_log) return;
  // Writes a line when any byte of the record differs from the last one logged, so unchanged
  // controls do not fill the log.
  if (g_fe.logged_any && std::memcmp(g_fe.logged_record, rec, sizeof *rec) == 0) return;
  g_fe.logged_any = 1;
  std::memcpy(g_fe.logged_record, rec, sizeof *rec);
  kt_log_write("GAMEINPUT f=%llu steer=%d accel=%d brake=%d gear=%d buttons=0x%X (%s)\n", (unsigned long long)field,
               int(rec->steer), int(rec->accel), int(rec->brake), int(rec->gear), unsigned(rec->buttons),
               ui_owns_input() ? "the UI has the controls" : "the game has them");
}

// ---- the pages' input -------------------------------------------------------------------

// The general rule of a page with rows.
void page_rows_input(int top, uint32_t p) {
  const ui_page& page = k_pages_table[top];
  int& sel = g_fe.sel[top];
  if ((p & k_move_keys) && page.count > 0) {
    // Adding the count keeps the remainder from going negative: UP from row 0 of 5 gives (0 - 1 +
    // 5) % 5 = 4. With UP and DOWN together, DOWN wins.
    sel = (sel + ((p & k_ui_down) ? 1 : -1) + page.count) % page.count;
    if (page.count > 1) sound(2);
  }
  if (p & k_ui_b) {
    sound(1);
    // The main page has nothing beneath it, so B returns to the attract phase, unless a menu
    // restart is under way.
    if (top != k_pg_main)
      page_pop();
    else if (!g_fe.menu_restart)
      set_phase(k_fe_attract);
    return;
  }
  // Also catches a page without rows, where no index is valid.
  if (sel < 0 || sel >= page.count) return;
  const ui_row& row = page.rows[sel];
  switch (row.kind) {
    case k_row_value: {
      if (g_fe.val_none[row.arg]) break;
      if (p & k_ui_left) value_set(row.arg, value_next(row.arg, -1, value_wraps(row.arg)));
      if (p & k_ui_right) value_set(row.arg, value_next(row.arg, 1, value_wraps(row.arg)));
      if (p & k_ui_a) {
        sound(0);
        // LEFT and RIGHT wrap around only where value_wraps allows it; A passes 1 and so can step
        // through the whole range by itself.
        value_set(row.arg, value_next(row.arg, 1, 1));
      }
      break;
    }
    case k_row_name:
      if (p & k_ui_a) {
        sound(0);
        name_begin();
      }
      break;
    case k_row_action:
      if (p & k_select_keys) {
        sound(0);
        run_action(row.arg);
      }
      break;
    case k_row_page:
      // Needs room for one more page on the stack; without it the press does nothing, not even a
      // sound.
      if ((p & k_select_keys) && g_fe.sp <= k_stack_depth - 2) {
        sound(0);
        if (top == k_pg_multi && row.arg == k_pg_lan) g_fe.mp_online = 0;
        page_push(row.arg);
        if (row.arg == k_pg_records) records_ask();
      }
      break;
    default:
      break;
  }
}

void browser_input(uint32_t p) {
  if (p & k_ui_b) {
    sound(1);
    g_fe.mp_quick = 0;
    page_pop();
    return;
  }
  // While the quick search runs, B is the one button that works, and it ends the search.
  if (g_fe.mp_quick) return;
  // The link may count more sessions than the list has entries; the selection stays within the
  // entries.
  const int n = g_fe.mi.sessions_count < k_lobby_entries ? g_fe.mi.sessions_count : k_lobby_entries;
  if ((p & k_move_keys) && n > 0) {
    g_fe.mp_sel = (g_fe.mp_sel + ((p & k_ui_down) ? 1 : -1) + n) % n;
    if (n > 1) sound(2);
  }
  if (p & k_ui_x) env().link_cmd(4, 0);
  // The list can shrink after the selection was made, so the index is checked again before it is
  // used. The session is then named by its id, not by its row.
  if ((p & k_ui_a) && g_fe.mp_sel >= 0 && g_fe.mp_sel < n) {
    sound(0);
    env().link_cmd(3, g_fe.mi.sessions[g_fe.mp_sel].session_id);
  }
}

void lobby_input(uint32_t p) {
  if (p & k_ui_b) {
    sound(1);
    mp_leave();
    return;
  }
  // Once the lobby is starting, further presses send nothing.
  if ((p & k_select_keys) && g_fe.mi.state == 1 && !g_fe.mi.starting) {
    sound(0);
    env().link_cmd(1, 0);
  }
}

void reset_input(uint32_t p) {
  // Before the reset the page works like any page with rows; afterwards A, B or START just leaves
  // it.
  if (!g_fe.reset_done) {
    page_rows_input(k_pg_reset, p);
    return;
  }
  if (p & (k_ui_a | k_ui_b | k_ui_start)) {
    sound(p & k_ui_b ? 1 : 0);
    page_pop();
  }
}

// The mapping pages: X restores the defaults, Y clears the selected action,
// A captures a new button or key for it; a running capture takes nothing.
void mapping_input(int top, uint32_t p) {
  const ui_env& e = env();
  // Otherwise the button being captured would also act on the page.
  if (g_fe.padcap_index >= 0 || g_fe.kbcap_index >= 0) return;
  // The row's index is used as the action's number, so the page's rows must stand in the order of
  // the actions.
  const int action = g_fe.sel[top];
  if (p & k_ui_x) {
    sound(0);
    if (top == k_pg_padmap)
      e.padmap_reset();
    else
      e.kbmap_reset();
    return;
  }
  if (p & k_ui_y) {
    sound(0);
    if (top == k_pg_padmap)
      e.padmap_set(action, 255);
    else
      e.kbmap_set(action, 0);
    return;
  }
  if (p & k_ui_a) {
    sound(0);
    map_capture_begin(top, action);
    return;
  }
  page_rows_input(top, p);
}

}  // namespace

// ---- the press script's text ------------------------------------------------------------

void script_read(const char* text) {
  // Reads entries such as A@100,B@?PAUSE+10: a button, then a number of fields or a state with an
  // optional delay. Any earlier script and its progress are dropped; null or empty text leaves no
  // script. Items without @ are skipped, and reading stops at k_script_most entries.
  g_fe.nscript = g_fe.iscript = 0;
  g_fe.script_base = g_fe.script_hold_until = g_fe.script_due = 0;
  const char* p = text;
  while (p && *p && g_fe.nscript < k_script_most) {
    const char* end = std::strchr(p, ',');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    const char* at = static_cast<const char*>(std::memchr(p, '@', n));
    if (at) {
      ui_script_entry entry{};
      entry.buttons = button_named(p, size_t(at - p));
      const char* when = at + 1;
      const size_t when_n = n - size_t(when - p);
      if (when_n > 0 && when[0] == '?') {
        entry.by_state = 1;
        entry.delay = k_script_default_delay;
        const char* plus = static_cast<const char*>(std::memchr(when, '+', when_n));
        // Leaves out the question mark: for ?PAUSE+10 the plus is 6 characters in, so the name has
        // 5. Names are cut at 15 characters.
        const size_t name_n = (plus ? size_t(plus - when) : when_n) - 1;
        std::snprintf(entry.state, sizeof entry.state, "%.*s", int(name_n < 15 ? name_n : 15), when + 1);
        // The number ends at the comma or the end of the text, so it needs no copy of its own.
        if (plus) entry.delay = std::atoi(plus + 1);
        if (entry.delay < 0) entry.delay = 0;
      } else {
        entry.fields = std::strtoull(when, nullptr, 10);
      }
      g_fe.script[g_fe.nscript++] = entry;
    }
    if (!end) break;
    p = end + 1;
  }
}

// ---- the filter --------------------------------------------------------------------------

void ui_filter_input(kt_input_record* rec, uint64_t field) {
  if (g_fe.on <= 0 || !rec) return;
  const ui_env& e = env();

  // 1. The buttons and their accepted presses.
  const uint32_t scripted = script_buttons(field);
  const uint32_t b = e.buttons() | scripted;
  const uint32_t fresh = b & ~g_fe.held;
  // Scripted presses skip the 150 ms rule, so a script does not depend on real time.
  uint32_t accepted = fresh & scripted;
  if (fresh & ~scripted) {
    const uint64_t t = e.ticks_us();
    if (!g_fe.edge_seen || t - g_fe.last_edge_us > k_debounce_us) {
      g_fe.edge_seen = 1;
      // Refused presses do not move this time, so a bouncing button cannot put off the next
      // accepted press for ever.
      g_fe.last_edge_us = t;
      accepted = fresh;
    }
  }
  // Refused buttons count as held too: they must be released and pressed again, and are not
  // accepted late just by staying down.
  g_fe.held = b;
  g_fe.edges |= accepted;
  if (accepted) fe_trace("[ui] f%llu press 0x%X\n", (unsigned long long)field, unsigned(accepted));

  // 2. The mouse.
  if (g_fe.quit || g_fe.upd || g_fe.pause || g_fe.phase == k_fe_menu) g_fe.edges |= mouse_field(accepted);

  // 3. Escape toggles the quit dialog, except while a name or a key is typed.
  if (g_fe.edges & k_ui_escape) {
    if (g_fe.editing || g_fe.kbcap_index >= 0) {
      g_fe.edges &= ~k_ui_escape;
    } else {
      quit_set(!g_fe.quit);
      // Dropped so that other presses of the same field do not act in the dialog that has just
      // opened or on what lies behind it.
      g_fe.edges = 0;
    }
  }

  // 4 and 5. The quit and update dialogs take the presses.
  if (g_fe.quit) {
    // An open quit dialog comes before the update dialog, which gets no presses until it is
    // closed.
    quit_dialog_input(g_fe.edges);
    g_fe.edges = 0;
  } else if (g_fe.upd) {
    update_dialog_input(g_fe.edges);
    g_fe.edges = 0;
  }

  // 6. A link someone else fitted: the record stays the game's.
  if (e.board_fitted() && g_fe.mp_mode == 0) {
    // This path returns before START is handled, so neither the menu nor the pause opens from it;
    // the quit dialog alone takes the controls from the game.
    if (g_fe.quit) make_neutral(rec);
    log_record(rec, field);
    return;
  }

  // 7 and 8. START, and the START that opened the menu kept from the game.
  start_ownership(rec, b);
  // Both sources must show START up before the hold ends, since the record can carry it without
  // the menu buttons. The field of the release passes unstripped.
  if (g_fe.start_held) {
    if ((b & k_ui_start) || (rec->buttons & k_rec_start))
      rec->buttons &= ~k_rec_starts;
    else
      g_fe.start_held = 0;
  }
  g_fe.live_ui = b;
  // Copied before the record may be made neutral, so these hold the real controls even while the
  // front end has them.
  g_fe.live[0] = rec->steer;
  g_fe.live[1] = rec->accel;
  g_fe.live[2] = rec->brake;
  g_fe.live[3] = rec->gear;
  g_fe.live_buttons = rec->buttons;

  // 9. Who has the controls.
  if (ui_owns_input())
    make_neutral(rec);
  else if (g_fe.phase == k_fe_mpstart && g_fe.inject)
    rec->buttons |= k_rec_start;
  log_record(rec, field);
}

void menu_input_inner(uint32_t p) {
  // Comes before the test for no presses, so the name field runs in fields without a press too.
  if (g_fe.editing) {
    name_field(p);
    return;
  }
  if (!p) return;
  g_fe.dirty = 1;
  const int top = page_top();
  switch (top) {
    case k_pg_multi:
      // With a link mode active, B leaves the link; the general rule would just pop the page.
      if ((p & k_ui_b) && g_fe.mp_mode) {
        sound(1);
        mp_leave();
        return;
      }
      page_rows_input(top, p);
      break;
    case k_pg_browser:
      browser_input(p);
      break;
    case k_pg_lobby:
      lobby_input(p);
      break;
    case k_pg_qs:
      qs_input(p);
      break;
    case k_pg_records:
      records_input(p);
      break;
    case k_pg_reset:
      reset_input(p);
      break;
    case k_pg_padmap:
    case k_pg_kbmap:
      mapping_input(top, p);
      break;
    default:
      page_rows_input(top, p);
      break;
  }
}

// Each button brings its own two leading spaces, so A and START give "  A  START" and none gives
// an empty text. A small buffer cuts the text but keeps it terminated.
void held_buttons_text(uint32_t buttons, char* out, size_t size) {
  std::snprintf(out, size, "%s%s%s%s", buttons & k_ui_a ? "  A" : "", buttons & k_ui_b ? "  B" : "",
                buttons & k_ui_x ? "  X" : "", buttons & k_ui_start ? "  START" : "");
}
