// The front-end pages with procedures of their own: the wheel's quick
// setup walks 20 controls through the wheel's capture and writes each as a
// bind_ line; the mapping pages capture one pad button or key for an
// action; RESET removes every bind_ line; RECORDS asks the link's records
// request for a course, mode and board. Their presses come from the input
// filter, their polls run once a MENU field while their page is on top.
#include "menus/ui_setup.h"

#include <cstdio>
#include <cstring>

#include "host/ui_input.h"
#include "menus/ui_env.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"

// Four pages keep their state in g_setup, and two sides advance it: the input handlers act on a
// press mask, and setup_field polls the capture or request of the page on top. A quick-setup step
// goes from listening to detected, or to nothing moved when time runs out; accepting or skipping
// it records a result text and starts the next step, until the results view follows the last one.
// A mapping capture runs while its index in g_fe is 0 or above. records_ask starts a request and
// records_field takes its answer. Device, settings and network work goes through the ui_env row.
ui_setup g_setup;

// ---- the tables ------------------------------------------------------------------------

namespace {

constexpr const char* k_tip_pedal = "ALL THE WAY DOWN, ON ANY DEVICE";
constexpr const char* k_tip_shift = "A PADDLE OR A BUTTON ON ANY DEVICE";
constexpr const char* k_tip_gear = "ANY DEVICE: ITS BUTTON FOR THIS GEAR";
constexpr const char* k_tip_button = "A BUTTON ON ANY DEVICE";
constexpr const char* k_tip_dpad = "A BUTTON OR A D-PAD DIRECTION ON ANY DEVICE";

}  // namespace

#define STEP(key, label, prompt, tip, kind, optional, twice) {key, label, prompt, tip, kind, optional, twice}
// The row number is g_setup.qs_step and also picks the step's text in qs_res. Steps 0 and 1 (A and
// B) and k_qs_start_step are named by number in the code, so moving rows means changing those too.
const qs_step_row k_qs_table[k_qs_steps] = {
    STEP("ui_a", "A (MENU SELECT)", "PRESS A", "THE BUTTON YOU WILL USE AS A: IT TAKES A MENU ROW", k_qs_button, 0, 1),
    STEP("ui_b", "B (MENU BACK)", "PRESS B", "THE BUTTON YOU WILL USE AS B: IT GOES BACK A PAGE", k_qs_button, 0, 1),
    STEP("steer", "STEERING", "TURN THE WHEEL LEFT, THEN RIGHT", "ANY START POSITION: THE AXIS THAT MOVES MOST",
         k_qs_steer_axis, 0, 0),
    STEP("gas", "GAS", "PRESS THE GAS", k_tip_pedal, k_qs_pedal_axis, 0, 0),
    STEP("brake", "BRAKE", "PRESS THE BRAKE", k_tip_pedal, k_qs_pedal_axis, 0, 0),
    STEP("shift_up", "SHIFT UP", "PRESS SHIFT UP", k_tip_shift, k_qs_button, 1, 0),
    STEP("shift_down", "SHIFT DOWN", "PRESS SHIFT DOWN", k_tip_shift, k_qs_button, 1, 0),
    STEP("gear1", "GEAR 1", "PUT THE SHIFTER IN GEAR 1", k_tip_gear, k_qs_button, 1, 0),
    STEP("gear2", "GEAR 2", "PUT THE SHIFTER IN GEAR 2", k_tip_gear, k_qs_button, 1, 0),
    STEP("gear3", "GEAR 3", "PUT THE SHIFTER IN GEAR 3", k_tip_gear, k_qs_button, 1, 0),
    STEP("gear4", "GEAR 4", "PUT THE SHIFTER IN GEAR 4", k_tip_gear, k_qs_button, 1, 0),
    STEP("start", "START", "PRESS THE BUTTON FOR START", k_tip_button, k_qs_button, 1, 0),
    STEP("view1", "VIEW 1", "PRESS THE BUTTON FOR VIEW 1", k_tip_button, k_qs_button, 1, 0),
    STEP("view2", "VIEW 2", "PRESS THE BUTTON FOR VIEW 2", k_tip_button, k_qs_button, 1, 0),
    STEP("view3", "VIEW 3", "PRESS THE BUTTON FOR VIEW 3", k_tip_button, k_qs_button, 1, 0),
    STEP("view4", "VIEW 4", "PRESS THE BUTTON FOR VIEW 4", k_tip_button, k_qs_button, 1, 0),
    STEP("dpad_up", "D-PAD UP", "PRESS D-PAD UP", k_tip_dpad, k_qs_button, 1, 0),
    STEP("dpad_down", "D-PAD DOWN", "PRESS D-PAD DOWN", k_tip_dpad, k_qs_button, 1, 0),
    STEP("dpad_left", "D-PAD LEFT", "PRESS D-PAD LEFT", k_tip_dpad, k_qs_button, 1, 0),
    STEP("dpad_right", "D-PAD RIGHT", "PRESS D-PAD RIGHT", k_tip_dpad, k_qs_button, 1, 0),
};
#undef STEP

