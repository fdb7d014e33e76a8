// Field counts as the displayed time (hours, minutes, seconds, hundredths
// at the round figure of 57 fields a second), the projection of a point
// onto the screen through a view's frustum, and two small services of the
// same program module: a charged wait for the vblank and the diagnostic
// course override.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

constexpr uint32_t k_fields_per_second = 57;
constexpr uint32_t k_fields_per_minute = 60 * k_fields_per_second;
constexpr uint32_t k_fields_per_hour = 60 * k_fields_per_minute;

// The split time the conversions fill. The float form leaves hundredths 0
// (the guest's word there is the float 0).
struct field_time {
  uint32_t hours;
  uint32_t minutes;
  uint32_t seconds;
  uint32_t hundredths;
};

// ---- field counts --------------------------------------------------------------------------

// Hundredths of a second of the fields after the last whole second (0-98).
uint32_t fields_hundredths(uint32_t fields);
void fields_to_time(uint32_t fields, field_time* out);
// The same split taken from the whole minutes and seconds of the count.
void fields_to_time_by_seconds(uint32_t fields, field_time* out);
// Whole seconds, with the hundredths of the rest.
uint32_t fields_to_seconds(uint32_t fields, uint32_t* hundredths);
// A time t (in the program image's unit) as hours, minutes and seconds:
// s = t x the program image's scale in single precision, w = s truncated
// (saturating), then w taken as unsigned. Returns the fraction s - w; the
// whole seconds w go to *whole when it is given.
float fields_float_to_time(double t, field_time* out, double* whole = nullptr);

// ---- screen projection ---------------------------------------------------------------------

// view_project's codes.
constexpr uint32_t k_project_invalid = 16;  // z not a number or an output not finite
constexpr uint32_t k_project_visible = 32;
constexpr uint32_t k_project_behind = 64;   // z >= 0
constexpr uint32_t k_project_outside = 128;

// A point in view space (p[0..2], the viewer looking along -z) onto the
// screen rectangle {x0, y0, x1, y1} through the frustum of four 16-bit
// angles given as floats (two horizontal edges, then two vertical): the
// code, and the screen position in *sx, *sy (0 for the invalid and behind
// codes). Rounds the current matrix to single precision first.
uint32_t view_project(const double p[3], const double angles[4], const double rect[4], double* sx,
                      double* sy);
// A world point through the camera's matrix, then view_project with the
// angles and the rectangle of the view record at a guest address; the
// current matrix is kept.
uint32_t scene_project_point(uint32_t view, const double p[3], double* sx, double* sy);

// ---- small services ------------------------------------------------------------------------

// wait_vblank made as a charged call by its guest address.
void wait_vblank_asm();
// Prints the program's texts over the load meter's area.
void load_meter_erase();
// Print the text at a guest address at the cell in r11 through the console,
// with r2 and r4 as its arguments (con_print1 adds a fixed third), and
// leave the next cell in r11.
void con_print(uint32_t text);
void con_print1(uint32_t text);
// The course number of the diagnostic switch KT_DEBUG_COURSE (decimal),
// read once; -1 when it is unset, empty or not a number.
int32_t debug_course();
// Forgets the switch's value, so that the next debug_course reads it again.
void field_time_reset();
