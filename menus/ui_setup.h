// The front-end pages that run procedures of their own rather than showing
// values: the wheel's quick setup (QS), the pad and key mapping captures
// (PADMAP, KBMAP), the reset of the wheel bindings (RESET) and the online
// records (RECORDS). This module owns their state and their per-field
// polls; the drawing reads the state and the texts below. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/hub/records.h"

// ---- the quick setup -------------------------------------------------------------------

constexpr int k_qs_steps = 20;
// A step that hears nothing for this many fields gives up ("6 seconds").
constexpr uint64_t k_qs_listen_fields = 344;
constexpr uint64_t k_qs_note_fields = 58;
constexpr int k_qs_max_initial = 8;
constexpr int k_qs_text = 96;  // a detected text or a result
constexpr int k_qs_binding = 64;  // a binding as the settings line holds it
constexpr int k_qs_now_text = 48;
constexpr int k_qs_note_text = 48;

// The capture kinds the wheel's capture takes.
enum qs_capture_kind : int32_t {
  k_qs_steer_axis = 0,
  k_qs_pedal_axis = 1,
  k_qs_button = 2,
};

enum qs_state_id : int {
  k_qs_listening = 0,
  k_qs_detected = 1,
  k_qs_nothing_moved = 2,
  k_qs_first_seen = 3,  // a press-twice step heard its first press
};

struct qs_step_row {
  const char* key;  // the settings line written is bind_ + key
  const char* label;
  const char* prompt;
  const char* tip;
  int32_t kind;  // qs_capture_kind
  int32_t optional;
  int32_t twice;  // wants the same control twice; shows what the key holds now
};
extern const qs_step_row k_qs_table[k_qs_steps];

// ---- the records -----------------------------------------------------------------------

constexpr int k_rec_rows = 8;
constexpr int k_rec_courses = 5;
constexpr int k_rec_modes = 3;
constexpr int k_rec_boards_most = 8;
constexpr int k_rec_cars_named = 4;
constexpr int32_t k_rec_first_named_car = 4;

// The course ids in the order shown, and the names by course id.
extern const int32_t k_rec_course_order[k_rec_courses];
extern const char* const k_rec_course_name[k_rec_courses];

// ---- the pages' state ------------------------------------------------------------------

struct ui_setup {
  // The quick setup.
  int qs_step = 0;  // 0..19
  int qs_state = k_qs_listening;
  uint64_t qs_at = 0;  // the field listening began
  int qs_done = 0;     // the results view is shown
  char qs_res[k_qs_steps][k_qs_text] = {};
  char qs_det[k_qs_text] = {};
  char qs_first[k_qs_binding] = {};
  char qs_now[k_qs_now_text] = {};
  int qs_dup = 0;  // the B step heard the A button
  char qs_sel[k_qs_binding] = {};
  char qs_note[k_qs_note_text] = {};
  uint64_t qs_note_until = 0;
  int qs_saved = 0;
  int qs_scroll = 0;
  int qs_max = k_qs_max_initial;  // the drawing sets it: 20 minus the rows that fit

  // The mapping captures; the actions captured are g_fe.padcap_index and
  // g_fe.kbcap_index.
  uint64_t pm_at = 0, km_at = 0;
  int pm_left = 0, km_left = 0;  // seconds shown

  // The records.
  link_records_page rec = {};
  int rec_state = 0;  // 0 waiting, 1 ready, -1 failed
  int rec_ci = 0;     // index into k_rec_course_order
  int rec_mode = 0;
  int rec_board = 0;  // 0 GLOBAL, else 1..rec_nboards
  int rec_nboards = 0;
  char rec_boards[k_rec_boards_most][5] = {};

  // The reset of the wheel bindings (done is g_fe.reset_done).
  char reset_msg[64] = {};
};

extern ui_setup g_setup;

// ---- entry points --------------------------------------------------------------------

// QUICK SETUP's action: everything forgotten, the QS page pushed, step 1.
void qs_open();
// The QS page's presses.
void qs_input(uint32_t presses);
// RESET's action: removes every wheel binding and words the result.
void reset_binds_run();
// A on a mapping row: the capture of that action begins.
void map_capture_begin(int page, int action);
// Asks for the records of the course, mode and board chosen.
void records_ask();
// The RECORDS page's presses.
void records_input(uint32_t presses);
// The polls of the page on top, once a MENU field after its input.
void setup_field(uint64_t now);
// The state names the press script waits on: RECGOT, QSDET and QSDONE;
// -1 for another name.
int setup_state_holds(const char* name);

// ---- what the drawing shows -----------------------------------------------------------

// A mapping row's value column: the pad source's or key's label, or the
// capture's prompt with its seconds.
void map_value_text(int page, int row, char* text, size_t size);
// Seconds a mapping capture begun at start shows at now (5 down to 1).
int map_capture_seconds(uint64_t start, uint64_t now);
// A result that binds nothing: "SKIPPED", "NOT SET" or "KEPT...".
int qs_result_missing(const char* result);
// Both A and B bind nothing: the wheel then takes START as A.
int qs_ab_unset();
// The car's name under a records row; "" for a car without one.
const char* records_car_name(int32_t car);
// Tests only: the names of cars 4 to 7 (k_rec_cars_named of them) in place
// of the table's; null puts the table back.
void records_car_names_install(const char* const* names);
// The GAME MODE label of a records mode.
const char* records_mode_label(int mode);

// Tests and start-up only.
void ui_setup_reset();