// Maps the position rec_ci steps through to the course number the request takes: position 1 asks
// for course 2, position 2 for course 1.
const int32_t k_rec_course_order[k_rec_courses] = {0, 2, 1, 3, 4};
const char* const k_rec_course_name[k_rec_courses] = {"BEGINNER DAY", "MEDIUM", "BEGINNER NIGHT", "EXPERT", "EXTRA"};

namespace {

// The names of cars 4 to 7 under a records row. Which car each number is
// lies in the game's own data: until they are named here the rows show no
// car name.
constexpr const char* k_rec_car_names[k_rec_cars_named] = {"", "", "", ""};
// Either the blank default or a table handed to records_car_names_install. Only the pointer is
// kept, so an installed table must outlive its use.
const char* const* g_rec_car_names = k_rec_car_names;

// Indexed by the source number that padcap_poll reports and padmap_set takes, so the order is
// fixed by that numbering: source 8 shows as D-PAD UP.
constexpr const char* k_pad_source_labels[k_pad_sources] = {
    "A",        "B",          "X",          "Y",           "LB", "RB", "LT", "RT", "D-PAD UP", "D-PAD DOWN",
    "D-PAD LEFT", "D-PAD RIGHT", "LEFT STICK CLICK", "RIGHT STICK CLICK",
};
// The kbcap_poll answer that ends a key capture without binding anything.
constexpr int k_key_escape = -2;
constexpr uint64_t k_map_cap_fields = 287;
// The seconds shown count down from 5 over the capture's 287 fields.
constexpr int64_t k_map_seconds_base = 345;
constexpr int64_t k_map_fields_per_second = 58;
// Equals what map_capture_seconds gives at the start, 345 / 58 = 5, so the first polled field sees
// no change of second.
constexpr int k_map_seconds_initial = 5;

// The row of "start" in k_qs_table, counted from 0; qs_skip treats it apart from the others.
constexpr int k_qs_start_step = 11;
constexpr const char* k_note_saved = "SAVED";
constexpr const char* k_note_skipped = "SKIPPED: NOTHING SAVED FOR THIS";
constexpr const char* k_note_kept = "KEPT: START STAYS ON THAT BUTTON";

const ui_env& env() { return ui_env_row(); }
void sound(int n) { env().sfx(n); }

// The size comes from the array itself, so a longer text is cut to n - 1 characters and stays
// terminated. A null source gives an empty text.
template <size_t n>
void copy_text(char (&dst)[n], const char* src) {
  std::snprintf(dst, n, "%s", src ? src : "");
}

void redraw() {
  g_fe.dirty = 1;
  fe_changed();
}

}  // namespace

// ---- the quick setup -------------------------------------------------------------------

