// Field time, time display and screen projection, as native functions and
// as guest routines at their guest addresses. The field counts take the
// guest's field count in r2, as the game's own callers pass it.
#include "game/system/field_time.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "game/system/console.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/core/switches.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::madd;
using guest_single::quo;
using guest_single::sub;

constexpr uint32_t k_seconds_per_minute = 60;
constexpr uint32_t k_seconds_per_hour = 3600;

// The view record: the screen rectangle {x0, y0, x1, y1} and the four
// frustum angles, floats each.
constexpr uint32_t k_view_rect = 0xC4;
constexpr uint32_t k_view_angles = 0xD4;



// The tangent of an angle given as a float: rounded to the nearest integer
// (ties to even), then its low 16 bits.
double tangent_of(double angle) {
  return vorn_tan(static_cast<uint32_t>(kt_round_i32(angle)));
}

// ---- the diagnostic course -------------------------------------------------------------

struct course_switch {
  bool read;
  int32_t course;
};
course_switch g_course;

// A decimal number, optionally signed, with nothing before or after it.
int32_t parse_course(const char* v) {
  if (!v) return -1;
  const char* digits = (*v == '-' || *v == '+') ? v + 1 : v;
  if (*digits < '0' || *digits > '9') return -1;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return -1;
  return static_cast<int32_t>(n);
}

void time_to_regs(const field_time& t) {
  kt_ctx.r[3] = t.hours;
  kt_ctx.r[4] = t.minutes;
  kt_ctx.r[5] = t.seconds;
  kt_ctx.r[6] = t.hundredths;
}

}  // namespace

// ---- field counts --------------------------------------------------------------------------

uint32_t fields_hundredths(uint32_t fields) {
  return fields % k_fields_per_second * 100 / k_fields_per_second;
}

void fields_to_time(uint32_t fields, field_time* out) {
  uint32_t in_hour = fields % k_fields_per_hour;
  out->hours = fields / k_fields_per_hour;
  out->minutes = in_hour / k_fields_per_minute;
  out->seconds = in_hour % k_fields_per_minute / k_fields_per_second;
  out->hundredths = fields_hundredths(fields);
}

void fields_to_time_by_seconds(uint32_t fields, field_time* out) {
  out->hours = fields / k_fields_per_hour;
  out->minutes = fields / k_fields_per_minute % 60;
  out->seconds = fields / k_fields_per_second % 60;
  out->hundredths = fields_hundredths(fields);
}

uint32_t fields_to_seconds(uint32_t fields, uint32_t* hundredths) {
  *hundredths = fields_hundredths(fields);
  return fields / k_fields_per_second;
}

// NaN and times beyond the integer range saturate, and the seconds are then
// split as an unsigned count: NaN gives 0x80000000 seconds.
float fields_float_to_time(double t, field_time* out, double* whole) {
  double s = guest_single::mul(t, kt_rf32(k_time_scale));
  int32_t w = kt_sat_i32(s);
  uint32_t seconds = static_cast<uint32_t>(w);
  out->hours = seconds / k_seconds_per_hour;
  out->minutes = seconds / k_seconds_per_minute % 60;
  out->seconds = seconds % k_seconds_per_minute;
  out->hundredths = 0;
  if (whole) *whole = w;
  return static_cast<float>(s - w);
}

// ---- screen projection ---------------------------------------------------------------------

// u and v place the point between the frustum's edges, 0 to 1 inside; both
// are computed (and both outputs stored) before either is judged.
uint32_t view_project(const double p[3], const double angles[4], const double rect[4], double* sx,
                      double* sy) {
  mtx_round_single();
  *sx = 0;
  *sy = 0;
  const double x = p[0], y = p[1], z = p[2];
  if (std::isnan(z)) return k_project_invalid;
  if (z >= 0) return k_project_behind;
  double t[4];
  for (int k = 0; k < 4; k++) t[k] = tangent_of(angles[k]);
  double u = quo(sub(quo(-x, z), t[0]), sub(t[1], t[0]));
  *sx = madd(sub(rect[2], rect[0]), u, rect[0]);
  double v = quo(sub(quo(y, z), t[2]), sub(t[3], t[2]));
  *sy = madd(sub(rect[3], rect[1]), v, rect[1]);
  if (u < 0 || u > 1 || v < 0 || v > 1) return k_project_outside;
  if (std::isfinite(*sx) && std::isfinite(*sy)) return k_project_visible;
  *sx = 0;
  *sy = 0;
  return k_project_invalid;
}

