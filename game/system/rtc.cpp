// The real-time clock's routines, as native functions and as guest routines
// at their guest addresses.
#include "game/system/rtc.h"

#include "game/system/console.h"
#include "game/system/system_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The reports build their argument lists this far below the current frame.
constexpr uint32_t k_below_frame = 16;
// The instructions idled between two attempts of the hold and of the hold
// test.
constexpr uint32_t k_hold_retry_idle = 25;
constexpr uint32_t k_test_retry_idle = 15;

rtc_print g_last;

// ---- printing ------------------------------------------------------------------------------

// Queues a text at a cell with the argument list below the current frame;
// arg, when not 0, is the program image's word that the list holds. The
// stack pointer stands below the list during the print, so the printing's
// guest call cannot overwrite it, and is the caller's again afterwards.
void print(uint32_t cell, uint32_t format, uint32_t arg) {
  uint32_t sp = kt_ctx.r[1];
  uint32_t args = sp - k_below_frame;
  if (arg != 0) kt_w32(args - 4, kt_r32(arg));
  uint32_t text = kt_r32(k_text_buffer_pointer);
  kt_ctx.r[1] = args - k_below_frame;
  uint32_t end = con_printf(cell, args, format, k_fn_text_draw, 0);
  kt_ctx.r[1] = sp;
  g_last = rtc_print{text, args, format, end};
}

// The registers the game's report routines leave; r1 is already the
// caller's. Changes no guest memory.
void last_print_to_registers() {
  kt_ctx.r[3] = g_last.text;
  kt_ctx.r[4] = g_last.args;
  kt_ctx.r[5] = g_last.format;
  kt_ctx.r[11] = g_last.end;
}

// Queues the report of each battery whose flag the word shows clear and
// that is not in already; answers the flags now reported.
uint32_t report_batteries(uint32_t word, uint32_t already = 0) {
  uint32_t low = ~word & (k_rtc_battery1_ok | k_rtc_battery2_ok) & ~already;
  if (low & k_rtc_battery1_ok) rtc_report_battery1();
  if (low & k_rtc_battery2_ok) rtc_report_battery2();
  return already | low;
}

// ---- registers -----------------------------------------------------------------------------

uint32_t with_value(uint32_t word, uint32_t value) {
  return (word & ~k_rtc_value_mask) | (value << k_rtc_value_shift & k_rtc_value_mask);
}

// Replaces a control register's value, reporting the batteries its word
// shows low.
void set_control(uint32_t base, uint32_t reg, uint32_t value) {
  uint32_t word = kt_r32(base + reg);
  report_batteries(word);
  kt_w32(base + reg, with_value(word, value));
}

// Replaces a digit register's value, keeping its word's other bits.
void set_digit(uint32_t reg, uint32_t digit) {
  uint32_t address = k_rtc_base + 4 * reg;
  kt_w32(address, with_value(kt_r32(address), digit));
}

uint32_t ticks_since(uint32_t start) { return kt_timebase(k_spr_tbl_read) - start; }

}  // namespace

// ---- control and hold ----------------------------------------------------------------------

void rtc_start(uint32_t base) {
  set_control(base, k_rtc_control_f, k_rtc_f_run);
  set_control(base, k_rtc_control_d, k_rtc_d_run);
}

void rtc_reset(uint32_t base) { set_control(base, k_rtc_control_f, k_rtc_f_reset); }

uint32_t rtc_hold(uint32_t base) {
  kt_ctx.spr[k_spr_sprg0] = kt_timebase(k_spr_tbl_read);
  return rtc_hold_retry(base, k_rtc_control_d);
}

// A battery report is queued once a hold, at the first attempt that finds
// the battery low: a clock that stays busy would otherwise queue two texts
// an attempt for the whole millisecond, hundreds of commands, far beyond
// the command list's room. The repeats would draw the same texts at the
// same cell, so the screen shows what it would have shown.
uint32_t rtc_hold_retry(uint32_t base, uint32_t offset) {
  uint32_t address = base + offset;
  uint32_t start = kt_ctx.spr[k_spr_sprg0];
  uint32_t reported = 0;
  for (;;) {
    uint32_t word = kt_r32(address);
    reported = report_batteries(word, reported);
    kt_w32(address, word | k_rtc_hold);
    uint32_t held = kt_r32(address);
    if (!(held & k_rtc_busy)) return __builtin_bswap32(held);
    uint32_t released = held & ~k_rtc_hold;
    kt_w32(address, released);
    if (ticks_since(start) > k_rtc_hold_ticks) {
      kt_dcall(k_fn_rtc_report_broken, [] { rtc_report_broken(); });
      return __builtin_bswap32(released) & ~k_rtc_held;
    }
    kt_idle(k_hold_retry_idle);
  }
}