namespace {

const qs_step_row& step_row() { return k_qs_table[g_setup.qs_step]; }

// The note has its own deadline and qs_start_step leaves it alone, so SAVED or SKIPPED stays up
// over the following step until qs_field clears it.
void note(const char* text) {
  copy_text(g_setup.qs_note, text);
  g_setup.qs_note_until = fe_now() + k_qs_note_fields;
}

// Listening afresh on the current step: a new start field, the capture on.
void listen(int state) {
  // Renewing qs_at gives the second press of a press-twice step a full listening time of its own.
  g_setup.qs_state = state;
  g_setup.qs_at = fe_now();
  // The kinds come from the table above, which the capture always takes.
  (void)env().cap_begin(step_row().kind);
}

// Clears what the previous step heard, then listens. Callers set qs_step first, and anything still
// needed from qs_det must be copied out before this runs.
void qs_start_step() {
  const qs_step_row& row = step_row();
  g_setup.qs_det[0] = g_setup.qs_first[0] = 0;
  g_setup.qs_dup = 0;
  g_setup.qs_now[0] = 0;
  // The present binding is read for the press-twice steps alone; a failed read leaves the text
  // empty.
  if (row.twice && !env().cap_now(row.key, g_setup.qs_now, sizeof g_setup.qs_now)) g_setup.qs_now[0] = 0;
  listen(k_qs_listening);
  fe_trace("[ui] f%llu quick setup step %d (%s)\n", (unsigned long long)fe_now(), g_setup.qs_step + 1, row.key);
  redraw();
}

void qs_next() {
  // From here qs_field stops polling and qs_input hands its presses to qs_results_input.
  g_setup.qs_done = 1;
  g_setup.qs_scroll = 0;
  fe_trace("[ui] f%llu quick setup results: %d saved\n", (unsigned long long)fe_now(), g_setup.qs_saved);
  redraw();
}

// The capture stops and the next step starts, or the results view opens.
void qs_advance() {
  env().cap_stop();
  if (g_setup.qs_step < k_qs_steps - 1) {
    g_setup.qs_step++;
    qs_start_step();
  } else {
    qs_next();
  }
}

// Saves what the capture heard under the step's key. cap_apply comes before the cap_stop in
// qs_advance, and a refusal still moves on, with NOT SET as the step's result.
void qs_accept() {
  const qs_step_row& row = step_row();
  char value[k_qs_binding] = {};
  char* result = g_setup.qs_res[g_setup.qs_step];
  if (env().cap_apply(row.key, value, sizeof value)) {
    // Copied now because qs_advance starts the next step, which empties qs_det.
    std::snprintf(result, k_qs_text, "%s", g_setup.qs_det);
    g_setup.qs_saved++;
    note(k_note_saved);
    // Remembers A's saved binding so that the B step can refuse the same button.
    if (g_setup.qs_step == 0) copy_text(g_setup.qs_sel, value);
  } else {
    std::snprintf(result, k_qs_text, "NOT SET");
    note(k_note_skipped);
  }
  qs_advance();
}

void qs_skip() {
  const qs_step_row& row = step_row();
  char* result = g_setup.qs_res[g_setup.qs_step];
  env().cap_stop();
  char now[k_qs_now_text] = {};
  // Skipping START while it already has a binding reports that binding as KEPT instead of SKIPPED;
  // nothing is written in either case.
  if (g_setup.qs_step == k_qs_start_step && env().cap_now(row.key, now, sizeof now) && now[0]) {
    std::snprintf(result, k_qs_text, "KEPT: %s", now);
    note(k_note_kept);
  } else {
    std::snprintf(result, k_qs_text, "SKIPPED");
    note(k_note_skipped);
  }
  qs_advance();
}

void qs_retry() {
  env().cap_stop();
  qs_start_step();
}

// Going back undoes no binding: the earlier step's saved line and result text stand until that
// step is accepted or skipped again. From the first step it leaves the page.
void qs_back() {
  env().cap_stop();
  if (g_setup.qs_step == 0) {
    page_pop();
    return;
  }
  g_setup.qs_step--;
  qs_start_step();
}

// A control heard on a press-twice step: the same control twice binds it; the
// B step will not take A's button.
void qs_heard_twice(const char* text) {
  char binding[k_qs_binding] = {};
  if (!env().cap_binding(binding, sizeof binding)) binding[0] = 0;
  // The state is tested first because qs_first may hold an older press. Hearing X, then Y, then Y
  // binds Y: the second press differs and becomes the new first one.
  if (g_setup.qs_state == k_qs_first_seen && std::strcmp(binding, g_setup.qs_first) == 0) {
    g_setup.qs_state = k_qs_detected;
    copy_text(g_setup.qs_det, text);
    qs_accept();
    return;
  }
  // Only a binding A was really saved with counts as A's button.
  if (g_setup.qs_step == 1 && g_setup.qs_sel[0] && std::strcmp(binding, g_setup.qs_sel) == 0) {
    // Marks the refusal and listens again from the start, so A's button never becomes the B step's
    // first press.
    g_setup.qs_dup = 1;
    listen(k_qs_listening);
    return;
  }
  copy_text(g_setup.qs_first, binding);
  // Must be set before qs_accept in the matching case above and here for display, since the
  // capture's text is local to qs_field.
  copy_text(g_setup.qs_det, text);
  listen(k_qs_first_seen);
}

void qs_field(uint64_t now) {
  if (g_setup.qs_note[0] && now >= g_setup.qs_note_until) {
    g_setup.qs_note[0] = 0;
    g_fe.dirty = 1;
  }
  // In the detected and nothing-moved states the page waits for a press in qs_input, so the
  // capture is not polled.
  if (g_setup.qs_done || (g_setup.qs_state != k_qs_listening && g_setup.qs_state != k_qs_first_seen)) return;
  char text[k_qs_text] = {};
  if (env().cap_poll(text, sizeof text)) {
    if (step_row().twice) {
      qs_heard_twice(text);
    } else {
      copy_text(g_setup.qs_det, text);
      // A step without the second press stops here; qs_accept runs when A or START confirms it.
      g_setup.qs_state = k_qs_detected;
    }
    redraw();
    return;
  }
  const uint64_t listened = now - g_setup.qs_at;
  // Checked after the poll, so a control heard on the very last field still counts.
  if (listened >= k_qs_listen_fields) {
    env().cap_stop();
    g_setup.qs_state = k_qs_nothing_moved;
    redraw();
  } else if (listened % 4 == 0) {
    g_fe.dirty = 1;  // the countdown bar
  }
}

void qs_results_input(uint32_t p) {
  if (p & k_ui_up && g_setup.qs_scroll > 0) g_setup.qs_scroll--;
  if (p & k_ui_down && g_setup.qs_scroll < g_setup.qs_max) g_setup.qs_scroll++;
  if (p & (k_ui_a | k_ui_start)) {
    sound(0);
    page_pop();
  } else if (p & k_ui_b) {
    sound(1);
    // B reopens the last step rather than closing the page; its result stays until it is answered
    // again.
    g_setup.qs_done = 0;
    g_setup.qs_step = k_qs_steps - 1;
    qs_start_step();
  }
}

}  // namespace

