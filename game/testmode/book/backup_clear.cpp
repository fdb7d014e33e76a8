// The backup clear and its page. The answer starts at no on every visit,
// so a stray select never clears; the step byte is 0 whenever the page is
// left, so the next visit starts with the set-up.
#include "game/testmode/book/backup_clear.h"

#include "game/race/best_times.h"
#include "game/race/hud.h"
#include "game/system/backup.h"
#include "game/system/coins.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "game/world/camera_views.h"
#include "game/world/scene_keys.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The five main counters' cells: ten words from the backup RAM's start.
constexpr uint32_t k_main_counter_words = 10;

constexpr uint32_t k_title_row = 3, k_title_column = 22;
constexpr uint32_t k_help_row = 32, k_help_column = 20;
constexpr uint32_t k_result_row = 9, k_result_column = 26;
// The mark stands this many columns left of its answer.
constexpr uint32_t k_mark_offset = 2;

uint32_t cell(uint32_t row, uint32_t column) { return text_cell(k_text_layer_0, column, row); }

uint32_t answer_row(uint32_t answer) { return k_clear_answers + k_clear_answer_bytes * answer; }
uint32_t answer_cell(uint32_t answer) {
  const uint32_t row = answer_row(answer);
  return cell(kt_r32(row + 4), kt_r32(row));
}
uint32_t mark_cell(uint32_t answer) {
  const uint32_t row = answer_row(answer);
  return cell(kt_r32(row + 4), kt_r32(row) - k_mark_offset);
}
uint32_t answer_text(uint32_t answer) { return kt_r32(answer_row(answer) + 8); }

void leave_to_menu() {
  kt_w8(k_page_step, 0);
  kt_w8(k_test_page, k_page_return);
}

}  // namespace

// ---- the full clear ---------------------------------------------------------------------------

void bookkeep_clear() {
  for (uint32_t i = 0; i < k_main_counter_words; i++) bus_write32(k_backup_base + 4 * i, 0);
}

// The signature last: the RAM counts as valid only once all of it is
// written.
void backup_clear_all() {
  bkup_wipe();
  cam_views_store_defaults();
  best_times_defaults_write();
  scene_keys_store_defaults();
  credits_clear();
  coin_totals_clear();
  bookkeep_clear();
  sect_best_reset();
  bkup_write_signature();
}

// ---- the page ---------------------------------------------------------------------------------

void backupclear_open() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
}

// The table's three steps run natively; any other address in it through
// the run loop.
void backupclear_step() {
  const uint32_t routine = kt_r32(k_clear_steps + 4 * kt_r8(k_page_step));
  if (routine == k_fn_backupclear_enter) {
    backupclear_enter();
  } else if (routine == k_fn_backupclear_frame) {
    (void)backupclear_frame();
  } else if (routine == k_fn_backupclear_done) {
    backupclear_done();
  } else {
    kt_call(routine);
  }
}

void backupclear_enter() {
  kt_w8(k_page_step, kt_r8(k_page_step) + 1);
  kt_w8(k_page_answer, 0);
  text_layers_clear();
  (void)con_printf_guest(answer_cell(0), k_clear_no_format, answer_text(0));
  (void)con_printf_guest(mark_cell(0), k_clear_mark_format, k_cursor_glyph);
  (void)con_printf_guest(answer_cell(1), k_clear_yes_format, answer_text(1));
  (void)con_printf_guest(cell(k_title_row, k_title_column), k_clear_title_format);
  for (uint32_t i = 0; i < 2; i++) {
    (void)con_printf_guest(cell(k_help_row + i, k_help_column), k_clear_help_formats[i]);
  }
}

uint32_t backupclear_frame() {
  const uint32_t edges = kt_r32(k_switch_pressed);
  if (edges & (k_sw_next | k_sw_previous)) {
    const uint32_t answer = kt_r8(k_page_answer);
    (void)con_printf_guest(mark_cell(answer), k_clear_erase_format);
    const uint32_t flipped = answer == 0 ? 1 : 0;
    kt_w8(k_page_answer, uint8_t(flipped));
    (void)con_printf_guest(mark_cell(flipped), k_clear_move_format, k_cursor_glyph);
    return k_clear_flipped;
  }
  if ((edges & k_sw_select) == 0) return k_clear_nothing;
  if (kt_r8(k_page_answer) != 1) {
    leave_to_menu();
    return k_clear_left;
  }
  text_layers_clear();
  backup_clear_all();
  kt_w8(k_page_step, kt_r8(k_page_step) + 1);
  (void)con_printf_guest(cell(k_result_row, k_result_column), k_clear_result_format,
                         k_clear_result_text);
  kt_w32(k_result_countdown, k_result_fields);
  return k_clear_done;
}

void backupclear_done() {
  const int32_t left = int32_t(kt_r32(k_result_countdown)) - 1;
  kt_w32(k_result_countdown, uint32_t(left));
  if (left <= 0) leave_to_menu();
}

void backupclear_exit() { leave_to_menu(); }

TESTMODE_BACKUP_CLEAR_ROUTINES(KT_ROUTINE_FORMS)
