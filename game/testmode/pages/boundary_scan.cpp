// The boundary-scan page and its paged error list.
#include "game/testmode/pages/boundary_scan.h"

#include "game/system/tilegen.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The stack room the scan is given; the error lines' first row and column,
// and the last row counter of a screen (29 lines).
constexpr uint32_t k_scan_stack_room = 256;
constexpr uint32_t k_first_error_row = 11;
constexpr uint32_t k_error_column = 14;
// Counter 28 is screen row 11 + 28 = 39, the lowest row an error line uses.
constexpr uint32_t k_last_error_line = 28;
// A pass of the wait for TEST.
constexpr uint32_t k_test_poll_insns = 6;
// An error record: three words.
constexpr uint32_t k_error_record_bytes = 12;

constexpr uint32_t k_title_cell = text_cell(k_text_layer_0, 23, 1);
constexpr uint32_t k_count_cell = text_cell(k_text_layer_0, 24, 7);
constexpr uint32_t k_errors_cell = text_cell(k_text_layer_0, 8, 9);

}  // namespace

// Clears the whole text layer, so it serves both for the first screen and for each fresh one after
// a full list.
void scan_draw_header() {
  (void)diag_clear_layer(k_text_layer_0);
  (void)con_printf_c(k_title_cell, k_scan_title_text);
  const uint32_t errors = kt_r32(k_jtag_error_count);
  (void)con_printf_c(k_count_cell, k_scan_count_format, errors);
  if (errors != 0) (void)con_printf_c(k_errors_cell, k_scan_errors_text);
}

// The row counter lives in guest memory and carries over between calls. At 27 the line goes to row
// 38 and the counter becomes 28; at 28 it goes to row 39 and the wait follows at once, whether or
// not more errors come.
void scan_print_error(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t row = kt_r32(k_scan_row);
  (void)con_printf_c(text_cell(k_text_layer_0, k_error_column, k_first_error_row + row),
                     k_scan_error_format, a, b, c);
  if (row + 1 <= k_last_error_line) {
    kt_w32(k_scan_row, row + 1);
    return;
  }
  (void)con_printf_c(k_test_foot_cell, k_scan_more_text);
  while ((kt_r32(k_switch_pressed) & k_sw_test) == 0) kt_idle(k_test_poll_insns);
  diag_wait_vblank_asm();
  scan_draw_header();
  kt_w32(k_scan_row, 0);
}

void scan_test_run() {
  // The list starts from this counter, so a value left by an earlier run would push the first
  // lines down.
  kt_w32(k_scan_row, 0);
  diag_wait_vblank_asm();
  // The guest stack grows downward: r1 is lowered for the call and raised by the same amount after
  // it, so the two must stay equal.
  kt_ctx.r[1] -= k_scan_stack_room;
  kt_call(k_fn_gfx_boundary_scan_test);
  kt_ctx.r[1] += k_scan_stack_room;
  scan_draw_header();
  const uint32_t errors = kt_r32(k_jtag_error_count);
  for (uint32_t i = 0; i < errors; i++) {
    // Record 2 starts 24 bytes in, with its words at offsets 24, 28 and 32.
    const uint32_t record = k_scan_errors + k_error_record_bytes * i;
    scan_print_error(kt_r32(record), kt_r32(record + 4), kt_r32(record + 8));
  }
  (void)con_printf_c(k_test_foot_cell, k_scan_end_text);
}

// The page number moves on before the scan starts. The exit line goes to the same cell as the
// list's end text, so it must be printed after the scan returns.
void boundaryscan_run() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  screen_blank();
  kt_dcall(k_fn_scan_test_run, [] { scan_test_run(); });
  (void)con_printf_guest(k_test_foot_cell, k_scan_foot_format, kt_r32(k_exit_text_word));
}

TESTMODE_SCAN_ROUTINES(KT_ROUTINE_FORMS)