void qs_open() {
  // Empties the results of an earlier run. An empty text means a step not yet answered, which
  // qs_result_missing does not count as missing.
  for (auto& result : g_setup.qs_res) result[0] = 0;
  g_setup.qs_note[0] = g_setup.qs_sel[0] = 0;
  g_setup.qs_note_until = 0;
  g_setup.qs_saved = 0;
  g_setup.qs_step = 0;
  g_setup.qs_done = 0;
  env().cap_reset();
  page_push(k_pg_qs);
  qs_start_step();
}

// The order of the tests decides: B goes back whatever the state, START accepts a detected control
// but skips in other states, and A retries only after nothing moved. LEFT or X restarts the step
// in any state.
void qs_input(uint32_t p) {
  if (g_setup.qs_done) {
    qs_results_input(p);
    return;
  }
  if (p & k_ui_b) {
    sound(1);
    qs_back();
  } else if ((p & (k_ui_a | k_ui_start)) && g_setup.qs_state == k_qs_detected) {
    sound(0);
    qs_accept();
  } else if (p & k_ui_start) {
    sound(0);
    qs_skip();
  } else if ((p & k_ui_a) && g_setup.qs_state == k_qs_nothing_moved) {
    sound(0);
    qs_retry();
  } else if (p & (k_ui_left | k_ui_x)) {
    qs_retry();
  }
}