uint32_t scene_project_point(uint32_t view, const double p[3], double* sx, double* sy) {
  double kept[k_mtx_values];
  for (int k = 0; k < k_mtx_values; k++) kept[k] = kt_ctx.f[k_mtx_first_reg + k];
  mtx_load(k_camera_matrix);
  double q[3];
  mtx_apply_point(p, q);
  for (int k = 0; k < k_mtx_values; k++) kt_ctx.f[k_mtx_first_reg + k] = kept[k];
  double angles[4];
  double rect[4];
  for (uint32_t k = 0; k < 4; k++) {
    angles[k] = kt_rf32(view + k_view_angles + 4 * k);
    rect[k] = kt_rf32(view + k_view_rect + 4 * k);
  }
  return view_project(q, angles, rect, sx, sy);
}

// ---- small services ------------------------------------------------------------------------

void wait_vblank_asm() {
  kt_dcall(k_fn_wait_vblank, [] { wait_vblank(); });
}

namespace {

// The shorthands' argument lists go below the current frame.
constexpr uint32_t k_below_frame = 16;

uint32_t print_at(uint32_t cell, uint32_t text, uint32_t args) {
  return con_printf(cell, args, text, k_fn_text_draw, 0);
}

void con_print_args(uint32_t text, uint32_t count, uint32_t third) {
  uint32_t args = kt_ctx.r[1] - k_below_frame;
  kt_w32(args - 4, kt_ctx.r[2]);
  kt_w32(args - 8, kt_ctx.r[4]);
  if (count > 2) kt_w32(args - 12, third);
  kt_ctx.r[11] = print_at(kt_ctx.r[11], text, args);
}

}  // namespace

void load_meter_erase() {
  uint32_t args = kt_ctx.r[1] - k_below_frame;
  uint32_t cell = 0;
  for (int k = 0; k < 3; k++) cell = print_at(k_meter_erase_cells[k], k_meter_erase_texts[k], args);
  for (uint32_t k = 0; k < k_meter_erase_run_texts; k++) {
    cell = print_at(cell, k_meter_erase_run + 4 * k, args);
  }
  print_at(k_meter_erase_last_cell, k_meter_erase_last, args);
}

void con_print(uint32_t text) { con_print_args(text, 2, 0); }
void con_print1(uint32_t text) { con_print_args(text, 3, k_con_print1_arg); }

// Start-up removes the switch, so in play this is -1.
int32_t debug_course() {
  if (!g_course.read) {
    g_course.read = true;
    g_course.course = parse_course(kt_switch_value(kt_sw::KT_DEBUG_COURSE));
  }
  return g_course.course;
}

void field_time_reset() { g_course = course_switch{}; }

// ---- adapters ------------------------------------------------------------------------------

void scene_project_point_abi() {
  const double p[3] = {kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]};
  kt_ctx.r[3] = scene_project_point(kt_ctx.r[3], p, &kt_ctx.f[1], &kt_ctx.f[2]);
}

// The point in f1-f3, the angles in f4-f7, the rectangle in f8-f11.
void view_project_abi() {
  const double p[3] = {kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]};
  const double angles[4] = {kt_ctx.f[4], kt_ctx.f[5], kt_ctx.f[6], kt_ctx.f[7]};
  const double rect[4] = {kt_ctx.f[8], kt_ctx.f[9], kt_ctx.f[10], kt_ctx.f[11]};
  kt_ctx.r[3] = view_project(p, angles, rect, &kt_ctx.f[1], &kt_ctx.f[2]);
}

void fields_to_time_abi() {
  field_time t;
  fields_to_time(kt_ctx.r[2], &t);
  time_to_regs(t);
}

void fields_to_time_by_seconds_abi() {
  field_time t;
  fields_to_time_by_seconds(kt_ctx.r[2], &t);
  time_to_regs(t);
}

// r5 the seconds, r2 the fields after them, r6 their hundredths, r8 the
// seconds' fields.
void fields_to_seconds_abi() {
  uint32_t fields = kt_ctx.r[2];
  uint32_t hundredths;
  uint32_t seconds = fields_to_seconds(fields, &hundredths);
  kt_ctx.r[5] = seconds;
  kt_ctx.r[2] = fields % k_fields_per_second;
  kt_ctx.r[6] = hundredths;
  kt_ctx.r[8] = seconds * k_fields_per_second;
}

// r3-r5 the hours, minutes and seconds, f2 the fraction, f3 the whole
// seconds.
void fields_float_to_time_abi() {
  field_time t;
  double whole;
  float fraction = fields_float_to_time(kt_ctx.f[1], &t, &whole);
  kt_ctx.r[3] = t.hours;
  kt_ctx.r[4] = t.minutes;
  kt_ctx.r[5] = t.seconds;
  kt_ctx.f[2] = fraction;
  kt_ctx.f[3] = whole;
}

SYSTEM_FIELD_TIME_ROUTINES(KT_ROUTINE_FORMS)