void rtc_init() {
  rtc_start(k_rtc_base);
  if (rtc_hold(k_rtc_base) & k_rtc_held) {
    rtc_reset(k_rtc_base);
    rtc_start(k_rtc_base);
  }
}

// Digits above 9 (values above 99) keep to their 4 bits.
uint32_t rtc_set_time(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second) {
  // From register 11 down: tens before units, the year first.
  const uint32_t values[k_rtc_digit_count / 2] = {year, month, day, hour, minute, second};
  uint32_t digits[k_rtc_digit_count];
  for (uint32_t k = 0; k < k_rtc_digit_count / 2; k++) {
    digits[2 * k] = values[k] / 10;
    digits[2 * k + 1] = values[k] % 10;
  }
  if (!(rtc_hold(k_rtc_base) & k_rtc_held)) return 0;
  for (uint32_t k = 0; k < k_rtc_digit_count; k++) set_digit(k_rtc_digit_count - 1 - k, digits[k]);
  uint32_t address = k_rtc_base + k_rtc_control_d;
  kt_w32(address, kt_r32(address) & ~k_rtc_hold);
  return 1;
}

// ---- test mode -----------------------------------------------------------------------------

uint32_t rtc_test_hold() {
  print(k_rtc_caption_cell, k_rtc_hold_caption, 0);
  uint32_t address = k_rtc_base + k_rtc_control_d;
  uint32_t start = kt_timebase(k_spr_tbl_read);
  for (;;) {
    kt_w32(address, kt_r32(address) | k_rtc_hold);
    uint32_t held = kt_r32(address);
    kt_w32(address, held & ~k_rtc_hold);
    if (!(held & k_rtc_busy)) return 1;
    if (ticks_since(start) > k_rtc_hold_ticks) {
      rtc_report_broken();
      return 0;
    }
    kt_idle(k_test_retry_idle);
  }
}

uint32_t rtc_test_battery() {
  print(k_rtc_caption_cell, k_rtc_battery_caption, 0);
  uint32_t word = kt_r32(k_rtc_base + k_rtc_control_f);
  if (!(word & k_rtc_battery1_ok)) {
    print(k_rtc_report_cell, k_rtc_test_battery1_format, k_rtc_battery1_arg);
  }
  if (!(word & k_rtc_battery2_ok)) {
    print(k_rtc_report_cell, k_rtc_test_battery2_format, k_rtc_battery2_arg);
  }
  return word;
}

// ---- reports -------------------------------------------------------------------------------

void rtc_report_broken() { print(k_rtc_report_cell, k_rtc_broken_format, k_rtc_broken_arg); }
void rtc_report_battery1() { print(k_rtc_report_cell, k_rtc_battery1_format, k_rtc_battery1_arg); }
void rtc_report_battery2() { print(k_rtc_report_cell, k_rtc_battery2_format, k_rtc_battery2_arg); }

const rtc_print& rtc_last_print() { return g_last; }

void rtc_state_reset() { g_last = rtc_print{}; }

// ---- adapters ------------------------------------------------------------------------------

// r3 the base as given, r4 control D's offset, r5 the result.
void rtc_hold_abi() {
  kt_ctx.r[5] = rtc_hold(kt_ctx.r[3]);
  kt_ctx.r[4] = k_rtc_control_d;
}

// The result in r3 and as condition field 0: less-than on success, equal
// on failure.
void rtc_set_time_abi() {
  const uint32_t* r = kt_ctx.r;
  uint32_t done = rtc_set_time(r[3], r[4], r[5], r[6], r[7], r[8]);
  kt_ctx.r[3] = done;
  kt_set_cr0(done ? -1 : 0);
}

void rtc_report_broken_abi() {
  rtc_report_broken();
  last_print_to_registers();
}

void rtc_report_battery1_abi() {
  rtc_report_battery1();
  last_print_to_registers();
}

void rtc_report_battery2_abi() {
  rtc_report_battery2();
  last_print_to_registers();
}

SYSTEM_RTC_ROUTINES(KT_ROUTINE_FORMS)