int qs_result_missing(const char* result) {
  // SKIPPED and NOT SET are whole texts, while KEPT is followed by the binding's name and so is
  // matched by its first four characters.
  return std::strcmp(result, "SKIPPED") == 0 || std::strcmp(result, "NOT SET") == 0 ||
                 std::strncmp(result, "KEPT", 4) == 0
             ? 1
             : 0;
}

int qs_ab_unset() { return qs_result_missing(g_setup.qs_res[0]) && qs_result_missing(g_setup.qs_res[1]) ? 1 : 0; }

// ---- the reset ---------------------------------------------------------------------------

void reset_binds_run() {
  // A negative count means the file could not be written; 0 is a success and reads "0 BIND_ LINES
  // REMOVED". reset_done is set either way.
  const int removed = env().reset_binds();
  if (removed >= 0)
    std::snprintf(g_setup.reset_msg, sizeof g_setup.reset_msg, "%d BIND_ LINE%s REMOVED", removed,
                  removed == 1 ? "" : "S");
  else
    copy_text(g_setup.reset_msg, "VORNRACE.INI COULD NOT BE WRITTEN");
  g_fe.reset_done = 1;
  fe_trace("[ui] f%llu reset: %s\n", (unsigned long long)fe_now(), g_setup.reset_msg);
  redraw();
}

// ---- the mapping captures -------------------------------------------------------------

int map_capture_seconds(uint64_t start, uint64_t now) {
  // 345 is 287 + 58, which keeps the display from reaching 0: after 55 fields 290 / 58 gives 5,
  // after 56 fields 289 / 58 gives 4, and at the limit of 287 fields 58 / 58 gives 1. The signed
  // conversion lets the difference go below zero.
  return int((int64_t(start) - int64_t(now) + k_map_seconds_base) / k_map_fields_per_second);
}

// A page other than the pad map is taken as the key map. The action number doubles as the row that
// shows the countdown, and a value of 0 or above marks the capture as running.
void map_capture_begin(int page, int action) {
  const ui_env& e = env();
  if (page == k_pg_padmap) {
    g_fe.padcap_index = action;
    g_setup.pm_at = fe_now();
    g_setup.pm_left = k_map_seconds_initial;
    e.padcap_begin();
  } else {
    g_fe.kbcap_index = action;
    g_setup.km_at = fe_now();
    g_setup.km_left = k_map_seconds_initial;
    e.kbcap_begin();
  }
  fe_trace("[ui] f%llu %s capture of action %d\n", (unsigned long long)fe_now(), page == k_pg_padmap ? "pad" : "key",
           action);
  redraw();
}

