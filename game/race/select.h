// The select task: course, car and transmission chosen step by step between
// a start and the race, and the screen routines its steps share.
//
// The task runs one step a field from the step rows of the program image
// (k_select_steps): it counts the step's time down in the state timer,
// reports interactive steps to the host, slides the choice marker toward the
// choice the steering points at, writes the chosen value into the step's
// game variable and runs the step's routine; when the time is up, or after
// an early confirmation with the accelerator, the step ends and the next one
// begins. Steps: 0 course, 1 course wait (linked), 2 course decided, 3 car,
// 4 car decided, 5 transmission, 6 transmission wait (linked), 7
// transmission decided, 8 summary, 9 end.
//
// The step routines take the task record (r12) and the step's time left,
// which the task has just stored in the state timer (r16 as well).
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// ---- the task record -------------------------------------------------------------------------

constexpr uint32_t k_sel_fields = 6;             // u16: fields reported in the step
constexpr uint32_t k_sel_step = 52;              // u32: the step, 0 to 9
constexpr uint32_t k_sel_car_shown = 56;         // u8
constexpr uint32_t k_sel_course_shown = 57;      // u8: 9 at the start
constexpr uint32_t k_sel_ramp = 58;              // u8: the picture's brightness ramp
constexpr uint32_t k_sel_touched = 61;           // u8: 1 once the wheel left the centre
constexpr uint32_t k_sel_travel = 62;            // u16: 0 at rest, 2 travelling, 1 arrived
constexpr uint32_t k_sel_countdown = 64;         // s32: the time the countdown shows
constexpr uint32_t k_sel_marker = 68;            // s32: the marker in fifths of a choice
constexpr uint32_t k_sel_moving = 72;            // u32: 1 while the marker moves this field
constexpr uint32_t k_sel_car_fields = 76;        // u32
constexpr uint32_t k_sel_course_fields = 80;     // u32
constexpr uint32_t k_sel_trans_fields = 84;      // u32: the transmission and summary steps'
constexpr uint32_t k_sel_course_left = 88;       // u16: time left at the course step's end
constexpr uint32_t k_sel_car_left = 90;          // u16
constexpr uint32_t k_sel_trans_left = 92;        // u16
constexpr uint32_t k_sel_course_start = 94;      // u16: the timer at the course step's start
constexpr uint32_t k_sel_course_drawn = 96;      // u32

// A step row.
constexpr uint32_t k_row_target = 0;     // u32: the chosen value's byte, or none
constexpr uint32_t k_row_last = 4;       // u16: the highest choice
constexpr uint32_t k_row_time = 6;       // u16: the step's time in fields
constexpr uint32_t k_row_confirm = 8;    // u32: run on an early confirmation
constexpr uint32_t k_row_routine = 12;   // u32: run every field
constexpr uint32_t k_row_values = 16;    // u32: the values by choice, or none
constexpr uint32_t k_row_no_choice = 24; // u32: 0 for an interactive step
constexpr uint32_t k_row_wheel_map = 28; // u32: 16 choices, one a sixteenth of the steering
constexpr uint32_t k_row_none = ~uint32_t{0};

constexpr uint32_t k_select_last_step = 9;
// The marker models of the course and car steps and of the transmission
// steps.
constexpr uint32_t k_marker_model = 1178;
constexpr uint32_t k_trans_marker_model = 1179;
// The four VIEW buttons among the held switches.
constexpr uint32_t k_view_buttons = 0x00000F00;
// The sound of a choice taken.
constexpr uint32_t k_sound_chosen = 0xA0112C;
// The marker steps a fifth of a choice a field.
constexpr int32_t k_marker_fifths = 5;

// ---- shared by the steps ---------------------------------------------------------------------

// The step row of the task's current step.
uint32_t select_step_row(uint32_t task);
// The current step row's no-choice word.
uint32_t step_has_no_choice(uint32_t task);
// The step's time left (the state timer, which the task set for the step's
// routine this field).
int32_t select_time_left();
// A linked race: linked and a racer count other than 1.
bool select_linked_race();
// The region byte's layouts and sounds: region 0 or not.
bool select_region_other();

// A layout row: x / 8, y / 8 (truncated toward zero) and the tileset.
struct layout_row {
  int32_t column, line;
  uint32_t tileset;
};
layout_row select_layout_lookup(uint32_t table, uint32_t row);
// Draws a layout row's tileset at its cell; draws count rows from 0.
void layout_row_draw(uint32_t table, uint32_t row);
void layout_rows_draw(uint32_t table, uint32_t count);

// The line-mask commands over lines first to last, x from x_first to 496.
void select_mask_clear(uint32_t first, uint32_t last, uint32_t x_first = 0);
void select_mask_set(uint32_t first, uint32_t last);

// The marker's drawing mode: 0 moving, 1 off phase, 2 highlighted name and
// sliding marker, 3 highlighted name and the marker on the choice.
uint32_t marker_state(uint32_t task, uint32_t no_choice, uint32_t trans);
struct marker_place {
  uint32_t layout, model, x_table;
  float base, spacing, y, z;
};
void choice_draw(uint32_t task, uint32_t mode, const marker_place& place, uint32_t choice);
// A marker model at (x, y, z), the current matrix kept.
void marker_model_add(uint32_t model, float x, float y, float z);
float marker_slide_x(uint32_t task);
void marker_draw(float x, uint32_t y_address, uint32_t z_address);
void trans_marker_draw(uint32_t trans, uint32_t y_address, uint32_t z_address);
void speed_print_guest(uint32_t cell, uint32_t format, float value);
void no_rivals_message(bool region_other, bool linked);
void trans_chosen_sound();

// Ends the task's step: the next step's time in the state timer, the
// marker on choice 0; returns the next step.
uint32_t select_step_next(uint32_t task);

// ---- the guest-callable screen routines ------------------------------------------------------

uint32_t menu_marker_off(uint32_t task);
float menu_slide_pos(uint32_t task, float spacing, float base);
void menu_print_countdown(uint32_t task);
uint32_t text_flags_pulse();
uint32_t all_view_buttons_held();
void select_backdrop_load();

// ---- the steps reached by the registry ----------------------------------------------------------

void select_course_wait_field(uint32_t task);
void select_trans_wait_field(uint32_t task);
void select_end(uint32_t task);
