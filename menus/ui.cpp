// The front end's spine: whether it is on, its phases over the running
// game, the pause, quit and update dialogs, the hand-over into and out of
// multiplayer sessions, the per-field logic and the queries the runtime,
// the platform and the presenters ask. The game keeps running underneath;
// the front end only decides, field by field, whether its picture covers
// the game's, whether it takes the controls, whether the game is muted, and
// when to restart the game or hand it START. Main thread only.
#include "menus/ui.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/ui_input.h"
#include "link/link_version.h"
#include "menus/ui_compose.h"
#include "menus/ui_env.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "menus/ui_setup.h"
#include "menus/ui_shot.h"
#include "os/os_file.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

ui_front g_fe;

const char* const k_phase[k_fe_phases] = {"OFF",     "SPLASH", "ATTRACT", "MENU",   "RESTART",
                                          "HANDOFF", "GAME",   "MPWAIT",  "MPSTART"};

namespace {

const ui_env& env() { return ui_env_row(); }

bool on() { return g_fe.on > 0; }
bool in_mask(uint32_t mask, int phase) { return phase >= 0 && phase < 32 && ((mask >> phase) & 1) != 0; }
bool dialog_open() { return g_fe.quit || g_fe.pause || g_fe.upd != k_ud_closed; }
bool in_lobby(int state) { return state >= 3 && state <= 5; }

// This version in capitals.
const char* our_version() {
  static char text[sizeof k_link_program_version];
  for (size_t i = 0; i < sizeof text; ++i) {
    char c = k_link_program_version[i];
    text[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  }
  return text;
}

// A text in capitals, at most most characters.
void capitals(char* out, size_t size, const char* text, int most) {
  std::snprintf(out, size, "%.*s", most, text ? text : "");
  for (char* c = out; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
}

void commit(const int32_t* offsets, const int32_t* values, int count, int ram) {
  (void)env().ee_commit(offsets, values, count, ram);
}

void fetch_lobby() {
  std::memset(&g_fe.mi, 0, sizeof g_fe.mi);
  env().link_info(&g_fe.mi);
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------------

uint64_t fe_now() { return env().frame_count(); }

int fe_quiet() {
  return (g_fe.phase == k_fe_attract || g_fe.phase == k_fe_menu) && !g_fe.editing && !g_fe.quit && !g_fe.pause;
}

void fe_trace(const char* format, ...) {
  if (!g_fe.trace) return;
  va_list args;
  va_start(args, format);
  kt_log_vwrite(format, args);
  va_end(args);
}

void fe_changed() {
  if (g_fe.shot_dir[0]) g_fe.shot_ui_at = fe_now() + 2;
}

const char* service_text(int status) {
  switch (status) {
    case 1: return "ONLINE IS NOT AVAILABLE IN THIS BUILD";
    case 2: return "CANNOT REACH THE ONLINE SERVICE";
    case 3: return "CONTACTING THE ONLINE SERVICE ...";
    case 4: return "THE ONLINE SERVICE REFUSED THIS VERSION";
    default: return nullptr;
  }
}

// ---- phases and dialogs -----------------------------------------------------------

void set_phase(int phase) {
  const ui_env& e = env();
  const uint64_t now = fe_now();
  fe_trace("[ui] f%llu %s -> %s (game state %d)\n", (unsigned long long)now, k_phase[g_fe.phase], k_phase[phase],
           int(e.game_state()));
  g_fe.phase = phase;
  g_fe.phase_at = now;
  g_fe.dirty = g_fe.odirty = 1;
  g_fe.restart_seen_low = 0;
  g_fe.tap = 0;
  if (phase != k_fe_game) g_fe.pause = 0;
  if (phase != k_fe_menu) {
    e.cap_stop();
    e.padcap_stop();
    e.kbcap_stop();
    g_fe.padcap_index = g_fe.kbcap_index = -1;
  }
  if (phase == k_fe_handoff && !g_fe.menu_seen) {
    g_fe.menu_seen = 1;
    kt_log_write("[ui] menu seen: the attract's START is the game's from now on\n");
  }
  if (g_fe.shot_dir[0] && (phase == k_fe_attract || phase == k_fe_game)) g_fe.shot_game_at = now + 150;
  fe_changed();
}

namespace {

// Opens or closes a dialog with its row at 0; false when it stood so.
bool dialog_set(int* flag, int* row, int open) {
  open = open ? 1 : 0;
  if (*flag == open) return false;
  *flag = open;
  *row = 0;
  g_fe.dirty = g_fe.odirty = 1;
  g_fe.tap = 0;
  fe_changed();
  return true;
}

}  // namespace

void pause_set(int open, const char* why) {
  if (dialog_set(&g_fe.pause, &g_fe.pause_sel, open))
    fe_trace("[ui] f%llu pause %s\n", (unsigned long long)fe_now(), why);
}

void quit_set(int open) {
  if (dialog_set(&g_fe.quit, &g_fe.quit_sel, open))
    fe_trace("[ui] f%llu quit dialog %s\n", (unsigned long long)fe_now(), open ? "open" : "closed");
}

void quit_program() {
  kt_log_write("[ui] f%llu quit dialog: QUIT (%s, game state %d)\n", (unsigned long long)fe_now(),
               k_phase[g_fe.phase], int(env().game_state()));
  env().quit(0);
}

void pause_quit_to_menu() {
  const ui_env& e = env();
  pause_set(0, "closed: QUIT TO MENU");
  g_fe.menu_seen = 0;
  if (g_fe.mp_mode) {
    values_read();
    stack_reset_main();
    mp_leave();
    return;
  }
  g_fe.menu_restart = 1;
  g_fe.menu_restart_at = fe_now();
  e.game_restart();
  values_read();
  stack_reset_main();
  set_phase(k_fe_menu);
}

// ---- the update dialog --------------------------------------------------------------

namespace {

void upd_texts(const char* title, const char* line1, const char* line2) {
  std::snprintf(g_fe.upd_title, sizeof g_fe.upd_title, "%.24s", title);
  std::snprintf(g_fe.upd_l1, sizeof g_fe.upd_l1, "%.40s", line1);
  std::snprintf(g_fe.upd_l2, sizeof g_fe.upd_l2, "%.40s", line2);
}

void upd_lines_prompt(const char* latest, int from_hub) {
  char shown[24], line1[64], line2[64];
  capitals(shown, sizeof shown, latest, 23);
  std::snprintf(line1, sizeof line1, "YOU HAVE %s", our_version());
  std::snprintf(line2, sizeof line2, from_hub ? "ONLINE NEEDS %s" : "CURRENT IS %s", shown);
  upd_texts("UPDATE REQUIRED", line1, line2);
  std::snprintf(g_fe.upd_latest, sizeof g_fe.upd_latest, "%s", shown);
}

void upd_offer(const char* why) {
  if (env().update_can_install()) {
    upd_open(k_ud_prompt, why);
    return;
  }
  char line1[64];
  std::snprintf(line1, sizeof line1, "YOU HAVE %s - NEW IS %s", our_version(), g_fe.upd_latest);
  upd_texts(g_fe.upd_hub ? "UPDATE REQUIRED" : "UPDATE AVAILABLE", line1, "INSTALL THE NEW PACKAGE TO UPDATE");
  upd_open(k_ud_result, why);
}

// A new state of the updater.
void upd_handle(const update_status& st, uint64_t now) {
  char message[40];
  std::snprintf(message, sizeof message, "%.39s", st.message);
  switch (st.state) {
    case UPDATE_AVAILABLE:
      upd_lines_prompt(st.server_version, 0);
      g_fe.upd_hub = 0;
      if (fe_quiet()) {
        upd_offer(st.asked ? "CHECK FOR UPDATES" : "the boot check");
      } else {
        g_fe.upd = k_ud_closed;
        g_fe.upd_pending = 1;
      }
      break;
    case UPDATE_INSTALLING:
      if (g_fe.upd == k_ud_progress) g_fe.dirty = g_fe.odirty = 1;
      break;
    case UPDATE_INSTALLED:
      if (g_fe.upd == k_ud_progress && !g_fe.upd_restart_at) {
        g_fe.upd_restart_at = now + 90;
        g_fe.dirty = g_fe.odirty = 1;
        kt_log_write("[ui] f%llu update installed: RESTARTING\n", (unsigned long long)now);
      }
      break;
    case UPDATE_FAILED:
      if (g_fe.upd == k_ud_progress) {
        upd_texts("UPDATE FAILED", message, "NOTHING WAS CHANGED");
        upd_open(k_ud_result, "the install failed");
      }
      break;
    case UPDATE_OFF:
    case UPDATE_CURRENT:
    case UPDATE_CHECK_FAILED:
      if (g_fe.upd == k_ud_checking) {
        char line2[64];
        std::snprintf(line2, sizeof line2, "YOU HAVE %s", our_version());
        upd_texts("CHECK FOR UPDATES", st.state == UPDATE_CURRENT ? "UP TO DATE" : message, line2);
        upd_open(k_ud_result, "the check ended");
      }
      break;
    default:
      break;
  }
}

// The online service reported its version: once per choice.
void upd_hub_version() {
  const link_ui_info& mi = g_fe.mi;
  if (!mi.refused || g_fe.upd_hub_seen || !fe_quiet()) return;
  if (g_fe.upd != k_ud_closed && g_fe.upd != k_ud_result) return;
  g_fe.upd_hub_seen = 1;
  g_fe.upd_hub = 1;
  char theirs[24];
  std::snprintf(theirs, sizeof theirs, "%.23s", mi.refusal_text);
  if (env().version_is_newer(k_link_program_version, theirs)) {
    upd_lines_prompt(theirs, 1);
    upd_offer("the hub refused this version");
    return;
  }
  char shown[24], line1[64], line2[64];
  capitals(shown, sizeof shown, theirs, 23);
  std::snprintf(line1, sizeof line1, "YOU HAVE %s", our_version());
  std::snprintf(line2, sizeof line2, "ONLINE RUNS %s", shown);
  upd_texts("VERSION MISMATCH", line1, line2);
  upd_open(k_ud_result, "the hub runs another version");
}

void upd_field(uint64_t now) {
  const ui_env& e = env();
  if (!g_fe.upd_boot && (g_fe.phase == k_fe_attract || g_fe.phase == k_fe_menu)) {
    g_fe.upd_boot = 1;
    if (kt_switch_is(kt_sw::KT_UPDATE_CHECK, "0"))
      kt_log_write("[ui] KT_UPDATE_CHECK=0: no version check\n");
    else if (kt_switch_is(kt_sw::KT_UPDATE_CHECK, "1"))
      upd_check_visible();
    else
      e.update_check_start(0);
  }
  if (g_fe.upd_boot) {
    update_status st{};
    e.update_info(&st);
    if (st.generation != g_fe.upd_gen) {
      g_fe.upd_gen = st.generation;
      upd_handle(st, now);
    }
  }
  if (g_fe.upd_pending && fe_quiet() && !dialog_open()) {
    g_fe.upd_pending = 0;
    upd_offer("the boot check (waited for the menu)");
  }
  if (g_fe.mp_mode)
    upd_hub_version();
  else
    g_fe.upd_hub_seen = 0;
  if (g_fe.upd == k_ud_progress && g_fe.upd_restart_at && now >= g_fe.upd_restart_at) {
    kt_log_write("[ui] f%llu update: quitting for the new exe\n", (unsigned long long)now);
    e.quit(0);
  }
}

}  // namespace

void upd_open(int state, const char* why) {
  g_fe.upd = state;
  g_fe.upd_sel = 0;
  g_fe.dirty = g_fe.odirty = 1;
  fe_trace("[ui] f%llu update dialog %d (%s)\n", (unsigned long long)fe_now(), state, why);
  fe_changed();
}

void upd_close(const char* why) {
  g_fe.upd = k_ud_closed;
  g_fe.dirty = g_fe.odirty = 1;
  fe_trace("[ui] f%llu update dialog closed (%s)\n", (unsigned long long)fe_now(), why);
  fe_changed();
  if (g_fe.upd_hub && g_fe.mp_mode) {
    // Turning down the version the online service asks for leaves it.
    if (in_lobby(g_fe.mi.state)) env().link_cmd(2, 0);
    g_fe.mp_quick = 0;
    g_fe.upd_hub = 0;
    mp_boot(0, 0);
  }
  g_fe.upd_hub = 0;
}

void upd_install() {
  upd_texts("UPDATING", "CONTACTING THE SERVER ...", "");
  g_fe.upd_restart_at = 0;
  env().update_install_start();
  upd_open(k_ud_progress, "UPDATE");
}

void upd_check_visible() {
  upd_texts("CHECK FOR UPDATES", "CHECKING ...", "");
  g_fe.upd_hub = 0;
  env().update_check_start(1);
  upd_open(k_ud_checking, "CHECK FOR UPDATES");
}

// ---- the multiplayer hand-over -----------------------------------------------------------

void mp_boot(int link, int want) {
  const ui_env& e = env();
  int32_t offsets[6] = {k_ee_link}, values[6] = {link};
  int n = 1;
  if (link != 0) {
    offsets[n] = k_ee_link_chosen;
    values[n++] = 1;
  }
  if (link == 1 || link == 3) {
    const int32_t options = int32_t(g_fe.val[k_v_contact] | g_fe.val[k_v_catchup] << 1 | g_fe.val[k_v_rivals] << 2);
    const int32_t more_offsets[4] = {k_ee_players, k_ee_game_mode, k_ee_difficulty, k_ee_link_options};
    const int32_t more_values[4] = {int32_t(g_fe.val[k_v_players]), int32_t(g_fe.val[k_v_game_mode]),
                                    int32_t(g_fe.val[k_v_difficulty]), options};
    for (int i = 0; i < 4; ++i) {
      offsets[n] = more_offsets[i];
      values[n++] = more_values[i];
    }
  }
  commit(offsets, values, n, e.game_ram_loaded());
  if (link) g_fe.mp_asked = 1;
  const bool was_active = g_fe.mp_mode != 0;
  g_fe.mp_want = want;
  g_fe.mp_linked = 0;
  g_fe.mp_boots = e.link_boots();
  fe_trace("[ui] f%llu multiplayer choice: LINK %d (want %d)\n", (unsigned long long)fe_now(), link, want);
  if (was_active && e.board_fitted()) {
    fetch_lobby();
    g_fe.mp_mode = link;
    if (g_fe.mi.started) {
      if (e.lobby_awaiting()) {
        g_fe.mp_cancel = 1;
      } else {
        g_fe.mp_cancel = 0;
        e.game_restart();
      }
    } else if (link != 0 && e.link_lobby_switch() == 0) {
      // The fitted board took the new choice in place: no restart.
      fetch_lobby();
      mp_show(want);
      return;
    } else {
      g_fe.mp_cancel = 1;
    }
  } else {
    g_fe.mp_mode = link;
    g_fe.mp_cancel = 0;
    e.game_restart();
  }
  if (g_fe.phase != k_fe_mpwait) set_phase(k_fe_mpwait);
}

void mp_leave() {
  const ui_env& e = env();
  if (in_lobby(g_fe.mi.state)) e.link_cmd(2, 0);
  g_fe.mp_quick = 0;
  const int32_t offset = k_ee_link, value = 0;
  commit(&offset, &value, 1, e.game_ram_loaded());
  g_fe.mp_want = 0;
  g_fe.mp_linked = 0;
  g_fe.mp_boots = e.link_boots();
  fe_trace("[ui] f%llu multiplayer: leaving\n", (unsigned long long)fe_now());
  if (g_fe.mp_mode && e.board_fitted()) {
    if (g_fe.mi.started && !e.lobby_awaiting())
      e.game_restart();
    else
      g_fe.mp_cancel = 1;
  } else {
    e.game_restart();
  }
  g_fe.mp_mode = 0;
  if (g_fe.phase != k_fe_mpwait) set_phase(k_fe_mpwait);
}

void mp_show(int want) {
  if (g_fe.phase != k_fe_menu) set_phase(k_fe_menu);
  if (want == 3) {
    page_push(k_pg_lobby);
    return;
  }
  page_push(k_pg_browser);
  g_fe.mp_quick = want == 2;
  g_fe.mp_quick_lists = g_fe.mi.list_rounds;
  g_fe.mp_sel = 0;
  g_fe.mp_quick_at = fe_now();
  if (g_fe.mp_quick) env().link_cmd(4, 0);
}

namespace {

// A message page in place of the page on top.
void mp_message(const char* text) {
  page_pop();
  std::snprintf(g_fe.mp_err, sizeof g_fe.mp_err, "%s", text);
  page_push(k_pg_mpmsg);
}

void network_unavailable() {
  g_fe.mp_mode = 0;
  set_phase(k_fe_menu);
  std::snprintf(g_fe.mp_err, sizeof g_fe.mp_err, "NETWORK UNAVAILABLE");
  page_push(k_pg_mpmsg);
}

// The game is out of the link and back up in its attract.
bool back_up_alone(uint32_t s) {
  return g_fe.restart_seen_low && s > 3 && !env().board_fitted();
}

void mp_wait_field(uint32_t s, uint64_t now) {
  const ui_env& e = env();
  if (g_fe.mp_cancel && e.lobby_awaiting()) {
    g_fe.mp_cancel = 0;
    e.lobby_cancel();
  }
  if (s < 4) g_fe.restart_seen_low = 1;
  const bool timed_out = now - g_fe.phase_at >= k_fe_restart_fields;
  if (e.link_boots() == g_fe.mp_boots) {
    if (timed_out) network_unavailable();
    return;
  }
  if (g_fe.mp_mode == 0) {
    if (back_up_alone(s)) {
      values_read();
      stack_reset_main();
      set_phase(k_fe_menu);
      fe_trace("[ui] f%llu out of the session, the game back in its attract\n", (unsigned long long)now);
    }
    return;
  }
  if (g_fe.mi.kind == g_fe.mp_mode && g_fe.mi.state != 0) {
    mp_show(g_fe.mp_want);
  } else if (back_up_alone(s) || timed_out) {
    network_unavailable();
  }
}

}  // namespace

int quick_join_pick(const link_ui_info& mi) {
  int best = -1;
  int32_t best_score = 0;
  const int n = mi.sessions_count < k_lobby_entries ? mi.sessions_count : k_lobby_entries;
  for (int i = 0; i < n; ++i) {
    const link_ui_row& row = mi.sessions[i];
    if (!row.version_ok) continue;
    if (!row.in_game && row.members >= row.size) continue;
    const int32_t score = row.in_game ? row.members : row.members + 1000;
    const bool better_ping = best >= 0 && row.ping >= 0 && (mi.sessions[best].ping < 0 || row.ping < mi.sessions[best].ping);
    if (best < 0 || score > best_score || (score == best_score && better_ping)) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

namespace {

void quick_join_field(uint64_t now) {
  const link_ui_info& mi = g_fe.mi;
  if (!g_fe.mp_quick || mi.state != 2) return;
  const int status = mi.service;
  if (status != 0 && status != 3) {
    g_fe.mp_quick = 0;
    mp_message(service_text(status) ? service_text(status) : "CANNOT REACH THE ONLINE SERVICE");
    return;
  }
  if (status == 0 && mi.list_rounds > g_fe.mp_quick_lists) {
    const int pick = quick_join_pick(mi);
    if (pick >= 0) {
      g_fe.mp_sel = pick;
      env().link_cmd(3, mi.sessions[pick].session_id);
    } else {
      g_fe.mp_quick = 0;
      page_pop();
      page_push(k_pg_nosess);
    }
    return;
  }
  if (now - g_fe.mp_quick_at >= k_fe_quick_join_fields) {
    g_fe.mp_quick = 0;
    mp_message("NO ANSWER FROM THE ONLINE SERVICE");
  }
}

void mp_menu_field(uint64_t now) {
  const link_ui_info& mi = g_fe.mi;
  if (mi.state == 6) {
    g_fe.mp_linked = 1;
    g_fe.mp_quick = 0;
    g_fe.menu_seen = 1;
    set_phase(mi.unit == 1 ? k_fe_mpstart : k_fe_attract);
    return;
  }
  const int top = page_top();
  if (top == k_pg_browser) {
    if (in_lobby(mi.state)) {
      g_fe.mp_quick = 0;
      page_push(k_pg_lobby);
    } else {
      quick_join_field(now);
    }
  } else if (top == k_pg_lobby && mi.state == 2) {
    if (g_fe.sp > 0 && g_fe.stack[g_fe.sp - 1] == k_pg_browser)
      page_pop();
    else
      page_push(k_pg_browser);
  }
}

// The game is back in its lobby after a race: the pages follow it.
void mp_after_race() {
  const int state = g_fe.mi.state;
  if (state == 0 || state == 6) return;
  g_fe.mp_linked = 0;
  pause_set(0, "closed: back in the lobby");
  values_read();
  stack_reset_main();
  page_push(k_pg_multi);
  page_push(g_fe.mp_online ? k_pg_online_mp : k_pg_lan);
  set_phase(k_fe_menu);
  g_fe.mp_sel = 0;
  page_push(state == 2 ? k_pg_browser : k_pg_lobby);
}

void mp_field(uint32_t s, uint64_t now) {
  switch (g_fe.phase) {
    case k_fe_mpwait:
      mp_wait_field(s, now);
      break;
    case k_fe_menu:
      if (g_fe.mp_mode) mp_menu_field(now);
      break;
    case k_fe_attract:
    case k_fe_game:
    case k_fe_mpstart:
      if (g_fe.mp_linked) mp_after_race();
      break;
    default:
      break;
  }
}

// ---- the phase steps ------------------------------------------------------------------

bool pulse_on(uint64_t now) { return ((now - g_fe.phase_at) & 4) == 0; }

void splash_field(uint32_t s, uint64_t now) {
  const ui_env& e = env();
  if (s < 4) {
    g_fe.restart_seen_low = 1;
  } else if (g_fe.restart_seen_low && e.game_ram_loaded()) {
    if (e.ee_get(uint32_t(k_ee_coin)) != k_coin_setting && g_fe.splash_restarts < 1) {
      const int32_t offset = k_ee_coin, value = k_coin_setting;
      commit(&offset, &value, 1, 1);
      e.game_restart();
      g_fe.splash_restarts++;
      g_fe.restart_seen_low = 0;
    } else {
      set_phase(k_fe_attract);
      return;
    }
  }
  if (now - g_fe.phase_at >= k_fe_splash_fields) set_phase(k_fe_attract);
}

// The controller pages show the live readings: a change redraws them.
void live_refresh() {
  if (!k_pages_table[page_top()].live) return;
  if (g_fe.shown_ui != g_fe.live_ui || g_fe.shown_buttons != g_fe.live_buttons ||
      std::memcmp(g_fe.shown_live, g_fe.live, sizeof g_fe.live) != 0)
    g_fe.dirty = 1;
  g_fe.shown_ui = g_fe.live_ui;
  g_fe.shown_buttons = g_fe.live_buttons;
  std::memcpy(g_fe.shown_live, g_fe.live, sizeof g_fe.live);
}

void phase_field(uint32_t s, uint64_t now) {
  const ui_env& e = env();
  const uint64_t in_phase = now - g_fe.phase_at;
  switch (g_fe.phase) {
    case k_fe_splash:
      splash_field(s, now);
      break;
    case k_fe_attract:
      if (s >= 16 && s != 255) set_phase(k_fe_game);
      break;
    case k_fe_menu:
      menu_input_inner(g_fe.edges);
      if (g_fe.phase == k_fe_menu) {
        setup_field(now);
        live_refresh();
      }
      break;
    case k_fe_restart:
      if (s < 4) g_fe.restart_seen_low = 1;
      if ((g_fe.restart_seen_low && s > 3) || s == 3 || in_phase >= k_fe_restart_fields) set_phase(k_fe_handoff);
      break;
    case k_fe_handoff:
      if ((s >= 16 && s != 255) || in_phase >= k_fe_handoff_fields)
        set_phase(k_fe_game);
      else if (pulse_on(now))
        g_fe.inject = 1;
      break;
    case k_fe_game:
      if (s >= 2 && s <= 13) set_phase(k_fe_attract);
      break;
    case k_fe_mpstart:
      if (s >= 14 && s != 255)
        set_phase(k_fe_game);
      else if (in_phase >= k_fe_splash_fields)
        set_phase(k_fe_attract);
      else if (s >= 2 && s <= 13 && e.game_link_status() == 1 && pulse_on(now))
        g_fe.inject = 1;
      break;
    default:
      break;
  }
}

// ---- screenshots --------------------------------------------------------------------

void shots_field(uint64_t now) {
  if (!g_fe.shot_dir[0]) return;
  char path[700];
  if (g_fe.shot_game_at && now >= g_fe.shot_game_at) {
    g_fe.shot_game_at = 0;
    std::snprintf(path, sizeof path, "%s/f%06llu_%s_game.ppm", g_fe.shot_dir, (unsigned long long)now,
                  k_phase[g_fe.phase]);
    if (!env().screenshot(path)) kt_log_write("[ui] could not write %s\n", path);
  }
  if (!g_fe.shot_ui_at || now < g_fe.shot_ui_at) return;
  g_fe.shot_ui_at = 0;
  const char* label = g_fe.quit ? "QUIT" : g_fe.upd ? "UPDATE" : g_fe.pause ? "PAUSE" : k_phase[g_fe.phase];
  static constexpr int k_sizes[3][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
  for (const auto& size : k_sizes) {
    const int w = size[0], h = size[1];
    const bool full = ui_covering() != 0;
    const uint32_t* pixels = full ? ui_frame(w, h) : ui_overlay(w, h);
    if (!pixels) continue;
    std::snprintf(path, sizeof path, "%s/f%06llu_%s_%dx%d.ppm", g_fe.shot_dir, (unsigned long long)now, label, w, h);
    std::vector<uint8_t> ppm = ui_shot_ppm(pixels, w, h, full ? 0 : 1);
    if (os_file_replace(path, ppm.data(), ppm.size()) != 0) kt_log_write("[ui] could not write %s\n", path);
  }
}

}  // namespace

// ---- start-up ----------------------------------------------------------------------------

void ui_init() {
  if (g_fe.on >= 0) return;
  const ui_env& e = env();
  g_fe.trace = kt_switch_on(kt_sw::KT_UI_TRACE);
  g_fe.input_log = kt_switch_text(kt_sw::KT_INPUT_LOG) != nullptr;
  int32_t forced = 0;
  if (kt_switch_number(kt_sw::KT_UI, &forced))
    g_fe.on = forced != 0;
  else
    g_fe.on = e.ui_default() != 0 && !e.input_scripted();
  if (!g_fe.on) return;

  const char* dir = kt_switch_text(kt_sw::KT_UI_DIR);
  if (!dir) dir = e.ui_dir();
  std::snprintf(g_fe.dir, sizeof g_fe.dir, "%s", dir ? dir : "");
  if (!e.gfx_load(g_fe.dir)) {
    kt_log_write("[ui] the front-end's data is missing from %s: running without it (the original attract and START)\n",
                 g_fe.dir);
    g_fe.on = 0;
    return;
  }
  e.sfx_load(g_fe.dir);
  if (const char* shots = kt_switch_text(kt_sw::KT_UI_SHOT_DIR))
    std::snprintf(g_fe.shot_dir, sizeof g_fe.shot_dir, "%s", shots);
  if (const char* press = kt_switch_text(kt_sw::KT_UI_PRESS)) script_read(press);

  (void)e.ee_boot_single();
  if (e.ee_device_valid() && (e.ee_get(uint32_t(k_ee_coin)) != k_coin_setting || e.ee_get(uint32_t(k_ee_link)) != 0)) {
    const int32_t offsets[2] = {k_ee_coin, k_ee_link}, values[2] = {k_coin_setting, 0};
    commit(offsets, values, 2, 0);
  }
  stack_reset_main();
  set_phase(k_fe_splash);
  kt_log_write("[ui] front-end on (data %s)\n", g_fe.dir);
}

void ui_reset() {
  g_fe = ui_front{};
  compose_reset();
  g_fe.stack[0] = k_pg_main;
  ui_setup_reset();
}

// ---- the field -------------------------------------------------------------------------

void ui_field() {
  if (!on()) return;
  const ui_env& e = env();
  e.sfx_idle();
  const uint32_t s = e.game_state();
  g_fe.inject = 0;
  const uint64_t now = fe_now();

  if (e.board_fitted() && g_fe.mp_mode == 0 && g_fe.phase != k_fe_attract && g_fe.phase != k_fe_game &&
      g_fe.phase != k_fe_mpwait)
    set_phase(k_fe_attract);

  if (g_fe.mp_mode || g_fe.phase == k_fe_mpwait) {
    link_ui_info fresh;
    std::memset(&fresh, 0, sizeof fresh);
    e.link_info(&fresh);
    if (std::memcmp(&fresh, &g_fe.mi, sizeof fresh) != 0) {
      g_fe.dirty = 1;
      if (fresh.state != g_fe.mi.state || fresh.kind != g_fe.mi.kind) {
        fe_changed();
        fe_trace("[ui] f%llu lobby kind %d state %d (%d listed, service %d)\n", (unsigned long long)now,
                 int(fresh.kind), int(fresh.state), int(fresh.sessions_count), int(fresh.service));
      }
    }
    g_fe.mi = fresh;
  }

  mp_field(s, now);
  upd_field(now);

  if (g_fe.menu_restart == 1 && s <= 3)
    g_fe.menu_restart = 2;
  else if (g_fe.menu_restart == 2 && s > 3)
    g_fe.menu_restart = 0;
  if (g_fe.menu_restart && now - g_fe.menu_restart_at >= k_fe_menu_restart_fields) g_fe.menu_restart = 0;

  phase_field(s, now);
  if (g_fe.trace && ui_audio_muted() != g_fe.muted_logged) {
    g_fe.muted_logged = ui_audio_muted();
    kt_log_write("[ui] f%llu game sound %s (%s, menu restart %d)\n", (unsigned long long)now,
                 g_fe.muted_logged ? "muted" : "on", k_phase[g_fe.phase], g_fe.menu_restart);
  }
  if (g_fe.check_at && now >= g_fe.check_at) {
    g_fe.check_at = 0;
    value_check_declared(g_fe.check_value);
  }
  shots_field(now);
  g_fe.edges = 0;
}

// ---- the queries ----------------------------------------------------------------------

int ui_enabled() { return on() ? 1 : 0; }

int ui_covering() { return on() && in_mask(k_fe_covering_mask, g_fe.phase) ? 1 : 0; }

int ui_owns_input() { return ui_covering() || (on() && dialog_open()) ? 1 : 0; }

int ui_audio_muted() {
  return on() && (in_mask(k_fe_muted_mask, g_fe.phase) || g_fe.menu_restart) ? 1 : 0;
}

int ui_sim_paused() {
  if (!on() || !g_fe.pause || g_fe.mp_mode != 0 || env().board_fitted()) return 0;
  return kt_switch_is(kt_sw::KT_UI_SIMPAUSE, "0") ? 0 : 1;
}

void ui_sim_paused_field() {
  if (!on()) return;
  g_fe.pause_fields++;
  // The field count stands still while paused: the screenshots come nearer.
  if (g_fe.shot_ui_at > 1) g_fe.shot_ui_at--;
  if (g_fe.shot_game_at > 1) g_fe.shot_game_at--;
}

int ui_link_owned() { return g_fe.mp_asked ? 1 : 0; }