namespace {

// What a running capture heard this field: 1 when it ends.
int pad_heard(int action) {
  const int source = env().padcap_poll();
  // A negative or unknown source counts as nothing heard, so the capture goes on.
  if (source < 0 || source >= k_pad_sources) return 0;
  env().padmap_set(action, source);
  fe_trace("[ui] pad action %d = source %d\n", action, source);
  return 1;
}

int key_heard(int action) {
  const int scancode = env().kbcap_poll();
  // Tested before the general check below, which would take -2 as nothing heard and keep
  // listening.
  if (scancode == k_key_escape) return 1;
  if (scancode <= 0) return 0;
  env().kbmap_set(action, scancode);
  fe_trace("[ui] key action %d = scancode %d\n", action, scancode);
  return 1;
}

// One field of a running capture; it ends with nothing changed when a
// dialog opens over it or when nothing came for 287 fields.
void map_field(int* index, uint64_t at, int* left, int (*heard)(int), void (*stop)(), uint64_t now) {
  if (*index < 0) return;
  // The order matters: an open dialog ends the capture before heard is called, so a press meant
  // for the dialog is not bound, while a press on the final field is bound before the time limit
  // is looked at. now must not lie before at, or the unsigned difference wraps and ends the
  // capture.
  const bool ended = g_fe.quit || g_fe.upd || heard(*index) || now - at >= k_map_cap_fields;
  if (!ended) {
    const int seconds = map_capture_seconds(at, now);
    // Marks the page for drawing when the shown second changes, not on each field.
    if (seconds != *left) {
      *left = seconds;
      g_fe.dirty = 1;
    }
    return;
  }
  *index = -1;
  stop();
  redraw();
}

}  // namespace

void map_value_text(int page, int row, char* text, size_t size) {
  if (size == 0) return;
  const ui_env& e = env();
  if (page == k_pg_padmap) {
    // An idle index is -1 and matches no row, so the stored mapping shows.
    if (row == g_fe.padcap_index) {
      std::snprintf(text, size, "PRESS A BUTTON... %d", g_setup.pm_left);
      return;
    }
    const int source = e.padmap_get(row);
    std::snprintf(text, size, "%s", source >= 0 && source < k_pad_sources ? k_pad_source_labels[source] : "NONE");
    return;
  }
  if (row == g_fe.kbcap_index) {
    std::snprintf(text, size, "PRESS A KEY... %d", g_setup.km_left);
    return;
  }
  char label[48] = {};
  e.kbmap_label(row, label, int(sizeof label));
  std::snprintf(text, size, "%s", label);
}

// ---- the records ------------------------------------------------------------------------

void records_ask() {
  const ui_env& e = env();
  // Board 0 is valid beside boards 1 to rec_nboards. The count can shrink with a new answer, and a
  // choice beyond it falls back to 0.
  if (g_setup.rec_board > g_setup.rec_nboards) g_setup.rec_board = 0;
  const int course = k_rec_course_order[g_setup.rec_ci];
  // Drops the old rows and message, so neither can pass for the new answer.
  g_setup.rec = link_records_page{};
  if (e.records_fetch(course, g_setup.rec_mode, k_rec_rows, g_setup.rec_board) != 0) {
    // rec_state is 0 while waiting, 1 with an answer and -1 after a failure. A refused request is
    // polled once for its message, with a fixed text if there is none.
    g_setup.rec_state = -1;
    (void)e.records_poll(&g_setup.rec);
    if (!g_setup.rec.message[0]) copy_text(g_setup.rec.message, "CANNOT REACH THE ONLINE SERVICE");
  } else {
    g_setup.rec_state = 0;
  }
  fe_trace("[ui] f%llu records: course %d mode %d board %d%s\n", (unsigned long long)fe_now(), course,
           g_setup.rec_mode, g_setup.rec_board, g_setup.rec_state < 0 ? " refused" : "");
  redraw();
}

void records_input(uint32_t p) {
  if (p & k_ui_b) {
    sound(1);
    page_pop();
    return;
  }
  const uint32_t moves = k_ui_left | k_ui_right | k_ui_up | k_ui_down | k_ui_x;
  if (p & moves) sound(2);
  if (p & k_ui_right) g_setup.rec_ci = (g_setup.rec_ci + 1) % k_rec_courses;
  // Adding the count less one steps back without going negative: with 5 courses, 0 becomes 4 and 3
  // becomes 2.
  if (p & k_ui_left) g_setup.rec_ci = (g_setup.rec_ci + k_rec_courses - 1) % k_rec_courses;
  if (p & k_ui_down) g_setup.rec_mode = (g_setup.rec_mode + 1) % k_rec_modes;
  if (p & k_ui_up) g_setup.rec_mode = (g_setup.rec_mode + k_rec_modes - 1) % k_rec_modes;
  // The extra one makes room for board 0: with two named boards X goes 0, 1, 2, 0.
  if (p & k_ui_x) g_setup.rec_board = (g_setup.rec_board + 1) % (g_setup.rec_nboards + 1);
  // A asks again for the same choice, which serves as a retry after a failure.
  if (p & (moves | k_ui_a)) records_ask();
}

namespace {

void records_field() {
  if (g_setup.rec_state != 0) return;
  link_records_page page{};
  const int answer = env().records_poll(&page);
  if (answer == 0) return;
  // Taken over on failure too, so that the message in it can be shown; the board list then stays
  // as it was.
  g_setup.rec = page;
  if (answer < 1) {
    g_setup.rec_state = -1;
  } else {
    g_setup.rec_state = 1;
    // The count comes with the answer, so it is held between 0 and the room in rec_boards before
    // the loop. The precision of 4 also bounds the read of a label with no terminator in its first
    // four bytes.
    const int n = page.label_count < 0 ? 0 : page.label_count;
    g_setup.rec_nboards = n < k_rec_boards_most ? n : k_rec_boards_most;
    for (int i = 0; i < g_setup.rec_nboards; ++i)
      std::snprintf(g_setup.rec_boards[i], sizeof g_setup.rec_boards[i], "%.4s", page.labels[i]);
  }
  fe_trace("[ui] f%llu records %s (%d rows)\n", (unsigned long long)fe_now(), answer < 1 ? "failed" : "ready",
           int(g_setup.rec.rows_filled));
  redraw();
}

}  // namespace

const char* records_car_name(int32_t car) {
  // Numbers below the first named car give a negative index and, like those past the table, an
  // empty name.
  const int32_t i = car - k_rec_first_named_car;
  return i >= 0 && i < k_rec_cars_named && g_rec_car_names[i] ? g_rec_car_names[i] : "";
}

// The table needs k_rec_cars_named entries; single entries may be null. Passing null brings back
// the blank default.
void records_car_names_install(const char* const* names) { g_rec_car_names = names ? names : k_rec_car_names; }

const char* records_mode_label(int mode) {
  const ui_value& v = k_values_table[k_v_game_mode];
  return mode >= 0 && mode < v.count ? v.labels[mode] : "";
}

// ---- the field ----------------------------------------------------------------------------

void setup_field(uint64_t now) {
  const ui_env& e = env();
  // Work on a covered page is not polled, but its time runs on, because the limits compare now
  // with a stored start field.
  switch (page_top()) {
    case k_pg_qs:
      qs_field(now);
      break;
    case k_pg_padmap:
      map_field(&g_fe.padcap_index, g_setup.pm_at, &g_setup.pm_left, pad_heard, e.padcap_stop, now);
      break;
    case k_pg_kbmap:
      map_field(&g_fe.kbcap_index, g_setup.km_at, &g_setup.km_left, key_heard, e.kbcap_stop, now);
      break;
    case k_pg_records:
      records_field();
      break;
    default:
      break;
  }
}

// Answers 1 or 0 for a name it knows and -1 for others, so a caller can tell "not so" from "not
// mine".
int setup_state_holds(const char* name) {
  if (std::strcmp(name, "RECGOT") == 0) return g_setup.rec_state == 1;
  if (std::strcmp(name, "QSDET") == 0) return !g_setup.qs_done && g_setup.qs_state == k_qs_detected;
  if (std::strcmp(name, "QSDONE") == 0) return g_setup.qs_done;
  return -1;
}

// Clears g_setup alone: the capture indices in g_fe and the installed car names keep their values,
// and no running capture is stopped.
void ui_setup_reset() { g_setup = ui_setup{}; }
